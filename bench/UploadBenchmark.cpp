// kelvaron-upload-bench [--size-mb N] [--runs N]
//
// Uploads one large file (200 MB by default) to the local stand-in service in three ways and
// prints the times:
//   1. createVersionAndUpload: the whole version upload (create, upload address, the curl
//      transfer as the client starts it, finalise);
//   2. uploadFileWithCurl alone, to a fresh storage address;
//   3. a plain `curl -T` of the same file to a fresh address of the same storage endpoint.
// The ratio of 1 to 3 is the cost of going through the client instead of a bare transfer.
// It also reports the largest resident size that a curl child reached for each form.

#include "StandInService.h"
#include "client/ApiClient.h"

#include <algorithm>
#include <iostream>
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
}

int main (int argc, char** argv)
{
    int sizeMb = 200, runs = 3;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String arg (argv[i]);

        if (arg == "--size-mb")   sizeMb = juce::jmax (1, juce::String (argv[i + 1]).getIntValue());
        else if (arg == "--runs") runs   = juce::jmax (1, juce::String (argv[i + 1]).getIntValue());
    }

    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("kelvaron-upload-bench-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
    work.createDirectory();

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
        std::vector<double> plainTimes, curlTimes, fullTimes;
        long plainRss = 0, clientRss = 0;

        std::cout << "file: " << sizeMb << " MB, stand-in at " << service.getBaseUrl() << ", " << runs << " run(s)\n";

        for (int run = 0; run < runs; ++run)
        {
            // 3. plain curl -T
            {
                const auto address = freshStorageAddress (client, projectId);
                juce::ChildProcess curl;
                const auto start = nowSeconds();
                curl.start (juce::StringArray { "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                                "-H", "Content-Type: audio/wav", "-T", file.getFullPathName(), address });
                const auto output = curl.readAllProcessOutput();
                curl.waitForProcessToFinish (-1);
                const auto elapsed = nowSeconds() - start;

                if (output.trim() != "200")
                {
                    std::cerr << "curl -T failed: " << output << std::endl;
                    exitCode = 1;
                }

                plainTimes.push_back (elapsed);

                if (run == 0)
                    plainRss = largestChildRssKb();
            }

            // 2. uploadFileWithCurl alone
            {
                const auto address = freshStorageAddress (client, projectId);
                int status = 0;
                const auto start = nowSeconds();
                const bool ok = client.uploadFileWithCurl (address, file, "audio/wav", status);
                curlTimes.push_back (nowSeconds() - start);

                if (run == 0)
                    clientRss = largestChildRssKb();

                if (! ok)
                {
                    std::cerr << "uploadFileWithCurl failed with status " << status << std::endl;
                    exitCode = 1;
                }
            }

            // 1. the whole version upload
            {
                std::atomic<bool> cancel { false };
                const auto start = nowSeconds();
                const auto result = client.createVersionAndUpload (projectId, file, "benchmark", {}, cancel);
                fullTimes.push_back (nowSeconds() - start);

                if (! result.success)
                {
                    std::cerr << "createVersionAndUpload failed: " << result.error << std::endl;
                    exitCode = 1;
                }
            }

            std::cout << "run " << (run + 1) << ": createVersionAndUpload " << juce::String (fullTimes.back(), 3) << " s, "
                      << "uploadFileWithCurl " << juce::String (curlTimes.back(), 3) << " s, "
                      << "curl -T " << juce::String (plainTimes.back(), 3) << " s" << std::endl;
        }

        const auto full = median (fullTimes), viaClient = median (curlTimes), plain = median (plainTimes);
        const auto mbPerSecond = [sizeMb] (double seconds) { return juce::String (sizeMb / seconds, 1) + " MB/s"; };

        std::cout << "\nmedian of " << runs << ":\n"
                  << "  createVersionAndUpload (4 steps)   " << juce::String (full, 3) << " s  (" << mbPerSecond (full) << ")\n"
                  << "  uploadFileWithCurl (--data-binary) " << juce::String (viaClient, 3) << " s  (" << mbPerSecond (viaClient) << ")\n"
                  << "  curl -T                            " << juce::String (plain, 3) << " s  (" << mbPerSecond (plain) << ")\n"
                  << "  ratio createVersionAndUpload / curl -T:  " << juce::String (full / plain, 2) << "\n"
                  << "  ratio uploadFileWithCurl / curl -T:      " << juce::String (viaClient / plain, 2) << "\n"
                  << "  largest curl resident size: curl -T " << (plainRss / 1024) << " MB, "
                  << "the client's curl " << (clientRss / 1024) << " MB" << std::endl;

        client.cancelAllRequests();
    }

    work.deleteRecursively();
    return exitCode;
}
