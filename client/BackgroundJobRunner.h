#pragma once

#include <juce_core/juce_core.h>

#include "client/ApiClient.h"

#include <functional>

//==============================================================================
/**
    Runs the background jobs that use an ApiClient, and joins them before the client goes.

    Each job runs on a thread of its own, or, when queued, on one of a few worker threads of
    its client; either way it is recorded against the ApiClient it uses. The client's owner
    calls cancelAndWaitForJobs (client) before the client goes: it cancels the client's open
    requests and downloads (ApiClient::cancelAllRequests), then returns only when every
    thread of a job of that client has ended and been joined. A join, rather than a thread
    that frees itself, is what proves that no thread is still running code of this library,
    so a host may unload the plug-in as soon as it has destroyed the processor.

    The jobs themselves (what they ask the client and where their results go) are the
    editor's BackgroundJobs; this part has no GUI code, so that the processor can call it
    from its destructor.
*/
class BackgroundJobRunner final
{
public:
    /** Runs a job on a new thread of its own, recorded against the client it uses. Call on
        the message thread. Returns false, running nothing, when no thread could be started
        or the client is already closing (ApiClient::isClosing). */
    static bool launch (ApiClient& client, std::function<void()> job);

    /** How many queued jobs of one client run at once. */
    static constexpr int maxQueuedWorkers = 4;

    /** Queues a job of a kind that may come by the thousand (one per cover of a long project
        list): at most maxQueuedWorkers of one client's queued jobs run at once, each on a
        worker thread that takes the next waiting job when its own is done and ends when none
        is left. Call on the message thread. Returns false, queueing nothing, when the client is
        already closing or no worker could be started. */
    static bool launchQueued (ApiClient& client, std::function<void()> job);

    /** Cancels the client's requests and downloads, drops its queued jobs that have not
        started, then waits until every job started for this client has finished and its
        thread has been joined. Call on the message thread before the client is destroyed.
        Returns at once when the client has no jobs. The wait does not give up: a cancelled
        request ends within about a second, and leaving a job running would let it use a
        destroyed client. */
    static void cancelAndWaitForJobs (ApiClient& client);

    /** Jobs started or queued for this client that have not finished yet (a finished job has
        released everything it held and posted its messages). */
    static int getNumRunningJobs (const ApiClient& client);

private:
    BackgroundJobRunner() = delete;
};
