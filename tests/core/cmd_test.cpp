/*
 * Drives the console command layer from text to handler: a line is split into tokens, buffered
 * text is cut into lines and run pass by pass, and a name is looked up to call its function.
 * Handlers take no arguments, so the recording one reads the current tokens back through the
 * accessors and stores them in `recorded`, whose order the tests compare. Tokens, buffer and
 * command list are state shared by the tests, so the fixtures restart the buffer and commands
 * added here are deleted again. A second fixture writes script files into game folders and
 * compares what exec prints.
 */
#include "core/cmd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cvar.h"
#include "tests/support/console_capture.h"

namespace {

// Every call of the recording command, as its tokens joined by '|'.
std::vector<std::string> recorded;

// Token 0, the name as typed, is part of the record: running "REC y" stores "REC|y".
void RecordCommand() {
    std::string line;
    for (int i = 0; i < Cmd_ArgCount(); ++i) {
        line += (i ? "|" : "") + std::string(Cmd_Arg(unsigned(i)));
    }
    recorded.push_back(line);
}

// Ignores its tokens, so a record of "other" tells which of two handlers ran.
void OtherHandler() {
    recorded.push_back("other");
}

class CmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        Cbuf_Startup();
        recorded.clear();
        // Registered afresh for each test and removed in TearDown; a name left behind would make
        // the next registration print "already defined".
        Cmd_AddCommand("rec", RecordCommand);
    }
    void TearDown() override { Cmd_DeleteCommand("rec"); }

    // Splits without running anything. The tokens are copied out because the next split replaces
    // them.
    std::vector<std::string> Tokens(const char *line) {
        Cmd_SplitLine(line);
        std::vector<std::string> out;
        for (int i = 0; i < Cmd_ArgCount(); ++i) {
            out.emplace_back(Cmd_Arg(unsigned(i)));
        }
        return out;
    }
};

