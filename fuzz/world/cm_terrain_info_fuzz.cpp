// Terrain entities from outside text: the info string of a terrain entity
// made into a landscape, its heights queried, an area flattened and its
// patches rebuilt.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/str.h"
#include "tests/support/service_start.h"
#include "world/cm_local.h"
#include "world/cm_terrain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_StartForMaps();
    const std::string info(reinterpret_cast<const char *>(data), size);
    // Large grids are valid but slow; the limits themselves are exercised
    // by the unit tests.
    const double patches = atof(Info_ValueForKey(info.c_str(), "numPatches"));
    const double terxels = atof(Info_ValueForKey(info.c_str(), "terxels"));
    if (!(patches * terxels * terxels <= 4096)) {
        return 0;
    }
    cmLandscape_t *land = CM_CreateLandscape(info.c_str(), 1, 1);
    if (land) {
        vec3_t p = {(land->mins[0] + land->maxs[0]) / 2, (land->mins[1] + land->maxs[1]) / 2, 0};
        CM_TerrainHeightAtPoint(land, p, true);
        CM_TerrainHeightAtPoint(land, p, false);
        cmTerrainArea_t *area = new cmTerrainArea_t();
        area->position[0] = p[0];
        area->position[1] = p[1];
        area->radius = std::fabs(land->terxelSize[1]) * 2;
        CM_TerrainFlattenCircle(land, area, int32_t(p[2]) - 1, true, true, true);
        CM_TerrainBuildPatches(land);
        CM_TerrainDestroy(land);
    }
    CM_ShutdownShaderTable();
    return 0;
}
