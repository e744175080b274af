// The plug-in window: which panel it shows, its size, and what Space and Escape do.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "fakeservice/FakeWebService.h"
#include "support/TestEnvironment.h"
#include "support/UiTestHelpers.h"
#include "support/XErrors.h"

#include <gtest/gtest.h>

using namespace kelvaron::test;

namespace
{
    const juce::KeyPress space (juce::KeyPress::spaceKey);
    const juce::KeyPress escape (juce::KeyPress::escapeKey);

    // The fake service answers the profile request and any GET under /api/projects, returning an
    // empty list for the projects. The processor points at the fake and is prepared for 512-sample
    // blocks at 48 kHz. Its test play head lets runBlocks switch the transport between playing and
    // stopped.
    struct EditorFixture : ::testing::Test
    {
        void SetUp() override
        {
            service.setReply ("GET", "/api/users/profile", ScriptedReply::json (200, R"({"username":"mia"})"));
            service.setHandler ([] (const RecordedRequest& r) -> std::optional<ScriptedReply>
            {
                if (r.method == "GET" && r.path.startsWith ("/api/projects"))
                    return ScriptedReply::json (200, "[]");
                return std::nullopt;
            });

            processor.setServerUrl (service.getBaseUrl());
            processor.prepareToPlay (48000.0, 512);
            processor.setPlayHead (&playHead);
        }

        // Members are destroyed in reverse order, so playHead goes before processor. Detaching it
        // here keeps the processor from holding a pointer to a destroyed play head. The editor
        // goes first so it is gone before the processor changes.
        void TearDown() override
        {
            editor.reset();
            processor.setPlayHead (nullptr);
        }

        void openEditor()
        {
            editor.reset (dynamic_cast<KelvaronAudioProcessorEditor*> (processor.createEditor()));
            ASSERT_NE (editor, nullptr);
        }

        UploadPanel& uploadPanel()   { return *editor->getUploadPanel(); }

        // The transport state is set once, then count cleared stereo blocks of 512 samples are run
        // with no MIDI, matching the size given to prepareToPlay.
        void runBlocks (int count, bool playing)
        {
            playHead.setPlaying (playing);
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;

            for (int i = 0; i < count; ++i)
            {
                buffer.clear();
                processor.processBlock (buffer, midi);
            }
        }

        // Arming a print and then running four playing blocks is expected to start recording. The
        // ASSERT confirms recording started before any key is tested.
        void makeRecording()
        {
            processor.armPrint();
            runBlocks (4, true);
            ASSERT_TRUE (processor.isRecording.load());
        }

        FakeWebService service;
        KelvaronAudioProcessor processor;
        TestPlayHead playHead;
        std::unique_ptr<KelvaronAudioProcessorEditor> editor;
    };
}

//==============================================================================
TEST_F (EditorFixture, SignedOutShowsTheSignInPanelAndMakesNoRequest)
{
    processor.setSessionToken ({});
    openEditor();

    EXPECT_TRUE (editor->getLoginPanel()->isVisible());
    EXPECT_FALSE (editor->getUploadPanel()->isVisible());

    // The 300 ms pump gives the editor time to send any request, so a count of zero means none was
    // made, not merely none yet.
    pumpMessagesFor (300);
    EXPECT_EQ (service.getNumRequests(), 0);
}

TEST_F (EditorFixture, AStoredTokenShowsTheUploadPanelAndLoadsProjectsAtOnce)
{
    processor.setSessionToken ("tok-1");
    processor.setUsername ("mia");
    openEditor();

    EXPECT_FALSE (editor->getLoginPanel()->isVisible());
    EXPECT_TRUE (editor->getUploadPanel()->isVisible());
    EXPECT_TRUE (service.waitForRequests (1, 10000));

    const auto requests = service.getRequests();
    ASSERT_FALSE (requests.empty());
    EXPECT_EQ (requests.front().method, "GET");
    EXPECT_TRUE (requests.front().path.startsWith ("/api/projects"));
    // The stored token must travel as a Bearer Authorization header on the first projects request.
    EXPECT_EQ (requests.front().getHeader ("Authorization"), "Bearer tok-1");
}

