// The command line, the frame-length rules and the start-up of the whole program.
#include "core/common.h"

#include "core/cmd.h"
#include "core/common_local.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "sys/sys.h"
#include "sys/sys_net.h"
#include "tests/support/console_capture.h"
#include "tests/support/archive_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

std::vector<std::string> SplitLines(const std::string &text) {
    static char copy[1024];
    strncpy(copy, text.c_str(), sizeof(copy) - 1);
    Com_SplitCommandLine(copy);
    std::vector<std::string> lines;
    for (int i = 0; i < Com_ConsoleLineCount(); ++i) {
        lines.emplace_back(Com_ConsoleLine(i));
    }
    return lines;
}

// A home folder whose game folder holds the one file start-up requires.
void WriteGameHome(const TempDir &home) {
    home.write("data/zorv/base/dozive_default.cfg", "// defaults\n");
}

}  // namespace

TEST(CommandLine, SplitsAtPlusAndNewline) {
    const std::vector<std::string> expected = {"", "set developer 1 ", "map town"};
    EXPECT_EQ(SplitLines("+set developer 1 +map town"), expected);
    const std::vector<std::string> newline = {"exec a", "exec b", ""};
    EXPECT_EQ(SplitLines("exec a\nexec b+"), newline);
    EXPECT_EQ(SplitLines(""), std::vector<std::string>{""});
}

TEST(CommandLine, ThirtySecondLineKeepsTheRest) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "+c" + std::to_string(i);
    }
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[30], "c29");
    EXPECT_EQ(lines[31], "c30+c31+c32+c33+c34+c35+c36+c37+c38+c39");
}

TEST(CommandLine, SetLinesApplyAndMarkUserCreated) {
    Console_StartOnce();
    SplitLines("+set alpha 5 +set beta x +SET gamma 1 +map town");
    Com_ApplyStartupSet("beta");
    EXPECT_EQ(Cvar_Find("alpha"), nullptr) << "only the named cvar";
    EXPECT_STREQ(Cvar_TextOf("beta"), "x");
    Com_ApplyStartupSet(nullptr);
    EXPECT_STREQ(Cvar_TextOf("alpha"), "5");
    EXPECT_EQ(Cvar_Find("gamma"), nullptr) << "\"SET\" is not a set line";
    ASSERT_NE(Cvar_Find("alpha"), nullptr);
    EXPECT_TRUE(Cvar_Find("alpha")->flags & CVAR_USER_CREATED);
}

TEST(CommandLine, SetLineOfARegisteredCvarKeepsItTheSystems) {
    Console_StartOnce();
    consoleVar_t *owned = Cvar_Get("owned_by_system", "0", CVAR_ARCHIVE);
    SplitLines("+set owned_by_system 7");
    Com_ApplyStartupSet(nullptr);
    EXPECT_EQ(owned->integer, 7);
    EXPECT_FALSE(owned->flags & CVAR_USER_CREATED) << "cvar_restart would take it from its owner";
}

TEST(CommandLine, SafeModeEmptiesItsLine) {
    Console_StartOnce();
    SplitLines("+set a 1 +SAFE +map x");
    EXPECT_TRUE(Com_CheckSafeMode());
    EXPECT_STREQ(Com_ConsoleLine(2), "");
    EXPECT_FALSE(Com_CheckSafeMode());
    SplitLines("+cvar_restart");
    EXPECT_TRUE(Com_CheckSafeMode());
}

class FrameMsecTest : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        Com_RegisterCommonCvars();
    }
};

