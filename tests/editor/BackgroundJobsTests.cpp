// The background jobs against the scripted service: what each job posts and in which order,
// that nothing reaches a receiver that is gone, that the shared cancel flag stops an upload
// whose panel was destroyed, and that waiting for a client's jobs ends even when the
// service never answers.

#include "editor/BackgroundJobs.h"
#include "client/BackgroundJobRunner.h"
#include "processor/PluginProcessor.h"
#include "fakeservice/FakeWebService.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>


using kelvaron::test::FakeWebService;
using kelvaron::test::ScriptedReply;
using kelvaron::test::pumpMessagesFor;
using kelvaron::test::pumpMessagesUntil;
using ::testing::ElementsAre;

namespace
{
    //==============================================================================
    /** What reached a receiver, one line per handler call. Kept outside the receiver so that
        it can be read after the receiver is gone. */
    using EventLog = std::shared_ptr<std::vector<std::string>>;

    /** Stands in for the panels: every handler the jobs call, each writing one line. Like the
        upload panel it raises its cancel flag when it is destroyed. */
    class StandInReceiver final : public juce::Component
    {
    public:
        explicit StandInReceiver (EventLog logToUse) : log (std::move (logToUse)) {}
        // The job holds its own reference to this same flag, so it can still read the raised value
        // after the panel's memory is gone.
        ~StandInReceiver() override                  { cancelUpload->store (true); }

        void handleLoginResult (const LoginResult& r)
        {
            // The success flag is cast to int so it prints as 1 or 0, and empty fields print as
            // "token= user= error=", so tests can match whole lines.
            add ("login " + juce::String ((int) r.success) + " token=" + r.sessionToken
                 + " user=" + r.username + " error=" + r.error);
        }

        // The load number is echoed so tests can check that the job hands back the number it was
        // given at the start. Projects are rendered as id:songName:vN, for example "3:Tide:v4".
        void handleProjectsLoaded (int loadNumber, const juce::Array<ProjectInfo>& projects, const juce::String& error)
        {
            juce::StringArray names;

            for (auto& p : projects)
                names.add (juce::String (p.id) + ":" + p.songName + ":v" + juce::String (p.versionNumber));

            add ("projects " + juce::String (loadNumber) + " [" + names.joinIntoString (",") + "] error=" + error);
        }

        // Each issue is rendered as id:status, for example "11:DONE". The project id is echoed
        // even when the list is empty.
        void handleIssuesLoaded (int loadNumber, const juce::Array<IssueInfo>& issues, int projectId, const juce::String& error)
        {
            juce::StringArray items;

            for (auto& i : issues)
                items.add (juce::String (i.id) + ":" + i.status);

            add ("issues " + juce::String (loadNumber) + " [" + items.joinIntoString (",") + "] project=" + juce::String (projectId) + " error=" + error);
        }

        void handleIssueStatusUpdated (int changeNumber, bool accepted, const juce::String& error)
        {
            add ("issue change " + juce::String (changeNumber) + " accepted=" + juce::String ((int) accepted) + " error=" + error);
        }

        // The fraction is printed with two decimals, so 0.9 becomes "0.90" and 1 becomes "1.00".
        void handleUploadProgress (float fraction, const juce::String& text)
        {
            add ("progress " + juce::String (fraction, 2) + " " + text);
        }

        void handleUploadFinished (bool success, int versionNumber, const juce::String& error)
        {
            add ("finished " + juce::String ((int) success) + " v" + juce::String (versionNumber) + " error=" + error);
        }

        void handleSignedOut()                                      { add ("signed out"); }

        // Only the decoded image's size is logged, for example "cover 1 3x2".
        void setCoverImage (int projectId, const juce::Image& image)
        {
            add ("cover " + juce::String (projectId) + " " + juce::String (image.getWidth()) + "x" + juce::String (image.getHeight()));
        }

