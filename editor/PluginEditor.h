#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KelvaronAudioProcessor;

// Placeholder: the full editor window replaces this file.
class KelvaronAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    explicit KelvaronAudioProcessorEditor (KelvaronAudioProcessor&);
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaronAudioProcessorEditor)
};
