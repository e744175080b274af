#pragma once

#include <juce_core/juce_core.h>

namespace kelvaron
{
    /** The address of the product's web service that the system uses when nothing else is stored:
        the default of the settings file and of the host state, and the address every sign-in sets.

        The environment variable KELVARON_SERVICE_URL, when set and not empty, replaces it, so a
        staging service or the local stand-in can be used without a rebuild.
    */
    juce::String getBuiltInServiceUrl();

    /** The compiled-in production address, whatever the environment says. */
    extern const char* const productionServiceUrl;
}
