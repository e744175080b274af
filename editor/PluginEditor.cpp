#include "editor/PluginEditor.h"

#include "editor/Palette.h"
#include "processor/PluginProcessor.h"

//==============================================================================
KelvaronAudioProcessorEditor::KelvaronAudioProcessorEditor (KelvaronAudioProcessor& p)
    : AudioProcessorEditor (p),
      audioProcessor (p)
{
    setLookAndFeel (&lookAndFeel);

    // The callables hold only the window's address: both panels are members, so they never
    // outlive the window they call back into.
    loginPanel = std::make_unique<LoginPanel> (&audioProcessor, [this] { showUploadPanel(); });
    uploadPanel = std::make_unique<UploadPanel> (audioProcessor, [this] { showLoginPanel(); });

    addChildComponent (*loginPanel);
    addChildComponent (*uploadPanel);

    if (audioProcessor.getSessionToken().isNotEmpty())
        showUploadPanel();
    else
        showLoginPanel();

    addKeyListener (this);

    // Inside a DAW the plug-in window only gets typed keys (for the text fields) when it asks
    // the host for keyboard focus.
    setWantsKeyboardFocus (true);

    setResizable (false, false);
    setSize (480, 640);
}

KelvaronAudioProcessorEditor::~KelvaronAudioProcessorEditor()
{
    removeKeyListener (this);
    setLookAndFeel (nullptr);

    uploadPanel.reset();
    loginPanel.reset();
}

//==============================================================================
void KelvaronAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
}

void KelvaronAudioProcessorEditor::resized()
{
    const auto area = getLocalBounds();

    if (loginPanel != nullptr)
        loginPanel->setBounds (area);

    if (uploadPanel != nullptr)
        uploadPanel->setBounds (area);
}

//==============================================================================
void KelvaronAudioProcessorEditor::showUploadPanel()
{
    if (loginPanel != nullptr)
        loginPanel->setVisible (false);

    if (uploadPanel != nullptr)
        uploadPanel->setVisible (true);
}

void KelvaronAudioProcessorEditor::showLoginPanel()
{
    if (uploadPanel != nullptr)
        uploadPanel->setVisible (false);

    if (loginPanel != nullptr)
        loginPanel->setVisible (true);
}

//==============================================================================
bool KelvaronAudioProcessorEditor::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Typed keys belong to the focused text field, Space and Escape included.
    if (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr)
        return false;

    const auto mods = key.getModifiers();
    const bool unmodified = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown());

    if (! unmodified)
        return false;

    if (key.getKeyCode() == juce::KeyPress::spaceKey)
    {
        if (uploadPanel == nullptr || ! uploadPanel->isVisible())
            return false;

        uploadPanel->finishPrintIfRecording();

        // While armed, Space goes on to the host: hosts start their transport with it, and
        // with the transport the capture.
        return ! audioProcessor.isArmed.load();
    }

    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        if (uploadPanel == nullptr || ! uploadPanel->isVisible())
            return false;

        return uploadPanel->handleEscape();
    }

    return false;
}
