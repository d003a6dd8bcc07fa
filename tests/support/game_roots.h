// A started file system over three generated game roots (base, cd, home) in a
// temporary folder, for the file-system tests.
#pragma once

#include "fs/files.h"
#include "tests/support/archive_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class GameRootsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Points fs_basepath, fs_cdpath and fs_homepath at the roots; home == base when sharedHome.
    void setRoots(bool sharedHome = false);
    // setRoots, then FS_Startup without its printing.
    void start(bool sharedHome = false, const char *game = "base");
    void stop();
    // Writes a loose file below a root ("base", "cd" or "home").
    void put(const std::string &root, const std::string &relative, const std::string &bytes);
    // An archive of (name, content) entries written below a root.
    void pak(const std::string &root, const std::string &relative,
             const std::vector<std::pair<std::string, std::string>> &entries, bool deflate = false);
    std::string rootPath(const std::string &root) const;
    // FS_ReadFile as a string; "<missing>" when it answers -1.
    std::string readWhole(const char *name);
    // readWhole of each name gives its text.
    void expectReads(const std::vector<std::pair<std::string, std::string>> &cases);
    // Everything a call prints.
    template <typename F>
    std::string printed(F &&call);

    TempDir dir;
};

// Starts the file system with `folder` as its one game folder (its parent as
// every root), without the start's printing.
void GameRoots_StartOver(const std::string &folder);

// Bytes 0..n-1 of a fixed pseudo-random pattern.
std::string FsPattern(size_t n, unsigned seed);
// A table of names an outside caller must never get through.
extern const std::vector<std::string> kRefusedNames;

#include "tests/support/console_capture.h"

template <typename F>
std::string GameRootsTest::printed(F &&call) {
    PrintCapture capture;
    call();
    return capture.take();
}
