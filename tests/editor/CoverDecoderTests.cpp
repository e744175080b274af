// The cover decoder: hostile and damaged bodies of every kind give no picture and never take
// the process down, sound PNG and JPEG bodies decode to their pixels, and pictures come out
// scaled down (by area, proportions kept) to the thumbnail's pixel size.

#include "editor/CoverDecoder.h"
#include "support/CoverImages.h"
#include "support/PixelTestHelpers.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvaron::test;

namespace
{
    // Wraps CoverDecoder::decode for bodies held in strings. A targetSide of 0 asks for no
    // scaling: the "no target" case below expects the full 500 x 400 picture back.
    juce::Image decode (const std::string& body, int targetSide = 0)
    {
        return CoverDecoder::decode (body.data(), body.size(), targetSide);
    }

    // The body is taken by value, so each case gets its own altered copy and the source body stays
    // intact for the cases after it. The index at is not checked, so it must lie inside the body.
    std::string withByte (std::string body, size_t at, char value)
    {
        body[at] = value;
        return body;
    }

    // XORs up to count bytes from position from with a fixed mask, stopping at the body's end. For
    // example, from 20 and count 160 on a 100-byte body alters bytes 20 to 99 only.
    std::string xorRange (std::string body, size_t from, size_t count)
    {
        for (auto i = from; i < from + count && i < body.size(); ++i)
            body[i] = (char) (body[i] ^ 0x5a);

        return body;
    }

    // The smallest GIF: one transparent pixel.
    const std::string tinyGif ("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
                               ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 43);
}

