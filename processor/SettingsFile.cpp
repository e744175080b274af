#include "processor/SettingsFile.h"
#include "processor/UntrustedXml.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <sys/stat.h>
#endif

namespace
{
    const char* const fileTag = "PROPERTIES";
    const char* const valueTag = "VALUE";
    const char* const nameAttribute = "name";
    const char* const valueAttribute = "val";
}

//==============================================================================
SettingsFile::SettingsFile (const Options& o)
    : juce::PropertySet (false), options (o)
{
    load();
}

SettingsFile::~SettingsFile()
{
    saveIfNeeded();
}

juce::File SettingsFile::getDamagedFile() const
{
    return options.file.getSiblingFile (options.file.getFileName() + ".bad");
}

//==============================================================================
bool SettingsFile::readSmallFile (const juce::File& file, juce::MemoryBlock& bytes)
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
   #else
    if (! file.existsAsFile())
        return false;
   #endif

    if (file.getSize() > maximumFileBytes)
        return false;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    // The size is checked again on what is read: the file may grow in the meantime.
    bytes.reset();
    juce::MemoryOutputStream out (bytes, false);
    out.writeFromInputStream (in, maximumFileBytes + 1);
    out.flush();

    return in.getStatus().wasOk() && (juce::int64) bytes.getSize() <= maximumFileBytes;
}

bool SettingsFile::parse (const void* data, std::size_t numBytes, juce::StringPairArray& values)
{
    if (numBytes > (std::size_t) maximumFileBytes)
        return false;

    const auto doc = kelvaron::parseUntrustedXml (data, numBytes);

    // The framework's rules: tag names compared without regard to case, attribute names exactly.
    if (doc == nullptr || ! doc->hasTagName (fileTag))
        return false;

    juce::StringPairArray read (false);

    for (auto* e : doc->getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute (nameAttribute);

        if (name.isEmpty())
            continue;

        if (auto* child = e->getFirstChildElement())
            read.set (name, kelvaron::toSingleLineText (*child));
        else
            read.set (name, e->getStringAttribute (valueAttribute));
    }

    values.addArray (read);
    return true;
}

std::unique_ptr<juce::XmlElement> SettingsFile::createDocument (const juce::StringPairArray& values)
{
    auto doc = std::make_unique<juce::XmlElement> (fileTag);

    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc->createNewChildElement (valueTag);
        const auto& value = values.getAllValues()[i];
        e->setAttribute (nameAttribute, values.getAllKeys()[i]);

        // A value that reads as XML is stored as an element, as the framework stores it; it is
        // read here with the safe reader, since values come from hosts, files and the service.
        if (auto child = kelvaron::parseUntrustedXml (value))
            e->addChildElement (child.release());
        else
            e->setAttribute (valueAttribute, value);
    }

    return doc;
}

//==============================================================================
void SettingsFile::load()
{
    const auto& file = options.file;

    // A folder in the file's place is left alone: saves fail until it is gone.
    if (! file.exists() || file.isDirectory())
        return;

    juce::MemoryBlock bytes;
    juce::StringPairArray values (false);

    if (readSmallFile (file, bytes) && parse (bytes.getData(), bytes.getSize(), values))
    {
        const juce::ScopedLock sl (getLock());
        getAllProperties().addArray (values);
        return;
    }

    if (options.readOnly)
        return;

    const auto damaged = getDamagedFile();

    if (file.moveFileTo (damaged))
    {
        restrictToOwner (damaged);
        damagedFileMovedAside = true;
    }
    else
    {
        mustNotOverwrite = true;
    }
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock sl (getLock());
    return ! needsWriting || save();
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock sl (getLock());
    return needsWriting;
}

bool SettingsFile::save()
{
    const juce::ScopedLock sl (getLock());
    stopTimer();

    const auto& file = options.file;

    if (options.readOnly || mustNotOverwrite || file == juce::File() || file.isDirectory())
        return false;

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory())
    {
        if (! folder.createDirectory())
            return false;

        if (options.folderIsPrivate)
            restrictToOwner (folder);
    }
    else if (options.folderIsPrivate)
    {
        // Also a folder left open by an older version or by hand.
        restrictToOwner (folder);
    }

    // As juce::XmlElement::writeTo (File) does it, except that the temporary file is made
    // owner-only before the text goes in.
    juce::TemporaryFile temporary (file);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk())
            return false;

        restrictToOwner (temporary.getFile());
        createDocument (getAllProperties())->writeTo (out, {});
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return false;

    restrictToOwner (file);
    needsWriting = false;
    return true;
}

void SettingsFile::restrictToOwner (const juce::File& f) const
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    // The framework creates files and folders with the default permissions. (On Windows the
    // per-user application-data folder is already private to its user.)
    ::chmod (f.getFullPathName().toRawUTF8(), f.isDirectory() ? S_IRWXU : (S_IRUSR | S_IWUSR));
   #else
    juce::ignoreUnused (f);
   #endif
}

//==============================================================================
void SettingsFile::propertyChanged()
{
    const juce::ScopedLock sl (getLock());
    needsWriting = true;

    if (options.millisecondsBeforeSaving > 0)
        startTimer (options.millisecondsBeforeSaving);
    else if (options.millisecondsBeforeSaving == 0)
        saveIfNeeded();
}

void SettingsFile::timerCallback()
{
    saveIfNeeded();
}
