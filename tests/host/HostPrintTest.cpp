// Hosts the built Kelvaron.vst3 as a DAW would, with its editor on the (virtual) display and an
// audio thread that keeps calling processBlock:
//
//   PrintWhileTheHostPlaysALoop: the editor is driven with real X input (a row of the project
//       list, "Next Step", the print circle), then the host plays a loop; the signal comes back
//       bit for bit, and the print lands as a WAV file of exactly one loop.
//   EditorOpensAndClosesWhileAudioRuns: the editor is opened and closed again and again,
//       signed in (the upload panel loads the projects) and signed out, while audio runs.
//
// The program links the framework's VST3 hosting only, never the plug-in's code: the plug-in's
// own copy of the framework lives in the loaded bundle. The local service is a small HTTP
// server of this file.

#include <httplib.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include "HostTestSupport.h"
#include "fakeservice/ServerThread.h"
#include "support/TestPlayHead.h"
#include "support/XErrors.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
    using namespace kelvaron::hosttest;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    //==============================================================================
    /** Serves one project without issues on 127.0.0.1 and records every request. */
    class LocalService final
    {
    public:
        LocalService()
        {
            server.Get (R"(/api/projects/user/([^/]+))", [] (const httplib::Request&, httplib::Response& res)
            {
                res.set_content (R"([{"id":7,"songName":"Night Loop","slug":"night-loop","hasCoverImage":false,)"
                                 R"("versions":[{"versionNumber":3}]}])", "application/json");
            });

            server.Get (R"(/api/projects/7/versions/3/issues)", [] (const httplib::Request&, httplib::Response& res)
            {
                res.set_content ("[]", "application/json");
            });

            server.set_logger ([this] (const httplib::Request& req, const httplib::Response& res)
            {
                const std::lock_guard<std::mutex> sl (lock);
                requests.add (juce::String (req.method) + " " + juce::String (req.path) + " -> " + juce::String (res.status));
            });

            port = serverThread.start (server);
        }

        int getPort() const                 { return port; }
        juce::String getBaseUrl() const     { return "http://127.0.0.1:" + juce::String (port); }

        int countRequests (const juce::String& start) const
        {
            const std::lock_guard<std::mutex> sl (lock);
            int n = 0;

            for (const auto& r : requests)
                n += r.startsWith (start) ? 1 : 0;

            return n;
        }

        juce::String describeRequests() const
        {
            const std::lock_guard<std::mutex> sl (lock);
            return requests.isEmpty() ? juce::String ("(none)") : requests.joinIntoString (" | ");
        }

    private:
        httplib::Server server;
        kelvaron::test::ServerThread serverThread;
        int port = -1;
        mutable std::mutex lock;
        juce::StringArray requests;
    };

    //==============================================================================
    /** The host's audio thread: noise through processBlock block after block, each output
        compared with its input; the input played since the transport started is kept. */
    class AudioThread final : private juce::Thread
    {
    public:
        AudioThread (juce::AudioPluginInstance& p, int framesToKeep)
            : juce::Thread ("host audio"), plugin (p), played (2, framesToKeep)
        {
            // A 16-quarter loop at 120 bpm, as a DAW's transport reports it.
            transport.setLoop (0.0, 16.0, 120.0);
            transport.setSampleRate (sampleRate);
            plugin.setPlayHead (&transport);
            plugin.prepareToPlay (sampleRate, blockSize);
        }

        ~AudioThread() override
        {
            stop();
            plugin.releaseResources();
            plugin.setPlayHead (nullptr);
        }

        void start()        { startThread (juce::Thread::Priority::high); }
        void stop()         { stopThread (10000); }

        /** Applied by the audio thread at the next block boundary. */
        std::atomic<bool> wantPlaying { false };

        std::atomic<int> blocks { 0 }, mismatchedBlocks { 0 }, playedFrames { 0 };

        /** The input of the first frames played; read it only once the thread has stopped. */
        const juce::AudioBuffer<float>& getPlayedInput() const     { return played; }

    private:
        void run() override
        {
            juce::Random random (20261213);
            juce::AudioBuffer<float> buffer (2, blockSize), original (2, blockSize);
            juce::MidiBuffer midi;

            while (! threadShouldExit())
            {
                const bool play = wantPlaying.load();

                if (play && ! transport.isPlaying())
                    transport.setPpqPosition (0.0);

                transport.setPlaying (play);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, random.nextFloat() * 1.8f - 0.9f);

                original.makeCopyOf (buffer);
                midi.clear();
                plugin.processBlock (buffer, midi);

                for (int ch = 0; ch < 2; ++ch)
                {
                    if (std::memcmp (buffer.getReadPointer (ch), original.getReadPointer (ch), sizeof (float) * (size_t) blockSize) != 0)
                    {
                        mismatchedBlocks.fetch_add (1);
                        break;
                    }
                }

                if (transport.isPlaying())
                {
                    const auto done = playedFrames.load();
                    const auto n = juce::jmin (blockSize, played.getNumSamples() - done);

                    for (int ch = 0; ch < 2 && n > 0; ++ch)
                        played.copyFrom (ch, done, original, ch, 0, n);

                    playedFrames.store (done + n);
                }

                transport.advance (blockSize);
                blocks.fetch_add (1);

                // Faster than real time, but leaves the message thread room to run.
                juce::Thread::sleep (1);
            }
        }

        juce::AudioPluginInstance& plugin;
        kelvaron::test::TestPlayHead transport;
        juce::AudioBuffer<float> played;
    };

    //==============================================================================
    /** A top-level window at the screen's origin holding the host side of the plug-in's editor,
        so that a point of the editor is the same point on the screen. */
    class HostWindow final : public juce::Component
    {
    public:
        explicit HostWindow (juce::AudioProcessorEditor& editor)
        {
            setOpaque (true);
            addAndMakeVisible (editor);
            setBounds (0, 0, editor.getWidth(), editor.getHeight());
            addToDesktop (0);
            setVisible (true);
        }

        ~HostWindow() override
        {
            removeAllChildren();
        }

        void paint (juce::Graphics& g) override     { g.fillAll (juce::Colours::black); }
    };

    /** Clicks at a point of the screen through the X server, as a user would. */
    bool clickAt (int x, int y)
    {
        juce::ChildProcess move, click;

        if (! move.start (juce::StringArray { "xdotool", "mousemove", juce::String (x), juce::String (y) })
             || ! move.waitForProcessToFinish (10000) || move.getExitCode() != 0)
            return false;

        // Lets the plug-in see the pointer arrive before the button goes down.
        runMessagesFor (100);

        return click.start (juce::StringArray { "xdotool", "click", "1" })
                && click.waitForProcessToFinish (10000) && click.getExitCode() == 0;
    }

    juce::Array<juce::File> printFiles()
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .findChildFiles (juce::File::findFiles, false, "kelvaron_print_*.wav");
    }

    //==============================================================================
    struct HostedKelvaron : public ::testing::Test
    {
        void SetUp() override
        {
            const auto bundle = bundleFromEnvironment();
            ASSERT_TRUE (bundle.isDirectory()) << "KELVARON_VST3_BUNDLE: " << bundle.getFullPathName();
            ASSERT_GT (service.getPort(), 0) << "the local service could not listen";

            // Neither this program nor the plug-in is a framework application, so neither
            // installs an X error handler; Xlib's own would end the process on the first error
            // that a bare virtual display without a window manager produces.
            kelvaron::test::ignoreXErrors();

            auto loaded = loadPlugin (format, bundle, sampleRate, blockSize);
            ASSERT_EQ (loaded.typesFound, 1);

            instance = std::move (loaded.instance);
            ASSERT_NE (instance, nullptr) << loaded.error;
        }

        void TearDown() override
        {
            instance.reset();
        }

        LocalService service;
        juce::VST3PluginFormat format;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };
}

