// Zone and hunk allocation against the system allocator, in the same run,
// and the zone's mixed-size pattern against the allocators of the field:
// glibc malloc, jemalloc and mimalloc.
//
// jemalloc and mimalloc take over malloc for a whole process when linked, so
// neither is linked here. mimalloc is opened privately (RTLD_LOCAL) and called
// through mi_malloc / mi_free; jemalloc cannot be opened that way (it needs
// static thread-local storage), so this program runs itself again with
// jemalloc preloaded, times the same pattern through malloc / free there, and
// reports that time as BM_JemallocMallocFree.
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"

#include "bench/bench_ratio.h"
#include "tests/support/service_start.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

void StartServices() {
    Services_Once([] {
        Services_StartCore();
        Cvar_Get("dedicated", "1", CVAR_LATCH);
        Cvar_SetForced("com_hunkMegs", "256");
        Services_StartHunk();
    });
}

// Mixed sizes, as the cvars, commands and file names of a real run request.
std::vector<int> MixedSizes() {
    std::mt19937 rng(1234);
    std::vector<int> sizes(1024);
    for (int &s : sizes) {
        const int bucket = int(rng() % 10);
        s = bucket < 6 ? 8 + int(rng() % 56) : bucket < 9 ? 64 + int(rng() % 960) : 1024 + int(rng() % 15360);
    }
    return sizes;
}

// One round of the pattern: 64 blocks of the next sizes taken, then all given back.
template <typename Alloc, typename Release>
inline void MixedRound(const std::vector<int> &sizes, std::vector<void *> &live, size_t &i, Alloc alloc,
                       Release release) {
    for (void *&slot : live) {
        slot = alloc(sizes[i++ & 1023]);
        benchmark::DoNotOptimize(slot);
    }
    for (void *slot : live) {
        release(slot);
    }
}

template <typename Alloc, typename Release>
void RunMixed(benchmark::State &state, Alloc alloc, Release release) {
    const std::vector<int> sizes = MixedSizes();
    std::vector<void *> live(64);
    size_t i = 0;
    for (auto _ : state) {
        MixedRound(sizes, live, i, alloc, release);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(live.size()));
}

void BM_ZoneMallocFree(benchmark::State &state) {
    StartServices();
    RunMixed(
        state, [](int size) { return Z_Malloc(size, TAG_GENERAL, false); }, [](void *p) { Z_Free(p); });
}
BENCHMARK(BM_ZoneMallocFree);

void BM_MallocFreeBaseline(benchmark::State &state) {
    RunMixed(
        state, [](int size) { return malloc(size_t(size)); }, [](void *p) { free(p); });
}
BENCHMARK(BM_MallocFreeBaseline);

#ifdef BENCH_MIMALLOC_PATH
using mimallocAlloc_t = void *(*)(size_t);
using mimallocFree_t = void (*)(void *);
mimallocAlloc_t mimallocAlloc;
mimallocFree_t mimallocFree;

void BM_MimallocMallocFree(benchmark::State &state) {
    if (!mimallocAlloc) {
        void *library = dlopen(BENCH_MIMALLOC_PATH, RTLD_NOW | RTLD_LOCAL);
        mimallocAlloc = library ? reinterpret_cast<mimallocAlloc_t>(dlsym(library, "mi_malloc")) : nullptr;
        mimallocFree = library ? reinterpret_cast<mimallocFree_t>(dlsym(library, "mi_free")) : nullptr;
        if (!mimallocAlloc || !mimallocFree) {
            state.SkipWithError("mimalloc could not be opened");
            return;
        }
    }
    RunMixed(
        state, [](int size) { return mimallocAlloc(size_t(size)); }, [](void *p) { mimallocFree(p); });
}
BENCHMARK(BM_MimallocMallocFree);
#endif

