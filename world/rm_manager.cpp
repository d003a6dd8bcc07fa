// The random mission manager: the cvars of a mission build, the teams file,
// and the start from a landscape.
#include "world/rm_manager.h"

#include "core/cvar.h"
#include "core/print.h"
#include "core/str.h"
#include "world/cm_terrain.h"
#include "world/cm_terrain_random.h"
#include "world/cm_automap.h"
#include "world/rm_text.h"

// Starts random missions, with RMG_StartMission as the way in and one global manager kept from
// mission to mission. It makes the manager on first use, hands it the landscape, loads and then
// spawns. That order is needed: the mission is constructed from the terrain RMG_SetLandscape
// stored, and the spawn works on whatever mission the load left. Settings come from cvars, and the
// teams file is read on the server side only.
randomMissionManager_t *TheRandomMissionManager;

namespace {

// Configstrings of the two teams' names.
constexpr int32_t CS_RMG_TEAM_RED = 83;
constexpr int32_t CS_RMG_TEAM_BLUE = 84;

// A file that does not load, or whose first group is not "teams", leaves both configstrings as
// they were.
void RMG_LoadTeams() {
    char terrain[64];
    Cvar_CopyTextOf("RMG_terrain", terrain, sizeof terrain);
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof path, "ext_data/rmg/%s.teams", terrain);
    textParser_t *parser = TextParser_New();
    if (TP_LoadFileInto(path, parser, true)) {
        const textGroup_t *teams = parser->root.children;
        if (teams && !Util_CompareNoCase(teams->name, "teams") && rmgServerServices.setConfigstring) {
            rmgServerServices.setConfigstring(CS_RMG_TEAM_RED, RMG_Text(teams, "red", "marine"));
            rmgServerServices.setConfigstring(CS_RMG_TEAM_BLUE, RMG_Text(teams, "blue", "thug"));
        }
    }
    // The team names are read from the parser's groups, so it is deleted only after both are set.
    TextParser_Delete(parser);
}

}  // namespace

randomMissionManager_t *RMG_ConstructManager() {
    return new randomMissionManager_t();
}

void RMG_SetLandscape(randomMissionManager_t *manager, cmLandscape_t *land) {
    manager->landscape = land;
    manager->terrain = land ? land->randomTerrain : nullptr;
}

bool RMG_LoadMission(randomMissionManager_t *manager, bool serverSide) {
    Com_PrintMessage("--------- Random Mission Manager ---------\n\n");
    Com_PrintMessage("RMG version : 0.01\n\n");
    char text[64], instances[64], missionType[64], map[64], course[64];
    Cvar_CopyTextOf("rmg_usetimelimit", text, sizeof text);
    if (!Util_CompareNoCase(text, "yes")) {
        manager->useTimeLimit = 1;
    }
    Cvar_CopyTextOf("rmg_instances", instances, sizeof instances);
    Cvar_CopyTextOf("RMG_mission", missionType, sizeof missionType);
    Cvar_CopyTextOf("rmg_map", map, sizeof map);
    Cvar_CopyTextOf("rmg_course", course, sizeof course);
    char missionName[MAX_QPATH];
    // A type "ctf" on map "small" gives "ctf_small".
    Com_sprintf(missionName, sizeof missionName, "%s_%s", missionType, map);
    manager->mission.reset();
    manager->mission = RMG_MissionConstruct(manager->terrain);
    // On failure the new mission stays in place for the spawn, but rmg_timelimit keeps its old
    // value and the teams are not read.
    if (!RMG_MissionLoad(manager->mission.get(), missionName, instances, course)) {
        return false;
    }
    // Without a time limit the cvar is still forced, to "0", so the limit of an earlier mission
    // does not stay in it.
    char limit[16] = "0";
    if (manager->useTimeLimit) {
        Com_sprintf(limit, sizeof limit, "%d", manager->mission->timeLimit);
    }
    Cvar_SetForced("rmg_timelimit", limit);
    if (serverSide) {
        RMG_LoadTeams();
    }
    Com_PrintMessage("------------------------------------------\n");
    return true;
}

bool RMG_SpawnMission(randomMissionManager_t *manager, bool serverSide) {
    if (manager->mission) {
        RMG_MissionSpawn(manager->mission.get(), serverSide);
    }
    return true;
}

// Frees the automap and the mission but keeps the manager, which can load again.
void RMG_ShutdownManager(randomMissionManager_t *manager) {
    Com_PrintMessage("... Shutting down TheRandomMissionManager\n");
    CM_FreeAutomap();
    manager->mission.reset();
}

void RMG_DestroyManager() {
    if (!TheRandomMissionManager) {
        return;
    }
    RMG_ShutdownManager(TheRandomMissionManager);
    delete TheRandomMissionManager;
    TheRandomMissionManager = nullptr;
}

bool RMG_StartMission(cmLandscape_t *land, bool serverSide) {
    if (!land || !land->randomTerrain) {
        Com_PrintMessage("WARNING: RMG: landscape %d has no random terrain; no mission is built\n", land ? land->id : 0);
        return false;
    }
    if (!TheRandomMissionManager) {
        TheRandomMissionManager = RMG_ConstructManager();
    }
    RMG_SetLandscape(TheRandomMissionManager, land);
    if (!RMG_LoadMission(TheRandomMissionManager, serverSide)) {
        Com_PrintMessage("WARNING: RMG: the mission did not load; an empty mission is spawned\n");
    }
    RMG_SpawnMission(TheRandomMissionManager, serverSide);
    // The seed is read after the spawn, when the build has made its last random draw.
    Com_PrintMessage("RMG: mission built on landscape %d, check value %u, ground %08x\n", land->id, land->seed,
                 CM_TerrainHeightHash(land));
    return true;
}
