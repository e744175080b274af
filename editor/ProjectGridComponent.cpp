/*
 * Shows a scrollable list of projects and turns a click on a row into a project index. setProjects
 * stores the list, shows every entry, sizes the grid and queues cover downloads. setFilter
 * rebuilds filteredIndices, which maps each display row to an index in projects. The mouse
 * handlers turn positions into display rows through getRowAt. paint walks filteredIndices and
 * draws each row, taking covers from coverImages, which setCoverImage fills by project id. Height
 * is always rows times rowHeight, so the owner's viewport scrolls the list.
 */
#include "editor/ProjectGridComponent.h"

#include "editor/BackgroundJobs.h"
#include "editor/CoverDecoder.h"
#include "editor/Palette.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
    // The width used when the grid has none yet.
    constexpr int defaultWidth = 480;
    constexpr int thumbnailX = 14;
    constexpr int thumbnailInset = 11;
    constexpr int thumbnailSize = CoverDecoder::thumbnailSize;
    constexpr int nameX = 72;
    constexpr int pillWidth = 108;
    constexpr int pillHeight = 32;
    // The pill's left edge is 122 px from the right and it is 108 px wide, which leaves a 14 px
    // right margin. At width 480 the pill starts at x 358.
    constexpr int pillFromRight = 122;
    // 18 + 32 + 18 = 68 = rowHeight, so the pill sits centred in its row.
    constexpr int pillInset = 18;

    const juce::Colour separatorColour (0x803f3f46);    // border at alpha 0x80
    const juce::Colour letterColour (0xb2ffffff);       // accent at alpha 0xb2
}

//==============================================================================
ProjectGridComponent::ProjectGridComponent()
{
    // The whole grid shows the pointing hand, the strip below the last row included.
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

ProjectGridComponent::~ProjectGridComponent() = default;

//==============================================================================
void ProjectGridComponent::setProjects (const juce::Array<ProjectInfo>& newProjects, ApiClient* client)
{
    // Any earlier setFilter query is not reapplied here: every project is shown until setFilter is
    // called again.
    projects = newProjects;
    apiClient = client;

    filteredIndices.clearQuick();

    for (int i = 0; i < projects.size(); ++i)
        filteredIndices.add (i);

    // An existing width and position are kept, and the width falls back to 480 only when unset.
    // The height is one row per project, so 5 projects give 340 px.
    setBounds (getX(), getY(), getWidth() > 0 ? getWidth() : defaultWidth, projects.size() * rowHeight);
    repaint();

    // Without a client the list is still shown, but no covers are fetched.
    if (apiClient == nullptr)
        return;

    // Nothing records a download under way: a second list before a cover arrived starts a
    // second job for it, and whichever arrives last is kept.
    for (const auto& project : projects)
        if (project.hasCoverImage && ! coverImages.contains (project.id))
            BackgroundJobs::coverImageJob (*this, project.id, *apiClient);
}

void ProjectGridComponent::setFilter (const juce::String& text)
{
    // Both sides are lower-cased, so the match ignores case. A query that is empty after trimming
    // matches every project.
    const auto query = text.trim().toLowerCase();

    filteredIndices.clearQuick();

    for (int i = 0; i < projects.size(); ++i)
        if (query.isEmpty() || projects.getReference (i).songName.toLowerCase().indexOf (query) >= 0)
            filteredIndices.add (i);

    // The same row number now stands for a different project, so the hover mark is dropped until
    // the next mouseMove.
    hoveredRow = -1;
    setHeightForRows();
    repaint();
}

void ProjectGridComponent::setHeightForRows()
{
    setSize (getWidth(), filteredIndices.size() * rowHeight);
}

//==============================================================================
int ProjectGridComponent::getRowAt (juce::Point<int> position) const
{
    // Points left of, right of or above the grid give -1. Points below the last row are caught by
    // the row count.
    if (position.x < 0 || position.x >= getWidth() || position.y < 0)
        return -1;

    // Integer division: y 0 to 67 is row 0 and y 68 is row 1.
    const auto row = position.y / rowHeight;
    return row < filteredIndices.size() ? row : -1;
}

juce::Rectangle<int> ProjectGridComponent::getRowBounds (int row) const
{
    // The row is not checked, so a row past the count gives a rectangle below the last row.
    return { 0, rowHeight * row, getWidth(), rowHeight };
}

juce::Colour ProjectGridComponent::placeholderColourFor (const juce::String& songName)
{
    // h = h * 31 + character code, wrapping on the 32-bit type, so a name always maps to the same
    // colour. Only the low 16 bits pick the hue, and saturation and brightness are fixed. "A"
    // gives h 65 and hue 65 / 65536, and an empty name gives hue 0.
    juce::uint32 h = 0;

    for (auto p = songName.getCharPointer(); ! p.isEmpty();)
        h = h * 31u + (juce::uint32) p.getAndAdvance();

    const auto hue = (float) (h & 0xffffu) / 65536.0f;
    return juce::Colour (hue, 0.35f, 0.28f, (juce::uint8) 0xff);
}

void ProjectGridComponent::setCoverImage (int projectId, const juce::Image& image)
{
    // The whole grid is repainted because nothing maps a project id to its display row.
    coverImages.set (projectId, image);
    repaint();
}

//==============================================================================
void ProjectGridComponent::mouseMove (const juce::MouseEvent& e)
{
    const auto row = getRowAt (e.getPosition());

    // Repaints only when the hovered row changes, not on every move.
    if (row != hoveredRow)
    {
        hoveredRow = row;
        repaint();
    }
}

void ProjectGridComponent::mouseExit (const juce::MouseEvent&)
{
    if (hoveredRow >= 0)
    {
        hoveredRow = -1;
        repaint();
    }
}

void ProjectGridComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto row = getRowAt (e.getPosition());

    // A click outside the rows, or with no callback set, changes neither focus nor selection.
    if (row < 0 || ! onProjectSelected)
        return;

    juce::Component::unfocusAllComponents();

    // With nothing focused, a window that holds the editor inside it (the standalone program)
    // keeps typed keys to itself, and Space and Escape never reach the editor's key handling.
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        if (editor->isShowing())
            editor->grabKeyboardFocus();

    // The owner may replace the list or the callable from inside the call.
    const auto callback = onProjectSelected;
    // getRowAt has already kept row within filteredIndices, so this is the project's index in the
    // full list.
    const auto projectIndex = filteredIndices[row];
    callback (projectIndex);
}

