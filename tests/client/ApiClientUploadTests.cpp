// Creating a version and uploading its audio: the four requests, their bodies and headers, the
// progress reports, every failure text, and the points at which a cancel is honoured. The
// storage is a fake endpoint on 127.0.0.1 reached through the machine's own curl.

#include "client/ApiClient.h"
#include "fakeservice/FakeWebService.h"
#include "UploadTestSupport.h"

#include <gtest/gtest.h>

#include <future>

using namespace kelvaron::test;

namespace
{
    // Project 7 and version 4 are the numbers that appear in the four paths below. Version 4 is
    // also the versionNumber scripted for the create reply.
    constexpr int projectId = 7;
    const juce::String token ("tok-upload-1");

    const juce::String createPath   ("/api/projects/7/versions");
    const juce::String audioPath    ("/api/projects/7/versions/4/audio");
    // Served by the same fake service, but reached only through the Location of the address
    // request's redirect.
    const juce::String storagePath  ("/bucket/obj-4");
    // The four steps run in this order: create, address, storage, finalise.
    const juce::String finalisePath ("/api/projects/7/versions/4/audio/finalize");

    using Progress = std::vector<std::pair<float, juce::String>>;

    // Each progress report has a fraction and a text. A run that stops at step n has made exactly
    // the first n reports, which is what firstSteps gives.
    const Progress fullProgress { { 0.05f, "Creating version..." }, { 0.15f, "Requesting upload URL..." },
                                  { 0.25f, "Uploading audio..." },  { 0.9f,  "Finalizing..." },
                                  { 1.0f,  "Done!" } };

    // Returns the first count reports; count must not exceed the five in fullProgress.
    Progress firstSteps (size_t count)
    {
        return Progress (fullProgress.begin(), fullProgress.begin() + (std::ptrdiff_t) count);
    }

    //==============================================================================
    struct VersionUpload : public ::testing::Test
    {
        FakeWebService service;
        ApiClient client;
        ScratchFolder scratch;
        // 65539 bytes, so the stored body spans several 64 KiB pieces with a short remainder, and
        // the byte comparison covers a partial last piece.
        juce::File audio = scratch.writeFile ("take.wav", 64 * 1024 + 3);

        Progress progress;
        // Atomic because it is also raised from the service's own thread while the storage request
        // is being received.
        std::atomic<bool> cancel { false };

        /** Runs just before the progress call with this text returns (the worker's own thread). */
        std::function<void (const juce::String&)> onProgressText;

        // Points the client at the fake service, sets the session token and scripts a full
        // success. Each test then replaces only the step it examines.
        VersionUpload()
        {
            client.setServerUrl (service.getBaseUrl());
            client.setSessionToken (token);
            scriptSuccess();
        }

        // The query holds an escaped slash (%2F), which the storage request must receive
        // unchanged.
        juce::String storageUrl() const     { return service.getBaseUrl() + storagePath + "?X-Sig=ab%2Fcd&expires=600"; }

        void scriptSuccess()
        {
            service.setReply ("POST", createPath, ScriptedReply::json (201, R"({"versionNumber": 4, "status": "PENDING"})"));
            // A 307 whose Location is the storage address; the client follows it with its own PUT.
            service.setReply ("PUT", audioPath, ScriptedReply::redirect (307, storageUrl()));
            service.setReply ("PUT", storagePath, ScriptedReply::empty (200));
            service.setReply ("POST", finalisePath, ScriptedReply::json (200, R"({"ok": true})"));
        }

        UploadResult run (const juce::String& notes = {}, bool withCallback = true)
        {
            // Left empty when withCallback is false, so the client receives no callback at all.
            ApiClient::ProgressCallback callback;

            if (withCallback)
                callback = [this] (float fraction, const juce::String& text)
                {
                    // The report is recorded before the hook runs, so a step whose report raises
                    // cancel is still listed.
                    progress.emplace_back (fraction, text);

                    if (onProgressText)
                        onProgressText (text);
                };

            // The same cancel flag is passed every time; tests set it before the call or from a
            // hook.
            return client.createVersionAndUpload (projectId, audio, notes, callback, cancel);
        }

        /** "METHOD path" of every request in the order they arrived. */
        juce::StringArray requestLog() const
        {
            juce::StringArray log;

            // Requests are listed in the order the service recorded them, which is the order the
            // client sent them.
            for (auto& r : service.getRequests())
                log.add (r.method + " " + r.path);

            return log;
        }

