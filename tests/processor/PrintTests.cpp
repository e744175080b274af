/*
 * Tests the print feature of KelvaronAudioProcessor: arming, capture of playing blocks into a
 * growable print buffer, the loop-derived target length, and writing the capture as a 24-bit
 * stereo WAV. PrintRig pairs a processor with a TestPlayHead and a ScopedTempFolder, and keeps a
 * running stream position so each file frame can be checked against signalAt for the stream sample
 * it came from. The tests drive the processor through armPrint, playing or stopped blocks, and
 * finishPrint. They then read back the flags isArmed, isRecording, isHostPlaying and
 * printComplete, the recorded count and the written file.
 */
#include "processor/ProcessorTestSupport.h"
#include "support/Sanitizers.h"

#include <sys/mman.h>
#include <sys/resource.h>

using namespace kelvaron::test;

namespace
{
    /** A processor on a test transport, at a given rate, with its own temporary folder. */
    struct PrintRig
    {
        // The mono layout has to be set before prepareToPlay so the processor is prepared with one
        // input channel. The block buffer gets the same channel count, so runBlock feeds it
        // exactly as many channels as the bus has.
        explicit PrintRig (double rate, int blockSize = 512, int channels = 2)
            : block (channels, blockSize)
        {
            if (channels == 1)
            {
                juce::AudioProcessor::BusesLayout mono;
                mono.inputBuses.add (juce::AudioChannelSet::mono());
                mono.outputBuses.add (juce::AudioChannelSet::mono());
                // setBusesLayout returns false if the processor rejects mono in and mono out, and
                // the test would then run in stereo.
                EXPECT_TRUE (p.setBusesLayout (mono));
            }

            // The play head is only a pointer to the playHead member, so it must be detached
            // before the member goes away; the destructor does that.
            p.setPlayHead (&playHead);
            p.prepareToPlay (rate, blockSize);
        }

        ~PrintRig()     { p.setPlayHead (nullptr); }

        /** Runs blocks until `frames` stream samples went by. */
        void run (std::int64_t frames)
        {
            // runBlock returns the position after the whole block, so the loop can overshoot `end`
            // by up to one block less a sample; 299500 frames in 500-frame blocks is exactly 599
            // blocks.
            const auto end = streamPosition + frames;
            while (streamPosition < end)
                streamPosition = runBlock (p, block, streamPosition);
        }

        void runBlocks (int count)
        {
            for (int i = 0; i < count; ++i)
                streamPosition = runBlock (p, block, streamPosition);
        }

        // The recorded count lives in a private member, reached only through the Access test hook.
        int recorded() const    { return Access::recordedSamples (p); }

        // Declared before p, so the folder and the play head outlive the processor, since members
        // are destroyed in reverse order.
        ScopedTempFolder temp;
        TestPlayHead playHead;
        KelvaronAudioProcessor p;
        juce::AudioBuffer<float> block;
        // Advances by each block the rig runs itself; tests that call processBlock directly move
        // it by hand or leave it alone on purpose.
        std::int64_t streamPosition = 0;
    };

    /** Checks that the file holds exactly `frames` frames equal to the stream from `start`
        (per channel, as given by sourceChannel) within one 24-bit step. */
    void expectPrintHolds (const juce::File& file, double rate, std::int64_t frames,
                           const std::function<float (std::int64_t frame, int channel)>& expected)
    {
        // Fails fast when finishPrint returned no file, since readWav would then say nothing
        // useful.
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
        const auto wav = readWav (file);
        ASSERT_TRUE (wav.opened);
        EXPECT_EQ (wav.sampleRate, rate);
        EXPECT_EQ (wav.numChannels, 2u);
        EXPECT_EQ (wav.bitsPerSample, 24u);
        EXPECT_FALSE (wav.usesFloatingPoint);
        // An ASSERT, because the sample loop below indexes up to `frames` and must not read past a
        // shorter file.
        ASSERT_EQ (wav.lengthInSamples, frames);

        // The counter is shared by both channels, so at most five differences are reported in all,
        // and a badly wrong file does not flood the log.
        int mismatches = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < (int) frames && mismatches < 5; ++i)
                if (std::abs (wav.samples.getSample (ch, i) - expected (i, ch)) > oneStep24)
                {
                    ++mismatches;
                    ADD_FAILURE() << "frame " << i << " channel " << ch << ": " << wav.samples.getSample (ch, i)
                                  << " vs " << expected (i, ch);
                }
    }
}

