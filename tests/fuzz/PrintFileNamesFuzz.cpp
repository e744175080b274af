// Writing a print into a shared folder where someone planted things under the coming names.
// The input gives the first number and, for each of the names after it, what is planted there:
// nothing, a world-writable file, a link to one of our files, a link to nowhere, a folder, a
// named pipe or a link to a folder. The print must land in the first free name as a new private
// file, and every planted thing (and whatever a link leads to) must stay as it was.

#include "FuzzTarget.h"

#include "processor/PrintFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace
{
    enum Kind { nothing, worldWritableFile, linkToOwnFile, danglingLink, folder, fifo, linkToFolder, numKinds };

    const char* const plantedText = "planted";

    [[noreturn]] void fail (const char* what)
    {
        std::fprintf (stderr, "print_file_names: %s\n", what);
        std::abort();
    }

    bool lstatOf (const juce::File& f, struct stat& info)
    {
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0;
    }

    /** A folder of this process, emptied for every input and removed when the process ends
        normally. */
    const juce::File& scratchFolder()
    {
        static const struct Scratch
        {
            Scratch()
            {
                ::umask (0);   // so that the mode seen on the print is the one it was created with
                dir = kelvaron::test::createUniqueTempFolder ("kelvaron-fuzz-names");
            }

            ~Scratch()  { dir.deleteRecursively(); }

            juce::File dir;
        } scratch;

        return scratch.dir;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;

    juce::uint32 firstNumber = 0;
    std::memcpy (&firstNumber, data, 4);

    const auto& root = scratchFolder();
    root.deleteRecursively();
    const auto prints = root.getChildFile ("prints");
    const auto elsewhere = root.getChildFile ("elsewhere");

    if (! prints.createDirectory() || ! elsewhere.createDirectory())
        fail ("cannot make the scratch folders");

    // One planted thing per input byte after the number, at most 32.
    std::vector<int> kinds;

    for (size_t i = 4; i < size && kinds.size() < 32; ++i)
        kinds.push_back (data[i] % numKinds);

    for (size_t i = 0; i < kinds.size(); ++i)
    {
        const auto name = prints.getChildFile (PrintFile::getFileNameFor (firstNumber + (juce::uint32) i));
        const auto target = elsewhere.getChildFile ("target-" + juce::String ((int) i));
        const auto path = name.getFullPathName().toRawUTF8();
        const auto targetPath = target.getFullPathName().toRawUTF8();
        bool planted = true;

        switch (kinds[i])
        {
            case worldWritableFile: planted = name.replaceWithText (plantedText) && ::chmod (path, 0666) == 0; break;
            case linkToOwnFile:     planted = target.replaceWithText (plantedText) && ::symlink (targetPath, path) == 0; break;
            case danglingLink:      planted = ::symlink (targetPath, path) == 0; break;
            case folder:            planted = name.createDirectory().wasOk(); break;
            case fifo:              planted = ::mkfifo (path, 0666) == 0; break;
            case linkToFolder:      planted = target.createDirectory().wasOk() && ::symlink (targetPath, path) == 0; break;
            default:                break;
        }

        if (! planted)
            fail ("cannot plant");
    }

    size_t firstFree = 0;

    while (firstFree < kinds.size() && kinds[firstFree] != nothing)
        ++firstFree;

    juce::AudioBuffer<float> source (2, 64);
    source.clear();

    juce::File file;
    const auto result = PrintFile::write (prints, firstNumber, source, 64, 48000.0, file);

    if (result.failed())
        fail ("no print written although a name was free");

    if (file != prints.getChildFile (PrintFile::getFileNameFor (firstNumber + (juce::uint32) firstFree)))
        fail ("the print is not in the first free name");

    struct stat info {};

    if (! lstatOf (file, info) || ! S_ISREG (info.st_mode) || (info.st_mode & 07777) != 0600)
        fail ("the print is not a new private file");

    for (size_t i = 0; i < kinds.size(); ++i)
    {
        const auto name = prints.getChildFile (PrintFile::getFileNameFor (firstNumber + (juce::uint32) i));
        const auto target = elsewhere.getChildFile ("target-" + juce::String ((int) i));
        struct stat planted {};
        const auto exists = lstatOf (name, planted);

        switch (kinds[i])
        {
            case worldWritableFile:
                if (! exists || name.loadFileAsString() != plantedText || (planted.st_mode & 07777) != 0666)
                    fail ("a planted file was changed");
                break;

            case linkToOwnFile:
                if (! exists || ! S_ISLNK (planted.st_mode) || target.loadFileAsString() != plantedText)
                    fail ("a write went through a link");
                break;

            case danglingLink:
                if (! exists || ! S_ISLNK (planted.st_mode) || target.exists())
                    fail ("a file was created through a link");
                break;

            case folder:
            case linkToFolder:
                if (! exists || (kinds[i] == folder ? name : target).getNumberOfChildFiles (juce::File::findFilesAndDirectories) != 0)
                    fail ("something was written into a planted folder");
                break;

            case fifo:
                if (! exists || ! S_ISFIFO (planted.st_mode))
                    fail ("a planted pipe was replaced");
                break;

            default:
                break;
        }
    }

    return 0;
}