        // The first count of the four step requests; count runs from 0 to 4.
        static juce::StringArray stepsUpTo (int count)
        {
            const juce::StringArray all { "POST " + createPath, "PUT " + audioPath, "PUT " + storagePath, "POST " + finalisePath };
            juce::StringArray steps;

            for (int i = 0; i < count; ++i)
                steps.add (all[i]);

            return steps;
        }

        // A failure always carries version number 0, even when creation succeeded before a later
        // step failed.
        void expectFailure (const UploadResult& result, const juce::String& error)
        {
            EXPECT_FALSE (result.success);
            EXPECT_EQ (result.versionNumber, 0);
            EXPECT_EQ (result.error, error);
        }
    };
}

//==============================================================================
TEST_F (VersionUpload, SuccessRunsTheFourStepsInOrderWithTheirBodiesAndHeaders)
{
    const auto result = run ("Louder vocals");

    EXPECT_TRUE (result.success);
    EXPECT_EQ (result.versionNumber, 4);
    EXPECT_EQ (result.error, "");
    EXPECT_EQ (progress, fullProgress);
    EXPECT_EQ (requestLog(), stepsUpTo (4));

    const auto requests = service.getRequests();
    ASSERT_EQ (requests.size(), 4u);

    const auto& create = requests[0];
    // The exact text, with CRLF line ends and a two-space indent, so any change in how the body is
    // written shows here.
    EXPECT_EQ (create.getBodyText(), "{\r\n  \"notes\": \"Louder vocals\"\r\n}");
    EXPECT_EQ (create.getHeader ("Content-Type"), "application/json");
    EXPECT_EQ (create.getHeader ("Authorization"), "Bearer " + token);

    const auto& address = requests[1];
    EXPECT_EQ (address.getHeader ("Content-Type"), "audio/wav");
    EXPECT_EQ (address.getHeader ("Authorization"), "Bearer " + token);
    // The address request sends no body, only the content type and the session token.
    EXPECT_EQ (address.bodySize, 0u);

    // The storage gets the file itself, with the same content type and none of the session.
    const auto& stored = requests[2];
    // The signed query reaches the storage unchanged, with %2F still escaped.
    EXPECT_EQ (stored.query, "X-Sig=ab%2Fcd&expires=600");
    EXPECT_EQ (stored.getHeader ("Content-Type"), "audio/wav");
    EXPECT_FALSE (stored.hasHeader ("Authorization"));
    // Byte-for-byte equality with the file on disk: no truncation, padding or reordering of
    // pieces.
    EXPECT_TRUE (stored.body == readBytes (audio)) << "the bytes stored differ from the file";

    const auto& finalise = requests[3];
    // The finalise body lists contentType before fileName.
    EXPECT_EQ (finalise.getBodyText(), "{\r\n  \"contentType\": \"audio/wav\",\r\n  \"fileName\": \"take.wav\"\r\n}");
    EXPECT_EQ (finalise.getHeader ("Content-Type"), "application/json");
    EXPECT_EQ (finalise.getHeader ("Authorization"), "Bearer " + token);
}

// Empty notes leave the key out and give "{\r\n}". Blank notes are kept as typed. Non-ASCII text
// is sent as is, and quotes are escaped.
TEST_F (VersionUpload, NotesAreSentAsTypedAndOmittedWhenEmpty)
{
    const struct { juce::String notes, body; } cases[] =
    {
        { "",    "{\r\n}" },
        { "   ", "{\r\n  \"notes\": \"   \"\r\n}" },
        { juce::String::fromUTF8 (" Mix 2 \xe2\x80\x94 caf\xc3\xa9 \"wide\" "),
          juce::String::fromUTF8 ("{\r\n  \"notes\": \" Mix 2 \xe2\x80\x94 caf\xc3\xa9 \\\"wide\\\" \"\r\n}") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.notes.toStdString());
        service.clearRequests();
        EXPECT_TRUE (run (c.notes).success);

        // Only the create request carries the notes, so only it is checked.
        const auto create = service.getRequestsTo ("POST", createPath);
        ASSERT_EQ (create.size(), 1u);
        EXPECT_EQ (create[0].getBodyText(), c.body);
    }
}

