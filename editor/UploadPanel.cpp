/*
 * Runs the signed-in workflow as a set of steps, all drawn on one component. The constructor
 * creates every child hidden, registers the panel with each button and starts a 33 ms timer.
 * showStep records currentStep, hides every child, shows the children the step lists and lays them
 * out again. resized places the children according to currentStep. visibilityChanged starts each
 * showing at project selection with a fresh project load, and typing in the search field filters
 * the grid. The destructor stops the timer, raises the shared cancelUpload flag and unregisters
 * the buttons.
 */
#include "editor/UploadPanel.h"

#include "editor/KelvaronLookAndFeel.h"
#include "editor/Palette.h"
#include "processor/PluginProcessor.h"

namespace
{
    void configureLabel (juce::Label& label, const juce::String& text, juce::Font font,
                         juce::Colour colour, juce::Justification justification)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (font);
        label.setColour (juce::Label::textColourId, colour);
        label.setJustificationType (justification);
    }

    // standard sets no property, so the look-and-feel draws its default outlined button.
    enum class ButtonStyle { standard, primary, ghost };

    void configureButton (juce::TextButton& button, const juce::String& text, juce::Colour textColour, ButtonStyle style)
    {
        button.setButtonText (text);
        button.setColour (juce::TextButton::textColourOffId, textColour);
        // The same colour is used for the on and off states, so a button's text colour never
        // depends on its toggle state.
        button.setColour (juce::TextButton::textColourOnId, textColour);

        // Properties are only ever added here, and each button is configured once, so a button
        // carries at most one of them.
        if (style == ButtonStyle::primary)
            button.getProperties().set ("primary", true);
        else if (style == ButtonStyle::ghost)
            button.getProperties().set ("ghost", true);
    }

    juce::Font plainFont (float height)  { return juce::Font (juce::FontOptions (height)); }
    juce::Font boldFont (float height)   { return juce::Font (juce::FontOptions (height, juce::Font::bold)); }
}

//==============================================================================
UploadPanel::UploadPanel (KelvaronAudioProcessor& p, std::function<void()> signOutCallback)
    : processor (p),
      onSignOut (std::move (signOutCallback))
{
    const auto background    = Palette::background;
    const auto textMuted     = Palette::textMuted;
    const auto textSecondary = Palette::textSecondary;
    const auto textPrimary   = Palette::textPrimary;

    // Each button goes in hidden with the panel as its listener. The destructor removes the panel
    // again from the same ten buttons.
    auto addButton = [this] (juce::TextButton& button)
    {
        button.addListener (this);
        addChildComponent (button);
    };

    // Starts empty; visibilityChanged fills in the name.
    configureLabel (userLabel, {}, plainFont (13.0f), textSecondary, juce::Justification::centredLeft);
    addChildComponent (userLabel);

    configureButton (signOutButton, "Sign out", textMuted, ButtonStyle::ghost);
    addButton (signOutButton);

    // The text is given as UTF-8 bytes, and fromUTF8 decodes them rather than taking each byte as
    // a separate character.
    configureButton (backButton, juce::String::fromUTF8 ("\xe2\x86\x90  Back"), textSecondary, ButtonStyle::ghost);
    addButton (backButton);

    configureLabel (titleLabel, {}, boldFont (14.0f), textPrimary, juce::Justification::centred);
    addChildComponent (titleLabel);

    styleTextEditor (searchEditor, false);
    searchEditor.setTextToShowWhenEmpty ("Search projects...", textMuted);
    // Every edit filters the grid again at once.
    searchEditor.onTextChange = [this] { searchTextChanged(); };
    addChildComponent (searchEditor);

    configureButton (refreshButton, juce::String::fromUTF8 ("\xe2\x86\xbb"), textPrimary, ButtonStyle::standard);
    addButton (refreshButton);

    // false: the viewport does not delete the grid, which is a member of this panel.
    projectViewport.setViewedComponent (&projectGrid, false);
    // Vertical scroll bar only. The grid's width is matched to the viewport in resized.
    projectViewport.setScrollBarsShown (true, false);
    addChildComponent (projectViewport);

    configureLabel (projectStatusLabel, {}, plainFont (13.0f), textMuted, juce::Justification::centred);
    addChildComponent (projectStatusLabel);

    // Status changes from the issue list are handled by issueStatusChanged, together with the ids
    // of the project and the issue.
    issueList.onStatusChange = [this] (int projectId, int issueId, juce::String newStatus)
    {
        issueStatusChanged (projectId, issueId, newStatus);
    };
    issueViewport.setViewedComponent (&issueList, false);
    issueViewport.setScrollBarsShown (true, false);
    addChildComponent (issueViewport);

    configureLabel (issueStatusLabel, {}, plainFont (13.0f), textMuted, juce::Justification::centred);
    addChildComponent (issueStatusLabel);

    configureButton (nextStepButton, "Next Step", background, ButtonStyle::primary);
    addButton (nextStepButton);

    configureLabel (printStatusLabel, {}, plainFont (14.0f), textSecondary, juce::Justification::centred);
    addChildComponent (printStatusLabel);

    configureButton (finishPrintButton, "Finish Print", textPrimary, ButtonStyle::standard);
    addButton (finishPrintButton);

    configureLabel (fileLabel, {}, plainFont (13.0f), textMuted, juce::Justification::centredLeft);
    addChildComponent (fileLabel);

    configureButton (browseButton, "Browse...", textPrimary, ButtonStyle::standard);
    addButton (browseButton);

    configureButton (previewButton, "Preview", textPrimary, ButtonStyle::standard);
    addButton (previewButton);

    configureLabel (notesLabel, "Version notes (optional)", plainFont (11.0f), textMuted, juce::Justification::centredLeft);
    addChildComponent (notesLabel);

    // Multi-line with word wrap. Return adds a new line instead of being passed on.
    notesEditor.setMultiLine (true, true);
    notesEditor.setReturnKeyStartsNewLine (true);
    styleTextEditor (notesEditor, false);
    addChildComponent (notesEditor);

    configureButton (tryAgainButton, "Try Another Print", textSecondary, ButtonStyle::standard);
    addButton (tryAgainButton);

    configureButton (confirmUploadButton, "Confirm & Upload", background, ButtonStyle::primary);
    addButton (confirmUploadButton);

    configureLabel (resultLabel, {}, boldFont (15.0f), textPrimary, juce::Justification::centred);
    addChildComponent (resultLabel);

    // The bar goes in before the button so that the button lies on top of it.
    addChildComponent (progressBar);

    configureButton (backToProjectsButton, "Back to Projects", background, ButtonStyle::primary);
    addButton (backToProjectsButton);

    // The timer runs for the panel's whole life; the destructor stops it before anything else.
    startTimer (33);
}

