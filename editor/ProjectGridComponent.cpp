#include "editor/ProjectGridComponent.h"

// Interface first; rows, drawing and covers follow.
ProjectGridComponent::ProjectGridComponent() = default;
ProjectGridComponent::~ProjectGridComponent() = default;
void ProjectGridComponent::setProjects (const juce::Array<ProjectInfo>&, ApiClient*) {}
void ProjectGridComponent::setFilter (const juce::String&) {}
int ProjectGridComponent::getRowAt (juce::Point<int>) const { return -1; }
juce::Rectangle<int> ProjectGridComponent::getRowBounds (int row) const { return { 0, rowHeight * row, getWidth(), rowHeight }; }
juce::Colour ProjectGridComponent::placeholderColourFor (const juce::String&) { return {}; }
void ProjectGridComponent::setCoverImage (int, const juce::Image&) {}
void ProjectGridComponent::downloadCover (ProjectGridComponent*, int, ApiClient*) {}
bool ProjectGridComponent::isFetchableCoverUrl (const juce::String&) { return false; }
juce::MemoryBlock ProjectGridComponent::readCoverBody (juce::InputStream&, int) { return {}; }
juce::MemoryBlock ProjectGridComponent::fetchCoverBody (const juce::String&) { return {}; }
void ProjectGridComponent::paint (juce::Graphics&) {}
void ProjectGridComponent::mouseMove (const juce::MouseEvent&) {}
void ProjectGridComponent::mouseExit (const juce::MouseEvent&) {}
void ProjectGridComponent::mouseDown (const juce::MouseEvent&) {}
