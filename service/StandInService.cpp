/*
 * Implements a local HTTP service on top of test::FakeWebService that answers the product's web
 * API for one demo account: bearer-token sign-in, project and version listings, issue states per
 * version, cover images and an upload in three steps through a one-time storage address. Every
 * request goes through handle(), which calls route() under one mutex, so the handlers share
 * projects, sessions and cached covers without locking again. The constructor seeds demo projects,
 * load() replaces them from state.json when it can be read, and each change calls save(), which
 * rewrites the whole state. Without a data folder nothing is written, and uploads go to a
 * temporary folder that is deleted on destruction.
 */
#include "StandInService.h"
#include "CoverArt.h"

#include <filesystem>
#include <iostream>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <sys/stat.h>
#endif

namespace kelvaron::standin
{
    namespace
    {
        using Reply = test::ScriptedReply;

        // Serialises the value on one line and wraps it with the status.
        Reply jsonReply (int status, const juce::var& value)
        {
            return Reply::json (status, juce::JSON::toString (value, true));
        }

        // Every error reply has the shape {"message": text}; from here on the var owns the
        // DynamicObject.
        Reply message (int status, const juce::String& text)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("message", text);
            return jsonReply (status, juce::var (object));
        }

        // Two hex digits per byte, zero-padded, from the system random source: randomHex(32) gives
        // a 64-character session token and randomHex(6) a 12-character folder suffix.
        juce::String randomHex (int numBytes)
        {
            juce::String text;
            auto& random = juce::Random::getSystemRandom();

            for (int i = 0; i < numBytes; ++i)
                text << juce::String::toHexString (random.nextInt (256)).paddedLeft ('0', 2);

            return text;
        }

        juce::String makePassword()
        {
            // Letters and digits only, easy to type, no look-alikes.
            const juce::String alphabet ("abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
            // 56 characters, so each of the 12 places is one of 56. nextInt(length) always stays
            // below the length, so the index never runs past the end.
            juce::String password;
            auto& random = juce::Random::getSystemRandom();

            for (int i = 0; i < 12; ++i)
                password << alphabet[random.nextInt (alphabet.length())];

            return password;
        }

        /** A decimal number without sign or leading garbage, as ids appear in paths. */
        std::optional<int> parseId (const juce::String& text)
        {
            // At most nine digits keeps getIntValue inside int, since 999999999 fits. Signs,
            // spaces and the empty string give nullopt, so a path part such as "-3" or "12a" ends
            // in a 404 in route(). Leading zeros are accepted: "007" gives 7.
            if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
                return std::nullopt;

            return text.getIntValue();
        }

        juce::String nowText()
        {
            // ISO 8601 with divider characters, the form every createdAt carries.
            return juce::Time::getCurrentTime().toISO8601 (true);
        }
    }

    //==============================================================================
    StandInService::StandInService (const Options& o)
        : options (o),
          demoPassword (o.demoPassword)
    {
        // With a data folder, the folder is created and made owner-only before anything is written
        // into it. Uploads go to its storage subfolder, so they outlast a restart.
        if (options.dataFolder != juce::File())
        {
            options.dataFolder.createDirectory();
            restrictToOwner (options.dataFolder);
            storageFolder = options.dataFolder.getChildFile ("storage");
        }
        else
        {
            // Memory-only mode gets a fresh folder with a random suffix, so two instances never
            // share uploads. ownsStorageFolder makes the destructor delete it.
            storageFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("kelvaron-standin-storage-" + randomHex (6));
            ownsStorageFolder = true;
        }

        storageFolder.createDirectory();

        // The order matters: seed() fills the demo projects, then load() replaces them when
        // state.json can be read. If state.json exists but cannot be parsed, the seeded data
        // stays, and stateFileUnreadable keeps save() from writing anything for the whole run.
        seed();
        stateFileUnreadable = ! load();

        // The password comes from --password first, then from state.json (load() fills it only
        // while it is empty), and otherwise it is newly generated.
        if (demoPassword.isEmpty())
            demoPassword = makePassword();

        // A password made or given just now is kept for the next start.
        save();

        server = std::make_unique<test::FakeWebService> (options.port);

        // Uploads can be large; only their first bytes are worth keeping in the request log.
        server->setBodyRecordingLimit (1024);
        // The handler captures this; the destructor clears it before the server is stopped.
        server->setHandler ([this] (const Request& request) { return handle (request); });
    }

    StandInService::~StandInService()
    {
        // Cleared first, so the server no longer calls route() through this object while the
        // object is being destroyed.
        server->setHandler (nullptr);
        server->stop();

        // Only the temporary folder made by the constructor is deleted; a data folder's storage is
        // kept.
        if (ownsStorageFolder)
            storageFolder.deleteRecursively();
    }

    bool StandInService::isRunning() const          { return server->isRunning(); }
    juce::String StandInService::getBaseUrl() const { return server->getBaseUrl(); }