//==============================================================================
TEST (PrintCapture, LoopOf16QuarterNotesAt120BpmPrintsExactly384000Frames)
{
    // A 441-frame block does not divide 384000, so the last block of the print overshoots the
    // target and shows the clamp.
    PrintRig rig (48000.0, 441);
    // Sixteen quarter notes at 120 bpm last 8 s, which is 8 × 48000 = 384000 frames.
    rig.playHead.setLoop (0.0, 16.0, 120.0);
    rig.p.armPrint();

    // Stopped blocks before the start are not part of the print.
    rig.runBlocks (3);
    EXPECT_TRUE (rig.p.isArmed.load());
    EXPECT_FALSE (rig.p.isHostPlaying.load());
    EXPECT_EQ (rig.recorded(), 0);

    // The first block with the transport playing moves the print from armed to recording and fixes
    // the target from the loop.
    rig.playHead.setPlaying (true);
    const auto printStart = rig.streamPosition;
    rig.runBlocks (1);
    EXPECT_FALSE (rig.p.isArmed.load());
    EXPECT_TRUE (rig.p.isRecording.load());
    EXPECT_TRUE (rig.p.isHostPlaying.load());
    EXPECT_EQ (rig.p.targetSamples.load(), 384000);
    EXPECT_EQ (rig.p.getTargetLengthSeconds(), 8.0);
    EXPECT_EQ (rig.recorded(), 441) << "the first playing block is captured";

    // Guard against a capture that never stops: give up once well past the 384000-frame target.
    while (rig.p.isRecording.load() && rig.streamPosition < printStart + 400000)
        rig.runBlocks (1);

    // 871 blocks of 441 reach 384111: the count is clamped to the target.
    EXPECT_FALSE (rig.p.isRecording.load());
    EXPECT_TRUE (rig.p.printComplete.load());
    EXPECT_EQ (rig.recorded(), 384000);
    // 384000 / 441 ≈ 870.7, so 871 blocks ran, and the count was held at the target rather than
    // 871 × 441 = 384111.
    EXPECT_EQ (rig.streamPosition - printStart, 871 * 441);
    EXPECT_FLOAT_EQ (rig.p.getRecordedSeconds(), 8.0f);

    // Further playing blocks change nothing.
    rig.runBlocks (5);
    EXPECT_EQ (rig.recorded(), 384000);

    // finishPrint writes the captured frames and returns the file, which these checks expect in
    // the rig's temporary folder with a numeric suffix.
    const auto file = rig.p.finishPrint();
    EXPECT_TRUE (file.getParentDirectory() == rig.temp.folder);
    EXPECT_TRUE (file.getFileName().matchesWildcard ("kelvaron_print_*.wav", false));
    EXPECT_TRUE (file.getFileNameWithoutExtension().fromFirstOccurrenceOf ("kelvaron_print_", false, false)
                     .containsOnly ("0123456789"));
    // File frame i must equal the stream sample at printStart + i, so the stopped blocks before
    // the start left nothing in the file.
    expectPrintHolds (file, 48000.0, 384000, [&] (std::int64_t i, int ch) { return signalAt (printStart + i, ch); });
    EXPECT_TRUE (rig.p.printComplete.load()) << "finishPrint leaves the flag to the editor";
}

