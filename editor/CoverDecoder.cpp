#include "editor/CoverDecoder.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <png.h>
#include <jpeglib.h>
#include <jerror.h>

namespace
{
    //==============================================================================
    bool isWithinBudget (juce::int64 width, juce::int64 height)
    {
        return width > 0 && height > 0
            && width <= CoverDecoder::maxSide && height <= CoverDecoder::maxSide
            && width * height <= CoverDecoder::maxPixels;
    }

    bool isPng (const void* data, size_t numBytes)
    {
        return numBytes >= 8 && png_sig_cmp (static_cast<png_const_bytep> (data), 0, 8) == 0;
    }

    bool isJpeg (const void* data, size_t numBytes)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        return numBytes >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
    }

    //==============================================================================
    // PixelARGB lies in memory as B, G, R, A on the little-endian machines we build for, which
    // is what the PNG reader is asked to write.
    static_assert (juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexA == 3,
                   "the PNG reader writes B, G, R, A");

    juce::Image decodePng (const void* data, size_t numBytes)
    {
        // libpng's simplified reader catches its own errors and keeps warnings to itself, so a
        // damaged body ends here as a failed call.
        png_image png {};
        png.version = PNG_IMAGE_VERSION;

        if (! png_image_begin_read_from_memory (&png, data, numBytes))
            return {};

        if (! isWithinBudget (png.width, png.height))
        {
            png_image_free (&png);
            return {};
        }

        png.format = PNG_FORMAT_BGRA;

        juce::Image image (juce::Image::ARGB, (int) png.width, (int) png.height, false);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

        if (pixels.pixelStride != 4
             || ! png_image_finish_read (&png, nullptr, pixels.data, (png_int_32) pixels.lineStride, nullptr))
        {
            png_image_free (&png);
            return {};
        }

        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->premultiply();

        return image;
    }

    //==============================================================================
    /** libjpeg reports a fatal error by calling error_exit, which must not return. Ours jumps
        back to the step that called into the library. */
    struct JpegErrorManager
    {
        jpeg_error_mgr base;
        std::jmp_buf jump;
        bool truncated = false;
    };

    void jpegErrorExit (j_common_ptr info)
    {
        std::longjmp (reinterpret_cast<JpegErrorManager*> (info->err)->jump, 1);
    }

    void jpegIgnoreMessage (j_common_ptr) {}

    /** A body that ends early still decodes, grey below the cut; it is refused instead, as a
        cut PNG is. Other warnings (stray bytes between markers and the like) are common in
        the files cameras write and are let through. */
    void jpegEmitMessage (j_common_ptr info, int level)
    {
        if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
            reinterpret_cast<JpegErrorManager*> (info->err)->truncated = true;
    }

    /** A progressive file may hold any number of scans, each of which walks the whole picture:
        a few kilobytes could keep a worker busy for minutes. Real files have about ten. */
    constexpr int maxJpegScans = 100;

    void jpegProgress (j_common_ptr info)
    {
        if (info->is_decompressor && reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > maxJpegScans)
            jpegErrorExit (info);
    }

    struct JpegReader
    {
        JpegReader()
        {
            info.err = jpeg_std_error (&errors.base);
            errors.base.error_exit = jpegErrorExit;
            errors.base.output_message = jpegIgnoreMessage;
            errors.base.emit_message = jpegEmitMessage;
            progress.progress_monitor = jpegProgress;
        }

        ~JpegReader()
        {
            if (created)
                jpeg_destroy_decompress (&info);
        }

        jpeg_decompress_struct info {};
        JpegErrorManager errors {};
        jpeg_progress_mgr progress {};
        bool created = false;

        JUCE_DECLARE_NON_COPYABLE (JpegReader)
    };

    // Each step that calls into libjpeg sets the jump target in a frame of its own that holds
    // nothing with a destructor, so the jump of an error skips no C++ clean-up. The reader's
    // destructor frees what the library allocated, whatever step failed.

    bool jpegReadHeader (JpegReader& reader, const void* data, size_t numBytes)
    {
        if (setjmp (reader.errors.jump) != 0)
            return false;

        jpeg_create_decompress (&reader.info);
        reader.created = true;
        reader.info.progress = &reader.progress;     // cleared by the create call

        // A progressive or multi-scan file keeps every coefficient of the picture until its
        // last scan: 2 bytes per pixel and component. With no backing store a file that needs
        // more than this fails instead, so no JPEG takes more than a PNG at the budget does.
        reader.info.mem->max_memory_to_use = (long) (CoverDecoder::maxPixels * 4);
        jpeg_mem_src (&reader.info, static_cast<const unsigned char*> (data), (unsigned long) numBytes);

        return jpeg_read_header (&reader.info, TRUE) == JPEG_HEADER_OK;
    }

    bool jpegStart (JpegReader& reader, unsigned int scaleInEighths)
    {
        if (setjmp (reader.errors.jump) != 0)
            return false;

        reader.info.out_color_space = JCS_RGB;
        reader.info.scale_num = scaleInEighths;
        reader.info.scale_denom = 8;

        return jpeg_start_decompress (&reader.info) != FALSE;
    }

    bool jpegReadRows (JpegReader& reader, juce::Image::BitmapData& pixels, JSAMPROW row)
    {
        if (setjmp (reader.errors.jump) != 0)
            return false;

        while (reader.info.output_scanline < reader.info.output_height)
        {
            auto* line = pixels.getLinePointer ((int) reader.info.output_scanline);

            // The memory source never suspends; a call that reads no line would loop for ever.
            if (jpeg_read_scanlines (&reader.info, &row, 1) != 1)
                return false;

            for (int x = 0; x < pixels.width; ++x)
            {
                const auto* rgb = row + 3 * x;
                reinterpret_cast<juce::PixelARGB*> (line + x * pixels.pixelStride)->setARGB (0xff, rgb[0], rgb[1], rgb[2]);
            }
        }

        return true;
    }

    /** libjpeg can decode at n/8 of the size for next to nothing: the least n that still
        leaves the shorter side at least targetSide long. */
    unsigned int jpegScaleFor (juce::int64 width, juce::int64 height, int targetSide)
    {
        if (targetSide <= 0)
            return 8;

        const auto shorter = juce::jmin (width, height);

        for (unsigned int n = 1; n < 8; ++n)
            if ((shorter * n + 7) / 8 >= targetSide)
                return n;

        return 8;
    }

    juce::Image decodeJpeg (const void* data, size_t numBytes, int targetSide)
    {
        JpegReader reader;

        if (! jpegReadHeader (reader, data, numBytes)
             || ! isWithinBudget (reader.info.image_width, reader.info.image_height)
             || ! jpegStart (reader, jpegScaleFor (reader.info.image_width, reader.info.image_height, targetSide))
             || reader.info.output_components != 3
             || ! isWithinBudget (reader.info.output_width, reader.info.output_height))
            return {};

        juce::Image image (juce::Image::ARGB, (int) reader.info.output_width, (int) reader.info.output_height, false);
        juce::HeapBlock<JSAMPLE> row ((size_t) reader.info.output_width * 3);

        {
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

            if (! jpegReadRows (reader, pixels, row.get()))
                return {};
        }

        if (reader.errors.truncated)
            return {};

        return image;
    }

    //==============================================================================
    /** Area averaging along one axis: destination cell i covers the source cells from
        first on, each with the share of it that falls inside the cell (the shares add up to 1). */
    struct Span
    {
        int first = 0;
        std::vector<float> weights;
    };

    std::vector<Span> areaSpans (int sourceCount, int destCount)
    {
        std::vector<Span> spans ((size_t) destCount);
        const auto ratio = (double) sourceCount / (double) destCount;

        for (int i = 0; i < destCount; ++i)
        {
            const auto start = i * ratio;
            const auto end = juce::jmin ((double) sourceCount, (i + 1) * ratio);
            auto& span = spans[(size_t) i];
            span.first = juce::jmin (sourceCount - 1, (int) start);

            for (auto s = span.first; s < sourceCount && (double) s < end; ++s)
                span.weights.push_back ((float) ((juce::jmin (end, s + 1.0) - juce::jmax (start, (double) s)) / ratio));
        }

        return spans;
    }

    juce::uint8 toChannel (float value)
    {
        return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (value));
    }
}

