/*
 * Exercises the file layer through its public calls, against real folders and archives laid out on
 * disk. Most tests place files under the cd, base or home root, call start, and then compare what
 * the file calls return with what lies on disk. Failures show up in three ways: a return value, a
 * thrown comThrownError_t with its text in com_errorMessage, or a process exit, which EXPECT_EXIT
 * watches in a child so the test itself goes on. Handles and load depth outlive single calls, so
 * tests close what they open and check that FS_LoadStack is back at 0.
 */
#include "fs/files.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/print.h"
#include "tests/support/game_roots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The two helpers look from opposite sides: readHandle goes through the file layer, while homeFile
// takes the bytes from the test folder and so shows what was really written.
class FsFile : public GameRootsTest {
protected:
    // Reads from the handle's current position until FS_Read returns 0 or less, and leaves the
    // handle open for the caller to close. chunk sizes the buffer and must be positive. With chunk
    // 4096, a 70000-byte file takes 17 full reads and one of 368 bytes.
    std::string readHandle(fileHandle_t f, int chunk) {
        std::string out;
        std::vector<char> buffer(static_cast<size_t>(chunk));
        for (int n; (n = FS_Read(buffer.data(), chunk, f)) > 0;) {
            out.append(buffer.data(), size_t(n));
        }
        return out;
    }
    // Covers the game folder only. Files written by the FS_SV_ calls lie one level up, directly in
    // home, and are read with dir.read instead.
    std::string homeFile(const std::string &relative) { return dir.read("home/base/" + relative); }
};

}  // namespace

// [SECTION] Handles

TEST_F(FsFile, SixtyThreeHandlesThenNoneFree) {
    put("base", "base/x.txt", "x");
    start();
    std::vector<fileHandle_t> open;
    // Handle 0 means "no file", so one slot fewer than MAX_FILE_HANDLES can be open at once.
    for (int i = 0; i < MAX_FILE_HANDLES - 1; ++i) {
        fileHandle_t f = 0;
        ASSERT_EQ(FS_FOpenFileRead("x.txt", &f, 0, 0), 1);
        EXPECT_EQ(f, i + 1);  // the lowest free handle, never 0
        open.push_back(f);
    }
    fileHandle_t f = 0;
    EXPECT_THROW(FS_FOpenFileRead("x.txt", &f, 0, 0), comThrownError_t);
    EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), "FS_HandleForFile: none free");
    // Frees one handle in the middle, number 11. It is now the only free one, so the next open has
    // to return it.
    FS_CloseFile(open[10]);
    ASSERT_EQ(FS_FOpenFileRead("x.txt", &f, 0, 0), 1);
    EXPECT_EQ(f, open[10]);
    // The reopened f has the same number as open[10], so this loop closes it too. A separate close
    // of f would close one handle twice.
    for (fileHandle_t h : open) {
        FS_CloseFile(h);
    }
}

TEST_F(FsFile, BadHandlesAreDropErrors) {
    pak("base", "base/pak0.dzk", {{"in.txt", "in"}});
    start();
    char c;
    // Handle 0 is what a failed open leaves behind. Using it is a quiet no-op that returns 0,
    // unlike the other bad handles below.
    EXPECT_EQ(FS_Read(&c, 1, 0), 0);
    EXPECT_EQ(FS_Write("x", 1, 0), 0);
    // The valid handles are 1 to 63, so 64 is the first number past the end, while 5 is in range
    // but was never opened.
    struct { const char *what; fileHandle_t f; const char *message; } cases[] = {
        {"out of range", 64, "FS_FileForHandle: out of reange"},
        {"free handle", 5, "FS_FileForHandle: NULL"},
    };
    for (const auto &c2 : cases) {
        EXPECT_THROW(FS_Write("x", 1, c2.f), comThrownError_t) << c2.what;
        EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), c2.message) << c2.what;
    }
    fileHandle_t f = 0;
    // The result 2 is the length of "in". This handle is open and valid, but an archive entry lies
    // behind it, so there is no plain FILE to write to.
    ASSERT_EQ(FS_FOpenFileRead("in.txt", &f, 0, 0), 2);
    EXPECT_THROW(FS_Write("x", 1, f), comThrownError_t);
    EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), "FS_FileForHandle: can't get FILE on zip file");
    FS_CloseFile(f);
}

