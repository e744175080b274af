#include "editor/IssueListComponent.h"

// Interface first; rows and drawing follow.
IssueListComponent::IssueListComponent() = default;
IssueListComponent::~IssueListComponent() = default;
void IssueListComponent::setIssues (const juce::Array<IssueInfo>&, int) {}
void IssueListComponent::paint (juce::Graphics&) {}
void IssueListComponent::resized() {}
