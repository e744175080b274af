#include "editor/BackgroundJobs.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace
{
    //==============================================================================
    /** One started job. Owned by the registry; the job's own thread refers to it until it
        has marked it finished, and only the message thread (which joins the thread first)
        removes it. */
    struct JobRecord
    {
        const ApiClient* client = nullptr;
        std::thread thread;

        // Guarded by the registry's lock.
        bool finished = false;
        bool cancelled = false;
        juce::WebInputStream* openStream = nullptr;
    };

    //==============================================================================
    /** Every job of this library that has not been joined yet.

        Threads are joined rather than left to end on their own, because only a join proves
        that a thread has stopped running code of this library: a host may unload the plug-in
        as soon as it has destroyed the last processor.
    */
    class JobRegistry final
    {
    public:
        static JobRegistry& getInstance()
        {
            static JobRegistry registry;
            return registry;
        }

        ~JobRegistry()
        {
            // Last line of defence when the library is unloaded or the program ends: every
            // owner should have waited for its jobs already, so normally there is nothing left.
            std::list<JobRecord> remaining;

            {
                const std::lock_guard<std::mutex> sl (lock);

                for (auto& job : jobs)
                {
                    job.cancelled = true;

                    if (job.openStream != nullptr)
                        job.openStream->cancel();
                }

                remaining.splice (remaining.end(), jobs);
            }

            for (auto& job : remaining)
                if (job.thread.joinable())
                    job.thread.join();
        }

        bool launch (ApiClient& client, std::function<void()> body)
        {
            reapFinishedJobs();

            if (client.isClosing())
                return false;

            const std::lock_guard<std::mutex> sl (lock);

            jobs.emplace_back();
            auto* record = &jobs.back();
            record->client = &client;

            try
            {
                record->thread = std::thread ([this, record, body = std::move (body)]() mutable
                {
                    run (*record, body);
                });
            }
            catch (const std::system_error&)
            {
                jobs.pop_back();
                return false;
            }

            return true;
        }

        void cancelAndWait (ApiClient& client)
        {
            client.cancelAllRequests();

            std::list<JobRecord> ended;

            {
                std::unique_lock<std::mutex> sl (lock);

                cancelStreamsOf (client);

                // The wait is bounded by the cancellation: an open request or download ends
                // within about a second of its cancel. Giving up earlier would leave a thread
                // using a client that is about to be destroyed, so instead of giving up the
                // cancel is repeated for anything that slipped in between.
                while (! finishedCondition.wait_for (sl, std::chrono::milliseconds (250),
                                                     [&] { return allFinished (client); }))
                {
                    sl.unlock();
                    client.cancelAllRequests();
                    sl.lock();
                    cancelStreamsOf (client);
                }

                for (auto it = jobs.begin(); it != jobs.end();)
                {
                    auto next = std::next (it);

                    if (it->client == &client)
                        ended.splice (ended.end(), jobs, it);

                    it = next;
                }
            }

            for (auto& job : ended)
                if (job.thread.joinable())
                    job.thread.join();
        }

        int getNumJobs (const ApiClient& client)
        {
            const std::lock_guard<std::mutex> sl (lock);

            int count = 0;

            for (auto& job : jobs)
                if (job.client == &client)
                    ++count;

            return count;
        }

        //==============================================================================
        /** Makes a stream of the calling job cancellable by cancelAndWait. False when the
            job was cancelled already; the caller then must not use the stream. */
        bool attachStream (juce::WebInputStream& stream)
        {
            if (currentJob == nullptr)
                return true;

            const std::lock_guard<std::mutex> sl (lock);

            if (currentJob->cancelled)
                return false;

            currentJob->openStream = &stream;
            return true;
        }

        void detachStream()
        {
            if (currentJob == nullptr)
                return;

            const std::lock_guard<std::mutex> sl (lock);
            currentJob->openStream = nullptr;
        }

    private:
        JobRegistry() = default;

        void run (JobRecord& record, std::function<void()>& body)
        {
            currentJob = &record;
            body();

            // The job's captured values (receiver pointers, payload copies) go before the end
            // is announced, so nothing of the job outlives the wait.
            body = nullptr;
            currentJob = nullptr;

            {
                const std::lock_guard<std::mutex> sl (lock);
                record.finished = true;
            }

            finishedCondition.notify_all();
        }

        void reapFinishedJobs()
        {
            std::list<JobRecord> ended;

            {
                const std::lock_guard<std::mutex> sl (lock);

                for (auto it = jobs.begin(); it != jobs.end();)
                {
                    auto next = std::next (it);

                    if (it->finished)
                        ended.splice (ended.end(), jobs, it);

                    it = next;
                }
            }

            for (auto& job : ended)
                if (job.thread.joinable())
                    job.thread.join();
        }

        bool allFinished (const ApiClient& client) const
        {
            for (auto& job : jobs)
                if (job.client == &client && ! job.finished)
                    return false;

            return true;
        }

        void cancelStreamsOf (const ApiClient& client)
        {
            for (auto& job : jobs)
            {
                if (job.client != &client)
                    continue;

                job.cancelled = true;

                if (job.openStream != nullptr)
                    job.openStream->cancel();
            }
        }

        std::mutex lock;
        std::condition_variable finishedCondition;
        std::list<JobRecord> jobs;

        static thread_local JobRecord* currentJob;
    };

    thread_local JobRecord* JobRegistry::currentJob = nullptr;

    //==============================================================================
    /** Keeps a stream cancellable for exactly as long as it is in use. */
    struct AttachedStream
    {
        explicit AttachedStream (juce::WebInputStream& s)  : attached (JobRegistry::getInstance().attachStream (s)) {}
        ~AttachedStream()                                  { if (attached) JobRegistry::getInstance().detachStream(); }

        const bool attached;
    };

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
    return JobRegistry::getInstance().launch (client, std::move (job));
}

void BackgroundJobs::cancelAndWaitForJobs (ApiClient& client)
{
    JobRegistry::getInstance().cancelAndWait (client);
}

int BackgroundJobs::getNumJobs (const ApiClient& client)
{
    return JobRegistry::getInstance().getNumJobs (client);
}

//==============================================================================
void BackgroundJobs::updateIssueJob (ApiClient& client, int projectId, int issueId, const juce::String& newStatus)
{
    launch (client, [clientPtr = &client, projectId, issueId, newStatus]
    {
        juce::String ignoredError;
        clientPtr->updateIssueStatus (projectId, issueId, newStatus, ignoredError);
    });
}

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
    const AttachedStream attachment (stream);

    if (! attachment.attached || ! stream.connect (nullptr))
        return {};

    const auto body = readCoverBody (stream);

    if (body.isEmpty())
        return {};

    return juce::ImageFileFormat::loadFrom (body.getData(), body.getSize());
}
