/*
 * Checks ApiClient's project and issue calls against the fake web service: the request paths built
 * from user names and ids, how JSON replies are read into ProjectInfo and IssueInfo records, which
 * statuses and reply shapes give which error texts, and the PATCH body of an issue status change.
 * The fixture gives a client with token "tok" pointed at `service`. expectProject and expectIssue
 * compare every field of a record at once, so each table row states a whole record. The list calls
 * clear their error text on success, while fetchCoverUrl leaves it untouched.
 */
#include "ClientServiceTest.h"
#include "client/ApiClient.h"
#include "fakeservice/FakeWebService.h"

#include <gtest/gtest.h>

using kelvaron::test::ClientServiceTest;
using kelvaron::test::ScriptedReply;
using kelvaron::test::utf8;

namespace
{
    class ApiClientProjects : public ClientServiceTest
    {
    protected:
        // Every request in these tests is expected to carry "Bearer tok".
        ApiClientProjects()  : ClientServiceTest ("tok") {}
    };

    void expectProject (const ProjectInfo& p, int id, const char* songName, const char* slug, int version, bool cover)
    {
        EXPECT_EQ (p.id, id);
        EXPECT_EQ (p.songName, songName);
        EXPECT_EQ (p.slug, slug);
        EXPECT_EQ (p.versionNumber, version);
        EXPECT_EQ (p.hasCoverImage, cover);
    }

    void expectIssue (const IssueInfo& i, int id, const char* description, const char* status, bool closed, const char* color)
    {
        EXPECT_EQ (i.id, id);
        EXPECT_EQ (i.description, description);
        EXPECT_EQ (i.status, status);
        EXPECT_EQ (i.closed, closed);
        EXPECT_EQ (i.color, color);
    }
}

//==============================================================================
TEST (ApiClientRecords, DefaultsMatchAnEmptyReply)
{
    // A default project has version 1 rather than 0, while an UploadResult starts at version 0.
    expectProject (ProjectInfo(), 0, "", "", 1, false);

    const IssueInfo issue;
    EXPECT_EQ (issue.id, 0);
    EXPECT_FALSE (issue.closed);
    EXPECT_TRUE (issue.status.isEmpty() && issue.description.isEmpty() && issue.color.isEmpty());

    const LoginResult login;
    EXPECT_FALSE (login.success);
    EXPECT_TRUE (login.sessionToken.isEmpty() && login.username.isEmpty() && login.error.isEmpty());

    const UploadResult upload;
    EXPECT_FALSE (upload.success);
    EXPECT_EQ (upload.versionNumber, 0);
    EXPECT_TRUE (upload.error.isEmpty());
}

//==============================================================================
TEST_F (ApiClientProjects, UserNamesAreEscapedByteByByte)
{
    struct Case { const char* username; const char* path; };

    // The name is escaped per UTF-8 byte with upper-case hex, so a two-byte character becomes
    // "%C3%A9". Letters, digits and "_-.~()" are kept. "/" and "+" are escaped so the name stays
    // one path segment. "?", "&", "=" and "#" are escaped, which keeps the query empty. An empty
    // name leaves a trailing slash.
    const Case cases[] = {
        { "ana",                 "/api/projects/user/ana" },
        { "a b",                 "/api/projects/user/a%20b" },
        { "me@example.com",      "/api/projects/user/me%40example.com" },
        { "a+b/c",               "/api/projects/user/a%2Bb%2Fc" },
        { "caf\xc3\xa9",         "/api/projects/user/caf%C3%A9" },
        { "AZaz09_-.~()",        "/api/projects/user/AZaz09_-.~()" },
        { " x?&=#%",             "/api/projects/user/%20x%3F%26%3D%23%25" },
        { "",                    "/api/projects/user/" },
    };

    for (const auto& c : cases)
    {
        service.clearRequests();
        juce::String error;
        // utf8 turns the table's byte string into a juce::String before the call.
        client.fetchProjects (utf8 (c.username), error);

        ASSERT_EQ (service.getNumRequests(), 1);
        EXPECT_EQ (service.getLastRequest().path, c.path) << c.username;
        EXPECT_EQ (service.getLastRequest().query, "");
    }
}

