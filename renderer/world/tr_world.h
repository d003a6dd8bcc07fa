// The loaded world as the renderer keeps it: the map's shaders, planes, fog
// volumes, drawable surfaces (planar faces, curved-patch grids, triangle
// soups, flares), the BSP tree with its leaves, inline models, the
// potentially-visible-set rows and the light grid; the loader that builds it
// from a map file, the patch subdivision and stitching, and the walk that
// decides which world surfaces a view draws.
//
// [SECTION] records
// [SECTION] loading
// [SECTION] patch grids
// [SECTION] traversal
#pragma once

#include "core/mathlib.h"
#include "core/shared.h"
#include "renderer/tess/tr_tess.h"

#include <cstddef>
#include <cstdint>

struct renderShader_t;
struct textureImage_t;

// [SECTION] records

constexpr int MAX_WORLD_INSTANCES = 32;   // sub-map instances, numbered 1..32
constexpr int MAX_WORLD_LIGHTMAPS = 256;  // the renderer's lightmap table
constexpr int MAX_FACE_POINTS = 64;
constexpr int MAX_GRID_SIZE = 65;         // vertices per side of a subdivided patch
constexpr int MAX_PATCH_POINTS_SIDE = 65; // control points per side a patch may have
constexpr int MAX_WORLD_FOGS = 30;        // fog records of one map (the sort key has 5 fog bits)
constexpr int WORLD_ENTITY_NUM = 1022;
constexpr int WORLD_LIGHTMAP_SIZE = 128;  // lightmap pages are 128 x 128 RGB
constexpr int MAX_WORLD_TREE_DEPTH = 1024;
constexpr int MAX_WORLD_CLUSTERS = 1 << 20;
constexpr uint32_t SURF_NODRAW_FLAG = 0x200000u;

// Kinds of surface in the map file.
enum mapSurfaceKind_t : int32_t {
    MST_PLANAR = 1,
    MST_PATCH = 2,
    MST_TRIANGLE_SOUP = 3,
    MST_FLARE = 4,
};

// The 80-byte vertex of the map file.
struct mapVertex_t {
    float xyz[3];
    float st[2];
    float lightmap[4][2];  // one pair per lightmap style
    float normal[3];
    uint8_t colour[4][4];  // one RGBA per lightmap style
};
static_assert(sizeof(mapVertex_t) == 80, "mapVertex_t is the map file's vertex");

// The map file's 72-byte shader record.
struct worldShaderRecord_t {
    char name[64];
    int32_t surfaceFlags;
    int32_t contentFlags;
};
static_assert(sizeof(worldShaderRecord_t) == 72, "worldShaderRecord_t is the map file's shader record");

// A plane: normal, distance, axial type (0, 1, 2, or 3 for any other) and
// sign bits; the layout of the shared plane record.
typedef utilPlane_t worldPlane_t;

// 30 bytes per light-grid point, as stored.
struct lightGridPoint_t {
    uint8_t ambient[4][3];
    uint8_t directed[4][3];
    uint8_t styles[4];
    uint8_t direction[2];  // latitude, longitude
};
static_assert(sizeof(lightGridPoint_t) == 30, "lightGridPoint_t is stored as 30 bytes");

struct worldSurface_t {
    int32_t viewCount;         // the last view that added it
    renderShader_t *shader;
    int32_t fogIndex;          // 0: no fog
    int32_t *data;             // the surface record; its first int32 is the surface type
};

struct worldNode_t {
    int32_t contents;          // -1 for decision nodes, 0 for leaves
    int32_t visFrame;          // visCount of the last marking that reached it
    float mins[3];
    float maxs[3];
    worldNode_t *parent;
    // Decision nodes only.
    worldPlane_t *plane;
    worldNode_t *children[2];
    // Leaves only.
    int32_t cluster;
    int32_t area;
    worldSurface_t **firstMarkSurface;
    int32_t numMarkSurfaces;
};

struct inlineModel_t {
    float bounds[2][3];
    worldSurface_t *firstSurface;
    int32_t numSurfaces;
};

