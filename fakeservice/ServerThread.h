#pragma once

#include <httplib.h>

#include <atomic>
#include <thread>

namespace kelvaron::test
{
    //==============================================================================
    /**
        Runs an httplib server's accept loop on a thread of its own, on 127.0.0.1.

        The server ignores stop() until its loop has begun, so a server stopped right after its
        thread was started would listen for ever and its owner would wait for ever in the join.
        start() therefore returns only once the loop runs (or has already ended), and stop()
        always ends it.

        Declare it after the server it runs, so that it is destroyed (stopped and joined)
        first, and set the server's routes before start().
    */
    class ServerThread final
    {
    public:
        ServerThread() = default;
        ~ServerThread()         { stop(); }

        /** Binds the server to the port (0: any free one) and starts its loop. Returns the
            bound port, or -1 when nothing could be bound (no thread is started then). */
        int start (httplib::Server& server, int requestedPort = 0);

        /** Ends the loop and joins the thread; does nothing when nothing runs. */
        void stop();

        int getPort() const noexcept            { return port; }
        bool isRunning() const noexcept         { return thread.joinable(); }

    private:
        httplib::Server* running = nullptr;
        std::thread thread;
        std::atomic<bool> loopEnded { false };
        int port = -1;

        ServerThread (const ServerThread&) = delete;
        ServerThread& operator= (const ServerThread&) = delete;
    };
}