// Every module open mode: what it opens, with which result, and whether it flushes.
TEST_F(FsFile, ModuleOpenModes) {
    put("home", "base/w.txt", "old");
    start();
    // append means the old content stays in front of the new; sync means the bytes reach the disk
    // before the handle is closed.
    struct { int32_t mode; bool append; bool sync; } writes[] = {
        {FS_WRITE, false, false}, {FS_APPEND, true, false}, {FS_APPEND_SYNC, true, true},
        {FS_WRITE_TEXT, false, false}, {FS_APPEND_TEXT_SYNC, true, true}, {FS_APPEND_TEXT, true, false},
    };
    for (const auto &w : writes) {
        // Each mode leaves its own bytes behind, so the file goes back to "old" before every turn.
        put("home", "base/w.txt", "old");
        fileHandle_t f = 0;
        ASSERT_EQ(FSH_FOpenFile("w.txt", &f, w.mode), 0) << "mode " << w.mode;
        ASSERT_NE(f, 0);
        EXPECT_EQ(FS_Write("ab", 2, f), 2);
        // Taken while the handle is still open. FS_WRITE gives an empty file, because the open has
        // already cut "old"; FS_APPEND gives "old"; FS_APPEND_SYNC gives "oldab".
        const std::string before = homeFile("w.txt");
        const std::string prefix = w.append ? "old" : "";
        // A synced handle is on disk after each write; the others wait in the stream.
        EXPECT_EQ(before, w.sync ? prefix + "ab" : prefix) << "mode " << w.mode;
        FS_WriteFormatted(f, "%d-%s", 7, "z");
        FS_CloseFile(f);
        EXPECT_EQ(homeFile("w.txt"), prefix + "ab7-z") << "mode " << w.mode;
    }
    // The last write mode appended and left "oldab7-z", so the file is set to a known five bytes
    // for the read modes.
    put("home", "base/w.txt", "ab7-z");
    for (int32_t mode : {FS_READ, FS_READ_TEXT}) {
        fileHandle_t f = 0;
        EXPECT_EQ(FSH_FOpenFile("w.txt", &f, mode), 5);
        // Zero-filled and larger than the file: the read asks for 8 bytes, gets 5, and the zeros
        // left over end the string for the comparison below.
        char buffer[8] = {};
        EXPECT_EQ(FS_ReadStreamed(buffer, 8, f), 5);
        EXPECT_STREQ(buffer, "ab7-z");
        FS_CloseFile(f);
        EXPECT_EQ(FSH_FOpenFile("nope.txt", &f, mode), -1);
        EXPECT_EQ(f, 0);
        // Without a handle to fill, the call only answers whether the file exists, 1 or 0, instead
        // of giving its length or -1.
        EXPECT_EQ(FSH_FOpenFile("w.txt", nullptr, mode), 1);
        EXPECT_EQ(FSH_FOpenFile("nope.txt", nullptr, mode), 0);
    }
    fileHandle_t f = 0;
    EXPECT_EXIT(FSH_FOpenFile("w.txt", &f, 8), ::testing::ExitedWithCode(1), "FSH_FOpenFile: bad mode");
}

TEST_F(FsFile, TeardownClosesModuleHandles) {
    put("base", "base/x.txt", "x");
    start();
    fileHandle_t kept = 0;
    fileHandle_t module = 0;
    // The order of the two opens matters. kept takes handle 1 and module handle 2, so after the
    // restart the lowest free handle tells what the teardown closed: 2 if only the module's, 1 if
    // both, 3 if neither.
    ASSERT_EQ(FS_FOpenFileRead("x.txt", &kept, 0, 0), 1);
    ASSERT_EQ(FSH_FOpenFile("x.txt", &module, FS_READ), 1);
    stop();
    start();
    fileHandle_t f = 0;
    ASSERT_EQ(FS_FOpenFileRead("x.txt", &f, 0, 0), 1);
    EXPECT_EQ(f, module);  // freed by the teardown; the plain read handle is its owner's
    FS_CloseFile(f);
    // This handle lives on across stop and start, so the test must close it itself.
    FS_CloseFile(kept);
}

