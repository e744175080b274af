/*
 * Tests ApiClient sign-in and sign-out against the fake web service that the ClientServiceTest
 * fixture supplies as `service`, next to the `client` under test. Each test scripts replies per
 * method and path, calls login or logout, and then checks both the requests the service recorded
 * and the session token the client holds afterwards. Handlers installed with setHandler run while
 * a request is in flight. They let a test read the client's state in the middle of a call or
 * change its server address. Two tests build their own client with no service at all and point it
 * at an address where nothing listens.
 */
#include "ClientServiceTest.h"
#include "client/ApiClient.h"
#include "fakeservice/FakeWebService.h"

#include <gtest/gtest.h>

using kelvaron::test::ClientServiceTest;
using kelvaron::test::RecordedRequest;
using kelvaron::test::ScriptedReply;
using kelvaron::test::utf8;

namespace
{
    // Gives the fixture a suite name; `client` and `service` come from ClientServiceTest.
    class ApiClientAccount : public ClientServiceTest {};
}

//==============================================================================
TEST_F (ApiClientAccount, SignInPostsTheThreeMembersWithoutBearerLine)
{
    // A token is already held, so the missing Authorization header shows that login never sends a
    // held token as a bearer line.
    client.setSessionToken ("held-before");
    // Any reply will do here, because only the outgoing request is checked, not the outcome.
    service.setReply ("POST", "/api/auth/login", ScriptedReply::json (401, "{\"message\": \"nope\"}"));

    // The identifier and password carry leading and trailing blanks and non-ASCII bytes; the
    // expected body shows they go out untrimmed and unaltered.
    client.login (utf8 ("  me@example.com "), utf8 (" p\xc3\xa4ss word "));

    ASSERT_EQ (service.getNumRequests(), 1);
    const auto request = service.getLastRequest();
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.path, "/api/auth/login");
    EXPECT_EQ (request.getHeader ("Content-Type"), "application/json");
    EXPECT_FALSE (request.hasHeader ("Authorization"));
    // The body is compared as exact text: CRLF line ends, two-space indent, and the members
    // identifier, password and rememberMe true in that order, so any change in how the JSON is
    // written breaks this check.
    EXPECT_EQ (request.getBodyText(),
               utf8 ("{\r\n  \"identifier\": \"  me@example.com \",\r\n  \"password\": \" p\xc3\xa4ss word \",\r\n"
                     "  \"rememberMe\": true\r\n}"));
}

