// The print file on disk: a new private file under a free name in a shared folder, never
// anything that was there before, and a print that could not be written completely is not
// handed on. Names are planted as the same user, which is enough to show the logic.

#include "processor/ExclusiveFileOutputStream.h"
#include "processor/PrintFile.h"
#include "processor/ProcessorTestSupport.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvaron::test;

namespace
{
    /** A stereo buffer of the test signal. */
    juce::AudioBuffer<float> makeSignal (int frames)
    {
        juce::AudioBuffer<float> buffer (2, frames);
        fillBlock (buffer, 0);
        return buffer;
    }

    // These describe the name itself, as lstat sees it, not what a link leads to.
    struct FileStatus
    {
        bool exists = false, isRegular = false, isLink = false;
        unsigned int permissions = 0;
    };

    // lstat reports a symbolic link as a link, not as its target. When lstat fails (a missing
    // name, or a path through a plain file), every field keeps its default of false or 0. The mask
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the type: a regular
    // file with mode 0100600 gives 0600.
    FileStatus statusOf (const juce::File& f)
    {
        FileStatus status;
        struct stat info {};

        if (::lstat (f.getFullPathName().toRawUTF8(), &info) != 0)
            return status;

        status.exists = true;
        status.isRegular = S_ISREG (info.st_mode);
        status.isLink = S_ISLNK (info.st_mode);
        status.permissions = (unsigned int) (info.st_mode & 07777);
        return status;
    }

    /** The process's file-creation mask, cleared while in scope, so that a mode seen on a new
        file is the one its creator asked for and not one the mask happened to narrow. */
    struct ScopedNoUmask
    {
        // umask returns the old mask, which the destructor puts back. The mask belongs to the
        // whole process, so other threads also create files without it while this object is in
        // scope.
        ScopedNoUmask()  : previous (::umask (0)) {}
        ~ScopedNoUmask() { ::umask (previous); }

        mode_t previous;
    };

    /** Checks a finished print: a regular file of our own, private, holding all frames. */
    void expectPrivatePrint (const juce::File& file, const juce::AudioBuffer<float>& source, int frames)
    {
        // ASSERT ends this helper at once for a missing file, so the WAV checks below never run on
        // it.
        const auto status = statusOf (file);
        ASSERT_TRUE (status.exists) << file.getFullPathName();
        EXPECT_TRUE (status.isRegular);
        // 0600 means read and write for the owner only; callers clear the umask, so this is the
        // mode the writer asked for.
        EXPECT_EQ (status.permissions, 0600u);

        const auto wav = readWav (file);
        ASSERT_TRUE (wav.opened);
        // Checking both the length and the last frame, within one 24-bit step, catches a print cut
        // short or padded.
        ASSERT_EQ (wav.lengthInSamples, frames);
        EXPECT_EQ (wav.bitsPerSample, 24u);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (wav.samples.getSample (ch, frames - 1), source.getSample (ch, frames - 1), oneStep24);
    }

    //==============================================================================
    /** What another user may have put under a print name ahead of time. */
    enum class Planted
    {
        worldWritableFile,   // they would replace the print before the upload
        linkToOwnFile,       // with symlink protection off, a write through it overwrites our file
        danglingLink,        // a write through it would create a file where they point
        folder,
        fifo,                // opening it for writing would block until someone reads
        linkToFolder
    };

    // The final empty string is reached only for a value outside the six enumerators.
    const char* describe (Planted kind)
    {
        switch (kind)
        {
            case Planted::worldWritableFile: return "world-writable file";
            case Planted::linkToOwnFile:     return "link to one of the producer's files";
            case Planted::danglingLink:      return "link to a missing file";
            case Planted::folder:            return "folder";
            case Planted::fifo:              return "named pipe";
            case Planted::linkToFolder:      return "link to a folder";
        }

        return "";
    }

