// kelvaron-standin: a local stand-in of the Kelvaron web service on 127.0.0.1.
//
//   kelvaron-standin [--port N] [--data FOLDER] [--password TEXT] [--quiet]
//   kelvaron-standin --self-check
//
// It prints its base address and the demo account, then serves until interrupted.
// --self-check starts it on a free port, signs in through the product's own ApiClient,
// lists the demo projects, and exits 0 when that worked.

#include "StandInService.h"
#include "client/ApiClient.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

namespace
{
    // Set by the signal handler and polled by main's wait loop; the handler does nothing else.
    std::atomic<bool> stopRequested { false };

    void onSignal (int)
    {
        stopRequested.store (true);
    }

    void printUsage()
    {
        std::cout << "Usage: kelvaron-standin [--port N] [--data FOLDER] [--password TEXT] [--quiet]\n"
                     "       kelvaron-standin --self-check\n\n"
                     "  --port N         port on 127.0.0.1 (default 8787; 0 picks a free one)\n"
                     "  --data FOLDER    keep the demo password, sessions, projects, issue states, versions\n"
                     "                   and uploaded audio in FOLDER and pick them up at the next start\n"
                     "                   (default: in memory; uploads go to a temporary folder)\n"
                     "  --password TEXT  password of the demo account (default: the one kept in FOLDER,\n"
                     "                   else a new random one; with --data it is kept for later starts)\n"
                     "  --quiet          do not log requests\n"
                     "  --self-check     sign in to a private instance through the client and exit\n";
    }

    // Starts a private service, signs in with the demo account through ApiClient and lists its
    // projects. Returns 0 only when sign-in succeeded under the demo username and the listing gave
    // at least one project and no error; otherwise it returns 1.
    int runSelfCheck()
    {
        kelvaron::standin::StandInService::Options options;
        // Port 0 lets the system choose, so an instance already listening on the default port does
        // not make the check fail.
        options.port = 0;
        kelvaron::standin::StandInService service (options);

        if (! service.isRunning())
        {
            std::cout << "self-check: the service did not start" << std::endl;
            return 1;
        }

        ApiClient client;
        client.setServerUrl (service.getBaseUrl());

        const auto login = client.login (service.getDemoUsername(), service.getDemoPassword());
        std::cout << "self-check: sign-in at " << service.getBaseUrl() << ": "
                  << (login.success ? "ok, user \"" + login.username + "\""
                                    : "FAILED: " + login.error) << std::endl;

        // A sign-in that reports success under a different name also fails the check.
        if (! login.success || login.username != service.getDemoUsername())
            return 1;

        juce::String error;
        const auto projects = client.fetchProjects (login.username, error);
        std::cout << "self-check: " << projects.size() << " projects" << (error.isEmpty() ? "" : ", error: " + error)
                  << std::endl;

        for (auto& project : projects)
            std::cout << "  #" << project.id << " " << project.songName << " (version " << project.versionNumber
                      << (project.hasCoverImage ? ", cover" : "") << ")" << std::endl;

        // Pending requests are cancelled before client, then service, go out of scope at the end
        // of the function.
        client.logout();
        client.cancelAllRequests();

        const bool ok = error.isEmpty() && ! projects.isEmpty();
        std::cout << "self-check: " << (ok ? "passed" : "FAILED") << std::endl;
        return ok ? 0 : 1;
    }
}

// Arguments are read in order. --self-check and --help act at once and return, so anything after
// them is ignored. An unknown argument, or --port, --data or --password as the last argument with
// no value after it, prints the usage and exits with 2.
int main (int argc, char** argv)
{
    kelvaron::standin::StandInService::Options options;
    // Request logging stays on unless --quiet appears.
    options.logRequests = true;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;

        if (arg == "--self-check")
            return runSelfCheck();

        if (arg == "--help" || arg == "-h")
        {
            printUsage();
            return 0;
        }

        if (arg == "--quiet")
        {
            options.logRequests = false;
        }
        else if (arg == "--port" && hasValue)
        {
            const juce::String value (argv[++i]);

            // Digits only, not empty, at most 65535: "8787" passes, while "", "-1" and "70000"
            // exit with 2. "0" passes and lets the system pick.
            if (! value.containsOnly ("0123456789") || value.isEmpty() || value.getIntValue() > 65535)
            {
                std::cerr << "kelvaron-standin: not a port: " << value << std::endl;
                return 2;
            }

            options.port = value.getIntValue();
        }
        else if (arg == "--data" && hasValue)
        {
            // A relative folder is resolved against the working directory; an absolute path is
            // used as it is.
            options.dataFolder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[++i]));
        }
        else if (arg == "--password" && hasValue)
        {
            options.demoPassword = juce::String (argv[++i]);
        }
        else
        {
            std::cerr << "kelvaron-standin: unknown argument: " << arg << "\n\n";
            printUsage();
            return 2;
        }
    }

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    kelvaron::standin::StandInService service (options);

    // If the service is not listening after construction, the program exits with 1.
    if (! service.isRunning())
    {
        std::cerr << "kelvaron-standin: cannot listen on 127.0.0.1:" << options.port
                  << " (is another stand-in running?)" << std::endl;
        return 1;
    }

    // An unset data folder is the default File, the same test the service uses for memory-only
    // mode.
    std::cout << "Kelvaron stand-in service\n"
              << "  base URL:  " << service.getBaseUrl() << "\n"
              << "  sign in:   " << service.getDemoUsername() << " (or " << service.getDemoEmail() << ")\n"
              << "  password:  " << service.getDemoPassword() << "\n"
              << "  data:      " << (options.dataFolder == juce::File() ? juce::String ("in memory")
                                                                        : options.dataFolder.getFullPathName()) << "\n"
              << "  uploads:   " << service.getStorageFolder().getFullPathName() << "\n"
              << "Point the program at it with KELVARON_SERVICE_URL=" << service.getBaseUrl()
              << "   (Ctrl+C stops it)" << std::endl;

    // The main thread only polls the flag every 100 ms. Returning destroys the service, which
    // stops the server and deletes a temporary upload folder.
    while (! stopRequested.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

    std::cout << "stopping" << std::endl;
    return 0;
}