TEST (PrintCapture, TargetFollowsTheHostLoopOrStaysUnset)
{
    using LoopPoints = juce::AudioPlayHead::LoopPoints;
    struct Case
    {
        const char* what;
        double rate;
        bool looping;
        std::optional<LoopPoints> loop;
        std::optional<double> bpm;
        std::int64_t expected;
    };

    // Targets are beats × 60 / bpm × rate: 16 × 60 / 100 × 44100 = 423360, and (3.5 − 1.5) × 60 /
    // 97 × 48000 ≈ 59381.4, which becomes 59381. A loop of 1e-7 beats gives 0.0024 frames, which
    // ends as 0, while any missing or invalid loop or tempo gives −1.
    const Case cases[] = {
        { "16 quarters at 120 bpm, 48 kHz",  48000.0, true,  LoopPoints { 0.0, 16.0 }, 120.0, 384000 },
        { "16 quarters at 100 bpm, 44.1 kHz", 44100.0, true, LoopPoints { 0.0, 16.0 }, 100.0, 423360 },
        { "1.5 to 3.5 at 97 bpm, 48 kHz",     48000.0, true, LoopPoints { 1.5, 3.5 },  97.0,  59381 },
        { "loop end equals start",           48000.0, true,  LoopPoints { 4.0, 4.0 },  120.0, -1 },
        { "loop end before start",           48000.0, true,  LoopPoints { 8.0, 4.0 },  120.0, -1 },
        { "tempo 0",                         48000.0, true,  LoopPoints { 0.0, 16.0 }, 0.0,   -1 },
        { "negative tempo",                  48000.0, true,  LoopPoints { 0.0, 16.0 }, -120.0, -1 },
        { "no loop points",                  48000.0, true,  std::nullopt,             120.0, -1 },
        { "no tempo",                        48000.0, true,  LoopPoints { 0.0, 16.0 }, std::nullopt, -1 },
        { "not looping",                     48000.0, false, LoopPoints { 0.0, 16.0 }, 120.0, -1 },
        { "loop shorter than a sample",      48000.0, true,  LoopPoints { 0.0, 1.0e-7 }, 120.0, 0 },
    };

    for (const auto& c : cases)
    {
        PrintRig rig (c.rate);
        // Preset so the test can tell that armPrint does not reset the target and the first
        // playing block overwrites it.
        rig.p.targetSamples.store (12345);   // a previous print's value
        rig.playHead.configure (true, c.looping, c.loop, c.bpm);
        rig.p.armPrint();
        EXPECT_EQ (rig.p.targetSamples.load(), 12345) << "armPrint leaves it: " << c.what;

        rig.playHead.setPlaying (true);
        rig.runBlocks (2);

        EXPECT_EQ (rig.p.targetSamples.load(), c.expected) << c.what;
        EXPECT_TRUE (rig.p.isRecording.load()) << c.what;
        // Two 512-frame blocks are captured whether or not a target exists, so a print with no
        // target still records.
        EXPECT_EQ (rig.recorded(), 1024) << c.what;
        // A target of 0 or −1 counts as unset, and the length then reads −1 seconds.
        EXPECT_EQ (rig.p.getTargetLengthSeconds(), c.expected > 0 ? (double) c.expected / c.rate : -1.0) << c.what;
    }
}

// Three ways of having no playing position are tried in turn: stopped transport, a play head that
// reports no position, and no play head at all. None of them starts the capture.
TEST (PrintCapture, ArmedPrintWaitsForAPlayingPosition)
{
    PrintRig rig (48000.0);
    rig.p.armPrint();

    rig.runBlocks (4);   // stopped
    rig.playHead.configure (false, false, std::nullopt, std::nullopt);
    rig.runBlocks (4);   // no position reported
    rig.p.setPlayHead (nullptr);
    rig.runBlocks (4);   // no play head at all

    EXPECT_TRUE (rig.p.isArmed.load());
    EXPECT_FALSE (rig.p.isRecording.load());
    EXPECT_FALSE (rig.p.isHostPlaying.load());
    EXPECT_EQ (rig.recorded(), 0);

    // Finishing a print that never started returns an empty File, disarms, and leaves the
    // temporary folder without a print.
    EXPECT_EQ (rig.p.finishPrint(), juce::File());
    EXPECT_FALSE (rig.p.isArmed.load());
    EXPECT_TRUE (rig.temp.prints().isEmpty());
}

