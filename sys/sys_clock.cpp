// The millisecond clock.
#include "sys/sys.h"

#include <ctime>

static bool clockBaseSet;
static int64_t clockBase;

static int64_t Sys_RawMilliseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int32_t Sys_ClockMilliseconds(int32_t raw) {
    const int64_t now = Sys_RawMilliseconds();
    if (!clockBaseSet) {
        clockBase = now;
        clockBaseSet = true;
    }
    if (raw & 0xFF) {
        return int32_t(uint32_t(now));  // wraps like the 32-bit system timer
    }
    return int32_t(now - clockBase);
}
