// 10,000 live particles updated and handed to the scene every frame, in
// whole frames of the map writer's room on the real OpenGL driver at
// 640x480, in frames per second beside the same room without effects in the
// same run. The renderer draws at most its mini-entity limit of them a
// frame; the rest are updated and offered. Needs a display and Mesa's
// software rasteriser, for example
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/fx_particles_bench
#include "bench/bench_ratio.h"
#include "bench/renderer/bench_renderer.h"

#include "core/cvar.h"
#include "effects/fx_export.h"
#include "effects/fx_groups.h"
#include "effects/fx_host.h"
#include "effects/fx_scheduler.h"
#include "effects/fx_services.h"
#include "renderer/tr_public.h"
#include "tests/renderer/image_files.h"
#include "tests/support/service_start.h"
#include "tools/map_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int PARTICLES = 10000;

const rendererExports_t *re;
fxCameraRecord_t camera;
sceneView_t view;

void WriteFile(const std::string &path, const std::string &bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string SolidTexture(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 64; ++i) {
        pixels.insert(pixels.end(), {r, g, b, 255});
    }
    return imagefiles::Tga(2, 8, 8, 32, 0x20, pixels);
}

void *HostMemory(intptr_t address, int32_t) {
    return reinterpret_cast<void *>(address);
}

// The room, a white texture and the effect file of the swarm.
void WriteRoom(const std::string &base) {
    WriteFile(base + "/textures/base/floor.tga", SolidTexture(40, 160, 40));
    WriteFile(base + "/white.tga", SolidTexture(255, 255, 255));
    mapDesc_t room;
    room.renderData = true;
    room.shaders = {{"textures/base/floor", 0, 1}};
    const float walls[6][6] = {{-16, -16, -16, 272, 272, 0}, {-16, -16, 128, 272, 272, 144},
                               {-16, -16, 0, 0, 272, 128},   {256, -16, 0, 272, 272, 128},
                               {0, -16, 0, 256, 0, 128},     {0, 256, 0, 256, 272, 128}};
    for (const auto &w : walls) {
        room.brushes.push_back(MapBox(w[0], w[1], w[2], w[3], w[4], w[5], 0));
    }
    room.entities = "{ \"classname\" \"worldspawn\" }";
    WriteFile(base + "/maps/room.bsp", MapWrite(room).bytes);
    // Particles fill the room ahead of the eye, drifting and fading.
    WriteFile(base + "/effects/bench/swarm.efx",
              "particle\n{\n\tcount " + std::to_string(PARTICLES) +
                  "\n\tlife 100000000\n\torigin 60 -100 -40 200 100 40\n"
                  "\tspawnFlags cheapOrgCalc absoluteVel\n\tvelocity -5 -5 -5 5 5 5\n\tshaders white\n"
                  "\tsize\n\t{\n\t\tstart 1 3\n\t}\n\talpha\n\t{\n\t\tstart 1\n\t\tend 0.2\n\t\tflags linear\n"
                  "\t}\n\trgb\n\t{\n\t\tstart 1 0.5 0 1 1 0.5\n\t}\n}\n");
}

// The renderer with the room loaded and the effects system on it, once.
bool Ready(benchmark::State &state) {
    if (!BenchRendererReady(state, "fx_particles_bench", WriteRoom)) {
        return false;
    }
    if (re) {
        return true;
    }
    re = BenchRenderer().re;
    const displayConfig_t &config = BenchRenderer().config;
    re->LoadWorld("maps/room.bsp");
    fxServices_t services{};
    services.renderer = re;
    services.moduleMemory = HostMemory;
    FX_SetServices(services);
    FX_StartSystem(reinterpret_cast<intptr_t>(&camera));
    view.width = config.videoWidth;
    view.height = config.videoHeight;
    view.fovX = 90;
    view.fovY = 73.74f;
    Util_VectorSet(view.viewOrigin, 8, 128, 64);
    const float angles[3] = {0, 0, 0};
    Util_AxesFromAngles(angles, view.viewAxis);
    memcpy(&camera, &view, sizeof view);
    return true;
}

int32_t frameTime = 1000;

void Frame(bool effects) {
    frameTime += 16;
    view.time = frameTime;
    re->BeginFrame(0);
    re->ResetScene();
    if (effects) {
        FX_SetFrameTime(frameTime);
        FX_RunFrame();
    }
    re->RenderScene(&view);
    re->FinishFrame(nullptr, nullptr);
}

void BM_EmptyRoomFrame(benchmark::State &state) {
    if (!Ready(state)) {
        return;
    }
    Frame(false);
    for (auto _ : state) {
        Frame(false);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmptyRoomFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TenThousandParticlesFrame(benchmark::State &state) {
    if (!Ready(state)) {
        return;
    }
    if (FX_ActiveCount() < PARTICLES) {
        FX_SetFrameTime(frameTime += 16);
        const effectId_t id = fxScheduler.RegisterEffectFile("bench/swarm");
        const vec3_t origin = {8, 128, 64};
        fxScheduler.PlayEffectAt(id, origin, -1, -1);
    }
    if (FX_ActiveCount() != PARTICLES) {
        state.SkipWithError("the swarm did not spawn");
        return;
    }
    Frame(true);
    for (auto _ : state) {
        Frame(true);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["live"] = FX_ActiveCount();
    state.counters["drawn"] = FX_DrawnCount();
}
BENCHMARK(BM_TenThousandParticlesFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv,
                               {{"BM_TenThousandParticlesFrame/real_time", "BM_EmptyRoomFrame/real_time"}});
}