struct worldFog_t {
    int32_t brushNumber;       // -1 for a global fog
    float bounds[2][3];
    uint32_t colourInt;        // packed RGBA of the colour
    float tcScale;             // texture-coordinate scale: 1 / (8 x depthForOpaque)
    float colour[3];
    float depthForOpaque;
    int32_t hasSurface;
    float surface[4];          // the visible side's plane: normal and distance
};

// A planar face: the 64-byte header below, then numPoints positions of four
// floats (xyz and one unused), 4 colour arrays of numPoints RGBA bytes (one
// per lightmap style), 4 lightmap-coordinate arrays of numPoints float pairs,
// numPoints texture-coordinate pairs, and at ofsIndices the int32 indexes.
struct faceSurface_t {
    surfaceType_t surfaceType;  // SF_FACE
    worldPlane_t plane;
    int32_t dlightBits;
    int32_t numPoints;
    int32_t numIndices;
    int32_t ofsIndices;        // byte offset of the indexes from the record's start
    float bounds[2][3];
};
static_assert(sizeof(faceSurface_t) == 64, "the face header is 64 bytes");

// The bytes of one face block: the header and vertex arrays, then the indexes,
// each rounded up to 32 bytes.
constexpr size_t R_FaceBytes(int32_t numPoints, int32_t numIndices) {
    return ((size_t(64) + 72 * size_t(numPoints) + 31) & ~size_t(31)) + ((4 * size_t(numIndices) + 31) & ~size_t(31));
}
inline float (*R_FacePoints(faceSurface_t *face))[4] {
    return reinterpret_cast<float(*)[4]>(reinterpret_cast<uint8_t *>(face) + 64);
}
inline uint8_t (*R_FaceColours(faceSurface_t *face, int style))[4] {
    return reinterpret_cast<uint8_t(*)[4]>(reinterpret_cast<uint8_t *>(face) + 64 + 16 * face->numPoints +
                                           4 * face->numPoints * style);
}
inline float (*R_FaceLightmapCoords(faceSurface_t *face, int style))[2] {
    return reinterpret_cast<float(*)[2]>(reinterpret_cast<uint8_t *>(face) + 64 + 32 * face->numPoints +
                                         8 * face->numPoints * style);
}
inline float (*R_FaceTexCoords(faceSurface_t *face))[2] {
    return reinterpret_cast<float(*)[2]>(reinterpret_cast<uint8_t *>(face) + 64 + 64 * face->numPoints);
}
inline int32_t *R_FaceIndexes(faceSurface_t *face) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(face) + face->ofsIndices);
}

// A triangle soup: one level-hunk block with the record, its vertices and then
// its indexes.
struct triangleSoupSurface_t {
    surfaceType_t surfaceType;  // SF_TRIANGLES
    int32_t dlightBits[2];     // one mask per back-end frame buffer
    float bounds[2][3];
    int32_t indexCount;
    int32_t *indexes;
    int32_t numVerts;
    mapVertex_t *verts;
};

struct flareSurface_t {
    surfaceType_t surfaceType;  // SF_FLARE
    float origin[3];
    float normal[3];
    float colour[3];
};

// A subdivided patch: the record followed by width x height vertices, row by
// row.
struct gridSurface_t {
    surfaceType_t surfaceType;  // SF_GRID
    int32_t dlightBits[2];     // one mask per back-end frame buffer
    float meshBounds[2][3];
    float localOrigin[3];      // centre of meshBounds
    float meshRadius;          // from the centre to the minimum corner
    // The LOD group: grids with equal origin and radius are stitched together.
    float lodOrigin[3];
    float lodRadius;
    int32_t lodFixed;          // 2 once its LOD errors were shared
    int32_t lodStitched;       // 1 once it was stitched
    int32_t width, height;     // at most MAX_GRID_SIZE each
    float *widthLodError;      // width entries
    float *heightLodError;     // height entries
    mapVertex_t *verts;
};

