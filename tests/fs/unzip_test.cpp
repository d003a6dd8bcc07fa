/*
 * Writes small archives to a temporary folder and reads them back through the zip reader. An entry
 * must first be selected, by walking or by a saved position, then opened, and only then read. The
 * tests follow that order over stored, deflated and empty entries, over two handles on one archive
 * and over damaged data. Files that are no archive must give a null handle.
 */
#include "fs/unzip.h"

#include "tests/support/archive_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The same seed gives the same text on each run. Six bits of each step, 0 to 63, are shifted by
// the blank, so the characters run from 32 to 95.
static std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char((x >> 16) & 0x3f) + ' ';
    }
    return s;
}

// A read of 0 bytes means the end of the entry and a negative one an error. On an error the bytes
// already gathered are dropped, so damage found only at the end still yields "<error>".
static std::string ReadAll(zipArchive_t *a, int chunk) {
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        const int n = Zip_ReadEntry(a, buf.data(), chunk);
        if (n < 0) {
            return "<error>";
        }
        if (n == 0) {
            return out;
        }
        out.append(buf.data(), n);
    }
}

TEST(Unzip, WalksEntriesAndReadsStoredAndDeflated) {
    TempDir dir;
    ArchiveWriter w;
    const std::string big = Pattern(70000, 7);
    w.add("Maps/One.bsp", "stored bytes");
    w.add("scripts/two.shader", big, true);
    w.add("empty.txt", "");
    w.writeTo(dir.file("a.dzk"));

    zipArchive_t *a = Zip_OpenArchive(dir.file("a.dzk").c_str());
    ASSERT_NE(a, nullptr);
    int64_t count = -1;
    ASSERT_TRUE(Zip_GetArchiveInfo(a, &count));
    EXPECT_EQ(count, 3);

    std::vector<std::string> names;
    std::vector<uint64_t> positions;
    for (int r = Zip_FirstEntry(a); r == 0; r = Zip_NextEntry(a)) {
        zipEntryInfo_t info;
        char name[256];
        ASSERT_EQ(Zip_GetEntryInfo(a, &info, name, sizeof(name)), 0);
        names.push_back(name);
        positions.push_back(Zip_GetEntryPosition(a));
    }
    ASSERT_EQ(names, (std::vector<std::string>{"Maps/One.bsp", "scripts/two.shader", "empty.txt"}));

    // Return to entries out of order through their positions.
    ASSERT_EQ(Zip_SetEntryPosition(a, positions[1]), 0);
    ASSERT_EQ(Zip_OpenEntry(a), 0);
    EXPECT_EQ(ReadAll(a, 4096), big);
    EXPECT_EQ(Zip_TellEntry(a), 70000);
    ASSERT_EQ(Zip_SetEntryPosition(a, positions[0]), 0);
    ASSERT_EQ(Zip_OpenEntry(a), 0);
    // Twelve bytes do not divide by a chunk of 5, so this also tests a short last read.
    EXPECT_EQ(ReadAll(a, 5), "stored bytes");
    ASSERT_EQ(Zip_SetEntryPosition(a, positions[2]), 0);
    ASSERT_EQ(Zip_OpenEntry(a), 0);
    EXPECT_EQ(ReadAll(a, 5), "");

    // A reopened handle reads independently of the first.
    zipArchive_t *b = Zip_ReopenArchive(dir.file("a.dzk").c_str(), a);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(Zip_SetEntryPosition(a, positions[1]), 0);
    ASSERT_EQ(Zip_OpenEntry(a), 0);
    ASSERT_EQ(Zip_SetEntryPosition(b, positions[0]), 0);
    ASSERT_EQ(Zip_OpenEntry(b), 0);
    char c4[4];
    // Only part of the entry is read before b reads its own to the end; a must then go on from
    // byte 4.
    ASSERT_EQ(Zip_ReadEntry(a, c4, 4), 4);
    EXPECT_EQ(std::string(c4, 4), big.substr(0, 4));
    EXPECT_EQ(ReadAll(b, 3), "stored bytes");
    EXPECT_EQ(ReadAll(a, 1000), big.substr(4));
    Zip_CloseArchive(b);
    Zip_CloseArchive(a);
}

TEST(Unzip, EmptyArchiveHasNoEntries) {
    TempDir dir;
    ArchiveWriter w;
    w.writeTo(dir.file("e.dzk"));
    zipArchive_t *a = Zip_OpenArchive(dir.file("e.dzk").c_str());
    ASSERT_NE(a, nullptr);
    int64_t count = -1;
    ASSERT_TRUE(Zip_GetArchiveInfo(a, &count));
    EXPECT_EQ(count, 0);
    EXPECT_NE(Zip_FirstEntry(a), 0);
    Zip_CloseArchive(a);
}

// Damage must be reported as an error, never as a short success.
TEST(Unzip, DamagedDataIsAnError) {
    TempDir dir;
    const std::string data = Pattern(3000, 3);
    struct { const char *what; bool deflate; size_t offsetFromDataStart; } cases[] = {
        {"stored byte flipped (CRC)", false, 100},
        {"deflated byte flipped", true, 40},
    };
    for (const auto &c : cases) {
        ArchiveWriter w;
        w.add("f.bin", data, c.deflate);
        std::string bytes = w.finish();
        const size_t dataStart = 30 + 5;  // local header + name
        // The data follows 30 fixed header bytes and the 5 of "f.bin", so the stored case changes
        // the byte at 135. That changes no length, and only the CRC can show it.
        bytes[dataStart + c.offsetFromDataStart] ^= 0x5a;
        WriteWholeFile(dir.file("d.dzk"), bytes);
        zipArchive_t *a = Zip_OpenArchive(dir.file("d.dzk").c_str());
        ASSERT_NE(a, nullptr) << c.what;
        ASSERT_EQ(Zip_FirstEntry(a), 0);
        ASSERT_EQ(Zip_OpenEntry(a), 0) << c.what;
        EXPECT_EQ(ReadAll(a, 512), "<error>") << c.what;
        Zip_CloseArchive(a);
    }
}

TEST(Unzip, NotAnArchiveDoesNotOpen) {
    TempDir dir;
    dir.write("junk.dzk", std::string(200, 'x'));
    EXPECT_EQ(Zip_OpenArchive(dir.file("junk.dzk").c_str()), nullptr);
    EXPECT_EQ(Zip_OpenArchive(dir.file("missing.dzk").c_str()), nullptr);
    // A FIFO or a folder is no archive, and opening one never waits for a writer.
    ASSERT_EQ(mkfifo(dir.file("pipe.dzk").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder.dzk").c_str(), 0700), 0);
    // Should opening the FIFO block, the alarm signal ends the process after 30 seconds instead of
    // letting the run hang; alarm(0) cancels it.
    alarm(30);
    EXPECT_EQ(Zip_OpenArchive(dir.file("pipe.dzk").c_str()), nullptr);
    EXPECT_EQ(Zip_OpenArchive(dir.file("folder.dzk").c_str()), nullptr);
    alarm(0);
}
