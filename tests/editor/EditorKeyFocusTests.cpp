// Space and Escape after clicks, with clicks and keys entering through the window's peer as the
// display delivers them. Two ways of holding the editor: as its own window (a plug-in host) and
// inside the top-level window of a standalone program, where a key reaches the editor's key
// handling only while a component inside the editor holds keyboard focus; with none, the key
// goes to the outer window and stops there.

#include "UploadPanelTests.h"
#include "editor/PluginEditor.h"
#include "support/UiTestHelpers.h"
#include "support/XErrors.h"

using namespace kelvaron::test;
using kelvaron::test::uploadPanel::twoProjects;

namespace
{
    const char* const twoIssues = R"([
        { "id": 7, "stateAtVersion": { "description": "Kick too loud",   "status": "OPEN", "closed": false, "color": "#ef4444" } },
        { "id": 8, "stateAtVersion": { "description": "Vocal sibilance", "status": "OPEN", "closed": false, "color": "#22c55e" } }
    ])";

    enum class Holder { ownWindow, standaloneWindow };

    /** The editor inside a component inside a document window, as the standalone program holds it. */
    class StandaloneStyleWindow final : public juce::DocumentWindow
    {
    public:
        explicit StandaloneStyleWindow (juce::Component& editor)
            : DocumentWindow ("Kelvaron", juce::Colours::black, 0)
        {
            content.addAndMakeVisible (editor);
            content.setSize (editor.getWidth(), editor.getHeight());
            setContentNonOwned (&content, true);
        }

        ~StandaloneStyleWindow() override
        {
            clearContentComponent();
        }

        void closeButtonPressed() override {}

    private:
        juce::Component content;
    };

    class EditorKeyFocusTest : public ::testing::TestWithParam<Holder>
    {
    protected:
        using A = UploadPanelTestAccess;

        void SetUp() override
        {
            if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
                GTEST_SKIP() << "needs a display: run under a virtual one";

            ignoreXErrors();
            service.setReply ("GET", "/api/projects/user/mia", ScriptedReply::json (200, twoProjects));
            service.setReply ("GET", "/api/projects/11/versions/3/issues", ScriptedReply::json (200, twoIssues));
            service.setReply ("PATCH", "/api/projects/11/issues/7", ScriptedReply::empty (204));

            processor.setServerUrl (service.getBaseUrl());
            processor.setSessionToken ("tok");
            processor.setUsername ("mia");
        }

        void TearDown() override
        {
            window.reset();
            editor.reset();
            processor.finishPrint();

            // The account lives in the settings file, which later tests of this program read.
            processor.setSessionToken ({});
            processor.setUsername ({});
        }

        /** Opens the editor on the desktop, waits for the project list and for the display to
            hand the window the input focus. */
        void openWindow()
        {
            window.reset();
            editor.reset (dynamic_cast<KelvaronAudioProcessorEditor*> (processor.createEditor()));
            ASSERT_NE (editor, nullptr);

            juce::Component* topLevel = editor.get();

            if (GetParam() == Holder::standaloneWindow)
            {
                window = std::make_unique<StandaloneStyleWindow> (*editor);
                topLevel = window.get();
            }
            else
            {
                editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasTitleBar);
            }

            topLevel->setVisible (true);
            topLevel->toFront (true);

            ASSERT_TRUE (pumpMessagesUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() != nullptr; }))
                << "the display gave the window no keyboard focus";

            ASSERT_TRUE (pumpMessagesUntil ([&] { return A::projectViewport (panel()).isVisible(); }));

            // A focus event of the display can stay unread until other traffic from it arrives,
            // and one read during a click (the window losing and regaining the input focus)
            // undoes the click's focus changes. Repaints bring traffic: go on until the focus
            // has stayed put for a while.
            auto* lastFocused = juce::Component::getCurrentlyFocusedComponent();

            for (int round = 0, quietRounds = 0; round < 200 && quietRounds < 10; ++round)
            {
                topLevel->repaint();
                pumpMessagesFor (20);

                auto* focused = juce::Component::getCurrentlyFocusedComponent();
                quietRounds = (focused == lastFocused) ? quietRounds + 1 : 0;
                lastFocused = focused;
            }
        }

        UploadPanel& panel()    { return *editor->getUploadPanel(); }

        void click (juce::Component& c, juce::Point<int> at)    { clickThroughPeer (c, at); }
        void click (juce::Component& c)                         { clickThroughPeer (c, c.getLocalBounds().getCentre()); }
        bool press (const juce::KeyPress& key)                  { return pressKeyThroughPeer (*editor, key); }

        void clickFirstProjectAndWaitForIssues()
        {
            click (A::projectGrid (panel()), { 100, 34 });
            ASSERT_EQ (panel().getCurrentStep(), UploadPanel::reviewIssues);
            ASSERT_TRUE (pumpMessagesUntil ([&] { return A::issueViewport (panel()).isVisible(); }));
        }

        FakeWebService service;
        KelvaronAudioProcessor processor;
        std::unique_ptr<KelvaronAudioProcessorEditor> editor;
        std::unique_ptr<juce::DocumentWindow> window;
    };

    const juce::KeyPress space (juce::KeyPress::spaceKey, 0, ' ');
    const juce::KeyPress escape (juce::KeyPress::escapeKey);
}

