#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvaron::test
{
    //==============================================================================
    /** One request as it reached the server. */
    struct RecordedRequest
    {
        juce::String method;                // "GET", "POST", ...
        juce::String path;                  // as sent, still percent-escaped, without the query
        juce::String decodedPath;           // the same with the escapes decoded
        juce::String query;                 // the text after '?', as sent (empty when none)
        std::vector<std::pair<juce::String, juce::String>> headers;   // names as sent
        std::string body;                   // raw bytes (cut at the recording limit)
        size_t bodySize = 0;                // full size, also when the recording was cut

        /** Case-insensitive look-up; empty when absent. */
        juce::String getHeader (const juce::String& name) const;
        bool hasHeader (const juce::String& name) const;
        int countHeader (const juce::String& name) const;

        juce::String getBodyText() const    { return juce::String::fromUTF8 (body.data(), (int) body.size()); }
    };

    /** "http://127.0.0.1:PORT" of a loopback port on which nothing listens: a connection to it
        is refused, as with a service that is down. */
    juce::String getUnreachableBaseUrl();

    //==============================================================================
    /** What the server answers. */
    struct ScriptedReply
    {
        int status = 200;
        std::string body;
        juce::String contentType = "application/json";      // empty: no Content-Type header
        std::vector<std::pair<juce::String, juce::String>> headers;   // written with these exact names
        int delayMs = 0;                                     // wait before answering
        bool neverAnswer = false;   // hold the connection open without a reply until released or stopped

        /** A body made while it is sent, for one too large or too slow to hold as one string:
            called with the number of bytes sent so far, it gives the next piece, or an empty
            piece at the end. It replaces `body`. */
        std::function<std::string (juce::int64 bytesSent)> bodyPieces;
        juce::int64 statedLength = -1;   // with bodyPieces: the Content-Length sent; -1 sends the body chunked
        int pieceDelayMs = 0;            // with bodyPieces: the pause before each piece

        static ScriptedReply json (int status, const juce::String& body);
        static ScriptedReply text (int status, const juce::String& body);
        static ScriptedReply empty (int status);
        static ScriptedReply redirect (int status, const juce::String& location,
                                       const juce::String& headerName = "Location");
        static ScriptedReply silence();
        static ScriptedReply streamed (int status, std::function<std::string (juce::int64)> pieces,
                                       juce::int64 statedLength = -1, int pieceDelayMs = 0);

        ScriptedReply withHeader (const juce::String& name, const juce::String& value) const;
        ScriptedReply withDelay (int milliseconds) const;
    };

    //==============================================================================
    /**
        A scripted HTTP server on 127.0.0.1 that runs inside the test (or the stand-in service)
        process.

        It records every request, and answers each one from, in this order: the replies queued
        for its method and path (used in turn; the last one stays for later requests), the
        handler callback, else 404 with an empty body.

        Free of any test framework, so the stand-in service program can be built on it too.
    */
    class FakeWebService final
    {
    public:
        using Handler = std::function<std::optional<ScriptedReply> (const RecordedRequest&)>;

        /** Starts listening at once; port 0 picks a free port. */
        explicit FakeWebService (int port = 0);
        ~FakeWebService();

        bool isRunning() const;
        int getPort() const;

        /** "http://127.0.0.1:PORT" */
        juce::String getBaseUrl() const;

        //==============================================================================
        /** Queues a reply for a method and an exact path (as sent, without the query). */
        void addReply (const juce::String& method, const juce::String& path, const ScriptedReply& reply);

        /** Replaces every reply queued for a method and a path. */
        void setReply (const juce::String& method, const juce::String& path, const ScriptedReply& reply);

        void setHandler (Handler handler);
        void clearReplies();

        /** Limits how many bytes of each body are kept in the records (the stand-in receives
            large uploads). */
        void setBodyRecordingLimit (size_t maxBytes);

        //==============================================================================
        std::vector<RecordedRequest> getRequests() const;
        int getNumRequests() const;
        RecordedRequest getLastRequest() const;
        std::vector<RecordedRequest> getRequestsTo (const juce::String& method, const juce::String& path) const;
        void clearRequests();

        /** Waits until at least that many requests have arrived. */
        bool waitForRequests (int count, int timeoutMs = 10000) const;

        /** Requests currently held by a reply with neverAnswer, and a wait for them. */
        int getNumHeldRequests() const;
        bool waitForHeldRequests (int count, int timeoutMs = 10000) const;

        /** Lets every held request go on: they then answer 503 with an empty body. */
        void releaseHeldRequests();

        /** Releases held requests and stops listening; the destructor calls it. */
        void stop();

    private:
        struct Impl;
        std::unique_ptr<Impl> impl;

        JUCE_DECLARE_NON_COPYABLE (FakeWebService)
    };
}
