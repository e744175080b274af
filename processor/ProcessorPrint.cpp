#include "processor/PluginProcessor.h"
#include "processor/PrintFile.h"

#include <new>
#include <thread>

namespace
{
    /** Frames of `seconds` at `rate`, the fraction dropped, kept within what an int can count. */
    int framesFor (double rate, double seconds) noexcept
    {
        const auto frames = rate * seconds;

        if (! (frames > 0.0))   // also NaN
            return 0;

        return frames >= (double) std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                   : (int) frames;
    }

    bool isPlaying (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept
    {
        return position.hasValue() && position->getIsPlaying();
    }

    juce::Optional<juce::AudioPlayHead::PositionInfo> askPosition (juce::AudioPlayHead* playHead)
    {
        if (playHead == nullptr)
            return {};

        return playHead->getPosition();
    }

    /** Keeps the audio thread's capture steps marked as running (odd epoch) while in scope. */
    struct CaptureEpochScope
    {
        explicit CaptureEpochScope (std::atomic<std::uint32_t>& e) noexcept : epoch (e)   { epoch.fetch_add (1); }
        ~CaptureEpochScope() noexcept                                                      { epoch.fetch_add (1); }

        std::atomic<std::uint32_t>& epoch;
    };
}

//==============================================================================
void KelvaronAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (auto channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    inputLevel.store (numInputs > 0 && buffer.getNumChannels() > 0 ? buffer.getRMSLevel (0, 0, numSamples)
                                                                    : 0.0f);

    const auto playing = isPlaying (askPosition (getPlayHead()));
    isHostPlaying.store (playing);

    // From here on the block may touch the print buffer: the epoch tells the message thread
    // to wait until it is done. It is raised before the flags are read, so that a message
    // thread which cleared them either sees it raised or is seen by the checks below.
    const CaptureEpochScope inCapture (captureEpoch);

    startCaptureIfArmed (playing);

    if (isRecording.load() && isPlaying (askPosition (getPlayHead())))
        captureBlock (buffer);
}

void KelvaronAudioProcessor::startCaptureIfArmed (bool blockIsPlaying)
{
    if (! (blockIsPlaying && isArmed.load()))
        return;

    isArmed.store (false);
    isRecording.store (true);
    targetSamples.store (-1);

    const auto position = askPosition (getPlayHead());

    if (! position.hasValue() || ! position->getIsLooping())
        return;

    const auto loop = position->getLoopPoints();
    const auto bpm = position->getBpm();

    if (! loop.hasValue() || ! bpm.hasValue() || ! (*bpm > 0.0))
        return;

    const auto loopSeconds = (loop->ppqEnd - loop->ppqStart) * 60.0 / *bpm;

    if (loopSeconds > 0.0)
    {
        const auto samples = loopSeconds * hostSampleRate.load();

        // A loop too long to name in 64 bits cannot be reached anyway: it runs without target.
        if (samples < 9.0e18)
            targetSamples.store ((std::int64_t) samples);
    }
}

void KelvaronAudioProcessor::captureBlock (const juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = juce::jmax (0, buffer.getNumSamples());
    const auto numChannels = buffer.getNumChannels();
    const auto recorded = recordedSamples.load();
    const auto needed = (std::int64_t) recorded + numSamples;

    if (needed > printBuffer.getNumSamples())
        growPrintBufferFor (needed);

    // What does not fit (no memory for more, or the largest count an int can hold) is not
    // captured; the print then ends here with what it has, as if its target was reached.
    const auto room = juce::jmax (0, printBuffer.getNumSamples() - recorded);
    const auto toCopy = juce::jmin (numSamples, room);

    if (printBuffer.getNumChannels() >= 2)
    {
        for (int channel = 0; channel < juce::jmin (numChannels, 2); ++channel)
            printBuffer.copyFrom (channel, recorded, buffer, channel, 0, toCopy);

        if (numChannels == 1)
            printBuffer.copyFrom (1, recorded, buffer, 0, 0, toCopy);
    }

    const auto nowRecorded = recorded + toCopy;
    recordedSamples.store (nowRecorded);

    const auto target = targetSamples.load();

    if (target >= 1 && nowRecorded >= target)
    {
        recordedSamples.store ((int) target);
        isRecording.store (false);
        printComplete.store (true);
    }
    else if (toCopy < numSamples)
    {
        isRecording.store (false);
        printComplete.store (true);
    }
}

bool KelvaronAudioProcessor::growPrintBufferFor (std::int64_t framesNeeded) noexcept
{
    const auto limit = (std::int64_t) maximumPrintFrames;
    const auto current = (std::int64_t) printBuffer.getNumSamples();

    if (current >= limit)
        return false;

    const auto wanted = juce::jmax (2 * current,
                                    framesNeeded + framesFor (hostSampleRate.load(), 60.0));
    const auto newLength = (int) juce::jmin (wanted, limit);

    // The framework's buffer reports a failed allocation by throwing and keeps its old
    // samples when it does; the capture then carries on in the room it already has.
    try
    {
        printBuffer.setSize (2, newLength, true, true);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

//==============================================================================
void KelvaronAudioProcessor::stopCaptureAndWaitForAudioThread()
{
    for (;;)
    {
        isArmed.store (false);
        isRecording.store (false);

        // An audio block that read the flags before they were cleared may still be inside
        // its capture steps (and may even have just started a capture). Wait for that one
        // block to leave: a change of the epoch from the odd value seen means it has.
        const auto seen = captureEpoch.load();

        if ((seen & 1u) != 0)
        {
            for (int spins = 0; captureEpoch.load() == seen; ++spins)
            {
                if (spins < 1000)
                    std::this_thread::yield();
                else
                    juce::Thread::sleep (1);
            }
        }

        // Only a block that was already past its armed check can have set a flag again,
        // and that block is over now; the next one finds both flags clear.
        if (! isArmed.load() && ! isRecording.load())
            return;
    }
}

void KelvaronAudioProcessor::armPrint()
{
    stopCaptureAndWaitForAudioThread();

    recordedSamples.store (0);

    const auto length = framesFor (hostSampleRate.load(), 60.0 * 5.0);

    if (printBuffer.getNumChannels() != 2 || printBuffer.getNumSamples() != length)
        printBuffer.setSize (2, length, false, true, false);

    // Every sample is written here, also in a buffer already marked clear, so that the
    // audio thread does not take the page faults of fresh memory during the capture.
    printBuffer.setNotClear();
    printBuffer.clear();

    isArmed.store (true);
    isRecording.store (false);
}

juce::File KelvaronAudioProcessor::finishPrint (juce::Result* writeResult)
{
    stopCaptureAndWaitForAudioThread();

    if (writeResult != nullptr)
        *writeResult = juce::Result::ok();

    const auto frames = recordedSamples.load();

    if (frames <= 0)
        return {};

    // The counter restarts with the system, so an older print (or a name planted by someone
    // else in the shared folder) may already be there: the file is always a new one of our own.
    juce::File file;
    const auto result = PrintFile::write (juce::File::getSpecialLocation (juce::File::tempDirectory),
                                          juce::Time::getMillisecondCounter(),
                                          printBuffer, frames, hostSampleRate.load(), file);

    if (writeResult != nullptr)
        *writeResult = result;

    return file;
}

double KelvaronAudioProcessor::getTargetLengthSeconds() const
{
    const auto target = targetSamples.load();
    return target <= 0 ? -1.0 : (double) target / hostSampleRate.load();
}

float KelvaronAudioProcessor::getRecordedSeconds() const
{
    return (float) ((double) (float) recordedSamples.load() / hostSampleRate.load());
}
