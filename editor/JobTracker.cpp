#include "editor/JobTracker.h"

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

        int getNumRunningJobs (const ApiClient& client)
        {
            const std::lock_guard<std::mutex> sl (lock);

            int count = 0;

            for (auto& job : jobs)
                if (job.client == &client && ! job.finished)
                    ++count;

            return count;
        }

        //==============================================================================
        /** Attaches a stream of the calling job so that cancelAndWait can cancel it. Returns
            true when attached; sets cancelled when the job was cancelled already. */
        bool attachStream (juce::WebInputStream& stream, bool& cancelled)
        {
            cancelled = false;

            if (currentJob == nullptr)
                return false;

            const std::lock_guard<std::mutex> sl (lock);

            if (currentJob->cancelled)
            {
                cancelled = true;
                return false;
            }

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
}

//==============================================================================
bool JobTracker::launch (ApiClient& client, std::function<void()> job)
{
    return JobRegistry::getInstance().launch (client, std::move (job));
}

void JobTracker::cancelAndWaitForJobs (ApiClient& client)
{
    JobRegistry::getInstance().cancelAndWait (client);
}

int JobTracker::getNumRunningJobs (const ApiClient& client)
{
    return JobRegistry::getInstance().getNumRunningJobs (client);
}

JobTracker::CancellableStream::CancellableStream (juce::WebInputStream& stream)
{
    attached = JobRegistry::getInstance().attachStream (stream, cancelled);
}

JobTracker::CancellableStream::~CancellableStream()
{
    if (attached)
        JobRegistry::getInstance().detachStream();
}
