/*
 * Checks ApiClient's HTTP layer against a local fake web service: how the base address is
 * normalised, the method, headers and body each request routine sends, how statuses, failed
 * connections and redirects come back, and the JSON helpers. Most tests use the ClientServiceTest
 * fixture, which provides `service` and a `client` already pointed at it with a session token.
 * runRoutine maps each Routine value to one client call, so table-driven tests can loop over every
 * entry point. RawHttpCapture is used where header order matters. The last groups run requests on
 * several threads to check token changes, cancelAllRequests, destruction during a request and the
 * request time-out.
 */
#include "ClientServiceTest.h"
#include "client/ApiClient.h"
#include "fakeservice/FakeWebService.h"
#include "support/RawHttpCapture.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

using kelvaron::test::ClientServiceTest;
using kelvaron::test::FakeWebService;
using kelvaron::test::RawHttpCapture;
using kelvaron::test::ScriptedReply;

namespace
{
    // Only a bound on a wait for something that would otherwise never happen: the server holds
    // these requests forever and the client sets no time-out.
    constexpr auto hangBound = std::chrono::seconds (20);

    // One value per client entry point; postWithAuth and postWithoutAuth both send POST and differ
    // only in the bearer flag passed to httpPost.
    enum class Routine { get, postWithAuth, postWithoutAuth, patch, put };

    // Calls the ApiClient method that matches the routine and returns its text, with status
    // written by the client. The body argument only reaches POST and PATCH: GET sends none, and
    // PUT is given the content type "audio/wav" and no body.
    juce::String runRoutine (ApiClient& client, Routine routine, const juce::String& path, int& status,
                             const juce::String& body = "{\"a\": 1}")
    {
        switch (routine)
        {
            case Routine::get:             return client.httpGet (path, status);
            case Routine::postWithAuth:    return client.httpPost (path, body, status, true);
            case Routine::postWithoutAuth: return client.httpPost (path, body, status, false);
            case Routine::patch:           return client.httpPatch (path, body, status);
            case Routine::put:             return client.httpPutForRedirect (path, "audio/wav", status);
        }

        // Reached only for a value outside the enum, and then gives an empty text.
        return {};
    }

    // Gives the method expected on the wire, so one value serves as the request check, the key for
    // service.setReply and the trace label.
    const char* methodOf (Routine routine)
    {
        switch (routine)
        {
            case Routine::get:             return "GET";
            case Routine::postWithAuth:
            case Routine::postWithoutAuth: return "POST";
            case Routine::patch:           return "PATCH";
            case Routine::put:             return "PUT";
        }

        return "";
    }

    // Every routine, for tests that must cover all five entry points.
    const Routine allRoutines[] = { Routine::get, Routine::postWithAuth, Routine::postWithoutAuth,
                                    Routine::patch, Routine::put };
}

//==============================================================================
TEST (ApiClientBaseAddress, NormalisesEveryAddressOfTheTable)
{
    // Each case pairs an address given to setServerUrl with the text getServerUrl must return.
    struct Case { const char* given; const char* stored; };

    const Case cases[] = {
        { "  https://host:8080/app/sub/  ", "https://host:8080" },
        { "\thttp://host:8080/app/sub/\n",  "http://host:8080" },
        { "https://host/",                  "https://host" },
        { "https://host:8443",              "https://host:8443" },
        { "https://host/path?query=1",      "https://host" },
        { "host/app/",                      "host/app" },
        { "host//",                         "host/" },
        { "https:///path",                  "https:/" },
        { "https://",                       "https:/" },
        { "/",                              "" },
        { "",                               "" },
        { "   ",                            "" },
    };

    for (const auto& c : cases)
    {
        // A fresh client per case, first given another address, so a value left over from an
        // earlier call would make the check fail.
        ApiClient client;
        client.setServerUrl ("https://previous.example:1/x");
        client.setServerUrl (c.given);
        EXPECT_EQ (client.getServerUrl(), juce::String (c.stored)) << "given: '" << c.given << "'";
        // apiUrl appends "/api" and the path to the stored text, so "host/app" gives
        // "host/app/api/p" and an empty address gives "/api/p".
        EXPECT_EQ (client.apiUrl ("/p"), juce::String (c.stored) + "/api/p");
    }
}

