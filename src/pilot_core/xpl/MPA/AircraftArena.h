#pragma once

// Memory for what the flight loop walks every frame, aircraft by aircraft: the aircraft objects
// and their lists of instances and sound channels. The pass touches a few of these blocks per
// aircraft, and from one frame to the next the processor forgets where their pages are: from the
// general heap, where they lie scattered among everything else, each block tends to be a page of
// its own, each page first touched costs a walk of the page tables. Here they come from regions of
// 2 MiB that the system is asked to back with one huge page each, so that a frame's blocks sit in a
// few pages (at least in a few neighbouring ones where it has no huge pages).
//
// Blocks are handed out in steps of 64 bytes (a cache line, and their alignment); a freed block is
// kept by its size and handed out again for the same size. The regions are given back once no
// block is in use (ArenaReleaseUnused). Blocks above kArenaMaxBlock bytes, and every block in
// builds that check memory accesses (AddressSanitizer), come from the general heap. Any thread.

#include <cstddef>
#include <cstdint>
#include <new>

namespace MPA {

constexpr size_t kArenaMaxBlock = 16384;

// At least `bytes` bytes, aligned to 64; throws std::bad_alloc when the system has no memory left.
void *ArenaAllocate(size_t bytes);
// A block from ArenaAllocate with the same `bytes`.
void ArenaFree(void *p, size_t bytes) noexcept;

// What the arena holds: regions mapped, blocks in use, blocks kept for reuse.
struct ArenaStats
{
    size_t regions = 0;
    size_t blocksInUse = 0;
    size_t blocksKept = 0;
};
ArenaStats ArenaGetStats();
// Gives the regions back to the system when no block of theirs is in use; returns whether it did.
bool ArenaReleaseUnused();

template <class T>
struct ArenaAllocator
{
    using value_type = T;
    ArenaAllocator() noexcept = default;
    template <class U>
    ArenaAllocator(const ArenaAllocator<U> &) noexcept
    {
    }
    T *allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T *>(ArenaAllocate(n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) noexcept { ArenaFree(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const ArenaAllocator<U> &) const noexcept
    {
        return true;
    }
};

}  // namespace MPA