        // This is a shared pointer to an atomic bool. The upload job keeps its own copy, and the
        // destructor raises it.
        BackgroundJobs::CancelFlag cancelUpload = BackgroundJobs::makeCancelFlag();

    private:
        // Every handler funnels through here. The EXPECT makes any delivery off the message thread
        // fail the test that triggered it.
        void add (const juce::String& line)
        {
            // Handlers run on the message thread only.
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            log->push_back (line.toStdString());
        }

        EventLog log;
    };

    //==============================================================================
    class BackgroundJobsTest : public ::testing::Test
    {
    protected:
        // The fixture's client points at the scripted service and is signed in as "token-1", so
        // calls that need a session are sent with that token.
        void SetUp() override
        {
            ASSERT_TRUE (service.isRunning());
            client->setServerUrl (service.getBaseUrl());
            client->setSessionToken ("token-1");
        }

        // One test destroys the client itself, hence the null check. Otherwise no job is left
        // running against the services or the log once they are torn down.
        void TearDown() override
        {
            if (client != nullptr)
                BackgroundJobRunner::cancelAndWaitForJobs (*client);
        }

        /** Waits for the client's jobs to end WITHOUT running the message loop, so that their
            messages are still queued afterwards. */
        bool waitForJobsWithoutDelivering (int timeoutMs = 10000)
        {
            // A steady clock keeps the deadline unaffected by changes to the wall clock.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

            // This polls the runner's count every 2 ms. It returns false if jobs are still running
            // when the deadline passes.
            while (BackgroundJobRunner::getNumRunningJobs (*client) > 0)
            {
                if (std::chrono::steady_clock::now() > end)
                    return false;

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }

            return true;
        }

        // This pumps the message loop until no job of the client is running, then pumps 50 ms more
        // so that results posted just before a job ended are delivered too. The comma expression
        // turns that extra pump into a plain true.
        bool deliverUntilJobsEnd()
        {
            return pumpMessagesUntil ([this] { return BackgroundJobRunner::getNumRunningJobs (*client) == 0; })
                && (pumpMessagesFor (50), true);
        }

        // The content only needs to exist as bytes to upload. It is a short text with a WAV-like
        // header and is never decoded.
        juce::File makeAudioFile()
        {
            auto file = kelvaron::test::getSandboxHome().getChildFile ("take.wav");
            file.replaceWithText ("RIFF....WAVEfmt ");
            return file;
        }

        // service answers the API paths. storage stands for the separate host that upload
        // redirects and cover addresses point to.
        FakeWebService service;
        FakeWebService storage;
        // The client is held by a unique_ptr so a test can destroy it while the fixture lives.
        std::unique_ptr<ApiClient> client = std::make_unique<ApiClient>();
        EventLog log = std::make_shared<std::vector<std::string>>();
    };
}

//==============================================================================
TEST_F (BackgroundJobsTest, SignInPostsTheResultAndStoresTheTokenInTheClient)
{
    // The login reply carries only the token. The user name in the expected result comes from the
    // profile reply.
    service.setReply ("POST", "/api/auth/login", ScriptedReply::json (200, R"({"session_token":"tok-9"})"));
    service.setReply ("GET", "/api/users/profile", ScriptedReply::json (200, R"({"username":"mira"})"));
    // The stored token is cleared first, so the later "tok-9" can only have been written by the
    // job.
    client->setSessionToken ({});

    StandInReceiver panel (log);
    // A password with inner and trailing spaces checks that it is sent unchanged, not trimmed.
    BackgroundJobs::signInJob (panel, "mira@example.org", "pa ss ", *client);

    ASSERT_TRUE (deliverUntilJobsEnd());
    EXPECT_THAT (*log, ElementsAre ("login 1 token=tok-9 user=mira error="));
    EXPECT_EQ (client->getSessionToken(), "tok-9");

    const auto login = service.getRequestsTo ("POST", "/api/auth/login");
    ASSERT_EQ (login.size(), 1u);
    EXPECT_THAT (login[0].getBodyText().toStdString(), ::testing::HasSubstr ("\"pa ss \""));
}

