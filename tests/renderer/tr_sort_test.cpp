// Sort keys and the draw-surface quicksort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "renderer/scene/tr_scene.h"

namespace {

// One set of inputs for R_ComposeSortKey, kept so that the fields split out of the key can be
// compared with it. The largest values used, 2047, 1023, 31 and 3, fill 11, 10, 5 and 2 bits.
struct keyCase_t {
    int32_t sortPosition;
    bool translucent;
    int32_t entity, fog, dlights;
};

TEST(SortKey, FieldsRoundTrip) {
    const keyCase_t cases[] = {
        {0, false, 0, 0, 0},       {2047, true, 1023, 31, 3}, {1, false, 1022, 0, 0},
        {700, true, 5, 30, 2},     {1024, false, 512, 16, 1}, {2046, false, 1, 1, 3},
    };
    for (const keyCase_t &c : cases) {
        const uint32_t key = R_ComposeSortKey(c.sortPosition, c.translucent, c.entity, c.fog, c.dlights);
        // No case holds -1, so an output that is left unwritten shows up as a mismatch.
        int32_t entity = -1, fog = -1, dlights = -1;
        // The second output is declined with a null pointer. The position is checked from the
        // key's own bits further down.
        R_SplitSortKey(key, &entity, nullptr, &fog, &dlights);
        EXPECT_EQ(entity, c.entity) << "position " << c.sortPosition;
        EXPECT_EQ(fog, c.fog) << "position " << c.sortPosition;
        EXPECT_EQ(dlights, c.dlights) << "position " << c.sortPosition;
        // The position takes bits 19 to 29 and the translucent flag bit 31. With 7, 8 and 30
        // clear, 17 bits remain for entity, fog and dlights, which need 10 + 5 + 2.
        EXPECT_EQ(int32_t((key >> 19) & 0x7FF), c.sortPosition);
        EXPECT_EQ((key >> 31) != 0, c.translucent);
        EXPECT_EQ(key & 0x40000180u, 0u) << "bits 7, 8 and 30 stay clear";
    }
}

TEST(SortKey, OutOfRangeFieldsDoNotSpillIntoTheirNeighbours) {
    // A fog index of 32 or a dlight mask of 4 must not change the entity or fog.
    const uint32_t key = R_ComposeSortKey(3, false, 7, 32, 4);
    // 32 has no bit among the low five and 4 none among the low two, so both fields come out as 0.
    EXPECT_EQ(key, R_ComposeSortKey(3, false, 7, 0, 0));
}

TEST(SortKey, TranslucentContentsSortAfterEveryOtherShader) {
    const uint32_t translucentFirst = R_ComposeSortKey(0, true, 0, 0, 0);
    const uint32_t opaqueLast = R_ComposeSortKey(2047, false, 1023, 31, 3);
    // Keys compare as unsigned: 0x80000000 beats the opaque key, which stays below 0x40000000. In
    // a signed comparison the translucent key would be negative and come first.
    EXPECT_GT(translucentFirst, opaqueLast);
}

// Equal keys are ordered by surface address, so entries that tie completely are identical and the
// sorted list is unique. The addresses are compared as integers, which gives a defined order for
// unrelated pointers too.
bool SurfaceLess(const drawSurface_t &a, const drawSurface_t &b) {
    if (a.sort != b.sort) {
        return a.sort < b.sort;
    }
    return reinterpret_cast<uintptr_t>(a.surface) < reinterpret_cast<uintptr_t>(b.surface);
}

TEST(QuickSortDrawSurfaces, GivesTheOrderOfStdSortOnKeyAndSurface) {
    // Only the addresses of these records matter; their values are not read.
    std::vector<int32_t> records(65536);
    std::mt19937 random(77);
    const int32_t sizes[] = {0, 1, 2, 3, 8, 9, 10, 17, 100, 1000, 4099, 65536};
    for (const int32_t size : sizes) {
        // Range 1 makes every key 0, so the surface alone decides; 3 and 50 give many duplicates,
        // and the last range uses whole random words.
        for (const uint32_t keyRange : {1u, 3u, 50u, 0xFFFFFFFFu}) {
            // The extra entry at the end is a guard that the sort, told only size, must leave
            // alone.
            std::vector<drawSurface_t> list(size_t(size) + 1);
            for (drawSurface_t &s : list) {
                s.sort = keyRange == 0xFFFFFFFFu ? uint32_t(random()) : uint32_t(random() % keyRange) << 19;
                s.surface = &records[random() % records.size()];
            }
            const drawSurface_t guard = list.back();
            std::vector<drawSurface_t> expected(list.begin(), list.end() - 1);
            std::sort(expected.begin(), expected.end(), SurfaceLess);
            R_QuickSortDrawSurfaces(list.data(), size);
            for (int32_t i = 0; i < size; ++i) {
                ASSERT_EQ(list[size_t(i)].sort, expected[size_t(i)].sort) << "size " << size << " at " << i;
                ASSERT_EQ(list[size_t(i)].surface, expected[size_t(i)].surface) << "size " << size << " at " << i;
            }
            EXPECT_EQ(list.back().sort, guard.sort) << "the entry past the count is not touched";
            EXPECT_EQ(list.back().surface, guard.surface);
        }
    }
}

TEST(QuickSortDrawSurfaces, SortedAndReversedInputsStayWithinTheStack) {
    // Inputs that defeat a naive pivot choice still finish and sort.
    std::vector<int32_t> records(65536);
    std::vector<drawSurface_t> list(65536);
    for (size_t i = 0; i < list.size(); ++i) {
        // Keys fall from 65536 to 1, a fully reversed list without duplicates. The second call
        // then gets the sorted result as its input.
        list[i].sort = uint32_t(list.size() - i);
        list[i].surface = &records[i];
    }
    R_QuickSortDrawSurfaces(list.data(), int32_t(list.size()));
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), SurfaceLess));
    R_QuickSortDrawSurfaces(list.data(), int32_t(list.size()));
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), SurfaceLess));
}

}  // namespace