    //==============================================================================
    std::optional<StandInService::Reply> StandInService::handle (const Request& request)
    {
        // route() takes the lock itself, so the request is logged after the lock is released,
        // together with the status of the reply.
        auto reply = route (request);

        // The server keeps a record of every request; a long-running stand-in needs none.
        server->clearRequests();

        if (options.logRequests)
        {
            const auto line = juce::Time::getCurrentTime().toString (false, true, true, true)
                            + "  " + request.method + " " + request.path + " -> " + juce::String (reply.status);
            std::cout << line << std::endl;
        }

        // handle() always returns a reply, never nullopt.
        return reply;
    }

    // Splits the path on "/" and drops empty parts, so "/api//auth/login/" routes like
    // "/api/auth/login". Checks run from the most open to the most guarded: covers, storage and
    // login need no session, logout works with or without one, and everything else needs a valid
    // bearer token. A path that matches no route ends in 404, or in 401 when it needs a session
    // and none is given. A storage address used with a method other than PUT answers 405.
    StandInService::Reply StandInService::route (const Request& request)
    {
        const auto& method = request.method;
        auto parts = juce::StringArray::fromTokens (request.path, "/", {});
        parts.removeEmptyStrings (false);

        // One lock covers the whole request. Handlers read and change projects, sessions and
        // covers, and save() writes them, all without locking again.
        const std::lock_guard<std::mutex> guard (lock);

        // Addresses handed out by the service itself: no session needed.
        if (parts.size() == 2 && parts[0] == "covers" && method == "GET")
            return coverImage (parts[1]);

        if (parts.size() == 2 && parts[0] == "storage")
            return method == "PUT" ? storeUpload (parts[1], request) : message (405, "Method not allowed");

        // Anything outside /api that is not a cover or storage address ends here.
        if (parts.size() < 2 || parts[0] != "api")
            return message (404, "Not found");

        if (parts.size() == 3 && parts[1] == "auth" && parts[2] == "login" && method == "POST")
            return login (request);

        const auto user = userForRequest (request);

        // Logout answers 200 even without a valid session, so signing out twice is not an error.
        if (parts.size() == 3 && parts[1] == "auth" && parts[2] == "logout" && method == "POST")
            return logout (request);

        if (user.isEmpty())
            return message (401, "Not signed in");

        if (parts.size() == 3 && parts[1] == "users" && parts[2] == "profile" && method == "GET")
            return profile (user);

        // Every later route is /api/projects/... with at least four parts, so parts[2] and
        // parts[3] exist from here on.
        if (parts[1] != "projects" || parts.size() < 4)
            return message (404, "Not found");

        // The owner in the path may be URL-escaped: "a%20b" becomes "a b" before it is compared
        // with the signed-in user.
        if (parts.size() == 4 && parts[2] == "user" && method == "GET")
            return listProjects (user, juce::URL::removeEscapeChars (parts[3]));

        const auto projectId = parseId (parts[2]);

        if (! projectId)
            return message (404, "Project not found");

        if (parts.size() == 4 && parts[3] == "cover" && method == "GET")
            return coverAddress (user, *projectId);

        // An issue path whose issue id is not numeric falls through to the final 404.
        if (parts.size() == 5 && parts[3] == "issues" && method == "PATCH")
            if (auto issueId = parseId (parts[4]))
                return changeIssue (user, *projectId, *issueId, request);

        if (parts.size() == 4 && parts[3] == "versions" && method == "POST")
            return createVersion (user, *projectId, request);

        // Routes under /api/projects/{id}/versions/{n}/: issues, audio, and audio/finalize.
        if (parts.size() >= 6 && parts[3] == "versions")
        {
            const auto versionNumber = parseId (parts[4]);

            if (! versionNumber)
                return message (404, "Version not found");

            if (parts.size() == 6 && parts[5] == "issues" && method == "GET")
                return listIssues (user, *projectId, *versionNumber);

            if (parts.size() == 6 && parts[5] == "audio" && method == "PUT")
                return uploadAddress (user, *projectId, *versionNumber, request);

            if (parts.size() == 7 && parts[5] == "audio" && parts[6] == "finalize" && method == "POST")
                return finalise (user, *projectId, *versionNumber, request);
        }

        return message (404, "Not found");
    }

    //==============================================================================
    juce::String StandInService::userForRequest (const Request& request) const
    {
        // Only "Bearer " in exactly that case, followed by one space, is accepted. The token is
        // trimmed, so trailing spaces do not matter. An empty result means the request is not
        // signed in.
        const auto header = request.getHeader ("Authorization");

        if (! header.startsWith ("Bearer "))
            return {};

        auto found = sessions.find (header.substring (7).trim());
        return found != sessions.end() ? found->second.user : juce::String();
    }

