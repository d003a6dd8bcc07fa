// Collision map loading (version 1, 18 lumps) into the main map and up to 32
// sub-maps, the clip-model handle space and the temporary box model.
//
// Outside input: the map file. Refused with a drop error, never read past:
//   - a file shorter than its 152-byte header, a version other than 1, a lump
//     whose offset or length lies outside the file, a record lump whose length
//     is not a whole number of records;
//   - every index into another lump: plane numbers of sides and nodes, node
//     children (a child must name an existing node or leaf, the tree from node
//     0 must be a tree no deeper than 1024), leaf brush and leaf surface ranges
//     and the numbers in them, brush side ranges, shader numbers of brushes,
//     sides and surfaces, model brush and surface ranges, patch vertex ranges;
//   - clusters and areas below -1, cluster numbers from 65536 on, more than
//     256 areas (the snapshot's area bits), a visibility lump whose rows do
//     not fit it or are too short for its cluster count or that has fewer
//     clusters than the leafs use, non-finite plane,
//     bound or vertex values, patch grids that are not odd sizes of at least
//     3 or exceed 1024 control points.
// Caps: 256 models per map, 32 sub-maps. A refused load leaves no map behind
// (the main map's refusal clears every map, a sub-map's clears its slot).
//
// [SECTION] state and reading helpers
// [SECTION] lump readers
// [SECTION] loading
// [SECTION] clip handles and the box model

#include "world/cm_automap.h"
#include "world/cm_local.h"
#include "world/rm_manager.h"
#include "world/cm_terrain.h"
#include "world/cm_material.h"

#include <cmath>
#include <cstring>

#include "core/cvar.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "world/cm_patch.h"
#include "core/md4.h"
#include "sys/sys.h"

// ---------------------------------------------------------------------------
// [SECTION] state and reading helpers
// ---------------------------------------------------------------------------

cmClipMap_t cmg;

static cmClipMap_t cmSubBSPs[CM_MAX_SUB_BSPS];
static int32_t cmNumSubBSPs;
static int32_t cmTotalInlineModels;
static cmModel_t cmBoxModel;
static cmPlane_t *cmBoxPlanes;
static cmBrush_t *cmBoxBrush;
static int32_t cmLastLoadChecksum;
static void *cmKeptImage;
static int32_t cmKeptImageLength;
static char cmKeptImageName[MAX_QPATH];  // the map the kept image was read for

static consoleVar_t *cm_noAreas;
static consoleVar_t *cm_noCurves;
static consoleVar_t *cm_playerCurveClip;

enum {
    LUMP_ENTITIES = 0,
    LUMP_SHADERS = 1,
    LUMP_PLANES = 2,
    LUMP_NODES = 3,
    LUMP_LEAFS = 4,
    LUMP_LEAFSURFACES = 5,
    LUMP_LEAFBRUSHES = 6,
    LUMP_MODELS = 7,
    LUMP_BRUSHES = 8,
    LUMP_BRUSHSIDES = 9,
    LUMP_DRAWVERTS = 10,
    LUMP_SURFACES = 13,
    LUMP_VISIBILITY = 16,
    CM_LUMP_COUNT = 18,
};
constexpr int CM_HEADER_SIZE = 8 + CM_LUMP_COUNT * 8;
constexpr int CM_MAP_VERSION = 1;
constexpr int32_t CM_MAX_CLUSTERS = 65536;  // far beyond any real map; keeps row sizes small

// The image being read and its checked lump table.
struct cmLump_t {
    const uint8_t *data;
    int32_t length;
};
static const uint8_t *cmBase;
static cmLump_t cmLumps[CM_LUMP_COUNT];
static const char *cmLoadName;

static int32_t CM_ReadInt(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);  // the format is little-endian, as is this platform
    return int32_t(v);
}

static float CM_ReadFloat(const uint8_t *p) {
    float v;
    memcpy(&v, p, 4);
    return v;
}

static float CM_ReadFiniteFloat(const uint8_t *p, const char *what, int32_t index) {
    const float v = CM_ReadFloat(p);
    if (!std::isfinite(v)) {
        Com_RaiseError(ERR_DROP, "CM_LoadMap: %s %i of %s is not a finite number", what, index,
                       cmLoadName);
    }
    return v;
}

// Records in a lump; the length must be a whole number of records, and with
// emptyText at least one record.
static int32_t CM_LumpCount(int lump, int32_t recordSize, const char *funnyText,
                            const char *emptyText = nullptr) {
    if (cmLumps[lump].length % recordSize) {
        Com_RaiseError(ERR_DROP, "%s: funny lump size", funnyText);
    }
    if (emptyText && !cmLumps[lump].length) {
        Com_RaiseError(ERR_DROP, "%s", emptyText);
    }
    return cmLumps[lump].length / recordSize;
}

// Zero-filled level memory for count records of T, refusing sizes the hunk
// cannot take.
template <typename T>
static T *CM_HunkArray(int64_t count) {
    const int64_t bytes = count * int64_t(sizeof(T));
    if (count < 0 || bytes > 0x3fffffff) {
        Com_RaiseError(ERR_DROP, "CM_LoadMap: %s needs more memory than a map may take", cmLoadName);
    }
    void *block = Hunk_Alloc(int32_t(bytes > 0 ? bytes : 1), h_high);
    memset(block, 0, size_t(bytes > 0 ? bytes : 1));
    return static_cast<T *>(block);
}

