// What the random mission fuzz targets share: a small random landscape, its
// reset between inputs, and a mission built from a mission text and an
// instance text, spawned on the server side with the building texts checked.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cvar.h"
#include "tests/support/rmg_landscape.h"
#include "tests/support/service_start.h"
#include "world/cm_terrain.h"
#include "world/cm_terrain_random.h"
#include "world/rm_mission.h"

namespace rmgFuzz {

// A building's text is one entity of eight quoted keys with their values,
// whatever the files held.
inline void CheckEntityText(const char *text) {
    int braces = 0, quotes = 0;
    for (const char *p = text; *p; ++p) {
        braces += (*p == '{' || *p == '}') ? 1 : 0;
        quotes += *p == '"' ? 1 : 0;
    }
    if (braces != 2 || quotes != 32) {
        abort();
    }
}

inline cmLandscape_t *Landscape() {
    static cmLandscape_t *land = [] {
        Services_StartForMaps();
        cmLandscape_t *made =
            RmgLandscape_New("\\minx\\-256\\miny\\-256\\maxx\\256\\maxy\\256\\maxz\\255\\numPatches\\2\\terxels\\8", 1);
        rmgServerServices.spawnEntities = CheckEntityText;
        // As a dedicated server: the automap has its own tests and would take most of the time.
        Cvar_SetForced("dedicated", "1");
        return made;
    }();
    return land;
}

// Builds and spawns one mission over a landscape as it was at the start.
inline void Run(const std::string &missionText, const std::string &instanceText) {
    cmLandscape_t *land = Landscape();
    RmgLandscape_Reset(land, CM_TERRAIN_INITIAL_SEED);
    auto mission = RMG_MissionConstruct(land->randomTerrain);
    RMG_MissionLoadText(mission.get(), missionText.c_str(), instanceText.c_str(), "standard");
    RMG_MissionSpawn(mission.get(), true);
}

}  // namespace rmgFuzz