UploadPanel::~UploadPanel()
{
    stopTimer();

    // First of all, so that an upload still running stops at its next check.
    cancelUpload->store (true);

    for (auto* button : { &signOutButton, &refreshButton, &backButton, &nextStepButton, &finishPrintButton,
                          &browseButton, &previewButton, &tryAgainButton, &confirmUploadButton, &backToProjectsButton })
        button->removeListener (this);
}

//==============================================================================
void UploadPanel::showStep (Step step)
{
    // Set first, because the resized call at the end lays out by currentStep.
    currentStep = step;

    // An answer to a status change applies only to the review step it was made in; once that
    // step is left, or opened again with freshly loaded issues, it changes nothing.
    pendingStatusChanges.clearQuick();

    // Every child is hidden, so after this call only the children the step lists are visible. This
    // includes the viewports, the status labels and the progress bar.
    for (auto* child : getChildren())
        child->setVisible (false);

    auto show = [] (std::initializer_list<juce::Component*> components)
    {
        for (auto* c : components)
            c->setVisible (true);
    };

    switch (step)
    {
        case selectProject:
            show ({ &userLabel, &signOutButton, &searchEditor, &refreshButton });
            break;

        case reviewIssues:
            show ({ &backButton, &titleLabel, &nextStepButton });
            break;

        case printMaster:
            show ({ &backButton, &titleLabel, &printStatusLabel });
            break;

        case reviewAndUpload:
            show ({ &backButton, &titleLabel, &fileLabel, &browseButton, &previewButton,
                    &notesLabel, &notesEditor, &tryAgainButton, &confirmUploadButton });
            break;

        case uploading:
            show ({ &resultLabel });
            break;

        default:
            break;
    }

    // Called directly because the panel's size has not changed, so no resize would be triggered
    // otherwise.
    resized();
    repaint();
}

