// The print step: arming, the timer, the status line, finishing, and leaving the step, driven
// by a play head of our own, processBlock and the panel's timer callback.

#include "UploadPanelTests.h"
#include "support/UiTestHelpers.h"

using namespace kelvaron::test;
using namespace kelvaron::test::uploadPanel;

namespace
{
    // Separator that the panel puts into the "Loop detected" status text; the table rows build
    // their expected strings with it, so they match the panel's text character for character.
    const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");

    // Print-step fixture. It uses the base fixture's processor, prepared here at 48 kHz with
    // 512-sample blocks. Its helpers walk the panel from idle to armed to recording, then check
    // where a finished or dropped print leaves the panel.
    class UploadPanelPrintTest : public UploadPanelTest
    {
    protected:
        void SetUp() override
        {
            UploadPanelTest::SetUp();
            // processBlock needs a prepared rate for the sample counts below to mean seconds. A
            // test that needs other numbers calls prepareToPlay again, as the clock test does with
            // 44100 Hz and 4410-sample blocks.
            processor->prepareToPlay (48000.0, 512);
        }

        void clickAt (int x, int y)
        {
            // The mouse-down goes straight to the panel's mouseDown at panel coordinates, so the
            // panel's own test against its print square decides what the click does.
            panel->mouseDown (mouseEventAt (*panel, { x, y }));
        }

        /** Project picked, print step shown, idle. */
        void enterPrintStep()
        {
            pickFirstProject();
            // An ASSERT inside a helper returns only from the helper. The calling test carries on,
            // so a failure here is usually followed by further failures in that test.
            A::click (*panel, A::nextStepButton (*panel));
            ASSERT_EQ (panel->getCurrentStep(), UploadPanel::printMaster);
        }

        void arm()
        {
            // (240, 312) lies inside the print square of the 480 x 640 panel. The click arms only
            // while the panel is idle, so callers must not already be armed or recording.
            clickAt (240, 312);
            ASSERT_TRUE (processor->isArmed.load());
        }

        /** From idle in the print step: armed, then the host plays (an 8 s loop when asked). */
        void startRecording (bool withLoop)
        {
            arm();
            // The host starts playing before the loop is set. The loop runs from 0 to 16 quarter
            // notes at 120 bpm, which is 16 x 0.5 s = 8 s, or 384000 samples at 48 kHz.
            playHead.setPlaying (true);

            if (withLoop)
                playHead.setLoop (0.0, 16.0, 120.0);
            else
                playHead.configure (true, false, std::nullopt, 120.0);

            // 4800 samples at 48 kHz is 0.1 s, run as nine 512-sample blocks and one of 192. That
            // gives processBlock enough calls to see the playing host and turn armed into
            // recording.
            runAudio (4800);
            ASSERT_TRUE (processor->isRecording.load());
        }

        // The label that both the timer tick and the step changes write.
        juce::String status()   { return A::printStatusLabel (*panel).getText(); }

        // Expected state after a print was written: the review step, a file with the print prefix
        // that is named in the file label in the primary colour, and a processor that is neither
        // recording nor armed.
        void expectReviewStepWithThePrint()
        {
            EXPECT_EQ (panel->getCurrentStep(), UploadPanel::reviewAndUpload);
            const auto file = A::audioFile (*panel);
            EXPECT_TRUE (file.existsAsFile());
            EXPECT_TRUE (file.getFileName().startsWith ("kelvaron_print_"));
            EXPECT_EQ (A::fileLabel (*panel).getText(), file.getFileName());
            EXPECT_EQ (A::fileLabel (*panel).findColour (juce::Label::textColourId), Palette::textPrimary);
            EXPECT_EQ (A::titleLabel (*panel).getText(), "Review & Upload");
            EXPECT_FALSE (processor->isRecording.load());
            EXPECT_FALSE (processor->isArmed.load());
            // The file is deleted so that later loop iterations and runs start without earlier
            // prints.
            file.deleteFile();
        }

