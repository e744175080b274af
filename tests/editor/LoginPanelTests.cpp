// The sign-in panel against the scripted service: its children, layout and drawing, the field
// check, what is sent, every failure text, what a success stores, a click while a sign-in
// runs, and a result that arrives after the panel is gone.

#include "editor/KelvaronLookAndFeel.h"
#include "client/BackgroundJobRunner.h"
#include "editor/LoginPanel.h"
#include "editor/Palette.h"
#include "processor/PluginProcessor.h"
#include "fakeservice/FakeWebService.h"
#include "support/PixelTestHelpers.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>

using kelvaron::test::FakeWebService;
using kelvaron::test::ScriptedReply;
using kelvaron::test::brightestPixel;
using kelvaron::test::brightness;
using kelvaron::test::pumpMessagesFor;
using kelvaron::test::pumpMessagesUntil;

namespace
{
    const juce::String loginPath ("/api/auth/login");
    const juce::String profilePath ("/api/users/profile");
    const juce::String otherAddress ("http://other.invalid:9/app/");

    //==============================================================================
    /** A processor in the sandboxed home, a panel on it, and the scripted service standing in
        for the built-in service address. */
    class LoginPanelTest : public ::testing::Test
    {
    protected:
        // SetUp points the built-in address at the scripted service. It then stores otherAddress
        // and clears any account, so a test starts from a state that a click must visibly change.
        void SetUp() override
        {
            pointBuiltInAddressAt (service.getBaseUrl());
            processor = std::make_unique<KelvaronAudioProcessor>();
            processor->setServerUrl (otherAddress);
            processor->setSessionToken ({});    // the sandboxed home lives as long as the test program
            // Token and username both start empty, so any stored account after a test can only
            // come from that test's sign-in.
            processor->setUsername ({});
            makePanel();
        }

        // The panel goes first because it was given the processor's raw pointer; resetting the
        // processor first would leave the panel pointing at a destroyed object.
        void TearDown() override
        {
            panel.reset();
            processor.reset();
            ::unsetenv ("KELVARON_SERVICE_URL");
        }

        // The built-in address comes from this environment variable. Overwrite is on, so a test
        // may re-point it after SetUp, as the unreachable-service test does.
        static void pointBuiltInAddressAt (const juce::String& address)
        {
            ::setenv ("KELVARON_SERVICE_URL", address.toRawUTF8(), 1);
        }

        // The success callback only counts its calls. The 480 x 640 size is what the layout and
        // paint tests' pixel numbers are worked out for.
        void makePanel()
        {
            panel = std::make_unique<LoginPanel> (processor.get(), [this] { ++successCalls; });
            panel->setSize (480, 640);
        }

        // Children are found by position, so the panel's child order is part of what these tests
        // check. A child of another type trips the jassert.
        template <typename Type>
        Type& child (int index)
        {
            auto* c = dynamic_cast<Type*> (panel->getChildComponent (index));
            jassert (c != nullptr);
            return *c;
        }

        // Indices 0 to 6 follow the order asserted in the first test: tagline, two label-and-field
        // pairs, button, status.
        juce::Label& tagline()              { return child<juce::Label> (0); }
        juce::Label& identifierLabel()      { return child<juce::Label> (1); }
        juce::TextEditor& identifier()      { return child<juce::TextEditor> (2); }
        juce::Label& passwordLabel()        { return child<juce::Label> (3); }
        juce::TextEditor& password()        { return child<juce::TextEditor> (4); }
        juce::TextButton& signInButton()    { return child<juce::TextButton> (5); }
        juce::Label& status()               { return child<juce::Label> (6); }

        // The status colour is how the tests tell an error (Palette::danger) from a neutral or
        // progress text (Palette::textMuted).
        juce::Colour statusColour()         { return status().findColour (juce::Label::textColourId); }
        // Reads the processor's settings file, so the checks see what was persisted and not only
        // what is held in memory.
        juce::String storedValue (const juce::String& key) { return processor->getSettingsFile()->getValue (key); }

        // Passing false sends no change notification, so the panel learns of the text only when a
        // click reads the fields.
        void fillIn (const juce::String& id, const juce::String& pw)
        {
            identifier().setText (id, false);
            password().setText (pw, false);
        }

        // Calls the panel's handler directly rather than through the button, so it reaches the
        // panel even while the button is disabled.
        void click()                        { panel->buttonClicked (&signInButton()); }

        /** Waits for the result of the running sign-in to be handled. */
        bool waitUntilIdle()                { return pumpMessagesUntil ([this] { return ! panel->isBusy(); }); }

