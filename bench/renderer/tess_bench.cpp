// The tesselator on the real OpenGL driver: one frame of a 10,000-face world
// (quads side by side filling a 640x480 view) per iteration, through the
// draw-surface walk, the face tessellation, the stage iterator and the swap,
// reported as vertexes and frames per second; and whole frames of the map
// writer's room (a floor, a ceiling and four walls, lightmapped) through the
// scene, the world walk, the sort and the tesselator, in frames per second
// (the goal: 60 or more). The baseline of the same run is glxgears in a
// window of the same size (its own frames per second, from its report). Needs a display and Mesa's software rasteriser, for example
//   LP_NUM_THREADS=8 xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/tess_bench
#include "bench/bench_ratio.h"
#include "bench/renderer/bench_renderer.h"

#include "core/cvar.h"
#include "renderer/image/tr_image.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_local.h"
#include "tests/support/service_start.h"
#include "tools/map_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr int FACES_ACROSS = 100;
constexpr int FACE_COUNT = FACES_ACROSS * FACES_ACROSS;
constexpr int FACE_POINTS = 4;

const rendererExports_t *re;
displayConfig_t config;
std::vector<std::vector<uint8_t>> faceBlocks;
std::vector<drawSurface_t> drawSurfs;

void WriteFile(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

// A solid 8x8 TGA.
std::string SolidTga(uint8_t r, uint8_t g, uint8_t b) {
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = tga[14] = 8;
    tga[16] = 32;
    tga[17] = 0x20;
    for (int i = 0; i < 64; ++i) {
        tga += char(b);
        tga += char(g);
        tga += char(r);
        tga += char(255);
    }
    return tga;
}

// The writer's room of 256 x 256 x 128 with walls 16 thick: the floor and
// ceiling in one shader, the walls of x and of y in one each.
void WriteRoom(const std::string &base) {
    mkdir((base + "/maps").c_str(), 0700);
    mkdir((base + "/textures").c_str(), 0700);
    mkdir((base + "/textures/base").c_str(), 0700);
    WriteFile(base + "/textures/base/floor.tga", SolidTga(40, 160, 40));
    WriteFile(base + "/textures/base/wallx.tga", SolidTga(160, 40, 40));
    WriteFile(base + "/textures/base/wally.tga", SolidTga(40, 40, 160));
    mapDesc_t room;
    room.renderData = true;
    room.shaders = {{"textures/base/floor", 0, 1}, {"textures/base/wallx", 0, 1}, {"textures/base/wally", 0, 1}};
    const struct {
        float box[6];
        int32_t shader;
    } walls[] = {{{-16, -16, -16, 272, 272, 0}, 0}, {{-16, -16, 128, 272, 272, 144}, 0},
                 {{-16, -16, 0, 0, 272, 128}, 1},   {{256, -16, 0, 272, 272, 128}, 1},
                 {{0, -16, 0, 256, 0, 128}, 2},     {{0, 256, 0, 256, 272, 128}, 2}};
    for (const auto &w : walls) {
        room.brushes.push_back(MapBox(w.box[0], w.box[1], w.box[2], w.box[3], w.box[4], w.box[5], w.shader));
    }
    room.entities = "{ \"classname\" \"worldspawn\" }";
    WriteFile(base + "/maps/room.bsp", MapWrite(room).bytes);
}

bool RendererReady(benchmark::State &state) {
    if (!BenchRendererReady(state, "tess_bench", WriteRoom)) {
        return false;
    }
    re = BenchRenderer().re;
    config = BenchRenderer().config;
    return true;
}

// A wall of quads 500 units ahead in eye space, each its own face with its
// own shade of grey, all with the default shader.
void BuildWorld() {
    if (!faceBlocks.empty()) {
        return;
    }
    const renderShader_t *shader = trShaders.defaultShader;
    const uint32_t key = R_ComposeSortKey(shader->sortPosition, false, REFENTITYNUM_WORLD, 0, 0);
    const float size = 1000.0f / FACES_ACROSS;
    static const int32_t indexes[6] = {0, 1, 2, 0, 2, 3};
    for (int row = 0; row < FACES_ACROSS; ++row) {
        for (int column = 0; column < FACES_ACROSS; ++column) {
            std::vector<uint8_t> block(R_FaceBytes(FACE_POINTS, 6), 0);
            auto *face = reinterpret_cast<faceSurface_t *>(block.data());
            face->surfaceType = SF_FACE;
            face->numPoints = FACE_POINTS;
            face->numIndices = 6;
            face->ofsIndices = int32_t((64 + 72 * FACE_POINTS + 31) & ~31);
            Util_VectorSet(face->plane.normal, 0, 0, 1);
            const float x = -500 + column * size, y = -375 + row * size * 0.75f;
            const float corners[4][2] = {{x, y}, {x + size, y}, {x + size, y + size * 0.75f}, {x, y + size * 0.75f}};
            for (int p = 0; p < FACE_POINTS; ++p) {
                float *point = R_FacePoints(face)[p];
                Util_VectorSet(point, corners[p][0], corners[p][1], -500);
                memset(R_FaceColours(face, 0)[p], uint8_t(64 + (row * 7 + column * 13) % 192), 4);
                R_FaceTexCoords(face)[p][0] = float(p & 1);
                R_FaceTexCoords(face)[p][1] = float(p >> 1);
            }
            memcpy(R_FaceIndexes(face), indexes, sizeof(indexes));
            faceBlocks.push_back(std::move(block));
        }
    }
    for (auto &block : faceBlocks) {
        drawSurfs.push_back({key, reinterpret_cast<int32_t *>(block.data())});
    }
}

void DrawFrame() {
    backEnd.projection2D = false;
    backEnd.view = viewParams_t{};
    Util_AxesIdentity(backEnd.view.orientation.axis);
    Util_AxesIdentity(backEnd.view.world.axis);
    for (int i = 0; i < 4; ++i) {
        backEnd.view.world.modelMatrix[i * 5] = 1;
    }
    BenchEyeSpaceView();
    GL_State(GLS_DEPTHMASK_TRUE);
    dgl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    RB_DrawSurfaceList(drawSurfs.data(), int32_t(drawSurfs.size()));
    GLimp_EndFrame();
}

void BM_TessWorldFrame(benchmark::State &state) {
    if (!RendererReady(state)) {
        return;
    }
    BuildWorld();
    R_CopyBackEndSettings();
    DrawFrame();  // warm-up: textures and state in place
    for (auto _ : state) {
        DrawFrame();
    }
    dgl.glFinish();
    state.counters["vertexes/s"] =
        benchmark::Counter(double(state.iterations()) * FACE_COUNT * FACE_POINTS, benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TessWorldFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of the room, turning a little every frame, through the exported
// functions as the client calls them.
void BM_MapWriterRoomFrame(benchmark::State &state) {
    if (!RendererReady(state)) {
        return;
    }
    // Google Benchmark calls this more than once; the world loads once.
    static bool loaded = false;
    if (!loaded) {
        re->LoadWorld("maps/room.bsp");
        loaded = true;
    }
    sceneView_t view{};
    view.width = config.videoWidth;
    view.height = config.videoHeight;
    view.fovX = 90;
    view.fovY = 73.74f;
    Util_VectorSet(view.viewOrigin, 128, 128, 64);
    int frame = 0;
    for (auto _ : state) {
        const float angles[3] = {0, float(frame % 360), 0};
        Util_AxesFromAngles(angles, view.viewAxis);
        view.time = 1000 + frame * 16;
        re->BeginFrame(0);
        re->RenderScene(&view);
        re->FinishFrame(nullptr, nullptr);
        ++frame;
    }
    R_WaitRenderThread();
    dgl.glFinish();
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MapWriterRoomFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// glxgears at 640x480 for about eleven seconds; its second report (the first
// five seconds include its start) gives the frame time.
void BM_Glxgears(benchmark::State &state) {
    if (!getenv("DISPLAY")) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) {
        FILE *pipe = popen("timeout 11 glxgears -geometry 640x480 2>/dev/null", "r");
        if (!pipe) {
            state.SkipWithError("glxgears did not start");
            return;
        }
        double fps = 0;
        char line[256];
        while (fgets(line, sizeof(line), pipe)) {
            const char *at = strstr(line, " = ");
            if (at) {
                fps = atof(at + 3);
            }
        }
        pclose(pipe);
        if (fps <= 0) {
            state.SkipWithError("glxgears reported nothing (is mesa-utils installed?)");
            return;
        }
        state.SetIterationTime(1.0 / fps);
        state.counters["frames/s"] = fps;
    }
}
BENCHMARK(BM_Glxgears)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv,
                               {{"BM_TessWorldFrame/real_time", "BM_Glxgears/iterations:1/manual_time"},
                                {"BM_MapWriterRoomFrame/real_time",
                                 "BM_Glxgears/iterations:1/manual_time"}});
}