// With no address and no token, apiUrl yields only "/api" plus the path and the bearer line ends
// after "Bearer ".
TEST (ApiClientBaseAddress, ApiUrlAndBearerLineAreJoinedWithoutChecks)
{
    ApiClient client;
    EXPECT_EQ (client.apiUrl ("/auth/login"), "/api/auth/login");
    EXPECT_EQ (client.authHeader(), "Authorization: Bearer ");

    client.setServerUrl ("http://h:1");
    client.setSessionToken ("  tok en ");
    EXPECT_EQ (client.apiUrl ("x"), "http://h:1/apix");
    // The token is stored and sent with its spaces untouched.
    EXPECT_EQ (client.authHeader(), "Authorization: Bearer   tok en ");
    EXPECT_EQ (client.getSessionToken(), "  tok en ");
}

//==============================================================================
class ApiClientHttp : public ClientServiceTest
{
protected:
    // Every bearer line in this fixture is expected to read "Bearer tok-123".
    ApiClientHttp()  : ClientServiceTest ("tok-123") {}
};

TEST_F (ApiClientHttp, EachRoutineSendsItsCommandHeadersAndBody)
{
    struct Expected { Routine routine; const char* contentType; bool bearer; const char* body; };

    // GET sends no content type and no body, PUT sends "audio/wav" with an empty body, and only
    // postWithoutAuth leaves out Authorization.
    const Expected cases[] = {
        { Routine::get,             "",                 true,  "" },
        { Routine::postWithAuth,    "application/json", true,  "{\"a\": 1}" },
        { Routine::postWithoutAuth, "application/json", false, "{\"a\": 1}" },
        { Routine::patch,           "application/json", true,  "{\"a\": 1}" },
        { Routine::put,             "audio/wav",        true,  "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (methodOf (c.routine));
        // Cleared before each case so the request count and getLastRequest refer to this routine
        // alone.
        service.clearRequests();

        int status = 0;
        runRoutine (client, c.routine, "/some/path", status);
        ASSERT_EQ (service.getNumRequests(), 1);

        const auto request = service.getLastRequest();
        EXPECT_EQ (request.method, methodOf (c.routine));
        EXPECT_EQ (request.path, "/api/some/path");
        EXPECT_EQ (request.getHeader ("Content-Type"), c.contentType);
        // Exactly one Content-Type line when one is expected and none for GET.
        EXPECT_EQ (request.countHeader ("Content-Type"), juce::String (c.contentType).isEmpty() ? 0 : 1);
        EXPECT_EQ (request.hasHeader ("Authorization"), c.bearer);

        if (c.bearer)
        {
            EXPECT_EQ (request.getHeader ("Authorization"), "Bearer tok-123");
        }

        EXPECT_EQ (request.getBodyText(), c.body);

        // The length is counted in UTF-8 bytes: "{\"a\": 1}" gives "8", and the empty PUT body
        // gives "0".
        if (c.routine != Routine::get)
        {
            EXPECT_EQ (request.getHeader ("Content-Length"),
                       juce::String ((int) juce::String (c.body).getNumBytesAsUTF8()));
        }
    }
}

TEST_F (ApiClientHttp, EmptyBodiesStillCarryAZeroContentLength)
{
    // Strict servers refuse (or wait on) a PUT or POST without a length.
    int status = 0;
    // A POST with an empty body and a PUT, which never carries one, must both announce a length of
    // zero.
    client.httpPost ("/auth/logout", {}, status, true);
    client.httpPutForRedirect ("/audio", "audio/flac", status);

    const auto requests = service.getRequests();
    ASSERT_EQ (requests.size(), 2u);

    for (const auto& request : requests)
    {
        EXPECT_EQ (request.getHeader ("Content-Length"), "0") << request.method;
        EXPECT_TRUE (request.body.empty());
        // A zero length must not be replaced by chunked transfer.
        EXPECT_FALSE (request.hasHeader ("Transfer-Encoding"));
    }
}

TEST_F (ApiClientHttp, BodiesAreSentAsUtf8Bytes)
{
    // The body holds multi-byte characters, so a character count and a byte count differ.
    const juce::String body (juce::CharPointer_UTF8 ("{\"notes\": \"caf\xc3\xa9 \xf0\x9f\x8e\x89\"}"));
    int status = 0;
    client.httpPost ("/x", body, status, true);

    // The bytes on the wire must equal the string's own UTF-8 encoding.
    EXPECT_EQ (service.getLastRequest().body, std::string (body.toRawUTF8()));
}

TEST_F (ApiClientHttp, AnEmptyTokenStillSendsTheBearerLine)
{
    // An empty token still yields the bearer line, with nothing after "Bearer".
    client.setSessionToken ({});
    int status = 0;
    client.httpGet ("/users/profile", status);

    const auto request = service.getLastRequest();
    ASSERT_TRUE (request.hasHeader ("Authorization"));
    // Trimmed so the check holds whether or not the trailing space survives on the server side.
    EXPECT_EQ (request.getHeader ("Authorization").trim(), "Bearer");
}

TEST (ApiClientHttpRaw, ContentTypeLineComesBeforeTheBearerLine)
{
    // RawHttpCapture gives the header lines in the order they were sent, which the fake service's
    // parsed request does not.
    RawHttpCapture capture;
    ApiClient client;
    client.setServerUrl (capture.getBaseUrl());
    client.setSessionToken ("tok");

    // Index of the first line whose name matches case-insensitively, or -1 when no line has it.
    const auto indexOfHeader = [] (const juce::StringArray& lines, const juce::String& name)
    {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].startsWithIgnoreCase (name + ":"))
                return i;

        return -1;
    };

    // Only routines that send both a content type and a bearer line can show their order.
    for (auto routine : { Routine::postWithAuth, Routine::patch, Routine::put })
    {
        SCOPED_TRACE (methodOf (routine));
        int status = 0;
        runRoutine (client, routine, "/r", status);

        const auto lines = capture.getLastHeaderLines();
        const auto contentType = indexOfHeader (lines, "Content-Type");
        const auto bearer = indexOfHeader (lines, "Authorization");
        ASSERT_GE (contentType, 0) << lines.joinIntoString ("|");
        ASSERT_GE (bearer, 0) << lines.joinIntoString ("|");
        EXPECT_LT (contentType, bearer);
        EXPECT_EQ (lines[bearer], "Authorization: Bearer tok");
    }

    // The login-style POST without auth must send no bearer line but the exact JSON content type
    // line.
    int status = 0;
    client.httpPost ("/auth/login", "{}", status, false);
    const auto lines = capture.getLastHeaderLines();
    EXPECT_EQ (indexOfHeader (lines, "Authorization"), -1);
    EXPECT_NE (lines.indexOf ("Content-Type: application/json"), -1) << lines.joinIntoString ("|");
}

