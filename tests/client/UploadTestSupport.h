#pragma once

// Helpers shared by the storage-upload and version-upload tests: a scratch folder, a PATH that
// can be swapped for the length of a test, and a stand-in curl program that records how it was
// started.

#include <juce_core/juce_core.h>

#include "support/TempFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/types.h>

namespace kelvaron::test
{
    //==============================================================================
    /** A fresh folder below the system's temporary folder, removed again at the end. */
    struct ScratchFolder
    {
        ScratchFolder()
            : folder (createUniqueTempFolder ("kelvaron-upload-test"))
        {
        }

        ~ScratchFolder()                          { folder.deleteRecursively(); }

        /** Writes a file of pseudo-random bytes (so a shifted or cut copy never matches). */
        juce::File writeFile (const juce::String& relativePath, size_t numBytes, int seed = 1) const
        {
            auto file = folder.getChildFile (relativePath);
            file.getParentDirectory().createDirectory();

            juce::MemoryBlock data (numBytes);
            juce::Random random (seed);

            for (size_t i = 0; i < numBytes; ++i)
                data[i] = (char) random.nextInt (256);

            file.replaceWithData (data.getData(), data.getSize());
            return file;
        }

        juce::File folder;
    };

    /** An address on 127.0.0.1 where nothing listens: a port the system just handed out and
        that was closed again at once. */
    inline juce::String addressWhereNothingListens()
    {
        juce::StreamingSocket socket;
        socket.createListener (0, "127.0.0.1");
        const auto port = socket.getBoundPort();
        socket.close();
        return "http://127.0.0.1:" + juce::String (port);
    }

    inline std::string readBytes (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return std::string (static_cast<const char*> (data.getData()), data.getSize());
    }

    //==============================================================================
    /** Sets PATH for the lifetime of the object; the old value comes back afterwards. */
    struct ScopedPath
    {
        explicit ScopedPath (const juce::String& value)
        {
            if (const char* old = std::getenv ("PATH"))
                saved = old;

            ::setenv ("PATH", value.toRawUTF8(), 1);
        }

        ~ScopedPath()                             { ::setenv ("PATH", saved.c_str(), 1); }

        std::string saved;
    };

    //==============================================================================
    /**
        An executable named curl in a folder of its own. When started it writes its own name
        and every argument (each ended by a NUL byte) and its process id next to itself, then
        runs the given shell snippet (which decides what it prints and how long it runs).
    */
    struct FakeCurl
    {
        FakeCurl (const juce::File& parent, const juce::String& behaviour, bool executable = true)
            : bin (parent.getChildFile ("fake-bin"))
        {
            bin.createDirectory();
            auto script = bin.getChildFile ("curl");
            const auto q = [] (const juce::File& f) { return "'" + f.getFullPathName() + "'"; };

            script.replaceWithText ("#!/bin/sh\n"
                                    "printf '%s\\0' \"$0\" \"$@\" > " + q (argsFile()) + "\n"
                                    "echo $$ > " + q (pidFile()) + "\n"
                                    + behaviour + "\n",
                                    false, false, "\n");

            if (executable)
                script.setExecutePermission (true);
        }

        juce::File argsFile() const               { return bin.getChildFile ("args"); }
        juce::File pidFile() const                { return bin.getChildFile ("pid"); }
        bool wasStarted() const                   { return argsFile().existsAsFile(); }

        /** Program name first, then the arguments in the order received. */
        juce::StringArray getArguments() const
        {
            juce::StringArray result;
            const auto bytes = readBytes (argsFile());
            size_t start = 0;

            for (size_t i = 0; i < bytes.size(); ++i)
            {
                if (bytes[i] == '\0')
                {
                    result.add (juce::String::fromUTF8 (bytes.data() + start, (int) (i - start)));
                    start = i + 1;
                }
            }

            return result;
        }

        /** The process id the fake wrote, once it is there (0 when it never came). */
        int waitForPid (int timeoutMs = 10000) const
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

            while (juce::Time::getMillisecondCounter() < end)
            {
                auto text = pidFile().loadFileAsString();

                if (text.endsWithChar ('\n'))
                    return text.getIntValue();

                juce::Thread::sleep (5);
            }

            return 0;
        }

        static bool processExists (int pid)
        {
            return pid > 0 && (::kill (pid, 0) == 0 || errno != ESRCH);
        }

        juce::File bin;
    };
}
