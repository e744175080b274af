// Counts heap allocations per thread for the real-time tests. Both doors to the heap are
// watched: operator new (C++ objects) and the C allocator itself, which the framework's
// audio buffers use directly. The thread sanitizer brings its own allocator, so nothing is
// replaced in such a build and the counting tests skip themselves.

#include "processor/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
    // Each thread has its own copy of this flag and of the count below, so allocations made on any
    // other thread never reach the count of the thread that made the AllocationCount.
    thread_local bool countingHere = false;
    thread_local long allocationsHere = 0;

    // Every hook below calls this first; it does nothing unless an AllocationCount is alive on the
    // calling thread.
    inline void noteAllocation() noexcept
    {
        if (countingHere)
            ++allocationsHere;
    }
}

namespace kelvaron::test
{
    // The count is zeroed before counting is switched on. A second AllocationCount on the same
    // thread shares these two variables: it zeroes the count again, and whichever is destroyed
    // first switches counting off for both.
    AllocationCount::AllocationCount() noexcept
    {
        allocationsHere = 0;
        countingHere = true;
    }

    // The count is left as it is; only the next constructor on this thread zeroes it.
    AllocationCount::~AllocationCount() noexcept
    {
        countingHere = false;
    }

    // This reads the calling thread's count, so it only reflects this object when called on the
    // thread that created it.
    long AllocationCount::get() const noexcept
    {
        return allocationsHere;
    }

    // This reports the choice the header makes at compile time, so that counting tests can skip
    // themselves in builds without the hooks.
    bool AllocationCount::isAvailable() noexcept
    {
       #if KELVARON_COUNTS_ALLOCATIONS
        return true;
       #else
        return false;
       #endif
    }
}

#if KELVARON_COUNTS_ALLOCATIONS

// With C linkage, these definitions take the place of the C library's functions of the same names,
// while the __libc_ entry points reach glibc's own allocator without passing through these hooks
// again.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    // A realloc counts as one allocation whether it grows, shrinks or starts from a null pointer.
    void* realloc (void* p, size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    // Calls that fail the alignment check are counted too. Alignment must be a power of two and a
    // multiple of the pointer size: with 8-byte pointers, 16 passes, 4 fails the first test (4 % 8
    // = 4), and 24 fails the second (24 & 23 = 16).
    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();

        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return 22;   // EINVAL

        auto* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return 12;   // ENOMEM

        *result = p;
        return 0;
    }

    // Releases are not counted; the block goes straight back to glibc's allocator, which the hooks
    // above allocated it from.
    void free (void* p)
    {
        __libc_free (p);
    }
}

namespace
{
    // A size of 0 is raised to 1, so each call returns its own non-null block. On failure, the
    // installed new-handler runs and the allocation is retried; with no handler, bad_alloc is
    // thrown. The call is counted once, however many retries follow.
    void* newOrThrow (std::size_t size)
    {
        noteAllocation();

        for (;;)
        {
            if (auto* p = __libc_malloc (size == 0 ? 1 : size))
                return p;

            if (auto handler = std::get_new_handler())
                handler();
            else
                throw std::bad_alloc();
        }
    }

    // The aligned form makes a single attempt and throws on failure, without consulting the
    // new-handler.
    void* alignedNewOrThrow (std::size_t size, std::align_val_t alignment)
    {
        noteAllocation();

        if (auto* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size)                                       { return newOrThrow (size); }
void* operator new[] (std::size_t size)                                     { return newOrThrow (size); }
// The nothrow forms return glibc's result directly, null on failure, without the handler loop.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept      { noteAllocation(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept    { noteAllocation(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a)                   { return alignedNewOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)                 { return alignedNewOrThrow (size, a); }

// Every delete form ignores its size, alignment or nothrow argument and frees through glibc,
// matching the __libc_ allocators that the new forms use.
void operator delete (void* p) noexcept                                     { __libc_free (p); }
void operator delete[] (void* p) noexcept                                   { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept                        { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept                      { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept                   { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                 { __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept      { __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept    { __libc_free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept             { __libc_free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept           { __libc_free (p); }

#endif
