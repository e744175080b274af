// Replies a hostile or broken service could send: bodies without end or far too large, replies
// that trickle for ever, and JSON nested deep enough to exhaust the parser's stack. Each must
// end as an unreadable reply, never in the host running out of memory or stack.

#include "ClientServiceTest.h"
#include "client/ApiClient.h"
#include "fakeservice/FakeWebService.h"
#include "support/RawHttpCapture.h"
#include "UploadTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>

using namespace kelvaron::test;

namespace
{
    // Only a bound on a wait for something that would otherwise take minutes or never happen.
    constexpr auto hangBound = std::chrono::seconds (20);

    // The reply size limit the client reads whole. Every body size in the tables below is derived
    // from it, so the cases follow any change to maxReplyBytes.
    constexpr juce::int64 cap = ApiClient::maxReplyBytes;

    /** A JSON array of exactly the given size in bytes: '[', blanks, ']'. */
    std::function<std::string (juce::int64)> blankArrayOfSize (juce::int64 totalBytes)
    {
        // The returned generator is called with the number of bytes sent so far and returns the
        // next piece. Once sent reaches totalBytes it returns an empty string. For example, with
        // totalBytes 100000: the first call (sent 0) gives 65536 bytes starting with '['. The
        // second call (sent 65536) gives the remaining 34464 bytes, ending with ']'. The third
        // call gives "".
        return [totalBytes] (juce::int64 sent)
        {
            // Each piece is at most 64 KiB, and the last piece is whatever remains. jmax keeps the
            // size at zero rather than negative if the generator is called again after the end.
            const auto pieceSize = juce::jmin ((juce::int64) 65536, totalBytes - sent);
            std::string piece ((size_t) juce::jmax ((juce::int64) 0, pieceSize), ' ');

            if (! piece.empty())
            {
                if (sent == 0)
                    piece.front() = '[';

                // This is true only for the piece that reaches totalBytes, so ']' is the very last
                // byte. A body cut short anywhere lacks it, and the readable cases check for both
                // brackets.
                if (sent + pieceSize == totalBytes)
                    piece.back() = ']';
            }

            return piece;
        };
    }

    /** One blank per piece, 12000 in all: about a minute at the pace the tests send them. */
    std::string tricklingBlanks (juce::int64 sent)    { return sent < 12000 ? " " : ""; }

    // Builds depth copies of open, then inner, then depth copies of close. For example, nested (2,
    // "[", "]") gives [[]], and nested (2, "{\"a\": ", "}", "1") gives {"a": {"a": 1}}.
    juce::String nested (int depth, const juce::String& open, const juce::String& close, const juce::String& inner = {})
    {
        return juce::String::repeatedString (open, depth) + inner + juce::String::repeatedString (close, depth);
    }

    /** The replies that no operation may take as an answer. */
    struct UnreadableReply
    {
        // The label shown by SCOPED_TRACE when a case fails.
        const char* what;
        // The same scripted reply is given to every operation in turn.
        ScriptedReply reply;
    };

    // Both entries stream four times the cap. They differ only in the stated Content-Length: none
    // at all, or one that claims far more than will come.
    std::vector<UnreadableReply> unreadableReplies()
    {
        return {
            // No body goes on past four times the cap (the stated 3 GiB are cut off there), so a
            // client without any cap fails here instead of taking the machine's memory.
            { "an unstated length that goes on past the cap", ScriptedReply::streamed (200, blankArrayOfSize (4 * cap)) },
            { "a stated length over 2 GiB",                   ScriptedReply::streamed (200, blankArrayOfSize (4 * cap), 3LL << 30) },
        };
    }
}

//==============================================================================
class ApiClientReplyLimit : public ClientServiceTest
{
protected:
    // "tok" is the session token the fixture starts with. The operations test checks that it is
    // still there after every failure.
    ApiClientReplyLimit()  : ClientServiceTest ("tok") {}
};