    // Accepts the demo username exactly, or the demo email in any case, together with the exact
    // demo password. Each successful sign-in creates a new 64-digit token, so every sign-in adds a
    // session rather than reusing an old one.
    StandInService::Reply StandInService::login (const Request& request)
    {
        juce::var body;

        if (! juce::JSON::parse (request.getBodyText(), body).wasOk() || ! body.isObject())
            return message (400, "Request body must be a JSON object");

        const auto identifier = body.getProperty ("identifier", {}).toString();
        const auto password = body.getProperty ("password", {}).toString();

        if (identifier.isEmpty() || password.isEmpty())
            return message (400, "Identifier and password are required");

        const bool knownUser = identifier == getDemoUsername() || identifier.equalsIgnoreCase (getDemoEmail());

        if (! knownUser || password != demoPassword)
            return message (401, "Invalid email/username or password");

        const auto token = randomHex (32);
        // Serials grow with each sign-in, so they order sessions by age whatever the random
        // token's place in the map.
        sessions[token] = { getDemoUsername(), nextSessionSerial++ };

        // Over maxSessions (taken as at least 1), the session with the smallest serial is dropped.
        // The new session has the largest serial, so it is never the one removed. For example,
        // with maxSessions 2 and serials 4 and 5 stored, a sign-in adds 6 and 4 goes.
        if (sessions.size() > juce::jmax ((size_t) 1, options.maxSessions))
        {
            auto oldest = sessions.begin();

            for (auto it = sessions.begin(); it != sessions.end(); ++it)
                if (it->second.serial < oldest->second.serial)
                    oldest = it;

            sessions.erase (oldest);
        }

        // Saved so that the tokens outlast a restart when a data folder is in use.
        save();

        auto* user = new juce::DynamicObject();
        user->setProperty ("username", getDemoUsername());
        user->setProperty ("email", getDemoEmail());

        auto* reply = new juce::DynamicObject();
        reply->setProperty ("session_token", token);
        // Only the reported lifetime depends on rememberMe (30 days, otherwise 1). In this file a
        // session is removed only by logout or by the session limit.
        reply->setProperty ("expiresInDays", body.getProperty ("rememberMe", false) ? 30 : 1);
        reply->setProperty ("user", juce::var (user));
        return jsonReply (200, juce::var (reply));
    }

    StandInService::Reply StandInService::logout (const Request& request)
    {
        const auto header = request.getHeader ("Authorization");

        // State is saved only when a session was actually removed.
        if (header.startsWith ("Bearer ") && sessions.erase (header.substring (7).trim()) > 0)
            save();

        return jsonReply (200, juce::var (new juce::DynamicObject()));
    }

    StandInService::Reply StandInService::profile (const juce::String& user)
    {
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("username", user);
        reply->setProperty ("email", getDemoEmail());
        reply->setProperty ("displayName", "Demo Producer");
        return jsonReply (200, juce::var (reply));
    }

    //==============================================================================
    StandInService::Project* StandInService::findProject (const juce::String& user, int projectId)
    {
        // Someone else's project is reported as missing, not as forbidden: ids reveal nothing.
        for (auto& project : projects)
            if (project.id == projectId && project.owner == user)
                return &project;

        return nullptr;
    }

    // Returns a pointer into project.versions, which stays valid only until that vector grows, as
    // it does in createVersion.
    StandInService::Version* StandInService::findVersion (Project& project, int number)
    {
        for (auto& version : project.versions)
            if (version.number == number)
                return &version;

        return nullptr;
    }

    // When both exist, fills both out-parameters and returns nullopt; otherwise returns the 404
    // reply to send. Callers write "if (auto notFound = ...) return *notFound;".
    std::optional<StandInService::Reply> StandInService::findProjectAndVersion (const juce::String& user, int projectId,
                                                                              int versionNumber, Project*& project,
                                                                              Version*& version)
    {
        project = findProject (user, projectId);

        if (project == nullptr)
            return message (404, "Project not found");

        version = findVersion (*project, versionNumber);

        if (version == nullptr)
            return message (404, "Version not found");

        return std::nullopt;
    }

    // The highest finalised version number, or 0 when none is finalised. Versions still waiting
    // for upload are ignored: versions 1 and 2 finalised and 3 pending give 2.
    int StandInService::latestFinalisedVersion (const Project& project)
    {
        int latest = 0;

        for (auto& version : project.versions)
            if (version.finalised)
                latest = juce::jmax (latest, version.number);

        return latest;
    }

    // Returns the last state whose version is at most the one asked for, so it relies on states
    // being kept in ascending version order. With states at versions 1 and 3, asking for 2 gives
    // the version-1 state, asking for 3 or higher gives the version-3 state, and asking for 0
    // gives nullptr.
    const StandInService::IssueState* StandInService::stateAt (const Issue& issue, int version)
    {
        const IssueState* found = nullptr;

        for (auto& state : issue.states)
            if (state.version <= version)
                found = &state;

        return found;
    }

    // Only finalised versions are listed, so a created but unfinished version stays invisible to
    // clients.
    juce::var StandInService::projectToJson (const Project& project) const
    {
        juce::Array<juce::var> versions;

        // Newest first: clients read the current version from the first element.
        for (auto it = project.versions.rbegin(); it != project.versions.rend(); ++it)
        {
            if (! it->finalised)
                continue;

            auto* version = new juce::DynamicObject();
            version->setProperty ("versionNumber", it->number);
            version->setProperty ("notes", it->notes);
            version->setProperty ("createdAt", it->createdAt);
            version->setProperty ("fileName", it->fileName);
            version->setProperty ("contentType", it->contentType);
            version->setProperty ("size", it->size);
            versions.add (juce::var (version));
        }

        auto* object = new juce::DynamicObject();
        object->setProperty ("id", project.id);
        object->setProperty ("songName", project.songName);
        object->setProperty ("slug", project.slug);
        // Any coverSeed of 0 or more counts as a cover; the seeds use -1 for none.
        object->setProperty ("hasCoverImage", project.coverSeed >= 0);
        object->setProperty ("versions", versions);
        return juce::var (object);
    }