    /** A planted name and what it leads to, with the means to check that both stay as they were. */
    struct Plant
    {
        Plant (Planted plantedKind, const juce::File& at, const juce::File& elsewhere)
            : kind (plantedKind), name (at), target (elsewhere)
        {
            const auto path = name.getFullPathName().toRawUTF8();
            const auto targetPath = target.getFullPathName().toRawUTF8();

            switch (kind)
            {
                // chmod runs after the text is written, so the mode is exactly 0666 whatever mode
                // the file was created with.
                case Planted::worldWritableFile:
                    EXPECT_TRUE (name.replaceWithText (originalText));
                    EXPECT_EQ (::chmod (path, 0666), 0);
                    break;

                // The target file, holding the original text, sits under the other folder, and the
                // planted name is a symbolic link to it.
                case Planted::linkToOwnFile:
                    EXPECT_TRUE (target.replaceWithText (originalText));
                    EXPECT_EQ (::symlink (targetPath, path), 0);
                    break;

                // The target is never created, so the link dangles until something writes through
                // it.
                case Planted::danglingLink:
                    EXPECT_EQ (::symlink (targetPath, path), 0);
                    break;

                case Planted::folder:
                    EXPECT_TRUE (name.createDirectory().wasOk());
                    break;

                // A writer that opened this name plainly for writing would block, so the test
                // itself would hang rather than fail.
                case Planted::fifo:
                    EXPECT_EQ (::mkfifo (path, 0666), 0);
                    break;

                case Planted::linkToFolder:
                    EXPECT_TRUE (target.createDirectory().wasOk());
                    EXPECT_EQ (::symlink (targetPath, path), 0);
                    break;
            }
        }