//==============================================================================
TEST_F (ApiClientHttp, ErrorStatusesComeBackWithTheirBodies)
{
    // PUT is left out because httpPutForRedirect returns a Location value rather than the body;
    // 201 shows that statuses other than 200 pass through unchanged.
    for (auto routine : { Routine::get, Routine::postWithAuth, Routine::postWithoutAuth, Routine::patch })
    {
        for (auto replyStatus : { 404, 500, 201 })
        {
            SCOPED_TRACE (juce::String (methodOf (routine)) + " " + juce::String (replyStatus));
            const auto body = "{\"message\": \"status " + juce::String (replyStatus) + "\"}";
            // Replies are keyed by method and the full path including the "/api" prefix that
            // apiUrl adds.
            service.setReply (methodOf (routine), "/api/status", ScriptedReply::json (replyStatus, body));

            int status = 0;
            EXPECT_EQ (runRoutine (client, routine, "/status", status), body);
            EXPECT_EQ (status, replyStatus);
        }
    }
}

TEST (ApiClientHttpNoConnection, EveryRoutineGivesMinusOneAndAnEmptyResult)
{
    // An unreachable address, host and port without a scheme, and an empty address must all fail
    // the same way.
    const juce::String addresses[] = { kelvaron::test::getUnreachableBaseUrl(),
                                       "127.0.0.1:1",             // no scheme
                                       "" };

    for (const auto& address : addresses)
    {
        ApiClient client;
        client.setServerUrl (address);

        for (auto routine : allRoutines)
        {
            SCOPED_TRACE (address + " " + methodOf (routine));
            // Preset to a value the client never uses, so the check proves the client wrote -1.
            int status = 12345;
            EXPECT_EQ (runRoutine (client, routine, "/x", status), "");
            EXPECT_EQ (status, -1);
        }
    }
}

