/*
 * Prepares the file system for tests by forcing its path cvars and then calling FS_Startup. SetUp
 * provides a hunk, a reset error state and empty pak lists but does not start the file system, so
 * a test can fill its roots with put() and pak() before it calls start(). The cvars belong to the
 * process, not the fixture, so a forced value stays until something sets it again.
 */
#include "tests/support/game_roots.h"

#include "core/common_local.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "tests/support/service_start.h"

#include <cstdint>
#include <filesystem>

const std::vector<std::string> kRefusedNames = {
    "../outside.cfg",         // parent folder
    "a/../../outside.cfg",    // parent folder inside the path
    "x..cfg",                 // ".." anywhere
    "a::b.cfg",               // "::"
    "//etc/passwd",           // a separator left after the one a read skips
    "\\\\outside.cfg",        // the same with backslashes
    "c:outside.cfg",          // a drive colon
    "C:/outside.cfg",
};

std::string FsPattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps, so the pattern repeats for the same seed. Seed 0 starts x at
        // 1, the first step gives 1103527590, and bits 16 to 23 of that make the first byte 0xC6.
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

void GameRoots_StartOver(const std::string &folder) {
    const std::filesystem::path path(folder);
    // For "/tmp/x/base" the roots become "/tmp/x" and the game folder "base". The folder must come
    // without a trailing slash, which would leave the file name empty.
    const std::string parent = path.parent_path().string();
    Cvar_SetForced("fs_basepath", parent.c_str());
    Cvar_SetForced("fs_homepath", parent.c_str());
    Cvar_SetForced("fs_cdpath", "");
    Cvar_SetForced("fs_game", "");
    Cvar_SetForced("fs_basegame", "");
    PrintCapture quiet;
    FS_Startup(path.filename().string().c_str());
}

void GameRootsTest::SetUp() {
    Services_StartHunk();
    if (!Hunk_Exists()) {
        Hunk_Startup();  // released by a test of the hunk itself
    }
    // Drop errors of earlier tests in this process must not add up to an
    // error storm that turns this test's first drop error fatal.
    Com_ResetErrorState();
    Cvar_SetForced("fs_game", "");
    Cvar_SetForced("fs_basegame", "");
    Cvar_SetForced("fs_debug", "0");
    Cvar_SetForced("fs_copyfiles", "0");
    Cvar_SetForced("journal", "0");
    FS_SetPurePakList("", "");
    FS_SetReferencedPakList("", "");
}

void GameRootsTest::TearDown() {
    stop();
    FS_SetPurePakList("", "");
    FS_SetReferencedPakList("", "");
}

std::string GameRootsTest::rootPath(const std::string &root) const {
    return dir.file(root);
}

void GameRootsTest::setRoots(bool sharedHome) {
    Cvar_SetForced("fs_basepath", rootPath("base").c_str());
    Cvar_SetForced("fs_cdpath", rootPath("cd").c_str());
    Cvar_SetForced("fs_homepath", rootPath(sharedHome ? "base" : "home").c_str());
}

void GameRootsTest::start(bool sharedHome, const char *game) {
    setRoots(sharedHome);
    // Swallows the start-up text until the function returns. Its destructor also ends capture for
    // the whole process, so start() does not belong inside a call given to printed().
    PrintCapture quiet;
    FS_Startup(game);
}

void GameRootsTest::stop() {
    FS_Teardown();
}

void GameRootsTest::put(const std::string &root, const std::string &relative,
                        const std::string &bytes) {
    dir.write(root + "/" + relative, bytes);
}

void GameRootsTest::pak(const std::string &root, const std::string &relative,
                        const std::vector<std::pair<std::string, std::string>> &entries,
                        bool deflate) {
    ArchiveWriter w;
    for (const auto &e : entries) {
        w.add(e.first, e.second, deflate);
    }
    w.writeTo(rootPath(root) + "/" + relative);
}

std::string GameRootsTest::readWhole(const char *name) {
    void *buffer = nullptr;
    const int32_t length = FS_ReadFile(name, &buffer);
    if (length < 0) {
        EXPECT_EQ(buffer, nullptr);
        return "<missing>";
    }
    // Built from the length, not the terminator, so zero bytes inside a file survive. The copy
    // must be made before FS_FreeFile releases the buffer.
    std::string out(static_cast<const char *>(buffer), size_t(length));
    EXPECT_EQ(static_cast<const char *>(buffer)[length], '\0') << "no NUL after " << name;
    FS_FreeFile(buffer);
    return out;
}

void GameRootsTest::expectReads(const std::vector<std::pair<std::string, std::string>> &cases) {
    for (const auto &c : cases) {
        // EXPECT rather than ASSERT, so one wrong file does not hide the cases after it.
        EXPECT_EQ(readWhole(c.first.c_str()), c.second) << "reading " << c.first;
    }
}
