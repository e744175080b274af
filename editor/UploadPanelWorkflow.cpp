#include "editor/UploadPanel.h"

#include "editor/BackgroundJobs.h"
#include "editor/Palette.h"
#include "processor/PluginProcessor.h"

//==============================================================================
void UploadPanel::buttonClicked (juce::Button* button)
{
    if (button == &signOutButton)
    {
        signOut();
    }
    else if (button == &backButton)
    {
        if (currentStep == reviewIssues)
            backToProjects();
        else if (currentStep == printMaster)
            leavePrintStep();
        else if (currentStep == reviewAndUpload)
            showPrintStep();
        else
            backToProjects();
    }
    else if (button == &refreshButton)
    {
        loadProjects();
    }
    else if (button == &nextStepButton)
    {
        showPrintStep();
    }
    else if (button == &finishPrintButton)
    {
        finishPrint();
    }
    else if (button == &browseButton)
    {
        browseForAudioFile();
    }
    else if (button == &previewButton)
    {
        previewAudioFile();
    }
    else if (button == &tryAgainButton)
    {
        showPrintStep();
    }
    else if (button == &confirmUploadButton)
    {
        if (! isUploading)
            confirmUpload();
    }
    else if (button == &backToProjectsButton)
    {
        backToProjects();
    }
}

//==============================================================================
void UploadPanel::loadProjects()
{
    projectStatusLabel.setText ("Loading projects...", juce::dontSendNotification);
    projectStatusLabel.setColour (juce::Label::textColourId, Palette::textMuted);
    projectStatusLabel.setVisible (true);
    projectViewport.setVisible (false);
    resized();

    BackgroundJobs::fetchProjectsJob (*this, processor.getUsername(), ++lastProjectLoadNumber, processor.apiClient);
}

void UploadPanel::handleProjectsLoaded (int loadNumber, const juce::Array<ProjectInfo>& receivedProjects, const juce::String& error)
{
    // Loads overlap (the panel shown, then refresh clicked) and their answers may come back in
    // any order: only the latest load's answer is shown, else an older list or error could
    // replace what the producer just asked for.
    if (loadNumber != lastProjectLoadNumber)
        return;

    // A list that arrives after the user has left the project list is dropped: applying it would
    // show the grid over another step and re-point selectedProjectIndex at a different project
    // while that project's print may be on its way to the service. Every way back to this step
    // starts a fresh load, so nothing is lost.
    if (currentStep != selectProject)
        return;

    if (error.isNotEmpty())
    {
        projectStatusLabel.setText (error, juce::dontSendNotification);
        projectStatusLabel.setColour (juce::Label::textColourId, Palette::danger);
        return;
    }

    projects = receivedProjects;

    if (projects.isEmpty())
    {
        projectStatusLabel.setText ("No projects found.", juce::dontSendNotification);
        projectStatusLabel.setColour (juce::Label::textColourId, Palette::textMuted);
        return;
    }

    projectGrid.setProjects (projects, &processor.apiClient);
    projectGrid.onProjectSelected = [this] (int index) { projectSelected (index); };
    projectStatusLabel.setVisible (false);
    projectViewport.setVisible (true);
    resized();
    repaint();
}

void UploadPanel::projectSelected (int index)
{
    selectedProjectIndex = index;
    openSelectedProject();
}

//==============================================================================
void UploadPanel::openSelectedProject()
{
    if (! isValidProjectIndex (selectedProjectIndex))
        return;

    const auto project = projects.getReference (selectedProjectIndex);
    titleLabel.setText (project.songName, juce::dontSendNotification);
    showStep (reviewIssues);
    loadIssues (project);
}

void UploadPanel::loadIssues (const ProjectInfo& project)
{
    currentProjectId = project.id;
    issueStatusLabel.setText ("Loading...", juce::dontSendNotification);
    issueStatusLabel.setColour (juce::Label::textColourId, Palette::textMuted);
    issueStatusLabel.setVisible (true);
    issueViewport.setVisible (false);
    resized();

    BackgroundJobs::fetchIssuesJob (*this, project.id, project.versionNumber, ++lastIssueLoadNumber, processor.apiClient);
}