TEST_F (ApiClientProjects, IdsAndVersionNumbersAreWrittenInDecimal)
{
    juce::String error;
    // Negative, zero and maximum int ids are written as plain decimal with no check, and every
    // call still sends its request.
    client.fetchCoverUrl (-7, error);
    client.fetchIssues (0, -1, error);
    client.fetchIssues (1234567, 10, error);
    client.updateIssueStatus (-3, 2147483647, "OPEN", error);

    const auto requests = service.getRequests();
    ASSERT_EQ (requests.size(), 4u);
    EXPECT_EQ (requests[0].path, "/api/projects/-7/cover");
    EXPECT_EQ (requests[1].path, "/api/projects/0/versions/-1/issues");
    EXPECT_EQ (requests[2].path, "/api/projects/1234567/versions/10/issues");
    EXPECT_EQ (requests[3].path, "/api/projects/-3/issues/2147483647");
    // The status change is sent as a PATCH to the issue path.
    EXPECT_EQ (requests[3].method, "PATCH");

    for (const auto& request : requests)
        EXPECT_EQ (request.getHeader ("Authorization"), "Bearer tok");
}

//==============================================================================
TEST_F (ApiClientProjects, ProjectRecordsAreReadMemberByMember)
{
    // Member values are converted rather than rejected: "6" becomes id 6, the number 12 becomes
    // the text "12", null becomes "" and 1 counts as true. The version is read from the first
    // element of "versions", so 3 and not 9. Empty, non-array, member-less, zero, negative and
    // non-object versions all leave the default 1. Entries that are not objects still each give a
    // default record.
    service.setReply ("GET", "/api/projects/user/u", ScriptedReply::json (200, R"([
        { "id": 5, "songName": "Song", "slug": "song", "hasCoverImage": true,
          "versions": [ { "versionNumber": 3 }, { "versionNumber": 9 } ] },
        { "id": "6", "songName": 12, "slug": null, "hasCoverImage": 1, "versions": [] },
        { "id": 7, "versions": { "versionNumber": 4 } },
        { "id": 8, "versions": [ {} ] },
        { "id": 9, "versions": [ { "versionNumber": 0 } ] },
        { "id": 10, "versions": [ { "versionNumber": -2 } ] },
        { "id": 11, "versions": [ 5 ] },
        42, "text", null, [],
        { "id": 5, "songName": "Song" }
    ])"));

    juce::String error = "stale";
    const auto projects = client.fetchProjects ("u", error);

    // The stale text is cleared on success.
    EXPECT_EQ (error, "");
    ASSERT_EQ (projects.size(), 12);
    expectProject (projects[0], 5, "Song", "song", 3, true);
    expectProject (projects[1], 6, "12", "", 1, true);
    expectProject (projects[2], 7, "", "", 1, false);
    expectProject (projects[3], 8, "", "", 1, false);
    expectProject (projects[4], 9, "", "", 1, false);
    expectProject (projects[5], 10, "", "", 1, false);
    expectProject (projects[6], 11, "", "", 1, false);

    for (int i = 7; i < 11; ++i)
        expectProject (projects[i], 0, "", "", 1, false);

    // A repeated id gives a second record with only its own members.
    expectProject (projects[11], 5, "Song", "", 1, false);   // equal ids are not merged
}

TEST_F (ApiClientProjects, IssueRecordsAreReadFromTheStateAtVersion)
{
    // The id comes from the top level; description, status and closed come from "stateAtVersion",
    // and the color from the first marker. Without a usable "stateAtVersion" the status reads
    // "OPEN". A markers object instead of an array, or a first marker without a color, gives no
    // color. The string "true" counts as closed. Non-object entries still each give a record.
    service.setReply ("GET", "/api/projects/3/versions/2/issues", ScriptedReply::json (200, R"([
        { "id": 1, "stateAtVersion": { "description": "Kick too loud", "status": "DONE", "closed": true,
                                       "markers": [ { "color": "#ff0000" }, { "color": "00ff00" } ] } },
        { "id": 2 },
        { "id": 3, "stateAtVersion": { "status": null, "markers": [] } },
        { "id": 4, "stateAtVersion": { "status": "weird", "markers": { "color": "123456" } } },
        { "id": 5, "stateAtVersion": "not an object" },
        { "id": 6, "stateAtVersion": { "markers": [ { "size": 1 } ], "closed": "true" } },
        7,
        null
    ])"));

    juce::String error = "stale";
    const auto issues = client.fetchIssues (3, 2, error);

    EXPECT_EQ (error, "");
    ASSERT_EQ (issues.size(), 8);
    expectIssue (issues[0], 1, "Kick too loud", "DONE", true, "#ff0000");
    expectIssue (issues[1], 2, "", "OPEN", false, "");
    expectIssue (issues[2], 3, "", "", false, "");        // null counts as present
    expectIssue (issues[3], 4, "", "weird", false, "");
    expectIssue (issues[4], 5, "", "OPEN", false, "");
    expectIssue (issues[5], 6, "", "OPEN", true, "");
    expectIssue (issues[6], 0, "", "OPEN", false, "");
    expectIssue (issues[7], 0, "", "OPEN", false, "");
}

