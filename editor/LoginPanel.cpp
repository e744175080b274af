#include "editor/LoginPanel.h"

// Interface first; the form, the layout and the sign-in follow.
LoginPanel::LoginPanel (KelvaronAudioProcessor* processorToUse, std::function<void()> onLoginSuccessToUse)
    : processor (processorToUse), onLoginSuccess (std::move (onLoginSuccessToUse)) {}
LoginPanel::~LoginPanel() = default;
void LoginPanel::paint (juce::Graphics&) {}
void LoginPanel::resized() {}
void LoginPanel::buttonClicked (juce::Button*) {}
void LoginPanel::performLogin (LoginPanel*, const juce::String&, const juce::String&, ApiClient*) {}
void LoginPanel::handleLoginResult (const LoginResult&) {}
void LoginPanel::signIn() {}
void LoginPanel::setStatus (const juce::String&, bool) {}
