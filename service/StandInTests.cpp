// The stand-in's own rules: what it refuses, and that a version only shows once its audio has
// been stored and finalised.

#include "StandInService.h"
#include "client/ApiClient.h"

#include <gtest/gtest.h>

using kelvaron::standin::StandInService;

namespace
{
    /** One raw request, for the cases the client itself never sends. */
    int send (const juce::String& method, const juce::String& address, const juce::String& headers,
              const juce::String& body = {})
    {
        // The stream is built as a POST carrying the body as UTF-8 bytes without the terminating
        // zero; the custom command below replaces the verb, so the GET cases go out with an empty
        // body.
        juce::WebInputStream stream (juce::URL (address).withPOSTData (juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8())),
                                     true);
        // With no redirects followed, a 307 from the service comes back as the status itself
        // rather than the status of wherever it points.
        stream.withCustomRequestCommand (method).withExtraHeaders (headers).withNumRedirectsToFollow (0);

        // An unreachable service yields -1, which matches no expected status, so every case fails
        // instead of passing by accident.
        if (! stream.connect (nullptr) || stream.getStatusCode() <= 0)
            return -1;

        return stream.getStatusCode();
    }

    struct StandIn : public ::testing::Test
    {
        StandIn()
        {
            StandInService::Options options;
            // Port 0 lets the service choose a free port, which is why the client takes its
            // address from getBaseUrl rather than a fixed number.
            options.port = 0;
            service = std::make_unique<StandInService> (options);
            client.setServerUrl (service->getBaseUrl());
            // The sign-in result is only stored here; each test asserts it first, so a failed
            // sign-in stops that test instead of the fixture.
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

    // The expected statuses rely on the seeded data: project 1 has a finalised version 3 and no
    // version 9, and project 3 has no cover image.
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
        // Names the failing case in the output, since all cases share one assertion.
        SCOPED_TRACE (c.what);
        EXPECT_EQ (send (c.method, api + c.path, c.headers, c.body), c.status);
    }
}

TEST_F (StandIn, AVersionIsListedOnlyOnceItsAudioIsStoredAndFinalised)
{
    ASSERT_TRUE (signedIn);
    int status = 0;
    juce::String error;

    const auto created = client.httpPost ("/projects/2/versions", "{}", status, true);
    ASSERT_EQ (status, 201);
    const int version = juce::JSON::parse (created).getProperty ("versionNumber", 0);
    EXPECT_EQ (version, 2);

    const auto versionPath = "/projects/2/versions/" + juce::String (version);
    // An unsupported type is refused with 415 before any storage address is handed out.
    client.httpPutForRedirect (versionPath + "/audio", "text/plain", status);
    EXPECT_EQ (status, 415);

    const auto address = client.httpPutForRedirect (versionPath + "/audio", "audio/flac", status);
    // The 307 is the only way the client learns the storage address; it is kept for the raw PUTs
    // below.
    ASSERT_EQ (status, 307);
    ASSERT_TRUE (address.startsWith (service->getBaseUrl() + "/storage/"));

    const auto finaliseBody = juce::String (R"({"contentType": "audio/flac", "fileName": "b.flac"})");
    // Finalising before any audio is stored must be refused, even though the version exists.
    client.httpPost (versionPath + "/audio/finalize", finaliseBody, status, true);
    EXPECT_EQ (status, 409) << "finalised before any audio arrived";

    // The address is the permission: other credentials, another type or another key are refused.
    EXPECT_EQ (send ("PUT", address, "Content-Type: audio/flac\r\n" + bearer(), "abc"), 400);
    EXPECT_EQ (send ("PUT", address, "Content-Type: audio/wav", "abc"), 403);
    EXPECT_EQ (send ("PUT", service->getBaseUrl() + "/storage/not-a-key", "Content-Type: audio/flac", "abc"), 403);

    // Returns the version number the listing reports for project 2, or -1 if the project is
    // absent; the error text is not checked.
    const auto projectVersion = [&]
    {
        for (auto& p : client.fetchProjects ("demo", error))
            if (p.id == 2)
                return p.versionNumber;

        return -1;
    };

    EXPECT_EQ (projectVersion(), 1) << "a pending version is not listed";

    EXPECT_EQ (send ("PUT", address, "Content-Type: audio/flac", "flac bytes"), 200);
    // The stored file is named after project and version, and its content must be exactly the body
    // that was sent.
    EXPECT_EQ (service->getStorageFolder().getChildFile ("project-2-v2.audio").loadFileAsString(), "flac bytes");

    client.httpPost (versionPath + "/audio/finalize", finaliseBody, status, true);
    EXPECT_EQ (status, 200);
    EXPECT_EQ (projectVersion(), 2);

    // After finalisation the same address no longer accepts a PUT, even with the matching type.
    EXPECT_EQ (send ("PUT", address, "Content-Type: audio/flac", "again"), 403) << "the address ends with the finalisation";
}
