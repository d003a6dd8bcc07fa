// Zone and hunk allocation against the system allocator, in the same run.
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"

#include "bench/bench_ratio.h"
#include "tests/support/service_start.h"

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Run by the zone and hunk benchmarks before their loops, so start-up stays out of the timings;
// the once guard lets both call it in either order.
void StartServices() {
    Services_Once([] {
        Services_StartCore();
        // Both cvars are set before the hunk starts, so that its start-up can find them.
        Cvar_Get("dedicated", "1", CVAR_LATCH);
        Cvar_SetForced("com_hunkMegs", "256");
        Services_StartHunk();
    });
}

// Mixed sizes, as the cvars, commands and file names of a real run request.
std::vector<int> MixedSizes() {
    // The fixed seed gives every benchmark the same size sequence, so a ratio compares allocators
    // and not workloads.
    std::mt19937 rng(1234);
    std::vector<int> sizes(1024);
    for (int &s : sizes) {
        const int bucket = int(rng() % 10);
        // Buckets 0-5 (about 60%) give 8 to 63 bytes, 6-8 (30%) give 64 to 1023, and 9 (10%) gives
        // 1024 to 16383.
        s = bucket < 6 ? 8 + int(rng() % 56) : bucket < 9 ? 64 + int(rng() % 960) : 1024 + int(rng() % 15360);
    }
    return sizes;
}

void BM_ZoneMallocFree(benchmark::State &state) {
    StartServices();
    const std::vector<int> sizes = MixedSizes();
    std::vector<void *> live(64);
    size_t i = 0;
    for (auto _ : state) {
        for (void *&slot : live) {
            // The mask needs exactly 1024 sizes; at 64 per iteration the sequence repeats every 16
            // iterations.
            slot = Z_Malloc(sizes[i++ & 1023], TAG_GENERAL, false);
        }
        for (void *slot : live) {
            Z_Free(slot);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(live.size()));
}
BENCHMARK(BM_ZoneMallocFree);

void BM_MallocFreeBaseline(benchmark::State &state) {
    const std::vector<int> sizes = MixedSizes();
    std::vector<void *> live(64);
    size_t i = 0;
    for (auto _ : state) {
        for (void *&slot : live) {
            slot = malloc(size_t(sizes[i++ & 1023]));
            // Makes the pointer escape, since a compiler may remove a malloc and free pair whose
            // result is unused.
            benchmark::DoNotOptimize(slot);
        }
        for (void *slot : live) {
            free(slot);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(live.size()));
}
BENCHMARK(BM_MallocFreeBaseline);

void BM_HunkAlloc(benchmark::State &state) {
    StartServices();
    const std::vector<int> sizes = MixedSizes();
    size_t i = 0;
    // Marks the level after start-up, so each reset drops only the blocks allocated in the loop.
    Hunk_MarkLevel();
    for (auto _ : state) {
        for (int n = 0; n < 64; ++n) {
            benchmark::DoNotOptimize(Hunk_Alloc(sizes[i++ & 1023], h_low));
        }
        // The reset is untimed, like the frees in the calloc baseline, so only allocation is
        // compared. Each iteration takes under 1 MB of blocks, 64 x 16383 bytes at most, but
        // without the reset they would pile up until the hunk ran out.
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
    // Each pair is a benchmark and then its baseline, named as registered above.
    return BenchMainWithRatios(argc, argv,
                               {{"BM_ZoneMallocFree", "BM_MallocFreeBaseline"}, {"BM_HunkAlloc", "BM_CallocBaseline"}});
}
