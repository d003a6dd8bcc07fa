#include "core/zone.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override { Console_StartOnce(); }
};

TEST_F(ZoneTest, ZeroSizedRequestsShareOneStaticBlock) {
    void *a = Z_Malloc(0, TAG_GENERAL, true);
    void *b = Z_Malloc(0, TAG_RENDERER, false);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Z_Size(a), 0);
    Z_Free(a);  // a no-op
    EXPECT_EQ(Z_Malloc(0, TAG_GENERAL, false), a);
}

TEST_F(ZoneTest, CopyTextSharesDigitsAndEmptyText) {
    const int32_t before = Z_TagBytes(TAG_SMALL);
    char *seven = Z_CopyText("7");
    EXPECT_STREQ(seven, "7");
    EXPECT_EQ(seven, Z_CopyText("7"));
    EXPECT_EQ(Z_Size(seven), 0);
    Z_Free(seven);
    EXPECT_STREQ(Z_CopyText("7"), "7");
    EXPECT_EQ(Z_TagBytes(TAG_SMALL), before);

    char *twelve = Z_CopyText("12");
    EXPECT_STREQ(twelve, "12");
    EXPECT_EQ(Z_Size(twelve), 3);
    EXPECT_EQ(Z_TagBytes(TAG_SMALL), before + 3);
    Z_Free(twelve);
    EXPECT_EQ(Z_TagBytes(TAG_SMALL), before);
}

TEST_F(ZoneTest, TagsCountBytesAndFreeTagReleasesOnlyThatTag) {
    const int32_t gore = Z_TagBytes(TAG_GORE);
    const int32_t bsp = Z_TagBytes(TAG_BSP);
    void *a = Z_Malloc(100, TAG_GORE, true);
    void *b = Z_Malloc(50, TAG_GORE, false);
    void *c = Z_Malloc(30, TAG_BSP, true);
    EXPECT_EQ(Z_TagBytes(TAG_GORE), gore + 150);
    EXPECT_EQ(Z_Size(a), 100);
    const unsigned char *bytes = static_cast<const unsigned char *>(a);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(bytes[i], 0) << "zero-fill at " << i;
    }
    (void)b;
    Z_FreeTag(TAG_GORE);
    EXPECT_EQ(Z_TagBytes(TAG_GORE), 0);
    EXPECT_EQ(Z_TagBytes(TAG_BSP), bsp + 30);
    Z_Free(c);
    EXPECT_EQ(Z_TagBytes(TAG_BSP), bsp);
}

