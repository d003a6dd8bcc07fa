// The hash of a landscape's height grid: FNV-1a over the heights row by row,
// then the grid's point counts. Header-only and free of the engine's types,
// so that a game module that has read the grid back through its own traces
// hashes it exactly as the collision model does.
#pragma once

#include <cstdint>

inline uint32_t CM_HashHeightGrid(const uint8_t *heights, int32_t gridX, int32_t gridY) {
    uint32_t h = 2166136261u;
    const int64_t points = int64_t(gridX) * int64_t(gridY);
    for (int64_t i = 0; i < points; ++i) {
        h = (h ^ heights[i]) * 16777619u;
    }
    h = (h ^ uint32_t(gridX)) * 16777619u;
    h = (h ^ uint32_t(gridY)) * 16777619u;
    return h;
}
