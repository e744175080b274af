#include "client/ApiClient.h"

#include <climits>
#include <cstdlib>

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

namespace
{
    //==============================================================================
   #if JUCE_WINDOWS
    const char* const curlProgramName = "curl.exe";
    const char* const nullDevice      = "NUL";
   #else
    const char* const curlProgramName = "curl";
    const char* const nullDevice      = "/dev/null";
   #endif

    /** How often the waiting thread looks at the clock and at the client's closing flag while
        the child runs. The client promises to notice a shutdown within 100 ms. */
    constexpr int pollIntervalMs = 50;

    /** The slowest line an upload must still be able to finish on before the size-based
        bound strikes (256 kbit/s); the configured limit acts as the floor of that bound. */
    constexpr juce::int64 slowestLineBytesPerSecond = 32 * 1024;

    /** curl sends "Expect: 100-continue" with a body read into memory only when it is larger
        than this, but with every body it streams from a file. */
    constexpr juce::int64 curlExpectThresholdBytes = 1024 * 1024;

    //==============================================================================
    bool isForbiddenUrlCharacter (juce::juce_wchar c) noexcept
    {
        return c <= 0x20                       // C0 controls and the blank
            || (c >= 0x7f && c <= 0xa0)        // DEL, C1 controls, no-break space
            || juce::CharacterFunctions::isWhitespace (c)
            || c == '"' || c == '\'' || c == '`'
            || c == '{' || c == '}';           // curl would expand these as a pattern
    }

    /** The storage address comes from the service's redirect and ends up as an argument of a
        command line. Only a plain http(s) address is let through: nothing that the child could
        read as an option, nothing that splits or quotes a command line, and nothing that
        curl's own URL patterns would turn into several requests. */
    bool isPlainHttpUrl (const juce::String& url)
    {
        juce::String rest;

        if (url.startsWithIgnoreCase ("http://"))
            rest = url.substring (7);
        else if (url.startsWithIgnoreCase ("https://"))
            rest = url.substring (8);
        else
            return false;

        if (rest.isEmpty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#')
            return false;

        for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
            if (isForbiddenUrlCharacter (*p))
                return false;

        // Square brackets are curl's ranges too; the only place they are allowed is around an
        // IPv6 host, which is exactly what curl itself accepts there.
        auto authorityEnd = rest.indexOfAnyOf ("/?#");
        auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);
        auto afterAuthority = authorityEnd < 0 ? juce::String() : rest.substring (authorityEnd);

        if (afterAuthority.containsAnyOf ("[]"))
            return false;

        auto host = authority.fromLastOccurrenceOf ("@", false, false);

        if (host.containsAnyOf ("[]"))
        {
            if (! host.startsWithChar ('[') || host.indexOfChar (1, '[') >= 0
                 || host.indexOfChar (']') < 0 || host.indexOfChar (']') != host.lastIndexOfChar (']'))
                return false;

            auto literal = host.substring (1, host.indexOfChar (']'));

            if (literal.isEmpty() || ! literal.containsOnly ("0123456789abcdefABCDEF:."))
                return false;

            auto afterLiteral = host.substring (host.indexOfChar (']') + 1);

            if (afterLiteral.isNotEmpty() && ! afterLiteral.startsWithChar (':'))
                return false;

            if (authority.containsChar ('@') && authority.upToLastOccurrenceOf ("@", false, false).containsAnyOf ("[]"))
                return false;
        }

        return true;
    }

    /** curl -T appends the local file's name to an address whose path has no last segment
        (none at all, a trailing '/', or a last "." or ".." that it resolves away). Such an
        address can only be sent as it is by the form that reads the body into memory. */
    bool pathEndsInAName (const juce::String& url)
    {
        const auto rest = url.fromFirstOccurrenceOf ("://", false, false);
        const auto pathStart = rest.indexOfAnyOf ("/?#");

        if (pathStart < 0 || rest[pathStart] != '/')
            return false;

        const auto path = rest.substring (pathStart).upToFirstOccurrenceOf ("?", false, false)
                                                    .upToFirstOccurrenceOf ("#", false, false);
        const auto lastSegment = path.fromLastOccurrenceOf ("/", false, false);

        return lastSegment.isNotEmpty() && lastSegment != "." && lastSegment != "..";
    }

