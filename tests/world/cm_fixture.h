// Shared set-up of the collision tests: maps loaded from the writer's bytes
// with the hunk cleared between them, as the server's map start does.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/common_local.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/print.h"
#include "tests/support/console_capture.h"
#include "tests/support/drop_error.h"
#include "tests/support/game_roots.h"
#include "tools/map_writer.h"
#include "world/cm_local.h"

// Every test runs over a started file system on an empty game root, so the
// shader files and sub-maps a load reads come from files the test writes.
class CollisionTest : public GameRootsTest {
protected:
    void SetUp() override {
        GameRootsTest::SetUp();
        start();
        Reset();
    }
    void TearDown() override {
        Reset();
        CM_FreeShaderText();
        GameRootsTest::TearDown();
    }

    // A file below the game folder "base".
    void PutGameFile(const std::string &relative, const std::string &bytes) {
        put("base", "base/" + relative, bytes);
    }

    static void Reset() {
        CM_ClearAllMaps();
        Hunk_Clear();
        Cvar_SetForced("cm_noAreas", "0");
        Cvar_SetForced("cm_noCurves", "0");
    }

    // Loads a built map as the main map.
    static void Load(const mapBuilt_t &map, const char *name = "maps/test.bsp") {
        CM_ClearAllMaps();
        Hunk_Clear();
        CM_LoadMapFromMemory(name, map.bytes.data(), int32_t(map.bytes.size()), 0, nullptr);
    }

    // The text of the drop error the call raises ("" when it raises none).
    // The error state is reset after it, so a table of errors is not a storm.
    static std::string DropText(const std::function<void()> &call) { return DropErrorText(call); }

    // The drop error text of a load of these bytes ("" when it loads).
    static std::string LoadError(const std::string &bytes) {
        CM_ClearAllMaps();
        Hunk_Clear();
        return DropText([&] {
            CM_LoadMapFromMemory("maps/bad.bsp", bytes.data(), int32_t(bytes.size()), 0, nullptr);
        });
    }

    static mapDesc_t OneShader() {
        mapDesc_t d;
        d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
        return d;
    }
};

#include <random>

// A field of random boxes (some cut by a slanted plane, some water) over
// [-size, size], with the world's brushes copied into model 1 so that a trace
// through model 1 tests every brush without the node tree.
inline mapDesc_t RandomBoxField(uint32_t seed, int count, float size, bool withBruteModel) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(-size, size);
    std::uniform_real_distribution<float> extent(4, size / 8);
    mapDesc_t d;
    d.shaders.push_back({"textures/solid", 0x10, CONTENTS_SOLID});
    d.shaders.push_back({"textures/water", 0x20, CONTENTS_WATER});
    d.shaders.push_back({"textures/clip", 0x40, CONTENTS_PLAYERCLIP});
    for (int i = 0; i < count; ++i) {
        const float x = at(rng), y = at(rng), z = at(rng);
        const float ex = extent(rng), ey = extent(rng), ez = extent(rng);
        const int shader = int(rng() % 5 == 0) + int(rng() % 7 == 0);
        mapBrush_t b = MapBox(x, y, z, x + ex, y + ey, z + ez, shader);
        if (i % 3 == 0) {
            // Cut off one corner with a slanted plane through the box's middle.
            const float nx = 1, ny = 1, nz = (i % 2) ? 1.0f : 0.0f;
            const mapPlane_t cut = MapPlane(nx, ny, nz, 0);
            const float mid[3] = {x + ex / 2, y + ey / 2, z + ez / 2};
            b = MapCutBox(b, {MapPlane(nx, ny, nz, cut.normal[0] * mid[0] + cut.normal[1] * mid[1] +
                                                       cut.normal[2] * mid[2])});
        }
        d.brushes.push_back(b);
    }
    if (withBruteModel) {
        mapModel_t all;
        all.brushes = d.brushes;
        d.models.push_back(all);
    }
    return d;
}
