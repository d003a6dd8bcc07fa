// Leaf, area and contents queries: which leaf holds a point, which leafs a box
// touches, the contents at a point, cluster visibility, and the areas joined
// through open area portals.

#include "world/cm_local.h"
#include "world/cm_terrain.h"

#include <cstring>

#include "core/print.h"

// Answers position questions against the loaded map cmg: points and boxes go down the node tree to
// leafs, whose cluster, area and brushes serve the visibility, area and contents queries. A child
// index below zero is a leaf, stored as -(leaf + 1). Area links rest on cached flood numbers:
// CM_AdjustAreaPortalState changes a portal count and refloods, while CM_AreasLinked and
// CM_WriteAreaMask only compare the numbers the last flood left. A flood must therefore have run
// before those two are asked.
int32_t CM_LeafCluster(int32_t leaf) {
    if (leaf < 0 || leaf >= cmg.numLeafs) {
        Com_RaiseError(ERR_DROP, "CM_LeafCluster: bad number");
    }
    return cmg.leafs[leaf].cluster;
}

int32_t CM_LeafArea(int32_t leaf) {
    if (leaf < 0 || leaf >= cmg.numLeafs) {
        Com_RaiseError(ERR_DROP, "CM_LeafArea: bad number");
    }
    return cmg.leafs[leaf].area;
}

int32_t CM_LeafCount() {
    return cmg.numLeafs;
}

int32_t CM_ClusterCount() {
    return cmg.numClusters;
}

int32_t CM_AreaCount() {
    return cmg.numAreas;
}

// Goes down from the given node until the index turns negative: -1 is leaf 0, -6 is leaf 5. A
// start node that is already negative is returned as its leaf without testing a plane.
int32_t CM_LeafForPointInMap(const vec3_t point, int32_t node, const cmClipMap_t *map) {
    while (node >= 0) {
        const cmNode_t &n = map->nodes[node];
        const cmPlane_t *plane = &n.plane;
        // For types 0 to 2 one coordinate replaces the dot product. A point exactly on the plane
        // gives 0 and goes to children[0].
        const float d = plane->type < 3 ? point[plane->type] - plane->dist
                                        : Util_VectorDot(plane->normal, point) - plane->dist;
        node = d < 0 ? n.children[1] : n.children[0];
    }
    ++cmCounters.pointContents;
    return -(node + 1);
}

int32_t CM_LeafForPoint(const vec3_t point) {
    if (!cmg.numNodes) {
        return 0;
    }
    return CM_LeafForPointInMap(point, 0, &cmg);
}

// ---------------------------------------------------------------------------
// Box leafs
// ---------------------------------------------------------------------------

struct cmLeafList_t {
    int32_t count;
    int32_t capacity;
    int32_t overflowed;
    int32_t *list;
    vec3_t bounds[2];
    int32_t lastLeaf;
};

// lastLeaf is noted before the capacity test, so it still follows leafs with a cluster once the
// list is full. It stays 0 when no touched leaf has one.
static void CM_StoreLeaf(cmLeafList_t *ll, int32_t leaf) {
    if (cmg.leafs[leaf].cluster != -1) {
        ll->lastLeaf = leaf;
    }
    if (ll->count >= ll->capacity) {
        ll->overflowed = 1;
        return;
    }
    ll->list[ll->count++] = leaf;
}

static void CM_BoxLeafs_r(cmLeafList_t *ll, int32_t node) {
    while (node >= 0) {
        const cmNode_t &n = cmg.nodes[node];
        const cmPlane_t *p = &n.plane;
        const int side = Util_BoxPlaneSides(ll->bounds[0], ll->bounds[1], p);
        if (side == 1) {
            node = n.children[0];
        } else if (side == 2) {
            node = n.children[1];
        } else {
            // A box across the plane needs both children: the first by recursion, the second by
            // this same loop, so the stack grows only at planes the box straddles.
            CM_BoxLeafs_r(ll, n.children[0]);
            node = n.children[1];
        }
    }
    CM_StoreLeaf(ll, -(node + 1));
}

