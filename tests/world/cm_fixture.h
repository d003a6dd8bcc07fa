// Shared set-up of the collision tests: maps loaded from the writer's bytes
// with the hunk cleared between them, as the server's map start does.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "tests/support/map_writer.h"
#include "world/cm_local.h"

class CollisionTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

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

    // The drop error text of a load of these bytes ("" when it loads).
    static std::string LoadError(const std::string &bytes) {
        CM_ClearAllMaps();
        Hunk_Clear();
        try {
            CM_LoadMapFromMemory("maps/bad.bsp", bytes.data(), int32_t(bytes.size()), 0, nullptr);
        } catch (const comThrownError_t &) {
            return Cvar_TextOf("com_errorMessage");
        }
        return "";
    }

    static mapDesc_t OneShader() {
        mapDesc_t d;
        d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
        return d;
    }
};
