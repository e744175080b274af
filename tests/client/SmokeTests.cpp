/*
 * Checks that a non-empty KELVARON_SERVICE_URL replaces the built-in service address, and that an
 * empty or unset one falls back to the HTTPS production address.
 */
#include "client/ServiceAddress.h"
#include <gtest/gtest.h>

TEST (ServiceAddress, EnvironmentReplacesTheBuiltInAddress)
{
    ::setenv ("KELVARON_SERVICE_URL", "http://127.0.0.1:9", 1);
    EXPECT_EQ (kelvaron::getBuiltInServiceUrl(), "http://127.0.0.1:9");
    ::setenv ("KELVARON_SERVICE_URL", "", 1);
    EXPECT_EQ (kelvaron::getBuiltInServiceUrl(), kelvaron::productionServiceUrl);
    ::unsetenv ("KELVARON_SERVICE_URL");
    EXPECT_TRUE (kelvaron::getBuiltInServiceUrl().startsWith ("https://"));
}
