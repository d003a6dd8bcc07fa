// The collision model's in-memory map records and the state of one trace,
// shared by the files of world/ and the engine's patch collision.
#pragma once

#include "world/cm_public.h"
#include "core/mathlib.h"

struct cmLandscape_t;   // terrain landscape, hung on a brush
struct cmPatchCollide_t;  // the engine's collision record of one curved patch

constexpr float CM_SURFACE_CLIP_EPSILON = 0.125f;  // gap kept before a plane a trace stops at
constexpr float CM_SPHERE_EPSILON = 1.0f;           // added to sphere and cylinder radii
constexpr float CM_NONAXIAL_NODE_OFFSET = 2048.0f;  // box reach assumed at non-axial node planes
constexpr int CM_MAX_PATCH_VERTS = 1024;
constexpr int CM_MAX_TREE_DEPTH = 1024;

// One collision shader record: the lump's fields plus what the shader text adds.
struct cmShader_t {
    char name[64];
    cmShader_t *hashNext;
    int32_t surfaceFlags;
    int32_t contents;
    vec3_t sunColor;       // normalised colour times intensity
    vec3_t sunDirection;   // unit vector toward the sun
    vec3_t fogColor;
    float fogDistance;
    int32_t damageShader;  // position among the main map's shader records
    int32_t hitPoints;
    char hitMaterial[64];
    char hitLocation[64];
};

// The splitting plane is held in the node (a copy of its plane in the map's
// list), so that a walk down the tree reads one small record per node.
struct cmNode_t {
    cmPlane_t plane;
    int32_t children[2];  // negative: leaf -(child + 1)
};

struct cmLeafBrushBounds_t {
    vec3_t mins, maxs;
};

struct cmLeaf_t {
    int32_t cluster;
    int32_t area;
    int32_t firstLeafBrush;
    int32_t numLeafBrushes;
    int32_t firstLeafSurface;
    int32_t numLeafSurfaces;
};

struct cmModel_t {
    vec3_t mins, maxs;
    cmLeaf_t leaf;     // the brushes and surfaces of a model without a node tree
    int32_t headNode;  // 0: walk the map's tree; -1: test the own leaf
};

struct cmBrushSide_t {
    cmPlane_t *plane;
    int32_t surfaceFlags;
    int32_t shaderNum;
    int32_t surfaceNum;
    int32_t hitPoints;
};

struct cmBrush_t {
    int32_t shaderNum;
    int32_t contents;
    vec3_t bounds[2];
    int32_t numSides;
    cmBrushSide_t *sides;
    int32_t checkCount;  // stamp of the last query that tested this brush
    cmLandscape_t *landscape;
};

struct cmArea_t {
    int32_t floodNum;
    int32_t floodValid;
};

struct cmPatch_t {
    int32_t checkCount;
    int32_t surfaceFlags;
    int32_t contents;
    cmPatchCollide_t *pc;
};

struct cmClipMap_t {
    char name[64];
    int32_t numShaders;
    cmShader_t *shaders;
    int32_t numBrushSides;
    cmBrushSide_t *brushSides;
    int32_t numPlanes;
    cmPlane_t *planes;
    int32_t numNodes;
    cmNode_t *nodes;
    int32_t numLeafs;
    cmLeaf_t *leafs;
    int32_t numLeafBrushes;
    int32_t *leafBrushes;
    // The bounds of each leafBrushes entry's brush grown by a unit, in list
    // order, so that a trace rejects a leaf's brushes reading one array; null
    // for a map without them (the temporary box's entry lies past the end).
    cmLeafBrushBounds_t *leafBrushBounds;
    int32_t numLeafSurfaces;
    int32_t *leafSurfaces;
    int32_t numSubModels;
    cmModel_t *cmodels;
    int32_t numBrushes;
    cmBrush_t *brushes;
    int32_t numClusters;
    int32_t clusterBytes;
    uint8_t *visibility;
    int32_t vised;
    int32_t numEntityChars;
    char *entityString;
    int32_t numAreas;
    cmArea_t *areas;
    int32_t *areaPortals;  // numAreas x numAreas reference counts
    int32_t numSurfaces;
    cmPatch_t **surfaces;  // null for surfaces other than patches
    int32_t floodValid;
    int32_t checkCount;
    cmLandscape_t *landscapes[32];  // by landscape id; slot 0 unused
    int32_t numLandscapes;
};

// The capsule of a trace.
struct cmSphere_t {
    int32_t use;
    float radius;
    float halfHeight;
    vec3_t offset;  // centre to the upper sphere centre
};

// The state of one trace.
struct cmTraceWork_t {
    vec3_t start, end;     // the box centre's path
    vec3_t size[2];        // the box made symmetric about its centre
    vec3_t offsets[8];     // box corner that meets a plane first, by the plane's sign bits
    float maxOffset;
    vec3_t extents;        // size[1], or 0 for a point
    vec3_t modelOrigin;
    int32_t contents;      // contents mask
    int32_t isPoint;
    cmSphere_t sphere;
    vec3_t bounds[2];      // volume swept by the whole trace
    vec3_t segmentBounds[2];
    float savedEnterFrac, savedLeaveFrac;
    float enterFrac, leaveFrac;
    cmBrushSide_t *leadSide;
    cmPlane_t *clipPlane;
    uint8_t startOut, getOut;
};

extern cmClipMap_t cmg;

// [cm_load.cpp]
cmModel_t *CM_ClipHandleToModel(cmModelHandle_t handle, cmClipMap_t **owner);
void CM_SetPlaneSignsAndType(cmPlane_t *plane);
bool CM_NoAreas();   // cm_noAreas is set
bool CM_NoCurves();  // cm_noCurves is set
// [cm_query.cpp]
int32_t CM_LeafForPointInMap(const vec3_t point, int32_t node, const cmClipMap_t *map);
void CM_FloodAllAreas(cmClipMap_t *map);
// [cm_trace.cpp]
void CM_TraceCore(collisionTrace_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                  const vec3_t maxs, cmModelHandle_t handle, const vec3_t origin, int32_t contentsMask,
                  int32_t capsule, const cmSphere_t *sphere);
// Clips the trace against one convex brush; with clipOnly the result is not written.
void CM_ClipTraceToBrush(cmTraceWork_t *tw, collisionTrace_t *result, const cmBrush_t *brush,
                         bool clipOnly);
void CM_TestPointInBrush(cmTraceWork_t *tw, collisionTrace_t *result, const cmBrush_t *brush);
// For the terrain's own trace: the bounds of the trace's box swept from `from` to `to`.
void CM_SetTraceBounds(const vec3_t from, const vec3_t to, const cmTraceWork_t *tw, vec3_t bounds[2]);
// For the terrain's own trace: clips against the brushes of one landscape patch
// in order, stopping at the first one already stamped with `stamp`; brushes
// outside the work's segment bounds are passed over.
void CM_TraceLandscapePatchBrushes(cmTraceWork_t *tw, collisionTrace_t *result, cmBrush_t *brushes,
                                   int32_t numBrushes, int32_t stamp);
// [cm_shader.cpp]
void CM_ApplyShaderText();
// Indexes a joined shader text (copied); used by the file reader and by tests.
void CM_IndexShaderBuffer(const char *text, int32_t length);
void CM_ParseShaderProperties(cmShader_t *shader, const char *text);
