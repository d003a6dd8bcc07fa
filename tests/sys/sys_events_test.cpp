/*
 * Puts events into the system queue with Sys_QueEvent and checks what Sys_GetNextEvent hands back,
 * oldest first. The queue outlives a single test, so the fixture drains it before and after each
 * one. The overflow tests queue more than 256 events, then tell from the first survivor and the
 * printed messages how many were lost.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/events.h"
#include "core/zone.h"
#include "sys/sys.h"
#include "tests/support/console_capture.h"
#include "tests/support/event_helpers.h"

namespace {

class SysEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        EventTest_DrainSystemQueue();
    }
    void TearDown() override { EventTest_DrainSystemQueue(); }
};

TEST_F(SysEventsTest, EmptyQueueGivesTheEmptyEventWithTheRawClock) {
    systemEvent_t event = Sys_GetNextEvent();
    EXPECT_EQ(event.type, SE_NONE);
    EXPECT_EQ(event.data, nullptr);
    EXPECT_EQ(event.dataLength, 0);
    // Read after the event was made, so the difference cannot be negative; 1000 ms leaves room for
    // a slow machine.
    const int32_t raw = Sys_ClockMilliseconds(1);
    EXPECT_LE(raw - event.time, 1000);
    EXPECT_GE(raw - event.time, 0);
}

TEST_F(SysEventsTest, FullSystemQueueDropsTheOldestWithAMessageEach) {
    PrintCapture capture;
    for (int i = 0; i < 300; ++i) {
        Sys_QueEvent(1000 + i, SE_KEY, i, 1, 0, nullptr);
    }
    int32_t length;
    void *data = EventTest_Text("echo kept", &length);
    Sys_QueEvent(0, SE_CONSOLE, 0, 0, length, data);  // pushes out one more; its data is freed
    std::string expected;
    // 301 events went in and 256 fit, so keys 0 to 44 are gone and key 45, time 1045, comes first.
    for (int i = 0; i < 45; ++i) {
        expected += "Sys_QueEvent: overflow\n";
    }
    EXPECT_EQ(capture.take(), expected);
    systemEvent_t first = Sys_GetNextEvent();
    EXPECT_EQ(first.type, SE_KEY);
    EXPECT_EQ(first.value, 45);
    EXPECT_EQ(first.time, 1045);
}

TEST_F(SysEventsTest, OverflowOnAnotherThreadIsSettledByTheReader) {
    std::thread producer([] {
        for (int i = 0; i < 300; ++i) {
            int32_t length;
            void *data = EventTest_Text("echo from thread", &length);
            Sys_QueEvent(0, SE_CONSOLE, i, 0, length, data);
        }
    });
    // Joining first settles the count: 300 - 256 = 44 dropped. The capture starts after it, so the
    // messages counted are those printed by the read below.
    producer.join();
    PrintCapture capture;
    systemEvent_t first = Sys_GetNextEvent();
    EXPECT_EQ(first.value, 44);
    Z_Free(first.data);
    const std::string text = capture.take();
    size_t messages = 0;
    for (size_t at = text.find("overflow"); at != std::string::npos; at = text.find("overflow", at + 1)) {
        ++messages;
    }
    EXPECT_EQ(messages, 44u);
    // The 44 dropped lines were freed on this thread; the leak checker of the
    // test build reports any that were not.
}

TEST_F(SysEventsTest, DataLengthIsZeroWithoutData) {
    Sys_QueEvent(5, SE_PACKET, 0, 0, 100, nullptr);
    int32_t length;
    Sys_QueEvent(6, SE_CONSOLE, 0, 0, -3, EventTest_Text("x", &length));
    systemEvent_t first = Sys_GetNextEvent();
    EXPECT_EQ(first.dataLength, 0);
    systemEvent_t second = Sys_GetNextEvent();
    EXPECT_EQ(second.dataLength, 0);
    // A length of 0 still comes with its data pointer, which the reader has to free.
    Z_Free(second.data);
}

}  // namespace
