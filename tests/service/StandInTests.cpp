// The stand-in's own rules: what it refuses, that a version only shows once its audio has been
// stored and finalised, what a restart on the same data folder keeps, and a port in use.

#include "StandInService.h"
#include "client/ApiClient.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <sys/stat.h>
#endif

using kelvaron::standin::StandInService;

namespace
{
    /** One raw request, for the cases the client itself never sends. */
    int send (const juce::String& method, const juce::String& address, const juce::String& headers,
              const juce::String& body = {})
    {
        juce::WebInputStream stream (juce::URL (address).withPOSTData (juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8())),
                                     true);
        stream.withCustomRequestCommand (method).withExtraHeaders (headers).withNumRedirectsToFollow (0);

        if (! stream.connect (nullptr) || stream.getStatusCode() <= 0)
            return -1;

        return stream.getStatusCode();
    }

    struct StandIn : public ::testing::Test
    {
        StandIn()
        {
            StandInService::Options options;
            options.port = 0;
            service = std::make_unique<StandInService> (options);
            client.setServerUrl (service->getBaseUrl());
            signedIn = client.login (service->getDemoUsername(), service->getDemoPassword()).success;
        }

        juce::String bearer() const     { return "Authorization: Bearer " + client.getSessionToken(); }

        std::unique_ptr<StandInService> service;
        ApiClient client;
        bool signedIn = false;
    };
}

TEST_F (StandIn, RefusesWhatTheServiceWouldRefuse)
{
    ASSERT_TRUE (signedIn);
    const auto api = service->getBaseUrl() + "/api";
    const auto json = juce::String ("Content-Type: application/json\r\n") + bearer();

    const struct { const char* what; juce::String method, path, headers, body; int status; } cases[] =
    {
        { "profile without a session",      "GET",   "/users/profile", "", "", 401 },
        { "profile with an unknown token",  "GET",   "/users/profile", "Authorization: Bearer nope", "", 401 },
        { "wrong password",                 "POST",  "/auth/login", "Content-Type: application/json",
                                            R"({"identifier": "demo", "password": "wrong", "rememberMe": true})", 401 },
        { "sign-in without a password",     "POST",  "/auth/login", "Content-Type: application/json", R"({"identifier": "demo"})", 400 },
        { "someone else's project list",    "GET",   "/projects/user/somebody", bearer(), "", 403 },
        { "cover of an unknown project",    "GET",   "/projects/999/cover", bearer(), "", 404 },
        { "cover of a project without one", "GET",   "/projects/3/cover", bearer(), "", 404 },
        { "issues of an unknown version",   "GET",   "/projects/1/versions/9/issues", bearer(), "", 404 },
        { "a status in lower case",         "PATCH", "/projects/1/issues/1", json, R"({"status": "done", "closed": true})", 400 },
        { "notes that are no text",         "POST",  "/projects/1/versions", json, R"({"notes": 5})", 400 },
        { "upload address of a finalised version", "PUT", "/projects/1/versions/3/audio", "Content-Type: audio/wav\r\n" + bearer(), "", 409 },
        { "finalising a finalised version",        "POST", "/projects/1/versions/3/audio/finalize", json,
                                                   R"({"contentType": "audio/wav", "fileName": "a.wav"})", 409 },
    };

    for (const auto& c : cases)
    {
        // Names the failing row in the output, since every row shares one assertion line.
        SCOPED_TRACE (c.what);
        EXPECT_EQ (send (c.method, api + c.path, c.headers, c.body), c.status);
    }
}

