// request_latency_bench [google benchmark flags]
//
// How long the client's service requests take against the scripted fake service on 127.0.0.1,
// which answers at once, beside a plain libcurl request to the same server in the same process
// (a fresh handle each time, as the client opens a fresh stream each time). The ratio of a
// one-request call (fetchProjects, fetchIssues, updateIssueStatus) to PlainLibcurlGet is the
// cost of the client and the framework's network layer; sign-in makes two requests.

#include "client/ApiClient.h"
#include "fakeservice/FakeWebService.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

namespace
{
    using kelvaron::test::FakeWebService;
    using kelvaron::test::ScriptedReply;

    // One service serves the whole process. The static bool's initialiser scripts its replies
    // exactly once, on the first call: one project with version 2, one issue numbered 5, a status
    // update, a sign-in token "tok" and a profile for "me".
    FakeWebService& getService()
    {
        static FakeWebService service;

        static const bool scripted = []
        {
            service.setReply ("GET", "/api/projects/user/me",
                              ScriptedReply::json (200, R"([{"id": 1, "songName": "Song", "versions": [{"versionNumber": 2}]}])"));
            service.setReply ("GET", "/api/projects/1/versions/2/issues",
                              ScriptedReply::json (200, R"([{"id": 5, "stateAtVersion": {"description": "Kick", "status": "OPEN"}}])"));
            service.setReply ("PATCH", "/api/projects/1/issues/5", ScriptedReply::json (200, "{}"));
            service.setReply ("POST", "/api/auth/login", ScriptedReply::json (200, R"({"session_token": "tok"})"));
            service.setReply ("GET", "/api/users/profile", ScriptedReply::json (200, R"({"username": "me"})"));
            return true;
        }();

        // The bool exists only to run the initialiser once.
        juce::ignoreUnused (scripted);
        return service;
    }

    /** The recorder keeps every request; long runs would otherwise grow it without end. */
    void forgetRequestsNowAndThen (benchmark::State& state)
    {
        // True at every multiple of 1024 iterations, so between clears the recorder holds about
        // 1024 requests at most.
        if ((state.iterations() & 1023) == 0)
            getService().clearRequests();
    }

    // Carries the same token that the scripted sign-in reply hands out, so the authenticated
    // benchmarks skip signing in.
    struct SignedInClient
    {
        SignedInClient()
        {
            client.setServerUrl (getService().getBaseUrl());
            client.setSessionToken ("tok");
        }

        ApiClient client;
    };

    // The libcurl write callback. Returning fewer bytes than it was given would make libcurl abort
    // the transfer.
    size_t appendToString (char* data, size_t size, size_t count, void* target)
    {
        static_cast<std::string*> (target)->append (data, size * count);
        return size * count;
    }
}

//==============================================================================
static void PlainLibcurlGet (benchmark::State& state)
{
    // Uses the same path as FetchProjects, so both get the same reply.
    const auto address = (getService().getBaseUrl() + "/api/projects/user/me").toStdString();

    for (auto _ : state)
    {
        std::string body;
        long status = 0;

        // Creating and cleaning up the handle happen inside the timed loop, as each of the
        // client's requests opens a fresh stream.
        auto* curl = curl_easy_init();
        curl_easy_setopt (curl, CURLOPT_URL, address.c_str());
        // Stops libcurl from using signals, which matters in a process with other threads.
        curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, appendToString);
        curl_easy_setopt (curl, CURLOPT_WRITEDATA, &body);

        if (curl_easy_perform (curl) == CURLE_OK)
            curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);

        curl_easy_cleanup (curl);

        // The status stays 0 when the transfer fails, so both failures and non-200 replies end the
        // run with an error.
        if (status != 200)
            state.SkipWithError ("the plain request failed");

        benchmark::DoNotOptimize (body);
        forgetRequestsNowAndThen (state);
    }
}

static void FetchProjects (benchmark::State& state)
{
    SignedInClient signedIn;

    for (auto _ : state)
    {
        juce::String error;
        // The scripted reply holds exactly one project. Any other count stops the benchmark with
        // the client's error text.
        const auto projects = signedIn.client.fetchProjects ("me", error);

        if (projects.size() != 1)
            state.SkipWithError (error.toRawUTF8());

        forgetRequestsNowAndThen (state);
    }
}

static void FetchIssues (benchmark::State& state)
{
    SignedInClient signedIn;

    for (auto _ : state)
    {
        juce::String error;
        const auto issues = signedIn.client.fetchIssues (1, 2, error);

        if (issues.size() != 1)
            state.SkipWithError (error.toRawUTF8());

        forgetRequestsNowAndThen (state);
    }
}

static void UpdateIssueStatus (benchmark::State& state)
{
    SignedInClient signedIn;

    for (auto _ : state)
    {
        juce::String error;

        if (! signedIn.client.updateIssueStatus (1, 5, "DONE", error))
            state.SkipWithError (error.toRawUTF8());

        forgetRequestsNowAndThen (state);
    }
}

// No token is set beforehand. Success also requires the username "me" from the scripted profile
// reply.
static void SignIn (benchmark::State& state)
{
    ApiClient client;
    client.setServerUrl (getService().getBaseUrl());

    for (auto _ : state)
    {
        const auto result = client.login ("me", "pw");

        if (! result.success || result.username != "me")
            state.SkipWithError (result.error.toRawUTF8());

        forgetRequestsNowAndThen (state);
    }
}

// Wall time is measured, since a request spends most of its time waiting on the socket rather than
// using the CPU.
BENCHMARK (PlainLibcurlGet)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (FetchProjects)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (FetchIssues)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (UpdateIssueStatus)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (SignIn)->Unit (benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
