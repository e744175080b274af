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
        answers every request with one fixed raw reply.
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

    private:
        void run();
        void serveOne (juce::StreamingSocket& connection);

        juce::String reply;
        juce::StreamingSocket listener;
        std::atomic<bool> stopping { false };
        mutable std::mutex lock;
        juce::StringArray heads;
        std::thread thread;

        JUCE_DECLARE_NON_COPYABLE (RawHttpCapture)
    };
}