TEST_F(ZoneTest, StaticBlocksSurviveFreeTagAll) {
    // In a child: freeing every tag takes the cvars and commands with it.
    EXPECT_EXIT(
        {
            char *empty = Z_CopyText("");
            char *five = Z_CopyText("5");
            Z_Malloc(64, TAG_GENERAL, false);
            Z_FreeTag(TAG_ALL);
            const bool kept = !strcmp(empty, "") && !strcmp(five, "5") && Z_TagBytes(TAG_GENERAL) == 0;
            exit(kept ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ZoneTest, DamagedTailIsCaughtByFree) {
    EXPECT_EXIT(
        {
            char *p = static_cast<char *>(Z_Malloc(10, TAG_GENERAL, false));
            p[10] = 'x';  // one byte past the block
            Z_Free(p);
        },
        ::testing::ExitedWithCode(1), "Z_Free\\(\\): Corrupt zone tail!");
}

TEST_F(ZoneTest, DamagedHeadIsCaughtByFreeAndSize) {
    EXPECT_EXIT(
        {
            char *p = static_cast<char *>(Z_Malloc(10, TAG_GENERAL, false));
            memset(p - 32, 0, 4);  // the head's magic
            Z_Free(p);
        },
        ::testing::ExitedWithCode(1), "Z_Free\\(\\): Corrupt zone header!");
    EXPECT_EXIT(
        {
            char *p = static_cast<char *>(Z_Malloc(10, TAG_GENERAL, false));
            memset(p - 32, 0, 4);
            Z_Size(p);
        },
        ::testing::ExitedWithCode(1), "Z_Size\\(\\): Not a valid zone header!");
}

// The allocation itself must stop: the fatal path that follows may meet the
// damage again (a recursive error quoting the same text), so the message
// alone cannot tell when the check ran. A child that got past the
// allocation exits with 3.
TEST_F(ZoneTest, ValidateZoneChecksEveryBlockOnAllocation) {
    const struct {
        const char *what;
        int offset;  // from the start of the 16-byte block
        const char *message;
    } cases[] = {
        {"tail", 16, "Z_Validate\\(\\): Corrupt zone tail!"},
        {"head", -32, "Z_Validate\\(\\): Corrupt zone header!"},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                char *p = static_cast<char *>(Z_Malloc(16, TAG_GENERAL, false));
                memset(p + c.offset, 0, 4);  // damage an older block
                Cvar_SetForced("com_validateZone", "1");
                Z_Malloc(8, TAG_GENERAL, false);
                exit(3);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.what;
    }
}

TEST_F(ZoneTest, ReportsListTagsWithTheirBytes) {
    void *a = Z_Malloc(2 * 1048576 + 1048576 / 4, TAG_TERRAIN, false);
    PrintCapture capture;
    Cmd_RunLine("zone_details");
    const std::string &out = capture.text();
    EXPECT_NE(out.find("            Zone Tag     Bytes\n"), std::string::npos) << out;
    EXPECT_NE(out.find("             TERRAIN   2359296 ( 2.25MB) in      1 blocks (  2359296 average)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("The zone peaked at "), std::string::npos) << out;
    capture.take();
    Cmd_RunLine("zone_stats");
    EXPECT_EQ(capture.text().rfind("\nThe zone is using ", 0), 0u) << capture.text();
    Z_Free(a);
}

TEST_F(ZoneTest, CopyFillAndCompare) {
    unsigned char src[5000];
    unsigned char dst[5000];
    for (size_t i = 0; i < sizeof(src); ++i) {
        src[i] = static_cast<unsigned char>(i * 7);
    }
    Com_CopyBytes(dst, src, sizeof(src));
    EXPECT_EQ(Com_CompareBytes(dst, src, sizeof(src)), 1);
    dst[4999] ^= 1;
    EXPECT_EQ(Com_CompareBytes(dst, src, sizeof(src)), 0);
    Com_FillBytes(dst, 0xAB, 10);
    EXPECT_EQ(dst[9], 0xAB);
    uint32_t words[3];
    Com_FillWords(words, 0xDEADBEEF, 3);
    EXPECT_EQ(words[2], 0xDEADBEEFu);
}

TEST_F(ZoneTest, ReusedBlocksHoldEverySizeAndKeepTheCounts) {
    // Every size to 2 KB and a spread to past 64 KB, written whole, freed and
    // asked for again at a neighbouring size, so a block kept for reuse serves
    // a request of its class (AddressSanitizer sees any byte past what was
    // allocated).
    const int32_t bytesBefore = Z_TagBytes(TAG_GENERAL);
    std::vector<int32_t> sizes;
    for (int32_t s = 1; s <= 2048; ++s) {
        sizes.push_back(s);
    }
    for (int32_t s = 2049; s <= 70000; s += 97) {
        sizes.push_back(s);
    }
    for (int round = 0; round < 2; ++round) {
        std::vector<char *> blocks;
        for (int32_t s : sizes) {
            const int32_t size = round == 0 ? s : s + 1;
            char *p = static_cast<char *>(Z_Malloc(size, TAG_GENERAL, round == 1));
            if (round == 1) {
                ASSERT_EQ(p[0], 0) << "zero fill of a reused block";
                ASSERT_EQ(p[size - 1], 0) << size;
            }
            memset(p, 0xAB, size_t(size));
            ASSERT_EQ(Z_Size(p), size);
            blocks.push_back(p);
        }
        Z_Validate();
        for (size_t i = 0; i < blocks.size(); i += 2) {
            Z_Free(blocks[i]);
        }
        Z_Validate();
        for (size_t i = 1; i < blocks.size(); i += 2) {
            Z_Free(blocks[i]);
        }
        EXPECT_EQ(Z_TagBytes(TAG_GENERAL), bytesBefore);
    }
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(ZoneTest, WritesPastTheTailIntoTheClassSpareAreSeenBySanitizer) {
    // 20 bytes take a 64-byte block: head, data and tail use 56, the last 8 are spare.
    EXPECT_DEATH(
        {
            char *p = static_cast<char *>(Z_Malloc(20, TAG_GENERAL, false));
            p[20 + 4 + 3] = 'x';
        },
        "use-after-poison");
}
#endif

TEST_F(ZoneTest, SecondFreeOfABlockIsCaught) {
    // The kept block's head no longer says it is in use.
    EXPECT_EXIT(
        {
            void *p = Z_Malloc(100, TAG_GENERAL, false);
            Z_Free(p);
            Z_Free(p);
        },
        ::testing::ExitedWithCode(1), "Z_Free\\(\\): Corrupt zone header!");
}