int32_t CM_BoxLeafs(const vec3_t mins, const vec3_t maxs, int32_t *list, int32_t capacity,
                    int32_t *lastLeaf) {
    cmLeafList_t ll{};
    ++cmg.checkCount;
    Util_VectorAssign(mins, ll.bounds[0]);
    Util_VectorAssign(maxs, ll.bounds[1]);
    ll.list = list;
    ll.capacity = capacity > 0 ? capacity : 0;
    if (cmg.numNodes) {
        CM_BoxLeafs_r(&ll, 0);
    }
    if (lastLeaf) {
        *lastLeaf = ll.lastLeaf;
    }
    return ll.count;
}

// ---------------------------------------------------------------------------
// Contents
// ---------------------------------------------------------------------------

int32_t CM_ContentsAtPoint(const vec3_t point, cmModelHandle_t handle) {
    if (!cmg.numNodes) {
        return 0;
    }
    const cmClipMap_t *map = &cmg;
    const cmLeaf_t *leaf;
    if (handle == 0) {
        leaf = &cmg.leafs[CM_LeafForPointInMap(point, 0, &cmg)];
    } else {
        cmClipMap_t *owner = nullptr;
        const cmModel_t *model = CM_ClipHandleToModel(handle, &owner);
        // The leaf's brush numbers index the owner's arrays, so map has to change together with
        // leaf.
        map = owner;
        if (model->headNode == -1 || !owner->numNodes) {
            leaf = &model->leaf;
        } else {
            leaf = &owner->leafs[CM_LeafForPointInMap(point, 0, owner)];
        }
    }

    int32_t contents = 0;
    for (int32_t k = 0; k < leaf->numLeafBrushes; ++k) {
        const cmBrush_t *b = &map->brushes[map->leafBrushes[leaf->firstLeafBrush + k]];
        if (!b->numSides) {
            continue;  // a brush without sides holds nothing, as for traces
        }
        int32_t i = 0;
        for (; i < b->numSides; ++i) {
            const cmPlane_t *p = b->sides[i].plane;
            // One side with the point in front of it rules the brush out. A point exactly on a
            // side still counts as inside.
            if (Util_VectorDot(point, p->normal) > p->dist) {
                break;
            }
        }
        if (i == b->numSides) {
            contents |= b->contents;
            // The terrain bit is looked for in the contents gathered so far, this brush's
            // included. Water is then added only below this landscape's water height.
            if (b->landscape && (contents & CONTENTS_TERRAIN) && point[2] < b->landscape->waterHeight) {
                contents |= b->landscape->waterContents;
            }
        }
    }
    return contents;
}

int32_t CM_ContentsAtPointTransformed(const vec3_t point, cmModelHandle_t handle, const vec3_t origin,
                                      const vec3_t angles) {
    vec3_t local;
    Util_VectorSub(point, origin, local);
    // Expresses the offset in the model's own axes. With forward (0,1,0) and right (1,0,0), an
    // offset of (0,10,0) becomes (10,0,0). Right is negated because the local y axis points left.
    // The box handle is never turned, so it stays aligned to the world axes.
    if (handle != CM_BOX_HANDLE && (angles[0] || angles[1] || angles[2])) {
        vec3_t forward, right, up, turned;
        Util_AnglesToDirections(angles, forward, right, up);
        turned[0] = Util_VectorDot(local, forward);
        turned[1] = -Util_VectorDot(local, right);
        turned[2] = Util_VectorDot(local, up);
        Util_VectorAssign(turned, local);
    }
    return CM_ContentsAtPoint(local, handle);
}

// ---------------------------------------------------------------------------
// Visibility
// ---------------------------------------------------------------------------

const uint8_t *CM_ClusterVisData(int32_t cluster) {
    // A cluster out of range, or a map that is not vised, gets the start of the table, the same
    // pointer as cluster 0.
    if (cluster < 0 || cluster >= cmg.numClusters || !cmg.vised) {
        return cmg.visibility;
    }
    return cmg.visibility + int64_t(cluster) * cmg.clusterBytes;
}

