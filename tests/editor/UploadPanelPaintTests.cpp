// The upload panel's drawing, probed pixel by pixel on off-screen renders.

#include "UploadPanelTests.h"

using namespace kelvaron::test;
using namespace kelvaron::test::uploadPanel;

namespace
{
    // The print circle is centred on (240, 312) in a 480 x 640 panel; the uploading dot on (240, 300).
    constexpr int circleX = 240, circleY = 312, dotX = 240, dotY = 300;

    // Inside the logo's dark rounded square in the header, above its bars; left of the Back
    // button's top edge, so it shows the header band when the logo is not drawn.
    constexpr int headerLogoX = 40, headerLogoY = 15;

    // Counts the pixels in the area whose green channel exceeds the threshold, using green as a
    // measure of brightness; the right and bottom edges are excluded.
    int brightPixelsIn (const juce::Image& image, juce::Rectangle<int> area, int threshold)
    {
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getGreen() > threshold)
                    ++count;

        return count;
    }

    // One row per animation phase: the expected fill alphas for the recording circle, the armed
    // circle and the uploading dot, plus the circle's base radius r0 and the dot's radius.
    struct PhaseRow
    {
        // Phase 0.25 gives the largest values and 0.75 the smallest, symmetric about phase 0: r0
        // is 85 ± 5 and the dot radius is 14 ± 2.
        float phase;
        // At phases 0 and 0.25, the recording and dot bytes match what the alpha test gives for
        // 0.18, 0.28, 0.45 and 0.6, and the dot's 0x4c at 0.75 matches 0.3.
        juce::uint8 recordingAlpha, armedAlpha, dotAlpha;
        int r0, dotRadius;
    };

    // The worked examples at three points of the pulse.
    const PhaseRow phaseRows[] = {
        { 0.0f,  0x2e, 0x1f, 0x73, 85, 14 },
        { 0.25f, 0x47, 0x29, 0x99, 90, 16 },
        { 0.75f, 0x14, 0x14, 0x4c, 80, 12 },
    };
}

//==============================================================================
TEST (UploadPanelAlpha, FractionsBecomeTheNearestByteWithHalvesToEven)
{
    // Each row pairs a fraction with the byte from fraction x 255 rounded to the nearest value:
    // 0.12 x 255 = 30.6 gives 31 (0x1f), and 0.6 x 255 = 153 (0x99).
    struct Row { float fraction; int expected; };
    const Row rows[] = {
        { 0.06f, 0x0f }, { 0.12f, 0x1f }, { 0.6f, 0x99 },
        { 0.3f, 0x4c },                 // 76.5 -> 76, the even neighbour
        { 0.18f, 0x2e }, { 0.28f, 0x47 }, { 0.45f, 0x73 },
        { 0.0f, 0 }, { -0.5f, 0 }, { 1.0f, 255 }, { 3.0f, 255 },
    };

    // Fractions below 0 give 0 and fractions above 1 give 255, as the -0.5 and 3.0 rows show.
    for (const auto& row : rows)
        EXPECT_EQ ((int) UploadPanel::alphaByteFor (row.fraction), row.expected) << row.fraction;
}

