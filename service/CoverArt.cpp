/*
 * Draws a square picture from a seed and returns it as PNG bytes. The seed fixes the random
 * generator, so the hue, the five translucent discs and their places come out the same on every
 * call with the same seed and size. A white ring and a small centre dot are drawn on top.
 */
#include "CoverArt.h"

#include <juce_graphics/juce_graphics.h>

namespace kelvaron::standin
{
    juce::MemoryBlock makeCoverPng (int seed, int size)
    {
        // Each seed gets its own sequence; the nextFloat calls below must keep their order, or
        // every picture changes.
        juce::Random random (0x4b76726eLL + seed * 7919);

        const auto hue = random.nextFloat();
        const auto fromColour = juce::Colour::fromHSV (hue, 0.65f, 0.85f, 1.0f);
        // The second hue sits 0.35 further round the circle, wrapped by fmod: hue 0.8 gives 0.15.
        const auto toColour   = juce::Colour::fromHSV (std::fmod (hue + 0.35f, 1.0f), 0.75f, 0.35f, 1.0f);

        juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());

        {
            // Scoped, so drawing is finished before the image is encoded below.
            juce::Graphics g (image);
            const auto s = (float) size;

            g.setGradientFill (juce::ColourGradient (fromColour, 0.0f, 0.0f, toColour, s, s, false));
            g.fillAll();

            // A few soft discs and a ring, so covers of different projects are told apart at a glance.
            for (int i = 0; i < 5; ++i)
            {
                const auto d = s * (0.15f + 0.35f * random.nextFloat());
                g.setColour (juce::Colours::white.withAlpha (0.08f + 0.12f * random.nextFloat()));
                g.fillEllipse (random.nextFloat() * (s - d), random.nextFloat() * (s - d), d, d);
            }

            g.setColour (juce::Colours::white.withAlpha (0.85f));
            g.drawEllipse (s * 0.3f, s * 0.3f, s * 0.4f, s * 0.4f, s * 0.04f);
            g.fillEllipse (s * 0.47f, s * 0.47f, s * 0.06f, s * 0.06f);
        }

        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }
}