void UploadPanel::handleIssuesLoaded (int loadNumber, const juce::Array<IssueInfo>& receivedIssues, int projectId, const juce::String& error)
{
    // Only the answer to the latest load is shown, and only in the review step: issues of a
    // project opened earlier, or of an earlier opening of the same project (answered after the
    // later one, perhaps after the producer has changed a status there), would replace the
    // open project's issues, or show the list over another step. Reopening the project loads
    // them again.
    if (currentStep != reviewIssues || loadNumber != lastIssueLoadNumber || projectId != currentProjectId)
        return;

    if (error.isNotEmpty())
    {
        issueStatusLabel.setText (error, juce::dontSendNotification);
        issueStatusLabel.setColour (juce::Label::textColourId, Palette::danger);
        return;
    }

    issues = receivedIssues;
    currentProjectId = projectId;
    pendingStatusChanges.clearQuick();

    if (issues.isEmpty())
    {
        issueStatusLabel.setText ("No issues to resolve. Your project is crispy clean!", juce::dontSendNotification);
        issueStatusLabel.setColour (juce::Label::textColourId, Palette::textMuted);
        issueStatusLabel.setVisible (true);
        issueViewport.setVisible (false);
    }
    else
    {
        showIssues();
        issueStatusLabel.setVisible (false);
        issueViewport.setVisible (true);
    }

    resized();
    repaint();
}

void UploadPanel::showIssues()
{
    issueList.setIssues (issues, currentProjectId);
    issueList.setBounds (issueList.getX(), issueList.getY(),
                         juce::jmax (0, issueViewport.getWidth() - 2), 32 * issues.size());
}

void UploadPanel::issueStatusChanged (int projectId, int issueId, const juce::String& newStatus)
{
    handleIssueStatusChange (projectId, issueId, newStatus);
}

void UploadPanel::handleIssueStatusChange (int projectId, int issueId, const juce::String& newStatus)
{
    // The caller's strings may belong to the issue row that the rebuild below deletes.
    const auto status = newStatus;

    PendingStatusChange change;
    change.number = ++lastStatusChangeNumber;
    change.issueId = issueId;

    for (auto& issue : issues)
    {
        if (issue.id == issueId)
        {
            change.previousStatus = issue.status;
            change.previousClosed = issue.closed;
            issue.status = status;
            issue.closed = (status == "DONE" || status == "REJECTED");
            break;
        }
    }

    pendingStatusChanges.add (change);

    // A new change is a new attempt: an earlier refusal no longer describes what is on screen.
    hideIssueStatusError();
    showIssues();
    resized();
    repaint();

    BackgroundJobs::updateIssueJob (*this, projectId, issueId, status, change.number, processor.apiClient);
}

void UploadPanel::handleIssueStatusUpdated (int changeNumber, bool accepted, const juce::String& error)
{
    if (currentStep != reviewIssues)
        return;

    const auto index = [&]
    {
        for (int i = 0; i < pendingStatusChanges.size(); ++i)
            if (pendingStatusChanges.getReference (i).number == changeNumber)
                return i;

        return -1;
    }();

    if (index < 0)
        return;

    const auto change = pendingStatusChanges.removeAndReturn (index);

    auto isSameIssue = [&] (const PendingStatusChange& other) { return other.issueId == change.issueId; };

    if (accepted)
    {
        // The service now holds this change: whatever becomes of earlier clicks on the same
        // issue, they no longer decide what the issue shows.
        for (int i = index; --i >= 0;)
            if (isSameIssue (pendingStatusChanges.getReference (i)))
                pendingStatusChanges.remove (i);

        return;
    }

    // The latest click wins: while a later click on this issue waits for its answer, the issue
    // keeps showing that click's status, and should that one be refused as well, the issue goes
    // back to what it showed before this one. Nothing is reported until then.
    for (int i = index; i < pendingStatusChanges.size(); ++i)
    {
        auto& later = pendingStatusChanges.getReference (i);

        if (isSameIssue (later))
        {
            later.previousStatus = change.previousStatus;
            later.previousClosed = change.previousClosed;
            return;
        }
    }

    for (auto& issue : issues)
    {
        if (issue.id == change.issueId)
        {
            issue.status = change.previousStatus;
            issue.closed = change.previousClosed;
            break;
        }
    }

    showIssues();
    showIssueStatusError (error.isNotEmpty() ? error : juce::String ("Failed to update issue"));
}

void UploadPanel::showIssueStatusError (const juce::String& error)
{
    issueStatusLabel.setText (error, juce::dontSendNotification);
    issueStatusLabel.setColour (juce::Label::textColourId, Palette::danger);
    issueStatusLabel.setVisible (true);
    resized();
    repaint();
}

void UploadPanel::hideIssueStatusError()
{
    // Without a list on screen the label is the step's own status line, not an error about a change.
    if (issueViewport.isVisible())
        issueStatusLabel.setVisible (false);
}

//==============================================================================
juce::File UploadPanel::getAudioFileStartFolder()
{
    // JUCE names the usual place even when it does not exist; a dialog is better started
    // nowhere in particular than in a folder that is not there.
    const auto musicFolder = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    return musicFolder.isDirectory() ? musicFolder : juce::File();
}