// first..first+count-1 within 0..limit-1 (an empty range may sit at limit).
static bool CM_RangeValid(int32_t first, int32_t count, int32_t limit) {
    return first >= 0 && count >= 0 && int64_t(first) + count <= limit;
}

void CM_SetPlaneSignsAndType(cmPlane_t *plane) {
    plane->type = Util_PlaneTypeForNormal(plane->normal);
    plane->signBits = Util_SignBitsForNormal(plane->normal);
}

// ---------------------------------------------------------------------------
// [SECTION] lump readers
// ---------------------------------------------------------------------------

static void CMod_LoadShaders(cmClipMap_t &map) {
    const int32_t count = CM_LumpCount(LUMP_SHADERS, 72, "CMod_LoadShaders", "Map with no shaders");
    map.shaders = CM_HunkArray<cmShader_t>(count);
    map.numShaders = count;
    const uint8_t *in = cmLumps[LUMP_SHADERS].data;
    for (int32_t i = 0; i < count; ++i, in += 72) {
        cmShader_t &s = map.shaders[i];
        memcpy(s.name, in, 63);
        s.name[63] = '\0';
        s.surfaceFlags = CM_ReadInt(in + 64);
        s.contents = CM_ReadInt(in + 68);
    }
}

static void CMod_LoadLeafs(cmClipMap_t &map) {
    const int32_t count = CM_LumpCount(LUMP_LEAFS, 48, "MOD_LoadBmodel", "Map with no leafs");
    map.leafs = CM_HunkArray<cmLeaf_t>(count);
    map.numLeafs = count;
    map.numClusters = 0;
    map.numAreas = 0;
    const uint8_t *in = cmLumps[LUMP_LEAFS].data;
    for (int32_t i = 0; i < count; ++i, in += 48) {
        cmLeaf_t &leaf = map.leafs[i];
        leaf.cluster = CM_ReadInt(in);
        leaf.area = CM_ReadInt(in + 4);
        leaf.firstLeafSurface = CM_ReadInt(in + 32);
        leaf.numLeafSurfaces = CM_ReadInt(in + 36);
        leaf.firstLeafBrush = CM_ReadInt(in + 40);
        leaf.numLeafBrushes = CM_ReadInt(in + 44);
        if (leaf.cluster < -1 || leaf.area < -1 || leaf.cluster >= CM_MAX_CLUSTERS) {
            Com_RaiseError(ERR_DROP, "CMod_LoadLeafs: leaf %i has a bad cluster or area", i);
        }
        if (leaf.area >= CM_MAX_AREAS) {
            Com_RaiseError(ERR_DROP, "CMod_LoadLeafs: leaf %i uses area %i, more than %i areas", i,
                           leaf.area, CM_MAX_AREAS);
        }
        if (leaf.cluster >= map.numClusters) {
            map.numClusters = leaf.cluster + 1;
        }
        if (leaf.area >= map.numAreas) {
            map.numAreas = leaf.area + 1;
        }
    }
    map.areas = CM_HunkArray<cmArea_t>(map.numAreas);
    map.areaPortals = CM_HunkArray<int32_t>(int64_t(map.numAreas) * map.numAreas);
}

// Leaf brush and leaf surface lists; ranges and numbers are checked once the
// brushes and surfaces are known (CMod_CheckLeafLists).
static int32_t *CMod_LoadIntList(int lump, int32_t *count, int32_t spare) {
    *count = CM_LumpCount(lump, 4, "MOD_LoadBmodel");
    int32_t *list = CM_HunkArray<int32_t>(int64_t(*count) + spare);
    const uint8_t *in = cmLumps[lump].data;
    for (int32_t i = 0; i < *count; ++i) {
        list[i] = CM_ReadInt(in + 4 * i);
    }
    return list;
}

static void CMod_LoadPlanes(cmClipMap_t &map) {
    const int32_t count = CM_LumpCount(LUMP_PLANES, 16, "MOD_LoadBmodel", "Map with no planes");
    // Twelve spare planes follow for the box model.
    map.planes = CM_HunkArray<cmPlane_t>(int64_t(count) + 12);
    map.numPlanes = count;
    const uint8_t *in = cmLumps[LUMP_PLANES].data;
    for (int32_t i = 0; i < count; ++i, in += 16) {
        cmPlane_t &p = map.planes[i];
        for (int j = 0; j < 3; ++j) {
            p.normal[j] = CM_ReadFiniteFloat(in + 4 * j, "plane", i);
        }
        p.dist = CM_ReadFiniteFloat(in + 12, "plane", i);
        CM_SetPlaneSignsAndType(&p);
    }
}

