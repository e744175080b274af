#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "client/ApiClient.h"
#include "editor/CoverDecoder.h"

#include <atomic>
#include <functional>
#include <memory>

//==============================================================================
/**
    The editor's service requests as background jobs.

    Each job makes one blocking call into the processor's ApiClient on a worker thread of its
    own (cover jobs: on one of the client's few queue workers) and posts its result to the message thread, where the receiving component's handler
    applies it. Start a job from the message thread by calling the function of its name:

        BackgroundJobs::signInJob        (loginPanel,  identifier, password, client);           -> handleLoginResult (const LoginResult&)
        BackgroundJobs::coverImageJob    (projectGrid, projectId, client);                      -> setCoverImage (int, const juce::Image&)
        BackgroundJobs::fetchProjectsJob (uploadPanel, username, loadNumber, client);           -> handleProjectsLoaded (int, const juce::Array<ProjectInfo>&, const juce::String&)
        BackgroundJobs::fetchIssuesJob   (uploadPanel, projectId, versionNumber, loadNumber, client);
                                                              -> handleIssuesLoaded (int, const juce::Array<IssueInfo>&, int, const juce::String&)
        BackgroundJobs::updateIssueJob   (uploadPanel, projectId, issueId, newStatus, changeNumber, client);
                                                              -> handleIssueStatusUpdated (int, bool, const juce::String&)
        BackgroundJobs::uploadJob        (uploadPanel, projectId, notes, audioFile, client, cancelFlag);
                                                              -> handleUploadProgress (float, const juce::String&) for each step,
                                                                 then handleUploadFinished (bool, int, const juce::String&)
        BackgroundJobs::signOutJob       (uploadPanel, client);                                 -> handleSignedOut()

    The receiver is any juce::Component with the handler named on the right. The function
    returns at once; the receiver shows its own waiting state.

    Why it is safe:
    - Results. A job holds a Component::SafePointer to its receiver, made on the message
      thread when the job starts, and tests it only on the message thread when its message
      arrives: a result, progress or signed-out message whose receiver was destroyed in the
      meantime is dropped there. A job never touches its receiver on the worker thread.
    - The cancel flag. It is shared (std::shared_ptr) by the upload panel and the upload job,
      so it lives until both are done with it; the panel raises it in its destructor and the
      upload stops at its next check with "Cancelled".
    - The client. Every job is recorded against the client it uses when it starts (on the
      message thread) by BackgroundJobRunner. Before the client's owner destroys it, it calls
      BackgroundJobRunner::cancelAndWaitForJobs (client): the client's open requests and
      downloads are cancelled, later requests fail at once, and the call returns only once every thread
      of a job of that client has ended and been joined. No job can then use the destroyed
      client, and no thread of ours is left running code of this library, so a host may
      unload the plug-in right after destroying the processor.
    - Queued messages hold only a SafePointer and their payload; they never refer to the
      processor or the client.
*/
class BackgroundJobs final
{
public:
    //==============================================================================
    /** The upload's cancel flag: shared by the panel that raises it and the job that reads it. */
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    static CancelFlag makeCancelFlag()      { return std::make_shared<std::atomic<bool>> (false); }

    //==============================================================================
    /** Signs in (ApiClient::login, which stores the token in the client on success) and posts
        loginResultMessage to the panel. The identifier is expected already trimmed; the
        password as typed. */
    template <typename Panel>
    static void signInJob (Panel& panel, const juce::String& identifier, const juce::String& password, ApiClient& client)
    {
        launch (client, [target = safe (panel), identifier, password, clientPtr = &client]() mutable
        {
            loginResultMessage (std::move (target), performLogin (*clientPtr, identifier, password));
        });
    }

    /** Asks the client for a project's cover address, downloads (at most 10 MiB) and decodes
        the image, scaled down to the grid's thumbnail in pixels, and posts coverImageMessage
        when an image came out; nothing otherwise. Cover jobs are queued: a few of one client
        run at once, whatever the length of the list (BackgroundJobRunner::launchQueued). */
    template <typename Grid>
    static void coverImageJob (Grid& grid, int projectId, ApiClient& client)
    {
        launchQueued (client, [target = safe (grid), projectId, clientPtr = &client,
                               thumbnailPixels = CoverDecoder::thumbnailPixelsFor (grid)]() mutable
        {
            auto image = downloadCover (*clientPtr, projectId, thumbnailPixels);

            if (image.isValid())
                coverImageMessage (std::move (target), projectId, std::move (image));
        });
    }