    /** How curl gets the file. Streamed from disk (-T) curl's memory stays small whatever the
        file's size; reading it into memory (--data-binary) fails from 1 GiB on. Both put the
        same request on the wire: the Expect line that -T would add to small bodies is removed. */
    juce::StringArray bodyArguments (const juce::String& url, const juce::File& file)
    {
        if (! pathEndsInAName (url))
            return { "--data-binary", "@" + file.getFullPathName() };

        juce::StringArray arguments;

        if (file.getSize() <= curlExpectThresholdBytes)
            arguments.addArray ({ "-H", "Expect:" });

        arguments.addArray ({ "-T", file.getFullPathName() });
        return arguments;
    }

   #if ! JUCE_WINDOWS
    /** execvp would quietly fall back to the current folder for an empty PATH entry and
        would report a missing program only as an exit code of the forked child, which looks
        like a transfer that got no reply. Looking the program up here turns a missing curl
        into the "did not start" status, and the child runs exactly the file that was found. */
    juce::File findProgramOnPath (const juce::String& name)
    {
        auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});

        for (auto& folder : juce::StringArray::fromTokens (path, ":", {}))
        {
            if (! juce::File::isAbsolutePath (folder))
                continue;

            auto candidate = juce::File (folder).getChildFile (name);

            if (candidate.existsAsFile() && candidate.hasReadAccess()
                 && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
        }

        return {};
    }
   #endif

    /** The leading decimal number of curl's output, read the way atoi reads it but without
        atoi's undefined behaviour on a number too large for an int. */
    int parseStatusOutput (juce::String output)
    {
        if (output.isNotEmpty())
            output = output.trim();

        auto value = std::strtol (output.toRawUTF8(), nullptr, 10);
        return (int) juce::jlimit ((long) INT_MIN, (long) INT_MAX, value);
    }

    juce::int64 timeLimitForFile (int configuredMs, const juce::File& file)
    {
        auto bySize = file.getSize() * 1000 / slowestLineBytesPerSecond;
        return juce::jmax ((juce::int64) juce::jmax (0, configuredMs), bySize);
    }
}

//==============================================================================
bool ApiClient::uploadFileWithCurl (const juce::String& url, const juce::File& file,
                                    const juce::String& contentType, int& statusCode)
{
    const CallScope scope (*this);
    statusCode = -1;

    if (isClosing() || ! isPlainHttpUrl (url))
        return false;

    // curl sends an empty body when it cannot read the file, and the storage would accept
    // that as the version's audio: a file that vanished since the caller looked is no upload.
    if (! file.existsAsFile() || ! file.hasReadAccess())
        return false;

   #if JUCE_WINDOWS
    const juce::String program (curlProgramName);
   #else
    const auto programFile = findProgramOnPath (curlProgramName);

    if (programFile == juce::File())
        return false;

    const auto program = programFile.getFullPathName();
   #endif

    juce::StringArray arguments { program,
                                  "-s",
                                  "-o", nullDevice,
                                  "-w", "%{http_code}",
                                  "-X", "PUT",
                                  "-H", "Content-Type: " + contentType };
    arguments.addArray (bodyArguments (url, file));
    arguments.add (url);

    juce::ChildProcess child;

    if (! child.start (arguments))
        return false;

    // The child only prints the few characters of "-w", so it can never block on a full pipe:
    // waiting first and reading afterwards lets this thread keep an eye on the bound and on
    // shutdown while the transfer runs.
    const auto limitMs = timeLimitForFile (getCurlTimeLimitMs(), file);
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();

    while (! child.waitForProcessToFinish (pollIntervalMs))
    {
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - startedAt;

        if (isClosing() || elapsed >= (double) limitMs)
        {
            child.kill();
            child.waitForProcessToFinish (10000);
            statusCode = 0;
            return false;
        }
    }

    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);

    statusCode = parseStatusOutput (output);
    return statusCode >= 200 && statusCode <= 299;
}
