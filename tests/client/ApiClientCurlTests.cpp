// The storage upload: how the curl child is started, how its output becomes a status, which
// storage addresses never reach a command line, and how a transfer that does not end is ended.

#include "client/ApiClient.h"
#include "fakeservice/FakeWebService.h"
#include "support/RawHttpCapture.h"
#include "UploadTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <future>

using namespace kelvaron::test;

namespace
{
    // Each test gets a scratch folder, a client, and a 4096-byte audio file whose folder and file
    // name contain blanks.
    struct CurlUpload : public ::testing::Test
    {
        ScratchFolder scratch;
        ApiClient client;
        juce::File audio = scratch.writeFile ("my mixes/take 1.wav", 4096);

        // Shorthand for uploading the fixture's file; the content type defaults to audio/wav.
        bool upload (const juce::String& url, int& status, const juce::String& type = "audio/wav")
        {
            return client.uploadFileWithCurl (url, audio, type, status);
        }
    };

    /** Runs an upload on another thread, so a child that is never ended fails the test instead
        of hanging it. */
    std::future<std::pair<bool, int>> uploadInBackground (ApiClient& client, const juce::String& url, const juce::File& file)
    {
        // The client is captured by reference, so it must outlive the future; url and file are
        // copied into the task.
        return std::async (std::launch::async, [&client, url, file]
        {
            // A sentinel that shows whether the upload wrote a status at all.
            int status = 12345;
            const bool ok = client.uploadFileWithCurl (url, file, "audio/wav", status);
            return std::make_pair (ok, status);
        });
    }
}

//==============================================================================
TEST_F (CurlUpload, StartsCurlFromThePathWithTheFixedArgumentListInItsOrder)
{
    // The size at which the body form changes which Expect header curl sends.
    constexpr size_t oneMiB = 1024 * 1024;
    const auto small = audio;
    const auto large = scratch.writeFile ("my mixes/take 2.wav", oneMiB + 1);

    // "T" streams the file (-T), with curl's Expect line removed where the in-memory form
    // sent none (bodies up to 1 MiB); "M" is the in-memory form, kept for addresses to which
    // -T would add the file's name.
    struct Case { const char* url; const juce::File* file; const char* form; };

    // "T" rows end their path in a named segment (obj, b.wav), even with a query or fragment. "M"
    // rows have a path that is empty, ends in "/", or ends in a "." or ".." segment.
    const Case cases[] = {
        { "http://127.0.0.1:9/bucket/obj?X-Sig=a%2Fb&expires=60", &small, "T" },
        { "http://127.0.0.1:9/bucket/obj?X-Sig=a%2Fb&expires=60", &large, "T" },
        { "https://host/a/b.wav#fragment",                       &small, "T" },
        { "http://127.0.0.1:9/bucket/",                          &small, "M" },
        { "http://127.0.0.1:9/bucket/?sig=1",                    &large, "M" },
        { "https://host",                                        &small, "M" },
        { "https://host?sig=1",                                  &small, "M" },
        { "http://127.0.0.1:9/a/.",                              &small, "M" },
        { "http://127.0.0.1:9/a/b/..",                           &small, "M" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.url) + " " + c.file->getFileName());
        // A fake curl in its own bin folder whose script prints 200.
        FakeCurl curl (scratch.folder, "printf '200\\n'");
        // The first path entry does not exist, so the lookup must skip it and find the fake before
        // any system curl.
        ScopedPath path ("/nonexistent-kelvaron-folder:" + curl.bin.getFullPathName() + ":/usr/bin:/bin");

        int status = 0;
        // audio/flac, rather than the default, shows that the given type is passed through.
        EXPECT_TRUE (client.uploadFileWithCurl (c.url, *c.file, "audio/flac", status));
        EXPECT_EQ (status, 200);

        // The path with its blanks arrives as one argument, the reply body goes to the null
        // device, and the only header but Expect is the content type.
        juce::StringArray expected { curl.bin.getChildFile ("curl").getFullPathName(),
                                     "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PUT",
                                     "-H", "Content-Type: audio/flac" };

        // The expected list is the common prefix, then the tail for the form and size, then the
        // URL.
        if (juce::String (c.form) == "M")
            expected.addArray ({ "--data-binary", "@" + c.file->getFullPathName() });
        else if (c.file->getSize() <= (juce::int64) oneMiB)
            expected.addArray ({ "-H", "Expect:", "-T", c.file->getFullPathName() });
        else
            expected.addArray ({ "-T", c.file->getFullPathName() });

        // The URL is always the last argument.
        expected.add (c.url);
        // Prints the arguments joined with "|" when they differ.
        EXPECT_EQ (curl.getArguments(), expected) << curl.getArguments().joinIntoString ("|");
    }

    // Confirms the path really has a blank, so the one-argument check above means something.
    EXPECT_TRUE (small.getFullPathName().containsChar (' '));
}

