/*
 * Resolves the service address, with the environment variable taking priority over the compiled-in
 * production address.
 */
#include "client/ServiceAddress.h"

namespace kelvaron
{
    const char* const productionServiceUrl = "https://app.kelvaron.com";

    juce::String getBuiltInServiceUrl()
    {
        auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("KELVARON_SERVICE_URL", {});

        // An empty value counts as unset, so a variable defined as nothing still gives production.
        if (fromEnvironment.isNotEmpty())
            return fromEnvironment;

        return productionServiceUrl;
    }
}