// The cap is inclusive. A body of exactly maxReplyBytes is returned whole, and a single byte more
// makes the reply unreadable, whether or not the length is stated.
TEST_F (ApiClientReplyLimit, BodiesUpToTheCapAreReadWholeAndLongerOnesAreUnreadable)
{
    // statedLength -1: sent chunked, without a length.
    struct Case { const char* what; juce::int64 bodyBytes, statedLength; bool readable; };

    const Case cases[] = {
        { "exactly the cap, length stated",           cap,         cap,         true  },
        { "exactly the cap, chunked",                 cap,         -1,          true  },
        { "one byte past the cap, length stated",     cap + 1,     cap + 1,     false },
        { "one byte past the cap, chunked",           cap + 1,     -1,          false },
        { "four times the cap, chunked",              4 * cap,     -1,          false },
        { "3 GiB stated, cut off at four times the cap", 4 * cap,  3LL << 30,   false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The same route is scripted again on each pass, so each case sees only its own reply.
        service.setReply ("GET", "/api/big", ScriptedReply::streamed (200, blankArrayOfSize (c.bodyBytes), c.statedLength));
        int status = 0;
        // The route is scripted as /api/big but requested as /big, so the client is expected to
        // add the /api prefix itself.
        const auto body = client.httpGet ("/big", status);

        if (c.readable)
        {
            EXPECT_EQ (status, 200);
            // ASSERT ends the test on a wrong length before the bracket check. That check then
            // proves that the first and last pieces both arrived, in order.
            ASSERT_EQ ((juce::int64) body.length(), c.bodyBytes);
            EXPECT_TRUE (body.startsWithChar ('[') && body.endsWithChar (']'));
        }
        else
        {
            // Status -1 with an empty body is how httpGet reports a reply it would not read. It is
            // distinct from any HTTP status the service could send.
            EXPECT_EQ (status, -1);
            EXPECT_TRUE (body.isEmpty());
        }
    }
}

TEST_F (ApiClientReplyLimit, EveryOperationReportsAnOverlongReplyAsUnreadable)
{
    // run returns either the operation's error text or a fixed success marker. A single comparison
    // against the expected error therefore catches both a wrong message and an unexpected success.
    struct Operation { const char* name; std::function<juce::String (ApiClient&)> run; const char* error; };

    const Operation operations[] = {
        { "fetchProjects", [] (ApiClient& c)
          {
              juce::String error;
              const auto projects = c.fetchProjects ("me", error);
              return projects.isEmpty() ? error : juce::String ("got projects");
          }, "Failed to fetch projects (HTTP -1)" },
        { "fetchIssues", [] (ApiClient& c)
          {
              juce::String error;
              const auto issues = c.fetchIssues (1, 2, error);
              return issues.isEmpty() ? error : juce::String ("got issues");
          }, "Failed to fetch issues (HTTP -1)" },
        { "fetchCoverUrl", [] (ApiClient& c)
          {
              juce::String error;
              // Unlike the other operations, fetchCoverUrl's error text carries no prefix before
              // the status.
              return c.fetchCoverUrl (1, error).isEmpty() ? error : juce::String ("got an address");
          }, "HTTP -1" },
        { "updateIssueStatus", [] (ApiClient& c)
          {
              juce::String error;
              return c.updateIssueStatus (1, 2, "DONE", error) ? juce::String ("updated") : error;
          }, "Failed to update issue (HTTP -1)" },
        { "login", [] (ApiClient& c)
          {
              const auto result = c.login ("me", "pw");
              return result.success ? juce::String ("signed in") : result.error;
          }, "Login failed (HTTP -1)" },
        { "createVersionAndUpload", [] (ApiClient& c)
          {
              // The scratch folder lives only for this call. The expected error has no HTTP suffix
              // because the upload fails at its first step, the version creation.
              ScratchFolder scratch;
              const std::atomic<bool> cancel { false };
              const auto result = c.createVersionAndUpload (1, scratch.writeFile ("take.wav", 64), {}, {}, cancel);
              return result.success ? juce::String ("uploaded") : result.error;
          }, "Failed to create version" },
    };

    for (const auto& unreadable : unreadableReplies())
    {
        // The handler answers every request with this reply whatever its path, so each operation's
        // first request already meets the unreadable body.
        service.setHandler ([reply = unreadable.reply] (const RecordedRequest&) { return std::optional<ScriptedReply> (reply); });

        for (const auto& operation : operations)
        {
            SCOPED_TRACE (juce::String (operation.name) + " given " + unreadable.what);
            // Requests are cleared so that the count below belongs to this operation alone.
            service.clearRequests();
            EXPECT_EQ (operation.run (client), operation.error);
            // Exactly one request is expected. The client neither retries nor goes on to later
            // steps, such as the upload's address request, after an unreadable reply.
            EXPECT_EQ (service.getNumRequests(), 1);
        }
    }

    // The session token is unchanged after the failed login and every other failure.
    EXPECT_EQ (client.getSessionToken(), "tok");
}

//==============================================================================
TEST_F (ApiClientReplyLimit, AReplyThatTricklesEndsAtTheTimeLimit)
{
    // A blank every 5 ms is fast enough for the stall rule to let it go on.
    service.setReply ("GET", "/api/drip", ScriptedReply::streamed (200, tricklingBlanks, -1, 5));
    // The POST route is scripted the same way, so both request methods are held to the time limit.
    service.setReply ("POST", "/api/drip", ScriptedReply::streamed (200, tricklingBlanks, -1, 5));
    // The limit of 1000 ms applies to the whole reply. The trickle would take about 60 s (12000
    // blanks at 5 ms each), so only a limit on total time can end it within hangBound.
    client.setReplyTimeLimitMs (1000);

    // Both requests run on their own threads at once. wait_for then bounds each of them, and a
    // hang fails the assertion instead of blocking the test.
    auto get = std::async (std::launch::async, [this]
    {
        int status = 0;
        auto body = client.httpGet ("/drip", status);
        return std::make_pair (status, body);
    });

    auto post = std::async (std::launch::async, [this]
    {
        int status = 0;
        auto body = client.httpPost ("/drip", "{}", status, true);
        return std::make_pair (status, body);
    });

    for (auto* pending : { &get, &post })
    {
        // hangBound is 20 s, well under the roughly one minute the trickle would last if the time
        // limit were not applied.
        ASSERT_EQ (pending->wait_for (hangBound), std::future_status::ready);
        const auto [status, body] = pending->get();
        EXPECT_EQ (status, -1);
        EXPECT_EQ (body, "");
    }

    // The time limit ends only the one request; it does not leave the client in its closing state.
    EXPECT_FALSE (client.isClosing());
}

// No fixture is used here. A raw capture server writes a hand-built reply slowly, so the delay
// falls in the status line and headers rather than in the body.
TEST (ApiClientReplyTime, AReplyHeadThatTricklesEndsAtTheTimeLimit)
{
    // The head alone would take about a minute at one byte per 5 ms.
    juce::String reply ("HTTP/1.1 200 OK\r\n");

    // The headers come to 230 bytes for i below 10, 2160 for 10 to 99, and 10000 for 100 to 499.
    // That is about 12400 bytes in all, which is about 62 s at 5 ms per byte.
    for (int i = 0; i < 500; ++i)
        reply << "X-Padding-" << i << ": abcdefgh\r\n";

    reply << "Content-Length: 2\r\n\r\n{}";

    RawHttpCapture slowServer (reply);
    // Sets the pace at 5 ms per byte, as the comment above the head describes.
    slowServer.setReplyPace (5);

    ApiClient client;
    client.setServerUrl (slowServer.getBaseUrl());
    client.setReplyTimeLimitMs (1000);

    auto pending = std::async (std::launch::async, [&client]
    {
        int status = 0;
        auto body = client.httpGet ("/slow-head", status);
        return std::make_pair (status, body);
    });

    ASSERT_EQ (pending.wait_for (hangBound), std::future_status::ready);
    const auto [status, body] = pending.get();
    EXPECT_EQ (status, -1);
    EXPECT_EQ (body, "");
}

TEST_F (ApiClientReplyLimit, TheTimeLimitCountsForEachRequestOnItsOwn)
{
    // Together the replies take longer than the limit; each one alone stays well within it.
    service.setReply ("GET", "/api/slowish", ScriptedReply::json (200, "[1]").withDelay (500));
    // Eight replies at 500 ms each take 4000 ms, over the 3000 ms limit. Each single reply stays
    // far inside it, so a limit shared across requests would fail here.
    client.setReplyTimeLimitMs (3000);

    for (int i = 0; i < 8; ++i)
    {
        int status = 0;
        EXPECT_EQ (client.httpGet ("/slowish", status), "[1]");
        EXPECT_EQ (status, 200);
    }
}

//==============================================================================
TEST (ApiClientJsonGuard, TextsThatWouldHarmTheParserAreRefusedBeforeParsing)
{
    // The deepest nesting parseJsonReply accepts. The cases probe it exactly at the limit and one
    // past.
    const auto limit = ApiClient::maxJsonDepth;
    // A thousand unclosed brackets that are only ever placed inside strings. They may count toward
    // depth only if the guard misreads where a string starts or ends.
    const auto deepBrackets = juce::String::repeatedString ("[", 1000);

    struct Case { const char* what; juce::String text; bool parses; };

    // The siblings case reaches the limit twice, one after the other. This shows depth is the
    // greatest open count at any point, not the total number of brackets. The mixed and
    // closed-string cases each reach limit + 1 through one extra outer level.
    const Case cases[] = {
        { "arrays at the limit",                  nested (limit, "[", "]"),                          true  },
        { "arrays one past the limit",            nested (limit + 1, "[", "]"),                      false },
        { "objects at the limit",                 nested (limit, "{\"a\": ", "}", "1"),              true  },
        { "objects one past the limit",           nested (limit + 1, "{\"a\": ", "}", "1"),          false },
        { "mixed, one past the limit",            "{\"a\": " + nested (limit, "[", "]") + "}",       false },
        { "100000 levels, closed",                nested (100000, "[", "]"),                         false },
        { "100000 levels, never closed",          juce::String::repeatedString ("[", 100000),       false },
        { "siblings each at the limit",           "[" + nested (limit - 1, "[", "]") + ", "
                                                      + nested (limit - 1, "[", "]") + "]",          true  },
        { "brackets inside a string",             "[\"" + deepBrackets + "\"]",                      true  },
        { "brackets after an escaped quote",      "[\"\\\"" + deepBrackets + "\"]",                  true  },
        { "brackets inside single quotes",        "['" + deepBrackets + "']",                        true  },
        { "a double quote inside single quotes",  "['\"" + deepBrackets + "']",                      true  },
        { "deep after a closed string",           "[\"x\", " + nested (limit, "[", "]") + "]",       false },

        // The parser gathers the integer part of a number in 64 bits, and its exponent in an
        // int, without a check.
        { "the largest 64-bit integer",           "[9223372036854775807, -9223372036854775807]",     true  },
        { "one past it",                          "[9223372036854775808]",                           false },
        { "one past it, negative",                "[-9223372036854775808]",                          false },
        { "twenty digits before a fraction",      "[99999999999999999999.5]",                        false },
        { "leading zeros",                        "[000000000000000000000000001]",                   true  },
        { "a long fraction",                      "[0.99999999999999999999999999]",                  true  },
        { "nine-digit exponents",                 "[1e999999999, 2E+000999999999, 3e-999999999]",  true  },
        { "a ten-digit exponent",                 "[1e1000000000]",                                  false },
        { "a ten-digit negative exponent",        "[1.5E-1000000000]",                               false },
        { "long digits in a string",              "[\"99999999999999999999\"]",                     true  },

        // After a minus sign the parser takes any character as the first digit.
        { "a quote after a minus opens no string", "[- \"5, " + nested (limit, "[", "]") + "]",     false },
        { "a sign and twelve digits",             "[-+999999999999]",                                true  },
        { "a sign and thirteen digits",           "[-+9999999999999]",                               false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The value starts as a string, so the check after parsing shows that a refused text
        // leaves it void rather than holding anything from before.
        juce::var value ("left over");
        // parseJsonReply reports success as a bool and writes the parsed value into its second
        // argument.
        EXPECT_EQ (ApiClient::parseJsonReply (c.text, value), c.parses);

        if (! c.parses)
        {
            EXPECT_TRUE (value.isVoid());
        }
    }
}

TEST (ApiClientJsonGuard, AMalformedCharacterCannotCarryTheParserPastTheEnd)
{
    // The framework takes E9 71 00 for one character and would skip all three bytes as white
    // space, then parse the "[1]" that lies beyond the zero byte where the text ends.
    const char bytes[] = "[\xe9q\0" "1]";
    // sizeof minus one drops only the literal's own terminator, so the length still covers the
    // embedded zero and the "1]" after it. The literal is split so that '1' is not read as part of
    // the \0 escape.
    const auto text = ApiClient::textOfReplyBody (bytes, sizeof (bytes) - 1);

    juce::var value;
    // The generic parse and the project-list parse both refuse this text, and the list stays
    // empty.
    EXPECT_FALSE (ApiClient::parseJsonReply (text, value));

    juce::Array<ProjectInfo> projects;
    EXPECT_FALSE (ApiClient::parseProjectList (text, projects));
    EXPECT_TRUE (projects.isEmpty());

    // Well-formed text outside ASCII is taken as it is.
    EXPECT_TRUE (ApiClient::parseProjectList (utf8 ("[{\"songName\": \"caf\xc3\xa9 \xf0\x9f\x8e\x89\"}]"), projects));
    // ASSERT guards the index that follows. The earlier refused call left the list empty, so the
    // single entry comes from this call.
    ASSERT_EQ (projects.size(), 1);
    EXPECT_EQ (projects[0].songName, utf8 ("caf\xc3\xa9 \xf0\x9f\x8e\x89"));
}

TEST (ApiClientJsonGuard, NumbersOutOfRangeAreReadWithoutUndefinedConversions)
{
    struct Case { const char* member; int id; bool flag; };

    // Expected results: out-of-range numbers clamp to the int limits, fractions drop toward zero,
    // 4294967297 keeps its low 32 bits (1), and numeric strings are read from their leading digits
    // after blanks (" 12abc" gives 12). The flag is false only for the string "0". Both 0.5 and
    // "yes" give id 0 but flag true, so the flag is not derived from the id.
    const Case cases[] = {
        { "1e20",            std::numeric_limits<int>::max(), true  },
        { "-1e999",          std::numeric_limits<int>::min(), true  },
        { "3.7",             3,                               true  },
        { "0.5",             0,                               true  },
        { "4294967297",      1,                               true  },    // an int64, cut to 32 bits as before
        { "\"-2147483648\"", std::numeric_limits<int>::min(), true  },
        { "\"4294967297\"",  1,                               true  },
        { "\" 12abc\"",      12,                              true  },
        { "\"yes\"",         0,                               true  },
        { "\"0\"",           0,                               false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.member);
        const juce::String member (c.member);

        juce::Array<ProjectInfo> projects;
        // One project carries the same member as its id, its cover flag and the number of its only
        // version.
        ASSERT_TRUE (ApiClient::parseProjectList ("[{\"id\": " + member + ", \"hasCoverImage\": " + member
                                                      + ", \"versions\": [{\"versionNumber\": " + member + "}]}]",
                                                  projects));
        ASSERT_EQ (projects.size(), 1);
        EXPECT_EQ (projects[0].id, c.id);
        EXPECT_EQ (projects[0].hasCoverImage, c.flag);
        // The version number equals the id when the id is positive and is 1 otherwise. For
        // example, "-1e999" gives id INT_MIN and versionNumber 1.
        EXPECT_EQ (projects[0].versionNumber, c.id > 0 ? c.id : 1);

        juce::Array<IssueInfo> issues;
        ASSERT_TRUE (ApiClient::parseIssueList ("[{\"id\": " + member + ", \"stateAtVersion\": {\"closed\": " + member + "}}]",
                                                issues));
        ASSERT_EQ (issues.size(), 1);
        EXPECT_EQ (issues[0].id, c.id);
        EXPECT_EQ (issues[0].closed, c.flag);
    }
}

// The error names parsing rather than HTTP -1, so the deep body was read in full and refused by
// the depth guard inside each operation.
TEST_F (ApiClientReplyLimit, ADeeplyNestedListIsAParseFailureOfTheOperation)
{
    const auto deep = nested (100000, "[", "]");
    service.setReply ("GET", "/api/projects/user/me", ScriptedReply::json (200, deep));
    service.setReply ("GET", "/api/projects/1/versions/2/issues", ScriptedReply::json (200, deep));

    juce::String error;
    EXPECT_TRUE (client.fetchProjects ("me", error).isEmpty());
    EXPECT_EQ (error, "Failed to parse projects response");

    EXPECT_TRUE (client.fetchIssues (1, 2, error).isEmpty());
    EXPECT_EQ (error, "Failed to parse issues response");
}