        // Expected state after a print is dropped or nothing was captured: the project list, with
        // its status label showing that a reload has started.
        void expectProjectListReloading()
        {
            EXPECT_EQ (panel->getCurrentStep(), UploadPanel::selectProject);
            EXPECT_TRUE (A::projectStatusLabel (*panel).isVisible());
            EXPECT_EQ (A::projectStatusLabel (*panel).getText(), "Loading projects...");
        }
    };
}

//==============================================================================
TEST (UploadPanelPrintStatus, TextsAndClockFormats)
{
    // The recorded time is in seconds and the loop length in seconds; a negative loop length means
    // that no loop is known.
    struct Row { bool recording, armed; float recorded; double loop; juce::String expected; };
    // 529200 / 44100 is 12 s, shown as 00:12. Recording wins over the loop target even when the
    // target is shorter. 3347190 / 44100 is 75.9 s, shown as 01:15: seconds are cut, not rounded.
    // 6000 s gives 100:00, so minutes go past 99. A loop of 0.0 counts as no loop, and 59.99 is
    // cut to 00:59. Neither recording nor armed gives an empty text.
    const Row rows[] = {
        { true,  false, 529200.0f / 44100.0f, 8.0,  "Recording... 00:12 / 00:08" },
        { true,  true,  (float) (3347190.0f / 44100.0), 8.0, "Recording... 01:15 / 00:08" },
        { true,  false, 12.0f,   -1.0, "Recording master bus... 00:12  (Press Space or Finish to stop)" },
        { true,  false, 6000.0f, -1.0, "Recording master bus... 100:00  (Press Space or Finish to stop)" },
        { true,  false, 59.99f,  0.0,  "Recording master bus... 00:59  (Press Space or Finish to stop)" },
        { false, true,  0.0f,    8.0,  "Loop detected (00:08) " + emDash + " press Play to start printing" },
        { false, true,  0.0f,    6075.9, "Loop detected (101:15) " + emDash + " press Play to start printing" },
        { false, true,  0.0f,    -1.0, "Press Play in your DAW to start printing" },
        { false, false, 3.0f,    8.0,  "" },
        // A host rate of 0 would give endless or undefined lengths: shown as unknown or zero.
        { false, true,  0.0f,    std::numeric_limits<double>::infinity(), "Press Play in your DAW to start printing" },
        { true,  false, std::numeric_limits<float>::quiet_NaN(), -1.0, "Recording master bus... 00:00  (Press Space or Finish to stop)" },
    };

    // makePrintStatusText is static, so the table needs no panel or processor.
    for (const auto& row : rows)
        EXPECT_EQ (UploadPanel::makePrintStatusText (row.recording, row.armed, row.recorded, row.loop), row.expected);
}

TEST_F (UploadPanelPrintTest, TheClockFollowsTheCaptureOnEachTick)
{
    // 4410-sample blocks at 44.1 kHz are tenths of a second. This makes 529200 samples exactly 12
    // s and 3347190 samples 75.9 s.
    processor->prepareToPlay (44100.0, 4410);
    enterPrintStep();
    arm();
    // Just after arming, the click has written its own text. The first tick replaces it with the
    // host-facing text because no loop length is known yet.
    EXPECT_EQ (status(), "Play audio to start printing");

    A::tick (*panel);
    EXPECT_EQ (status(), "Press Play in your DAW to start printing") << "no loop length before the first looped print";

    playHead.setPlaying (true);
    // 120 blocks of 4410 samples, so the tick reads 12 s captured.
    runAudio (529200, 4410);
    A::tick (*panel);
    EXPECT_EQ (status(), "Recording master bus... 00:12  (Press Space or Finish to stop)");

    // Brings the total to 3347190 samples. The tick then shows 01:15 from 75.9 s.
    runAudio (3347190 - 529200, 4410);
    A::tick (*panel);
    EXPECT_EQ (status(), "Recording master bus... 01:15  (Press Space or Finish to stop)");

    A::click (*panel, A::finishPrintButton (*panel));
    expectReviewStepWithThePrint();

    // A looped print at 48 kHz: 16 quarter notes at 120 bpm are 8 s.
    processor->prepareToPlay (48000.0, 512);
    // Try Another Print returns to an idle print step. The host is stopped so that startRecording
    // begins from a stopped transport, as in the other tests.
    A::click (*panel, A::tryAgainButton (*panel));
    playHead.setPlaying (false);
    startRecording (true);
    // Five more seconds at 48 kHz, on top of the 0.1 s run inside startRecording, still reads
    // 00:05 against the 8 s loop.
    runAudio (48000 * 5);
    A::tick (*panel);
    EXPECT_EQ (status(), "Recording... 00:05 / 00:08");
}

