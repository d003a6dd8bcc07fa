// Shared set-up of the random mission tests: a started file system, a
// 1024 x 1024 x 255 landscape of 65 x 65 points with its random terrain
// generator, and the landscape generator evaluated on its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/cvar.h"
#include "tests/support/rmg_files.h"
#include "tests/support/rmg_landscape.h"
#include "tests/world/cm_fixture.h"
#include "world/cm_terrain.h"
#include "world/cm_terrain_random.h"
#include "world/rm_manager.h"

// The landscape generator: 15 bits of a linear congruential sequence.
struct rmgLcg_t {
    uint32_t seed;
    uint32_t next() {
        seed = seed * 214013u + 2531011u;
        return (seed >> 17) & 0x7fff;
    }
    int32_t Int(int32_t min, int32_t max) {
        const int64_t span = int64_t(max) - int64_t(min) + 1;
        return int32_t(int64_t(min) + ((span * int64_t(next())) >> 15));
    }
    float Float(float min, float max) { return min + float(next()) * (max - min) / 32768.0f; }
};

class RandomMissionTest : public CollisionTest {
protected:
    void SetUp() override {
        CollisionTest::SetUp();
        land = MakeLandscape(1);
        Cvar_SetForced("dedicated", "1");
    }
    void TearDown() override {
        RMG_DestroyManager();
        CM_TerrainDestroy(land);
        rmgServerServices = {};
        CollisionTest::TearDown();
    }

    // A landscape over (-512, -512, 0) .. (512, 512, 255) with a generator.
    static cmLandscape_t *MakeLandscape(int32_t id, const char *extra = "") {
        const std::string info =
            std::string("\\minx\\-512\\miny\\-512\\minz\\0\\maxx\\512\\maxy\\512\\maxz\\255\\numPatches\\4\\terxels\\32") +
            extra;
        return RmgLandscape_New(info.c_str(), id);
    }

    // Writes the sample files of the random mission below the game folder.
    void PutSampleFiles() {
        for (const auto &[name, bytes] : RmgFiles_All()) {
            PutGameFile(name, bytes);
        }
    }

    rmgLcg_t Reference() const { return rmgLcg_t{land->seed}; }

    cmLandscape_t *land = nullptr;
};