TEST_F (CurlUpload, StatusIsTheLeadingNumberOfWhatCurlPrints)
{
    struct Case { const char* printed; int status; bool ok; };

    // The status is the leading integer after leading blanks. Only 200 to 299 succeed; text with
    // no digits gives 0; "2OO", with letters, gives 2; and an oversized number clamps to INT_MAX.
    const Case cases[] =
    {
        { "200\\n",     200, true  },
        { "201",        201, true  },
        { "299",        299, true  },
        { "  204 \\n",  204, true  },
        { "300",        300, false },
        { "199",        199, false },
        { "404",        404, false },
        { "000",          0, false },
        { "",             0, false },
        { "abc",          0, false },
        { "2OO",          2, false },
        { "-7",          -7, false },
        { "503 later",  503, false },
        { "99999999999999", INT_MAX, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.printed);
        ScratchFolder folder;
        // printf '%b' turns the literal backslash-n in the cases into a real newline.
        FakeCurl curl (folder.folder, "printf '%b' '" + juce::String (c.printed) + "'");
        ScopedPath path (curl.bin.getFullPathName());

        int status = 12345;
        EXPECT_EQ (upload ("http://127.0.0.1:9/x", status), c.ok);
        EXPECT_EQ (status, c.status);
        // Curl ran in every case, so each status came from its output.
        EXPECT_TRUE (curl.wasStarted());
    }
}

TEST_F (CurlUpload, NoCurlOnThePathGivesMinusOneWithoutStartingAnything)
{
    // A curl that the lookup must pass over; the last check of the test shows it never ran.
    FakeCurl notExecutable (scratch.folder, "printf '200'", false);

    // An empty PATH, a missing folder, relative entries and a folder holding only the
    // non-executable curl must each give -1.
    const juce::String paths[] = { "", "/nonexistent-kelvaron-folder", "relative/bin:.",
                                   notExecutable.bin.getFullPathName() };

    for (const auto& value : paths)
    {
        SCOPED_TRACE (value);
        ScopedPath path (value);

        int status = 12345;
        EXPECT_FALSE (upload ("http://127.0.0.1:9/x", status));
        // -1 means no child was started, unlike the 0 given when curl ran but got no HTTP status.
        EXPECT_EQ (status, -1);
    }

    EXPECT_FALSE (notExecutable.wasStarted());
}

TEST_F (CurlUpload, AddressesThatAreNoPlainHttpUrlNeverReachTheCommandLine)
{
    // Refused: empty text, schemes other than http and https, a leading dash that curl would read
    // as an option, blanks, control characters, quotes, backquotes, braces and brackets that curl
    // expands as globs, unbalanced IPv6 brackets, an empty host, and scheme-relative or script
    // addresses.
    const juce::String refused[] =
    {
        "",
        "ftp://127.0.0.1/obj",
        "file:///etc/passwd",
        "-o/tmp/stolen",
        "--config=/etc/passwd",
        " http://127.0.0.1/obj",
        "http://127.0.0.1/obj -K /etc/passwd",
        "http://127.0.0.1/a\tb",
        "http://127.0.0.1/a\nb",
        "http://127.0.0.1/a\"b",
        "http://127.0.0.1/a'b",
        "http://127.0.0.1/a`b",
        "http://127.0.0.1/obj\x01",
        juce::String::fromUTF8 ("http://127.0.0.1/a\xc2\xa0" "b"),
        "http://127.0.0.1/{a,b}",
        "http://127.0.0.1/obj[1-100]",
        "http://[::1/x",
        "http://[::1]x/obj",
        "http://host[1-2]/obj",
        "http://",
        "https:///path",
        "//127.0.0.1/obj",
        "javascript:alert(1)",
    };

    for (const auto& url : refused)
    {
        SCOPED_TRACE (url.toStdString());
        ScratchFolder folder;
        FakeCurl curl (folder.folder, "printf '200'");
        ScopedPath path (curl.bin.getFullPathName());

        int status = 12345;
        EXPECT_FALSE (upload (url, status));
        EXPECT_EQ (status, -1);
        // The address is refused before any child starts.
        EXPECT_FALSE (curl.wasStarted());
    }

    // Accepted: an upper-case scheme, percent escapes, query and fragment, user info, bracketed
    // IPv6 with or without a port, and a bare host.
    const juce::String accepted[] =
    {
        "http://127.0.0.1:8787/storage/abc",
        "HTTPS://storage.example/obj?X-Amz-Signature=ab%20cd&a=1#frag",
        "http://user@127.0.0.1/obj",
        "http://[::1]:8080/obj",
        "http://user@[::1]/obj",
        "https://host",
    };

    for (const auto& url : accepted)
    {
        SCOPED_TRACE (url.toStdString());
        ScratchFolder folder;
        FakeCurl curl (folder.folder, "printf '201'");
        ScopedPath path (curl.bin.getFullPathName());

        int status = 0;
        EXPECT_TRUE (upload (url, status));
        EXPECT_EQ (status, 201);
        // An accepted address reaches curl unchanged as its last argument.
        EXPECT_EQ (curl.getArguments()[curl.getArguments().size() - 1], url);
    }
}