//==============================================================================
juce::Image CoverDecoder::decode (const void* data, size_t numBytes, int targetSide)
{
    if (data == nullptr || numBytes == 0)
        return {};

    if (isPng (data, numBytes))
        return scaledToCover (decodePng (data, numBytes), targetSide);

    if (isJpeg (data, numBytes))
        return scaledToCover (decodeJpeg (data, numBytes, targetSide), targetSide);

    return {};
}

juce::Image CoverDecoder::scaledToCover (const juce::Image& picture, int targetSide)
{
    const auto width = picture.getWidth();
    const auto height = picture.getHeight();

    if (targetSide <= 0 || ! picture.isValid() || juce::jmin (width, height) <= targetSide)
        return picture;

    // The shorter side becomes exactly targetSide; the longer one keeps the proportions.
    const auto factor = (double) targetSide / (double) juce::jmin (width, height);
    const auto newWidth = width <= height ? targetSide : juce::jmax (1, juce::roundToInt (width * factor));
    const auto newHeight = height < width ? targetSide : juce::jmax (1, juce::roundToInt (height * factor));

    const auto source = picture.convertedToFormat (juce::Image::ARGB);
    const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);

    const auto columns = areaSpans (width, newWidth);
    const auto rows = areaSpans (height, newHeight);

    // Averaged across first, on premultiplied channels (A, R, G, B), one narrowed line per
    // source line; then down.
    std::vector<float> narrowed ((size_t) newWidth * (size_t) height * 4);

    for (int y = 0; y < height; ++y)
    {
        auto* out = narrowed.data() + (size_t) y * (size_t) newWidth * 4;

        for (int x = 0; x < newWidth; ++x, out += 4)
        {
            const auto& span = columns[(size_t) x];

            for (size_t k = 0; k < span.weights.size(); ++k)
            {
                const auto* p = reinterpret_cast<const juce::PixelARGB*> (in.getPixelPointer (span.first + (int) k, y));
                const auto w = span.weights[k];
                out[0] += w * (float) p->getAlpha();
                out[1] += w * (float) p->getRed();
                out[2] += w * (float) p->getGreen();
                out[3] += w * (float) p->getBlue();
            }
        }
    }

    juce::Image result (juce::Image::ARGB, newWidth, newHeight, false);
    const juce::Image::BitmapData outPixels (result, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < newHeight; ++y)
    {
        const auto& span = rows[(size_t) y];

        for (int x = 0; x < newWidth; ++x)
        {
            float sum[4] = {};

            for (size_t k = 0; k < span.weights.size(); ++k)
            {
                const auto* cell = narrowed.data() + ((size_t) (span.first + (int) k) * (size_t) newWidth + (size_t) x) * 4;

                for (int c = 0; c < 4; ++c)
                    sum[c] += span.weights[k] * cell[c];
            }

            reinterpret_cast<juce::PixelARGB*> (outPixels.getPixelPointer (x, y))
                ->setARGB (toChannel (sum[0]), toChannel (sum[1]), toChannel (sum[2]), toChannel (sum[3]));
        }
    }

    return result;
}

int CoverDecoder::thumbnailPixelsFor (const juce::Component& component)
{
    // The window may move to any display, so the densest one decides.
    auto density = 1.0;

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        density = juce::jmax (density, display.scale);

    density *= (double) juce::Component::getApproximateScaleFactorForComponent (&component);

    return juce::roundToInt (thumbnailSize * juce::jlimit (1.0, (double) maxPixelDensity, density));
}