    // The owner named in the path must be the signed-in user; anyone else gets 403, not an empty
    // list.
    StandInService::Reply StandInService::listProjects (const juce::String& user, const juce::String& owner)
    {
        if (owner != user)
            return message (403, "You can only list your own projects");

        juce::Array<juce::var> list;

        for (auto& project : projects)
            if (project.owner == user)
                list.add (projectToJson (project));

        return jsonReply (200, list);
    }

    // Hands out an absolute /covers/{id}.png address on this server. expiresIn is only reported:
    // coverImage checks neither it nor a session.
    StandInService::Reply StandInService::coverAddress (const juce::String& user, int projectId)
    {
        auto* project = findProject (user, projectId);

        if (project == nullptr)
            return message (404, "Project not found");

        if (project->coverSeed < 0)
            return message (404, "This project has no cover image");

        auto* reply = new juce::DynamicObject();
        reply->setProperty ("url", getBaseUrl() + "/covers/" + juce::String (project->id) + ".png");
        reply->setProperty ("expiresIn", 3600);
        return jsonReply (200, juce::var (reply));
    }

    // Takes "{id}.png" and finds the project by id alone, since the address must work without a
    // session. Each seed's PNG is rendered once and kept in covers for later requests.
    StandInService::Reply StandInService::coverImage (const juce::String& fileName)
    {
        // "7.png" gives "7" and id 7; "x.png" and "7.jpg" both end in 404.
        const auto projectId = parseId (fileName.upToLastOccurrenceOf (".png", false, false));

        if (! fileName.endsWith (".png") || ! projectId)
            return message (404, "Not found");

        for (auto& project : projects)
        {
            if (project.id == *projectId && project.coverSeed >= 0)
            {
                // Projects with the same seed share one cached picture.
                auto& png = covers[project.coverSeed];

                if (png.isEmpty())
                    png = makeCoverPng (project.coverSeed);

                Reply reply;
                reply.status = 200;
                // The PNG is copied into the body as raw bytes, not as text.
                reply.body.assign (static_cast<const char*> (png.getData()), png.getSize());
                reply.contentType = "image/png";
                return reply;
            }
        }

        return message (404, "Not found");
    }

    //==============================================================================
    juce::Array<juce::var> StandInService::markersToJson (const IssueState& state)
    {
        juce::Array<juce::var> markers;

        for (auto& m : state.markers)
        {
            auto* marker = new juce::DynamicObject();
            marker->setProperty ("color", m.color);
            marker->setProperty ("timeSeconds", m.timeSeconds);
            markers.add (juce::var (marker));
        }

        return markers;
    }

    // Reports the version asked for, not state.version: a state last changed at version 1 is shown
    // with versionNumber 3 when it is listed at version 3.
    juce::var StandInService::issueToJson (const Issue& issue, const IssueState& state, int version)
    {
        auto* stateObject = new juce::DynamicObject();
        stateObject->setProperty ("versionNumber", version);
        stateObject->setProperty ("description", state.description);
        stateObject->setProperty ("status", state.status);
        stateObject->setProperty ("closed", state.closed);
        stateObject->setProperty ("markers", markersToJson (state));

        auto* object = new juce::DynamicObject();
        object->setProperty ("id", issue.id);
        object->setProperty ("createdAtVersion", issue.createdAtVersion);
        object->setProperty ("stateAtVersion", juce::var (stateObject));
        return juce::var (object);
    }

    // An unfinalised version answers 404, like a missing one. An issue is listed when it was
    // created at or before the version, has a state there, and was not closed at an earlier
    // version. An issue closed at exactly this version is still listed, with its closing state.
    StandInService::Reply StandInService::listIssues (const juce::String& user, int projectId, int versionNumber)
    {
        Project* project = nullptr;
        Version* version = nullptr;

        if (auto notFound = findProjectAndVersion (user, projectId, versionNumber, project, version))
            return *notFound;

        if (! version->finalised)
            return message (404, "Version not found");

        juce::Array<juce::var> list;

        for (auto& issue : project->issues)
        {
            if (issue.createdAtVersion > versionNumber)
                continue;

            auto* state = stateAt (issue, versionNumber);

            // An issue closed at an earlier version is not carried into later ones.
            if (state == nullptr || (state->closed && state->version < versionNumber))
                continue;

            // For example, an issue created at 2 and closed at 3 is listed as open at 2, as closed
            // at 3, and not at all at 4.
            list.add (issueToJson (issue, *state, versionNumber));
        }

        return jsonReply (200, list);
    }