        // Scripts both replies a successful sign-in needs: the login POST carries the token and
        // the profile GET carries the username. The values are spliced into JSON as they are, so
        // they must need no escaping.
        void scriptSuccess (const juce::String& token = "tok-1", const juce::String& user = "alice")
        {
            service.setReply ("POST", loginPath, ScriptedReply::json (200, "{\"session_token\":\"" + token + "\"}"));
            service.setReply ("GET", profilePath, ScriptedReply::json (200, "{\"username\":\"" + user + "\"}"));
        }

        // Members are destroyed in reverse order, so the service outlives the processor and the
        // panel that send requests to it.
        FakeWebService service;
        std::unique_ptr<KelvaronAudioProcessor> processor;
        std::unique_ptr<LoginPanel> panel;
        int successCalls = 0;
    };

    // The paint test uses this to tell where the logo and the name drew something bright and where
    // nothing was drawn.
    int brightestIn (const juce::Image& image, juce::Rectangle<int> area)
    {
        return brightness (brightestPixel (image, area));
    }
}

//==============================================================================
TEST_F (LoginPanelTest, ChildrenComeInOrderWithTheirTextsFontsAndColours)
{
    // Seven children: the count the accessors above index into.
    ASSERT_EQ (panel->getNumChildComponents(), 7);

    for (auto* c : panel->getChildren())
        EXPECT_TRUE (c->isVisible());

    // Every label row must also show a 12 px, non-bold font and an empty component name.
    struct LabelCase { juce::Label* label; const char* text; juce::Justification justification; juce::Colour colour; };

    const LabelCase labels[] = {
        { &tagline(),         "Version control for music", juce::Justification::centred,     Palette::textMuted },
        { &identifierLabel(), "Email or Username",         juce::Justification::centredLeft, Palette::textSecondary },
        { &passwordLabel(),   "Password",                  juce::Justification::centredLeft, Palette::textSecondary },
        { &status(),          "",                          juce::Justification::centred,     Palette::textMuted },
    };

    for (const auto& l : labels)
    {
        SCOPED_TRACE (l.text);
        EXPECT_EQ (l.label->getText(), juce::String (l.text));
        EXPECT_FLOAT_EQ (l.label->getFont().getHeight(), 12.0f);
        EXPECT_FALSE (l.label->getFont().isBold());
        EXPECT_EQ (l.label->getJustificationType(), l.justification);
        EXPECT_EQ (l.label->findColour (juce::Label::textColourId), l.colour);
        EXPECT_TRUE (l.label->getName().isEmpty());
    }

    EXPECT_TRUE (identifier().isEmpty());
    EXPECT_TRUE (password().isEmpty());
    // A zero password character shows the identifier as typed; the password field masks its text
    // with the bullet 0x2022.
    EXPECT_EQ (identifier().getPasswordCharacter(), (juce::juce_wchar) 0);
    EXPECT_EQ (password().getPasswordCharacter(), (juce::juce_wchar) 0x2022);
    EXPECT_FLOAT_EQ (identifier().getFont().getHeight(), 14.0f);
    EXPECT_EQ (identifier().getLeftIndent(), 10);
    EXPECT_EQ (password().getTopIndent(), 7);

    // Fields and button take their colours from the look-and-feel.
    for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::textColourId,
                     juce::TextEditor::outlineColourId })
    {
        EXPECT_FALSE (identifier().isColourSpecified (id));
        EXPECT_FALSE (password().isColourSpecified (id));
    }

    EXPECT_EQ (signInButton().getButtonText(), juce::String ("Sign In"));
    // The "primary" property picks the look-and-feel's primary button style; the look-and-feel
    // tests check how that style is drawn.
    EXPECT_TRUE ((bool) signInButton().getProperties()["primary"]);
    EXPECT_FALSE ((bool) signInButton().getProperties()["ghost"]);
    EXPECT_EQ (signInButton().findColour (juce::TextButton::textColourOffId), Palette::background);
    EXPECT_EQ (signInButton().findColour (juce::TextButton::textColourOnId), Palette::background);
    // No button colour is set here, so the fill comes from the look-and-feel's primary style.
    EXPECT_FALSE (signInButton().isColourSpecified (juce::TextButton::buttonColourId));
    EXPECT_TRUE (signInButton().isEnabled());
    EXPECT_FALSE (panel->isBusy());
}

