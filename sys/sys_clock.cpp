// The millisecond clock.
#include "sys/sys.h"

#include <ctime>

static bool clockBaseSet;
static int64_t clockBase;
static sysRawClock_t rawClockSource;

static int64_t Sys_MonotonicMilliseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Sys_SetRawClockSource(sysRawClock_t source) {
    rawClockSource = source;
}

int32_t Sys_ClockMilliseconds(int32_t raw) {
    const int64_t now = rawClockSource ? rawClockSource() : Sys_MonotonicMilliseconds();
    if (!clockBaseSet) {
        clockBase = now;
        clockBaseSet = true;
    }
    // Only the low byte of the flag counts, as callers pass byte-sized flags.
    if (raw & 0xFF) {
        return int32_t(uint32_t(now));  // wraps like the 32-bit system timer
    }
    return int32_t(now - clockBase);
}

// The calendar time for the modules.
int32_t Com_LocalTime(comLocalTime_t *out) {
    const time_t now = time(nullptr);
    if (out) {
        tm local;
        localtime_r(&now, &local);
        out->sec = local.tm_sec;
        out->min = local.tm_min;
        out->hour = local.tm_hour;
        out->mday = local.tm_mday;
        out->mon = local.tm_mon;
        out->year = local.tm_year;
        out->wday = local.tm_wday;
        out->yday = local.tm_yday;
        out->isdst = local.tm_isdst;
    }
    return int32_t(now);
}
