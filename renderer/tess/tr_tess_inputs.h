// The records the tesselator reads that the scene and the world own: the
// render entity with its lighting, the orientation the back end draws it
// in, the scene's dynamic lights and text, the fog volumes and the world's
// surface records. The scene and world parts take these over as they land;
// the back end reaches them through rbScene.
#pragma once

#include "core/shared.h"

#include <cstddef>
#include <cstdint>

// [SECTION] records
//
// The scene's records come from renderer/scene/tr_scene.h and the module
// interface, the world's from renderer/world/tr_world.h.

#include "renderer/scene/tr_scene.h"
#include "renderer/world/tr_world.h"

constexpr int MINI_REF_ENTITY_BYTES = int(sizeof(miniRefEntity_t));
using fogVolume_t = worldFog_t;
using worldPlaneRecord_t = worldPlane_t;

// [SECTION] what the back end reads of them

struct tessSceneInputs_t {
    renderEntityState_t *currentEntity;
    renderEntityState_t worldEntity;
    entityOrientation_t orientation;  // the current entity's
    entityOrientation_t world;        // the view's world orientation
    float viewOrigin[3];
    float viewAxis[3][3];
    int32_t isMirror;
    int32_t isPortal;
    // The scene.
    char text[8][32];
    dynamicLight_t *dlights;
    int32_t numDlights;
    const uint8_t *miniEntities;  // 108-byte records
    int32_t numMiniEntities;
    renderEntityState_t *entities;
    int32_t numEntities;
    int32_t visionWhiteLightmap;
    // The world's fogs (index 0 unused) and its global fog (-1 none); the
    // vision fog is the record at numFogs.
    fogVolume_t *fogs;
    int32_t numFogs;
    int32_t globalFog;
    // Dynamic-light masks of grids and soups are kept per frame buffer.
    int32_t smpFrame;
};

extern tessSceneInputs_t rbScene;
