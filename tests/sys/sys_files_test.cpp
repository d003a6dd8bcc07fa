// Directory listings (plain and filtered), the default home path and the
// other path helpers.
#include "sys/sys.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> List(const std::string &dir, const char *extension, const char *filter,
                              bool wantSubdirectories) {
    int count = -1;
    char **list = Sys_ListDirectoryFiles(dir.c_str(), extension, filter, &count,
                                         wantSubdirectories);
    std::vector<std::string> names;
    for (char **p = list; p && *p; ++p) {
        names.push_back(*p);
    }
    EXPECT_EQ(count, int(names.size()));
    EXPECT_EQ(list == nullptr, names.empty()) << "an empty result is none";
    Sys_FreeDirectoryList(list);
    return names;
}

}  // namespace

// Files only, in descending byte order: 'z' before 'a' before 'M'; a name
// with a byte above 127 counts as negative and sorts last; extensions match
// without case; a folder named like a map is not a file.
TEST(ListDirectoryFiles, ExtensionGivesFilesSortedDescending) {
    TempDir dir;
    for (const char *name : {"alpha.bsp", "zeta.bsp", "Mid.BSP", "\xc3\xa9t\xc3\xa9.bsp",
                             "notes.txt", "bsp"}) {
        dir.write(name, "x");
    }
    std::filesystem::create_directories(dir.file("folder.bsp"));
    const std::vector<std::string> expected = {"zeta.bsp", "alpha.bsp", "Mid.BSP",
                                               "\xc3\xa9t\xc3\xa9.bsp"};
    EXPECT_EQ(List(dir.path(), ".bsp", nullptr, false), expected);
}

TEST(ListDirectoryFiles, SlashGivesDirectoriesWithDotEntries) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("maps"));
    std::filesystem::create_directories(dir.file("sound"));
    dir.write("file.txt", "x");
    // "." is a prefix of "..", so those two keep the order the folder gave.
    for (bool wantSubdirectories : {false, true}) {
        // Asking for subdirectories with an extension takes folders only too.
        std::vector<std::string> names = List(dir.path(), wantSubdirectories ? "" : "/", nullptr,
                                              wantSubdirectories);
        ASSERT_EQ(names.size(), 4u);
        EXPECT_EQ(names[0], "sound");
        EXPECT_EQ(names[1], "maps");
        EXPECT_EQ(std::set<std::string>(names.begin() + 2, names.end()),
                  (std::set<std::string>{".", ".."}));
    }
    // No extension and no subdirectories: every file.
    EXPECT_EQ(List(dir.path(), nullptr, nullptr, false), std::vector<std::string>{"file.txt"});
}

TEST(ListDirectoryFiles, MissingOrEmptyFolderIsNone) {
    TempDir dir;
    EXPECT_TRUE(List(dir.path(), ".bsp", nullptr, false).empty());
    EXPECT_TRUE(List(dir.file("missing"), ".bsp", nullptr, false).empty());
    EXPECT_TRUE(List(dir.file("missing"), nullptr, "*", false).empty());
}

// The filter matches relative paths without case; the top level's names
// start with '/'; a folder's contents come before the folder itself.
TEST(ListDirectoryFiles, FilterWalksFoldersAndMatchesPathsWithoutCase) {
    TempDir dir;
    dir.write("maps/Test1.BSP", "x");
    dir.write("maps/sub/test2.bsp", "x");
    dir.write("top.bsp", "x");
    dir.write("readme.txt", "x");
    const std::vector<std::string> maps = List(dir.path(), nullptr, "maps/*.bsp", false);
    EXPECT_EQ(std::set<std::string>(maps.begin(), maps.end()),
              (std::set<std::string>{"maps/Test1.BSP", "maps/sub/test2.bsp"}));

    const std::vector<std::string> top = List(dir.path(), nullptr, "/TOP*", false);
    EXPECT_EQ(top, std::vector<std::string>{"/top.bsp"});

    // The dot entries are entries too when they match.
    const std::vector<std::string> sub = List(dir.path(), nullptr, "*sub*", false);
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ(sub.back(), "maps/sub");
    EXPECT_EQ(std::set<std::string>(sub.begin(), sub.end()),
              (std::set<std::string>{"maps/sub/.", "maps/sub/..", "maps/sub/test2.bsp",
                                     "maps/sub"}));
}

// A link to a folder (here a loop back to the top and a link outside) is an
// entry of its own but is never walked into. "." and ".." are entries that
// match "*" too, though never walked.
TEST(ListDirectoryFiles, FilteredWalkNeverDescendsIntoSymbolicLinks) {
    TempDir dir;
    TempDir outside;
    outside.write("secret.bsp", "x");
    dir.write("maps/a.bsp", "x");
    std::filesystem::create_directory_symlink(dir.path(), dir.file("maps/loop"));
    std::filesystem::create_directory_symlink(outside.path(), dir.file("maps/out"));
    const std::vector<std::string> names = List(dir.path(), nullptr, "*", false);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"/.", "/..", "/maps", "maps/.", "maps/..", "maps/a.bsp",
                                     "maps/loop", "maps/out"}));
}