// The extension decides the type, without regard to case, and only the last extension counts
// (g.wav.flac is flac). An unknown extension, none at all, or a trailing dot gives audio/wav. A
// dot in a folder name does not count as an extension.
TEST_F (VersionUpload, ContentTypeComesFromTheExtensionAndIsUsedThreeTimes)
{
    const struct { const char* path; const char* type; } cases[] =
    {
        { "a.mp3",                  "audio/mpeg" },
        { "b.MP3",                  "audio/mpeg" },
        { "c.Mp3",                  "audio/mpeg" },
        { "d.aiff",                 "audio/aiff" },
        { "e.AIF",                  "audio/aiff" },
        { "f.flac",                 "audio/flac" },
        { "g.wav.flac",             "audio/flac" },
        { "h.ogg",                  "audio/ogg" },
        { "i.wav",                  "audio/wav" },
        { "j.m4a",                  "audio/wav" },
        { "noextension",            "audio/wav" },
        { "mix.v2 folder/take",     "audio/wav" },
        { "trailing.",              "audio/wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        service.clearRequests();
        // The file is written anew for each case, with any folders in its path created.
        audio = scratch.writeFile (c.path, 2048);

        const auto result = run();
        EXPECT_TRUE (result.success) << result.error;

        const auto requests = service.getRequests();
        ASSERT_EQ (requests.size(), 4u);
        EXPECT_EQ (requests[1].getHeader ("Content-Type"), c.type);
        // The same type goes on the address request, the storage request and, below, the finalise
        // body.
        EXPECT_EQ (requests[2].getHeader ("Content-Type"), c.type);

        juce::var finalBody;
        ASSERT_TRUE (juce::JSON::parse (requests[3].getBodyText(), finalBody).wasOk());
        EXPECT_EQ (finalBody["contentType"].toString(), c.type);
        // fileName is the file's own name, without any folder.
        EXPECT_EQ (finalBody["fileName"].toString(), audio.getFileName());
    }
}

TEST_F (VersionUpload, TheFileNameSentIsTheFilesOwnNameAndAPathWithBlanksIsUploadedWhole)
{
    // A file inside a folder whose name has a dot and blanks, and whose own name has blanks and
    // brackets. It is larger than 300 KiB, so it takes several pieces.
    audio = scratch.writeFile ("2024.session mixes/Take 1 (final).aiff", 300 * 1024 + 1, 5);

    const auto result = run();
    ASSERT_TRUE (result.success) << result.error;

    const auto stored = service.getRequestsTo ("PUT", storagePath);
    ASSERT_EQ (stored.size(), 1u);
    EXPECT_TRUE (stored[0].body == readBytes (audio));

    juce::var finalBody;
    ASSERT_TRUE (juce::JSON::parse (service.getRequestsTo ("POST", finalisePath)[0].getBodyText(), finalBody).wasOk());
    EXPECT_EQ (finalBody["fileName"].toString(), "Take 1 (final).aiff");
    EXPECT_EQ (finalBody["contentType"].toString(), "audio/aiff");
}

//==============================================================================
TEST_F (VersionUpload, AMissingFileSendsNothingEvenWhenCancelled)
{
    // A default File, a file that does not exist, and a folder. Each is refused before any request
    // is sent and before any progress is reported.
    const juce::File cases[] = { {}, scratch.folder.getChildFile ("missing.wav"), scratch.folder };

    for (const auto& file : cases)
    {
        for (const bool cancelled : { false, true })
        {
            SCOPED_TRACE (file.getFullPathName() + (cancelled ? " cancelled" : ""));
            // With cancel raised the error is still "Audio file not found", so the file check
            // comes before the cancel check.
            cancel = cancelled;
            audio = file;
            progress.clear();

            expectFailure (run(), "Audio file not found");
            EXPECT_TRUE (progress.empty());
            EXPECT_EQ (service.getNumRequests(), 0);
        }
    }
}

// A "message" member is used as the error word for word, even when empty, and the number 42
// becomes "42". Empty or blank bodies give the plain text. Bodies that are not JSON add the HTTP
// status. JSON without a message gives the plain text. Only 200 and 201 pass on to the number
// check: 202 is a failure even with a valid number.
TEST_F (VersionUpload, CreationFailuresTable)
{
    const struct { int status; const char* body; const char* error; } cases[] =
    {
        { 500, R"({"message": ""})",                 "" },
        { 500, "",                                   "Failed to create version" },
        { 500, "  \r\n ",                            "Failed to create version" },
        { 500, "Internal Server Error",              "Failed to create version (HTTP 500)" },
        { 502, "<html>bad gateway</html>",           "Failed to create version (HTTP 502)" },
        { 403, R"({"message": "Not your project"})", "Not your project" },
        { 422, R"({"message": 42})",                 "42" },
        { 404, R"({"error": "nope"})",               "Failed to create version" },
        { 400, R"(["message"])",                     "Failed to create version" },
        { 202, R"({"versionNumber": 3})",            "Failed to create version" },
        { 201, "versionNumber=3",                    "Failed to parse version response" },
        { 201, R"({"versionNumber": 0})",            "Invalid version number returned" },
        { 201, R"({"versionNumber": -2})",           "Invalid version number returned" },
        { 201, R"({"version": 3})",                  "Invalid version number returned" },
        { 200, "",                                   "Invalid version number returned" },
        { 200, "[4]",                                "Invalid version number returned" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.status) + " " + c.body);
        service.clearRequests();
        progress.clear();
        // ScriptedReply::json sends the body text as given, even when it is not JSON.
        service.setReply ("POST", createPath, ScriptedReply::json (c.status, c.body));

        expectFailure (run(), c.error);
        // Only the first report and the create request: a creation failure sends nothing further.
        EXPECT_EQ (progress, firstSteps (1));
        EXPECT_EQ (requestLog(), stepsUpTo (1));
    }
}

