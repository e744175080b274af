// Projects, issues, upload and sign-out of the upload panel, against the scripted web service.

#include "UploadPanelTests.h"
#include "client/BackgroundJobRunner.h"

using namespace kelvaron::test;
using namespace kelvaron::test::uploadPanel;

namespace
{
    // The character that ends the success text. It is checked both in the label text and as the
    // label's last code point.
    const juce::String partyPopper = juce::String::fromUTF8 ("\xf0\x9f\x8e\x89");

    // Issues answer for project 11 at version 3. It holds three issues, one of them closed, each
    // carrying description, status, closed flag and colour inside stateAtVersion.
    const char* const threeIssues = R"([
        { "id": 7, "stateAtVersion": { "description": "Kick too loud", "status": "OPEN",     "closed": false, "color": "#ef4444" } },
        { "id": 8, "stateAtVersion": { "description": "Vocal sibilance", "status": "DONE",   "closed": true,  "color": "#22c55e" } },
        { "id": 9, "stateAtVersion": { "description": "Hiss in the intro", "status": "OPEN", "closed": false, "color": "#a1a1aa" } }
    ])";

    // Workflow fixture. It aims the client at the scripted service, signs in as "alice", and
    // scripts the project list plus the issues answers for project 11 at version 3 and project 22
    // at version 1.
    class UploadPanelWorkflowTest : public UploadPanelTest
    {
    protected:
        void SetUp() override
        {
            UploadPanelTest::SetUp();
            // Replaces the unreachable address set by the base SetUp.
            processor->apiClient.setServerUrl (service.getBaseUrl());
            processor->setUsername ("alice");
            service.setReply ("GET", "/api/projects/user/alice", ScriptedReply::json (200, twoProjects));
            service.setReply ("GET", "/api/projects/11/versions/3/issues", ScriptedReply::json (200, threeIssues));
            service.setReply ("GET", "/api/projects/22/versions/1/issues", ScriptedReply::json (200, "[]"));
        }

        void TearDown() override
        {
            // The base TearDown first destroys the panel and processor, so no new request reaches
            // the service once it stops.
            UploadPanelTest::TearDown();
            service.stop();
        }

        /** Shows the panel and waits for the project list. */
        void showAndLoad()
        {
            // Showing the panel starts the project load. The grid's viewport appears once the
            // answer is delivered on the message thread.
            panel->setVisible (true);
            ASSERT_TRUE (pumpMessagesUntil ([&] { return A::projectViewport (*panel).isVisible(); }));
        }

        /** Picks a project in the grid, as a click on its row does, and waits for its issues. */
        void openProject (int index)
        {
            // Calls the grid's selection callback as a row click does, so the panel's own handler
            // runs.
            ASSERT_TRUE (A::projectGrid (*panel).onProjectSelected != nullptr);
            A::projectGrid (*panel).onProjectSelected (index);
            ASSERT_EQ (panel->getCurrentStep(), UploadPanel::reviewIssues);
            // Waiting ends when the status label leaves "Loading...", which covers an empty list
            // or an error, or when the list appears.
            ASSERT_TRUE (pumpMessagesUntil ([&] { return A::issueStatusLabel (*panel).getText() != "Loading..."
                                                          || A::issueViewport (*panel).isVisible(); }));
        }

        juce::File writeAudioFile (const juce::String& name = "take.wav")
        {
            auto file = getSandboxHome().getChildFile (name);
            // The bytes are not audio. The upload path only checks that the file exists and then
            // sends its content.
            file.replaceWithText ("RIFF....WAVEfmt not really audio, but bytes to send");
            return file;
        }

        // Scripts the four requests of a successful upload: the version creation returning its
        // number, the audio PUT answered with a 307 to a storage address, the storage PUT, and the
        // finalize POST.
        void scriptSuccessfulUpload (int projectId, int version)
        {
            const auto base = "/api/projects/" + juce::String (projectId) + "/versions";
            service.setReply ("POST", base, ScriptedReply::json (201, "{ \"versionNumber\": " + juce::String (version) + " }"));
            service.setReply ("PUT", base + "/" + juce::String (version) + "/audio",
                              ScriptedReply::redirect (307, service.getBaseUrl() + "/storage/object-1"));
            service.setReply ("PUT", "/storage/object-1", ScriptedReply::empty (200));
            service.setReply ("POST", base + "/" + juce::String (version) + "/audio/finalize", ScriptedReply::json (200, "{}"));
        }

        /** From the project list to the review step with a file chosen. */
        void reachReviewWith (const juce::File& file, int projectIndex = 0)
        {
            showAndLoad();
            openProject (projectIndex);
            // Next Step enters the print step. showStep then jumps to review, and the file is set
            // as a chosen file would be.
            A::click (*panel, A::nextStepButton (*panel));
            panel->showStep (UploadPanel::reviewAndUpload);
            A::useChosenAudioFile (*panel, file);
        }

        bool waitForResult()
        {
            // Back to Projects becomes visible once the upload ends, whether it succeeded or
            // failed. The wait allows up to 20 s.
            return pumpMessagesUntil ([&] { return A::backToProjectsButton (*panel).isVisible(); }, 20000);
        }

        juce::Colour resultColour()  { return A::resultLabel (*panel).findColour (juce::Label::textColourId); }

        /** Waits until every request of the panel has been answered and its answer delivered. */
        bool waitForAnswers()
        {
            // Waits until the client has no running jobs, then pumps 50 ms more so the messages
            // those jobs posted are delivered. The comma expression makes the second part always
            // true.
            return pumpMessagesUntil ([&] { return BackgroundJobRunner::getNumRunningJobs (processor->apiClient) == 0; })
                && (pumpMessagesFor (50), true);
        }

        /** The issue as the panel holds it, checked against the row that shows it. */
        IssueInfo shownIssue (int issueId)
        {
            // The issue is found by id. The row at the same index must show the same status, which
            // proves that the list was rebuilt from the panel's data.
            const auto& issues = A::issues (*panel);

            for (int i = 0; i < issues.size(); ++i)
            {
                if (issues[i].id == issueId)
                {
                    auto* row = A::issueList (*panel).getRow (i);
                    EXPECT_TRUE (row != nullptr && row->getIssue().status == issues[i].status) << "the rows show the panel's issues";
                    return issues[i];
                }
            }

            // An unknown id fails the test and returns a default issue, so the caller's checks
            // fail too.
            ADD_FAILURE() << "no issue " << issueId;
            return {};
        }

        /** The text of the issue status label while it shows an error; empty while it is hidden. */
        juce::String issueError()
        {
            auto& label = A::issueStatusLabel (*panel);

            if (! label.isVisible())
                return {};

            // A visible label must be in the danger colour. A muted message such as "No issues"
            // therefore fails here, so use this only where an error or nothing is expected.
            EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (Palette::danger));
            return label.getText();
        }

        FakeWebService service;
    };
}

