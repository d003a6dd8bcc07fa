// The collision model: clip maps, clip-model handles, traces, point and area
// queries, and the collision side of shader scripts.
#pragma once

#include "core/shared.h"

// ---------------------------------------------------------------------------
// Contents and surface flags
// ---------------------------------------------------------------------------

enum contentsFlags_t : uint32_t {
    CONTENTS_SOLID = 0x1,
    CONTENTS_LAVA = 0x2,
    CONTENTS_WATER = 0x4,
    CONTENTS_FOG = 0x8,
    CONTENTS_PLAYERCLIP = 0x10,
    CONTENTS_MONSTERCLIP = 0x20,
    CONTENTS_BOTCLIP = 0x40,
    CONTENTS_SHOTCLIP = 0x80,
    CONTENTS_BODY = 0x100,  // the temporary box, spheres and cylinders
    CONTENTS_TRIGGER = 0x400,
    CONTENTS_NODROP = 0x800,
    CONTENTS_TERRAIN = 0x1000,
    CONTENTS_LADDER = 0x2000,
    CONTENTS_ABSEIL = 0x4000,
    CONTENTS_OPAQUE = 0x8000,
    CONTENTS_OUTSIDE = 0x10000,
    CONTENTS_DETAIL = 0x8000000,
    CONTENTS_TRANSLUCENT = 0x80000000u,
};

enum surfaceFlags_t : uint32_t {
    SURF_MATERIAL_MASK = 0x1f,  // the surfaceMaterial_t number
    SURF_SKY = 0x2000,
    SURF_SLICK = 0x4000,
    SURF_NODAMAGE = 0x40000,
    SURF_NOIMPACT = 0x80000,
    SURF_NOMARKS = 0x100000,
    SURF_NODRAW = 0x200000,
    SURF_NOSTEPS = 0x400000,
    SURF_NODLIGHT = 0x800000,
    SURF_NOMISCENTS = 0x1000000,
};

// ---------------------------------------------------------------------------
// Handles and results
// ---------------------------------------------------------------------------

// An inline model: 0..n-1 the main map's models, then the sub-BSPs' models in
// load order. The temporary capsule and box come after every handle the
// models can take (up to 256 models in the main map and in each sub-BSP), so
// a map of 255 or 256 models keeps all of them.
typedef int32_t cmModelHandle_t;
constexpr int CM_MAX_SUBMODELS = 256;
constexpr int CM_MAX_SUB_BSPS = 32;
constexpr cmModelHandle_t CM_CAPSULE_HANDLE = CM_MAX_SUBMODELS * (1 + CM_MAX_SUB_BSPS);
constexpr cmModelHandle_t CM_BOX_HANDLE = CM_CAPSULE_HANDLE + 1;
constexpr int CM_MAX_AREAS = 256;  // the snapshot's 32 bytes of area bits

// A plane as the collision model keeps it (also the plane of a trace result).
struct cmPlane_t {
    vec3_t normal;
    float dist;
    uint8_t type;      // 0, 1, 2: axial along x, y, z; 3: any other
    uint8_t signBits;  // bit j set when normal[j] < 0
    uint8_t pad[2];
};

// A trace result; handed to game modules unchanged, so the layout is fixed.
struct collisionTrace_t {
    int32_t allSolid;    // the whole trace lies inside a solid
    int32_t startSolid;  // the start lies inside a solid
    float fraction;      // 0..1; 1.0 = nothing hit
    vec3_t endPos;
    cmPlane_t plane;     // the plane hit
    int32_t surfaceFlags;
    int32_t contents;
    int32_t entityNum;   // set by the caller
};
static_assert(sizeof(collisionTrace_t) == 56, "collisionTrace_t is part of the module interface");

// ---------------------------------------------------------------------------
// Loading and clip models (cm_load.cpp)
// ---------------------------------------------------------------------------

// Loads "name" through the file system into the main map; drop error on a bad
// or missing file. With clientLoad and the same name already loaded, only the
// checksum of the last load is written.
void CM_LoadMap(const char *name, int32_t clientLoad, int32_t *checksum);
// The same from bytes already in memory (the bytes are copied).
void CM_LoadMapFromMemory(const char *name, const void *bytes, int32_t length, int32_t clientLoad,
                          int32_t *checksum);
// Loads a sub-map (once per name, any letter case) and returns its model 0.
cmModelHandle_t CM_LoadSubBSP(const char *path, int32_t clientLoad);
// Frees every map, sub-map and collision shader record.
void CM_ClearAllMaps();