#ifdef BENCH_JEMALLOC_PATH
// In the child run with jemalloc preloaded: the pattern through malloc / free
// for about half a second, printed as nanoseconds per round.
int RunPreloadedChild() {
    const std::vector<int> sizes = MixedSizes();
    std::vector<void *> live(64);
    size_t i = 0;
    auto alloc = [](int size) { return malloc(size_t(size)); };
    auto release = [](void *p) { free(p); };
    for (int warm = 0; warm < 10000; ++warm) {
        MixedRound(sizes, live, i, alloc, release);
    }
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    int64_t rounds = 0;
    while (clock::now() - start < std::chrono::milliseconds(500)) {
        for (int n = 0; n < 1000; ++n) {
            MixedRound(sizes, live, i, alloc, release);
        }
        rounds += 1000;
    }
    const double ns = std::chrono::duration<double, std::nano>(clock::now() - start).count();
    printf("ns_per_round %.3f\n", ns / double(rounds));
    return 0;
}

// This program again with jemalloc preloaded; its nanoseconds per round, or
// a negative number when it could not run.
double PreloadedRoundNs() {
    static const double ns = [] {
        int out[2];
        if (pipe(out) != 0) {
            return -1.0;
        }
        const pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            setenv("LD_PRELOAD", BENCH_JEMALLOC_PATH, 1);
            setenv("ZONE_BENCH_PRELOADED_CHILD", "1", 1);
            execl("/proc/self/exe", "zone_bench", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string text;
        char buffer[256];
        ssize_t got;
        while ((got = read(out[0], buffer, sizeof(buffer))) > 0) {
            text.append(buffer, size_t(got));
        }
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        double value = -1;
        const size_t at = text.find("ns_per_round ");
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && at != std::string::npos) {
            value = atof(text.c_str() + at + 13);
        }
        return value;
    }();
    return ns;
}

void BM_JemallocMallocFree(benchmark::State &state) {
    const double ns = PreloadedRoundNs();
    if (ns <= 0) {
        state.SkipWithError("the jemalloc run failed");
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(ns * 1e-9);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_JemallocMallocFree)->UseManualTime()->Iterations(1000);
#endif

void BM_HunkAlloc(benchmark::State &state) {
    StartServices();
    const std::vector<int> sizes = MixedSizes();
    size_t i = 0;
    Hunk_MarkLevel();
    for (auto _ : state) {
        for (int n = 0; n < 64; ++n) {
            benchmark::DoNotOptimize(Hunk_Alloc(sizes[i++ & 1023], h_low));
        }
        state.PauseTiming();
        Hunk_ResetToMark();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_HunkAlloc);

// The baseline for the hunk: the same zero-filled blocks from calloc, kept
// until the "level" ends.
void BM_CallocBaseline(benchmark::State &state) {
    const std::vector<int> sizes = MixedSizes();
    std::vector<void *> live(64);
    size_t i = 0;
    for (auto _ : state) {
        for (void *&slot : live) {
            slot = calloc(size_t(sizes[i++ & 1023]), 1);
            benchmark::DoNotOptimize(slot);
        }
        state.PauseTiming();
        for (void *slot : live) {
            free(slot);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_CallocBaseline);

}  // namespace

int main(int argc, char **argv) {
#ifdef BENCH_JEMALLOC_PATH
    if (getenv("ZONE_BENCH_PRELOADED_CHILD")) {
        return RunPreloadedChild();
    }
#else
    printf("jemalloc was not found at configure time: no jemalloc figure\n");
#endif
#ifndef BENCH_MIMALLOC_PATH
    printf("mimalloc was not found at configure time: no mimalloc figure\n");
#endif
    // Each ratio is our time over the other's: below 1, we are faster.
    return BenchMainWithRatios(argc, argv,
                               {{"BM_ZoneMallocFree", "BM_MallocFreeBaseline"},
                                {"BM_ZoneMallocFree", "BM_JemallocMallocFree/iterations:1000/manual_time"},
                                {"BM_ZoneMallocFree", "BM_MimallocMallocFree"},
                                {"BM_HunkAlloc", "BM_CallocBaseline"}});
}
