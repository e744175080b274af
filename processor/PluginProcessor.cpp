#include "processor/PluginProcessor.h"
#include "editor/PluginEditor.h"

KelvaronAudioProcessor::KelvaronAudioProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

KelvaronAudioProcessor::~KelvaronAudioProcessor() = default;

juce::AudioProcessorEditor* KelvaronAudioProcessor::createEditor()
{
    return new KelvaronAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvaronAudioProcessor();
}
