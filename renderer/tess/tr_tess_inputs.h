// What the tesselator reads of the scene, the view and the world while it
// draws one draw-surfaces command: the current entity and the orientation it
// is drawn in, the view's axes, the scene's lights, text and mini entities,
// and the world's fog volumes. The walk over a draw-surface list fills it
// from the command's scene and view (tests fill it directly); the surface
// functions and the shader calculations read only this.
#pragma once

#include "renderer/scene/tr_scene.h"
#include "renderer/world/tr_world.h"

#include <cstdint>

// The bytes of a mini entity, the prefix of a render entity it replaces.
constexpr int MINI_REF_ENTITY_BYTES = int(sizeof(miniRefEntity_t));
static_assert(MINI_REF_ENTITY_BYTES == 108, "the mini entity is the render entity's first 108 bytes");

struct tessSceneInputs_t {
    renderEntityState_t *currentEntity;  // never null while drawing: the world entity at least
    renderEntityState_t worldEntity;
    entityOrientation_t orientation;  // the current entity's
    entityOrientation_t world;        // the view's world orientation
    float viewOrigin[3];
    float viewAxis[3][3];
    int32_t isMirror;
    int32_t isPortal;
    // The scene.
    char text[SCENE_TEXT_LINES][SCENE_TEXT_LENGTH];
    dynamicLight_t *dlights;
    int32_t numDlights;
    const miniRefEntity_t *miniEntities;
    int32_t numMiniEntities;  // how many the frame holds from miniEntities on
    renderEntityState_t *entities;
    int32_t numEntities;
    int32_t visionWhiteLightmap;
    // The world's fogs (index 0 unused) and its global fog (-1 none); the
    // vision fog is the record at numFogs.
    worldFog_t *fogs;
    int32_t numFogs;
    int32_t globalFog;
    // Dynamic-light masks of grids and soups are kept per frame buffer.
    int32_t smpFrame;
};

extern tessSceneInputs_t rbScene;