//==============================================================================
TEST_F (UploadPanelTest, HeaderBandSeparatorAndLogoOnlyWhileBackIsHidden)
{
    // The logo is drawn in the steps where Back is hidden, project selection and uploading,
    // neither of which shows the back button.
    struct Row { UploadPanel::Step step; bool logo; };
    const Row rows[] = {
        { UploadPanel::selectProject,   true },
        { UploadPanel::reviewIssues,    false },
        { UploadPanel::printMaster,     false },
        { UploadPanel::reviewAndUpload, false },
        { UploadPanel::uploading,       true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ((int) row.step);
        panel->showStep (row.step);
        const auto image = snapshot();

        // Three probes down column 474, right of every header control: the band at y 50, the
        // separator at 56 and the body at 60.
        EXPECT_EQ (argb (image.getPixelAt (474, 50)), argb (Palette::surface)) << "header band";
        EXPECT_EQ (argb (image.getPixelAt (474, 60)), argb (Palette::background)) << "below the separator";
        EXPECT_NE (argb (image.getPixelAt (474, 56)), argb (Palette::background)) << "separator";

        if (row.logo)
        {
            EXPECT_EQ (argb (image.getPixelAt (headerLogoX, headerLogoY)), "0xff09090b") << "the logo's dark square";
            // The product name is drawn where the title label sits in other steps; more than 10
            // pixels with green above 0xc0 count as its text.
            EXPECT_GT (brightPixelsIn (image, { 92, 16, 30, 24 }, 0xc0), 10) << "the product name";
        }
        else
        {
            // Without the logo, the probe point shows the plain header band.
            EXPECT_EQ (argb (image.getPixelAt (headerLogoX, headerLogoY)), argb (Palette::surface));
            EXPECT_EQ (brightPixelsIn (image, { 92, 16, 30, 24 }, 0xc0), 0);
        }
    }
}

TEST_F (UploadPanelTest, IdlePrintCircleWithoutHover)
{
    panel->showStep (UploadPanel::printMaster);
    const auto image = snapshot();

    // Expected colours are built by layering palette colours over the background in drawing order,
    // so they follow any palette change.
    const auto faintFill = blended ({ Palette::background, Palette::textMuted.withAlpha ((juce::uint8) 0x0f) });
    // 62 px above the centre lies inside the circle's fill.
    EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - 62)), argb (faintFill)) << "fill at alpha 0x0f";
    // 79 px above the centre lies on the ring, drawn in the border colour beneath the translucent
    // fill.
    EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - 79)),
               argb (blended ({ Palette::background, Palette::border, Palette::textMuted.withAlpha ((juce::uint8) 0x0f) })))
        << "ring in the border colour under the fill";

    // The point (250, 290) falls inside the 48-px logo at (216, 288), which is centred on x 240.
    EXPECT_EQ (argb (image.getPixelAt (250, 290)), "0xff09090b") << "48 x 48 logo at (216, 288)";
    EXPECT_GT (image.getPixelAt (240, 320).getGreen(), 0x90) << "the logo's stem";
    // The idle text is drawn below the circle; more than 10 pixels brighter than 0x60 in this
    // strip count as that text.
    EXPECT_GT (brightPixelsIn (image, { 160, 334, 160, 20 }, 0x60), 10) << "Print Master Now";
    // 100 px above the centre is y 212, above the square's top at 232, so only the background
    // shows there.
    EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - 100)), argb (Palette::background)) << "nothing outside the square";
}

TEST_F (UploadPanelTest, IdlePrintCircleHoverIsDecidedWhenPainted)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "needs a display to place the pointer";

    // The panel has no window: at (0, 0) its own coordinates are screen coordinates.
    panel->setTopLeftPosition (0, 0);
    panel->showStep (UploadPanel::printMaster);

    // The display may be shared with other tests that move the pointer too: a render counts
    // only when the pointer stayed where it was put for the whole of it.
    auto renderWithPointerAt = [this] (int x, int y, juce::Image& image)
    {
        // Up to five attempts; an attempt counts only when the pointer is at the point both before
        // and after the render.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            juce::Desktop::setMousePosition ({ x, y });

            if (juce::Desktop::getMousePosition() != juce::Point<int> (x, y))
                continue;

            image = snapshot();

            if (juce::Desktop::getMousePosition() == juce::Point<int> (x, y))
                return true;
        }

        return false;
    };

    const auto faint = blended ({ Palette::background, Palette::textMuted.withAlpha ((juce::uint8) 0x0f) });
    const auto lit   = blended ({ Palette::background, Palette::textMuted.withAlpha ((juce::uint8) 0x1f) });
    // The hovered ring uses the border brightened by 0.2; this line pins that value, which the
    // ring expectation below uses as a literal.
    EXPECT_EQ (argb (Palette::border.brighter (0.2f)), "0xff5f5f64");

    juce::Image image;

    if (! renderWithPointerAt (circleX, circleY, image))
        GTEST_SKIP() << "the display does not keep its pointer where it is put";

    // With the pointer on the centre, the fill alpha rises from 0x0f to 0x1f and the ring
    // brightens.
    EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - 62)), argb (lit));
    EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - 79)),
               argb (blended ({ Palette::background, juce::Colour (0xff5f5f64), Palette::textMuted.withAlpha ((juce::uint8) 0x1f) })));

    // A corner of the square, outside the drawn circle, still counts as hover.
    ASSERT_TRUE (renderWithPointerAt (161, 233, image));
    EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - 62)), argb (lit));

    // x 159 is one pixel left of the square, so the faint idle fill returns.
    ASSERT_TRUE (renderWithPointerAt (159, 300, image));
    EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - 62)), argb (faint));
}

