// The parser's file users: the "help" command and the module's parse-file
// trap. The file-system loaders are stood in for by weak definitions that
// read one temporary folder; a linked file system replaces them.
#include "core/help.h"
#include "core/text_parser.h"
#include "core/text_parser_traps.h"

#include "core/cmd.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string &LoaderRoot() {
    static std::string root;
    return root;
}

// The whole file, false for a missing or empty one.
bool ReadWhole(const char *name, std::string *text) {
    std::ifstream in(LoaderRoot() + "/" + name, std::ios::binary);
    if (LoaderRoot().empty() || !in) {
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    *text = bytes.str();
    return !text->empty();
}

}  // namespace

__attribute__((weak)) bool TP_LoadFileInto(const char *name, textParser_t *parser, bool cleanFirst) {
    std::string text;
    if (!ReadWhole(name, &text)) {
        return false;
    }
    const char *cursor = text.c_str();
    TextParser_Parse(parser, &cursor, cleanFirst, false);
    return true;
}

__attribute__((weak)) void TP_CleanLoaded(textParser_t *parser) {
    TextParser_Clean(parser);
}

__attribute__((weak)) textParser_t *TP_ParseFile(const char *name, bool cleanFirst, bool flag) {
    std::string text;
    if (!ReadWhole(name, &text)) {
        return nullptr;
    }
    textParser_t *parser = TextParser_New();
    const char *cursor = text.c_str();
    if (!TextParser_Parse(parser, &cursor, cleanFirst, flag)) {
        TextParser_Delete(parser);
        return nullptr;
    }
    return parser;
}

namespace {

class TextParserFiles : public ::testing::Test {
protected:
    TempDir root;

    void SetUp() override {
        Console_StartOnce();
        LoaderRoot() = root.path();
    }
    void TearDown() override {
        LoaderRoot().clear();
        TP_ReleaseAll();
    }
    std::string Help(const char *line) {
        PrintCapture capture;
        Cmd_SplitLine(line);
        Cmd_HelpCommand();
        return capture.take();
    }
};

const char kHelpFile[] =
    "// topics of the console's help command\n"
    "map\t\tmap <name> : starts a server on that map\n"
    "colour\n"
    "[\n"
    "\tcolour <n>\n"
    "\tsets your colour\n"
    "]\n";

TEST_F(TextParserFiles, HelpPrintsATopicBetweenEmptyLines) {
    root.write("ext_data/help.txt", kHelpFile);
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
    EXPECT_EQ(Help("help map"),
              "Could not open help file 'ext_data/help.txt'\n"
              "Could not find help for topic 'map'\n");
}

TEST_F(TextParserFiles, ParseFileTrapGivesAParserOrNothing) {
    root.write("good.txt", "a 1\ng\n{\nb 2\n}\n");
    root.write("unbalanced.txt", "g\n{\n");
    root.write("empty.txt", "");
    const tpModuleMemory_t &host = TP_HostMemory();
    auto name = [](const char *text) { return reinterpret_cast<intptr_t>(text); };

    const int32_t parser = TP_ParseFile(host, name("good.txt"), true, true);
    ASSERT_NE(parser, 0);
    char buffer[TP_MODULE_TEXT_BUFFER];
    TP_PairCopyValue(host, TP_GroupGetPairs(parser), name(buffer));
    EXPECT_STREQ(buffer, "1");
    EXPECT_EQ(TP_ParseFile(host, name("unbalanced.txt"), true, false), 0);
    EXPECT_EQ(TP_ParseFile(host, name("empty.txt"), true, false), 0);
    EXPECT_EQ(TP_ParseFile(host, name("missing.txt"), true, false), 0);
    EXPECT_EQ(TP_ParseFile(host, 0, true, false), 0);
    EXPECT_EQ(TP_ParserCount(), 1);
}

}  // namespace
