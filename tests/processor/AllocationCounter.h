#pragma once

#include <cstdlib>

// Replacing the allocator is possible with glibc and without a sanitizer of its own.
#if defined (__GLIBC__) && ! defined (__SANITIZE_THREAD__) && ! defined (__SANITIZE_ADDRESS__)
 #define KELVARON_COUNTS_ALLOCATIONS 1
#else
 #define KELVARON_COUNTS_ALLOCATIONS 0
#endif

namespace kelvaron::test
{
    /** Counts the heap allocations that the calling thread makes while this object lives. */
    class AllocationCount
    {
    public:
        AllocationCount() noexcept;
        ~AllocationCount() noexcept;

        long get() const noexcept;

        /** False in builds where the allocator cannot be watched (sanitizers). */
        static bool isAvailable() noexcept;

        AllocationCount (const AllocationCount&) = delete;
        AllocationCount& operator= (const AllocationCount&) = delete;
    };
}