// A module may read from any handle it holds, a write or append one too:
// refused with nothing read, the handle still good for writing.
TEST_F(FsFile, ReadingAWriteOrAppendHandleReadsNothing) {
    start();
    Cvar_SetForced("developer", "1");
    // The order of the modes decides the final content. The first three build up "okokok",
    // FS_WRITE_TEXT cuts that back to a single "ok", and the last two appends make it "okokok"
    // again.
    for (const int32_t mode : {FS_WRITE, FS_APPEND, FS_APPEND_SYNC, FS_WRITE_TEXT,
                               FS_APPEND_TEXT_SYNC, FS_APPEND_TEXT}) {
        fileHandle_t f = 0;
        ASSERT_EQ(FSH_FOpenFile("w.txt", &f, mode), 0) << "mode " << mode;
        char buffer[16];
        const std::string out = printed([&] {
            EXPECT_EQ(FS_Read(buffer, sizeof(buffer), f), 0) << "mode " << mode;
            EXPECT_EQ(FS_ReadStreamed(buffer, sizeof(buffer), f), 0) << "mode " << mode;
        });
        EXPECT_NE(out.find("FS_Read: w.txt is open for writing"), std::string::npos) << out;
        EXPECT_EQ(FS_Write("ok", 2, f), 2);
        FS_CloseFile(f);
    }
    Cvar_SetForced("developer", "0");
    EXPECT_EQ(homeFile("w.txt"), "okokok");  // the text write, then two appends
}

// A FIFO (or a folder) under a data name never blocks the reader and is never
// read: no archive, no script, no data file. The alarm ends a hung run.
TEST_F(FsFile, FifosAndFoldersAreNeverOpened) {
    const std::string base = rootPath("base") + "/base";
    fs::create_directories(base + "/folder.cfg");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // They are made before start so that the startup search for archives meets the two .dzk names
    // as well.
    for (const char *name : {"/pipe.cfg", "/pipe.dzk", "/zz.dzk", "/vm/pipe.dzvm"}) {
        fs::create_directories(fs::path(base + name).parent_path());
        ASSERT_EQ(mkfifo((base + name).c_str(), 0600), 0) << name;
    }
    fs::create_directories(rootPath("home"));
    ASSERT_EQ(mkfifo((rootPath("home") + "/sv.cfg").c_str(), 0600), 0);
    alarm(30);
    start();
    // "PIPE.CFG" does not exist in that spelling. It can reach the FIFO only through a match
    // without case, which has to refuse it too.
    for (const char *name : {"pipe.cfg", "PIPE.CFG", "folder.cfg", "vm/pipe.dzvm"}) {
        EXPECT_EQ(readWhole(name), "<missing>") << name;
        EXPECT_EQ(FS_FOpenFileRead(name, nullptr, 0, 0), 0) << name;
        fileHandle_t f = 0;
        EXPECT_EQ(FSH_FOpenFile(name, &f, FS_READ), -1) << name;
        EXPECT_EQ(f, 0) << name;
    }
    // sv.cfg lies directly in the home root, where the FS_SV_ calls look, so this covers a lookup
    // path separate from the loop above.
    fileHandle_t f = 0;
    EXPECT_EQ(FS_SV_FOpenFileRead("sv.cfg", &f), 0);
    EXPECT_EQ(f, 0);
    const std::string out = printed([] { Cmd_RunLine("exec pipe"); });
    EXPECT_NE(out.find("couldn't exec pipe"), std::string::npos) << out;
    // The search path lists no .dzk at all, so neither FIFO was taken for an archive.
    const std::string path = printed([] { Cmd_RunLine("path"); });
    EXPECT_EQ(path.find(".dzk"), std::string::npos) << path;
    // Cancels the pending alarm. Left armed, its signal would kill whatever test the process is
    // running when the 30 seconds are up.
    alarm(0);
}

