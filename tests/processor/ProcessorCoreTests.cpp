/*
 * Tests the processor's fixed behaviour apart from printing: its name and buses, the single
 * program, which bus layouts it accepts, what prepareToPlay and releaseResources keep, and the
 * unchanged pass-through of audio. It also checks the input meter, the editor it creates and the
 * floating-point mode set around a block. Each test builds its own KelvaronAudioProcessor, and
 * layoutOf builds a one-input, one-output layout for the layout checks.
 */
#include "processor/ProcessorTestSupport.h"

#include <cstring>

#if JUCE_INTEL
 #include <xmmintrin.h>
#endif

using namespace kelvaron::test;

namespace
{
    using Set = juce::AudioChannelSet;

    juce::AudioProcessor::BusesLayout layoutOf (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }
}

//==============================================================================
TEST (ProcessorCore, PresentsItsIdentityBusesAndSingleProgram)
{
    // Built through the plugin entry point, so the cast checks that the entry point returns this
    // processor type.
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto* p = dynamic_cast<KelvaronAudioProcessor*> (created.get());
    ASSERT_NE (p, nullptr);

    EXPECT_EQ (p->getName(), "Kelvaron");
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_FALSE (p->isMidiEffect());
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p->hasEditor());
    EXPECT_TRUE (p->getParameters().isEmpty());

    ASSERT_EQ (p->getBusCount (true), 1);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (p->getBus (false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (p->getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (p->getBus (false, 0)->isEnabledByDefault());

    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);

    // Out-of-range indices are included: every index is ignored, names stay empty and the current
    // program stays 0.
    for (int index : { -1, 0, 1, 7 })
    {
        p->setCurrentProgram (index);
        p->changeProgramName (index, "renamed");
        EXPECT_EQ (p->getProgramName (index), juce::String());
        EXPECT_EQ (p->getCurrentProgram(), 0);
    }
}

TEST (ProcessorCore, AcceptsExactlyMatchingMonoOrStereoLayouts)
{
    struct Case { Set in, out; bool accepted; const char* what; };

    const Case cases[] = {
        { Set::mono(),         Set::mono(),           true,  "mono in, mono out" },
        { Set::stereo(),       Set::stereo(),         true,  "stereo in, stereo out" },
        { Set::mono(),         Set::stereo(),         false, "mono in, stereo out" },
        { Set::stereo(),       Set::mono(),           false, "stereo in, mono out" },
        { Set::disabled(),     Set::stereo(),         false, "main input disabled" },
        { Set::disabled(),     Set::mono(),           false, "main input disabled, mono out" },
        { Set::create5point1(), Set::create5point1(), false, "5.1 both sides" },
        { Set::quadraphonic(), Set::quadraphonic(),   false, "quad both sides" },
        { Set::stereo(),       Set::disabled(),       false, "output disabled" },
    };

    KelvaronAudioProcessor p;

    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted) << c.what;

    // A layout that has no input bus at all counts as an empty input set.
    juce::AudioProcessor::BusesLayout outputOnly;
    outputOnly.outputBuses.add (Set::stereo());
    EXPECT_FALSE (p.isBusesLayoutSupported (outputOnly));

    EXPECT_TRUE (p.setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
    // The rejected change leaves the mono layout in place, so the output remains one channel.
    EXPECT_FALSE (p.setBusesLayout (layoutOf (Set::mono(), Set::stereo())));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);
}

TEST (ProcessorCore, PrepareToPlayOnlyStoresTheSampleRate)
{
    KelvaronAudioProcessor p;
    // Before any prepareToPlay the stored rate is 44100.
    EXPECT_EQ (Access::hostSampleRate (p), 44100.0);

    p.armPrint();
    const auto bufferBefore = Access::printBuffer (p).getReadPointer (0);
    const auto lengthBefore = Access::printBuffer (p).getNumSamples();

    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (Access::hostSampleRate (p), 48000.0);
    EXPECT_TRUE (p.isArmed.load());
    EXPECT_FALSE (p.isRecording.load());
    // Preparing keeps an armed print armed and the print buffer unchanged; sizing happens only in
    // armPrint.
    EXPECT_EQ (Access::printBuffer (p).getReadPointer (0), bufferBefore);
    EXPECT_EQ (Access::printBuffer (p).getNumSamples(), lengthBefore);

    p.prepareToPlay (96000.0, 64);
    EXPECT_EQ (Access::hostSampleRate (p), 96000.0);

    p.releaseResources();
    // releaseResources also keeps the rate and the buffer.
    EXPECT_EQ (Access::hostSampleRate (p), 96000.0);
    EXPECT_EQ (Access::printBuffer (p).getNumSamples(), lengthBefore);
}

