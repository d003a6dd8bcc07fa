// Landscapes for the random mission's tests, fuzz targets and benchmarks: a
// landscape with its random terrain generator, and its reset to what a fresh
// map start finds. Header-only, so programs built without the test support
// library can use it too.
#pragma once

#include <cstdint>
#include <cstring>

#include "world/cm_terrain.h"
#include "world/cm_terrain_random.h"

inline void RmgLandscape_AttachGenerator(cmLandscape_t *land) {
    CM_RandomTerrainDelete(land->randomTerrain);
    land->randomTerrain = CM_RandomTerrainNew();
    CM_RandomTerrainSetup(land->randomTerrain, land, land->heights, land->width + 1, land->height + 1);
}

// A landscape from the info keys, with a generator; null when the keys make none.
inline cmLandscape_t *RmgLandscape_New(const char *info, int32_t id) {
    cmLandscape_t *land = CM_CreateLandscape(info, id, 1);
    if (land) {
        RmgLandscape_AttachGenerator(land);
    }
    return land;
}

// Flat ground, no marks, no areas, a new generator and the given seed.
inline void RmgLandscape_Reset(cmLandscape_t *land, uint32_t seed) {
    const size_t points = size_t(land->width + 1) * size_t(land->height + 1);
    memset(land->heights, 0, points);
    memset(land->flattenMask, 0, points);
    for (cmTerrainArea_t *area : land->areas) {
        delete area;
    }
    land->areas.clear();
    RmgLandscape_AttachGenerator(land);
    land->seed = seed;
}
