// Native module loading: absolute paths only, the consent question and its
// 300-second rule, the dedicated and com_blindlyLoadDLLs exceptions.
#include "core/cvar.h"
#include "sys/sys.h"
#include "sys/sys_console.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Time in milliseconds as the module loader sees it. Tests move it by hand, so minutes of waiting
// cost nothing.
int64_t fakeNow;
int64_t FakeClock() {
    return fakeNow;
}

int promptCount;
bool promptAnswer;
std::string promptTitle;
// Answers the consent question with promptAnswer and counts how often it is put. The message text
// is not looked at here; DefaultQuestionWithoutAnyoneToAnswerRefuses checks the wording.
bool FakePrompt(const char *title, const char *) {
    ++promptCount;
    promptTitle = title;
    return promptAnswer;
}

// The result depends on the number alone, so a caller can tell from it that the module reached
// this callback and which number it passed. The variable arguments are not read.
intptr_t TestSyscall(intptr_t number, ...) {
    return number * 1000;
}

intptr_t CallVmMain(sysModuleEntry_t entry, int command, intptr_t a, intptr_t b) {
    return entry(command, a, b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Each test gets its own install in a temporary folder and may move or copy modules there freely.
// TearDown runs before the members are destroyed, so the libraries are unloaded while root still
// exists.
class ModuleLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root.file("base"));
        // The files carry an x86_64.so ending that the tests leave out of the names they load; the
        // loader has to add it.
        for (const char *variant : {"complete", "novmmain"}) {
            const std::string name = std::string("testmod_") + variant + "x86_64.so";
            std::filesystem::copy_file(std::string(SYS_TEST_MODULE_DIR) + "/" + name,
                                       root.file("base/" + name));
        }
        // Cvars outlive a single test, so all those the tests change are put back here.
        Cvar_SetForced("fs_basepath", root.path().c_str());
        Cvar_SetForced("fs_game", "base");
        Cvar_SetForced("fs_cdpath", "");
        Cvar_SetForced("dedicated", "0");
        Cvar_SetForced("com_blindlyLoadDLLs", "0");
        // Every test starts at the same time and counts its questions from zero. Where tests share
        // a process, an accepted answer remembered from an earlier one would make the first load
        // silent and the counts wrong.
        fakeNow = 1000000;
        Sys_SetRawClockSource(FakeClock);
        promptCount = 0;
        promptAnswer = true;
        Sys_SetConsentPrompt(FakePrompt);
    }
    void TearDown() override {
        // A test may load the same library several times. Each successful load added its own
        // handle, so loads and unloads balance.
        for (void *handle : handles) {
            Sys_UnloadDll(handle);
        }
        // The clock and the prompt are process-wide, so neither fake may stay behind for later
        // tests.
        Sys_SetRawClockSource(nullptr);
        Sys_SetConsentPrompt(nullptr);
    }
    void *Load(const char *name, sysModuleEntry_t *entry) {
        void *handle = Sys_LoadModuleDll(name, entry, TestSyscall);
        if (handle) {
            handles.push_back(handle);
        }
        return handle;
    }

    TempDir root;
    std::vector<void *> handles;
};

}  // namespace

TEST_F(ModuleLoadTest, LoadsFromBasePathAndConnectsBothExports) {
    sysModuleEntry_t entry = nullptr;
    // This check and the next are ASSERTs because the entry is called right after them.
    ASSERT_NE(Load("testmod_complete", &entry), nullptr);
    ASSERT_NE(entry, nullptr);
    // vmMain(7, 2, 3) returns syscall(7, 5), and the syscall gives 7000.
    EXPECT_EQ(CallVmMain(entry, 7, 2, 3), 7000);
    EXPECT_EQ(promptCount, 1);
    EXPECT_EQ(promptTitle, "Security Warning");
}

TEST_F(ModuleLoadTest, ClientIsAskedOnceThenNotAgainFor300Seconds) {
    sysModuleEntry_t entry = nullptr;
    ASSERT_NE(Load("testmod_complete", &entry), nullptr);
    EXPECT_EQ(promptCount, 1);
    // The clock goes from 1000000 to 1299000, 299 s after the answer. The silent load here must
    // not restart the period: the last load comes only 2 s after it, yet has to ask again.
    fakeNow += 299 * 1000;
    ASSERT_NE(Load("testmod_complete", &entry), nullptr);
    EXPECT_EQ(promptCount, 1) << "a second question within 300 s";
    fakeNow += 2 * 1000;  // 301 s after the accepted warning
    ASSERT_NE(Load("testmod_complete", &entry), nullptr);
    EXPECT_EQ(promptCount, 2);
}

TEST_F(ModuleLoadTest, CancelRefusesAndTheNextLoadAsksAgain) {
    promptAnswer = false;
    sysModuleEntry_t entry = nullptr;
    EXPECT_EQ(Load("testmod_complete", &entry), nullptr);
    EXPECT_EQ(entry, nullptr);
    // The clock has not moved since the refusal, so a second question shows that only an accepted
    // answer starts the quiet period.
    promptAnswer = true;
    EXPECT_NE(Load("testmod_complete", &entry), nullptr);
    EXPECT_EQ(promptCount, 2);
}

