// The records the tesselator reads that the scene and the world own: the
// render entity with its lighting, the orientation the back end draws it
// in, the scene's dynamic lights and text, the fog volumes and the world's
// surface records. The scene and world parts take these over as they land;
// the back end reaches them through rbScene.
#pragma once

#include "core/shared.h"

#include <cstddef>
#include <cstdint>

// [SECTION] scene records

constexpr int MINI_REF_ENTITY_BYTES = 108;

// The 204-byte render entity of the module interface.
struct renderEntity_t {
    int32_t reType;
    int32_t renderFlags;
    int32_t modelHandle;
    float axis[3][3];
    int32_t scaledAxes;
    float origin[3];
    float secondOrigin[3];
    int32_t overrideShader;
    uint8_t colourRGBA[4];
    float texCoordShift[2];
    float radius;
    float rotation;
    float surfaceTime;
    int32_t frame;
    float lightOrigin[3];
    float shadowHeight;
    int32_t previousFrame;
    float previousWeight;
    int32_t skinIndex;
    int32_t overrideSkin;
    int32_t groupFirst;
    int32_t groupCount;
    float lineWidth;
    uint8_t unused[24];
    float angles[3];
    float modelScale[3];
    uint32_t modelListHandle;
};
static_assert(sizeof(renderEntity_t) == 204, "module layout");
static_assert(offsetof(renderEntity_t, lightOrigin) == MINI_REF_ENTITY_BYTES, "mini entity prefix");
static_assert(offsetof(renderEntity_t, lineWidth) == 148, "module layout");

enum refEntityType_t : int32_t {
    RT_MODEL = 0,
    RT_NOT_DRAWABLE = 1,
    RT_SPRITE = 2,
    RT_ORIENTED_QUAD = 3,
    RT_BEAM = 4,
    RT_ELECTRICITY = 5,
    RT_PORTALSURFACE = 6,
    RT_LINE = 7,
    RT_ORIENTEDLINE = 8,
    RT_CYLINDER = 9,
    RT_ENT_CHAIN = 10,
};

enum : int32_t {
    RF_DEPTHHACK = 0x8,
    RF_FORKED = 0x1000,   // electric bolts branch
    RF_TAPERED = 0x2000,  // electric bolts narrow toward the end
    RF_GROW = 0x4000,     // electric bolts grow toward the end
};

struct renderEntityState_t {
    renderEntity_t e;
    int32_t needDlights;
    int32_t lightingCalculated;
    float lightDir[3];  // in the entity's space
    float ambientLight[3];
    uint8_t ambientLightInt[4];
    float directedLight[3];
};

struct entityOrientation_t {
    float origin[3];
    float axis[3][3];
    float viewOrigin[3];  // the view origin in this space
    float modelMatrix[16];
};

struct dynamicLight_t {
    float origin[3];
    float colour[3];
    float radius;
    float transformed[3];  // the origin in the current entity's space
    int32_t additive;
};

constexpr int32_t REFENTITYNUM_WORLD = 1022;

// [SECTION] world records

struct fogVolume_t {
    int32_t brushNumber;  // -1 for a global fog
    float bounds[2][3];
    uint32_t colourInt;  // packed RGBA
    float tcScale;
    float colour[3];
    float depthForOpaque;
    int32_t hasSurface;
    float surface[4];  // the visible plane: normal and distance
};

// The 80-byte vertex of the map file.
struct mapVertex_t {
    float xyz[3];
    float st[2];
    float lightmap[4][2];
    float normal[3];
    uint8_t colour[4][4];
};
static_assert(sizeof(mapVertex_t) == 80, "file layout");

struct worldPlaneRecord_t {
    float normal[3];
    float dist;
    uint8_t type;
    uint8_t signBits;
    uint8_t pad[2];
};

// A face: a 64-byte header, then numPoints positions of four floats, four
// colour arrays (one per style), four lightmap-coordinate arrays, the base
// texture coordinates, and at ofsIndices the index array.
struct faceSurface_t {
    int32_t surfaceType;
    worldPlaneRecord_t plane;
    int32_t dlightBits;
    int32_t numPoints;
    int32_t numIndices;
    int32_t ofsIndices;
    float bounds[2][3];
};
static_assert(sizeof(faceSurface_t) == 64, "face header");

struct triangleSoupSurface_t {
    int32_t surfaceType;
    int32_t dlightBits[2];
    float bounds[2][3];
    int32_t indexCount;
    int32_t *indexes;
    int32_t numVerts;
    mapVertex_t *verts;
};

struct gridSurface_t {
    int32_t surfaceType;
    int32_t dlightBits[2];
    float meshBounds[2][3];
    float localOrigin[3];
    float meshRadius;
    float lodOrigin[3];
    float lodRadius;
    int32_t lodFixed;
    int32_t lodStitched;
    int32_t width, height;
    float *widthLodError;
    float *heightLodError;
    mapVertex_t *verts;
};

struct flareSurface_t {
    int32_t surfaceType;
    float origin[3];
    float normal[3];
    float colour[3];
};

// A scene polygon: its vertexes are 24-byte polyVertex_t.
struct polyVertex_t {
    float xyz[3];
    float st[2];
    uint8_t modulate[4];
};
static_assert(sizeof(polyVertex_t) == 24, "module layout");

struct scenePoly_t {
    int32_t surfaceType;
    int32_t shaderHandle;
    int32_t fogIndex;
    int32_t numVerts;
    polyVertex_t *verts;
};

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

// The entity number, shader, fog and dlight bits packed in a draw-surface key.
struct renderShader_t;
void R_SplitSortKey(uint32_t key, int32_t *entityNum, renderShader_t **shader, int32_t *fogNum,
                    int32_t *dlightBits);
