// Sound system calls of the client-game module (30-43, 117, 131, 132) and
// of the user-interface module (31, 32, 68, 69). Positions and axes are
// module records checked for their length; sound names from modules are
// registered without the fatal errors the engine's own names get (a bad
// name is a warning and the default sound).
#include "client/cl_sound_traps.h"

#include "modules/cgame_shared.h"
#include "modules/ui_shared.h"
#include "sound/snd_public.h"
#include "vm/vm_trap_args.h"

namespace {

const char *const cgameDispatcher = "CL_DispatchCGameTrap";

// Req hands back a pointer to a vec3_t; dereferencing it yields the array, which decays to a
// pointer to its first float. Nothing is copied here, so the result is good only as long as the
// storage Req returned.
const float *Vector(const char *dispatcher, intptr_t address) {
    return *vmTrapArgs::Req<vec3_t>(dispatcher, address);
}

// A vector a module may leave out (0): the zero vector then.
const float *OptionalVector(const char *dispatcher, intptr_t address) {
    // Static, because the caller receives a pointer to it after this function has returned.
    static const vec3_t zero = {0.0f, 0.0f, 0.0f};
    return address ? Vector(dispatcher, address) : zero;
}

// Narrows a pointer-sized argument slot to its low 32 bits. With 64-bit slots, 0xFFFFFFFF becomes
// -1, whether or not the slot was sign-extended.
int32_t Int(intptr_t value) {
    return int32_t(value);
}

}  // namespace

// The result is zeroed before the switch, so calls without a value answer 0. It is overwritten
// even when the function returns false.
bool CL_SoundCGameTrap(const intptr_t *a, intptr_t *result) {
    using vmTrapArgs::Float;
    using vmTrapArgs::Text;
    const char *d = cgameDispatcher;
    *result = 0;
    switch (a[0]) {
        case CG_S_STARTSOUND:
            // A missing origin stays a null pointer instead of becoming the zero vector, so
            // S_StartSound can tell "no position" from a sound at the world origin.
            S_StartSound(a[1] ? Vector(d, a[1]) : nullptr, Int(a[2]), Int(a[3]), Int(a[4]), Int(a[5]), Int(a[6]));
            return true;
        case CG_S_STOPALLSOUNDS:
            S_StopAllChannels();
            return true;
        case CG_S_STARTLOCALSOUND:
            S_StartLocalSound(Int(a[1]), Int(a[2]));
            return true;
        case CG_S_CLEARLOOPINGSOUNDS:
            S_ResetLoopingSounds(Int(a[1]));
            return true;
        case CG_S_ADDLOOPINGSOUND:
            // The last two arguments swap places: the module passes the integer in a[4] and the
            // float in a[5], while the sound function takes the float first.
            S_AddLoopingSound(Int(a[1]), Vector(d, a[2]), OptionalVector(d, a[3]), Float(a[5]), Int(a[4]));
            return true;
        case CG_S_UPDATEENTITYPOSITION:
            S_UpdateEntityPosition(Int(a[1]), Vector(d, a[2]));
            return true;
        case CG_S_RESPATIALIZE:
            // The axis is three consecutive vectors, so the count of 3 asks for nine floats rather
            // than one vector's three.
            S_SetListener(Int(a[1]), Vector(d, a[2]), vmTrapArgs::Req<vec3_t>(d, a[3], 3));
            return true;
        case CG_S_REGISTERSOUND:
            *result = S_RegisterSoundSafe(Text(a[1]));
            return true;
        case CG_S_STARTBACKGROUNDTRACK:
            // Any nonzero flag is reduced to 1.
            S_StartBackgroundTrack(Text(a[1]), Text(a[2]), a[3] ? 1 : 0);
            return true;
        case CG_AS_ADDPRECACHEENTRY:
            AS_AddSetToPrecache(Text(a[1]));
            return true;
        case CG_AS_PARSESETS:
            AS_ParseFile();
            return true;
        case CG_AS_UPDATEAMBIENTSET:
            AS_ChangeAmbientSet(Text(a[1]), Vector(d, a[2]));
            return true;
        case CG_AS_ADDLOCALSET:
            *result = AS_UpdateLocalSet(Text(a[1]), Vector(d, a[2]), Vector(d, a[3]), Int(a[4]), Int(a[5]));
            return true;
        case CG_S_GETSETSUBWAVE:
            *result = AS_GetSetSubwave(Text(a[1]), Int(a[2]));
            return true;
        case CG_S_STOPBACKGROUNDTRACK:
            S_StopMusicTrack();
            return true;
        case CG_S_ADDREALLOOPINGSOUND:
            // Same argument order as CG_S_ADDLOOPINGSOUND: a[5] as a float goes ahead of a[4].
            S_AddRealLoopingSound(Int(a[1]), Vector(d, a[2]), OptionalVector(d, a[3]), Float(a[5]), Int(a[4]));
            return true;
        case CG_S_STOPLOOPINGSOUND:
            S_StopEntityLoop(Int(a[1]));
            return true;
        default:
            return false;
    }
}

bool CL_SoundUITrap(const intptr_t *a, intptr_t *result) {
    using vmTrapArgs::Text;
    *result = 0;
    switch (a[0]) {
        case UI_S_REGISTERSOUND:
            *result = S_RegisterSoundSafe(Text(a[1]));
            return true;
        case UI_S_STARTLOCALSOUND:
            S_StartLocalSound(Int(a[1]), Int(a[2]));
            return true;
        case UI_S_STOPBACKGROUNDTRACK:
            S_StopMusicTrack();
            return true;
        case UI_S_STARTBACKGROUNDTRACK:
            // This module has no flag argument; the fixed 0 matches a client-game call whose a[3]
            // is 0.
            S_StartBackgroundTrack(Text(a[1]), Text(a[2]), 0);
            return true;
        default:
            return false;
    }
}