TEST_F (EditorFixture, WindowIsFixedAt480By640AndPanelsCoverItWhole)
{
    openEditor();

    EXPECT_EQ (editor->getWidth(), 480);
    EXPECT_EQ (editor->getHeight(), 640);
    EXPECT_FALSE (editor->isResizable());
    // Both panels take the editor's whole bounds, so only their visibility tells which one is
    // showing.
    EXPECT_EQ (editor->getLoginPanel()->getBounds(), editor->getLocalBounds());
    EXPECT_EQ (editor->getUploadPanel()->getBounds(), editor->getLocalBounds());
}

TEST_F (EditorFixture, SignInThenSignOutSwapsThePanels)
{
    processor.setSessionToken ({});
    openEditor();
    ASSERT_TRUE (editor->getLoginPanel()->isVisible());

    editor->showUploadPanel();
    EXPECT_TRUE (editor->getUploadPanel()->isVisible());
    EXPECT_FALSE (editor->getLoginPanel()->isVisible());

    editor->showLoginPanel();
    EXPECT_FALSE (editor->getUploadPanel()->isVisible());
    EXPECT_TRUE (editor->getLoginPanel()->isVisible());
}

//==============================================================================
TEST_F (EditorFixture, SpaceAndEscapeDoNothingWhileSignedOut)
{
    processor.setSessionToken ({});
    openEditor();
    processor.armPrint();

    // Returning false means the key was left unhandled. The armed print must also stay armed.
    EXPECT_FALSE (editor->keyPressed (space, editor.get()));
    EXPECT_FALSE (editor->keyPressed (escape, editor.get()));
    EXPECT_TRUE (processor.isArmed.load());
}

TEST_F (EditorFixture, SpaceTable)
{
    struct Case { const char* name; bool armed, recording; UploadPanel::Step step; bool expectedResult; };

    // Space is handled while recording or idle, but not while armed. Only recording in the print
    // step changes anything: recording stops and the panel moves to reviewAndUpload. For example,
    // "recording, other step" returns true but leaves recording running and the step as it was.
    const Case cases[] = {
        { "recording, print step",   false, true,  UploadPanel::printMaster,   true  },
        { "recording, other step",   false, true,  UploadPanel::reviewIssues,  true  },
        { "armed, print step",       true,  false, UploadPanel::printMaster,   false },
        { "armed, other step",       true,  false, UploadPanel::selectProject, false },
        { "idle, print step",        false, false, UploadPanel::printMaster,   true  },
        { "idle, other step",        false, false, UploadPanel::reviewIssues,  true  },
    };

    processor.setSessionToken ("tok");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh editor for each case keeps no step or key state from the case before.
        openEditor();
        uploadPanel().showStep (c.step);

        if (c.recording)
            makeRecording();
        else if (c.armed)
            processor.armPrint();

        EXPECT_EQ (editor->keyPressed (space, editor.get()), c.expectedResult);

        if (c.recording && c.step == UploadPanel::printMaster)
        {
            EXPECT_FALSE (processor.isRecording.load());
            EXPECT_EQ (uploadPanel().getCurrentStep(), UploadPanel::reviewAndUpload);
        }
        else
        {
            EXPECT_EQ (uploadPanel().getCurrentStep(), c.step);
            EXPECT_EQ (processor.isRecording.load(), c.recording);
            EXPECT_EQ (processor.isArmed.load(), c.armed);
        }

        // The editor is destroyed, the print finished, and one stopped block run. This way the
        // next case starts neither recording nor armed.
        editor.reset();
        processor.finishPrint();
        runBlocks (1, false);
    }
}

