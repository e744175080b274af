/*
 * Runs the print step. A click on the idle circle arms a capture. A timer polls the processor to
 * animate the circle, update the status line, and end the capture when the host stops or the
 * processor reports completion. finishPrint sends the result to one of three places: the review
 * step, a failure message, or the project list. The back and Escape routes stop an armed or
 * running capture through the processor before leaving.
 */
#include "editor/UploadPanel.h"

#include "editor/Palette.h"
#include "processor/PluginProcessor.h"

#include <cmath>

namespace
{
    // A non-finite clock (no sample rate yet) shows as zero rather than converting a NaN or an
    // infinity to int, which is undefined.
    int wholePart (double value)
    {
        if (! std::isfinite (value))
            return 0;

        // Clamps huge values: 1e12 becomes 2147483647.
        return (int) juce::jlimit (-2147483647.0, 2147483647.0, value);
    }
}

//==============================================================================
juce::String UploadPanel::makePrintStatusText (bool recording, bool armed, float recordedSeconds, double loopSeconds)
{
    // Minutes and seconds are truncated. For example, 125.7 s becomes 2 and 5, shown as 02:05.
    const bool loopKnown = loopSeconds > 0.0 && std::isfinite (loopSeconds);
    const auto loopMinutes = wholePart (loopSeconds / 60.0);
    const auto loopSecondsPart = wholePart (std::fmod (loopSeconds, 60.0));

    if (recording)
    {
        // 61.9 recorded seconds shows as 01:01.
        const auto minutes = wholePart (recordedSeconds / 60.0f);
        const auto seconds = wholePart (std::fmod (recordedSeconds, 60.0f));

        if (loopKnown)
            return juce::String::formatted ("Recording... %02d:%02d / %02d:%02d", minutes, seconds, loopMinutes, loopSecondsPart);

        return juce::String::formatted ("Recording master bus... %02d:%02d  (Press Space or Finish to stop)", minutes, seconds);
    }

    if (armed)
    {
        if (loopKnown)
            return juce::String::formatted ("Loop detected (%02d:%02d) ", loopMinutes, loopSecondsPart)
                 + juce::String::fromUTF8 ("\xe2\x80\x94")
                 + " press Play to start printing";

        return "Press Play in your DAW to start printing";
    }

    // The timer calls this only while recording or armed, so the empty result is there for other
    // callers.
    return {};
}

//==============================================================================
void UploadPanel::mouseDown (const juce::MouseEvent& event)
{
    // Clicks are ignored off the print step, while a capture is armed or running, or before the
    // layout has sized the circle.
    if (currentStep != printMaster
         || processor.isRecording.load()
         || processor.isArmed.load()
         || printButtonArea.getWidth() <= 0
         || printButtonArea.getHeight() <= 0)
        return;

    // The whole square counts, its corners outside the drawn circle included.
    if (printButtonArea.contains (event.getEventRelativeTo (this).getPosition()))
        armPrint();
}

void UploadPanel::armPrint()
{
    // The loop length is measured only when a capture starts, so the value still stored is the
    // previous print's and would be announced as this loop's. Clearing it while the processor is
    // idle (the audio thread writes it only once armed) shows the generic text instead.
    processor.targetSamples.store (-1);
    processor.armPrint();

    // This shows at once; the next timer tick replaces it with makePrintStatusText's line.
    printStatusLabel.setText ("Play audio to start printing", juce::dontSendNotification);
    finishPrintButton.setVisible (true);
    // Lays out again for the finish button that has just been shown.
    resized();
    repaint();
}

//==============================================================================
void UploadPanel::timerCallback()
{
    if (processor.isRecording.load() || processor.isArmed.load() || isUploading || currentStep == uploading)
    {
        // The phase wraps at 1, so one full pulse takes about 30 ticks.
        animationPhase += 0.033f;

        if (animationPhase >= 1.0f)
            animationPhase -= 1.0f;

        repaint();
    }

    // The host stopping playback ends a running capture automatically; returning skips a status
    // update for a capture that is already over.
    if (currentStep == printMaster && processor.isRecording.load() && ! processor.isHostPlaying.load())
    {
        finishPrint();
        return;
    }

    // exchange consumes the completion flag, so one completion finishes the print only once. This
    // check runs whatever step is shown.
    if (processor.printComplete.exchange (false))
    {
        finishPrint();
        return;
    }

    if (currentStep == printMaster)
    {
        const bool recording = processor.isRecording.load();
        const bool armed = processor.isArmed.load();

        if (recording || armed)
        {
            printStatusLabel.setText (makePrintStatusText (recording, armed,
                                                           processor.getRecordedSeconds(),
                                                           processor.getTargetLengthSeconds()),
                                      juce::dontSendNotification);
            repaint();
        }
    }
}

//==============================================================================
void UploadPanel::finishPrint()
{
    // A write error shows the failure; no file shows the project list again.
    auto writeResult = juce::Result::ok();
    const auto file = processor.finishPrint (&writeResult);

    if (writeResult.failed())
        showPrintFailure();
    else if (file.existsAsFile())
        showReviewStep (file);
    else
        backToProjects();
}

void UploadPanel::showPrintFailure()
{
    // The capture is gone with the file; the idle print step lets the user arm again at once.
    showPrintStep();
    // Set after showPrintStep, which puts in the default prompt.
    printStatusLabel.setText ("Could not write the print file.", juce::dontSendNotification);
}

void UploadPanel::finishPrintIfRecording()
{
    // Space only ends a running capture; an armed one stays armed.
    if (currentStep == printMaster && processor.isRecording.load())
        finishPrint();
}

void UploadPanel::showReviewStep (const juce::File& file)
{
    audioFile = file;
    fileLabel.setText (file.getFileName(), juce::dontSendNotification);
    fileLabel.setColour (juce::Label::textColourId, Palette::textPrimary);
    titleLabel.setText ("Review & Upload", juce::dontSendNotification);
    showStep (reviewAndUpload);
}

void UploadPanel::showPrintStep()
{
    // Without a valid project the previous title stays.
    if (isValidProjectIndex (selectedProjectIndex))
        titleLabel.setText ("Print Master", juce::dontSendNotification);

    printStatusLabel.setText ("Set a loop in your DAW, then click Print Master Now.", juce::dontSendNotification);
    showStep (printMaster);
}

void UploadPanel::stopPrintAndDropFile()
{
    // The file this returns is not kept, so the capture is never offered for upload.
    if (processor.isRecording.load() || processor.isArmed.load())
        processor.finishPrint();
}

void UploadPanel::leavePrintStep()
{
    stopPrintAndDropFile();
    // Reopening the project loads its issues again.
    openSelectedProject();
}

bool UploadPanel::handleEscape()
{
    // Returning false leaves Escape to the editor on the project list.
    if (currentStep == selectProject)
        return false;

    if (currentStep == printMaster)
        stopPrintAndDropFile();

    // Every other step, uploading included, goes back to the list; the upload's cancel flag is not
    // set here.
    backToProjects();
    return true;
}