TEST_F (LoginPanelTest, LaysTheFormOutInItsColumn)
{
    // The column is inset 48 px on each side: 480 − 96 = 384. The tagline spans 100 to 120. Each
    // 16 px label sits directly on its 36 px field. The gaps are 14 px before the next label, 22
    // px before the 42 px button and 12 px before the 32 px status.
    EXPECT_EQ (tagline().getBounds(),          juce::Rectangle<int> (0, 100, 480, 20));
    EXPECT_EQ (identifierLabel().getBounds(),  juce::Rectangle<int> (48, 136, 384, 16));
    EXPECT_EQ (identifier().getBounds(),       juce::Rectangle<int> (48, 152, 384, 36));
    EXPECT_EQ (passwordLabel().getBounds(),    juce::Rectangle<int> (48, 202, 384, 16));
    EXPECT_EQ (password().getBounds(),         juce::Rectangle<int> (48, 218, 384, 36));
    EXPECT_EQ (signInButton().getBounds(),     juce::Rectangle<int> (48, 276, 384, 42));
    EXPECT_EQ (status().getBounds(),           juce::Rectangle<int> (48, 330, 384, 32));

    // Too narrow: the column has no width. Too short: every slice has no height.
    panel->setSize (90, 640);
    // At width 90, 90 − 96 would be negative, so the column width clamps to 0. The tagline still
    // spans the whole panel.
    EXPECT_EQ (identifier().getBounds(), juce::Rectangle<int> (48, 152, 0, 36));
    EXPECT_EQ (tagline().getBounds(), juce::Rectangle<int> (0, 100, 90, 20));

    // The column ends 20 px above the panel's bottom (216 − 20 = 196 = 136 + 60 below). At height
    // 150 that end, 130, is above its top at 136, so each slice is empty at y 136.
    panel->setSize (480, 150);
    for (auto* c : { (juce::Component*) &identifierLabel(), (juce::Component*) &identifier(),
                     (juce::Component*) &signInButton(), (juce::Component*) &status() })
        EXPECT_EQ (c->getBounds(), juce::Rectangle<int> (48, 136, 384, 0));

    // A column 60 px high: 16 + 36 fill it but for 8 px of the gap; the rest gets nothing.
    panel->setSize (480, 216);
    EXPECT_EQ (identifier().getBounds(), juce::Rectangle<int> (48, 152, 384, 36));
    // 136 + 16 + 36 = 188. The remaining 8 px of the 14 px gap end at 196, where the password
    // label starts with no height left.
    EXPECT_EQ (passwordLabel().getBounds(), juce::Rectangle<int> (48, 196, 384, 0));
}

TEST_F (LoginPanelTest, PaintsBackgroundLogoNameAndCard)
{
    KelvaronLookAndFeel lookAndFeel;
    // The look-and-feel is set only for the snapshot and removed before the local object goes out
    // of scope, so the panel never refers to a destroyed look-and-feel.
    panel->setLookAndFeel (&lookAndFeel);
    const auto image = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
    panel->setLookAndFeel (nullptr);

    EXPECT_EQ (image.getPixelAt (5, 5), Palette::background);
    // (240, 500) lies below the status, which ends at y 362, yet inside the card.
    EXPECT_EQ (image.getPixelAt (240, 500), Palette::surface);      // inside the card, below the form

    // The card's outline is centred on x 24.5 / 455.5 and y 120.5 / 629.5.
    EXPECT_EQ (image.getPixelAt (24, 500), Palette::border);
    // A one-pixel outline centred on a half coordinate fully covers pixels 24, 455 and 629. Their
    // outer neighbours show the background and their inner neighbours the card surface.
    EXPECT_EQ (image.getPixelAt (455, 500), Palette::border);
    EXPECT_EQ (image.getPixelAt (240, 629), Palette::border);
    EXPECT_EQ (image.getPixelAt (23, 500), Palette::background);
    EXPECT_EQ (image.getPixelAt (456, 500), Palette::background);
    EXPECT_EQ (image.getPixelAt (240, 630), Palette::background);
    EXPECT_EQ (image.getPixelAt (25, 500), Palette::surface);

    // Logo at (148, 52, 44, 44), the name right of it; nothing bright outside the two.
    EXPECT_GT (brightestIn (image, { 148, 52, 44, 44 }), 0xc0);
    EXPECT_GT (brightestIn (image, { 202, 52, 130, 44 }), 0xf0);
    EXPECT_LT (brightestIn (image, { 100, 52, 48, 44 }), 0x10);
    EXPECT_LT (brightestIn (image, { 340, 52, 100, 44 }), 0x10);
}