//==============================================================================
TEST_F (UploadPanelPrintTest, AClickAnywhereInTheSquareArmsOnlyWhenIdle)
{
    enterPrintStep();

    // These three points lie left of, right of and below the square. Its left and top edges
    // include x 160 and y 232; its right and bottom edges exclude x 320 and y 392.
    clickAt (159, 300);
    clickAt (320, 312);
    clickAt (240, 392);
    EXPECT_FALSE (processor->isArmed.load()) << "outside the square";

    // (160, 232) is the square's top-left corner, outside the drawn circle. Arming there shows
    // that the hit test uses the square, not the circle.
    clickAt (160, 232);
    EXPECT_TRUE (processor->isArmed.load()) << "the corner, outside the drawn circle";
    EXPECT_EQ (status(), "Play audio to start printing");
    EXPECT_TRUE (A::finishPrintButton (*panel).isVisible());
    // Finish Print appears only once the panel is armed, at a fixed place below the square.
    EXPECT_EQ (A::finishPrintButton (*panel).getBounds(), juce::Rectangle<int> (160, 416, 160, 38));

    // A marker text in the label shows whether a later click wrote the status: an ignored click
    // leaves the marker in place.
    A::printStatusLabel (*panel).setText ("unchanged", juce::dontSendNotification);
    clickAt (240, 312);
    EXPECT_EQ (status(), "unchanged") << "armed: ignored";

    playHead.setPlaying (true);
    // One block is enough once armed with the host playing.
    runAudio (512);
    ASSERT_TRUE (processor->isRecording.load());
    clickAt (240, 312);
    EXPECT_EQ (status(), "unchanged") << "recording: ignored";
    EXPECT_TRUE (processor->isRecording.load());
}

TEST_F (UploadPanelPrintTest, ClicksOutsideThePrintStepOrBeforeItsLayoutAreIgnored)
{
    // pickFirstProject leaves the panel in reviewIssues, where a click at the square's place must
    // not arm.
    pickFirstProject();
    clickAt (240, 312);
    EXPECT_FALSE (processor->isArmed.load()) << "reviewIssues";

    // The step without a layout in it yet: the square is still empty.
    UploadPanel fresh (*processor, [] {});
    // The step is written directly, so the panel stays as constructed, with no bounds and no
    // layout.
    A::currentStep (fresh) = UploadPanel::printMaster;
    // An empty rectangle contains no point, so even the click at the origin below cannot land
    // inside it.
    ASSERT_TRUE (A::printButtonArea (fresh).isEmpty());

    const juce::Point<float> origin;
    const auto now = juce::Time::getCurrentTime();
    // A mouse-down at the panel's origin, built from the main mouse source with the panel as both
    // event and originating component.
    fresh.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), origin, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                       &fresh, &fresh, now, origin, now, 1, false));
    EXPECT_FALSE (processor->isArmed.load());
}

//==============================================================================
TEST_F (UploadPanelPrintTest, ArmedThenFinishPrintWithoutSamplesReturnsToTheProjectList)
{
    enterPrintStep();
    arm();
    // Finish Print with no samples disarms the processor, offers no file and drops back to the
    // project list.
    A::click (*panel, A::finishPrintButton (*panel));

    EXPECT_FALSE (processor->isArmed.load());
    EXPECT_EQ (A::audioFile (*panel), juce::File());
    expectProjectListReloading();
}

