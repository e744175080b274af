// kelvaron-standin-flowcheck PATH-TO-kelvaron-standin
//
// Starts the stand-in service as a program of its own, with a data folder, and drives the whole
// client flow against it through ApiClient: sign-in, profile, projects, cover image, issues, a
// status change that is kept, an upload that becomes the next version, sign-out. It then starts
// the service again on the same folder and checks that the changes, the password it made at the
// first start and a session that was not signed out survived.

#include "client/ApiClient.h"
#include "support/TempFolder.h"

#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace
{
    // Counters for the closing summary. check() prints each result as it goes, so a failure does
    // not stop later checks.
    int passed = 0, failed = 0;

    void check (bool condition, const juce::String& what)
    {
        (condition ? passed : failed)++;
        std::cout << (condition ? "  ok    " : "  FAIL  ") << what << std::endl;
    }

    //==============================================================================
    /** The stand-in as a child process; its base address and password are read from what it prints. */
    struct RunningStandIn
    {
        // Starts the program with --port 0, --quiet and the data folder, then reads its output
        // until the password line. The port is learnt from the printed base URL. If the process
        // never starts, baseUrl stays empty and main stops.
        explicit RunningStandIn (const juce::String& program, const juce::File& dataFolder)
        {
            if (! process.start (juce::StringArray { program, "--port", "0", "--quiet",
                                                     "--data", dataFolder.getFullPathName() }))
                return;

            juce::String line;

            // One byte at a time: the pipe stays open while the service runs.
            for (char c; process.readProcessOutput (&c, 1) == 1;)
            {
                // A line ends only at a newline, so a last line without one is never examined.
                if (c != '\n')
                {
                    line << c;
                    continue;
                }

                // The base URL must be printed before the password; reading stops at the password
                // line, so a later address would be missed.
                if (line.trim().startsWith ("base URL:"))
                    baseUrl = line.fromFirstOccurrenceOf ("base URL:", false, false).trim();

                if (line.trim().startsWith ("password:"))
                {
                    password = line.fromFirstOccurrenceOf ("password:", false, false).trim();
                    return;
                }

                line.clear();
            }
        }

        ~RunningStandIn()
        {
            // Waits up to five seconds after the kill, so a restart on the same data folder
            // follows a finished process.
            process.kill();
            process.waitForProcessToFinish (5000);
        }

        juce::ChildProcess process;
        juce::String baseUrl, password;
    };

    // Returns the first project with that song name, or nullptr. The pointer is into the array, so
    // main looks the project up again after each fetch.
    const ProjectInfo* findProject (const juce::Array<ProjectInfo>& projects, const juce::String& name)
    {
        for (auto& p : projects)
            if (p.songName == name)
                return &p;

        return nullptr;
    }

    const IssueInfo* findIssue (const juce::Array<IssueInfo>& issues, int id)
    {
        for (auto& i : issues)
            if (i.id == id)
                return &i;

        return nullptr;
    }

    // Parameters stay in the address. If the stream cannot be opened, the block stays empty and
    // the image check fails.
    juce::MemoryBlock download (const juce::String& address)
    {
        juce::MemoryBlock data;

        if (auto stream = juce::URL (address).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)))
            stream->readIntoMemoryBlock (data);

        return data;
    }
}