// The number checked against the total inline model count; drop error outside.
cmModelHandle_t CM_InlineModel(int32_t number);
int32_t CM_WorldModelCount();
int32_t CM_TotalInlineModelCount();
const char *CM_WorldEntityText();
// Entity text of sub-BSP `index`; nullptr outside the loaded sub-BSPs.
const char *CM_SubBSPEntityText(int32_t index);
// The sub-BSP whose handle range holds `handle`, or -1.
int32_t CM_SubBSPForHandle(cmModelHandle_t handle);
void CM_WorldBounds(vec3_t mins, vec3_t maxs);
void CM_GetModelBounds(cmModelHandle_t handle, vec3_t mins, vec3_t maxs);
// Sets the temporary box to mins/maxs; returns CM_CAPSULE_HANDLE with capsule
// set (the box planes stay), else CM_BOX_HANDLE.
cmModelHandle_t CM_MakeBoxModel(const vec3_t mins, const vec3_t maxs, int32_t capsule);
// The kept file image of the main map, handed to the renderer's world loader
// of the same map name (compared without case), which frees it with Z_Free;
// nullptr when none is kept or it was read for another map (which frees it).
void *CM_TakeMapImage(const char *name, int32_t *length);
// Checksum of the most recent load.
int32_t CM_LastChecksum();

// ---------------------------------------------------------------------------
// Leaf, area and contents queries (cm_query.cpp)
// ---------------------------------------------------------------------------

int32_t CM_LeafCluster(int32_t leaf);
int32_t CM_LeafArea(int32_t leaf);
int32_t CM_LeafForPoint(const vec3_t point);
int32_t CM_LeafCount();
int32_t CM_ClusterCount();
int32_t CM_AreaCount();
// Fills `list` with up to `capacity` leafs the box touches; returns the count
// and writes the last stored-or-seen leaf with a cluster to lastLeaf.
int32_t CM_BoxLeafs(const vec3_t mins, const vec3_t maxs, int32_t *list, int32_t capacity,
                    int32_t *lastLeaf);
int32_t CM_ContentsAtPoint(const vec3_t point, cmModelHandle_t handle);
int32_t CM_ContentsAtPointTransformed(const vec3_t point, cmModelHandle_t handle, const vec3_t origin,
                                      const vec3_t angles);
// The visibility row of a cluster (row 0 or the all-visible row when out of range).
const uint8_t *CM_ClusterVisData(int32_t cluster);
void CM_AdjustAreaPortalState(int32_t area1, int32_t area2, int32_t open);
int32_t CM_AreasLinked(int32_t area1, int32_t area2);
// ORs the areas joined to `area` into buffer; returns the byte count written.
int32_t CM_WriteAreaMask(uint8_t *buffer, int32_t area);

// ---------------------------------------------------------------------------
// Traces (cm_trace.cpp)
// ---------------------------------------------------------------------------

// Sweeps the box (mins/maxs may be null) from start to end through one model.
void CM_TraceBox(collisionTrace_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                 const vec3_t maxs, cmModelHandle_t handle, int32_t contentsMask, int32_t capsule);
// The same through a model placed at origin and turned by angles (degrees).
void CM_TraceBoxTransformed(collisionTrace_t *result, const vec3_t start, const vec3_t end,
                            const vec3_t mins, const vec3_t maxs, cmModelHandle_t handle,
                            int32_t contentsMask, const vec3_t origin, const vec3_t angles,
                            int32_t capsule);
// True when every corner of the box is behind one of the four planes.
bool CM_BoxOutsideFrustum(const cmPlane_t *planes, const vec3_t mins, const vec3_t maxs);

// Per-frame statistics that com_showtrace prints and resets.
struct cmTraceCounters_t {
    int32_t traces;
    int32_t patchTraces;
    int32_t pointContents;
};
extern cmTraceCounters_t cmCounters;

// ---------------------------------------------------------------------------
// Collision shaders (cm_shader.cpp)
// ---------------------------------------------------------------------------

struct cmShader_t;
// Reads and indexes the ".shader" files; with freeFirst the old text goes first,
// without it an already loaded text is kept.
void CM_LoadShaderText(int32_t freeFirst);
void CM_FreeShaderText();
// The shader record of that name, created (solid, opaque) when missing.
cmShader_t *CM_FindOrCreateShader(const char *name);
// The definition text of a name (at its opening brace), or nullptr.
const char *CM_FindShaderText(const char *name);
void CM_ShutdownShaderTable();
