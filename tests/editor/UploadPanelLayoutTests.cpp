// The upload panel's children, steps and layout.

#include "UploadPanelTests.h"

using namespace kelvaron::test;
using namespace kelvaron::test::uploadPanel;

namespace
{
    using R = juce::Rectangle<int>;

    // Collects the panel's visible children in child order, so comparing the result with an
    // expected vector checks both which components are shown and the order they were added in.
    std::vector<juce::Component*> visibleChildren (UploadPanel& panel)
    {
        std::vector<juce::Component*> result;

        // Only direct children are examined; the grid and the issue list inside the viewports are
        // never reached here.
        for (auto* c : panel.getChildren())
            if (c->isVisible())
                result.push_back (c);

        return result;
    }
}

//==============================================================================
TEST_F (UploadPanelTest, AfterConstructionEverythingIsHiddenAndNothingIsFetched)
{
    // Points the client at a fake server, so any request made during construction or soon after
    // would be counted instead of going anywhere else.
    FakeWebService service;
    processor->apiClient.setServerUrl (service.getBaseUrl());

    // A separate panel with an empty callback is checked here, before anything has shown, sized or
    // loaded it.
    UploadPanel fresh (*processor, [] {});

    EXPECT_EQ (fresh.getCurrentStep(), UploadPanel::selectProject);
    // -1 here means no progress yet, and -1 on the next line means no project is selected.
    EXPECT_EQ (A::uploadProgress (fresh), -1.0);
    EXPECT_EQ (A::selectedProjectIndex (fresh), -1);
    // No layout of the print step has run yet, so the print square is still an empty rectangle.
    EXPECT_TRUE (A::printButtonArea (fresh).isEmpty());
    // The cancel flag starts lowered; the destruction test at the end of this file shows it being
    // raised.
    EXPECT_FALSE (A::cancelUpload (fresh)->load());

    // Every child, header included, starts hidden; each child's name is printed on failure so the
    // offending one can be identified.
    for (auto* child : fresh.getChildren())
        EXPECT_FALSE (child->isVisible()) << child->getName();

    // Runs the message loop for 300 ms, long enough for any fetch queued asynchronously at
    // construction to reach the fake server.
    pumpMessagesFor (300);
    EXPECT_EQ (service.getNumRequests(), 0);
}

