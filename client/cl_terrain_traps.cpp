// Client-game system calls of the terrain: 228 builds the renderer's
// landscape from the terrain entity's info string. The random-mission call
// (19, client/cl_rmg_traps.cpp) spawns the landscape's decoration models
// through this file, each spot traced by the module (export 16) and each
// model handed to it (export 22) through the shared buffer.
#include "client/cl_terrain_traps.h"

#include "client/cl_local.h"
#include "modules/cgame_shared.h"
#include "renderer/world/tr_terrain.h"
#include "vm/vm_trap_args.h"
#include "world/cm_public.h"
#include "world/cm_terrain.h"
#include "world/cm_terrain_models.h"

#include <cstddef>
#include <cstring>

static_assert(offsetof(collisionTrace_t, surfaceFlags) == 4 * CG_SHARED_TRACE_SURFACE_FLAGS,
              "the trace record's surface flags in the shared buffer");

namespace {

const char *const cgameDispatcher = "CL_DispatchCGameTrap";

// The module's shared buffer, or null while it has none.
template <typename T>
T *SharedRecord() {
    if (!cgvm || !cl.sharedBuffer) {
        return nullptr;
    }
    return static_cast<T *>(VM_PointerFromArgFor(cgvm, cl.sharedBuffer, int32_t(sizeof(T))));
}

int32_t RegisterModel(const char *name) {
    return re.RegisterModel ? re.RegisterModel(name) : 0;
}

void ModelBounds(int32_t model, vec3_t mins, vec3_t maxs) {
    if (re.GetModelBounds) {
        re.GetModelBounds(model, mins, maxs);
    }
}

int32_t Trace(const vec3_t origin, const vec3_t mins, const vec3_t maxs, int32_t skip, int32_t mask) {
    cgSharedTrace_t *shared = SharedRecord<cgSharedTrace_t>();
    if (!shared) {
        return 0;
    }
    memcpy(shared->start, origin, sizeof(shared->start));
    memcpy(shared->end, origin, sizeof(shared->end));
    memcpy(shared->mins, mins, sizeof(shared->mins));
    memcpy(shared->maxs, maxs, sizeof(shared->maxs));
    shared->skipEntity = skip;
    shared->contentsMask = mask;
    VM_Call(cgvm, CG_TRACE);
    // The export may have unloaded the module or moved the buffer.
    shared = SharedRecord<cgSharedTrace_t>();
    return shared ? shared->result[CG_SHARED_TRACE_SURFACE_FLAGS] : 0;
}

void AddModel(const char *name, const vec3_t origin, const vec3_t angles, const vec3_t scale) {
    cgSharedDecoration_t *shared = SharedRecord<cgSharedDecoration_t>();
    if (!shared) {
        return;
    }
    memset(shared->name, 0, sizeof(shared->name));
    strncpy(shared->name, name, sizeof(shared->name) - 1);
    memcpy(shared->origin, origin, sizeof(shared->origin));
    memcpy(shared->angles, angles, sizeof(shared->angles));
    memcpy(shared->scale, scale, sizeof(shared->scale));
    VM_Call(cgvm, CG_MISC_ENT);
}

const terrainDecorationHost_t clDecorationHost = {RegisterModel, ModelBounds, Trace, AddModel};

}  // namespace

void CL_TerrainSpawnDecoration(int32_t landscapeId, const char *info) {
    cmLandscape_t *land = CM_LandscapeForId(landscapeId);
    if (!land) {
        return;
    }
    // Without the shared buffer no spot can be traced and no model handed over.
    if (!cgvm || !cl.sharedBuffer) {
        Com_DevPrint("CG_Terrain: no shared buffer for the decoration\n");
        return;
    }
    CG_TerrainSpawnModels(landscapeId, info, clDecorationHost);
}

bool CL_TerrainCGameTrap(const intptr_t *a, intptr_t *result) {
    *result = 0;
    switch (a[0]) {
        case CG_RE_INIT_RENDERER_TERRAIN:
            RE_RegisterTerrain(a[1] ? vmTrapArgs::Text(a[1]) : nullptr);
            return true;
        default:
            return false;
    }
}
