// The host tests' main: the plug-in reads and writes its per-user settings file when it is
// loaded, so the home and configuration folders point at a sandbox before anything runs.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include "support/TempFolder.h"

#include <cstdlib>

int main (int argc, char** argv)
{
    const auto sandbox = kelvaron::test::createUniqueTempFolder ("kelvaron-host-test");
    sandbox.getChildFile (".config").createDirectory();
    sandbox.getChildFile ("tmp").createDirectory();

    ::setenv ("HOME", sandbox.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", sandbox.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", sandbox.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    sandbox.deleteRecursively();
    return result;
}