    /** Fetches the projects of the user name given (read on the message thread before the
        start; may be empty) and posts projectsLoadedMessage with the receiver's own number for
        the load, so that it can tell the answer to its latest load from older ones. */
    template <typename Panel>
    static void fetchProjectsJob (Panel& panel, const juce::String& username, int loadNumber, ApiClient& client)
    {
        launch (client, [target = safe (panel), username, loadNumber, clientPtr = &client]() mutable
        {
            juce::String error;
            auto projects = clientPtr->fetchProjects (username, error);
            projectsLoadedMessage (std::move (target), loadNumber, std::move (projects), std::move (error));
        });
    }

    /** Fetches the issues of one version of a project and posts issuesLoadedMessage with the
        receiver's own number for the load. */
    template <typename Panel>
    static void fetchIssuesJob (Panel& panel, int projectId, int versionNumber, int loadNumber, ApiClient& client)
    {
        launch (client, [target = safe (panel), projectId, versionNumber, loadNumber, clientPtr = &client]() mutable
        {
            juce::String error;
            auto issues = clientPtr->fetchIssues (projectId, versionNumber, error);
            issuesLoadedMessage (std::move (target), loadNumber, std::move (issues), projectId, std::move (error));
        });
    }

    /** Sends an issue's new status and posts issueStatusUpdatedMessage with the receiver's own
        number for the change, whether the service accepted it, and the error text. */
    template <typename Panel>
    static void updateIssueJob (Panel& panel, int projectId, int issueId, const juce::String& newStatus,
                                int changeNumber, ApiClient& client)
    {
        launch (client, [target = safe (panel), projectId, issueId, newStatus, changeNumber, clientPtr = &client]() mutable
        {
            juce::String error;
            const auto accepted = clientPtr->updateIssueStatus (projectId, issueId, newStatus, error);
            issueStatusUpdatedMessage (std::move (target), changeNumber, accepted, std::move (error));
        });
    }

    /** Runs ApiClient::createVersionAndUpload with a progress callback that posts one
        uploadProgressMessage per call, then posts uploadFinishedMessage. The job keeps its own
        reference to the cancel flag, so the flag outlives the job whatever happens to the
        panel. */
    template <typename Panel>
    static void uploadJob (Panel& panel, int projectId, const juce::String& notes, const juce::File& audioFile,
                           ApiClient& client, CancelFlag cancelFlag)
    {
        jassert (cancelFlag != nullptr);

        if (cancelFlag == nullptr)
            return;

        launch (client, [target = safe (panel), projectId, notes, audioFile, clientPtr = &client,
                         flag = std::move (cancelFlag)]() mutable
        {
            auto result = clientPtr->createVersionAndUpload (projectId, audioFile, notes,
                                                             uploadProgressCallback (target), *flag);

            uploadFinishedMessage (std::move (target), result.success, result.versionNumber, std::move (result.error));
        });
    }

    /** Signs out (ApiClient::logout: a request only when a token is held, then the token is
        cleared) and always posts signedOutMessage. */
    template <typename Panel>
    static void signOutJob (Panel& panel, ApiClient& client)
    {
        launch (client, [target = safe (panel), clientPtr = &client]() mutable
        {
            clientPtr->logout();
            signedOutMessage (std::move (target));
        });
    }

    //==============================================================================
    // The bodies that run on the worker threads.

    /** The sign-in call of signInJob. */
    static LoginResult performLogin (ApiClient& client, const juce::String& identifier, const juce::String& password);

    /** The body of coverImageJob: cover address, download, decoding and scaling down until
        the shorter side is thumbnailPixels (0: kept as decoded). An invalid image when any
        step failed. The download is one of the client's streams, so
        BackgroundJobRunner::cancelAndWaitForJobs ends it with the client's requests. */
    static juce::Image downloadCover (ApiClient& client, int projectId, int thumbnailPixels = 0);

    /** The time limits of a cover download: connecting and any stall without data (as for
        the service's requests, ApiClient::requestTimeoutMs), and the whole download from
        connecting to the last byte. */
    struct CoverTimeLimits
    {
        int connectAndStallMs = ApiClient::requestTimeoutMs;
        int totalMs = 60000;
    };

