// The terminal console: output conversion, typed lines through the line
// editor and from a pipe, the pending-text bound, history, close and the
// visible level.
#include "core/cmd.h"
#include "core/cvar.h"
#include "sys/sys.h"
#include "sys/sys_console.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string Convert(const std::string &text) {
    static char out[40000];
    const int n = Sys_ConsoleConvertOutput(text.c_str(), out, sizeof(out));
    EXPECT_EQ(n, int(strlen(out)));
    return out;
}

std::string TakeInput() {
    const char *text = Sys_ConsoleInput();
    return text ? text : "(none)";
}

void Type(const std::string &bytes) {
    Sys_ConsoleFeedInput(bytes.data(), bytes.size(), true);
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { Sys_ConsoleResetForTests(); }
    void TearDown() override { Sys_ConsoleResetForTests(); }
};

}  // namespace

TEST(ConsoleConvertOutput, SanitisesAndDropsColourCodes) {
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"plain text\n", "plain text\n"},
        {"^1red^7white", "redwhite"},
        {"^^1x", "^x"},          // the first caret stays, the second starts a code
        {"end^", "end^"},        // a caret before the terminator stays
        {"a\n\rb", "a\nb"},      // newline + carriage return is one line end
        {"a\rb\n", "a\nb\n"},    // a lone carriage return ends a line too
        {"tab\there", "tab\there"},
        {"bell\a esc\033[2J del\x7f", "bell. esc.[2J del."},
        {"high \xc3\xa9", "high \xc3\xa9"},
        // C1 controls, raw or as UTF-8, are filtered like the C0 ones; whole
        // UTF-8 characters whose bytes fall in 0x80..0x9F are not.
        {"csi \x9b" "2J nel \x85.", "csi .2J nel .."},
        {"utf8 csi \xc2\x9b" "2J", "utf8 csi .2J"},
        {"nbsp \xc2\xa0 a-macron \xc4\x81 euro \xe2\x82\xac", "nbsp \xc2\xa0 a-macron \xc4\x81 euro \xe2\x82\xac"},
        {"emoji \xf0\x9f\x98\x80", "emoji \xf0\x9f\x98\x80"},
        {"overlong \xe0\x82\x9b", "overlong \xe0.."},
        {"cut \xe2\x82", "cut \xe2."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Convert(c.in), c.out) << "input \"" << c.in << "\"";
    }
}

TEST(ConsoleConvertOutput, LongPrintKeepsItsLast16383Characters) {
    std::string text(20000 - 1, 'a');
    text += 'z';
    text.replace(0, 1, "Q");
    const std::string out = Convert(text);
    ASSERT_EQ(out.size(), 16383u);
    EXPECT_EQ(out.back(), 'z');
    EXPECT_EQ(out.find('Q'), std::string::npos);
}

TEST(ConsoleConvertOutput, StaysWithinTheOutputBuffer) {
    char small[8];
    EXPECT_EQ(Sys_ConsoleConvertOutput("0123456789", small, sizeof(small)), 7);
    EXPECT_STREQ(small, "0123456");
}

TEST_F(ConsoleTest, TwoLinesArriveTogetherEachWithANewline) {
    Type("echo hi\r");
    Sys_ConsoleFeedInput("map one\nquit\n", 13, false);
    EXPECT_EQ(TakeInput(), "echo hi\nmap one\nquit\n");
    EXPECT_EQ(TakeInput(), "(none)") << "handed over once";
}

TEST_F(ConsoleTest, LineEditorKeys) {
    struct {
        const char *typed;
        const char *line;
    } cases[] = {
        {"ecgo\x7f\x7fho hi\r", "echo hi"},             // backspace
        {"eho\033[D\033[Dc\r", "echo"},                 // left arrow, insert
        {"cho\x01" "e\r", "echo"},                      // Ctrl+A, then type
        {"abc\033[H\033[3~\r", "bc"},                   // Home, Delete
        {"abc\033[1~x\033[4~y\r", "xabcy"},             // Home and End as ~ keys
        {"abcdef\033[D\033[D\x0b\r", "abcd"},           // Ctrl+K
        {"junk\x15ok\r", "ok"},                         // Ctrl+U
        {"a\033[Zb\r", "ab"},                           // an unknown sequence is ignored
        {"x\033[1;5Cy\r", "xy"},                        // a sequence with parameters
    };
    for (const auto &c : cases) {
        Type(c.typed);
        EXPECT_EQ(TakeInput(), std::string(c.line) + "\n") << "typed " << c.typed;
    }
}