TEST_F (CurlUpload, AFileThatIsGoneIsNotSentAsAnEmptyBody)
{
    FakeCurl curl (scratch.folder, "printf '200'");
    ScopedPath path (curl.bin.getFullPathName());

    int status = 12345;
    // gone.wav was never written, so the upload must fail with -1 rather than send an empty body.
    EXPECT_FALSE (client.uploadFileWithCurl ("http://127.0.0.1:9/x", scratch.folder.getChildFile ("gone.wav"),
                                             "audio/wav", status));
    EXPECT_EQ (status, -1);
    EXPECT_FALSE (curl.wasStarted());
}

//==============================================================================
// With the machine's own curl against a storage endpoint on 127.0.0.1.

TEST_F (CurlUpload, StorageStatusDecidesAndReceivesExactlyTheFileWithoutCredentials)
{
    // No ScopedPath here, so the machine's own curl talks to a real local listener.
    FakeWebService storage;
    // A token is held only to show that it never reaches the storage request.
    client.setSessionToken ("secret-session-token");
    // Just over 3 MiB, so the body is above the 1 MiB boundary.
    audio = scratch.writeFile ("my mixes/long take.flac", 3 * 1024 * 1024 + 11, 7);

    const struct { int replied; bool ok; } cases[] = { { 200, true }, { 299, true }, { 300, false }, { 404, false }, { 500, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.replied);
        storage.clearRequests();
        storage.setReply ("PUT", "/bucket/obj", ScriptedReply::text (c.replied, "storage says hello"));

        int status = 12345;
        // The returned status is whatever the storage replied, and success follows 2xx.
        EXPECT_EQ (upload (storage.getBaseUrl() + "/bucket/obj?sig=x%2Fy", status, "audio/flac"), c.ok);
        EXPECT_EQ (status, c.replied);

        const auto received = storage.getRequestsTo ("PUT", "/bucket/obj");
        ASSERT_EQ (received.size(), 1u);
        EXPECT_EQ (received[0].query, "sig=x%2Fy");
        EXPECT_EQ (received[0].getHeader ("Content-Type"), "audio/flac");
        // Exactly one Content-Type header, with no duplicate added by curl.
        EXPECT_EQ (received[0].countHeader ("Content-Type"), 1);
        EXPECT_FALSE (received[0].hasHeader ("Authorization"));
        EXPECT_EQ (received[0].bodySize, (size_t) audio.getSize());
        // The stored body must match the file byte for byte.
        EXPECT_TRUE (received[0].body == readBytes (audio)) << "the bytes stored differ from the file";
    }
}

