// A settings file damaged by a crash or by hand: bytes -> the settings file reader. Whatever it
// accepts must also survive the next save: the file written for the values reads back, and every
// value stored as text comes back unchanged.

#include "FuzzTarget.h"
#include "processor/SettingsFile.h"
#include "processor/UntrustedXml.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::StringPairArray values (false);

    if (! SettingsFile::parse (data, size, values))
        return 0;

    juce::MemoryOutputStream written;
    SettingsFile::createDocument (values)->writeTo (written, {});

    juce::StringPairArray readBack (false);

    if (! SettingsFile::parse (written.getData(), written.getDataSize(), readBack)
         || readBack.getAllKeys() != values.getAllKeys())
        std::abort();

    for (int i = 0; i < values.size(); ++i)
    {
        const auto& value = values.getAllValues()[i];

        // A value that reads as XML is stored as an element and comes back in the writer's form.
        if (kelvaron::parseUntrustedXml (value) == nullptr && readBack.getAllValues()[i] != value)
            std::abort();
    }

    return 0;
}
