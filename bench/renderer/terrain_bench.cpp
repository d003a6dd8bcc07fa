// Terrain frames on the real OpenGL driver at 640x480: a 256 x 256-cell
// landscape of rolling hills (8 x 8 patches of 32 cells, altitude textures
// blended where they meet, water in the valleys) seen from above its middle
// while the view turns, through the scene, the cull, the tessellation and the
// swap; once bare and once with its decoration (a few hundred box-shaped
// MD3 trees placed by the decoration code and added as entities each frame).
// The reference of the same run is the map writer's room (frames/s of the
// tess benchmark's room). Needs a display and Mesa's software rasteriser:
//   LP_NUM_THREADS=8 xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/terrain_bench
#include "bench/bench_ratio.h"
#include "bench/renderer/bench_renderer.h"
#include "bench/renderer/room_bench.h"

#include "core/cvar.h"
#include "core/mathlib.h"
#include "renderer/tr_local.h"
#include "renderer/world/tr_terrain.h"
#include "tests/support/service_start.h"
#include "tools/map_writer.h"
#include "tools/model_writer.h"
#include "world/cm_public.h"
#include "world/cm_terrain.h"
#include "world/cm_terrain_models.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Each benchmark first calls RendererReady, which fills re and config, then LoadWorld, which
// switches the one renderer between the room and the hills. The callbacks in benchHost go through
// re, so that order has to hold. Map, shaders, model and terrain definitions are generated as
// small files, while the hill heights are written straight into the collision landscape after
// loading. Loading the hills also fills trees, the list the decorated run hands to the renderer
// frame by frame. Both terrain runs share TerrainFrames and are reported as ratios against the
// room.
constexpr float kSide = 8192;

const rendererExports_t *re;
displayConfig_t config;
std::vector<renderEntity_t> trees;

// Names have to agree across these files: hills.terrain and the model use shaders defined in
// terrain.shader, and hills.miscents names models/tree, written further down as tree.md3.
void WriteTerrainFiles(const std::string &base) {
    for (const char *folder : {"/shaders", "/ext_data", "/ext_data/RMG", "/textures/terrain", "/models"}) {
        mkdir((base + folder).c_str(), 0700);
    }
    RoomBench_WriteFile(base + "/textures/terrain/grass.tga", RoomBench_SolidTga(40, 150, 40));
    RoomBench_WriteFile(base + "/textures/terrain/rock.tga", RoomBench_SolidTga(120, 110, 100));
    RoomBench_WriteFile(base + "/textures/terrain/water.tga", RoomBench_SolidTga(30, 60, 180));
    RoomBench_WriteFile(base + "/textures/terrain/bark.tga", RoomBench_SolidTga(90, 60, 30));
    std::string script;
    for (const char *name : {"grass", "rock", "water", "bark"}) {
        script += std::string("textures/terrain/") + name + "\n{\n  {\n    map textures/terrain/" + name +
                  ".tga\n    rgbGen identity\n  }\n}\n";
    }
    RoomBench_WriteFile(base + "/shaders/terrain.shader", script);
    RoomBench_WriteFile(base + "/ext_data/RMG/hills.terrain",
                        "hills\n{\n altitudetexture\n {\n  height 160\n  shader textures/terrain/rock\n }\n"
                        " altitudetexture\n {\n  height 0\n  shader textures/terrain/grass\n }\n"
                        " water\n {\n  height 700\n  shader textures/terrain/water\n }\n}\n");
    RoomBench_WriteFile(base + "/ext_data/RMG/hills.miscents",
                        "hills\n{\n miscent\n {\n  model\n  {\n   name models/tree\n   frequency 10\n"
                        "   minscale 0.8\n   maxscale 1.4\n  }\n }\n}\n");
    modelDesc_t tree;
    modelSurfaceDesc_t surface;
    surface.name = "trunk";
    surface.shader = "textures/terrain/bark";
    // The trunk stands on its origin, 24 units wide and 160 high; with the scales 0.8 to 1.4
    // above, trees come out 128 to 224 units high.
    Model_AddBox(surface, {-12, -12, 0}, {12, 12, 160});
    tree.surfaces.push_back(surface);
    RoomBench_WriteFile(base + "/models/tree.md3", Model_WriteMD3(tree, "tree"));
    mapDesc_t d;
    d.renderData = true;
    d.shaders.push_back({"textures/terrain/rock", 0, 1});
    d.brushes.push_back(MapBox(-64, -64, 1000, kSide + 64, kSide + 64, 1032, 0));
    // This box must agree with minx to maxz in LoadWorld's info string: 1300 + 510 is the 1810
    // given there.
    const float mins[3] = {0, 0, 1300}, maxs[3] = {kSide, kSide, 1300 + 510};
    MapAddTerrain(d, mins, maxs, {});
    // Worldspawn goes in front of the entity text already in d, because it has to be a map's first
    // entity.
    d.entities = "{ \"classname\" \"worldspawn\" }\n" + d.entities;
    RoomBench_WriteFile(base + "/maps/hills.bsp", MapWrite(d).bytes);
}