TEST(ListDirectoryFiles, StopsAt4095Names) {
    TempDir dir;
    for (int i = 0; i < MAX_FOUND_FILES + 5; ++i) {
        dir.write("f" + std::to_string(i) + ".dat", "");
    }
    EXPECT_EQ(List(dir.path(), ".dat", nullptr, false).size(), size_t(MAX_FOUND_FILES));
    EXPECT_EQ(List(dir.path(), nullptr, "*.dat", false).size(), size_t(MAX_FOUND_FILES));
}

TEST(DefaultHomePath, FollowsXdgDataHomeThenHome) {
    const char *savedXdg = getenv("XDG_DATA_HOME");
    const char *savedHome = getenv("HOME");
    const std::string keepXdg = savedXdg ? savedXdg : "";
    const std::string keepHome = savedHome ? savedHome : "";
    struct {
        const char *xdg;  // nullptr: unset
        const char *home;
        const char *expected;
    } cases[] = {
        {"/data/share", "/home/u", "/data/share/zorv"},
        {nullptr, "/home/u", "/home/u/.local/share/zorv"},
        {"", "/home/u", "/home/u/.local/share/zorv"},
        {"relative/share", "/home/u", "/home/u/.local/share/zorv"},
    };
    for (const auto &c : cases) {
        if (c.xdg) {
            setenv("XDG_DATA_HOME", c.xdg, 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
        setenv("HOME", c.home, 1);
        EXPECT_STREQ(Sys_DefaultHomePath(), c.expected) << "XDG_DATA_HOME=" << (c.xdg ? c.xdg : "(unset)");
    }
    if (savedXdg) {
        setenv("XDG_DATA_HOME", keepXdg.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
    if (savedHome) {
        setenv("HOME", keepHome.c_str(), 1);
    }
}

TEST(Paths, InstallPathIsTheCurrentFolderAndCdPathIsEmpty) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_STREQ(Sys_DefaultInstallPath(), cwd);
    EXPECT_STREQ(Sys_DefaultCdPath(), "");
    TempDir dir;
    EXPECT_EQ(Sys_MakeDirectory(dir.file("new").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("new")));
    EXPECT_EQ(Sys_MakeDirectory(dir.file("new").c_str()), -1) << "the system call's result";
}

// Paths below a root matched component by component: the exact spelling
// first, else the smallest one equal without case; the root itself is taken
// as given. A listing kept from an earlier call sees a folder's changes.
TEST(ResolveCaseless, MatchesEachComponentBelowTheRoot) {
    TempDir dir;
    dir.write("Maps/Alpha.BSP", "a");
    dir.write("Maps/alpha.bsp", "b");
    dir.write("Maps/sub/Deep.txt", "c");
    const std::string root = dir.path();
    const struct {
        const char *asked;
        const char *found;  // nullptr: no match
    } cases[] = {
        {"/Maps/alpha.bsp", "/Maps/alpha.bsp"},      // exact
        {"/maps/ALPHA.bsp", "/Maps/Alpha.BSP"},      // the smallest of two spellings
        {"/MAPS/SUB/deep.TXT", "/Maps/sub/Deep.txt"},
        {"//maps//sub/deep.txt", "/Maps/sub/Deep.txt"},  // doubled separators
        {"/maps/missing.bsp", nullptr},
        {"/maps/alpha.bsp/inner", nullptr},          // a file is no folder
    };
    for (const auto &c : cases) {
        char out[MAX_OSPATH];
        const std::string asked = root + c.asked;
        const bool found = Sys_ResolveCaseless(asked.c_str(), int(root.size()), out, sizeof(out));
        EXPECT_EQ(found, c.found != nullptr) << c.asked;
        if (found && c.found) {
            EXPECT_EQ(std::string(out), root + c.found) << c.asked;
        }
    }
    char tiny[8];
    EXPECT_FALSE(Sys_ResolveCaseless((root + "/maps").c_str(), int(root.size()), tiny, sizeof(tiny)));
    dir.write("Maps/later.txt", "d");
    char out[MAX_OSPATH];
    EXPECT_TRUE(Sys_ResolveCaseless((root + "/MAPS/LATER.TXT").c_str(), int(root.size()), out, sizeof(out)));
    Sys_ForgetFolderNames();
}

// Only a regular file opens; a FIFO neither opens nor holds the caller.
TEST(OpenRegularFile, OpensRegularFilesOnly) {
    TempDir dir;
    dir.write("file.txt", "text");
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    alarm(30);
    FILE *f = Sys_OpenRegularFile(dir.file("file.txt").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[8] = {};
    EXPECT_EQ(fread(text, 1, sizeof(text), f), 4u);
    EXPECT_STREQ(text, "text");
    fclose(f);
    for (const char *name : {"folder", "pipe", "missing"}) {
        EXPECT_EQ(Sys_OpenRegularFile(dir.file(name).c_str(), "rb"), nullptr) << name;
    }
    EXPECT_EQ(Sys_OpenRegularFile(dir.file("file.txt").c_str(), "wb"), nullptr);  // reading only
    alarm(0);
    EXPECT_EQ(dir.read("file.txt"), "text");
}