// The surface pointer a world surface keeps: the record's leading surface type.
template <typename T>
inline int32_t *R_SurfaceData(T *record) {
    return reinterpret_cast<int32_t *>(&record->surfaceType);
}

struct worldMap_t {
    char name[64];             // maps/x.bsp
    char baseName[64];         // x
    int32_t dataSize;          // level-hunk bytes the load took

    int32_t numShaders;
    worldShaderRecord_t *shaders;

    int32_t numInlineModels;
    inlineModel_t *inlineModels;

    int32_t numPlanes;
    worldPlane_t *planes;

    int32_t numNodes;          // decision nodes plus leaves
    int32_t numDecisionNodes;
    worldNode_t *nodes;        // decision nodes first, then leaves

    int32_t numSurfaces;
    worldSurface_t *surfaces;

    int32_t numMarkSurfaces;
    worldSurface_t **markSurfaces;

    int32_t numFogs;
    worldFog_t *fogs;
    int32_t globalFog;         // index of the global fog, -1 none

    int32_t startLightmapIndex;
    int32_t numLightmaps;

    float lightGridOrigin[3];
    float lightGridSize[3];
    float lightGridInverseSize[3];
    int32_t lightGridBounds[3];
    lightGridPoint_t *lightGridData;
    int32_t numLightGridPoints;
    uint16_t *lightGridIndex;
    int32_t numGridIndexes;

    int32_t numClusters;
    int32_t bytesPerCluster;
    const uint8_t *vis;
    uint8_t *noVis;            // a row of 0xFF bytes

    char *entityString;
    const char *entityParsePoint;
};

// The renderer-wide world state.
struct worldGlobals_t {
    worldMap_t mainWorld;
    worldMap_t instances[MAX_WORLD_INSTANCES + 1];  // 1..32 used
    int32_t instanceCount;
    worldMap_t *world;         // the current world: null until a main map is loaded
    float sunDirection[3];
    textureImage_t *lightmaps[MAX_WORLD_LIGHTMAPS];
    int32_t lightmapCount;
    const uint8_t *sharedVis;  // rows that replace the map's own at the next load
    // Traversal.
    int32_t visCount;
    int32_t viewCluster;       // -1: the next view marks leaves
    int32_t lastArea;
};
extern worldGlobals_t trWorld;

// [SECTION] loading

// Forgets the loaded world (RE_StartRegistration and the renderer's shutdown):
// the face blocks, the lightmap table and the traversal marks.
void R_ClearWorld();
// Loads a map into `world`; instance 0 is the main map, 1..32 sub-map instances.
void RE_LoadWorldMap(const char *name, worldMap_t *world, int32_t instance);
// Export slot 6.
void RE_LoadMainWorld(const char *name);
// Export slot 7: rows that replace the visibility rows at the next load.
void RE_SetSharedVisData(const uint8_t *rows);
// Export slot 37: the next token of the main world's entity text; 0 (and a
// rewind) at the end.
int32_t RE_NextEntityToken(char *buffer, int32_t size);
// The shader handle of a world shader number, or 0 after a warning.
int32_t R_GetShaderByNum(int32_t number, const worldMap_t *world);
renderShader_t *ShaderForShaderNum(int32_t shaderNum, const int32_t lightmapIndexes[4], const uint8_t lightmapStyles[4],
                                   const uint8_t vertexStyles[4], const worldMap_t *world);
void R_ShiftLightColour(const uint8_t in[4], uint8_t out[4]);
void R_ShiftLightColour3(uint8_t rgb[3]);
// hue, saturation and value in 0..1 to RGB in 0..1.
void R_HsvToRgb(float hue, float saturation, float value, float rgb[3]);

// [SECTION] patch grids

gridSurface_t *R_PatchToGrid(int32_t width, int32_t height, const mapVertex_t *points);
gridSurface_t *R_BuildGridSurface(int32_t width, int32_t height, const mapVertex_t *verts, const float *widthErrors,
                                  const float *heightErrors);
