#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/events.h"
#include "fs/files.h"
#include "tests/support/event_helpers.h"
#include "tests/support/game_roots.h"

namespace {

class JournalTest : public GameRootsTest {
protected:
    void SetUp() override {
        GameRootsTest::SetUp();
        start();
        Cbuf_Startup();
        Com_ClearEventQueue();
        EventTest_DrainSystemQueue();
        Cvar_Get("journal", "0", CVAR_INIT);
    }
    void TearDown() override {
        Com_CloseJournal();
        Cvar_SetForced("journal", "0");
        EventTest_DrainSystemQueue();
        Com_ClearEventQueue();
        Cbuf_Startup();
        GameRootsTest::TearDown();
    }
    std::string initJournal(const char *mode) {
        Cvar_SetForced("journal", mode);
        return printed([] { Com_InitJournal(); });
    }
    static void QueueLine(const char *text) {
        int32_t length;
        void *data = EventTest_Text(text, &length);
        Sys_QueEvent(0, SE_CONSOLE, 0, 0, length, data);
    }
    // One frame as the frame loop runs it: the events, then the buffer.
    // Returns the frame time and appends what was printed.
    static int32_t Frame(std::string *out) {
        PrintCapture capture;
        const int32_t time = Com_EventLoop();
        Cbuf_RunCommands();
        *out += capture.take();
        return time;
    }
    int fileMode(const std::string &relative) {
        struct stat st {};
        return stat(dir.file(relative).c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }
};

TEST_F(JournalTest, RecordedRunReplaysToTheSameOutputAndFrameTimes) {
    put("home", "base/script.cfg", "echo from script\r\n");
    EXPECT_EQ(initJournal("1"), "Journaling events\n");
    EXPECT_EQ(Com_JournalMode(), JOURNAL_RECORD);
    std::string recorded;
    std::vector<int32_t> recordedTimes;
    QueueLine("echo first");
    recordedTimes.push_back(Frame(&recorded));
    QueueLine("/exec script");
    QueueLine("echo second");
    recordedTimes.push_back(Frame(&recorded));
    recordedTimes.push_back(Frame(&recorded));  // an empty frame is recorded too
    Com_CloseJournal();
    EXPECT_EQ(recorded, "first \nexecing script\nfrom script \nsecond \n");

    // 6 records (3 lines, 3 empty events) and the three lines with terminators.
    const std::string journal = dir.read("home/base/journal.dat");
    EXPECT_EQ(journal.size(), size_t(6 * JOURNAL_RECORD_BYTES + 11 + 13 + 12));
    EXPECT_FALSE(dir.exists("home/base/journal.dat.tmp"));
    EXPECT_EQ(fileMode("home/base/journal.dat"), 0600);
    EXPECT_EQ(fileMode("home/base/journaldata.dat"), 0600);

    // The replay reads neither the disk nor the system queue.
    std::remove(dir.file("home/base/script.cfg").c_str());
    QueueLine("echo not replayed");
    EXPECT_EQ(initJournal("2"), "Replaying journaled events\n");
    std::string replayed;
    std::vector<int32_t> replayedTimes;
    for (size_t i = 0; i < recordedTimes.size(); ++i) {
        replayedTimes.push_back(Frame(&replayed));
    }
    EXPECT_EQ(replayed, recorded);
    EXPECT_EQ(replayedTimes, recordedTimes);
    EXPECT_EXIT(Com_EventLoop(), ::testing::ExitedWithCode(1), "Error reading from journal file");
}

// A recording replaces an older journal from its start and is on disk record
// by record: a run that crashes leaves what it recorded, never the journal
// of a previous session.
TEST_F(JournalTest, RecordsReachTheDiskAsTheyAreWritten) {
    put("home", "base/journal.dat", std::string(10 * JOURNAL_RECORD_BYTES, 'o'));
    put("home", "base/journaldata.dat", "older session");
    EXPECT_EQ(initJournal("1"), "Journaling events\n");
    EXPECT_EQ(dir.read("home/base/journal.dat"), "") << "the older journal is gone at once";
    EXPECT_EQ(dir.read("home/base/journaldata.dat"), "");
    QueueLine("echo kept");
    std::string out;
    Frame(&out);
    // Still open, as in a run that is about to crash.
    EXPECT_EQ(dir.read("home/base/journal.dat").size(), size_t(2 * JOURNAL_RECORD_BYTES + 10));
    put("home", "base/script.cfg", "echo script\n");
    QueueLine("exec script");
    Frame(&out);
    EXPECT_GT(dir.read("home/base/journaldata.dat").size(), 4u) << "the script read is on disk too";
}

TEST_F(JournalTest, MissingJournalFilesSwitchItOff) {
    EXPECT_EQ(initJournal("2"), "Replaying journaled events\nCouldn't open journal files\n");
    EXPECT_STREQ(Cvar_TextOf("journal"), "0");
    EXPECT_EQ(Com_JournalMode(), JOURNAL_OFF);
    EXPECT_EQ(Com_JournalDataFile(), 0);
    QueueLine("echo unjournaled");
    std::string out;
    Frame(&out);
    EXPECT_EQ(out, "unjournaled \n");
}

TEST_F(JournalTest, CorruptRecordLengthIsFatal) {
    std::string record(JOURNAL_RECORD_BYTES, '\0');
    record[4] = SE_CONSOLE;
    record[16] = '\xff';  // a data length of 255 + ... with the top byte set: negative
    record[19] = '\xff';
    put("home", "base/journal.dat", record);
    put("home", "base/journaldata.dat", "");
    EXPECT_EQ(initJournal("2"), "Replaying journaled events\n");
    EXPECT_EXIT(Com_EventLoop(), ::testing::ExitedWithCode(1), "Error reading from journal file");
}

}  // namespace