static void CMod_LoadBrushSides(cmClipMap_t &map) {
    const int32_t count = CM_LumpCount(LUMP_BRUSHSIDES, 12, "MOD_LoadBmodel");
    // Six spare sides follow for the box brush.
    map.brushSides = CM_HunkArray<cmBrushSide_t>(int64_t(count) + 6);
    map.numBrushSides = count;
    const uint8_t *in = cmLumps[LUMP_BRUSHSIDES].data;
    for (int32_t i = 0; i < count; ++i, in += 12) {
        cmBrushSide_t &side = map.brushSides[i];
        const int32_t planeNum = CM_ReadInt(in);
        const int32_t shaderNum = CM_ReadInt(in + 4);
        if (planeNum < 0 || planeNum >= map.numPlanes) {
            Com_RaiseError(ERR_DROP, "CMod_LoadBrushSides: bad planeNum: %i", planeNum);
        }
        if (shaderNum < 0 || shaderNum >= map.numShaders) {
            Com_RaiseError(ERR_DROP, "CMod_LoadBrushSides: bad shaderNum: %i", shaderNum);
        }
        side.plane = &map.planes[planeNum];
        side.shaderNum = shaderNum;
        side.surfaceFlags = map.shaders[shaderNum].surfaceFlags;
        side.hitPoints = map.shaders[shaderNum].hitPoints;
        side.surfaceNum = CM_ReadInt(in + 8);
    }
}

static void CMod_LoadBrushes(cmClipMap_t &map) {
    const int32_t count = CM_LumpCount(LUMP_BRUSHES, 12, "MOD_LoadBmodel");
    // One spare brush follows for the box model.
    map.brushes = CM_HunkArray<cmBrush_t>(int64_t(count) + 1);
    map.numBrushes = count;
    const uint8_t *in = cmLumps[LUMP_BRUSHES].data;
    for (int32_t i = 0; i < count; ++i, in += 12) {
        cmBrush_t &b = map.brushes[i];
        const int32_t firstSide = CM_ReadInt(in);
        const int32_t numSides = CM_ReadInt(in + 4);
        const int32_t shaderNum = CM_ReadInt(in + 8);
        if (!CM_RangeValid(firstSide, numSides, map.numBrushSides)) {
            Com_RaiseError(ERR_DROP, "CMod_LoadBrushes: brush %i has bad sides %i + %i", i, firstSide,
                           numSides);
        }
        if (shaderNum < 0 || shaderNum >= map.numShaders) {
            Com_RaiseError(ERR_DROP, "CMod_LoadBrushes: bad shaderNum: %i", shaderNum);
        }
        b.sides = map.brushSides + firstSide;
        b.numSides = numSides;
        b.shaderNum = shaderNum;
        b.contents = map.shaders[shaderNum].contents;
        b.landscape = nullptr;
        // Sides 0..5 are the axial bounds (-x, +x, -y, +y, -z, +z). A brush
        // with fewer sides has no such bounds: it is left unbounded, and the
        // queries test every one of its sides.
        for (int axis = 0; axis < 3; ++axis) {
            b.bounds[0][axis] = numSides >= 6 ? -b.sides[2 * axis].plane->dist : -1e30f;
            b.bounds[1][axis] = numSides >= 6 ? b.sides[2 * axis + 1].plane->dist : 1e30f;
        }
    }
}

// Brush and surface numbers inside the leafs' lists.
static void CMod_CheckLeafLists(const cmClipMap_t &map) {
    for (int32_t i = 0; i < map.numLeafs; ++i) {
        const cmLeaf_t &leaf = map.leafs[i];
        if (!CM_RangeValid(leaf.firstLeafBrush, leaf.numLeafBrushes, map.numLeafBrushes) ||
            !CM_RangeValid(leaf.firstLeafSurface, leaf.numLeafSurfaces, map.numLeafSurfaces)) {
            Com_RaiseError(ERR_DROP, "CMod_LoadLeafs: leaf %i has a bad brush or surface range", i);
        }
    }
    for (int32_t i = 0; i < map.numLeafBrushes; ++i) {
        if (map.leafBrushes[i] < 0 || map.leafBrushes[i] >= map.numBrushes) {
            Com_RaiseError(ERR_DROP, "CMod_LoadLeafBrushes: bad brush number %i", map.leafBrushes[i]);
        }
    }
}

static void CMod_CheckLeafSurfaces(const cmClipMap_t &map) {
    for (int32_t i = 0; i < map.numLeafSurfaces; ++i) {
        if (map.leafSurfaces[i] < 0 || map.leafSurfaces[i] >= map.numSurfaces) {
            Com_RaiseError(ERR_DROP, "CMod_LoadLeafSurfaces: bad surface number %i",
                           map.leafSurfaces[i]);
        }
    }
}