TEST_F(CmdTest, SplitsLinesIntoTokens) {
    const struct {
        const char *line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"bind x \"say a;b\"", {"bind", "x", "say a;b"}},
        {"a b;c", {"a", "b;c"}},  // ';' splits only in the buffer
        {"echo a // note", {"echo", "a"}},
        {"echo a//note", {"echo", "a"}},
        {"echo a/*c*/b", {"echo", "a", "b"}},
        {"echo a /* never closed", {"echo", "a"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"x \"\" y", {"x", "", "y"}},
        {"a\"b c\"d", {"a", "b c", "d"}},
        {"a\x80\xff" "b", {"a", "b"}},  // bytes from 128 up separate tokens
        {"path/with/slashes x", {"path/with/slashes", "x"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Tokens(c.line), c.tokens) << "line: " << c.line;
    }
    // The last case above left two tokens, so a count of 0 shows that a null line also clears the
    // old list.
    Cmd_SplitLine(nullptr);
    EXPECT_EQ(Cmd_ArgCount(), 0);
}

TEST_F(CmdTest, SplittingStopsAtTokenAndTextLimits) {
    std::string many;
    // 1100 one-letter tokens use little text, so the limit on the number of tokens is met before
    // the limit on their bytes.
    for (int i = 0; i < 1100; ++i) {
        many += "t ";
    }
    Cmd_SplitLine(many.c_str());
    EXPECT_EQ(Cmd_ArgCount(), MAX_STRING_TOKENS);

    // Ten tokens of 1000 characters: the ninth no longer fits 9216 bytes.
    std::string big;
    for (int i = 0; i < 10; ++i) {
        big += std::string(1000, char('a' + i)) + " ";
    }
    Cmd_SplitLine(big.c_str());
    // Nine tokens hold 9000 characters and a tenth would make 10000, so splitting ends after index
    // 8. That last token ('a' + 8 = 'i') is whole, not cut.
    EXPECT_EQ(Cmd_ArgCount(), 9);
    EXPECT_EQ(std::string(Cmd_Arg(8)), std::string(1000, 'i'));
}

TEST_F(CmdTest, ArgumentAccessorsBoundTheirResults) {
    Cmd_SplitLine("cmd one two three");
    // The four tokens have indices 0 to 3, so 4 is the first one past the end. 0xFFFFFFFF is what
    // -1 becomes as unsigned; it must not pass a signed comparison.
    EXPECT_STREQ(Cmd_Arg(4), "");
    EXPECT_STREQ(Cmd_Arg(0xFFFFFFFFu), "");
    // Room for three characters and the terminator: "one" just fits, "three" is cut to "thr".
    char small[4];
    Cmd_ArgCopy(1, small, sizeof(small));
    EXPECT_STREQ(small, "one");
    Cmd_ArgCopy(3, small, sizeof(small));
    EXPECT_STREQ(small, "thr");
    EXPECT_STREQ(Cmd_ArgsJoined(), "one two three");
    // A negative start counts as 0 and so includes the command name, which Cmd_ArgsJoined leaves
    // out; a start past the last token gives an empty string.
    EXPECT_STREQ(Cmd_ArgsJoinedFrom(-5), "cmd one two three");
    EXPECT_STREQ(Cmd_ArgsJoinedFrom(2), "two three");
    EXPECT_STREQ(Cmd_ArgsJoinedFrom(9), "");
    Cmd_ArgsJoinedCopy(small, sizeof(small));
    EXPECT_STREQ(small, "one");
    // Drops "cmd" and "one", so "two" becomes token 0. Shifting by more than remains empties the
    // list.
    Cmd_ShiftArgs(2);
    EXPECT_EQ(Cmd_ArgCount(), 2);
    EXPECT_STREQ(Cmd_Arg(0), "two");
    Cmd_ShiftArgs(99);
    EXPECT_EQ(Cmd_ArgCount(), 0);

    std::string longArgs = "c";
    for (int i = 0; i < 300; ++i) {
        longArgs += " abcdefgh";
    }
    Cmd_SplitLine(longArgs.c_str());
    // Without the "c" the arguments join to 300 * 8 + 299 = 2699 characters, which Cmd_ArgsJoined
    // cuts to its limit. Cmd_ArgsJoinedFrom returns all 2701 characters of the line.
    EXPECT_EQ(strlen(Cmd_ArgsJoined()), size_t(MAX_STRING_CHARS - 1));
    EXPECT_EQ(strlen(Cmd_ArgsJoinedFrom(0)), size_t(300 * 9 + 1));
}

TEST_F(CmdTest, BufferSplitsAtSemicolonsOutsideQuotesAndLineEnds) {
    // Covers a quoted and a bare semicolon, a CR before the line end that must not join the token,
    // an empty line that runs nothing, and a last line without a line end that runs all the same.
    Cbuf_AddText("rec \"say a;b\" x;rec 2\r\nrec 3\n\nrec \"4;\"");
    Cbuf_RunCommands();
    EXPECT_EQ(recorded, (std::vector<std::string>{"rec|say a;b|x", "rec|2", "rec|3", "rec|4;"}));
    EXPECT_EQ(Cbuf_Length(), 0);
}

TEST_F(CmdTest, WaitDelaysTheRestByPasses) {
    const struct {
        const char *wait;
        int passes;  // runs of the buffer until "rec late" has run
    } cases[] = {
        {"wait 3", 4},  // three passes after the wait's own
        {"wait 3 x", 4},  // words after the count change nothing
        {"wait", 2},
        {"wait 0", 1},
    };
    for (const auto &c : cases) {
        recorded.clear();
        Cbuf_AddText((std::string(c.wait) + ";rec late\n").c_str());
        int passes = 0;
        // The bound of 10 turns lost text into a failed comparison instead of an endless loop.
        while (recorded.empty() && passes < 10) {
            Cbuf_RunCommands();
            ++passes;
        }
        EXPECT_EQ(passes, c.passes) << c.wait;
    }

    Cbuf_AddText("wait\nrec next\n");
    Cbuf_RunCommands();
    // The one entry is "rec|late" from the last case above; "rec next" is still held back and
    // makes it two on the second pass.
    EXPECT_EQ(recorded.size(), 1u);
    Cbuf_RunCommands();
    EXPECT_EQ(recorded.size(), 2u);
}

TEST_F(CmdTest, InsertedTextRunsBeforeQueuedText) {
    Cbuf_AddText("rec b\n");
    // Inserted text needs no line end of its own. After the calls below the buffer reads first, a,
    // b, c.
    Cbuf_InsertText("rec a");
    Cbuf_ExecuteText(EXEC_APPEND, "rec c\n");
    Cbuf_ExecuteText(EXEC_INSERT, "rec first");
    // Runs at once, past the queued text, which stays where it is.
    Cbuf_ExecuteText(EXEC_NOW, "rec now");
    EXPECT_EQ(recorded, (std::vector<std::string>{"rec|now"}));
    // With empty text EXEC_NOW runs the buffer instead, so the four queued commands follow.
    Cbuf_ExecuteText(EXEC_NOW, "");
    EXPECT_EQ(recorded,
              (std::vector<std::string>{"rec|now", "rec|first", "rec|a", "rec|b", "rec|c"}));
}

TEST_F(CmdTest, BufferCapacityIsExactForAppendAndInsert) {
    PrintCapture capture;
    // 16383 characters fit; one more does not.
    Cbuf_AddText(std::string(CBUF_CAPACITY - 1, ' ').c_str());
    EXPECT_EQ(Cbuf_Length(), CBUF_CAPACITY - 1);
    EXPECT_EQ(capture.take(), "");
    Cbuf_AddText("x");
    EXPECT_EQ(capture.take(), "Cbuf_AddText: overflow\n");
    // Text that does not fit is refused and leaves the buffer as it was.
    EXPECT_EQ(Cbuf_Length(), CBUF_CAPACITY - 1);

    Cbuf_Startup();
    Cbuf_AddText(std::string(100, ' ').c_str());
    // The text and its newline fill the buffer to exactly 16383 characters.
    const std::string fits(CBUF_CAPACITY - 1 - 100 - 1, ' ');
    // `fits` has 16282 characters. With the extra blank and the added newline the total is 100 +
    // 16283 + 1 = 16384, one too many, so the insert is refused and the 100 blanks stay.
    Cbuf_InsertText((fits + " ").c_str());
    EXPECT_EQ(capture.take(), "Cbuf_InsertText overflowed\n");
    EXPECT_EQ(Cbuf_Length(), 100);
    Cbuf_InsertText(fits.c_str());
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(Cbuf_Length(), CBUF_CAPACITY - 1);
    Cbuf_Startup();
}

TEST_F(CmdTest, LongLineIsCutAndItsRemainderRunsNext) {
    // The head fills a line to exactly CBUF_MAX_LINE characters, so the cut falls right before
    // "bc".
    const std::string head = "rec " + std::string(CBUF_MAX_LINE - 4, 'a');
    Cbuf_AddText((head + "bc rec2\n").c_str());
    // The remainder runs as a command line of its own, so its first word has to be a registered
    // name to be recorded.
    Cmd_AddCommand("bc", RecordCommand);
    Cbuf_RunCommands();
    Cmd_DeleteCommand("bc");
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0], "rec|" + std::string(CBUF_MAX_LINE - 4, 'a'));
    EXPECT_EQ(recorded[1], "bc|rec2") << "no character of the long line is lost";
}