//==============================================================================
TEST_F (UploadPanelWorkflowTest, ProjectListFillsTheGrid)
{
    showAndLoad();

    EXPECT_FALSE (A::projectStatusLabel (*panel).isVisible());
    // Two rows 68 px high each, 448 px wide: the 480 px panel less 16 px margins on each side.
    // Loading a list picks nothing.
    EXPECT_EQ (A::projects (*panel).size(), 2);
    EXPECT_EQ (A::projectGrid (*panel).getNumRows(), 2);
    EXPECT_EQ (A::projectGrid (*panel).getHeight(), 2 * 68);
    EXPECT_EQ (A::projectGrid (*panel).getWidth(), 448);
    EXPECT_EQ (A::selectedProjectIndex (*panel), -1);
}

TEST_F (UploadPanelWorkflowTest, EmptyProjectListAndServiceErrorShowInTheStatusLabel)
{
    struct Row { ScriptedReply reply; juce::String text; juce::Colour colour; };
    // An empty list gives a muted message, a non-2xx status gives its code, and a body that is not
    // JSON gives a parse failure.
    const Row rows[] = {
        { ScriptedReply::json (200, "[]"),         "No projects found.",                 Palette::textMuted },
        { ScriptedReply::json (500, "{}"),         "Failed to fetch projects (HTTP 500)", Palette::danger },
        { ScriptedReply::text (200, "not json{"),  "Failed to parse projects response",  Palette::danger },
    };

    panel->setVisible (true);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        service.setReply ("GET", "/api/projects/user/alice", row.reply);
        // Refresh writes "Loading projects..." at once, before the request is answered.
        A::click (*panel, A::refreshButton (*panel));
        EXPECT_EQ (A::projectStatusLabel (*panel).getText(), "Loading projects...");

        ASSERT_TRUE (pumpMessagesUntil ([&] { return A::projectStatusLabel (*panel).getText() == row.text; }));
        EXPECT_EQ (A::projectStatusLabel (*panel).findColour (juce::Label::textColourId), row.colour);
        EXPECT_TRUE (A::projectStatusLabel (*panel).isVisible());
        EXPECT_FALSE (A::projectViewport (*panel).isVisible());
    }
}

TEST_F (UploadPanelWorkflowTest, PickingAProjectLoadsTheIssuesOfItsVersion)
{
    showAndLoad();
    openProject (0);

    EXPECT_EQ (A::selectedProjectIndex (*panel), 0);
    EXPECT_EQ (A::titleLabel (*panel).getText(), "First Song");
    EXPECT_EQ (A::currentProjectId (*panel), 11);
    // Project 11's entry carries version 3, so exactly one request goes to that version's issues.
    EXPECT_EQ (service.getRequestsTo ("GET", "/api/projects/11/versions/3/issues").size(), 1u);

    EXPECT_TRUE (A::issueViewport (*panel).isVisible());
    EXPECT_FALSE (A::issueStatusLabel (*panel).isVisible());
    EXPECT_EQ (A::issueList (*panel).getNumRows(), 3);
    // Three issues fill 96 px below the header at y 80. Next Step sits 12 px below the list, at 80
    // + 96 + 12 = 188.
    EXPECT_EQ (A::issueViewport (*panel).getBounds(), juce::Rectangle<int> (16, 80, 448, 96));
    EXPECT_EQ (A::issueList (*panel).getBounds().getWidth(), 446);
    EXPECT_EQ (A::nextStepButton (*panel).getY(), 188);
}

TEST_F (UploadPanelWorkflowTest, IssueTextsForNoIssuesAndForErrors)
{
    struct Row { int projectIndex; ScriptedReply reply; juce::String text; juce::Colour colour; };
    // Both rows open project 22, whose version-1 issues path is rescripted per row.
    const Row rows[] = {
        { 1, ScriptedReply::json (200, "[]"), "No issues to resolve. Your project is crispy clean!", Palette::textMuted },
        { 1, ScriptedReply::json (404, "{}"), "Failed to fetch issues (HTTP 404)",                 Palette::danger },
    };

    showAndLoad();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        service.setReply ("GET", "/api/projects/22/versions/1/issues", row.reply);
        panel->showStep (UploadPanel::selectProject);
        openProject (row.projectIndex);

        EXPECT_EQ (A::issueStatusLabel (*panel).getText(), row.text);
        EXPECT_EQ (A::issueStatusLabel (*panel).findColour (juce::Label::textColourId), row.colour);
        EXPECT_TRUE (A::issueStatusLabel (*panel).isVisible());
        EXPECT_FALSE (A::issueViewport (*panel).isVisible());
        // With only the status label shown, Next Step moves up to y 152.
        EXPECT_EQ (A::nextStepButton (*panel).getY(), 152);
    }

    // A clean project still leads on to the print step.
    A::click (*panel, A::nextStepButton (*panel));
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::printMaster);
    EXPECT_EQ (A::titleLabel (*panel).getText(), "Print Master");
}

//==============================================================================
TEST_F (UploadPanelWorkflowTest, AStatusChangeIsShownAtOnceThenSent)
{
    showAndLoad();
    openProject (0);

    // Only the exact texts "DONE" and "REJECTED" set closed. "OPEN" clears it, and lower-case
    // "done" does not count.
    struct Row { int issueId; const char* status; bool closed; };
    const Row rows[] = {
        { 7, "DONE",     true },
        { 7, "REJECTED", true },
        { 8, "OPEN",     false },
        { 9, "done",     false },    // only the exact texts close an issue
    };

    int sent = 0;
    // Counts every PATCH recorded so far. Waiting until it equals the number of changes made shows
    // that each change was sent once.
    auto countPatches = [&]
    {
        int n = 0;

        for (const auto& r : service.getRequests())
            n += r.method == "PATCH" ? 1 : 0;

        return n;
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.issueId) + " " + row.status);
        service.setReply ("PATCH", "/api/projects/11/issues/" + juce::String (row.issueId), ScriptedReply::empty (204));
        // Runs the issue list's status callback, as a row's status control would.
        A::changeIssueStatus (*panel, 11, row.issueId, row.status);

        const auto& issues = A::issues (*panel);
        const auto* changed = std::find_if (issues.begin(), issues.end(), [&] (const IssueInfo& i) { return i.id == row.issueId; });
        ASSERT_NE (changed, issues.end());
        EXPECT_EQ (changed->status, juce::String (row.status));
        EXPECT_EQ (changed->closed, row.closed);
        ASSERT_EQ (A::issueList (*panel).getNumRows(), 3);
        EXPECT_EQ (A::issueList (*panel).getRow ((int) (changed - issues.begin()))->getIssue().status, juce::String (row.status))
            << "the list is rebuilt with the change";

        ++sent;
        ASSERT_TRUE (pumpMessagesUntil ([&] { return countPatches() == sent; }));
        const auto body = service.getRequestsTo ("PATCH", "/api/projects/11/issues/" + juce::String (row.issueId)).back().getBodyText();
        // The body must hold the status with a space after the colon, exactly as the client
        // formats it.
        EXPECT_TRUE (body.contains ("\"status\": \"" + juce::String (row.status) + "\"")) << body;
    }
}

