/*
 * Builds small trees of loose files and archives under separate home, base and cd roots, then asks
 * the file system which copy answers a name, what it lists, which checksums it reports and what it
 * refuses. A test lays out files with put and pak, then calls start, which builds the search path
 * over them. Where an archive is rewritten, the test stops the file system and starts it again.
 * Tests that need the start-up messages or errors call setRoots and then FS_Startup or
 * FS_FirstStartup themselves. Console commands are checked through the text they print.
 */
#include "fs/files.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/md4.h"
#include "tests/support/game_roots.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FsPath : public GameRootsTest {
protected:
    // The sums arrive as decimal text separated by blanks, and the loop ends when nothing more
    // parses as a number. Positions follow the search order, in which later archives come first:
    // with pakA and pakB loaded, index 0 is pakB and index 1 is pakA.
    std::vector<int32_t> loadedSums() {
        std::vector<int32_t> sums;
        std::istringstream in(FS_LoadedPakSums());
        for (int32_t v; in >> v;) {
            sums.push_back(v);
        }
        return sums;
    }
    std::string run(const char *line) {
        return printed([&] { Cmd_RunLine(line); });
    }
};

// The checksum of an archive: MD4 over the CRC-32 of every non-empty entry.
int32_t ExpectedPakChecksum(const std::vector<std::string> &contents, bool keyed, int32_t feed) {
    // The contents must be given in the order of the archive's entries, since MD4 depends on the
    // order of its input. An empty entry adds nothing, so {"hello", "", "world"} gives two CRCs,
    // hashed as 8 bytes in the machine's own byte order.
    std::vector<uint32_t> crcs;
    for (const std::string &c : contents) {
        if (!c.empty()) {
            crcs.push_back(uint32_t(crc32(0, reinterpret_cast<const Bytef *>(c.data()), uInt(c.size()))));
        }
    }
    const size_t bytes = crcs.size() * 4;
    return keyed ? Com_MD4ChecksumKeyed(crcs.data(), bytes, feed) : Com_MD4Checksum(crcs.data(), bytes);
}

}  // namespace

// [SECTION] Search order

TEST_F(FsPath, SearchOrderAcrossRoots) {
    // Searched first to last: home base, base base/MP, base base, cd base/MP, cd base.
    const std::vector<std::pair<std::string, std::string>> places = {
        {"home", "base"}, {"base", "base/MP"}, {"base", "base"}, {"cd", "base/MP"}, {"cd", "base"}};
    // The numbers index places. The first five cases drop the front place one at a time, so the
    // next in order must take over; the last, {2, 4}, leaves gaps between the places that hold the
    // file.
    struct { std::vector<int> holders; int winner; } cases[] = {
        {{0, 1, 2, 3, 4}, 0}, {{1, 2, 3, 4}, 1}, {{2, 3, 4}, 2}, {{3, 4}, 3}, {{4}, 4}, {{2, 4}, 2},
    };
    for (const auto &c : cases) {
        // Without this, files of the previous case would stay on disk: the home copy from the
        // first case would also win the second.
        for (const char *root : {"home", "base", "cd"}) {
            fs::remove_all(rootPath(root));
        }
        for (int i : c.holders) {
            // Each copy holds its own place as text, so the read shows which one answered.
            put(places[i].first, places[i].second + "/order.txt", places[i].first + ":" + places[i].second);
        }
        start();
        const auto &w = places[c.winner];
        EXPECT_EQ(readWhole("order.txt"), w.first + ":" + w.second);
        stop();
    }
}

TEST_F(FsPath, PathCommandListsEntriesInSearchOrder) {
    put("base", "base/MP/x.txt", "x");
    pak("base", "base/pak0.dzk", {{"a.txt", "a"}});
    start();
    const std::string out = run("path");
    const std::string home = rootPath("home") + "/base\n";
    const std::string mp = rootPath("base") + "/base/MP\n";
    const std::string pak0 = rootPath("base") + "/base/pak0.dzk (1 files)\n";
    const std::string base = rootPath("base") + "/base\n";
    const std::string cdMp = rootPath("cd") + "/base/MP\n";
    const std::string cd = rootPath("cd") + "/base\n";
    size_t at = 0;
    // Each name ends in a line break, so "/base\n" matches neither the "/base/MP" line nor that of
    // an archive inside the folder.
    for (const std::string &line : {home, mp, pak0, base, cdMp, cd}) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in\n" << out;
        // The next search begins after this match, so a line printed too early is not found and
        // the order is checked along with the presence.
        at = found + line.size();
    }
    EXPECT_EQ(out.find("Current search path:\n"), 0u);
}

