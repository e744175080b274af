/*
 * A background thread serves one loopback connection at a time. For each request it reads the head
 * up to the blank line, then as many body bytes as Content-Length announces, folding them into a
 * running fingerprint. It stores the head and the body figures under the mutex, writes the fixed
 * reply all at once or byte by byte, and closes the connection. The getters copy under the same
 * mutex from the test's thread. The destructor raises `stopping`, joins the thread, and only then
 * closes the listener.
 */
#include "support/RawHttpCapture.h"

#if ! JUCE_WINDOWS
 #include <sys/socket.h>
#endif

namespace kelvaron::test
{
    RawHttpCapture::RawHttpCapture (juce::String rawReply)
        : reply (std::move (rawReply))
    {
        // Port 0 takes a free port; `getBaseUrl()` reads back the one bound. The listener must
        // exist before the thread polls it.
        listener.createListener (0, "127.0.0.1");
        thread = std::thread ([this] { run(); });
    }

    RawHttpCapture::~RawHttpCapture()
    {
        // Every wait in the thread polls for at most 50 ms and rechecks this flag, so the join
        // below cannot block for long.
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

        // The separators are single break characters, so each CRLF yields an empty token; those
        // are removed, then the request line is dropped.
        auto lines = juce::StringArray::fromTokens (all[all.size() - 1], "\r\n", {});
        lines.removeEmptyStrings();
        lines.remove (0);
        return lines;
    }

    juce::int64 RawHttpCapture::getLastBodySize() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return lastBodySize;
    }

    juce::uint64 RawHttpCapture::getLastBodyFingerprint() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return lastBodyFingerprint;
    }

    juce::uint64 RawHttpCapture::fingerprint (const void* data, size_t numBytes, juce::uint64 previous)
    {
        // 64-bit FNV-1a
        auto hash = previous;

        for (size_t i = 0; i < numBytes; ++i)
            hash = (hash ^ static_cast<const juce::uint8*> (data)[i]) * 1099511628211ull;

        return hash;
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
        juce::HeapBlock<char> buffer (65536);
        const int bufferSize = 65536;
        int headEnd = -1;

        // Reads until the blank line after the head; if the client hangs up first, nothing is
        // recorded and no reply is sent.
        while (headEnd < 0 && ! stopping)
        {
            if (connection.waitUntilReady (true, 50) != 1)
                continue;

            const auto numRead = connection.read (buffer, bufferSize, false);

            if (numRead <= 0)
                return;

            received.append (buffer, (size_t) numRead);
            headEnd = received.toString().indexOf ("\r\n\r\n");
        }

        if (headEnd < 0)
            return;

        const auto text = received.toString();
        const auto head = text.substring (0, headEnd);
        // The head is ASCII, so its length in characters is its length in bytes.
        const auto bodyBytesHeld = (juce::int64) received.getSize() - (headEnd + 4);
        auto bodySize = bodyBytesHeld;
        // Body bytes that arrived in the same reads as the head are fingerprinted first.
        auto bodyFingerprint = fingerprint (static_cast<const char*> (received.getData()) + headEnd + 4, (size_t) bodyBytesHeld);
        juce::int64 bodyBytesLeft = 0;

        for (auto& line : juce::StringArray::fromLines (head))
            if (line.startsWithIgnoreCase ("Content-Length:"))
                bodyBytesLeft = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() - bodyBytesHeld;

        while (bodyBytesLeft > 0 && ! stopping)
        {
            if (connection.waitUntilReady (true, 50) != 1)
                continue;

            // Capped at the bytes still announced, so reading stops at the declared end of the
            // body.
            const auto numRead = connection.read (buffer, (int) juce::jmin ((juce::int64) bufferSize, bodyBytesLeft), false);

            if (numRead <= 0)
                break;

            bodyFingerprint = fingerprint (buffer, (size_t) numRead, bodyFingerprint);
            bodySize += numRead;
            bodyBytesLeft -= numRead;
        }

        {
            // Recorded only once the body is read, so a test that sees the reply also sees this
            // request's figures.
            const std::lock_guard<std::mutex> guard (lock);
            heads.add (head);
            lastBodySize = bodySize;
            lastBodyFingerprint = bodyFingerprint;
        }

        const auto* replyBytes = reply.toRawUTF8();
        const auto numReplyBytes = (int) reply.getNumBytesAsUTF8();

        if (replyPaceMs.load() <= 0)
        {
            connection.write (replyBytes, numReplyBytes);
        }
        else
        {
            for (int i = 0; i < numReplyBytes && ! stopping; ++i)
            {
                juce::Thread::sleep (replyPaceMs.load());

                // The client may hang up at any byte: that must not raise SIGPIPE in the test.
               #if JUCE_WINDOWS
                const auto sent = connection.write (replyBytes + i, 1);
               #else
                const auto sent = (int) ::send (connection.getRawSocketHandle(), replyBytes + i, 1, MSG_NOSIGNAL);
               #endif

                // Stops at the first byte the client does not take.
                if (sent != 1)
                    break;
            }
        }

        connection.close();
    }
}
