// Effects system calls of the client-game module (130, 140-153), and the
// client's services to the effects system: the renderer table, the module's
// exports, its shared buffer and its memory.
//
// Every vector and axis is a module record checked for its length. The view
// record (380 bytes) and reference records (76 bytes) are checked here and
// kept as module addresses, which the effects system translates again with
// their full length each time it reads them.
#include "client/cl_fx_traps.h"

#include "client/cl_local.h"
#include "effects/fx_export.h"
#include "effects/fx_host.h"
#include "effects/fx_services.h"
#include "modules/cgame_shared.h"
#include "skeletal/vesk_local.h"
#include "skeletal/vesk_public.h"
#include "vm/vm_trap_args.h"

#include <cstring>

namespace {

const char *const cgameDispatcher = "CL_DispatchCGameTrap";

intptr_t CallModule(int32_t command, intptr_t argument) {
    return cgvm ? VM_Call(cgvm, command, argument) : 0;
}

int32_t *SharedBuffer() {
    if (!cgvm || !cl.sharedBuffer) {
        return nullptr;
    }
    return static_cast<int32_t *>(
        VM_PointerFromArgFor(cgvm, cl.sharedBuffer, int32_t(CG_SHARED_BUFFER_WORDS * sizeof(int32_t))));
}

void *ModuleMemory(intptr_t address, int32_t length) {
    return cgvm ? VM_PointerFromArgFor(cgvm, address, length) : nullptr;
}

// The module's table of model handles (export 14), read an entry at a time
// where the module keeps it, as the skeletal system's own calls read theirs.
constexpr int32_t MODEL_TABLE_ENTRIES = 1024;

int32_t ModuleTableEntry(const veskModelTable_t *table, int32_t index) {
    const auto base = reinterpret_cast<intptr_t>(table->context);
    if (!base || index < 0 || index >= MODEL_TABLE_ENTRIES) {
        return 0;
    }
    const void *entry = ModuleMemory(base + intptr_t(index) * 4, 4);
    int32_t value = 0;
    if (entry) {
        memcpy(&value, entry, sizeof value);
    }
    return value;
}

// A bolt's matrix from the entity's model list (export 13) and handle table.
int32_t BoltMatrix(intptr_t modelList, int32_t modelIndex, int32_t boltIndex, float matrix[3][4],
                   const vec3_t angles, const vec3_t position, int32_t time, intptr_t modelHandles,
                   const vec3_t scale) {
    const veskModelTable_t table{ModuleTableEntry, reinterpret_cast<const void *>(modelHandles)};
    return V2API_ComputeBoltMatrix(int32_t(modelList), modelIndex, boltIndex, &matrix[0][0], angles, position, time,
                                   modelHandles ? &table : nullptr, scale);
}

// The effects system reaches the renderer and the module through these from
// the start of the program (surface materials register effects before any
// module runs).
const bool servicesInstalled = [] {
    fxServices_t services{};
    services.renderer = &re;
    services.callModule = CallModule;
    services.sharedBuffer = SharedBuffer;
    services.moduleMemory = ModuleMemory;
    services.computeBoltMatrix = BoltMatrix;
    FX_SetServices(services);
    return true;
}();

const float *Vector(intptr_t address) {
    return *vmTrapArgs::Req<vec3_t>(cgameDispatcher, address);
}

const float *OptionalVector(intptr_t address) {
    return address ? Vector(address) : nullptr;
}

const vec3_t *Axis(intptr_t address) {
    return vmTrapArgs::Req<vec3_t>(cgameDispatcher, address, 3);
}

// A record the effects system keeps: checked now with its full length.
intptr_t Record(intptr_t address, int32_t length) {
    vmTrapArgs::Bytes(cgameDispatcher, address, length);
    return address;
}

int32_t Int(intptr_t value) {
    return int32_t(value);
}

}  // namespace

bool CL_FxCGameTrap(const intptr_t *a, intptr_t *result) {
    using vmTrapArgs::Float;
    using vmTrapArgs::Text;
    (void)servicesInstalled;
    *result = 0;
    switch (a[0]) {
        case CG_FX_ADDLINE:
            FX_CreateLineDirect(Vector(a[1]), Vector(a[2]), Float(a[3]), Float(a[4]), Float(a[5]), Float(a[6]),
                                Float(a[7]), Float(a[8]), Vector(a[9]), Vector(a[10]), Float(a[11]), Int(a[12]),
                                Int(a[13]), uint32_t(a[14]));
            return true;
        case CG_FX_REGISTER_EFFECT:
            *result = FX_RegisterEffectFile(Text(a[1]));
            return true;
        case CG_FX_PLAY_NAMED_AT:
            FX_PlayNamedEffectAt(Text(a[1]), OptionalVector(a[2]), Int(a[3]), Int(a[4]));
            return true;
        case CG_FX_PLAY_NAMED_DIR:
            FX_PlayNamedEffectDir(Text(a[1]), OptionalVector(a[2]), Vector(a[3]), Int(a[4]), Int(a[5]));
            return true;
        case CG_FX_PLAY_NAMED_AXIS:
            FX_PlayNamedEffectAxis(Text(a[1]), OptionalVector(a[2]), Axis(a[3]), Int(a[4]), Int(a[5]), Int(a[6]),
                                   Int(a[7]));
            return true;
        case CG_FX_PLAY_ID_AT:
            FX_PlayEffectIdAt(Int(a[1]), OptionalVector(a[2]), Int(a[3]), Int(a[4]));
            return true;
        case CG_FX_PLAY_ID_DIR:
            FX_PlayEffectIdDir(Int(a[1]), OptionalVector(a[2]), Vector(a[3]), Int(a[4]), Int(a[5]));
            return true;
        case CG_FX_PLAY_ID_AXIS:
            FX_PlayEffectIdAxis(Int(a[1]), OptionalVector(a[2]), Axis(a[3]), Int(a[4]), Int(a[5]), Int(a[6]),
                                Int(a[7]));
            return true;
        case CG_FX_PLAY_ID_ATTACHED:
            FX_PlayEffectIdAttached(Int(a[1]), Record(a[2], int32_t(sizeof(fxReferenceRecord_t))), Int(a[3]),
                                    Int(a[4]));
            return true;
        case CG_FX_RUN_FRAME:
            FX_RunFrame();
            return true;
        case CG_FX_START_SYSTEM:
            *result = FX_StartSystem(Record(a[1], int32_t(sizeof(fxCameraRecord_t))));
            return true;
        case CG_FX_SHUTDOWN_SYSTEM:
            *result = FX_ShutdownSystem();
            return true;
        case CG_FX_SET_FRAME_TIME:
            FX_SetFrameTime(Int(a[1]));
            return true;
        case CG_FX_DRAW_SCREEN_SPRITES:
            FX_DrawScreenSprites(Float(a[1]), Float(a[2]));
            return true;
        case CG_FX_CLEAR_ALL:
            FX_ClearAll(false);
            return true;
        default:
            return false;
    }
}