TEST_F (UploadPanelTest, ChildrenAreAddedInDeclarationOrderWithTheBarBeforeItsButton)
{
    auto& p = *panel;
    // The expected order is the order in which the panel adds its children; later JUCE children
    // paint over earlier ones, so adding the progress bar before the back-to-projects button puts
    // the button above the bar.
    const std::vector<juce::Component*> expected {
        &A::userLabel (p), &A::signOutButton (p), &A::backButton (p), &A::titleLabel (p), &A::searchEditor (p),
        &A::refreshButton (p), &A::projectViewport (p), &A::projectStatusLabel (p), &A::issueViewport (p),
        &A::issueStatusLabel (p), &A::nextStepButton (p), &A::printStatusLabel (p), &A::finishPrintButton (p),
        &A::fileLabel (p), &A::browseButton (p), &A::previewButton (p), &A::notesLabel (p), &A::notesEditor (p),
        &A::tryAgainButton (p), &A::confirmUploadButton (p), &A::resultLabel (p), &A::progressBar (p),
        &A::backToProjectsButton (p)
    };

    const auto& children = p.getChildren();
    // ASSERT rather than EXPECT, so the indexed loop below never reads past the end of either
    // list.
    ASSERT_EQ ((size_t) children.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (children[(int) i], expected[i]) << "child " << i;

    // The grid and the issue list are not direct children but the content of their viewports,
    // which is why neither is in the list above.
    EXPECT_EQ (A::projectViewport (p).getViewedComponent(), &A::projectGrid (p));
    EXPECT_EQ (A::issueViewport (p).getViewedComponent(), &A::issueList (p));

    // Both viewports scroll vertically only.
    for (auto* viewport : { &A::projectViewport (p), &A::issueViewport (p) })
    {
        EXPECT_TRUE (viewport->isVerticalScrollBarShown());
        EXPECT_FALSE (viewport->isHorizontalScrollBarShown());
    }
}

TEST_F (UploadPanelTest, ButtonsHaveTheirTextsColoursAndStyles)
{
    // Each row names a button, its text as UTF-8 bytes, the colour expected for both text colour
    // ids, and its style: "primary", "ghost", or an empty string for neither.
    struct Row { juce::TextButton* button; const char* utf8Text; juce::Colour colour; const char* style; };
    auto& p = *panel;

    const Row rows[] = {
        { &A::signOutButton (p),        "Sign out",                 Palette::textMuted,     "ghost" },
        { &A::backButton (p),           "\xe2\x86\x90  Back",       Palette::textSecondary, "ghost" },
        { &A::refreshButton (p),        "\xe2\x86\xbb",             Palette::textPrimary,   "" },
        { &A::nextStepButton (p),       "Next Step",                Palette::background,    "primary" },
        { &A::finishPrintButton (p),    "Finish Print",             Palette::textPrimary,   "" },
        { &A::browseButton (p),         "Browse...",                Palette::textPrimary,   "" },
        { &A::previewButton (p),        "Preview",                  Palette::textPrimary,   "" },
        { &A::tryAgainButton (p),       "Try Another Print",        Palette::textSecondary, "" },
        { &A::confirmUploadButton (p),  "Confirm & Upload",         Palette::background,    "primary" },
        { &A::backToProjectsButton (p), "Back to Projects",         Palette::background,    "primary" },
    };

    for (const auto& row : rows)
    {
        // The bytes are decoded from UTF-8 so that non-ASCII text compares as the same code points
        // the panel's strings hold.
        const auto text = juce::String::fromUTF8 (row.utf8Text);
        SCOPED_TRACE (text);
        EXPECT_EQ (row.button->getButtonText(), text);
        // The text colour is the same whether the button is toggled on or off, so both ids are
        // checked against one value.
        EXPECT_EQ (row.button->findColour (juce::TextButton::textColourOffId), row.colour);
        EXPECT_EQ (row.button->findColour (juce::TextButton::textColourOnId), row.colour);
        // Style is stored as boolean component properties, and a missing property reads as false,
        // so a row with an empty style must have neither flag set.
        EXPECT_EQ ((bool) row.button->getProperties().getWithDefault ("primary", false), juce::String (row.style) == "primary");
        EXPECT_EQ ((bool) row.button->getProperties().getWithDefault ("ghost", false), juce::String (row.style) == "ghost");
        EXPECT_TRUE (row.button->getTooltip().isEmpty());
    }

    // Checks the back text beyond the byte comparison: it ends in two spaces and the word, and its
    // first character decodes to the single code point 0x2190 rather than to several separate
    // bytes.
    EXPECT_EQ (A::backButton (p).getButtonText().getLastCharacters (6), "  Back");
    EXPECT_EQ ((int) A::backButton (p).getButtonText()[0], 0x2190);
    EXPECT_EQ ((int) A::refreshButton (p).getButtonText()[0], 0x21bb);
}

TEST_F (UploadPanelTest, LabelsAndFieldsHaveTheirFontsColoursAndJustification)
{
    // Each row holds a label's font height, weight, text colour, justification and starting text;
    // only the notes label starts with fixed text, all the others start blank.
    struct Row { juce::Label* label; float height; bool bold; juce::Colour colour; juce::Justification justification; const char* text; };
    auto& p = *panel;

    const Row rows[] = {
        { &A::userLabel (p),          13.0f, false, Palette::textSecondary, juce::Justification::centredLeft, "" },
        { &A::titleLabel (p),         14.0f, true,  Palette::textPrimary,   juce::Justification::centred,     "" },
        { &A::projectStatusLabel (p), 13.0f, false, Palette::textMuted,     juce::Justification::centred,     "" },
        { &A::issueStatusLabel (p),   13.0f, false, Palette::textMuted,     juce::Justification::centred,     "" },
        { &A::printStatusLabel (p),   14.0f, false, Palette::textSecondary, juce::Justification::centred,     "" },
        { &A::fileLabel (p),          13.0f, false, Palette::textMuted,     juce::Justification::centredLeft, "" },
        { &A::notesLabel (p),         11.0f, false, Palette::textMuted,     juce::Justification::centredLeft, "Version notes (optional)" },
        { &A::resultLabel (p),        15.0f, true,  Palette::textPrimary,   juce::Justification::centred,     "" },
    };

    for (const auto& row : rows)
    {
        // Most labels are blank, so the trace adds the font height to tell the rows apart.
        SCOPED_TRACE (row.label->getText() + " / " + juce::String (row.height));
        EXPECT_FLOAT_EQ (row.label->getFont().getHeight(), row.height);
        EXPECT_EQ (row.label->getFont().isBold(), row.bold);
        EXPECT_EQ (row.label->findColour (juce::Label::textColourId), row.colour);
        EXPECT_EQ (row.label->getJustificationType(), row.justification);
        EXPECT_EQ (row.label->getText(), juce::String (row.text));
    }

    // The search field is single-line, shows a placeholder while empty, and uses a password
    // character of 0, so typed characters are shown unmasked.
    EXPECT_EQ (A::searchEditor (p).getTextToShowWhenEmpty(), "Search projects...");
    EXPECT_FLOAT_EQ (A::searchEditor (p).getFont().getHeight(), 14.0f);
    EXPECT_FALSE (A::searchEditor (p).isMultiLine());
    EXPECT_EQ (A::searchEditor (p).getPasswordCharacter(), 0);

    // The notes editor takes several lines, and Return inserts a newline there instead of being
    // passed on.
    EXPECT_TRUE (A::notesEditor (p).isMultiLine());
    EXPECT_TRUE (A::notesEditor (p).getReturnKeyStartsNewLine());
    EXPECT_TRUE (A::notesEditor (p).isMultiLine() && A::notesEditor (p).getReturnKeyStartsNewLine());
    EXPECT_FLOAT_EQ (A::notesEditor (p).getFont().getHeight(), 14.0f);
}

//==============================================================================
TEST_F (UploadPanelTest, ShowStepShowsExactlyTheComponentsOfItsStep)
{
    auto& p = *panel;

    // Each row lists, in child order, the only children left visible after showing that step; the
    // status labels, viewports and progress bar are absent because showing a step does not reveal
    // them by itself.
    struct Row { UploadPanel::Step step; std::vector<juce::Component*> visible; };
    const Row rows[] = {
        { UploadPanel::selectProject,   { &A::userLabel (p), &A::signOutButton (p), &A::searchEditor (p), &A::refreshButton (p) } },
        { UploadPanel::reviewIssues,    { &A::backButton (p), &A::titleLabel (p), &A::nextStepButton (p) } },
        { UploadPanel::printMaster,     { &A::backButton (p), &A::titleLabel (p), &A::printStatusLabel (p) } },
        { UploadPanel::reviewAndUpload, { &A::backButton (p), &A::titleLabel (p), &A::fileLabel (p), &A::browseButton (p),
                                          &A::previewButton (p), &A::notesLabel (p), &A::notesEditor (p),
                                          &A::tryAgainButton (p), &A::confirmUploadButton (p) } },
        { UploadPanel::uploading,       { &A::resultLabel (p) } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ((int) row.step);

        // Whatever was shown before is hidden by the change of step.
        for (auto* c : p.getChildren())
            c->setVisible (true);

        // The title is set before each step so the test can check that showStep leaves the title
        // text alone.
        A::titleLabel (p).setText ("kept", juce::dontSendNotification);
        p.showStep (row.step);

        EXPECT_EQ (p.getCurrentStep(), row.step);
        // The vector comparison checks both the set of visible children and their order.
        EXPECT_EQ (visibleChildren (p), row.visible);
        EXPECT_EQ (A::titleLabel (p).getText(), "kept");
    }
}

//==============================================================================
TEST_F (UploadPanelTest, HeaderBoundsFollowTheStep)
{
    auto& p = *panel;
    // In project selection the header holds the user label and the sign-out button; the button
    // ends at x 468, 12 px from the 480-px right edge.
    p.showStep (UploadPanel::selectProject);
    EXPECT_EQ (A::userLabel (p).getBounds(), R (160, 17, 200, 22));
    EXPECT_EQ (A::signOutButton (p).getBounds(), R (390, 16, 78, 24));

    // Every other step puts the back button and the title in the header, at the same bounds
    // whatever the step.
    for (auto step : { UploadPanel::reviewIssues, UploadPanel::printMaster, UploadPanel::reviewAndUpload, UploadPanel::uploading })
    {
        p.showStep (step);
        EXPECT_EQ (A::backButton (p).getBounds(), R (16, 16, 72, 24)) << step;
        EXPECT_EQ (A::titleLabel (p).getBounds(), R (90, 16, 300, 24)) << step;
    }
}

TEST_F (UploadPanelTest, SelectProjectLayout)
{
    auto& p = *panel;
    p.showStep (UploadPanel::selectProject);

    // Search and refresh share one row inside 16-px margins: search runs 16 to 422, then a 6-px
    // gap, then refresh from 428 to 464 (480 minus 16); refresh is 4 px shorter and 2 px lower, so
    // both are centred on y 89.
    EXPECT_EQ (A::searchEditor (p).getBounds(), R (16, 72, 406, 34));
    EXPECT_EQ (A::refreshButton (p).getBounds(), R (428, 74, 36, 30));
    // The viewport runs from y 114 down to the panel's bottom edge at 640, and the status label
    // covers its top 40 px.
    EXPECT_EQ (A::projectViewport (p).getBounds(), R (16, 114, 448, 526));
    EXPECT_EQ (A::projectStatusLabel (p).getBounds(), R (16, 114, 448, 40));
    EXPECT_EQ (A::projectGrid (p).getWidth(), 448);
    EXPECT_EQ (A::projectGrid (p).getHeight(), 200) << "an empty grid gets 200";

    // Passing the latest load number makes the panel accept the result; the grid keeps the
    // viewport's width and grows to 3 x 68 = 204 px for three projects.
    p.handleProjectsLoaded (A::lastProjectLoadNumber (p), { makeProject (1, "Abba", 1), makeProject (2, "Cab", 1), makeProject (3, "Zed", 1) }, {});
    EXPECT_EQ (A::projectGrid (p).getBounds().getWidth(), 448);
    EXPECT_EQ (A::projectGrid (p).getHeight(), 3 * 68);
}

TEST_F (UploadPanelTest, ReviewIssuesLayoutForNoneFiveAndTwentyIssues)
{
    auto& p = *panel;

    // Each row gives the issue count, whether the load finished, the bounds of whichever component
    // fills the content area, the issue list's size, and the Next Step bounds.
    struct Row { int issues; bool loaded; R content; juce::Point<int> listSize; R next; };
    // Each issue takes 32 px of list height (5 give 160, 20 give 640); the viewport is capped at
    // 496, so the Next Step button, 12 px below the content, ends at 588 + 42 = 630, 10 px above
    // the bottom; the list is 2 px narrower than the viewport.
    const Row rows[] = {
        { 0,  false, R (16, 80, 448, 60),  {},             R (16, 152, 448, 42) },   // list hidden (still loading)
        { 0,  true,  R (16, 80, 448, 60),  {},             R (16, 152, 448, 42) },   // loaded, none
        { 5,  true,  R (16, 80, 448, 160), { 446, 160 },   R (16, 252, 448, 42) },
        { 20, true,  R (16, 80, 448, 496), { 446, 640 },   R (16, 588, 448, 42) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.issues) + (row.loaded ? " loaded" : " loading"));
        p.showStep (UploadPanel::reviewIssues);
        // The status label is shown as it would be during loading, so the rows with issues can
        // check that a non-empty result hides it again.
        A::issueStatusLabel (p).setVisible (true);

        if (row.loaded)
            p.handleIssuesLoaded (A::lastIssueLoadNumber (p), makeIssues (row.issues), A::currentProjectId (p), {});

        // With no issues the status label stays and fills the 60-px content box; with issues the
        // viewport takes its place.
        if (row.issues > 0)
        {
            EXPECT_TRUE (A::issueViewport (p).isVisible());
            EXPECT_FALSE (A::issueStatusLabel (p).isVisible());
            EXPECT_EQ (A::issueViewport (p).getBounds(), row.content);
            EXPECT_EQ (A::issueList (p).getWidth(), row.listSize.x);
            EXPECT_EQ (A::issueList (p).getHeight(), row.listSize.y);
        }
        else
        {
            EXPECT_TRUE (A::issueStatusLabel (p).isVisible());
            EXPECT_EQ (A::issueStatusLabel (p).getBounds(), row.content);
        }

        EXPECT_EQ (A::nextStepButton (p).getBounds(), row.next);
    }
}

TEST_F (UploadPanelTest, PrintMasterLayoutPlacesTheFinishButtonOnlyWhenVisible)
{
    auto& p = *panel;
    // These bounds are a marker: if they survive the layout, the hidden button was not placed.
    A::finishPrintButton (p).setBounds (1, 2, 3, 4);
    p.showStep (UploadPanel::printMaster);

    // The 160-px square is centred across the 480-px width (160 + 80 = 240), with its centre at y
    // 312.
    EXPECT_EQ (A::printButtonArea (p), R (160, 232, 160, 160));
    EXPECT_EQ (A::printStatusLabel (p).getBounds(), R (16, 80, 448, 44));
    EXPECT_EQ (A::finishPrintButton (p).getBounds(), R (1, 2, 3, 4)) << "hidden: not placed";

    A::finishPrintButton (p).setVisible (true);
    p.resized();
    // Once visible, the button takes the square's x and width and sits 24 px below the square's
    // bottom edge at 392.
    EXPECT_EQ (A::finishPrintButton (p).getBounds(), R (160, 416, 160, 38));

    // Other steps leave the square as it was.
    p.showStep (UploadPanel::reviewAndUpload);
    // The resize runs the layout again, here that of the upload review step, which leaves the
    // print square at its print-step value.
    p.setSize (300, 300);
    EXPECT_EQ (A::printButtonArea (p), R (160, 232, 160, 160));
}

TEST_F (UploadPanelTest, ReviewAndUploadLayout)
{
    auto& p = *panel;
    p.showStep (UploadPanel::reviewAndUpload);

    // The file row spans 20 to 460: label to 296, a 6-px gap, preview 302 to 374, another 6-px
    // gap, browse 380 to 460; the 28-px buttons sit 3 px lower, centred on the 34-px label.
    EXPECT_EQ (A::fileLabel (p).getBounds(), R (20, 76, 276, 34));
    EXPECT_EQ (A::previewButton (p).getBounds(), R (302, 79, 72, 28));
    EXPECT_EQ (A::browseButton (p).getBounds(), R (380, 79, 80, 28));
    // Notes label and editor stack with no gap (126 + 16 = 142), then 16 px down to Try Another
    // Print (222 to 238) and 10 px down to Confirm (274 to 284).
    EXPECT_EQ (A::notesLabel (p).getBounds(), R (20, 126, 440, 16));
    EXPECT_EQ (A::notesEditor (p).getBounds(), R (20, 142, 440, 80));
    EXPECT_EQ (A::tryAgainButton (p).getBounds(), R (20, 238, 440, 36));
    EXPECT_EQ (A::confirmUploadButton (p).getBounds(), R (20, 284, 440, 42));
}

TEST_F (UploadPanelTest, UploadingLayoutPlacesBackToProjectsOnlyWhenVisible)
{
    auto& p = *panel;
    // The same marker as in the print step, for the back-to-projects button.
    A::backToProjectsButton (p).setBounds (1, 2, 3, 4);
    p.showStep (UploadPanel::uploading);

    // The progress bar and result label are placed even though only the result label is visible;
    // only the back-to-projects button depends on its own visibility.
    EXPECT_EQ (A::progressBar (p).getBounds(), R (20, 332, 440, 18));
    EXPECT_EQ (A::resultLabel (p).getBounds(), R (20, 372, 440, 32));
    EXPECT_EQ (A::backToProjectsButton (p).getBounds(), R (1, 2, 3, 4));

    A::backToProjectsButton (p).setVisible (true);
    p.resized();
    // At x 150 and 180 px wide, the button is centred on x 240.
    EXPECT_EQ (A::backToProjectsButton (p).getBounds(), R (150, 422, 180, 42));
}

TEST_F (UploadPanelTest, ATinyPanelGetsNoNegativeSizesAndLaysOutAgainWithItsRealSize)
{
    auto& p = *panel;

    // Sizes go down to zero, where subtracting the fixed margins would give negative sizes unless
    // the layout clamps them.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (20, 30), juce::Point<int> (100, 70) })
    {
        p.setSize (size.x, size.y);

        for (auto step : { UploadPanel::selectProject, UploadPanel::reviewIssues, UploadPanel::printMaster,
                           UploadPanel::reviewAndUpload, UploadPanel::uploading })
        {
            p.showStep (step);
            // Making both optional buttons visible, and giving the review step three issues,
            // drives every layout through its fullest branch.
            A::finishPrintButton (p).setVisible (true);
            A::backToProjectsButton (p).setVisible (true);
            // Other steps get zero issues, which empties the list.
            p.handleIssuesLoaded (A::lastIssueLoadNumber (p), makeIssues (step == UploadPanel::reviewIssues ? 3 : 0), A::currentProjectId (p), {});
            p.resized();

            for (auto* c : p.getChildren())
            {
                EXPECT_GE (c->getWidth(), 0);
                EXPECT_GE (c->getHeight(), 0);
            }
        }
    }

    // Back at full size, the normal bounds return, so nothing from the tiny passes persists.
    p.setSize (480, 640);
    p.showStep (UploadPanel::reviewAndUpload);
    EXPECT_EQ (A::confirmUploadButton (p).getBounds(), R (20, 284, 440, 42));
}

//==============================================================================
TEST_F (UploadPanelTest, ShowingThePanelNamesTheUserAndLoadsTheProjects)
{
    // Each row gives the stored username, the text the user label should show, and the request
    // path; an empty name shows a fixed phrase and leaves the path ending in a slash.
    struct Row { const char* stored; const char* shown; const char* path; };
    const Row rows[] = {
        { "alice", "@alice",    "/api/projects/user/alice" },
        { "",      "Logged in", "/api/projects/user/" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.shown);
        FakeWebService service;
        // The server answers the expected path with an empty JSON array, which the panel reports
        // as no projects.
        service.setReply ("GET", row.path, ScriptedReply::json (200, "[]"));
        processor->apiClient.setServerUrl (service.getBaseUrl());
        processor->setUsername (row.stored);

        A::searchEditor (*panel).setText ("kept", false);
        // Starting from another step, with text already in the search field, checks that showing
        // the panel resets the step but keeps the search.
        panel->showStep (UploadPanel::reviewAndUpload);
        // Hiding and then showing gives the panel a change to visible, which is what starts the
        // reset and the fetch.
        panel->setVisible (false);
        panel->setVisible (true);

        EXPECT_EQ (A::userLabel (*panel).getText(), juce::String (row.shown));
        EXPECT_EQ (panel->getCurrentStep(), UploadPanel::selectProject);
        EXPECT_TRUE (A::projectStatusLabel (*panel).isVisible());
        EXPECT_EQ (A::projectStatusLabel (*panel).getText(), "Loading projects...");
        EXPECT_FALSE (A::projectViewport (*panel).isVisible());
        EXPECT_EQ (A::searchEditor (*panel).getText(), "kept");

        // The request arrives asynchronously, so the test waits for it before checking its path.
        ASSERT_TRUE (service.waitForRequests (1));
        EXPECT_EQ (service.getLastRequest().path, juce::String (row.path));
        EXPECT_TRUE (pumpMessagesUntil ([&] { return A::projectStatusLabel (*panel).getText() == "No projects found."; }));
    }

    // Becoming hidden does nothing.
    FakeWebService quiet;
    processor->apiClient.setServerUrl (quiet.getBaseUrl());
    // Hiding the panel from a later step must keep that step and send nothing.
    panel->showStep (UploadPanel::printMaster);
    panel->setVisible (false);
    pumpMessagesFor (200);
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::printMaster);
    EXPECT_EQ (quiet.getNumRequests(), 0);
}

