#pragma once

#include <juce_core/juce_core.h>

namespace kelvaron::test
{
    /** Creates a new, empty folder in the temporary folder and returns it: the prefix, then a
        random part. CTest runs test programs side by side, so a name that is merely free when
        it is picked (File::getNonexistentChildFile) can be picked by another program in the
        same moment, which then shares, fills or deletes the folder; a UUID cannot. */
    inline juce::File createUniqueTempFolder (const juce::String& prefix)
    {
        const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

        for (;;)
        {
            const auto dir = temp.getChildFile (prefix + "-" + juce::Uuid().toString());

            if (! dir.exists() && dir.createDirectory().wasOk())
                return dir;
        }
    }
}
