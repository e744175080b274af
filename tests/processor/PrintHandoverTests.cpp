// The print buffer changes hands between the audio thread and the message thread. These
// tests pin an audio block inside its capture steps (the play head holds it in the middle of
// a getPosition() call) and check that armPrint / finishPrint wait for it instead of
// touching the buffer under it; the stress test gives the thread sanitizer both sides at once.

#include "processor/ProcessorTestSupport.h"

#include <future>
#include <thread>

using namespace kelvaron::test;

namespace
{
    struct AudioThreadRig
    {
        AudioThreadRig()
        {
            p.setPlayHead (&playHead);
            p.prepareToPlay (48000.0, 256);
        }

        ~AudioThreadRig()
        {
            playHead.release();
            if (audio.joinable())
                audio.join();
            p.setPlayHead (nullptr);
        }

        /** Runs one block of the test signal on a separate thread. */
        void runOneBlockOnAudioThread()
        {
            audio = std::thread ([this]
            {
                streamPosition = runBlock (p, block, streamPosition);
            });
        }

        void runOneBlockHere()
        {
            streamPosition = runBlock (p, block, streamPosition);
        }

        ScopedTempFolder temp;
        TestPlayHead playHead;
        KelvaronAudioProcessor p;
        juce::AudioBuffer<float> block { 2, 256 };
        std::int64_t streamPosition = 0;
        std::thread audio;
    };

    template <typename T>
    bool stillWaiting (std::future<T>& f)
    {
        // Enough time for a call that does not wait to have returned; a wrong pass here can
        // only make the test weaker, never make it fail when the code is right.
        return f.wait_for (std::chrono::milliseconds (200)) == std::future_status::timeout;
    }
}

//==============================================================================
TEST (PrintHandover, FinishWaitsForTheBlockThatIsCapturingAndIncludesIt)
{
    AudioThreadRig rig;
    rig.p.armPrint();
    rig.playHead.setPlaying (true);
    const auto start = rig.streamPosition;
    rig.runOneBlockHere();
    rig.runOneBlockHere();
    ASSERT_EQ (Access::recordedSamples (rig.p), 512);

    // A recording block asks twice: play state, then the capture step (inside the capture).
    rig.playHead.holdAtCall (rig.playHead.getNumCalls() + 2);
    rig.runOneBlockOnAudioThread();
    ASSERT_TRUE (rig.playHead.waitUntilHolding());

    auto finished = std::async (std::launch::async, [&] { return rig.p.finishPrint(); });
    EXPECT_TRUE (stillWaiting (finished)) << "finishPrint must not read the buffer while a block writes it";
    EXPECT_FALSE (rig.p.isRecording.load());

    rig.playHead.release();
    const auto file = finished.get();
    rig.audio.join();

    EXPECT_EQ (Access::recordedSamples (rig.p), 768);
    const auto wav = readWav (file);
    ASSERT_EQ (wav.lengthInSamples, 768);
    for (int i = 0; i < 768; i += 37)
        EXPECT_NEAR (wav.samples.getSample (1, i), signalAt (start + i, 1), oneStep24) << i;

    // The capture is over for good: later blocks leave the count alone.
    rig.runOneBlockHere();
    EXPECT_EQ (Access::recordedSamples (rig.p), 768);
    EXPECT_FALSE (rig.p.isRecording.load());
}

TEST (PrintHandover, FinishDuringTheBlockThatStartsACaptureLeavesItStopped)
{
    AudioThreadRig rig;
    rig.playHead.setLoop (0.0, 4.0, 120.0);
    rig.p.armPrint();
    rig.playHead.setPlaying (true);

    // Armed and playing: the block asks for the play state, then for the loop in the start
    // step, right after it has switched to recording.
    rig.playHead.holdAtCall (rig.playHead.getNumCalls() + 2);
    rig.runOneBlockOnAudioThread();
    ASSERT_TRUE (rig.playHead.waitUntilHolding());
    EXPECT_TRUE (rig.p.isRecording.load());

    auto finished = std::async (std::launch::async, [&] { return rig.p.finishPrint(); });
    EXPECT_TRUE (stillWaiting (finished));

    rig.playHead.release();
    finished.get();
    rig.audio.join();

    EXPECT_FALSE (rig.p.isArmed.load());
    EXPECT_FALSE (rig.p.isRecording.load());

    const auto counted = Access::recordedSamples (rig.p);
    for (int i = 0; i < 4; ++i)
        rig.runOneBlockHere();
    EXPECT_EQ (Access::recordedSamples (rig.p), counted) << "no capture may run on after finishPrint";
}

