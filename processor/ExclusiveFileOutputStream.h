#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    An output stream onto a file that it creates itself and that nobody else can read.

    Creation fails when anything at all already exists under the name (a file, a folder, a
    link, even a link that leads nowhere), so the stream never writes into, through or over
    something that was there before; that makes it fit for shared folders such as the system's
    temporary folder, where another user may plant names ahead. The new file is readable and
    writable by its owner only.

    Writes go straight to the file, unbuffered: the callers write large blocks. Every result is
    passed on, and close() reports whether the file was closed cleanly.
*/
class ExclusiveFileOutputStream final : public juce::OutputStream
{
public:
    //==============================================================================
    /** Tries to create the file; see openedOk() and nameWasTaken(). */
    explicit ExclusiveFileOutputStream (const juce::File& fileToCreate);

    /** Closes the file if close() was not called. */
    ~ExclusiveFileOutputStream() override;

    //==============================================================================
    /** True when the file was created and is open for writing. */
    bool openedOk() const noexcept                      { return isOpen(); }

    /** True when creation failed because something already exists under the name. */
    bool nameWasTaken() const noexcept                  { return nameTaken; }

    const juce::File& getFile() const noexcept          { return file; }

    /** Closes the file; false when it was not open or the system reported an error on closing.
        Writing after this fails. */
    bool close();

    //==============================================================================
    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override                  { return position; }
    bool write (const void* data, size_t numBytes) override;

private:
    //==============================================================================
    bool isOpen() const noexcept;

    juce::File file;
    bool nameTaken = false;
    juce::int64 position = 0;

   #if JUCE_WINDOWS
    void* handle = nullptr;
   #else
    int fd = -1;
   #endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExclusiveFileOutputStream)
};
