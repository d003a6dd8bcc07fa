// The world sectors: a fixed tree of area nodes over the world bounds into
// which the game's entities are linked, so that box queries and traces test
// only the entities near them.
//
// The tree splits the world's bounds in half along its longer horizontal
// axis, AREA_DEPTH times. An entity lives in the deepest node whose box
// holds it whole (an entity across a split stays in the splitting node).
#include "server/sv_local.h"

#include "core/print.h"
#include "core/str.h"

#include <cmath>
#include <cstring>

// Sorts entities into a binary tree held in one static array, each node heading a singly linked
// list threaded through the server entities. SV_ResetWorldSectors builds the tree from the
// collision map's bounds and has to run before linking can place anything in it.
// SV_LinkEntityToWorld then works out an entity's bounds, clusters and areas and pushes it on a
// node's list; SV_UnlinkEntity takes it off again. SV_EntitiesInBox walks the tree and returns
// entity numbers, which the trace and contents queries test exactly. A sectorCount of 0 means no
// tree, and both linking and querying check for it.
struct worldSector_t {
    int32_t axis;  // -1: a leaf node
    float dist;
    worldSector_t *children[2];  // [0] the side above dist, [1] below
    serverEntity_t *entities;
};

namespace {

// Nodes are handed out in order with no bounds check, so AREA_NODES must be at least 2^(AREA_DEPTH
// + 1) - 1; a depth of 4 would need 31. The array never moves, so node pointers stay valid until
// the next reset.
worldSector_t sectors[AREA_NODES];
int32_t sectorCount;

// Takes the next node for itself before recursing, so the root is sectors[0] and every parent has
// a lower index than its children.
worldSector_t *SV_CreateSector(int32_t depth, const vec3_t mins, const vec3_t maxs) {
    worldSector_t *node = &sectors[sectorCount++];
    node->entities = nullptr;
    if (depth == AREA_DEPTH) {
        node->axis = -1;
        node->children[0] = node->children[1] = nullptr;
        return node;
    }
    const float sizeX = maxs[0] - mins[0];
    const float sizeY = maxs[1] - mins[1];
    // Only X and Y are compared, so height never causes a split; equal sizes split along Y.
    node->axis = sizeX > sizeY ? 0 : 1;
    node->dist = 0.5f * (maxs[node->axis] + mins[node->axis]);
    vec3_t mins1, maxs1, mins2, maxs2;
    memcpy(mins1, mins, sizeof(vec3_t));
    memcpy(mins2, mins, sizeof(vec3_t));
    memcpy(maxs1, maxs, sizeof(vec3_t));
    memcpy(maxs2, maxs, sizeof(vec3_t));
    // The upper half starts where the lower half ends. With bounds -1024 to 3072 on the axis, dist
    // is 1024: children[0] gets 1024 to 3072 and children[1] gets -1024 to 1024.
    maxs1[node->axis] = mins2[node->axis] = node->dist;
    node->children[0] = SV_CreateSector(depth + 1, mins2, maxs2);
    node->children[1] = SV_CreateSector(depth + 1, mins1, maxs1);
    return node;
}

// Closed intervals: boxes that share just a face touch, so one ending at 8 touches one starting at
// 8.
bool BoxesTouch(const float *amin, const float *amax, const float *bmin, const float *bmax) {
    return !(bmin[0] > amax[0] || bmin[1] > amax[1] || bmin[2] > amax[2] || bmax[0] < amin[0] ||
             bmax[1] < amin[1] || bmax[2] < amin[2]);
}

// The entity's number from its place in the module's table; the link keeps
// the state's number in step with it.
int32_t SV_CheckedEntityNumber(sharedGameEntity_t *ent) {
    const int32_t number = SV_NumForGentity(ent);
    // Callers index sv.svEntities with the result, so a pointer from outside the table has to be
    // stopped here.
    if (number < 0 || number >= MAX_GENTITIES) {
        Com_RaiseError(ERR_DROP, "SV_SvEntityForGentity: bad gEnt");
    }
    return number;
}

}  // namespace

void SV_ResetWorldSectors() {
    // This drops the node lists wholesale, so the back pointers in the entities have to go in the
    // same pass; a leftover worldSector would send the next unlink searching a list the entity is
    // no longer on.
    memset(sectors, 0, sizeof sectors);
    sectorCount = 0;
    for (serverEntity_t &svEnt : sv.svEntities) {
        svEnt.worldSector = nullptr;
        svEnt.nextEntityInWorldSector = nullptr;
    }
    vec3_t mins, maxs;
    CM_WorldBounds(mins, maxs);
    SV_CreateSector(0, mins, maxs);
}