void UploadPanel::browseForAudioFile()
{
    fileChooser = makeAudioFileChooser (getAudioFileStartFolder());

    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safeThis = juce::Component::SafePointer<UploadPanel> (this)] (const juce::FileChooser& chooser)
                              {
                                  if (safeThis != nullptr)
                                      safeThis->audioFileChosen (chooser);
                              });
}

std::unique_ptr<juce::FileChooser> UploadPanel::makeAudioFileChooser (const juce::File& startFolder) const
{
    return std::make_unique<juce::FileChooser> ("Select Audio File", startFolder,
                                                "*.wav;*.mp3;*.aiff;*.aif;*.flac",
                                                true, false, nullptr);
}

void UploadPanel::audioFileChosen (const juce::FileChooser& chooser)
{
    useChosenAudioFile (chooser.getResult());
}

void UploadPanel::useChosenAudioFile (const juce::File& result)
{
    // A cancelled dialog gives an empty result; a folder or a vanished entry is ignored too.
    if (! result.existsAsFile())
        return;

    audioFile = result;
    fileLabel.setText (result.getFileName(), juce::dontSendNotification);
    fileLabel.setColour (juce::Label::textColourId, Palette::textPrimary);
}

void UploadPanel::previewAudioFile()
{
    if (! audioFile.existsAsFile())
        return;

   #if JUCE_LINUX || JUCE_BSD
    // The framework's opener here pastes the path into a /bin/sh command line, where a file
    // name holding $(...), back ticks or quotes runs commands, and it executes a file that
    // carries the execute bit instead of opening it. The desktop's opener gets the path as a
    // single argument instead, without a shell.
    juce::ChildProcess opener;
    opener.start (juce::StringArray { "xdg-open", audioFile.getFullPathName() }, 0);
   #else
    audioFile.startAsProcess();
   #endif
}

//==============================================================================
void UploadPanel::confirmUpload()
{
    uploadSucceeded = false;
    resultLabel.setText ("Uploading...", juce::dontSendNotification);
    resultLabel.setColour (juce::Label::textColourId, Palette::textPrimary);
    showStep (uploading);
    progressBar.setVisible (true);
    uploadProgress = -1.0;
    startUpload();
}

void UploadPanel::startUpload()
{
    juce::String problem;

    if (! isValidProjectIndex (selectedProjectIndex))
        problem = "No project selected.";
    else if (! audioFile.existsAsFile())
        problem = "No audio file.";

    if (problem.isNotEmpty())
    {
        resultLabel.setText (problem, juce::dontSendNotification);
        resultLabel.setColour (juce::Label::textColourId, Palette::danger);
        backToProjectsButton.setVisible (true);
        resized();
        return;
    }

    const auto& project = projects.getReference (selectedProjectIndex);
    isUploading = true;
    cancelUpload->store (false);
    BackgroundJobs::uploadJob (*this, project.id, notesEditor.getText(), audioFile, processor.apiClient, cancelUpload);
}

void UploadPanel::handleUploadProgress (float fraction, const juce::String& text)
{
    uploadProgress = (double) fraction;
    resultLabel.setText (text, juce::dontSendNotification);
    progressBar.repaint();
}

void UploadPanel::handleUploadFinished (bool success, int versionNumber, const juce::String& error)
{
    isUploading = false;
    progressBar.setVisible (false);

    if (success)
    {
        uploadSucceeded = true;
        resultLabel.setText ("Version " + juce::String (versionNumber) + juce::String::fromUTF8 (" uploaded! \xf0\x9f\x8e\x89"),
                             juce::dontSendNotification);
        resultLabel.setColour (juce::Label::textColourId, Palette::success);
    }
    else
    {
        resultLabel.setText (error.isNotEmpty() ? error : juce::String ("Upload failed."), juce::dontSendNotification);
        resultLabel.setColour (juce::Label::textColourId, Palette::danger);
    }

    // After Escape the project list is on screen: the result is kept in the label, but the
    // button that belongs to the uploading step is not put over the list.
    if (currentStep == uploading)
        backToProjectsButton.setVisible (true);

    resized();
    repaint();
}

//==============================================================================
void UploadPanel::backToProjects()
{
    showStep (selectProject);
    loadProjects();
}

void UploadPanel::signOut()
{
    BackgroundJobs::signOutJob (*this, processor.apiClient);
}

void UploadPanel::handleSignedOut()
{
    processor.setSessionToken ({});
    processor.setUsername ({});
    issues.clearQuick();

    if (onSignOut != nullptr)
        onSignOut();
}
