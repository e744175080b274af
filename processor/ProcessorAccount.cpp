/*
 * Keeps the signed-in account (server URL, session token, username) in two places: a per-user
 * settings file layered over a read-only all-users file, and the host's state block. Every method
 * reaches the files through getSettingsFile(), which creates them on first use. apiClient holds
 * the URL and token, while the username lives only in the settings file. writeStateBlock() stores
 * the account as XML in the framework's binary form, and readStateBlock() checks that header
 * itself before parsing the text, so setStateInformation() only applies a block that passed every
 * check.
 */
#include "processor/PluginProcessor.h"
#include "processor/UntrustedXml.h"
#include "client/ServiceAddress.h"

namespace
{
    constexpr std::uint32_t stateMagicNumber = 0x21324356;   // "VC2!"
    const char* const stateTag = "KelvaronState";
}

//==============================================================================
SettingsFile* KelvaronAudioProcessor::getSettingsFile()
{
    if (userSettings == nullptr)
    {
        // A copy, so settingsOptions keeps commonToAllUsers false; the flag is flipped on the copy
        // only to get each file's default path.
        auto options = settingsOptions;

        SettingsFile::Options allUsers;
        options.commonToAllUsers = true;
        allUsers.file = options.getDefaultFile();
        allUsers.readOnly = true;
        allUsers.millisecondsBeforeSaving = -1;

        SettingsFile::Options user;
        options.commonToAllUsers = false;
        user.file = options.getDefaultFile();
        user.folderIsPrivate = true;
        user.millisecondsBeforeSaving = options.millisecondsBeforeSaving;

        allUsersSettings = std::make_unique<SettingsFile> (allUsers);
        userSettings = std::make_unique<SettingsFile> (user);
        // getValue() on the user file can then return values that only the all-users file holds.
        userSettings->setFallbackPropertySet (allUsersSettings.get());
    }

    return userSettings.get();
}

void KelvaronAudioProcessor::loadSettings()
{
    auto* settings = getSettingsFile();
    // With no serverUrl in either file, the built-in service address is used; a missing token
    // reads as empty.
    apiClient.setServerUrl (settings->getValue ("serverUrl", kelvaron::getBuiltInServiceUrl()));
    apiClient.setSessionToken (settings->getValue ("sessionToken"));
}

void KelvaronAudioProcessor::saveSettings()
{
    auto* settings = getSettingsFile();
    settings->setValue ("serverUrl", apiClient.getServerUrl());
    settings->setValue ("sessionToken", apiClient.getSessionToken());
    // getUsername() reads this same file, so this writes back the stored name; the point is the
    // save that follows.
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
    // The file holds the session token; SettingsFile keeps it and its folder owner-only.
    getSettingsFile()->saveIfNeeded();
}

//==============================================================================
void KelvaronAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The URL and token come from apiClient, the username from the settings file.
    writeStateBlock ({ apiClient.getServerUrl(), apiClient.getSessionToken(), getUsername() }, destData);
}

void KelvaronAudioProcessor::writeStateBlock (const StoredAccount& account, juce::MemoryBlock& destData)
{
    juce::XmlElement state (stateTag);
    state.setAttribute ("serverUrl", account.serverUrl);
    state.setAttribute ("sessionToken", account.sessionToken);
    state.setAttribute ("username", account.username);
    copyXmlToBinary (state, destData);
}

std::optional<KelvaronAudioProcessor::StoredAccount> KelvaronAudioProcessor::readStateBlock (const void* data, int sizeInBytes)
{
    // The header is 8 bytes, a little-endian magic number and then a little-endian text length; a
    // block of 8 bytes or fewer has no text.
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagicNumber)
        return {};

    // Read as signed, so a length of 2^31 or more turns negative and is refused below.
    const auto declaredLength = (std::int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declaredLength <= 0)
        return {};

    // Never reads past the bytes given: with sizeInBytes 20 and a declared length of 100,
    // available is 12. The text then ends at the first zero byte within that range.
    const auto available = juce::jmin (declaredLength, sizeInBytes - 8);
    const auto* text = bytes + 8;
    int textLength = 0;

    while (textLength < available && text[textLength] != 0)
        ++textLength;

    // The framework's XML reader is not safe on damaged or hostile text, which is what a
    // project file may hold; this one reads exactly the bytes given.
    const auto xml = kelvaron::parseUntrustedXml (text, (std::size_t) textLength);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateTag))
        return {};

    // A missing serverUrl falls back to the built-in address; a missing token or username reads as
    // empty.
    return StoredAccount { xml->getStringAttribute ("serverUrl", kelvaron::getBuiltInServiceUrl()),
                           xml->getStringAttribute ("sessionToken"),
                           xml->getStringAttribute ("username") };
}

void KelvaronAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto account = readStateBlock (data, sizeInBytes);

    // A block that fails any check leaves the current account untouched.
    if (! account.has_value())
        return;

    apiClient.setServerUrl (account->serverUrl);
    apiClient.setSessionToken (account->sessionToken);
    // The apiClient setters do not touch the settings file. setUsername() stores the name and
    // saves, and the URL and token reach the file in saveSettings().
    setUsername (account->username);
}