void SV_UnlinkEntity(sharedGameEntity_t *ent) {
    serverEntity_t *svEnt = &sv.svEntities[SV_CheckedEntityNumber(ent)];
    // Cleared before the sector test, because an entity linked while no map was loaded has the
    // flag set but no sector. Calling this on an entity that is not linked does no harm.
    ent->linked = 0;
    worldSector_t *sector = svEnt->worldSector;
    if (!sector) {
        return;
    }
    svEnt->worldSector = nullptr;
    // link is the address of the pointer that leads to the current entity, be it the list head or
    // the previous entity's next field, so one assignment removes the first entity and a later one
    // alike.
    for (serverEntity_t **link = &sector->entities; *link; link = &(*link)->nextEntityInWorldSector) {
        if (*link == svEnt) {
            *link = svEnt->nextEntityInWorldSector;
            svEnt->nextEntityInWorldSector = nullptr;
            return;
        }
    }
    Com_PrintMessage("WARNING: SV_UnlinkEntity: not found in worldSector\n");
}

// Safe to call again after an entity moves or changes size. The order matters: leave the old
// sector, compute the bounds, then derive clusters, areas and the new sector from those bounds.
void SV_LinkEntityToWorld(sharedGameEntity_t *ent) {
    const int32_t number = SV_CheckedEntityNumber(ent);
    serverEntity_t *svEnt = &sv.svEntities[number];
    // An entity has a single next pointer and can be on one list only; pushing it a second time
    // would cut off or loop the list it is already on.
    if (svEnt->worldSector) {
        SV_UnlinkEntity(ent);
    }
    ent->s.entityNumber = number;

    // Absolute bounds: a turned brush model takes the sphere around its box.
    const float *origin = ent->currentOrigin;
    const float *angles = ent->currentAngles;
    if (ent->bmodel && (angles[0] || angles[1] || angles[2])) {
        // The farther side counts on each axis, so the sphere about the origin holds the box in
        // any rotation: reaches of 3, 4 and 12 give sqrt(9 + 16 + 144) = 13.
        float radius = 0.0f;
        for (int i = 0; i < 3; ++i) {
            const float a = ent->mins[i] < 0 ? -ent->mins[i] : ent->mins[i];
            const float b = ent->maxs[i] < 0 ? -ent->maxs[i] : ent->maxs[i];
            const float m = a > b ? a : b;
            radius += m * m;
        }
        radius = sqrtf(radius);
        for (int i = 0; i < 3; ++i) {
            ent->absmin[i] = origin[i] - radius;
            ent->absmax[i] = origin[i] + radius;
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            ent->absmin[i] = origin[i] + ent->mins[i];
            ent->absmax[i] = origin[i] + ent->maxs[i];
        }
    }
    // One unit more on every side: entities that only touch still find each other.
    for (int i = 0; i < 3; ++i) {
        ent->absmin[i] -= 1.0f;
        ent->absmax[i] += 1.0f;
    }

    // Clusters and areas of the leafs the box touches.
    svEnt->numClusters = 0;
    svEnt->lastCluster = 0;
    svEnt->areanum = -1;
    svEnt->areanum2 = -1;
    constexpr int MAX_TOTAL_ENT_LEAFS = 128;
    int32_t leafs[MAX_TOTAL_ENT_LEAFS];
    int32_t lastLeaf = 0;
    const int32_t count = CM_BoxLeafs(ent->absmin, ent->absmax, leafs, MAX_TOTAL_ENT_LEAFS, &lastLeaf);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t area = CM_LeafArea(leafs[i]);
        if (area == -1) {
            continue;
        }
        // Keeps the first two distinct areas. Leafs in areas 3, 3, 5, 7 give areanum 3 and
        // areanum2 5; the 7 is dropped, with a developer message only while the map loads.
        if (svEnt->areanum != -1 && svEnt->areanum != area) {
            if (svEnt->areanum2 != -1 && svEnt->areanum2 != area && sv.state == SS_LOADING) {
                Com_DevPrint("Object %i touching 3 areas at %f %f %f\n", number, ent->absmin[0],
                             ent->absmin[1], ent->absmin[2]);
            }
            if (svEnt->areanum2 == -1) {
                svEnt->areanum2 = area;
            }
        } else {
            svEnt->areanum = area;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t cluster = CM_LeafCluster(leafs[i]);
        if (cluster == -1) {
            continue;
        }
        bool seen = false;
        // Neighbouring leafs often share a cluster, so repeats are filtered out before they can
        // use up the limited places.
        for (int32_t j = 0; j < svEnt->numClusters; ++j) {
            seen = seen || svEnt->clusternums[j] == cluster;
        }
        if (seen) {
            continue;
        }
        // A list that is exactly full stays valid; it takes one more distinct cluster to turn the
        // count into -1.
        if (svEnt->numClusters == MAX_ENT_CLUSTERS) {
            svEnt->numClusters = -1;  // too many: the snapshot code uses lastCluster
            break;
        }
        svEnt->clusternums[svEnt->numClusters++] = cluster;
    }
    // A full array looks the same whether the box touched exactly 128 leafs or more, so both are
    // treated as too many, even if few distinct clusters were found.
    if (count == MAX_TOTAL_ENT_LEAFS) {
        svEnt->numClusters = -1;  // the list may be cut short
    }
    svEnt->lastCluster = CM_LeafCluster(lastLeaf);

    ent->linked = 1;
    if (!sectorCount) {
        return;  // no map: linked for the game, in no sector
    }
    worldSector_t *node = &sectors[0];
    // Goes down only while the box lies strictly on one side. With dist 512, an absmin of 513 goes
    // to children[0], while an absmin of 512 stays in this node. The queries rely on this
    // strictness when they skip a child.
    while (node->axis != -1) {
        if (ent->absmin[node->axis] > node->dist) {
            node = node->children[0];
        } else if (ent->absmax[node->axis] < node->dist) {
            node = node->children[1];
        } else {
            break;
        }
    }
    svEnt->worldSector = node;
    // Pushed at the head, so the entity linked last is the first one a query meets in its node.
    svEnt->nextEntityInWorldSector = node->entities;
    node->entities = svEnt;
}