TEST_F (UploadPanelWorkflowTest, AStatusChangeForAnUnknownIssueChangesNothingButIsStillSent)
{
    showAndLoad();
    openProject (0);
    const auto before = A::issues (*panel);
    service.setReply ("PATCH", "/api/projects/11/issues/999", ScriptedReply::json (404, "{}"));

    // Issue 999 is not among the loaded issues, so the local list is unchanged, yet the PATCH
    // still goes out.
    A::changeIssueStatus (*panel, 11, 999, "DONE");

    const auto& after = A::issues (*panel);
    ASSERT_EQ (after.size(), before.size());

    for (int i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ (after[i].status, before[i].status);
        EXPECT_EQ (after[i].closed, before[i].closed);
    }

    ASSERT_TRUE (waitForAnswers());
    EXPECT_EQ (service.getRequestsTo ("PATCH", "/api/projects/11/issues/999").size(), 1u);

    // Nothing to put back, but the refusal is reported.
    EXPECT_EQ (issueError(), "Failed to update issue (HTTP 404)");
    EXPECT_TRUE (A::issueViewport (*panel).isVisible());
    EXPECT_EQ (A::issueList (*panel).getNumRows(), 3);
}

TEST_F (UploadPanelWorkflowTest, ARefusedStatusChangeGoesBackAndSaysSoAnAcceptedOneStays)
{
    struct Row { const char* name; bool serviceDown; ScriptedReply reply; const char* shownStatus; bool shownClosed; const char* error; };

    // A service that cannot be reached reports HTTP -1.
    const Row rows[] = {
        { "accepted with 204",  false, ScriptedReply::empty (204),        "DONE", true,  "" },
        { "accepted with 200",  false, ScriptedReply::json (200, "{}"),   "DONE", true,  "" },
        { "refused with 500",   false, ScriptedReply::json (500, "{}"),   "OPEN", false, "Failed to update issue (HTTP 500)" },
        { "refused with 403",   false, ScriptedReply::json (403, "{}"),   "OPEN", false, "Failed to update issue (HTTP 403)" },
        { "no connection",      true,  ScriptedReply::empty (204),        "OPEN", false, "Failed to update issue (HTTP -1)" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The address is reset on every row because the no-connection row points the client at the
        // unreachable address.
        processor->apiClient.setServerUrl (service.getBaseUrl());
        showAndLoad();
        openProject (0);
        service.setReply ("PATCH", "/api/projects/11/issues/7", row.reply);

        // The address changes only after the issues have loaded, so only the PATCH fails to
        // connect.
        if (row.serviceDown)
            processor->apiClient.setServerUrl (getUnreachableBaseUrl());

        A::changeIssueStatus (*panel, 11, 7, "DONE");
        // The change shows before any answer arrives. A refusal later restores the previous
        // status.
        EXPECT_EQ (shownIssue (7).status, "DONE") << "shown at once";

        ASSERT_TRUE (waitForAnswers());
        EXPECT_EQ (shownIssue (7).status, juce::String (row.shownStatus));
        EXPECT_EQ (shownIssue (7).closed, row.shownClosed);
        EXPECT_EQ (shownIssue (9).status, "OPEN") << "other issues are left alone";
        EXPECT_EQ (issueError(), juce::String (row.error));
        EXPECT_TRUE (A::issueViewport (*panel).isVisible());
        EXPECT_EQ (panel->getCurrentStep(), UploadPanel::reviewIssues);

        // Back returns to the project list, so the next row's showAndLoad and openProject start
        // from there.
        A::click (*panel, A::backButton (*panel));
    }
}

TEST_F (UploadPanelWorkflowTest, ARefusalShowsUnderTheListUntilTheNextChange)
{
    showAndLoad();
    openProject (0);
    // Issue 7's change is refused and issue 9's is accepted.
    service.setReply ("PATCH", "/api/projects/11/issues/7", ScriptedReply::json (500, "{}"));
    service.setReply ("PATCH", "/api/projects/11/issues/9", ScriptedReply::empty (204));

    A::changeIssueStatus (*panel, 11, 7, "REJECTED");
    ASSERT_TRUE (waitForAnswers());

    ASSERT_EQ (issueError(), "Failed to update issue (HTTP 500)");
    // The error label goes directly under the list, from y 176 to 200, and Next Step moves to 200
    // + 12 = 212.
    EXPECT_EQ (A::issueViewport (*panel).getBounds(), juce::Rectangle<int> (16, 80, 448, 96));
    EXPECT_EQ (A::issueStatusLabel (*panel).getBounds(), juce::Rectangle<int> (16, 176, 448, 24));
    EXPECT_EQ (A::nextStepButton (*panel).getY(), 212);

    // A new change hides the earlier refusal at once, and Next Step goes back to 188.
    A::changeIssueStatus (*panel, 11, 9, "DONE");
    EXPECT_EQ (issueError(), "");
    EXPECT_EQ (A::nextStepButton (*panel).getY(), 188);

    ASSERT_TRUE (waitForAnswers());
    EXPECT_EQ (issueError(), "");
    EXPECT_EQ (shownIssue (7).status, "OPEN");
    EXPECT_EQ (shownIssue (9).status, "DONE");
}

TEST_F (UploadPanelWorkflowTest, ARefusalUnderALongListKeepsTheNextStepButtonInPlace)
{
    showAndLoad();
    openProject (0);
    // Passing the current load number makes the panel accept these 20 issues, with ids 100 to 119,
    // as the latest load.
    panel->handleIssuesLoaded (A::lastIssueLoadNumber (*panel), makeIssues (20), 11, {});
    service.setReply ("PATCH", "/api/projects/11/issues/100", ScriptedReply::json (500, "{}"));

    A::changeIssueStatus (*panel, 11, 100, "DONE");
    ASSERT_TRUE (waitForAnswers());

    ASSERT_EQ (issueError(), "Failed to update issue (HTTP 500)");
    // The list is capped at 472 px, so the label fills 552 to 576. Next Step, 42 px high, sits at
    // 588 and ends at 630, inside the 640 px panel.
    EXPECT_EQ (A::issueViewport (*panel).getBounds(), juce::Rectangle<int> (16, 80, 448, 472));
    EXPECT_EQ (A::issueStatusLabel (*panel).getBounds(), juce::Rectangle<int> (16, 552, 448, 24));
    EXPECT_EQ (A::nextStepButton (*panel).getBounds(), juce::Rectangle<int> (16, 588, 448, 42));
}

TEST_F (UploadPanelWorkflowTest, TwoQuickClicksOnOneIssueTheLatestClickWins)
{
    // Issue 7 starts OPEN; the first click makes it DONE, the second REJECTED. Each answer is
    // picked by the status sent, and one is held back so that they arrive in the order given.
    struct Row
    {
        // Row name.
        const char* name;
        // HTTP codes for the DONE request and the REJECTED request.
        int firstReply, secondReply;
        // Whether the DONE request's answer arrives before the REJECTED request's.
        bool firstAnswersFirst;
        // Status expected once both answers are in.
        const char* shownStatus;
        // Whether a refusal message is expected at the end.
        bool errorShown;
    };

    // An accepted latest click stays whatever the order of answers. A refused latest click falls
    // back to what the earlier accepted click set. Two refusals restore OPEN.
    const Row rows[] = {
        { "first refused, then second accepted",  500, 204, true,  "REJECTED", false },
        { "second accepted, then first refused",  500, 204, false, "REJECTED", false },
        { "first accepted, then second refused",  204, 500, true,  "DONE",     true  },
        { "second refused, then first accepted",  204, 500, false, "DONE",     true  },
        { "both refused, first answer first",     500, 500, true,  "OPEN",     true  },
        { "both refused, second answer first",    500, 500, false, "OPEN",     true  },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        showAndLoad();
        openProject (0);

        // Requests that are not PATCH fall through to the scripted replies. The DONE body marks
        // the first click, and the answer that should come second is held 400 ms.
        service.setHandler ([row] (const RecordedRequest& r) -> std::optional<ScriptedReply>
        {
            if (r.method != "PATCH")
                return std::nullopt;

            const bool first = r.getBodyText().contains ("\"DONE\"");
            const auto reply = ScriptedReply::json (first ? row.firstReply : row.secondReply, "{}");
            return reply.withDelay (first == row.firstAnswersFirst ? 0 : 400);
        });

        A::changeIssueStatus (*panel, 11, 7, "DONE");
        A::changeIssueStatus (*panel, 11, 7, "REJECTED");
        ASSERT_TRUE (waitForAnswers());

        EXPECT_EQ (service.getRequestsTo ("PATCH", "/api/projects/11/issues/7").size(), 2u);
        EXPECT_EQ (shownIssue (7).status, juce::String (row.shownStatus));
        EXPECT_EQ (issueError().isNotEmpty(), row.errorShown) << issueError();

        A::click (*panel, A::backButton (*panel));
        // Clearing the record keeps the count of two PATCHes per row.
        service.clearRequests();
    }
}

TEST_F (UploadPanelWorkflowTest, AnAnswerThatArrivesAfterTheReviewStepWasLeftChangesNothing)
{
    // A reload that already shows issue 7 as REJECTED, with no other issues.
    const char* const issuesChangedMeanwhile = R"([
        { "id": 7, "stateAtVersion": { "description": "Kick too loud", "status": "REJECTED", "closed": true, "color": "#ef4444" } }
    ])";

    enum class Then { stayOnTheProjectList, reopenTheSameProject };

    for (auto then : { Then::stayOnTheProjectList, Then::reopenTheSameProject })
    {
        SCOPED_TRACE (then == Then::stayOnTheProjectList ? "project list" : "reopened");
        service.setReply ("GET", "/api/projects/11/versions/3/issues", ScriptedReply::json (200, threeIssues));
        showAndLoad();
        openProject (0);

        // The refusal waits 600 ms, so it arrives after the step has been left.
        service.setReply ("PATCH", "/api/projects/11/issues/7", ScriptedReply::json (500, "{}").withDelay (600));
        A::changeIssueStatus (*panel, 11, 7, "DONE");
        // Waiting for the request to arrive makes sure the change was sent before Back is clicked.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return service.getRequestsTo ("PATCH", "/api/projects/11/issues/7").size() == 1; }));
        A::click (*panel, A::backButton (*panel));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return A::projectViewport (*panel).isVisible(); }));

        if (then == Then::reopenTheSameProject)
        {
            service.setReply ("GET", "/api/projects/11/versions/3/issues", ScriptedReply::json (200, issuesChangedMeanwhile));
            openProject (0);
            ASSERT_EQ (A::issueList (*panel).getNumRows(), 1);
        }

        ASSERT_TRUE (waitForAnswers());

        if (then == Then::stayOnTheProjectList)
        {
            EXPECT_EQ (panel->getCurrentStep(), UploadPanel::selectProject);
            EXPECT_FALSE (A::issueStatusLabel (*panel).isVisible());
            // A late refusal does not roll back the issues of a step the user has left, so the
            // optimistic DONE remains.
            EXPECT_EQ (A::issues (*panel)[0].status, "DONE") << "the issues of the step left are not touched";
        }
        else
        {
            EXPECT_EQ (panel->getCurrentStep(), UploadPanel::reviewIssues);
            // The refusal of the earlier opening neither changes the freshly loaded status nor
            // shows an error.
            EXPECT_EQ (shownIssue (7).status, "REJECTED") << "the freshly loaded status stays";
            EXPECT_EQ (issueError(), "");
        }

        A::click (*panel, A::backButton (*panel));
        service.clearRequests();
    }
}