TEST_F (ApiClientHttp, ABaseAddressWithoutASchemeNeverReachesAListeningService)
{
    // The service listens at these addresses; only the missing scheme makes them unusable.
    const auto hostAndPort = service.getBaseUrl().fromFirstOccurrenceOf ("://", false, false);
    // Host and port as given, the same port under "localhost", with a path, and with "1" in front
    // so the scheme name is not valid.
    const juce::String addresses[] = { hostAndPort,
                                       "localhost:" + hostAndPort.fromLastOccurrenceOf (":", false, false),
                                       hostAndPort + "/app/",
                                       "1" + service.getBaseUrl() };   // no valid scheme name

    for (const auto& address : addresses)
    {
        ApiClient schemeless;
        schemeless.setServerUrl (address);
        schemeless.setSessionToken ("secret-token");

        for (auto routine : allRoutines)
        {
            SCOPED_TRACE (address + " " + methodOf (routine));
            int status = 12345;
            EXPECT_EQ (runRoutine (schemeless, routine, "/x", status), "");
            EXPECT_EQ (status, -1);
        }
    }

    // No request reached the listening service, so the token set on these clients was never sent.
    EXPECT_EQ (service.getNumRequests(), 0);

    // A scheme name is not case-sensitive: the same service under "HTTP://" is reached.
    client.setServerUrl ("HTTP://" + hostAndPort);
    // The reply is set after the schemeless checks; those made no request, so the count below is
    // 1.
    service.setReply ("GET", "/api/x", ScriptedReply::json (200, "{}"));
    int status = 0;
    EXPECT_EQ (client.httpGet ("/x", status), "{}");
    EXPECT_EQ (status, 200);
    EXPECT_EQ (service.getNumRequests(), 1);
}

//==============================================================================
TEST_F (ApiClientHttp, PutReturnsTheLocationOfARedirectWhateverTheHeaderCase)
{
    // Escapes and a query string must come back unchanged; the reply sends the header in lower
    // case as "location".
    const juce::String storage = "http://storage.invalid/bucket/a%20b.wav?sig=1&x=2";
    service.setReply ("PUT", "/api/projects/1/versions/2/audio", ScriptedReply::redirect (307, storage, "location"));

    int status = 0;
    EXPECT_EQ (client.httpPutForRedirect ("/projects/1/versions/2/audio", "audio/wav", status), storage);
    EXPECT_EQ (status, 307);
    // One request means the client returned the redirect target rather than following it.
    EXPECT_EQ (service.getNumRequests(), 1);   // the redirect was not followed
}