namespace {

// State shared by the whole recursion. The pointers belong to the caller, and count is both the
// next free place in list and the final result.
struct areaQuery_t {
    const float *mins;
    const float *maxs;
    int32_t *list;
    int32_t count;
    int32_t maxCount;
};

void SV_AreaEntitiesRecursive(const worldSector_t *node, areaQuery_t &query) {
    // A node's own list is walked whichever children follow, since it holds the entities that
    // cross its split.
    for (const serverEntity_t *svEnt = node->entities; svEnt; svEnt = svEnt->nextEntityInWorldSector) {
        if (svEnt - sv.svEntities >= sv.numEntities) {
            continue;  // beyond the table the game gave last: nothing of it may be read
        }
        const sharedGameEntity_t *ent = SV_GEntityForSvEntity(svEnt);
        if (!BoxesTouch(query.mins, query.maxs, ent->absmin, ent->absmax)) {
            continue;
        }
        // Tested before the write, so list never receives more than maxCount numbers; those
        // already collected stay valid.
        if (query.count == query.maxCount) {
            Com_PrintMessage("SV_AreaEntities: MAXCOUNT\n");
            return;
        }
        query.list[query.count++] = int32_t(svEnt - sv.svEntities);
    }
    if (node->axis == -1) {
        return;
    }
    // Both children may be visited. The strict test loses nothing: entities below children[0] have
    // an absmin above dist, so a box ending exactly at dist cannot touch them. The lower side
    // mirrors this.
    if (query.maxs[node->axis] > node->dist) {
        SV_AreaEntitiesRecursive(node->children[0], query);
    }
    if (query.mins[node->axis] < node->dist) {
        SV_AreaEntitiesRecursive(node->children[1], query);
    }
}

}  // namespace

// Matches against the enlarged absolute bounds, so the result is a list of candidates, not of
// hits. Numbers come in tree order, not sorted, and each entity appears once because it sits in
// one sector.
int32_t SV_EntitiesInBox(const vec3_t mins, const vec3_t maxs, int32_t *list, int32_t maxCount) {
    if (!sectorCount || maxCount <= 0 || !sv.gentities) {
        return 0;
    }
    areaQuery_t query{mins, maxs, list, 0, maxCount};
    SV_AreaEntitiesRecursive(&sectors[0], query);
    return query.count;
}

namespace {

// True when a trace for `pass` must not collide with entity `touchNum`.
bool SV_TraceSkips(int32_t touchNum, int32_t passEntityNum) {
    // Without a valid passing entity nothing is skipped. The range test also guards the table
    // lookup below.
    if (passEntityNum == ENTITYNUM_NONE || passEntityNum < 0 || passEntityNum >= sv.numEntities) {
        return false;
    }
    if (touchNum == passEntityNum) {
        return true;
    }
    const sharedGameEntity_t *touch = SV_GentityNum(touchNum);
    const sharedGameEntity_t *pass = SV_GentityNum(passEntityNum);
    // Ownership counts both ways: if entity 40 is owned by 3, a trace for 3 goes through 40 and a
    // trace for 40 goes through 3.
    return touch->ownerNum == passEntityNum || pass->ownerNum == touchNum;
}

}  // namespace