//==============================================================================
TEST_F (LoginPanelTest, EmptyFieldsAreRefusedWithoutTouchingAddressSettingsOrService)
{
    struct Case { const char* id; const char* pw; };
    // Three cases: both fields empty, an identifier of only whitespace (empty once trimmed), and
    // an empty password.
    const Case cases[] = { { "", "" }, { "   \t", "secret" }, { "alice", "" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("[") + c.id + "] [" + c.pw + "]");
        fillIn (c.id, c.pw);
        click();

        EXPECT_EQ (status().getText(), juce::String ("Please fill in all fields."));
        EXPECT_EQ (statusColour(), Palette::danger);
        EXPECT_FALSE (panel->isBusy());
        EXPECT_TRUE (signInButton().isEnabled());
        // The stored address and the client's address stay as SetUp left them, so the switch to
        // the built-in address happens only after the field check passes.
        EXPECT_EQ (storedValue ("serverUrl"), otherAddress);
        EXPECT_EQ (processor->apiClient.getServerUrl(), juce::String ("http://other.invalid:9"));
        // A refused click leaves the fields as typed, untrimmed.
        EXPECT_EQ (identifier().getText(), juce::String (c.id));
    }

    // Pumping for 200 ms gives any job that was started time to reach the service before zero
    // requests are counted.
    pumpMessagesFor (200);
    EXPECT_EQ (service.getNumRequests(), 0);
    EXPECT_EQ (successCalls, 0);
}

TEST_F (LoginPanelTest, SendsTheTrimmedIdentifierAndThePasswordAsTypedAndStoresTheAccount)
{
    scriptSuccess ("tok-1", "alice");
    // The identifier has spaces and a tab around it. The password has spaces that must reach the
    // service unchanged.
    fillIn ("  alice@example.com \t", "  pass word ");
    click();

    // Before the request: busy, the built-in address in the client and the settings file.
    EXPECT_TRUE (panel->isBusy());
    EXPECT_FALSE (signInButton().isEnabled());
    EXPECT_EQ (status().getText(), juce::String ("Signing in..."));
    EXPECT_EQ (statusColour(), Palette::textMuted);
    EXPECT_EQ (storedValue ("serverUrl"), service.getBaseUrl());
    EXPECT_EQ (processor->apiClient.getServerUrl(), service.getBaseUrl());

    // The ASSERT stops the test if the sign-in result is never handled.
    ASSERT_TRUE (waitUntilIdle());

    const auto logins = service.getRequestsTo ("POST", loginPath);
    ASSERT_EQ (logins.size(), 1u);
    // The login body is JSON with "identifier" and "password" members.
    const auto body = juce::JSON::parse (logins[0].getBodyText());
    EXPECT_EQ (body["identifier"].toString(), juce::String ("alice@example.com"));
    EXPECT_EQ (body["password"].toString(), juce::String ("  pass word "));

    // One callback. The token comes from the login reply and the username from the profile reply,
    // and each is both held in memory and stored in the settings file.
    EXPECT_EQ (successCalls, 1);
    EXPECT_EQ (processor->getSessionToken(), juce::String ("tok-1"));
    EXPECT_EQ (storedValue ("sessionToken"), juce::String ("tok-1"));
    EXPECT_EQ (processor->getUsername(), juce::String ("alice"));
    EXPECT_EQ (storedValue ("username"), juce::String ("alice"));
    EXPECT_EQ (status().getText(), juce::String());
    EXPECT_EQ (statusColour(), Palette::textMuted);
    EXPECT_TRUE (signInButton().isEnabled());

    // Hidden after the sign-in and shown again after a sign-out, the form is as it was left.
    panel->setVisible (false);
    panel->setVisible (true);
    // The form keeps the untrimmed identifier and the password; only the status was cleared.
    EXPECT_EQ (identifier().getText(), juce::String ("  alice@example.com \t"));
    EXPECT_EQ (password().getText(), juce::String ("  pass word "));
    EXPECT_EQ (status().getText(), juce::String());
}

TEST_F (LoginPanelTest, AClickWhileASignInRunsDoesNothing)
{
    scriptSuccess();
    // Replaces scriptSuccess's login reply with one delayed by 300 ms, so the sign-in is still
    // running during the next clicks.
    service.setReply ("POST", loginPath, ScriptedReply::json (200, "{\"session_token\":\"tok-1\"}").withDelay (300));
    fillIn ("alice", "pw");
    click();

    signInButton().triggerClick();      // the disabled button ignores it
    signInButton().setEnabled (true);   // and the panel itself checks that it is busy
    click();
    EXPECT_TRUE (panel->isBusy());

    ASSERT_TRUE (waitUntilIdle());
    // The extra pump after idle would let a second job, had one started, reach the service before
    // the count.
    pumpMessagesFor (200);

    // Exactly one login request and one callback prove both extra clicks were ignored.
    EXPECT_EQ (service.getRequestsTo ("POST", loginPath).size(), 1u);
    EXPECT_EQ (successCalls, 1);
}