    // The status must be OPEN, DONE or REJECTED. closed defaults to true for every status but
    // OPEN, but an explicit boolean wins, so DONE with closed false is kept as given.
    StandInService::Reply StandInService::changeIssue (const juce::String& user, int projectId, int issueId,
                                                       const Request& request)
    {
        auto* project = findProject (user, projectId);

        if (project == nullptr)
            return message (404, "Project not found");

        juce::var body;

        if (! juce::JSON::parse (request.getBodyText(), body).wasOk() || ! body.isObject())
            return message (400, "Request body must be a JSON object");

        const auto status = body.getProperty ("status", {}).toString();

        if (status != "OPEN" && status != "DONE" && status != "REJECTED")
            return message (400, "status must be OPEN, DONE or REJECTED");

        const auto closedValue = body.getProperty ("closed", {});
        const bool closed = closedValue.isBool() ? (bool) closedValue : status != "OPEN";

        for (auto& issue : project->issues)
        {
            if (issue.id != issueId)
                continue;

            // The change belongs to the project's current version; earlier versions keep the
            // state they had.
            const auto current = latestFinalisedVersion (*project);
            // With no finalised version, current is 0, stateAt finds nothing and the answer is
            // 404.
            auto* previous = stateAt (issue, current);

            if (previous == nullptr)
                return message (404, "Issue not found");

            // The new state copies the description and markers of the previous one and changes
            // only the version, status and closed.
            auto updated = *previous;
            updated.version = current;
            updated.status = status;
            updated.closed = closed;

            // A second change at the same version overwrites that version's state, so repeated
            // changes leave one state per version.
            if (issue.states.back().version == current)
                issue.states.back() = updated;
            else
                issue.states.push_back (updated);

            save();
            return jsonReply (200, issueToJson (issue, updated, current));
        }

        return message (404, "Issue not found");
    }

    //==============================================================================
    StandInService::Reply StandInService::createVersion (const juce::String& user, int projectId,
                                                         const Request& request)
    {
        // Any valid JSON body is accepted, and notes must be a string when present; a body that is
        // not an object gives empty notes. The new number is one above the last version in the
        // list, unfinalised ones included, so two creates in a row give n+1 and n+2 before either
        // is uploaded.
        auto* project = findProject (user, projectId);

        if (project == nullptr)
            return message (404, "Project not found");

        juce::var body;

        if (! juce::JSON::parse (request.getBodyText(), body).wasOk())
            return message (400, "Request body must be JSON");

        const auto notes = body.getProperty ("notes", {});

        if (! notes.isVoid() && ! notes.isString())
            return message (400, "notes must be a string");

        Version version;
        version.number = project->versions.empty() ? 1 : project->versions.back().number + 1;
        version.notes = notes.toString();
        version.createdAt = nowText();
        // The version starts unfinalised and has no upload key, so no listing shows it until
        // finalise() has run.
        project->versions.push_back (version);
        save();

        auto* reply = new juce::DynamicObject();
        reply->setProperty ("versionNumber", version.number);
        reply->setProperty ("status", "PENDING_UPLOAD");
        reply->setProperty ("notes", version.notes);
        return jsonReply (201, juce::var (reply));
    }

    // Step one of the upload. It checks that the version is still open and that the Content-Type
    // starts with "audio/", stores a new random key together with that type, and answers 307 to
    // /storage/{key}. A 307 keeps the method and the body, so the PUT is sent again to that
    // address.
    StandInService::Reply StandInService::uploadAddress (const juce::String& user, int projectId, int versionNumber,
                                                         const Request& request)
    {
        Project* project = nullptr;
        Version* version = nullptr;

        if (auto notFound = findProjectAndVersion (user, projectId, versionNumber, project, version))
            return *notFound;

        if (version->finalised)
            return message (409, "This version is already finalized");

        const auto contentType = request.getHeader ("Content-Type");

        if (! contentType.startsWith ("audio/"))
            return message (415, "Content-Type must be an audio type");

        // One address per request; an earlier one for the same version stops working.
        version->uploadKey = randomHex (24);
        // uploaded is reset, so after a new address finalise() waits for a new upload, even if an
        // earlier one had completed.
        version->announcedType = contentType;
        version->uploaded = false;

        return Reply::redirect (307, getBaseUrl() + "/storage/" + version->uploadKey);
    }

    // Step two. It scans every project for the open version holding this key, with no session
    // check. The Content-Type must match the one given to uploadAddress exactly.
    StandInService::Reply StandInService::storeUpload (const juce::String& key, const Request& request)
    {
        // Like a real object store behind a signed address: the address is the permission, and a
        // request that brings credentials of its own is refused.
        if (request.hasHeader ("Authorization"))
            return message (400, "Storage addresses take no Authorization header");

        for (auto& project : projects)
        {
            for (auto& version : project.versions)
            {
                // Keys are cleared by finalise and replaced by each new address, so only the
                // latest address of an open version matches.
                if (version.uploadKey.isEmpty() || version.uploadKey != key || version.finalised)
                    continue;

                if (request.getHeader ("Content-Type") != version.announcedType)
                    return message (403, "Content-Type does not match the upload address");

                // There is one file per project and version, for example project-2-v3.audio, and a
                // later upload to the same version replaces it.
                auto target = storageFolder.getChildFile ("project-" + juce::String (project.id)
                                                          + "-v" + juce::String (version.number) + ".audio");
                juce::FileOutputStream out (target);

                // Truncated after opening, because FileOutputStream appends to a file that already
                // exists.
                if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk()
                     || ! out.write (request.body.data(), request.body.size()))
                    return message (500, "Could not store the upload");

                out.flush();
                // The size comes from the stored bytes, not from anything the client claims.
                version.size = (juce::int64) request.body.size();
                version.uploaded = true;
                save();
                return Reply::empty (200);
            }
        }

