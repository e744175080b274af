// What the host test programs share: finding the built bundle, loading it through the
// framework's VST3 hosting, running the message loop, and rewriting the plug-in's own state
// block inside the host's state. It needs the framework's hosting only, never the plug-in's
// code, and no test framework, so that every host program can compile it.

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace kelvaron::hosttest
{
    /** The account the host tests give an instance through its state. */
    extern const juce::String testUsername;
    extern const juce::String testToken;

    //==============================================================================
    /** The bundle named by KELVARON_VST3_BUNDLE, or no file when it is not set. */
    juce::File bundleFromEnvironment();

    /** The module's shared library inside a bundle: <bundle>/Contents/x86_64-linux/<name>.so. */
    juce::File moduleLibraryOf (const juce::File& bundle);

    //==============================================================================
    /** What the host got from a bundle: how many plug-in types it found and, when it found
        any, the first one's description and an instance of it (or why none was created). */
    struct LoadedPlugin
    {
        int typesFound = 0;
        std::unique_ptr<juce::PluginDescription> description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::String error;
    };

    LoadedPlugin loadPlugin (juce::VST3PluginFormat& format, const juce::File& bundle,
                             double sampleRate, int blockSize);

   #if JUCE_MODAL_LOOPS_PERMITTED
    //==============================================================================
    // The framework lets a program run its message loop for a while only where modal loops
    // are permitted; programs that drive an editor switch them on.
    void runMessagesFor (int milliseconds);

    /** Runs the message loop until done() holds; false if it still does not after timeoutMs. */
    bool runMessagesUntil (const std::function<bool()>& done, int timeoutMs);
   #endif

    //==============================================================================
    /** Rewrites the plug-in's own block inside the host's VST3 state: the instance then talks
        to the given service, signed in as testUsername when a token is given, signed out
        otherwise. False if the host's state does not hold the plug-in's block. */
    bool restoreAccount (juce::AudioPluginInstance& instance, const juce::String& serverUrl,
                         const juce::String& sessionToken);
}
