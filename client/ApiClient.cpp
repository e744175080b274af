#include "client/ApiClient.h"

#include <cstring>
#include <limits>
#include <thread>

namespace
{
    /** True when the address begins with a scheme name followed by "://". */
    bool startsWithScheme (const juce::String& address)
    {
        const auto schemeEnd = address.indexOf ("://");

        if (schemeEnd <= 0)
            return false;

        for (int i = 0; i < schemeEnd; ++i)
        {
            const auto c = address[i];
            const bool isAsciiLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool isLaterSchemeChar = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';

            if (! (isAsciiLetter || (i > 0 && isLaterSchemeChar)))
                return false;
        }

        return true;
    }

    /** Reads the whole body, or fails without keeping anything when it is longer than the cap:
        a stated length past it fails before a byte is read, and an unstated one after one byte
        more than the cap. */
    bool readCappedBody (juce::WebInputStream& stream, juce::String& text)
    {
        const auto statedLength = stream.getTotalLength();

        if (statedLength > ApiClient::maxReplyBytes)
            return false;

        juce::MemoryOutputStream body;
        body.writeFromInputStream (stream, (juce::int64) ApiClient::maxReplyBytes + 1);

        if (body.getDataSize() > (size_t) ApiClient::maxReplyBytes)
            return false;

        text = ApiClient::textOfReplyBody (body.getData(), body.getDataSize());
        return true;
    }

    /** The framework lets some malformed byte sequences through as UTF-8. It steps over such a
        character in two ways (reading it stops at the first byte that is no continuation byte;
        skipping it, as its parser does over white space, skips every byte the lead byte
        announces without looking), so its parser could step past a zero byte, the end of the
        text as every check sees it. A text with such a sequence is rebuilt from its characters
        as they read, up to the first zero. */
    juce::String withWellFormedCharacters (const juce::String& text)
    {
        auto* byte = reinterpret_cast<const juce::uint8*> (text.toRawUTF8());
        bool wellFormed = true;

        while (*byte != 0 && wellFormed)
        {
            const auto lead = *byte++;
            int numContinuationBytes = 0;

            // The count the framework's UTF-8 pointer takes from a lead byte.
            if (lead >= 0x80)
                for (unsigned bit = 0x40; (lead & bit) != 0 && bit > 0x8; bit >>= 1)
                    ++numContinuationBytes;

            for (int i = 0; i < numContinuationBytes && wellFormed; ++i)
                wellFormed = ((*byte++ & 0xc0) == 0x80);
        }

        if (wellFormed)
            return text;

        juce::MemoryOutputStream rebuilt;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c == 0)
                break;