TEST_F (LoginPanelTest, AFailedSignInShowsItsTextAndKeepsTheFields)
{
    struct Case { const char* name; ScriptedReply reply; const char* expected; };

    // The reply's "message" is shown when present and not empty. A reply that is not JSON, or has
    // an empty message, falls back to "Login failed (HTTP code)". A 200 without a session_token
    // has its own text.
    const Case cases[] = {
        { "message",     ScriptedReply::json (401, R"({"message":"Invalid credentials"})"), "Invalid credentials" },
        { "not json",    ScriptedReply::text (401, "nope"),                                 "Login failed (HTTP 401)" },
        { "empty msg",   ScriptedReply::json (500, R"({"message":""})"),                    "Login failed (HTTP 500)" },
        { "no token",    ScriptedReply::json (200, "{}"),                                   "No session token in response" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service.setReply ("POST", loginPath, c.reply);
        // Resetting the address each round lets the serverUrl check prove this round's click
        // switched it again.
        processor->setServerUrl (otherAddress);
        fillIn ("bob", "pw");
        click();
        ASSERT_TRUE (waitUntilIdle());

        EXPECT_EQ (status().getText(), juce::String (c.expected));
        EXPECT_EQ (statusColour(), Palette::danger);
        EXPECT_TRUE (signInButton().isEnabled());
        EXPECT_EQ (identifier().getText(), juce::String ("bob"));
        EXPECT_EQ (password().getText(), juce::String ("pw"));
        EXPECT_EQ (storedValue ("serverUrl"), service.getBaseUrl());
        // No failure stores a token, and the callback is never called.
        EXPECT_EQ (storedValue ("sessionToken"), juce::String());
        EXPECT_EQ (successCalls, 0);
    }

    // A failure without a text of its own.
    panel->handleLoginResult (LoginResult {});
    EXPECT_EQ (status().getText(), juce::String ("Login failed."));
    EXPECT_EQ (statusColour(), Palette::danger);
    EXPECT_EQ (successCalls, 0);
}

TEST_F (LoginPanelTest, AnUnreachableServiceReportsNoConnection)
{
    // Set after the panel exists, so the panel reads the built-in address when clicked. Failing to
    // connect shows up as HTTP status −1.
    pointBuiltInAddressAt (kelvaron::test::getUnreachableBaseUrl());
    fillIn ("bob", "pw");
    click();
    ASSERT_TRUE (waitUntilIdle());

    EXPECT_EQ (status().getText(), juce::String ("Login failed (HTTP -1)"));
    EXPECT_EQ (statusColour(), Palette::danger);
    EXPECT_EQ (processor->getSessionToken(), juce::String());
}

TEST_F (LoginPanelTest, AResultArrivingAfterThePanelIsGoneIsDropped)
{
    scriptSuccess ("late-token", "carol");
    service.setReply ("POST", loginPath, ScriptedReply::json (200, "{\"session_token\":\"late-token\"}").withDelay (300));
    fillIn ("carol", "pw");
    click();
    // The panel is destroyed while its delayed request is still running.
    panel.reset();

    // Once the job has ended its message is queued; a marker posted after it runs after it.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return BackgroundJobRunner::getNumRunningJobs (processor->apiClient) == 0; }));
    bool markerRan = false;
    juce::MessageManager::callAsync ([&markerRan] { markerRan = true; });
    ASSERT_TRUE (pumpMessagesUntil ([&markerRan] { return markerRan; }));

    // The profile request happened, so the job ran to its end, yet nothing was stored and the
    // callback was not called.
    EXPECT_EQ (service.getRequestsTo ("GET", profilePath).size(), 1u);
    EXPECT_EQ (successCalls, 0);
    EXPECT_EQ (storedValue ("sessionToken"), juce::String()) << "only the panel stores the account";
    EXPECT_EQ (storedValue ("username"), juce::String());
}

TEST_F (LoginPanelTest, ASuccessWithoutACallbackStillStoresTheAccount)
{
    // A null callback: a success must still store the account without calling anything.
    panel = std::make_unique<LoginPanel> (processor.get(), nullptr);
    panel->setSize (480, 640);
    scriptSuccess ("tok-2", "dave");
    fillIn ("dave", "pw");
    click();
    ASSERT_TRUE (waitUntilIdle());

    EXPECT_EQ (storedValue ("sessionToken"), juce::String ("tok-2"));
    EXPECT_EQ (storedValue ("username"), juce::String ("dave"));
    // As with a callback, the status is cleared and the button re-enabled.
    EXPECT_EQ (status().getText(), juce::String());
    EXPECT_TRUE (signInButton().isEnabled());
}
