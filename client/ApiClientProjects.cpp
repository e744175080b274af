#include "client/ApiClient.h"

#include <cmath>
#include <limits>

namespace
{
    /** A member of a JSON object, or the default when the value is no object or lacks it.
        A member present with the value null counts as present. */
    juce::var readMember (const juce::var& value, const juce::Identifier& name, const juce::var& fallback = {})
    {
        if (auto* object = value.getDynamicObject())
            if (object->hasProperty (name))
                return object->getProperty (name);

        return fallback;
    }

    /** A text read as String::getIntValue reads it, with its wrap-around made explicit: that
        function negates the int it has gathered, which is undefined for the lowest int. */
    int textToInt (const juce::String& text)
    {
        auto p = text.getCharPointer().findEndOfWhitespace();
        const bool negative = (*p == '-');

        if (negative)
            ++p;

        juce::uint32 magnitude = 0;

        while (*p >= '0' && *p <= '9')
            magnitude = magnitude * 10 + (juce::uint32) (p.getAndAdvance() - '0');

        return (int) (negative ? 0u - magnitude : magnitude);
    }

    /** Members read as juce::var converts them, without the conversions that are undefined for
        values the service could send: a number beyond the int range is clamped to it, and a
        text is read through textToInt. */
    int readInt (const juce::var& value, const juce::Identifier& name, int fallback)
    {
        const auto member = readMember (value, name, fallback);

        if (member.isDouble())
        {
            const auto number = static_cast<double> (member);

            if (std::isnan (number))
                return 0;

            return (int) juce::jlimit ((double) std::numeric_limits<int>::min(),
                                       (double) std::numeric_limits<int>::max(), number);
        }

        if (member.isString())
            return textToInt (member.toString());

        return member;
    }

    bool readBool (const juce::var& value, const juce::Identifier& name, bool fallback)
    {
        const auto member = readMember (value, name, fallback);

        if (member.isString())
        {
            const auto text = member.toString().trim();
            return textToInt (text) != 0 || text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes");
        }

        return member;
    }

    const juce::Array<juce::var>& asArray (const juce::var& value)
    {
        static const juce::Array<juce::var> none;

        if (auto* array = value.getArray())
            return *array;

        return none;
    }

    /** Percent-escapes every byte of the UTF-8 form except ASCII letters, digits and _-.~() */
    juce::String escapePathSegment (const juce::String& text)
    {
        static const char* const hexDigits = "0123456789ABCDEF";
        juce::String escaped;

        for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        {
            const auto byte = static_cast<unsigned char> (*p);

            if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
                 || juce::CharPointer_ASCII ("_-.~()").indexOf (static_cast<juce::juce_wchar> (byte)) >= 0)
            {
                escaped << static_cast<char> (byte);
            }
            else
            {
                escaped << '%' << hexDigits[byte >> 4] << hexDigits[byte & 15];
            }
        }

        return escaped;
    }

    ProjectInfo readProject (const juce::var& element)
    {
        ProjectInfo project;
        project.id = readInt (element, "id", 0);
        project.songName = readMember (element, "songName").toString();
        project.slug = readMember (element, "slug").toString();
        project.hasCoverImage = readBool (element, "hasCoverImage", false);

        const auto& versions = asArray (readMember (element, "versions"));

        if (! versions.isEmpty())
        {
            const int number = readInt (versions.getReference (0), "versionNumber", 1);

            if (number > 0)
                project.versionNumber = number;
        }

        return project;
    }

    IssueInfo readIssue (const juce::var& element)
    {
        IssueInfo issue;
        issue.id = readInt (element, "id", 0);

        const auto state = readMember (element, "stateAtVersion");
        issue.description = readMember (state, "description").toString();
        issue.status = readMember (state, "status", "OPEN").toString();
        issue.closed = readBool (state, "closed", false);

        const auto& markers = asArray (readMember (state, "markers"));

        if (! markers.isEmpty())
            issue.color = readMember (markers.getReference (0), "color").toString();

        return issue;
    }

    /** A list reply: every element of a top-level array becomes one record; anything else that
        parses is an empty list. */
    template <typename Record, typename Reader>
    bool parseList (const juce::String& replyText, juce::Array<Record>& records, Reader read)
    {
        records.clearQuick();
        juce::var json;

        if (! ApiClient::parseJsonReply (replyText, json))
            return false;

        for (const auto& element : asArray (json))
            records.add (read (element));

        return true;
    }

    /** A cover address handed out by the service is fetched only over http(s): anything else
        (a file:// address above all) would let the service make the plug-in read local files. */
    bool isFetchableCoverAddress (const juce::String& address)
    {
        const auto scheme = address.upToFirstOccurrenceOf (":", false, false).toLowerCase();
        return address.contains ("://") && (scheme == "http" || scheme == "https");
    }

    juce::MemoryBlock readCoverBody (juce::InputStream& stream, int maxBytes)
    {
        auto limit = (juce::int64) juce::jmax (0, maxBytes);
        juce::MemoryOutputStream body;

        const auto totalLength = stream.getTotalLength();
        const auto remaining = totalLength - stream.getPosition();

        if (totalLength >= 0 && remaining > 0)
        {
            limit = juce::jmin (remaining, limit);
            body.preallocate ((size_t) limit);
        }

        body.writeFromInputStream (stream, limit);
        return body.getMemoryBlock();
    }
}

