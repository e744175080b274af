#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>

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
    // arrived (no connection, unusable address, cancelled).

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
        parses, to a void value from which every member reads as its default. */
    static bool parseJsonReply (const juce::String& text, juce::var& result);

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
        process). statusCode: the HTTP status, 0 when no HTTP reply came, -1 when the child
        did not start. Returns true exactly for 200..299. Reads neither the address nor the
        token of this client. */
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

    Endpoint takeEndpoint() const;

    juce::String performRequest (const juce::String& command, const juce::String& path,
                                 const juce::String* body, const juce::String& extraHeaders,
                                 bool bearerLine, bool followRedirects, bool wantLocation,
                                 int& statusCode);

    bool registerStream (juce::WebInputStream*);
    void unregisterStream (juce::WebInputStream*);

    //==============================================================================
    juce::String serverUrl;
    juce::String sessionToken;
    mutable std::mutex valuesLock;

    std::atomic<bool> closing { false };
    mutable std::atomic<int> callsInFlight { 0 };
    std::atomic<int> curlTimeLimitMs { defaultCurlTimeLimitMs };

    std::mutex streamsLock;
    juce::Array<juce::WebInputStream*> openStreams;

    JUCE_DECLARE_NON_COPYABLE (ApiClient)
};