    /** Adjustable so tests can prove the bounds; applies to downloads started afterwards. */
    static void setCoverTimeLimits (CoverTimeLimits limits) noexcept;
    static CoverTimeLimits getCoverTimeLimits() noexcept;

    /** The progress callback of an upload: every call posts one uploadProgressMessage. */
    template <typename Panel>
    static ApiClient::ProgressCallback uploadProgressCallback (juce::Component::SafePointer<Panel> target)
    {
        return [target] (float fraction, const juce::String& text)
        {
            uploadProgressMessage (target, fraction, text);
        };
    }

    //==============================================================================
    // The posted messages. Each owns its payload, runs on the message thread and reaches
    // its receiver only when the receiver still exists.

    template <typename Panel>
    static void loginResultMessage (juce::Component::SafePointer<Panel> target, LoginResult result)
    {
        post (std::move (target), [result = std::move (result)] (Panel& p) { p.handleLoginResult (result); });
    }

    template <typename Grid>
    static void coverImageMessage (juce::Component::SafePointer<Grid> target, int projectId, juce::Image image)
    {
        post (std::move (target), [projectId, image = std::move (image)] (Grid& g) { g.setCoverImage (projectId, image); });
    }

    template <typename Panel>
    static void projectsLoadedMessage (juce::Component::SafePointer<Panel> target, int loadNumber,
                                       juce::Array<ProjectInfo> projects, juce::String error)
    {
        post (std::move (target), [loadNumber, projects = std::move (projects), error = std::move (error)] (Panel& p)
        {
            p.handleProjectsLoaded (loadNumber, projects, error);
        });
    }

    template <typename Panel>
    static void issuesLoadedMessage (juce::Component::SafePointer<Panel> target, int loadNumber,
                                     juce::Array<IssueInfo> issues, int projectId, juce::String error)
    {
        post (std::move (target), [loadNumber, issues = std::move (issues), projectId, error = std::move (error)] (Panel& p)
        {
            p.handleIssuesLoaded (loadNumber, issues, projectId, error);
        });
    }

    template <typename Panel>
    static void issueStatusUpdatedMessage (juce::Component::SafePointer<Panel> target, int changeNumber, bool accepted, juce::String error)
    {
        post (std::move (target), [changeNumber, accepted, error = std::move (error)] (Panel& p)
        {
            p.handleIssueStatusUpdated (changeNumber, accepted, error);
        });
    }

    template <typename Panel>
    static void uploadProgressMessage (juce::Component::SafePointer<Panel> target, float fraction, juce::String text)
    {
        post (std::move (target), [fraction, text = std::move (text)] (Panel& p) { p.handleUploadProgress (fraction, text); });
    }

    template <typename Panel>
    static void uploadFinishedMessage (juce::Component::SafePointer<Panel> target, bool success, int versionNumber, juce::String error)
    {
        post (std::move (target), [success, versionNumber, error = std::move (error)] (Panel& p)
        {
            p.handleUploadFinished (success, versionNumber, error);
        });
    }

    template <typename Panel>
    static void signedOutMessage (juce::Component::SafePointer<Panel> target)
    {
        post (std::move (target), [] (Panel& p) { p.handleSignedOut(); });
    }

    //==============================================================================
    // Starting, tracking and ending jobs.

    /** Runs a job on a thread of its own through BackgroundJobRunner, recorded against the
        client it uses. Call on the message thread. False when nothing was started (no thread,
        or the client is closing); the receiver then keeps its waiting state. */
    static bool launch (ApiClient& client, std::function<void()> job);

    /** Queues a job through BackgroundJobRunner::launchQueued: it runs on one of the client's
        few queue workers when its turn comes. Call on the message thread. */
    static bool launchQueued (ApiClient& client, std::function<void()> job);

    /** Posts a callable that runs on the message thread with the receiver, only if the
        receiver still exists then. */
    template <typename Target, typename Handler>
    static void post (juce::Component::SafePointer<Target> target, Handler&& handler)
    {
        juce::MessageManager::callAsync ([target = std::move (target), handler = std::forward<Handler> (handler)]() mutable
        {
            if (auto* receiver = target.getComponent())
                handler (*receiver);
        });
    }

private:
    template <typename Target>
    static juce::Component::SafePointer<Target> safe (Target& target)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        return juce::Component::SafePointer<Target> (&target);
    }

    BackgroundJobs() = delete;
};
