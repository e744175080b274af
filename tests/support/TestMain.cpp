// The main of every test program: sandboxes the home folder before anything can read it,
// makes the test thread JUCE's message thread, then runs the tests.

#include "support/Sanitizers.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdlib>

#if KELVARON_THREAD_SANITIZER
// The scripted service runs on the system's cpp-httplib, which is not built with the thread
// sanitizer: the sanitizer cannot see that library's own synchronisation and reports its
// worker threads' memcmp/memcpy calls as races. Those calls are ignored; everything of
// ours stays checked. (Defined here, in the one file every test program links.)
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libcpp-httplib.so\n";
}
#endif

int main (int argc, char** argv)
{
    const auto home = kelvaron::test::getSandboxHome();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
