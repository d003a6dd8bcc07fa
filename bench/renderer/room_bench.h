// What the renderer benchmarks on the real driver share: the renderer
// started at 640x480 over a game root of their own, and the map writer's
// room as the reference scene (its files, and whole frames of it turning a
// little every frame through the exported functions as the client calls them).
#pragma once

#include <benchmark/benchmark.h>

#include "core/cvar.h"
#include "core/mathlib.h"
#include "renderer/tr_public.h"
#include "tests/support/service_start.h"
#include "tools/map_writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

inline void RoomBench_WriteFile(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

// A solid 8x8 TGA.
inline std::string RoomBench_SolidTga(uint8_t r, uint8_t g, uint8_t b) {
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

// The writer's room of 256 x 256 x 128 with walls 16 thick as base/maps/room.bsp:
// the floor and ceiling in one shader, the walls of x and of y in one each.
inline void WriteRoom(const std::string &base) {
    mkdir((base + "/maps").c_str(), 0700);
    mkdir((base + "/textures").c_str(), 0700);
    mkdir((base + "/textures/base").c_str(), 0700);
    RoomBench_WriteFile(base + "/textures/base/floor.tga", RoomBench_SolidTga(40, 160, 40));
    RoomBench_WriteFile(base + "/textures/base/wallx.tga", RoomBench_SolidTga(160, 40, 40));
    RoomBench_WriteFile(base + "/textures/base/wally.tga", RoomBench_SolidTga(40, 40, 160));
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
    RoomBench_WriteFile(base + "/maps/room.bsp", MapWrite(room).bytes);
}

// Frames of the loaded room from its middle, turning a degree a frame.
inline void RoomBench_Frames(benchmark::State &state, const rendererExports_t *re, const displayConfig_t &config) {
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
}

inline void BenchRenderer_QuietPrint(int32_t, const char *, ...) {}

inline int32_t BenchRenderer_Milliseconds() {
    return 0;
}

// The renderer at 640x480 (windowed, no swap wait, no render thread) with a
// silent print, started once over a new game root below /tmp whose base
// folder `writeFiles` fills first. False (the benchmark skipped with the
// reason) without a display or a 640x480 renderer.
inline bool BenchRenderer_Ready(benchmark::State &state, const rendererExports_t *&re, displayConfig_t &config,
                                void (*writeFiles)(const std::string &base)) {
    if (!getenv("DISPLAY")) {
        state.SkipWithError("no display");
        return false;
    }
    if (!re) {
        static char root[] = "/tmp/dozive-render-bench-XXXXXX";
        if (!mkdtemp(root)) {
            state.SkipWithError("no game root");
            return false;
        }
        const std::string base = std::string(root) + "/base";
        mkdir(base.c_str(), 0700);
        writeFiles(base);
        Services_StartWithRoot(root);
        Cvar_SetForced("r_fullscreen", "0");
        Cvar_SetForced("r_mode", "3");
        Cvar_SetForced("r_swapInterval", "0");
        Cvar_SetForced("r_smp", "0");
        rendererImports_t imports{};
        R_FillHostImports(&imports);
        imports.Print = BenchRenderer_QuietPrint;
        imports.Milliseconds = BenchRenderer_Milliseconds;
        re = R_GetRendererInterface(REF_API_VERSION, &imports);
        if (re) {
            re->StartRegistration(&config);
        }
    }
    if (!re || config.videoWidth != 640) {
        state.SkipWithError("the renderer did not start at 640x480");
        return false;
    }
    return true;
}
