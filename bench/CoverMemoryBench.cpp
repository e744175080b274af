// What the project grid's kept covers cost in memory: decodes one JPEG cover of the given size
// as many times as asked and keeps every picture, either at full size (as the grid kept them
// before covers were scaled on the worker) or scaled to the thumbnail. Prints the growth of
// the resident set. Run each mode in a process of its own:
//
//   kelvaron-cover-memory-bench [--covers 50] [--side 3000] [--mode thumbnail|full] [--density 2]

#include "editor/CoverDecoder.h"

#include <cstdio>

namespace
{
    double residentMiB()
    {
       #if JUCE_LINUX
        const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), false);
        return fields[1].getDoubleValue() * (double) getpagesize() / (1024.0 * 1024.0);
       #else
        return 0.0;
       #endif
    }

    juce::String argument (const juce::StringArray& args, const juce::String& name, const juce::String& fallback)
    {
        const auto i = args.indexOf (name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    }
}

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    const auto covers = argument (args, "--covers", "50").getIntValue();
    const auto side = argument (args, "--side", "3000").getIntValue();
    const auto full = argument (args, "--mode", "thumbnail") == "full";
    const auto density = juce::jlimit (1.0, (double) CoverDecoder::maxPixelDensity, argument (args, "--density", "2").getDoubleValue());
    const auto targetSide = full ? 0 : juce::roundToInt (CoverDecoder::thumbnailSize * density);

    juce::Image picture (juce::Image::RGB, side, side, false);

    {
        juce::Graphics g (picture);
        g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0.0f, 0.0f,
                                                 juce::Colours::darkblue, (float) side, (float) side, false));
        g.fillAll();
    }

    juce::MemoryOutputStream body;
    juce::JPEGImageFormat().writeImageToStream (picture, body);
    picture = {};

    const auto before = residentMiB();
    juce::Array<juce::Image> kept;

    for (int i = 0; i < covers; ++i)
        kept.add (CoverDecoder::decode (body.getData(), body.getDataSize(), targetSide));

    const auto after = residentMiB();

    juce::int64 pixelBytes = 0;

    for (auto& image : kept)
        pixelBytes += (juce::int64) image.getWidth() * image.getHeight() * 4;

    std::printf ("%d covers of %d x %d, %s: each kept at %d x %d, pixels %.1f MiB, resident set +%.1f MiB\n",
                 covers, side, side, full ? "full size" : ("thumbnail " + juce::String (targetSide) + " px").toRawUTF8(),
                 kept.getFirst().getWidth(), kept.getFirst().getHeight(),
                 (double) pixelBytes / (1024.0 * 1024.0), after - before);
    return 0;
}
