#pragma once

#include <juce_core/juce_core.h>

namespace kelvaron::standin
{
    /** A small square PNG cover, drawn from a seed so every start serves the same picture
        for the same project. */
    juce::MemoryBlock makeCoverPng (int seed, int size = 192);
}
