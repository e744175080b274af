// kelvaron-upload-bench [--size-mb 200] [--runs 3]
//
// Uploads one large file (200 MB by default) to the local stand-in service and prints, for
// each way of sending it, the time and the largest resident size the curl child reached:
//   1. uploadFileWithCurl: the storage transfer as the client starts it;
//   2. a plain `curl -T` of the same file to a fresh address of the same storage endpoint;
//   3. the former command line (`curl --data-binary @file`), which reads the file into memory;
//   4. createVersionAndUpload: the whole version upload (create, upload address, transfer,
//      finalise), time only.
// The ratios of 1 to 2 are the cost of going through the client instead of a bare transfer.
//
// Forms 1 to 3 each run in a process of their own (this program, started again with
// --measure), so that the peak resident size reported by the system for that process's
// children is exactly that of its one curl child.

#include "StandInService.h"
#include "client/ApiClient.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <sys/resource.h>

namespace
{
    double nowSeconds()
    {
        return juce::Time::getMillisecondCounterHiRes() / 1000.0;
    }

    long largestChildRssKb()
    {
        rusage usage {};
        getrusage (RUSAGE_CHILDREN, &usage);
        return usage.ru_maxrss;
    }

    juce::File writeLargeFile (const juce::File& folder, juce::int64 numBytes)
    {
        auto file = folder.getChildFile ("bench take.wav");
        juce::MemoryBlock block (1024 * 1024);
        juce::Random random (99);

        for (size_t i = 0; i < block.getSize(); ++i)
            block[i] = (char) random.nextInt (256);

        juce::FileOutputStream out (file);

        for (juce::int64 written = 0; written < numBytes; written += (juce::int64) block.getSize())
            out.write (block.getData(), (size_t) juce::jmin ((juce::int64) block.getSize(), numBytes - written));

        out.flush();
        return file;
    }