TEST_F(FsPath, HomeEqualToBaseIsSearchedOnce) {
    put("base", "base/x.txt", "x");
    start(true);
    const std::string out = run("path");
    const std::string base = rootPath("base") + "/base\n";
    // The first and the last match share one position when the line is not printed a second time.
    EXPECT_EQ(out.find(base), out.rfind(base)) << out;
}

// [SECTION] Archives

TEST_F(FsPath, LaterArchiveWinsAndMpHidesBase) {
    // b.txt is in pak0 alone: a later archive hides an earlier one name by name, not as a whole.
    pak("base", "base/pak0.dzk", {{"a.cfg", "pak0"}, {"b.txt", "only in pak0"}});
    pak("base", "base/pak1.dzk", {{"a.cfg", "pak1"}});
    put("base", "base/a.cfg", "loose");
    start();
    EXPECT_EQ(readWhole("a.cfg"), "pak1");  // archives sort last-first, before loose files
    EXPECT_EQ(readWhole("b.txt"), "only in pak0");
    stop();

    // The MP folder stands ahead of the base archives in the search order, so this loose file
    // beats even pak1, though a loose file in base itself does not.
    put("base", "base/MP/a.cfg", "mp");
    start();
    EXPECT_EQ(readWhole("a.cfg"), "mp");
}

TEST_F(FsPath, NamesMatchWithoutRegardToCase) {
    pak("base", "base/pak0.dzk", {{"Scripts/Foo.TXT", "in archive"}});
    put("base", "base/Levels/One.Cfg", "loose");
    // The two names differ only in case, so the test needs a disk that keeps both as separate
    // files.
    put("base", "base/dup.txt", "lower");
    put("base", "base/DUP.txt", "upper");
    start();
    expectReads({
        {"scripts/FOO.txt", "in archive"},
        {"scripts\\foo.txt", "in archive"},
        {"levels/one.cfg", "loose"},
        {"LEVELS/ONE.CFG", "loose"},
        {"dup.txt", "lower"},  // the exact spelling wins over a case variant
        {"DUP.txt", "upper"},
        {"/dup.txt", "lower"},  // one leading separator is skipped
        {"late.txt", "<missing>"},
    });
    // A file that appears after a miss is found on the next lookup.
    put("base", "base/LATE.TXT", "late");
    // No restart lies between the miss and this read, so a remembered miss or a folder listing
    // kept from start-up would fail here.
    EXPECT_EQ(readWhole("late.txt"), "late");
}

