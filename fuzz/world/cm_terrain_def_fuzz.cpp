// Terrain definitions from outside text: the altitude textures and the water
// of a ".terrain" file, read into a small landscape.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/service_start.h"
#include "world/cm_local.h"
#include "world/cm_terrain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_StartForMaps();
    static cmLandscape_t *land =
        CM_CreateLandscape("\\maxx\\64\\maxy\\64\\maxz\\255\\numPatches\\1\\terxels\\2", 1, 1);
    const std::string text(reinterpret_cast<const char *>(data), size);
    memset(land->heightDetails, 0, sizeof(land->heightDetails));
    CM_TerrainParseDefText(land, text.c_str());
    // Altered altitude materials must still make every patch.
    CM_TerrainBuildPatches(land);
    CM_ShutdownShaderTable();
    return 0;
}