TEST_F (ApiClientHttp, PutWithoutLocationGivesAnEmptyTextAndTheStatus)
{
    // A "Location" key only inside the JSON body is not a header, so the result is empty with the
    // real status.
    service.setReply ("PUT", "/api/a", ScriptedReply::json (200, "{\"Location\": \"not a header\"}"));

    int status = 0;
    EXPECT_EQ (client.httpPutForRedirect ("/a", "audio/wav", status), "");
    EXPECT_EQ (status, 200);
}

TEST_F (ApiClientHttp, GetFollowsARedirectButPutReturnsIt)
{
    // A second service acts as the redirect target, so requests that follow the redirect can be
    // counted there.
    FakeWebService elsewhere;
    elsewhere.setReply ("GET", "/final", ScriptedReply::json (200, "{\"url\": \"final\"}"));
    elsewhere.setReply ("PUT", "/final", ScriptedReply::json (200, "{}"));
    service.setReply ("GET", "/api/moved", ScriptedReply::redirect (302, elsewhere.getBaseUrl() + "/final"));
    service.setReply ("PUT", "/api/moved", ScriptedReply::redirect (302, elsewhere.getBaseUrl() + "/final"));

    int status = 0;
    EXPECT_EQ (client.httpGet ("/moved", status), "{\"url\": \"final\"}");
    EXPECT_EQ (status, 200);
    EXPECT_EQ (elsewhere.getRequestsTo ("GET", "/final").size(), 1u);

    // The same 302 for PUT gives back its target and status, and the target service sees no PUT.
    EXPECT_EQ (client.httpPutForRedirect ("/moved", "audio/wav", status), elsewhere.getBaseUrl() + "/final");
    EXPECT_EQ (status, 302);
    EXPECT_TRUE (elsewhere.getRequestsTo ("PUT", "/final").empty());
}

//==============================================================================
TEST (ApiClientJson, BlankRepliesParseToVoidAndOtherTopLevelValuesDoNot)
{
    struct Case { const char* text; bool parses; bool isVoid; };

    // Blank or whitespace-only text parses to a void value; objects and arrays parse; strings,
    // numbers, null, HTML and truncated JSON fail.
    const Case cases[] = {
        { "",                   true,  true },
        { "  \r\n\t ",          true,  true },
        { "{}",                 true,  false },
        { "[1, 2]",             true,  false },
        { " {\"a\": 1} ",       true,  false },
        { "\"just a string\"",  false, false },
        { "42",                 false, false },
        { "null",               false, false },
        { "<html>oops</html>",  false, false },
        { "{\"a\": ",           false, false },
    };

    for (const auto& c : cases)
    {
        // Preset so a successful parse must overwrite it; a blank reply must not leave the old
        // text in place.
        juce::var value ("left over");
        EXPECT_EQ (ApiClient::parseJsonReply (c.text, value), c.parses) << "'" << c.text << "'";

        if (c.parses)
        {
            EXPECT_EQ (value.isVoid(), c.isVoid) << "'" << c.text << "'";
            // Property lookups on the parsed value, void included, fall back to the given default
            // when the member is absent.
            EXPECT_EQ (value.getProperty ("missing", 7), juce::var (7));
        }
    }

    // A blank reply reads as defaults for every field, so records can be built from an empty body
    // without a special case.
    juce::var blank;
    ASSERT_TRUE (ApiClient::parseJsonReply ("", blank));
    EXPECT_EQ (blank.getProperty ("session_token", {}).toString(), "");
    EXPECT_EQ ((int) blank.getProperty ("versionNumber", 0), 0);
    EXPECT_FALSE ((bool) blank.getProperty ("closed", false));
}

