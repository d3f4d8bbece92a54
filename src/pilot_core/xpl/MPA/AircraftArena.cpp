/*
 * Cuts small blocks one after another from 2 MiB regions and keeps freed ones in a list per size
 * for the next request of that size. ArenaAllocate tries that list first, then the rest of the
 * current region, and maps a new region only when both fail; larger sizes go to operator new.
 * ArenaFree picks the list from the caller's byte count alone, so it must be the count given at
 * allocation. One mutex guards the lists, the cursor and the statistics. Regions are unmapped only
 * by ArenaReleaseUnused, once no block is in use.
 */
#include "AircraftArena.h"

#include <array>
#include <mutex>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define MPA_ARENA_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MPA_ARENA_FROM_HEAP 1
#endif
#endif

namespace MPA {

namespace {

constexpr size_t kLine = 64;
constexpr size_t kRegion = size_t{2} << 20;
// Classes run from 1 to 256 for blocks of 64 to 16384 bytes; entry 0 stays unused because ClassOf
// turns zero bytes into class 1.
constexpr size_t kClasses = kArenaMaxBlock / kLine + 1;

struct FreeBlock
{
    FreeBlock *next;
};

// A region's first line: the region mapped before it.
struct RegionHead
{
    RegionHead *prev;
};

// Constant-initialised and never destroyed: blocks may be freed by static destructors that run
// after this file's.
std::mutex gMutex;
RegionHead *gLastRegion = nullptr;
char *gCur = nullptr;
char *gEnd = nullptr;
std::array<FreeBlock *, kClasses> gFree{};
ArenaStats gStats;

size_t ClassOf(size_t bytes)
{
    return bytes == 0 ? 1 : (bytes + kLine - 1) / kLine;
}

#ifndef MPA_ARENA_FROM_HEAP
// A region of kRegion bytes aligned to kRegion (the size and alignment of a huge page).
char *MapRegion()
{
    // Twice the size is mapped so that an aligned region fits wherever the mapping starts: from
    // 0x300000 the aligned start is 0x400000, and the 1 MiB before it and the 1 MiB from 0x600000
    // on are unmapped.
    void *raw = mmap(nullptr, 2 * kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (begin + kRegion - 1) & ~(kRegion - 1);
    if (aligned > begin)
        munmap(raw, aligned - begin);
    if (aligned + kRegion < begin + 2 * kRegion)
        munmap(reinterpret_cast<void *>(aligned + kRegion), begin + 2 * kRegion - aligned - kRegion);
    char *region = reinterpret_cast<char *>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the blocks are still close together.
    madvise(region, kRegion, MADV_HUGEPAGE);
#endif
    return region;
}
#endif

}  // namespace

void *ArenaAllocate(size_t bytes)
{
    // Keeps the rounding up in ClassOf from wrapping around to a tiny class.
    if (bytes > SIZE_MAX - kLine)
        throw std::bad_alloc();
    const size_t cls = ClassOf(bytes);
#ifndef MPA_ARENA_FROM_HEAP
    if (cls < kClasses) {
        std::lock_guard<std::mutex> lock(gMutex);
        if (FreeBlock *block = gFree[cls]) {
            gFree[cls] = block->next;
            --gStats.blocksKept;
            ++gStats.blocksInUse;
            return block;
        }
        const size_t size = cls * kLine;
        if (gCur == nullptr || static_cast<size_t>(gEnd - gCur) < size) {
            // The rest of the current region is left unused.
            char *region = MapRegion();
            // MapRegion may throw, but until here no list, cursor or count has changed.
            auto *head = reinterpret_cast<RegionHead *>(region);
            head->prev = gLastRegion;
            gLastRegion = head;
            ++gStats.regions;
            gCur = region + kLine;
            gEnd = region + kRegion;
        }
        void *block = gCur;
        gCur += size;
        ++gStats.blocksInUse;
        return block;
    }
#endif
    void *block = ::operator new(cls * kLine, std::align_val_t{kLine});
    std::lock_guard<std::mutex> lock(gMutex);
    ++gStats.blocksInUse;
    return block;
}

void ArenaFree(void *p, size_t bytes) noexcept
{
    if (p == nullptr)
        return;
    const size_t cls = ClassOf(bytes);
    std::lock_guard<std::mutex> lock(gMutex);
    --gStats.blocksInUse;
#ifndef MPA_ARENA_FROM_HEAP
    if (cls < kClasses) {
        auto *block = static_cast<FreeBlock *>(p);
        block->next = gFree[cls];
        gFree[cls] = block;
        ++gStats.blocksKept;
        return;
    }
#endif
    ::operator delete(p, std::align_val_t{kLine});
}

ArenaStats ArenaGetStats()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gStats;
}

bool ArenaReleaseUnused()
{
    std::lock_guard<std::mutex> lock(gMutex);
    // Blocks from operator new count too, so one of them in use keeps the regions mapped.
    if (gStats.blocksInUse != 0)
        return false;
#ifndef MPA_ARENA_FROM_HEAP
    while (gLastRegion != nullptr) {
        // The link lies inside the region, so it is read before the unmapping.
        RegionHead *prev = gLastRegion->prev;
        munmap(gLastRegion, kRegion);
        gLastRegion = prev;
    }
#endif
    gCur = gEnd = nullptr;
    gFree.fill(nullptr);
    gStats = ArenaStats{};
    return true;
}

}  // namespace MPA
