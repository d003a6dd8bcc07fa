// The parser's file users over a started file system: the "help" command and
// the module's parse-file trap.
#include "core/help.h"
#include "core/text_parser.h"
#include "core/text_parser_traps.h"

#include "core/cmd.h"
#include "tests/support/game_roots.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tests write their files with put before start, then read them through the parser's callers.
// Parsers made by the trap stay registered outside the fixture, so they have to be released
// between tests.
class TextParserFiles : public GameRootsTest {
protected:
    // Releasing first brings the parser count back to zero while the base fixture is still up; a
    // parser left behind would show in the next test's TP_ParserCount.
    void TearDown() override {
        TP_ReleaseAll();
        GameRootsTest::TearDown();
    }
    // Cmd_HelpCommand takes its arguments from what Cmd_SplitLine last split, so the split has to
    // come first; the result is the console text of both calls.
    std::string Help(const char *line) {
        return printed([line] {
            Cmd_SplitLine(line);
            Cmd_HelpCommand();
        });
    }
};

// map has one value taken from the rest of its line, colour a list of two, so both shapes of a
// topic get printed.
const char kHelpFile[] =
    "// topics of the console's help command\n"
    "map\t\tmap <name> : starts a server on that map\n"
    "colour\n"
    "[\n"
    "\tcolour <n>\n"
    "\tsets your colour\n"
    "]\n";

TEST_F(TextParserFiles, HelpPrintsATopicBetweenEmptyLines) {
    put("base", "base/ext_data/help.txt", kHelpFile);
    start();
    struct {
        const char *line;
        std::string printed;
    } cases[] = {
        {"help map", "\nmap <name> : starts a server on that map\n\n"},
        {"help MAP", "\nmap <name> : starts a server on that map\n\n"},
        {"help colour", "\ncolour <n>\nsets your colour\n\n"},
        {"help color||colour", "\ncolour <n>\nsets your colour\n\n"},
        {"help nothing", "Could not find help for topic 'nothing'\n"},
        {"help", "help <topic>\n"},
        {"help map colour", "help <topic>\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Help(c.line), c.printed) << c.line;
    }
}

TEST_F(TextParserFiles, HelpWithoutItsFileSaysSo) {
    start();
    EXPECT_EQ(Help("help map"),
              "Could not open help file 'ext_data/help.txt'\n"
              "Could not find help for topic 'map'\n");
}

TEST_F(TextParserFiles, ParseFileTrapGivesAParserOrNothing) {
    put("base", "base/good.txt", "a 1\ng\n{\nb 2\n}\n");
    put("base", "base/unbalanced.txt", "g\n{\n");
    put("base", "base/empty.txt", "");
    start();
    const tpModuleMemory_t &host = TP_HostMemory();
    auto name = [](const char *text) { return reinterpret_cast<intptr_t>(text); };

    const int32_t parser = TP_ParseFile(host, name("good.txt"), true, true);
    ASSERT_NE(parser, 0);
    char buffer[TP_MODULE_TEXT_BUFFER];
    TP_PairCopyValue(host, TP_GroupGetPairs(parser), name(buffer));
    EXPECT_STREQ(buffer, "1");
    EXPECT_EQ(TP_ParseFile(host, name("unbalanced.txt"), true, false), 0);
    // An empty text parses well on its own, yet the trap gives 0 for an empty file.
    EXPECT_EQ(TP_ParseFile(host, name("empty.txt"), true, false), 0);
    EXPECT_EQ(TP_ParseFile(host, name("missing.txt"), true, false), 0);
    EXPECT_EQ(TP_ParseFile(host, name("../base/good.txt"), true, false), 0);
    EXPECT_EQ(TP_ParseFile(host, 0, true, false), 0);
    // One success and five refusals leave one parser, so a failed call keeps none registered.
    EXPECT_EQ(TP_ParserCount(), 1);
}

}  // namespace
