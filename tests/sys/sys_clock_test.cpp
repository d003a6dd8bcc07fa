// The millisecond clock: relative to its first reading, raw on request, and
// only the low byte of the flag counts.
#include "sys/sys.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {
int64_t fakeNow;
int64_t FakeClock() {
    return fakeNow;
}
}  // namespace

TEST(ClockMilliseconds, FlagLowByteChoosesRawOrRelative) {
    Sys_ClockMilliseconds(0);  // the base is fixed by the real clock here
    Sys_SetRawClockSource(FakeClock);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    fakeNow = int64_t(ts.tv_sec) * 1000 + 5000;  // near the real base: no wrap
    const int32_t relative = Sys_ClockMilliseconds(0);
    fakeNow += 250;
    EXPECT_EQ(Sys_ClockMilliseconds(0), relative + 250);
    struct {
        int32_t flag;
        bool raw;
    } cases[] = {{1, true}, {0xFF, true}, {0x101, true}, {256, false}, {0x7F00, false}, {-256, false}};
    for (const auto &c : cases) {
        const int32_t expected = c.raw ? int32_t(fakeNow) : relative + 250;
        EXPECT_EQ(Sys_ClockMilliseconds(c.flag), expected) << "flag " << c.flag;
    }
    // The raw reading wraps like a 32-bit system timer.
    fakeNow = (int64_t(1) << 32) + 7;
    EXPECT_EQ(Sys_ClockMilliseconds(1), 7);
    Sys_SetRawClockSource(nullptr);
}
