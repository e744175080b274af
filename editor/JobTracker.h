#pragma once

#include <juce_core/juce_core.h>

#include "client/ApiClient.h"

#include <functional>

//==============================================================================
/**
    Runs and keeps account of the worker threads of the editor's background jobs.

    Each job runs on a thread of its own, recorded against the ApiClient it uses. The
    client's owner calls cancelAndWaitForJobs (client) before the client goes: it cancels the
    client's open requests and the jobs' own downloads, then returns only when every thread
    of a job of that client has ended and been joined. A join, rather than a thread that
    frees itself, is what proves that no thread is still running code of this library, so a
    host may unload the plug-in as soon as it has destroyed the processor.

    Free of GUI code, so that the processor can call it from its destructor.
*/
class JobTracker final
{
public:
    /** Runs a job on a new thread of its own, recorded against the client it uses. Call on
        the message thread. Returns false, running nothing, when no thread could be started
        or the client is already closing (ApiClient::isClosing). */
    static bool launch (ApiClient& client, std::function<void()> job);

    /** Cancels the client's requests and the downloads of its jobs, then waits until every job
        started for this client has finished and its thread has been joined. Call on the
        message thread before the client is destroyed. Returns at once when the client has no
        jobs. The wait does not give up: a cancelled request ends within about a second, and
        leaving a job running would let it use a destroyed client. */
    static void cancelAndWaitForJobs (ApiClient& client);

    /** Jobs started for this client that have not finished yet (a finished job has released
        everything it held and posted its messages). */
    static int getNumRunningJobs (const ApiClient& client);

    //==============================================================================
    /** Makes a stream opened by the calling job cancellable by cancelAndWaitForJobs for as
        long as this object lives. Outside a job it does nothing. When the job has been
        cancelled already, isCancelled() is true and the stream must not be connected. */
    class CancellableStream final
    {
    public:
        explicit CancellableStream (juce::WebInputStream& stream);
        ~CancellableStream();

        bool isCancelled() const noexcept   { return cancelled; }

    private:
        bool attached = false, cancelled = false;

        JUCE_DECLARE_NON_COPYABLE (CancellableStream)
    };

private:
    JobTracker() = delete;
};
