#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/KelvaronLookAndFeel.h"
#include "editor/LoginPanel.h"
#include "editor/UploadPanel.h"

class KelvaronAudioProcessor;

//==============================================================================
/**
    The plug-in window. Shows exactly one panel over its whole area: the upload panel while the
    processor holds a session token, the sign-in panel otherwise, and swaps them on sign-in and
    sign-out. Space and Escape become print and navigation commands of the upload panel.
*/
class KelvaronAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                           public juce::KeyListener
{
public:
    explicit KelvaronAudioProcessorEditor (KelvaronAudioProcessor&);
    ~KelvaronAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    //==============================================================================
    void showUploadPanel();
    void showLoginPanel();

    LoginPanel* getLoginPanel() noexcept     { return loginPanel.get(); }
    UploadPanel* getUploadPanel() noexcept   { return uploadPanel.get(); }

private:
    //==============================================================================
    KelvaronAudioProcessor& audioProcessor;
    KelvaronLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow { this };
    std::unique_ptr<LoginPanel> loginPanel;
    std::unique_ptr<UploadPanel> uploadPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaronAudioProcessorEditor)
};