TEST_F (UploadPanelPrintTest, ArmedThenBackStopsAndReopensTheProject)
{
    enterPrintStep();
    arm();
    // Back while armed disarms the processor and reopens the picked project. Its issues load
    // again, so the issue status label shows "Loading...".
    A::click (*panel, A::backButton (*panel));

    EXPECT_FALSE (processor->isArmed.load());
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::reviewIssues);
    EXPECT_EQ (A::titleLabel (*panel).getText(), "First Song");
    EXPECT_EQ (A::issueStatusLabel (*panel).getText(), "Loading...");
}

TEST_F (UploadPanelPrintTest, ArmedThenEscapeStopsAndShowsTheProjectList)
{
    enterPrintStep();
    arm();
    // handleEscape returns true when it acted on the current step.
    EXPECT_TRUE (panel->handleEscape());
    EXPECT_FALSE (processor->isArmed.load());
    expectProjectListReloading();
}

TEST_F (UploadPanelPrintTest, SpaceWhileArmedDoesNothing)
{
    enterPrintStep();
    arm();
    // finishPrintIfRecording, the Space action, acts only on a running capture. An armed processor
    // stays armed.
    panel->finishPrintIfRecording();
    EXPECT_TRUE (processor->isArmed.load());
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::printMaster);
}

//==============================================================================
TEST_F (UploadPanelPrintTest, TheLoopEndFinishesThePrintOnTheNextTick)
{
    enterPrintStep();
    startRecording (true);
    // 384000 samples at 48 kHz is the 8 s loop, so the processor raises printComplete. Only the
    // next timer tick acts on it.
    runAudio (384000);
    ASSERT_TRUE (processor->printComplete.load());

    A::tick (*panel);
    EXPECT_FALSE (processor->printComplete.load()) << "consumed";
    expectReviewStepWithThePrint();
}

TEST_F (UploadPanelPrintTest, AHostStopWhileRecordingFinishesOnlyInThePrintStep)
{
    enterPrintStep();
    startRecording (false);
    playHead.setPlaying (false);
    // One block lets the processor see the stopped host before the ticks below.
    runAudio (512);
    ASSERT_FALSE (processor->isHostPlaying.load());

    // In another step the host stop is left alone...
    panel->showStep (UploadPanel::reviewIssues);
    // A tick outside the print step leaves the capture running even though the host has stopped.
    A::tick (*panel);
    EXPECT_TRUE (processor->isRecording.load());
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::reviewIssues);

    // ...and in the print step it ends the print.
    panel->showStep (UploadPanel::printMaster);
    A::tick (*panel);
    expectReviewStepWithThePrint();
}

TEST_F (UploadPanelPrintTest, ALoopEndFoundInAnotherStepStillOpensTheReviewStep)
{
    // No project is picked: the review step opens all the same, and the upload then says so.
    panel->showStep (UploadPanel::printMaster);
    // startRecording arms by clicking the square, so the print step must be showing before it is
    // called. The project list is shown only afterwards, while the capture runs.
    startRecording (true);
    panel->showStep (UploadPanel::selectProject);
    runAudio (384000);

    A::tick (*panel);
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::reviewAndUpload);
    EXPECT_TRUE (A::audioFile (*panel).existsAsFile());
    EXPECT_EQ (A::titleLabel (*panel).getText(), "Review & Upload");

    // The review step was reached without a picked project, so Confirm stops at the project check.
    A::click (*panel, A::confirmUploadButton (*panel));
    EXPECT_EQ (A::resultLabel (*panel).getText(), "No project selected.");
    A::audioFile (*panel).deleteFile();
}

