/*
 * Runs the RW_ voice calls against a small shell script that plays the voice program, in a
 * temporary directory that belongs to the fixture. SetUp() writes the script, Install() puts a
 * version and the script's path in the registry, and the tests then call RW_Init, RW_JoinChannel
 * or RW_LeaveChannel. What the script saw comes back through files beside it, and these have to be
 * polled because it runs as a separate process. The command builders are checked on their own, by
 * comparing argument lists.
 */
#include "sys/sys_voice.h"

#include "core/cvar.h"
#include "sys/sys_registry.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const char VERSION_KEY[] = "Software\\GameSpy\\Roger Wilco";
const char PATH_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\roger.exe";

}  // namespace

class VoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        Console_StartOnce();
        RW_SetStartupWaitMilliseconds(10);
        // A stand-in voice program that records its arguments, one a line.
        dir.write("roger", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> \"$0.log\"\n");
        // A freshly written file need not be executable, and without this permission the script
        // could not be started.
        chmod(dir.file("roger").c_str(), 0755);
    }

    void Install() {
        const char version[] = "1.0";
        // The length 3 counts the characters of "1.0" without the closing NUL. The path is passed
        // the same way, by its size().
        ASSERT_TRUE(Sys_RegistryWrite(VERSION_KEY, "version_name", REG_SZ, version, 3));
        const std::string path = dir.file("roger");
        ASSERT_TRUE(Sys_RegistryWrite(PATH_KEY, "default", REG_SZ, path.c_str(), uint32_t(path.size())));
    }

    // Waits for the stand-in to write its log.
    std::string Recorded(size_t lines) {
        for (int i = 0; i < 200; ++i) {
            const std::string log = dir.read("roger.log");
            size_t n = 0;
            for (char c : log) {
                // Counting newlines instead of text means a line still being written does not
                // count as recorded.
                n += c == '\n';
            }
            if (n >= lines) {
                return log;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // After about two seconds (200 tries, 10 ms apart) the partial log is returned, so the
        // caller's comparison shows what did arrive.
        return dir.read("roger.log");
    }

    TempDir dir;
};

TEST_F(VoiceTest, CommandLinesForJoinAndLeave) {
    // Channel and password are cut at the first space, quote or control character: "red team"
    // gives "red", "evil\n/leave" gives "evil". A password that starts with / or - would read as
    // an option and is dropped, while "p;q" passes whole. The name "default", in either case,
    // becomes an empty channel after the slash.
    struct {
        const char *channel;
        const char *password;
        std::vector<std::string> expected;
    } joins[] = {
        {"red", "pw", {"roger", "/join1", "10.0.0.1:20100/red", "pw"}},
        {"default", "pw", {"roger", "/join1", "10.0.0.1:20100/", "pw"}},
        {"DEFAULT", "", {"roger", "/join1", "10.0.0.1:20100/"}},
        {"red team", "pw x", {"roger", "/join1", "10.0.0.1:20100/red", "pw"}},
        {"a\"b", "p;q", {"roger", "/join1", "10.0.0.1:20100/a", "p;q"}},
        {"evil\n/leave", "x", {"roger", "/join1", "10.0.0.1:20100/evil", "x"}},
        {"red", "/leave", {"roger", "/join1", "10.0.0.1:20100/red"}},
        {"red", "-quit", {"roger", "/join1", "10.0.0.1:20100/red"}},
    };
    for (const auto &j : joins) {
        EXPECT_EQ(RW_BuildJoinCommand("roger", "10.0.0.1:20100", j.channel, j.password), j.expected)
            << j.channel;
    }
    EXPECT_EQ(RW_BuildLeaveCommand("roger", "blue"), (std::vector<std::string>{"roger", "/leave", "blue"}));
    EXPECT_EQ(RW_BuildLeaveCommand("roger", ""), (std::vector<std::string>{"roger", "/leave"}));
    EXPECT_TRUE(RW_BuildJoinCommand("roger", "a", std::string(2000, 'c').c_str(), "p").empty())
        << "a command line that would be cut is not run";
}

TEST_F(VoiceTest, NotInstalledStaysSilentAndNeverJoins) {
    PrintCapture capture;
    EXPECT_FALSE(RW_Init());
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(Cvar_IntOf("rw_initialized"), 0);
    EXPECT_FALSE(RW_JoinChannel("1.2.3.4:1", "red", "pw"));
}

TEST_F(VoiceTest, DisabledProgramIsReportedAndNotStarted) {
    Install();
    PrintCapture capture;
    EXPECT_FALSE(RW_Init());
    EXPECT_NE(capture.text().find("Roger Wilco software detected with version: '1.0' but is currently disabled."),
              std::string::npos)
        << capture.text();
    EXPECT_FALSE(dir.exists("roger.log"));
}

TEST_F(VoiceTest, EnabledProgramIsStartedAndJoinsWithItsArguments) {
    Install();
    // The variable must exist with its latch flag before it is set, so that the new value waits
    // for the next Cvar_Get.
    Cvar_Get("rw_enabled", "0", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_SetForced("rw_enabled", "1");
    Cvar_Get("rw_enabled", "0", CVAR_ARCHIVE | CVAR_LATCH);  // applies the latched value
    EXPECT_TRUE(RW_Init());
    EXPECT_EQ(Cvar_IntOf("rw_initialized") & 2, 2);
    ASSERT_TRUE(RW_JoinChannel("127.0.0.1:20100", "blue; rm -rf x", "$(pw)"));
    // No shell takes part: "blue; rm -rf x" is only cut at its space and $(pw) arrives unexpanded.
    // The script appends one line per argument, so a start without arguments adds nothing to these
    // three lines.
    EXPECT_EQ(Recorded(3), "[/join1]\n[127.0.0.1:20100/blue;]\n[$(pw)]\n");
}

TEST_F(VoiceTest, MissingProgramFileIsReported) {
    Install();
    const std::string missing = dir.file("nothing-here");
    // Replaces only the path; the version entry from Install() stays, so the program still looks
    // installed.
    ASSERT_TRUE(Sys_RegistryWrite(PATH_KEY, "default", REG_SZ, missing.c_str(), uint32_t(missing.size())));
    Cvar_Get("rw_enabled", "1", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_SetForced("rw_enabled", "1");
    Cvar_Get("rw_enabled", "1", CVAR_ARCHIVE | CVAR_LATCH);
    PrintCapture capture;
    EXPECT_FALSE(RW_Init());
    EXPECT_NE(capture.text().find("Could not initialize Roger Wilco!\n"), std::string::npos) << capture.text();
}

// The voice program must not inherit the engine's descriptors (the console
// log, the terminal, sockets): its standard streams are /dev/null and a
// descriptor the engine left open without close-on-exec is closed.
TEST_F(VoiceTest, ProgramInheritsNoDescriptors) {
    Install();
    const int leaked = open(dir.file("engine-log").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC
    // Numbers 0 to 2 are the standard streams, which the script reports separately.
    ASSERT_GE(leaked, 3);
    // $$ stays the script's own process id inside $(...), so the links read are its own and not
    // those of the substitution's pipe. The rename at the end keeps the polling loop from reading
    // a half-written report.
    dir.write("roger", "#!/bin/sh\n"
                       "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
                       "if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then extra=open; else extra=closed; fi\n"
                       "echo \"$in $out $err $extra\" > \"$0.fds.tmp\"; mv \"$0.fds.tmp\" \"$0.fds\"\n");
    chmod(dir.file("roger").c_str(), 0755);
    ASSERT_TRUE(RW_LeaveChannel("red"));
    std::string seen;
    for (int i = 0; i < 300 && seen.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = dir.exists("roger.fds") ? dir.read("roger.fds") : "";
    }
    // Closed only after the wait, so the descriptor is still open in this process when the program
    // starts.
    close(leaked);
    EXPECT_EQ(seen, "/dev/null /dev/null /dev/null closed\n");
}