TEST (ApiClientJson, BodiesAreMultiLineUtf8InMemberOrder)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("zeta", juce::String (juce::CharPointer_UTF8 (" caf\xc3\xa9 ")));
    object->setProperty ("alpha", true);
    object->setProperty ("n", 3);

    // toJsonText writes CRLF line breaks, two-space indentation and members in insertion order,
    // not sorted, with non-ASCII text kept as UTF-8 rather than escaped.
    EXPECT_EQ (ApiClient::toJsonText (juce::var (object)),
               juce::String (juce::CharPointer_UTF8 ("{\r\n  \"zeta\": \" caf\xc3\xa9 \",\r\n  \"alpha\": true,\r\n  \"n\": 3\r\n}")));

    // An object without members still takes two lines.
    EXPECT_EQ (ApiClient::toJsonText (juce::var (new juce::DynamicObject())), "{\r\n}");
}

//==============================================================================
// Thread safety: the token and the address change on other threads while requests run.

TEST (ApiClientThreads, EveryRequestSeesAWholeTokenWhileAnotherThreadChangesIt)
{
    // Each request must reach the service even while the address is being reset on another thread.
    FakeWebService service;
    service.setReply ("GET", "/api/t", ScriptedReply::json (200, "{}"));

    ApiClient client;
    client.setServerUrl (service.getBaseUrl());

    // Tokens of 300, 7 and 0 characters, so a torn read would show as a mixed or cut value.
    const juce::StringArray tokens { juce::String::repeatedString ("a", 300), juce::String::repeatedString ("b", 7), "" };
    std::atomic<bool> done { false };

    // Keeps changing token and address until every reader has finished; the address with a path
    // normalises back to the same base.
    std::thread writer ([&]
    {
        for (int i = 0; ! done; ++i)
        {
            client.setSessionToken (tokens[i % tokens.size()]);
            client.setServerUrl (service.getBaseUrl() + "/ignored/path/");
        }
    });

    std::vector<std::thread> readers;

    // Four readers of ten requests each give the 40 requests counted below.
    for (int r = 0; r < 4; ++r)
        readers.emplace_back ([&]
        {
            for (int i = 0; i < 10; ++i)
            {
                int status = 0;
                client.httpGet ("/t", status);
                EXPECT_EQ (status, 200);
            }
        });

    for (auto& reader : readers)
        reader.join();

    done = true;
    writer.join();

    const auto requests = service.getRequests();
    ASSERT_EQ (requests.size(), 40u);

    // Each bearer value must equal one whole token from the list.
    for (const auto& request : requests)
        EXPECT_TRUE (tokens.contains (request.getHeader ("Authorization").fromFirstOccurrenceOf ("Bearer", false, false).trim()))
            << request.getHeader ("Authorization");
}

//==============================================================================
// Cancellation for a safe shutdown

TEST (ApiClientCancel, ARequestHeldByASilentServerReturnsAfterCancelAllRequests)
{
    FakeWebService service;
    // Silent replies hold the requests open without answering.
    service.setReply ("GET", "/api/slow", ScriptedReply::silence());
    service.setReply ("POST", "/api/slow", ScriptedReply::silence());

    ApiClient client;
    client.setServerUrl (service.getBaseUrl());

    auto get = std::async (std::launch::async, [&]
    {
        int status = 0;
        auto body = client.httpGet ("/slow", status);
        return std::make_pair (status, body);
    });

    auto post = std::async (std::launch::async, [&]
    {
        int status = 0;
        auto body = client.httpPost ("/slow", "{}", status, true);
        return std::make_pair (status, body);
    });

    // Waits until the service holds both requests, so the cancel hits requests in flight rather
    // than ones not yet sent.
    ASSERT_TRUE (service.waitForHeldRequests (2));
    // Shows the GET is really blocked before the cancel.
    EXPECT_EQ (get.wait_for (std::chrono::milliseconds (200)), std::future_status::timeout);

    client.cancelAllRequests();

    // hangBound only limits the wait; a cancel that does not work fails here instead of hanging
    // the run.
    ASSERT_EQ (get.wait_for (hangBound), std::future_status::ready);
    ASSERT_EQ (post.wait_for (hangBound), std::future_status::ready);

    for (auto* result : { &get, &post })
    {
        const auto [status, body] = result->get();
        EXPECT_EQ (status, -1);
        EXPECT_EQ (body, "");
    }

    // The server never answered: the requests ended on the client's side.
    EXPECT_EQ (service.getNumHeldRequests(), 2);
    // The client stays in its closing state after the cancel.
    EXPECT_TRUE (client.isClosing());
}