TEST_F(FsPath, EmptyAndLargeArchivesLoad) {
    pak("base", "base/pak0.dzk", {});
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 5000; ++i) {
        char name[32];
        snprintf(name, sizeof(name), "many/n%04d.txt", i);
        many.emplace_back(name, std::to_string(i));
    }
    pak("base", "base/pak1.dzk", many, true);
    // The load messages are part of the check, so the test sets the roots and runs FS_Startup
    // inside the capture.
    setRoots();
    const std::string out = printed([] { FS_Startup("base"); });
    EXPECT_NE(out.find("pak0.dzk (0 files)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pak1.dzk (5000 files)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("5000 files in dzk files\n"), std::string::npos) << out;
    for (int i : {0, 1, 2047, 2048, 4999}) {
        // The entries were stored in lower case, so these upper-case names also test the
        // case-blind lookup in a large index. The samples include the first and last entries;
        // n5000 below is one past the end.
        char name[32];
        snprintf(name, sizeof(name), "many/N%04d.TXT", i);
        EXPECT_EQ(readWhole(name), std::to_string(i)) << name;
    }
    EXPECT_EQ(readWhole("many/n5000.txt"), "<missing>");
}

TEST_F(FsPath, DamagedArchiveDirectoryIsSkipped) {
    pak("base", "base/pak0.dzk", {{"good.txt", "good"}});
    {
        // The directory's own signature damaged.
        ArchiveWriter w;
        w.add("bad.txt", "bad");
        std::string bytes = w.finish();
        // Offset 0 of the directory is the "P" of the first record's signature, so the flip leaves
        // no valid record to start from.
        bytes[w.centralDirectoryOffset()] ^= 0x7f;
        WriteWholeFile(rootPath("base") + "/base/pak1.dzk", bytes);
    }
    {
        // The second of three directory records damaged: the walk ends early.
        ArchiveWriter w;
        w.add("half1.txt", "1");
        w.add("half2.txt", "2");
        w.add("half3.txt", "3");
        std::string bytes = w.finish();
        // A directory record has 46 fixed bytes before its name. With the 9 bytes of "half1.txt"
        // the second record starts at 55, and its first signature byte is the one changed.
        bytes[w.centralDirectoryOffset() + 46 + strlen("half1.txt")] ^= 0x7f;
        WriteWholeFile(rootPath("base") + "/base/pak2.dzk", bytes);
    }
    put("base", "base/pak3.dzk", "not a zip at all");
    start();
    // Only pak0 may remain. The first record of pak2 is intact, yet half1.txt is missing too: an
    // archive whose directory cannot be walked to the end is dropped whole, not loaded in part.
    EXPECT_STREQ(FS_LoadedPakList(), "pak0");
    EXPECT_EQ(readWhole("good.txt"), "good");
    EXPECT_EQ(readWhole("bad.txt"), "<missing>");
    EXPECT_EQ(readWhole("half1.txt"), "<missing>");
}

// Entry sizes come from the archive's directory, which anyone can write:
// an entry whose sizes the archive cannot hold is not indexed (so nothing is
// ever allocated for it), while its honest neighbours still read.
TEST_F(FsPath, EntriesWithImpossibleSizesAreNotIndexed) {
    // Offsets inside a central-directory record.
    constexpr size_t kMethod = 10, kCompressed = 20, kUncompressed = 24;
    // Zip fields are little-endian whatever the machine, so the bytes are written one by one from
    // the lowest: 1 << 24 becomes 00 00 00 01.
    auto put32 = [](std::string &bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + size_t(i)] = char(value >> (8 * i));
        }
    };
    // Each row falsifies one size field of the first directory record and leaves the data alone.
    // The true length is 4008 bytes, so 10 is too short and 1 << 30 too long; 1 << 24 compressed
    // bytes would run past the end of this small archive.
    const struct {
        const char *what;
        bool deflate;
        size_t field;
        uint32_t value;
    } lies[] = {
        {"stored, length above its data", false, kUncompressed, 1u << 30},
        {"stored, length below its data", false, kUncompressed, 10},
        {"deflated, more than deflate can expand to", true, kUncompressed, 1u << 30},
        {"data longer than the archive", true, kCompressed, 1u << 24},
    };
    // The long run of line breaks deflates to very little, so even the honest entry expands many
    // times over. The read at the end of the test would fail if the size check were too strict for
    // such data.
    const std::string script = std::string(4000, '\n') + "echo hi\n";
    for (const auto &lie : lies) {
        ArchiveWriter w;
        w.add("autoexec.cfg", script, lie.deflate);
        w.add("honest.txt", "honest");
        std::string bytes = w.finish();
        // Reading the method, 8 for deflate and 0 for stored, confirms that the offsets point into
        // the record of autoexec.cfg before it is falsified. That entry must be added first,
        // because the offset is that of the first record.
        ASSERT_EQ(uint8_t(bytes[w.centralDirectoryOffset() + kMethod]), lie.deflate ? 8 : 0);
        put32(bytes, w.centralDirectoryOffset() + lie.field, lie.value);
        WriteWholeFile(rootPath("base") + "/base/pak0.dzk", bytes);
        start();
        // With a null handle pointer the call only asks whether the file exists, and 0 means no.
        // The entry must be absent here as well as unreadable.
        EXPECT_EQ(FS_FOpenFileRead("autoexec.cfg", nullptr, 0, 0), 0) << lie.what;
        EXPECT_EQ(readWhole("autoexec.cfg"), "<missing>") << lie.what;
        EXPECT_EQ(readWhole("honest.txt"), "honest") << lie.what;
        stop();
    }
    // The same entry with its true sizes is read.
    pak("base", "base/pak0.dzk", {{"autoexec.cfg", script}}, true);
    start();
    EXPECT_EQ(readWhole("autoexec.cfg"), script);
}

// An entry named "" is no file: it is neither listed nor found.
TEST_F(FsPath, EntriesWithEmptyNamesAreSkipped) {
    pak("base", "base/pak0.dzk", {{"", "nameless"}, {"a.txt", "a"}});
    setRoots();
    const std::string out = printed([] { FS_Startup("base"); });
    // The archive holds two entries, but the nameless one is not counted.
    EXPECT_NE(out.find("pak0.dzk (1 files)\n"), std::string::npos) << out;
    for (const char *filter : {static_cast<const char *>(nullptr), "*"}) {
        int count = 0;
        char **list = FS_ListMatchingFiles("", "", filter, &count);
        // The names are copied out before the list is released, because the checks below still
        // need them.
        std::vector<std::string> names(list, list + count);
        FS_ReleaseFileList(list);
        // The archive's own file is listed beside its one named entry.
        EXPECT_EQ(std::count(names.begin(), names.end(), ""), 0) << (filter ? filter : "no filter");
        EXPECT_EQ(std::count(names.begin(), names.end(), "a.txt"), 1) << (filter ? filter : "no filter");
    }
    EXPECT_EQ(readWhole("a.txt"), "a");
}

// [SECTION] Pure rules and checksums

