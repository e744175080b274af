#pragma once

// Every fuzz target defines the libFuzzer entry point below. The same source is linked twice:
// with libFuzzer (a clang build with KELVARON_FUZZ=ON) to search for new inputs, and with
// FuzzReplayMain.cpp in every build, where CTest feeds it the committed corpus.

#include <juce_core/juce_core.h>

#include "support/TempFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace kelvaron::fuzz
{
    /** Points HOME and XDG_CONFIG_HOME at a fresh folder of this process, once, so that a target
        that makes a processor never reads or writes the real user's settings. The folder is
        removed when the process ends normally. */
    inline void sandboxHome()
    {
        static const struct Sandbox
        {
            Sandbox()
            {
                home = kelvaron::test::createUniqueTempFolder ("kelvaron-fuzz-home");
                home.getChildFile (".config").createDirectory();
                ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
                ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
            }

            ~Sandbox()  { home.deleteRecursively(); }

            juce::File home;
        } sandbox;
    }
}