// A file the hunk cannot hold raises its error and leaves the load depth as
// it was, so the hunk can start again and the temporary memory still drops.
TEST_F(FsFile, ReadTooBigForTheHunkKeepsTheLoadDepth) {
    put("base", "base/big.bin", std::string(64 * 1024, 'b'));
    start();
    ASSERT_TRUE(Hunk_Exists());
    // Fills the hunk until only about 4 KiB are left, far less than the 64 KiB file needs.
    Hunk_Alloc(Hunk_FreeBytes() - 4096, h_low);
    void *buffer = nullptr;
    EXPECT_THROW(FS_ReadFile("big.bin", &buffer), comThrownError_t);
    EXPECT_EQ(buffer, nullptr);
    // FS_LoadStack counts the file buffers handed out and not yet freed. The failed read handed
    // out none, so it must not count.
    EXPECT_EQ(FS_LoadStack(), 0);
    // Drops the filler block, so the same read now has room and succeeds.
    Hunk_Clear();
    EXPECT_EQ(readWhole("big.bin").size(), 64u * 1024);
    EXPECT_EQ(FS_LoadStack(), 0);
}

// The holder gives its buffer back on every way out, hands it on when moved,
// and refuses a file over its cap before reading it.
TEST_F(FsFile, FileBufferHolderFreesOnEveryWayOut) {
    put("base", "base/a.txt", "alpha");
    put("base", "base/b.txt", "beta");
    start();
    {
        fsFileBuffer_t a;
        ASSERT_EQ(a.read("a.txt"), 5);
        fsFileBuffer_t b;
        ASSERT_EQ(b.read("b.txt"), 4);
        EXPECT_EQ(FS_LoadStack(), 2);
        // Moving hands over the buffer without loading or freeing anything, so the depth stays at
        // 2. At the end of the block moved and a free one buffer each, and the emptied b must free
        // nothing, or the depth would not come out at 0.
        fsFileBuffer_t moved = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(b.length(), -1);
        EXPECT_STREQ(moved.text(), "beta");
        EXPECT_EQ(moved.length(), 4);
        EXPECT_EQ(FS_LoadStack(), 2);
    }
    EXPECT_EQ(FS_LoadStack(), 0);
    // The error is thrown while a still holds its buffer. Unwinding destroys a before the handler
    // runs, which brings the depth back to 0.
    try {
        fsFileBuffer_t a;
        a.read("a.txt");
        Com_RaiseError(ERR_DROP, "unwinding through a holder");
    } catch (const comThrownError_t &) {
    }
    EXPECT_EQ(FS_LoadStack(), 0);

    fsFileBuffer_t capped;
    const std::string out = printed([&] { EXPECT_EQ(capped.read("a.txt", 4), -1); });
    EXPECT_NE(out.find("a.txt is too large (5 bytes, at most 4)"), std::string::npos) << out;
    EXPECT_FALSE(capped);
    EXPECT_EQ(FS_LoadStack(), 0);
    // The cap is inclusive: the 5-byte file is refused at 4 and accepted at 5. The refusal above
    // leaves the holder empty but usable.
    EXPECT_EQ(capped.read("a.txt", 5), 5);
    EXPECT_EQ(capped.read("missing.txt"), -1);  // reading again frees the old buffer first
    EXPECT_FALSE(capped);
    EXPECT_EQ(FS_LoadStack(), 0);
}

// "exec" checks a script's size before reading it: a small archive can
// declare a huge script, which is refused without being allocated.
TEST_F(FsFile, ExecRefusesAScriptOverItsCapBeforeReadingIt) {
    // One byte more than 1 MiB, 1,048,577 bytes in all. A run of equal characters deflates to very
    // little, so the archive itself stays small.
    const std::string big((1 << 20) + 1, '\n');
    pak("base", "base/pak0.dzk", {{"huge.cfg", big}}, true);
    start();
    // Equal free space before and after the command shows that the refused script keeps no hunk
    // memory.
    const int32_t freeBefore = Hunk_FreeBytes();
    const std::string out = printed([] { Cmd_RunLine("exec huge"); });
    EXPECT_NE(out.find("huge.cfg is too large"), std::string::npos) << out;
    EXPECT_NE(out.find("couldn't exec huge"), std::string::npos) << out;
    EXPECT_EQ(Hunk_FreeBytes(), freeBefore);
    EXPECT_EQ(FS_LoadStack(), 0);
}

// [SECTION] Reading and seeking