TEST_F (VersionUpload, NoConnectionAtAllFailsTheCreation)
{
    // With no reply at all, the creation error has no status suffix.
    client.setServerUrl (addressWhereNothingListens());

    expectFailure (run(), "Failed to create version");
    EXPECT_EQ (progress, firstSteps (1));
}

// 301, 302 and 307 with a Location are followed. 303, 308 and 200 are refused by status. A 302 or
// 307 without a Location gets its own message, while a 404 without one is still reported by
// status.
TEST_F (VersionUpload, OnlyTemporaryAndPermanentRedirectsWithALocationLeadToTheStorage)
{
    const struct { int status; bool withLocation; const char* error; } cases[] =
    {
        { 301, true,  nullptr },
        { 302, true,  nullptr },
        { 307, true,  nullptr },
        { 303, true,  "Expected redirect for upload URL, got HTTP 303" },
        { 308, true,  "Expected redirect for upload URL, got HTTP 308" },
        { 200, true,  "Expected redirect for upload URL, got HTTP 200" },
        { 404, false, "Expected redirect for upload URL, got HTTP 404" },
        { 307, false, "No redirect URL received from server" },
        { 302, false, "No redirect URL received from server" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.status) + (c.withLocation ? " with Location" : " without Location"));
        service.clearRequests();
        progress.clear();
        service.setReply ("PUT", audioPath, c.withLocation ? ScriptedReply::redirect (c.status, storageUrl())
                                                           : ScriptedReply::empty (c.status));
        const auto result = run();

        if (c.error == nullptr)
        {
            EXPECT_TRUE (result.success) << result.error;
            EXPECT_EQ (requestLog(), stepsUpTo (4));
            continue;
        }

        expectFailure (result, c.error);
        // Two reports and two requests: the storage is never contacted.
        EXPECT_EQ (progress, firstSteps (2));
        EXPECT_EQ (requestLog(), stepsUpTo (2));
    }
}

TEST_F (VersionUpload, ALowerCaseLocationHeaderIsFollowed)
{
    // The Location header is sent in lower case, and the client must find it regardless of case.
    service.setReply ("PUT", audioPath, ScriptedReply::redirect (302, storageUrl(), "location"));

    EXPECT_TRUE (run().success);
    EXPECT_EQ (service.getRequestsTo ("PUT", storagePath).size(), 1u);
}

