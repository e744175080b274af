/*
 * Gives each test program one private home folder, made on first use with an empty .config, and
 * lets tests wipe that config between cases. pumpMessagesUntil dispatches queued messages one at a
 * time on the message thread until a predicate holds or a deadline passes, and pumpMessagesFor
 * reuses it with a time-only predicate. ScopedEnvironmentVariable saves a variable's old value
 * when built and restores or removes it when destroyed.
 */
#include "support/TestEnvironment.h"
#include "support/TempFolder.h"

#include <cstdlib>
#include <thread>

namespace juce::detail
{
    // The framework's own single-step dispatcher (the body of runDispatchLoop). Tests use it
    // to run the loop for a bounded time without enabling modal loops in the product.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kelvaron::test
{
    juce::File getSandboxHome()
    {
        // The function-local static builds the folder once, so every call returns the same path
        // that main puts into HOME.
        static const juce::File home = []
        {
            const auto dir = createUniqueTempFolder ("kelvaron-test-home");
            dir.getChildFile (".config").createDirectory();
            return dir;
        }();
        return home;
    }

    void clearUserSettings()
    {
        const auto config = getSandboxHome().getChildFile (".config");
        config.deleteRecursively();
        config.createDirectory();
    }

    bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs)
    {
        jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! done())
        {
            // Past the deadline the predicate is asked once more, so a result brought by the last
            // message still counts.
            if (juce::Time::getMillisecondCounterHiRes() >= end)
                return done();

            // With true, the call returns false on an empty queue; the short sleep keeps the loop
            // from spinning.
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    void pumpMessagesFor (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        // The extra 1000 ms keeps the time-out from firing before the predicate's own end time.
        pumpMessagesUntil ([end] { return juce::Time::getMillisecondCounterHiRes() >= end; }, milliseconds + 1000);
    }

    //==============================================================================
    ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName, const juce::String& value)
        : name (variableName)
    {
        if (const char* old = std::getenv (variableName))
            previous = juce::String (old);

        ::setenv (variableName, value.toRawUTF8(), 1);
    }

    ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
    {
        if (previous.has_value())
            ::setenv (name.toRawUTF8(), previous->toRawUTF8(), 1);
        else
            ::unsetenv (name.toRawUTF8());
    }
}
