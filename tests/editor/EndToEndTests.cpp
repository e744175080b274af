// The whole flow in one process, as a producer works it: the editor and the processor against the
// local stand-in of the web service. Sign in, pick a project, change an issue, print one loop of
// the host and upload the print as the project's next version; and the switch to another service.

#include "StandInService.h"
#include "client/ApiClient.h"
#include "editor/IssueListComponent.h"
#include "editor/IssueRowComponent.h"
#include "editor/PluginEditor.h"
#include "editor/ProjectGridComponent.h"
#include "processor/PluginProcessor.h"
#include "support/TestEnvironment.h"
#include "support/UiTestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

using namespace kelvaron::test;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int loopSamples = 384000;          // 16 quarter notes at 120 bpm and 48 kHz

    float inputSample (juce::int64 frame, int channel)
    {
        return 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * (float) frame / (float) sampleRate)
                 * (channel == 0 ? 1.0f : -0.5f);
    }

    juce::Array<juce::File> findStoredFiles (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findFiles, true, "*");
    }

    juce::String issueStatusAtService (const juce::String& baseUrl, const juce::String& token,
                                       int projectId, int versionNumber, int issueId)
    {
        ApiClient client;
        client.setServerUrl (baseUrl);
        client.setSessionToken (token);

        juce::String error;
        for (const auto& issue : client.fetchIssues (projectId, versionNumber, error))
            if (issue.id == issueId)
                return issue.status;

        return "(missing: " + error + ")";
    }

    /** Visible with every parent up to root (the window is not on a screen, so isShowing() cannot tell). */
    bool isShownWithin (juce::Component& c, juce::Component& root)
    {
        for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        {
            if (! p->isVisible())
                return false;
            if (p == &root)
                return true;
        }
        return false;
    }

    /** Every case starts signed out with no saved settings, although earlier tests of this
        program have saved accounts and addresses, and leaves the service address of the
        environment as it found it. */
    class EndToEnd : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (const char* address = std::getenv ("KELVARON_SERVICE_URL"))
                previousAddress = juce::String (address);

            clearUserSettings();
        }

        void TearDown() override
        {
            if (previousAddress.has_value())
                ::setenv ("KELVARON_SERVICE_URL", previousAddress->toRawUTF8(), 1);
            else
                ::unsetenv ("KELVARON_SERVICE_URL");

            clearUserSettings();
        }

    private:
        std::optional<juce::String> previousAddress;
    };
}