static void CMod_LoadSubmodels(cmClipMap_t &map) {
    const int32_t count = CM_LumpCount(LUMP_MODELS, 40, "CMod_LoadSubmodels", "Map with no models");
    if (count > CM_MAX_SUBMODELS) {
        Com_RaiseError(ERR_DROP, "MAX_SUBMODELS exceeded");
    }
    const int32_t numSurfaces = CM_LumpCount(LUMP_SURFACES, 148, "MOD_LoadBmodel");
    map.cmodels = CM_HunkArray<cmModel_t>(count);
    map.numSubModels = count;

    // Every model but model 0 gets its own leaf lists, appended to the map's.
    int64_t extraBrushes = 0;
    int64_t extraSurfaces = 0;
    const uint8_t *in = cmLumps[LUMP_MODELS].data;
    for (int32_t i = 0; i < count; ++i, in += 40) {
        cmModel_t &m = map.cmodels[i];
        for (int j = 0; j < 3; ++j) {
            m.mins[j] = CM_ReadFiniteFloat(in + 4 * j, "model bound of model", i) - 1.0f;
            m.maxs[j] = CM_ReadFiniteFloat(in + 12 + 4 * j, "model bound of model", i) + 1.0f;
        }
        const int32_t firstSurface = CM_ReadInt(in + 24);
        const int32_t surfaceCount = CM_ReadInt(in + 28);
        const int32_t firstBrush = CM_ReadInt(in + 32);
        const int32_t brushCount = CM_ReadInt(in + 36);
        if (!CM_RangeValid(firstBrush, brushCount, map.numBrushes) ||
            !CM_RangeValid(firstSurface, surfaceCount, numSurfaces)) {
            Com_RaiseError(ERR_DROP, "CMod_LoadSubmodels: model %i has a bad brush or surface range", i);
        }
        if (i == 0) {
            m.headNode = 0;
            continue;
        }
        m.headNode = -1;
        m.leaf.firstLeafBrush = firstBrush;  // replaced by the list position below
        m.leaf.numLeafBrushes = brushCount;
        m.leaf.firstLeafSurface = firstSurface;
        m.leaf.numLeafSurfaces = surfaceCount;
        extraBrushes += brushCount;
        extraSurfaces += surfaceCount;
    }

    // One spare leaf-brush entry stays at the end for the box model.
    int32_t *brushes = CM_HunkArray<int32_t>(map.numLeafBrushes + extraBrushes + 1);
    memcpy(brushes, map.leafBrushes, sizeof(int32_t) * size_t(map.numLeafBrushes));
    int32_t *surfaces = CM_HunkArray<int32_t>(map.numLeafSurfaces + extraSurfaces + 1);
    memcpy(surfaces, map.leafSurfaces, sizeof(int32_t) * size_t(map.numLeafSurfaces));
    int32_t nb = map.numLeafBrushes;
    int32_t ns = map.numLeafSurfaces;
    for (int32_t i = 1; i < count; ++i) {
        cmLeaf_t &leaf = map.cmodels[i].leaf;
        const int32_t firstBrush = leaf.firstLeafBrush;
        leaf.firstLeafBrush = nb;
        for (int32_t k = 0; k < leaf.numLeafBrushes; ++k) {
            brushes[nb++] = firstBrush + k;
        }
        const int32_t firstSurface = leaf.firstLeafSurface;
        leaf.firstLeafSurface = ns;
        for (int32_t k = 0; k < leaf.numLeafSurfaces; ++k) {
            surfaces[ns++] = firstSurface + k;
        }
    }
    map.leafBrushes = brushes;
    map.numLeafBrushes = nb;
    map.leafSurfaces = surfaces;
    map.numLeafSurfaces = ns;
}

// Every child must exist, and the tree under node 0 must be a tree (no node
// reached twice) of bounded depth, so that the recursive walks end.
static void CMod_CheckNodeTree(const cmClipMap_t &map) {
    struct pending_t {
        int32_t node;
        int32_t depth;
    };
    uint8_t *seen = CM_HunkArray<uint8_t>(map.numNodes);
    pending_t *stack = static_cast<pending_t *>(Z_Malloc(int32_t(sizeof(pending_t)) * (map.numNodes + 1),
                                                         TAG_BSP, false));
    int32_t top = 0;
    stack[top++] = {0, 1};
    seen[0] = 1;
    const char *problem = nullptr;
    int32_t problemNode = 0;
    while (top > 0 && !problem) {
        const pending_t at = stack[--top];
        for (int k = 0; k < 2; ++k) {
            const int32_t child = map.nodes[at.node].children[k];
            if (child < 0) {
                continue;
            }
            if (seen[child]) {
                problem = "is reached twice";
                problemNode = child;
                break;
            }
            if (at.depth >= CM_MAX_TREE_DEPTH) {
                problem = "lies too deep";
                problemNode = child;
                break;
            }
            seen[child] = 1;
            stack[top++] = {child, at.depth + 1};
        }
    }
    Z_Free(stack);
    if (problem) {
        Com_RaiseError(ERR_DROP, "CMod_LoadNodes: node %i %s in the node tree", problemNode, problem);
    }
}

// Brush bounds by leaf list entry, grown by the unit a trace allows for.
static void CMod_BuildLeafBrushBounds(cmClipMap_t &map) {
    map.leafBrushBounds = CM_HunkArray<cmLeafBrushBounds_t>(map.numLeafBrushes);
    for (int32_t i = 0; i < map.numLeafBrushes; ++i) {
        const cmBrush_t &b = map.brushes[map.leafBrushes[i]];
        for (int j = 0; j < 3; ++j) {
            map.leafBrushBounds[i].mins[j] = b.bounds[0][j] - 1.0f;
            map.leafBrushBounds[i].maxs[j] = b.bounds[1][j] + 1.0f;
        }
    }
}

