// Traces over a 64 x 64-cell landscape (4 x 4 patches of 16 x 16 cells, rolling
// hills over 4096 x 4096 units): the landscape's own patch walk against the
// same traces through an equivalent brush world, the 8192 prisms of the
// landscape written as ordinary map brushes under the node tree. Both sit in
// one map: the prisms in the world, the landscape on model 1's brush.
#include <benchmark/benchmark.h>

#include "bench/bench_ratio.h"
#include "bench/world/trace_set.h"

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "tests/support/service_start.h"
#include "tools/map_writer.h"
#include "world/cm_local.h"
#include "world/cm_terrain.h"

namespace {

constexpr int kTraces = 4096;
const char kInfo[] = "\\minx\\0\\miny\\0\\minz\\0\\maxx\\4096\\maxy\\4096\\maxz\\512\\numPatches\\16\\terxels\\16"
                     "\\modelIndex\\1";
const vec3_t kPlayerMins = {-15, -15, -24};
const vec3_t kPlayerMaxs = {15, 15, 32};

void FillHills(cmLandscape_t *land) {
    for (int32_t y = 0; y <= land->height; ++y) {
        for (int32_t x = 0; x <= land->width; ++x) {
            const double h = 128 + 60 * std::sin(x / 7.0) * std::cos(y / 9.0) + 30 * std::sin((x + y) / 13.0);
            land->heights[CM_TerrainIndex(land, x, y)] = uint8_t(std::lround(h));
        }
    }
    CM_TerrainBuildPatches(land);
}

cmLandscape_t *LoadBenchMap() {
    static cmLandscape_t *land = [] {
        Services_StartForMaps();
        Cvar_SetForced("com_terrainPhysics", "1");
        Cvar_SetForced("com_newtrace", "1");
        // The prisms of the landscape, as map brushes.
        cmLandscape_t *shape = CM_CreateLandscape(kInfo, 1, 1);
        FillHills(shape);
        mapDesc_t d;
        d.shaders.push_back({"textures/ground", 0, CONTENTS_SOLID});
        d.shaders.push_back({"textures/terrain", 0, CONTENTS_SOLID | CONTENTS_TERRAIN});
        for (int32_t p = 0; p < shape->patchesX * shape->patchesY; ++p) {
            const cmLandscapePatch_t &patch = shape->patches[p];
            for (int32_t b = 0; b < patch.numBrushes; ++b) {
                const cmBrush_t &brush = patch.brushes[b];
                std::vector<mapPlane_t> cuts;
                for (int32_t s = 0; s < brush.numSides; ++s) {
                    const cmPlane_t *pl = brush.sides[s].plane;
                    cuts.push_back(MapPlane(pl->normal[0], pl->normal[1], pl->normal[2], pl->dist));
                }
                d.brushes.push_back(MapCutBox(MapBox(brush.bounds[0][0], brush.bounds[0][1], brush.bounds[0][2],
                                                     brush.bounds[1][0], brush.bounds[1][1], brush.bounds[1][2]),
                                              cuts));
            }
        }
        CM_TerrainDestroy(shape);
        d.leafBrushLimit = 8;
        mapModel_t terrain;
        terrain.brushes.push_back(MapBox(0, 0, 0, 4096, 4096, 512, 1));
        d.models.push_back(terrain);
        const mapBuilt_t map = MapWrite(d);
        CM_LoadMapFromMemory("maps/terrain_bench.bsp", map.bytes.data(), int32_t(map.bytes.size()), 0, nullptr);
        cmLandscape_t *l = CM_AddTerrain(kInfo, 1);
        FillHills(l);
        return l;
    }();
    return land;
}

// Falls from above the hills to below them, and walks along the ground.
const traceSet_t &Traces() {
    static const traceSet_t set = [] {
        traceSet_t s;
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> at(64, 4032), step(-200, 200);
        for (int i = 0; i < kTraces; ++i) {
            const float x = at(rng), y = at(rng);
            if (i % 2) {
                s.starts.push_back({x, y, 500});
                s.ends.push_back({x + step(rng) / 4, y + step(rng) / 4, 20});
            } else {
                s.starts.push_back({x, y, 340});
                s.ends.push_back({x + step(rng), y + step(rng), 330});
            }
        }
        return s;
    }();
    return set;
}

void RunTraces(benchmark::State &state, cmModelHandle_t handle, bool box) {
    LoadBenchMap();
    RunTraceSet(state, Traces(), handle, box ? kPlayerMins : nullptr, box ? kPlayerMaxs : nullptr,
                CONTENTS_SOLID);
}

void BM_PointTraceLandscape(benchmark::State &state) {
    RunTraces(state, CM_InlineModel(1), false);
}
void BM_PointTraceBrushWorld(benchmark::State &state) {
    RunTraces(state, 0, false);
}
void BM_PlayerSweepLandscape(benchmark::State &state) {
    RunTraces(state, CM_InlineModel(1), true);
}
void BM_PlayerSweepBrushWorld(benchmark::State &state) {
    RunTraces(state, 0, true);
}

// Both worlds must give the same answers for the timings to compare like with like.
void CheckAgreement() {
    LoadBenchMap();
    const traceSet_t &s = Traces();
    int differ = 0;
    for (int i = 0; i < kTraces; ++i) {
        collisionTrace_t a, b;
        CM_TraceBox(&a, s.starts[i].data(), s.ends[i].data(), nullptr, nullptr, CM_InlineModel(1), CONTENTS_SOLID, 0);
        CM_TraceBox(&b, s.starts[i].data(), s.ends[i].data(), nullptr, nullptr, 0, CONTENTS_SOLID, 0);
        differ += std::fabs(a.fraction - b.fraction) > 1e-3f;
    }
    printf("landscape and brush world disagree on %d of %d point traces\n", differ, kTraces);
}

}  // namespace

BENCHMARK(BM_PointTraceLandscape);
BENCHMARK(BM_PointTraceBrushWorld);
BENCHMARK(BM_PlayerSweepLandscape);
BENCHMARK(BM_PlayerSweepBrushWorld);

int main(int argc, char **argv) {
    CheckAgreement();
    // Each ratio is the landscape's time per trace over the brush world's.
    return BenchMainWithRatios(argc, argv,
                               {{"BM_PointTraceLandscape", "BM_PointTraceBrushWorld"},
                                {"BM_PlayerSweepLandscape", "BM_PlayerSweepBrushWorld"}});
}
