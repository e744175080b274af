/*
 * Checks the behaviour that client tests rely on in the fake HTTP service. Each test starts a
 * service on a loopback port, sends requests through juce::URL or ApiClient, and reads back either
 * the recorded request or the reply. Replies are scripted per method and route. A route's queued
 * replies are used first, then the handler, then 404. A silent reply holds its request until the
 * service releases it or is destroyed, and the client then gets 503.
 */
#include "client/ApiClient.h"
#include "fakeservice/FakeWebService.h"

#include <gtest/gtest.h>

#include <future>

using kelvaron::test::FakeWebService;
using kelvaron::test::RecordedRequest;
using kelvaron::test::ScriptedReply;

// The fake service is what every client test stands on: check that it records and answers as
// the tests assume.

TEST (FakeWebService, RecordsMethodPathQueryHeadersAndBody)
{
    FakeWebService service;
    ASSERT_TRUE (service.isRunning());
    EXPECT_EQ (service.getBaseUrl(), "http://127.0.0.1:" + juce::String (service.getPort()));

    // The path carries an escaped space and the query an escaped slash. The path is expected both
    // raw and decoded, while the query stays raw.
    juce::URL url (service.getBaseUrl() + "/a%20b/c?x=1&y=%2F");
    auto stream = url.withPOSTData ("hello")
                     .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                             .withExtraHeaders ("X-Test: one\r\nContent-Type: text/plain"));
    ASSERT_NE (stream, nullptr);

    const auto request = service.getLastRequest();
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.path, "/a%20b/c");
    EXPECT_EQ (request.decodedPath, "/a b/c");
    EXPECT_EQ (request.query, "x=1&y=%2F");
    // Header lookup ignores case: "x-test" and "X-TEST" both find the header sent as "X-Test".
    EXPECT_EQ (request.getHeader ("x-test"), "one");
    EXPECT_EQ (request.countHeader ("X-TEST"), 1);
    EXPECT_FALSE (request.hasHeader ("X-Other"));
    EXPECT_EQ (request.body, "hello");
    EXPECT_EQ (request.bodySize, 5u);
}

TEST (FakeWebService, QueuedRepliesAreUsedInTurnThenTheHandlerThen404)
{
    FakeWebService service;
    // Both replies go on one route's queue. ApiClient's "/q" arrives at the service as "/api/q".
    service.addReply ("GET", "/api/q", ScriptedReply::json (200, "first"));
    service.addReply ("GET", "/api/q", ScriptedReply::text (500, "second").withHeader ("X-Extra", "v"));
    service.setHandler ([] (const RecordedRequest& r) -> std::optional<ScriptedReply>
    {
        if (r.path == "/api/handled")
            return ScriptedReply::json (202, r.method + " " + r.getBodyText());

        return std::nullopt;
    });

    ApiClient client;
    client.setServerUrl (service.getBaseUrl());

    int status = 0;
    EXPECT_EQ (client.httpGet ("/q", status), "first");
    EXPECT_EQ (status, 200);
    EXPECT_EQ (client.httpGet ("/q", status), "second");
    EXPECT_EQ (status, 500);
    // When only one queued reply is left, it keeps answering instead of falling through to the
    // handler.
    EXPECT_EQ (client.httpGet ("/q", status), "second");   // the last reply stays
    EXPECT_EQ (client.httpPost ("/handled", "{}", status, false), "POST {}");
    EXPECT_EQ (status, 202);
    // Neither a reply nor the handler matches here, so the answer is 404 with an empty body.
    EXPECT_EQ (client.httpGet ("/nowhere", status), "");
    EXPECT_EQ (status, 404);
    // Five requests in total: three to /q, one handled and one that got 404.
    EXPECT_EQ (service.getNumRequests(), 5);

    // setReply replaces everything queued for the route with this one reply.
    service.setReply ("GET", "/api/q", ScriptedReply::json (201, "replaced"));
    EXPECT_EQ (client.httpGet ("/q", status), "replaced");
    EXPECT_EQ (status, 201);
}

TEST (FakeWebService, ADelayedReplyStillArrives)
{
    FakeWebService service;
    service.setReply ("GET", "/api/slow", ScriptedReply::json (200, "{}").withDelay (300));

    ApiClient client;
    client.setServerUrl (service.getBaseUrl());

    int status = 0;
    EXPECT_EQ (client.httpGet ("/slow", status), "{}");
    EXPECT_EQ (status, 200);
}

TEST (FakeWebService, HeldRequestsAnswer503WhenReleased)
{
    FakeWebService service;
    service.setReply ("GET", "/api/held", ScriptedReply::silence());

    ApiClient client;
    client.setServerUrl (service.getBaseUrl());

    // A held request blocks its caller, so it runs on another thread while this one waits for the
    // service to hold it.
    auto pending = std::async (std::launch::async, [&]
    {
        int status = 0;
        client.httpGet ("/held", status);
        return status;
    });

    ASSERT_TRUE (service.waitForHeldRequests (1));
    EXPECT_EQ (service.getNumRequests(), 1);
    service.releaseHeldRequests();

    // The 20 s bound turns a request that is never answered into a failure instead of a hang.
    ASSERT_EQ (pending.wait_for (std::chrono::seconds (20)), std::future_status::ready);
    EXPECT_EQ (pending.get(), 503);
    EXPECT_EQ (service.getNumHeldRequests(), 0);
}

TEST (FakeWebService, BodyRecordingCanBeLimited)
{
    FakeWebService service;
    service.setBodyRecordingLimit (4);

    ApiClient client;
    client.setServerUrl (service.getBaseUrl());

    int status = 0;
    // Ten bytes are sent against a limit of 4. The recorded body keeps "0123" while bodySize still
    // counts all 10.
    client.httpPost ("/big", "0123456789", status, false);

    EXPECT_EQ (service.getLastRequest().body, "0123");
    EXPECT_EQ (service.getLastRequest().bodySize, 10u);
}

TEST (FakeWebService, StopsWhileARequestIsHeld)
{
    ApiClient client;
    std::future<int> pending;

    {
        FakeWebService service;
        service.setReply ("GET", "/api/held", ScriptedReply::silence());
        client.setServerUrl (service.getBaseUrl());

        pending = std::async (std::launch::async, [&]
        {
            int status = 0;
            client.httpGet ("/held", status);
            return status;
        });

        // The service is destroyed at the closing brace with the request still held, and the
        // client must still receive 503.
        ASSERT_TRUE (service.waitForHeldRequests (1));
    }

    ASSERT_EQ (pending.wait_for (std::chrono::seconds (20)), std::future_status::ready);
    EXPECT_EQ (pending.get(), 503);
}
