/*
 * A sign-in form: the constructor styles and adds seven children, resized stacks the form in a
 * column through takeSlice, and paint draws the logo, the product name and the card behind the
 * form. A click on Sign In is accepted only while busy is false. signIn checks the fields, sets
 * busy, disables the button, points the processor at the built-in service and hands the
 * credentials to BackgroundJobs::signInJob. handleLoginResult is the only place that clears busy
 * and enables the button again; on success it stores the account in the processor and calls
 * onLoginSuccess, and otherwise it shows the error.
 */
#include "editor/LoginPanel.h"

#include "client/ServiceAddress.h"
#include "editor/BackgroundJobs.h"
#include "editor/KelvaronLookAndFeel.h"
#include "editor/Palette.h"
#include "processor/PluginProcessor.h"

namespace
{
    void setUpLabel (juce::Label& label, const juce::String& text, juce::Colour colour)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (juce::FontOptions (12.0f)));
        label.setColour (juce::Label::textColourId, colour);
    }

    /** Places a component in the next slice of a column: its nominal height, or what is left. */
    void takeSlice (juce::Rectangle<int>& column, int height, juce::Component* component)
    {
        // jmin lets a short column give a component only what is left. With 20 px left and a
        // nominal 36, the slice is 20 px and every later slice gets 0.
        const auto slice = column.removeFromTop (juce::jmin (height, column.getHeight()));

        // A null component marks a gap: its slice is still taken from the column, which spaces out
        // the next component.
        if (component != nullptr)
            component->setBounds (slice);
    }
}

//==============================================================================
LoginPanel::LoginPanel (KelvaronAudioProcessor* processorToUse, std::function<void()> onLoginSuccessToUse)
    : processor (processorToUse),
      onLoginSuccess (std::move (onLoginSuccessToUse))
{
    setUpLabel (taglineLabel, "Version control for music", Palette::textMuted);
    taglineLabel.setJustificationType (juce::Justification::centred);

    setUpLabel (identifierLabel, "Email or Username", Palette::textSecondary);

    styleTextEditor (identifierEditor, false);

    setUpLabel (passwordLabel, "Password", Palette::textSecondary);

    // Passing true makes this the masked password field.
    styleTextEditor (passwordEditor, true);

    signInButton.setButtonText ("Sign In");
    // The "primary" property selects the look-and-feel's white face. The text colours are set to
    // the background colour so the text can be read on that face.
    signInButton.getProperties().set ("primary", true);
    signInButton.setColour (juce::TextButton::textColourOffId, Palette::background);
    signInButton.setColour (juce::TextButton::textColourOnId, Palette::background);
    signInButton.addListener (this);

    setUpLabel (statusLabel, {}, Palette::textMuted);
    statusLabel.setJustificationType (juce::Justification::centred);

    for (auto* child : std::initializer_list<juce::Component*> { &taglineLabel, &identifierLabel, &identifierEditor,
                                                                  &passwordLabel, &passwordEditor, &signInButton,
                                                                  &statusLabel })
        addAndMakeVisible (child);
}

LoginPanel::~LoginPanel()
{
    signInButton.removeListener (this);
}

//==============================================================================
void LoginPanel::buttonClicked (juce::Button* button)
{
    // busy drops clicks while a sign-in is outstanding, whether or not the button is enabled.
    if (button == &signInButton && ! busy)
        signIn();
}

void LoginPanel::signIn()
{
    // The identifier is trimmed, so an identifier of only spaces counts as empty. The password is
    // taken as typed, spaces included.
    const auto identifier = identifierEditor.getText().trim();
    const auto password = passwordEditor.getText();

    // On this early return no job starts and busy stays false.
    if (identifier.isEmpty() || password.isEmpty())
    {
        setStatus ("Please fill in all fields.", true);
        return;
    }

    // From here on, only handleLoginResult clears busy and enables the button again.
    busy = true;
    signInButton.setEnabled (false);
    setStatus ("Signing in...", false);

    // Every attempt first sets the processor's server URL to the built-in service, replacing any
    // URL it held before.
    processor->setServerUrl (kelvaron::getBuiltInServiceUrl());

    BackgroundJobs::signInJob (*this, identifier, password, processor->apiClient);
}

void LoginPanel::handleLoginResult (const LoginResult& result)
{
    // Cleared on success and on failure alike, so a failed attempt can be retried at once.
    busy = false;
    signInButton.setEnabled (true);

    if (result.success)
    {
        // Stored before the callback: showing the upload panel makes its visibilityChanged read
        // the username from the processor.
        processor->setSessionToken (result.sessionToken);
        processor->setUsername (result.username);
        setStatus ({}, false);

        // The editor swaps this panel out in the callback; nothing of the panel is used after it.
        if (onLoginSuccess != nullptr)
            onLoginSuccess();

        return;
    }

    // A failure with an empty error text falls back to a generic message.
    setStatus (result.error.isNotEmpty() ? result.error : juce::String ("Login failed."), true);
}

void LoginPanel::setStatus (const juce::String& text, bool isError)
{
    statusLabel.setText (text, juce::dontSendNotification);
    // The colour is chosen on every call, so a later neutral status returns to muted after an
    // error.
    statusLabel.setColour (juce::Label::textColourId, isError ? Palette::danger : Palette::textMuted);
}

//==============================================================================
void LoginPanel::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    taglineLabel.setBounds (0, 100, w, 20);

    // The column has 48 px side margins and starts 136 px down, and jmax keeps its size from going
    // negative. At 480 x 640 it is 384 x 484, and the slices below use 226 px of that.
    juce::Rectangle<int> column (48, 136, juce::jmax (0, w - 96), juce::jmax (0, h - 156));

    takeSlice (column, 16, &identifierLabel);
    takeSlice (column, 36, &identifierEditor);
    takeSlice (column, 14, nullptr);
    takeSlice (column, 16, &passwordLabel);
    takeSlice (column, 36, &passwordEditor);
    takeSlice (column, 22, nullptr);
    takeSlice (column, 42, &signInButton);
    takeSlice (column, 12, nullptr);
    takeSlice (column, 32, &statusLabel);
}

void LoginPanel::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (Palette::background);

    // x0 centres a 184 px block: a 44 px logo, a 10 px gap and 130 px of name. At width 480, x0 is
    // 148 and the name starts at 202.
    const auto x0 = (w - 184) / 2;

    drawLogo (g, { (float) x0, 52.0f, 44.0f, 44.0f });

    g.setColour (Palette::accent);
    g.setFont (juce::Font (juce::FontOptions (26.0f, juce::Font::bold)));
    g.drawText ("Kelvaron", juce::Rectangle<int> (x0 + 54, 52, 130, 44), juce::Justification::centredLeft, false);

    // The card is inset 24 px left and right and runs from y 120 to 10 px above the bottom. At 480
    // x 640 it is 432 x 510.
    const auto cardWidth = (float) juce::jmax (0, w - 48);

    g.setColour (Palette::surface);
    g.fillRoundedRectangle (24.0f, 120.0f, cardWidth, (float) (h - 130), 10.0f);

    g.setColour (Palette::border);
    // The half-pixel offsets put the 1 px outline on whole pixels, and the size shrinks by 1 so
    // the outline stays over the fill.
    g.drawRoundedRectangle (24.5f, 120.5f, juce::jmax (0.0f, cardWidth - 1.0f), (float) juce::jmax (0, h - 131), 10.0f, 1.0f);
}