TEST_F(CmdTest, BadExecutionModeIsFatal) {
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program.
    EXPECT_EXIT(Cbuf_ExecuteText(7, "x"), ::testing::ExitedWithCode(1), "bad exec_when");
}

TEST_F(CmdTest, RegisteringAnExistingNameKeepsTheOldHandler) {
    PrintCapture capture;
    Cmd_AddCommand("rec", OtherHandler);
    EXPECT_EQ(capture.take(), "Cmd_AddCommand: rec already defined\n");
    // Registering an existing name without a handler is silent and does not clear the handler, as
    // the run below shows.
    Cmd_AddCommand("rec", nullptr);
    EXPECT_EQ(capture.take(), "");
    Cmd_RunLine("rec x");
    EXPECT_EQ(recorded, (std::vector<std::string>{"rec|x"}));

    // Names run without regard to case, but deletion is exact.
    Cmd_RunLine("REC y");
    // Removes nothing, because the case differs from the registered "rec".
    Cmd_DeleteCommand("REC");
    EXPECT_TRUE(Cmd_Exists("rec"));
    EXPECT_EQ(recorded.back(), "REC|y");
    Cmd_RunLine("CMDLIST r?c");
    EXPECT_EQ(capture.take(), "rec\n1 commands\n");
}

TEST_F(CmdTest, RunCommandMovesToTheFrontOfTheList) {
    Cmd_AddCommand("recent_a", RecordCommand);
    Cmd_RunLine("rec");
    // Static because a lambda without captures, as passed below, can reach only variables of
    // static storage. It outlives the test, hence the clear.
    static std::vector<std::string> names;
    names.clear();
    Cmd_ForEachName([](const char *name) { names.emplace_back(name); });
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "rec");
    // A new command goes to the front, so "recent_a" was first until running "rec" moved that
    // ahead of it.
    EXPECT_EQ(names[1], "recent_a");
    Cmd_DeleteCommand("recent_a");
}