//==============================================================================
void UploadPanel::resized()
{
    // Negative sizes are clamped here, as setBounds would, so that the arithmetic below
    // never feeds a negative size into removeFromTop/removeFromRight.
    auto rect = [] (int x, int y, int width, int height)
    {
        return juce::Rectangle<int> (x, y, juce::jmax (0, width), juce::jmax (0, height));
    };

    const auto w = getWidth();
    const auto h = getHeight();
    // H is the height below a 64 px header, never negative.
    const auto H = juce::jmax (h - 64, 0);

    // The header holds the user and Sign out on the selection step, and Back and the title on
    // every other step.
    if (currentStep == selectProject)
    {
        userLabel.setBounds (rect (160, 17, w - 280, 22));
        signOutButton.setBounds (rect (w - 90, 16, 78, 24));
    }
    else
    {
        backButton.setBounds (rect (16, 16, 72, 24));
        titleLabel.setBounds (rect (90, 16, w - 180, 24));
    }

    switch (currentStep)
    {
        case selectProject:
        {
            const auto cw = juce::jmax (w - 32, 0);
            // At 480 x 640, H is 576 and this area is 448 x 568 at (16, 72).
            auto area = rect (16, 72, cw, juce::jmax (H - 8, 0));
            auto row = area.removeFromTop (34);
            // Refresh gets 36 px, trimmed to 30 px high. After a 6 px gap, search gets the rest of
            // the row: 406 px at width 480.
            refreshButton.setBounds (row.removeFromRight (36).reduced (0, 2));
            row.removeFromRight (6);
            searchEditor.setBounds (row);
            area.removeFromTop (8);

            const auto gridHeight = projectGrid.getHeight();
            // The grid's width follows the viewport, and its position and height are kept. A
            // height of 0, which means no rows, becomes 200.
            projectGrid.setBounds (projectGrid.getX(), projectGrid.getY(), cw, gridHeight == 0 ? 200 : gridHeight);
            projectViewport.setBounds (area);
            // The status label covers the top 40 px of the viewport's area.
            projectStatusLabel.setBounds (rect (16, area.getY(), cw, 40));
            break;
        }

        case reviewIssues:
        {
            const auto cw = juce::jmax (w - 32, 0);
            const auto n = issues.size();
            auto area = rect (16, 72, cw, juce::jmax (H - 16, 0));
            area.removeFromTop (8);

            if (issueViewport.isVisible() && n > 0)
            {
                // A refused status change is reported under the list, which gives up the room.
                const auto errorHeight = issueStatusLabel.isVisible() ? 24 : 0;
                // The viewport is as tall as the list, capped at H - 80 less any error line. With
                // H 576 and 20 issues, 640 is capped to 496 and the list scrolls. jmax keeps a
                // very small window at 0.
                issueViewport.setBounds (area.removeFromTop (juce::jmax (0, juce::jmin (32 * n, H - 80 - errorHeight))));
                // The list is 2 px narrower than the viewport and always 32 px per issue, so the
                // viewport scrolls the remainder.
                issueList.setBounds (issueList.getX(), issueList.getY(), juce::jmax (0, issueViewport.getWidth() - 2), 32 * n);

                if (errorHeight > 0)
                    issueStatusLabel.setBounds (area.removeFromTop (errorHeight));
            }
            else
            {
                // With no list shown, the status label gets a 60 px block for its message.
                issueStatusLabel.setBounds (area.removeFromTop (60));
            }

            area.removeFromTop (12);
            // The button goes 12 px below whatever was placed last and spans the full content
            // width.
            nextStepButton.setBounds (rect (16, area.getY(), w - 32, 42));
            break;
        }

        case printMaster:
            // The square is kept as a stored area, not as a child's bounds: 160 px, centred
            // across, and 24 px below centre in H. At 480 x 640 it is at (160, 232).
            printButtonArea = rect ((w - 160) / 2, (H - 160) / 2 + 24, 160, 160);
            printStatusLabel.setBounds (rect (16, 80, w - 32, 44));

            if (finishPrintButton.isVisible())
                finishPrintButton.setBounds (rect (w / 2 - 80, printButtonArea.getY() + 184, 160, 38));
            break;

        case reviewAndUpload:
        {
            const auto cw = juce::jmax (w - 40, 0);
            auto area = rect (20, 76, cw, juce::jmax (H - 12, 0));
            auto row = area.removeFromTop (34);
            // The row fills from the right: Browse 80, a 6 px gap, Preview 72, a 6 px gap, then
            // the file label. At content width 440 the label gets 276 px.
            browseButton.setBounds (row.removeFromRight (80).reduced (0, 3));
            row.removeFromRight (6);
            previewButton.setBounds (row.removeFromRight (72).reduced (0, 3));
            row.removeFromRight (6);
            fileLabel.setBounds (row);

            area.removeFromTop (16);
            // Below the row: a 16 px gap, the caption (16), the notes field (80), a 16 px gap, Try
            // Another Print (36), a 10 px gap and Confirm (42).
            notesLabel.setBounds (area.removeFromTop (16));
            notesEditor.setBounds (area.removeFromTop (80));
            area.removeFromTop (16);
            tryAgainButton.setBounds (area.removeFromTop (36));
            area.removeFromTop (10);
            confirmUploadButton.setBounds (area.removeFromTop (42));
            break;
        }

        case uploading:
            // From the middle of H: the bar at +44, the result text at +84 and the button at +134.
            // With H 576 these are y 332, 372 and 422.
            resultLabel.setBounds (rect (20, H / 2 + 84, w - 40, 32));
            progressBar.setBounds (rect (20, H / 2 + 44, w - 40, 18));

            if (backToProjectsButton.isVisible())
                backToProjectsButton.setBounds (rect (w / 2 - 90, H / 2 + 134, 180, 42));
            break;

        default:
            break;
    }
}

//==============================================================================
void UploadPanel::visibilityChanged()
{
    // Only becoming visible does anything; hiding leaves the panel's state as it is.
    if (! isVisible())
        return;

    const auto name = processor.getUsername();
    // With no stored username the label reads "Logged in" instead.
    userLabel.setText (name.isNotEmpty() ? "@" + name : juce::String ("Logged in"), juce::dontSendNotification);

    // Every showing starts again at project selection and loads the projects again, whatever step
    // was shown before.
    showStep (selectProject);
    loadProjects();
}

void UploadPanel::searchTextChanged()
{
    projectGrid.setFilter (searchEditor.getText());
    // Lays out again so that resized picks up the grid's new height, or the 200 px fallback when
    // no project matches.
    resized();
}