TEST_F(FsFile, ArchiveEntriesReadAndSeekFromTheirStart) {
    const std::string big = FsPattern(70000, 11);
    // Stored and deflated entries take different ways through the reader, so the same checks run
    // on both.
    for (bool deflate : {false, true}) {
        ArchiveWriter w;
        w.add("big.bin", big, deflate);
        w.add("small.txt", "small");
        w.writeTo(rootPath("base") + "/base/pak0.dzk");
        start();
        for (int unique : {0, 1}) {
            fileHandle_t f = 0;
            ASSERT_EQ(FS_FOpenFileRead("big.bin", &f, unique, 0), 70000);
            EXPECT_EQ(readHandle(f, 4096), big);
            // For these handles the origin makes no difference: the offset counts from the start
            // of the entry, and the call returns the new position. The first pass starts at the
            // end of the file, where a true FS_SEEK_CUR by 100 would find nothing to read.
            for (int32_t origin : {FS_SEEK_CUR, FS_SEEK_END, FS_SEEK_SET}) {
                EXPECT_EQ(FS_Seek(f, 100, origin), 100);
                EXPECT_EQ(FS_Tell(f), 100);
                char ten[10];
                ASSERT_EQ(FS_Read(ten, 10, f), 10);
                EXPECT_EQ(std::string(ten, 10), big.substr(100, 10)) << "origin " << origin;
            }
            EXPECT_EQ(FS_Seek(f, 0, FS_SEEK_SET), 0);
            EXPECT_EQ(FS_Tell(f), 0);
            // Leaves 70000 - 65535 = 4465 bytes, which readHandle fetches as four reads of 1000
            // and one of 465.
            EXPECT_EQ(FS_Seek(f, 65535, FS_SEEK_SET), 65535);
            EXPECT_EQ(readHandle(f, 1000), big.substr(65535));
            FS_CloseFile(f);
        }
        fileHandle_t f = 0;
        ASSERT_EQ(FSH_FOpenFile("big.bin", &f, FS_READ), 70000);  // a streamed handle
        EXPECT_EQ(FS_Seek(f, 100, FS_SEEK_CUR), 100);
        char ten[10];
        ASSERT_EQ(FS_ReadStreamed(ten, 10, f), 10);
        EXPECT_EQ(std::string(ten, 10), big.substr(100, 10));
        // The exit happens in the child process, so f is still open in this one and has to be
        // closed below.
        EXPECT_EXIT(FS_Seek(f, 70000, FS_SEEK_SET), ::testing::ExitedWithCode(1),
                    "ZIP FILE FSEEK NOT YET IMPLEMENTED");
        FS_CloseFile(f);
        // The next turn writes another archive under the same name, so the file system is shut
        // down first and opens the new one on start.
        stop();
    }
}

TEST_F(FsFile, PlainFilesSeekByOrigin) {
    put("base", "base/p.txt", "0123456789");
    start();
    fileHandle_t f = 0;
    ASSERT_EQ(FS_FOpenFileRead("p.txt", &f, 0, 0), 10);
    // Plain files do honour the origin, and FS_Seek returns 0 for success instead of the position.
    // The rows build on each other: 4 from the start, 4 + 2 = 6, 10 - 3 = 7 from the end, then
    // back to 0.
    struct { int32_t offset; int32_t origin; int tell; } moves[] = {
        {4, FS_SEEK_SET, 4}, {2, FS_SEEK_CUR, 6}, {-3, FS_SEEK_END, 7}, {0, FS_SEEK_SET, 0},
    };
    for (const auto &m : moves) {
        EXPECT_EQ(FS_Seek(f, m.offset, m.origin), 0);
        EXPECT_EQ(FS_Tell(f), m.tell) << "offset " << m.offset << " origin " << m.origin;
    }
    EXPECT_EQ(FS_HandleFileLength(f), 10);
    EXPECT_EQ(FS_Tell(f), 0);  // the length query keeps the position
    EXPECT_EXIT(FS_Seek(f, 0, 3), ::testing::ExitedWithCode(1), "Bad origin in FS_Seek");
    FS_CloseFile(f);
}