TEST_F(ConsoleTest, HistoryStepsBackAndForward) {
    Type("first\r");
    Type("second\r");
    TakeInput();
    Type("\033[A");
    EXPECT_STREQ(Sys_ConsoleEditLine(), "second");
    Type("\033[A");
    EXPECT_STREQ(Sys_ConsoleEditLine(), "first");
    Type("\033[A");  // the oldest entry stays
    EXPECT_STREQ(Sys_ConsoleEditLine(), "first");
    Type("\033[B");
    EXPECT_STREQ(Sys_ConsoleEditLine(), "second");
    Type("\033[B");  // past the newest: a fresh line
    EXPECT_STREQ(Sys_ConsoleEditLine(), "");
    Type("\033[A\r");
    EXPECT_EQ(TakeInput(), "second\n");
}

TEST_F(ConsoleTest, HistoryKeepsTheLast32Entries) {
    for (int i = 0; i < 40; ++i) {
        Type("line" + std::to_string(i) + "\r");
        TakeInput();
    }
    for (int i = 0; i < 40; ++i) {
        Type("\033[A");
    }
    EXPECT_STREQ(Sys_ConsoleEditLine(), "line8") << "32 back from line39";
}

// A client keeps the history: the terminal's lines go into it and come back from it.
std::vector<std::string> sharedHistory;
int sharedPosition;
void SharedStore(const char *line) {
    sharedHistory.push_back(line);
    sharedPosition = int(sharedHistory.size());
}
int SharedStep(int32_t direction, char *line, int size) {
    if (direction > 0 && sharedPosition == int(sharedHistory.size())) {
        return 0;
    }
    sharedPosition += direction < 0 ? (sharedPosition > 0 ? -1 : 0) : 1;
    snprintf(line, size_t(size), "%s",
             sharedPosition < int(sharedHistory.size()) ? sharedHistory[size_t(sharedPosition)].c_str() : "");
    return 1;
}

TEST_F(ConsoleTest, AClientsHistoryReplacesTheTerminalsOwn) {
    sharedHistory = {"from the game console"};
    sharedPosition = 1;
    sysLayerHooks.consoleHistoryStore = SharedStore;
    sysLayerHooks.consoleHistoryStep = SharedStep;
    Type("typed here\r");
    EXPECT_EQ(TakeInput(), "typed here\n");
    EXPECT_EQ(sharedHistory, (std::vector<std::string>{"from the game console", "typed here"}));
    Type("\033[A");
    EXPECT_STREQ(Sys_ConsoleEditLine(), "typed here");
    Type("\033[A");
    EXPECT_STREQ(Sys_ConsoleEditLine(), "from the game console");
    Type("\033[B\033[B");
    EXPECT_STREQ(Sys_ConsoleEditLine(), "");
    sysLayerHooks.consoleHistoryStore = nullptr;
    sysLayerHooks.consoleHistoryStep = nullptr;
    Type("\033[A");
    EXPECT_STREQ(Sys_ConsoleEditLine(), "") << "the terminal kept no history of its own meanwhile";
}

TEST_F(ConsoleTest, LinesAreHandedOverWholeAtMost507CharactersAtATime) {
    const std::string longLine(600, 'x');
    Sys_ConsoleFeedInput((longLine + "\n").data(), longLine.size() + 1, false);
    Sys_ConsoleFeedInput("late\n", 5, false);
    EXPECT_EQ(TakeInput(), longLine + "\n") << "a line above the bound goes whole, alone";
    EXPECT_EQ(TakeInput(), "late\n");

    const std::string half(500, 'y');
    Sys_ConsoleFeedInput((half + "\nabcdefghij\n").data(), half.size() + 12, false);
    EXPECT_EQ(TakeInput(), half + "\n") << "the next line would cross the bound (line ends count)";
    EXPECT_EQ(TakeInput(), "abcdefghij\n");
    EXPECT_EQ(TakeInput(), "(none)");
}

TEST_F(ConsoleTest, InputArrivingInOneReadLosesNoLine) {
    std::string bytes;
    for (int i = 0; i < 100; ++i) {
        bytes += "echo line " + std::to_string(i) + "\n";
    }
    bytes += "quit\n";
    Sys_ConsoleFeedInput(bytes.data(), bytes.size(), false);
    std::string taken;
    for (int takes = 0; takes < 100; ++takes) {
        const std::string piece = TakeInput();
        if (piece == "(none)") {
            break;
        }
        EXPECT_LE(piece.size(), 508u) << "507 characters and the last line end";
        taken += piece;
    }
    EXPECT_EQ(taken, bytes);
}

