// Writing a print to a stream that may run out of room or refuse to seek, as a full or broken
// disk does. The input gives the stream's behaviour, the sample rate, the frame count and the
// samples (raw floats, NaN and infinities included). writeWav must report success exactly when
// the stream took everything, and a reported success must read back as the full print.

#include "FuzzTarget.h"

#include "processor/PrintFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    /** In memory, at most `capacity` bytes long (overwriting always works); can refuse seeks or
        every write after a seek. Remembers whether it ever refused anything. */
    class LimitedStream final : public juce::OutputStream
    {
    public:
        juce::int64 capacity = std::numeric_limits<juce::int64>::max();
        bool refuseSeeks = false, refuseWritesAfterSeek = false, refused = false;
        juce::MemoryBlock data;

        void flush() override {}
        juce::int64 getPosition() override      { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            if (refuseSeeks || newPosition < 0 || newPosition > (juce::int64) data.getSize())
                return refuse();

            position = newPosition;
            seeked = true;
            return true;
        }

        bool write (const void* source, size_t numBytes) override
        {
            if (seeked && refuseWritesAfterSeek)
                return refuse();

            const auto room = (size_t) juce::jmax ((juce::int64) 0, capacity - position);
            const auto n = juce::jmin (numBytes, room);

            if ((size_t) position + n > data.getSize())
                data.setSize ((size_t) position + n);

            data.copyFrom (source, (size_t) position, n);
            position += (juce::int64) n;
            return n == numBytes || refuse();
        }

    private:
        bool refuse()   { refused = true; return false; }

        juce::int64 position = 0;
        bool seeked = false;
    };

    [[noreturn]] void fail (const char* what)
    {
        std::fprintf (stderr, "print_wav_write: %s\n", what);
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;

    static const double rates[] = { 44100.0, 48000.0, 96000.0, 8000.0, 192000.0, 22050.0, 1000.0, 384000.0 };

    LimitedStream stream;
    stream.refuseSeeks = (data[0] & 1) != 0;
    stream.refuseWritesAfterSeek = (data[0] & 2) != 0;

    juce::uint32 capacity = 0;
    std::memcpy (&capacity, data + 1, 4);

    if (capacity != 0xffffffffu)
        stream.capacity = (juce::int64) (capacity % 200000u);

    const auto rate = rates[data[5] % 8];
    const auto framesAsked = (int) (((unsigned) data[6] | ((unsigned) data[7] << 8)) % 20000u);

    // The samples: the rest of the input as floats, repeated to fill the frames asked for.
    const auto* rest = data + 8;
    const auto restFloats = (size - 8) / sizeof (float);
    juce::AudioBuffer<float> source (2, juce::jmax (1, framesAsked));
    source.clear();

    if (restFloats > 0)
        for (int i = 0; i < framesAsked; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                float value;
                std::memcpy (&value, rest + (((size_t) i * 2 + (size_t) ch) % restFloats) * sizeof (float), sizeof (float));
                source.setSample (ch, i, value);
            }

    const auto ok = PrintFile::writeWav (stream, source, framesAsked, rate);

    if (ok == stream.refused)
        fail (ok ? "success reported although the stream refused a step" : "failure reported although the stream took everything");

    if (! ok)
        return 0;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (stream.data, false), true));

    if (reader == nullptr)
        fail ("a reported success does not read back as WAV");

    if (reader->lengthInSamples != framesAsked || reader->numChannels != 2 || reader->bitsPerSample != 24)
        fail ("a reported success does not hold the print asked for");

    juce::AudioBuffer<float> back (2, juce::jmax (1, framesAsked));
    reader->read (&back, 0, framesAsked, 0, true, true);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < framesAsked; ++i)
        {
            const auto original = source.getSample (ch, i);

            if (! std::isfinite (original))
                continue;

            if (std::abs (back.getSample (ch, i) - juce::jlimit (-1.0f, 1.0f, original)) > 1.0f / 8388608.0f + 1.0e-7f)
                fail ("a sample did not survive the round trip");
        }

    return 0;
}