TEST_F(FsFile, WholeFileReads) {
    put("base", "base/empty.cfg", "");
    put("base", "base/text.txt", "some text");
    start();
    void *buffer = nullptr;
    // An empty file is still a success: it gives length 0 and a real buffer holding just the
    // closing zero. That buffer counts as loaded and must be freed like any other.
    ASSERT_EQ(FS_ReadFile("empty.cfg", &buffer), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(static_cast<char *>(buffer)[0], '\0');
    EXPECT_EQ(FS_LoadStack(), 1);
    FS_FreeFile(buffer);
    EXPECT_EQ(FS_LoadStack(), 0);
    // With no buffer pointer the call only reports the length, so there is nothing to free. A
    // missing file gives -1, which keeps it apart from an empty one.
    EXPECT_EQ(FS_ReadFile("text.txt", nullptr), 9);
    EXPECT_EQ(readWhole("text.txt"), "some text");
    EXPECT_EQ(readWhole("missing.txt"), "<missing>");
    EXPECT_EQ(FS_ReadFile("missing.txt", nullptr), -1);
    EXPECT_EQ(FS_CanOpenFile("text.txt"), 1);
    EXPECT_EQ(FS_CanOpenFile("missing.txt"), 0);
    EXPECT_EXIT(FS_ReadFile("", &buffer), ::testing::ExitedWithCode(1), "FS_ReadFile with empty name");
}

// Damaged archive data never comes back as a short success.
TEST_F(FsFile, DamagedArchiveEntryIsAnError) {
    ArchiveWriter w;
    w.add("d.bin", FsPattern(5000, 2));
    std::string bytes = w.finish();
    // A zip local header has 30 fixed bytes, followed by the 5 of the name "d.bin", so this
    // changes byte 1234 of the data. The sizes still agree, and only the checksum can show the
    // damage.
    bytes[30 + 5 + 1234] ^= 0x55;  // inside the stored data
    WriteWholeFile(rootPath("base") + "/base/pak0.dzk", bytes);
    start();
    void *buffer = nullptr;
    EXPECT_THROW(FS_ReadFile("d.bin", &buffer), comThrownError_t);
    EXPECT_NE(std::string(Cvar_TextOf("com_errorMessage")).find("damaged archive entry d.bin"),
              std::string::npos);
    EXPECT_EQ(FS_LoadStack(), 0);
    // The handle went back: the next open gets handle 1.
    fileHandle_t f = 0;
    // Opening still succeeds with the full length, since the damage is noticed only when the data
    // is read.
    ASSERT_EQ(FS_FOpenFileRead("d.bin", &f, 0, 0), 5000);
    EXPECT_EQ(f, 1);
    FS_CloseFile(f);
}

// Two readers of one archive through its shared handle: opening and reading
// the second entry leaves the first reader where it was.
TEST_F(FsFile, AnotherEntryOfTheSameArchiveLeavesASharedReaderAlone) {
    const std::string first = FsPattern(50000, 3);
    const std::string second = FsPattern(30000, 4);
    for (const bool deflate : {false, true}) {
        pak("base", "base/pak0.dzk", {{"first.bin", first}, {"second.bin", second}}, deflate);
        start();
        fileHandle_t a = 0;
        ASSERT_EQ(FS_FOpenFileRead("first.bin", &a, 0, 0), 50000);
        // Stops the first reader 1000 bytes in, so that a lost or moved position would show when
        // the other 49000 bytes are read after the second entry.
        std::string got(1000, '\0');
        ASSERT_EQ(FS_Read(got.data(), 1000, a), 1000);
        fileHandle_t b = 0;
        ASSERT_EQ(FS_FOpenFileRead("second.bin", &b, 0, 0), 30000);
        EXPECT_EQ(readHandle(b, 4096), second);
        EXPECT_EQ(readWhole("second.bin"), second);  // a whole-file read as well
        EXPECT_EQ(FS_Tell(a), 1000);
        got += readHandle(a, 4096);
        EXPECT_EQ(got, first) << (deflate ? "deflated" : "stored");
        FS_CloseFile(b);
        FS_CloseFile(a);
        // With both closed, the next reader goes through the shared handle again.
        fileHandle_t c = 0;
        ASSERT_EQ(FS_FOpenFileRead("second.bin", &c, 0, 0), 30000);
        EXPECT_EQ(readHandle(c, 4096), second);
        FS_CloseFile(c);
        stop();
    }
}

// [SECTION] Writing, the home folder and copies

TEST_F(FsFile, WritesGoBelowTheHomeGameFolder) {
    start();
    // The folders sub and dir do not exist yet; the write creates them.
    FS_WriteFile("sub/dir/out.dat", "data", 4);
    EXPECT_EQ(homeFile("sub/dir/out.dat"), "data");
    EXPECT_EQ(FS_DiskFileExists("sub/dir/out.dat"), 1);
    EXPECT_EQ(readWhole("sub/dir/out.dat"), "data");
    Cvar_SetForced("developer", "1");
    fileHandle_t f = 0;
    const std::string said = printed([&] { f = FS_SV_FOpenFileWrite("top/level.dat"); });
    Cvar_SetForced("developer", "0");
    ASSERT_NE(f, 0);
    // The message names the file written, outside the game folder.
    EXPECT_NE(said.find("writing to: " + rootPath("home") + "/top/level.dat\n"), std::string::npos)
        << said;
    FS_Write("sv", 2, f);
    FS_CloseFile(f);
    EXPECT_EQ(dir.read("home/top/level.dat"), "sv");
    EXPECT_EQ(FS_SV_DiskFileExists("top/level.dat"), 1);
    EXPECT_EQ(FS_SV_DiskFileExists("TOP/Level.DAT"), 1);  // loose names match without case
}

TEST_F(FsFile, AnEmptyHomePathTakesNoWrites) {
    setRoots();
    // Blanked after setRoots has set the roots and before startup reads them, which is why
    // FS_Startup is called here directly.
    Cvar_SetForced("fs_homepath", "");
    {
        PrintCapture quiet;
        FS_Startup("base");
    }
    const std::string out = printed([] {
        EXPECT_EQ(FS_FOpenFileWrite("x.txt"), 0);
        EXPECT_EQ(FS_SV_FOpenFileWrite("x.txt"), 0);
        EXPECT_EQ(FS_SV_DiskFileExists("etc/passwd"), 0);  // not "/etc/passwd"
    });
    EXPECT_NE(out.find("no home path"), std::string::npos) << out;
    const std::string path = printed([] { Cmd_RunLine("path"); });
    // An empty home path joined with "/" and the game folder would give "/base", so that line must
    // not be in the list.
    EXPECT_EQ(path.find("\n/base\n"), std::string::npos) << "the file-system root is searched:\n" << path;
}

TEST_F(FsFile, ServerReadsTryHomeThenBaseThenCd) {
    put("cd", "only_cd.dat", "cd");
    put("base", "both.dat", "base");
    put("home", "both.dat", "home");
    start();
    // only_cd.dat is found only after home and base have been tried, while both.dat must come from
    // home although base has one too. The contents differ in text, so each names its root, and
    // their lengths are the expected results.
    struct { const char *name; const char *content; } cases[] = {
        {"only_cd.dat", "cd"}, {"both.dat", "home"},
    };
    for (const auto &c : cases) {
        fileHandle_t f = 0;
        ASSERT_EQ(FS_SV_FOpenFileRead(c.name, &f), int32_t(strlen(c.content))) << c.name;
        EXPECT_EQ(readHandle(f, 64), c.content) << c.name;
        FS_CloseFile(f);
    }
    // Starts at a value other than 0, so the check below proves that a failed open clears the
    // handle.
    fileHandle_t f = 7;
    EXPECT_EQ(FS_SV_FOpenFileRead("none.dat", &f), 0);
    EXPECT_EQ(f, 0);
}

TEST_F(FsFile, CopyFilesBringsCdFilesToTheBasePath) {
    put("cd", "base/c.txt", "from cd");
    Cvar_SetForced("fs_copyfiles", "1");
    start();
    const std::string out = printed([&] { EXPECT_EQ(readWhole("c.txt"), "from cd"); });
    EXPECT_NE(out.find("copy "), std::string::npos) << out;
    // The first "base" is the root folder and the second the game folder inside it. Reading the
    // file once was enough to leave the copy there.
    EXPECT_EQ(dir.read("base/base/c.txt"), "from cd");
}

TEST_F(FsFile, NativeLibraryNamesAreNeverWritten) {
    put("home", "base/ok.txt", "ok");
    start();
    // Mixed case and several platforms' extensions: the check must go by the ending, whatever its
    // case and whatever system the test runs on.
    const char *names[] = {"vm/dozive_gamex86_64.so", "A.DLL", "b.Exe", "c.dylib", "dozive_uix86_64.SO"};
    for (const char *name : names) {
        const std::string out = printed([&] {
            fileHandle_t f = 0;
            EXPECT_EQ(FS_FOpenFileWrite(name), 0) << name;
            EXPECT_EQ(FS_FOpenFileAppend(name), 0) << name;
            EXPECT_EQ(FS_SV_FOpenFileWrite(name), 0) << name;
            EXPECT_EQ(FSH_FOpenFile(name, &f, FS_WRITE), -1) << name;
            EXPECT_EQ(f, 0) << name;
            FS_WriteFile(name, "x", 1);
            EXPECT_NE(FS_Rename("ok.txt", name), 0) << name;
            // This call gives no result to test, so the surviving ok.txt below stands as proof.
            // Its source starts with "base/" because the FS_SV_ names count from the home root.
            FS_SV_Rename("base/ok.txt", name);
        });
        EXPECT_NE(out.find("refusing to write native library"), std::string::npos) << name;
    }
    EXPECT_EQ(homeFile("ok.txt"), "ok");
    size_t files = 0;
    // Counts the regular files under all the roots. Only ok.txt may be there, so no refused call
    // left even an empty file behind.
    for (const auto &e : fs::recursive_directory_iterator(dir.path())) {
        files += e.is_regular_file();
    }
    EXPECT_EQ(files, 1u);
}

// [SECTION] Renames

TEST_F(FsFile, RenamesMoveWithinTheHomeFolder) {
    put("home", "base/a.txt", "a");
    put("home", "b.txt", "b");
    start();
    EXPECT_EQ(FS_Rename("a.txt", "moved/a2.txt"), 0);  // copy and delete when the folder is new
    EXPECT_EQ(homeFile("moved/a2.txt"), "a");
    EXPECT_FALSE(dir.exists("home/base/a.txt"));
    FS_SV_Rename("b.txt", "b2.txt");
    EXPECT_EQ(dir.read("home/b2.txt"), "b");
    EXPECT_FALSE(dir.exists("home/b.txt"));
}

// A rename whose copy cannot complete keeps its source.
TEST_F(FsFile, FailedRenameKeepsTheSource) {
    put("home", "base/a.txt", "a");
    // Makes "target" a folder with something in it, so a file can neither be renamed nor copied
    // onto that name.
    put("home", "base/target/inner.txt", "occupied");
    start();
    PrintCapture quiet;
    EXPECT_NE(FS_Rename("a.txt", "target"), 0);
    EXPECT_EQ(homeFile("a.txt"), "a");
    EXPECT_NE(FS_Rename("absent.txt", "x.txt"), 0);
}

TEST_F(FsFile, RenameAcrossFileSystemsCopiesAndDeletes) {
    struct stat tmpStat, shmStat;
    // The test means something only when /dev/shm is on another device than the test folder, as a
    // plain rename cannot cross devices and the copy has to step in.
    if (stat(dir.path().c_str(), &tmpStat) != 0 || stat("/dev/shm", &shmStat) != 0 ||
        tmpStat.st_dev == shmStat.st_dev) {
        GTEST_SKIP() << "no second file system to rename onto";
    }
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char other[] = "/dev/shm/dozive-fs-XXXXXX";
    ASSERT_NE(mkdtemp(other), nullptr);
    put("home", "base/a.txt", "across");
    fs::create_directories(rootPath("home") + "/base");
    // The link makes the target look like a folder inside home while its files land on the other
    // file system.
    fs::create_directory_symlink(other, rootPath("home") + "/base/elsewhere");
    start();
    PrintCapture quiet;
    EXPECT_EQ(FS_Rename("a.txt", "elsewhere/a.txt"), 0);
    EXPECT_EQ(ReadWholeFile(std::string(other) + "/a.txt"), "across");
    EXPECT_FALSE(dir.exists("home/base/a.txt"));
    // This folder lies outside the test's own tree, so it is removed here by hand.
    fs::remove_all(other);
}