        // For each kind, this checks what would have changed had the writer used the name instead
        // of passing it over.
        void expectUntouched() const
        {
            SCOPED_TRACE (describe (kind));
            const auto status = statusOf (name);
            // A writer that removed the name and created its own file there would fail here or at
            // the type checks below.
            ASSERT_TRUE (status.exists);

            switch (kind)
            {
                case Planted::worldWritableFile:
                    EXPECT_EQ (name.loadFileAsString(), originalText);
                    // The permissions staying at 0666 also shows that the writer did not change
                    // the mode of a file that was not its own.
                    EXPECT_EQ (status.permissions, 0666u);
                    break;

                case Planted::linkToOwnFile:
                    EXPECT_TRUE (status.isLink);
                    EXPECT_EQ (target.loadFileAsString(), originalText);
                    break;

                case Planted::danglingLink:
                    EXPECT_TRUE (status.isLink);
                    // The target still not existing shows that no file was created through the
                    // link.
                    EXPECT_FALSE (statusOf (target).exists) << "nothing was created through the link";
                    break;

                case Planted::folder:
                    EXPECT_TRUE (name.isDirectory());
                    // An empty folder shows that the writer created nothing inside a folder that
                    // sits under a print name.
                    EXPECT_EQ (name.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
                    break;

                case Planted::fifo:
                    // The fifo must not have been replaced by a regular file.
                    EXPECT_FALSE (status.isRegular);
                    break;

                case Planted::linkToFolder:
                    EXPECT_TRUE (status.isLink);
                    // The folder that the link leads to must still be empty.
                    EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
                    break;
            }
        }

        Planted kind;
        juce::File name, target;
        // Every plant uses the same text, so any write through a plant shows up as a changed
        // string.
        const juce::String originalText { "planted ahead of the print" };
    };
}

//==============================================================================
TEST (PrintFile, EveryPlantedNameIsPassedOverAndLeftAsItWas)
{
    // The mask stays cleared for the whole test, so the 0600 check in expectPrivatePrint reflects
    // the mode the writer asked for.
    const ScopedNoUmask noUmask;
    const auto source = makeSignal (3000);

    struct Case
    {
        juce::uint32 firstNumber;
        std::vector<Planted> plantedAhead;   // on firstNumber, firstNumber + 1, ...
    };

    // Plants occupy consecutive numbers from firstNumber, and the print is expected under the
    // number after the last plant. The six plants from 1000 take 1000 to 1005, so the expected
    // print is 1006. In the last case, the plants take 0xfffffffe and 0xffffffff, and the unsigned
    // counter wraps, so the expected print is number 0.
    const Case cases[] =
    {
        { 1000u,        {} },
        { 1000u,        { Planted::worldWritableFile } },
        { 1000u,        { Planted::linkToOwnFile } },
        { 1000u,        { Planted::danglingLink } },
        { 1000u,        { Planted::folder } },
        { 1000u,        { Planted::fifo } },
        { 1000u,        { Planted::linkToFolder } },
        { 1000u,        { Planted::worldWritableFile, Planted::linkToOwnFile, Planted::danglingLink,
                          Planted::folder, Planted::fifo, Planted::linkToFolder } },
        { 0xfffffffeu,  { Planted::danglingLink, Planted::worldWritableFile } },   // the counter wraps round
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh folder, so its plants and its print cannot affect the next case.
        ScopedTempFolder temp;
        // Link targets and the folder linked to live in their own subfolder, apart from the names
        // the writer tries.
        const auto elsewhere = temp.folder.getChildFile ("elsewhere");
        ASSERT_TRUE (elsewhere.createDirectory().wasOk());

        std::vector<std::unique_ptr<Plant>> plants;
        auto number = c.firstNumber;

        // number advances with i, so after the loop it holds the first number without a plant.
        for (size_t i = 0; i < c.plantedAhead.size(); ++i, ++number)
            plants.push_back (std::make_unique<Plant> (c.plantedAhead[i],
                                                       temp.folder.getChildFile (PrintFile::getFileNameFor (number)),
                                                       elsewhere.getChildFile ("target-" + juce::String ((int) i))));

        const auto expectedName = PrintFile::getFileNameFor (number);
        SCOPED_TRACE (c.plantedAhead.empty() ? juce::String ("nothing planted").toStdString()
                                             : (juce::String ((int) c.plantedAhead.size()) + " planted, first a "
                                                + describe (c.plantedAhead.front())).toStdString());

        juce::File file;
        // The writer is given firstNumber, not the free number, and must find its way past the
        // plants by itself.
        const auto result = PrintFile::write (temp.folder, c.firstNumber, source, 3000, 48000.0, file);

        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        // The print must take the first free number, not just any free one.
        EXPECT_EQ (file, temp.folder.getChildFile (expectedName)) << "the first free number";
        expectPrivatePrint (file, source, 3000);

        for (const auto& plant : plants)
            plant->expectUntouched();
    }
}

TEST (PrintFile, WhenEveryNameIsTakenNothingIsWritten)
{
    ScopedTempFolder temp;
    const auto source = makeSignal (100);
    const juce::String planted ("planted");

    // Every number the writer may try, from 500 up to maximumNameAttempts of them, already holds a
    // planted file.
    for (juce::uint32 n = 0; n < (juce::uint32) PrintFile::maximumNameAttempts; ++n)
        ASSERT_TRUE (temp.folder.getChildFile (PrintFile::getFileNameFor (500u + n)).replaceWithText (planted));

    juce::File file;
    const auto result = PrintFile::write (temp.folder, 500u, source, 100, 48000.0, file);

    // When all attempts are used up, the writer fails and hands back an empty File.
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (file, juce::File());

    // No planted file may have been overwritten, and the folder must hold no prints beyond those
    // planted.
    int changed = 0;
    for (const auto& f : temp.prints())
        if (f.loadFileAsString() != planted)
            ++changed;

    EXPECT_EQ (changed, 0);
    EXPECT_EQ (temp.prints().size(), PrintFile::maximumNameAttempts);
}

TEST (PrintFile, AFolderThatCannotTakeFilesFailsWithoutWriting)
{
    ScopedTempFolder temp;
    const auto source = makeSignal (100);
    const auto aFile = temp.folder.getChildFile ("a-file");
    ASSERT_TRUE (aFile.replaceWithText ("x"));

    // The writer gets three folders that cannot hold a new file: one that is missing, one that is
    // a plain file, and a path below that plain file.
    const juce::File folders[] = { temp.folder.getChildFile ("missing"), aFile, aFile.getChildFile ("below-a-file") };

    for (const auto& folder : folders)
    {
        SCOPED_TRACE (folder.getFullPathName());
        juce::File file;
        const auto result = PrintFile::write (folder, 7u, source, 100, 48000.0, file);

        EXPECT_TRUE (result.failed());
        EXPECT_EQ (file, juce::File());
        EXPECT_FALSE (folder.getChildFile (PrintFile::getFileNameFor (7u)).exists());
    }

    // The plain file still holds its text, so the failed write did not replace it.
    EXPECT_EQ (aFile.loadFileAsString(), "x");
}

TEST (PrintFile, TheStreamCreatesOnlyWhatWasNotThere)
{
    ScopedTempFolder temp;
    const auto name = temp.folder.getChildFile ("new.wav");

    ExclusiveFileOutputStream first (name);
    ASSERT_TRUE (first.openedOk());
    EXPECT_TRUE (first.write ("abc", 3));
    EXPECT_EQ (first.getPosition(), 3);

    // Opening a name that already exists fails, and nameWasTaken tells the caller that another
    // name could work. A stream that failed to open refuses writes.
    ExclusiveFileOutputStream second (name);
    EXPECT_FALSE (second.openedOk());
    EXPECT_TRUE (second.nameWasTaken());
    EXPECT_FALSE (second.write ("x", 1));

    // A seek back into the written bytes followed by a write overwrites in place: "abc" with "Z"
    // at position 1 gives "aZc". A negative position is refused.
    EXPECT_TRUE (first.setPosition (1));
    EXPECT_TRUE (first.write ("Z", 1));
    EXPECT_FALSE (first.setPosition (-1));
    EXPECT_TRUE (first.close());
    EXPECT_FALSE (first.close()) << "closed once only";
    EXPECT_FALSE (first.write ("x", 1)) << "nothing is written after closing";
    EXPECT_EQ (name.loadFileAsString(), "aZc");

    // In a missing folder, opening fails with nameWasTaken false, so a caller stops here instead
    // of trying more names.
    ExclusiveFileOutputStream inMissingFolder (temp.folder.getChildFile ("missing/new.wav"));
    EXPECT_FALSE (inMissingFolder.openedOk());
    EXPECT_FALSE (inMissingFolder.nameWasTaken()) << "another name would not help";
}

//==============================================================================
namespace
{
    /** A stream in memory that behaves like a file on a nearly full disk: it holds at most
        `capacity` bytes (overwriting what is already there always works), and can be told to
        refuse seeks, or every write after a seek. */
    class FailingStream final : public juce::OutputStream
    {
    public:
        // The default capacity is the largest int64, which in practice means no limit.
        juce::int64 capacity = std::numeric_limits<juce::int64>::max();
        bool refuseSeeks = false, refuseWritesAfterSeek = false;

