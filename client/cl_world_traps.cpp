// Surface-material (190-197) and automap (198, 199, 202, 203) system calls of
// the client-game module. Material numbers and event names come from the
// module and are looked up without trust (an unknown one answers the query's
// "nothing"); the automap's points and sizes are held to ranges its
// arithmetic takes (world/cm_automap.cpp).
#include "client/cl_world_traps.h"

#include "client/cl_local.h"
#include "effects/fx_export.h"
#include "fs/files.h"
#include "modules/cgame_shared.h"
#include "sound/snd_public.h"
#include "vm/vm_trap_args.h"
#include "world/cm_automap.h"
#include "world/cm_material.h"
#include "world/cm_terrain.h"

#include <cmath>
#include <cstring>

namespace {

const char *const dispatcher = "CL_DispatchCGameTrap";

int32_t RegisterDecal(const char *name) {
    return re.RegisterShaderByName ? re.RegisterShaderByName(name) : 0;
}

bool FileExists(const char *name) {
    return FS_ReadFile(name, nullptr) >= 0;
}

// Effects register through the effects scheduler, as effect files.
const cmMaterialMedia_t materialMedia = {S_RegisterSoundSafe, RegisterDecal, FX_RegisterEffectFile, FileExists};

// Trap 203: the world point in the shared buffer's words 0 and 1 (floats),
// the picture's size in words 3 and 4, the map point back in words 5 and 6.
void WorldToMap() {
    if (!cl.sharedBuffer) {
        return;
    }
    int32_t *words = vmTrapArgs::Req<int32_t>(dispatcher, cl.sharedBuffer, CG_SHARED_BUFFER_WORDS);
    float x, y;
    memcpy(&x, &words[CG_SHARED_MAP_X], sizeof(x));
    memcpy(&y, &words[CG_SHARED_MAP_Y], sizeof(y));
    // Held to the range the automap takes: a module's float may be anything.
    constexpr float limit = float(1 << 20);
    const auto trunc = [](float v) { return v == v ? int32_t(std::fmax(-limit, std::fmin(limit, v))) : 0; };
    int32_t mapX = trunc(x), mapY = trunc(y);
    CM_AutomapWorldToMap(&mapX, &mapY, words[CG_SHARED_MAP_WIDTH], words[CG_SHARED_MAP_HEIGHT]);
    words[CG_SHARED_MAP_PIXEL_X] = mapX;
    words[CG_SHARED_MAP_PIXEL_Y] = mapY;
}

}  // namespace

bool CL_WorldCGameTrap(const intptr_t *a, intptr_t *result) {
    using vmTrapArgs::FloatResult;
    using vmTrapArgs::Text;
    *result = 0;
    const int32_t material = int32_t(a[2]);
    switch (a[0]) {
        case CG_MAT_FIRST:  // 190: reset the effect timers
            CM_ResetMaterialTimers();
            return true;
        case CG_MAT_FIRST + 1:  // 191: register media
            CM_RegisterMaterialMedia(materialMedia);
            return true;
        case CG_MAT_FIRST + 2:  // 192: event sound
            *result = CM_MaterialEventSound(Text(a[1]), material);
            return true;
        case CG_MAT_FIRST + 3:  // 193: event decal
            *result = CM_MaterialEventDecal(Text(a[1]), material);
            return true;
        case CG_MAT_FIRST + 4:  // 194: decal scale
            *result = FloatResult(CM_MaterialEventDecalScale(Text(a[1]), material));
            return true;
        case CG_MAT_FIRST + 5:  // 195: event effect, on the real-time clock
            *result = CM_MaterialEventEffect(Text(a[1]), material, cls.realTime);
            return true;
        case CG_MAT_FIRST + 6:  // 196: debris effect
            *result = CM_MaterialEventDebris(Text(a[1]), material);
            return true;
        case CG_MAT_LAST:  // 197: debris scale
            *result = FloatResult(CM_MaterialEventDebrisScale(Text(a[1]), material));
            return true;
        case CG_CM_CREATE_AUTOMAP:
            CM_CreateAutomap(CM_LandscapeForId(int32_t(a[1])));
            return true;
        case CG_CM_AUTOMAP_ADD_BUILDING:
            CM_AutomapAddBuilding(int32_t(a[1]), int32_t(a[2]), int32_t(a[3]));
            return true;
        case CG_CM_AUTOMAP_UPLOAD:
            // Without a renderer there is nothing to upload to.
            if (CL_RendererBound()) {
                CM_AutomapUpload(vmTrapArgs::Ptr<float>(dispatcher, a[1], 2),
                                 vmTrapArgs::Ptr<float>(dispatcher, a[2], 3));
            }
            return true;
        case CG_CM_AUTOMAP_WORLD_TO_MAP:
            WorldToMap();
            return true;
        default:
            return false;
    }
}
