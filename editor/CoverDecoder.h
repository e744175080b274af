#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Turns a downloaded cover body into the small picture the project grid draws.

    The body comes from a server we do not control, so it never reaches the framework's image
    loaders (their error paths are not safe with the system's image libraries). PNG goes
    through libpng's simplified reader, JPEG through libjpeg with an error manager that jumps
    back here, and both have their header checked against a size budget before any pixel
    memory is taken. Every other format is refused: the grid then draws the placeholder.

    Covers are drawn into a small square, so the decoder also scales each one down (area
    averaging, never up) to the least size that still fills that square at the display's
    pixel density. A big cover then costs a few tens of kilobytes for as long as it is kept.

    No GUI state is touched by decode or scaledToCover, so both may run on any thread.
*/
class CoverDecoder final
{
public:
    //==============================================================================
    /** The side, in logical pixels, of the square a cover is drawn into. */
    static constexpr int thumbnailSize = 46;

    /** Display densities above this are drawn from a cover kept at this density. */
    static constexpr float maxPixelDensity = 2.0f;

    /** Headers claiming more than this on a side, or more pixels in all, are refused before
        anything is allocated. 24 million pixels takes a 6000 x 4000 photograph. */
    static constexpr int maxSide = 8192;
    static constexpr juce::int64 maxPixels = 6000 * 4000;

    //==============================================================================
    /** Decodes a PNG or JPEG body. With targetSide > 0 the picture is scaled down, keeping
        its proportions, until its shorter side is targetSide (a smaller picture is left as it
        is). An invalid image for anything that is not a sound PNG or JPEG within the budget. */
    static juce::Image decode (const void* data, size_t numBytes, int targetSide = 0);

    /** The picture scaled down by area averaging until its shorter side is targetSide; the
        picture itself when that side is already no longer (or targetSide is not positive). */
    static juce::Image scaledToCover (const juce::Image& picture, int targetSide);

    /** The pixel side of a thumbnail drawn by this component: thumbnailSize times the
        component's scale on the densest display, at most maxPixelDensity times. Call on the
        message thread. */
    static int thumbnailPixelsFor (const juce::Component& component);

private:
    CoverDecoder() = delete;
};