        void flush() override {}
        juce::int64 getPosition() override      { return position; }

        // A seek may not go past the bytes already held. Any successful seek, even to the current
        // position, sets hasSeeked.
        bool setPosition (juce::int64 newPosition) override
        {
            if (refuseSeeks || newPosition < 0 || newPosition > (juce::int64) data.getSize())
                return false;

            position = newPosition;
            hasSeeked = true;
            return true;
        }

        // Bytes that fit are stored even when the whole write does not fit; the false return
        // reports the shortfall. With capacity 10, position 8 and 5 bytes, room is 2, so data
        // grows to 10 bytes and the call returns false. Overwriting earlier bytes after a seek
        // succeeds as long as they lie below capacity.
        bool write (const void* source, size_t numBytes) override
        {
            if (hasSeeked && refuseWritesAfterSeek)
                return false;

            // Room is clamped to 0 when the position is at or past capacity.
            const auto room = (size_t) juce::jmax ((juce::int64) 0, capacity - position);
            const auto n = juce::jmin (numBytes, room);
            const auto end = (size_t) position + n;

            if (end > data.getSize())
                data.setSize (end);

            data.copyFrom (source, (size_t) position, n);
            position += (juce::int64) n;
            return n == numBytes;
        }

        juce::MemoryBlock data;

