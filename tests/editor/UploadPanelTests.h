#pragma once

// Shared by the upload panel's test files: reach into the panel, a fixture with a processor
// whose client points at a dead port, the shared play head and pixel helpers.

#include "editor/KelvaronLookAndFeel.h"
#include "editor/Palette.h"
#include "editor/UploadPanel.h"
#include "processor/PluginProcessor.h"
#include "fakeservice/FakeWebService.h"
#include "support/TestEnvironment.h"
#include "support/TestPlayHead.h"

#include <gtest/gtest.h>

#include <memory>

//==============================================================================
struct UploadPanelTestAccess
{
   #define KELVARON_UPLOAD_PANEL_MEMBER(name) \
    static auto& name (UploadPanel& p) { return p.name; }

    KELVARON_UPLOAD_PANEL_MEMBER (currentStep)
    KELVARON_UPLOAD_PANEL_MEMBER (selectedProjectIndex)
    KELVARON_UPLOAD_PANEL_MEMBER (projects)
    KELVARON_UPLOAD_PANEL_MEMBER (lastProjectLoadNumber)
    KELVARON_UPLOAD_PANEL_MEMBER (issues)
    KELVARON_UPLOAD_PANEL_MEMBER (lastIssueLoadNumber)
    KELVARON_UPLOAD_PANEL_MEMBER (currentProjectId)
    KELVARON_UPLOAD_PANEL_MEMBER (audioFile)
    KELVARON_UPLOAD_PANEL_MEMBER (animationPhase)
    KELVARON_UPLOAD_PANEL_MEMBER (uploadSucceeded)
    KELVARON_UPLOAD_PANEL_MEMBER (cancelUpload)
    KELVARON_UPLOAD_PANEL_MEMBER (isUploading)
    KELVARON_UPLOAD_PANEL_MEMBER (uploadProgress)
    KELVARON_UPLOAD_PANEL_MEMBER (printButtonArea)
    KELVARON_UPLOAD_PANEL_MEMBER (printHoverShown)

    KELVARON_UPLOAD_PANEL_MEMBER (userLabel)
    KELVARON_UPLOAD_PANEL_MEMBER (signOutButton)
    KELVARON_UPLOAD_PANEL_MEMBER (backButton)
    KELVARON_UPLOAD_PANEL_MEMBER (titleLabel)
    KELVARON_UPLOAD_PANEL_MEMBER (searchEditor)
    KELVARON_UPLOAD_PANEL_MEMBER (refreshButton)
    KELVARON_UPLOAD_PANEL_MEMBER (projectGrid)
    KELVARON_UPLOAD_PANEL_MEMBER (projectViewport)
    KELVARON_UPLOAD_PANEL_MEMBER (projectStatusLabel)
    KELVARON_UPLOAD_PANEL_MEMBER (issueList)
    KELVARON_UPLOAD_PANEL_MEMBER (issueViewport)
    KELVARON_UPLOAD_PANEL_MEMBER (issueStatusLabel)
    KELVARON_UPLOAD_PANEL_MEMBER (nextStepButton)
    KELVARON_UPLOAD_PANEL_MEMBER (printStatusLabel)
    KELVARON_UPLOAD_PANEL_MEMBER (finishPrintButton)
    KELVARON_UPLOAD_PANEL_MEMBER (fileLabel)
    KELVARON_UPLOAD_PANEL_MEMBER (browseButton)
    KELVARON_UPLOAD_PANEL_MEMBER (previewButton)
    KELVARON_UPLOAD_PANEL_MEMBER (notesLabel)
    KELVARON_UPLOAD_PANEL_MEMBER (notesEditor)
    KELVARON_UPLOAD_PANEL_MEMBER (tryAgainButton)
    KELVARON_UPLOAD_PANEL_MEMBER (confirmUploadButton)
    KELVARON_UPLOAD_PANEL_MEMBER (resultLabel)
    KELVARON_UPLOAD_PANEL_MEMBER (backToProjectsButton)
    KELVARON_UPLOAD_PANEL_MEMBER (progressBar)
    KELVARON_UPLOAD_PANEL_MEMBER (fileChooser)

   #undef KELVARON_UPLOAD_PANEL_MEMBER

    static void click (UploadPanel& p, juce::Button& b)                  { p.buttonClicked (&b); }
    static void tick (UploadPanel& p)                                    { p.timerCallback(); }
    static void selectProjectAt (UploadPanel& p, int index)              { p.projectSelected (index); }
    static void changeIssueStatus (UploadPanel& p, int projectId, int issueId, const juce::String& s)
    {
        p.issueList.onStatusChange (projectId, issueId, s);
    }
    static void useChosenAudioFile (UploadPanel& p, const juce::File& f) { p.useChosenAudioFile (f); }
    static std::unique_ptr<juce::FileChooser> makeChooser (UploadPanel& p, const juce::File& f) { return p.makeAudioFileChooser (f); }
};

