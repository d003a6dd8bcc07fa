#include "core/zone.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <cstring>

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
