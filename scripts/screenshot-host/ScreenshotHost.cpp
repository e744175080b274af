// kelvaron-screenshot-host: shows the plug-in's editor in a plain 480x640 window, as a DAW would,
// with a transport that plays a loop of 8 quarter notes at 120 bpm and a thread that runs the
// processor on a quiet test tone at 48 kHz. Arming a print therefore records one loop (4 s) and
// opens the review step, which the standalone program cannot reach without a transport.
// It runs until SIGINT or SIGTERM.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "support/TestPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 480;

    std::atomic<bool> stopRequested { false };

    void ignoreXErrors();

    void onSignal (int)
    {
        stopRequested.store (true);
    }

    //==============================================================================
    // Runs the processor in real time, as an audio device would, so that the print takes the
    // loop's own length and the editor's timer sees it progress.
    class AudioFeeder final : public juce::Thread
    {
    public:
        AudioFeeder (KelvaronAudioProcessor& p, kelvaron::test::TestPlayHead& h)
            : juce::Thread ("screenshot host audio"), processor (p), playHead (h)
        {
        }

        void run() override
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            auto next = juce::Time::getMillisecondCounterHiRes();
            juce::int64 start = 0;

            while (! threadShouldExit())
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto phase = juce::MathConstants<double>::twoPi * 220.0 * (double) (start + i) / sampleRate;
                    const auto sample = (float) (0.25 * std::sin (phase));
                    buffer.setSample (0, i, sample);
                    buffer.setSample (1, i, sample);
                }

                processor.processBlock (buffer, midi);
                playHead.advance (blockSize);
                start += blockSize;

                next += 1000.0 * blockSize / sampleRate;
                const auto remaining = next - juce::Time::getMillisecondCounterHiRes();

                if (remaining >= 1.0)
                    wait ((int) remaining);
            }
        }

    private:
        KelvaronAudioProcessor& processor;
        kelvaron::test::TestPlayHead& playHead;
    };

    //==============================================================================
    class StopWatcher final : private juce::Timer
    {
    public:
        StopWatcher()   { startTimer (50); }

    private:
        void timerCallback() override
        {
            if (stopRequested.load())
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }
    };
}

//==============================================================================
int main()
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ignoreXErrors();

    kelvaron::test::TestPlayHead playHead;
    playHead.setLoop (0.0, 8.0, 120.0);
    playHead.setSampleRate (sampleRate);
    playHead.setPlaying (true);
    KelvaronAudioProcessor processor;
    processor.setPlayHead (&playHead);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());

    if (editor == nullptr)
        return 1;

    editor->setName ("Kelvaron screenshot host");
    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasDropShadow);
    editor->setVisible (true);

    AudioFeeder feeder (processor, playHead);
    feeder.startThread();

    {
        StopWatcher watcher;
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    feeder.stopThread (2000);

    // The editor goes first: it reads the processor while it is being taken down.
    editor = nullptr;
    processor.releaseResources();
    processor.setPlayHead (nullptr);
    return 0;
}

//==============================================================================
// Last in the file: Xlib's macros clash with the framework's names.
#include <X11/Xlib.h>

namespace
{
    void ignoreXErrors()
    {
        // A bare virtual display has no window manager, so some of the properties the framework
        // sets on a new window name atoms that do not exist. Outside a framework application
        // nothing replaces Xlib's default handler, which would end the process over it.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    }
}