TEST_F (BackgroundJobsTest, FetchProjectsSendsTheUserNameGivenAtTheStartAndPostsListThenError)
{
    struct Case { const char* username; const char* path; int status; const char* body; const char* expected; };

    // In the first case the project without versions is expected as v1. In the second, an empty
    // user name still requests the path ending in a slash. In the third, the error status gives an
    // empty list plus an error text.
    const Case cases[] = {
        { "mira", "/api/projects/user/mira", 200,
          R"([{"id":3,"songName":"Tide","versions":[{"versionNumber":4}]},{"id":1,"songName":"Ash"}])",
          "projects 41 [3:Tide:v4,1:Ash:v1] error=" },
        { "", "/api/projects/user/", 200, "[]", "projects 41 [] error=" },
        { "mira", "/api/projects/user/mira", 500, "", "projects 41 [] error=Failed to fetch projects (HTTP 500)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        // Service replies, recorded requests and the log are shared across iterations, so each
        // case starts from a clean state.
        service.clearReplies();
        service.clearRequests();
        log->clear();
        service.setReply ("GET", c.path, ScriptedReply::json (c.status, c.body));

        StandInReceiver panel (log);
        // The load number 41 must come back unchanged in the posted result.
        BackgroundJobs::fetchProjectsJob (panel, c.username, 41, *client);

        ASSERT_TRUE (deliverUntilJobsEnd());
        EXPECT_THAT (*log, ElementsAre (c.expected));
        EXPECT_EQ (service.getRequestsTo ("GET", c.path).size(), 1u);
    }
}

TEST_F (BackgroundJobsTest, FetchIssuesPostsListProjectIdAndError)
{
    // Issue 12 has no stateAtVersion and is expected with status OPEN.
    service.setReply ("GET", "/api/projects/7/versions/2/issues",
                      ScriptedReply::json (200, R"([{"id":11,"stateAtVersion":{"status":"DONE"}},{"id":12}])"));
    // A 404 posts an empty list. The project id is kept, and the error text mentions the status.
    service.setReply ("GET", "/api/projects/8/versions/1/issues", ScriptedReply::json (404, ""));

    StandInReceiver panel (log);
    BackgroundJobs::fetchIssuesJob (panel, 7, 2, 5, *client);
    ASSERT_TRUE (deliverUntilJobsEnd());
    // Each job is delivered before the next starts, so the log order is fixed.
    BackgroundJobs::fetchIssuesJob (panel, 8, 1, 6, *client);
    ASSERT_TRUE (deliverUntilJobsEnd());

    ASSERT_EQ (log->size(), 2u);
    EXPECT_EQ ((*log)[0], "issues 5 [11:DONE,12:OPEN] project=7 error=");
    EXPECT_THAT ((*log)[1], ::testing::StartsWith ("issues 6 [] project=8 error="));
    EXPECT_THAT ((*log)[1], ::testing::HasSubstr ("404"));
}

TEST_F (BackgroundJobsTest, UpdateIssueSendsTheChangeAndPostsItsNumberWithTheOutcome)
{
    struct Case { int changeNumber; ScriptedReply reply; const char* expected; };

    // A 204 without a body and a 200 both count as accepted. For the 500 the error text does not
    // include the reply's message field.
    const Case cases[] = {
        { 4, ScriptedReply::empty (204),                         "issue change 4 accepted=1 error=" },
        { 5, ScriptedReply::json (200, "{}"),                    "issue change 5 accepted=1 error=" },
        { 6, ScriptedReply::json (500, R"({"message":"no"})"),   "issue change 6 accepted=0 error=Failed to update issue (HTTP 500)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        log->clear();
        service.clearRequests();
        service.setReply ("PATCH", "/api/projects/7/issues/12", c.reply);

        StandInReceiver panel (log);
        // The new status "REJECTED" must appear in the PATCH body, checked below.
        BackgroundJobs::updateIssueJob (panel, 7, 12, "REJECTED", c.changeNumber, *client);

        ASSERT_TRUE (deliverUntilJobsEnd());
        EXPECT_THAT (*log, ElementsAre (c.expected));

        const auto patches = service.getRequestsTo ("PATCH", "/api/projects/7/issues/12");
        ASSERT_EQ (patches.size(), 1u);
        EXPECT_THAT (patches[0].getBodyText().toStdString(), ::testing::HasSubstr ("REJECTED"));
    }
}

TEST_F (BackgroundJobsTest, SignOutPostsSignedOutWithOrWithoutAToken)
{
    // Logout is answered with 500, yet "signed out" is still expected: the server's failure does
    // not block signing out locally.
    service.setReply ("POST", "/api/auth/logout", ScriptedReply::json (500, ""));

    struct Case { const char* token; size_t expectedRequests; };

    // Without a token no logout request is sent. With one, exactly one is sent. Either way the
    // client's token ends empty.
    for (const auto& c : { Case { "", 0 }, Case { "token-2", 1 } })
    {
        SCOPED_TRACE (c.token);
        service.clearRequests();
        log->clear();
        client->setSessionToken (c.token);

        StandInReceiver panel (log);
        BackgroundJobs::signOutJob (panel, *client);

        ASSERT_TRUE (deliverUntilJobsEnd());
        EXPECT_THAT (*log, ElementsAre ("signed out"));
        EXPECT_EQ (service.getRequestsTo ("POST", "/api/auth/logout").size(), c.expectedRequests);
        EXPECT_TRUE (client->getSessionToken().isEmpty());
    }
}

//==============================================================================
TEST_F (BackgroundJobsTest, SuccessfulUploadPostsFiveProgressMessagesBeforeTheResult)
{
    ASSERT_TRUE (storage.isRunning());
    // This is the full chain. Creating the version returns number 12, and the audio request is
    // redirected to storage. Storage accepts the PUT, then finalize succeeds. Each step posts a
    // fixed progress fraction.
    service.setReply ("POST", "/api/projects/7/versions", ScriptedReply::json (201, R"({"versionNumber":12})"));
    service.setReply ("PUT", "/api/projects/7/versions/12/audio",
                      ScriptedReply::redirect (302, storage.getBaseUrl() + "/bucket/take.wav"));
    storage.setReply ("PUT", "/bucket/take.wav", ScriptedReply::empty (200));
    service.setReply ("POST", "/api/projects/7/versions/12/audio/finalize", ScriptedReply::json (200, "{}"));

    StandInReceiver panel (log);
    // The panel's own flag is passed in, so destroying the panel would cancel this upload.
    BackgroundJobs::uploadJob (panel, 7, "notes", makeAudioFile(), *client, panel.cancelUpload);

    ASSERT_TRUE (deliverUntilJobsEnd());
    EXPECT_THAT (*log, ElementsAre ("progress 0.05 Creating version...",
                                    "progress 0.15 Requesting upload URL...",
                                    "progress 0.25 Uploading audio...",
                                    "progress 0.90 Finalizing...",
                                    "progress 1.00 Done!",
                                    "finished 1 v12 error="));
}

TEST_F (BackgroundJobsTest, FailedUploadPostsTheProgressReachedThenTheError)
{
    service.setReply ("POST", "/api/projects/7/versions", ScriptedReply::json (201, R"({"versionNumber":12})"));
    // A 200 where a redirect is expected fails the upload. Progress therefore stops at 0.15 and
    // the error names the status received.
    service.setReply ("PUT", "/api/projects/7/versions/12/audio", ScriptedReply::empty (200));

    StandInReceiver panel (log);
    BackgroundJobs::uploadJob (panel, 7, {}, makeAudioFile(), *client, panel.cancelUpload);

    ASSERT_TRUE (deliverUntilJobsEnd());
    EXPECT_THAT (*log, ElementsAre ("progress 0.05 Creating version...",
                                    "progress 0.15 Requesting upload URL...",
                                    "finished 0 v0 error=Expected redirect for upload URL, got HTTP 200"));
}

TEST_F (BackgroundJobsTest, CancelFlagRaisedDuringARequestStopsTheUploadAtTheNextCheck)
{
    // The version request is answered late, so the flag is raised while it runs.
    service.setReply ("POST", "/api/projects/7/versions",
                      ScriptedReply::json (201, R"({"versionNumber":12})").withDelay (700));

    StandInReceiver panel (log);
    BackgroundJobs::uploadJob (panel, 7, {}, makeAudioFile(), *client, panel.cancelUpload);

    // The test waits until the request has reached the service, so the flag goes up during the
    // request rather than before the job starts it.
    ASSERT_TRUE (service.waitForRequests (1));
    panel.cancelUpload->store (true);

    ASSERT_TRUE (deliverUntilJobsEnd());
    // The job checks the flag after the version request returns. It posts "Cancelled" and sends
    // nothing further, hence a single request.
    EXPECT_THAT (*log, ElementsAre ("progress 0.05 Creating version...", "finished 0 v0 error=Cancelled"));
    EXPECT_EQ (service.getNumRequests(), 1);
}

TEST_F (BackgroundJobsTest, DestroyingThePanelDuringAnUploadCancelsItAndNothingReachesThePanel)
{
    service.setReply ("POST", "/api/projects/7/versions",
                      ScriptedReply::json (201, R"({"versionNumber":12})").withDelay (700));

    auto panel = std::make_unique<StandInReceiver> (log);
    // A weak_ptr lets the test watch the flag without keeping it alive itself.
    std::weak_ptr<std::atomic<bool>> flagSeenByTheJob = panel->cancelUpload;
    BackgroundJobs::uploadJob (*panel, 7, {}, makeAudioFile(), *client, panel->cancelUpload);

    ASSERT_TRUE (service.waitForRequests (1));
    // The destructor raises the flag while the delayed version request is still running.
    panel.reset();

    // The panel is gone; the job still holds the flag, which the panel's destructor raised.
    {
        // The lock can only succeed because the job still holds a reference to the flag.
        const auto flag = flagSeenByTheJob.lock();
        ASSERT_NE (flag, nullptr);
        EXPECT_TRUE (flag->load());
    }

    ASSERT_TRUE (deliverUntilJobsEnd());
    pumpMessagesFor (100);

    // Even the "Creating version" progress, posted before the panel went, must not be delivered.
    EXPECT_TRUE (log->empty());
    EXPECT_EQ (service.getNumRequests(), 1);         // no upload-address request followed
    EXPECT_TRUE (flagSeenByTheJob.expired());        // released with the job
}

//==============================================================================
TEST_F (BackgroundJobsTest, AResultNeverReachesAReceiverDestroyedBeforeItArrives)
{
    // The 300 ms delay leaves time to destroy the receiver while the request is still running.
    service.setReply ("GET", "/api/projects/user/mira", ScriptedReply::json (200, R"([{"id":1}])").withDelay (300));

    enum class When { whileTheRequestRuns, afterTheResultWasPosted };

    // The receiver is destroyed either before the result is posted or after it is queued but not
    // yet delivered. Neither case may reach it.
    for (auto when : { When::whileTheRequestRuns, When::afterTheResultWasPosted })
    {
        SCOPED_TRACE ((int) when);
        log->clear();
        service.clearRequests();

        auto panel = std::make_unique<StandInReceiver> (log);
        BackgroundJobs::fetchProjectsJob (*panel, "mira", 1, *client);

        if (when == When::whileTheRequestRuns)
        {
            // Destroying only after the request has arrived ensures the job is mid-request.
            ASSERT_TRUE (service.waitForRequests (1));
            panel.reset();
        }
        else
        {
            // The message is in the queue when the receiver goes.
            ASSERT_TRUE (waitForJobsWithoutDelivering());
            panel.reset();
        }

        ASSERT_TRUE (deliverUntilJobsEnd());
        pumpMessagesFor (100);
        EXPECT_TRUE (log->empty());
    }
}

TEST_F (BackgroundJobsTest, ProgressMessagesQueuedForADestroyedPanelAreDropped)
{
    // The 500 makes the upload fail after its first step, so a progress message and a finished
    // message are both queued before the panel is destroyed.
    service.setReply ("POST", "/api/projects/7/versions", ScriptedReply::json (500, ""));

    auto panel = std::make_unique<StandInReceiver> (log);
    BackgroundJobs::uploadJob (*panel, 7, {}, makeAudioFile(), *client, panel->cancelUpload);

    // No messages are delivered here, so both of them are still queued when the panel goes.
    ASSERT_TRUE (waitForJobsWithoutDelivering());
    panel.reset();

    pumpMessagesFor (100);
    EXPECT_TRUE (log->empty());
}

//==============================================================================
TEST_F (BackgroundJobsTest, CoverJobPostsOnlyADecodedImage)
{
    // This builds a blank 3x2 ARGB image as PNG bytes in memory, so the first cover has a valid
    // image to decode.
    juce::MemoryOutputStream png;
    {
        juce::Image image (juce::Image::ARGB, 3, 2, true);
        juce::PNGImageFormat().writeImageToStream (image, png);
    }

    storage.setReply ("GET", "/covers/1.png",
                      ScriptedReply { 200, std::string ((const char*) png.getData(), png.getDataSize()), "image/png" });
    // The data is labelled as PNG but fails to decode, so nothing must be posted for it.
    storage.setReply ("GET", "/covers/2.png", ScriptedReply { 200, "not an image", "image/png" });

    struct Case { int projectId; juce::String url; const char* expected; };

    const Case cases[] = {
        { 1, storage.getBaseUrl() + "/covers/1.png", "cover 1 3x2" },
        { 2, storage.getBaseUrl() + "/covers/2.png", nullptr },
        { 3, "", nullptr },
        { 4, "file:///etc/hostname", nullptr },
    };

    // Each project's cover endpoint answers with JSON holding the address. JSON::toString quotes
    // and escapes it.
    for (const auto& c : cases)
        service.setReply ("GET", "/api/projects/" + juce::String (c.projectId) + "/cover",
                          ScriptedReply::json (200, "{\"url\":" + juce::JSON::toString (juce::var (c.url)) + "}"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.projectId);
        log->clear();

        StandInReceiver grid (log);
        BackgroundJobs::coverImageJob (grid, c.projectId, *client);
        ASSERT_TRUE (deliverUntilJobsEnd());

        if (c.expected != nullptr)
            EXPECT_THAT (*log, ElementsAre (c.expected));
        else
            EXPECT_TRUE (log->empty());
    }

    // Only covers 1 and 2 were requested from storage.
    EXPECT_EQ (storage.getNumRequests(), 2);   // never a request for the file:// address
}

//==============================================================================
TEST_F (BackgroundJobsTest, WaitingForTheClientsJobsEndsEvenWhenNothingAnswers)
{
    // Every request of the client and the cover download hang; only cancelling ends them.
    service.setReply ("GET", "/api/projects/user/mira", ScriptedReply::silence());
    // silence() holds a request without answering, so each job blocks until it is cancelled.
    service.setReply ("POST", "/api/auth/login", ScriptedReply::silence());
    service.setReply ("GET", "/api/projects/5/cover",
                      ScriptedReply::json (200, "{\"url\":\"" + storage.getBaseUrl() + "/covers/5.png\"}"));
    storage.setReply ("GET", "/covers/5.png", ScriptedReply::silence());

    StandInReceiver panel (log);
    BackgroundJobs::fetchProjectsJob (panel, "mira", 1, *client);
    BackgroundJobs::signInJob (panel, "mira", "pw", *client);
    BackgroundJobs::coverImageJob (panel, 5, *client);

    // This waits until the two API requests and the cover download are all held, so all three jobs
    // are blocked inside requests.
    ASSERT_TRUE (service.waitForHeldRequests (2));
    ASSERT_TRUE (storage.waitForHeldRequests (1));
    EXPECT_EQ (BackgroundJobRunner::getNumRunningJobs (*client), 3);

    // The call returns only after every job of this client has ended.
    BackgroundJobRunner::cancelAndWaitForJobs (*client);

    EXPECT_EQ (BackgroundJobRunner::getNumRunningJobs (*client), 0);
    // Results already posted must not need the client to be delivered.
    client.reset();    // no job can touch it any more

    // The jobs ended as failures; their results still arrive while the receiver lives.
    pumpMessagesFor (200);
    // A cancelled request shows up as HTTP -1. The failed cover job posts nothing, so only two
    // lines arrive, in whichever order the jobs finished.
    EXPECT_THAT (*log, ::testing::UnorderedElementsAre (::testing::StartsWith ("projects 1 [] error=Failed to fetch projects (HTTP -1)"),
                                                        ::testing::StartsWith ("login 0 token= user= error=")));
}

TEST_F (BackgroundJobsTest, NoJobStartsForAClientThatIsClosing)
{
    // After cancelAllRequests the client counts as closing, so launch refuses new jobs.
    client->cancelAllRequests();

    StandInReceiver panel (log);
    // launch returns false when it does not start the job.
    EXPECT_FALSE (BackgroundJobs::launch (*client, [] {}));
    // The job helpers go through the same refusal: no request is sent and nothing is posted.
    BackgroundJobs::fetchProjectsJob (panel, "mira", 1, *client);

    EXPECT_EQ (BackgroundJobRunner::getNumRunningJobs (*client), 0);
    pumpMessagesFor (100);
    EXPECT_TRUE (log->empty());
    EXPECT_EQ (service.getNumRequests(), 0);
}

//==============================================================================
TEST_F (BackgroundJobsTest, TheMessageThreadMaySetTheClientWhileJobsReadAndWriteItsToken)
{
    // Run under the thread sanitizer this shows that the token written by the sign-in and
    // sign-out jobs and the values set on the message thread never race.
    service.setReply ("POST", "/api/auth/login", ScriptedReply::json (200, R"({"session_token":"tok-9"})").withDelay (50));
    // The login reply is delayed by 50 ms so the sign-in job is still working while the message
    // thread keeps rewriting the client.
    service.setReply ("GET", "/api/users/profile", ScriptedReply::json (200, R"({"username":"mira"})"));
    service.setReply ("POST", "/api/auth/logout", ScriptedReply::empty (204));

    StandInReceiver panel (log);
    BackgroundJobs::signInJob (panel, "mira", "pw", *client);
    BackgroundJobs::signOutJob (panel, *client);
    BackgroundJobs::fetchProjectsJob (panel, "mira", 1, *client);

    int rounds = 0;

    // Every pump round sets a new server address (with a trailing slash) and alternates between
    // two tokens. The loop stops once all three results are logged.
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        client->setServerUrl (service.getBaseUrl() + "/");
        client->setSessionToken ("set-on-the-message-thread-" + juce::String (rounds++ % 2));
        return log->size() == 3;
    }));

    // The jobs run concurrently, so their results may arrive in any order.
    EXPECT_THAT (*log, ::testing::UnorderedElementsAre (::testing::StartsWith ("login 1 token=tok-9"),
                                                        "signed out",
                                                        ::testing::StartsWith ("projects 1 [")));
    // This shows the predicate ran at least once, so the message thread did write while the jobs
    // ran.
    EXPECT_GT (rounds, 0);
}

