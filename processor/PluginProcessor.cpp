#include "processor/PluginProcessor.h"
#include "client/BackgroundJobRunner.h"
#include "editor/PluginEditor.h"

//==============================================================================
KelvaronAudioProcessor::KelvaronAudioProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    auto& options = settingsOptions;
    options.applicationName = "KelvaronPlugin";
    options.filenameSuffix = ".settings";
    options.folderName = "KelvaronPlugin";
    options.osxLibrarySubFolder = "Application Support";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.processLock = nullptr;

   #if JUCE_LINUX || JUCE_BSD
    // On these systems the framework puts a settings folder straight into the home folder;
    // ours belongs in the per-user application-data folder ($XDG_CONFIG_HOME, ~/.config),
    // like on the other platforms. The folder name is taken relative to the home folder
    // because that is what the framework joins it to.
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                .getChildFile ("KelvaronPlugin");
        const juce::File home ("~");

        options.folderName = folder.isAChildOf (home) ? folder.getRelativePathFrom (home)
                                                      : folder.getFullPathName();
    }
   #endif

    loadSettings();
}

KelvaronAudioProcessor::~KelvaronAudioProcessor()
{
    //==========================================================================
    // Work that still uses apiClient on other threads (requests, background jobs) is
    // stopped here, before the account is written back and before any member goes.
    //==========================================================================
    BackgroundJobRunner::cancelAndWaitForJobs (apiClient);

    saveSettings();
}

//==============================================================================
const juce::String KelvaronAudioProcessor::getName() const     { return "Kelvaron"; }

void KelvaronAudioProcessor::prepareToPlay (double sampleRate, int)
{
    hostSampleRate.store (sampleRate);
}

void KelvaronAudioProcessor::releaseResources()                {}
double KelvaronAudioProcessor::getTailLengthSeconds() const    { return 0.0; }
bool KelvaronAudioProcessor::acceptsMidi() const               { return false; }
bool KelvaronAudioProcessor::producesMidi() const              { return false; }

juce::AudioProcessorEditor* KelvaronAudioProcessor::createEditor()
{
    return new KelvaronAudioProcessorEditor (*this);
}

bool KelvaronAudioProcessor::hasEditor() const                         { return true; }
int KelvaronAudioProcessor::getNumPrograms()                           { return 1; }
int KelvaronAudioProcessor::getCurrentProgram()                        { return 0; }
void KelvaronAudioProcessor::setCurrentProgram (int)                   {}
const juce::String KelvaronAudioProcessor::getProgramName (int)        { return {}; }
void KelvaronAudioProcessor::changeProgramName (int, const juce::String&) {}

bool KelvaronAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvaronAudioProcessor();
}