TEST_F (CurlUpload, TheRequestOnTheWireIsTheOneTheInMemoryFormSent)
{
    // The head the machine's curl sends for the former command line (the body read into memory
    // with --data-binary) beside the one the client now sends, for sizes either side of the
    // 1 MiB from which the former form sent "Expect: 100-continue".
    RawHttpCapture storage;
    // Held only to show that it is not sent.
    client.setSessionToken ("secret-session-token");

    // Runs curl with the former argument list straight from the path and waits for it to finish.
    const auto sendTheFormerWay = [] (const juce::String& url, const juce::File& file)
    {
        juce::ChildProcess curl;
        EXPECT_TRUE (curl.start (juce::StringArray { "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PUT",
                                                     "-H", "Content-Type: audio/wav",
                                                     "--data-binary", "@" + file.getFullPathName(), url }));
        EXPECT_EQ (curl.readAllProcessOutput(), "200");
        // Waits for the former run to end before its head is read from the capture.
        curl.waitForProcessToFinish (60000);
    };

    constexpr size_t oneMiB = 1024 * 1024;
    // Sizes of 0, 4096, exactly 1 MiB, 1 MiB plus one and more, plus two paths that take the
    // in-memory form.
    const struct { const char* path; size_t size; } cases[] = {
        { "/bucket/obj?sig=x%2Fy", 0 },
        { "/bucket/obj?sig=x%2Fy", 4096 },
        { "/bucket/obj?sig=x%2Fy", oneMiB },
        { "/bucket/obj?sig=x%2Fy", oneMiB + 1 },
        { "/bucket/obj?sig=x%2Fy", 3 * oneMiB + 11 },
        { "/bucket/",              4096 },
        { "",                      3 * oneMiB },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.path) + " " + juce::String ((juce::int64) c.size));
        const auto file = scratch.writeFile ("my mixes/wire " + juce::String ((juce::int64) c.size) + ".wav", c.size, 3);
        // A file of zero bytes has to be created explicitly.
        ASSERT_TRUE (file.existsAsFile() || file.create());   // writing no bytes leaves no file
        const auto url = storage.getBaseUrl() + c.path;

        sendTheFormerWay (url, file);
        // Keeps the text from the last "PUT " onwards, which is the former run's head.
        const auto formerHead = storage.getHeads().joinIntoString ("\n").fromLastOccurrenceOf ("PUT ", true, false);

        int status = 0;
        EXPECT_TRUE (client.uploadFileWithCurl (url, file, "audio/wav", status));
        EXPECT_EQ (status, 200);

        const auto heads = storage.getHeads();
        // The client's latest head must equal the former one exactly.
        EXPECT_EQ (heads[heads.size() - 1], formerHead);
        EXPECT_EQ (storage.getLastBodySize(), (juce::int64) c.size);

        const auto bytes = readBytes (file);
        // The body must match the file by size and fingerprint.
        EXPECT_EQ (storage.getLastBodyFingerprint(), RawHttpCapture::fingerprint (bytes.data(), bytes.size()));
    }
}

TEST_F (CurlUpload, AFileOfMoreThan1GiBStreamsToTheStorage)
{
    // A sparse file: 1 GiB and one byte, with marks at both ends and zeros between.
    constexpr juce::int64 size = (1LL << 30) + 1;
    const auto large = scratch.folder.getChildFile ("long print.wav");

    {
        // Marks the first 4 bytes, seeks to size - 4 and marks the last 4, leaving zeros between
        // that need not take disk space.
        juce::FileOutputStream out (large);
        ASSERT_TRUE (out.openedOk());
        out.write ("RIFF", 4);
        ASSERT_TRUE (out.setPosition (size - 4));
        out.write ("tail", 4);
    }

    ASSERT_EQ (large.getSize(), size);

    // Builds the expected fingerprint in 1 MiB chunks, each call continuing from the previous
    // value.
    juce::uint64 expectedFingerprint = RawHttpCapture::emptyFingerprint;

    {
        juce::FileInputStream in (large);
        juce::HeapBlock<char> buffer (1 << 20);

        for (int numRead; (numRead = in.read (buffer, 1 << 20)) > 0;)
            expectedFingerprint = RawHttpCapture::fingerprint (buffer, (size_t) numRead, expectedFingerprint);
    }

    RawHttpCapture storage;
    client.setSessionToken ("secret-session-token");

    // Runs in the background so that a stalled transfer can be cancelled instead of hanging the
    // test.
    auto result = uploadInBackground (client, storage.getBaseUrl() + "/bucket/long-print?sig=1", large);

    if (result.wait_for (std::chrono::seconds (300)) != std::future_status::ready)
    {
        // Ends the child so that result.wait can return before the failure is reported.
        client.cancelAllRequests();
        result.wait();
        FAIL() << "the upload of a large file did not end";
    }

    const auto [ok, status] = result.get();
    EXPECT_TRUE (ok);
    EXPECT_EQ (status, 200);

    const auto lines = storage.getLastHeaderLines();
    // The request line keeps the path and query as given.
    EXPECT_EQ (storage.getHeads()[0].upToFirstOccurrenceOf ("\r\n", false, false), "PUT /bucket/long-print?sig=1 HTTP/1.1");
    // The full size is declared up front in Content-Length.
    EXPECT_TRUE (lines.contains ("Content-Length: " + juce::String (size))) << lines.joinIntoString ("|");
    EXPECT_TRUE (lines.contains ("Content-Type: audio/wav")) << lines.joinIntoString ("|");

    for (const auto& line : lines)
        EXPECT_FALSE (line.startsWithIgnoreCase ("Authorization")) << line;

    EXPECT_EQ (storage.getLastBodySize(), size);
    EXPECT_EQ (storage.getLastBodyFingerprint(), expectedFingerprint);
}