TEST_F(FrameMsecTest, ScalesFixesAndLimits) {
    struct {
        const char *timescale;
        const char *fixedtime;
        const char *cameraMode;
        const char *dedicated;
        const char *svRunning;
        int in;
        int out;
    } cases[] = {
        {"1", "0", "0", "0", "0", 15, 15},
        {"0.5", "0", "0", "0", "0", 15, 7},
        {"0", "0", "1", "0", "0", 15, 0},
        {"0", "0", "0", "0", "0", 15, 15},
        {"0.01", "0", "0", "0", "0", 15, 1},   // at least 1 while time runs
        {"3", "20", "0", "0", "0", 15, 20},    // fixedtime wins over timescale
        {"1", "0", "0", "0", "1", 300, 200},   // a local server caps frames at 200
        {"1", "0", "0", "0", "0", 300, 300},
        {"1", "0", "0", "1", "1", 6000, 5000}, // a dedicated server caps at 5000
        // A scale beyond any frame length, or no number, meets the caps.
        {"1e10", "0", "0", "0", "1", 15, 200},
        {"1e10", "0", "0", "0", "0", 15, 5000},
        {"nan", "0", "0", "0", "1", 15, 200},
        {"-1e10", "0", "0", "0", "0", 15, 1},
        {"1", "0", "0", "0", "0", 15, 15},
    };
    for (const auto &c : cases) {
        Cvar_SetForced("timescale", c.timescale);
        Cvar_SetForced("fixedtime", c.fixedtime);
        Cvar_SetForced("com_cameraMode", c.cameraMode);
        Cvar_SetForced("dedicated", c.dedicated);
        Cvar_Get("dedicated", "0", CVAR_LATCH);
        Cvar_SetForced("sv_running", c.svRunning);
        EXPECT_EQ(Com_AdjustFrameMsec(c.in), c.out)
            << "timescale " << c.timescale << " fixedtime " << c.fixedtime << " in " << c.in;
    }
}

TEST_F(FrameMsecTest, MaxFpsSetsTheMinimumFrameLength) {
    struct {
        const char *maxfps;
        const char *dedicated;
        const char *timedemo;
        int minimum;
    } cases[] = {
        {"85", "0", "0", 11}, {"0", "0", "0", 1},  {"-5", "0", "0", 1}, {"1000", "0", "0", 1},
        {"30", "0", "0", 33}, {"30", "1", "0", 1}, {"30", "0", "1", 1},
    };
    for (const auto &c : cases) {
        Cvar_SetForced("com_maxfps", c.maxfps);
        Cvar_SetForced("dedicated", c.dedicated);
        Cvar_Get("dedicated", "0", CVAR_LATCH);
        Cvar_SetForced("timedemo", c.timedemo);
        EXPECT_EQ(Com_MinimumFrameMsec(), c.minimum)
            << "com_maxfps " << c.maxfps << " dedicated " << c.dedicated << " timedemo " << c.timedemo;
    }
    Cvar_SetForced("dedicated", "0");
    Cvar_SetForced("timedemo", "0");
    Cvar_SetForced("com_maxfps", "85");
}

