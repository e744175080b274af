#include "fakeservice/ServerThread.h"

#include <chrono>

namespace kelvaron::test
{
    int ServerThread::start (httplib::Server& server, int requestedPort)
    {
        // Assigning to a std::thread that is still joinable calls std::terminate, so a second
        // start() must end and join the previous run first.
        stop();

        if (requestedPort == 0)
            port = server.bind_to_any_port ("127.0.0.1");
        else
            port = server.bind_to_port ("127.0.0.1", requestedPort) ? requestedPort : -1;

        if (port <= 0)
            return port = -1;

        running = &server;
        loopEnded = false;
        thread = std::thread ([this, &server]
        {
            server.listen_after_bind();
            loopEnded = true;
        });

        while (! server.is_running() && ! loopEnded)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return port;
    }

    void ServerThread::stop()
    {
        if (running != nullptr)
            running->stop();

        if (thread.joinable())
            thread.join();

        running = nullptr;
    }
}