TEST (PrintCapture, FinishRightAfterArmWritesNothing)
{
    PrintRig rig (48000.0);
    rig.p.armPrint();
    EXPECT_TRUE (rig.p.isArmed.load());

    EXPECT_EQ (rig.p.finishPrint(), juce::File());
    EXPECT_FALSE (rig.p.isArmed.load());
    EXPECT_FALSE (rig.p.isRecording.load());
    EXPECT_TRUE (rig.temp.prints().isEmpty());

    // Without any arm at all, too.
    KelvaronAudioProcessor fresh;
    EXPECT_EQ (fresh.finishPrint(), juce::File());
}

TEST (PrintCapture, StoppedBlocksDuringACaptureAreSkippedAndTheCaptureGoesOn)
{
    PrintRig rig (48000.0, 256);
    rig.p.armPrint();
    rig.playHead.setPlaying (true);

    const auto firstStart = rig.streamPosition;
    rig.runBlocks (3);
    // Stopping the host pauses the capture without ending it; the two stopped blocks add no
    // frames.
    rig.playHead.setPlaying (false);
    rig.runBlocks (2);
    EXPECT_TRUE (rig.p.isRecording.load());
    EXPECT_FALSE (rig.p.isHostPlaying.load());
    // 3 × 256 = 768 frames from the first playing stretch.
    EXPECT_EQ (rig.recorded(), 768);

    rig.playHead.setPlaying (true);
    const auto secondStart = rig.streamPosition;
    rig.runBlocks (2);
    // Two more blocks give 768 + 2 × 256 = 1280, appended directly after the first stretch.
    EXPECT_EQ (rig.recorded(), 1280);

    // A 0-sample block while recording copies nothing and counts nothing.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    rig.p.processBlock (empty, midi);
    EXPECT_EQ (rig.recorded(), 1280);
    EXPECT_TRUE (rig.p.isRecording.load());

    const auto file = rig.p.finishPrint();
    EXPECT_FALSE (rig.p.isRecording.load());
    expectPrintHolds (file, 48000.0, 1280, [&] (std::int64_t i, int ch)
    {
        // Frames from 768 on come from the second stretch, so the stopped gap leaves no hole in
        // the file.
        return i < 768 ? signalAt (firstStart + i, ch) : signalAt (secondStart + (i - 768), ch);
    });
}

TEST (PrintCapture, MonoInputIsPrintedIntoBothChannels)
{
    // A 300-frame block at 44.1 kHz on a mono bus; ten blocks give 3000 frames.
    PrintRig rig (44100.0, 300, 1);
    ASSERT_EQ (rig.p.getTotalNumInputChannels(), 1);
    rig.p.armPrint();
    rig.playHead.setPlaying (true);
    const auto start = rig.streamPosition;
    rig.runBlocks (10);

    const auto file = rig.p.finishPrint();
    // The file still has two channels, and both must equal the single input channel 0.
    expectPrintHolds (file, 44100.0, 3000, [&] (std::int64_t i, int) { return signalAt (start + i, 0); });
}

