// Cover bodies as a hostile image server may send them, through the cover decoder. Inputs of
// odd length are decoded for a 92-pixel thumbnail, the others at full size. A picture that
// comes out larger than the decoder promises stops the run as a crash would.

#include "FuzzTarget.h"

#include "editor/CoverDecoder.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto targetSide = (size % 2) != 0 ? 2 * CoverDecoder::thumbnailSize : 0;
    const auto image = CoverDecoder::decode (data, size, targetSide);

    if (image.isValid())
    {
        const auto shorter = juce::jmin (image.getWidth(), image.getHeight());

        if (image.getWidth() > CoverDecoder::maxSide || image.getHeight() > CoverDecoder::maxSide
             || (juce::int64) image.getWidth() * image.getHeight() > CoverDecoder::maxPixels
             || (targetSide > 0 && shorter > targetSide))
            std::abort();
    }

    return 0;
}
