/*
 * Passes the effects calls on to three places: fxScheduler plays, registers and runs effects,
 * fxHost holds the frame time and camera, and the draw groups own the live primitives. Nothing is
 * stored here, so what one call leaves for the next lives in those three. Start-up empties the
 * draw groups and sets up the host but does not clear the scheduler; FX_ClearAll does that, and
 * both shutdown paths go through it.
 */
#include "effects/fx_export.h"

#include "effects/fx_groups.h"
#include "effects/fx_host.h"
#include "effects/fx_primitives.h"
#include "effects/fx_scheduler.h"

void FX_CreateLineDirect(const vec3_t start, const vec3_t end, float sizeStart, float sizeEnd, float sizeParm,
                         float alphaStart, float alphaEnd, float alphaParm, const vec3_t rgbStart,
                         const vec3_t rgbEnd, float rgbParm, int32_t life, int32_t shader, uint32_t flags) {
    // Starts from the defaults so that fields not assigned below still hold defined values.
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    Util_VectorAssign(start, v.origin);
    Util_VectorAssign(end, v.secondPoint);
    v.sizeStart = sizeStart;
    v.sizeEnd = sizeEnd;
    v.sizeParm = sizeParm;
    v.alphaStart = alphaStart;
    v.alphaEnd = alphaEnd;
    v.alphaParm = alphaParm;
    Util_VectorAssign(rgbStart, v.rgbStart);
    Util_VectorAssign(rgbEnd, v.rgbEnd);
    v.rgbParm = rgbParm;
    v.life = life;
    v.shader = shader;
    v.flags = flags;
    v.materialImpact = 0;
    v.extra = -1;
    FX_CreateLine(v);
}

int32_t FX_RegisterEffectFile(const char *name) {
    return fxScheduler.RegisterEffectFile(name);
}

void FX_PlayNamedEffectAt(const char *name, const vec3_t origin, int32_t attachWord, int32_t entityNum) {
    fxScheduler.PlayNamedEffectAt(name, origin, attachWord, entityNum);
}

void FX_PlayNamedEffectDir(const char *name, const vec3_t origin, const vec3_t direction, int32_t soundVolume,
                           int32_t soundRadius) {
    fxScheduler.PlayNamedEffectDir(name, origin, direction, soundVolume, soundRadius);
}

void FX_PlayNamedEffectAxis(const char *name, const vec3_t origin, const vec3_t axis[3], int32_t attachWord,
                            int32_t entityNum, int32_t extra, int32_t soundVolume) {
    // This entry point takes one argument fewer than the scheduler call, so -1 fills the last
    // place.
    fxScheduler.PlayNamedEffectAxis(name, origin, axis, attachWord, entityNum, extra, soundVolume, -1);
}

void FX_PlayEffectIdAt(int32_t id, const vec3_t origin, int32_t attachWord, int32_t entityNum) {
    fxScheduler.PlayEffectAt(id, origin, attachWord, entityNum);
}

void FX_PlayEffectIdDir(int32_t id, const vec3_t origin, const vec3_t direction, int32_t soundVolume,
                        int32_t soundRadius) {
    fxScheduler.PlayEffectDir(id, origin, direction, soundVolume, soundRadius);
}

void FX_PlayEffectIdAxis(int32_t id, const vec3_t origin, const vec3_t axis[3], int32_t attachWord,
                         int32_t entityNum, int32_t soundVolume, int32_t soundRadius) {
    // Unlike FX_PlayNamedEffectAxis, the caller cannot choose the sixth argument here; it is fixed
    // at -1.
    fxScheduler.PlayEffect(id, origin, axis, attachWord, entityNum, -1, soundVolume, soundRadius);
}

void FX_PlayEffectIdAttached(int32_t id, intptr_t reference, int32_t soundVolume, int32_t soundRadius) {
    fxScheduler.PlayEffectAttached(id, reference, soundVolume, soundRadius);
}

void FX_RunFrame() {
    fxScheduler.ProcessFrame();
}

int32_t FX_StartSystem(intptr_t viewRecord) {
    // Old primitives die before the host is reset, so Die() still runs against the previous host
    // state. Reset() must precede SetCamera(), because it drops the view record.
    FX_ResetDrawGroups();
    FX_RegisterCvars();
    fxHost.Reset();
    fxHost.SetCamera(viewRecord);
    return 1;
}

int32_t FX_ShutdownSystem() {
    FX_ClearAll(true);
    return 1;
}

void FX_SetFrameTime(int32_t time) {
    fxHost.SetFrameTime(time);
}

void FX_DrawScreenSprites(float xScale, float yScale) {
    fxScheduler.DrawScreenSprites(xScale, yScale);
}

bool FX_ClearAll(bool releaseEffects) {
    // The scheduler is cleared first, so with releaseEffects set Die() runs when the registered
    // effects are already gone and cannot rely on them.
    fxScheduler.ClearEffects(releaseEffects);
    FX_KillAllPrimitives();  // their death effects are not played
    return true;
}

// Does what FX_ShutdownSystem does and then resets the host, last, so dying primitives still find
// its state.
void FX_ModuleGone() {
    FX_ClearAll(true);
    fxHost.Reset();
}