TEST (PrintCapture, SilentAndClearedBlocksPrintAsZeros)
{
    PrintRig rig (48000.0, 128);
    rig.p.armPrint();
    rig.playHead.setPlaying (true);

    const auto start = rig.streamPosition;
    // Two blocks fill file frames 0 to 255 from the stream at start.
    rig.runBlocks (2);

    juce::AudioBuffer<float> cleared (2, 128);
    cleared.clear();
    juce::MidiBuffer midi;
    // Fed directly, so the rig's stream position does not move; this block fills file frames 256
    // to 383 with zeros.
    rig.p.processBlock (cleared, midi);
    // This block begins at start + 256 in the stream but lands at file frame 384, hence the i −
    // 128 below.
    rig.runBlocks (1);

    const auto file = rig.p.finishPrint();
    expectPrintHolds (file, 48000.0, 512, [&] (std::int64_t i, int ch)
    {
        return (i >= 256 && i < 384) ? 0.0f : signalAt (start + (i < 256 ? i : i - 128), ch);
    });
}

TEST (PrintCapture, RecordedSecondsAndTargetLengthConversions)
{
    KelvaronAudioProcessor p;
    p.prepareToPlay (48000.0, 512);

    // A target of −1 or 0 both read as unset.
    for (std::int64_t unset : { -1, 0 })
    {
        p.targetSamples.store (unset);
        EXPECT_EQ (p.getTargetLengthSeconds(), -1.0);
    }

    p.targetSamples.store (384000);
    // 384000 / 48000 = 8 s.
    EXPECT_EQ (p.getTargetLengthSeconds(), 8.0);

    Access::setRecordedSamples (p, 24000);
    // 24000 / 48000 = 0.5 s.
    EXPECT_EQ (p.getRecordedSeconds(), 0.5f);

    // The count passes through a 32-bit float first, as the clock shows it.
    Access::setRecordedSamples (p, 16777217);
    // 16777217 is 2^24 + 1, which a float cannot hold, so it becomes 16777216 before the division
    // by the rate.
    EXPECT_EQ (p.getRecordedSeconds(), (float) (16777216.0 / 48000.0));
}

//==============================================================================
TEST (PrintBuffer, LongPrintGrowsBeyondFiveMinutesAndKeepsEveryFrame)
{
    // 2 kHz keeps five minutes at 600000 frames, so the test stays fast.
    PrintRig rig (2000.0, 4096);
    // Arming sizes the buffer to five minutes at the current rate: 300 × 2000 = 600000 frames per
    // channel.
    rig.p.armPrint();
    auto& buffer = Access::printBuffer (rig.p);
    EXPECT_EQ (buffer.getNumChannels(), 2);
    EXPECT_EQ (buffer.getNumSamples(), 600000);

    rig.playHead.setPlaying (true);
    const auto start = rig.streamPosition;
    // 146 blocks still fit inside the first 600000 frames, so the buffer stays as it was.
    rig.runBlocks (146);   // 597984 frames: still within five minutes
    EXPECT_EQ (buffer.getNumSamples(), 600000);

    // 147 × 4096 = 602112 exceeds 600000, so the buffer has to grow, and with a small overflow it
    // grows by doubling.
    rig.runBlocks (1);
    EXPECT_EQ (buffer.getNumSamples(), 1200000) << "doubled at the first overflow";
    const auto frames = rig.recorded();
    EXPECT_EQ (frames, 147 * 4096);

    const auto file = rig.p.finishPrint();
    // Every frame, including those copied before the growth, must survive in order.
    expectPrintHolds (file, 2000.0, frames, [&] (std::int64_t i, int ch) { return signalAt (start + i, ch); });

    // The next arm goes back to five minutes.
    rig.p.armPrint();
    // The grown buffer is not kept for the next print: arming sizes it back to five minutes.
    EXPECT_EQ (buffer.getNumSamples(), 600000);
}