//==============================================================================
TEST_F (UploadPanelWorkflowTest, ConfirmWithoutAProjectOrAFileStopsWithItsMessage)
{
    const auto file = writeAudioFile();

    struct Row { bool pickProject; bool keepFile; juce::String text; };
    // With neither a project nor a file, the message names the project, because that check comes
    // first.
    const Row rows[] = {
        { false, true,  "No project selected." },
        { true,  false, "No audio file." },
        { false, false, "No project selected." },    // the project test comes first
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        panel->showStep (UploadPanel::selectProject);
        // The state is written directly, so no load is needed.
        A::selectedProjectIndex (*panel) = row.pickProject ? 0 : -1;
        A::projects (*panel) = { makeProject (11, "First Song", 3) };
        // When the file is not kept, the panel points at a path where no file exists.
        A::audioFile (*panel) = row.keepFile ? file : getSandboxHome().getChildFile ("deleted-after-choosing.wav");
        panel->showStep (UploadPanel::reviewAndUpload);

        const auto requestsBefore = service.getNumRequests();
        A::click (*panel, A::confirmUploadButton (*panel));

        // Confirm enters the uploading step even when it stops at once. Back to Projects is 180 px
        // wide, centred on the 480 px panel (150 + 90 = 240).
        EXPECT_EQ (panel->getCurrentStep(), UploadPanel::uploading);
        EXPECT_EQ (A::resultLabel (*panel).getText(), row.text);
        EXPECT_EQ (resultColour(), Palette::danger);
        EXPECT_TRUE (A::backToProjectsButton (*panel).isVisible());
        EXPECT_EQ (A::backToProjectsButton (*panel).getBounds(), juce::Rectangle<int> (150, 422, 180, 42));
        EXPECT_TRUE (A::progressBar (*panel).isVisible()) << "still the indeterminate bar";
        // -1 keeps the bar indeterminate.
        EXPECT_EQ (A::uploadProgress (*panel), -1.0);
        EXPECT_FALSE (A::isUploading (*panel));

        // A short pump shows that no request follows later.
        pumpMessagesFor (100);
        EXPECT_EQ (service.getNumRequests(), requestsBefore);
    }

    // A folder is no audio file either.
    A::selectedProjectIndex (*panel) = 0;
    // A folder exists but fails the audio-file check.
    A::audioFile (*panel) = getSandboxHome();
    A::click (*panel, A::confirmUploadButton (*panel));
    EXPECT_EQ (A::resultLabel (*panel).getText(), "No audio file.");
}

