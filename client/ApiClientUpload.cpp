/*
 * Publishes an audio file as a new version of a project in four requests, each waiting on the one
 * before it. It creates the version with optional notes, asks for a storage address that the
 * service gives as a redirect from the version's audio path, sends the file there through
 * uploadFileWithCurl, then finalises with the content type and file name. The cancel flag is
 * checked only between steps, and progress is reported at fixed fractions. Any failure returns the
 * UploadResult with only its error text set.
 */
#include "client/ApiClient.h"

namespace
{
    // Matches the lower-cased extension, so "take.MP3" gives audio/mpeg; any other extension, or
    // none, falls back to audio/wav.
    juce::String contentTypeForFile (const juce::File& file)
    {
        const auto extension = file.getFileExtension().toLowerCase();

        if (extension == ".mp3")                          return "audio/mpeg";
        if (extension == ".aiff" || extension == ".aif")  return "audio/aiff";
        if (extension == ".flac")                         return "audio/flac";
        if (extension == ".ogg")                          return "audio/ogg";

        return "audio/wav";
    }

    /** The text the service put in an error reply's "message" member, or the fallback when
        the reply is no object with that member. An empty message is still the service's
        answer and is passed on as it is. */
    juce::String messageOrFallback (const juce::var& reply, const juce::String& fallback)
    {
        if (auto* object = reply.getDynamicObject())
            if (object->hasProperty ("message"))
                return object->getProperty ("message").toString();

        return fallback;
    }

    /** The error text of a refused version creation or finalisation: a reply that is no JSON
        names the status; a JSON reply speaks for itself. */
    juce::String refusalText (const juce::String& reply, int status, const juce::String& what)
    {
        juce::var parsed;

        // A refusal whose body is not JSON, say an HTML page with status 502, becomes "Failed to
        // create version (HTTP 502)".
        if (! ApiClient::parseJsonReply (reply, parsed))
            return what + " (HTTP " + juce::String (status) + ")";

        // A JSON reply without a "message" member, such as an array, gives the bare fallback
        // without the status.
        return messageOrFallback (parsed, what);
    }
}

//==============================================================================
UploadResult ApiClient::createVersionAndUpload (int projectId,
                                                const juce::File& audioFile,
                                                const juce::String& notes,
                                                ProgressCallback onProgress,
                                                const std::atomic<bool>& cancelFlag)
{
    const CallScope scope (*this);

    UploadResult result;

    // The returned copy carries only the error text set here, because success and versionNumber
    // are assigned only on the last path.
    const auto fail = [&result] (const juce::String& text)
    {
        result.error = text;
        return result;
    };

    // onProgress may be empty, so every report goes through this check.
    const auto report = [&onProgress] (float fraction, const juce::String& text)
    {
        if (onProgress)
            onProgress (fraction, text);
    };

    // These checks come before any request, so a missing file or an early cancel leaves nothing
    // created on the service.
    if (! audioFile.existsAsFile())
        return fail ("Audio file not found");

    if (cancelFlag.load())
        return fail ("Cancelled");

    //==============================================================================
    report (0.05f, "Creating version...");

    auto* creation = new juce::DynamicObject();

    if (notes.isNotEmpty())
        creation->setProperty ("notes", notes);

    const auto projectPath = "/projects/" + juce::String (projectId);
    int status = 0;
    const auto creationReply = httpPost (projectPath + "/versions", toJsonText (juce::var (creation)),
                                         status, true);

    if (status != 200 && status != 201)
        return fail (refusalText (creationReply, status, "Failed to create version"));

    juce::var createdVersion;

    if (! parseJsonReply (creationReply, createdVersion))
        return fail ("Failed to parse version response");

    // A missing member reads as the default 0, and the next check rejects it like a zero or
    // negative number.
    const int versionNumber = createdVersion.getProperty ("versionNumber", 0);

    if (versionNumber <= 0)
        return fail ("Invalid version number returned");

    if (cancelFlag.load())
        return fail ("Cancelled");

    //==============================================================================
    report (0.15f, "Requesting upload URL...");

    // The same type goes to the redirect request and the finalisation, so both describe the file
    // alike.
    const auto contentType = contentTypeForFile (audioFile);
    const auto versionPath = projectPath + "/versions/" + juce::String (versionNumber);

    // The service answers this PUT with a redirect rather than a body; the returned text is the
    // redirect target, and only 301, 302 and 307 count as success.
    const auto storageUrl = httpPutForRedirect (versionPath + "/audio", contentType, status);

    if (status != 301 && status != 302 && status != 307)
        return fail ("Expected redirect for upload URL, got HTTP " + juce::String (status));

    if (storageUrl.isEmpty())
        return fail ("No redirect URL received from server");

    if (cancelFlag.load())
        return fail ("Cancelled");

    //==============================================================================
    report (0.25f, "Uploading audio...");

    // No report is made while the file is sent, so progress moves from 0.25 straight to 0.9.
    if (! uploadFileWithCurl (storageUrl, audioFile, contentType, status))
        return fail ("Upload failed (HTTP " + juce::String (status) + ")");

    if (cancelFlag.load())
        return fail ("Cancelled");

    //==============================================================================
    report (0.9f, "Finalizing...");

    auto* finalisation = new juce::DynamicObject();
    finalisation->setProperty ("contentType", contentType);
    finalisation->setProperty ("fileName", audioFile.getFileName());

    const auto finaliseReply = httpPost (versionPath + "/audio/finalize", toJsonText (juce::var (finalisation)),
                                         status, true);

    if (status != 200 && status != 201)
        return fail (refusalText (finaliseReply, status, "Finalize failed"));

    report (1.0f, "Done!");

    result.success = true;
    result.versionNumber = versionNumber;
    return result;
}