TEST_F (StandIn, AVersionIsListedOnlyOnceItsAudioIsStoredAndFinalised)
{
    ASSERT_TRUE (signedIn);
    int status = 0;
    juce::String error;

    // Project 2 starts at version 1 (see `projectVersion()` below), so the new version is expected
    // to be number 2.
    const auto created = client.httpPost ("/projects/2/versions", "{}", status, true);
    ASSERT_EQ (status, 201);
    const int version = juce::JSON::parse (created).getProperty ("versionNumber", 0);
    EXPECT_EQ (version, 2);

    const auto versionPath = "/projects/2/versions/" + juce::String (version);
    // A type that is not audio is refused with 415 before any upload address is handed out.
    client.httpPutForRedirect (versionPath + "/audio", "text/plain", status);
    EXPECT_EQ (status, 415);

    // The client does not follow the 307, so the storage address comes back as the result.
    const auto address = client.httpPutForRedirect (versionPath + "/audio", "audio/flac", status);
    ASSERT_EQ (status, 307);
    ASSERT_TRUE (address.startsWith (service->getBaseUrl() + "/storage/"));

    const auto finaliseBody = juce::String (R"({"contentType": "audio/flac", "fileName": "b.flac"})");
    client.httpPost (versionPath + "/audio/finalize", finaliseBody, status, true);
    // Creating the version and getting an address is not enough: without stored audio, finalising
    // is a conflict.
    EXPECT_EQ (status, 409) << "finalised before any audio arrived";

    // The address is the permission: other credentials, another type or another key are refused.
    EXPECT_EQ (send ("PUT", address, "Content-Type: audio/flac\r\n" + bearer(), "abc"), 400);
    EXPECT_EQ (send ("PUT", address, "Content-Type: audio/wav", "abc"), 403);
    EXPECT_EQ (send ("PUT", service->getBaseUrl() + "/storage/not-a-key", "Content-Type: audio/flac", "abc"), 403);

    // Reads the version listed for project 2, or -1 if project 2 is not listed at all, which fails
    // both comparisons below.
    const auto projectVersion = [&]
    {
        for (auto& p : client.fetchProjects ("demo", error))
            if (p.id == 2)
                return p.versionNumber;

        return -1;
    };

    EXPECT_EQ (projectVersion(), 1) << "a pending version is not listed";

    // Only the bare address with the announced type succeeds; the body lands in the storage folder
    // under the project and version.
    EXPECT_EQ (send ("PUT", address, "Content-Type: audio/flac", "flac bytes"), 200);
    EXPECT_EQ (service->getStorageFolder().getChildFile ("project-2-v2.audio").loadFileAsString(), "flac bytes");

    client.httpPost (versionPath + "/audio/finalize", finaliseBody, status, true);
    EXPECT_EQ (status, 200);
    EXPECT_EQ (projectVersion(), 2);

    // The upload address was already checked to work, so this 403 comes from the finalisation
    // alone.
    EXPECT_EQ (send ("PUT", address, "Content-Type: audio/flac", "again"), 403) << "the address ends with the finalisation";
}

//==============================================================================
namespace
{
    /** A data folder of its own for each test, not yet made (the stand-in makes it), removed
        afterwards. */
    struct StandInDataFolder : public ::testing::Test
    {
        ~StandInDataFolder() override   { parent.deleteRecursively(); }

        // Each call builds a fresh service on the same data folder, so one test can stop and
        // restart it; an empty password is passed on unchanged.
        std::unique_ptr<StandInService> start (const juce::String& password = {})
        {
            StandInService::Options options;
            options.port = 0;
            options.dataFolder = folder;
            options.demoPassword = password;
            return std::make_unique<StandInService> (options);
        }

        // By these tests' expectations, a live session answers 200 and an ended or unknown one
        // 401.
        static int profileStatus (const StandInService& service, const juce::String& token)
        {
            return send ("GET", service.getBaseUrl() + "/api/users/profile", "Authorization: Bearer " + token);
        }

        /** Signs in as the demo user and marks issue 1 done; returns the session's token. */
        static juce::String signInAndCloseIssueOne (const StandInService& service)
        {
            ApiClient client;
            client.setServerUrl (service.getBaseUrl());
            EXPECT_TRUE (client.login ("demo", service.getDemoPassword()).success);
            juce::String error;
            EXPECT_TRUE (client.updateIssueStatus (1, 1, "DONE", error)) << error;
            return client.getSessionToken();
        }

        static juce::String issueStatus (const StandInService& service, const juce::String& token, int issueId)
        {
            ApiClient client;
            client.setServerUrl (service.getBaseUrl());
            client.setSessionToken (token);
            juce::String error;

            for (auto& issue : client.fetchIssues (1, 3, error))
                if (issue.id == issueId)
                    return issue.status;

            // Returning a text that no status can match makes a failing comparison show the
            // client's error, not an empty string.
            return "missing: " + error;
        }

        const juce::File parent = kelvaron::test::createUniqueTempFolder ("kelvaron-standin-test");
        const juce::File folder = parent.getChildFile ("data");
    };
}

