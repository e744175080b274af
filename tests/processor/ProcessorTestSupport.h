#pragma once

#include "processor/PluginProcessor.h"
#include "support/TestEnvironment.h"
#include "support/TestPlayHead.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

//==============================================================================
/** The tests' view of the processor's private print state. */
struct KelvaronProcessorTestAccess
{
    static juce::AudioBuffer<float>& printBuffer (KelvaronAudioProcessor& p)   { return p.printBuffer; }
    static int recordedSamples (const KelvaronAudioProcessor& p)                { return p.recordedSamples.load(); }
    static void setRecordedSamples (KelvaronAudioProcessor& p, int n)            { p.recordedSamples.store (n); }
    static double hostSampleRate (const KelvaronAudioProcessor& p)              { return p.hostSampleRate.load(); }
};

namespace kelvaron::test
{
    using Access = KelvaronProcessorTestAccess;

    //==============================================================================
    /** A deterministic, full-range test signal: sample i of channel ch of the stream. */
    inline float signalAt (std::int64_t i, int ch)
    {
        auto x = (std::uint32_t) (i * 2654435761u + (std::uint32_t) ch * 40503u + 12345u);
        x ^= x >> 13; x *= 0x5bd1e995u; x ^= x >> 15;
        return ((float) (x & 0xffffff) / (float) 0x800000) - 1.0f;   // [-1, 1)
    }

    /** Fills a block with the test signal starting at stream position `start`. */
    inline void fillBlock (juce::AudioBuffer<float>& block, std::int64_t start)
    {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, signalAt (start + i, ch));
    }

    /** Runs one block of the test signal through the processor; returns the stream position after it. */
    inline std::int64_t runBlock (KelvaronAudioProcessor& p, juce::AudioBuffer<float>& block, std::int64_t start)
    {
        fillBlock (block, start);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);
        return start + block.getNumSamples();
    }

    //==============================================================================
    struct WavContents
    {
        bool opened = false;
        double sampleRate = 0.0;
        unsigned int numChannels = 0, bitsPerSample = 0;
        bool usesFloatingPoint = true;
        std::int64_t lengthInSamples = 0;
        juce::AudioBuffer<float> samples;
    };

    inline WavContents readWav (const juce::File& file)
    {
        WavContents result;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

        if (reader == nullptr)
            return result;

        result.opened = true;
        result.sampleRate = reader->sampleRate;
        result.numChannels = reader->numChannels;
        result.bitsPerSample = reader->bitsPerSample;
        result.usesFloatingPoint = reader->usesFloatingPointData;
        result.lengthInSamples = reader->lengthInSamples;
        result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&result.samples, 0, (int) reader->lengthInSamples, 0, true, true);
        return result;
    }

    /** One step of a 24-bit signed sample, the most that writing and reading back may change a value. */
    constexpr float oneStep24 = 1.0f / 8388608.0f;

    //==============================================================================
    /** Gives each test its own temporary folder, so print files never meet another test's. */
    class ScopedTempFolder
    {
    public:
        ScopedTempFolder()
            : folder (makeFolder()),
              tmpdir ("TMPDIR", folder.getFullPathName())
        {
        }

        ~ScopedTempFolder()
        {
            folder.deleteRecursively();
        }

        juce::Array<juce::File> prints() const
        {
            return folder.findChildFiles (juce::File::findFiles, false, "kelvaron_print_*");
        }

        juce::File folder;

    private:
        static juce::File makeFolder()
        {
            auto dir = getSandboxHome().getChildFile ("tmp-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
            dir.createDirectory();
            return dir;
        }

        ScopedEnvironmentVariable tmpdir;
    };
}
