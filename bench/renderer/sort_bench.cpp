// The draw-surface sort of one view: 65,536 surfaces with many equal keys (a
// few hundred shaders over a handful of entities and fogs), sorted by the
// renderer's quicksort and, as the baseline, by std::sort with the same order
// (key, then surface address). Each iteration sorts a fresh copy.
#include "bench/bench_ratio.h"

#include "renderer/scene/tr_scene.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int32_t SURFACES = 65536;

struct surfaceSet_t {
    std::vector<int32_t> records;  // what the entries point at
    std::vector<drawSurface_t> unsorted;
    surfaceSet_t() : records(SURFACES), unsorted(SURFACES) {
        std::mt19937 random(1234);
        for (int32_t i = 0; i < SURFACES; ++i) {
            const int32_t shader = int32_t(random() % 300);
            const int32_t entity = random() % 4 ? 1022 : int32_t(random() % 16);
            const int32_t fog = int32_t(random() % 3);
            unsorted[size_t(i)].sort = R_ComposeSortKey(shader, shader > 280, entity, fog, 0);
            unsorted[size_t(i)].surface = &records[random() % SURFACES];
        }
    }
};

const surfaceSet_t &Set() {
    static surfaceSet_t set;
    return set;
}

void BM_QuickSortDrawSurfaces(benchmark::State &state) {
    std::vector<drawSurface_t> work(SURFACES);
    for (auto _ : state) {
        state.PauseTiming();
        work = Set().unsorted;
        state.ResumeTiming();
        R_QuickSortDrawSurfaces(work.data(), SURFACES);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * SURFACES);
}
BENCHMARK(BM_QuickSortDrawSurfaces);

void BM_StdSortDrawSurfaces(benchmark::State &state) {
    std::vector<drawSurface_t> work(SURFACES);
    for (auto _ : state) {
        state.PauseTiming();
        work = Set().unsorted;
        state.ResumeTiming();
        std::sort(work.begin(), work.end(), [](const drawSurface_t &a, const drawSurface_t &b) {
            if (a.sort != b.sort) {
                return a.sort < b.sort;
            }
            return reinterpret_cast<uintptr_t>(a.surface) < reinterpret_cast<uintptr_t>(b.surface);
        });
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * SURFACES);
}
BENCHMARK(BM_StdSortDrawSurfaces);

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv, {{"BM_QuickSortDrawSurfaces", "BM_StdSortDrawSurfaces"}});
}
