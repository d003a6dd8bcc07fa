// The effects system's functions behind the client-game module's effects
// calls (130 and 140 to 153). Module addresses are translated by the caller;
// records the system reads later (the view record, reference records) are
// passed as module addresses and translated, with their full length, at each use.
#pragma once

#include "core/mathlib.h"

#include <cstdint>

// One line primitive with material impact 0 and extra -1.
void FX_CreateLineDirect(const vec3_t start, const vec3_t end, float sizeStart, float sizeEnd, float sizeParm,
                         float alphaStart, float alphaEnd, float alphaParm, const vec3_t rgbStart,
                         const vec3_t rgbEnd, float rgbParm, int32_t life, int32_t shader, uint32_t flags);
int32_t FX_RegisterEffectFile(const char *name);
void FX_PlayNamedEffectAt(const char *name, const vec3_t origin, int32_t attachWord, int32_t entityNum);
void FX_PlayNamedEffectDir(const char *name, const vec3_t origin, const vec3_t direction, int32_t soundVolume,
                           int32_t soundRadius);
void FX_PlayNamedEffectAxis(const char *name, const vec3_t origin, const vec3_t axis[3], int32_t attachWord,
                            int32_t entityNum, int32_t extra, int32_t soundVolume);
void FX_PlayEffectIdAt(int32_t id, const vec3_t origin, int32_t attachWord, int32_t entityNum);
void FX_PlayEffectIdDir(int32_t id, const vec3_t origin, const vec3_t direction, int32_t soundVolume,
                        int32_t soundRadius);
void FX_PlayEffectIdAxis(int32_t id, const vec3_t origin, const vec3_t axis[3], int32_t attachWord,
                         int32_t entityNum, int32_t soundVolume, int32_t soundRadius);
void FX_PlayEffectIdAttached(int32_t id, intptr_t reference, int32_t soundVolume, int32_t soundRadius);
void FX_RunFrame();
// Registers the cvars, empties the draw groups and resets the host with the
// module's view record (a module address); 1.
int32_t FX_StartSystem(intptr_t viewRecord);
// Releases every effect; 1.
int32_t FX_ShutdownSystem();
void FX_SetFrameTime(int32_t time);
void FX_DrawScreenSprites(float xScale, float yScale);
// Clears the scheduled entries and every live primitive; with releaseEffects
// every registered effect goes too. True.
bool FX_ClearAll(bool releaseEffects);
// The module is going away: everything it played and the view record go.
void FX_ModuleGone();
