#pragma once

#include "client/ApiClient.h"
#include "fakeservice/FakeWebService.h"

#include <gtest/gtest.h>

#include <utility>

namespace kelvaron::test
{
    /** A client pointed at a scripted service of its own, signed in with the given token (or
        signed out when it is empty). */
    class ClientServiceTest : public ::testing::Test
    {
    protected:
        explicit ClientServiceTest (juce::String token = {})  : sessionToken (std::move (token)) {}

        void SetUp() override
        {
            client.setServerUrl (service.getBaseUrl());

            if (sessionToken.isNotEmpty())
                client.setSessionToken (sessionToken);
        }

        const juce::String sessionToken;
        FakeWebService service;
        ApiClient client;
    };

    /** Literals in the tests are UTF-8; juce::String would read a plain char* as Latin-1. */
    inline juce::String utf8 (const char* text)   { return juce::String (juce::CharPointer_UTF8 (text)); }
}