TEST_F (UploadPanelTest, SearchTextFiltersTheGridAndAnEmptyResultKeepsItTwoHundredHigh)
{
    auto& p = *panel;
    p.showStep (UploadPanel::selectProject);
    // With these three names, the text "  AB " matches Abba and Cab but not Zed, which holds only
    // if the filter ignores surrounding spaces and letter case.
    p.handleProjectsLoaded (A::lastProjectLoadNumber (p), { makeProject (1, "Abba", 1), makeProject (2, "Cab", 1), makeProject (3, "Zed", 1) }, {});

    // The text editor reports its changes asynchronously.
    A::searchEditor (p).setText ("  AB ", true);
    // Waits up to 2000 ms for the asynchronous change to reach the grid.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return A::projectGrid (p).getNumRows() == 2; }, 2000));
    EXPECT_EQ (A::projectGrid (p).getHeight(), 2 * 68);

    A::searchEditor (p).setText ("nothing like it", true);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return A::projectGrid (p).getNumRows() == 0; }, 2000));
    // With no matches the grid keeps the 200-px height of an empty grid instead of shrinking to
    // zero rows.
    EXPECT_EQ (A::projectGrid (p).getHeight(), 200);
    EXPECT_EQ (A::projectGrid (p).getWidth(), 448);

    // An empty search brings back all three rows.
    A::searchEditor (p).setText ({}, true);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return A::projectGrid (p).getNumRows() == 3; }, 2000));
    EXPECT_EQ (A::projectGrid (p).getHeight(), 3 * 68);
}

TEST_F (UploadPanelTest, DestroyingThePanelRaisesTheSharedCancelFlag)
{
    // This copy of the pointer is held across the panel's destruction, so the flag can still be
    // read afterwards.
    const auto flag = panel->getCancelUploadFlag();
    ASSERT_NE (flag, nullptr);
    EXPECT_FALSE (flag->load());

    panel->setLookAndFeel (nullptr);
    panel.reset();

    EXPECT_TRUE (flag->load()) << "the flag outlives the panel for a job that still holds it";
}
