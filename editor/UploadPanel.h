#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "client/ApiClient.h"
#include "editor/IssueListComponent.h"
#include "editor/ProjectGridComponent.h"

#include <atomic>
#include <functional>
#include <memory>

class KelvaronAudioProcessor;

//==============================================================================
/**
    The panel a signed-in user works in: pick a project, go through its issues, print the
    master bus (or choose a file), and upload the result as the project's next version.

    Every child is built once, hidden, in the constructor; a change of step only shows, hides
    and lays out. Service requests run as background jobs whose results come back to the
    handle... methods on the message thread, and only while the panel exists.

    Results that arrive late are applied only where they still belong: a project list only
    while the project list is shown, issues only for the project opened last while its review
    step is shown; an upload result always updates the upload state and its text, but shows
    "Back to Projects" only in the uploading step. Each way back to a step reloads its data.

    An issue's new status shows at once; when the service refuses it and the same review step is
    still shown, the issue goes back to the status it had and the refusal is shown under the list.
*/
class UploadPanel final : public juce::Component,
                          public juce::Button::Listener,
                          public juce::Timer
{
public:
    enum Step
    {
        selectProject = 0,
        reviewIssues = 1,
        printMaster = 2,
        reviewAndUpload = 3,
        uploading = 4
    };

    UploadPanel (KelvaronAudioProcessor& processor, std::function<void()> onSignOut);
    ~UploadPanel() override;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;

    void timerCallback() override;

    //==============================================================================
    /** The step shown; the editor window's keyboard handling depends on it. */
    Step getCurrentStep() const noexcept        { return static_cast<Step> (currentStep); }

    void showStep (Step step);

    /** Space in the editor window: finishes a running capture while the print step is shown. */
    void finishPrintIfRecording();

    /** Escape in the editor window; returns true when the key was used. */
    bool handleEscape();

    //==============================================================================
    // Results of the background jobs, delivered on the message thread.
    void handleProjectsLoaded (int loadNumber, const juce::Array<ProjectInfo>& receivedProjects, const juce::String& error);
    void handleIssuesLoaded (int loadNumber, const juce::Array<IssueInfo>& receivedIssues, int projectId, const juce::String& error);
    void handleIssueStatusUpdated (int changeNumber, bool accepted, const juce::String& error);
    void handleUploadProgress (float fraction, const juce::String& text);
    void handleUploadFinished (bool success, int versionNumber, const juce::String& error);
    void handleSignedOut();

    //==============================================================================
    /** The processor whose client, print state and account this panel uses. */
    KelvaronAudioProcessor& getProcessor() noexcept     { return processor; }

    /** The flag that a running upload reads between its steps. Shared, so that it stays valid
        for a job that outlives the panel. */
    std::shared_ptr<std::atomic<bool>> getCancelUploadFlag() const  { return cancelUpload; }

    //==============================================================================
    /** The alpha byte of a colour given its alpha as a fraction: the nearest byte value,
        halves going to the even neighbour. */
    static juce::uint8 alphaByteFor (float fraction) noexcept;

    /** Where the audio file dialog starts: the user's Music folder, or no folder when there is
        none. */
    static juce::File getAudioFileStartFolder();

    /** The print step's status line for a print that is recording or armed; empty otherwise.
        loopSeconds <= 0 means that no loop length is known. */
    static juce::String makePrintStatusText (bool recording, bool armed,
                                             float recordedSeconds, double loopSeconds);

private:
    friend struct UploadPanelTestAccess;

    //==============================================================================
    // Print step
    void armPrint();
    void finishPrint();
    void showReviewStep (const juce::File& file);
    void showPrintFailure();
    void showPrintStep();
    void leavePrintStep();
    void stopPrintAndDropFile();
    bool isPointerOverPrintCircle() const;
    void updatePrintHover();

    // Projects, issues, upload and sign-out
    void searchTextChanged();
    void loadProjects();
    void projectSelected (int index);
    void openSelectedProject();
    void loadIssues (const ProjectInfo& project);
    void issueStatusChanged (int projectId, int issueId, const juce::String& newStatus);
    void handleIssueStatusChange (int projectId, int issueId, const juce::String& newStatus);
    void showIssues();
    void showIssueStatusError (const juce::String& error);
    void hideIssueStatusError();
    void browseForAudioFile();
    std::unique_ptr<juce::FileChooser> makeAudioFileChooser (const juce::File& startFolder) const;
    void audioFileChosen (const juce::FileChooser& chooser);
    void useChosenAudioFile (const juce::File& result);
    void previewAudioFile();
    void confirmUpload();
    void startUpload();
    void backToProjects();
    void signOut();
    bool isValidProjectIndex (int index) const noexcept  { return juce::isPositiveAndBelow (index, projects.size()); }

    //==============================================================================
    KelvaronAudioProcessor& processor;
    std::function<void()> onSignOut;
    int currentStep = selectProject;
    int selectedProjectIndex = -1;
    juce::Array<ProjectInfo> projects;
    int lastProjectLoadNumber = 0;      // the number of the latest project list asked for
    juce::Array<IssueInfo> issues;
    int lastIssueLoadNumber = 0;        // the number of the latest issue list asked for
    int currentProjectId = 0;

    /** A status change sent to the service and not yet answered, with what the issue showed
        before it: the status to go back to if the service refuses it. */
    struct PendingStatusChange
    {
        int number = 0;
        int issueId = 0;
        juce::String previousStatus;
        bool previousClosed = false;
    };

    juce::Array<PendingStatusChange> pendingStatusChanges;      // in click order
    int lastStatusChangeNumber = 0;
    juce::File audioFile;
    float animationPhase = 0.0f;
    bool uploadSucceeded = false;
    std::shared_ptr<std::atomic<bool>> cancelUpload { std::make_shared<std::atomic<bool>> (false) };   // BackgroundJobs::CancelFlag
    bool isUploading = false;
    double uploadProgress = -1.0;
    juce::Rectangle<int> printButtonArea;
    bool printHoverShown = false;

    juce::Label userLabel;
    juce::TextButton signOutButton;
    juce::TextButton backButton;
    juce::Label titleLabel;
    juce::TextEditor searchEditor;
    juce::TextButton refreshButton;
    ProjectGridComponent projectGrid;
    juce::Viewport projectViewport;
    juce::Label projectStatusLabel;
    IssueListComponent issueList;
    juce::Viewport issueViewport;
    juce::Label issueStatusLabel;
    juce::TextButton nextStepButton;
    juce::Label printStatusLabel;
    juce::TextButton finishPrintButton;
    juce::Label fileLabel;
    juce::TextButton browseButton;
    juce::TextButton previewButton;
    juce::Label notesLabel;
    juce::TextEditor notesEditor;
    juce::TextButton tryAgainButton;
    juce::TextButton confirmUploadButton;
    juce::Label resultLabel;
    juce::TextButton backToProjectsButton;
    juce::ProgressBar progressBar { uploadProgress };
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UploadPanel)
};
