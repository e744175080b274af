#include "processor/PrintFile.h"

#include "processor/ExclusiveFileOutputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    /** Passes everything on to a stream it does not own and remembers any step that failed.
        The WAV writer deletes its stream when it is done and ignores the results of its header
        writes; written through this, a failure is still known once the writer is gone. */
    class FailureRecordingStream final : public juce::OutputStream
    {
    public:
        FailureRecordingStream (juce::OutputStream& targetStream, bool& failedFlag) noexcept
            : target (targetStream), failed (failedFlag) {}

        void flush() override                                   { target.flush(); }
        juce::int64 getPosition() override                      { return target.getPosition(); }

        bool setPosition (juce::int64 newPosition) override     { return note (target.setPosition (newPosition)); }
        bool write (const void* data, size_t numBytes) override { return note (target.write (data, numBytes)); }

    private:
        bool note (bool succeeded) noexcept
        {
            if (! succeeded)
                failed = true;

            return succeeded;
        }

        juce::OutputStream& target;
        bool& failed;
    };
}

//==============================================================================
juce::String PrintFile::getFileNameFor (juce::uint32 number)
{
    return "kelvaron_print_" + juce::String (number) + ".wav";
}

std::unique_ptr<ExclusiveFileOutputStream> PrintFile::createNew (const juce::File& folder, juce::uint32 firstNumber)
{
    auto number = firstNumber;

    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt, ++number)
    {
        auto stream = std::make_unique<ExclusiveFileOutputStream> (folder.getChildFile (getFileNameFor (number)));

        if (stream->openedOk())
            return stream;

        // Only a taken name is worth another number; any other failure (no such folder, no
        // permission, no space for one more entry) would meet every other name as well.
        if (! stream->nameWasTaken())
            return nullptr;
    }

    return nullptr;
}

bool PrintFile::writeWav (juce::OutputStream& stream, const juce::AudioBuffer<float>& source,
                          int numFrames, double sampleRate)
{
    if (numFrames < 0 || numFrames > source.getNumSamples() || source.getNumChannels() < 2)
        return false;

    bool failed = false;
    auto recorder = std::make_unique<FailureRecordingStream> (stream, failed);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (recorder.get(), sampleRate,
                                                                          juce::AudioChannelSet::stereo(),
                                                                          24, {}, 0));
    if (writer == nullptr)
        return false;

    recorder.release();   // the writer owns it now

    const auto allFramesWritten = writer->writeFromFloatArrays (source.getArrayOfReadPointers(), 2, numFrames);

    writer.reset();   // writes the final header

    return allFramesWritten && ! failed;
}

juce::Result PrintFile::write (const juce::File& folder, juce::uint32 firstNumber,
                               const juce::AudioBuffer<float>& source, int numFrames,
                               double sampleRate, juce::File& writtenFile)
{
    writtenFile = juce::File();

    auto stream = createNew (folder, firstNumber);

    if (stream == nullptr)
        return juce::Result::fail ("Could not create a print file in " + folder.getFullPathName());

    const auto file = stream->getFile();
    const auto complete = writeWav (*stream, source, numFrames, sampleRate);
    const auto closed = stream->close();

    if (complete && closed)
    {
        writtenFile = file;
        return juce::Result::ok();
    }

    file.deleteFile();
    return juce::Result::fail ("Could not write the whole print to " + file.getFullPathName());
}