    private:
        juce::int64 position = 0;
        bool hasSeeked = false;
    };

    /** The header that the framework writes for 24-bit stereo PCM, in bytes. */
    juce::int64 headerSize()
    {
        // Zero frames are written, so every byte the probe receives belongs to the header.
        FailingStream probe;
        EXPECT_TRUE (PrintFile::writeWav (probe, makeSignal (1), 0, 48000.0));
        return (juce::int64) probe.data.getSize();
    }
}

TEST (PrintFile, EveryFailingStepOfTheStreamIsReported)
{
    constexpr int frames = 10000;   // several of the writer's blocks
    const auto source = makeSignal (frames);
    const auto header = headerSize();
    // Each frame is 2 channels of 3 bytes (24-bit), so 6 bytes: 10000 frames make full equal to
    // header plus 60000.
    const auto full = header + frames * 6;

    struct Case
    {
        const char* what;
        juce::int64 capacity;
        bool refuseSeeks, refuseWritesAfterSeek;
        int framesAsked;
        bool expected;
    };

    const Case cases[] =
    {
        { "room for everything",                    full + 1000, false, false, frames,     true },
        { "exactly enough room",                    full,        false, false, frames,     true },
        { "one byte short",                         full - 1,    false, false, frames,     false },
        { "full in the middle of the samples",      header + frames * 3, false, false, frames, false },
        { "full before the header is complete",     20,          false, false, frames,     false },
        { "no seek back to the header",             full,        true,  false, frames,     false },
        { "the final header cannot be written",     full,        false, true,  frames,     false },
        { "more frames than the buffer holds",      full * 2,    false, false, frames + 1, false },
        { "a negative frame count",                 full,        false, false, -1,         false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FailingStream stream;
        stream.capacity = c.capacity;
        stream.refuseSeeks = c.refuseSeeks;
        stream.refuseWritesAfterSeek = c.refuseWritesAfterSeek;

        EXPECT_EQ (PrintFile::writeWav (stream, source, c.framesAsked, 48000.0), c.expected);

        // For a passing case, the bytes are read back as a WAV, and the length it declares must be
        // the requested frame count.
        if (c.expected)
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatReader> reader (
                wav.createReaderFor (new juce::MemoryInputStream (stream.data, false), true));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->lengthInSamples, frames);
        }
    }
}

//==============================================================================
namespace
{
    /** A processor that captured `frames` frames of the test signal at 44100 Hz. */
    struct CapturedPrint
    {
        // Blocks of 512 frames run until at least `frames` frames have gone by, and runBlock
        // returns the next stream position.
        explicit CapturedPrint (int frames)
        {
            p.setPlayHead (&playHead);
            p.prepareToPlay (44100.0, 512);
            p.armPrint();
            playHead.setPlaying (true);

            juce::AudioBuffer<float> block (2, 512);
            for (std::int64_t position = 0; position < frames;)
                position = runBlock (p, block, position);

            Access::setRecordedSamples (p, frames);
        }

        // The processor's pointer to playHead is cleared before either member is destroyed.
        ~CapturedPrint()    { p.setPlayHead (nullptr); }

        TestPlayHead playHead;
        KelvaronAudioProcessor p;
    };

    /** Limits the size of any file this process writes, as a full disk would, while in scope.
        The signal that the kernel sends on reaching the limit is ignored, so the write fails
        with an error instead of ending the process. */
    struct ScopedFileSizeLimit
    {
        // SIGXFSZ is ignored before the limit is lowered, so a write past the limit fails instead
        // of ending the process. Only the soft limit rlim_cur is changed, and the old limit and
        // handler are kept for the destructor.
        explicit ScopedFileSizeLimit (rlim_t bytes)
        {
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            EXPECT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
            auto limited = previous;
            limited.rlim_cur = bytes;
            EXPECT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);
        }