TEST_F(CmdTest, NamesDifferingInCaseRunTheFrontmost) {
    // The two names differ in case, so both are kept. "DUP 1" runs the newer "dup"; once that is
    // deleted "dUp 2" reaches "Dup", and adding "dup" again puts it back in front for "DUP 3".
    Cmd_AddCommand("Dup", OtherHandler);
    Cmd_AddCommand("dup", RecordCommand);
    Cmd_RunLine("DUP 1");
    Cmd_DeleteCommand("dup");
    Cmd_RunLine("dUp 2");
    Cmd_AddCommand("dup", RecordCommand);
    Cmd_RunLine("DUP 3");
    EXPECT_EQ(recorded, (std::vector<std::string>{"DUP|1", "other", "DUP|3"}));
    Cmd_DeleteCommand("dup");
    Cmd_DeleteCommand("Dup");
    EXPECT_FALSE(Cmd_Exists("Dup"));
}

TEST_F(CmdTest, NameOnlyCommandIsPassedOn) {
    PrintCapture capture;
    // Without a handler the name is known but has nothing to call, so running it ends in the same
    // message as an unknown command.
    Cmd_AddCommand("forwarded_only", nullptr);
    Cmd_RunLine("forwarded_only 1 2");
    EXPECT_EQ(capture.take(), "Unknown command \"forwarded_only\"\n");
    EXPECT_TRUE(recorded.empty());
    Cmd_DeleteCommand("forwarded_only");
}

TEST_F(CmdTest, EchoPrintsEachArgumentWithABlank) {
    PrintCapture capture;
    Cbuf_AddText("echo a // comment\necho a/*x*/b\necho\n");
    Cbuf_RunCommands();
    EXPECT_EQ(capture.take(), "a \na b \n\n");
}

TEST_F(CmdTest, VstrRunsAVariableAndStopsARunaway) {
    PrintCapture capture;
    Cvar_Get("cmdtest_inner", "rec inner", 0);
    Cvar_Get("cmdtest_outer", "vstr cmdtest_inner; rec outer", 0);
    // The variable's text goes in front of the queued text, so "rec after" comes last even with
    // one vstr nested in another. The missing variable runs nothing and prints nothing.
    Cbuf_AddText("vstr cmdtest_outer;rec after\nvstr cmdtest_missing\n");
    Cbuf_RunCommands();
    EXPECT_EQ(recorded, (std::vector<std::string>{"rec|inner", "rec|outer", "rec|after"}));
    Cmd_RunLine("vstr");
    EXPECT_EQ(capture.take(), "vstr <variablename> : execute a variable command\n");

    // A variable that runs itself ends instead of hanging the frame.
    Cvar_Get("cmdtest_loop", "rec loop;vstr cmdtest_loop", 0);
    recorded.clear();
    Cbuf_AddText("vstr cmdtest_loop\nrec done\n");
    Cbuf_RunCommands();
    EXPECT_EQ(recorded.back(), "rec|done");
    EXPECT_GT(recorded.size(), 100u);
    EXPECT_NE(capture.take().find("expansions without a wait"), std::string::npos);

    // Loops that wait each pass are not limited.
    Cvar_Get("cmdtest_waitloop", "rec w;wait;vstr cmdtest_waitloop", 0);
    recorded.clear();
    Cbuf_AddText("vstr cmdtest_waitloop\n");
    // 1500 passes exceed the 1024 expansions allowed without a wait, so a count carried over from
    // pass to pass would stop this loop.
    for (int i = 0; i < 1500; ++i) {
        Cbuf_RunCommands();
    }
    EXPECT_GE(recorded.size(), 1400u);
    // The loop is still queued and would otherwise go on in the next run of the buffer.
    Cbuf_Startup();
}

}  // namespace

