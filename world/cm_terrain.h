// Terrain landscapes: a box of the world whose ground is a height grid, cut
// into patches of small convex brushes that traces clip against, with the
// altitude materials, the water plane, the flatten areas and the landscape's
// own random generator that server and clients draw the same sequence from.
#pragma once

#include <cstdint>
#include <list>

#include "world/cm_local.h"

struct randomTerrain_t;

// Largest grid a landscape may have, in cells along one side and in all.
constexpr int32_t CM_TERRAIN_MAX_SIDE_CELLS = 1024;
constexpr int32_t CM_TERRAIN_MAX_CELLS = 1024 * 1024;
// Landscape table slots (slot 0 unused).
constexpr int32_t CM_MAX_LANDSCAPES = 32;
// Initial state of every landscape's generator.
constexpr uint32_t CM_TERRAIN_INITIAL_SEED = 0x89abcdefu;

// A flatten area; the random mission generator derives its own records from it.
struct cmTerrainArea_t {
    float position[3] = {0, 0, 0};
    float radius = 0;
    virtual ~cmTerrainArea_t() = default;
};

struct cmLandscapePatch_t {
    cmLandscape_t *owner;
    int32_t cornerX, cornerY;  // grid cell of the patch's first corner
    uint8_t *cornerHeight;     // that corner's height in the grid
    uint8_t cornerHeights[4];  // corner, +x, +y, both
    vec3_t worldCorner;        // x, y of the corner and the landscape's mins z
    vec3_t bounds[2];
    int32_t numBrushes;        // 2 per cell
    cmBrush_t *brushes;        // cell by cell, row by row; first and second prism
    int32_t surfaceFlags;
    int32_t contents;
};

struct cmHeightDetail_t {
    int32_t contents;
    int32_t surfaceFlags;
};

struct cmLandscape_t {
    int32_t refCount;
    int32_t id;
    uint8_t *heights;      // (width + 1) x (height + 1), row by row
    uint8_t *flattenMask;  // same size; bit 7 a flag, bits 0-6 a height
    int32_t width, height; // cells along x and y
    int32_t terxels;       // cells per patch side
    float terxelSize[2];
    float heightScale;
    vec3_t mins, maxs, size;
    float patchSize[2];
    int32_t built;
    float patchDiagonal;
    int32_t patchesX, patchesY;
    cmLandscapePatch_t *patches;  // patchesX x patchesY, row by row
    uint8_t **patchBrushData;     // one zone block per patch
    int32_t physics;
    randomTerrain_t *randomTerrain;
    int32_t waterLevel;
    float waterHeight;  // level x height scale; the landscape's mins z is not added
    int32_t waterContents;
    int32_t waterSurfaceFlags;
    uint32_t seed;
    std::list<cmTerrainArea_t *> areas;
    std::list<cmTerrainArea_t *>::iterator areaCursor;
    cmHeightDetail_t heightDetails[256];
    vec3_t *coords;  // grid point positions while the patches are built
};

// Grid index of point (x, y).
inline int32_t CM_TerrainIndex(const cmLandscape_t *land, int32_t x, int32_t y) {
    return y * (land->width + 1) + x;
}

// Building and releasing. Null (with a message) for entity values that cannot
// make a landscape: a flat or inverted box, patch or terxel counts below 1, a
// grid larger than the limits above.
cmLandscape_t *CM_CreateLandscape(const char *info, int32_t id, int32_t serverFlag);
bool CM_TerrainConstruct(cmLandscape_t *land, const char *info);
void CM_TerrainParseDef(cmLandscape_t *land, const char *info);
// The altitude textures and water of a definition's text.
void CM_TerrainParseDefText(cmLandscape_t *land, const char *definition);
void CM_TerrainBuildPatches(cmLandscape_t *land);
void CM_TerrainDestroy(cmLandscape_t *land);  // frees what the landscape holds and deletes it

// Registration with the main map: a landscape per terrain entity, hung on the
// entity's brush. Returns the landscape; raises a drop error for an id
// outside 1..31, a 32nd landscape and entity values the constructor refuses.
cmLandscape_t *CM_AddTerrain(const char *info, int32_t serverFlag);
void CM_DropTerrainRef(int32_t id);
cmLandscape_t *CM_LandscapeForId(int32_t id);  // null when none is registered
void CM_ClearLandscapes();

// Traces.
void CM_TraceLandscape(cmLandscape_t *land, cmTraceWork_t *tw, collisionTrace_t *result, const vec3_t start, const vec3_t end,
                       int32_t stamp);
float CM_TraceLandscapeWater(const cmLandscape_t *land, const cmTraceWork_t *tw, float fraction);
// The landscape part of a trace through a brush that carries one.
void CM_TraceLandscapeBrush(cmTraceWork_t *tw, collisionTrace_t *result, cmBrush_t *brush);

// Ground height under the point's x and y written to point[2]; returns the slope.
float CM_TerrainHeightAtPoint(const cmLandscape_t *land, vec3_t point, bool bilinear);

// Circle walks over a height grid and the flatten areas.
typedef void (*cmTerrainCircleFn)(uint8_t *point, float fraction, void *user);
void CM_TerrainForEachInCircle(uint8_t *grid, int32_t gridWidth, int32_t gridHeight, int32_t centreX,
                               int32_t centreY, float inner, float outer, void *user, cmTerrainCircleFn fn);
void CM_TerrainFlattenCircle(cmLandscape_t *land, cmTerrainArea_t *area, int32_t height, bool addToList,
                             bool mark, bool smooth);
void CM_TerrainAddArea(cmLandscape_t *land, cmTerrainArea_t *area);
cmTerrainArea_t *CM_TerrainFirstArea(cmLandscape_t *land);
cmTerrainArea_t *CM_TerrainNextArea(cmLandscape_t *land);

// The landscape's generator.
void CM_TerrainSetSeed(cmLandscape_t *land, uint32_t seed);
float CM_TerrainRandomFloat(cmLandscape_t *land, float min, float max);
int32_t CM_TerrainRandomInt(cmLandscape_t *land, int32_t min, int32_t max);

void CM_ForEachTerrainPatch(cmLandscape_t *land, void (*fn)(cmLandscapePatch_t *patch, void *user), void *user);

// A hash of the height grid (FNV-1a over the bytes, then the grid size), the
// same on every side that built the same landscape.
uint32_t CM_TerrainHeightHash(const cmLandscape_t *land);
