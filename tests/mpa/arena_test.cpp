// The aircraft arena: blocks that do not overlap, aligned to a cache line, handed out again by
// size, from threads at once; regions of a huge page's size and alignment, advised to be backed by
// huge pages, given back once nothing is in use; the library's aircraft and their lists in it.

#include "LibraryFixture.h"

#include "AircraftArena.h"

#include <cstring>
#include <fstream>
#include <thread>

using namespace MPA;

namespace {

// Whether the arena maps regions of its own (builds that check memory accesses use the heap).
bool ArenaMapsRegions()
{
    void *p = ArenaAllocate(64);
    const bool regions = ArenaGetStats().regions > 0;
    ArenaFree(p, 64);
    return regions;
}

// The mapping of /proc/self/smaps that holds p: its first line and its VmFlags line.
std::pair<std::string, std::string> MappingOf(const void *p)
{
    std::ifstream in("/proc/self/smaps");
    std::string line, header;
    bool inside = false;
    const auto addr = reinterpret_cast<uintptr_t>(p);
    while (std::getline(in, line)) {
        unsigned long long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &lo, &hi) == 2 && line.find('-') < line.find(' ')) {
            inside = addr >= lo && addr < hi;
            header = line;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return {header, line};
        }
    }
    return {};
}

struct Block
{
    unsigned char *p;
    size_t bytes;
    unsigned char fill;
};

}  // namespace

TEST(ArenaTest, BlocksOfMixedSizesAreAlignedApartAndHandedOutAgainBySize)
{
    const size_t sizes[] = {1, 8, 63, 64, 65, 200, 1000, 3000, 4096, kArenaMaxBlock, kArenaMaxBlock + 1, 100000};
    const size_t inUse = ArenaGetStats().blocksInUse;
    std::vector<Block> blocks;
    for (int round = 0; round < 20; ++round)
        for (size_t bytes : sizes) {
            auto *p = static_cast<unsigned char *>(ArenaAllocate(bytes));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << bytes;
            const auto fill = static_cast<unsigned char>(blocks.size() * 7 + 1);
            std::memset(p, fill, bytes);
            blocks.push_back({p, bytes, fill});
        }
    EXPECT_EQ(ArenaGetStats().blocksInUse, inUse + blocks.size());
    // Every block kept its own bytes: none overlaps another.
    for (const Block &b : blocks)
        for (size_t i = 0; i < b.bytes; ++i)
            ASSERT_EQ(b.p[i], b.fill) << "a block of " << b.bytes << " bytes was written by another";

    // A freed block comes back for its size (in steps of 64 bytes), not for another.
    const Block a = blocks[5];  // 200 bytes: 256
    ArenaFree(a.p, a.bytes);
    EXPECT_EQ(ArenaGetStats().blocksInUse, inUse + blocks.size() - 1);
    if (ArenaMapsRegions()) {
        auto *other = static_cast<unsigned char *>(ArenaAllocate(1000));
        EXPECT_NE(other, a.p);
        auto *same = static_cast<unsigned char *>(ArenaAllocate(250));
        EXPECT_EQ(same, a.p);
        blocks[5].p = same;
        blocks[5].bytes = 250;
        ArenaFree(other, 1000);
    } else {
        blocks[5].p = static_cast<unsigned char *>(ArenaAllocate(250));
        blocks[5].bytes = 250;
    }
    for (const Block &b : blocks)
        ArenaFree(b.p, b.bytes);
    EXPECT_EQ(ArenaGetStats().blocksInUse, inUse);
}