TEST_F (UploadPanelPrintTest, FinishPrintOrSpaceWhileRecordingOpensTheReviewStep)
{
    // Each pass starts again through enterPrintStep, whose pickFirstProject replaces the review
    // step left by the previous pass.
    for (int useSpace = 0; useSpace < 2; ++useSpace)
    {
        SCOPED_TRACE (useSpace ? "Space" : "Finish Print");
        enterPrintStep();
        startRecording (false);
        // A further 0.1 s of samples, so the print has content to write.
        runAudio (4800);

        if (useSpace)
            panel->finishPrintIfRecording();
        else
            A::click (*panel, A::finishPrintButton (*panel));

        expectReviewStepWithThePrint();
    }
}

TEST_F (UploadPanelPrintTest, APrintThatCannotBeWrittenKeepsThePrintStepAndSaysSo)
{
    // Every way a print can end. Each must fail the same way when the file cannot be created.
    enum class Finish { button, space, loopEnd, hostStop, loopEndInAnotherStep };

    const std::pair<Finish, const char*> ways[] =
    {
        { Finish::button,               "Finish Print" },
        { Finish::space,                "Space" },
        { Finish::loopEnd,              "the loop end" },
        { Finish::hostStop,             "the host stopping" },
        { Finish::loopEndInAnotherStep, "the loop end while the project list is shown" },
    };

    // A temporary folder that does not exist: nothing can be created in it.
    const ScopedEnvironmentVariable tmpdir ("TMPDIR", getSandboxHome().getChildFile ("no-such-folder").getFullPathName());

    // Each pass ends disarmed in the project list, so the next enterPrintStep can pick the project
    // again.
    for (const auto& [way, what] : ways)
    {
        SCOPED_TRACE (what);
        enterPrintStep();
        // Only the loop-end ways need the 8 s loop, whose end 384000 samples reach.
        startRecording (way == Finish::loopEnd || way == Finish::loopEndInAnotherStep);

        switch (way)
        {
            case Finish::button:    A::click (*panel, A::finishPrintButton (*panel)); break;
            case Finish::space:     panel->finishPrintIfRecording(); break;
            case Finish::loopEnd:   runAudio (384000); A::tick (*panel); break;
            // The stopped host needs one block to be seen, and then a tick to end the print.
            case Finish::hostStop:  playHead.setPlaying (false); runAudio (512); A::tick (*panel); break;

            case Finish::loopEndInAnotherStep:
                panel->showStep (UploadPanel::selectProject);
                runAudio (384000);
                A::tick (*panel);
                break;
        }

        // On a failed write the panel goes to the print step even when the loop end came while the
        // project list was shown.
        EXPECT_EQ (panel->getCurrentStep(), UploadPanel::printMaster);
        EXPECT_EQ (status(), "Could not write the print file.");
        EXPECT_EQ (A::titleLabel (*panel).getText(), "Print Master");
        EXPECT_FALSE (A::finishPrintButton (*panel).isVisible());
        EXPECT_EQ (A::audioFile (*panel), juce::File()) << "nothing is offered for upload";
        EXPECT_FALSE (processor->isRecording.load());
        EXPECT_FALSE (processor->isArmed.load());

        // The status stays while idle, and the circle arms the next print.
        A::tick (*panel);
        EXPECT_EQ (status(), "Could not write the print file.");
        // The host is stopped so that the next arm leaves the processor armed and idle, and the
        // next pass's startRecording starts it again.
        playHead.setPlaying (false);
        arm();
        EXPECT_EQ (status(), "Play audio to start printing");
        // Finish Print with nothing captured returns to the project list, where the next pass
        // begins.
        A::click (*panel, A::finishPrintButton (*panel));
    }
}

TEST_F (UploadPanelPrintTest, SpaceOutsideThePrintStepDoesNotFinish)
{
    enterPrintStep();
    startRecording (false);
    panel->showStep (UploadPanel::reviewIssues);
    // Space outside the print step leaves the capture running.
    panel->finishPrintIfRecording();
    EXPECT_TRUE (processor->isRecording.load());
}