        return message (403, "Upload address is not valid");
    }

    // Step three. It requires a completed upload; fileName and contentType come from the body, and
    // size from the stored upload. Clearing uploadKey makes the storage address stop working.
    StandInService::Reply StandInService::finalise (const juce::String& user, int projectId, int versionNumber,
                                                    const Request& request)
    {
        Project* project = nullptr;
        Version* version = nullptr;

        if (auto notFound = findProjectAndVersion (user, projectId, versionNumber, project, version))
            return *notFound;

        if (version->finalised)
            return message (409, "This version is already finalized");

        if (! version->uploaded)
            return message (409, "No audio has been uploaded for this version");

        juce::var body;

        if (! juce::JSON::parse (request.getBodyText(), body).wasOk() || ! body.isObject())
            return message (400, "Request body must be a JSON object");

        const auto fileName = body.getProperty ("fileName", {}).toString();
        const auto contentType = body.getProperty ("contentType", {}).toString();

        if (fileName.isEmpty() || contentType.isEmpty())
            return message (400, "fileName and contentType are required");

        version->finalised = true;
        version->fileName = fileName;
        version->contentType = contentType;
        version->uploadKey = {};
        save();

        auto* reply = new juce::DynamicObject();
        reply->setProperty ("versionNumber", version->number);
        reply->setProperty ("status", "READY");
        reply->setProperty ("fileName", fileName);
        reply->setProperty ("size", version->size);
        return jsonReply (200, juce::var (reply));
    }

    //==============================================================================
    void StandInService::seed()
    {
        const auto owner = getDemoUsername();

        // createdAt is the version the issue first appears in; time is its marker position in
        // seconds.
        struct SeedIssue
        {
            int createdAt;
            const char* description;
            const char* status;
            const char* color;
            double time;
        };

        // numVersions finalised versions are made; a coverSeed of -1 gives the project no cover.
        struct SeedProject
        {
            const char* songName;
            const char* slug;
            int coverSeed;
            int numVersions;
            std::vector<SeedIssue> issues;
        };

        const std::vector<SeedProject> seeds
        {
            { "Midnight Drive", "midnight-drive", 1, 3,
              { { 1, "Kick is masking the bass around 60 Hz", "OPEN", "#ef4444", 12.5 },
                { 2, "Vocal sibilance on the second verse", "OPEN", "#f59e0b", 71.0 },
                { 2, "Snare too loud in the bridge", "DONE", "#22c55e", 128.0 },
                { 3, "Reverb tail clashes with the drop", "OPEN", "#3b82f6", 150.2 },
                { 3, "Fade-out starts too early", "REJECTED", "#a855f7", 212.0 } } },
            { "Paper Lanterns", "paper-lanterns", 2, 1,
              { { 1, "Hi-hats are too bright in the chorus", "OPEN", "#f59e0b", 45.0 },
                { 1, "Stereo width collapses in the outro", "OPEN", "#06b6d4", 190.0 } } },
            { "Low Tide", "low-tide", -1, 2,
              { { 1, "Intro pad is out of tune", "OPEN", "#ec4899", 3.0 } } },
            { "Glass Orchard", "glass-orchard", 3, 1, {} },
            { "Caf\xc3\xa9 Nocturne", "cafe-nocturne", -1, 1,
              { { 1, "Piano needs more low-mids", "OPEN", "#84cc16", 30.0 } } },
        };

        for (auto& s : seeds)
        {
            Project project;
            project.id = nextProjectId++;
            project.owner = owner;
            // The names are written as UTF-8 bytes in narrow literals, so they are converted with
            // fromUTF8.
            project.songName = juce::String::fromUTF8 (s.songName);
            project.slug = s.slug;
            project.coverSeed = s.coverSeed;

            for (int n = 1; n <= s.numVersions; ++n)
            {
                Version version;
                version.number = n;
                version.notes = n == 1 ? "First mix" : "Mix " + juce::String (n);
                version.createdAt = (juce::Time::getCurrentTime() - juce::RelativeTime::days (7 * (s.numVersions - n)))
                                        .toISO8601 (true);
                version.finalised = true;
                version.fileName = juce::String (s.slug) + "-v" + juce::String (n) + ".wav";
                version.contentType = "audio/wav";
                // Seeded versions report a fixed size and have no file in the storage folder.
                version.size = 42 * 1024 * 1024;
                project.versions.push_back (version);
            }

            for (auto& i : s.issues)
            {
                Issue issue;
                issue.id = nextIssueId++;
                issue.createdAtVersion = i.createdAt;

                // Issues that are already settled were settled at the current version, so they
                // show there with their state.
                IssueState open { i.createdAt, i.description, "OPEN", false, { { i.color, i.time } } };
                issue.states.push_back (open);

                // A settled issue gets a second, closed state at the last version: the snare
                // issue, created at 2 and DONE, is OPEN at 2 and DONE at 3. When the issue was
                // created at the last version, the closed state replaces the open one, as with the
                // fade-out issue at 3.
                if (juce::String (i.status) != "OPEN")
                {
                    auto settled = open;
                    settled.version = s.numVersions;
                    settled.status = i.status;
                    settled.closed = true;

                    if (settled.version == open.version)
                        issue.states.back() = settled;
                    else
                        issue.states.push_back (settled);
                }

                project.issues.push_back (issue);
            }

            projects.push_back (project);
        }
    }

    //==============================================================================
    void StandInService::save() const
    {
        // An unreadable state file may still be someone's data: it is never overwritten.
        if (options.dataFolder == juce::File() || stateFileUnreadable)
            return;

        // Writes the full state each time: the password, the sessions, the counters, and every
        // project with all its versions and issue states, so that load() can rebuild it.
        juce::Array<juce::var> list;

        for (auto& project : projects)
        {
            auto* p = new juce::DynamicObject();
            p->setProperty ("id", project.id);
            p->setProperty ("owner", project.owner);
            p->setProperty ("songName", project.songName);
            p->setProperty ("slug", project.slug);
            p->setProperty ("coverSeed", project.coverSeed);

            juce::Array<juce::var> versions;

            for (auto& v : project.versions)
            {
                auto* o = new juce::DynamicObject();
                o->setProperty ("number", v.number);
                o->setProperty ("notes", v.notes);
                o->setProperty ("createdAt", v.createdAt);
                o->setProperty ("finalised", v.finalised);
                o->setProperty ("contentType", v.contentType);
                o->setProperty ("fileName", v.fileName);
                o->setProperty ("size", v.size);
                o->setProperty ("uploaded", v.uploaded);
                versions.add (juce::var (o));
            }

            juce::Array<juce::var> issues;

            for (auto& issue : project.issues)
            {
                juce::Array<juce::var> states;

                for (auto& state : issue.states)
                {
                    auto* s = new juce::DynamicObject();
                    s->setProperty ("version", state.version);
                    s->setProperty ("description", state.description);
                    s->setProperty ("status", state.status);
                    s->setProperty ("closed", state.closed);
                    s->setProperty ("markers", markersToJson (state));
                    states.add (juce::var (s));
                }

                auto* i = new juce::DynamicObject();
                i->setProperty ("id", issue.id);
                i->setProperty ("createdAtVersion", issue.createdAtVersion);
                i->setProperty ("states", states);
                issues.add (juce::var (i));
            }

            p->setProperty ("versions", versions);
            p->setProperty ("issues", issues);
            list.add (juce::var (p));
        }

        juce::Array<juce::var> sessionList;

        for (auto& [token, session] : sessions)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("token", token);
            o->setProperty ("user", session.user);
            o->setProperty ("serial", session.serial);
            sessionList.add (juce::var (o));
        }

        auto* root = new juce::DynamicObject();
        root->setProperty ("demoPassword", demoPassword);
        root->setProperty ("sessions", sessionList);
        root->setProperty ("nextSessionSerial", nextSessionSerial);
        root->setProperty ("nextProjectId", nextProjectId);
        root->setProperty ("nextIssueId", nextIssueId);
        root->setProperty ("projects", list);

        // Written beside and then renamed over the old one in one step, so a crash leaves either
        // the old file or the new one, never half a file or none. (The framework's own
        // replacement deletes the old file first.)
        const auto file = options.dataFolder.getChildFile ("state.json");
        // TemporaryFile names a file beside state.json in the same folder, so the rename stays
        // within one file system. Its destructor removes the file if the write or the rename
        // failed.
        juce::TemporaryFile temporary (file);
        std::error_code renameError;

        // Permissions are narrowed before the rename, so state.json never exists with wider ones.
        if (temporary.getFile().replaceWithText (juce::JSON::toString (juce::var (root))))
        {
            restrictToOwner (temporary.getFile());
            // u8path keeps non-ASCII folder names intact.
            std::filesystem::rename (std::filesystem::u8path (temporary.getFile().getFullPathName().toStdString()),
                                     std::filesystem::u8path (file.getFullPathName().toStdString()), renameError);

            if (! renameError)
                return;
        }

        // The changes stay in memory; say so rather than lose them at the next start unnoticed.
        std::cerr << "could not write state.json in " << options.dataFolder.getFullPathName()
                  << (renameError ? ": " + renameError.message() : std::string())
                  << "; the latest changes are kept in memory only" << std::endl;
    }

    // Folders get read, write and search for the owner only; files get read and write for the
    // owner only.
    void StandInService::restrictToOwner (const juce::File& fileOrFolder) const
    {
       #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        // The state holds the password and live session tokens: other users of the machine
        // must not be able to read them. (Windows keeps a user's folders private already.)
        ::chmod (fileOrFolder.getFullPathName().toRawUTF8(),
                 fileOrFolder.isDirectory() ? S_IRWXU : (S_IRUSR | S_IWUSR));
       #else
        juce::ignoreUnused (fileOrFolder);
       #endif
    }

    // Returns false only when state.json exists but is not a JSON object. With no data folder, or
    // no file in it, it counts as success and the seeded data stays. Fields missing from the file
    // fall back to their defaults one by one rather than failing the load.
    bool StandInService::load()
    {
        if (options.dataFolder == juce::File())
            return true;

        const auto file = options.dataFolder.getChildFile ("state.json");

        if (! file.existsAsFile())
            return true;

        juce::var root;

        if (! juce::JSON::parse (file.loadFileAsString(), root).wasOk() || ! root.isObject())
        {
            std::cerr << "state.json in " << options.dataFolder.getFullPathName() << " is not readable; "
                      << "starting from the demo data and keeping changes in memory only "
                      << "(the file is left as it is; remove it to start afresh)" << std::endl;
            return false;
        }

        // A password given on the command line wins over the stored one.
        if (demoPassword.isEmpty())
            demoPassword = root.getProperty ("demoPassword", {}).toString();

        if (auto* list = root.getProperty ("sessions", {}).getArray())
        {
            for (auto& o : *list)
            {
                const auto token = o.getProperty ("token", {}).toString();
                const auto user = o.getProperty ("user", {}).toString();

                // Entries with an empty token or user are dropped, and entries beyond maxSessions
                // are skipped in file order.
                if (token.isNotEmpty() && user.isNotEmpty() && sessions.size() < options.maxSessions)
                    sessions[token] = { user, (juce::int64) o.getProperty ("serial", 0) };
            }
        }

        // The next serial is at least 1 and above every loaded serial, so new sign-ins rank as
        // newer than restored ones. A stored 5 alongside a session at serial 9 gives 10.
        nextSessionSerial = juce::jmax ((juce::int64) 1, (juce::int64) root.getProperty ("nextSessionSerial", 1));

        for (auto& [token, session] : sessions)
            nextSessionSerial = juce::jmax (nextSessionSerial, session.serial + 1);

        std::vector<Project> loaded;

        if (auto* list = root.getProperty ("projects", {}).getArray())
        {
            for (auto& p : *list)
            {
                Project project;
                project.id = p.getProperty ("id", 0);
                project.owner = p.getProperty ("owner", {}).toString();
                project.songName = p.getProperty ("songName", {}).toString();
                project.slug = p.getProperty ("slug", {}).toString();
                project.coverSeed = p.getProperty ("coverSeed", -1);

                if (auto* versions = p.getProperty ("versions", {}).getArray())
                {
                    for (auto& o : *versions)
                    {
                        Version v;
                        v.number = o.getProperty ("number", 0);
                        v.notes = o.getProperty ("notes", {}).toString();
                        v.createdAt = o.getProperty ("createdAt", {}).toString();
                        v.finalised = o.getProperty ("finalised", false);
                        v.contentType = o.getProperty ("contentType", {}).toString();
                        v.fileName = o.getProperty ("fileName", {}).toString();
                        v.size = (juce::int64) o.getProperty ("size", 0);
                        v.uploaded = o.getProperty ("uploaded", false);
                        project.versions.push_back (v);
                    }
                }

                if (auto* issues = p.getProperty ("issues", {}).getArray())
                {
                    for (auto& i : *issues)
                    {
                        Issue issue;
                        issue.id = i.getProperty ("id", 0);
                        issue.createdAtVersion = i.getProperty ("createdAtVersion", 1);

                        if (auto* states = i.getProperty ("states", {}).getArray())
                        {
                            for (auto& s : *states)
                            {
                                IssueState state;
                                state.version = s.getProperty ("version", 1);
                                state.description = s.getProperty ("description", {}).toString();
                                state.status = s.getProperty ("status", "OPEN").toString();
                                state.closed = s.getProperty ("closed", false);

                                if (auto* markers = s.getProperty ("markers", {}).getArray())
                                    for (auto& m : *markers)
                                        state.markers.push_back ({ m.getProperty ("color", {}).toString(),
                                                                   (double) m.getProperty ("timeSeconds", 0.0) });

                                issue.states.push_back (state);
                            }
                        }

                        // Issues with no state are dropped, since stateAt and changeIssue need at
                        // least one.
                        if (! issue.states.empty())
                            project.issues.push_back (issue);
                    }
                }

                loaded.push_back (project);
            }
        }

        // Replaces the seeded projects even when the file lists none.
        projects = loaded;
        // Without stored counters, project ids continue after the loaded count and issue ids start
        // at 1000.
        nextProjectId = root.getProperty ("nextProjectId", (int) projects.size() + 1);
        nextIssueId = root.getProperty ("nextIssueId", 1000);
        return true;
    }
}