TEST (PrintBuffer, GrowthLeavesAtLeastAMinuteBeyondTheNeed)
{
    // At 1000 Hz five minutes is 300000 frames and one minute is 60000.
    PrintRig rig (1000.0, 8);   // five minutes = 300000 frames
    rig.p.armPrint();
    auto& buffer = Access::printBuffer (rig.p);

    // A host block far larger than twice the buffer: the growth takes need + one minute.
    juce::AudioBuffer<float> huge (2, 700000);
    fillBlock (huge, 0);
    juce::MidiBuffer midi;
    rig.playHead.setPlaying (true);
    // 700000 frames exceed twice 300000, so doubling is not enough and the buffer becomes 700000 +
    // 60000 = 760000 frames.
    rig.p.processBlock (huge, midi);

    EXPECT_EQ (buffer.getNumSamples(), 700000 + 60000);
    EXPECT_EQ (rig.recorded(), 700000);
}

TEST (PrintBuffer, ArmReusesTheBufferUnlessItGrewOrTheRateChanged)
{
    // 300 s × 8000 = 2400000 frames per channel.
    PrintRig rig (8000.0, 512);
    auto& buffer = Access::printBuffer (rig.p);

    rig.p.armPrint();
    const float* first = buffer.getReadPointer (0);
    EXPECT_EQ (buffer.getNumSamples(), 2400000);

    rig.playHead.setPlaying (true);
    rig.runBlocks (20);
    EXPECT_TRUE (rig.p.finishPrint().existsAsFile());

    // Same rate, short print: same memory, all zeros again, count back to 0.
    rig.p.armPrint();
    // An unchanged rate and an unchanged size reuse the same allocation; the pointer comparison
    // shows no new allocation was made.
    EXPECT_EQ (buffer.getReadPointer (0), first);
    EXPECT_EQ (rig.recorded(), 0);
    // Only the 20 × 512 frames the last print wrote need checking; the rest were never written.
    EXPECT_EQ (buffer.findMinMax (0, 0, 20 * 512), juce::Range<float> (0.0f, 0.0f));
    EXPECT_EQ (buffer.findMinMax (1, 0, 20 * 512), juce::Range<float> (0.0f, 0.0f));

    // After a change of rate: five minutes at the new rate.
    rig.p.finishPrint();
    // A new rate makes the next arm size the buffer for five minutes at 4000 Hz, which is 1200000
    // frames.
    rig.p.prepareToPlay (4000.0, 512);
    rig.p.armPrint();
    EXPECT_EQ (buffer.getNumSamples(), 1200000);
    EXPECT_EQ (buffer.getNumChannels(), 2);
}

TEST (PrintBuffer, CaptureThatCannotGetMemoryEndsWithWhatItHas)
{
   #if KELVARON_ADDRESS_SANITIZER || KELVARON_THREAD_SANITIZER
    // Sanitizers reserve large shadow address ranges, which would break under the tight RLIMIT_AS
    // below.
    GTEST_SKIP() << "an address-space limit cannot coexist with a sanitizer's shadow memory";
   #else
    PrintRig rig (1000.0, 500);   // five minutes = 300000 frames
    rig.p.armPrint();
    rig.playHead.setPlaying (true);
    const auto start = rig.streamPosition;
    // 599 blocks of 500 leave 500 free frames in the 300000-frame buffer.
    rig.run (299500);
    ASSERT_EQ (rig.recorded(), 299500);

    // The next block is 1000 frames: only 500 of them fit without growing.
    juce::AudioBuffer<float> overflowing (2, 1000);
    fillBlock (overflowing, rig.streamPosition);

    // Leave the process no address space for the growth the next block needs.
    rlimit previous {};
    ASSERT_EQ (::getrlimit (RLIMIT_AS, &previous), 0);

    long pages = 0;
    {
        // The first field of /proc/self/statm is the total program size in pages, the figure
        // RLIMIT_AS is compared against.
        std::FILE* statm = std::fopen ("/proc/self/statm", "r");
        ASSERT_NE (statm, nullptr);
        ASSERT_EQ (std::fscanf (statm, "%ld", &pages), 1);
        std::fclose (statm);
    }

    rlimit tight = previous;
    // Allow only 1 MiB beyond the current size, while doubling would need 600000 frames × 2
    // channels × 4 bytes, about 4.8 MB, so the growth fails.
    tight.rlim_cur = (rlim_t) pages * (rlim_t) ::sysconf (_SC_PAGESIZE) + (rlim_t) (1 << 20);
    ASSERT_EQ (::setrlimit (RLIMIT_AS, &tight), 0);

    juce::MidiBuffer midi;
    rig.p.processBlock (overflowing, midi);

    // Restore the limit before any check, since a failing assertion would otherwise run with no
    // headroom.
    ASSERT_EQ (::setrlimit (RLIMIT_AS, &previous), 0);
    // Done by hand because processBlock was called directly.
    rig.streamPosition += 1000;

    EXPECT_EQ (Access::printBuffer (rig.p).getNumSamples(), 300000) << "the old buffer stays";
    // The 500 frames that fitted are kept, the capture ends as if complete, and later blocks add
    // nothing.
    EXPECT_EQ (rig.recorded(), 300000) << "what fitted was kept";
    EXPECT_FALSE (rig.p.isRecording.load());
    EXPECT_TRUE (rig.p.printComplete.load());

    rig.runBlocks (3);
    EXPECT_EQ (rig.recorded(), 300000);

    const auto file = rig.p.finishPrint();
    expectPrintHolds (file, 1000.0, 300000, [&] (std::int64_t i, int ch) { return signalAt (start + i, ch); });
   #endif
}

