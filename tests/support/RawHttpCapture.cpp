#include "support/RawHttpCapture.h"

namespace kelvaron::test
{
    RawHttpCapture::RawHttpCapture (juce::String rawReply)
        : reply (std::move (rawReply))
    {
        listener.createListener (0, "127.0.0.1");
        thread = std::thread ([this] { run(); });
    }

    RawHttpCapture::~RawHttpCapture()
    {
        stopping = true;
        thread.join();
        listener.close();
    }

    juce::String RawHttpCapture::getBaseUrl() const
    {
        return "http://127.0.0.1:" + juce::String (listener.getBoundPort());
    }

    juce::StringArray RawHttpCapture::getHeads() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return heads;
    }

    juce::StringArray RawHttpCapture::getLastHeaderLines() const
    {
        const auto all = getHeads();

        if (all.isEmpty())
            return {};

        auto lines = juce::StringArray::fromTokens (all[all.size() - 1], "\r\n", {});
        lines.removeEmptyStrings();
        lines.remove (0);
        return lines;
    }

    void RawHttpCapture::run()
    {
        while (! stopping)
        {
            // Polled so that the destructor never waits on a blocking accept.
            if (listener.waitUntilReady (true, 50) != 1)
                continue;

            if (std::unique_ptr<juce::StreamingSocket> connection { listener.waitForNextConnection() })
                serveOne (*connection);
        }
    }

    void RawHttpCapture::serveOne (juce::StreamingSocket& connection)
    {
        juce::MemoryBlock received;
        char buffer[4096];
        int headEnd = -1;

        while (headEnd < 0 && ! stopping)
        {
            if (connection.waitUntilReady (true, 50) != 1)
                continue;

            const auto numRead = connection.read (buffer, (int) sizeof (buffer), false);

            if (numRead <= 0)
                return;

            received.append (buffer, (size_t) numRead);
            headEnd = received.toString().indexOf ("\r\n\r\n");
        }

        if (headEnd < 0)
            return;

        const auto text = received.toString();
        const auto head = text.substring (0, headEnd);
        const auto bodyBytesHeld = (int) received.getSize() - (headEnd + 4);
        auto bodyBytesLeft = 0;

        for (auto& line : juce::StringArray::fromLines (head))
            if (line.startsWithIgnoreCase ("Content-Length:"))
                bodyBytesLeft = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue() - bodyBytesHeld;

        while (bodyBytesLeft > 0 && ! stopping)
        {
            if (connection.waitUntilReady (true, 50) != 1)
                continue;

            const auto numRead = connection.read (buffer, juce::jmin ((int) sizeof (buffer), bodyBytesLeft), false);

            if (numRead <= 0)
                break;

            bodyBytesLeft -= numRead;
        }

        {
            const std::lock_guard<std::mutex> guard (lock);
            heads.add (head);
        }

        connection.write (reply.toRawUTF8(), (int) reply.getNumBytesAsUTF8());
        connection.close();
    }
}