// Kept in a namespace of their own: other test files have helpers of the same names, and two
// inline definitions of one name would silently share a single body.
namespace kelvaron::test::uploadPanel
{
    /** The service's answer for a user with two projects: the first with a version 3, the
        second with none. */
    inline constexpr const char* twoProjects = R"([
        { "id": 11, "songName": "First Song",  "slug": "first-song",  "versions": [ { "versionNumber": 3 } ] },
        { "id": 22, "songName": "Second Song", "slug": "second-song", "versions": [] }
    ])";

    //==============================================================================
    /** A processor (client aimed at a port where nothing listens, so stray loads fail fast)
        and a 480 x 640 upload panel with the look-and-feel installed, not yet shown. */
    class UploadPanelTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            processor = std::make_unique<KelvaronAudioProcessor>();
            processor->apiClient.setServerUrl (getUnreachableBaseUrl());
            playHead.configure (true, false, std::nullopt, 120.0);
            processor->setPlayHead (&playHead);
            panel = std::make_unique<UploadPanel> (*processor, [this] { ++signOutCalls; });
            panel->setLookAndFeel (&lookAndFeel);
            // Far from any screen position, so that a pointer moved by another test on the same
            // display never lies over the print circle; only the hover test brings it back.
            panel->setBounds (20000, 20000, 480, 640);
        }

        void TearDown() override
        {
            if (panel != nullptr)
                panel->setLookAndFeel (nullptr);

            panel.reset();

            if (processor != nullptr)
                processor->setPlayHead (nullptr);

            processor.reset();
        }

        using A = UploadPanelTestAccess;

        /** Two projects, the first one picked: the panel ends in reviewIssues with no issues. */
        void pickFirstProject()
        {
            panel->showStep (UploadPanel::selectProject);
            panel->handleProjectsLoaded (A::lastProjectLoadNumber (*panel), { makeProject (11, "First Song", 3), makeProject (22, "Second Song", 1) }, {});
            A::selectProjectAt (*panel, 0);
        }

        static ProjectInfo makeProject (int id, const juce::String& name, int version)
        {
            ProjectInfo p;
            p.id = id;
            p.songName = name;
            p.slug = name.toLowerCase().replaceCharacter (' ', '-');
            p.versionNumber = version;
            return p;
        }

        static juce::Array<IssueInfo> makeIssues (int count)
        {
            juce::Array<IssueInfo> list;

            for (int i = 0; i < count; ++i)
            {
                IssueInfo issue;
                issue.id = 100 + i;
                issue.description = "Issue " + juce::String (i);
                issue.status = "OPEN";
                issue.color = "#22c55e";
                list.add (issue);
            }

            return list;
        }

        /** Runs blocks of the given size through processBlock, as the host would. */
        void runAudio (int numSamples, int blockSize = 512, float level = 0.25f)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;

            while (numSamples > 0)
            {
                const auto n = juce::jmin (blockSize, numSamples);
                buffer.setSize (2, n, false, false, true);

                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, n);

                processor->processBlock (buffer, midi);
                numSamples -= n;
            }
        }

        juce::Image snapshot()
        {
            return panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
        }

        KelvaronLookAndFeel lookAndFeel;
        TestPlayHead playHead;
        std::unique_ptr<KelvaronAudioProcessor> processor;
        std::unique_ptr<UploadPanel> panel;
        int signOutCalls = 0;
    };

    //==============================================================================
    /** The pixel that JUCE's renderer gives for the colours filled one over the other. */
    inline juce::Colour blended (std::initializer_list<juce::Colour> layers)
    {
        juce::Image image (juce::Image::ARGB, 1, 1, true);

        {
            juce::Graphics g (image);

            for (auto c : layers)
            {
                g.setColour (c);
                g.fillRect (0, 0, 1, 1);
            }
        }

        return image.getPixelAt (0, 0);
    }

    /** True when every channel differs by at most the tolerance: for pixels on a stroked
        curve, whose coverage may fall a step short of full. */
    inline bool isNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
    {
        return std::abs ((int) actual.getRed()   - (int) expected.getRed())   <= tolerance
            && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
            && std::abs ((int) actual.getBlue()  - (int) expected.getBlue())  <= tolerance
            && std::abs ((int) actual.getAlpha() - (int) expected.getAlpha()) <= tolerance;
    }

    inline juce::String argb (juce::Colour c)     { return "0x" + c.toDisplayString (true).toLowerCase(); }
}