TEST_F (EndToEnd, SignInPickAProjectChangeAnIssuePrintALoopAndUploadIt)
{
    kelvaron::standin::StandInService::Options options;
    options.port = 0;
    options.demoPassword = "correct horse";
    kelvaron::standin::StandInService service (options);
    ASSERT_TRUE (service.isRunning());
    ::setenv ("KELVARON_SERVICE_URL", service.getBaseUrl().toRawUTF8(), 1);

    KelvaronAudioProcessor processor;
    TestPlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (sampleRate, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditor());
    auto* editor = dynamic_cast<KelvaronAudioProcessorEditor*> (window.get());
    ASSERT_NE (editor, nullptr);

    //==============================================================================
    // Sign in with the demo account.
    auto* login = editor->getLoginPanel();
    ASSERT_TRUE (login->isVisible());

    auto* identifier = findComponent<juce::TextEditor> (*login);
    auto* password = findComponent<juce::TextEditor> (*login, [&] (juce::TextEditor& e) { return &e != identifier; });
    ASSERT_NE (identifier, nullptr);
    ASSERT_NE (password, nullptr);
    identifier->setText ("  " + service.getDemoUsername() + " ");
    password->setText (service.getDemoPassword());
    findButton (*login, "Sign In")->triggerClick();

    auto& panel = *editor->getUploadPanel();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return panel.isVisible(); }, 15000)) << "sign-in did not finish";
    EXPECT_FALSE (login->isVisible());
    EXPECT_FALSE (processor.getSessionToken().isEmpty());
    EXPECT_EQ (processor.getUsername(), service.getDemoUsername());

    //==============================================================================
    // Pick a project in the grid.
    auto* grid = findComponent<ProjectGridComponent> (panel);
    ASSERT_NE (grid, nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return grid->getNumRows() > 0 && isShownWithin (*grid, panel); }, 15000));

    int row = -1;
    for (int i = 0; i < grid->getNumRows(); ++i)
        if (grid->getProjects()[grid->getFilteredIndices()[i]].songName == "Midnight Drive")
            row = i;

    ASSERT_GE (row, 0);
    const auto project = grid->getProjects()[grid->getFilteredIndices()[row]];
    clickAt (*grid, grid->getRowBounds (row).getCentre());
    EXPECT_EQ (panel.getCurrentStep(), UploadPanel::reviewIssues);

    //==============================================================================
    // Mark the first open issue done with a click in its row's "done" zone.
    auto* issueList = findComponent<IssueListComponent> (panel);
    ASSERT_NE (issueList, nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return issueList->getNumRows() > 0 && isShownWithin (*issueList, panel); }, 15000));

    IssueRowComponent* openRow = nullptr;
    for (int i = 0; i < issueList->getNumRows() && openRow == nullptr; ++i)
        if (issueList->getRow (i)->getIssue().status == "OPEN")
            openRow = issueList->getRow (i);

    ASSERT_NE (openRow, nullptr);
    const auto issueId = openRow->getIssue().id;

    int doneX = -1;
    for (int x = 0; x < openRow->getWidth() && doneX < 0; ++x)
        if (IssueRowComponent::statusForPressAt (x, openRow->getWidth()) == "DONE")
            doneX = x;

    ASSERT_GE (doneX, 0);
    clickAt (*openRow, { doneX, openRow->getHeight() / 2 });

    const auto token = processor.getSessionToken();
    juce::String statusAtService;
    EXPECT_TRUE (pumpMessagesUntil ([&]
    {
        statusAtService = issueStatusAtService (service.getBaseUrl(), token, project.id, project.versionNumber, issueId);
        return statusAtService == "DONE";
    }, 15000)) << "the service still has " << statusAtService;

    //==============================================================================
    // On to the print step; arm with a click on the print circle.
    findButton (panel, "Next Step")->triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return panel.getCurrentStep() == UploadPanel::printMaster; }, 5000));

    const juce::Point<int> circleCentre (panel.getWidth() / 2, (panel.getHeight() - 160) / 2 + 24 + 80);
    clickAt (panel, circleCentre);
    ASSERT_TRUE (processor.isArmed.load());

    // The host plays a 16 quarter-note loop at 120 bpm on its own audio thread while the
    // editor's timer runs on the message thread.
    playHead.setLoop (0.0, 16.0, 120.0);
    playHead.setPlaying (true);

    std::atomic<bool> audioDone { false };
    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::int64 frame = 0;

        for (int block = 0; block < loopSamples / blockSize + 20; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, inputSample (frame + i, ch));

            processor.processBlock (buffer, midi);
            frame += blockSize;
        }

        audioDone = true;
    });

    const bool reachedReview = pumpMessagesUntil ([&] { return panel.getCurrentStep() == UploadPanel::reviewAndUpload; }, 30000);
    audioThread.join();
    ASSERT_TRUE (reachedReview) << "the print did not finish";
    EXPECT_TRUE (audioDone.load());

    //==============================================================================
    // Confirm the upload and wait for the result.
    findButton (panel, "Confirm & Upload")->triggerClick();

    const auto expectedText = "Version " + juce::String (project.versionNumber + 1)
                                + juce::String::fromUTF8 (" uploaded! \xf0\x9f\x8e\x89");
    // "Back to Projects" appears with the result, success or failure.
    auto* backToProjects = findButton (panel, "Back to Projects");
    ASSERT_NE (backToProjects, nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return backToProjects->isVisible(); }, 30000)) << "no upload result";

    auto* result = findComponent<juce::Label> (panel, [&] (juce::Label& l)
    {
        return l.isVisible() && l.getText() == expectedText;
    });
    ASSERT_NE (result, nullptr) << "the upload did not succeed";
    EXPECT_EQ (result->getText(), expectedText);

    //==============================================================================
    // What the service received: a 24-bit stereo WAV of exactly one loop, the input unchanged.
    const auto files = findStoredFiles (service.getStorageFolder());
    ASSERT_EQ (files.size(), 1);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (files[0].createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, sampleRate);
    EXPECT_EQ (reader->lengthInSamples, loopSamples);

    juce::AudioBuffer<float> readBack (2, 4096);
    reader->read (&readBack, 0, 4096, 100000, true, true);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; i += 97)
            ASSERT_NEAR (readBack.getSample (ch, i), inputSample (100000 + i, ch), 1.0f / 8388608.0f) << ch << " " << i;

    // The next project list shows the new version.
    ApiClient client;
    client.setServerUrl (service.getBaseUrl());
    client.setSessionToken (token);
    juce::String error;
    int listedVersion = -1;
    for (const auto& p : client.fetchProjects (service.getDemoUsername(), error))
        if (p.id == project.id)
            listedVersion = p.versionNumber;
    EXPECT_EQ (listedVersion, project.versionNumber + 1) << error;

    window.reset();
    processor.setPlayHead (nullptr);
}

