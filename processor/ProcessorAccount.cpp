#include "processor/PluginProcessor.h"
#include "client/ServiceAddress.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <sys/stat.h>
#endif

namespace
{
    constexpr std::uint32_t stateMagicNumber = 0x21324356;   // "VC2!"
    const char* const stateTag = "KelvaronState";
}

//==============================================================================
juce::PropertiesFile* KelvaronAudioProcessor::getSettingsFile()
{
    return appProperties.getUserSettings();
}

void KelvaronAudioProcessor::loadSettings()
{
    auto* settings = getSettingsFile();
    apiClient.setServerUrl (settings->getValue ("serverUrl", kelvaron::getBuiltInServiceUrl()));
    apiClient.setSessionToken (settings->getValue ("sessionToken"));
}

void KelvaronAudioProcessor::saveSettings()
{
    auto* settings = getSettingsFile();
    settings->setValue ("serverUrl", apiClient.getServerUrl());
    settings->setValue ("sessionToken", apiClient.getSessionToken());
    settings->setValue ("username", getUsername());
    saveSettingsFileNow();
}

void KelvaronAudioProcessor::setUsername (const juce::String& name)
{
    getSettingsFile()->setValue ("username", name);
    saveSettingsFileNow();
}

void KelvaronAudioProcessor::setSessionToken (const juce::String& token)
{
    apiClient.setSessionToken (token);
    getSettingsFile()->setValue ("sessionToken", token);
    saveSettingsFileNow();
}

void KelvaronAudioProcessor::setServerUrl (const juce::String& url)
{
    apiClient.setServerUrl (url);
    getSettingsFile()->setValue ("serverUrl", url);
    saveSettingsFileNow();
}

juce::String KelvaronAudioProcessor::getUsername()
{
    return getSettingsFile()->getValue ("username");
}

juce::String KelvaronAudioProcessor::getSessionToken() const
{
    return apiClient.getSessionToken();
}

//==============================================================================
void KelvaronAudioProcessor::saveSettingsFileNow()
{
    // Only the user's file is ever saved: the all-users file it falls back on is read-only to us.
    auto* settings = getSettingsFile();
    const auto folder = settings->getFile().getParentDirectory();

    // The file holds the session token, so its folder is made private before the file
    // first lands in it (the framework writes a temporary file there and renames it).
    if (! folder.isDirectory() && folder.createDirectory())
        restrictSettingsFileToOwner();

    settings->saveIfNeeded();
    restrictSettingsFileToOwner();
}

void KelvaronAudioProcessor::restrictSettingsFileToOwner()
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    // The framework writes with the default permissions; a session token must not be
    // readable by other users of the machine. (On Windows the per-user application-data
    // folder is already private to its user.)
    const auto file = getSettingsFile()->getFile();
    const auto folder = file.getParentDirectory();

    if (folder.isDirectory())
        ::chmod (folder.getFullPathName().toRawUTF8(), S_IRWXU);

    if (file.existsAsFile())
        ::chmod (file.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR);
   #endif
}

//==============================================================================
void KelvaronAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement state (stateTag);
    state.setAttribute ("serverUrl", apiClient.getServerUrl());
    state.setAttribute ("sessionToken", apiClient.getSessionToken());
    state.setAttribute ("username", getUsername());
    copyXmlToBinary (state, destData);
}

void KelvaronAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagicNumber)
        return;

    const auto declaredLength = (std::int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declaredLength <= 0)
        return;

    const auto available = juce::jmin (declaredLength, sizeInBytes - 8);
    const auto* text = bytes + 8;
    int textLength = 0;

    while (textLength < available && text[textLength] != 0)
        ++textLength;

    // Decoded from a zero-terminated copy, so that a malformed multi-byte sequence at the
    // end of the host's data can never make the decoder read past it.
    juce::MemoryBlock terminated (text, (size_t) textLength);
    terminated.append ("\0\0\0\0", 4);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (terminated.getData()),
                                                             textLength));

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateTag))
        return;

    const auto url = xml->getStringAttribute ("serverUrl", kelvaron::getBuiltInServiceUrl());
    const auto token = xml->getStringAttribute ("sessionToken");
    const auto name = xml->getStringAttribute ("username");

    apiClient.setServerUrl (url);
    apiClient.setSessionToken (token);
    setUsername (name);
}