static void CMod_LoadNodes(cmClipMap_t &map) {
    const int32_t count = CM_LumpCount(LUMP_NODES, 36, "MOD_LoadBmodel", "Map has no nodes");
    map.nodes = CM_HunkArray<cmNode_t>(count);
    map.numNodes = count;
    const uint8_t *in = cmLumps[LUMP_NODES].data;
    for (int32_t i = 0; i < count; ++i, in += 36) {
        cmNode_t &node = map.nodes[i];
        const int32_t planeNum = CM_ReadInt(in);
        if (planeNum < 0 || planeNum >= map.numPlanes) {
            Com_RaiseError(ERR_DROP, "CMod_LoadNodes: bad planeNum: %i", planeNum);
        }
        node.plane = map.planes[planeNum];
        for (int k = 0; k < 2; ++k) {
            const int32_t child = CM_ReadInt(in + 4 + 4 * k);
            const bool valid = child >= 0 ? child < count : int64_t(-(int64_t(child) + 1)) < map.numLeafs;
            if (!valid) {
                Com_RaiseError(ERR_DROP, "CMod_LoadNodes: node %i has a bad child %i", i, child);
            }
            node.children[k] = child;
        }
    }
    CMod_CheckNodeTree(map);
}

static void CMod_LoadEntityString(cmClipMap_t &map) {
    const int32_t length = cmLumps[LUMP_ENTITIES].length;
    map.entityString = CM_HunkArray<char>(int64_t(length) + 1);
    map.numEntityChars = length;
    memcpy(map.entityString, cmLumps[LUMP_ENTITIES].data, size_t(length));
    map.entityString[length] = '\0';
}

static void CMod_LoadVisibility(cmClipMap_t &map) {
    const int32_t length = cmLumps[LUMP_VISIBILITY].length;
    if (!length) {
        // Everything sees everything: one row of all ones.
        map.clusterBytes = (map.numClusters + 31) & ~31;
        map.visibility = CM_HunkArray<uint8_t>(map.clusterBytes);
        memset(map.visibility, 255, size_t(map.clusterBytes));
        map.vised = 0;
        return;
    }
    const uint8_t *in = cmLumps[LUMP_VISIBILITY].data;
    if (length < 8) {
        Com_RaiseError(ERR_DROP, "CMod_LoadVisibility: lump too short for its header");
    }
    const int32_t clusters = CM_ReadInt(in);
    const int32_t rowBytes = CM_ReadInt(in + 4);
    if (clusters < 0 || rowBytes < 0 || int64_t(rowBytes) * 8 < clusters ||
        8 + int64_t(clusters) * rowBytes > length) {
        Com_RaiseError(ERR_DROP, "CMod_LoadVisibility: %i clusters of %i bytes do not fit the lump",
                       clusters, rowBytes);
    }
    // Every leaf's cluster must have a row, or a cluster's bits would be read
    // past the rows.
    if (map.numClusters > clusters) {
        Com_RaiseError(ERR_DROP, "CMod_LoadVisibility: leaf cluster %i lies beyond the %i clusters of the rows",
                       map.numClusters - 1, clusters);
    }
    map.numClusters = clusters;
    map.clusterBytes = rowBytes;
    const int64_t bytes = int64_t(clusters) * rowBytes;
    map.visibility = CM_HunkArray<uint8_t>(bytes);
    memcpy(map.visibility, in + 8, size_t(bytes));
    map.vised = 1;
}

// One patch collision record per surface of type 2.
static void CMod_LoadPatches(cmClipMap_t &map) {
    const int32_t count = CM_LumpCount(LUMP_SURFACES, 148, "MOD_LoadBmodel");
    const int32_t numVerts = CM_LumpCount(LUMP_DRAWVERTS, 80, "MOD_LoadBmodel");
    map.surfaces = CM_HunkArray<cmPatch_t *>(count);
    map.numSurfaces = count;
    const uint8_t *in = cmLumps[LUMP_SURFACES].data;
    const uint8_t *verts = cmLumps[LUMP_DRAWVERTS].data;
    vec3_t points[CM_MAX_PATCH_VERTS];
    for (int32_t i = 0; i < count; ++i, in += 148) {
        if (CM_ReadInt(in + 8) != 2) {
            continue;
        }
        const int32_t shaderNum = CM_ReadInt(in);
        const int32_t firstVert = CM_ReadInt(in + 12);
        const int32_t width = CM_ReadInt(in + 140);
        const int32_t height = CM_ReadInt(in + 144);
        if (width < 0 || height < 0 || int64_t(width) * height > CM_MAX_PATCH_VERTS) {
            Com_RaiseError(ERR_DROP, "ParseMesh: MAX_PATCH_VERTS");
        }
        if (width < 3 || height < 3 || !(width & 1) || !(height & 1)) {
            Com_RaiseError(ERR_DROP, "ParseMesh: surface %i has a %i x %i control grid", i, width, height);
        }
        if (shaderNum < 0 || shaderNum >= map.numShaders) {
            Com_RaiseError(ERR_DROP, "ParseMesh: bad shaderNum: %i", shaderNum);
        }
        const int32_t n = width * height;
        if (!CM_RangeValid(firstVert, n, numVerts)) {
            Com_RaiseError(ERR_DROP, "ParseMesh: surface %i has bad vertices %i + %i", i, firstVert, n);
        }
        for (int32_t v = 0; v < n; ++v) {
            const uint8_t *p = verts + 80 * int64_t(firstVert + v);
            for (int j = 0; j < 3; ++j) {
                points[v][j] = CM_ReadFiniteFloat(p + 4 * j, "vertex", firstVert + v);
            }
        }
        cmPatch_t *patch = CM_HunkArray<cmPatch_t>(1);
        patch->surfaceFlags = map.shaders[shaderNum].surfaceFlags;
        patch->contents = map.shaders[shaderNum].contents;
        patch->pc = CM_GeneratePatchFacets(width, height, points);
        if (patch->pc) {
            map.surfaces[i] = patch;
        }
    }
}

