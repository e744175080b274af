#pragma once

#include "client/ApiClient.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

//==============================================================================
/**
    The signed-in user's projects, one 68 px row each: a cover thumbnail (or a coloured
    placeholder with the song name's first letter), the song name and a "Select Project" pill.

    The grid sizes its own height to its rows; its owner sets the width and puts it in a
    viewport. Covers are fetched in the background by the client's few cover workers (the rest
    wait in a queue), decoded and scaled down there to the thumbnail's pixel size
    (CoverDecoder), and kept for as long as the grid lives.

    Everything runs on the message thread. A cover job (BackgroundJobs::coverImageJob) reaches
    the grid only through a message that is dropped when the grid is gone, and never outlives
    the client it uses (the client's owner waits for its jobs before destroying it).
*/
class ProjectGridComponent final : public juce::Component
{
public:
    //==============================================================================
    static constexpr int rowHeight = 68;

    //==============================================================================
    ProjectGridComponent();
    ~ProjectGridComponent() override;

    //==============================================================================
    /** Called with the index in the full project list (not the display row) of a clicked row. */
    std::function<void (int projectIndex)> onProjectSelected;

    /** Replaces the list, shows every project, sizes the grid and starts a cover job for each
        project that has a cover and none stored yet (none without a client). The client is
        not owned. */
    void setProjects (const juce::Array<ProjectInfo>& newProjects, ApiClient* client);

    /** Shows only the projects whose song name contains the trimmed, lower-cased text. */
    void setFilter (const juce::String& text);

    /** The display row under a position in grid coordinates, or -1. */
    int getRowAt (juce::Point<int> position) const;

    /** (0, 68 * row, width, 68). */
    juce::Rectangle<int> getRowBounds (int row) const;

    /** The colour of the thumbnail drawn when a project has no cover (yet). */
    static juce::Colour placeholderColourFor (const juce::String& songName);

    /** Stores a decoded cover under a project id (replacing any earlier one) and repaints. */
    void setCoverImage (int projectId, const juce::Image& image);

    /** The cover stored under a project id, or an invalid image. */
    juce::Image getCoverImageFor (int projectId) const      { return coverImages[projectId]; }

    //==============================================================================
    int getNumRows() const noexcept                         { return filteredIndices.size(); }
    int getHoveredRow() const noexcept                      { return hoveredRow; }
    const juce::Array<int>& getFilteredIndices() const noexcept { return filteredIndices; }
    const juce::Array<ProjectInfo>& getProjects() const noexcept { return projects; }
    bool hasCoverImageFor (int projectId) const             { return coverImages.contains (projectId); }

    //==============================================================================
    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    //==============================================================================
    juce::Array<ProjectInfo> projects;
    juce::Array<int> filteredIndices;
    int hoveredRow = -1;
    juce::HashMap<int, juce::Image> coverImages;
    ApiClient* apiClient = nullptr;

    void setHeightForRows();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectGridComponent)
};
