// The flatten area record the random mission generator hands to a landscape:
// the landscape's own fields, then the words this generator owns.
#pragma once

#include <cstdint>

#include "world/cm_terrain.h"

struct rmgTerrainArea_t : cmTerrainArea_t {
    int32_t reserved[2] = {0, 0};
    int32_t type = 0;  // 1 when the area flattens the ground under it
    int32_t spare = 0;
};
