#pragma once

#include "client/ApiClient.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

//==============================================================================
/**
    The signed-in user's projects, one 68 px row each: a cover thumbnail (or a coloured
    placeholder with the song name's first letter), the song name and a "Select Project" pill.

    The grid sizes its own height to its rows; its owner sets the width and puts it in a
    viewport. Covers are fetched in the background, one worker per project that has one, and
    kept for as long as the grid lives.

    Everything runs on the message thread except downloadCover, which is a worker routine.
*/
class ProjectGridComponent final : public juce::Component
{
public:
    //==============================================================================
    static constexpr int rowHeight = 68;

    /** The most bytes a cover body may take; anything past it is never read. */
    static constexpr int maxCoverBytes = 10 * 1024 * 1024;

    //==============================================================================
    ProjectGridComponent();
    ~ProjectGridComponent() override;

    //==============================================================================
    /** Called with the index in the full project list (not the display row) of a clicked row. */
    std::function<void (int projectIndex)> onProjectSelected;

    /** Replaces the list, shows every project, sizes the grid and starts a cover job for each
        project that has a cover and none stored yet. The client is not owned. */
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

    //==============================================================================
    int getNumRows() const noexcept                         { return filteredIndices.size(); }
    int getHoveredRow() const noexcept                      { return hoveredRow; }
    const juce::Array<int>& getFilteredIndices() const noexcept { return filteredIndices; }
    const juce::Array<ProjectInfo>& getProjects() const noexcept { return projects; }
    bool hasCoverImageFor (int projectId) const             { return coverImages.contains (projectId); }
    juce::Image getCoverImageFor (int projectId) const      { return coverImages[projectId]; }

    /** How many cover jobs this grid has started since it was made. */
    int getNumCoverJobsStarted() const noexcept             { return numCoverJobsStarted; }

    //==============================================================================
    /** The worker routine of a cover job: asks the client for the cover's address, downloads
        and decodes it, and posts the image to the grid when one came out. Runs on a worker
        thread; touches nothing of the grid but the address it posts to. */
    static void downloadCover (ProjectGridComponent* grid, int projectId, ApiClient* client);

    /** True for the addresses a cover may be fetched from: plain http:// and https://. The
        address comes from the service, so anything else (a local file above all) counts as
        no cover. */
    static bool isFetchableCoverUrl (const juce::String& address);

    /** Reads a cover body with the size rules: at most maxCoverBytes; when the stream states
        its remaining length, at most that, in a block sized once in advance. */
    static juce::MemoryBlock readCoverBody (juce::InputStream& stream, int limit = maxCoverBytes);

    /** Opens the address as a plain GET with no extra headers and reads the body with
        readCoverBody. Empty when the address is not fetchable or nothing could be read. */
    static juce::MemoryBlock fetchCoverBody (const juce::String& address);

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
    int numCoverJobsStarted = 0;

    void setHeightForRows();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectGridComponent)
};