TEST_F(ConsoleTest, LinesWaitWhileTheCommandBufferIsFull) {
    Cbuf_Startup();
    const std::string filler(CBUF_CAPACITY - 10, 'f');
    Cbuf_AddText(filler.c_str());
    Sys_ConsoleFeedInput("echo waiting\n", 13, false);
    EXPECT_EQ(TakeInput(), "(none)") << "no room: the line stays queued";
    Cbuf_Startup();
    EXPECT_EQ(TakeInput(), "echo waiting\n");
}

TEST_F(ConsoleTest, TypedLineIsCutAt1023Characters) {
    Type(std::string(1100, 'k'));
    EXPECT_EQ(strlen(Sys_ConsoleEditLine()), 1023u);
    Type("\r");
    EXPECT_EQ(TakeInput(), std::string(1023, 'k') + "\n") << "handed over whole";
}

TEST_F(ConsoleTest, TabCompletesCommandAndCvarNames) {
    Cmd_AddCommand("cmptest_alpha", [] {});
    Cmd_AddCommand("cmptest_beta", [] {});
    Cvar_Get("cmptest_cvar", "1", 0);
    Cvar_Get("cmptest_hidden", "1", CVAR_HIDDEN);
    const struct {
        const char *typed;
        const char *completed;
    } cases[] = {
        {"cmptest_al", "cmptest_alpha "},     // one match: the name and a blank
        {"CMPTEST_B", "cmptest_beta "},       // case is ignored
        {"cmptest_cv", "cmptest_cvar "},      // cvars too
        {"cmptest_h", "cmptest_h"},           // hidden cvars are not offered
        {"cmptest_", "cmptest_"},             // several: their common start
        {"cmptest_al 5", "cmptest_alpha 5"},  // the rest of the line stays
        {"/cmptest_be", "/cmptest_beta "},    // a leading slash stays
        {"nosuchname", "nosuchname"},
    };
    for (const auto &c : cases) {
        Sys_ConsoleResetForTests();
        Type(c.typed);
        Type("\t");
        EXPECT_STREQ(Sys_ConsoleEditLine(), c.completed) << c.typed;
    }
    Cmd_DeleteCommand("cmptest_alpha");
    Cmd_DeleteCommand("cmptest_beta");
}