// ---------------------------------------------------------------------------
// Areas
// ---------------------------------------------------------------------------

static void FloodArea_r(cmClipMap_t *map, int32_t areaNum, int32_t floodNum) {
    cmArea_t *area = &map->areas[areaNum];
    if (area->floodValid == map->floodValid) {
        if (area->floodNum == floodNum) {
            return;
        }
        // Meeting an area marked in this flood under another number means the portal table is
        // lopsided: one area leads to the other, but not back.
        Com_RaiseError(ERR_DROP, "FloodArea_r: reflooded");
    }
    // Marked before the recursion, because portals lead both ways and two joined areas would
    // otherwise call each other without end.
    area->floodNum = floodNum;
    area->floodValid = map->floodValid;
    const int32_t *row = map->areaPortals + int64_t(areaNum) * map->numAreas;
    for (int32_t i = 0; i < map->numAreas; ++i) {
        if (row[i] > 0) {
            FloodArea_r(map, i, floodNum);
        }
    }
}

void CM_FloodAllAreas(cmClipMap_t *map) {
    // Raising the stamp makes every area's old mark stale at once, so nothing has to be cleared.
    ++map->floodValid;
    int32_t floodNum = 0;
    for (int32_t i = 0; i < map->numAreas; ++i) {
        if (map->areas[i].floodValid == map->floodValid) {
            continue;  // already joined to an earlier area
        }
        ++floodNum;
        FloodArea_r(map, i, floodNum);
    }
}

void CM_AdjustAreaPortalState(int32_t area1, int32_t area2, int32_t open) {
    if (area1 < 0 || area2 < 0) {
        return;
    }
    if (area1 >= cmg.numAreas || area2 >= cmg.numAreas) {
        Com_RaiseError(ERR_DROP, "CM_ChangeAreaPortalState: bad area number");
    }
    // The table holds a count of openings, not a flag, so two openings need two closings. Both
    // directions change together, which keeps the table symmetric as FloodArea_r requires.
    int32_t &forward = cmg.areaPortals[int64_t(area1) * cmg.numAreas + area2];
    int32_t &backward = cmg.areaPortals[int64_t(area2) * cmg.numAreas + area1];
    if (open) {
        ++forward;
        ++backward;
    } else {
        --forward;
        --backward;
        if (backward < 0) {
            // The closing is refused, so the count stays where it was.
            ++forward;
            ++backward;
            Com_RaiseError(ERR_DROP, "CM_AdjustAreaPortalState: negative reference count");
        }
    }
    CM_FloodAllAreas(&cmg);
}

// A map without areas links everything. Otherwise a negative area is linked to nothing, even
// itself, while one past the end is an error.
int32_t CM_AreasLinked(int32_t area1, int32_t area2) {
    if (CM_NoAreas()) {
        return 1;
    }
    if (area1 < 0 || area2 < 0) {
        return 0;
    }
    if (area1 >= cmg.numAreas || area2 >= cmg.numAreas) {
        Com_RaiseError(ERR_DROP, "area >= cmg.numAreas");
    }
    return cmg.areas[area1].floodNum == cmg.areas[area2].floodNum;
}

// Writes one bit per area, rounded up to whole bytes, so 9 areas take 2. Outside the all-visible
// case bits are only added, so the caller must clear the buffer first.
int32_t CM_WriteAreaMask(uint8_t *buffer, int32_t area) {
    const int32_t bytes = (cmg.numAreas + 7) >> 3;
    if (CM_NoAreas() || area == -1) {
        memset(buffer, 255, size_t(bytes));
        return bytes;
    }
    if (area < 0 || area >= cmg.numAreas) {
        // Nothing is joined to an area the map does not have.
        return bytes;
    }
    const int32_t floodNum = cmg.areas[area].floodNum;
    for (int32_t i = 0; i < cmg.numAreas; ++i) {
        if (cmg.areas[i].floodNum == floodNum) {
            // Area 10 is bit 2 of byte 1.
            buffer[i >> 3] |= uint8_t(1 << (i & 7));
        }
    }
    return bytes;
}