TEST (ApiClientCancel, RequestsAfterCancelFailAtOnceWithoutReachingTheServer)
{
    FakeWebService service;
    ApiClient client;
    client.setServerUrl (service.getBaseUrl());
    client.setSessionToken ("tok");
    // Cancelled before any request, so each later call must fail without opening a connection.
    client.cancelAllRequests();
    client.cancelAllRequests();   // a second call is harmless

    for (auto routine : allRoutines)
    {
        int status = 0;
        EXPECT_EQ (runRoutine (client, routine, "/x", status), "");
        EXPECT_EQ (status, -1) << methodOf (routine);
    }

    // Higher-level calls turn the -1 into their own error texts.
    EXPECT_EQ (client.login ("me", "pw").error, "Login failed (HTTP -1)");

    juce::String error;
    EXPECT_TRUE (client.fetchProjects ("me", error).isEmpty());
    EXPECT_EQ (error, "Failed to fetch projects (HTTP -1)");

    // logout clears the token locally even though its request never leaves the client.
    client.logout();
    EXPECT_EQ (client.getSessionToken(), "");
    EXPECT_EQ (service.getNumRequests(), 0);
}

TEST (ApiClientCancel, DestroyingTheClientEndsAndWaitsForARunningRequest)
{
    FakeWebService service;
    service.setReply ("GET", "/api/slow", ScriptedReply::silence());

    auto client = std::make_unique<ApiClient>();
    client->setServerUrl (service.getBaseUrl());

    std::atomic<int> status { 0 };
    std::atomic<bool> returned { false };

    // A raw pointer lets the worker keep using the object while the unique_ptr is reset on another
    // thread.
    std::thread worker ([&, raw = client.get()]
    {
        int s = 0;
        raw->httpGet ("/slow", s);
        status = s;
        returned = true;
    });

    ASSERT_TRUE (service.waitForHeldRequests (1));

    // The reset runs on its own thread so a destructor that never returns shows as a timeout.
    auto destroyed = std::async (std::launch::async, [&] { client.reset(); });
    ASSERT_EQ (destroyed.wait_for (hangBound), std::future_status::ready);

    // Had the destructor not waited for the worker to leave, the worker would have run on a
    // freed client here (the sanitizer build reports that).
    worker.join();
    EXPECT_TRUE (returned);
    // The running request ended with -1 rather than an answer.
    EXPECT_EQ (status, -1);
}

//==============================================================================
TEST (ApiClientTimeout, ASilentServerEndsInMinusOneInsteadOfHangingForEver)
{
    // Slow by nature: it waits out the client's 30 s request time-out once.
    FakeWebService service;
    service.setReply ("GET", "/api/silent", ScriptedReply::silence());

    ApiClient client;
    client.setServerUrl (service.getBaseUrl());

    auto pending = std::async (std::launch::async, [&]
    {
        int status = 0;
        auto body = client.httpGet ("/silent", status);
        return std::make_pair (status, body);
    });

    ASSERT_TRUE (service.waitForHeldRequests (1));
    // requestTimeoutMs is in milliseconds; three hangBounds, 60 s, are added as margin beyond the
    // client's own time-out.
    ASSERT_EQ (pending.wait_for (std::chrono::milliseconds (ApiClient::requestTimeoutMs) + hangBound * 3),
               std::future_status::ready);

    const auto [status, body] = pending.get();
    EXPECT_EQ (status, -1);
    EXPECT_EQ (body, "");
    EXPECT_EQ (service.getNumHeldRequests(), 1);   // the server never answered
}