TEST_F (UploadPanelPrintTest, BackOrEscapeWhileRecordingDropsThePrint)
{
    enterPrintStep();
    startRecording (false);
    // Back while recording stops the capture and offers no file.
    A::click (*panel, A::backButton (*panel));
    EXPECT_FALSE (processor->isRecording.load());
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::reviewIssues);
    EXPECT_EQ (A::audioFile (*panel), juce::File()) << "not offered for upload";

    // Next Step from the reopened project returns to the print step for the Escape half.
    A::click (*panel, A::nextStepButton (*panel));
    startRecording (false);
    EXPECT_TRUE (panel->handleEscape());
    EXPECT_FALSE (processor->isRecording.load());
    EXPECT_EQ (A::audioFile (*panel), juce::File());
    expectProjectListReloading();
}

TEST_F (UploadPanelPrintTest, TryAnotherPrintAndBackLeadFromReviewToAnIdlePrintStep)
{
    // Both buttons must lead to the same idle print step.
    for (auto* which : { "tryAgain", "back" })
    {
        SCOPED_TRACE (which);
        enterPrintStep();
        startRecording (false);
        A::click (*panel, A::finishPrintButton (*panel));
        ASSERT_EQ (panel->getCurrentStep(), UploadPanel::reviewAndUpload);
        const auto file = A::audioFile (*panel);

        // A throwaway title shows that returning to the print step writes it again.
        A::titleLabel (*panel).setText ("x", juce::dontSendNotification);
        A::click (*panel, juce::String (which) == "back" ? static_cast<juce::Button&> (A::backButton (*panel))
                                                         : static_cast<juce::Button&> (A::tryAgainButton (*panel)));

        EXPECT_EQ (panel->getCurrentStep(), UploadPanel::printMaster);
        EXPECT_EQ (A::titleLabel (*panel).getText(), "Print Master");
        EXPECT_EQ (status(), "Set a loop in your DAW, then click Print Master Now.");
        EXPECT_FALSE (A::finishPrintButton (*panel).isVisible());
        // The earlier print stays set until a new one replaces it.
        EXPECT_EQ (A::audioFile (*panel), file) << "kept until the next print";
        EXPECT_FALSE (processor->isArmed.load());
        file.deleteFile();
    }
}

TEST_F (UploadPanelPrintTest, ThePrintStepKeepsItsTitleWithoutAValidProject)
{
    // reviewIssues is shown with no project picked. Next still enters the print step but leaves
    // the title as it was.
    panel->showStep (UploadPanel::reviewIssues);
    A::titleLabel (*panel).setText ("kept", juce::dontSendNotification);
    A::click (*panel, A::nextStepButton (*panel));
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::printMaster);
    EXPECT_EQ (A::titleLabel (*panel).getText(), "kept");
}

TEST_F (UploadPanelPrintTest, ArmingAgainDoesNotAnnounceThePreviousLoopLength)
{
    enterPrintStep();
    startRecording (true);
    runAudio (384000);
    A::tick (*panel);
    ASSERT_EQ (panel->getCurrentStep(), UploadPanel::reviewAndUpload);
    A::audioFile (*panel).deleteFile();

    // After Try Another Print the processor's target length reads -1, so the tick shows the
    // no-loop text and not the earlier 8 s.
    A::click (*panel, A::tryAgainButton (*panel));
    playHead.setPlaying (false);
    arm();
    A::tick (*panel);
    EXPECT_EQ (status(), "Press Play in your DAW to start printing");
    EXPECT_EQ (processor->getTargetLengthSeconds(), -1.0);

    // The length is measured again when this capture starts.
    playHead.setPlaying (true);
    // 8 quarter notes at 120 bpm is 4 s. One 512-sample block measures the loop, and at 48 kHz so
    // few samples still read 00:00.
    playHead.setLoop (0.0, 8.0, 120.0);
    runAudio (512);
    A::tick (*panel);
    EXPECT_EQ (status(), "Recording... 00:00 / 00:04");
}

