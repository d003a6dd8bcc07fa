// The map writer's render data: draw surfaces for brush faces and patches,
// their lightmaps, the light grid and the fog records (map_render.cpp), as
// the writer lays them into lumps.
#pragma once

#include "tools/map_writer.h"

#include <string>
#include <vector>

struct mapDrawSurface_t {
    mapSurfaceInfo_t info;
    std::string record;            // 148 bytes; vertex and index numbers count from this surface's own
    std::string verts;             // 80-byte vertices
    std::vector<int32_t> indexes;  // into the surface's own vertices
};

struct mapRenderData_t {
    // The world's surfaces first, then each model's, in model order.
    std::vector<mapDrawSurface_t> surfaces;
    std::vector<int32_t> modelFirstSurface;  // per model, 0 the world
    std::vector<int32_t> modelSurfaceCount;
    std::string lightmaps;   // lump 14
    std::string lightGrid;   // lump 15
    std::string lightArray;  // lump 17
    std::string fogs;        // lump 12
};

// The box brush of each fog volume; the writer puts them after the world's
// own brushes.
std::vector<mapBrush_t> MapFogBrushes(const mapDesc_t &desc);
// Everything drawn: `worldMins` and `worldMaxs` are model 0's bounds (the
// light grid covers them), `fogBrushFirst` the brush number of the first fog
// brush.
mapRenderData_t MapBuildRenderData(const mapDesc_t &desc, const float worldMins[3], const float worldMaxs[3],
                                   int32_t fogBrushFirst);