TEST_F (BackgroundJobsTest, DestroyingTheProcessorEndsTheJobsOfItsClientFirst)
{
    // The processor's own client, pointed at a service that never answers.
    service.setReply ("GET", "/api/projects/user/mira", ScriptedReply::silence());

    // The processor owns the apiClient used below.
    auto processor = std::make_unique<KelvaronAudioProcessor>();
    processor->apiClient.setServerUrl (service.getBaseUrl());
    processor->apiClient.setSessionToken ("token-1");

    StandInReceiver panel (log);
    BackgroundJobs::fetchProjectsJob (panel, "mira", 1, processor->apiClient);
    // The processor is only destroyed after the request is held, so a job is mid-request when it
    // goes.
    ASSERT_TRUE (service.waitForHeldRequests (1));

    // The test title's claim is checked here: destruction ends the client's jobs before the client
    // is destroyed.
    processor.reset();

    // The job ended (as a failed request) before its client went; its result is queued.
    EXPECT_TRUE (log->empty());
    // The failed result was queued before the client went and is delivered once messages are
    // pumped.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! log->empty(); }));
    EXPECT_THAT (*log, ElementsAre ("projects 1 [] error=Failed to fetch projects (HTTP -1)"));
    EXPECT_EQ (service.getNumRequests(), 1);
}

