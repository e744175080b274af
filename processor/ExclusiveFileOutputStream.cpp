#include "processor/ExclusiveFileOutputStream.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#elif JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #include <windows.h>
#endif

#include <limits>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
//==============================================================================
ExclusiveFileOutputStream::ExclusiveFileOutputStream (const juce::File& fileToCreate)
    : file (fileToCreate)
{
    // O_EXCL refuses every existing name, a link included, and is checked by the kernel in
    // the same step that creates the file, so nothing can slip in between; O_NOFOLLOW is a
    // second guard for systems that would follow a final link. The mode is applied at
    // creation, so the file is never readable by others, not even for a moment.
    for (;;)
    {
        fd = ::open (file.getFullPathName().toRawUTF8(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     S_IRUSR | S_IWUSR);

        if (fd >= 0 || errno != EINTR)
            break;
    }

    if (fd < 0)
    {
        const auto error = errno;

        // A refused final link is ELOOP on most systems and EMLINK on the BSDs.
        nameTaken = (error == EEXIST || error == ELOOP);

       #if JUCE_BSD
        nameTaken = nameTaken || error == EMLINK;
       #endif
    }
}

ExclusiveFileOutputStream::~ExclusiveFileOutputStream()
{
    close();
}

bool ExclusiveFileOutputStream::isOpen() const noexcept
{
    return fd >= 0;
}

bool ExclusiveFileOutputStream::close()
{
    if (fd < 0)
        return false;

    // The descriptor is gone after close() whatever it reports, so it is never closed twice;
    // an error here can be the first sign of data that never reached the disk.
    const auto result = ::close (fd);
    fd = -1;
    return result == 0;
}

void ExclusiveFileOutputStream::flush()
{
}

bool ExclusiveFileOutputStream::setPosition (juce::int64 newPosition)
{
    if (fd < 0 || newPosition < 0)
        return false;

    if (::lseek (fd, (off_t) newPosition, SEEK_SET) != (off_t) newPosition)
        return false;

    position = newPosition;
    return true;
}

bool ExclusiveFileOutputStream::write (const void* data, size_t numBytes)
{
    if (fd < 0)
        return false;

    auto* bytes = static_cast<const char*> (data);

    // A full disk or a size limit shows as a short write first and an error on the next try.
    while (numBytes > 0)
    {
        const auto chunk = juce::jmin (numBytes, (size_t) std::numeric_limits<int>::max());
        const auto written = ::write (fd, bytes, chunk);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        bytes += written;
        numBytes -= (size_t) written;
        position += (juce::int64) written;
    }

    return true;
}

#elif JUCE_WINDOWS
//==============================================================================
ExclusiveFileOutputStream::ExclusiveFileOutputStream (const juce::File& fileToCreate)
    : file (fileToCreate)
{
    // CREATE_NEW fails on every existing name, a link or junction included, in the same step
    // that creates the file. No share mode: nobody else opens it while it is written. The
    // security of the user's own temporary folder (not shared with other users) applies.
    const auto h = ::CreateFileW (file.getFullPathName().toWideCharPointer(),
                                  GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);

    if (h != INVALID_HANDLE_VALUE)
    {
        handle = h;
    }
    else
    {
        const auto error = ::GetLastError();
        nameTaken = (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
    }
}

ExclusiveFileOutputStream::~ExclusiveFileOutputStream()
{
    close();
}

bool ExclusiveFileOutputStream::isOpen() const noexcept
{
    return handle != nullptr;
}

bool ExclusiveFileOutputStream::close()
{
    if (handle == nullptr)
        return false;

    const auto result = ::CloseHandle ((HANDLE) handle);
    handle = nullptr;
    return result != 0;
}

void ExclusiveFileOutputStream::flush()
{
}

bool ExclusiveFileOutputStream::setPosition (juce::int64 newPosition)
{
    if (handle == nullptr || newPosition < 0)
        return false;

    LARGE_INTEGER distance;
    distance.QuadPart = newPosition;

    if (! ::SetFilePointerEx ((HANDLE) handle, distance, nullptr, FILE_BEGIN))
        return false;

    position = newPosition;
    return true;
}

bool ExclusiveFileOutputStream::write (const void* data, size_t numBytes)
{
    if (handle == nullptr)
        return false;

    auto* bytes = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        const auto chunk = (DWORD) juce::jmin (numBytes, (size_t) std::numeric_limits<int>::max());
        DWORD written = 0;

        if (! ::WriteFile ((HANDLE) handle, bytes, chunk, &written, nullptr) || written == 0)
            return false;

        bytes += written;
        numBytes -= (size_t) written;
        position += (juce::int64) written;
    }

    return true;
}

#else
//==============================================================================
// No way to create a file exclusively is known here: nothing is created, so a caller reports
// that it could not write rather than writing somewhere unsafe.
ExclusiveFileOutputStream::ExclusiveFileOutputStream (const juce::File& fileToCreate) : file (fileToCreate) {}
ExclusiveFileOutputStream::~ExclusiveFileOutputStream() = default;
bool ExclusiveFileOutputStream::isOpen() const noexcept                    { return false; }
bool ExclusiveFileOutputStream::close()                                    { return false; }
void ExclusiveFileOutputStream::flush()                                    {}
bool ExclusiveFileOutputStream::setPosition (juce::int64)                  { return false; }
bool ExclusiveFileOutputStream::write (const void*, size_t)                { return false; }
#endif