TEST(ArenaTest, ThreadsAllocatingAndFreeingAtOnceKeepTheirBlocks)
{
    const size_t inUse = ArenaGetStats().blocksInUse;
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &damaged] {
            std::vector<Block> mine;
            for (int i = 0; i < 5000; ++i) {
                const size_t bytes = 16 + static_cast<size_t>((i * 37 + t * 11) % 700);
                auto *p = static_cast<unsigned char *>(ArenaAllocate(bytes));
                const auto fill = static_cast<unsigned char>(t * 50 + i % 50);
                std::memset(p, fill, bytes);
                mine.push_back({p, bytes, fill});
                if (i % 3 == 2) {
                    // Frees one of the older blocks, after checking it.
                    const size_t k = static_cast<size_t>(i) % mine.size();
                    const Block b = mine[k];
                    for (size_t j = 0; j < b.bytes; ++j)
                        if (b.p[j] != b.fill) {
                            ++damaged;
                            break;
                        }
                    ArenaFree(b.p, b.bytes);
                    mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(k));
                }
            }
            for (const Block &b : mine) {
                for (size_t j = 0; j < b.bytes; ++j)
                    if (b.p[j] != b.fill) {
                        ++damaged;
                        break;
                    }
                ArenaFree(b.p, b.bytes);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(ArenaGetStats().blocksInUse, inUse);
}

TEST(ArenaTest, RegionsAreHugePageSizedAdvisedAndGivenBackOnceNothingIsInUse)
{
    ASSERT_TRUE(ArenaReleaseUnused()) << "a block was left in use before this test";
    if (!ArenaMapsRegions())
        GTEST_SKIP() << "blocks come from the heap in this build";
    void *p = ArenaAllocate(512);
    void *big = ArenaAllocate(kArenaMaxBlock);
    EXPECT_EQ(ArenaGetStats().regions, 1u);
    const auto [header, flags] = MappingOf(p);
    ASSERT_FALSE(header.empty());
    unsigned long long lo = 0, hi = 0;
    ASSERT_EQ(std::sscanf(header.c_str(), "%llx-%llx", &lo, &hi), 2);
    // The region may have merged with a neighbouring mapping, never split.
    EXPECT_LE(lo, reinterpret_cast<uintptr_t>(p) & ~uintptr_t{(2u << 20) - 1});
    EXPECT_GE(hi, (reinterpret_cast<uintptr_t>(p) & ~uintptr_t{(2u << 20) - 1}) + (2u << 20));
    if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good()) {
        EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
    }

    // Still in use: the region stays.
    ArenaFree(big, kArenaMaxBlock);
    EXPECT_FALSE(ArenaReleaseUnused());
    EXPECT_FALSE(MappingOf(p).first.empty());
    ArenaFree(p, 512);
    EXPECT_TRUE(ArenaReleaseUnused());
    EXPECT_EQ(ArenaGetStats().regions, 0u);
    EXPECT_EQ(ArenaGetStats().blocksKept, 0u);
    const std::string after = MappingOf(p).first;
    EXPECT_TRUE(after.empty() || after != header) << "the region is still mapped: " << after;

    // And the arena starts again.
    void *again = ArenaAllocate(512);
    std::memset(again, 1, 512);
    EXPECT_EQ(ArenaGetStats().regions, 1u);
    ArenaFree(again, 512);
    EXPECT_TRUE(ArenaReleaseUnused());
}

class ArenaLibraryTest : public LibraryTest
{
};

TEST_F(ArenaLibraryTest, TheAircraftsListsLiveInTheArenaUntilTheLibraryEnds)
{
    ASSERT_TRUE(ArenaReleaseUnused());
    StartLibrary();
    for (int i = 0; i < 20; ++i)
        Add(i % 2 == 0 ? "A320" : "C172");
    ASSERT_TRUE(Poll([&] {
        return std::all_of(aircraft.begin(), aircraft.end(), [](const auto &ac) { return ac->GetNumInstances() > 0; });
    }));
    // Each aircraft's instance list at least.
    EXPECT_GE(ArenaGetStats().blocksInUse, aircraft.size());
    aircraft.clear();
    MPAMultiplayerCleanup();
    // The library's end gave the memory back.
    EXPECT_EQ(ArenaGetStats().blocksInUse, 0u);
    EXPECT_EQ(ArenaGetStats().regions, 0u);
}