#include "tests/support/game_roots.h"

namespace {

class CmdExecTest : public GameRootsTest {
protected:
    void SetUp() override {
        GameRootsTest::SetUp();
        start();
        // Emptied after start(), so that what Run returns comes from its own text.
        Cbuf_Startup();
    }
    void TearDown() override {
        Cbuf_Startup();
        GameRootsTest::TearDown();
    }
    // Makes a single pass over the buffer and returns what it printed; text behind a "wait" would
    // stay queued.
    std::string Run(const char *text) {
        return printed([&] {
            Cbuf_AddText(text);
            Cbuf_RunCommands();
        });
    }
};

TEST_F(CmdExecTest, ScriptWithCrlfLinesRunsBeforeWhatWasQueued) {
    put("base", "base/script.cfg", "echo one\r\necho \"two;three\"; echo four\r\n");
    EXPECT_EQ(Run("exec script\necho after\n"),
              "execing script\none \ntwo;three \nfour \nafter \n");
}

TEST_F(CmdExecTest, SelfExecutingScriptStopsWithAMessage) {
    put("base", "base/self.cfg", "echo again\nexec self\n");
    const std::string out = Run("exec self\necho after\n");
    EXPECT_NE(out.find("exec self: more than 1024 expansions without a wait, stopped\n"), std::string::npos);
    // "after \n" is 7 characters: the word, the blank echo adds and the line end.
    EXPECT_EQ(out.substr(out.size() - 7), "after \n") << "what was queued after it still runs";
    // Nested scripts share the count with "vstr" and start afresh each run.
    put("base", "base/twice.cfg", "echo twice\n");
    EXPECT_EQ(Run("exec twice\n"), "execing twice\ntwice \n");
}

// A script longer than the command buffer (a large configuration the program
// wrote) runs whole, in order, still before what was queued after it.
TEST_F(CmdExecTest, ScriptLongerThanTheBufferRunsWhole) {
    std::string script;
    const std::string padding(100, 'p');
    for (int i = 0; i < 200; ++i) {
        script += "set cmdtest_long" + std::to_string(i) + " value" + std::to_string(i) + padding + "\n";
    }
    script += "echo last\n";
    // The script has about 25600 characters against a capacity of 16384, so it cannot be inserted
    // in one piece.
    ASSERT_GT(script.size(), size_t(CBUF_CAPACITY));
    put("base", "base/long.cfg", script);
    const std::string out = Run("exec long\necho after\n");
    EXPECT_EQ(out, "execing long\nlast \nafter \n");
    // Settings 0 and 99 lie within the first 16384 characters and 199 beyond them, so both sides
    // of the buffer's size are checked.
    for (int i : {0, 99, 199}) {
        const std::string name = "cmdtest_long" + std::to_string(i);
        EXPECT_EQ(Cvar_TextOf(name.c_str()), "value" + std::to_string(i) + padding) << name;
    }
}

TEST_F(CmdExecTest, ExtensionIsAddedOnlyWhenMissing) {
    put("base", "base/autoexec.cfg", "echo auto");
    put("base", "base/named.txt", "echo named");
    // A decoy: it would print "wrong" if the extension were added to a name that already has one.
    put("base", "base/named.txt.cfg", "echo wrong");
    EXPECT_EQ(Run("exec autoexec\n"), "execing autoexec\nauto \n");
    EXPECT_EQ(Run("exec named.txt\n"), "execing named.txt\nnamed \n");
    EXPECT_EQ(Run("exec missing\n"), "couldn't exec missing\n");
    EXPECT_EQ(Run("exec\n"), "exec <filename> : execute a script file\n");
    // The file exists, so the failure comes from the ".." in the path.
    EXPECT_EQ(Run("exec ../base/autoexec\n"), "couldn't exec ../base/autoexec\n");
}

}  // namespace
