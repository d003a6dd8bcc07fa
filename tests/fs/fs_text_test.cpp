/*
 * Checks how the text parser loads files from disk and from archives: one call returns a whole
 * tree or null and must leave no file open, the other fills a parser the caller owns and reports
 * only whether text was read.
 */
#include "fs/files.h"

#include "core/text_parser.h"
#include "tests/support/game_roots.h"

#include <gtest/gtest.h>

namespace {

class FsText : public GameRootsTest {
protected:
    // The handle the next open gets: 1 when none was left open.
    fileHandle_t nextHandle() {
        // The open returns the file's length, so probe.txt must exist and hold exactly one byte.
        fileHandle_t f = 0;
        EXPECT_EQ(FS_FOpenFileRead("probe.txt", &f, 0, 0), 1);
        FS_CloseFile(f);
        return f;
    }
};

}  // namespace

TEST_F(FsText, ParseFileBuildsATreeOrNothing) {
    put("base", "base/good.txt", "name value\ngroup\n{\ninner 1\n}\n");
    put("base", "base/empty.txt", "");
    put("base", "base/broken.txt", "group\n{\ninner 1\n");
    put("base", "base/probe.txt", "p");
    pak("base", "base/pak0.dzk", {{"packed.txt", "from archive\n"}});
    start();

    textParser_t *parser = TP_ParseFile("good.txt", true, false);
    ASSERT_NE(parser, nullptr);
    char fallback[] = "";
    EXPECT_STREQ(TextGroup_LookupValue(&parser->root, "name", fallback), "value");
    const textGroup_t *group = TextGroup_FindChildGroup(&parser->root, "group");
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(TextGroup_LookupValue(group, "inner", fallback), "1");
    // A parser returned by TP_ParseFile belongs to the caller and must be deleted, and its groups
    // are not used after that.
    TextParser_Delete(parser);

    parser = TP_ParseFile("packed.txt", true, false);
    ASSERT_NE(parser, nullptr);
    EXPECT_STREQ(TextGroup_LookupValue(&parser->root, "from", fallback), "archive");
    TextParser_Delete(parser);

    for (const char *name : {"empty.txt", "missing.txt", "broken.txt"}) {
        EXPECT_EQ(TP_ParseFile(name, true, false), nullptr) << name;
        EXPECT_EQ(nextHandle(), 1) << "a handle stayed open after " << name;
    }
}

TEST_F(FsText, LoadFileIntoReportsTheReadNotTheParse) {
    put("base", "base/a.txt", "x 1\n");
    put("base", "base/broken.txt", "g\n{\n");
    put("base", "base/empty.txt", "");
    start();
    textParser_t parser;
    TextParser_Construct(&parser);
    char fallback[] = "none";
    EXPECT_TRUE(TP_LoadFileInto("a.txt", &parser, true));
    EXPECT_STREQ(TextGroup_LookupValue(&parser.root, "x", fallback), "1");
    EXPECT_TRUE(TP_LoadFileInto("broken.txt", &parser, true));  // read, though the parse failed
    // An empty file counts as not read, just like a missing one.
    EXPECT_FALSE(TP_LoadFileInto("empty.txt", &parser, true));
    EXPECT_FALSE(TP_LoadFileInto("missing.txt", &parser, true));
    TP_CleanLoaded(&parser);
    // Cleaning drops the loaded values but leaves a usable parser, so the lookup falls back to
    // "none"; the parser must still be destructed.
    EXPECT_STREQ(TextGroup_LookupValue(&parser.root, "x", fallback), "none");
    TextParser_Destruct(&parser);
}