TEST_F (ApiClientAccount, SignInOutcomesFollowStatusAndReply)
{
    // One row per sign-in scenario; success, token, username and error are the expected
    // LoginResult values, and the two replies script the login and profile endpoints.
    struct Case
    {
        const char* name;
        int status;
        ScriptedReply loginReply;
        ScriptedReply profileReply;
        bool success;
        const char* token;
        const char* username;
        const char* error;
    };

    // The extra id member shows that the profile reply may carry members the client ignores.
    const auto profile = ScriptedReply::json (200, "{\"username\": \"Ana\", \"id\": 4}");

    // Success needs status 200 or 201 and a non-empty token, and a numeric token arrives as text
    // ("77"). Any profile reply other than 200 with a JSON username leaves username empty but
    // still succeeds; "profile 201" shows only 200 counts there. A failure takes a non-empty
    // "message" member as its error, even a number ("42"); otherwise it reads "Login failed (HTTP
    // n)", or "No session token in response" for a 200 without a usable token. 204 fails with the
    // HTTP form.
    const Case cases[] = {
        { "200 with token",          200, ScriptedReply::json (200, "{\"session_token\": \"T1\"}"), profile, true, "T1", "Ana", "" },
        { "201 with token",          201, ScriptedReply::json (201, "{\"session_token\": \"T2\"}"), profile, true, "T2", "Ana", "" },
        { "numeric token",           200, ScriptedReply::json (200, "{\"session_token\": 77}"),     profile, true, "77", "Ana", "" },
        { "profile 500",             200, ScriptedReply::json (200, "{\"session_token\": \"T3\"}"),
                                          ScriptedReply::json (500, "{\"username\": \"Ana\"}"),     true, "T3", "",    "" },
        { "profile 201",             200, ScriptedReply::json (200, "{\"session_token\": \"T4\"}"),
                                          ScriptedReply::json (201, "{\"username\": \"Ana\"}"),     true, "T4", "",    "" },
        { "profile not JSON",        200, ScriptedReply::json (200, "{\"session_token\": \"T5\"}"),
                                          ScriptedReply::text (200, "Ana"),                         true, "T5", "",    "" },
        { "profile without name",    200, ScriptedReply::json (200, "{\"session_token\": \"T6\"}"),
                                          ScriptedReply::json (200, "{}"),                          true, "T6", "",    "" },
        { "200 empty object",        200, ScriptedReply::json (200, "{}"),                     profile, false, "", "", "No session token in response" },
        { "200 empty reply",         200, ScriptedReply::empty (200),                          profile, false, "", "", "No session token in response" },
        { "200 empty token",         200, ScriptedReply::json (200, "{\"session_token\": \"\"}"), profile, false, "", "", "No session token in response" },
        { "200 null token",          200, ScriptedReply::json (200, "{\"session_token\": null}"), profile, false, "", "", "No session token in response" },
        { "200 not JSON",            200, ScriptedReply::text (200, "session_token=T"),        profile, false, "", "", "No session token in response" },
        { "200 array",               200, ScriptedReply::json (200, "[{\"session_token\": \"T\"}]"), profile, false, "", "", "No session token in response" },
        { "401 with message",        401, ScriptedReply::json (401, "{\"message\": \"Invalid credentials\"}"), profile, false, "", "", "Invalid credentials" },
        { "401 not JSON",            401, ScriptedReply::text (401, "Unauthorized"),           profile, false, "", "", "Login failed (HTTP 401)" },
        { "500 empty message",       500, ScriptedReply::json (500, "{\"message\": \"\"}"),    profile, false, "", "", "Login failed (HTTP 500)" },
        { "403 no message",          403, ScriptedReply::json (403, "{\"error\": \"x\"}"),     profile, false, "", "", "Login failed (HTTP 403)" },
        { "429 empty reply",         429, ScriptedReply::empty (429),                          profile, false, "", "", "Login failed (HTTP 429)" },
        { "400 numeric message",     400, ScriptedReply::json (400, "{\"message\": 42}"),      profile, false, "", "", "42" },
        { "204 is no success",       204, ScriptedReply::empty (204),                          profile, false, "", "", "Login failed (HTTP 204)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears the earlier rows' requests so the profile count below covers this row only.
        service.clearRequests();
        service.setReply ("POST", "/api/auth/login", c.loginReply);
        service.setReply ("GET", "/api/users/profile", c.profileReply);
        // Reset each round so the last check can tell whether a failed sign-in kept the token held
        // before it.
        client.setSessionToken ("old-token");

        const auto result = client.login ("id", "pw");

        EXPECT_EQ (result.success, c.success);
        EXPECT_EQ (result.sessionToken, c.token);
        EXPECT_EQ (result.username, c.username);
        EXPECT_EQ (result.error, c.error);
        // The held token is replaced only on success; every failing row must leave "old-token" in
        // place.
        EXPECT_EQ (client.getSessionToken(), c.success ? juce::String (c.token) : juce::String ("old-token"));

        // The profile is asked for only after a token arrived, and with that token.
        const auto profileRequests = service.getRequestsTo ("GET", "/api/users/profile");
        // The profile is fetched exactly once after a successful sign-in and never after a failed
        // one.
        ASSERT_EQ (profileRequests.size(), c.success ? 1u : 0u);

        if (c.success)
        {
            // The bearer line carries the token just received, not "old-token".
            EXPECT_EQ (profileRequests.front().getHeader ("Authorization"), juce::String ("Bearer ") + c.token);
        }
    }
}

TEST_F (ApiClientAccount, TheTokenIsStoredBeforeTheProfileRequest)
{
    // Keeps this value if the profile handler never runs.
    juce::String tokenSeenByProfile = "not asked";

    service.setReply ("POST", "/api/auth/login", ScriptedReply::json (200, "{\"session_token\": \"NEW\"}"));
    // Only the profile path is answered here; returning nullopt lets the login request fall back
    // to the reply set with setReply above.
    service.setHandler ([&] (const RecordedRequest& request) -> std::optional<ScriptedReply>
    {
        if (request.path == "/api/users/profile")
        {
            // Read while the profile request is being served, so "NEW" proves the token was stored
            // before that request went out.
            tokenSeenByProfile = client.getSessionToken();
            return ScriptedReply::json (200, "{\"username\": \"u\"}");
        }

        return std::nullopt;
    });

    client.setSessionToken ("OLD");
    EXPECT_TRUE (client.login ("a", "b").success);
    EXPECT_EQ (tokenSeenByProfile, "NEW");
}

TEST_F (ApiClientAccount, AProfileRequestWithoutConnectionStillSignsIn)
{
    // The service vanishes between the two requests: the sign-in reply moves the client to an
    // address where nothing listens, so the profile request cannot connect.
    const auto unreachable = kelvaron::test::getUnreachableBaseUrl();

    // The login request is answered normally, but first the client is redirected, so the profile
    // request that follows finds no service.
    service.setHandler ([&] (const RecordedRequest& request) -> std::optional<ScriptedReply>
    {
        if (request.path != "/api/auth/login")
            return std::nullopt;

        // Changing the address during the login call is what makes only the second request fail to
        // connect.
        client.setServerUrl (unreachable);
        return ScriptedReply::json (200, "{\"session_token\": \"T\"}");
    });

    const auto result = client.login ("a", "b");
    EXPECT_TRUE (result.success);
    EXPECT_EQ (result.sessionToken, "T");
    // A profile that cannot be fetched yields an empty username and no error, and it does not undo
    // the sign-in.
    EXPECT_EQ (result.username, "");
    EXPECT_EQ (result.error, "");
    EXPECT_EQ (client.getSessionToken(), "T");
    // Confirms that the profile request never reached the fake service.
    EXPECT_TRUE (service.getRequestsTo ("GET", "/api/users/profile").empty());
}

// A plain test with its own client, because no service is wanted at all.
TEST (ApiClientAccountNoService, SignInWithoutConnectionKeepsTheHeldToken)
{
    ApiClient client;
    client.setServerUrl (kelvaron::test::getUnreachableBaseUrl());
    client.setSessionToken ("kept");

    const auto result = client.login ("a", "b");
    EXPECT_FALSE (result.success);
    // With no connection, the error reports the status as -1.
    EXPECT_EQ (result.error, "Login failed (HTTP -1)");
    EXPECT_EQ (result.sessionToken, "");
    EXPECT_EQ (client.getSessionToken(), "kept");
}

//==============================================================================
TEST_F (ApiClientAccount, SignOutWithoutTokenSendsNothing)
{
    // With no token held, logout sends no request.
    client.logout();
    EXPECT_EQ (service.getNumRequests(), 0);
    EXPECT_EQ (client.getSessionToken(), "");
}

TEST_F (ApiClientAccount, SignOutSendsOneEmptyPostAndThenClearsTheTokenWhateverTheReply)
{
    // A success, a server error and an empty 401 are all expected to end the same way.
    const ScriptedReply replies[] = { ScriptedReply::json (200, "{}"),
                                      ScriptedReply::json (500, "{\"message\": \"down\"}"),
                                      ScriptedReply::empty (401) };

    for (const auto& reply : replies)
    {
        // Labels each round with its reply status.
        SCOPED_TRACE (reply.status);
        service.clearRequests();
        service.setReply ("POST", "/api/auth/logout", reply);

        // Set again each round because the previous logout cleared it.
        client.setSessionToken ("bye-token");
        client.logout();

        ASSERT_EQ (service.getNumRequests(), 1);
        const auto request = service.getLastRequest();
        EXPECT_EQ (request.method, "POST");
        EXPECT_EQ (request.path, "/api/auth/logout");
        EXPECT_EQ (request.getHeader ("Authorization"), "Bearer bye-token");
        EXPECT_EQ (request.getHeader ("Content-Type"), "application/json");
        // The empty POST still declares a JSON content type, with Content-Length 0 and no body
        // bytes.
        EXPECT_EQ (request.getHeader ("Content-Length"), "0");
        EXPECT_TRUE (request.body.empty());
        // Cleared whatever the reply was.
        EXPECT_EQ (client.getSessionToken(), "");
    }
}

TEST_F (ApiClientAccount, SignOutClearsTheTokenOnlyAfterItsRequest)
{
    juce::String tokenDuringRequest = "not asked";
    // Answers every request with 200 and records the token held while the logout request is being
    // served.
    service.setHandler ([&] (const RecordedRequest& request) -> std::optional<ScriptedReply>
    {
        if (request.path == "/api/auth/logout")
            tokenDuringRequest = client.getSessionToken();

        return ScriptedReply::json (200, "{}");
    });

    client.setSessionToken ("bye");
    client.logout();

    // The token is still held during the request, and only cleared afterwards.
    EXPECT_EQ (tokenDuringRequest, "bye");
    EXPECT_EQ (client.getSessionToken(), "");
}

// Its own client, pointed where nothing listens.
TEST (ApiClientAccountNoService, SignOutWithoutConnectionStillClearsTheToken)
{
    ApiClient client;
    client.setServerUrl (kelvaron::test::getUnreachableBaseUrl());
    client.setSessionToken ("tok");
    // A logout that cannot connect still drops the token.
    client.logout();
    EXPECT_EQ (client.getSessionToken(), "");
}