//==============================================================================
TEST_F (HostedKelvaron, PrintWhileTheHostPlaysALoop)
{
    // 16 quarter notes at 120 bpm: 8 seconds, 384000 frames at 48 kHz.
    constexpr int loopFrames = 384000;

    ASSERT_TRUE (restoreAccount (*instance, service.getBaseUrl(), testToken));

    AudioThread audio (*instance, loopFrames);
    audio.start();

    const auto filesBefore = printFiles();

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    ASSERT_EQ (editor->getWidth(), 480);
    ASSERT_EQ (editor->getHeight(), 640);

    auto window = std::make_unique<HostWindow> (*editor);

    ASSERT_TRUE (runMessagesUntil ([&] { return service.countRequests ("GET /api/projects/user/" + testUsername + " -> 200") > 0; }, 20000))
        << "the upload panel did not load the projects: " << service.describeRequests();

    // The first row of the project list: below the header (72), the search row (34) and its gap
    // (8), 68 px high. A click that lands before the list is shown does nothing, so it is
    // repeated until the project's issues are asked for.
    const auto issuesRequested = [&] { return service.countRequests ("GET /api/projects/7/versions/3/issues -> 200") > 0; };

    for (int attempt = 0; attempt < 20 && ! issuesRequested(); ++attempt)
    {
        ASSERT_TRUE (clickAt (240, 114 + 34)) << "xdotool failed";
        runMessagesUntil (issuesRequested, 1500);
    }

    ASSERT_TRUE (issuesRequested()) << "a click on the first project row did not open it: " << service.describeRequests();
    runMessagesFor (500);

    // "Next Step" sits under the issue area (80) and the 60 px status line with its 12 px gap,
    // the same with "Loading..." as with the empty list's message.
    ASSERT_TRUE (clickAt (240, 152 + 21));
    runMessagesFor (500);

    // The centre of the print square (the editor's panel is 640 - 64 high to the layout).
    ASSERT_TRUE (clickAt (240, 232 + 80));
    runMessagesFor (500);

    EXPECT_EQ (audio.mismatchedBlocks.load(), 0) << "before the transport started";
    EXPECT_EQ (printFiles().size(), filesBefore.size()) << "a print file before anything was played";

    // The host starts its transport on the loop; the capture ends by itself at the loop's end
    // and the editor's timer writes the file and moves on to the review step.
    audio.wantPlaying = true;

    juce::File printed;
    const auto newPrint = [&]
    {
        for (const auto& f : printFiles())
            if (! filesBefore.contains (f))
                printed = f;

        return printed != juce::File();
    };

    const auto printDone = runMessagesUntil (newPrint, 45000);

    // Audio keeps running a little after the print, through the editor's move to review.
    const auto blocksAtPrint = audio.blocks.load();
    runMessagesUntil ([&] { return audio.blocks.load() > blocksAtPrint + 50; }, 10000);
    audio.stop();

    EXPECT_GT (audio.blocks.load(), blocksAtPrint + 50) << "the audio thread stalled";
    EXPECT_EQ (audio.mismatchedBlocks.load(), 0) << "of " << audio.blocks.load() << " blocks";
    ASSERT_TRUE (printDone) << "no print file after " << audio.playedFrames.load()
                            << " frames played (the row, Next Step or the print circle click did not arm the print)";
    ASSERT_EQ (audio.playedFrames.load(), loopFrames);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (printed.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr) << printed.getFullPathName();
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, sampleRate);
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) loopFrames);

    // The file holds the loop as it was played, from its first frame, within one 24-bit step.
    juce::AudioBuffer<float> fromFile (2, loopFrames);
    ASSERT_TRUE (reader->read (&fromFile, 0, loopFrames, 0, true, true));

    const auto& played = audio.getPlayedInput();
    const float step = 1.0f / 8388608.0f;
    int worstChannel = -1, worstFrame = -1;
    float worst = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < loopFrames; ++i)
            if (const auto d = std::abs (fromFile.getSample (ch, i) - played.getSample (ch, i)); d > worst)
            {
                worst = d;
                worstChannel = ch;
                worstFrame = i;
            }

    EXPECT_LE (worst, step) << "channel " << worstChannel << ", frame " << worstFrame;

    window.reset();
    editor.reset();
    printed.deleteFile();
}