TEST_F (EditorFixture, EscapeTable)
{
    struct Case { const char* name; UploadPanel::Step step; bool armPrint; bool expectedResult; UploadPanel::Step expectedStep; };

    // Escape is unhandled only on the project list. From every other step it returns to
    // selectProject and disarms any print, and the check on isArmed below applies to all cases.
    const Case cases[] = {
        { "project list",     UploadPanel::selectProject,   false, false, UploadPanel::selectProject },
        { "issues",           UploadPanel::reviewIssues,    false, true,  UploadPanel::selectProject },
        { "print, armed",     UploadPanel::printMaster,     true,  true,  UploadPanel::selectProject },
        { "review and upload",UploadPanel::reviewAndUpload, false, true,  UploadPanel::selectProject },
        { "uploading",        UploadPanel::uploading,       false, true,  UploadPanel::selectProject },
    };

    processor.setSessionToken ("tok");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        openEditor();
        uploadPanel().showStep (c.step);

        if (c.armPrint)
            processor.armPrint();

        // Requests are cleared before the key, so the wait below counts only the project load that
        // follows Escape.
        service.clearRequests();
        EXPECT_EQ (editor->keyPressed (escape, editor.get()), c.expectedResult);
        EXPECT_EQ (uploadPanel().getCurrentStep(), c.expectedStep);
        EXPECT_FALSE (processor.isArmed.load());

        if (c.expectedResult)
            EXPECT_TRUE (service.waitForRequests (1, 10000)) << "a fresh project load follows";

        editor.reset();
    }
}

TEST_F (EditorFixture, EscapeWhileRecordingInThePrintStepDropsThePrint)
{
    processor.setSessionToken ("tok");
    openEditor();
    uploadPanel().showStep (UploadPanel::printMaster);
    makeRecording();

    // Unlike Space, Escape while recording in the print step drops the print: both flags end false
    // and the panel goes back to the project list.
    EXPECT_TRUE (editor->keyPressed (escape, editor.get()));
    EXPECT_FALSE (processor.isRecording.load());
    EXPECT_FALSE (processor.isArmed.load());
    EXPECT_EQ (uploadPanel().getCurrentStep(), UploadPanel::selectProject);
}

TEST_F (EditorFixture, ModifiedSpaceAndEscapeAreLeftAlone)
{
    processor.setSessionToken ("tok");
    openEditor();
    uploadPanel().showStep (UploadPanel::printMaster);
    makeRecording();

    // Space and Escape with any modifier, and an unrelated letter, must be left unhandled. After
    // each one, the recording and the print step are checked to be unchanged.
    const juce::KeyPress modifiedKeys[] = {
        { juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0 },
        { juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, 0 },
        { juce::KeyPress::spaceKey, juce::ModifierKeys::altModifier, 0 },
        { juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0 },
        { juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0 },
        { juce::KeyPress ('a') },
    };

    for (const auto& key : modifiedKeys)
    {
        SCOPED_TRACE (key.getTextDescription());
        EXPECT_FALSE (editor->keyPressed (key, editor.get()));
        EXPECT_TRUE (processor.isRecording.load());
        EXPECT_EQ (uploadPanel().getCurrentStep(), UploadPanel::printMaster);
    }
}

TEST_F (EditorFixture, KeysTypedIntoAFocusedTextFieldStayThere)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display to give a text field keyboard focus";

    ignoreXErrors();
    processor.setSessionToken ("tok");
    openEditor();
    editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    uploadPanel().showStep (UploadPanel::printMaster);
    makeRecording();

    auto* search = findComponent<juce::TextEditor> (uploadPanel());
    ASSERT_NE (search, nullptr);
    search->setVisible (true);

    // The window must be mapped before the display lets it take the input focus.
    pumpMessagesUntil ([&] { search->grabKeyboardFocus(); return juce::Component::getCurrentlyFocusedComponent() == search; }, 3000);

    if (juce::Component::getCurrentlyFocusedComponent() != search)
        GTEST_SKIP() << "the display gave no keyboard focus";

    // With the search field focused, the editor leaves both keys unhandled. Typing a space there
    // does not stop the recording, and Escape does not leave the step.
    EXPECT_FALSE (editor->keyPressed (space, editor.get()));
    EXPECT_FALSE (editor->keyPressed (escape, editor.get()));
    EXPECT_TRUE (processor.isRecording.load());
    EXPECT_EQ (uploadPanel().getCurrentStep(), UploadPanel::printMaster);
}