// ---------------------------------------------------------------------------
// [SECTION] loading
// ---------------------------------------------------------------------------

static void CM_RegisterCvars() {
    cm_noAreas = Cvar_Get("cm_noAreas", "0", CVAR_CHEAT);
    cm_noCurves = Cvar_Get("cm_noCurves", "0", CVAR_CHEAT);
    cm_playerCurveClip = Cvar_Get("cm_playerCurveClip", "1", CVAR_ARCHIVE | CVAR_CHEAT);
}

static void CM_FreeKeptImage() {
    if (cmKeptImage) {
        Z_Free(cmKeptImage);
        cmKeptImage = nullptr;
        cmKeptImageLength = 0;
    }
    cmKeptImageName[0] = '\0';
}

// Reads the lumps of one image into `map` (steps 8 and 9 of the load).
static void CM_ReadMapImage(const char *name, const uint8_t *image, int32_t length, cmClipMap_t &map,
                            bool isMain) {
    cmLoadName = name;
    if (length < CM_HEADER_SIZE) {
        if (isMain) {
            CM_FreeKeptImage();
        }
        Com_RaiseError(ERR_DROP, "CM_LoadMap: %s is too short for a map header (%i bytes)", name, length);
    }
    const int32_t version = CM_ReadInt(image + 4);
    if (version != CM_MAP_VERSION) {
        if (isMain) {
            CM_FreeKeptImage();
        }
        Com_RaiseError(ERR_DROP, "CM_LoadMap: %s has wrong version number (%i should be %i)", name,
                       version, CM_MAP_VERSION);
    }
    cmBase = image;
    for (int i = 0; i < CM_LUMP_COUNT; ++i) {
        const int32_t offset = CM_ReadInt(image + 8 + 8 * i);
        const int32_t size = CM_ReadInt(image + 12 + 8 * i);
        if (offset < 0 || size < 0 || int64_t(offset) + size > length) {
            Com_RaiseError(ERR_DROP, "CM_LoadMap: lump %i of %s lies outside the file", i, name);
        }
        cmLumps[i].data = image + offset;
        cmLumps[i].length = size;
    }

    CMod_LoadShaders(map);
    CMod_LoadLeafs(map);
    map.leafBrushes = CMod_LoadIntList(LUMP_LEAFBRUSHES, &map.numLeafBrushes, 1);
    map.leafSurfaces = CMod_LoadIntList(LUMP_LEAFSURFACES, &map.numLeafSurfaces, 1);
    CMod_LoadPlanes(map);
    CMod_LoadBrushSides(map);
    CMod_LoadBrushes(map);
    CMod_CheckLeafLists(map);
    CMod_LoadSubmodels(map);
    CMod_BuildLeafBrushBounds(map);
    CMod_LoadNodes(map);
    CMod_LoadEntityString(map);
    CMod_LoadVisibility(map);
    CMod_LoadPatches(map);
    CMod_CheckLeafSurfaces(map);
    cmBase = nullptr;
}

static void CM_BuildBoxHull();

// Loads one map image into `map`; `image` is a zone block of tag BSP_DISKIMAGE
// that this call owns.
static void CM_LoadMapImage(const char *name, void *image, int32_t length, int32_t clientLoad,
                            int32_t *checksum, cmClipMap_t &map) {
    const bool isMain = &map == &cmg;
    if (isMain) {
        cmKeptImage = image;
        cmKeptImageLength = length;
        Util_strncpyz(cmKeptImageName, name, sizeof(cmKeptImageName));
    }
    // A sub-map's image is freed on every way out; the main map's stays kept.
    struct imageGuard_t {
        void *image;
        ~imageGuard_t() {
            if (image) {
                Z_Free(image);
            }
        }
    } guard{isMain ? nullptr : image};

    cmLastLoadChecksum = Com_MD4Checksum(image, size_t(length));
    if (checksum) {
        *checksum = cmLastLoadChecksum;
    }
    const int32_t modelsBefore = cmTotalInlineModels;
    try {
        CM_ReadMapImage(name, static_cast<const uint8_t *>(image), length, map, isMain);
        cmTotalInlineModels += map.numSubModels;

        if (isMain) {
            CM_LoadShaderText(0);
            CM_LoadMaterials();
            CM_BuildBoxHull();
            CM_ApplyShaderText();
            const consoleVar_t *dedicated = Cvar_Find("dedicated");
            if (Sys_IsLowMemorySystem() || (dedicated && dedicated->integer)) {
                CM_FreeKeptImage();
            }
        }
        CM_FloodAllAreas(&map);
    } catch (...) {
        // A refused load leaves no map: a half-read one would send the next
        // trace or query into lumps that were never read.
        if (isMain) {
            CM_FreeKeptImage();
            CM_ClearAllMaps();
        } else {
            memset(&map, 0, sizeof(map));
            cmTotalInlineModels = modelsBefore;
        }
        throw;
    }
    if (!clientLoad) {
        Util_strncpyz(map.name, name, int(sizeof(map.name)));
    }
}

