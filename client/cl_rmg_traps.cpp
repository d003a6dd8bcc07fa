// The client side of random missions: when no server runs in this process,
// client-game trap 19 builds the same mission the server built on the map's
// random landscape; either way the landscape's generator state becomes the
// value "rmgchk" reports. The client builds only while the server's system
// info says the map is random (`RMG`): the server builds nothing otherwise,
// and a client that carved a mission into the ground alone would stand on
// different terrain than the server traces against.
#include "client/cl_local.h"
#include "client/cl_rmg_traps.h"

#include "core/cvar.h"
#include "core/str.h"
#include "modules/cgame_shared.h"
#include "world/cm_terrain.h"
#include "world/rm_manager.h"

namespace {

uint32_t clRmgCheckValue;

}  // namespace

bool CL_RmgCGameTrap(const intptr_t *args, intptr_t *result) {
    if (args[0] != CG_RMG_INIT) {
        return false;
    }
    *result = 0;
    // The server's system info may hold a new `RMG` waiting for a restart;
    // the level being built is that restart.
    Cvar_Get("RMG", "0", CVAR_SYSTEMINFO | CVAR_LATCH);
    cmLandscape_t *land = CM_LandscapeForId(int32_t(args[1]));
    if (!Cvar_IntOf("sv_running") && Cvar_IntOf("RMG") && land) {
        if (RMG_StartMission(land, false)) {
            CM_TerrainBuildPatches(land);
        }
    }
    if (land) {
        // The terrain decoration draws from the same generator after this;
        // the seed is put back so that the check value stays the mission's.
        clRmgCheckValue = land->seed;
        CM_TerrainSetSeed(land, clRmgCheckValue);
    }
    return true;
}

void CL_QueueRmgCheck() {
    if (Cvar_IntOf("RMG") && TheRandomMissionManager) {
        CL_QueueReliableCommand(Util_TempFormat("rmgchk %i %u\n", cl.serverId, clRmgCheckValue));
    }
}