TEST_F (ApiClientProjects, ListRepliesOfTheWrongShapeGiveEmptyListsWithoutError)
{
    // Replies that parse but are not an array, blank ones included, give an empty list and clear
    // the error.
    for (const auto* body : { "", "   \r\n", "{}", "{\"projects\": []}", "[]" })
    {
        SCOPED_TRACE (body);
        service.setReply ("GET", "/api/projects/user/u", ScriptedReply::json (200, body));
        service.setReply ("GET", "/api/projects/1/versions/1/issues", ScriptedReply::json (200, body));

        juce::String projectError = "stale", issueError = "stale";
        EXPECT_TRUE (client.fetchProjects ("u", projectError).isEmpty());
        EXPECT_TRUE (client.fetchIssues (1, 1, issueError).isEmpty());
        EXPECT_EQ (projectError, "");
        EXPECT_EQ (issueError, "");
    }
}

//==============================================================================
TEST_F (ApiClientProjects, ListFailuresGiveTheirTextsAndEmptyLists)
{
    struct Case { ScriptedReply reply; const char* projectsError; const char* issuesError; };

    // Any status other than 200 fails with its code, 201 and 204 included, even when the body is a
    // valid list. A 200 whose body parses to a non-list scalar or fails to parse gives the parse
    // error.
    const Case cases[] = {
        { ScriptedReply::json (404, "[{\"id\": 1}]"),  "Failed to fetch projects (HTTP 404)", "Failed to fetch issues (HTTP 404)" },
        { ScriptedReply::json (500, "{\"message\": \"x\"}"), "Failed to fetch projects (HTTP 500)", "Failed to fetch issues (HTTP 500)" },
        { ScriptedReply::json (201, "[{\"id\": 1}]"),  "Failed to fetch projects (HTTP 201)", "Failed to fetch issues (HTTP 201)" },
        { ScriptedReply::empty (204),                   "Failed to fetch projects (HTTP 204)", "Failed to fetch issues (HTTP 204)" },
        { ScriptedReply::json (200, "\"a string\""),   "Failed to parse projects response",   "Failed to parse issues response" },
        { ScriptedReply::json (200, "17"),             "Failed to parse projects response",   "Failed to parse issues response" },
        { ScriptedReply::text (200, "<html>"),         "Failed to parse projects response",   "Failed to parse issues response" },
        { ScriptedReply::json (200, "[{\"id\": 1},"),  "Failed to parse projects response",   "Failed to parse issues response" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.projectsError);
        service.setReply ("GET", "/api/projects/user/u", c.reply);
        service.setReply ("GET", "/api/projects/1/versions/2/issues", c.reply);

        // One error variable serves both calls; each call overwrites it.
        juce::String error;
        EXPECT_TRUE (client.fetchProjects ("u", error).isEmpty());
        EXPECT_EQ (error, c.projectsError);

        EXPECT_TRUE (client.fetchIssues (1, 2, error).isEmpty());
        EXPECT_EQ (error, c.issuesError);
    }
}

//==============================================================================
TEST_F (ApiClientProjects, CoverAddressIsReturnedUnchangedAndLeavesTheErrorAlone)
{
    service.setReply ("GET", "/api/projects/4/cover", ScriptedReply::json (200, "{\"url\": \" http://cdn/c.png?x=1 \"}"));

    juce::String error = "earlier error";
    // The url is returned without trimming, and on success the earlier error text is left as it
    // was.
    EXPECT_EQ (client.fetchCoverUrl (4, error), " http://cdn/c.png?x=1 ");
    EXPECT_EQ (error, "earlier error");
}