TEST_F (UploadPanelPrintTest, EnteringThePrintStepDuringAPrintFollowsIt)
{
    // The capture is armed on the processor itself and runs 3 s before the panel reaches the print
    // step.
    processor->armPrint();
    playHead.setPlaying (true);
    runAudio (48000 * 3);
    ASSERT_TRUE (processor->isRecording.load());

    pickFirstProject();
    A::click (*panel, A::nextStepButton (*panel));
    // Finish Print is not made visible when the step is entered during a running capture.
    EXPECT_FALSE (A::finishPrintButton (*panel).isVisible());

    A::printStatusLabel (*panel).setText ("before", juce::dontSendNotification);
    // A click on the square during a capture is ignored, so the marker text stays.
    clickAt (240, 312);
    EXPECT_EQ (status(), "before") << "the click is ignored";

    A::tick (*panel);
    // The tick picks up the capture started outside the panel: 144000 samples at 48 kHz is 00:03.
    EXPECT_EQ (status(), "Recording master bus... 00:03  (Press Space or Finish to stop)");

    panel->finishPrintIfRecording();
    expectReviewStepWithThePrint();
}

TEST_F (UploadPanelPrintTest, EscapeAndBackOutsideThePrintStep)
{
    panel->showStep (UploadPanel::selectProject);
    // Escape in the project list returns false and starts no reload.
    EXPECT_FALSE (panel->handleEscape());
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::selectProject);
    EXPECT_FALSE (A::projectStatusLabel (*panel).isVisible()) << "nothing reloaded";

    // In every other step outside printing, Escape returns to the project list and reloads it.
    for (auto step : { UploadPanel::reviewIssues, UploadPanel::reviewAndUpload, UploadPanel::uploading })
    {
        panel->showStep (step);
        EXPECT_TRUE (panel->handleEscape()) << step;
        expectProjectListReloading();
    }

    // Back in an idle print step goes to the project's issues.
    enterPrintStep();
    A::click (*panel, A::backButton (*panel));
    EXPECT_EQ (panel->getCurrentStep(), UploadPanel::reviewIssues);
}

//==============================================================================
TEST_F (UploadPanelPrintTest, TheAnimationAdvancesOnlyWhileSomethingRuns)
{
    enterPrintStep();
    // The phase is set directly. An idle print step leaves it alone on a tick.
    A::animationPhase (*panel) = 0.5f;
    A::tick (*panel);
    EXPECT_EQ (A::animationPhase (*panel), 0.5f) << "idle";

    arm();
    // Each tick adds 0.033 and wraps below 1: 0.99 + 0.033 = 1.023 becomes 0.023.
    A::animationPhase (*panel) = 0.99f;
    A::tick (*panel);
    EXPECT_FLOAT_EQ (A::animationPhase (*panel), 0.99f + 0.033f - 1.0f) << "wraps below 1";

    // finishPrint ends the armed state, so only the uploading step now advances the phase.
    processor->finishPrint();
    panel->showStep (UploadPanel::uploading);
    A::animationPhase (*panel) = 0.0f;
    A::tick (*panel);
    EXPECT_FLOAT_EQ (A::animationPhase (*panel), 0.033f) << "uploading step";

    panel->showStep (UploadPanel::selectProject);
    // An upload marked as running advances the phase even behind the project list: 0.033 + 0.033 =
    // 0.066.
    A::isUploading (*panel) = true;
    A::tick (*panel);
    EXPECT_FLOAT_EQ (A::animationPhase (*panel), 0.066f) << "an upload running behind the project list";
}

TEST_F (UploadPanelPrintTest, PrintCompleteIsConsumedInAnyStep)
{
    panel->showStep (UploadPanel::reviewAndUpload);
    // printComplete raised with nothing captured: a tick consumes it in any step, and with no
    // samples it goes to the project list.
    processor->printComplete.store (true);
    A::tick (*panel);

    EXPECT_FALSE (processor->printComplete.load());
    expectProjectListReloading();   // nothing was captured, so no file
}
