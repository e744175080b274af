#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

KelvaronAudioProcessorEditor::KelvaronAudioProcessorEditor (KelvaronAudioProcessor& p)
    : AudioProcessorEditor (p)
{
    setSize (480, 640);
}

void KelvaronAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff09090b));
}
