// Loads the built Kelvaron.vst3 through the framework's own VST3 hosting, as a DAW would,
// and checks what a host can see of it: identity, bus layouts, the audio path and the state.

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include "HostTestSupport.h"
#include "support/SettingsFileOnDisk.h"
#include "support/TestPlayHead.h"

#include <cstring>

namespace
{
    using kelvaron::hosttest::LoadedPlugin;
    using kelvaron::hosttest::bundleFromEnvironment;
    using kelvaron::test::TestPlayHead;

    //==============================================================================
    juce::File settingsFile()
    {
        // The settings file in the real user data folder, the one the loaded module reads. Tests
        // write it so that a freshly loaded instance starts from a known account.
        return kelvaron::test::pluginSettingsFileIn (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
    }

    void writeSettings (const juce::String& url, const juce::String& token, const juce::String& name)
    {
        // An ASSERT inside a void helper only returns from the helper, so a failed write is
        // reported but the calling test keeps running.
        ASSERT_TRUE (kelvaron::test::writeSettingsFile (settingsFile(), { { "serverUrl", url }, { "sessionToken", token }, { "username", name } }));
    }

    juce::String storedUsername()
    {
        const auto values = kelvaron::test::readSettingsFile (settingsFile()).values;
        const auto found = values.find ("username");
        // Gives an empty string when the file has no username entry, so a missing entry and an
        // empty name compare the same.
        return found != values.end() ? found->second : juce::String();
    }

    //==============================================================================
    LoadedPlugin load (juce::VST3PluginFormat& format, double rate = 48000.0, int blockSize = 512)
    {
        auto loaded = kelvaron::hosttest::loadPlugin (format, bundleFromEnvironment(), rate, blockSize);

        // A bundle with no plug-in types, or with more than one, is reported as a failure, and a
        // default LoadedPlugin comes back.
        if (loaded.typesFound != 1)
        {
            ADD_FAILURE() << "expected one plug-in in " << bundleFromEnvironment().getFullPathName() << ", found " << loaded.typesFound;
            return {};
        }

        // EXPECT rather than ASSERT, so the load error text is printed and each caller's own check
        // on the instance decides whether its test stops.
        EXPECT_NE (loaded.instance, nullptr) << loaded.error;
        return loaded;
    }

    void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
    {
        // Uniform samples in [-1, 1): nextFloat gives [0, 1), which is doubled and shifted down by
        // one.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    }

    /** Runs `blocks` blocks of noise; returns how many came back other than bit for bit. */
    int runAndCompare (juce::AudioPluginInstance& plugin, TestPlayHead* transport, int channels, int blockSize, int blocks)
    {
        // The fixed seed makes every run feed the same noise, so a mismatch can be reproduced.
        juce::Random random (1234);
        juce::AudioBuffer<float> buffer (channels, blockSize), original (channels, blockSize);
        juce::MidiBuffer midi;
        int mismatchedBlocks = 0;

        for (int b = 0; b < blocks; ++b)
        {
            fillNoise (buffer, random);
            // The copy is taken before processBlock because the buffer is processed in place.
            original.makeCopyOf (buffer);
            plugin.processBlock (buffer, midi);

            // memcmp compares bit patterns, so even -0.0 coming back for 0.0 counts as a change,
            // where float == would not. The break makes sure a block is counted once, however many
            // of its channels differ.
            for (int ch = 0; ch < channels; ++ch)
                if (std::memcmp (buffer.getReadPointer (ch), original.getReadPointer (ch), sizeof (float) * (size_t) blockSize) != 0)
                {
                    ++mismatchedBlocks;
                    break;
                }

            // The playhead moves on by exactly one block after each call, as a running host
            // transport would.
            if (transport != nullptr)
                transport->advance (blockSize);
        }

        return mismatchedBlocks;
    }

    /** The plug-in's own block inside the host's state: the framework's VST3 host stores the
        component's stream base-64 encoded under "IComponent". */
    juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);

        juce::MemoryBlock component;
        // If the host state is not binary XML or has no such child, the empty block is returned,
        // and kelvaronStateText then gives an empty string.
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* child = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (child->getAllSubText());

        return component;
    }

    juce::String kelvaronStateText (const juce::MemoryBlock& component)
    {
        // A block needs the four magic bytes, a four-byte length and at least one byte after them.
        // Anything shorter or with other magic gives an empty string.
        if (component.getSize() < 9 || std::memcmp (component.getData(), "VC2!", 4) != 0)
            return {};

        // The length is read little-endian and clamped to the bytes after the header. For a
        // 60-byte block, a length of 51 yields 51 bytes of text, while a length of 100 yields only
        // 52.
        const auto length = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4);
        return juce::String::fromUTF8 (static_cast<const char*> (component.getData()) + 8,
                                       juce::jmin (length, (int) component.getSize() - 8));
    }

    // One input bus and one output bus, the single pair the plug-in reports.
    juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }

    struct VST3Host : public ::testing::Test
    {
        void SetUp() override
        {
            // A fatal failure in SetUp stops the test before it tries to load anything, and the
            // message shows the path the environment variable gave.
            ASSERT_TRUE (bundleFromEnvironment().isDirectory()) << "KELVARON_VST3_BUNDLE: " << bundleFromEnvironment().getFullPathName();
        }

        // The fixture is rebuilt for each test, so every test gets its own format object.
        juce::VST3PluginFormat format;
    };
}