void R_FreeGridSurface(gridSurface_t *grid);
gridSurface_t *R_GridAddColumn(gridSurface_t *grid, int32_t column, int32_t row, const float point[3], float error);
gridSurface_t *R_GridAddRow(gridSurface_t *grid, int32_t row, int32_t column, const float point[3], float error);
int32_t R_StitchAllGrids(worldMap_t *world);
int32_t R_StitchGridAgainstAll(int32_t gridIndex, worldMap_t *world);
int32_t R_StitchGridPair(int32_t gridIndex1, int32_t gridIndex2, worldMap_t *world);
void R_ShareAllGridLodErrors(worldMap_t *world);
void R_MoveGridsToHunk(worldMap_t *world);
void R_AverageVertices(const mapVertex_t &a, const mapVertex_t &b, mapVertex_t &out);

// [SECTION] traversal

// The leaf holding the point: drop error "R_PointInLeaf: bad model" without a world.
worldNode_t *R_PointInLeaf(const float point[3]);
// Export slot 38: 1 when the cluster of p2 is in the visibility row of p1's
// cluster; 0 when either point is in cluster -1.
int32_t R_ArePointsInPVS(const float p1[3], const float p2[3]);

// Cull results of the sphere and box tests.
constexpr int32_t WORLD_CULL_IN = 0;
constexpr int32_t WORLD_CULL_CLIP = 1;
constexpr int32_t WORLD_CULL_OUT = 2;
constexpr int WORLD_AREA_MASK_BYTES = 32;
constexpr int MAX_WORLD_DLIGHTS = 32;

// What one walk of the world needs of its view and hands back: the view's
// frustum and points, the scene's area mask and lights, and the calls that
// test bounds and take the surfaces that survive. The view code fills it from
// its own records; tests fill it directly.
struct worldWalk_t {
    worldPlane_t frustum[4];
    float pvsOrigin[3];
    float viewOrigin[3];         // in the space of the surfaces being added
    const uint8_t *areaMask;     // WORLD_AREA_MASK_BYTES; a set bit hides an area; null hides none
    bool areaMaskModified;
    int32_t numDlights;
    float dlightOrigins[MAX_WORLD_DLIGHTS][3];  // in the space of the surfaces
    float dlightRadii[MAX_WORLD_DLIGHTS];
    int32_t viewCount;
    int32_t smpFrame;            // the frame buffer whose light masks are written
    void *user;
    int32_t (*cullSphere)(void *user, const float origin[3], float radius);
    int32_t (*cullBox)(void *user, const float bounds[2][3]);
    void (*addSurface)(void *user, int32_t *surface, renderShader_t *shader, int32_t fogIndex, int32_t dlightMap);
    // Out: the bounds of every leaf reached.
    float visBounds[2][3];
};

// The visibility row of a cluster: the no-visibility row without rows or out of range.
const uint8_t *R_ClusterPVS(const worldMap_t *world, int32_t cluster);
// Marks the leaves seen from the walk's PVS origin; false when the marks of
// the last view stand (same cluster, mask unchanged).
bool R_MarkLeaves(worldMap_t *world, const worldWalk_t &walk);
// Marks leaves (unless r_lockpvs) and walks the tree, adding the survivors.
void R_WalkWorld(worldMap_t *world, worldWalk_t &walk);
// One surface through the surface tests and on to the walk's addSurface;
// checkViewCount skips a surface this view added already.
void R_AddWorldSurface(worldSurface_t *surface, int32_t dlightBits, const worldWalk_t &walk, bool checkViewCount);
int32_t R_CullFaceLights(faceSurface_t *face, int32_t mask, const worldWalk_t &walk);
int32_t R_CullGridLights(gridSurface_t *grid, int32_t mask, const worldWalk_t &walk);
// The current view's world surfaces (nothing without a world, with
// r_drawworld 0, in random-mission maps or for a scene without the world).
void R_AddWorldNodes();
// The surfaces of an inline model in the current entity's orientation; the
// inline models of a sub-map instance are lit like models.
void R_AddInlineModelSurfaces(const inlineModel_t *model, bool subMapInstance);