TEST_F(FsPath, PureListRestrictsArchivesAndLooseFiles) {
    pak("base", "base/pakA.dzk", {{"a.bsp", "A"}});
    pak("base", "base/pakB.dzk", {{"b.bsp", "B"}});
    put("base", "base/c.bsp", "C");
    put("base", "base/d.cfg", "D");
    put("base", "base/e.mapcycle", "E");
    put("base", "base/f.dm_2002", "F");
    start();
    // The pure list pairs checksums with names by position. Since pakB is searched first, sums[1]
    // belongs to pakA, the one archive allowed here.
    const std::vector<int32_t> sums = loadedSums();  // search order: pakB, pakA
    ASSERT_EQ(sums.size(), 2u);
    FS_SetPurePakList(std::to_string(sums[1]).c_str(), "base/pakA");

    expectReads({
        {"a.bsp", "A"},
        {"b.bsp", "<missing>"},  // an archive off the pure list
        {"c.bsp", "<missing>"},  // a loose map
        {"d.cfg", "D"},
        {"e.mapcycle", "E"},
        {"f.dm_2002", "F"},
    });
    // The existence query ignores the pure rules.
    EXPECT_EQ(FS_FOpenFileRead("b.bsp", nullptr, 0, 0), 1);

    // FS_FindInPaks hands back the pure checksum of the archive that holds the file. It is
    // compared with the second number of the pure sums, which follow the same order as loadedSums:
    // pakB, then pakA.
    int32_t pure = 0;
    EXPECT_EQ(FS_FindInPaks("a.bsp", &pure), 1);
    EXPECT_EQ(FS_FindInPaks("b.bsp", nullptr), -1);
    std::istringstream pureSums(FS_LoadedPakPureSums());
    int32_t pureB = 0, pureA = 0;
    pureSums >> pureB >> pureA;
    EXPECT_EQ(pure, pureA);

    const std::string out = run("path");
    EXPECT_NE(out.find("pakB.dzk (1 files)\n    not on the pure list\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pakA.dzk (1 files)\n    on the pure list\n"), std::string::npos) << out;

    // Of six files on disk and in archives, one name is left: the loose ones are not listed, and
    // b.bsp goes with its archive off the pure list.
    int count = 0;
    char **list = FS_ListMatchingFiles("", "", "*", &count);
    ASSERT_EQ(count, 1);  // loose folders are not listed on a pure server
    EXPECT_STREQ(list[0], "a.bsp");
    FS_ReleaseFileList(list);
}

TEST_F(FsPath, ChecksumsAreMd4OfTheCrcList) {
    const std::vector<std::string> contents = {"hello", "", "world"};
    pak("base", "base/pak0.dzk", {{"x", contents[0]}, {"empty", contents[1]}, {"y", contents[2]}}, true);
    // The tests that reload successfully keep this file in base; over a root without files,
    // FS_Reload throws "Invalid game folder".
    put("base", "base/dozive_default.cfg", "// defaults");
    start();
    const int32_t feed = 0x12345678;
    {
        PrintCapture quiet;
        FS_Reload(feed);
    }
    // Each sum is followed by a blank, the last one too, so a single archive gives the number and
    // one blank.
    EXPECT_EQ(std::string(FS_LoadedPakSums()),
              std::to_string(ExpectedPakChecksum(contents, false, 0)) + " ");
    EXPECT_EQ(std::string(FS_LoadedPakPureSums()),
              std::to_string(ExpectedPakChecksum(contents, true, feed)) + " ");
    // Unchanged feed and game: no restart.
    EXPECT_EQ(FS_ReloadIfChanged(feed), 0);
    PrintCapture quiet;
    // The pure sums are keyed with the feed, so a new feed makes the call restart the file system
    // and return 1, and the sums below must match the new key.
    EXPECT_EQ(FS_ReloadIfChanged(feed + 1), 1);
    EXPECT_EQ(std::string(FS_LoadedPakPureSums()),
              std::to_string(ExpectedPakChecksum(contents, true, feed + 1)) + " ");
}

