// Hosts the VST3 plug-in the way a DAW may treat it and checks that a background job cannot
// outlive the plug-in's library:
//
//   1. a local service that never answers the request under test;
//   2. an instance whose restored host state points at that service with a session token;
//   3. its editor opens on the upload panel, which starts loading the projects. In the mode
//      "projects" that request of the service client now waits on the network; in the mode
//      "cover" the project list and the cover address are answered and the download of the
//      cover image itself (a stream of the job's own, not of the client) waits;
//   4. the editor and the instance are destroyed while that request waits, and with the last
//      instance the host releases the module (ModuleExit, then the library is closed);
//   5. the service then drops its connections, which would wake any thread still blocked in
//      the plug-in's code, and the process keeps running for a while.
//
// The program ends with exit code 0 and "clean" only if every step held and nothing crashed.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostTestSupport.h"
#include "support/TempFolder.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace
{
    using namespace kelvaron::hosttest;

    //==============================================================================
    /** Accepts connections on 127.0.0.1 and holds every request without an answer, except,
        when asked to, the project list and the cover address that lead to a cover download. */
    class SilentService final : private juce::Thread
    {
    public:
        explicit SilentService (bool answerUpToTheCoverToUse)
            : juce::Thread ("silent service"), answerUpToTheCover (answerUpToTheCoverToUse)
        {
            if (listener.createListener (0, "127.0.0.1"))
                startThread();
        }

        ~SilentService() override
        {
            dropConnections();
            signalThreadShouldExit();
            listener.close();
            stopThread (4000);
        }

        int getPort() const                 { return listener.getBoundPort(); }
        juce::String getBaseUrl() const     { return "http://127.0.0.1:" + juce::String (getPort()); }

        juce::StringArray getRequestLines() const
        {
            const std::lock_guard<std::mutex> sl (lock);
            return requestLines;
        }

        /** Closes every held connection: a client still waiting on one wakes up. */
        void dropConnections()
        {
            const std::lock_guard<std::mutex> sl (lock);

            for (auto* c : connections)
                c->close();
        }

    private:
        void run() override
        {
            while (! threadShouldExit())
            {
                std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());

                if (connection == nullptr)
                    continue;

                // Read the request head (enough to see what was asked), then hold the line.
                juce::MemoryBlock head;
                char buffer[1024];

                for (int attempts = 0; attempts < 50 && ! head.toString().contains ("\r\n"); ++attempts)
                {
                    if (connection->waitUntilReady (true, 100) != 1)
                        continue;

                    const auto n = connection->read (buffer, (int) sizeof (buffer), false);

                    if (n <= 0)
                        break;

                    head.append (buffer, (size_t) n);
                }

                const auto requestLine = head.toString().upToFirstOccurrenceOf ("\r\n", false, false);
                const auto path = requestLine.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);

                const std::lock_guard<std::mutex> sl (lock);
                requestLines.add (requestLine);

                if (answerUpToTheCover && path.startsWith ("/api/projects/user/"))
                    answer (*connection, R"([{"id":5,"songName":"Held","hasCoverImage":true}])");
                else if (answerUpToTheCover && path == "/api/projects/5/cover")
                    answer (*connection, "{\"url\":\"" + getBaseUrl() + "/covers/5.png\"}");
                else
                    connections.add (connection.release());
            }
        }

        static void answer (juce::StreamingSocket& connection, const juce::String& json)
        {
            const auto body = json.toStdString();
            const auto reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                               + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            connection.write (reply.data(), (int) reply.size());
            connection.close();
        }

        const bool answerUpToTheCover;

        juce::StreamingSocket listener;
        mutable std::mutex lock;
        juce::StringArray requestLines;
        juce::OwnedArray<juce::StreamingSocket> connections;
    };

    //==============================================================================
    int fail (const juce::String& why)
    {
        std::fprintf (stderr, "FAIL: %s\n", why.toRawUTF8());
        std::fflush (stderr);
        return 1;
    }

    //==============================================================================
    bool isLibraryLoaded (const juce::File& library)
    {
       #if JUCE_LINUX || JUCE_BSD
        if (auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD))
        {
            dlclose (handle);
            return true;
        }
       #else
        juce::ignoreUnused (library);
       #endif
        return false;
    }

    //==============================================================================
    int runTest (const juce::File& bundle, bool holdTheCoverDownload)
    {
        SilentService service (holdTheCoverDownload);
        const juce::String heldPath = holdTheCoverDownload ? "/covers/5.png" : "/api/projects/user/";
        const int requestsBeforeTheHeldOne = holdTheCoverDownload ? 2 : 0;

        if (service.getPort() <= 0)
            return fail ("the silent service could not listen");

        const auto library = moduleLibraryOf (bundle);

        {
            juce::VST3PluginFormat format;
            auto loaded = loadPlugin (format, bundle, 48000.0, 512);

            if (loaded.typesFound == 0)
                return fail ("no plug-in found in " + bundle.getFullPathName());

            auto& instance = loaded.instance;

            if (instance == nullptr)
                return fail ("could not create an instance: " + loaded.error);

            // Signed in to the service under test.
            if (! restoreAccount (*instance, service.getBaseUrl(), testToken))
                return fail ("the plug-in's state block could not be rewritten");

            // The editor shows the upload panel (a token is held), which loads the projects.
            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());

            if (editor == nullptr)
                return fail ("no editor");

            if (! runMessagesUntil ([&] { return service.getRequestLines().size() > requestsBeforeTheHeldOne; }, 15000))
                return fail ("the editor did not get to the request under test: "
                             + service.getRequestLines().joinIntoString (" | "));

            const auto line = service.getRequestLines()[requestsBeforeTheHeldOne];
            std::printf ("request waiting on the network: %s\n", line.toRawUTF8());

            if (! line.contains (heldPath))
                return fail ("unexpected request: " + line);

            // Destroy everything while the request still waits for its reply.
            editor.reset();
            instance.reset();
            loaded.description.reset();
        }

        std::printf ("instance destroyed; module library %s\n",
                     isLibraryLoaded (library) ? "still mapped" : "unloaded");

        // Wake anything that might still be blocked on those connections, then let the
        // process run: a thread left in the unloaded code would crash it now.
        service.dropConnections();
        runMessagesFor (1500);
        std::this_thread::sleep_for (std::chrono::milliseconds (500));

        if (service.getRequestLines().size() != requestsBeforeTheHeldOne + 1)
            return fail ("requests after the instance was destroyed: " + service.getRequestLines().joinIntoString (" | "));

        return 0;
    }
}

//==============================================================================
int main (int argc, char** argv)
{
    const juce::String mode (argc > 2 ? argv[2] : "");

    if (argc < 3 || (mode != "projects" && mode != "cover"))
    {
        std::fprintf (stderr, "usage: %s <path to Kelvaron.vst3> projects|cover\n", argv[0]);
        return 2;
    }

    // A sandboxed home: the plug-in reads and writes its settings file there.
    const auto home = kelvaron::test::createUniqueTempFolder ("kelvaron-unload-test");
    home.getChildFile (".config").createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("KELVARON_SERVICE_URL", "http://127.0.0.1:9", 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = runTest (juce::File (juce::String (argv[1])), mode == "cover");
    }

    home.deleteRecursively();

    if (result == 0)
        std::printf ("clean\n");

    return result;
}
