#include "client/BackgroundJobRunner.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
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
        ApiClient* client = nullptr;     // alive for as long as the job has not finished
        std::thread thread;
        bool queueWorker = false;       // runs the client's queued jobs rather than one of its own

        // Guarded by the registry's lock.
        bool finished = false;
        bool cancelled = false;
    };

    /** A client's queued jobs that no worker has taken yet, and its workers. */
    struct JobQueue
    {
        std::deque<std::function<void()>> waiting;
        int workers = 0;    // worker threads that have not left the queue
        int busy = 0;       // of those, the ones running a job
    };

    //==============================================================================
    /** Every job of this library that has not been joined yet.

        Threads are joined rather than left to end on their own, because only a join proves
        that a thread has stopped running code of this library: a host may unload the plug-in
        as soon as it has destroyed the last processor.
    */
    class JobsOfAllClients final
    {
    public:
        static JobsOfAllClients& getInstance()
        {
            static JobsOfAllClients registry;
            return registry;
        }

        ~JobsOfAllClients()
        {
            // Last line of defence when the library is unloaded or the program ends: every
            // owner should have waited for its jobs already, so normally there is nothing left.
            std::list<JobRecord> remaining;
            std::deque<std::function<void()>> dropped;

            {
                const std::lock_guard<std::mutex> sl (lock);

                for (auto& job : jobs)
                {
                    job.cancelled = true;

                    // A job that has not finished still uses its client, which therefore still
                    // exists; its open requests and downloads are ended through it.
                    if (! job.finished)
                        job.client->cancelAllRequests();
                }

                for (auto& entry : queues)
                    for (auto& waiting : entry.second.waiting)
                        dropped.push_back (std::move (waiting));

                queues.clear();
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
            return startThread (client, false, [this, body = std::move (body)] (JobRecord& record) mutable
            {
                runSingle (record, body);
            });
        }

        bool launchQueued (ApiClient& client, std::function<void()> body)
        {
            reapFinishedJobs();

            if (client.isClosing())
                return false;

            const std::lock_guard<std::mutex> sl (lock);
            auto& queue = queues[&client];
            queue.waiting.push_back (std::move (body));

            if (queue.workers >= BackgroundJobRunner::maxQueuedWorkers)
                return true;

            if (startThread (client, true, [this] (JobRecord& record) { runQueue (record); }))
            {
                ++queue.workers;
                return true;
            }

            // The workers already running take it; with none, nothing would.
            if (queue.workers > 0)
                return true;

            queue.waiting.pop_back();
            return false;
        }

        void cancelAndWait (ApiClient& client)
        {
            client.cancelAllRequests();

            std::list<JobRecord> ended;
            std::deque<std::function<void()>> dropped;

            {
                std::unique_lock<std::mutex> sl (lock);

                // Queued jobs that never started are simply dropped: they have sent nothing
                // and owe nobody a message. Their captured values go outside the lock.
                if (const auto queue = queues.find (&client); queue != queues.end())
                    dropped.swap (queue->second.waiting);

                cancelJobsOf (client);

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
                    cancelJobsOf (client);
                }

                for (auto it = jobs.begin(); it != jobs.end();)
                {
                    auto next = std::next (it);

                    if (it->client == &client)
                        ended.splice (ended.end(), jobs, it);

                    it = next;
                }

                queues.erase (&client);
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
                if (job.client == &client && ! job.queueWorker && ! job.finished)
                    ++count;

            if (const auto queue = queues.find (&client); queue != queues.end())
                count += (int) queue->second.waiting.size() + queue->second.busy;

            return count;
        }

    private:
        JobsOfAllClients() = default;

        /** Starts a job's thread, recorded against the client. Call with the lock held. */
        bool startThread (ApiClient& client, bool queueWorker, std::function<void (JobRecord&)> threadBody)
        {
            jobs.emplace_back();
            auto* record = &jobs.back();
            record->client = &client;
            record->queueWorker = queueWorker;

            try
            {
                record->thread = std::thread ([record, threadBody = std::move (threadBody)]() mutable
                {
                    threadBody (*record);
                });
            }
            catch (const std::system_error&)
            {
                jobs.pop_back();
                return false;
            }

            return true;
        }

        void runSingle (JobRecord& record, std::function<void()>& body)
        {
            body();

            // The job's captured values (receiver pointers, payload copies) go before the end
            // is announced, so nothing of the job outlives the wait.
            body = nullptr;

            {
                const std::lock_guard<std::mutex> sl (lock);
                record.finished = true;
            }

            finishedCondition.notify_all();
        }

        void runQueue (JobRecord& record)
        {
            for (;;)
            {
                std::function<void()> body;

                {
                    const std::lock_guard<std::mutex> sl (lock);
                    auto& queue = queues[record.client];

                    if (record.cancelled || queue.waiting.empty())
                    {
                        --queue.workers;
                        record.finished = true;
                        break;
                    }

                    body = std::move (queue.waiting.front());
                    queue.waiting.pop_front();
                    ++queue.busy;
                }

                body();
                body = nullptr;     // as in runSingle: released before the job counts as done

                {
                    const std::lock_guard<std::mutex> sl (lock);
                    --queues[record.client].busy;
                }

                finishedCondition.notify_all();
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

        /** Call with the lock held. */
        void cancelJobsOf (const ApiClient& client)
        {
            for (auto& job : jobs)
                if (job.client == &client)
                    job.cancelled = true;
        }

        std::mutex lock;
        std::condition_variable finishedCondition;
        std::list<JobRecord> jobs;
        std::map<const ApiClient*, JobQueue> queues;
    };
}

//==============================================================================
bool BackgroundJobRunner::launch (ApiClient& client, std::function<void()> job)
{
    return JobsOfAllClients::getInstance().launch (client, std::move (job));
}

bool BackgroundJobRunner::launchQueued (ApiClient& client, std::function<void()> job)
{
    return JobsOfAllClients::getInstance().launchQueued (client, std::move (job));
}

void BackgroundJobRunner::cancelAndWaitForJobs (ApiClient& client)
{
    JobsOfAllClients::getInstance().cancelAndWait (client);
}

int BackgroundJobRunner::getNumRunningJobs (const ApiClient& client)
{
    return JobsOfAllClients::getInstance().getNumRunningJobs (client);
}
