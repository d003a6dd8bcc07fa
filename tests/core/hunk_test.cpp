/*
 * Exercises the hunk as one block that is used from both ends: permanent memory, temporary blocks,
 * the level mark, the startup size and the meminfo report. The fixture builds a fresh 20 MB hunk
 * for each test and releases it afterwards, so the byte counts can be exact. Most checks compare
 * Hunk_FreeBytes before and after a step. The final test runs without the fixture and covers
 * temporary memory when no hunk exists.
 */
#include "core/hunk.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/zone.h"
#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <cstdint>

class HunkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        Cvar_Get("dedicated", "0", CVAR_LATCH);
        // Both cvars must be in place before Hunk_Startup, which takes its size from them. A
        // dedicated server may go as low as 20 megs, while otherwise 45 would be the floor and the
        // totals below would not match.
        Cvar_SetForced("dedicated", "1");
        Cvar_Get("dedicated", "0", CVAR_LATCH);
        Cvar_SetForced("com_hunkMegs", "20");
        Cvar_Get("com_hunkMegs", "45", CVAR_ARCHIVE | CVAR_LATCH);
        // A hunk of its own size, whatever an earlier suite of the same
        // process left.
        if (Hunk_Exists()) {
            Hunk_Release();
        }
        Hunk_Startup();
    }
    // Releasing here also matters to the test without a fixture, which asserts that no hunk
    // exists.
    void TearDown() override { Hunk_Release(); }
};

constexpr int32_t MB = 1024 * 1024;

TEST_F(HunkTest, PermanentAllocationsAre32ByteGranularAndZeroed) {
    const int32_t free0 = Hunk_FreeBytes();
    EXPECT_EQ(free0, 20 * MB);
    auto *a = static_cast<unsigned char *>(Hunk_Alloc(1, h_low));
    auto *b = static_cast<unsigned char *>(Hunk_Alloc(33, h_low));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
    // Sizes round up to a multiple of 32: 1 byte takes 32 and 33 bytes take 64, which gives the 96
    // bytes subtracted below.
    EXPECT_EQ(b - a, 32);
    EXPECT_EQ(Hunk_FreeBytes(), free0 - 32 - 64);
    for (int i = 0; i < 33; ++i) {
        ASSERT_EQ(b[i], 0);
    }
    // The high end grows down from the top.
    auto *h = static_cast<unsigned char *>(Hunk_Alloc(64, h_high));
    EXPECT_GT(h, b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 32, 0u);
}

TEST_F(HunkTest, PreferenceDoesNotSwapWhenTheOtherEndIsNotRoomier) {
    // Temp memory on the high end, released again, leaves a high-water mark
    // that makes the high end roomier: a preference-high request swaps.
    void *t = Hunk_AllocateTempMemory(4096);
    Hunk_FreeTempMemory(t);
    auto *first = static_cast<unsigned char *>(Hunk_Alloc(32, h_high));
    // Now the high end is permanent; the low end has no head-room, so a
    // preference-low request keeps allocating on the high end.
    auto *second = static_cast<unsigned char *>(Hunk_Alloc(32, h_low));
    // The high end grows downward, so the later block has the lower address. A block from the low
    // end would lie megabytes away instead of 32 bytes.
    EXPECT_EQ(first - second, 32) << "second block should sit below the first, on the high end";
}

TEST_F(HunkTest, TemporaryBlocksFreedOutOfOrderAreOnlyReported) {
    void *first = Hunk_AllocateTempMemory(100);
    void *second = Hunk_AllocateTempMemory(100);
    // Despite its name this holds the free bytes while both blocks are live. Freeing the first
    // block must leave it unchanged, because the second still sits on top.
    const int32_t inUse = Hunk_FreeBytes();
    PrintCapture capture;
    Hunk_FreeTempMemory(first);
    EXPECT_EQ(capture.text(), "Hunk_FreeTempMemory: not the final block\n");
    EXPECT_EQ(Hunk_FreeBytes(), inUse);
    Hunk_FreeTempMemory(second);
    // 108 is the 100 bytes asked for plus an 8-byte header. The first block's space stays taken
    // until all temporary memory is dropped.
    EXPECT_EQ(Hunk_FreeBytes(), inUse + 108) << "only the second block's own space comes back";
    Hunk_DropTempMemory();
    EXPECT_EQ(Hunk_FreeBytes(), 20 * MB);
}

