#pragma once

#include "fakeservice/FakeWebService.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvaron::standin
{
    //==============================================================================
    /**
        A local stand-in of the product's web service, with its storage endpoint and cover
        images, on 127.0.0.1. It serves the protocol written down in docs/protocol.md to one demo
        account and keeps its projects, issue states and versions in memory; given a data folder,
        it also keeps them there (state.json), together with the demo password and the open
        sessions, and stores uploaded audio below it, so a restart keeps a signed-in client signed in.

        All requests are handled on the server's worker threads under one lock.
    */
    class StandInService final
    {
    public:
        struct Options
        {
            int port = 8787;                    // 0 picks a free port
            juce::File dataFolder;              // empty: memory only, uploads go to a temporary folder
            juce::String demoPassword;          // empty: the one kept in the data folder, else a random one
            bool logRequests = false;

            // Every sign-in adds a session that is kept on disk; the oldest go once there are this many.
            size_t maxSessions = 1000;
        };

        explicit StandInService (const Options& options);
        ~StandInService();

        bool isRunning() const;
        juce::String getBaseUrl() const;

        juce::String getDemoUsername() const     { return "demo"; }
        juce::String getDemoEmail() const        { return "demo@kelvaron.local"; }
        juce::String getDemoPassword() const     { return demoPassword; }

        /** Where received audio is written. */
        juce::File getStorageFolder() const      { return storageFolder; }

    private:
        //==============================================================================
        struct Marker
        {
            juce::String color;
            double timeSeconds = 0.0;
        };

        struct IssueState
        {
            int version = 1;
            juce::String description, status;
            bool closed = false;
            std::vector<Marker> markers;
        };

        struct Issue
        {
            int id = 0;
            int createdAtVersion = 1;
            std::vector<IssueState> states;     // ascending by version
        };

        struct Version
        {
            int number = 0;
            juce::String notes, createdAt;
            bool finalised = false;
            juce::String contentType, fileName;
            juce::int64 size = 0;
            juce::String uploadKey, announcedType;
            bool uploaded = false;
        };

        struct Project
        {
            int id = 0;
            juce::String owner, songName, slug;
            int coverSeed = -1;                 // < 0: no cover image
            std::vector<Version> versions;      // ascending by number
            std::vector<Issue> issues;
        };

        struct Session
        {
            juce::String user;
            juce::int64 serial = 0;             // order of sign-in, oldest first out
        };

        using Request = test::RecordedRequest;
        using Reply = test::ScriptedReply;

        //==============================================================================
        std::optional<Reply> handle (const Request&);
        Reply route (const Request&);

        Reply login (const Request&);
        Reply logout (const Request&);
        Reply profile (const juce::String& user);
        Reply listProjects (const juce::String& user, const juce::String& owner);
        Reply coverAddress (const juce::String& user, int projectId);
        Reply coverImage (const juce::String& fileName);
        Reply listIssues (const juce::String& user, int projectId, int versionNumber);
        Reply changeIssue (const juce::String& user, int projectId, int issueId, const Request&);
        Reply createVersion (const juce::String& user, int projectId, const Request&);
        Reply uploadAddress (const juce::String& user, int projectId, int versionNumber, const Request&);
        Reply finalise (const juce::String& user, int projectId, int versionNumber, const Request&);
        Reply storeUpload (const juce::String& key, const Request&);

        juce::String userForRequest (const Request&) const;
        Project* findProject (const juce::String& user, int projectId);
        static Version* findVersion (Project&, int number);
        std::optional<Reply> findProjectAndVersion (const juce::String& user, int projectId, int versionNumber,
                                                    Project*& project, Version*& version);
        static int latestFinalisedVersion (const Project&);
        static const IssueState* stateAt (const Issue&, int version);

        juce::var projectToJson (const Project&) const;
        static juce::var issueToJson (const Issue&, const IssueState&, int version);
        static juce::Array<juce::var> markersToJson (const IssueState&);

        void seed();
        bool load();
        void save() const;
        void restrictToOwner (const juce::File&) const;

        //==============================================================================
        Options options;
        juce::String demoPassword;
        juce::File storageFolder;
        bool ownsStorageFolder = false;
        bool stateFileUnreadable = false;

        mutable std::mutex lock;
        std::map<juce::String, Session> sessions;           // by token
        juce::int64 nextSessionSerial = 1;
        std::vector<Project> projects;
        std::map<int, juce::MemoryBlock> covers;            // by cover seed
        int nextProjectId = 1, nextIssueId = 1;

        std::unique_ptr<test::FakeWebService> server;

        JUCE_DECLARE_NON_COPYABLE (StandInService)
    };
}
