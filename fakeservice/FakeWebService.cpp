/*
 * A loopback HTTP server on cpp-httplib that records every request it receives and answers each
 * from scripted replies. Every method and path goes to Impl::serve. It records the request, picks
 * a reply from the per-route queue or the handler, and then holds, delays or answers it. One mutex
 * and one condition variable guard all shared state: routes, handler, records, held count, release
 * generation and the stopping flag. They wake both test threads that wait on counts and workers
 * that sit in delays, holds or streams. stop() sets the stopping flag before it stops the server
 * thread, so those workers return.
 */
#include "fakeservice/FakeWebService.h"
#include "fakeservice/ServerThread.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kelvaron::test
{
    //==============================================================================
    juce::String RecordedRequest::getHeader (const juce::String& name) const
    {
        // Returns the first match in arrival order, so a later duplicate is never seen here;
        // countHeader shows duplicates.
        for (const auto& [key, value] : headers)
            if (key.equalsIgnoreCase (name))
                return value;

        return {};
    }

    bool RecordedRequest::hasHeader (const juce::String& name) const
    {
        // Uses the same case-insensitive match as getHeader.
        return countHeader (name) > 0;
    }

    int RecordedRequest::countHeader (const juce::String& name) const
    {
        int count = 0;

        for (const auto& header : headers)
            if (header.first.equalsIgnoreCase (name))
                ++count;

        return count;
    }

    juce::String getUnreachableBaseUrl()
    {
        // Bind a free port, then give it up again: nothing listens there afterwards.
        juce::StreamingSocket socket;
        // Port 0 asks the OS for any free port; getBoundPort then reports the port it chose.
        socket.createListener (0, "127.0.0.1");
        const auto port = socket.getBoundPort();
        socket.close();
        return "http://127.0.0.1:" + juce::String (port);
    }

    //==============================================================================
    ScriptedReply ScriptedReply::json (int status, const juce::String& body)
    {
        ScriptedReply reply;
        reply.status = status;
        // json keeps the default "application/json" content type.
        reply.body = body.toStdString();
        return reply;
    }

    ScriptedReply ScriptedReply::text (int status, const juce::String& body)
    {
        // Reuses json and only swaps the content type.
        auto reply = json (status, body);
        reply.contentType = "text/plain; charset=utf-8";
        return reply;
    }

    ScriptedReply ScriptedReply::empty (int status)
    {
        ScriptedReply reply;
        reply.status = status;
        // With an empty content type, serve assigns the body directly and so sends no Content-Type
        // header.
        reply.contentType = {};
        return reply;
    }

    ScriptedReply ScriptedReply::redirect (int status, const juce::String& location, const juce::String& headerName)
    {
        // A redirect is an empty reply with one header; headerName allows a non-standard header
        // name.
        return empty (status).withHeader (headerName, location);
    }

    ScriptedReply ScriptedReply::silence()
    {
        ScriptedReply reply;
        // The status is never sent: serve holds the request and then answers 503.
        reply.neverAnswer = true;
        return reply;
    }

    ScriptedReply ScriptedReply::streamed (int status, std::function<std::string (juce::int64)> pieces,
                                           juce::int64 statedLength, int pieceDelayMs)
    {
        ScriptedReply reply;
        reply.status = status;
        // body stays empty; serve checks bodyPieces first and ignores body.
        reply.bodyPieces = std::move (pieces);
        reply.statedLength = statedLength;
        reply.pieceDelayMs = pieceDelayMs;
        return reply;
    }

    ScriptedReply ScriptedReply::withHeader (const juce::String& name, const juce::String& value) const
    {
        // Returns a changed copy so calls can chain on a const reply; headers are appended, so a
        // repeated name is sent twice.
        auto copy = *this;
        copy.headers.emplace_back (name, value);
        return copy;
    }

    ScriptedReply ScriptedReply::withDelay (int milliseconds) const
    {
        auto copy = *this;
        // Overwrites any earlier delay rather than adding to it.
        copy.delayMs = milliseconds;
        return copy;
    }

    //==============================================================================
    struct FakeWebService::Impl
    {
        Impl()
        {
            // Held requests each keep a worker busy; leave plenty for the others.
            server.new_task_queue = [] { return new httplib::ThreadPool (32); };

           #if ! JUCE_WINDOWS
            // The library's default also sets SO_REUSEPORT, which lets a second server of the same
            // user bind a port that is in use and silently share its connections: a second
            // stand-in would then answer half the requests with sessions of its own.
            server.set_socket_options ([] (socket_t socket)
            {
                // Only SO_REUSEADDR, which allows rebinding a port still in TIME_WAIT.
                int yes = 1;
                ::setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
            });
           #endif
        }

        void start (int requestedPort)
        {
            const auto serveAll = [this] (const httplib::Request& request, httplib::Response& response)
            {
                serve (request, response);
            };

            // The ".*" pattern also catches unscripted paths, so they are recorded and answered
            // 404 rather than ignored.
            server.Get (".*", serveAll);
            server.Post (".*", serveAll);
            server.Put (".*", serveAll);
            server.Patch (".*", serveAll);
            server.Delete (".*", serveAll);
            server.Options (".*", serveAll);

            // serverThread returns the port actually bound, which for 0 is the one the OS picked.
            port = serverThread.start (server, requestedPort);
        }

        void serve (const httplib::Request& request, httplib::Response& response)
        {
            // The request is recorded before the reply is chosen, so held and delayed requests are
            // already counted.
            auto recorded = record (request);
            const auto reply = chooseReply (recorded);

            if (reply.neverAnswer)
            {
                // Blocks this worker until releaseHeldRequests or stop.
                hold();
                response.status = 503;
                return;
            }

            if (reply.delayMs > 0)
            {
                std::unique_lock<std::mutex> lock (mutex);
                // The wait ends early on stop so a long delay cannot stall shutdown;
                // releaseHeldRequests does not shorten it.
                condition.wait_for (lock, std::chrono::milliseconds (reply.delayMs), [this] { return stopping; });
            }

            response.status = reply.status;

            for (const auto& [name, value] : reply.headers)
                response.set_header (name.toStdString(), value.toStdString());

            // bodyPieces wins over body; otherwise set_content adds the Content-Type header, and
            // an empty content type sends the raw body without one.
            if (reply.bodyPieces != nullptr)
                streamBody (reply, response);
            else if (reply.contentType.isNotEmpty())
                response.set_content (reply.body, reply.contentType.toStdString());
            else
                response.body = reply.body;
        }

        // nextPiece captures the reply by value because it runs after serve has returned and its
        // local reply is gone.
        void streamBody (const ScriptedReply& reply, httplib::Response& response)
        {
            // Runs on the server's worker after the handler has returned; it gives up as soon as
            // the client has gone or the service stops, so a body without end never blocks stop().
            auto nextPiece = [this, reply] (size_t offset) -> std::string
            {
                // The pause waits on the shared condition so stop() can cut it short.
                std::unique_lock<std::mutex> lock (mutex);

                if (reply.pieceDelayMs > 0)
                    condition.wait_for (lock, std::chrono::milliseconds (reply.pieceDelayMs), [this] { return stopping; });

                // Once stopping, every piece is empty, which ends a chunked body or aborts one
                // with a stated length.
                if (stopping)
                    return {};

                // bodyPieces runs unlocked, so it may call service methods that take the mutex.
                lock.unlock();
                return reply.bodyPieces ((juce::int64) offset);
            };

            const auto contentType = reply.contentType.toStdString();

            if (reply.statedLength >= 0)
            {
                // A piece missing before the stated length breaks the connection off.
                response.set_content_provider ((size_t) reply.statedLength, contentType,
                                               [nextPiece] (size_t offset, size_t, httplib::DataSink& sink)
                                               {
                                                   const auto piece = nextPiece (offset);
                                                   // Returning false for an empty piece or a failed
                                                   // write ends the transfer early.
                                                   return ! piece.empty() && sink.write (piece.data(), piece.size());
                                               });
            }
            else
            {
                response.set_chunked_content_provider (contentType,
                                                       [nextPiece] (size_t offset, httplib::DataSink& sink)
                                                       {
                                                           const auto piece = nextPiece (offset);

                                                           // An empty piece ends the body with the final chunk;
                                                           // this also happens on stop, so the client sees a
                                                           // complete body.
                                                           if (piece.empty())
                                                           {
                                                               sink.done();
                                                               return true;
                                                           }

                                                           // write fails once the client has disconnected,
                                                           // which stops further pieces.
                                                           return sink.write (piece.data(), piece.size());
                                                       });
            }
        }

        RecordedRequest record (const httplib::Request& request)
        {
            RecordedRequest recorded;
            recorded.method = request.method;

            const juce::String target (juce::CharPointer_UTF8 (request.target.c_str()));
            // Example: target "/a%20b?x=1" gives path "/a%20b", query "x=1" and decodedPath "/a
            // b"; without '?', the path is the whole target and the query is empty.
            recorded.path = target.upToFirstOccurrenceOf ("?", false, false);
            recorded.query = target.fromFirstOccurrenceOf ("?", false, false);
            recorded.decodedPath = juce::URL::removeEscapeChars (recorded.path);

            for (const auto& [name, value] : request.headers)
                recorded.headers.emplace_back (juce::String (juce::CharPointer_UTF8 (name.c_str())),
                                               juce::String (juce::CharPointer_UTF8 (value.c_str())));

            // bodySize is the full length even when the recorded body is cut.
            recorded.bodySize = request.body.size();

            {
                const std::lock_guard<std::mutex> lock (mutex);
                // The default limit npos keeps the whole body; the limit is read under the lock
                // because setBodyRecordingLimit writes it there.
                recorded.body = request.body.substr (0, bodyRecordingLimit);
                requests.push_back (recorded);
            }

            // Wakes waitForRequests.
            condition.notify_all();

            // The chooser sees the whole body, whatever the recording keeps.
            recorded.body = request.body;
            return recorded;
        }

        ScriptedReply chooseReply (const RecordedRequest& request)
        {
            // The handler is copied under the lock and then called unlocked, so it can call
            // service methods and setHandler can replace it meanwhile.
            Handler handlerCopy;

            {
                const std::lock_guard<std::mutex> lock (mutex);
                // The match is exact and case-sensitive on method and path; the query plays no
                // part.
                auto found = routes.find ({ request.method.toStdString(), request.path.toStdString() });

                if (found != routes.end() && ! found->second.empty())
                {
                    auto reply = found->second.front();

                    // Example: after addReply A then B, the first request gets A, which is
                    // removed; every later request gets B, which stays.
                    if (found->second.size() > 1)
                        found->second.erase (found->second.begin());

                    return reply;
                }

                handlerCopy = handler;
            }

            // A handler that returns nullopt falls through to 404.
            if (handlerCopy != nullptr)
                if (auto reply = handlerCopy (request))
                    return *reply;

            return ScriptedReply::empty (404);
        }

        void hold()
        {
            std::unique_lock<std::mutex> lock (mutex);
            // Each release bumps the generation, so it frees only requests already held; a request
            // held later waits for the next release.
            const auto generation = releaseGeneration;
            // The count and the notify feed waitForHeldRequests.
            ++held;
            condition.notify_all();
            condition.wait (lock, [&] { return stopping || releaseGeneration != generation; });
            --held;
            // Notifies again so waiters see the count drop.
            condition.notify_all();
        }

        void stop()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                // Set under the lock so a waiter cannot check its predicate and then miss the
                // wake-up.
                stopping = true;
            }

            condition.notify_all();
            // Runs after the notify, so blocked workers are already returning when the server
            // thread stops.
            serverThread.stop();
        }

        httplib::Server server;
        ServerThread serverThread;
        int port = 0;

        mutable std::mutex mutex;
        mutable std::condition_variable condition;
        // Reply queues keyed by (method, path); each front reply is used in turn.
        std::map<std::pair<std::string, std::string>, std::vector<ScriptedReply>> routes;
        Handler handler;
        std::vector<RecordedRequest> requests;
        // npos means no limit.
        size_t bodyRecordingLimit = std::string::npos;
        int held = 0;
        int releaseGeneration = 0;
        // Never reset, so a stopped service stays stopped.
        bool stopping = false;
    };

    //==============================================================================
    FakeWebService::FakeWebService (int port)
        : impl (std::make_unique<Impl>())
    {
        impl->start (port);
    }

    FakeWebService::~FakeWebService()
    {
        // The server stops before Impl is freed, so no worker still uses it.
        stop();
    }

    // A port of 0 means start did not bind a port.
    bool FakeWebService::isRunning() const      { return impl->port > 0 && impl->serverThread.isRunning(); }
    int FakeWebService::getPort() const         { return impl->port; }

    juce::String FakeWebService::getBaseUrl() const
    {
        return "http://127.0.0.1:" + juce::String (impl->port);
    }

    void FakeWebService::addReply (const juce::String& method, const juce::String& path, const ScriptedReply& reply)
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        // operator[] creates the queue on first use; the reply goes behind any replies already
        // queued.
        impl->routes[{ method.toStdString(), path.toStdString() }].push_back (reply);
    }

    void FakeWebService::setReply (const juce::String& method, const juce::String& path, const ScriptedReply& reply)
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        // Leaves exactly one reply, which is then repeated for every request.
        impl->routes[{ method.toStdString(), path.toStdString() }] = { reply };
    }

    void FakeWebService::setHandler (Handler handler)
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->handler = std::move (handler);
    }

    void FakeWebService::clearReplies()
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        // The handler stays; only queued replies go.
        impl->routes.clear();
    }

    void FakeWebService::setBodyRecordingLimit (size_t maxBytes)
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->bodyRecordingLimit = maxBytes;
    }

    std::vector<RecordedRequest> FakeWebService::getRequests() const
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        // Returns a copy, so callers can iterate while workers keep appending.
        return impl->requests;
    }

    int FakeWebService::getNumRequests() const
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        return (int) impl->requests.size();
    }

    RecordedRequest FakeWebService::getLastRequest() const
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        // Gives a default-constructed record when nothing has arrived.
        return impl->requests.empty() ? RecordedRequest() : impl->requests.back();
    }

    std::vector<RecordedRequest> FakeWebService::getRequestsTo (const juce::String& method, const juce::String& path) const
    {
        std::vector<RecordedRequest> matching;

        // Filters a snapshot; matching is exact on the method and the query-free path.
        for (auto& request : getRequests())
            if (request.method == method && request.path == path)
                matching.push_back (request);

        return matching;
    }

    void FakeWebService::clearRequests()
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        // After clearing, waitForRequests counts from zero again.
        impl->requests.clear();
    }

    bool FakeWebService::waitForRequests (int count, int timeoutMs) const
    {
        std::unique_lock<std::mutex> lock (impl->mutex);
        // Counts every stored record, including those before the call; the result is false on
        // timeout.
        return impl->condition.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                         [&] { return (int) impl->requests.size() >= count; });
    }

    int FakeWebService::getNumHeldRequests() const
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        return impl->held;
    }

    bool FakeWebService::waitForHeldRequests (int count, int timeoutMs) const
    {
        std::unique_lock<std::mutex> lock (impl->mutex);
        return impl->condition.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                         [&] { return impl->held >= count; });
    }

    void FakeWebService::releaseHeldRequests()
    {
        {
            const std::lock_guard<std::mutex> lock (impl->mutex);
            // Only requests held at this moment are freed; see hold.
            ++impl->releaseGeneration;
        }

        impl->condition.notify_all();
    }

    void FakeWebService::stop()
    {
        impl->stop();
    }
}