TEST (PrintBuffer, CaptureStopsAtTheLargestCountAndNeverWraps)
{
    // Two channels of 2^31 - 1 frames, reserved but never backed except where written.
    constexpr auto maxFrames = (std::int64_t) std::numeric_limits<int>::max();
    // About 8 GiB per channel; MAP_NORESERVE reserves the range without committing memory, so only
    // the touched pages cost anything.
    const auto bytes = (size_t) maxFrames * sizeof (float);
    void* left  = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* right = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

    if (left == MAP_FAILED || right == MAP_FAILED)
        GTEST_SKIP() << "cannot reserve 16 GiB of address space here";

    struct Case { const char* what; std::int64_t target; };
    for (const auto& c : { Case { "no target", -1 }, Case { "target beyond the limit", 3000000000LL } })
    {
        PrintRig rig (48000.0, 512);
        auto& buffer = Access::printBuffer (rig.p);
        float* channels[] = { static_cast<float*> (left), static_cast<float*> (right) };
        // The print buffer is pointed at the mappings instead of owning memory, so it holds the
        // largest frame count an int can express.
        buffer.setDataToReferTo (channels, 2, 0, (int) maxFrames);

        // Starting 1000 frames short of the limit, one 512-frame block leaves 488 free.
        Access::setRecordedSamples (rig.p, (int) maxFrames - 1000);
        rig.p.targetSamples.store (c.target);
        rig.p.isRecording.store (true);
        rig.playHead.setPlaying (true);

        rig.runBlocks (1);
        // (2^31 − 1) − 1000 + 512 = (2^31 − 1) − 488.
        EXPECT_EQ (rig.recorded(), (int) maxFrames - 488) << c.what;
        EXPECT_TRUE (rig.p.isRecording.load()) << c.what;

        const auto lastBlockStart = rig.streamPosition;
        rig.runBlocks (1);
        // Only 488 frames of this block fit. The count stops exactly at the limit instead of
        // wrapping, whether the target is unset or beyond the limit.
        EXPECT_EQ (rig.recorded(), (int) maxFrames) << c.what;
        EXPECT_FALSE (rig.p.isRecording.load()) << c.what;
        EXPECT_TRUE (rig.p.printComplete.load()) << c.what;
        EXPECT_EQ (buffer.getNumSamples(), (int) maxFrames) << c.what << ": no growth past the limit";
        // The last frame of the buffer holds block offset 487, the last of the 488 that fitted.
        EXPECT_EQ (buffer.getSample (1, (int) maxFrames - 1), signalAt (lastBlockStart + 487, 1)) << c.what;

        rig.runBlocks (4);
        EXPECT_EQ (rig.recorded(), (int) maxFrames) << c.what;
        EXPECT_GT (rig.p.getRecordedSeconds(), 0.0f) << c.what;

        // Detaches the buffer from the mappings so nothing refers to them once munmap runs.
        buffer.setSize (0, 0);   // let go of the mapping before it is unmapped
    }

    ::munmap (left, bytes);
    ::munmap (right, bytes);
}

