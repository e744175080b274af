/*
 * Gives the host tests the bundle named in the environment and its Linux x86_64 shared library,
 * and loads an instance of the bundle's first plug-in type. It also pumps the message loop until a
 * condition holds. restoreAccount reads the instance's host state, decodes the plug-in's base64
 * block inside the IComponent element, edits that block's attributes and writes the whole host
 * state back, so it needs a live instance such as loadPlugin returns.
 */
#include "HostTestSupport.h"

#include <cstdlib>

namespace kelvaron::hosttest
{
    const juce::String testUsername ("host-test-user");
    const juce::String testToken ("host-test-token");

    //==============================================================================
    juce::File bundleFromEnvironment()
    {
        const char* path = std::getenv ("KELVARON_VST3_BUNDLE");
        return path != nullptr ? juce::File (juce::String::fromUTF8 (path)) : juce::File();
    }

    juce::File moduleLibraryOf (const juce::File& bundle)
    {
        // An unset bundle gives no file rather than a path built from an empty one.
        if (bundle == juce::File())
            return {};

        return bundle.getChildFile ("Contents").getChildFile ("x86_64-linux")
                     .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    }

    //==============================================================================
    LoadedPlugin loadPlugin (juce::VST3PluginFormat& format, const juce::File& bundle,
                             double sampleRate, int blockSize)
    {
        LoadedPlugin loaded;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundle.getFullPathName());
        loaded.typesFound = types.size();

        if (types.isEmpty())
            return loaded;

        // Only the first type is kept; removeAndReturn hands ownership to the description, so the
        // array no longer deletes it.
        loaded.description.reset (types.removeAndReturn (0));
        // When no instance is created, the format explains why in loaded.error.
        loaded.instance = format.createInstanceFromDescription (*loaded.description, sampleRate, blockSize, loaded.error);
        return loaded;
    }

   #if JUCE_MODAL_LOOPS_PERMITTED
    //==============================================================================
    void runMessagesFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    bool runMessagesUntil (const std::function<bool()>& done, int timeoutMs)
    {
        // For example, a timeout of 15000 from counter 1000 gives an end of 16000.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! done())
        {
            // done() is asked once more after the deadline, so a condition met during the last 20
            // ms pump still counts.
            if (juce::Time::getMillisecondCounter() > end)
                return done();

            runMessagesFor (20);
        }

        return true;
    }
   #endif

    //==============================================================================
    bool restoreAccount (juce::AudioPluginInstance& instance, const juce::String& serverUrl,
                         const juce::String& sessionToken)
    {
        juce::MemoryBlock hostState;
        instance.getStateInformation (hostState);
        auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = hostXml != nullptr ? hostXml->getChildByName ("IComponent") : nullptr;
        juce::MemoryBlock pluginState;

        // No IComponent element, or text that is not base64, means there is no plug-in block to
        // rewrite.
        if (component == nullptr || ! pluginState.fromBase64Encoding (component->getAllSubText()))
            return false;

        auto pluginXml = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());

        if (pluginXml == nullptr || ! pluginXml->hasTagName ("KelvaronState"))
            return false;

        pluginXml->setAttribute ("serverUrl", serverUrl);
        pluginXml->setAttribute ("sessionToken", sessionToken);
        // The username is set only with a non-empty token; an empty token clears it so the state
        // reads as signed out.
        pluginXml->setAttribute ("username", sessionToken.isNotEmpty() ? testUsername : juce::String());

        juce::MemoryBlock newPluginState;
        juce::AudioProcessor::copyXmlToBinary (*pluginXml, newPluginState);
        // The old text is removed first so the new block replaces it instead of being added after
        // it.
        component->deleteAllTextElements();
        component->addTextElement (newPluginState.toBase64Encoding());

        juce::MemoryBlock newHostState;
        juce::AudioProcessor::copyXmlToBinary (*hostXml, newHostState);
        instance.setStateInformation (newHostState.getData(), (int) newHostState.getSize());
        return true;
    }
}