TEST_F (CurlUpload, NoStorageListeningGivesStatusZero)
{
    // 0, not -1: curl ran but got no HTTP reply.
    const auto closedAddress = addressWhereNothingListens() + "/bucket/obj";
    int status = 12345;
    EXPECT_FALSE (upload (closedAddress, status));
    EXPECT_EQ (status, 0);
}

TEST_F (CurlUpload, StorageThatNeverAnswersIsGivenUpAfterTheTimeLimit)
{
    FakeWebService storage;
    // The storage accepts the request and never answers.
    storage.setReply ("PUT", "/bucket/obj", ScriptedReply::silence());
    // A one-second limit; the test waits up to 120 s for the upload to give up.
    client.setCurlTimeLimitMs (1000);

    auto result = uploadInBackground (client, storage.getBaseUrl() + "/bucket/obj", audio);
    ASSERT_EQ (result.wait_for (std::chrono::seconds (120)), std::future_status::ready);

    const auto [ok, status] = result.get();
    EXPECT_FALSE (ok);
    EXPECT_EQ (status, 0);
    // The request arrived exactly once, so giving up does not retry.
    EXPECT_EQ (storage.getRequestsTo ("PUT", "/bucket/obj").size(), 1u);
}

TEST_F (CurlUpload, AChildThatRunsPastTheLimitIsEndedAndReaped)
{
    // exec makes the recorded pid that of sleep itself, so ending that pid ends the child.
    FakeCurl curl (scratch.folder, "exec sleep 600");
    ScopedPath path (curl.bin.getFullPathName() + ":/usr/bin:/bin");
    client.setCurlTimeLimitMs (300);

    auto result = uploadInBackground (client, "http://127.0.0.1:9/x", audio);
    // Blocks until the fake curl has recorded its pid.
    const auto pid = curl.waitForPid();
    ASSERT_GT (pid, 0);

    if (result.wait_for (std::chrono::seconds (120)) != std::future_status::ready)
    {
        ::kill (pid, SIGKILL);
        FAIL() << "the upload did not give up on a child that never ends";
    }

    const auto [ok, status] = result.get();
    EXPECT_FALSE (ok);
    EXPECT_EQ (status, 0);
    // The child is gone, not left behind after the upload returned.
    EXPECT_FALSE (FakeCurl::processExists (pid));
}

TEST_F (CurlUpload, CancelAllRequestsEndsARunningChildAndRefusesLaterOnes)
{
    FakeCurl curl (scratch.folder, "exec sleep 600");
    ScopedPath path (curl.bin.getFullPathName() + ":/usr/bin:/bin");
    // The default limit is at least an hour, so only the cancel can end the child within the 60 s
    // wait.
    ASSERT_GE (client.getCurlTimeLimitMs(), 60 * 60 * 1000);

    auto result = uploadInBackground (client, "http://127.0.0.1:9/x", audio);
    const auto pid = curl.waitForPid();
    ASSERT_GT (pid, 0);

    client.cancelAllRequests();

    if (result.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
    {
        ::kill (pid, SIGKILL);
        FAIL() << "cancelAllRequests did not end the running child";
    }

    const auto [ok, status] = result.get();
    EXPECT_FALSE (ok);
    EXPECT_EQ (status, 0);
    EXPECT_FALSE (FakeCurl::processExists (pid));

    // Deleted so that wasStarted below reflects only the later upload.
    curl.argsFile().deleteFile();
    int later = 12345;
    EXPECT_FALSE (upload ("http://127.0.0.1:9/x", later));
    // After cancelAllRequests, further uploads are refused with -1 and start no child.
    EXPECT_EQ (later, -1);
    EXPECT_FALSE (curl.wasStarted());
}