TEST_F (UploadPanelTest, PointerMovesOverTheIdleSquareAskForItsRepaint)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "needs a display to place the pointer";

    panel->setTopLeftPosition (0, 0);
    panel->showStep (UploadPanel::printMaster);

    // The virtual display's pointer is shared with the other test programs that run at the
    // same time, so a move counts only when the pointer was still there after the handler ran;
    // otherwise it is tried again.
    auto moveTo = [this] (int x, int y, bool exit)
    {
        // Up to 50 attempts, 10 ms apart.
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            juce::Desktop::setMousePosition ({ x, y });
            const auto now = juce::Time::getCurrentTime();
            const juce::Point<float> p ((float) x, (float) y);
            // The event uses the panel as both its component and its originator; with the panel at
            // (0, 0), the screen point and the panel point coincide.
            const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                      panel.get(), panel.get(), now, p, now, 0, false);

            if (exit)
                panel->mouseExit (e);
            else
                panel->mouseMove (e);

            if (juce::Desktop::getMousePosition() == juce::Point<int> (x, y))
                return true;

            juce::Thread::sleep (10);
        }

        return false;
    };

    if (! moveTo (200, 300, false))
        GTEST_SKIP() << "the display does not keep its pointer where it is put";

    // (200, 300) lies inside the square, which spans x 160 to 320 and y 232 to 392.
    EXPECT_TRUE (A::printHoverShown (*panel)) << "entering the square";
    ASSERT_TRUE (moveTo (100, 300, false));
    EXPECT_FALSE (A::printHoverShown (*panel)) << "leaving it";
    ASSERT_TRUE (moveTo (165, 235, false));
    EXPECT_TRUE (A::printHoverShown (*panel));
    // The exit handler clears the hover state.
    ASSERT_TRUE (moveTo (470, 630, true));
    EXPECT_FALSE (A::printHoverShown (*panel)) << "leaving the panel";
}

TEST_F (UploadPanelTest, ArmedCirclePulsesWithThePhase)
{
    panel->showStep (UploadPanel::printMaster);
    // Only the armed flag is set, so the armed fill in the secondary text colour is drawn instead
    // of the recording one.
    processor->isArmed.store (true);

    for (const auto& row : phaseRows)
    {
        SCOPED_TRACE (row.phase);
        // Setting the phase directly fixes the pulse at a known point for each render.
        A::animationPhase (*panel) = row.phase;
        const auto image = snapshot();

        const auto fill = blended ({ Palette::background, Palette::textSecondary.withAlpha (row.armedAlpha) });
        EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - 60)), argb (fill));

        // r0 is 80, 85 or 90: a pixel 2 inside it is filled, one 2 outside it is not.
        EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - row.r0 + 1)), argb (fill));
        EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - row.r0 - 3)), argb (Palette::background));

        // While armed, the logo shrinks to 36 px at (222, 294), still centred on (240, 312).
        EXPECT_EQ (argb (image.getPixelAt (232, 296)), "0xff09090b") << "36 x 36 logo at (222, 294)";
        EXPECT_EQ (brightPixelsIn (image, { 160, 334, 160, 20 }, 0x60), 0) << "no idle text";
    }
}

