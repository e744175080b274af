#include "processor/AllocationCounter.h"
#include "processor/ProcessorTestSupport.h"

using namespace kelvaron::test;

namespace
{
    long allocationsIn (KelvaronAudioProcessor& p, juce::AudioBuffer<float>& block, std::int64_t& position, int blocks)
    {
        juce::MidiBuffer midi;
        AllocationCount count;

        for (int i = 0; i < blocks; ++i)
        {
            // The input changes from block to block, as real audio would, without allocating.
            block.applyGain (-1.0f);
            p.processBlock (block, midi);
            position += block.getNumSamples();
        }

        return count.get();
    }
}

TEST (RealTime, ProcessBlockAllocatesNothingWithinThePreparedFiveMinutes)
{
    if (! AllocationCount::isAvailable())
        GTEST_SKIP() << "allocations cannot be counted in this build";

    ScopedTempFolder temp;
    TestPlayHead playHead;
    KelvaronAudioProcessor p;
    p.setPlayHead (&playHead);
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> block (2, 512);
    fillBlock (block, 0);
    std::int64_t position = 0;

    EXPECT_EQ (allocationsIn (p, block, position, 200), 0) << "idle";

    p.armPrint();
    EXPECT_EQ (allocationsIn (p, block, position, 200), 0) << "armed, host stopped";
    EXPECT_TRUE (p.isArmed.load());

    // Recording for almost the whole five minutes (48000 * 300 = 14400000 frames).
    playHead.setPlaying (true);
    EXPECT_EQ (allocationsIn (p, block, position, 28000), 0) << "recording";
    EXPECT_TRUE (p.isRecording.load());
    EXPECT_EQ (Access::recordedSamples (p), 28000 * 512);

    // Skipped blocks of a running capture, and the start of a looped one.
    playHead.setPlaying (false);
    EXPECT_EQ (allocationsIn (p, block, position, 50), 0) << "recording, host stopped";

    p.finishPrint();
    playHead.setLoop (0.0, 16.0, 120.0);
    p.armPrint();
    playHead.setPlaying (true);
    EXPECT_EQ (allocationsIn (p, block, position, 800), 0) << "looped print to its target";
    EXPECT_TRUE (p.printComplete.load());

    p.setPlayHead (nullptr);
}

TEST (RealTime, CounterSeesTheGrowthPastFiveMinutes)
{
    // The check above is only worth something if the counter sees the buffer's own allocations.
    if (! AllocationCount::isAvailable())
        GTEST_SKIP() << "allocations cannot be counted in this build";

    ScopedTempFolder temp;
    TestPlayHead playHead;
    KelvaronAudioProcessor p;
    p.setPlayHead (&playHead);
    p.prepareToPlay (1000.0, 1000);   // five minutes = 300000 frames

    juce::AudioBuffer<float> block (2, 1000);
    fillBlock (block, 0);
    std::int64_t position = 0;

    p.armPrint();
    playHead.setPlaying (true);
    EXPECT_EQ (allocationsIn (p, block, position, 300), 0);
    EXPECT_GT (allocationsIn (p, block, position, 1), 0) << "growth allocates, and is seen";

    {
        AllocationCount count;
        auto* object = new int (3);
        asm volatile ("" : : "g" (object) : "memory");   // keep the pair from being optimised away
        delete object;
        EXPECT_EQ (count.get(), 1);
    }

    p.setPlayHead (nullptr);
}