TEST_F (UploadPanelWorkflowTest, ASuccessfulUploadShowsTheVersionWithAPartyPopper)
{
    const auto file = writeAudioFile();
    scriptSuccessfulUpload (11, 12);
    reachReviewWith (file);
    // Leading spaces and the line break are sent as written, with the break escaped as \n in the
    // JSON body.
    A::notesEditor (*panel).setText ("  tighter low end\nsecond line", false);

    // The uploading state is set before any request is made.
    A::click (*panel, A::confirmUploadButton (*panel));
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::uploading);
    EXPECT_EQ (A::resultLabel (*panel).getText(), "Uploading...");
    EXPECT_TRUE (A::isUploading (*panel));
    EXPECT_TRUE (A::progressBar (*panel).isVisible());
    EXPECT_FALSE (A::uploadSucceeded (*panel));

    ASSERT_TRUE (waitForResult());

    const auto text = A::resultLabel (*panel).getText();
    EXPECT_EQ (text, "Version 12 uploaded! " + partyPopper);
    EXPECT_EQ ((int) text.getLastCharacter(), 0x1f389);
    EXPECT_EQ (resultColour(), Palette::success);
    EXPECT_TRUE (A::uploadSucceeded (*panel));
    EXPECT_FALSE (A::isUploading (*panel));
    EXPECT_FALSE (A::progressBar (*panel).isVisible());
    // The last progress report, 1.0, stays after success.
    EXPECT_EQ (A::uploadProgress (*panel), 1.0) << "the last progress report";

    const auto creation = service.getRequestsTo ("POST", "/api/projects/11/versions");
    ASSERT_EQ (creation.size(), 1u);
    EXPECT_TRUE (creation[0].getBodyText().contains ("\"notes\": \"  tighter low end\\nsecond line\"")) << creation[0].getBodyText();
    EXPECT_EQ (service.getRequestsTo ("PUT", "/storage/object-1").size(), 1u);

    // Back to Projects reloads the list.
    const auto loads = service.getRequestsTo ("GET", "/api/projects/user/alice").size();
    A::click (*panel, A::backToProjectsButton (*panel));
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::selectProject);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return service.getRequestsTo ("GET", "/api/projects/user/alice").size() == loads + 1; }));
}

TEST_F (UploadPanelWorkflowTest, FailedUploadsShowTheServiceTextOrUploadFailed)
{
    struct Row { ScriptedReply creation; juce::String text; };
    // An empty service message gives the generic text, and a non-empty one is shown as it stands.
    // An empty body gives the creation-specific text.
    const Row rows[] = {
        { ScriptedReply::json (500, "{ \"message\": \"\" }"),            "Upload failed." },
        { ScriptedReply::json (403, "{ \"message\": \"Not yours\" }"),   "Not yours" },
        { ScriptedReply::json (500, ""),                                 "Failed to create version" },
    };

    const auto file = writeAudioFile();
    reachReviewWith (file);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        service.setReply ("POST", "/api/projects/11/versions", row.creation);
        // Each row re-enters review and hides Back to Projects, so waitForResult waits for this
        // row's result.
        panel->showStep (UploadPanel::reviewAndUpload);
        A::backToProjectsButton (*panel).setVisible (false);
        A::click (*panel, A::confirmUploadButton (*panel));

        ASSERT_TRUE (waitForResult());
        EXPECT_EQ (A::resultLabel (*panel).getText(), row.text);
        EXPECT_EQ (resultColour(), Palette::danger);
        EXPECT_FALSE (A::uploadSucceeded (*panel));
        EXPECT_FALSE (A::isUploading (*panel));
        EXPECT_FALSE (A::progressBar (*panel).isVisible());
    }
}

TEST_F (UploadPanelWorkflowTest, ConfirmIsIgnoredWhileAnUploadRuns)
{
    const auto file = writeAudioFile();
    scriptSuccessfulUpload (11, 4);
    // The creation request is held by the service until it is released, keeping the upload at
    // "Creating version...".
    service.setReply ("POST", "/api/projects/11/versions", ScriptedReply::silence());
    reachReviewWith (file);

    A::click (*panel, A::confirmUploadButton (*panel));
    ASSERT_TRUE (service.waitForHeldRequests (1));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return A::resultLabel (*panel).getText() == "Creating version..."; }));

    // A second Confirm during the upload changes neither the text nor the requests sent. The 200
    // ms pump leaves time for a second POST to show up if one were sent.
    A::click (*panel, A::confirmUploadButton (*panel));
    EXPECT_EQ (A::resultLabel (*panel).getText(), "Creating version...") << "not restarted";
    pumpMessagesFor (200);
    EXPECT_EQ (service.getRequestsTo ("POST", "/api/projects/11/versions").size(), 1u);

    service.releaseHeldRequests();
    ASSERT_TRUE (waitForResult());
    EXPECT_FALSE (A::isUploading (*panel));
}