TEST_F(FsPath, ReferenceListsFollowTheReadsMade) {
    pak("base", "base/pak0.dzk", {{"maps/m.bsp", "m"}, {"vm/dozive_game.dzvm", "g"}});
    pak("base", "base/pak1.dzk", {{"vm/zezudi_vaduv.dzvm", "c"}, {"vm/dozive_ui.dzvm", "u"}});
    pak("base", "base/pak2.dzk", {{"t.txt", "t"}, {"levelshots/l.jpg", "l"}, {"g.dat", "g"}});
    put("base", "base/dozive_default.cfg", "//");
    start();
    const int32_t feed = 777;
    {
        PrintCapture quiet;
        FS_Reload(feed);
    }
    const std::vector<int32_t> sums = loadedSums();  // pak2, pak1, pak0
    // The pure sums are read in the same search order as sums, so index 1 means pak1 in both.
    std::vector<int32_t> pure;
    {
        std::istringstream in(FS_LoadedPakPureSums());
        for (int32_t v; in >> v;) {
            pure.push_back(v);
        }
    }
    ASSERT_EQ(sums.size(), 3u);
    ASSERT_EQ(pure.size(), 3u);
    EXPECT_STREQ(FS_ReferencedPakSums(), "");
    EXPECT_STREQ(FS_ReferencedPakList(), "");

    // Text files and level shots leave no reference.
    Cmd_RunLine("touchFile t.txt");
    Cmd_RunLine("touchFile levelshots/l.jpg");
    EXPECT_STREQ(FS_ReferencedPakList(), "");

    Cmd_RunLine("touchFile g.dat");
    Cmd_RunLine("touchFile maps/m.bsp");
    // pak1 is unreferenced between two listed archives: two blanks in a row.
    EXPECT_STREQ(FS_ReferencedPakList(), "base/pak2  base/pak0");
    // Unlike the name list above, the sums leave no gap for the unreferenced pak1: only those of
    // pak2 and pak0 appear, each with its blank.
    EXPECT_EQ(std::string(FS_ReferencedPakSums()),
              std::to_string(sums[0]) + " " + std::to_string(sums[2]) + " ");

    // Both modules lie in pak1, so its pure sum stands twice before the "@" in the text expected
    // below.
    Cmd_RunLine("touchFile vm/zezudi_vaduv.dzvm");
    Cmd_RunLine("touchFile vm/dozive_ui.dzvm");
    // By now every archive is referenced: pak2 through g.dat, pak0 through the map and pak1
    // through the modules. The part after the "@" therefore lists all three sums in search order,
    // and its last number folds the feed and those sums together by exclusive or, and then 3.
    const int32_t value = feed ^ pure[0] ^ pure[1] ^ pure[2];
    EXPECT_EQ(std::string(FS_ReferencedPakPureSums()),
              std::to_string(pure[1]) + " " + std::to_string(pure[1]) + " @ " +
                  std::to_string(pure[0]) + " " + std::to_string(pure[1]) + " " +
                  std::to_string(pure[2]) + " " + std::to_string(value ^ 3) + " ");

    EXPECT_STREQ(FS_RefBit8PakSum(), "");
    Cmd_RunLine("touchFile vm/dozive_game.dzvm");
    // This is the plain checksum of pak0, which holds the touched module, and it has no blank
    // after it.
    EXPECT_EQ(std::string(FS_RefBit8PakSum()), std::to_string(sums[2]));

    // Clearing these two flags empties the part before the "@". Searching backwards from position
    // 0 can match only at the start of the text, which makes rfind a prefix test.
    FS_ResetPakReferences(FS_REF_CGAME | FS_REF_UI);
    EXPECT_EQ(std::string(FS_ReferencedPakPureSums()).rfind("@ ", 0), 0u) << FS_ReferencedPakPureSums();
    // A mask of 0 clears more than the two flags did: the name list and the bit 8 sum are empty
    // after it.
    FS_ResetPakReferences(0);
    EXPECT_STREQ(FS_ReferencedPakList(), "");
    EXPECT_STREQ(FS_RefBit8PakSum(), "");
}

TEST_F(FsPath, MissingPaksInBothForms) {
    pak("base", "base/have.dzk", {{"h.txt", "h"}});
    // The copy lies in the folder of another game, so it is not loaded, but it does exist on disk.
    // That is what sets mod/other apart from mod/extra in both reports.
    put("home", "mod/other.dzk", "an older copy");
    start();
    const std::string have = std::to_string(loadedSums().at(0));
    // Sums and names pair up by position, so 333 belongs to mod/other. Of the five, base/have is
    // loaded, while base/pak3 and the name that leaves the folder are left out of the reports
    // although neither is loaded.
    FS_SetReferencedPakList(("111 222 " + have + " 333 444").c_str(),
                            "base/pak3 mod/extra base/have mod/other ../escape");
    char out[1024];
    ASSERT_EQ(FS_ListMissingPaks(out, sizeof(out), true), 1);
    // This form gives pairs of a remote and a local name, each led by "@". A plain mod/other.dzk
    // would collide with the copy on disk, so its local name carries the checksum as eight hex
    // digits: 333 is 0000014d.
    EXPECT_STREQ(out, "@mod/extra.dzk@mod/extra.dzk@mod/other.dzk@mod/other.0000014d.dzk");
    ASSERT_EQ(FS_ListMissingPaks(out, sizeof(out), false), 1);
    EXPECT_STREQ(out, "mod/extra.dzk\nmod/other.dzk (local file exists with wrong checksum)\n");

    FS_SetReferencedPakList(have.c_str(), "base/have");
    EXPECT_EQ(FS_ListMissingPaks(out, sizeof(out), true), 0);
    // The stock check ignores case and takes either slash; pak8 passes and pak9 does not.
    EXPECT_EQ(FS_IsStockPak("BASE\\PAK8", "base"), 1);
    EXPECT_EQ(FS_IsStockPak("base/pak9", "base"), 0);
}