// Rolling hills of height bytes 20..250.
uint8_t HillHeight(int32_t x, int32_t y) {
    // The waves add at most 60 + 55 = 115 either way, so h stays between 135 - 115 = 20 and 135 +
    // 115 = 250, and the clamp only catches rounding. At x = 0, y = 0 both sines are 0 and the
    // byte is 135.
    const double h = 135 + 60 * std::sin(x * 0.05) * std::cos(y * 0.04) + 55 * std::sin((x + 2 * y) * 0.013);
    return uint8_t(std::clamp(h, 20.0, 250.0));
}

// The last callback receives each placed model and stores it in trees instead of drawing it; the
// third ignores its arguments and answers 0.
const terrainDecorationHost_t benchHost = {
    [](const char *name) { return re->RegisterModel(name); },
    [](int32_t model, vec3_t mins, vec3_t maxs) { re->GetModelBounds(model, mins, maxs); },
    [](const vec3_t, const vec3_t, const vec3_t, int32_t, int32_t) { return int32_t(0); },
    [](const char *name, const vec3_t origin, const vec3_t angles, const vec3_t scale) {
        renderEntity_t e{};
        e.reType = RT_MODEL;
        e.modelHandle = re->RegisterModel(name);
        Util_VectorAssign(origin, e.origin);
        // Only the turn about the vertical axis is kept, changed from radians to degrees: 1.5708
        // becomes 90.
        const vec3_t degrees = {0, angles[1] * float(180 / M_PI), 0};
        Util_AxesFromAngles(degrees, e.axis);
        for (int k = 0; k < 3; ++k) {
            // The scale is multiplied into the axes, so they lose unit length and scaledAxes has
            // to be set below.
            Util_VectorScaled(e.axis[k], scale[k], e.axis[k]);
        }
        e.scaledAxes = 1;
        trees.push_back(e);
    },
};

// The room goes first: WriteTerrainFiles writes into /maps and below /textures but creates neither
// folder itself.
void WriteBenchFiles(const std::string &base) {
    WriteRoom(base);
    WriteTerrainFiles(base);
}

bool RendererReady(benchmark::State &state) {
    if (!BenchRendererReady(state, "terrain_bench", WriteBenchFiles)) {
        return false;
    }
    re = BenchRenderer().re;
    config = BenchRenderer().config;
    return true;
}