//==============================================================================
TEST_P (EditorKeyFocusTest, SpaceAndEscapeReachTheEditorAfterEveryKindOfClick)
{
    struct Case
    {
        const char* name;
        std::function<void()> clicks;
        juce::KeyPress key;
        UploadPanel::Step expectedStep;
    };

    auto reachPrintStep = [&]
    {
        clickFirstProjectAndWaitForIssues();
        click (A::nextStepButton (panel()));
        ASSERT_EQ (panel().getCurrentStep(), UploadPanel::printMaster);
    };

    const Case cases[] = {
        { "a project row",
          [&] { clickFirstProjectAndWaitForIssues(); },
          escape, UploadPanel::selectProject },

        { "an issue row's resolve zone",
          [&]
          {
              clickFirstProjectAndWaitForIssues();
              auto* row = A::issueList (panel()).getRow (0);
              ASSERT_NE (row, nullptr);
              click (*row, { row->getWidth() - 42, 16 });
              ASSERT_EQ (A::issues (panel())[0].status, "DONE");
          },
          escape, UploadPanel::selectProject },

        { "Next Step, which hides itself",
          reachPrintStep,
          escape, UploadPanel::selectProject },

        { "the print circle",
          [&]
          {
              reachPrintStep();
              click (panel(), A::printButtonArea (panel()).getCentre());
              ASSERT_TRUE (processor.isArmed.load());
          },
          escape, UploadPanel::selectProject },

        { "Back in the print step",
          [&]
          {
              reachPrintStep();
              click (A::backButton (panel()));
              ASSERT_EQ (panel().getCurrentStep(), UploadPanel::reviewIssues);
          },
          escape, UploadPanel::selectProject },

        { "the refresh button (Space is used up in the project list)",
          [&] { click (A::refreshButton (panel())); },
          space, UploadPanel::selectProject },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        openWindow();
        c.clicks();

        if (::testing::Test::HasFatalFailure())
            return;

        EXPECT_TRUE (press (c.key)) << "the key never reached the editor";
        EXPECT_EQ (panel().getCurrentStep(), c.expectedStep);
        EXPECT_FALSE (processor.isArmed.load());
    }
}

TEST_P (EditorKeyFocusTest, AClickedTextFieldKeepsSpaceAndEscape)
{
    openWindow();

    auto& search = A::searchEditor (panel());
    click (search);
    ASSERT_TRUE (search.hasKeyboardFocus (false));
    press (space);
    EXPECT_EQ (search.getText(), " ");

    clickFirstProjectAndWaitForIssues();
    panel().showStep (UploadPanel::reviewAndUpload);

    auto& notes = A::notesEditor (panel());
    click (notes);
    ASSERT_TRUE (notes.hasKeyboardFocus (false));
    press (space);
    press (escape);

    EXPECT_EQ (notes.getText(), " ");
    EXPECT_EQ (panel().getCurrentStep(), UploadPanel::reviewAndUpload) << "Escape in the notes field must not leave the step";
}

INSTANTIATE_TEST_SUITE_P (Holders, EditorKeyFocusTest,
                          ::testing::Values (Holder::ownWindow, Holder::standaloneWindow),
                          [] (const ::testing::TestParamInfo<Holder>& paramInfo)
                          {
                              return paramInfo.param == Holder::ownWindow ? std::string ("OwnWindow")
                                                                     : std::string ("StandaloneWindow");
                          });
