// The random mission manager: one object that owns the current mission and
// knows the landscape it is built on. The server's game module and the
// client's (when no server runs in the same process) start a mission on the
// map's random landscape; both sides draw every number from the landscape's
// own generator in the same order, and the generator state left at the end
// is the value the client's "rmgchk" reports.
#pragma once

#include <cstdint>
#include <memory>

#include "world/rm_mission.h"

struct cmLandscape_t;
struct randomTerrain_t;

struct randomMissionManager_t {
    std::unique_ptr<rmgMission_t> mission;
    cmLandscape_t *landscape = nullptr;
    randomTerrain_t *terrain = nullptr;
    uint8_t useTimeLimit = 0;
};

extern randomMissionManager_t *TheRandomMissionManager;

randomMissionManager_t *RMG_ConstructManager();
void RMG_SetLandscape(randomMissionManager_t *manager, cmLandscape_t *land);
// Builds a new mission from the cvars and files; true on success. The new
// mission stays current either way.
bool RMG_LoadMission(randomMissionManager_t *manager, bool serverSide);
// Spawns the current mission; always true.
bool RMG_SpawnMission(randomMissionManager_t *manager, bool serverSide);
void RMG_ShutdownManager(randomMissionManager_t *manager);
// Shuts down and deletes TheRandomMissionManager (nothing when there is none).
void RMG_DestroyManager();

// What both traps do: the manager (made on first use) on this landscape, the
// load and the spawn. A landscape without a random terrain generator builds
// nothing (with a warning); a failed load warns once and spawns what it left.
// True when a mission was built.
bool RMG_StartMission(cmLandscape_t *land, bool serverSide);
