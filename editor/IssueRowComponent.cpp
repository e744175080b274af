#include "editor/IssueRowComponent.h"

// Interface first; drawing and hit-testing follow.
IssueRowComponent::IssueRowComponent (const IssueInfo& issueToShow, int projectIdOfIssue)
    : issue (issueToShow), projectId (projectIdOfIssue) {}
IssueRowComponent::~IssueRowComponent() = default;
juce::String IssueRowComponent::statusForPressAt (int, int) { return {}; }
juce::String IssueRowComponent::tooltipForPositionAt (int, int) { return {}; }
bool IssueRowComponent::isZoneCurrent (const juce::String&, const juce::String&) { return false; }
void IssueRowComponent::drawCarryOverIcon (juce::Graphics&, float, float, juce::Colour) {}
void IssueRowComponent::drawTickIcon (juce::Graphics&, float, float, juce::Colour) {}
void IssueRowComponent::drawCrossIcon (juce::Graphics&, float, float, juce::Colour) {}
void IssueRowComponent::mouseDown (const juce::MouseEvent&) {}
void IssueRowComponent::paint (juce::Graphics&) {}
void IssueRowComponent::resized() {}
juce::String IssueRowComponent::getTooltip() { return {}; }
