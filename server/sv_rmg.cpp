// The server side of random missions: game trap 17 builds the mission on
// the map's random landscape and records the check value that clients'
// "rmgchk" must match; the mission's buildings reach the game module as
// entity text through export 13.
#include "server/sv_local.h"

#include "core/cvar.h"
#include "core/print.h"
#include "core/server_services.h"
#include "modules/game_shared.h"
#include "vm/vm.h"
#include "world/cm_terrain.h"
#include "world/rm_manager.h"

namespace {

// The game module reads the building's text through the entity-text reader;
// the map's own text position comes back afterwards, also on an error.
void SV_RmgSpawnEntities(const char *text) {
    if (!gvm) {
        return;
    }
    struct restore_t {
        const char *main = sv.entityParsePoint;
        int32_t subBSP = sv.subBSPIndex;
        ~restore_t() {
            sv.entityParsePoint = main;
            sv.subBSPIndex = subBSP;
        }
    } restore;
    sv.entityParsePoint = text;
    sv.subBSPIndex = -1;
    VM_Call(gvm, GAME_SPAWN_ENTITIES);
}

void SV_RmgTrace(collisionTrace_t *result, const vec3_t start, const vec3_t end, int32_t contentMask) {
    static const vec3_t zero = {0, 0, 0};
    SV_TraceBox(result, start, zero, zero, end, ENTITYNUM_NONE, contentMask, 0);
}

}  // namespace

bool SV_RmgGameTrap(const intptr_t *args, intptr_t *result) {
    if (args[0] != G_RMG_INIT) {
        return false;
    }
    rmgServerServices = {SV_RmgSpawnEntities, SV_RmgTrace, SV_SetConfigstring};
    cmLandscape_t *land = CM_LandscapeForId(int32_t(args[1]));
    if (Cvar_IntOf("RMG")) {
        if (!land) {
            Com_PrintMessage("WARNING: RMG: no landscape %d for a random mission\n", int32_t(args[1]));
        } else {
            RMG_StartMission(land, true);
        }
    }
    sv.rmgChecksum = land ? int32_t(land->seed) : 0;
    *result = 0;
    return true;
}
