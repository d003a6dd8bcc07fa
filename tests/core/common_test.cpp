// The command line, the frame-length rules and the start-up of the whole program.
#include "core/common.h"

#include "core/common_local.h"
#include "core/cvar.h"
#include "tests/support/console_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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
    const char *order[] = {"Initialising zone memory .....", "Hunk_Clear: reset the hunk ok",
                           "--- Common Initialization Complete ---", "Shutting down zone memory"};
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
