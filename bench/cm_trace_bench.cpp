// Traces on a generated map of 10,000 brushes: point traces and short
// player-box sweeps (1 to 64 units) through the node tree, against the same
// traces through one inline model that holds every brush and no tree (each
// trace then clips against all 10,000 brushes), the brute-force baseline.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#define DOZIVE_STANDINS_IMPLEMENT
#include "tests/support/service_standins.h"
// The writer is built into this program directly (the bench build has no test library).
#include "tests/support/map_writer.cpp"
#include "core/cmd.h"
#include "core/common_local.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "world/cm_local.h"


namespace {

constexpr int kBrushes = 10000;
constexpr int kTraces = 4096;

struct traceSet_t {
    std::vector<std::array<float, 3>> starts, ends;
};

// A town-sized field: floors, pillars and crates over 16384 x 16384 units.
void LoadBenchMap() {
    static bool loaded = false;
    if (loaded) {
        return;
    }
    loaded = true;
    Standin_StartServices();
    std::mt19937 rng(2002);
    std::uniform_real_distribution<float> at(-8192, 8192), height(-512, 512), size(16, 256);
    mapDesc_t d;
    d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
    d.shaders.push_back({"textures/clip", 0, CONTENTS_PLAYERCLIP});
    for (int i = 0; i < kBrushes; ++i) {
        const float x = at(rng), y = at(rng), z = height(rng);
        mapBrush_t b = MapBox(x, y, z, x + size(rng), y + size(rng), z + size(rng) / 2, i % 9 == 0);
        if (i % 4 == 0) {
            b = MapCutBox(b, {MapPlane(1, 1, 1, x + y + z + 120)});
        }
        d.brushes.push_back(b);
    }
    d.leafBrushLimit = 8;
    mapModel_t all;
    all.brushes = d.brushes;
    d.models.push_back(all);
    const mapBuilt_t map = MapWrite(d);
    CM_LoadMapFromMemory("maps/bench.bsp", map.bytes.data(), int32_t(map.bytes.size()), 0, nullptr);
}

const traceSet_t &Traces() {
    static const traceSet_t set = [] {
        traceSet_t s;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> at(-8192, 8192), height(-512, 512), len(1, 64), dir(-1, 1);
        for (int i = 0; i < kTraces; ++i) {
            const std::array<float, 3> a = {at(rng), at(rng), height(rng)};
            float v[3] = {dir(rng), dir(rng), dir(rng)};
            const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 1e-6f;
            const float l = len(rng);
            s.starts.push_back(a);
            s.ends.push_back({a[0] + v[0] / n * l, a[1] + v[1] / n * l, a[2] + v[2] / n * l});
        }
        return s;
    }();
    return set;
}

void RunTraces(benchmark::State &state, cmModelHandle_t handle, bool box) {
    LoadBenchMap();
    const traceSet_t &s = Traces();
    const vec3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
    size_t i = 0;
    float sum = 0;
    for (auto _ : state) {
        collisionTrace_t tr;
        CM_TraceBox(&tr, s.starts[i].data(), s.ends[i].data(), box ? mins : nullptr, box ? maxs : nullptr,
                    handle, CONTENTS_SOLID | CONTENTS_PLAYERCLIP, 0);
        sum += tr.fraction;
        i = (i + 1) & (kTraces - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PointTraceTree(benchmark::State &state) {
    RunTraces(state, 0, false);
}
void BM_PointTraceEveryBrush(benchmark::State &state) {
    RunTraces(state, 1, false);
}
void BM_PlayerSweepTree(benchmark::State &state) {
    RunTraces(state, 0, true);
}
void BM_PlayerSweepEveryBrush(benchmark::State &state) {
    RunTraces(state, 1, true);
}

}  // namespace

BENCHMARK(BM_PointTraceTree);
BENCHMARK(BM_PointTraceEveryBrush);
BENCHMARK(BM_PlayerSweepTree);
BENCHMARK(BM_PlayerSweepEveryBrush);
BENCHMARK_MAIN();