//==============================================================================
TEST (PrintFile, NewPrintNeverWritesIntoAnOlderFileOfTheSameName)
{
    PrintRig rig (48000.0, 512);

    // Older prints (from before a restart of the millisecond counter) on every name the
    // next few seconds could produce.
    const auto now = juce::Time::getMillisecondCounter();
    const juce::String oldContent ("an older print that must stay as it is");
    for (juce::uint32 i = 0; i < 3000; ++i)
        ASSERT_TRUE (rig.temp.folder.getChildFile ("kelvaron_print_" + juce::String (now + i) + ".wav").replaceWithText (oldContent));

    rig.p.armPrint();
    rig.playHead.setPlaying (true);
    const auto start = rig.streamPosition;
    rig.runBlocks (4);
    const auto file = rig.p.finishPrint();

    const auto number = file.getFileNameWithoutExtension().fromFirstOccurrenceOf ("kelvaron_print_", false, false).getLargeIntValue();
    // The new print skipped every taken name and landed on a number past all of them.
    EXPECT_GE (number, (juce::int64) now + 3000) << file.getFileName();
    expectPrintHolds (file, 48000.0, 2048, [&] (std::int64_t i, int ch) { return signalAt (start + i, ch); });

    int changed = 0;
    for (juce::uint32 i = 0; i < 3000; ++i)
        if (rig.temp.folder.getChildFile ("kelvaron_print_" + juce::String (now + i) + ".wav").loadFileAsString() != oldContent)
            ++changed;
    // Every older file must still hold its text, so none was opened for writing.
    EXPECT_EQ (changed, 0);

    // A second print right away gets its own file as well.
    rig.p.armPrint();
    rig.runBlocks (2);
    const auto second = rig.p.finishPrint();
    EXPECT_NE (second, file);
    EXPECT_EQ (readWav (file).lengthInSamples, 2048);
    // Each file keeps its own length, so the second print did not overwrite the first.
    EXPECT_EQ (readWav (second).lengthInSamples, 1024);
}

TEST (PrintFile, ValuesBeyondFullScaleAreClipped)
{
    PrintRig rig (44100.0, 4);
    rig.p.armPrint();
    rig.playHead.setPlaying (true);

    juce::AudioBuffer<float> loud (2, 4);
    // 1.5 and −3.0 lie beyond full scale, while 1.0 and −1.0 sit at the edges; channel 1 gets the
    // negated values.
    const float values[] = { 1.5f, -3.0f, 1.0f, -1.0f };
    for (int i = 0; i < 4; ++i)
    {
        loud.setSample (0, i, values[i]);
        loud.setSample (1, i, -values[i]);
    }

    juce::MidiBuffer midi;
    rig.p.processBlock (loud, midi);
    const auto wav = readWav (rig.p.finishPrint());
    ASSERT_EQ (wav.lengthInSamples, 4);

    for (int i = 0; i < 4; ++i)
    {
        // Expected values are clamped to [−1, 1] and compared within one 24-bit step, since the
        // file is 24-bit integer.
        EXPECT_NEAR (wav.samples.getSample (0, i), juce::jlimit (-1.0f, 1.0f, values[i]), oneStep24) << i;
        EXPECT_NEAR (wav.samples.getSample (1, i), juce::jlimit (-1.0f, 1.0f, -values[i]), oneStep24) << i;
    }
}
