// Model entities joining the view: MD3 (level of detail, culling, lighting,
// fog, skins, projected shadows) and MD4 surfaces.
#pragma once

#include <cstdint>

struct renderEntityState_t;
struct renderModel_t;

// The part of the screen's height a sphere of `radius` at `location` covers
// in the current view, 0..1; 0 behind the eye.
float R_ProjectedRadius(float radius, const float location[3]);
// The level of detail an MD3 entity is drawn with.
int32_t R_SelectMd3Lod(const renderEntityState_t *entity, const renderModel_t *model);
// Adds the entity's surfaces to the view (the entity is the current one).
void R_AddMD3Surfaces(renderEntityState_t *entity, const renderModel_t *model);
void R_AddMd4Surfaces(renderEntityState_t *entity, const renderModel_t *model);

// The back end's surface function of MD4 surfaces: the entity's frames
// blended, each vertex the weighted sum of its bones' transforms.
void RB_SkinMd4Surface(void *surface);
// Puts it in the tesselator's surface table; the renderer's start runs it.
void RB_InstallMd4Skinning();
