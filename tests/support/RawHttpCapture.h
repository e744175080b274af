#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace kelvaron::test
{
    /**
        A bare socket server on 127.0.0.1 that keeps the exact text of each request head (request
        line and header lines in the order they were sent), which a parsing server loses, and
        answers every request with one fixed raw reply. Of each body it keeps only the size and a
        fingerprint, so bodies of any size pass through.
    */
    class RawHttpCapture final
    {
    public:
        explicit RawHttpCapture (juce::String rawReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                                                        "Connection: close\r\n\r\n{}");
        ~RawHttpCapture();

        juce::String getBaseUrl() const;

        /** Request heads received so far, each without its final blank line. */
        juce::StringArray getHeads() const;

        /** The header lines of the last request, in the order sent (request line excluded). */
        juce::StringArray getLastHeaderLines() const;

        /** Size and fingerprint of the last body received (as much of it as arrived). */
        juce::int64 getLastBodySize() const;
        juce::uint64 getLastBodyFingerprint() const;

        /** The fingerprint of a body, continued piece by piece from the empty body's value. */
        static juce::uint64 fingerprint (const void* data, size_t numBytes, juce::uint64 previous = emptyFingerprint);
        static constexpr juce::uint64 emptyFingerprint = 14695981039346656037ull;

        /** Sends the reply one byte at a time with this pause before each (0: all at once). */
        void setReplyPace (int millisecondsPerByte)     { replyPaceMs = millisecondsPerByte; }

    private:
        void run();
        void serveOne (juce::StreamingSocket& connection);

        juce::String reply;
        juce::StreamingSocket listener;
        std::atomic<bool> stopping { false };
        mutable std::mutex lock;
        juce::StringArray heads;
        juce::int64 lastBodySize = 0;
        juce::uint64 lastBodyFingerprint = emptyFingerprint;
        std::atomic<int> replyPaceMs { 0 };
        std::thread thread;

        JUCE_DECLARE_NON_COPYABLE (RawHttpCapture)
    };
}