//==============================================================================
namespace
{
    /** Threads of this process; -1 where the system does not tell. */
    int countThreads()
    {
       #if JUCE_LINUX
        // On Linux each thread of the process is a directory under /proc/self/task.
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
       #else
        return -1;
       #endif
    }
}

TEST_F (BackgroundJobsTest, TwoThousandCoversCostAFewThreadsAndDestroyingTheProcessorDoesNotWaitForThem)
{
    // Every cover address is answered only when released, so the whole list stays queued.
    constexpr int numCovers = 2000;
    // maxQueuedWorkers is the most threads the runner uses for the queued jobs.
    constexpr auto workers = BackgroundJobRunner::maxQueuedWorkers;

    // Every cover endpoint is held unanswered, so each job that starts blocks its worker.
    for (int id = 1; id <= numCovers; ++id)
        service.setReply ("GET", "/api/projects/" + juce::String (id) + "/cover", ScriptedReply::silence());

    auto processor = std::make_unique<KelvaronAudioProcessor>();
    processor->apiClient.setServerUrl (service.getBaseUrl());
    processor->apiClient.setSessionToken ("token-1");

    StandInReceiver grid (log);

    // The first few take every worker there is; the rest of the list adds no thread at all.
    for (int id = 1; id <= workers; ++id)
        BackgroundJobs::coverImageJob (grid, id, processor->apiClient);

    // The thread count is taken only once all workers are busy, as the baseline for the check
    // below.
    ASSERT_TRUE (service.waitForHeldRequests (workers));
    const auto threadsWithAllWorkers = countThreads();

    // The remaining 2000 minus workers jobs can only wait in the queue.
    for (int id = workers + 1; id <= numCovers; ++id)
        BackgroundJobs::coverImageJob (grid, id, processor->apiClient);

    // Queued jobs count as running, so the total is all 2000.
    EXPECT_EQ (BackgroundJobRunner::getNumRunningJobs (processor->apiClient), numCovers);

    // A thread per queued job would add about two thousand. A few may come and go meanwhile
    // for reasons of their own (the sanitizers' helpers, the scripted service), hence the slack.
    if (threadsWithAllWorkers > 0)
    {
        // The 16 threads of slack allow for unrelated helper threads while still catching one
        // thread per job.
        EXPECT_LE (countThreads(), threadsWithAllWorkers + 16);
    }

    // The workers' requests are never answered: destroying the processor ends them, and the
    // queued jobs are dropped, not worked through (none of them reaches the service).
    processor.reset();
    pumpMessagesFor (100);
    // Cover jobs post only a decoded image, so the failed and dropped ones leave the log empty.
    EXPECT_TRUE (log->empty());
    // Only the requests the workers had already sent reached the service.
    EXPECT_EQ (service.getNumRequests(), workers) << "no queued cover reached the service";
}
