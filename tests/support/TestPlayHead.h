#pragma once

// Header-only and built on the audio basics alone, so that the host programs (which never link
// the plug-in's code or the test support library), the benchmarks and the screenshot host can
// take it as well as the unit tests.

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kelvaron::test
{
    //==============================================================================
    /**
        A host transport under a program's control: every test, host program and tool that
        plays a transport to the plug-in uses this one.

        Reports, while it reports a position at all, whether it plays and loops, the loop points
        and the tempo when set; once given a sample rate also a 4/4 time line (time in samples and
        seconds, position in quarter notes) that advance() moves on, wrapping at the loop's end
        while looping. Any thread may change it while another asks for the position.

        A test can hold the thread that asks inside one chosen getPosition() call until it lets
        it go, to pin an audio block half-way.
    */
    class TestPlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            const auto call = ++calls;
            holdIfAsked (call);

            std::lock_guard<std::mutex> lock (stateLock);

            if (! reportsPosition)
                return {};

            PositionInfo info;
            info.setIsPlaying (playing);
            info.setIsLooping (looping);

            if (loop.has_value())
                info.setLoopPoints (*loop);

            if (bpm.has_value())
                info.setBpm (*bpm);

            if (sampleRate > 0.0)
            {
                info.setTimeSignature (TimeSignature { 4, 4 });
                info.setTimeInSamples (samplePosition);
                info.setTimeInSeconds ((double) samplePosition / sampleRate);
                info.setPpqPosition (ppq);
            }

            return info;
        }

        //==============================================================================
        void setPlaying (bool shouldPlay)
        {
            std::lock_guard<std::mutex> lock (stateLock);
            playing = shouldPlay;
        }

        bool isPlaying() const
        {
            std::lock_guard<std::mutex> lock (stateLock);
            return playing;
        }

        /** Loops from ppqStart to ppqEnd quarter notes, at a tempo or with none reported. */
        void setLoop (double ppqStart, double ppqEnd, std::optional<double> tempo)
        {
            std::lock_guard<std::mutex> lock (stateLock);
            looping = true;
            loop = LoopPoints { ppqStart, ppqEnd };
            bpm = tempo;
        }

        /** Loop points that stay reported (as some hosts do) while looping is switched on or off. */
        void setLooping (bool isLooping)
        {
            std::lock_guard<std::mutex> lock (stateLock);
            looping = isLooping;
        }

        void configure (bool hasPosition, bool isLooping, std::optional<LoopPoints> points, std::optional<double> tempo)
        {
            std::lock_guard<std::mutex> lock (stateLock);
            reportsPosition = hasPosition;
            looping = isLooping;
            loop = points;
            bpm = tempo;
        }

        //==============================================================================
        /** Starts the time line at this rate; until then, no time is reported. */
        void setSampleRate (double newSampleRate)
        {
            std::lock_guard<std::mutex> lock (stateLock);
            sampleRate = newSampleRate;
        }

        void setPpqPosition (double newPpq)
        {
            std::lock_guard<std::mutex> lock (stateLock);
            ppq = newPpq;
        }

        /** Moves the time line on by one block. The position in quarter notes moves only while
            playing (with the tempo, 120 bpm when none is set) and wraps at the loop's end while
            looping. */
        void advance (int numSamples)
        {
            std::lock_guard<std::mutex> lock (stateLock);

            if (sampleRate <= 0.0)
                return;

            samplePosition += numSamples;

            if (! playing)
                return;

            ppq += numSamples / sampleRate * bpm.value_or (120.0) / 60.0;

            if (looping && loop.has_value() && loop->ppqEnd > loop->ppqStart && ppq >= loop->ppqEnd)
                ppq = loop->ppqStart + std::fmod (ppq - loop->ppqEnd, loop->ppqEnd - loop->ppqStart);
        }

        //==============================================================================
        /** The getPosition() call with this number (counted from 1 over the play head's life)
            waits inside until release() is called. */
        void holdAtCall (int callNumber)
        {
            std::lock_guard<std::mutex> lock (holdLock);
            holdCall = callNumber;
            holding = false;
            released = false;
        }

        bool waitUntilHolding (int timeoutMs = 10000)
        {
            std::unique_lock<std::mutex> lock (holdLock);
            return holdChanged.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return holding; });
        }

        void release()
        {
            {
                std::lock_guard<std::mutex> lock (holdLock);
                released = true;
            }
            holdChanged.notify_all();
        }

        int getNumCalls() const     { return calls.load(); }

    private:
        void holdIfAsked (int call) const
        {
            std::unique_lock<std::mutex> lock (holdLock);

            if (call != holdCall)
                return;

            holding = true;
            holdChanged.notify_all();
            holdChanged.wait (lock, [this] { return released; });
        }

        mutable std::atomic<int> calls { 0 };

        mutable std::mutex stateLock;
        bool reportsPosition = true, playing = false, looping = false;
        std::optional<LoopPoints> loop;
        std::optional<double> bpm;
        double sampleRate = 0.0, ppq = 0.0;
        juce::int64 samplePosition = 0;

        mutable std::mutex holdLock;
        mutable std::condition_variable holdChanged;
        int holdCall = -1;
        mutable bool holding = false;
        bool released = false;
    };
}
