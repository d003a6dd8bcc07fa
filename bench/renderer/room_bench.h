// The map writer's room as a drawing benchmark's reference scene: its files
// written into a game folder, and whole frames of it turning a little every
// frame through the exported functions as the client calls them.
#pragma once

#include <benchmark/benchmark.h>

#include "core/mathlib.h"
#include "renderer/tr_public.h"
#include "tools/map_writer.h"

#include <cstdio>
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
