#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

// Cover bodies made in the test: encoded pictures, and the same pictures with headers that
// claim other sizes (the only thing a size budget can stop).

namespace kelvaron::test
{
    inline std::string encodeImage (const juce::Image& image, juce::ImageFileFormat&& format)
    {
        juce::MemoryOutputStream out;
        format.writeImageToStream (image, out);
        return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
    }

    inline juce::Image filledImage (int width, int height, juce::Colour colour)
    {
        juce::Image image (juce::Image::RGB, width, height, false);
        image.clear (image.getBounds(), colour);
        return image;
    }

    inline juce::Image noiseImage (int width, int height)
    {
        juce::Image image (juce::Image::RGB, width, height, false);
        juce::Random random (1234);

        {
            juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    data.setPixelColour (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));
        }

        return image;
    }

    /** A PNG of random pixels: it hardly compresses, so its size follows its pixel count, and
        it decodes only when it is read to its end. */
    inline std::string noisePng (int width, int height)
    {
        return encodeImage (noiseImage (width, height), juce::PNGImageFormat());
    }

    inline juce::uint32 crc32Of (const char* data, size_t size)
    {
        juce::uint32 crc = 0xffffffffu;

        for (size_t i = 0; i < size; ++i)
        {
            crc ^= (juce::uint8) data[i];

            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }

        return ~crc;
    }

    inline void putBigEndian (std::string& s, size_t at, juce::uint32 value, int numBytes)
    {
        for (int i = 0; i < numBytes; ++i)
            s[at + (size_t) i] = (char) ((value >> (8 * (numBytes - 1 - i))) & 0xff);
    }

    /** The same PNG claiming other dimensions, with a correct checksum. IHDR's data starts at
        byte 16; its CRC covers type and data (bytes 12..28). */
    inline std::string pngWithDimensions (std::string png, juce::uint32 width, juce::uint32 height)
    {
        putBigEndian (png, 16, width, 4);
        putBigEndian (png, 20, height, 4);
        putBigEndian (png, 29, crc32Of (png.data() + 12, 17), 4);
        return png;
    }

    /** A sound 8-bit grey PNG of any size that stays small however many pixels it has (every
        pixel the same): it shows what a size limit lets through and what it refuses. */
    inline std::string flatGreyPng (juce::uint32 width, juce::uint32 height)
    {
        juce::MemoryOutputStream compressed;

        {
            juce::GZIPCompressorOutputStream zlib (compressed);
            const std::string row (width + 1, '\0');   // filter byte 0, then the pixels

            for (juce::uint32 y = 0; y < height; ++y)
                zlib.write (row.data(), row.size());
        }

        std::string png ("\x89PNG\r\n\x1a\n", 8);

        const auto addChunk = [&png] (const char* type, const std::string& data)
        {
            std::string chunk (4, '\0');
            putBigEndian (chunk, 0, (juce::uint32) data.size(), 4);
            chunk += type;
            chunk += data;
            chunk += std::string (4, '\0');
            putBigEndian (chunk, chunk.size() - 4, crc32Of (chunk.data() + 4, data.size() + 4), 4);
            png += chunk;
        };

        std::string header (13, '\0');
        putBigEndian (header, 0, width, 4);
        putBigEndian (header, 4, height, 4);
        header[8] = 8;      // bit depth; colour type 0 (grey), the rest 0

        addChunk ("IHDR", header);
        addChunk ("IDAT", std::string (static_cast<const char*> (compressed.getData()), compressed.getDataSize()));
        addChunk ("IEND", {});
        return png;
    }

    /** Where a JPEG's frame header (SOF0..SOF2) starts, or npos. */
    inline size_t jpegFrameHeader (const std::string& jpeg)
    {
        for (size_t i = 2; i + 9 < jpeg.size(); ++i)
            if ((juce::uint8) jpeg[i] == 0xff && (juce::uint8) jpeg[i + 1] >= 0xc0 && (juce::uint8) jpeg[i + 1] <= 0xc2)
                return i;

        return std::string::npos;
    }

    /** The same JPEG claiming other dimensions (16 bits each: at most 65535). */
    inline std::string jpegWithDimensions (std::string jpeg, juce::uint32 width, juce::uint32 height)
    {
        const auto sof = jpegFrameHeader (jpeg);

        if (sof != std::string::npos)
        {
            putBigEndian (jpeg, sof + 5, height, 2);
            putBigEndian (jpeg, sof + 7, width, 2);
        }

        return jpeg;
    }
}
