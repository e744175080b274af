#include "editor/BackgroundJobs.h"
#include "editor/JobTracker.h"
#include "editor/ProjectGridComponent.h"

namespace
{
    constexpr int maxCoverBytes = 10 * 1024 * 1024;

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

//==============================================================================
LoginResult BackgroundJobs::performLogin (ApiClient& client, const juce::String& identifier, const juce::String& password)
{
    return client.login (identifier, password);
}

juce::Image BackgroundJobs::downloadCover (ApiClient& client, int projectId)
{
    juce::String ignoredError;
    const auto address = client.fetchCoverUrl (projectId, ignoredError);

    if (address.isEmpty() || ! isFetchableCoverAddress (address))
        return {};

    juce::WebInputStream stream (juce::URL (address), false);
    const JobTracker::CancellableStream cancellable (stream);

    if (cancellable.isCancelled() || ! stream.connect (nullptr))
        return {};

    const auto body = readCoverBody (stream);

    if (body.isEmpty())
        return {};

    return ProjectGridComponent::decodeCover (body.getData(), body.getSize());
}
