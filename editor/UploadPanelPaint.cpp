/*
 * Draws the panel: a background, a 56 px header band with a bottom rule, and on top of that either
 * the print step's circle or the uploading dot. The circle has three looks. When idle it is a ring
 * that brightens under the pointer. When armed it is a pulsing grey disc. When recording it is a
 * red disc that grows with the input level. The pulse comes from animationPhase, which the timer
 * advances. Hover is tracked from mouse moves and exits, so the idle circle repaints only when its
 * look changes.
 */
#include "editor/UploadPanel.h"

#include "editor/KelvaronLookAndFeel.h"
#include "editor/Palette.h"
#include "processor/PluginProcessor.h"

#include <cmath>

namespace
{
    juce::Colour withAlphaFraction (juce::Colour colour, float fraction)
    {
        // Every translucent fill goes through alphaByteFor, so all of them round the same way.
        return colour.withAlpha (UploadPanel::alphaByteFor (fraction));
    }

    // (cx, cy) is the centre; the bounding box is 2r on each side.
    void fillCircle (juce::Graphics& g, float cx, float cy, float r)
    {
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    }
}

//==============================================================================
juce::uint8 UploadPanel::alphaByteFor (float fraction) noexcept
{
    // Zero, negative values and NaN all fail this comparison and give 0.
    if (! (fraction > 0.0f))
        return 0;

    // Clamping here keeps out-of-range values away from the cast below.
    if (fraction >= 1.0f)
        return 255;

    // nearbyint rounds in the default mode, to nearest with ties to even: 0.3 x 255 = 76.5 gives 76.
    return (juce::uint8) std::nearbyint (fraction * 255.0f);
}

//==============================================================================
void UploadPanel::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (Palette::background);

    g.setColour (Palette::surface);
    // Limited to the panel's height, so a panel shorter than 56 px is simply filled.
    g.fillRect (0, 0, w, juce::jmin (h, 56));

    // The logo and name sit in the header only while the back button is hidden.
    if (! backButton.isVisible())
    {
        drawLogo (g, { 16.0f, 14.0f, 28.0f, 28.0f });

        g.setColour (Palette::accent);
        g.setFont (juce::Font (juce::FontOptions (15.0f, juce::Font::bold)));
        g.drawText ("Kelvaron", juce::Rectangle<int> (52, 16, 100, 24), juce::Justification::centredLeft, false);
    }

    g.setColour (Palette::border);
    g.drawLine (0.0f, 56.0f, (float) w, 56.0f, 1.0f);

    // The pulse, worked out in single precision step by step.
    const auto pulse = std::sin (animationPhase * 2.0f * juce::MathConstants<float>::pi) * 0.5f + 0.5f;

    // Drawn only on the print step, and only once the layout has given the circle an area.
    if (currentStep == printMaster && ! printButtonArea.isEmpty())
    {
        const auto x = printButtonArea.getX();
        const auto y = printButtonArea.getY();
        const auto s = printButtonArea.getWidth();
        const auto t = printButtonArea.getHeight();

        const bool recording = processor.isRecording.load();
        const bool armed = processor.isArmed.load();

        if (! recording && ! armed)
        {
            const bool hover = isPointerOverPrintCircle();
            const auto border = Palette::border;

            g.setColour (hover ? border.brighter (0.2f) : border);
            // Inset by 1 px so the 2 px stroke stays inside the square; jmax keeps a tiny area
            // from giving a negative size.
            g.drawEllipse ((float) (x + 1), (float) (y + 1),
                           (float) juce::jmax (0, s - 2), (float) juce::jmax (0, t - 2), 2.0f);

            // Hover doubles the fill: 0.12 gives alpha 31 and 0.06 gives 15.
            g.setColour (withAlphaFraction (Palette::textMuted, hover ? 0.12f : 0.06f));
            g.fillEllipse (printButtonArea.toFloat());

            // Each side is inset by 35%, so the logo takes the middle 30%: a 200 px square gives a
            // 60 px logo.
            drawLogo (g, printButtonArea.toFloat().reduced (0.35f * (float) s));

            // The caption starts 22 px below the centre; its height is clamped so it never goes
            // negative.
            const auto textTop = y + t / 2 + 22;
            g.setColour (Palette::textSecondary);
            g.setFont (juce::Font (juce::FontOptions (12.0f)));
            g.drawText ("Print Master Now", juce::Rectangle<int> (x, textTop, s, juce::jmax (0, y + t - textTop)),
                        juce::Justification::centredTop, true);
        }
        else
        {
            const auto cx = (float) (x + s / 2);
            const auto cy = (float) (y + t / 2);
            // The base radius swings between 80 and 90 with the pulse.
            const auto r0 = pulse * 10.0f + 80.0f;

            if (recording)
            {
                // The input level adds to that radius: a level of 0.5 adds 12 px.
                const auto r = processor.inputLevel.load() * 24.0f + r0;
                const auto danger = Palette::danger;

                g.setColour (withAlphaFraction (danger, pulse * 0.2f + 0.08f));
                fillCircle (g, cx, cy, r);

                g.setColour (withAlphaFraction (danger, 0.6f));
                g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 2.0f);
            }
            else
            {
                // Armed: a faint disc, alpha 0.08 to 0.16, with no outline.
                g.setColour (withAlphaFraction (Palette::textSecondary, pulse * 0.08f + 0.08f));
                fillCircle (g, cx, cy, r0);
            }

            drawLogo (g, { cx - 18.0f, cy - 18.0f, 36.0f, 36.0f });
        }
    }

    // The waiting dot pulses between radius 12 and 16, 20 px above the centre, until the upload
    // succeeds.
    if (currentStep == uploading && ! uploadSucceeded)
    {
        g.setColour (withAlphaFraction (Palette::textSecondary, pulse * 0.3f + 0.3f));
        fillCircle (g, (float) w * 0.5f, (float) h * 0.5f - 20.0f, pulse * 4.0f + 12.0f);
    }
}

//==============================================================================
bool UploadPanel::isPointerOverPrintCircle() const
{
    // With no display at all (an off-screen render) there is no pointer to ask about.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return false;

    const auto pointer = getMouseXYRelative().toFloat();
    const auto area = printButtonArea.toFloat();

    // Right and bottom edges are excluded, the same half-open test mouseDown's contains uses, so
    // hover and click agree, corners included.
    return pointer.x >= area.getX() && pointer.x < area.getRight()
        && pointer.y >= area.getY() && pointer.y < area.getBottom();
}

void UploadPanel::updatePrintHover()
{
    // Repaints only the square, and only when the hover look would change, so the idle
    // circle follows the pointer without a periodic repaint.
    const bool hoverNow = currentStep == printMaster && isPointerOverPrintCircle();

    if (hoverNow != printHoverShown)
    {
        printHoverShown = hoverNow;
        repaint (printButtonArea);
    }
}

void UploadPanel::mouseMove (const juce::MouseEvent&)
{
    updatePrintHover();
}

// Runs the same check, so the highlight goes when the pointer leaves the panel.
void UploadPanel::mouseExit (const juce::MouseEvent&)
{
    updatePrintHover();
}