//==============================================================================
// What the README promises about switching services: a start with another address alone keeps
// the saved account and its service; after a sign-out, the next sign-in goes to the address the
// program was started with.
TEST_F (EndToEnd, AfterASignOutTheNextSignInGoesToTheServiceOfTheCurrentStart)
{
    kelvaron::standin::StandInService::Options options;
    options.port = 0;
    options.demoPassword = "first";
    kelvaron::standin::StandInService first (options);
    options.demoPassword = "second";
    kelvaron::standin::StandInService second (options);
    ASSERT_TRUE (first.isRunning() && second.isRunning());

    // Signs in through the editor of a fresh processor that restores the given state, as the
    // standalone program does at every start; returns the processor's state when it closes.
    const auto runProgram = [] (const juce::String& serviceUrl, const juce::MemoryBlock& savedState, auto&& use)
    {
        ::setenv ("KELVARON_SERVICE_URL", serviceUrl.toRawUTF8(), 1);
        KelvaronAudioProcessor processor;

        if (! savedState.isEmpty())
            processor.setStateInformation (savedState.getData(), (int) savedState.getSize());

        std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditor());
        auto* editor = dynamic_cast<KelvaronAudioProcessorEditor*> (window.get());
        use (processor, *editor);
        window.reset();

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    };

    const auto signIn = [] (KelvaronAudioProcessorEditor& editor, const juce::String& password)
    {
        auto* login = editor.getLoginPanel();
        auto* identifier = findComponent<juce::TextEditor> (*login);
        auto* passwordField = findComponent<juce::TextEditor> (*login, [&] (juce::TextEditor& e) { return &e != identifier; });
        ASSERT_TRUE (login->isVisible());
        identifier->setText ("demo");
        passwordField->setText (password);
        findButton (*login, "Sign In")->triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.getUploadPanel()->isVisible(); }, 15000));
    };

    auto state = runProgram (first.getBaseUrl(), {}, [&] (KelvaronAudioProcessor& processor, KelvaronAudioProcessorEditor& editor)
    {
        if (! processor.getSessionToken().isEmpty())
        {
            findButton (*editor.getUploadPanel(), "Sign out")->triggerClick();
            ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.getLoginPanel()->isVisible(); }, 15000));
        }

        signIn (editor, "first");
        EXPECT_EQ (processor.apiClient.getServerUrl(), first.getBaseUrl());
    });

    state = runProgram (second.getBaseUrl(), state, [&] (KelvaronAudioProcessor& processor, KelvaronAudioProcessorEditor& editor)
    {
        EXPECT_TRUE (editor.getUploadPanel()->isVisible()) << "the saved account is restored";
        EXPECT_EQ (processor.apiClient.getServerUrl(), first.getBaseUrl()) << "and with it its service";

        findButton (*editor.getUploadPanel(), "Sign out")->triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.getLoginPanel()->isVisible(); }, 15000));
    });

    runProgram (second.getBaseUrl(), state, [&] (KelvaronAudioProcessor& processor, KelvaronAudioProcessorEditor& editor)
    {
        signIn (editor, "second");
        EXPECT_EQ (processor.apiClient.getServerUrl(), second.getBaseUrl());

        ApiClient client;
        client.setServerUrl (second.getBaseUrl());
        client.setSessionToken (processor.getSessionToken());
        int status = 0;
        client.httpGet ("/users/profile", status);
        EXPECT_EQ (status, 200) << "the session belongs to the second service";
    });
}