// Any status from 200 to 299 counts as stored. 300 and above fail with the status in the text.
TEST_F (VersionUpload, StorageStatusTable)
{
    const struct { int status; const char* error; } cases[] =
    {
        { 200, nullptr }, { 201, nullptr }, { 299, nullptr },
        { 300, "Upload failed (HTTP 300)" }, { 403, "Upload failed (HTTP 403)" },
        { 404, "Upload failed (HTTP 404)" }, { 500, "Upload failed (HTTP 500)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        service.clearRequests();
        progress.clear();
        // The reply body is ignored; only the status decides.
        service.setReply ("PUT", storagePath, ScriptedReply::text (c.status, "storage reply"));
        const auto result = run();

        if (c.error == nullptr)
        {
            EXPECT_TRUE (result.success) << result.error;
            EXPECT_EQ (progress, fullProgress);
            continue;
        }

        expectFailure (result, c.error);
        // Three reports and three requests, so "Finalizing..." is never reported and the finalise
        // request is never sent.
        EXPECT_EQ (progress, firstSteps (3));
        EXPECT_EQ (requestLog(), stepsUpTo (3));
    }
}

// The storage holds the request without answering. A curl limit of 1000 ms ends the transfer, and
// the client reports status 0.
TEST_F (VersionUpload, StorageThatNeverAnswersFailsTheUploadWithoutFinalising)
{
    service.setReply ("PUT", storagePath, ScriptedReply::silence());
    client.setCurlTimeLimitMs (1000);

    auto pending = std::async (std::launch::async, [this] { return run(); });
    // A generous bound, so a stuck curl fails the assertion instead of hanging the test.
    ASSERT_EQ (pending.wait_for (std::chrono::seconds (120)), std::future_status::ready);

    expectFailure (pending.get(), "Upload failed (HTTP 0)");
    EXPECT_EQ (progress, firstSteps (3));
    EXPECT_EQ (requestLog(), stepsUpTo (3));
}

// PATH is emptied for this scope, so curl cannot be found. The third report is made, but the
// storage sees no request, and the status is -1.
TEST_F (VersionUpload, NoCurlOnThePathFailsTheUploadAsNotStarted)
{
    ScopedPath path ("");

    expectFailure (run(), "Upload failed (HTTP -1)");
    EXPECT_EQ (progress, firstSteps (3));
    EXPECT_EQ (requestLog(), stepsUpTo (2));
}

// These addresses are refused before curl runs: schemes other than http, a value shaped like a
// curl option, and http addresses containing curl's brace or bracket patterns.
TEST_F (VersionUpload, AStorageAddressThatIsNoPlainHttpUrlIsRefused)
{
    const juce::String locations[] =
    {
        "file:///etc/passwd",
        "--config=/etc/passwd",
        "ftp://127.0.0.1/obj",
        service.getBaseUrl() + storagePath + "{,-copy}",
        service.getBaseUrl() + storagePath + "[1-50]",
    };

    for (const auto& location : locations)
    {
        SCOPED_TRACE (location.toStdString());
        service.clearRequests();
        progress.clear();
        service.setReply ("PUT", audioPath, ScriptedReply::redirect (307, location));

        // The same -1 as when curl is missing. Only the create and address requests reach the
        // service.
        expectFailure (run(), "Upload failed (HTTP -1)");
        EXPECT_EQ (progress, firstSteps (3));
        EXPECT_EQ (requestLog(), stepsUpTo (2));
    }
}

// A "message" member is used verbatim, including an empty one. An empty 204 fails, as does JSON
// without a message. A body that is not JSON adds the HTTP status.
TEST_F (VersionUpload, FinalisationFailuresTable)
{
    const struct { int status; const char* body; const char* error; } cases[] =
    {
        { 500, R"({"message": ""})",                     "" },
        { 409, R"({"message": "Audio not received"})",   "Audio not received" },
        { 500, "",                                       "Finalize failed" },
        { 204, "",                                       "Finalize failed" },
        { 400, R"({"detail": "x"})",                     "Finalize failed" },
        { 502, "Bad Gateway",                            "Finalize failed (HTTP 502)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.status) + " " + c.body);
        service.clearRequests();
        progress.clear();
        service.setReply ("POST", finalisePath, ScriptedReply::json (c.status, c.body));

        expectFailure (run(), c.error);
        // All four requests were sent, but "Done!" is never reported.
        EXPECT_EQ (progress, firstSteps (4));
        EXPECT_EQ (requestLog(), stepsUpTo (4));
    }
}

// On 200 or 201 the finalise reply's contents are ignored. The version number stays the one from
// creation, and its message does not become an error.
TEST_F (VersionUpload, SuccessKeepsTheCreatedNumberWhateverTheFinalisationSays)
{
    for (const int status : { 200, 201 })
    {
        SCOPED_TRACE (status);
        service.setReply ("POST", finalisePath,
                          ScriptedReply::json (status, R"({"versionNumber": 99, "message": "other"})"));
        const auto result = run();

        EXPECT_TRUE (result.success);
        EXPECT_EQ (result.versionNumber, 4);
        EXPECT_EQ (result.error, "");
    }
}

TEST_F (VersionUpload, WithoutAProgressCallbackTheRequestsAndResultAreTheSame)
{
    // No callback at all: the upload runs the same four steps, and nothing is recorded.
    const auto result = run ("notes", false);

    EXPECT_TRUE (result.success);
    EXPECT_EQ (result.versionNumber, 4);
    EXPECT_EQ (requestLog(), stepsUpTo (4));
    EXPECT_TRUE (progress.empty());
}

//==============================================================================
TEST_F (VersionUpload, CancelIsHonouredBetweenTheStepsOnly)
{
    // The flag is raised while the progress report of one step runs, so it is seen at the next
    // cancel point: after that step's request has been answered.
    const struct { const char* raisedAt; int requestsSent; size_t progressCalls; } cases[] =
    {
        { nullptr,                     0, 0 },     // already raised before the call
        { "Creating version...",       1, 1 },
        { "Requesting upload URL...",  2, 2 },
        { "Uploading audio...",        3, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.raisedAt != nullptr ? c.raisedAt : "before the call");
        service.clearRequests();
        progress.clear();
        // Raised before the call only in the first case; the other cases raise it from the
        // progress hook.
        cancel = (c.raisedAt == nullptr);
        // The hook is replaced on each pass, so an earlier case's trigger text does not carry
        // over.
        onProgressText = [&] (const juce::String& text)
        {
            if (c.raisedAt != nullptr && text == c.raisedAt)
                cancel = true;
        };

        expectFailure (run(), "Cancelled");
        // The reports and requests both stop at the raising step. Its report is made, its request
        // is sent and answered, and only then is the flag checked.
        EXPECT_EQ (progress, firstSteps (c.progressCalls));
        EXPECT_EQ (requestLog(), stepsUpTo (c.requestsSent));
    }

    // Raised during the transfer, the file still arrives whole but is not finalised.
    const auto stored = service.getRequestsTo ("PUT", storagePath);
    // Requests are cleared on each pass, so this is the last case's storage request: raised at
    // "Uploading audio...", the transfer still completed.
    ASSERT_EQ (stored.size(), 1u);
    EXPECT_TRUE (stored[0].body == readBytes (audio));
}

TEST_F (VersionUpload, CancelRaisedByAnotherThreadDuringTheTransferStopsBeforeFinalising)
{
    // The storage raises the flag while it is receiving, as the user's cancel would arrive from
    // the message thread while curl runs.
    service.clearReplies();
    // The create reply here is 200 rather than 201, and the redirect is 301; both are accepted, as
    // the other tables show.
    service.setReply ("POST", createPath, ScriptedReply::json (200, R"({"versionNumber": 4})"));
    service.setReply ("PUT", audioPath, ScriptedReply::redirect (301, storageUrl()));
    service.setReply ("POST", finalisePath, ScriptedReply::json (200, "{}"));
    // Returning nullopt lets the scripted replies answer every other request. The handler runs on
    // the service's thread, which is why cancel is atomic.
    service.setHandler ([this] (const RecordedRequest& request) -> std::optional<ScriptedReply>
    {
        if (request.method == "PUT" && request.path == storagePath)
        {
            // The flag is raised before the reply is sent, so it is already set when curl returns
            // and the client reaches its next cancel check.
            cancel = true;
            return ScriptedReply::empty (200);
        }

        return std::nullopt;
    });

    expectFailure (run(), "Cancelled");
    // Three reports, with no "Finalizing...", and no finalise request.
    EXPECT_EQ (progress, firstSteps (3));
    EXPECT_EQ (requestLog(), stepsUpTo (3));
}

TEST_F (VersionUpload, ShuttingTheClientDownDuringTheTransferEndsCurlAndDoesNotFinalise)
{
    // The storage request is held without an answer, so the transfer stays open until the client
    // ends it.
    service.setReply ("PUT", storagePath, ScriptedReply::silence());

    auto pending = std::async (std::launch::async, [this] { return run(); });
    // Waits until the storage request is actually being held, so the shutdown falls during the
    // transfer rather than before it.
    ASSERT_TRUE (service.waitForHeldRequests (1, 60000));

    // Ending all requests stops the running curl. The result is the same status 0 as a timed-out
    // transfer.
    client.cancelAllRequests();
    ASSERT_EQ (pending.wait_for (std::chrono::seconds (60)), std::future_status::ready);

    expectFailure (pending.get(), "Upload failed (HTTP 0)");
    EXPECT_EQ (requestLog(), stepsUpTo (3));
}