//==============================================================================
void ProjectGridComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (Palette::background));

    const auto w = getWidth();

    for (int r = 0; r < filteredIndices.size(); ++r)
    {
        // r stays below the row count, and every stored index was taken from the range of
        // projects.
        const auto& p = projects.getReference (filteredIndices.getUnchecked (r));
        const auto y = rowHeight * r;
        const auto isHovered = (r == hoveredRow);

        if (isHovered)
        {
            g.setColour (juce::Colour (Palette::surface));
            g.fillRect (0, y, w, rowHeight);
        }

        g.setColour (separatorColour);
        // The separator lies on each row's bottom edge, which is also the top of the next row.
        g.drawLine (0.0f, (float) (y + rowHeight), (float) w, (float) (y + rowHeight), 1.0f);

        // The placeholder is always filled first. A cover is drawn over it with fillDestination,
        // which stretches the image to the square.
        g.setColour (placeholderColourFor (p.songName));
        g.fillRoundedRectangle ((float) thumbnailX, (float) (y + thumbnailInset),
                                (float) thumbnailSize, (float) thumbnailSize, 6.0f);

        if (coverImages.contains (p.id))
        {
            g.drawImageWithin (coverImages[p.id], thumbnailX, y + thumbnailInset, thumbnailSize, thumbnailSize,
                               juce::RectanglePlacement::fillDestination);
        }
        else
        {
            g.setColour (letterColour);
            g.setFont (juce::Font (juce::FontOptions (18.0f, juce::Font::bold)));
            // The first character of the name, upper-cased. An empty name draws no letter.
            g.drawText (p.songName.substring (0, 1).toUpperCase(),
                        juce::Rectangle<int> (thumbnailX, y + thumbnailInset, thumbnailSize, thumbnailSize),
                        juce::Justification::centred, false);
        }

        g.setColour (juce::Colour (Palette::textPrimary));
        g.setFont (juce::Font (juce::FontOptions (13.5f, juce::Font::bold)));
        // The name box starts at x 72 and ends 136 px before the right edge, 14 px short of the
        // pill. At width 480 that is 72 to 344. true shortens long names with an ellipsis.
        g.drawText (p.songName, juce::Rectangle<int> (nameX, y, w - 208, rowHeight),
                    juce::Justification::centredLeft, true);

        const juce::Rectangle<int> pill (w - pillFromRight, y + pillInset, pillWidth, pillHeight);

        // Hovering lightens the pill by 0.1.
        g.setColour (isHovered ? juce::Colour (Palette::surfaceRaised).brighter (0.1f)
                               : juce::Colour (Palette::surfaceRaised));
        g.fillRoundedRectangle (pill.toFloat(), 6.0f);

        g.setColour (juce::Colour (Palette::border));
        // Half-pixel offsets and a size 1 px smaller keep the 1 px outline on whole pixels, inside
        // the fill.
        g.drawRoundedRectangle ((float) pill.getX() + 0.5f, (float) pill.getY() + 0.5f,
                                (float) pillWidth - 1.0f, (float) pillHeight - 1.0f, 6.0f, 1.0f);

        g.setColour (juce::Colour (Palette::textPrimary));
        g.setFont (juce::Font (juce::FontOptions (12.0f)));
        g.drawText ("Select Project", pill, juce::Justification::centred, false);
    }
}
