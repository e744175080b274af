#pragma once

// Header-only and built on the framework's core alone, so that the host programs (which never
// link the test support library) read and write the plug-in's settings file the same way as the
// unit tests.

#include <juce_core/juce_core.h>

#include <map>

namespace kelvaron::test
{
    using SettingsValues = std::map<juce::String, juce::String>;

    /** The plug-in's per-user settings file below a user's configuration folder. */
    inline juce::File pluginSettingsFileIn (const juce::File& configFolder)
    {
        return configFolder.getChildFile ("KelvaronPlugin/KelvaronPlugin.settings");
    }

    //==============================================================================
    /** A settings file as read straight from disk, in the framework's layout: a PROPERTIES
        element holding one VALUE element (name, val) per key. */
    struct SettingsFileContents
    {
        bool parsed = false;                // the file was read as XML at all
        bool hasPropertiesRoot = false;
        SettingsValues values;
    };

    /** Only for files that the test itself or the plug-in wrote: the framework's XML reader is
        not safe on hostile text. */
    inline SettingsFileContents readSettingsFile (const juce::File& file)
    {
        SettingsFileContents contents;

        if (auto xml = juce::parseXML (file))
        {
            contents.parsed = true;
            contents.hasPropertiesRoot = xml->hasTagName ("PROPERTIES");

            for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
                contents.values[e->getStringAttribute ("name")] = e->getStringAttribute ("val");
        }

        return contents;
    }

    /** Writes the values as the framework stores them, creating the folder; false on failure. */
    inline bool writeSettingsFile (const juce::File& file, const SettingsValues& values)
    {
        juce::XmlElement root ("PROPERTIES");

        for (const auto& [key, value] : values)
        {
            auto* e = root.createNewChildElement ("VALUE");
            e->setAttribute ("name", key);
            e->setAttribute ("val", value);
        }

        file.getParentDirectory().createDirectory();
        return root.writeTo (file);
    }
}
