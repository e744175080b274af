// A host hands the plug-in whatever a project file holds: bytes -> the state block reader that
// setStateInformation uses. Whatever it accepts must also survive being saved into the next
// project: written as a block and read again, it gives the same account.

#include "FuzzTarget.h"
#include "processor/PluginProcessor.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    const auto account = KelvaronAudioProcessor::readStateBlock (data, (int) size);

    if (! account.has_value())
        return 0;

    juce::MemoryBlock block;
    KelvaronAudioProcessor::writeStateBlock (*account, block);
    const auto again = KelvaronAudioProcessor::readStateBlock (block.getData(), (int) block.getSize());

    if (! again.has_value()
         || again->serverUrl != account->serverUrl
         || again->sessionToken != account->sessionToken
         || again->username != account->username)
        std::abort();

    return 0;
}
