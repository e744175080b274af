#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>

class ExclusiveFileOutputStream;

//==============================================================================
/**
    Puts a captured print on disk: a 24-bit stereo WAV file named "kelvaron_print_<number>.wav".

    The file is always a new one, created privately (see ExclusiveFileOutputStream); when a
    name is taken, the next number is tried. A print is only handed on when every frame and
    the final header reached the file and the file closed cleanly; otherwise what was written
    is removed again, so a cut-short file never looks like a finished print.
*/
class PrintFile final
{
public:
    /** How many numbers are tried, from the first one on, before giving up. */
    static constexpr int maximumNameAttempts = 10000;

    /** The name for a number: "kelvaron_print_" + the decimal number + ".wav". */
    static juce::String getFileNameFor (juce::uint32 number);

    /** Creates the first print file from firstNumber on whose name is free in folder (the
        numbers wrap round past the largest 32-bit value). Returns nullptr when none could be
        made: a folder that cannot be written, or maximumNameAttempts names all taken. */
    static std::unique_ptr<ExclusiveFileOutputStream> createNew (const juce::File& folder, juce::uint32 firstNumber);

    /** Writes the first numFrames frames of channels 0 and 1 of source to stream as a 24-bit
        stereo WAV at sampleRate, header included. True only when every write and seek that
        this took succeeded. */
    static bool writeWav (juce::OutputStream& stream, const juce::AudioBuffer<float>& source,
                          int numFrames, double sampleRate);

    /** Creates a new print file in folder (see createNew), writes the frames into it (see
        writeWav) and closes it. On success writtenFile is the file; on any failure the file
        is deleted again, writtenFile is empty and the result says what went wrong. */
    static juce::Result write (const juce::File& folder, juce::uint32 firstNumber,
                               const juce::AudioBuffer<float>& source, int numFrames,
                               double sampleRate, juce::File& writtenFile);

    PrintFile() = delete;
};
