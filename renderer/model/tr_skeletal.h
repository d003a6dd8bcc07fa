// Skeletal model entities in the view: each slot of the entity's model list
// is built for the scene time (with frame smoothing), given a level of
// detail, and its visible surfaces, shadow surfaces and gore marks join the
// draw lists; the back end skins them from the slot's bone cache.
//
// With the render thread, the back end draws frame N while the front end
// builds frame N + 1 and rebuilds the same bone caches. So each drawn slot's
// bone cache is copied into the frame buffer's own store, the render surfaces
// come from that store, and the store holds a reference to every gore block
// it draws; a store is emptied only when the front end starts filling that
// frame buffer again, when the back end is done with it.
#pragma once

#include "skeletal/vesk_gore.h"
#include "skeletal/vesk_local.h"
#include "skeletal/vesk_skin.h"

#include <cstdint>

struct renderEntityState_t;

struct veskRenderSurface_t {
    int32_t ident;  // SF_SKELETAL
    const veskBoneCacheEntry_t *boneCache;  // the frame's copy
    const mdxmSurface_t *surface;
    const veskGoreBlock_t *goreBlock;  // a gore surface's vertexes, else null
    float origin[3];
    uint8_t lodAtLimit;
    uint8_t lodBeyondLimit;
    veskSkinMode_t skinMode;
    float texScale;  // gore coordinates scaled about 0.5 (1 none)
    float alpha;     // gore fade (1 opaque)
};

// Render surfaces one frame buffer holds; past that, surfaces are dropped.
constexpr int32_t VESK_FRAME_SURFACES = 2048;
// Bone-cache entries one frame buffer holds.
constexpr int32_t VESK_FRAME_BONES = 32768;

void R_AddSkeletalEntitySurfaces(renderEntityState_t *entity);
// The level of detail for a mesh; sets the two limit flags (a mesh of fewer
// than two levels leaves them as they were).
int32_t R_ComputeSkeletalLod(float radius, const mdxmHeader_t *mesh, const float origin[3], int32_t slotBias,
                             uint8_t *lodAtLimit, uint8_t *lodBeyondLimit);
// The skinning mode of a surface from its limit flags and r_vesk2fastnormals.
veskSkinMode_t R_SkeletalSkinMode(bool lodAtLimit, bool lodBeyondLimit, bool fastNormals);

// How a live mark draws at a scene time: its coordinates scaled up while it
// grows (1: full size), its alpha over the last second before its end.
void R_GoreMarkLook(const veskGoreMark_t &mark, int32_t sceneTime, float *texScale, float *alpha);

void RB_SkinSkeletalSurface(void *surface);
void RB_InstallSkeletalSkinning();
// Empties both frame stores (the renderer's shutdown; tests).
void R_ClearSkeletalFrames();
