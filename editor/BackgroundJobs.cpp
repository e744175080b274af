/*
 * Non-template half of the job helpers: thin wrappers that hand jobs to BackgroundJobRunner, the
 * worker-thread bodies for sign-in and cover download, and the cover time limits shared by every
 * download in the process. Each limit is an atomic, but the two are stored and loaded separately,
 * not as one pair.
 */
#include "editor/BackgroundJobs.h"
#include "editor/CoverDecoder.h"
#include "client/BackgroundJobRunner.h"

namespace
{
    constexpr int maxCoverBytes = 10 * 1024 * 1024;

    // Seeded from CoverTimeLimits' member initialisers, so the defaults are set in one place only.
    std::atomic<int> coverConnectAndStallMs { BackgroundJobs::CoverTimeLimits{}.connectAndStallMs };
    std::atomic<int> coverTotalMs { BackgroundJobs::CoverTimeLimits{}.totalMs };
}

//==============================================================================
bool BackgroundJobs::launch (ApiClient& client, std::function<void()> job)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return BackgroundJobRunner::launch (client, std::move (job));
}

bool BackgroundJobs::launchQueued (ApiClient& client, std::function<void()> job)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return BackgroundJobRunner::launchQueued (client, std::move (job));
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
    // The error text is dropped: a failed cover simply yields no image, and coverImageJob then
    // posts nothing.
    juce::String ignoredError;
    const auto address = client.fetchCoverUrl (projectId, ignoredError);

    if (address.isEmpty())
        return {};

    // Read once per download, so a concurrent setCoverTimeLimits can leave this download with one
    // old and one new value.
    const auto limits = getCoverTimeLimits();
    const auto body = client.downloadCoverBody (address, maxCoverBytes, limits.connectAndStallMs, limits.totalMs);

    // A failed download and a zero-length body both end here with an invalid image.
    if (body.isEmpty())
        return {};

    // CoverDecoder accepts only PNG or JPEG, recognised by their leading bytes; anything else
    // decodes to an invalid image.
    return CoverDecoder::decode (body.getData(), body.getSize(), thumbnailPixels);
}
