#include "editor/BackgroundJobs.h"
#include "editor/CoverDecoder.h"
#include "editor/JobTracker.h"

namespace
{
    constexpr int maxCoverBytes = 10 * 1024 * 1024;

    std::atomic<int> coverConnectAndStallMs { BackgroundJobs::CoverTimeLimits{}.connectAndStallMs };
    std::atomic<int> coverTotalMs { BackgroundJobs::CoverTimeLimits{}.totalMs };

    /** A cover address handed out by the service is fetched only over http(s): anything else
        (a file:// address above all) would let the service make the plug-in read local files. */
    bool isFetchableCoverAddress (const juce::String& address)
    {
        const auto scheme = address.upToFirstOccurrenceOf (":", false, false).toLowerCase();
        return address.contains ("://") && (scheme == "http" || scheme == "https");
    }

    juce::MemoryBlock readCoverBody (juce::InputStream& stream)
    {
        auto limit = (juce::int64) maxCoverBytes;
        juce::MemoryOutputStream body;

        const auto totalLength = stream.getTotalLength();
        const auto remaining = totalLength - stream.getPosition();

        if (totalLength >= 0 && remaining > 0)
        {
            limit = juce::jmin (remaining, limit);
            body.preallocate ((size_t) limit);
        }

        body.writeFromInputStream (stream, limit);
        return body.getMemoryBlock();
    }
}

//==============================================================================
bool BackgroundJobs::launch (ApiClient& client, std::function<void()> job)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return JobTracker::launch (client, std::move (job));
}

bool BackgroundJobs::launchQueued (ApiClient& client, std::function<void()> job)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return JobTracker::launchQueued (client, std::move (job));
}

void BackgroundJobs::setCoverTimeLimits (CoverTimeLimits limits) noexcept
{
    coverConnectAndStallMs.store (limits.connectAndStallMs);
    coverTotalMs.store (limits.totalMs);
}

BackgroundJobs::CoverTimeLimits BackgroundJobs::getCoverTimeLimits() noexcept
{
    return { coverConnectAndStallMs.load(), coverTotalMs.load() };
}

//==============================================================================
LoginResult BackgroundJobs::performLogin (ApiClient& client, const juce::String& identifier, const juce::String& password)
{
    return client.login (identifier, password);
}

juce::Image BackgroundJobs::downloadCover (ApiClient& client, int projectId, int thumbnailPixels)
{
    juce::String ignoredError;
    const auto address = client.fetchCoverUrl (projectId, ignoredError);

    if (address.isEmpty() || ! isFetchableCoverAddress (address))
        return {};

    const auto limits = getCoverTimeLimits();

    // The same connection and stall limits as the service's requests (on Windows the HTTP
    // layer applies 30 s per phase by itself; setting it here changes nothing there), and a
    // deadline for the whole download that a slow trickle of bytes cannot stretch.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::WebInputStream stream (juce::URL (address), false);
    stream.withConnectionTimeout (limits.connectAndStallMs);
    const JobTracker::CancellableStream cancellable (stream, limits.totalMs);

    if (cancellable.isCancelled() || ! stream.connect (nullptr))
        return {};

    const auto body = readCoverBody (stream);

    // A body cut off by the deadline is a part of a picture, which a JPEG decoder would still
    // show, greyed below the cut.
    if (body.isEmpty() || juce::Time::getMillisecondCounterHiRes() - started >= limits.totalMs)
        return {};

    return CoverDecoder::decode (body.getData(), body.getSize(), thumbnailPixels);
}
