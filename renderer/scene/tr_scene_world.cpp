// The scene's reads of the loaded world. Until the world loader and its
// traversal are part of this build there is never a world: no fogs, no light
// grid, no surfaces to walk.
#include "renderer/scene/tr_scene_world.h"

#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/tr_local.h"

bool R_WorldPresent() {
    return false;
}

int32_t R_WorldFogCount() {
    return 0;
}

worldFog_t *R_WorldFogs(int32_t *count, int32_t *globalFog) {
    *count = 0;
    *globalFog = -1;
    return nullptr;
}

int32_t R_WorldGlobalFogIndex() {
    return -1;
}

void R_WorldFogBounds(int32_t, float bounds[2][3]) {
    Util_BoundsReset(bounds[0], bounds[1]);
}

bool R_WorldLightGrid(lightGridView_t *) {
    return false;
}

void R_WorldSunDirection(float out[3]) {
    Util_VectorSet(out, 0.45f, 0.3f, 0.9f);
    Util_NormalizeInPlace(out);
}

const char *R_WorldBaseName() {
    return nullptr;
}

bool R_WorldSurfacePlane(const int32_t *, cmPlane_t *) {
    return false;
}

int32_t R_WorldSurfacePoints(const int32_t *, const float *(*)[64]) {
    return 0;
}

void R_AddWorldSurfacesForView() {}

void R_AddTerrainSurfacesForView() {}

bool R_AddModelEntitySurfaces(renderEntityState_t *, bool) {
    return false;
}

bool R_MarkWorldPresent() {
    return false;
}

void R_MarkWorldTriangles(const float *, const float *, int32_t, bool (*)(void *, const float *, const float *, const float *),
                          void *) {}