TEST (PrintHandover, ArmWaitsBeforeResizingTheBufferUnderABlock)
{
    AudioThreadRig rig;
    rig.p.armPrint();
    rig.playHead.setPlaying (true);
    rig.runOneBlockHere();

    // A rate change makes the next arm reallocate: it must not do so under the writing block.
    rig.p.prepareToPlay (44100.0, 256);
    rig.playHead.holdAtCall (rig.playHead.getNumCalls() + 2);
    rig.runOneBlockOnAudioThread();
    ASSERT_TRUE (rig.playHead.waitUntilHolding());

    auto armed = std::async (std::launch::async, [&] { rig.p.armPrint(); });
    EXPECT_TRUE (stillWaiting (armed));

    rig.playHead.release();
    armed.get();
    rig.audio.join();

    auto& buffer = Access::printBuffer (rig.p);
    EXPECT_EQ (buffer.getNumSamples(), 44100 * 300);
    EXPECT_EQ (Access::recordedSamples (rig.p), 0);
    EXPECT_TRUE (rig.p.isArmed.load());
    EXPECT_FALSE (rig.p.isRecording.load());
    EXPECT_EQ (buffer.findMinMax (0, 0, 1024), juce::Range<float> (0.0f, 0.0f)) << "the old block's samples are gone";
}

TEST (PrintHandover, MessageThreadNeverWaitsWhenNoBlockIsCapturing)
{
    AudioThreadRig rig;
    rig.p.armPrint();

    // A block held outside the capture steps (its first question, the play state) is no
    // reason to wait: the message thread may go ahead at once.
    rig.playHead.holdAtCall (rig.playHead.getNumCalls() + 1);
    rig.runOneBlockOnAudioThread();
    ASSERT_TRUE (rig.playHead.waitUntilHolding());

    EXPECT_EQ (rig.p.finishPrint(), juce::File());
    rig.p.armPrint();
    EXPECT_TRUE (rig.p.isArmed.load());

    rig.playHead.release();
    rig.audio.join();
}

TEST (PrintHandover, ArmAndFinishAgainstARunningAudioThread)
{
    ScopedTempFolder temp;
    TestPlayHead playHead;
    KelvaronAudioProcessor p;
    p.setPlayHead (&playHead);
    p.prepareToPlay (2000.0, 64);
    playHead.setLoop (0.0, 1.0, 120.0);   // half a second: 1000 frames
    playHead.setPlaying (true);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 64);
        juce::MidiBuffer midi;

        for (std::int64_t position = 0; ! stop.load(); position += 64)
        {
            // Every sample carries its stream position, so a print can be checked for tears.
            for (int i = 0; i < 64; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, (float) ((position + i) % 4096) / 8192.0f);

            p.processBlock (block, midi);
            ++blocks;

            if ((position / 64) % 16 == 0)
                std::this_thread::yield();
        }
    });

    int files = 0;
    for (int round = 0; round < 150; ++round)
    {
        p.armPrint();

        // The editor's clock reads the count and the rate while the audio thread moves them;
        // a host may announce its rate again meanwhile.
        const auto until = blocks.load() + (round % 7) * 3;
        while (blocks.load() < until && ! p.printComplete.load())
        {
            EXPECT_GE (p.getRecordedSeconds(), 0.0f);
            EXPECT_LE (p.getTargetLengthSeconds(), 0.5);
            std::this_thread::yield();
        }

        if (round % 10 == 0)
            p.prepareToPlay (2000.0, 64);

        const auto file = p.finishPrint();
        const auto frames = Access::recordedSamples (p);
        p.printComplete.exchange (false);

        if (file == juce::File())
        {
            EXPECT_EQ (frames, 0);
            continue;
        }

        ++files;
        const auto wav = readWav (file);
        ASSERT_EQ (wav.lengthInSamples, frames);
        ASSERT_LE (frames, 1000) << "a looped print never exceeds its target";

        // Consecutive frames of one capture are consecutive stream positions (modulo 4096),
        // except across skipped blocks, which this transport never has.
        for (int i = 1; i < frames; ++i)
        {
            const auto a = juce::roundToInt (wav.samples.getSample (0, i - 1) * 8192.0f);
            const auto b = juce::roundToInt (wav.samples.getSample (0, i) * 8192.0f);
            ASSERT_EQ ((a + 1) % 4096, b) << "round " << round << " frame " << i;
        }

        file.deleteFile();
    }

    stop.store (true);
    audio.join();
    p.setPlayHead (nullptr);

    EXPECT_GT (files, 0);
}
