#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

//==============================================================================
/** Outcome of a sign-in. success true always comes with a non-empty sessionToken and an
    empty error; success false with an empty token, an empty user name and a non-empty error.
*/
struct LoginResult
{
    bool success = false;
    juce::String sessionToken;
    juce::String username;
    juce::String error;
};

/** One project of the signed-in user, as the project list reports it. */
struct ProjectInfo
{
    int id = 0;
    juce::String songName;
    juce::String slug;
    int versionNumber = 1;
    bool hasCoverImage = false;
};

/** One issue in its state at one version of a project. */
struct IssueInfo
{
    int id = 0;
    juce::String description;
    juce::String status;        // the service's own text; "OPEN" when the reply gives none
    bool closed = false;
    juce::String color;         // the first marker's colour text as the service sends it
};

/** Outcome of createVersionAndUpload(). versionNumber is set only together with success. */
struct UploadResult
{
    bool success = false;
    int versionNumber = 0;
    juce::String error;
};

//==============================================================================
/**
    The client of the product's web service.

    It holds the service's base address and the session token, and every request goes
    through the four blocking routines httpGet / httpPost / httpPatch / httpPutForRedirect.
    Each routine takes one copy of both strings when it builds its address and headers, so
    the base address and the token may be set from any thread while requests run on others:
    both strings are guarded by a lock that is held only while a string is copied or
    assigned, never across the network.

    Shutdown: cancelAllRequests() ends every request of this client that is waiting on the
    network and makes every later one fail at once as "no connection" (status -1). The owner
    calls it before it destroys the client; the destructor calls it as well and then waits
    until every call that is still inside this object has returned, so that a worker thread
    never runs on a destroyed client. Callers must not start new calls on a client that is
    being destroyed, and a progress callback must never wait for the thread that destroys the
    client (post to the message thread, never block on it).
*/
class ApiClient final
{
public:
    //==============================================================================
    /** Called on the uploading thread with a fraction in 0..1 and a short text. May be empty. */
    using ProgressCallback = std::function<void (float, const juce::String&)>;

    ApiClient() = default;
    ~ApiClient();

    //==============================================================================
    /** Trims the address, drops any path after "scheme://host[:port]" and one trailing '/'. */
    void setServerUrl (const juce::String& url);

    /** Stores the token unchanged; an empty token means signed out. */
    void setSessionToken (const juce::String& token);

    /** Copies of the current values, safe to call from any thread. */
    juce::String getServerUrl() const;
    juce::String getSessionToken() const;

    /** serverUrl + "/api" + path, joined without any check. */
    juce::String apiUrl (const juce::String& path) const;

    /** "Authorization: Bearer " + sessionToken (the line ends in a blank when signed out). */
    juce::String authHeader() const;

    //==============================================================================
    // The HTTP layer. Each routine blocks until the reply has been read, never judges the
    // status, and always writes it: the HTTP status of the last reply, or -1 when no reply
    // arrived (no connection, unusable address, cancelled) or none could be read whole: a body
    // longer than maxReplyBytes, or a reply that took longer than the reply time limit.

    /** GET of apiUrl (path) with the bearer line; redirects are followed. Returns the body. */
    juce::String httpGet (const juce::String& path, int& statusCode);

    /** POST of a JSON body; the bearer line is sent only when withAuth is true. */
    juce::String httpPost (const juce::String& path, const juce::String& jsonBody,
                           int& statusCode, bool withAuth);

    /** PATCH of a JSON body with the bearer line. Returns the body. */
    juce::String httpPatch (const juce::String& path, const juce::String& jsonBody, int& statusCode);

    /** PUT with an empty body and the given content type; redirects are NOT followed.
        Returns the reply's "Location" header (any letter case), or an empty string. */
    juce::String httpPutForRedirect (const juce::String& path, const juce::String& contentType,
                                     int& statusCode);

    //==============================================================================
    // JSON conventions shared by every request

    /** Writes a request body: multi-line, UTF-8 unescaped, members in the order they were set
        on the juce::DynamicObject. */
    static juce::String toJsonText (const juce::var& value);

    /** Parses a reply; true when juce::JSON::parse reports no error. An empty or blank reply
        parses, to a void value from which every member reads as its default. What would
        harm the framework's parser is refused before it sees the text: arrays and objects
        nested deeper than maxJsonDepth, and numbers that would overflow the integers it
        gathers them in. Malformed UTF-8 is read as the framework decodes it, up to the first
        zero. */
    static bool parseJsonReply (const juce::String& text, juce::var& result);

    /** The text of a reply body as the request routines return it (UTF-8, or UTF-16 when the
        body starts with a byte-order mark). */
    static juce::String textOfReplyBody (const void* data, size_t numBytes);

    /** The project list and the issue list as fetchProjects and fetchIssues read them from a
        reply's text. False when the text does not parse; the list is then empty. */
    static bool parseProjectList (const juce::String& replyText, juce::Array<ProjectInfo>& projects);
    static bool parseIssueList (const juce::String& replyText, juce::Array<IssueInfo>& issues);

    /** The largest reply body that is read (far above any real list). */
    static constexpr int maxReplyBytes = 16 * 1024 * 1024;

    /** The deepest nesting of arrays and objects that a reply may have. */
    static constexpr int maxJsonDepth = 64;

    //==============================================================================
    // Account

    /** Signs in; on a token stores it in this client before asking for the user's profile. */
    LoginResult login (const juce::String& identifier, const juce::String& password);

    /** Tells the service the session ends (only when a token is held), then clears the token
        whatever the request gave. */
    void logout();