int main (int argc, char** argv)
{
    // Exit code 2 means wrong usage, 1 means a failed check or an early stop, and 0 means every
    // check passed.
    if (argc < 2)
    {
        std::cerr << "usage: kelvaron-standin-flowcheck PATH-TO-kelvaron-standin" << std::endl;
        return 2;
    }

    const juce::String program (argv[1]);
    const auto work = kelvaron::test::createUniqueTempFolder ("kelvaron-flowcheck");
    const auto dataFolder = work.getChildFile ("data");

    // Values carried from the first service run to the second, where they are checked against the
    // restarted service.
    int midnightId = 0, settledIssueId = 0;
    juce::MemoryBlock uploaded;
    juce::String password, keptToken;

    {
        // The first run. Its scope ends with the child killed before the second start on the same
        // data folder.
        RunningStandIn standIn (program, dataFolder);
        password = standIn.password;
        check (standIn.baseUrl.startsWith ("http://127.0.0.1:"), "stand-in started and printed its address " + standIn.baseUrl);
        // The password is checked only for length; the service makes it itself at its first start.
        check (password.length() >= 12, "and a password of its own making");

        if (standIn.baseUrl.isEmpty())
        {
            work.deleteRecursively();
            std::cout << passed << " passed, " << failed << " failed" << std::endl;
            return 1;
        }

        ApiClient client;
        client.setServerUrl (standIn.baseUrl);

        //==============================================================================
        const auto refused = client.login ("demo", password + "x");
        // The exact message is compared, so a change on either the client or the service side
        // shows here.
        check (! refused.success && refused.error == "Invalid email/username or password",
               "a wrong password is refused with the service's message: " + refused.error);

        // Signing in with the e-mail address must return the account's user name, and later calls
        // use that name.
        const auto login = client.login ("demo@kelvaron.local", password);
        check (login.success && login.username == "demo" && login.sessionToken.isNotEmpty(),
               "sign-in with the demo e-mail address gives the user name \"" + login.username + "\"");
        check (client.getSessionToken() == login.sessionToken, "the client holds the new token");

        //==============================================================================
        juce::String error;
        auto projects = client.fetchProjects (login.username, error);
        // The seeded data is expected to hold five projects, and later counts build on it.
        check (error.isEmpty() && projects.size() == 5, "five demo projects listed (" + juce::String (projects.size()) + ")");

        const auto* midnight = findProject (projects, "Midnight Drive");
        const auto* lowTide = findProject (projects, "Low Tide");
        check (midnight != nullptr && midnight->versionNumber == 3 && midnight->hasCoverImage,
               "Midnight Drive is at version 3 and has a cover");
        check (findProject (projects, juce::String::fromUTF8 ("Caf\xc3\xa9 Nocturne")) != nullptr,
               "a song name outside ASCII arrives intact");

        // Later steps dereference both pointers, so the run stops if either is missing.
        if (midnight == nullptr || lowTide == nullptr)
        {
            std::cout << passed << " passed, " << failed << " failed" << std::endl;
            return 1;
        }

        // The id is kept rather than the pointer, because projects is fetched again below.
        midnightId = midnight->id;

        //==============================================================================
        error = {};
        // The client returns an address; the image bytes are downloaded from it and decoded. A
        // valid image of positive width shows a real image was served.
        const auto coverUrl = client.fetchCoverUrl (midnightId, error);
        const auto coverBytes = download (coverUrl);
        const auto cover = juce::ImageFileFormat::loadFrom (coverBytes.getData(), coverBytes.getSize());
        check (coverUrl.isNotEmpty() && cover.isValid() && cover.getWidth() > 0,
               "the cover address serves a PNG image (" + juce::String (cover.getWidth()) + " px)");

        error = {};
        // This project has no cover, so the client must report the bare HTTP status as its error.
        client.fetchCoverUrl (lowTide->id, error);
        check (error == "HTTP 404", "a project without a cover gives \"" + error + "\"");

        //==============================================================================
        auto issues = client.fetchIssues (midnightId, 3, error);
        // 3 is Midnight Drive's version in the project list checked above.
        check (error.isEmpty() && issues.size() == 5, "five issues at version 3 (" + juce::String (issues.size()) + ")");

        // Starts false for an empty list, so having no issues cannot pass as every issue being
        // coloured.
        bool allColoured = ! issues.isEmpty();
        bool hasRejected = false;

        for (auto& issue : issues)
        {
            // A colour must look like #RRGGBB: seven characters starting with #.
            allColoured = allColoured && issue.color.startsWithChar ('#') && issue.color.length() == 7;
            hasRejected = hasRejected || (issue.status == "REJECTED" && issue.closed);
        }

        check (allColoured, "every issue carries a marker colour");
        check (hasRejected, "a rejected issue comes back closed");

        const IssueInfo* open = nullptr;

        // Takes the first OPEN issue. Its id is kept because issues is replaced below.
        for (auto& issue : issues)
            if (issue.status == "OPEN" && open == nullptr)
                open = &issue;

        check (open != nullptr, "an open issue to settle");

        if (open != nullptr)
        {
            settledIssueId = open->id;
            // DONE must also close the issue, which the refetch checks through closed.
            check (client.updateIssueStatus (midnightId, settledIssueId, "DONE", error) && error.isEmpty(),
                   "marking an issue DONE is accepted");

            issues = client.fetchIssues (midnightId, 3, error);
            const auto* changed = findIssue (issues, settledIssueId);
            check (changed != nullptr && changed->status == "DONE" && changed->closed, "the status change is kept");
        }

        // An unknown status value must be refused, and the client must report the HTTP 400 in its
        // own message.
        const bool unknownAccepted = client.updateIssueStatus (midnightId, settledIssueId, "MAYBE", error);
        check (! unknownAccepted && error == "Failed to update issue (HTTP 400)", "an unknown status is refused: " + error);

        //==============================================================================
        const auto audioFolder = work.getChildFile ("my mixes");
        audioFolder.createDirectory();
        const auto audioFile = audioFolder.getChildFile ("final mix.wav");

        // 3 MiB plus 17 bytes is 3145745 bytes, not a round size, so a dropped or padded tail
        // changes the stored bytes.
        uploaded.setSize (3 * 1024 * 1024 + 17);
        // A fixed seed makes the file the same on every run.
        juce::Random random (42);

        for (size_t i = 0; i < uploaded.getSize(); ++i)
            uploaded[i] = (char) random.nextInt (256);

        audioFile.replaceWithData (uploaded.getData(), uploaded.getSize());

        juce::StringArray progress;
        std::atomic<bool> cancel { false };
        // The callback records each step's fraction to two decimals with its text. cancel stays
        // false, so the upload runs to the end.
        const auto result = client.createVersionAndUpload (midnightId, audioFile, "flow check",
                                                           [&] (float f, const juce::String& text)
                                                           { progress.add (juce::String (f, 2) + " " + text); },
                                                           cancel);

        check (result.success && result.versionNumber == 4 && result.error.isEmpty(),
               "the upload became version " + juce::String (result.versionNumber) + (result.error.isEmpty() ? "" : " (" + result.error + ")"));
        // The whole sequence is compared, so a missing, extra or reordered step, or a changed
        // fraction, fails the check.
        check (progress.joinIntoString (", ") == "0.05 Creating version..., 0.15 Requesting upload URL..., "
                                                 "0.25 Uploading audio..., 0.90 Finalizing..., 1.00 Done!",
               "progress: " + progress.joinIntoString (", "));

        // Reads the service's storage directly, at storage/project-<id>-v4.audio inside the data
        // folder.
        const auto stored = dataFolder.getChildFile ("storage").getChildFile ("project-" + juce::String (midnightId) + "-v4.audio");
        juce::MemoryBlock storedBytes;
        stored.loadFileAsData (storedBytes);
        check (storedBytes == uploaded, "the storage holds exactly the file's bytes");

        projects = client.fetchProjects (login.username, error);
        midnight = findProject (projects, "Midnight Drive");
        check (midnight != nullptr && midnight->versionNumber == 4, "the next project list shows version 4");

        issues = client.fetchIssues (midnightId, 4, error);
        // Version 4 must hold exactly two issues, and not the one marked DONE on version 3.
        check (error.isEmpty() && findIssue (issues, settledIssueId) == nullptr && issues.size() == 2,
               "version 4 carries the two issues still open (" + juce::String (issues.size()) + ")");

        //==============================================================================
        ApiClient stays;
        // A second client with its own session that is never signed out; its token is used after
        // the restart.
        stays.setServerUrl (standIn.baseUrl);
        check (stays.login ("demo", password).success, "a second sign-in, which is never signed out");
        keptToken = stays.getSessionToken();

        // The token is saved before logout and then put back, to show the service refuses it and
        // not only that the client forgot it.
        const auto token = client.getSessionToken();
        client.logout();
        check (client.getSessionToken().isEmpty(), "sign-out clears the token");

        client.setSessionToken (token);
        int status = 0;
        // A direct GET with the signed-out token must get 401.
        client.httpGet ("/users/profile", status);
        check (status == 401, "the old token no longer works (HTTP " + juce::String (status) + ")");
    }

    //==============================================================================
    {
        // Same data folder as the first run, so the printed password must match the one kept from
        // it.
        RunningStandIn standIn (program, dataFolder);
        check (standIn.password == password, "after a restart on the same data folder the password is the same");

        // No new sign-in: the session from before the restart is still good.
        ApiClient client;
        client.setServerUrl (standIn.baseUrl);
        // Only the kept token is set; this run never signs in.
        client.setSessionToken (keptToken);

        juce::String error;
        const auto projects = client.fetchProjects ("demo", error);
        const auto* midnight = findProject (projects, "Midnight Drive");
        check (error.isEmpty() && midnight != nullptr && midnight->versionNumber == 4,
               "the session kept from before lists the projects, with the new version (" + error + ")");

        // Version 3's issues are read again to show the DONE status survived the restart.
        const auto issues = client.fetchIssues (midnightId, 3, error);
        const auto* settled = findIssue (issues, settledIssueId);
        check (settled != nullptr && settled->status == "DONE", "and the status change is still kept");
    }

    work.deleteRecursively();
    std::cout << passed << " passed, " << failed << " failed" << std::endl;
    // The exit code reflects every check from both runs.
    return failed == 0 ? 0 : 1;
}