// [SECTION] Lists

TEST_F(FsPath, DirectoryListingsFollowDepthExtensionAndCase) {
    pak("base", "base/pak0.dzk",
        {{"scripts/a.shader", ""}, {"scripts/B.SHADER", ""}, {"scripts/sub/c.shader", ""},
         {"scripts/sub/deep/more/d.shader", ""}, {"scripts/e.txt", ""}, {"other/f.shader", ""}});
    put("base", "base/scripts/A.shader", "");  // a case duplicate of the archive's
    put("base", "base/scripts/g.shader", "");
    start();
    int count = 0;
    // The archive's names come first and in lower case, so the loose A.shader is dropped as a
    // duplicate of a.shader. A file one folder down is listed with its folder, while the one under
    // sub/deep/more is too deep.
    char **list = FS_ListDirectory("scripts/", ".shader", &count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.emplace_back(list[i]);
    }
    FS_ReleaseFileList(list);
    EXPECT_EQ(names, (std::vector<std::string>{"a.shader", "b.shader", "sub/c.shader", "g.shader"}));

    char buffer[64];
    EXPECT_EQ(FS_FileListToBuffer("scripts", ".shader", buffer, sizeof(buffer)), 4);
    EXPECT_EQ(std::string(buffer, 8), "a.shader");
    // Each name takes its length plus a zero byte. The first two use 9 bytes each, 18 in all, and
    // "sub/c.shader" would need 13 more than the 20 given. A name that does not fit is left out,
    // not cut.
    EXPECT_EQ(FS_FileListToBuffer("scripts", ".shader", buffer, 20), 2);  // room for two names
    EXPECT_EQ(FS_ListDirectory("nothing", ".x", &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(FsPath, ListsStopAt4095Names) {
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 5000; ++i) {
        many.emplace_back("n" + std::to_string(i) + ".txt", "");
    }
    pak("base", "base/pak0.dzk", many);
    start();
    int count = 0;
    char **list = FS_ListDirectory("", ".txt", &count);
    EXPECT_EQ(count, 4095);
    ASSERT_NE(list, nullptr);
    // The list ends with a null pointer after the last name, so even a full list of 4095 names has
    // a readable slot at index 4095.
    EXPECT_EQ(list[4095], nullptr);
    FS_ReleaseFileList(list);
}

TEST_F(FsPath, FdirPrintsSortedMatches) {
    pak("base", "base/pak0.dzk", {{"z.cfg", "1"}, {"a/b.cfg", "2"}, {"m.txt", "3"}});
    put("base", "base/Loose.cfg", "4");
    start();
    // A loose file in the top folder is printed with a leading slash, and the slash sorts before
    // letters, so it comes first.
    EXPECT_EQ(run("fdir *.cfg"), "---------------\n/Loose.cfg\na/b.cfg\nz.cfg\n3 files listed\n");
    // A name sorts before the longer names it begins, whatever byte follows.
    stop();
    // Read as a signed char, 0xe9 is negative and would sort below the zero that ends "q.cfg". The
    // longer name is stored first so that the archive's order cannot give the right answer by
    // chance.
    pak("base", "base/pak0.dzk", {{"q.cfg\xe9.cfg", "1"}, {"q.cfg", "2"}});
    start();
    EXPECT_EQ(run("fdir q*"), "---------------\nq.cfg\nq.cfg\xe9.cfg\n2 files listed\n");
    EXPECT_EQ(run("fdir"), "usage: fdir <filter>\nexample: fdir *dzdm*.bsp\n");
    EXPECT_EQ(run("dir"), "usage: dir <directory> [extension]\n");
    EXPECT_EQ(run("touchFile"), "Usage: touchFile <file>\n");
}

TEST_F(FsPath, ModListNamesFoldersWithArchives) {
    pak("base", "coolmod/pak0.dzk", {{"x", "x"}});
    put("base", "coolmod/description.txt", "A Cool Mod");
    pak("home", "homemod/pak0.dzk", {{"x", "x"}});
    put("base", "nopaks/readme.txt", "no archives here");
    pak("base", ".hidden/pak0.dzk", {{"x", "x"}});
    start();
    char buffer[256];
    // Each mod gives two strings, folder and description, each with its own ending zero. homemod
    // has no description.txt, so its folder name is used twice.
    const int n = FS_FileListToBuffer("$MODLIST", "", buffer, sizeof(buffer));
    ASSERT_EQ(n, 2);
    std::vector<std::string> parts;
    // Two mods make four strings, and each step skips one string and its zero. The count asserted
    // above keeps this walk inside what was written.
    for (const char *p = buffer; parts.size() < 4; p += strlen(p) + 1) {
        parts.emplace_back(p);
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"homemod", "homemod", "coolmod", "A Cool Mod"}));
}

