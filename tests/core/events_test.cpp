/*
 * Feeds hand-built events into the system queue or the pushed-event ring, runs the event loop or
 * the event clock, and judges the result by printed text, by what the command buffer then runs and
 * by zone byte counts. The fixture empties both event stores around each test, because they are
 * process-wide and a leftover event would show up in the next test. Event data is allocated under
 * TAG_EVENT and handed over with the event, so the tests don't free it themselves. The last test
 * needs no queue: it encodes and decodes journal records directly.
 */
#include "core/events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "sys/sys.h"
#include "tests/support/console_capture.h"
#include "tests/support/event_helpers.h"

namespace {

void QueueConsoleLine(const char *text) {
    int32_t length;
    void *data = EventTest_Text(text, &length);
    Sys_QueEvent(0, SE_CONSOLE, 0, 0, length, data);
}

// The argument counts payload only. The sender address is added in front, so QueuePacket(0) is
// still a complete packet that holds just an address.
void QueuePacket(int32_t bytes) {
    const int32_t length = EVENT_PACKET_ADDRESS_BYTES + bytes;
    Sys_QueEvent(0, SE_PACKET, 0, 0, length, Z_Malloc(length, TAG_EVENT, true));
}

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        Cbuf_Startup();
        Com_ClearEventQueue();
        EventTest_DrainSystemQueue();
        Cvar_Get("com_dropsim", "0", CVAR_CHEAT);
        // The packet test leaves com_dropsim at 1. Without this reset, later tests in the same
        // process would lose their packets.
        Cvar_SetForced("com_dropsim", "0");
    }
    void TearDown() override {
        EventTest_DrainSystemQueue();
        Com_ClearEventQueue();
        Cbuf_Startup();
    }
    // The capture opens after the event loop has run, so the returned text comes from the buffered
    // commands alone.
    static std::string RunBuffer() {
        PrintCapture capture;
        Cbuf_RunCommands();
        return capture.take();
    }
};

TEST_F(EventsTest, ConsoleLinesReachTheCommandBufferWithoutALeadingSlash) {
    QueueConsoleLine("/echo slash");
    QueueConsoleLine("\\echo backslash");
    QueueConsoleLine("echo plain");
    Sys_QueEvent(0, SE_KEY, 13, 1, 0, nullptr);  // client input: not routed yet
    // Read before the loop runs, so a frame time below it would mean the loop returned a stale
    // clock.
    const int32_t before = Sys_ClockMilliseconds(1);
    const int32_t frameTime = Com_EventLoop();
    EXPECT_GE(frameTime, before);
    // The space before each line break is echo's own output: it follows the printed argument.
    EXPECT_EQ(RunBuffer(), "slash \nbackslash \nplain \n");
}

TEST_F(EventsTest, ConsoleLineWithoutTerminatorIsDropped) {
    // The four bytes are filled completely by "echo", which leaves no room for the closing zero
    // that a console event must carry.
    void *data = Z_Malloc(4, TAG_EVENT, false);
    memcpy(data, "echo", 4);
    Sys_QueEvent(0, SE_CONSOLE, 0, 0, 4, data);
    PrintCapture capture;
    Com_EventLoop();
    EXPECT_NE(capture.take().find("without terminator"), std::string::npos);
    EXPECT_EQ(Cbuf_Length(), 0);
}

TEST_F(EventsTest, PacketsAreCheckedAndTheirMemoryReleased) {
    PrintCapture capture;
    // The limit applies to the payload without the address and is inclusive: one byte over is
    // reported, while the exact capacity and an empty payload further down pass silently.
    QueuePacket(EVENT_PACKET_CAPACITY + 1);
    Com_EventLoop();
    EXPECT_EQ(capture.take(), "Com_EventLoop: oversize packet\n");
    QueuePacket(EVENT_PACKET_CAPACITY);
    QueuePacket(0);
    Com_EventLoop();
    EXPECT_EQ(capture.take(), "");
    Sys_QueEvent(0, SE_PACKET, 0, 0, EVENT_PACKET_ADDRESS_BYTES - 1,
                 Z_Malloc(EVENT_PACKET_ADDRESS_BYTES - 1, TAG_EVENT, true));
    Com_EventLoop();
    EXPECT_NE(capture.take().find("without sender address"), std::string::npos);

    // Simulated loss 1 drops every packet before any check.
    Cvar_SetForced("com_dropsim", "1");
    // The same oversize packet printed a message above. Silence now shows that the loss comes
    // before the size check.
    QueuePacket(EVENT_PACKET_CAPACITY + 1);
    Com_EventLoop();
    EXPECT_EQ(capture.take(), "");
}