    //==============================================================================
    // Projects, covers and issues. `error` is only written, never read.

    juce::Array<ProjectInfo> fetchProjects (const juce::String& username, juce::String& error);

    /** Returns the cover image's address; on success `error` is left as it was. */
    juce::String fetchCoverUrl (int projectId, juce::String& error);

    /** Downloads the body of a cover image from the address fetchCoverUrl gave. Only an http
        or https address is fetched; at most maxBytes of the body are kept. Connecting, and any
        stall without data, may take connectAndStallMs; the whole download totalMs. Like a
        request, it is ended by cancelAllRequests(). Empty when anything failed, when the time
        ran out or when nothing came. */
    juce::MemoryBlock downloadCoverBody (const juce::String& address, int maxBytes,
                                         int connectAndStallMs, int totalMs);

    juce::Array<IssueInfo> fetchIssues (int projectId, int versionNumber, juce::String& error);

    bool updateIssueStatus (int projectId, int issueId, const juce::String& status, juce::String& error);

    //==============================================================================
    // Versions and the storage upload

    /** Creates the next version of a project, uploads the file to the storage address the
        service hands out, and finalises it. cancelFlag is only read, between the steps; it must
        outlive the call. */
    UploadResult createVersionAndUpload (int projectId,
                                         const juce::File& audioFile,
                                         const juce::String& notes,
                                         ProgressCallback onProgress,
                                         const std::atomic<bool>& cancelFlag);

    /** PUTs the file's raw bytes to a storage address through the curl program (a child
        process), which streams them from disk wherever the address allows. statusCode: the
        HTTP status, 0 when no HTTP reply came, -1 when the child did not start. Returns true
        exactly for 200..299. Reads neither the address nor the token of this client. */
    bool uploadFileWithCurl (const juce::String& url, const juce::File& file,
                             const juce::String& contentType, int& statusCode);

    //==============================================================================
    // Shutdown

    /** Raises the closing flag (one-way), cancels every stream this client has open and makes
        every later request fail at once with status -1 without touching the network.
        Safe to call from any thread, any number of times. */
    void cancelAllRequests();

    /** True once cancelAllRequests() was called.

        Contract for long-running work that does not go through a juce::WebInputStream (the
        curl child of uploadFileWithCurl): it must not block without bound; it polls this flag
        at least every 100 ms while the child runs and, once it reads true, kills the child and
        returns false with status 0 (no HTTP reply). A call made after the flag was raised
        starts no child and returns false with status -1.
    */
    bool isClosing() const noexcept            { return closing.load(); }

    /** How long one curl transfer may run before its child is killed and the upload reported
        as failed (status 0). A large file gets more: the bound is this value or the time the
        file needs at 32 KiB/s, whichever is longer. Adjustable so tests can prove the bound. */
    void setCurlTimeLimitMs (int milliseconds) noexcept   { curlTimeLimitMs.store (milliseconds); }
    int getCurlTimeLimitMs() const noexcept               { return curlTimeLimitMs.load(); }

    static constexpr int defaultCurlTimeLimitMs = 2 * 60 * 60 * 1000;

    /** How long a request may wait to connect, or wait without receiving anything. */
    static constexpr int requestTimeoutMs = 30000;

    /** How long one request may take in all, from connecting to the last byte of its reply,
        however steadily the server keeps sending. Past it the request ends with status -1.
        Adjustable so tests can prove the bound; it applies to requests started afterwards. */
    void setReplyTimeLimitMs (int milliseconds) noexcept  { replyTimeLimitMs.store (milliseconds); }
    int getReplyTimeLimitMs() const noexcept              { return replyTimeLimitMs.load(); }

    static constexpr int defaultReplyTimeLimitMs = 5 * 60 * 1000;

private:
    //==============================================================================
    struct Endpoint
    {
        juce::String serverUrl, sessionToken;
    };

    /** Keeps the destructor waiting while a call is inside this object. */
    struct CallScope
    {
        explicit CallScope (const ApiClient& c) noexcept : client (c)   { ++client.callsInFlight; }
        ~CallScope() noexcept                                           { --client.callsInFlight; }

        const ApiClient& client;
    };

    using Clock = std::chrono::steady_clock;

    /** A stream that cancelAllRequests() or the reply time limit may have to end. */
    struct OpenStream
    {
        juce::WebInputStream* stream = nullptr;
        Clock::time_point deadline;
        bool timedOut = false;
    };

    Endpoint takeEndpoint() const;

    juce::String performRequest (const juce::String& command, const juce::String& path,
                                 const juce::String* body, const juce::String& extraHeaders,
                                 bool bearerLine, bool followRedirects, bool wantLocation,
                                 int& statusCode);

    bool registerStream (juce::WebInputStream*, Clock::time_point deadline);

    /** Returns true when the stream was ended because its time ran out. */
    bool unregisterStream (juce::WebInputStream*);

    void endStreamsPastTheirDeadline();

    //==============================================================================
    juce::String serverUrl;
    juce::String sessionToken;
    mutable std::mutex valuesLock;

    std::atomic<bool> closing { false };
    mutable std::atomic<int> callsInFlight { 0 };
    std::atomic<int> curlTimeLimitMs { defaultCurlTimeLimitMs };
    std::atomic<int> replyTimeLimitMs { defaultReplyTimeLimitMs };

    std::mutex streamsLock;
    std::condition_variable streamsChanged;
    std::vector<OpenStream> openStreams;

    // Started with the first request; ends a stream whose deadline has passed.
    std::thread deadlineWatcher;

    JUCE_DECLARE_NON_COPYABLE (ApiClient)
};