// [SECTION] Game folders and start-up

TEST_F(FsPath, FsGameAddsAFolderAboveBase) {
    put("base", "base/x.txt", "base");
    put("base", "coolmod/x.txt", "mod");
    Cvar_SetForced("fs_game", "coolmod");
    start();
    EXPECT_EQ(readWhole("x.txt"), "mod");
}

TEST_F(FsPath, FsGameMustBeOneFolderName) {
    put("base", "base/x.txt", "base");
    put("base", "evil/x.txt", "escaped");
    // The values cover both kinds of slash, the two dot names and a drive prefix. For each one the
    // variable must end up empty and the start must go on with base, so the read gives "base" and
    // not "escaped".
    for (const char *bad : {"../base/../evil", "a/b", "a\\b", "..", ".", "c:evil"}) {
        for (const char *var : {"fs_game", "fs_basegame"}) {
            Cvar_SetForced(var, bad);
            setRoots();
            const std::string out = printed([] { FS_Startup("base"); });
            EXPECT_NE(out.find("is not a single folder name"), std::string::npos) << var << "=" << bad;
            EXPECT_STREQ(Cvar_TextOf(var), "") << var << "=" << bad;
            EXPECT_EQ(readWhole("x.txt"), "base");
            stop();
        }
    }
}

// The start-up applies the command line's "set" lines more than once; a game
// folder the file system refused must not come back with the second pass.
TEST_F(FsPath, ARefusedGameFolderStaysRefused) {
    put("base", "base/x.txt", "base");
    // The "+" signs alone divide the commands, even without a blank before them: the refused
    // values come out as "../x" and "a/b".
    static char commandLine[] = "+set fs_game ../x+set fs_basegame a/b+set fs_debug 0";
    Com_SplitCommandLine(commandLine);
    std::string out = printed([] {
        Com_ApplyStartupSet("fs_game");
        Com_ApplyStartupSet("fs_basegame");
    });
    EXPECT_NE(out.find("fs_game \"../x\" is not a single folder name"), std::string::npos) << out;
    EXPECT_NE(out.find("fs_basegame \"a/b\" is not a single folder name"), std::string::npos) << out;
    start();
    // The pass that lets the command line override the scripts.
    out = printed([] { Com_ApplyStartupSet(nullptr); });
    EXPECT_STREQ(Cvar_TextOf("fs_game"), "");
    EXPECT_STREQ(Cvar_TextOf("fs_basegame"), "");
    // out was replaced by the second pass, so this message shows that the value was tried again
    // and refused again.
    EXPECT_NE(out.find("fs_game \"../x\" is not a single folder name"), std::string::npos) << out;
    EXPECT_EQ(readWhole("x.txt"), "base");
    // The split command line outlives the test, so an empty one replaces it before other tests run
    // in this process.
    static char none[] = "";
    Com_SplitCommandLine(none);
}

TEST_F(FsPath, FirstStartupNeedsTheDefaultConfiguration) {
    setRoots();
    // EXPECT_EXIT runs the call in a child process. The fatal exit ends only the child, and the
    // parent can still make its own first start below.
    EXPECT_EXIT(FS_FirstStartup(), ::testing::ExitedWithCode(1), "Couldn't load dozive_default.cfg");

    // The command line's file-system "set" lines apply before the start.
    put("base", "base/dozive_default.cfg", "//");
    put("base", "coolmod/x.txt", "mod");
    static char commandLine[] = "+set fs_game coolmod";
    Com_SplitCommandLine(commandLine);
    {
        PrintCapture quiet;
        FS_FirstStartup();
    }
    EXPECT_TRUE(FS_Started());
    EXPECT_STREQ(Cvar_TextOf("fs_game"), "coolmod");
    EXPECT_EQ(readWhole("x.txt"), "mod");
}

