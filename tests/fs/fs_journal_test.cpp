#include "fs/files.h"

#include "core/cvar.h"
#include "core/events.h"
#include "tests/support/game_roots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {
class FsJournal : public GameRootsTest {
protected:
    void TearDown() override {
        Com_CloseJournal();
        Cvar_SetForced("journal", "0");
        GameRootsTest::TearDown();
    }
};
}  // namespace

// Configuration reads are recorded while the journal records and answered
// from it, without the disk, while it replays.
TEST_F(FsJournal, RecordsAndReplaysConfigReads) {
    put("base", "base/a.cfg", "hello");
    put("base", "base/b.txt", "not journaled");
    start();
    PrintCapture quiet;
    Cvar_Get("journal", "0", CVAR_INIT);
    Cvar_SetForced("journal", "1");
    Com_InitJournal();
    ASSERT_EQ(Com_JournalMode(), JOURNAL_RECORD);
    expectReads({{"a.cfg", "hello"}, {"missing.cfg", "<missing>"}, {"b.txt", "not journaled"}});
    EXPECT_EQ(FS_ReadFile("a.cfg", nullptr), 5);
    Com_CloseJournal();  // the recording takes its final names
    const std::string expected = std::string("\5\0\0\0hello", 9) + std::string(4, '\0') +
                                 std::string("\5\0\0\0", 4);
    EXPECT_EQ(dir.read("home/base/journaldata.dat"), expected);

    std::filesystem::remove(rootPath("base") + "/base/a.cfg");
    put("base", "base/missing.cfg", "now present");
    Cvar_SetForced("journal", "2");
    Com_InitJournal();
    ASSERT_EQ(Com_JournalMode(), JOURNAL_REPLAY);
    expectReads({{"a.cfg", "hello"}, {"missing.cfg", "<missing>"}});
    EXPECT_EQ(FS_ReadFile("a.cfg", nullptr), 5);
    EXPECT_EQ(readWhole("a.cfg"), "<missing>");  // past the end of the journal
}

// A recorded length larger than the journal itself is a damaged journal.
TEST_F(FsJournal, OverlongRecordedLengthIsFatal) {
    put("home", "base/journal.dat", "");
    put("home", "base/journaldata.dat", std::string("\xff\xff\xff\x7f", 4) + "abc");
    start();
    Cvar_Get("journal", "0", CVAR_INIT);
    Cvar_SetForced("journal", "2");
    Com_InitJournal();
    ASSERT_EQ(Com_JournalMode(), JOURNAL_REPLAY);
    void *buffer = nullptr;
    EXPECT_EXIT(FS_ReadFile("x.cfg", &buffer), ::testing::ExitedWithCode(1), "Read from journalDataFile failed");
}
