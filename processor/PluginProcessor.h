#pragma once

#include "client/ApiClient.h"
#include "processor/SettingsFile.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

//==============================================================================
/**
    The plug-in's processor, one per instance.

    It passes the audio through untouched, meters channel 0, captures prints of the master
    bus while the host plays, and keeps the signed-in account both in the per-user settings
    file and in the host's state block.

    Threads: processBlock() runs on the audio thread; everything else on the message thread.
    The two meet only through the atomics below. The print buffer changes hands through
    isArmed / isRecording plus a block counter (captureEpoch): armPrint() and finishPrint()
    clear the flags and then wait for an audio block that may still be inside the capture
    to leave it, so the message thread only touches the buffer while no block can. The audio
    thread itself never waits and takes no lock.
*/
class KelvaronAudioProcessor final : public juce::AudioProcessor
{
public:
    //==============================================================================
    KelvaronAudioProcessor();
    ~KelvaronAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    //==============================================================================
    // Account (message thread). Every setter saves the settings file at once.

    void setUsername (const juce::String& name);
    void setSessionToken (const juce::String& token);
    void setServerUrl (const juce::String& url);
    juce::String getUsername();
    juce::String getSessionToken() const;

    /** The per-user settings file, opened on first use; the all-users file is its fallback set. */
    SettingsFile* getSettingsFile();
    void loadSettings();
    void saveSettings();

    /** The account a host state block carries. */
    struct StoredAccount
    {
        juce::String serverUrl, sessionToken, username;
    };

    /** Reads a host state block as setStateInformation() does; nothing when the block fails
        any of its checks. Never hands the block's text to the framework's XML reader. */
    static std::optional<StoredAccount> readStateBlock (const void* data, int sizeInBytes);

    /** Writes the host state block for an account, as getStateInformation() does. */
    static void writeStateBlock (const StoredAccount&, juce::MemoryBlock& destData);

    //==============================================================================
    // Print (message thread).

    /** Prepares a cleared two-channel buffer of five minutes at the host rate and arms. */
    void armPrint();

    /** Ends any print and writes what was captured as a 24-bit stereo WAV file in the
        temporary folder (see PrintFile). Returns the file, or an empty File when nothing was
        captured or the file could not be written completely; in that last case nothing is
        left on disk and writeResult, when given, holds the failure. */
    juce::File finishPrint (juce::Result* writeResult = nullptr);

    double getTargetLengthSeconds() const;
    float getRecordedSeconds() const;

    //==============================================================================
    ApiClient apiClient;

    std::atomic<bool> isRecording { false };
    std::atomic<bool> isArmed { false };
    std::atomic<bool> isHostPlaying { false };
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<bool> printComplete { false };
    std::atomic<std::int64_t> targetSamples { -1 };

private:
    //==============================================================================
    friend struct KelvaronProcessorTestAccess;

    /** A capture never holds more frames than a signed 32-bit count can name. */
    static constexpr int maximumPrintFrames = std::numeric_limits<int>::max();

    void saveSettingsFileNow();

    void startCaptureIfArmed (bool blockIsPlaying);
    void captureBlock (const juce::AudioBuffer<float>&);
    bool growPrintBufferFor (std::int64_t framesNeeded) noexcept;
    void stopCaptureAndWaitForAudioThread();

    //==============================================================================
    // Where the settings files lie, as the framework's properties files would (see the constructor).
    juce::PropertiesFile::Options settingsOptions;
    std::unique_ptr<SettingsFile> allUsersSettings, userSettings;

    //==============================================================================
    juce::AudioBuffer<float> printBuffer;
    std::atomic<int> recordedSamples { 0 };
    std::atomic<double> hostSampleRate { 44100.0 };

    // Odd while an audio block is inside the start/capture steps; see stopCaptureAndWaitForAudioThread().
    std::atomic<std::uint32_t> captureEpoch { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaronAudioProcessor)
};
