// The whole random mission build on a 256 x 256-cell landscape (16 x 16
// patches of 16 cells over 8192 x 8192 units): node grid and paths, the
// terrain generation that carves them, instance placement with its area
// pushing, flattening and the patch rebuild, and the buildings' spawn. The
// baseline is the terrain generation alone on the same landscape, which every
// random map pays with or without a mission; the counters give each stage's
// share of a build.
#include <benchmark/benchmark.h>

#include "bench/bench_ratio.h"

#include <chrono>
#include <string>

#include "core/cvar.h"
#include "core/text_parser.h"
#include "tests/support/rmg_landscape.h"
#include "tests/support/service_start.h"
#include "world/cm_terrain.h"
#include "world/cm_terrain_random.h"
#include "world/rm_mission.h"

namespace {

const char kInfo[] = "\\minx\\0\\miny\\0\\minz\\0\\maxx\\8192\\maxy\\8192\\maxz\\1024\\numPatches\\256\\terxels\\16";

// A 5 x 5 grid, paths everywhere, and about forty instances.
std::string MissionText() {
    std::string nodes = "nodes\n{\nx_cells 5\ny_cells 5\n";
    for (int i = 0; i < 25; ++i) {
        nodes += "n";
        nodes += std::to_string(i);
        nodes += "\n{\nmin_depth 0\nmax_depth 40\nmin_paths 0\nmax_paths 8\n}\n";
    }
    nodes += "}\n";
    std::string instances = "instances\n{\n";
    for (int i = 0; i < 25; i += 2) {
        instances += "camp\n{\norigin\n{\nnode n";
        instances += std::to_string(i);
        instances += "\n}\n}\n";
    }
    for (int i = 0; i < 8; ++i) {
        instances += "tower\n{\norigin\n{\nleft .1\nright .9\n}\n}\n";
    }
    instances += "}\n";
    std::string text = "mission\n{\npadding 40\nstandard\n{\n";
    text += nodes;
    text += "paths\n{\npoints 8\n}\n";
    text += instances;
    text += "}\n}\n";
    return text;
}

const char kInstances[] =
    "instances\n{\n"
    "bsp\n{\nname hut\nfile rmg/hut\nspacing 150\nflatten 120\n}\n"
    "bsp\n{\nname tower\nfile rmg/tower\nspacing 100\nflatten 80\nanglevariance 90\n}\n"
    "group\n{\nname camp\nconfine 600\nchild\n{\nname hut\nmincount 2\nmaxcount 3\n}\n}\n"
    "}\n";

cmLandscape_t *Landscape() {
    static cmLandscape_t *land = [] {
        Services_StartForMaps();
        return RmgLandscape_New(kInfo, 1);
    }();
    return land;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_MissionBuild(benchmark::State &state) {
    cmLandscape_t *land = Landscape();
    const std::string mission = MissionText();
    double stage[5] = {0, 0, 0, 0, 0};  // paths, instances, terrain, flattening and patches, spawn
    for (auto _ : state) {
        state.PauseTiming();
        RmgLandscape_Reset(land, 12345);
        state.ResumeTiming();
        auto m = RMG_MissionConstruct(land->randomTerrain);
        RMG_OpenInstanceText(&m->instanceFile, kInstances);
        textParser_t parser;
        TextParser_Construct(&parser);
        const char *cursor = mission.c_str();
        TextParser_Parse(&parser, &cursor, true, false);
        const textGroup_t *course = TextGroup_FindChildGroup(parser.root.children, "standard");
        auto t = std::chrono::steady_clock::now();
        RMG_ParseNodes(&m->pathManager, TextGroup_FindChildGroup(course, "nodes"));
        RMG_ParsePaths(&m->pathManager, TextGroup_FindChildGroup(course, "paths"), 0, 0);
        stage[0] += Seconds(t);
        t = std::chrono::steady_clock::now();
        for (const textGroup_t *g = TextGroup_FindChildGroup(course, "instances")->children; g; g = g->next) {
            RMG_PlaceInstance(m.get(), g);
        }
        stage[1] += Seconds(t);
        t = std::chrono::steady_clock::now();
        CM_GenerateRandomTerrain(land->randomTerrain, false);
        stage[2] += Seconds(t);
        t = std::chrono::steady_clock::now();
        for (auto &instance : m->instances) {
            instance->PreSpawn(land, true);
        }
        CM_ApplyTerrainFlattening(land->randomTerrain);
        CM_TerrainBuildPatches(land);
        stage[3] += Seconds(t);
        t = std::chrono::steady_clock::now();
        for (auto &instance : m->instances) {
            instance->Spawn(land, true);
        }
        stage[4] += Seconds(t);
        benchmark::DoNotOptimize(land->seed);
        TextParser_Destruct(&parser);
    }
    const double total = stage[0] + stage[1] + stage[2] + stage[3] + stage[4];
    const char *names[5] = {"paths_share", "instances_share", "terrain_share", "flatten_patches_share",
                            "spawn_share"};
    for (int i = 0; i < 5; ++i) {
        state.counters[names[i]] = total > 0 ? stage[i] / total : 0;
    }
}

void BM_TerrainOnly(benchmark::State &state) {
    cmLandscape_t *land = Landscape();
    for (auto _ : state) {
        state.PauseTiming();
        RmgLandscape_Reset(land, 12345);
        state.ResumeTiming();
        CM_GenerateRandomTerrain(land->randomTerrain, false);
        CM_TerrainBuildPatches(land);
        benchmark::DoNotOptimize(land->seed);
    }
}

}  // namespace

BENCHMARK(BM_MissionBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerrainOnly)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    // The mission's time over the bare terrain's: what a mission adds to a random map.
    return BenchMainWithRatios(argc, argv, {{"BM_MissionBuild", "BM_TerrainOnly"}});
}