TEST_F(HunkTest, LevelMarkKeepsWhatCameBefore) {
    auto *before = static_cast<int *>(Hunk_Alloc(64, h_low));
    *before = 42;
    Hunk_MarkLevel();
    EXPECT_TRUE(Hunk_HasMark());
    // Taken after the mark is set, so the reset has to give back exactly what was allocated since,
    // and the value written before the mark has to survive.
    const int32_t atMark = Hunk_FreeBytes();
    Hunk_Alloc(1000, h_low);
    EXPECT_LT(Hunk_FreeBytes(), atMark);
    Hunk_ResetToMark();
    EXPECT_EQ(Hunk_FreeBytes(), atMark);
    EXPECT_EQ(*before, 42);
    Hunk_Clear();
    EXPECT_FALSE(Hunk_HasMark());
}

TEST_F(HunkTest, ExhaustionIsADropError) {
    try {
        // One meg more than the hunk holds: 21 * 1048576 = 22020096, the number in the message.
        // The error arrives as a C++ exception, so the test can go on to the second case.
        Hunk_Alloc(21 * MB, h_low);
        FAIL() << "expected a drop";
    } catch (const comThrownError_t &e) {
        EXPECT_STREQ(e.text, "DROPPED\n");
        EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), "Hunk_Alloc failed on 22020096");
    }
    try {
        Hunk_AllocateTempMemory(21 * MB);
        FAIL() << "expected a drop";
    } catch (const comThrownError_t &e) {
        // This figure is 8 higher than the request because the temporary block's header is added
        // before the size is checked.
        EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), "Hunk_AllocateTempMemory: failed on 22020104");
    }
}

TEST_F(HunkTest, BadTempMagicIsFatal) {
    // p[-2] lies two 4-byte words before the returned pointer, at the start of the 8-byte header,
    // where the magic is kept. The damage happens in the child process, so this process's hunk
    // stays intact for TearDown.
    EXPECT_EXIT(
        {
            auto *p = static_cast<uint32_t *>(Hunk_AllocateTempMemory(16));
            p[-2] = 0;
            Hunk_FreeTempMemory(p);
        },
        ::testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
}

TEST_F(HunkTest, MinimumSizeDependsOnDedicated) {
    // The same 30 megs is accepted for a dedicated server but raised to 45 otherwise. A value
    // below the minimum is replaced and reported, not refused.
    struct {
        const char *dedicated;
        const char *megs;
        int32_t expectMegs;
        const char *message;
    } cases[] = {
        {"1", "30", 30, ""},
        {"1", "10", 20, "Minimum com_hunkMegs for a dedicated server is 20, allocating 20 megs.\n"},
        {"0", "30", 45, "Minimum com_hunkMegs is 45, allocating 45 megs.\n"},
    };
    for (const auto &c : cases) {
        // Frees the hunk from SetUp or from the previous row, so that each row starts with its own
        // size.
        Hunk_Release();
        Cvar_SetForced("dedicated", c.dedicated);
        Cvar_Get("dedicated", "0", CVAR_LATCH);
        Cvar_SetForced("com_hunkMegs", c.megs);
        Cvar_Get("com_hunkMegs", "45", CVAR_ARCHIVE | CVAR_LATCH);
        PrintCapture capture;
        Hunk_Startup();
        EXPECT_EQ(Hunk_FreeBytes(), c.expectMegs * MB) << c.dedicated << " " << c.megs;
        if (*c.message) {
            EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
        } else {
            // Startup may print other text. Only the notice about a raised size must be missing.
            EXPECT_EQ(capture.text().find("Minimum"), std::string::npos) << capture.text();
        }
    }
}

TEST_F(HunkTest, MeminfoReportsBothEnds) {
    // 64 and 96 are already multiples of 32, so the report shows them unrounded, and their sum is
    // the 160 in use.
    Hunk_Alloc(64, h_low);
    Hunk_Alloc(96, h_high);
    PrintCapture capture;
    Cmd_RunLine("meminfo");
    const std::string &out = capture.text();
    EXPECT_NE(out.find("20971520 bytes total hunk\n"), std::string::npos) << out;
    EXPECT_NE(out.find("      64 low permanent\n"), std::string::npos) << out;
    EXPECT_NE(out.find("      96 high permanent\n"), std::string::npos) << out;
    EXPECT_NE(out.find("     160 total hunk in use\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("low temp\n"), std::string::npos) << "temp equals permanent: no temp line";
}

TEST(HunkWithoutStartup, TempMemoryComesFromTheZone) {
    Console_StartOnce();
    ASSERT_FALSE(Hunk_Exists());
    const int32_t before = Z_TagBytes(TAG_HUNK);
    void *p = Hunk_AllocateTempMemory(100);
    // Without a hunk the zone is charged exactly the 100 bytes requested, with no hunk header
    // added, and the free has to find its way back to the zone too.
    EXPECT_EQ(Z_TagBytes(TAG_HUNK), before + 100);
    Hunk_FreeTempMemory(p);
    EXPECT_EQ(Z_TagBytes(TAG_HUNK), before);
}