//==============================================================================
bool ApiClient::parseProjectList (const juce::String& replyText, juce::Array<ProjectInfo>& projects)
{
    return parseList (replyText, projects, readProject);
}

bool ApiClient::parseIssueList (const juce::String& replyText, juce::Array<IssueInfo>& issues)
{
    return parseList (replyText, issues, readIssue);
}

//==============================================================================
juce::Array<ProjectInfo> ApiClient::fetchProjects (const juce::String& username, juce::String& error)
{
    const CallScope scope (*this);

    int status = 0;
    const auto reply = httpGet ("/projects/user/" + escapePathSegment (username), status);

    if (status != 200)
    {
        error = "Failed to fetch projects (HTTP " + juce::String (status) + ")";
        return {};
    }

    juce::Array<ProjectInfo> projects;

    if (! parseProjectList (reply, projects))
    {
        error = "Failed to parse projects response";
        return {};
    }

    error = {};
    return projects;
}

juce::String ApiClient::fetchCoverUrl (int projectId, juce::String& error)
{
    const CallScope scope (*this);

    int status = 0;
    const auto reply = httpGet ("/projects/" + juce::String (projectId) + "/cover", status);

    if (status != 200)
    {
        error = "HTTP " + juce::String (status);
        return {};
    }

    juce::var json;

    if (! parseJsonReply (reply, json))
    {
        error = "Invalid response";
        return {};
    }

    const auto address = readMember (json, "url").toString();

    if (address.isEmpty())
    {
        error = "Invalid response";
        return {};
    }

    return address;
}

juce::MemoryBlock ApiClient::downloadCoverBody (const juce::String& address, int maxBytes,
                                                int connectAndStallMs, int totalMs)
{
    const CallScope scope (*this);

    if (closing.load() || ! isFetchableCoverAddress (address))
        return {};

    // The same connection and stall limits as the service's requests (on Windows the HTTP
    // layer applies 30 s per phase by itself; setting it here changes nothing there), and a
    // deadline for the whole download that a slow trickle of bytes cannot stretch. The stream
    // is registered like a request's, so cancelAllRequests() and the deadline end it the same way.
    juce::WebInputStream stream (juce::URL (address), false);
    stream.withConnectionTimeout (connectAndStallMs);

    if (! registerStream (&stream, Clock::now() + std::chrono::milliseconds (juce::jmax (0, totalMs))))
        return {};

    juce::MemoryBlock body;

    if (stream.connect (nullptr))
        body = readCoverBody (stream, maxBytes);

    const bool timedOut = unregisterStream (&stream);

    // A body cut off by the deadline is a part of a picture, which a JPEG decoder would still
    // show, greyed below the cut; one cut off by cancelAllRequests() is no better.
    if (timedOut || closing.load())
        return {};

    return body;
}

juce::Array<IssueInfo> ApiClient::fetchIssues (int projectId, int versionNumber, juce::String& error)
{
    const CallScope scope (*this);

    int status = 0;
    const auto reply = httpGet ("/projects/" + juce::String (projectId)
                                    + "/versions/" + juce::String (versionNumber) + "/issues",
                                status);

    if (status != 200)
    {
        error = "Failed to fetch issues (HTTP " + juce::String (status) + ")";
        return {};
    }

    juce::Array<IssueInfo> issues;

    if (! parseIssueList (reply, issues))
    {
        error = "Failed to parse issues response";
        return {};
    }

    error = {};
    return issues;
}

bool ApiClient::updateIssueStatus (int projectId, int issueId, const juce::String& status, juce::String& error)
{
    const CallScope scope (*this);

    auto* body = new juce::DynamicObject();
    body->setProperty ("status", status);
    body->setProperty ("closed", status == "DONE" || status == "REJECTED");

    int replyStatus = 0;
    httpPatch ("/projects/" + juce::String (projectId) + "/issues/" + juce::String (issueId),
               juce::JSON::toString (juce::var (body), juce::JSON::FormatOptions{}),
               replyStatus);

    if (replyStatus == 200 || replyStatus == 204)
    {
        error = {};
        return true;
    }

    error = "Failed to update issue (HTTP " + juce::String (replyStatus) + ")";
    return false;
}