TEST_F (UploadPanelWorkflowTest, ProgressReportsMoveTheBarAndTheText)
{
    panel->showStep (UploadPanel::uploading);
    // Setting the danger colour beforehand shows that a progress report changes only the value and
    // the text.
    A::resultLabel (*panel).setColour (juce::Label::textColourId, Palette::danger);

    panel->handleUploadProgress (0.25f, "Uploading audio...");
    // The float progress is stored as a double, so it is compared against 0.25f widened to double.
    EXPECT_EQ (A::uploadProgress (*panel), (double) 0.25f);
    EXPECT_EQ (A::resultLabel (*panel).getText(), "Uploading audio...");
    EXPECT_EQ (resultColour(), Palette::danger) << "the colour is left alone";
}

//==============================================================================
TEST_F (UploadPanelWorkflowTest, SignOutWithATokenTellsTheServiceAndEmptiesTheAccount)
{
    service.setReply ("POST", "/api/auth/logout", ScriptedReply::empty (200));
    processor->setSessionToken ("token-123");
    showAndLoad();
    openProject (0);
    // Issues are loaded and the list is shown again, so the sign-out's effect on both can be
    // checked.
    panel->showStep (UploadPanel::selectProject);

    A::click (*panel, A::signOutButton (*panel));
    // The sign-out runs as a background job. The callback fires only when that job's message is
    // handled.
    EXPECT_EQ (signOutCalls, 0) << "nothing changes before the job's message";

    ASSERT_TRUE (pumpMessagesUntil ([&] { return signOutCalls == 1; }));
    const auto logout = service.getRequestsTo ("POST", "/api/auth/logout");
    ASSERT_EQ (logout.size(), 1u);
    EXPECT_EQ (logout[0].getHeader ("Authorization"), "Bearer token-123");

    EXPECT_TRUE (processor->getSessionToken().isEmpty());
    EXPECT_TRUE (processor->getUsername().isEmpty());
    // The saved token in the settings file is cleared as well.
    EXPECT_TRUE (processor->getSettingsFile()->getValue ("sessionToken").isEmpty());
    EXPECT_TRUE (A::issues (*panel).isEmpty());
    // The issue data is emptied, while the list widget keeps its rows.
    EXPECT_EQ (A::issueList (*panel).getNumRows(), 3) << "rows stay until the next setIssues";
    EXPECT_EQ (A::projects (*panel).size(), 2) << "projects are kept";
}

TEST_F (UploadPanelWorkflowTest, SignOutWithoutATokenSendsNothingAndStillSignsOut)
{
    // With an empty token no logout request is sent, but the account is still cleared and the
    // callback fires.
    processor->setSessionToken ({});
    panel->showStep (UploadPanel::selectProject);
    A::click (*panel, A::signOutButton (*panel));

    ASSERT_TRUE (pumpMessagesUntil ([&] { return signOutCalls == 1; }));
    EXPECT_EQ (service.getNumRequests(), 0);
    EXPECT_TRUE (processor->getUsername().isEmpty());
}

TEST_F (UploadPanelWorkflowTest, SignedOutWithoutACallbackDoesNotCrash)
{
    // A panel built with a null sign-out callback still clears the token on handleSignedOut.
    UploadPanel orphan (*processor, nullptr);
    processor->setSessionToken ("t");
    orphan.handleSignedOut();
    EXPECT_TRUE (processor->getSessionToken().isEmpty());
}

//==============================================================================
TEST_F (UploadPanelWorkflowTest, ChosenFilesAreTakenOnlyWhenTheyExist)
{
    const auto file = writeAudioFile ("mix.flac");
    panel->showStep (UploadPanel::reviewAndUpload);

    // An empty File, a folder and a missing path are all refused, leaving the label empty and
    // muted.
    A::useChosenAudioFile (*panel, juce::File());
    A::useChosenAudioFile (*panel, getSandboxHome());
    A::useChosenAudioFile (*panel, getSandboxHome().getChildFile ("missing.wav"));
    EXPECT_EQ (A::audioFile (*panel), juce::File());
    EXPECT_EQ (A::fileLabel (*panel).getText(), "");
    EXPECT_EQ (A::fileLabel (*panel).findColour (juce::Label::textColourId), Palette::textMuted);

    // An existing file is taken whatever its extension, and the step stays the same.
    A::useChosenAudioFile (*panel, file);
    EXPECT_EQ (A::audioFile (*panel), file);
    EXPECT_EQ (A::fileLabel (*panel).getText(), "mix.flac");
    EXPECT_EQ (A::fileLabel (*panel).findColour (juce::Label::textColourId), Palette::textPrimary);
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::reviewAndUpload);
}