TEST_F (StandInDataFolder, ARestartKeepsThePasswordTheSessionsAndTheChanges)
{
    // `kept` is the session that stays signed in; `ended` is the one signed out before the
    // restart.
    juce::String password, kept, ended;

    {
        auto service = start();
        password = service->getDemoPassword();
        ASSERT_TRUE (service->isRunning());
        // No password was given, so the one read here was made at this first start.
        ASSERT_GE (password.length(), 12);

        ApiClient first, second;
        first.setServerUrl (service->getBaseUrl());
        second.setServerUrl (service->getBaseUrl());
        ASSERT_TRUE (first.login ("demo", password).success);
        ASSERT_TRUE (second.login ("demo", password).success);
        kept = first.getSessionToken();
        ended = second.getSessionToken();

        juce::String error;
        ASSERT_TRUE (first.updateIssueStatus (1, 1, "DONE", error)) << error;
        second.logout();
    }

    {
        auto service = start();
        EXPECT_EQ (service->getDemoPassword(), password) << "the password made at the first start is kept";
        EXPECT_EQ (profileStatus (*service, kept), 200) << "a session survives the restart";
        EXPECT_EQ (profileStatus (*service, ended), 401) << "a signed-out session stays ended";
        EXPECT_EQ (issueStatus (*service, kept, 1), "DONE");
    }

    {
        // A given password replaces the stored one but leaves the sessions in place.
        auto service = start ("given-password");
        EXPECT_EQ (service->getDemoPassword(), "given-password");
        EXPECT_EQ (profileStatus (*service, kept), 200);
    }

    // A start without a password after a start with one still gets the given password.
    EXPECT_EQ (start()->getDemoPassword(), "given-password") << "a given password is kept for later starts";

   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    struct stat info {};
    ASSERT_EQ (::stat (folder.getChildFile ("state.json").getFullPathName().toRawUTF8(), &info), 0);
    // Masking with 0777 drops the file-type bits from `st_mode`, leaving only the permissions.
    EXPECT_EQ (info.st_mode & 0777, 0600u) << "the file holds the password and live tokens";
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
   #endif
}

TEST_F (StandInDataFolder, AnUnreadableStateFileIsNeverOverwritten)
{
    folder.createDirectory();
    const auto stateFile = folder.getChildFile ("state.json");
    stateFile.replaceWithText ("{ not json");

    auto service = start();
    ASSERT_TRUE (service->isRunning());
    signInAndCloseIssueOne (*service);
    EXPECT_EQ (stateFile.loadFileAsString(), "{ not json");
}

TEST_F (StandInDataFolder, AStateThatCannotBeWrittenIsSaidAndTheServiceGoesOn)
{
    // A folder where the state file would go: every save fails at the rename.
    folder.getChildFile ("state.json").createDirectory();

    ::testing::internal::CaptureStderr();
    auto service = start();
    ASSERT_TRUE (service->isRunning());
    const auto token = signInAndCloseIssueOne (*service);
    EXPECT_EQ (issueStatus (*service, token, 1), "DONE") << "the change is kept in memory";
    const juce::String said (::testing::internal::GetCapturedStderr());

    EXPECT_TRUE (said.contains ("could not write state.json in " + folder.getFullPathName())) << said;
    EXPECT_TRUE (folder.getChildFile ("state.json").isDirectory());
    // Only files directly in the data folder are counted; the state.json directory is not a file,
    // so any count above zero is a file left from a failed save.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 0) << "no temporary file is left behind";
}

TEST_F (StandInDataFolder, KeepsOnlyTheNewestSessionsUpToItsLimit)
{
    StandInService::Options options;
    options.port = 0;
    options.dataFolder = folder;
    options.maxSessions = 3;
    juce::StringArray tokens;

    // A failed sign-in still adds an entry, so each token's index stays its sign-in order.
    const auto signIn = [&] (const StandInService& service)
    {
        ApiClient client;
        client.setServerUrl (service.getBaseUrl());
        tokens.add (client.login ("demo", service.getDemoPassword()).success ? client.getSessionToken() : "failed");
    };

    {
        StandInService service (options);

        for (int i = 0; i < 3; ++i)
            signIn (service);

        EXPECT_EQ (profileStatus (service, tokens[0]), 200) << "three sessions fit";
        signIn (service);
        // The fourth sign-in (tokens[3]) pushed out tokens[0], the oldest.
        EXPECT_EQ (profileStatus (service, tokens[0]), 401) << "the oldest one made room";
    }

    // The order of sign-in is kept across a restart, so the next one to go is still the oldest.
    StandInService service (options);
    // Fifth sign-in: the three kept are tokens[1..3], so tokens[1] is pushed out, leaving 401,
    // 401, 200, 200, 200.
    signIn (service);

    const int expected[] = { 401, 401, 200, 200, 200 };

    for (int i = 0; i < tokens.size(); ++i)
        EXPECT_EQ (profileStatus (service, tokens[i]), expected[i]) << "session " << i;
}

TEST_F (StandIn, ASecondServiceCannotTakeAPortThatIsInUse)
{
    StandInService::Options options;
    options.port = service->getBaseUrl().fromLastOccurrenceOf (":", false, false).getIntValue();
    ASSERT_GT (options.port, 0);

    StandInService second (options);
    EXPECT_FALSE (second.isRunning());
}