//==============================================================================
TEST (CoverDecoder, HostileOrDamagedBodiesGiveNoPicture)
{
    // The true argument clears the picture to transparent. Painting the left half opaque red then
    // gives a PNG that holds both opaque and fully transparent pixels.
    juce::Image picture (juce::Image::ARGB, 64, 48, true);
    picture.clear ({ 0, 0, 32, 48 }, juce::Colour (0xffff0000));

    const auto png = encodeImage (picture, juce::PNGImageFormat());
    const auto noise = noisePng (300, 300);
    const auto jpeg = encodeImage (filledImage (64, 48, juce::Colour (0xff3070a0)), juce::JPEGImageFormat());
    // The cases that cut or alter bytes at sof + 4, sof + 9 and sof + 11 count from this offset.
    // The ASSERT stops the test when no offset was found, since offsets counted from npos would
    // point at nothing.
    const auto sof = jpegFrameHeader (jpeg);
    ASSERT_NE (sof, std::string::npos);
    const auto noisyJpeg = encodeImage (noiseImage (200, 200), juce::JPEGImageFormat());

    struct Case { const char* name; std::string body; };

    // Each case is only checked for giving an invalid image, and a crash in any of them ends the
    // run. The size cases sit just past the limits shown in the budget test below. The GIF, BMP
    // and WebP cases show that bodies in other formats are refused. The BMP body is a valid PNG
    // with only its first 8 bytes replaced.
    const Case cases[] = {
        { "empty",                       {} },
        { "not a picture",               "<html>Not found</html>" },

        { "PNG cut in half",             noise.substr (0, noise.size() / 2) },
        { "PNG with damaged pixels",     xorRange (noise, noise.size() / 2, 64) },
        { "PNG signature only",          png.substr (0, 8) },
        { "PNG signature damaged",       withByte (png, 7, 0) },
        { "bare \\x89PNG",               "\x89PNG" },
        { "PNG 100000 x 100000",         pngWithDimensions (png, 100000, 100000) },
        { "PNG 8193 x 16",               pngWithDimensions (png, 8193, 16) },
        { "PNG over the pixel budget",   pngWithDimensions (png, 6001, 4000) },
        { "PNG 0 x 48",                  pngWithDimensions (png, 0, 48) },

        { "JPEG start of image only",    "\xff\xd8\xff" },
        { "JPEG cut in its header",      jpeg.substr (0, sof + 4) },
        { "JPEG cut in its pixels",      noisyJpeg.substr (0, noisyJpeg.size() * 3 / 4) },
        { "JPEG 20000 x 20000",          jpegWithDimensions (jpeg, 20000, 20000) },
        { "JPEG 65500 x 65500",          jpegWithDimensions (jpeg, 65500, 65500) },
        { "JPEG over the pixel budget",  jpegWithDimensions (jpeg, 6001, 4000) },
        { "JPEG 0 x 48",                 jpegWithDimensions (jpeg, 0, 48) },
        { "JPEG with no components",     withByte (jpeg, sof + 9, 0) },
        { "JPEG sampling factor 0",      withByte (jpeg, sof + 11, 0) },
        { "JPEG with damaged tables",    xorRange (jpeg, 20, 160) },

        { "GIF",                         tinyGif },
        { "GIF claiming 65535 x 65535",  withByte (withByte (withByte (withByte (tinyGif, 6, '\xff'), 7, '\xff'), 8, '\xff'), 9, '\xff') },
        { "BMP",                         encodeImage (picture.convertedToFormat (juce::Image::RGB), juce::PNGImageFormat()).replace (0, 8, "BM\x36\x00\x00\x00\x00\x00", 8) },
        { "WebP",                        std::string ("RIFF\x24\x00\x00\x00WEBPVP8 \x18\x00\x00\x00", 20) + std::string (24, '\0') },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (decode (c.body).isValid()) << c.name;

    // A null pointer with a nonzero size must also give no picture, using the default target of 0.
    EXPECT_FALSE (CoverDecoder::decode (nullptr, 10).isValid());
}

TEST (CoverDecoder, SoundPngAndJpegDecodeToTheirPixels)
{
    juce::Image picture (juce::Image::ARGB, 64, 48, true);
    picture.clear ({ 0, 0, 32, 48 }, juce::Colour (0xffff0000));
    // The right half is half-transparent blue. JUCE keeps ARGB pixels premultiplied, so reading
    // them back goes through rounding, and the colour and alpha checks allow for it.
    picture.clear ({ 32, 0, 32, 48 }, juce::Colour (0x800000ff));

    const auto png = encodeImage (picture, juce::PNGImageFormat());
    const auto decoded = decode (png);
    ASSERT_TRUE (decoded.isValid());
    EXPECT_EQ (decoded.getWidth(), 64);
    EXPECT_EQ (decoded.getHeight(), 48);
    EXPECT_EQ (decoded.getPixelAt (5, 5), juce::Colour (0xffff0000));
    EXPECT_TRUE (colourNear (decoded.getPixelAt (40, 5), juce::Colour (0x800000ff), 6));
    EXPECT_NEAR (decoded.getPixelAt (40, 5).getAlpha(), 0x80, 1);

    // Rewriting a valid PNG with its own true size must still decode. This shows that the failures
    // in the first test come from the dimensions and not from the rewrite.
    EXPECT_TRUE (decode (pngWithDimensions (png, 64, 48)).isValid()) << "the checksum rewrite itself is sound";

    // JPEG is lossy, so the flat green is compared within a tolerance of 8 rather than exactly.
    const auto jpegBody = encodeImage (filledImage (40, 30, juce::Colour (0xff20c040)), juce::JPEGImageFormat());
    const auto jpeg = decode (jpegBody);
    ASSERT_TRUE (jpeg.isValid());
    EXPECT_EQ (jpeg.getWidth(), 40);
    EXPECT_EQ (jpeg.getHeight(), 30);
    EXPECT_TRUE (colourNear (jpeg.getPixelAt (20, 15), juce::Colour (0xff20c040), 8));
    EXPECT_TRUE (decode (jpegWithDimensions (jpegBody, 40, 30)).isValid()) << "the size rewrite itself is sound";
}

TEST (CoverDecoder, TheSizeBudgetTakesA6000By4000PhotoAndNoMore)
{
    // Sound bodies either side of the limits: only the budget tells them apart.
    const auto jpegOf = [] (int width, int height)
    {
        return encodeImage (filledImage (width, height, juce::Colour (0xff808080)), juce::JPEGImageFormat());
    };

    struct Case { const char* name; std::string body; bool decodes; };

    // The limits traced: 6000 x 4000 is 24,000,000 pixels and passes, while 6001 x 4000 is
    // 24,004,000 and fails. 8192 x 2048 (16,777,216 pixels) passes, but 8193 x 1 is tiny and still
    // fails, so a side longer than 8192 is refused on its own. JPEG 4000 x 6001 shows the budget
    // holds whichever side is the longer.
    const Case cases[] = {
        { "PNG 6000 x 4000",  flatGreyPng (6000, 4000), true },
        { "PNG 6001 x 4000",  flatGreyPng (6001, 4000), false },
        { "PNG 8192 x 2048",  flatGreyPng (8192, 2048), true },
        { "PNG 8193 x 1",     flatGreyPng (8193, 1),    false },
        { "JPEG 6000 x 4000", jpegOf (6000, 4000),      true },
        { "JPEG 4000 x 6001", jpegOf (4000, 6001),      false },
    };

    // Decoding with thumbnailSize as the target shows the budget applies even when the picture
    // would be scaled down.
    for (const auto& c : cases)
        EXPECT_EQ (decode (c.body, CoverDecoder::thumbnailSize).isValid(), c.decodes) << c.name;
}

//==============================================================================
TEST (CoverDecoder, PicturesComeOutWithTheShorterSideAtTheThumbnailSize)
{
    struct Case { const char* name; std::string body; int target, width, height; };

    const auto colour = juce::Colour (0xff8040c0);

    // The shorter side goes to the target and the other side keeps the proportions. 1000 x 500 at
    // 46 gives 92 x 46. 300 x 900 at 92 gives 92 x 276. 300 x 200 at 69 gives 103.5, rounded to
    // 104, by 69. A 30 x 20 picture stays as it is because scaling never goes up.
    const Case cases[] = {
        { "wide PNG",             encodeImage (filledImage (1000, 500, colour), juce::PNGImageFormat()),  46, 92, 46 },
        { "tall PNG",             encodeImage (filledImage (300, 900, colour), juce::PNGImageFormat()),   92, 92, 276 },
        { "JPEG (libjpeg's 1/8)", encodeImage (filledImage (2000, 1000, colour), juce::JPEGImageFormat()), 92, 184, 92 },
        { "JPEG (libjpeg's 3/8)", encodeImage (filledImage (300, 200, colour), juce::JPEGImageFormat()),   69, 104, 69 },
        { "smaller than asked",   encodeImage (filledImage (30, 20, colour), juce::PNGImageFormat()),     46, 30, 20 },
        { "exactly as asked",     encodeImage (filledImage (46, 46, colour), juce::JPEGImageFormat()),    46, 46, 46 },
        { "no target",            encodeImage (filledImage (500, 400, colour), juce::PNGImageFormat()),   0, 500, 400 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = decode (c.body, c.target);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // Only the centre pixel's colour is checked here, within 8 to allow for JPEG loss and
        // resampling. Evenness across the picture is the next test's concern.
        EXPECT_TRUE (colourNear (image.getPixelAt (c.width / 2, c.height / 2), colour, 8));
    }
}

TEST (CoverDecoder, ScalingAveragesEveryPixelItCovers)
{
    // One-pixel stripes (6 to an output pixel) and a checkerboard (7.24 to one): a filter that
    // picks or blends only a few source pixels per output pixel leaves stripes or noise;
    // averaging by area gives an even grey.
    juce::Image stripes (juce::Image::ARGB, 690, 276, false);
    juce::Image checkers (juce::Image::ARGB, 333, 333, false);

    for (int y = 0; y < 276; ++y)
        for (int x = 0; x < 690; ++x)
            stripes.setPixelAt (x, y, (x % 2) == 0 ? juce::Colours::white : juce::Colours::black);

    for (int y = 0; y < 333; ++y)
        for (int x = 0; x < 333; ++x)
            checkers.setPixelAt (x, y, ((x + y) % 2) == 0 ? juce::Colour (0xffffffff) : juce::Colour (0x00000000));

    // Averaging opaque white with fully transparent pixels ends at alpha 0x80 in premultiplied
    // form. Hence the checkerboard expects 0x80ffffff and gets the wider tolerance of 6.
    struct Case { const char* name; juce::Image source; juce::Colour expected; bool premultipliedAlpha; };

    const Case cases[] = {
        { "stripes",                       stripes,  juce::Colour (0xff808080), false },
        { "white on transparent checkers", checkers, juce::Colour (0x80ffffff), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scaled = CoverDecoder::scaledToCover (c.source, 46);
        // Only the shorter side is asserted. 690 x 276 becomes 115 x 46, since 690 * 46 / 276 =
        // 115, and 333 x 333 becomes 46 x 46.
        ASSERT_EQ (juce::jmin (scaled.getWidth(), scaled.getHeight()), 46);

        for (int y = 0; y < scaled.getHeight(); ++y)
            for (int x = 0; x < scaled.getWidth(); ++x)
            {
                const auto pixel = scaled.getPixelAt (x, y);
                // Using ASSERT inside the loop stops at the first bad pixel and reports its
                // coordinates, instead of one failure per pixel.
                ASSERT_NEAR (pixel.getAlpha(), c.expected.getAlpha(), 3) << x << ", " << y;
                ASSERT_TRUE (colourNear (pixel, c.expected, c.premultipliedAlpha ? 6 : 3)) << x << ", " << y;
            }
    }

    // Only ever down: the same picture back when it is small enough already.
    EXPECT_EQ (CoverDecoder::scaledToCover (stripes, 276).getWidth(), 690);
    // A target of 0 also returns the picture at its own size.
    EXPECT_EQ (CoverDecoder::scaledToCover (stripes, 0).getWidth(), 690);
}

//==============================================================================
TEST (CoverDecoder, ThumbnailPixelsFollowTheComponentsScaleUpToTwice)
{
    // The test displays have a scale of 1, so the component's own scale decides here.
    juce::Component parent, child;
    // The child sits inside the parent, so the two transforms multiply. The cases expect 46 times
    // the combined scale, kept between 1 and 2. For example, 1.25 x 1.2 = 1.5 gives 69, 3 is held
    // to 2 and gives 92, and 0.5 is raised to 1 and gives 46.
    parent.addAndMakeVisible (child);

    struct Case { float parentScale, childScale; int expected; };

    const Case cases[] = {
        { 1.0f,  1.0f, 46 },
        { 1.5f,  1.0f, 69 },
        { 1.25f, 1.2f, 69 },
        { 3.0f,  1.0f, 92 },   // never more than twice
        { 0.5f,  1.0f, 46 },   // never less than once
    };

    for (const auto& c : cases)
    {
        // Both transforms are set again in every case, so no case depends on the scale left by the
        // one before.
        parent.setTransform (juce::AffineTransform::scale (c.parentScale));
        child.setTransform (juce::AffineTransform::scale (c.childScale));
        EXPECT_EQ (CoverDecoder::thumbnailPixelsFor (child), c.expected) << c.parentScale << " x " << c.childScale;
    }
}
