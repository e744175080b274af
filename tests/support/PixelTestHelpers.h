#pragma once

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvaron::test
{
    /** The largest of the three colour channels: how lit a pixel is, whatever its hue. */
    inline int brightness (juce::Colour c)
    {
        return juce::jmax (c.getRed(), c.getGreen(), c.getBlue());
    }

    /** The pixel with the largest channel in an area: the most covered pixel of a drawing.
        Anti-aliased edges make single pixels unreliable, so tests read the strongest one. */
    inline juce::Colour brightestPixel (const juce::Image& image, juce::Rectangle<int> area)
    {
        juce::Colour best;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (brightness (image.getPixelAt (x, y)) > brightness (best))
                    best = image.getPixelAt (x, y);

        return best;
    }

    /** Red, green and blue each within the tolerance; alpha is not compared. */
    inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

        if (near (actual.getRed(), expected.getRed()) && near (actual.getGreen(), expected.getGreen())
             && near (actual.getBlue(), expected.getBlue()))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true)
                                             << " is not near " << expected.toDisplayString (true);
    }
}