//==============================================================================
TEST_F (VST3Host, ReportsTheIdentityOfAStereoEffect)
{
    auto plugin = load (format);
    ASSERT_NE (plugin.instance, nullptr);
    const auto& d = *plugin.description;

    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.name, "Kelvaron");
    EXPECT_EQ (d.manufacturerName, "Kelvaron");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_FALSE (d.isInstrument);

    auto& p = *plugin.instance;
    EXPECT_EQ (p.getName(), "Kelvaron");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_TRUE (p.getParameters().size() <= 1) << "at most the host's own bypass";
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    // Two channels each way: the layout the host gets by default is stereo in and stereo out.
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST_F (VST3Host, AcceptsMatchingMonoOrStereoAndRefusesTheRest)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; const char* what; };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true,  "stereo/stereo" },
        { Set::mono(),   Set::mono(),   true,  "mono/mono" },
        { Set::mono(),   Set::stereo(), false, "mono/stereo" },
        { Set::stereo(), Set::mono(),   false, "stereo/mono" },
        { Set::create5point1(), Set::create5point1(), false, "5.1/5.1" },
    };

    auto plugin = load (format);
    ASSERT_NE (plugin.instance, nullptr);

    // checkBusesLayoutSupported only asks; the instance stays stereo until setBusesLayout below.
    for (const auto& c : cases)
        EXPECT_EQ (plugin.instance->checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted) << c.what;

    // A mono instance really runs mono, and passes its one channel through.
    ASSERT_TRUE (plugin.instance->setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    EXPECT_EQ (plugin.instance->getTotalNumInputChannels(), 1);
    // prepareToPlay follows setBusesLayout so the plug-in is prepared for the one-channel buffers
    // that runAndCompare then feeds it.
    plugin.instance->prepareToPlay (44100.0, 256);
    EXPECT_EQ (runAndCompare (*plugin.instance, nullptr, 1, 256, 20), 0);
    plugin.instance->releaseResources();
}

TEST_F (VST3Host, AudioPassesThroughBitForBit)
{
    auto plugin = load (format);
    ASSERT_NE (plugin.instance, nullptr);

    // A DAW transport that reports loop points while it does not loop.
    TestPlayHead transport;
    transport.configure (true, false, TestPlayHead::LoopPoints { 0.0, 4.0 }, 120.0);
    transport.setSampleRate (48000.0);
    plugin.instance->setPlayHead (&transport);
    plugin.instance->prepareToPlay (48000.0, 512);

    // The first run has the transport stopped and the second has it playing; in both, every one of
    // the 50 blocks must come back unchanged.
    EXPECT_EQ (runAndCompare (*plugin.instance, &transport, 2, 512, 50), 0) << "stopped";

    transport.setPlaying (true);
    EXPECT_EQ (runAndCompare (*plugin.instance, &transport, 2, 512, 50), 0) << "playing";

    plugin.instance->releaseResources();
    // The playhead is detached before the TestPlayHead on the stack goes out of scope, so the
    // instance keeps no pointer to it.
    plugin.instance->setPlayHead (nullptr);
}

TEST_F (VST3Host, HostPlayingALoopStillGetsEveryBitBack)
{
    // The host plays a 16-quarter loop at 120 bpm for longer than one pass, with blocks of an
    // odd size, as a print pass would run. Whatever the plug-in does with the transport, the
    // signal must come back unchanged.
    auto plugin = load (format);
    ASSERT_NE (plugin.instance, nullptr);

    TestPlayHead transport;
    transport.setLoop (0.0, 16.0, 120.0);
    transport.setSampleRate (48000.0);
    transport.setPlaying (true);
    plugin.instance->setPlayHead (&transport);
    // A beat at 120 bpm and 48 kHz lasts 24000 samples, and 441 does not divide that, so beat and
    // loop boundaries fall inside blocks.
    plugin.instance->prepareToPlay (48000.0, 441);

    // 8 seconds per pass: run a little over one pass.
    EXPECT_EQ (runAndCompare (*plugin.instance, &transport, 2, 441, 900), 0);

    transport.setPlaying (false);
    // A few more blocks after stopping check that leaving playback also passes the audio through.
    EXPECT_EQ (runAndCompare (*plugin.instance, &transport, 2, 441, 20), 0);

    plugin.instance->releaseResources();
    plugin.instance->setPlayHead (nullptr);
}

TEST_F (VST3Host, StateBlockRoundTripsThroughTheWrapper)
{
    // The settings are written before loading, so the new instance starts with this account.
    writeSettings ("http://127.0.0.1:8123", "token-a", "alice");
    auto a = load (format);
    ASSERT_NE (a.instance, nullptr);

    juce::MemoryBlock hostState;
    a.instance->getStateInformation (hostState);
    // The whole host block is kept to hand to the second instance later; the plug-in's own text
    // inside it is checked separately.
    const auto stateA = kelvaronStateText (componentState (*a.instance));
    EXPECT_EQ (stateA, "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KelvaronState serverUrl=\"http://127.0.0.1:8123\" "
                       "sessionToken=\"token-a\" username=\"alice\"/>");

    // A second instance starts from another account, then the host gives it the first one's state.
    writeSettings ("http://127.0.0.1:9999", "token-b", "bob");
    auto b = load (format);
    ASSERT_NE (b.instance, nullptr);
    EXPECT_TRUE (kelvaronStateText (componentState (*b.instance)).contains ("token-b"));

    // The whole host block goes in, as when a host restores a project; the wrapper unpacks the
    // component part for the plug-in.
    b.instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    EXPECT_EQ (kelvaronStateText (componentState (*b.instance)), stateA);
    EXPECT_EQ (storedUsername(), "alice") << "the restored user name is saved at once";

    // A block that is not the plug-in's own changes nothing.
    juce::MemoryBlock junk ("not a state block at all", 24);
    b.instance->setStateInformation (junk.getData(), (int) junk.getSize());
    // The junk is not a host state block, so the plug-in text must still equal the first
    // instance's state afterwards.
    EXPECT_EQ (kelvaronStateText (componentState (*b.instance)), stateA);
}