TEST(CommandLine, ArgumentsKeepTheirTokensWhenJoined) {
    struct {
        std::vector<const char *> args;
        std::vector<std::string> tokens;  // of the joined line
    } cases[] = {
        {{"+set", "fs_cdpath", ""}, {"+set", "fs_cdpath", ""}},
        {{"+set", "name", "two words"}, {"+set", "name", "two words"}},
        {{"+set", "x", "a;b"}, {"+set", "x", "a;b"}},
        {{"+set", "url", "http://host/x"}, {"+set", "url", "http://host/x"}},
        {{"+set", "tab", "a\tb"}, {"+set", "tab", "a\tb"}},
        {{"+set", "q", "say \"hi\""}, {"+set", "q", "say hi"}},  // quotes cannot be kept
        {{"+echo", "caf\xc3\xa9"}, {"+echo", "caf\xc3\xa9"}},
    };
    for (const auto &c : cases) {
        std::vector<const char *> argv = {"dozive"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        char line[1024];
        Com_JoinArguments(int(argv.size()), argv.data(), line, sizeof(line));
        Cmd_SplitLine(line);
        std::vector<std::string> tokens;
        for (int i = 0; i < Cmd_ArgCount(); ++i) {
            tokens.emplace_back(Cmd_Arg(unsigned(i)));
        }
        EXPECT_EQ(tokens, c.tokens) << line;
    }
}

// After warm-up an idle frame of the dedicated host allocates nothing from
// the zone: a server left alone for hours must not churn its memory.
TEST_F(FrameMsecTest, IdleDedicatedFrameAllocatesNothingFromTheZone) {
    Cvar_SetForced("dedicated", "1");
    Cvar_Get("dedicated", "0", CVAR_LATCH);
    Cbuf_Startup();
    for (int i = 0; i < 5; ++i) {
        Com_RunFrame();
    }
    const int64_t before = Z_AllocationCount();
    const int32_t framesBefore = Com_FrameCount();
    for (int i = 0; i < 20; ++i) {
        Com_RunFrame();
    }
    EXPECT_EQ(Com_FrameCount(), framesBefore + 20);
    EXPECT_EQ(Z_AllocationCount(), before);
    // The counter does count: a frame that runs a command allocates.
    Cbuf_AddText("set idletest_cvar 1\n");
    Com_RunFrame();
    EXPECT_GT(Z_AllocationCount(), before);
    Cvar_SetForced("dedicated", "0");
    Cvar_Get("dedicated", "0", CVAR_LATCH);
}

TEST_F(FrameMsecTest, DedicatedHitchIsReported) {
    Cvar_SetForced("dedicated", "1");
    Cvar_Get("dedicated", "0", CVAR_LATCH);
    PrintCapture capture;
    EXPECT_EQ(Com_AdjustFrameMsec(6000), 5000);
    EXPECT_EQ(capture.text(), "Hitch warning: 6000 msec frame time\n");
    capture.take();
    Com_AdjustFrameMsec(500);
    EXPECT_EQ(capture.text(), "");
}

// [SECTION] the whole program

TEST(Program, StartsPrintsTheBannerAndQuits) {
    TempDir home;
    WriteGameHome(home);
    const programResult_t r = RunDozive({"+set", "dedicated", "1", "+quit"}, home.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.rfind("DOZIVE V1.00 linux-x86_64 May  3 2002\n", 0), 0u) << r.output;
    // The services come up in their fixed order.
    // The system information comes after the hunk; the network starts once
    // the common start-up is complete, before the working directory is named.
    const char *order[] = {"Initialising zone memory .....", "----- FS_Startup -----",
                           "Hunk_Clear: reset the hunk ok", "OS: ",
                           "--- Common Initialization Complete ---", "Winsock Initialized",
                           "Working directory: ", "Shutting down zone memory"};
    size_t at = 0;
    for (const char *line : order) {
        const size_t found = r.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order in:\n" << r.output;
        at = found;
    }
}

TEST(Program, QuitAbortEndsAtOnce) {
    TempDir home;
    WriteGameHome(home);
    const programResult_t r = RunDozive({"+set", "dedicated", "1", "+quit", "abort"}, home.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("Shutting down zone memory"), std::string::npos) << r.output;
}

TEST(Program, DeveloperErrorCommandIsFatalWithNonZeroExit) {
    TempDir home;
    WriteGameHome(home);
    const programResult_t r =
        RunDozive({"+set", "dedicated", "1", "+set", "developer", "1", "+error"}, home.path());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Testing fatal error"), std::string::npos) << r.output;
}

TEST(Program, DropErrorEndsOnlyTheFrame) {
    TempDir home;
    WriteGameHome(home);
    const programResult_t r = RunDozive(
        {"+set", "dedicated", "1", "+set", "developer", "1", "+error", "drop", "+echo", "still", "here", "+quit"},
        home.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("ERROR: Testing drop error"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("still here \n"), std::string::npos) << "the next frame runs: " << r.output;
}

TEST(Program, LogFilesAndPerFrameReports) {
    struct {
        const char *speedslog;
        bool everyFrame;  // 2 keeps only frames longer than 100 ms
    } cases[] = {{"1", true}, {"2", false}};
    for (const auto &c : cases) {
        TempDir home;
        WriteGameHome(home);
        const programResult_t r = RunDozive({"+set", "dedicated", "1", "+set", "logfile", "2", "+set",
                                             "com_speeds", "1", "+set", "speedslog", c.speedslog, "+set",
                                             "com_showtrace", "1", "+wait", "3", "+quit"},
                                            home.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string log = home.read("data/zorv/base/dzconsole.log");
        EXPECT_EQ(log.rfind("logfile opened on ", 0), 0u) << log;
        EXPECT_NE(log.find("--- Common Initialization Complete ---\n"), std::string::npos) << log;

        const std::string speeds = home.read("data/zorv/base/speeds.log");
        EXPECT_EQ(speeds.rfind("frame all sv ev cl gm rf bk\n", 0), 0u) << speeds;
        const size_t lines = size_t(std::count(speeds.begin(), speeds.end(), '\n'));
        if (c.everyFrame) {
            EXPECT_GE(lines, 3u) << speeds;
        } else {
            EXPECT_EQ(lines, 1u) << "only the header: no frame was slow\n" << speeds;
        }
        // A dedicated server has no client part; its times are never negative.
        EXPECT_EQ(r.output.find("all:-"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("frame:0 all:"), std::string::npos) << r.output;
        // No map is traced here: the counters report zero every frame.
        EXPECT_NE(r.output.find("   0 traces  (0b 0p)    0 points\n"), std::string::npos) << r.output;
    }
}

TEST(OtherTasksProbe, CountsForAboutASecond) {
    const otherTasksProbe_t probe = Sys_OtherTasksProbe();
    // An idle machine gives the thread most of the second; a busy one less.
    EXPECT_LE(probe.userTime100ns, 15000000u);
    EXPECT_EQ(probe.busy, probe.userTime100ns < 7500000u);
}

// The command line's "set" lines run before the configuration files and again
// after them, so the command line wins; "safe" skips only dozive.cfg.
TEST(Program, CommandLineOverridesTheConfigurationFiles) {
    TempDir home;
    home.write("base/dozive_default.cfg", "set cfgorder default\n");
    home.write("data/zorv/base/dozive.cfg", "set cfgorder user\nset fromuser yes\n");
    home.write("base/autoexec.cfg", "set cfgorder auto\n");
    struct {
        std::vector<std::string> extra;
        const char *expectOrder;
        bool userRan;
    } cases[] = {
        {{}, "auto", true},
        {{"+set", "cfgorder", "cmdline"}, "cmdline", true},
        {{"+safe"}, "auto", false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"+set", "dedicated", "1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        for (const char *tail : {"+cfgorder", "+fromuser", "+quit"}) {
            args.emplace_back(tail);
        }
        const programResult_t r = RunDozive(args, home.path());
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(std::string("\"cfgorder\" is:\"") + c.expectOrder), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("\"fromuser\" is:\"yes") != std::string::npos, c.userRan) << r.output;
    }
}

// "fdir" from the command line lists matching files of the loose folder and
// of the archives in it.
TEST(Program, FdirListsFilesOfTheArchives) {
    TempDir home;
    ArchiveWriter pak;
    pak.add("configs/server.cfg", "set sv_hostname test\n");
    pak.add("scripts/extra.cfg", "echo extra\n", true);
    pak.add("maps/town.bsp", "not a map");
    pak.writeTo(home.file("base/assets0.dzk"));
    const programResult_t r = RunDozive({"+set", "dedicated", "1", "+fdir", "*.cfg", "+quit"}, home.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char *name : {"configs/server.cfg", "scripts/extra.cfg", "dozive_default.cfg"}) {
        EXPECT_NE(r.output.find(name), std::string::npos) << name << " missing from:\n" << r.output;
    }
    EXPECT_EQ(r.output.find("town.bsp"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("3 files listed"), std::string::npos) << r.output;
}

// [SECTION] the whole program: input, quitting, logs and the journal

namespace {

const std::vector<std::string> kDedicated = {"+set", "dedicated", "1"};

std::vector<std::string> Dedicated(std::vector<std::string> more) {
    std::vector<std::string> args = kDedicated;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

// A file fed to standard input arrives in a few large reads: every line runs,
// in order, and the final "quit" ends the program.
TEST(Program, EveryLineOfPipedInputRunsAndTheLastQuits) {
    TempDir home;
    WriteGameHome(home);
    std::string input;
    for (int i = 0; i < 100; ++i) {
        input += "echo piped line " + std::to_string(i) + "\n";
    }
    input += "quit\n";
    const programResult_t r = RunDozive(kDedicated, home.path(), "", input, 30);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    size_t at = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string line = "piped line " + std::to_string(i) + " \n";
        const size_t found = r.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order in:\n" << r.output;
        at = found;
    }
}

// A script that runs itself through "wait" never empties the command buffer;
// a typed "quit" and the signals still end the program.
TEST(Program, QuitAndSignalsEndAServerRunningAWaitLoop) {
    const std::vector<std::string> loop =
        Dedicated({"+set", "rot", "echo tick; wait 20; vstr rot", "+vstr", "rot"});
    struct {
        const char *name;
        std::string input;
        int signal;
    } cases[] = {
        {"typed quit", "quit\n", 0},
        {"SIGTERM", "", SIGTERM},
        {"SIGINT", "", SIGINT},
        {"SIGHUP", "", SIGHUP},
    };
    for (const auto &c : cases) {
        TempDir home;
        WriteGameHome(home);
        programOptions_t options;
        options.signal = c.signal;
        options.signalAfter = "tick \n";
        const programResult_t r = RunDoziveWith(loop, home.path(), c.input, options, 20);
        EXPECT_EQ(r.exitCode, 0) << c.name << ":\n" << r.output;
        EXPECT_NE(r.output.find("tick \n"), std::string::npos) << c.name << ": the loop ran\n" << r.output;
        EXPECT_NE(r.output.find("Shutting down zone memory"), std::string::npos)
            << c.name << ": the quit path ran\n" << r.output;
    }
}

TEST(Program, SelfExecutingScriptEndsWithAMessage) {
    TempDir home;
    WriteGameHome(home);
    // No line end: each pass inserts exactly what it took, so nothing but the
    // cap ends it.
    home.write("data/zorv/base/self.cfg", "exec self");
    const programResult_t r = RunDozive(Dedicated({"+exec", "self", "+echo", "after", "+quit"}), home.path(), "", "", 30);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("exec self: more than 1024 expansions without a wait, stopped"), std::string::npos)
        << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
    EXPECT_NE(r.output.find("after \n"), std::string::npos) << "what was queued after it still runs";
}

// A log that cannot be written (a full disk) is turned off with one message
// at either log level; the program goes on and quits normally.
TEST(Program, LogOnAFullDiskTurnsItselfOff) {
    for (const char *level : {"1", "2"}) {
        TempDir home;
        WriteGameHome(home);
        // More text than a buffered log holds, so that "logfile 1" writes too.
        std::string script;
        for (int i = 0; i < 300; ++i) {
            script += "echo filling the log with line " + std::to_string(i) + " of a long script\n";
        }
        home.write("data/zorv/base/fill.cfg", script);
        programOptions_t options;
        options.fileSizeLimit = 1024;
        const programResult_t r = RunDoziveWith(
            Dedicated({"+set", "logfile", level, "+exec", "fill", "+echo", "still", "here", "+quit"}), home.path(),
            "", options, 30);
        EXPECT_EQ(r.exitCode, 0) << "logfile " << level << ":\n" << r.output;
        EXPECT_EQ(CountOf(r.output, "writing dzconsole.log failed"), 1u) << "logfile " << level << ":\n" << r.output;
        EXPECT_NE(r.output.find("still here \n"), std::string::npos) << r.output;
        EXPECT_LE(home.read("data/zorv/base/dzconsole.log").size(), 1024u);
    }
}

// "logfile 2" writes each print at once; "logfile 1" buffers. A process
// killed right after a print shows the difference in the log.
TEST(Program, LogfileTwoWritesEachPrintAtOnce) {
    struct {
        const char *level;
        bool markerInLog;
    } cases[] = {{"2", true}, {"1", false}};
    for (const auto &c : cases) {
        TempDir home;
        WriteGameHome(home);
        programOptions_t options;
        options.signal = SIGKILL;
        options.signalAfter = "second marker";
        const programResult_t r = RunDoziveWith(
            Dedicated({"+set", "logfile", c.level, "+echo", "first", "marker", "+wait", "5", "+echo", "second",
                       "marker", "+wait", "1000"}),
            home.path(), "", options, 30);
        const std::string log = home.read("data/zorv/base/dzconsole.log");
        EXPECT_EQ(log.find("first marker") != std::string::npos, c.markerInLog)
            << "logfile " << c.level << ", log:\n" << log;
    }
}

// The console log and the speeds log hold what was printed: only the user
// may read them.
TEST(Program, LogsAreCreatedPrivate) {
    TempDir home;
    WriteGameHome(home);
    const programResult_t r = RunDozive(
        Dedicated({"+set", "logfile", "1", "+set", "com_speeds", "1", "+set", "speedslog", "1", "+wait", "2", "+quit"}),
        home.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char *name : {"data/zorv/base/dzconsole.log", "data/zorv/base/speeds.log"}) {
        struct stat st {};
        ASSERT_EQ(stat(home.file(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

// The command line's "set" lines are in place while the configuration files
// run (and again after them): a script can use what the command line set.
TEST(Program, CommandLineSetsApplyBeforeTheConfigurationFiles) {
    TempDir home;
    home.write("base/dozive_default.cfg", "vstr early\n");
    const programResult_t r =
        RunDozive(Dedicated({"+set", "early", "set sawearly yes", "+sawearly", "+quit"}), home.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\"sawearly\" is:\"yes"), std::string::npos) << r.output;
}

// Empty and blank arguments reach their command whole.
TEST(Program, EmptyAndBlankArgumentsKeepTheirQuoting) {
    TempDir home;
    WriteGameHome(home);
    const programResult_t r = RunDozive(
        Dedicated({"+set", "emptyarg", "", "+set", "blankarg", "a b", "+emptyarg", "+blankarg", "+quit"}), home.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("usage: set"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"emptyarg\" is:\"\" default:\"\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"blankarg\" is:\"a b\""), std::string::npos) << r.output;
}

// A dedicated server queues "checkversion" on its 50th frame (an unknown
// command here); the server then ends with SIGTERM.
TEST(Program, DedicatedServerAsksForTheVersionOnItsFiftiethFrame) {
    TempDir home;
    WriteGameHome(home);
    programOptions_t options;
    options.signal = SIGTERM;
    // "checkversion" answers by what this machine's interfaces say; the master
    // is a local address so that no name is looked up.
    options.signalAfter = Sys_HasInternetConnection() ? "Checking version...\n"
                                                      : "Cannot check version: internet connection not present!\n";
    // Each frame's speed report names the frames completed before it.
    const programResult_t r = RunDoziveWith(Dedicated({"+set", "com_speeds", "1", "+set", "sys_master", "127.0.0.1"}),
                                            home.path(), "", options, 30);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(CountOf(r.output, options.signalAfter), 1u) << r.output;
    const size_t asked = r.output.find(options.signalAfter);
    EXPECT_LT(r.output.find("frame:49 all:"), asked) << r.output;
    EXPECT_EQ(r.output.rfind("frame:50 all:", asked), std::string::npos) << r.output;
}

// An archived change made in the frame that quits is saved.
TEST(Program, ArchivedChangeBeforeQuitIsSaved) {
    TempDir home;
    WriteGameHome(home);
    const programResult_t r = RunDozive(Dedicated({"+seta", "savedsetting", "kept", "+quit"}), home.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(home.read("data/zorv/base/dozive.cfg").find("seta savedsetting \"kept\""), std::string::npos)
        << home.read("data/zorv/base/dozive.cfg");
}

// A journal recorded by one run replays in the next, and a damaged one whose
// frame times jump between the extremes of a 32-bit clock replays without
// overflowing the frame arithmetic.
TEST(Program, JournalWithExtremeTimesReplays) {
    TempDir home;
    WriteGameHome(home);
    const programResult_t recorded =
        RunDozive(Dedicated({"+set", "journal", "1", "+wait", "5", "+quit"}), home.path());
    ASSERT_EQ(recorded.exitCode, 0) << recorded.output;
    std::string journal = home.read("data/zorv/base/journal.dat");
    ASSERT_GE(journal.size(), 24u * 4) << "every record reached the file";
    // Records: time, type, value, value2, data length, a spare field; data.
    bool high = false;
    for (size_t at = 0; at + 24 <= journal.size();) {
        int32_t fields[6];
        memcpy(fields, journal.data() + at, sizeof(fields));
        if (fields[1] == 0) {
            fields[0] = high ? INT32_MAX : INT32_MIN;
            high = !high;
            memcpy(&journal[at], fields, sizeof(fields));
        }
        at += 24 + size_t(fields[4] > 0 ? fields[4] : 0);
    }
    home.write("data/zorv/base/journal.dat", journal);
    const programResult_t replayed =
        RunDozive(Dedicated({"+set", "journal", "2", "+wait", "5", "+quit"}), home.path());
    EXPECT_NE(replayed.output.find("Replaying journaled events"), std::string::npos) << replayed.output;
    EXPECT_EQ(replayed.output.find("runtime error"), std::string::npos) << replayed.output;
    EXPECT_EQ(replayed.output.find("Couldn't open journal files"), std::string::npos) << replayed.output;
}

// A configuration larger than the command buffer (many archived settings)
// still runs whole on the next start.
TEST(Program, ConfigurationLargerThanTheCommandBufferRunsWhole) {
    TempDir home;
    WriteGameHome(home);
    std::string cfg = "// generated\n";
    for (int i = 0; i < 300; ++i) {
        cfg += "seta bigcfg_setting" + std::to_string(i) + " \"a value long enough to fill the buffer " +
               std::to_string(i) + "\"\n";
    }
    ASSERT_GT(cfg.size(), 16384u);
    home.write("data/zorv/base/dozive.cfg", cfg);
    const programResult_t r =
        RunDozive(Dedicated({"+bigcfg_setting0", "+bigcfg_setting299", "+quit"}), home.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("overflow"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"bigcfg_setting0\" is:\"a value long enough to fill the buffer 0\""), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\"bigcfg_setting299\" is:\"a value long enough to fill the buffer 299\""),
              std::string::npos)
        << r.output;
}
