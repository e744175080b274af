#pragma once

#include <juce_events/juce_events.h>
#include <functional>

namespace kelvaron::test
{
    /** The folder that stands in for the user's home during this test program: HOME and
        XDG_CONFIG_HOME point below it, so no test ever reads or writes the real user's files. */
    juce::File getSandboxHome();

    /** Empties the sandbox's configuration folder, so that a processor made afterwards finds no
        settings of an earlier test, as on a producer's first start. */
    void clearUserSettings();

    /** Runs the message loop on the calling (message) thread until the predicate holds or the
        time-out passes. Returns the predicate's last value. */
    bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = 10000);

    /** Runs the message loop for a fixed time: lets posted messages that must NOT arrive show up. */
    void pumpMessagesFor (int milliseconds);
}
