#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <memory>

//==============================================================================
/**
    A settings file in the framework's XML properties layout: a root element "PROPERTIES" with
    one "VALUE" child per key, carrying the key in "name" and the value either in "val" or, for
    a value that is itself XML, as the one child element.

    It stands in for juce::PropertiesFile, whose reader is the framework's XmlDocument: that
    reader is not safe on a file damaged by a crash or by hand, and its writer runs every value
    through the same reader. Here the file is read with parseUntrustedXml() and written with the
    framework's own element writer, so the bytes on disk are those a PropertiesFile writes for the
    same values, while no text of the file or of a value ever reaches XmlDocument.

    A file that exists but fails the check (larger than maximumFileBytes, not a regular file, not
    readable, not well-formed, another root element) is moved aside as "<file name>.bad" and the
    set starts empty: the next save must not overwrite it unseen. When it cannot be moved, the
    set refuses to save over it.

    These files hold the session token, so a save leaves the file readable by its owner only,
    and never writes the text into a file that others can read in the meantime. A folder that
    belongs to the program alone is kept owner-only too.

    Values missing here are looked up in the fallback set (juce::PropertySet), as a
    PropertiesFile does with the all-users file.
*/
class SettingsFile final : public juce::PropertySet,
                           private juce::Timer
{
public:
    //==============================================================================
    struct Options
    {
        juce::File file;

        /** A read-only set never writes its file (the all-users file, which belongs to the
            administrator), nor moves it aside. */
        bool readOnly = false;

        /** The file's folder belongs to this program alone: it is created and kept owner-only.
            (Not so for a folder the file shares with other programs, such as ~/.config.) */
        bool folderIsPrivate = false;

        /** As in juce::PropertiesFile::Options: a change is saved this long afterwards; 0 saves
            at once, a negative value only when asked or when the set is destroyed. */
        int millisecondsBeforeSaving = 3000;
    };

    /** Reads the file at once. */
    explicit SettingsFile (const Options&);

    /** Saves any change still pending. */
    ~SettingsFile() override;

    //==============================================================================
    const juce::File& getFile() const noexcept      { return options.file; }

    /** Saves when a value changed since the last save. Returns false when a save was needed and failed. */
    bool saveIfNeeded();

    /** Writes the whole file now. Returns false when it could not be written. */
    bool save();

    bool needsToBeSaved() const;

    /** True when the constructor found a damaged file and moved it aside. */
    bool movedDamagedFileAside() const noexcept     { return damagedFileMovedAside; }

    /** Where a damaged file is moved: the file's name with ".bad" appended. */
    juce::File getDamagedFile() const;

    //==============================================================================
    /** A settings file is a few hundred bytes; this leaves room for the standalone program's
        audio setup. Anything larger is damage. */
    static constexpr juce::int64 maximumFileBytes = 64 * 1024;

    /** Reads the layout from a file's bytes into `values` (keys whose name is empty are
        skipped; for a repeated key the last wins). Returns false, leaving `values` as it was,
        when the bytes are not such a file. */
    static bool parse (const void* data, std::size_t numBytes, juce::StringPairArray& values);

    /** The document that save() writes for these values. */
    static std::unique_ptr<juce::XmlElement> createDocument (const juce::StringPairArray& values);

    /** Reads the whole file when it is a plain file of at most maximumFileBytes. A pipe or a
        device is never opened, since reading it could block or never end. */
    static bool readSmallFile (const juce::File&, juce::MemoryBlock& bytes);

protected:
    void propertyChanged() override;

private:
    void timerCallback() override;
    void load();
    void restrictToOwner (const juce::File&) const;

    Options options;
    bool needsWriting = false;
    bool damagedFileMovedAside = false;
    bool mustNotOverwrite = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