        // The limit is lifted before the handler is restored, so the default action for SIGXFSZ
        // never meets a lowered limit.
        ~ScopedFileSizeLimit()
        {
            ::setrlimit (RLIMIT_FSIZE, &previous);
            std::signal (SIGXFSZ, previousHandler);
        }

        rlimit previous {};
        void (*previousHandler) (int) = nullptr;
    };
}

TEST (PrintFile, FinishPrintHandsOnOnlyAPrintWrittenInFull)
{
    // 143872 frames make 281 blocks of 512. The file limit allows the header plus 45056 frames of
    // 6 bytes, under a third of the print.
    constexpr int frames = 143872;
    const auto diskFullAfter45056Frames = (rlim_t) (headerSize() + 45056 * 6);

    struct Case
    {
        const char* what;
        // The lambda returns a TMPDIR override, held for the case, or null to add none.
        std::function<std::unique_ptr<ScopedEnvironmentVariable> (const juce::File& folder)> tmpdir;
        rlim_t fileSizeLimit;   // 0: none
        bool written;
    };

    const Case cases[] =
    {
        { "a writable folder",               [] (const juce::File&) { return nullptr; },                 0,             true },
        { "a missing folder",                [] (const juce::File& f)
                                             { return std::make_unique<ScopedEnvironmentVariable> ("TMPDIR", f.getChildFile ("missing").getFullPathName()); },
                                                                                                         0,             false },
        { "a path below a plain file",       [] (const juce::File& f)
                                             {
                                                 // A plain file stands where a folder would be
                                                 // needed, so nothing can be created below it.
                                                 f.getChildFile ("plain").replaceWithText ("x");
                                                 return std::make_unique<ScopedEnvironmentVariable> ("TMPDIR", f.getChildFile ("plain/tmp").getFullPathName());
                                             },                                                          0,             false },
        { "a disk that fills after 45056 frames", [] (const juce::File&) { return nullptr; },            diskFullAfter45056Frames, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopedTempFolder temp;
        const ScopedNoUmask noUmask;
        CapturedPrint capture (frames);
        const auto redirected = c.tmpdir (temp.folder);

        auto result = juce::Result::ok();
        juce::File file;

        {
            // The limit lives in this inner scope, so it applies only while finishPrint writes and
            // is lifted before the checks read any file back.
            std::unique_ptr<ScopedFileSizeLimit> limit;

            if (c.fileSizeLimit > 0)
                limit = std::make_unique<ScopedFileSizeLimit> (c.fileSizeLimit);

            file = capture.p.finishPrint (&result);
        }

        // Whether the write succeeds or fails, finishPrint leaves the processor neither armed nor
        // recording.
        EXPECT_FALSE (capture.p.isArmed.load());
        EXPECT_FALSE (capture.p.isRecording.load());
        EXPECT_EQ (result.wasOk(), c.written) << result.getErrorMessage();

        if (c.written)
        {
            EXPECT_EQ (file.getParentDirectory(), temp.folder);
            // The print is compared with the processor's own capture buffer, not with a freshly
            // made signal.
            expectPrivatePrint (file, Access::printBuffer (capture.p), frames);
        }
        else
        {
            EXPECT_EQ (file, juce::File());
            // A write that fails leaves no partial print in the folder.
            EXPECT_TRUE (temp.prints().isEmpty()) << "no partial print is left behind";
        }
    }
}

TEST (PrintFile, FinishWithNothingCapturedIsNotAFailure)
{
    ScopedTempFolder temp;
    KelvaronAudioProcessor p;
    p.armPrint();

    // The result starts as a failure, so the check below passes only if finishPrint sets it to ok.
    auto result = juce::Result::fail ("not set");
    EXPECT_EQ (p.finishPrint (&result), juce::File());
    EXPECT_TRUE (result.wasOk());
    EXPECT_TRUE (temp.prints().isEmpty());
}
