// processBlock on 512-sample stereo blocks at 48 kHz, idle, armed and recording, each beside a
// baseline that does only the unavoidable work. Prints nanoseconds per block and the ratio.
//
//   processor_bench [--benchmark_min_time=...]

#include "processor/PluginProcessor.h"
#include "support/TempFolder.h"
#include "support/TestPlayHead.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <map>

namespace
{
    // Every buffer, prepareToPlay and the five-minute count below use these, so a 512-sample block
    // at 48 kHz covers about 10.7 ms of audio.
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    // Two channels of noise in [-1, 1), seeded with 42, so every benchmark and its baseline
    // process identical samples.
    juce::AudioBuffer<float> makeBlock()
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::Random random (42);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

        return block;
    }

    enum class State { idle, armed, recording };

    // The state is fixed before the timed loop starts: idle is neither armed nor playing, armed is
    // armed with the transport stopped, and recording is armed with the transport playing.
    void processBlockIn (benchmark::State& bench, State which)
    {
        kelvaron::test::TestPlayHead transport;
        transport.configure (true, false, std::nullopt, 120.0);
        KelvaronAudioProcessor processor;
        processor.setPlayHead (&transport);
        processor.prepareToPlay (sampleRate, blockSize);

        auto block = makeBlock();
        juce::MidiBuffer midi;
        // 48000 × 300 = 14,400,000 samples, and 14,400,000 / 512 = 28125 blocks exactly.
        const int blocksInFiveMinutes = (int) (sampleRate * 300.0) / blockSize;
        int blocksRecorded = 0;

        if (which != State::idle)
            processor.armPrint();

        transport.setPlaying (which == State::recording);

        for (auto _ : bench)
        {
            processor.processBlock (block, midi);

            // Stay within the five minutes that armPrint prepared: re-arm (untimed) before the end.
            if (which == State::recording && ++blocksRecorded == blocksInFiveMinutes - 1)
            {
                // Re-arming is kept out of the timing, and the counter restarts so the next re-arm
                // comes 28124 blocks later, one block before the prepared length runs out.
                bench.PauseTiming();
                processor.armPrint();
                blocksRecorded = 0;
                bench.ResumeTiming();
            }

            // Keeps the processed block observable, so the call cannot be dropped as having no
            // effect.
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }

        // The play head is detached and the print finished while both the transport and the
        // processor are still in scope.
        processor.setPlayHead (nullptr);
        processor.finishPrint();
    }

    // The same loop shape as processBlockIn. Every state stores one RMS level per block in an
    // atomic, and only recording also copies the block into a five-minute capture buffer. The idle
    // and armed baselines therefore do identical work.
    void baselineFor (benchmark::State& bench, State which)
    {
        auto block = makeBlock();
        juce::AudioBuffer<float> capture (2, (int) (sampleRate * 300.0));
        capture.clear();
        // Leaves room for one whole block. At position 14,399,488 the block fills the last 512
        // samples exactly, and the next step wraps to 0, so copyFrom never writes past the end.
        const int capacity = capture.getNumSamples() - blockSize;
        int position = 0;
        std::atomic<float> level { 0.0f };

        for (auto _ : bench)
        {
            level.store (block.getRMSLevel (0, 0, blockSize));

            if (which == State::recording)
            {
                for (int ch = 0; ch < 2; ++ch)
                    capture.copyFrom (ch, position, block, ch, 0, blockSize);

                position = position + blockSize > capacity ? 0 : position + blockSize;
            }

            // Keeps the copies and the atomic store from being removed as dead writes.
            benchmark::DoNotOptimize (capture.getReadPointer (0));
            benchmark::ClobberMemory();
        }
    }

    // Each product and baseline pair is registered as BM_X and BM_XBaseline; printRatios finds the
    // pairs by those names.
    void BM_Idle (benchmark::State& s)              { processBlockIn (s, State::idle); }
    void BM_IdleBaseline (benchmark::State& s)      { baselineFor (s, State::idle); }
    void BM_Armed (benchmark::State& s)             { processBlockIn (s, State::armed); }
    void BM_ArmedBaseline (benchmark::State& s)     { baselineFor (s, State::armed); }
    void BM_Recording (benchmark::State& s)         { processBlockIn (s, State::recording); }
    void BM_RecordingBaseline (benchmark::State& s) { baselineFor (s, State::recording); }

    BENCHMARK (BM_Idle);
    BENCHMARK (BM_IdleBaseline);
    BENCHMARK (BM_Armed);
    BENCHMARK (BM_ArmedBaseline);
    BENCHMARK (BM_Recording);
    BENCHMARK (BM_RecordingBaseline);

    /** Prints the usual table, and remembers each result for the ratios at the end. */
    class RatioReporter final : public benchmark::ConsoleReporter
    {
    public:
        // Only iteration runs are kept, not aggregates such as means. A later run with the same
        // name replaces the earlier one.
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            for (const auto& run : runs)
                if (run.run_type == Run::RT_Iteration)
                    nanosPerBlock[run.benchmark_name()] = run.GetAdjustedRealTime();   // default unit: ns
        }

        // A row is printed only when both results exist and the baseline is positive. For example,
        // 2000 ns against 500 ns prints a ratio of 4.00. A state left out by a filter prints
        // nothing.
        void printRatios() const
        {
            std::printf ("\n%-10s %14s %14s %8s\n", "state", "ns/block", "baseline ns", "ratio");

            for (const char* name : { "Idle", "Armed", "Recording" })
            {
                const auto product = nanosPerBlock.find (juce::String ("BM_") + name);
                const auto baseline = nanosPerBlock.find (juce::String ("BM_") + name + "Baseline");

                if (product != nanosPerBlock.end() && baseline != nanosPerBlock.end() && baseline->second > 0.0)
                    std::printf ("%-10s %14.1f %14.1f %8.2f\n", name, product->second, baseline->second,
                                 product->second / baseline->second);
            }
        }

    private:
        std::map<juce::String, double> nanosPerBlock;
    };
}

int main (int argc, char** argv)
{
    // The processor opens the per-user settings file: keep the real one out of it.
    const auto sandbox = kelvaron::test::createUniqueTempFolder ("kelvaron-bench");
    // The folder is created before XDG_CONFIG_HOME is pointed at it, so the variable names a
    // folder that exists.
    sandbox.getChildFile (".config").createDirectory();
    ::setenv ("HOME", sandbox.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", sandbox.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", sandbox.getFullPathName().toRawUTF8(), 1);

    {
        // The framework stays initialised for every processor the benchmarks create, and it shuts
        // down before the sandbox is removed.
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);

        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks (&reporter);
        reporter.printRatios();
        benchmark::Shutdown();
    }

    sandbox.deleteRecursively();
    return 0;
}