// The room and the hills are two worlds: the one a benchmark needs is loaded
// when it starts.
void LoadWorld(const char *name) {
    // Google Benchmark may call a benchmark function several times while it settles the iteration
    // count; remembering the name keeps the world loaded across those calls.
    static std::string loaded;
    if (loaded == name) {
        return;
    }
    re->Shutdown(0);
    CM_ClearAllMaps();
    re->StartRegistration(&config);
    re->LoadWorld(name);
    loaded = name;
    if (strcmp(name, "maps/hills.bsp") != 0) {
        return;
    }
    int32_t checksum = 0;
    CM_LoadMap(name, 1, &checksum);
    // Here 64 patches of 32 x 32 cells make 8 x 32 = 256 cells a side, each 8192 / 256 = 32 units
    // wide. The two Def names pick the hills definitions written by WriteTerrainFiles.
    const std::string info = "\\minx\\0\\miny\\0\\minz\\1300\\maxx\\8192\\maxy\\8192\\maxz\\1810\\modelIndex\\1"
                             "\\numPatches\\64\\terxels\\32\\terrainDef\\hills\\texturescale\\0.05\\shader\\0"
                             "\\miscentDef\\hills";
    cmLandscape_t *land = CM_AddTerrain(info.c_str(), 0);
    // Heights belong to cell corners, so both loops include the last index: 256 cells need 257
    // points a side.
    for (int32_t y = 0; y <= land->height; ++y) {
        for (int32_t x = 0; x <= land->width; ++x) {
            land->heights[CM_TerrainIndex(land, x, y)] = HillHeight(x, y);
        }
    }
    CM_TerrainBuildPatches(land);
    // The id exists only once CM_AddTerrain has returned, so the renderer and the decoration code
    // get a second string that carries it and both refer to the same landscape.
    const std::string withId = info + "\\terrainId\\" + std::to_string(land->id);
    RE_RegisterTerrain(withId.c_str());
    trees.clear();
    CG_TerrainSpawnModels(land->id, withId.c_str(), benchHost);
}

void TerrainFrames(benchmark::State &state, bool decorated) {
    sceneView_t view{};
    view.width = config.videoWidth;
    view.height = config.videoHeight;
    view.fovX = 90;
    // The vertical angle follows from 90 degrees across at 640x480: 2 * atan(480 / 640) is 73.74.
    // Another window shape needs another value.
    view.fovY = 73.74f;
    Util_VectorSet(view.viewOrigin, kSide / 2, kSide / 2, 2600);
    int frame = 0;
    auto draw = [&] {
        // The view turns one degree a frame, so a full circle takes 360 frames; the eight warm-up
        // frames use up the first eight.
        const float angles[3] = {35, float(frame % 360), 0};
        Util_AxesFromAngles(angles, view.viewAxis);
        view.time = 1000 + frame * 16;
        re->BeginFrame(0);
        re->ResetScene();
        if (decorated) {
            for (const renderEntity_t &e : trees) {
                re->AddRefEntityToScene(&e);
            }
        }
        re->RenderScene(&view);
        re->FinishFrame(nullptr, nullptr);
        ++frame;
    };
    // Warm-up: the driver compiles its shaders for each new state here.
    for (int i = 0; i < 8; ++i) {
        draw();
    }
    RB_TerrainCounters() = terrainCounters_t{};
    for (auto _ : state) {
        draw();
    }
    // The render thread has to finish its frames before this thread calls OpenGL itself and reads
    // the triangle count.
    R_WaitRenderThread();
    dgl.glFinish();
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["terrain triangles/frame"] =
        double(RB_TerrainCounters().triangles) / double(std::max<int64_t>(1, int64_t(state.iterations())));
    state.counters["models"] = decorated ? double(trees.size()) : 0;
}

void BM_MapWriterRoomFrame(benchmark::State &state) {
    if (!RendererReady(state)) {
        return;
    }
    LoadWorld("maps/room.bsp");
    RoomBench_Frames(state, re, config);
    R_WaitRenderThread();
    dgl.glFinish();
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is used because much of the work runs on other threads, which the CPU time of this one
// would leave out.
BENCHMARK(BM_MapWriterRoomFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TerrainFrame(benchmark::State &state) {
    if (!RendererReady(state)) {
        return;
    }
    LoadWorld("maps/hills.bsp");
    TerrainFrames(state, false);
}
BENCHMARK(BM_TerrainFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecoratedTerrainFrame(benchmark::State &state) {
    if (!RendererReady(state)) {
        return;
    }
    LoadWorld("maps/hills.bsp");
    // Without this check an empty list would time the bare terrain under the decorated name.
    if (trees.empty()) {
        state.SkipWithError("the decoration placed no models");
        return;
    }
    TerrainFrames(state, true);
}
BENCHMARK(BM_DecoratedTerrainFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// These names must match the reported ones exactly, including the /real_time that UseRealTime
// appends.
int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv,
                               {{"BM_TerrainFrame/real_time", "BM_MapWriterRoomFrame/real_time"},
                                {"BM_DecoratedTerrainFrame/real_time", "BM_MapWriterRoomFrame/real_time"}});
}