    /** A new version and a fresh storage address for it, as the client would get them. */
    juce::String freshStorageAddress (ApiClient& client, int projectId)
    {
        int status = 0;
        const auto reply = client.httpPost ("/projects/" + juce::String (projectId) + "/versions", "{}", status, true);
        const int version = juce::JSON::parse (reply).getProperty ("versionNumber", 0);

        return client.httpPutForRedirect ("/projects/" + juce::String (projectId) + "/versions/" + juce::String (version)
                                          + "/audio", "audio/wav", status);
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    //==============================================================================
    // The measuring process: one transfer, then "<status> <seconds> <peak kB of curl>".

    int runCurl (const juce::StringArray& arguments)
    {
        juce::ChildProcess curl;

        if (! curl.start (arguments))
            return -1;

        const auto output = curl.readAllProcessOutput();
        curl.waitForProcessToFinish (-1);
        return output.trim().getIntValue();
    }

    int measureOneTransfer (const juce::String& form, const juce::File& file, const juce::String& address)
    {
        const juce::StringArray common { "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                         "-H", "Content-Type: audio/wav" };
        int status = 0;
        const auto start = nowSeconds();

        if (form == "client")
        {
            ApiClient client;
            client.uploadFileWithCurl (address, file, "audio/wav", status);
        }
        else if (form == "plain")
        {
            auto arguments = common;
            arguments.addArray ({ "-T", file.getFullPathName(), address });
            status = runCurl (arguments);
        }
        else if (form == "former")
        {
            auto arguments = common;
            arguments.addArray ({ "-X", "PUT", "--data-binary", "@" + file.getFullPathName(), address });
            status = runCurl (arguments);
        }

        const auto elapsed = nowSeconds() - start;
        std::cout << status << " " << juce::String (elapsed, 6) << " " << largestChildRssKb() << std::endl;
        return 0;
    }

    struct Measurement
    {
        int status = 0;
        double seconds = 0;
        long peakKb = 0;
    };

    Measurement measureInOwnProcess (const juce::String& form, const juce::File& file, const juce::String& address)
    {
        juce::ChildProcess measuring;
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

        if (! measuring.start (juce::StringArray { self, "--measure", form, file.getFullPathName(), address },
                               juce::ChildProcess::wantStdOut))
            return {};

        const auto fields = juce::StringArray::fromTokens (measuring.readAllProcessOutput().trim(), " ", {});
        measuring.waitForProcessToFinish (-1);

        if (fields.size() != 3)
            return {};

        return { fields[0].getIntValue(), fields[1].getDoubleValue(), (long) fields[2].getLargeIntValue() };
    }
}

int main (int argc, char** argv)
{
    if (argc == 5 && juce::String (argv[1]) == "--measure")
        return measureOneTransfer (argv[2], juce::File (juce::String (argv[3])), argv[4]);

    int sizeMb = 200, runs = 3;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String arg (argv[i]);

        if (arg == "--size-mb")   sizeMb = juce::jmax (1, juce::String (argv[i + 1]).getIntValue());
        else if (arg == "--runs") runs   = juce::jmax (1, juce::String (argv[i + 1]).getIntValue());
    }

    const auto work = kelvaron::test::createUniqueTempFolder ("kelvaron-upload-bench");

    int exitCode = 0;

    {
        kelvaron::standin::StandInService::Options options;
        options.port = 0;
        options.dataFolder = work.getChildFile ("service");
        kelvaron::standin::StandInService service (options);

        const auto file = writeLargeFile (work, (juce::int64) sizeMb * 1024 * 1024);

        // Read once so every form starts from the same warm page cache.
        {
            juce::FileInputStream in (file);
            juce::HeapBlock<char> buffer (1 << 20);

            while (in.read (buffer, 1 << 20) > 0) {}
        }

        ApiClient client;
        client.setServerUrl (service.getBaseUrl());
        const auto login = client.login (service.getDemoUsername(), service.getDemoPassword());

        if (! login.success)
        {
            std::cerr << "sign-in to the stand-in failed: " << login.error << std::endl;
            work.deleteRecursively();
            return 1;
        }

        const int projectId = 1;
        const juce::StringArray forms { "client", "plain", "former" };
        std::map<juce::String, std::vector<double>> times, peaks;
        std::vector<double> fullTimes;

        std::cout << "file: " << sizeMb << " MB, stand-in at " << service.getBaseUrl() << ", " << runs << " run(s)\n";

        for (int run = 0; run < runs; ++run)
        {
            std::cout << "run " << (run + 1) << ":";

            for (const auto& form : forms)
            {
                const auto result = measureInOwnProcess (form, file, freshStorageAddress (client, projectId));

                if (result.status != 200)
                {
                    std::cerr << "\n" << form << " failed with status " << result.status << std::endl;
                    exitCode = 1;
                }

                times[form].push_back (result.seconds);
                peaks[form].push_back ((double) result.peakKb);
                std::cout << " " << form << " " << juce::String (result.seconds, 3) << " s / "
                          << (result.peakKb / 1024) << " MB;";
            }

            std::atomic<bool> cancel { false };
            const auto start = nowSeconds();
            const auto result = client.createVersionAndUpload (projectId, file, "benchmark", {}, cancel);
            fullTimes.push_back (nowSeconds() - start);

            if (! result.success)
            {
                std::cerr << "\ncreateVersionAndUpload failed: " << result.error << std::endl;
                exitCode = 1;
            }

            std::cout << " createVersionAndUpload " << juce::String (fullTimes.back(), 3) << " s" << std::endl;
        }

        const auto mbPerSecond = [sizeMb] (double seconds) { return juce::String (sizeMb / seconds, 1) + " MB/s"; };
        const auto line = [&] (const char* label, const juce::String& form)
        {
            const auto seconds = median (times[form]);
            std::cout << "  " << label << juce::String (seconds, 3) << " s  (" << mbPerSecond (seconds) << "), curl peak "
                      << juce::String (median (peaks[form]) / 1024.0, 1) << " MB\n";
        };

        std::cout << "\nmedian of " << runs << ":\n";
        line ("uploadFileWithCurl             ", "client");
        line ("curl -T                        ", "plain");
        line ("curl --data-binary (former)    ", "former");

        const auto full = median (fullTimes);
        std::cout << "  createVersionAndUpload (4 steps) " << juce::String (full, 3) << " s  (" << mbPerSecond (full) << ")\n"
                  << "  ratio uploadFileWithCurl / curl -T: time "
                  << juce::String (median (times["client"]) / median (times["plain"]), 3)
                  << ", curl peak memory " << juce::String (median (peaks["client"]) / median (peaks["plain"]), 3) << "\n"
                  << "  ratio createVersionAndUpload / curl -T: time " << juce::String (full / median (times["plain"]), 3)
                  << std::endl;

        client.cancelAllRequests();
    }

    work.deleteRecursively();
    return exitCode;
}