//==============================================================================
TEST_F (UploadPanelWorkflowTest, ButtonDispatchTable)
{
    showAndLoad();
    openProject (0);

    // One click per row: the step it starts from, the button, the step it should end in, and
    // whether it reloads the projects.
    struct Row
    {
        const char* name;
        UploadPanel::Step from;
        std::function<juce::Button&()> button;
        UploadPanel::Step expected;
        bool reloadsProjects;
    };

    // The lambdas capture the panel by reference and look up each button when the row runs.
    auto& p = *panel;
    const Row rows[] = {
        { "Back in reviewIssues",       UploadPanel::reviewIssues,    [&]() -> juce::Button& { return A::backButton (p); },           UploadPanel::selectProject,   true },
        { "Back in printMaster",        UploadPanel::printMaster,     [&]() -> juce::Button& { return A::backButton (p); },           UploadPanel::reviewIssues,    false },
        { "Back in reviewAndUpload",    UploadPanel::reviewAndUpload, [&]() -> juce::Button& { return A::backButton (p); },           UploadPanel::printMaster,     false },
        { "Back in uploading",          UploadPanel::uploading,       [&]() -> juce::Button& { return A::backButton (p); },           UploadPanel::selectProject,   true },
        { "Back in selectProject",      UploadPanel::selectProject,   [&]() -> juce::Button& { return A::backButton (p); },           UploadPanel::selectProject,   true },
        { "Refresh",                    UploadPanel::selectProject,   [&]() -> juce::Button& { return A::refreshButton (p); },        UploadPanel::selectProject,   true },
        { "Next Step",                  UploadPanel::reviewIssues,    [&]() -> juce::Button& { return A::nextStepButton (p); },       UploadPanel::printMaster,     false },
        { "Finish Print, nothing taken", UploadPanel::printMaster,    [&]() -> juce::Button& { return A::finishPrintButton (p); },    UploadPanel::selectProject,   true },
        { "Preview without a file",     UploadPanel::reviewAndUpload, [&]() -> juce::Button& { return A::previewButton (p); },        UploadPanel::reviewAndUpload, false },
        { "Try Another Print",          UploadPanel::reviewAndUpload, [&]() -> juce::Button& { return A::tryAgainButton (p); },       UploadPanel::printMaster,     false },
        { "Confirm & Upload",           UploadPanel::reviewAndUpload, [&]() -> juce::Button& { return A::confirmUploadButton (p); },  UploadPanel::uploading,       false },
        { "Back to Projects",           UploadPanel::uploading,       [&]() -> juce::Button& { return A::backToProjectsButton (p); }, UploadPanel::selectProject,   true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // No file, so Finish Print, Preview and Confirm have nothing to act on. Project 0 is
        // picked.
        A::audioFile (p) = juce::File();
        A::selectedProjectIndex (p) = 0;
        p.showStep (row.from);
        // The label is hidden and emptied so that "Loading projects..." can come only from this
        // row's click.
        A::projectStatusLabel (p).setVisible (false);
        A::projectStatusLabel (p).setText ({}, juce::dontSendNotification);

        const auto loadsBefore = service.getRequestsTo ("GET", "/api/projects/user/alice").size();
        A::click (p, row.button());

        EXPECT_EQ (p.getCurrentStep(), row.expected);
        EXPECT_EQ (A::projectStatusLabel (p).getText() == "Loading projects...", row.reloadsProjects);

        // A reload is proved by one more GET of the project list.
        if (row.reloadsProjects)
            EXPECT_TRUE (pumpMessagesUntil ([&] { return service.getRequestsTo ("GET", "/api/projects/user/alice").size() == loadsBefore + 1; }));
    }

    // A button that is not the panel's does nothing.
    juce::TextButton stranger ("stranger");
    p.showStep (UploadPanel::reviewIssues);
    A::click (p, stranger);
    EXPECT_EQ (p.getCurrentStep(), UploadPanel::reviewIssues);
}

//==============================================================================
// Results that arrive late: the choices made where the panel could otherwise show a result
// over the wrong step.

TEST_F (UploadPanelWorkflowTest, AProjectListArrivingAfterTheListWasLeftIsDropped)
{
    // The list answer comes 300 ms late. Waiting for the request means the load has started before
    // the step changes.
    service.setReply ("GET", "/api/projects/user/alice", ScriptedReply::json (200, twoProjects).withDelay (300));
    panel->setVisible (true);
    ASSERT_TRUE (service.waitForRequests (1));

    // The user moves on before the reply: an earlier list is still in place.
    A::projects (*panel) = { makeProject (22, "Second Song", 1) };
    A::selectedProjectIndex (*panel) = 0;
    panel->showStep (UploadPanel::reviewAndUpload);

    // 800 ms is well past the delay. The late list is dropped, the grid stays hidden, and the list
    // in place keeps index 0 pointing at project 22.
    pumpMessagesFor (800);
    EXPECT_FALSE (A::projectViewport (*panel).isVisible());
    EXPECT_EQ (A::projects (*panel).size(), 1);
    EXPECT_EQ (A::projects (*panel)[0].id, 22) << "the picked project still names the same project";
}

TEST_F (UploadPanelWorkflowTest, AnOlderProjectListArrivingAfterARefreshIsDropped)
{
    // The panel is shown (first load, answered slowly), then refresh is clicked (answered at
    // once): whatever the first answer is, the refresh's answer stays on screen.
    struct Row { ScriptedReply slowFirst; ScriptedReply refresh; juce::String text; bool gridShown; };
    // Each row pairs a slow first answer with a quick refresh answer. The refresh's outcome,
    // whether a list, an empty list or an error, must be what remains.
    const Row rows[] = {
        { ScriptedReply::json (200, twoProjects), ScriptedReply::json (200, "[]"),        "No projects found.",                  false },
        { ScriptedReply::json (500, "{}"),        ScriptedReply::json (200, twoProjects), {},                                    true },
        { ScriptedReply::json (200, "[]"),        ScriptedReply::json (503, "{}"),        "Failed to fetch projects (HTTP 503)", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        // Hiding and showing again starts a fresh slow first load for this row, and the cleared
        // record lets the count of two GETs apply to this row alone.
        panel->setVisible (false);
        service.clearRequests();
        service.setReply ("GET", "/api/projects/user/alice", row.slowFirst.withDelay (400));
        panel->setVisible (true);
        ASSERT_TRUE (service.waitForRequests (1));

        service.setReply ("GET", "/api/projects/user/alice", row.refresh);
        A::click (*panel, A::refreshButton (*panel));
        ASSERT_TRUE (waitForAnswers());

        EXPECT_EQ (service.getRequestsTo ("GET", "/api/projects/user/alice").size(), 2u);
        EXPECT_EQ (A::projectViewport (*panel).isVisible(), row.gridShown);
        EXPECT_EQ (A::projectStatusLabel (*panel).isVisible(), ! row.gridShown);
        EXPECT_EQ (A::projects (*panel).size(), row.gridShown ? 2 : 0);

        if (! row.gridShown)
        {
            EXPECT_EQ (A::projectStatusLabel (*panel).getText(), row.text);
        }

        // The projects are emptied so the next row starts without the previous list.
        A::projects (*panel).clear();
    }
}

TEST_F (UploadPanelWorkflowTest, IssuesOfAnEarlierProjectDoNotReplaceTheOpenOnes)
{
    // Project 11's issues answer arrives 500 ms late.
    service.setReply ("GET", "/api/projects/11/versions/3/issues", ScriptedReply::json (200, threeIssues).withDelay (500));
    showAndLoad();

    A::projectGrid (*panel).onProjectSelected (0);     // slow
    panel->showStep (UploadPanel::selectProject);
    A::projectGrid (*panel).onProjectSelected (1);     // fast, opened last

    ASSERT_TRUE (pumpMessagesUntil ([&] { return A::issueStatusLabel (*panel).getText().startsWith ("No issues"); }));
    // 900 ms more lets the slow answer arrive, and it must be dropped.
    pumpMessagesFor (900);

    EXPECT_EQ (A::currentProjectId (*panel), 22);
    EXPECT_TRUE (A::issues (*panel).isEmpty());
    EXPECT_FALSE (A::issueViewport (*panel).isVisible());
    EXPECT_EQ (A::issueStatusLabel (*panel).getText(), "No issues to resolve. Your project is crispy clean!");
}

TEST_F (UploadPanelWorkflowTest, AnEarlierOpeningOfTheSameProjectDoesNotUndoAStatusChange)
{
    // The project is opened (answered slowly), left and opened again (answered at once); the
    // producer ticks an issue; then the first answer, with the old status, arrives.
    service.setReply ("GET", "/api/projects/11/versions/3/issues", ScriptedReply::json (200, threeIssues).withDelay (500));
    showAndLoad();
    A::projectGrid (*panel).onProjectSelected (0);
    // Two requests have then arrived: the project list and the slow issues load.
    ASSERT_TRUE (service.waitForRequests (2));

    panel->showStep (UploadPanel::selectProject);
    // The second opening is answered at once.
    service.setReply ("GET", "/api/projects/11/versions/3/issues", ScriptedReply::json (200, threeIssues));
    A::projectGrid (*panel).onProjectSelected (0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return A::issueViewport (*panel).isVisible(); }));

    service.setReply ("PATCH", "/api/projects/11/issues/7", ScriptedReply::empty (204));
    A::changeIssueStatus (*panel, 11, 7, "DONE");
    // By the time all answers are in, the slow first answer, with issue 7 still OPEN, has been
    // dropped, so DONE stays.
    ASSERT_TRUE (waitForAnswers());

    EXPECT_EQ (service.getRequestsTo ("GET", "/api/projects/11/versions/3/issues").size(), 2u);
    EXPECT_EQ (shownIssue (7).status, "DONE");
    EXPECT_TRUE (shownIssue (7).closed);
}