// Traces the world first, then each candidate entity, and keeps the nearest hit. Null mins or maxs
// count as zero, which makes a point trace.
void SV_TraceBox(collisionTrace_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                 const vec3_t end, int32_t passEntityNum, int32_t contentMask, int32_t capsule) {
    static const vec3_t zero = {0, 0, 0};
    if (!mins) {
        mins = zero;
    }
    if (!maxs) {
        maxs = zero;
    }
    CM_TraceBox(result, start, end, mins, maxs, 0, contentMask, capsule);
    result->entityNum = result->fraction != 1.0f ? ENTITYNUM_WORLD : ENTITYNUM_NONE;
    if (result->fraction == 0.0f) {
        return;  // blocked by the world at once
    }

    vec3_t boxMins, boxMaxs;
    for (int i = 0; i < 3; ++i) {
        const float lo = start[i] < end[i] ? start[i] : end[i];
        const float hi = start[i] < end[i] ? end[i] : start[i];
        // Covers the whole sweep, plus one unit each way. Moving from x 0 to 100 with mins -16 and
        // maxs 16 searches -17 to 117.
        boxMins[i] = lo + mins[i] - 1.0f;
        boxMaxs[i] = hi + maxs[i] + 1.0f;
    }
    int32_t touchList[MAX_GENTITIES];
    const int32_t count = SV_EntitiesInBox(boxMins, boxMaxs, touchList, MAX_GENTITIES);
    // Once the result is all solid no other entity can change the outcome, so the loop ends early.
    for (int32_t i = 0; i < count && !result->allSolid; ++i) {
        const int32_t touchNum = touchList[i];
        if (SV_TraceSkips(touchNum, passEntityNum)) {
            continue;
        }
        const sharedGameEntity_t *touch = SV_GentityNum(touchNum);
        if (!(touch->contents & contentMask)) {
            continue;
        }
        const cmModelHandle_t clip = SV_ClipHandleForEntity(touch);
        static const vec3_t noAngles = {0, 0, 0};
        // Only brush models turn; other entities keep an upright box, in agreement with the bounds
        // computed when linking.
        const float *angles = touch->bmodel ? touch->currentAngles : noAngles;
        collisionTrace_t trace;
        CM_TraceBoxTransformed(&trace, start, end, mins, maxs, clip, contentMask, touch->currentOrigin, angles,
                               capsule);
        if (trace.allSolid || trace.fraction < result->fraction) {
            // Copying the whole trace would lose an earlier startSolid, so it is saved and merged
            // back. On equal fractions the earlier hit stays.
            const int32_t startSolid = result->startSolid;
            *result = trace;
            result->entityNum = touchNum;
            result->startSolid |= startSolid;
        } else if (trace.startSolid) {
            // A farther hit still has to report that the move began inside something.
            result->startSolid = 1;
        }
    }
}

// Combines the contents of the world and of every entity at the point. Unlike a trace, it leaves
// out the passing entity alone, not its owner or the entities it owns.
int32_t SV_ContentsAtPoint(const vec3_t point, int32_t passEntityNum) {
    int32_t contents = CM_ContentsAtPoint(point, 0);
    int32_t touchList[MAX_GENTITIES];
    const int32_t count = SV_EntitiesInBox(point, point, touchList, MAX_GENTITIES);
    for (int32_t i = 0; i < count; ++i) {
        if (touchList[i] == passEntityNum) {
            continue;
        }
        const sharedGameEntity_t *hit = SV_GentityNum(touchList[i]);
        const cmModelHandle_t clip = SV_ClipHandleForEntity(hit);
        static const vec3_t noAngles = {0, 0, 0};
        contents |= CM_ContentsAtPointTransformed(point, clip, hit->currentOrigin,
                                                  hit->bmodel ? hit->currentAngles : noAngles);
    }
    return contents;
}

void SV_SectorListCommand() {
    // Sectors are numbered in creation order: 0 is the root, followed by its whole upper half.
    for (int32_t i = 0; i < sectorCount; ++i) {
        int32_t count = 0;
        for (const serverEntity_t *svEnt = sectors[i].entities; svEnt; svEnt = svEnt->nextEntityInWorldSector) {
            ++count;
        }
        Com_PrintMessage("sector %i: %i entities\n", i, count);
    }
}