            rebuilt.appendUTF8Char (c);
        }

        return rebuilt.toUTF8();
    }

    /** The value of a run of decimal digits, as far as the checks below need it. Gathered one
        character at a time: a juce::String of part of the text could cut a character that the
        framework's string functions would then read past. */
    struct DigitRun
    {
        void add (juce::juce_wchar digit) noexcept
        {
            numDigits = juce::jmin (numDigits + 1, 1000);

            if (numSignificant == 0 && digit == '0')
                return;

            if (numSignificant < (int) sizeof (leading))
                leading[numSignificant] = (char) digit;

            numSignificant = juce::jmin (numSignificant + 1, 1000);
        }

        bool exceedsInt64() const noexcept
        {
            return numSignificant > 19
                || (numSignificant == 19 && std::memcmp (leading, "9223372036854775807", 19) > 0);
        }

        /** An exponent this large overflows the int the framework gathers it in (and any double
            long before that). */
        bool exceedsNineDigits() const noexcept     { return numSignificant > 9; }

        /** After a minus sign the parser takes whatever character comes next as the first digit
            (its code less that of '0', below 2^22) and gathers the digits that follow
            onto it: more than twelve of them could overflow. */
        bool couldOverflowAfterAnyFirstCharacter() const noexcept    { return numDigits > 12; }

        int numDigits = 0, numSignificant = 0;
        char leading[19] = {};
    };

    /** True when the framework's parser can take the text without harm. It recurses once per
        level of arrays and objects, so nesting deeper than the limit is refused; and it gathers
        the integer part of every number in a 64-bit integer and its exponent in an int without
        a check, so numbers that overflow them are refused too. Characters are read one by one
        as that parser reads them, strings (in double or single quotes, with backslash escapes)
        included; where the text is no valid JSON the count errs on the side of refusing, since
        the parser stops there anyway. */
    bool isSafeToParse (const juce::String& text, int maxDepth)
    {
        int depth = 0;
        juce::juce_wchar quote = 0;
        juce::juce_wchar previous = 0, beforePrevious = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (quote != 0)
            {
                if (c == '\\')
                {
                    if (p.isEmpty())
                        break;

                    // As the parser reads an escaped character. Not ++p: that skips as many bytes
                    // as a lead byte announces without looking at them, and the framework lets
                    // some malformed sequences through as UTF-8.
                    p.getAndAdvance();
                }
                else if (c == quote)
                {
                    quote = 0;
                    beforePrevious = previous;
                    previous = c;
                }

                continue;
            }

            if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > maxDepth)
                    return false;
            }
            else if (c == ']' || c == '}')
            {
                depth = juce::jmax (0, depth - 1);
            }
            else if (c == '-' && previous != 'e' && previous != 'E')
            {
                // A number follows, after any white space, whose first character is taken as a
                // digit whatever it is: a quote or a bracket there opens nothing.
                p = p.findEndOfWhitespace();

                // Even the zero that ends the text: the parser would step over it and read on.
                if (p.isEmpty())
                    return false;

                const auto first = p.getAndAdvance();
                const bool firstIsDigit = (first >= '0' && first <= '9');
                DigitRun run;

                if (firstIsDigit)
                    run.add (first);

                while (*p >= '0' && *p <= '9')
                    run.add (p.getAndAdvance());

                if (firstIsDigit ? run.exceedsInt64() : run.couldOverflowAfterAnyFirstCharacter())
                    return false;

                beforePrevious = '-';
                previous = '0';
                continue;
            }
            else if (c >= '0' && c <= '9')
            {
                DigitRun run;
                run.add (c);

                while (*p >= '0' && *p <= '9')
                    run.add (p.getAndAdvance());

                // Digits after a decimal point are never gathered as an integer; those after an
                // exponent's letter (and sign) are gathered as the exponent.
                const bool isExponent = previous == 'e' || previous == 'E'
                                         || ((previous == '+' || previous == '-') && (beforePrevious == 'e' || beforePrevious == 'E'));

                if (isExponent ? run.exceedsNineDigits()
                               : (previous != '.' && run.exceedsInt64()))
                    return false;

                beforePrevious = previous;
                previous = '0';
                continue;
            }

            beforePrevious = previous;
            previous = c;
        }

        return true;
    }
}

