#pragma once

#include <juce_events/juce_events.h>
#include <functional>
#include <optional>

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

    //==============================================================================
    /** Sets an environment variable (TMPDIR, for example) for its own lifetime and then puts
        back the value it had, or removes it again when it had none. */
    class ScopedEnvironmentVariable final
    {
    public:
        ScopedEnvironmentVariable (const char* name, const juce::String& value);
        ~ScopedEnvironmentVariable();

    private:
        juce::String name;
        std::optional<juce::String> previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
    };
}