TEST_F (ApiClientProjects, CoverFailuresGiveTheirTexts)
{
    struct Case { ScriptedReply reply; const char* error; };

    // A non-200 status gives "HTTP" and the code. A 200 without a non-empty "url" string member
    // gives "Invalid response", whether blank, an empty object, null, an array or a scalar.
    const Case cases[] = {
        { ScriptedReply::json (404, "{\"url\": \"x\"}"), "HTTP 404" },
        { ScriptedReply::json (500, ""),                 "HTTP 500" },
        { ScriptedReply::json (201, "{\"url\": \"x\"}"), "HTTP 201" },
        { ScriptedReply::json (200, ""),                 "Invalid response" },
        { ScriptedReply::json (200, "  "),               "Invalid response" },
        { ScriptedReply::json (200, "{}"),               "Invalid response" },
        { ScriptedReply::json (200, "{\"url\": \"\"}"),  "Invalid response" },
        { ScriptedReply::json (200, "{\"url\": null}"),  "Invalid response" },
        { ScriptedReply::json (200, "[\"http://x\"]"),   "Invalid response" },
        { ScriptedReply::json (200, "\"http://x\""),     "Invalid response" },
        { ScriptedReply::json (200, "3"),                "Invalid response" },
    };

    for (const auto& c : cases)
    {
        service.setReply ("GET", "/api/projects/4/cover", c.reply);

        juce::String error = "stale";
        EXPECT_EQ (client.fetchCoverUrl (4, error), "");
        EXPECT_EQ (error, c.error) << c.reply.body;
    }
}

//==============================================================================
TEST_F (ApiClientProjects, IssueStatusChangeSendsStatusAndTheClosedRule)
{
    struct Case { const char* status; bool closed; };

    // closed is true only for exactly "DONE" or "REJECTED": case, leading space and other text
    // give false.
    const Case cases[] = {
        { "DONE", true }, { "REJECTED", true }, { "OPEN", false }, { "done", false },
        { "Rejected", false }, { "", false }, { " DONE", false }, { "caf\xc3\xa9", false },
    };

    service.setReply ("PATCH", "/api/projects/2/issues/9", ScriptedReply::empty (204));

    for (const auto& c : cases)
    {
        service.clearRequests();
        juce::String error = "stale";
        EXPECT_TRUE (client.updateIssueStatus (2, 9, utf8 (c.status), error));
        EXPECT_EQ (error, "");

        ASSERT_EQ (service.getNumRequests(), 1);
        const auto request = service.getLastRequest();
        EXPECT_EQ (request.method, "PATCH");
        EXPECT_EQ (request.getHeader ("Content-Type"), "application/json");
        // The body follows toJsonText's layout, with status before closed, CRLF breaks and
        // two-space indentation.
        EXPECT_EQ (request.getBodyText(),
                   "{\r\n  \"status\": \"" + utf8 (c.status) + "\",\r\n  \"closed\": "
                       + (c.closed ? "true" : "false") + "\r\n}");
    }
}

TEST_F (ApiClientProjects, IssueStatusChangeAcceptsOnly200And204)
{
    struct Case { ScriptedReply reply; bool accepted; const char* error; };

    // Only 200 and 204 are accepted, and the body of a 200 is not parsed; 201 is refused like an
    // error status.
    const Case cases[] = {
        { ScriptedReply::json (200, "not even json"), true,  "" },
        { ScriptedReply::empty (204),                 true,  "" },
        { ScriptedReply::json (201, "{}"),            false, "Failed to update issue (HTTP 201)" },
        { ScriptedReply::json (403, "{\"message\": \"no\"}"), false, "Failed to update issue (HTTP 403)" },
        { ScriptedReply::empty (500),                 false, "Failed to update issue (HTTP 500)" },
    };

    for (const auto& c : cases)
    {
        service.setReply ("PATCH", "/api/projects/1/issues/2", c.reply);

        juce::String error = "stale";
        EXPECT_EQ (client.updateIssueStatus (1, 2, "DONE", error), c.accepted) << c.reply.status;
        EXPECT_EQ (error, c.error);
    }
}

//==============================================================================
TEST (ApiClientProjectsNoService, EveryRequestReportsMinusOne)
{
    ApiClient client;
    // Without a service every call reports -1 in its own text, and the cover error is the bare
    // "HTTP -1".
    client.setServerUrl (kelvaron::test::getUnreachableBaseUrl());

    juce::String error;
    EXPECT_TRUE (client.fetchProjects ("u", error).isEmpty());
    EXPECT_EQ (error, "Failed to fetch projects (HTTP -1)");

    EXPECT_EQ (client.fetchCoverUrl (1, error), "");
    EXPECT_EQ (error, "HTTP -1");

    EXPECT_TRUE (client.fetchIssues (1, 1, error).isEmpty());
    EXPECT_EQ (error, "Failed to fetch issues (HTTP -1)");

    EXPECT_FALSE (client.updateIssueStatus (1, 1, "DONE", error));
    EXPECT_EQ (error, "Failed to update issue (HTTP -1)");
}