//==============================================================================
ApiClient::~ApiClient()
{
    cancelAllRequests();

    // A worker may still be inside one of our calls (a cancelled stream needs a moment to
    // notice). Its members must stay alive until it has left.
    while (callsInFlight.load() > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    if (deadlineWatcher.joinable())
        deadlineWatcher.join();
}

//==============================================================================
void ApiClient::setServerUrl (const juce::String& url)
{
    auto address = url.trim();
    auto schemeEnd = address.indexOf ("://");

    if (schemeEnd >= 0)
    {
        auto pathStart = address.indexOfChar (schemeEnd + 3, '/');

        if (pathStart >= 0)
            address = address.substring (0, pathStart);
    }

    if (address.endsWithChar ('/'))
        address = address.dropLastCharacters (1);

    const std::lock_guard<std::mutex> lock (valuesLock);
    serverUrl = address;
}

void ApiClient::setSessionToken (const juce::String& token)
{
    const std::lock_guard<std::mutex> lock (valuesLock);
    sessionToken = token;
}

juce::String ApiClient::getServerUrl() const
{
    const std::lock_guard<std::mutex> lock (valuesLock);
    return serverUrl;
}

juce::String ApiClient::getSessionToken() const
{
    const std::lock_guard<std::mutex> lock (valuesLock);
    return sessionToken;
}

ApiClient::Endpoint ApiClient::takeEndpoint() const
{
    const std::lock_guard<std::mutex> lock (valuesLock);
    return { serverUrl, sessionToken };
}

juce::String ApiClient::apiUrl (const juce::String& path) const
{
    return getServerUrl() + "/api" + path;
}

juce::String ApiClient::authHeader() const
{
    return "Authorization: Bearer " + getSessionToken();
}

//==============================================================================
juce::String ApiClient::httpGet (const juce::String& path, int& statusCode)
{
    return performRequest ("GET", path, nullptr, {}, true, true, false, statusCode);
}

juce::String ApiClient::httpPost (const juce::String& path, const juce::String& jsonBody,
                                  int& statusCode, bool withAuth)
{
    return performRequest ("POST", path, &jsonBody, "Content-Type: application/json",
                           withAuth, true, false, statusCode);
}

juce::String ApiClient::httpPatch (const juce::String& path, const juce::String& jsonBody, int& statusCode)
{
    return performRequest ("PATCH", path, &jsonBody, "Content-Type: application/json",
                           true, true, false, statusCode);
}

juce::String ApiClient::httpPutForRedirect (const juce::String& path, const juce::String& contentType,
                                            int& statusCode)
{
    const juce::String emptyBody;
    return performRequest ("PUT", path, &emptyBody, "Content-Type: " + contentType,
                           true, false, true, statusCode);
}

juce::String ApiClient::performRequest (const juce::String& command, const juce::String& path,
                                        const juce::String* body, const juce::String& extraHeaders,
                                        bool bearerLine, bool followRedirects, bool wantLocation,
                                        int& statusCode)
{
    const CallScope scope (*this);

    statusCode = -1;

    if (closing.load())
        return {};

    // Both strings are copied exactly once, so a concurrent sign-in or sign-out is seen
    // either wholly before or wholly after this request.
    const auto endpoint = takeEndpoint();

    const auto address = endpoint.serverUrl + "/api" + path;

    // Some HTTP layers guess "http://" for an address without a scheme and would send the
    // request, bearer line included, to whatever host the text happens to name. Such an
    // address is unusable here, as it is on every platform whose layer insists on a scheme.
    if (! startsWithScheme (address))
        return {};

    juce::URL url (address);
    const bool hasBody = (body != nullptr);

    if (hasBody)
        url = url.withPOSTData (juce::MemoryBlock (body->toRawUTF8(), body->getNumBytesAsUTF8()));

    juce::String headers (extraHeaders);

    if (bearerLine)
    {
        if (headers.isNotEmpty())
            headers << "\r\n";

        headers << "Authorization: Bearer " << endpoint.sessionToken;
    }

    // With use-POST set and a POST data block (even an empty one) the stream sends a
    // Content-Length line, which strict servers need for an empty PUT or POST.
    juce::WebInputStream stream (url, hasBody);
    stream.withExtraHeaders (headers);

    // Windows' HTTP layer gives every stream 30 s per phase (connect, send, receive) by itself.
    // Elsewhere a stream with no time-out waits for ever on a silent server, so the same limit
    // is set here: connecting, and no more than 30 s without progress afterwards.
   #if ! JUCE_WINDOWS
    stream.withConnectionTimeout (requestTimeoutMs);
   #endif

    if (command != "GET" && command != "POST")
        stream.withCustomRequestCommand (command);

    if (! followRedirects)
        stream.withNumRedirectsToFollow (0);

    // The stall rule above ends a silent server, but not one that keeps sending a trickle:
    // the whole request, connecting and every redirect included, gets a deadline too.
    const auto deadline = Clock::now() + std::chrono::milliseconds (juce::jmax (0, replyTimeLimitMs.load()));

    if (! registerStream (&stream, deadline))
        return {};

    juce::String result;
    bool gotReply = stream.connect (nullptr);

    if (gotReply)
    {
        const auto status = stream.getStatusCode();

        // A refused or failed connection can still report success from connect(): the
        // stream then carries an error and no HTTP status at all.
        if (status <= 0)
            gotReply = false;
        else if (wantLocation)
            result = stream.getResponseHeaders().getValue ("Location", {});
        else
            gotReply = readCappedBody (stream, result);

        if (gotReply)
            statusCode = status;
    }

    const bool timedOut = unregisterStream (&stream);

    // A stream cut short by cancelAllRequests() or by its deadline carries a partial reply
    // at best.
    if (! gotReply || timedOut || closing.load())
    {
        statusCode = -1;
        return {};
    }

    return result;
}

//==============================================================================
bool ApiClient::registerStream (juce::WebInputStream* stream, Clock::time_point deadline)
{
    const std::lock_guard<std::mutex> lock (streamsLock);

    // Checked under the same lock that cancelAllRequests() takes, so a stream is either
    // refused here or registered in time to be cancelled.
    if (closing.load())
        return false;

    openStreams.push_back ({ stream, deadline, false });

    if (! deadlineWatcher.joinable())
        deadlineWatcher = std::thread ([this] { endStreamsPastTheirDeadline(); });

    streamsChanged.notify_all();
    return true;
}

bool ApiClient::unregisterStream (juce::WebInputStream* stream)
{
    const std::lock_guard<std::mutex> lock (streamsLock);

    for (auto it = openStreams.begin(); it != openStreams.end(); ++it)
    {
        if (it->stream == stream)
        {
            const auto timedOut = it->timedOut;
            openStreams.erase (it);
            return timedOut;
        }
    }

    return false;
}

void ApiClient::endStreamsPastTheirDeadline()
{
    std::unique_lock<std::mutex> lock (streamsLock);

    while (! closing.load())
    {
        const auto now = Clock::now();
        auto nextDeadline = Clock::time_point::max();

        for (auto& open : openStreams)
        {
            if (open.timedOut)
                continue;

            if (open.deadline <= now)
            {
                open.timedOut = true;
                open.stream->cancel();
            }
            else
            {
                nextDeadline = juce::jmin (nextDeadline, open.deadline);
            }
        }

        if (nextDeadline == Clock::time_point::max())
            streamsChanged.wait (lock);
        else
            streamsChanged.wait_until (lock, nextDeadline);
    }
}

void ApiClient::cancelAllRequests()
{
    {
        const std::lock_guard<std::mutex> lock (streamsLock);
        closing.store (true);

        for (auto& open : openStreams)
            open.stream->cancel();
    }

    streamsChanged.notify_all();
}

//==============================================================================
juce::String ApiClient::toJsonText (const juce::var& value)
{
    return juce::JSON::toString (value, juce::JSON::FormatOptions{}
                                            .withSpacing (juce::JSON::Spacing::multiLine)
                                            .withEncoding (juce::JSON::Encoding::utf8)
                                            .withMaxDecimalPlaces (15)
                                            .withIndentLevel (0));
}

bool ApiClient::parseJsonReply (const juce::String& text, juce::var& result)
{
    result = juce::var();

    const auto wellFormed = withWellFormedCharacters (text);

    if (! isSafeToParse (wellFormed, maxJsonDepth))
        return false;

    return juce::JSON::parse (wellFormed, result).wasOk();
}

juce::String ApiClient::textOfReplyBody (const void* data, size_t numBytes)
{
    // With nothing after a UTF-8 byte-order mark the framework reads one byte past the data.
    if (numBytes == 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
        return {};

    return juce::String::createStringFromData (data, (int) juce::jmin (numBytes, (size_t) std::numeric_limits<int>::max()));
}