//==============================================================================
TEST_F (HostedKelvaron, EditorOpensAndClosesWhileAudioRuns)
{
    AudioThread audio (*instance, 0);
    audio.wantPlaying = true;
    audio.start();

    const auto projectsRequest = "GET /api/projects/user/" + testUsername;

    struct Cycle
    {
        bool signedIn;
        int keepOpenMs;     // after the projects were asked for (signed in) or after opening
        const char* what;
    };

    const Cycle cycles[] = {
        { true,  600, "signed in, the list shown" },
        { true,    0, "signed in, closed as the list arrives" },
        { true,  200, "signed in, closed soon after" },
        { false, 600, "signed out, the sign-in panel" },
        { true,    0, "signed in again, closed as the list arrives" },
        { true,  600, "signed in again, the list shown" },
    };

    for (const auto& cycle : cycles)
    {
        SCOPED_TRACE (cycle.what);
        ASSERT_TRUE (restoreAccount (*instance, service.getBaseUrl(), cycle.signedIn ? testToken : juce::String()));

        const auto requestsBefore = service.countRequests (projectsRequest);
        const auto blocksBefore = audio.blocks.load();

        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto window = std::make_unique<HostWindow> (*editor);

        if (cycle.signedIn)
            EXPECT_TRUE (runMessagesUntil ([&] { return service.countRequests (projectsRequest) > requestsBefore; }, 15000))
                << "the upload panel did not load the projects: " << service.describeRequests();

        runMessagesFor (cycle.keepOpenMs);

        if (! cycle.signedIn)
            EXPECT_EQ (service.countRequests (projectsRequest), requestsBefore) << "the sign-in panel loaded projects";

        // The audio thread went on while the editor was open.
        EXPECT_TRUE (runMessagesUntil ([&] { return audio.blocks.load() > blocksBefore + 20; }, 10000));

        window.reset();
        editor.reset();

        const auto blocksAfterClose = audio.blocks.load();
        EXPECT_TRUE (runMessagesUntil ([&] { return audio.blocks.load() > blocksAfterClose + 20; }, 10000))
            << "the audio thread stalled after the editor closed";
    }

    // A late reply to a closed editor must not bring the process down either.
    runMessagesFor (1000);
    audio.stop();

    EXPECT_EQ (audio.mismatchedBlocks.load(), 0) << "of " << audio.blocks.load() << " blocks";
    EXPECT_GE (service.countRequests (projectsRequest), 5);
}