// Without SDL video and without a terminal to answer, the question is shown
// and the answer is No.
TEST_F(ModuleLoadTest, DefaultQuestionWithoutAnyoneToAnswerRefuses) {
    Sys_ConsoleResetForTests();
    // Without the fake, the built-in question is used. It prints to standard output, which is why
    // the load runs under capture.
    Sys_SetConsentPrompt(nullptr);
    sysModuleEntry_t entry = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Load("testmod_complete", &entry), nullptr);
    const std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(shown.find("Security Warning\nYou are about to load a .DLL executable that\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Select 'OK' if you choose to load it anyway."), std::string::npos);
}

TEST_F(ModuleLoadTest, DedicatedServerAndBlindLoadingAreNeverAsked) {
    sysModuleEntry_t entry = nullptr;
    Cvar_SetForced("dedicated", "1");
    EXPECT_NE(Load("testmod_complete", &entry), nullptr);
    // Switched back first, so that the second load can only owe its silence to
    // com_blindlyLoadDLLs.
    Cvar_SetForced("dedicated", "0");
    Cvar_SetForced("com_blindlyLoadDLLs", "1");
    EXPECT_NE(Load("testmod_complete", &entry), nullptr);
    EXPECT_EQ(promptCount, 0);
}

TEST_F(ModuleLoadTest, MissingLibraryIsNoneWithoutAQuestion) {
    sysModuleEntry_t entry = nullptr;
    EXPECT_EQ(Load("absent", &entry), nullptr);
    EXPECT_EQ(promptCount, 0);
}

// The file exists and the prompt would say yes, so the load fails on the missing export. The entry
// must then stay null.
TEST_F(ModuleLoadTest, LibraryWithoutVmMainIsNone) {
    sysModuleEntry_t entry = nullptr;
    EXPECT_EQ(Load("testmod_novmmain", &entry), nullptr);
    EXPECT_EQ(entry, nullptr);
}

TEST_F(ModuleLoadTest, CdPathIsTriedAfterTheBasePath) {
    TempDir cd;
    std::filesystem::create_directories(cd.file("base"));
    // Moved rather than copied: with no module left under the base path, the first load fails, and
    // only setting fs_cdpath makes the second succeed.
    std::filesystem::rename(root.file("base/testmod_completex86_64.so"),
                            cd.file("base/testmod_completex86_64.so"));
    sysModuleEntry_t entry = nullptr;
    EXPECT_EQ(Load("testmod_complete", &entry), nullptr);
    Cvar_SetForced("fs_cdpath", cd.path().c_str());
    EXPECT_NE(Load("testmod_complete", &entry), nullptr);
}

// Only absolute paths are opened: a relative base path that would find the
// library from the current folder, and names that climb out, load nothing.
TEST_F(ModuleLoadTest, RelativePathsAndClimbingNamesAreRefused) {
    // The current folder belongs to the whole process. The check before it is restored is an
    // EXPECT, so a failure there still reaches the restore.
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(root.path());
    Cvar_SetForced("fs_basepath", ".");
    sysModuleEntry_t entry = nullptr;
    EXPECT_EQ(Load("testmod_complete", &entry), nullptr);
    std::filesystem::current_path(saved);

    Cvar_SetForced("fs_basepath", root.path().c_str());
    // From base/sub the name "../testmod_complete" would lead to the real module in base, so a
    // null result means the name was refused, not that the file was missing.
    Cvar_SetForced("fs_game", "base/sub");
    std::filesystem::create_directories(root.file("base/sub"));
    EXPECT_EQ(Load("../testmod_complete", &entry), nullptr);
    EXPECT_EQ(Load("", &entry), nullptr);
    EXPECT_EQ(Load(std::string(64, 'a').c_str(), &entry), nullptr);

    // A game folder that climbs out of the install (a server can set it).
    TempDir elsewhere;
    std::filesystem::create_directories(elsewhere.file("evil"));
    std::filesystem::copy_file(root.file("base/testmod_completex86_64.so"),
                               elsewhere.file("evil/testmod_completex86_64.so"));
    // With the temporary folders side by side, this climbs from root to the copy in the other one,
    // so there is a library to find if the climb is let through.
    const std::string climb = "../" + std::filesystem::path(elsewhere.path()).filename().string() + "/evil";
    Cvar_SetForced("fs_basepath", root.path().c_str());
    for (const std::string &game : {climb, std::string("/abs"), std::string("c:evil")}) {
        Cvar_SetForced("fs_game", game.c_str());
        EXPECT_EQ(Load("testmod_complete", &entry), nullptr) << game;
    }
    EXPECT_EQ(promptCount, 0);
}

// The game folder follows the file system's rule: one folder name. A
// library in a folder the search path would refuse is never loaded.
TEST_F(ModuleLoadTest, GameFolderTheFileSystemRefusesIsRefused) {
    std::filesystem::create_directories(root.file("base/sub"));
    // These copies sit where "base/sub" and "." would lead, and "base/" leads to the original, so
    // those refusals cannot come from a missing file.
    std::filesystem::copy_file(root.file("base/testmod_completex86_64.so"),
                               root.file("base/sub/testmod_completex86_64.so"));
    std::filesystem::copy_file(root.file("base/testmod_completex86_64.so"), root.file("testmod_completex86_64.so"));
    sysModuleEntry_t entry = nullptr;
    for (const char *game : {"base/sub", "base\\sub", ".", "base/"}) {
        Cvar_SetForced("fs_game", game);
        EXPECT_EQ(Load("testmod_complete", &entry), nullptr) << game;
    }
    Cvar_SetForced("fs_game", "base");
    EXPECT_NE(Load("testmod_complete", &entry), nullptr) << "one folder name is fine";
}
