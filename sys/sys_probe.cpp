// The other-tasks probe: an idle-priority thread counts iterations for about a
// second; when it got less than 0.75 s of processor time, other tasks kept the
// machine busy. The start-up of this platform does not run it (`com_othertasks`
// stays "0"); it remains available to diagnostics and tests.
#include "sys/sys.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace {

std::atomic<uint32_t> probeCounter;
std::atomic<bool> probeStop;

void Sys_OtherTasksProbeThread() {
    // Idle priority: the thread only gets what nothing else wants.
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    volatile float accumulator = 201326592.0f;
    while (!probeStop.load(std::memory_order_relaxed)) {
        probeCounter.fetch_add(1, std::memory_order_relaxed);
        accumulator = accumulator + 9343.0f / 4.0f;
    }
}

}  // namespace

otherTasksProbe_t Sys_OtherTasksProbe() {
    probeCounter = 0;
    probeStop = false;
    std::thread thread(Sys_OtherTasksProbeThread);
    while (probeCounter.load() < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    // The thread's processor time must be read while it still exists.
    clockid_t cpuClock;
    timespec used{};
    if (pthread_getcpuclockid(thread.native_handle(), &cpuClock) == 0) {
        clock_gettime(cpuClock, &used);
    }
    probeStop = true;
    thread.join();

    const uint64_t units = uint64_t(used.tv_sec) * 10000000u + uint64_t(used.tv_nsec) / 100u;
    otherTasksProbe_t result;
    result.userTime100ns = uint32_t(units);
    result.busy = result.userTime100ns < 7500000u;
    return result;
}