TEST_F (UploadPanelTest, RecordingCirclePulsesAndWidensWithTheInputLevel)
{
    panel->showStep (UploadPanel::printMaster);
    processor->isRecording.store (true);
    processor->isArmed.store (true);     // recording is tested first

    for (float level : { 0.0f, 1.0f })
    {
        processor->inputLevel.store (level);

        for (const auto& row : phaseRows)
        {
            SCOPED_TRACE (juce::String (row.phase) + " level " + juce::String (level));
            A::animationPhase (*panel) = row.phase;
            const auto image = snapshot();
            // The radius grows by the input level times 24: at level 1 and phase 0.25 it is 90 +
            // 24 = 114.
            const auto r = row.r0 + (int) (level * 24.0f);

            const auto fill = blended ({ Palette::background, Palette::danger.withAlpha (row.recordingAlpha) });
            EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - 60)), argb (fill));
            // 3 px inside the radius is fill and 4 px outside is background; the outline between
            // them is checked below.
            EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - r + 3)), argb (fill)) << "inside the ring";
            EXPECT_EQ (argb (image.getPixelAt (circleX, circleY - r - 4)), argb (Palette::background)) << "outside the ring";

            // The outline, 2 px on the radius, in the danger colour at 0x99 over the fill.
            const auto ring = blended ({ Palette::background, Palette::danger.withAlpha (row.recordingAlpha),
                                         Palette::danger.withAlpha ((juce::uint8) 0x99) });
            // The outline pixel is compared within a tolerance rather than exactly.
            EXPECT_TRUE (isNear (image.getPixelAt (circleX, circleY - r), ring))
                << argb (image.getPixelAt (circleX, circleY - r)) << " vs " << argb (ring);

            EXPECT_EQ (argb (image.getPixelAt (232, 296)), "0xff09090b") << "36 x 36 logo";
        }
    }
}

TEST_F (UploadPanelTest, UploadingDotPulsesUntilASuccess)
{
    panel->showStep (UploadPanel::uploading);

    for (const auto& row : phaseRows)
    {
        SCOPED_TRACE (row.phase);
        A::animationPhase (*panel) = row.phase;
        const auto image = snapshot();
        // The dot is the secondary text colour at the row's dot alpha over the background.
        const auto dot = blended ({ Palette::background, Palette::textSecondary.withAlpha (row.dotAlpha) });

        EXPECT_EQ (argb (image.getPixelAt (dotX, dotY)), argb (dot));
        // One pixel inside the dot's radius is still dot; two pixels outside it is background.
        EXPECT_EQ (argb (image.getPixelAt (dotX, dotY - row.dotRadius + 1)), argb (dot));
        EXPECT_EQ (argb (image.getPixelAt (dotX, dotY - row.dotRadius - 2)), argb (Palette::background));
    }

    // A failure keeps the dot; only a success removes it.
    panel->handleUploadFinished (false, 0, "Upload failed.");
    // After a failed upload the dot is still drawn.
    EXPECT_NE (argb (snapshot().getPixelAt (dotX, dotY)), argb (Palette::background));

    panel->handleUploadFinished (true, 12, {});
    // After a successful finish the dot's centre shows only the background.
    EXPECT_EQ (argb (snapshot().getPixelAt (dotX, dotY)), argb (Palette::background));
}

TEST_F (UploadPanelTest, NoCircleOrDotOutsideTheirSteps)
{
    // Recording is set so that a circle drawn regardless of step would show up in these renders.
    processor->isRecording.store (true);

    for (auto step : { UploadPanel::selectProject, UploadPanel::reviewIssues, UploadPanel::reviewAndUpload })
    {
        panel->showStep (step);
        const auto image = snapshot();
        // 78 px below the centre lies inside where the circle would be drawn.
        EXPECT_EQ (argb (image.getPixelAt (circleX, circleY + 78)), argb (Palette::background)) << step;

        if (step != UploadPanel::reviewAndUpload)   // its buttons cover the middle
            EXPECT_EQ (argb (image.getPixelAt (dotX, dotY)), argb (Palette::background)) << step;
    }
}