// Steps 1 to 5: returns false when a client load finds the map already there.
static bool CM_BeginLoad(const char *name, int32_t clientLoad, int32_t *checksum, cmClipMap_t &map) {
    if (!name || !name[0]) {
        Com_RaiseError(ERR_DROP, "CM_LoadMap: NULL name");
    }
    CM_RegisterCvars();
    Com_DevPrint("CM_LoadMap( %s, %i )\n", name, clientLoad);
    if (clientLoad && !strcmp(map.name, name)) {
        if (checksum) {
            *checksum = cmLastLoadChecksum;
        }
        return false;
    }
    if (&map == &cmg) {
        CM_ClearAllMaps();
        CM_FreeMaterials();
        CM_ClearPatchDebug();
        CM_FreeKeptImage();
    }
    memset(&map, 0, sizeof(map));
    return true;
}

static void CM_LoadMapInto(const char *name, int32_t clientLoad, int32_t *checksum, cmClipMap_t &map) {
    if (!CM_BeginLoad(name, clientLoad, checksum, map)) {
        return;
    }
    fsFileBuffer_t file;
    const int32_t length = file.read(name);
    if (length < 0) {
        Com_RaiseError(ERR_DROP, "Couldn't load %s", name);
    }
    void *image = Z_Malloc(length > 0 ? length : 1, TAG_BSP_DISKIMAGE, false);
    memcpy(image, file.data(), size_t(length));
    file.reset();
    CM_LoadMapImage(name, image, length, clientLoad, checksum, map);
}

void CM_LoadMap(const char *name, int32_t clientLoad, int32_t *checksum) {
    CM_LoadMapInto(name, clientLoad, checksum, cmg);
}

void CM_LoadMapFromMemory(const char *name, const void *bytes, int32_t length, int32_t clientLoad,
                          int32_t *checksum) {
    if (!CM_BeginLoad(name, clientLoad, checksum, cmg)) {
        return;
    }
    if (!bytes || length < 0) {
        Com_RaiseError(ERR_DROP, "Couldn't load %s", name);
    }
    void *image = Z_Malloc(length > 0 ? length : 1, TAG_BSP_DISKIMAGE, false);
    memcpy(image, bytes, size_t(length));
    CM_LoadMapImage(name, image, length, clientLoad, checksum, cmg);
}

// The first handle of sub-BSP `index`.
static int32_t CM_SubBSPFirstHandle(int32_t index) {
    int32_t handle = cmg.numSubModels;
    for (int32_t i = 0; i < index; ++i) {
        handle += cmSubBSPs[i].numSubModels;
    }
    return handle;
}

cmModelHandle_t CM_LoadSubBSP(const char *path, int32_t clientLoad) {
    for (int32_t i = 0; i < cmNumSubBSPs; ++i) {
        if (!Util_CompareNoCase(path, cmSubBSPs[i].name)) {
            return CM_SubBSPFirstHandle(i);
        }
    }
    if (cmNumSubBSPs >= CM_MAX_SUB_BSPS) {
        Com_RaiseError(ERR_DROP, "CM_LoadSubBSP: too many unique sub BSPs");
    }
    int32_t ignored;
    CM_LoadMapInto(path, clientLoad, &ignored, cmSubBSPs[cmNumSubBSPs]);
    ++cmNumSubBSPs;
    return CM_SubBSPFirstHandle(cmNumSubBSPs - 1);
}

void CM_ClearAllMaps() {
    CM_ShutdownShaderTable();
    CM_FreeMaterials();
    RMG_DestroyManager();  // before the landscapes its mission stands on
    // The automap goes with the landscapes it draws from, whoever built it.
    CM_FreeAutomap();
    CM_ClearLandscapes();
    memset(&cmg, 0, sizeof(cmg));
    CM_ClearPatchDebug();
    cmTotalInlineModels = 0;
    for (int32_t i = 0; i < cmNumSubBSPs; ++i) {
        memset(&cmSubBSPs[i], 0, sizeof(cmSubBSPs[i]));
    }
    cmNumSubBSPs = 0;
    memset(&cmBoxModel, 0, sizeof(cmBoxModel));
    cmBoxPlanes = nullptr;
    cmBoxBrush = nullptr;
    CM_FreeKeptImage();
}

void *CM_TakeMapImage(const char *name, int32_t *length) {
    if (length) {
        *length = 0;
    }
    // Only the map it was read for may have it; another map is read afresh
    // (and the stale image goes).
    if (!cmKeptImage || !name || Util_CompareNoCase(name, cmKeptImageName) != 0) {
        CM_FreeKeptImage();
        return nullptr;
    }
    void *image = cmKeptImage;
    if (length) {
        *length = cmKeptImageLength;
    }
    cmKeptImage = nullptr;
    cmKeptImageLength = 0;
    cmKeptImageName[0] = '\0';
    return image;
}

int32_t CM_LastChecksum() {
    return cmLastLoadChecksum;
}

// ---------------------------------------------------------------------------
// [SECTION] clip handles and the box model
// ---------------------------------------------------------------------------