// The first quit signal hands over "quit" ahead of typed text; the second
// ends the process at once, also after the first was taken.
TEST_F(ConsoleTest, QuitSignalsQuitThenEndAtOnce) {
    EXPECT_EXIT(
        {
            Sys_InstallConsoleSignals();
            Sys_ConsoleFeedInput("echo typed\n", 11, false);
            raise(SIGTERM);
            const bool first = TakeInput() == "quit\n" && TakeInput() == "echo typed\n";
            raise(SIGINT);
            exit(first ? 3 : 4);  // reached only when the second signal did not end it
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(ConsoleTest, ClosingQuitsADedicatedServer) {
    Cvar_SetForced("dedicated", "1");
    Sys_ConsoleFeedInput("echo typed\n", 11, false);
    Sys_ConsoleCloseRequest();
    EXPECT_EQ(TakeInput(), "quit\n") << "ahead of what was typed";
    EXPECT_EQ(TakeInput(), "echo typed\n");
    EXPECT_FALSE(Sys_ConsoleTakeQuitMessage());
    Cvar_SetForced("dedicated", "0");
}

TEST_F(ConsoleTest, ClosingAListenClientHidesOrQuitsByQuitOnClose) {
    Cvar_SetForced("dedicated", "0");
    Cvar_SetForced("viewlog", "1");
    Sys_ShowConsole(1, false);
    Sys_ConsoleCloseRequest();
    EXPECT_EQ(Sys_ConsoleVisibleLevel(), 0);
    EXPECT_STREQ(Cvar_TextOf("viewlog"), "0");
    EXPECT_FALSE(Sys_ConsoleTakeQuitMessage());

    Sys_ShowConsole(1, true);
    Sys_ConsoleCloseRequest();
    EXPECT_TRUE(Sys_ConsoleTakeQuitMessage());
    EXPECT_FALSE(Sys_ConsoleTakeQuitMessage()) << "taken once";
    EXPECT_EQ(TakeInput(), "(none)");
}

TEST_F(ConsoleTest, VisibleLevelsAndTheInvalidLevel) {
    for (int level : {2, 0, 1}) {
        Sys_ShowConsole(level, false);
        EXPECT_EQ(Sys_ConsoleVisibleLevel(), level);
    }
    Sys_ShowConsole(1, true);
    EXPECT_TRUE(Sys_ConsoleQuitOnClose()) << "the flag is stored even when the level is unchanged";
    EXPECT_EXIT(Sys_ShowConsole(3, false), ::testing::ExitedWithCode(1),
                "Invalid visLevel 3 sent to Sys_ShowConsole");
}

TEST_F(ConsoleTest, ErrorTextKeeps79CharactersAndIsSetOnce) {
    Sys_SetConsoleErrorText(std::string(100, 'e').c_str());
    EXPECT_EQ(std::string(Sys_ConsoleErrorText()), std::string(79, 'e'));
    Sys_SetConsoleErrorText("second");
    EXPECT_EQ(strlen(Sys_ConsoleErrorText()), 79u);
}

TEST(ConsoleFatalError, PrintsOnStderrAndExitsNonZero) {
    EXPECT_EXIT(Sys_ShowFatalError("Error during initialization: %s", "bad \033thing"),
                ::testing::ExitedWithCode(1), "Error during initialization: bad \\.thing");
}

TEST(ConsoleOutput, AppendWritesTheConvertedText) {
    ::testing::internal::CaptureStdout();
    Sys_ConsoleWindowAppend("^3score\r\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "score\n\n");
}

// The console on a real terminal (a pseudo-terminal): raw input with the line
// editor, the echo of the entered line, and the terminal restored at the end.
TEST(ConsoleTerminal, EditsTypedLinesAndRestoresTheTerminal) {
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        Sys_DestroyConsoleWindow();  // forget the state the tests above left
        Sys_CreateConsoleWindow();
        termios raw;
        tcgetattr(STDIN_FILENO, &raw);
        if (raw.c_lflag & (ICANON | ECHO)) {
            _exit(2);
        }
        std::string typed;
        for (int i = 0; i < 400 && typed.empty(); ++i) {
            if (const char *text = Sys_ConsoleInput()) {
                typed = text;
            }
            usleep(5000);
        }
        // An unfinished line longer than the held-back part, after a line end.
        Sys_ConsolePrint(("head\n" + std::string(5000, 'x')).c_str());
        Sys_ConsolePrint("done\n");
        Sys_DestroyConsoleWindow();
        termios restored;
        tcgetattr(STDIN_FILENO, &restored);
        _exit(typed == "echo hi\n" && (restored.c_lflag & ICANON) ? 0 : 3);
    }
    usleep(100000);
    const char keys[] = "ecgo\x7f\x7fho\033[D\033[C hi\r";
    ASSERT_EQ(write(master, keys, sizeof(keys) - 1), ssize_t(sizeof(keys) - 1));
    std::string screen;
    char bytes[256];
    for (;;) {
        const ssize_t n = read(master, bytes, sizeof(bytes));
        if (n <= 0) {
            break;  // the child closed the terminal
        }
        screen.append(bytes, size_t(n));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not raw, 3: wrong line or not restored";
    EXPECT_NE(screen.find("]echo hi\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find(std::string(5000, 'x')), std::string::npos);
    EXPECT_NE(screen.find("done"), std::string::npos) << screen;
    close(master);
}

namespace {

// A terminal this process does not hold in the foreground (a run under
// "timeout" or with "&") is not asked: the read would stop the process where
// the signal meant to end it never gets through.
TEST_F(ConsoleTest, NoQuestionAtATerminalOfAnotherProcessGroup) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(tcgetpgrp(slave), getpgrp()) << "not this process's controlling terminal";
    ASSERT_EQ(write(master, "y\n", 2), 2);  // an answer waits, so an asking console returns
    const int savedStdin = dup(STDIN_FILENO);
    dup2(slave, STDIN_FILENO);
    Sys_DestroyConsoleWindow();
    Sys_CreateConsoleWindow();
    const bool answer = Sys_ConsoleAskYesNo("Security Warning", "Load it?");
    Sys_DestroyConsoleWindow();
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    close(slave);
    close(master);
    EXPECT_FALSE(answer);
}

}  // namespace
