/*
 * Signs in and out against the service's auth endpoints. login posts the credentials without the
 * bearer line, stores any returned token in the client, then fetches the profile with it; logout
 * posts with the bearer line and then clears the token whatever the reply.
 */
#include "client/ApiClient.h"

//==============================================================================
LoginResult ApiClient::login (const juce::String& identifier, const juce::String& password)
{
    const CallScope scope (*this);

    LoginResult result;

    auto* body = new juce::DynamicObject();
    body->setProperty ("identifier", identifier);
    body->setProperty ("password", password);
    body->setProperty ("rememberMe", true);

    int status = 0;
    const auto reply = httpPost ("/auth/login", toJsonText (juce::var (body)), status, false);

    if (status == 200 || status == 201)
    {
        juce::var json;

        // A reply that does not parse, or has no session_token, fails the sign-in and stores no
        // token.
        if (parseJsonReply (reply, json))
            result.sessionToken = json.getProperty ("session_token", {}).toString();

        if (result.sessionToken.isEmpty())
        {
            result.error = "No session token in response";
            return result;
        }

        // The profile request below must already carry the new token.
        setSessionToken (result.sessionToken);

        int profileStatus = 0;
        const auto profileReply = httpGet ("/users/profile", profileStatus);
        juce::var profile;

        // A failed profile request still counts as a successful sign-in; only username stays
        // empty.
        if (profileStatus == 200 && parseJsonReply (profileReply, profile))
            result.username = profile.getProperty ("username", {}).toString();

        result.success = true;
        return result;
    }

    juce::var json;

    if (parseJsonReply (reply, json))
        result.error = json.getProperty ("message", {}).toString();

    // For example, a 401 without a message gives "Login failed (HTTP 401)"; no connection gives
    // HTTP -1.
    if (result.error.isEmpty())
        result.error = "Login failed (HTTP " + juce::String (status) + ")";

    return result;
}

void ApiClient::logout()
{
    const CallScope scope (*this);

    if (getSessionToken().isEmpty())
        return;

    int status = 0;
    httpPost ("/auth/logout", {}, status, true);

    // Cleared even when the logout request failed or got status -1.
    setSessionToken ({});
}