TEST_F(FsPath, ReloadFallsBackToTheLastValidBase) {
    put("base", "base/dozive_default.cfg", "//");
    put("base", "base/x.txt", "good");
    start();
    PrintCapture quiet;
    // This good reload gives the failing one below a valid setup to return to.
    FS_Reload(1);
    Cvar_SetForced("fs_basepath", rootPath("empty").c_str());
    Cvar_SetForced("fs_homepath", rootPath("empty").c_str());
    // By the time the error reaches the caller, the old base path is back and the file system runs
    // on it, as the checks below show.
    EXPECT_THROW(FS_Reload(2), comThrownError_t);
    EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), "Invalid game folder\n");
    EXPECT_EQ(std::string(Cvar_TextOf("fs_basepath")), rootPath("base"));
    EXPECT_TRUE(FS_Started());
    EXPECT_EQ(readWhole("x.txt"), "good");
}

TEST_F(FsPath, CallsBeforeStartAreFatal) {
    EXPECT_EXIT(
        {
            fileHandle_t f = 0;
            FS_FOpenFileRead("x.txt", &f, 0, 0);
        },
        ::testing::ExitedWithCode(1), "Filesystem call made without initialization");
    // Also where handle 0 would otherwise answer 0 without looking further.
    EXPECT_EXIT(
        {
            char c;
            FS_ReadStreamed(&c, 1, 0);
        },
        ::testing::ExitedWithCode(1), "Filesystem call made without initialization");
}

// [SECTION] Refused names

TEST_F(FsPath, RefusedNamesAnswerAsMissing) {
    // Targets the refused names would reach if they were followed.
    for (const char *root : {"", "base/", "home/", "cd/"}) {
        dir.write(std::string(root) + "outside.cfg", "outside");
    }
    // If a refused name were looked up after all, these files would let it be found, on disk or in
    // the archive, and the checks for a missing file would fail.
    put("base", "base/x..cfg", "dots");
    put("base", "base/a::b.cfg", "colons");
    put("base", "base/c:outside.cfg", "drive");
    put("home", "base/c:outside.cfg", "drive");
    put("home", "base/keep.txt", "keep");
    pak("base", "base/pak0.dzk", {{"x..cfg", "dots"}, {"c:outside.cfg", "drive"}});
    start();
    // Counting the whole temporary tree, not just the roots, also catches a file created or lost
    // outside them.
    auto countFiles = [&] {
        size_t n = 0;
        for (const auto &e : fs::recursive_directory_iterator(dir.path())) {
            n += e.is_regular_file();
        }
        return n;
    };
    const size_t before = countFiles();
    for (const std::string &s : kRefusedNames) {
        const char *name = s.c_str();
        // The handle starts at 123, so the 0 checked below must have been written by the failing
        // call. count starts at 1 further down for the same reason.
        fileHandle_t f = 123;
        EXPECT_EQ(FS_FOpenFileRead(name, &f, 0, 0), -1) << name;
        EXPECT_EQ(f, 0) << name;
        EXPECT_EQ(FS_FOpenFileRead(name, nullptr, 0, 0), 0) << name;
        EXPECT_EQ(readWhole(name), "<missing>") << name;
        EXPECT_EQ(FSH_FOpenFile(name, &f, FS_READ), -1) << name;
        EXPECT_EQ(FS_SV_FOpenFileRead(name, &f), 0) << name;
        EXPECT_EQ(f, 0) << name;
        EXPECT_EQ(FS_SV_DiskFileExists(name), 0) << name;
        EXPECT_EQ(FS_DiskFileExists(name), 0) << name;
        EXPECT_EQ(FS_FindInPaks(name, nullptr), -1) << name;
        EXPECT_EQ(FS_CanOpenFile(name), 0) << name;
        int count = 1;
        EXPECT_EQ(FS_ListDirectory(name, "", &count), nullptr) << name;
        EXPECT_EQ(count, 0) << name;
        PrintCapture quiet;
        EXPECT_EQ(FS_FOpenFileWrite(name), 0) << name;
        EXPECT_EQ(FS_FOpenFileAppend(name), 0) << name;
        EXPECT_EQ(FS_SV_FOpenFileWrite(name), 0) << name;
        EXPECT_EQ(FSH_FOpenFile(name, &f, FS_APPEND), -1) << name;
        // FS_Rename reports failure with a nonzero value, while the open-for-write calls above
        // report it with 0.
        EXPECT_NE(FS_Rename("keep.txt", name), 0) << name;
        EXPECT_NE(FS_Rename(name, "keep2.txt"), 0) << name;
        FS_SV_Rename("base/keep.txt", name);
        FS_WriteFile(name, "x", 1);
    }
    // FS_SV_Rename and FS_WriteFile are called without a result check, so this count and the
    // unchanged contents below stand in for one.
    EXPECT_EQ(countFiles(), before);
    EXPECT_EQ(dir.read("home/base/keep.txt"), "keep");
    EXPECT_EQ(dir.read("outside.cfg"), "outside");
}