// A damaged journal can give an empty event data; ending the loop or the
// clock with it must still release it.
TEST_F(EventsTest, EmptyEventWithDataReleasesIt) {
    const int32_t before = Z_TagBytes(TAG_EVENT);
    Sys_QueEvent(0, SE_NONE, 0, 0, 16, Z_Malloc(16, TAG_EVENT, true));
    Com_EventLoop();
    Sys_QueEvent(0, SE_NONE, 0, 0, 16, Z_Malloc(16, TAG_EVENT, true));
    Com_EventClock();
    EXPECT_EQ(Z_TagBytes(TAG_EVENT), before);
}

TEST_F(EventsTest, BadEventTypeIsFatal) {
    // EXPECT_EXIT runs the loop in a child process, so in this process the event stays queued
    // until TearDown drains it.
    Sys_QueEvent(0, 7, 0, 0, 0, nullptr);
    EXPECT_EXIT(Com_EventLoop(), ::testing::ExitedWithCode(1), "Com_EventLoop: bad event type 7");
}

TEST_F(EventsTest, EventClockKeepsTheEventsItReadsInOrder) {
    QueueConsoleLine("echo one");
    QueueConsoleLine("echo two");
    // The clock has to read past both queued lines to get a time. It must put them back ahead of
    // anything queued later, or "three" would run too early.
    const int32_t clock = Com_EventClock();
    EXPECT_GE(Sys_ClockMilliseconds(1) - clock, 0);
    QueueConsoleLine("echo three");
    Com_EventLoop();
    EXPECT_EQ(RunBuffer(), "one \ntwo \nthree \n");
}

TEST_F(EventsTest, PushedRingWarnsOncePerOverflowRun) {
    PrintCapture capture;
    systemEvent_t key{};
    key.type = SE_KEY;
    // Five pushes more than the ring has slots. The oldest values, 0 to 4, are lost, so the next
    // event read is 5, and the five losses share one warning.
    for (int i = 0; i < COM_PUSHED_EVENT_RING_SIZE + 5; ++i) {
        key.value = i;
        Com_PushEvent(&key);
    }
    EXPECT_EQ(capture.take(), "WARNING: Com_PushEvent overflow\n");
    EXPECT_EQ(Com_NextEvent().value, 5);
    key.value = -1;
    Com_PushEvent(&key);  // finds room: the next overflow warns again
    Com_PushEvent(&key);
    EXPECT_EQ(capture.take(), "WARNING: Com_PushEvent overflow\n");

    // A dropped pushed event's data is freed.
    systemEvent_t line{};
    line.type = SE_CONSOLE;
    line.data = EventTest_Text("echo dropped", &line.dataLength);
    Com_PushEvent(&line);
    // As many pushes as the ring has slots force out everything older, including the console line
    // just pushed.
    for (int i = 0; i < COM_PUSHED_EVENT_RING_SIZE; ++i) {
        Com_PushEvent(&key);
    }
    Com_ClearEventQueue();
    EXPECT_EQ(Com_NextEvent().type, SE_NONE);
}

TEST_F(EventsTest, JournalRecordIsTwentyFourLittleEndianBytes) {
    int dummy = 0;
    systemEvent_t event{};
    event.time = 0x01020304;
    event.type = SE_CONSOLE;
    event.value = -2;
    event.value2 = 7;
    event.dataLength = 300;
    // The pointer only has to be non-null for the length to be written. Its value never reaches
    // the record: the last four bytes are expected to be zero.
    event.data = &dummy;
    uint8_t record[JOURNAL_RECORD_BYTES];
    Com_JournalEncodeRecord(&event, record);
    // Six 4-byte fields, lowest byte first: 300 is 44 + 1 * 256, and -2 becomes FE FF FF FF.
    const uint8_t expected[JOURNAL_RECORD_BYTES] = {4, 3, 2, 1, 5, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF,
                                                    7, 0, 0, 0, 44, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(record, expected, sizeof(record)), 0);
    systemEvent_t back;
    ASSERT_TRUE(Com_JournalDecodeRecord(record, &back));
    EXPECT_EQ(back.time, event.time);
    EXPECT_EQ(back.type, event.type);
    EXPECT_EQ(back.value, event.value);
    EXPECT_EQ(back.value2, event.value2);
    EXPECT_EQ(back.dataLength, 300);
    EXPECT_EQ(back.data, nullptr);

    event.data = nullptr;  // no data: the length is written as 0
    Com_JournalEncodeRecord(&event, record);
    ASSERT_TRUE(Com_JournalDecodeRecord(record, &back));
    EXPECT_EQ(back.dataLength, 0);

    // A replayed length outside what an event can carry is refused.
    for (int32_t length : {-1, JOURNAL_MAX_EVENT_DATA + 1, int32_t(0x7FFFFFFF)}) {
        const uint32_t v = uint32_t(length);
        for (int i = 0; i < 4; ++i) {
            // The length is the fifth field, at bytes 16 to 19. The rest of the record stays
            // valid, so only the length can cause the refusal.
            record[16 + i] = uint8_t(v >> (8 * i));
        }
        EXPECT_FALSE(Com_JournalDecodeRecord(record, &back)) << length;
    }
}

}  // namespace