TEST_F (UploadPanelWorkflowTest, AnUploadFinishingAfterEscapeKeepsItsTextButNotItsButton)
{
    const auto file = writeAudioFile();
    scriptSuccessfulUpload (11, 5);
    // Creation is delayed 400 ms so that Escape lands while the upload runs.
    service.setReply ("POST", "/api/projects/11/versions", ScriptedReply::json (201, "{ \"versionNumber\": 5 }").withDelay (400));
    reachReviewWith (file);

    A::click (*panel, A::confirmUploadButton (*panel));
    ASSERT_TRUE (panel->handleEscape());
    ASSERT_EQ (panel->getCurrentStep(), UploadPanel::selectProject);

    // The upload finishes in the background and writes its result text. With the project list
    // shown, the label and Back to Projects stay hidden.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! A::isUploading (*panel); }, 20000));
    EXPECT_TRUE (A::uploadSucceeded (*panel));
    EXPECT_EQ (A::resultLabel (*panel).getText(), "Version 5 uploaded! " + partyPopper);
    EXPECT_FALSE (A::backToProjectsButton (*panel).isVisible()) << "not over the project list";
    EXPECT_FALSE (A::resultLabel (*panel).isVisible());
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::selectProject);
}

TEST_F (UploadPanelWorkflowTest, DestroyingThePanelDuringAnUploadCancelsItAndDropsItsResult)
{
    const auto file = writeAudioFile();
    scriptSuccessfulUpload (11, 6);
    service.setReply ("POST", "/api/projects/11/versions", ScriptedReply::json (201, "{ \"versionNumber\": 6 }").withDelay (500));
    reachReviewWith (file);

    A::click (*panel, A::confirmUploadButton (*panel));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return service.getRequestsTo ("POST", "/api/projects/11/versions").size() == 1; }));
    // The flag is taken before the panel goes, so its value can be read after destruction.
    const auto flag = panel->getCancelUploadFlag();

    // The look-and-feel is detached before the panel is destroyed, as in the base TearDown.
    panel->setLookAndFeel (nullptr);
    panel.reset();
    EXPECT_TRUE (flag->load());

    // The version is created, then the raised flag stops the upload before its address request;
    // the messages the job still posts find no panel.
    pumpMessagesFor (1200);
    // No audio address request was made for version 6.
    EXPECT_TRUE (service.getRequestsTo ("PUT", "/api/projects/11/versions/6/audio").empty());
}

//==============================================================================
TEST_F (UploadPanelWorkflowTest, TheFileDialogStartsInTheMusicFolderOrNowhere)
{
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    // The Music folder lies inside the test's home, so deleting and creating it touches only the
    // test's own files.
    ASSERT_TRUE (music.isAChildOf (getSandboxHome())) << "the sandboxed home";

    music.deleteRecursively();
    // With no Music folder, the start folder is an empty File.
    EXPECT_EQ (UploadPanel::getAudioFileStartFolder(), juce::File()) << "no Music folder: no start folder";

    ASSERT_TRUE (music.createDirectory());
    EXPECT_EQ (UploadPanel::getAudioFileStartFolder(), music);
    music.deleteRecursively();
}

//==============================================================================
#if JUCE_LINUX || JUCE_BSD
// The file's name comes from outside (a chosen or downloaded file): opening it must hand the
// opener the path as one argument, never a command line that a shell would read. A stand-in
// opener on the PATH logs every argument it receives, one per line.
TEST_F (UploadPanelWorkflowTest, PreviewHandsTheFileToTheOpenerAsOneArgument)
{
    const auto folder = getSandboxHome().getChildFile ("preview-test");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.getChildFile ("bin").createDirectory());

    const auto log = folder.getChildFile ("opener.log");
    // The script is named xdg-open and placed first on PATH. It appends each argument it receives
    // to the log, one per line.
    const auto opener = folder.getChildFile ("bin").getChildFile ("xdg-open");
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                                         + log.getFullPathName() + "'; done\n",
                                         false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));

    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    // The script's folder is put ahead of the existing PATH so it is found before any system
    // opener.
    setenv ("PATH", (opener.getParentDirectory().getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    struct Case { const char* name; const char* fileName; bool executable; };
    // File names full of shell characters. If a shell read the path, the opener would run a second
    // time with INJECTED and log that line too.
    const Case cases[] = {
        { "command substitution", "take $(xdg-open INJECTED).wav", false },
        { "quotes and back ticks", "mix \"`xdg-open INJECTED`\" 'a'.wav", false },
        // Files on some mounts all carry the execute bit: still opened, never run.
        { "executable file", "loud $(xdg-open INJECTED).wav", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        log.deleteFile();

        // The names are built from UTF-8 so every character reaches the file system as written.
        const auto file = folder.getChildFile (juce::String::fromUTF8 (c.fileName));
        ASSERT_TRUE (file.replaceWithText ("RIFF"));
        ASSERT_TRUE (file.setExecutePermission (c.executable));

        // Set directly, so Preview opens this file.
        A::audioFile (*panel) = file;
        panel->showStep (UploadPanel::reviewAndUpload);
        A::click (*panel, A::previewButton (*panel));

        // Waits up to 5 s for the first logged path, then 200 ms more so that any further call to
        // the opener would also reach the log.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return log.loadFileAsString().contains (".wav"); }, 5000));
        pumpMessagesFor (200);

        // The log must hold exactly the full path and one newline: the opener ran once, with the
        // path as a single argument.
        EXPECT_EQ (log.loadFileAsString(), file.getFullPathName() + "\n");
    }

    setenv ("PATH", oldPath.toRawUTF8(), 1);
    folder.deleteRecursively();
}
#endif
