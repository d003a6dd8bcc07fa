// What the scene and the view read of the loaded world: its fogs, its light
// grid, its sun, its name, the planes and points of its surfaces, and the
// walks that add the world's and the terrain's surfaces to a view. Without a
// world every answer is "none".
#pragma once

#include "renderer/scene/tr_scene.h"

// True when a main world is loaded (RE_LoadWorldMap has run).
bool R_WorldPresent();
// The world's fog count including the empty fog 0 (0 without a world); the
// vision fog sits at this index.
int32_t R_WorldFogCount();
// The index of the global fog, -1 when there is none.
int32_t R_WorldGlobalFogIndex();
// The world's fog records (index 0 the empty fog), their count and the global
// fog's index; null, 0 and -1 without a world.
struct worldFog_t;
worldFog_t *R_WorldFogs(int32_t *count, int32_t *globalFog);
// The box of fog i (1 .. count - 1).
void R_WorldFogBounds(int32_t index, float bounds[2][3]);
// The world's light grid; false (out untouched) without a world or grid data.
bool R_WorldLightGrid(lightGridView_t *out);
void R_WorldSunDirection(float out[3]);
// The loaded world's base name, or null.
const char *R_WorldBaseName();
// The plane of a world surface (faces, triangle soups); false for other kinds.
bool R_WorldSurfacePlane(const int32_t *surface, cmPlane_t *plane);
// Up to 64 points of a world surface, 0 for kinds without readable points.
int32_t R_WorldSurfacePoints(const int32_t *surface, const float *(*points)[64]);
// The view's world walk and terrain surfaces (current view parameters).
void R_AddWorldSurfacesForView();
void R_AddTerrainSurfacesForView();
// The surfaces of a model entity; false when its handle names no model.
bool R_AddModelEntitySurfaces(renderEntityState_t *entity, bool portalView);
// True when a world is loaded for marks to land on.
bool R_MarkWorldPresent();
// Calls triangle (context, a, b, c) for each triangle of every world surface
// whose bounds touch mins..maxs and whose shader has none of skipFlags; stops
// when the callback returns false.
void R_MarkWorldTriangles(const float mins[3], const float maxs[3], int32_t skipFlags,
                          bool (*triangle)(void *context, const float *a, const float *b, const float *c),
                          void *context);
