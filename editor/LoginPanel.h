#pragma once

#include "client/ApiClient.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

class KelvaronAudioProcessor;

//==============================================================================
/**
    The sign-in form shown while no session token is held: logo and name above a card with
    the tagline, the identifier and password fields, "Sign In" and a status line.

    A sign-in runs on a worker thread (BackgroundJobs::signInJob, whose body makes the one
    login call and touches no component); its result comes back on the message thread through
    handleLoginResult, which stores the account through the processor and calls
    onLoginSuccess. A result that arrives after the panel is gone is dropped.
*/
class LoginPanel final : public juce::Component,
                         public juce::Button::Listener
{
public:
    //==============================================================================
    LoginPanel (KelvaronAudioProcessor* processorToUse, std::function<void()> onLoginSuccessToUse);
    ~LoginPanel() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** Takes a sign-in result into the panel and the processor (message thread). */
    void handleLoginResult (const LoginResult& result);

    /** True from an accepted click until its result has been handled. */
    bool isBusy() const noexcept        { return busy; }

private:
    //==============================================================================
    KelvaronAudioProcessor* processor;
    std::function<void()> onLoginSuccess;

    juce::Label taglineLabel;
    juce::Label identifierLabel;
    juce::TextEditor identifierEditor;
    juce::Label passwordLabel;
    juce::TextEditor passwordEditor;
    juce::TextButton signInButton;
    juce::Label statusLabel;

    bool busy = false;

    void signIn();
    void setStatus (const juce::String& text, bool isError);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginPanel)
};