cmModel_t *CM_ClipHandleToModel(cmModelHandle_t handle, cmClipMap_t **owner) {
    if (handle < 0) {
        Com_RaiseError(ERR_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
    }
    if (handle < cmg.numSubModels) {
        if (owner) {
            *owner = &cmg;
        }
        return &cmg.cmodels[handle];
    }
    if (handle == CM_BOX_HANDLE || handle == CM_CAPSULE_HANDLE) {
        if (owner) {
            *owner = &cmg;
        }
        return &cmBoxModel;
    }
    int32_t first = cmg.numSubModels;
    for (int32_t i = 0; i < cmNumSubBSPs; ++i) {
        if (handle < first + cmSubBSPs[i].numSubModels) {
            if (owner) {
                *owner = &cmSubBSPs[i];
            }
            return &cmSubBSPs[i].cmodels[handle - first];
        }
        first += cmSubBSPs[i].numSubModels;
    }
    if (handle < CM_MAX_SUBMODELS) {
        Com_RaiseError(ERR_DROP, "CM_ClipHandleToModel: bad handle %i < %i < %i", cmg.numSubModels,
                       handle, CM_MAX_SUBMODELS);
    }
    Com_RaiseError(ERR_DROP, "CM_ClipHandleToModel: bad handle %i", handle + CM_MAX_SUBMODELS);
}

cmModelHandle_t CM_InlineModel(int32_t number) {
    if (number < 0 || number >= cmTotalInlineModels) {
        Com_RaiseError(ERR_DROP, "CM_InlineModel: bad number: %d > %d", number, cmTotalInlineModels);
    }
    return number;
}

int32_t CM_WorldModelCount() {
    return cmg.numSubModels;
}

int32_t CM_TotalInlineModelCount() {
    return cmTotalInlineModels;
}

const char *CM_WorldEntityText() {
    return cmg.entityString;
}

const char *CM_SubBSPEntityText(int32_t index) {
    if (index < 0 || index >= cmNumSubBSPs) {
        return nullptr;
    }
    return cmSubBSPs[index].entityString;
}

int32_t CM_SubBSPForHandle(cmModelHandle_t handle) {
    int32_t first = cmg.numSubModels;
    if (handle < first) {
        return -1;
    }
    for (int32_t i = 0; i < cmNumSubBSPs; ++i) {
        if (handle < first + cmSubBSPs[i].numSubModels) {
            return i;
        }
        first += cmSubBSPs[i].numSubModels;
    }
    return -1;
}

void CM_WorldBounds(vec3_t mins, vec3_t maxs) {
    if (!cmg.cmodels) {
        Util_VectorClear(mins);
        Util_VectorClear(maxs);
        return;
    }
    Util_VectorAssign(cmg.cmodels[0].mins, mins);
    Util_VectorAssign(cmg.cmodels[0].maxs, maxs);
}

void CM_GetModelBounds(cmModelHandle_t handle, vec3_t mins, vec3_t maxs) {
    const cmModel_t *model = CM_ClipHandleToModel(handle, nullptr);
    Util_VectorAssign(model->mins, mins);
    Util_VectorAssign(model->maxs, maxs);
}

static void CM_BuildBoxHull() {
    cmBoxPlanes = &cmg.planes[cmg.numPlanes];
    cmBoxBrush = &cmg.brushes[cmg.numBrushes];
    cmBoxBrush->numSides = 6;
    cmBoxBrush->sides = &cmg.brushSides[cmg.numBrushSides];
    cmBoxBrush->contents = CONTENTS_BODY;

    cmBoxModel.headNode = -1;
    cmBoxModel.leaf.numLeafBrushes = 1;
    cmBoxModel.leaf.firstLeafBrush = cmg.numLeafBrushes;
    cmg.leafBrushes[cmg.numLeafBrushes] = cmg.numBrushes;

    for (int i = 0; i < 6; ++i) {
        const int axis = i >> 1;
        cmBrushSide_t *side = &cmBoxBrush->sides[i];
        side->plane = &cmBoxPlanes[i * 2 + (i & 1)];
        side->surfaceFlags = 0;

        cmPlane_t *p = &cmBoxPlanes[i * 2];
        p->type = uint8_t(axis);
        Util_VectorClear(p->normal);
        p->normal[axis] = 1.0f;
        p->signBits = 0;

        p = &cmBoxPlanes[i * 2 + 1];
        p->type = uint8_t(3 + axis);
        Util_VectorClear(p->normal);
        p->normal[axis] = -1.0f;
        CM_SetPlaneSignsAndType(p);
        p->type = uint8_t(3 + axis);
    }
}

cmModelHandle_t CM_MakeBoxModel(const vec3_t mins, const vec3_t maxs, int32_t capsule) {
    Util_VectorAssign(mins, cmBoxModel.mins);
    Util_VectorAssign(maxs, cmBoxModel.maxs);
    if (capsule) {
        return CM_CAPSULE_HANDLE;
    }
    if (cmBoxPlanes) {
        for (int i = 0; i < 3; ++i) {
            cmBoxPlanes[4 * i + 0].dist = maxs[i];
            cmBoxPlanes[4 * i + 1].dist = -maxs[i];
            cmBoxPlanes[4 * i + 2].dist = mins[i];
            cmBoxPlanes[4 * i + 3].dist = -mins[i];
        }
        Util_VectorAssign(mins, cmBoxBrush->bounds[0]);
        Util_VectorAssign(maxs, cmBoxBrush->bounds[1]);
    }
    return CM_BOX_HANDLE;
}

// The cvars other files of the collision model read.
bool CM_NoAreas() {
    return cm_noAreas && cm_noAreas->integer;
}

bool CM_NoCurves() {
    return cm_noCurves && cm_noCurves->integer;
}