TEST (ProcessorCore, PassesEveryInputBitThroughAndMetersChannelZero)
{
    for (auto layout : { Set::stereo(), Set::mono() })
    {
        KelvaronAudioProcessor p;
        ASSERT_TRUE (p.setBusesLayout (layoutOf (layout, layout)));
        p.prepareToPlay (48000.0, 64);

        const int channels = layout.size();
        juce::AudioBuffer<float> block (channels, 64), original (channels, 64);
        fillBlock (block, 0);

        // Values no arithmetic should touch: denormals, infinities, a NaN, signed zero.
        const float specials[] = { 1.0e-40f, -1.0e-39f, std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN(), -0.0f, 3.5f };
        for (int i = 0; i < (int) std::size (specials); ++i)
            block.setSample (channels - 1, 10 + i, specials[i]);

        original.makeCopyOf (block);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);

        // Compared with memcmp because NaN never equals itself and −0.0 equals 0.0 under float
        // comparison; only identical bits pass.
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_EQ (std::memcmp (block.getReadPointer (ch), original.getReadPointer (ch), 64 * sizeof (float)), 0)
                << "channel " << ch << " of " << channels;
    }

    KelvaronAudioProcessor p;
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;

    for (int i = 0; i < 480; ++i)
    {
        // Channel 0 alternates ±0.5 while channel 1 holds 0.9, so a level of 0.5 shows that only
        // channel 0 is metered.
        block.setSample (0, i, (i % 2) == 0 ? 0.5f : -0.5f);
        block.setSample (1, i, 0.9f);
    }

    p.processBlock (block, midi);
    EXPECT_FLOAT_EQ (p.inputLevel.load(), 0.5f);

    block.clear();   // marked clear: the level reads 0 without looking
    p.processBlock (block, midi);
    EXPECT_EQ (p.inputLevel.load(), 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    p.inputLevel.store (0.7f);
    // A 0-sample block sets the level to 0 rather than keeping the earlier 0.7.
    p.processBlock (empty, midi);
    EXPECT_EQ (p.inputLevel.load(), 0.0f);
}

TEST (ProcessorCore, CreatesItsEditorOnItself)
{
    KelvaronAudioProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), &p);
}

TEST (ProcessorCore, FlushesDenormalsOnlyWhileABlockRuns)
{
   #if ! JUCE_INTEL
    GTEST_SKIP() << "checks the SSE control register";
   #else
    // The play head is asked from inside processBlock: it sees the block's floating-point mode.
    struct ModeProbe final : public juce::AudioPlayHead
    {
        // processBlock asks the play head for the position, so this records the control register
        // while the block runs.
        juce::Optional<PositionInfo> getPosition() const override
        {
            modeInside = _mm_getcsr();
            return PositionInfo();
        }

        mutable unsigned int modeInside = 0;
    };

    constexpr unsigned int flushToZero = 0x8000, denormalsAreZero = 0x0040;

    KelvaronAudioProcessor p;
    ModeProbe probe;
    p.setPlayHead (&probe);

    const auto before = _mm_getcsr();
    // Clear both flags first, so any flag seen inside the block must have been set by
    // processBlock.
    _mm_setcsr (before & ~(flushToZero | denormalsAreZero));
    const auto outside = _mm_getcsr();

    juce::AudioBuffer<float> block (2, 32);
    block.clear();
    juce::MidiBuffer midi;
    p.processBlock (block, midi);

    EXPECT_EQ (probe.modeInside & flushToZero, flushToZero);
    // The whole register must match afterwards, not just the two flags.
    EXPECT_EQ (_mm_getcsr(), outside) << "the caller's mode is restored";

    // Restores the test process's own mode for later tests.
    _mm_setcsr (before);
    p.setPlayHead (nullptr);
   #endif
}
