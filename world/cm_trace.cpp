// Traces: an axis-aligned box or a capsule swept from a start to an end point
// through one clip model, against brushes, curved patches and the temporary
// box and capsule. The same set-up with start equal to end tests a volume at
// rest.
//
// Performance: a trace allocates nothing; its whole state is one
// cmTraceWork_t on the stack, and brushes are skipped by a stamp once tested.
//
// [SECTION] brushes
// [SECTION] leafs and the node tree
// [SECTION] capsules, spheres and cylinders
// [SECTION] trace entry points

#include "core/cvar.h"
#include "world/cm_local.h"
#include "world/cm_terrain.h"

#include <cmath>
#include <cstring>

#include "world/cm_patch.h"

cmTraceCounters_t cmCounters;

// ---------------------------------------------------------------------------
// [SECTION] brushes
// ---------------------------------------------------------------------------

// A side's plane moved out by the swept volume: for a capsule by its radius,
// with the sphere at the near end of its axis standing for the path; for a
// box by the corner that meets the plane first.
struct cmPushedSide_t {
    const cmPlane_t *plane;
    float dist;
    float sphereEnd;  // capsule: -1 or +1 times the offset picks the near sphere
};

static inline cmPushedSide_t CM_PushSide(const cmTraceWork_t *tw, const cmPlane_t *plane) {
    if (tw->sphere.use) {
        const float t = Util_VectorDot(plane->normal, tw->sphere.offset);
        return {plane, plane->dist + tw->sphere.radius, t > 0 ? -1.0f : 1.0f};
    }
    return {plane, plane->dist - Util_VectorDot(tw->offsets[plane->signBits], plane->normal), 0};
}

// How far a point of the trace's path lies in front of the pushed side.
static inline float CM_DistanceToSide(const cmTraceWork_t *tw, const cmPushedSide_t &side, const vec3_t point) {
    if (tw->sphere.use) {
        vec3_t nearest;
        Util_VectorAddScaled(point, side.sphereEnd, tw->sphere.offset, nearest);
        return Util_VectorDot(nearest, side.plane->normal) - side.dist;
    }
    return Util_VectorDot(point, side.plane->normal) - side.dist;
}

// What the sides of one brush have told the clip so far.
struct cmBrushClip_t {
    float enterFrac = -1.0f;  // latest entry through a front face
    float leaveFrac = 1.0f;   // earliest exit through a face
    cmBrushSide_t *leadSide = nullptr;
    cmPlane_t *clipPlane = nullptr;
    bool startOut = false;    // the start is in front of some face
    bool getOut = false;      // the end is in front of some face
};

// One side's part of the clip: false when the whole path lies in front of
// this side, so the trace misses the brush.
static inline bool CM_ClipTraceToSide(const cmTraceWork_t *tw, cmBrushSide_t *side, cmBrushClip_t *clip) {
    cmPlane_t *plane = side->plane;
    const cmPushedSide_t pushed = CM_PushSide(tw, plane);
    const float d1 = CM_DistanceToSide(tw, pushed, tw->start);
    const float d2 = CM_DistanceToSide(tw, pushed, tw->end);
    if (d2 > 0) {
        clip->getOut = true;  // the end point is not inside this brush
    }
    if (d1 > 0) {
        clip->startOut = true;
        // Completely in front of this face: the trace misses the brush.
        if (d2 >= CM_SURFACE_CLIP_EPSILON || d2 >= d1) {
            return false;
        }
    }
    if (d1 <= 0 && d2 <= 0) {
        return true;  // behind this face all the way
    }
    if (d1 > d2) {
        // Entering the brush through this face.
        const float f = d1 - CM_SURFACE_CLIP_EPSILON;
        if (f < 0) {
            if (clip->enterFrac < 0) {
                clip->enterFrac = 0;
                clip->leadSide = side;
                clip->clipPlane = plane;
            }
        } else if ((d1 - d2) * clip->enterFrac < f) {
            clip->enterFrac = f / (d1 - d2);
            clip->leadSide = side;
            clip->clipPlane = plane;
        }
    } else {
        // Leaving it (d1 - d2 is negative, so the tests are turned).
        const float f = d1 + CM_SURFACE_CLIP_EPSILON;
        if (f < d1 - d2) {
            if (clip->leaveFrac > 1) {
                clip->leaveFrac = 1;
            }
        } else if ((d1 - d2) * clip->leaveFrac < f) {
            clip->leaveFrac = f / (d1 - d2);
        }
    }
    return true;
}

// The brush's answer once every side is clipped: an entry before anything
// hit so far, or a start inside it. With clipOnly the result is not written.
static void CM_RecordBrushClip(cmTraceWork_t *tw, collisionTrace_t *result, const cmBrush_t *brush,
                               cmBrushClip_t *clip, bool clipOnly) {
    if (clip->startOut) {
        if (clip->enterFrac < clip->leaveFrac && clip->enterFrac > -1 && clip->enterFrac < result->fraction) {
            if (clip->enterFrac < 0) {
                clip->enterFrac = 0;
            }
            tw->enterFrac = clip->enterFrac;
            tw->leaveFrac = clip->leaveFrac;
            if (clipOnly) {
                return;
            }
            result->fraction = clip->enterFrac;
            result->plane = *clip->clipPlane;
            result->surfaceFlags = clip->leadSide->surfaceFlags;
            result->contents = brush->contents;
            return;
        }
        tw->enterFrac = clip->enterFrac;
        tw->leaveFrac = clip->leaveFrac;
        return;
    }
    // The start lies inside the brush.
    if (!clipOnly) {
        result->startSolid = 1;
        if (!clip->getOut) {
            result->allSolid = 1;
            result->fraction = 0;
        }
    }
    tw->enterFrac = 0;
    tw->leaveFrac = clip->leaveFrac;
}

void CM_ClipTraceToBrush(cmTraceWork_t *tw, collisionTrace_t *result, const cmBrush_t *brush,
                         bool clipOnly) {
    cmBrushClip_t clip;
    tw->clipPlane = nullptr;
    tw->enterFrac = clip.enterFrac;
    tw->leaveFrac = clip.leaveFrac;
    if (!brush->numSides) {
        return;
    }
    tw->leadSide = nullptr;
    for (int32_t i = 0; i < brush->numSides; ++i) {
        if (!CM_ClipTraceToSide(tw, &brush->sides[i], &clip)) {
            // A miss leaves the work's fractions and planes as they were set above.
            tw->startOut = 1;
            tw->getOut = clip.getOut;
            return;
        }
    }
    tw->startOut = clip.startOut;
    tw->getOut = clip.getOut;
    tw->leadSide = clip.leadSide;
    tw->clipPlane = clip.clipPlane;
    CM_RecordBrushClip(tw, result, brush, &clip, clipOnly);
}

void CM_TestPointInBrush(cmTraceWork_t *tw, collisionTrace_t *result, const cmBrush_t *brush) {
    if (!brush->numSides) {
        return;
    }
    for (int j = 0; j < 3; ++j) {
        if (tw->bounds[0][j] > brush->bounds[1][j] || tw->bounds[1][j] < brush->bounds[0][j]) {
            return;
        }
    }
    // The first six sides are the axial bounds, tested above; a brush with
    // fewer sides has no such bounds and all of its sides are tested.
    for (int32_t i = brush->numSides >= 6 ? 6 : 0; i < brush->numSides; ++i) {
        const float d = CM_DistanceToSide(tw, CM_PushSide(tw, brush->sides[i].plane), tw->start);
        if (d > 0) {
            return;
        }
    }
    result->startSolid = result->allSolid = 1;
    result->fraction = 0;
    result->contents = brush->contents;
}

// A brush farther than this from the swept volume cannot change the result:
// one of its axial faces keeps the whole sweep more than the clip epsilon away.
static inline bool CM_BrushOutsideTrace(const cmTraceWork_t *tw, const cmBrush_t *b) {
    for (int j = 0; j < 3; ++j) {
        if (tw->bounds[0][j] > b->bounds[1][j] + 1.0f || tw->bounds[1][j] < b->bounds[0][j] - 1.0f) {
            return true;
        }
    }
    return false;
}

void CM_SetTraceBounds(const vec3_t from, const vec3_t to, const cmTraceWork_t *tw, vec3_t bounds[2]) {
    for (int j = 0; j < 3; ++j) {
        const bool ascending = from[j] < to[j];
        bounds[0][j] = (ascending ? from[j] : to[j]) + tw->size[0][j];
        bounds[1][j] = (ascending ? to[j] : from[j]) + tw->size[1][j];
    }
}

void CM_TraceLandscapePatchBrushes(cmTraceWork_t *tw, collisionTrace_t *result, cmBrush_t *brushes,
                                   int32_t numBrushes, int32_t stamp) {
    for (int32_t i = 0; i < numBrushes; ++i) {
        cmBrush_t *b = &brushes[i];
        if (b->checkCount == stamp) {
            return;
        }
        bool apart = false;
        for (int j = 0; j < 3 && !apart; ++j) {
            apart = tw->segmentBounds[0][j] > b->bounds[1][j] || tw->segmentBounds[1][j] < b->bounds[0][j];
        }
        if (apart) {
            continue;
        }
        b->checkCount = stamp;
        CM_ClipTraceToBrush(tw, result, b, false);
        if (result->fraction <= 0) {
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// [SECTION] leafs and the node tree
// ---------------------------------------------------------------------------

// The leaf's next brush that this query has not tested yet and whose contents
// match the mask, stamped as tested; nullptr at the end of the list.
static cmBrush_t *CM_NextLeafBrush(const cmTraceWork_t *tw, cmClipMap_t *map, const cmLeaf_t *leaf,
                                   int32_t *k) {
    const int32_t *list = map->leafBrushes + leaf->firstLeafBrush;
    const int32_t stamp = map->checkCount;
    const int32_t count = leaf->numLeafBrushes;
    cmBrush_t *brushes = map->brushes;
    for (int32_t i = *k; i < count; ++i) {
        // Leafs list brushes scattered over the map: ask for one a few ahead
        // while this one is looked at.
        if (i + 4 < count) {
            __builtin_prefetch(&brushes[list[i + 4]]);
        }
        cmBrush_t *b = &brushes[list[i]];
        if (b->checkCount == stamp) {
            continue;  // already tested through another leaf
        }
        b->checkCount = stamp;
        if (b->contents & tw->contents) {
            *k = i + 1;
            return b;
        }
    }
    *k = count;
    return nullptr;
}

// The same for the leaf's patches; none while cm_noCurves is set.
static cmPatch_t *CM_NextLeafPatch(const cmTraceWork_t *tw, cmClipMap_t *map, const cmLeaf_t *leaf,
                                   int32_t *k) {
    if (CM_NoCurves()) {
        return nullptr;
    }
    const int32_t *list = map->leafSurfaces + leaf->firstLeafSurface;
    while (*k < leaf->numLeafSurfaces) {
        cmPatch_t *patch = map->surfaces[list[(*k)++]];
        if (!patch || patch->checkCount == map->checkCount) {
            continue;
        }
        patch->checkCount = map->checkCount;
        if (patch->contents & tw->contents) {
            return patch;
        }
    }
    return nullptr;
}

// A brush that carries a landscape is traced through the landscape's own
// brushes while terrain physics is on. Its stamp is set one below the query's
// so that the other leafs it lies in walk the landscape again; the landscape's
// brushes keep the lower stamp and are tested once.
static bool CM_DescendsIntoLandscape(const cmClipMap_t *map, cmBrush_t *b) {
    if (!b->landscape || !(b->contents & CONTENTS_TERRAIN) || !Cvar_IntOf("com_terrainPhysics")) {
        return false;
    }
    b->checkCount = map->checkCount - 1;
    return true;
}

// The leaf's brushes for a map whose leaf lists carry brush bounds and whose
// brushes carry no landscape: a brush the trace's bounds miss is passed over
// from the bounds array alone (it would miss in any other leaf as well, so it
// needs no stamp), and only the few left are looked at. The same brushes are
// clipped in the same order as CM_NextLeafBrush gives them.
static bool CM_TraceLeafBrushesByBounds(cmTraceWork_t *tw, collisionTrace_t *result, cmClipMap_t *map,
                                        const cmLeaf_t *leaf) {
    const int32_t first = leaf->firstLeafBrush;
    const int32_t count = leaf->numLeafBrushes;
    if (!map->leafBrushBounds || first < 0 || count > map->numLeafBrushes - first ||
        (map == &cmg && cmg.numLandscapes > 0)) {
        return false;
    }
    const cmLeafBrushBounds_t *bounds = map->leafBrushBounds + first;
    const int32_t *list = map->leafBrushes + first;
    const int32_t stamp = map->checkCount;
    for (int32_t i = 0; i < count; ++i) {
        const cmLeafBrushBounds_t &bb = bounds[i];
        if (tw->bounds[0][0] > bb.maxs[0] || tw->bounds[1][0] < bb.mins[0] ||
            tw->bounds[0][1] > bb.maxs[1] || tw->bounds[1][1] < bb.mins[1] ||
            tw->bounds[0][2] > bb.maxs[2] || tw->bounds[1][2] < bb.mins[2]) {
            continue;
        }
        cmBrush_t *b = &map->brushes[list[i]];
        if (b->checkCount == stamp) {
            continue;
        }
        b->checkCount = stamp;
        if (!(b->contents & tw->contents)) {
            continue;
        }
        CM_ClipTraceToBrush(tw, result, b, false);
        if (result->fraction == 0) {
            return true;
        }
    }
    return true;
}

static void CM_TraceLeafBrushes(cmTraceWork_t *tw, collisionTrace_t *result, cmClipMap_t *map,
                                const cmLeaf_t *leaf) {
    int32_t k = 0;
    if (CM_TraceLeafBrushesByBounds(tw, result, map, leaf)) {
        if (result->fraction == 0) {
            return;
        }
        k = leaf->numLeafBrushes;  // the patches follow
    }
    while (cmBrush_t *b = CM_NextLeafBrush(tw, map, leaf, &k)) {
        if (CM_DescendsIntoLandscape(map, b)) {
            CM_TraceLandscapeBrush(tw, result, b);
            if (result->fraction == 0) {
                return;
            }
            continue;
        }
        if (CM_BrushOutsideTrace(tw, b)) {
            continue;
        }
        CM_ClipTraceToBrush(tw, result, b, false);
        if (result->fraction == 0) {
            return;
        }
    }
    k = 0;
    while (cmPatch_t *patch = CM_NextLeafPatch(tw, map, leaf, &k)) {
        ++cmCounters.patchTraces;
        const float before = result->fraction;
        CM_TraceThroughPatch(tw, result, patch->pc);
        if (result->fraction < before) {
            result->surfaceFlags = patch->surfaceFlags;
            result->contents = patch->contents;
        }
        if (result->fraction == 0) {
            return;
        }
    }
}

static void CM_TestPointInLeaf(cmTraceWork_t *tw, collisionTrace_t *result, cmClipMap_t *map,
                               const cmLeaf_t *leaf) {
    int32_t k = 0;
    while (cmBrush_t *b = CM_NextLeafBrush(tw, map, leaf, &k)) {
        if (CM_DescendsIntoLandscape(map, b)) {
            CM_TraceLandscapeBrush(tw, result, b);
        } else {
            CM_TestPointInBrush(tw, result, b);
        }
        if (result->allSolid) {
            return;
        }
    }
    k = 0;
    while (cmPatch_t *patch = CM_NextLeafPatch(tw, map, leaf, &k)) {
        if (CM_PositionTestInPatch(tw, patch->pc)) {
            result->startSolid = result->allSolid = 1;
            result->fraction = 0;
            result->contents = patch->contents;
            return;
        }
    }
}

// Walks the segment p1..p2 (fractions p1f..p2f of the whole trace) down the
// node tree, splitting it where it crosses a plane within the volume's reach.
// The near side of a split is walked first; the far side waits on a stack,
// which the loader's depth limit bounds, and is dropped unwalked once
// something nearer than its start has been hit.
static void CM_WalkTraceTree(cmTraceWork_t *tw, collisionTrace_t *result, cmClipMap_t *map, int32_t num,
                             float p1f, float p2f, const vec3_t p1, const vec3_t p2) {
    struct pendingSide_t {
        int32_t num;
        float p1f, p2f;
        vec3_t p1, p2;
    };
    pendingSide_t pending[CM_MAX_TREE_DEPTH + 1];
    int32_t top = 0;
    pendingSide_t at;
    at.num = num;
    at.p1f = p1f;
    at.p2f = p2f;
    Util_VectorAssign(p1, at.p1);
    Util_VectorAssign(p2, at.p2);
    for (;;) {
        if (result->fraction > at.p1f) {
            if (at.num < 0) {
                CM_TraceLeafBrushes(tw, result, map, &map->leafs[-1 - at.num]);
            } else {
                const cmNode_t *node = &map->nodes[at.num];
                const cmPlane_t *plane = &node->plane;
                float t1, t2, offset;
                if (plane->type < 3) {
                    t1 = at.p1[plane->type] - plane->dist;
                    t2 = at.p2[plane->type] - plane->dist;
                    offset = tw->extents[plane->type];
                } else {
                    t1 = Util_VectorDot(plane->normal, at.p1) - plane->dist;
                    t2 = Util_VectorDot(plane->normal, at.p2) - plane->dist;
                    offset = tw->isPoint ? 0 : CM_NONAXIAL_NODE_OFFSET;
                }
                if (t1 >= offset + 1 && t2 >= offset + 1) {
                    at.num = node->children[0];
                    continue;
                }
                if (t1 < -offset - 1 && t2 < -offset - 1) {
                    at.num = node->children[1];
                    continue;
                }

                int side;
                float frac, frac2;
                if (t1 < t2) {
                    const float idist = 1.0f / (t1 - t2);
                    side = 1;
                    frac2 = (t1 + offset + CM_SURFACE_CLIP_EPSILON) * idist;
                    frac = (t1 - offset + CM_SURFACE_CLIP_EPSILON) * idist;
                } else if (t1 > t2) {
                    const float idist = 1.0f / (t1 - t2);
                    side = 0;
                    frac2 = (t1 - offset - CM_SURFACE_CLIP_EPSILON) * idist;
                    frac = (t1 + offset + CM_SURFACE_CLIP_EPSILON) * idist;
                } else {
                    side = 0;
                    frac = 1;
                    frac2 = 0;
                }
                frac = frac < 0 ? 0 : frac > 1 ? 1 : frac;
                frac2 = frac2 < 0 ? 0 : frac2 > 1 ? 1 : frac2;

                // The far side, from its crossing on, waits; the near side,
                // up to its crossing, goes on now.
                pendingSide_t &far = pending[top++];
                far.num = node->children[side ^ 1];
                far.p1f = at.p1f + (at.p2f - at.p1f) * frac2;
                far.p2f = at.p2f;
                Util_VectorAssign(at.p2, far.p2);
                for (int j = 0; j < 3; ++j) {
                    far.p1[j] = at.p1[j] + frac2 * (at.p2[j] - at.p1[j]);
                    at.p2[j] = at.p1[j] + frac * (at.p2[j] - at.p1[j]);
                }
                at.p2f = at.p1f + (at.p2f - at.p1f) * frac;
                at.num = node->children[side];
                continue;
            }
        }
        if (top == 0) {
            return;
        }
        at = pending[--top];
    }
}

// ---------------------------------------------------------------------------
// [SECTION] capsules, spheres and cylinders
// ---------------------------------------------------------------------------

// sqrt(d) as d times its inverse square root: the bit trick with one Newton
// step (Util_ApproxInvSqrt), refined by a second step.
static float CM_SquareRootFloat(float d) {
    if (d <= 0) {
        return 0;
    }
    float y = Util_ApproxInvSqrt(d);
    y = y * (1.5f - 0.5f * d * y * y);
    return y * d;
}

static void CM_ProjectOnLine(const vec3_t point, const vec3_t from, const vec3_t dir, vec3_t out) {
    vec3_t v;
    Util_VectorSub(point, from, v);
    Util_VectorAddScaled(from, Util_VectorDot(v, dir), dir, out);
}

static float CM_DistanceSquared(const vec3_t a, const vec3_t b) {
    vec3_t d;
    Util_VectorSub(a, b, d);
    return Util_VectorDot(d, d);
}

// Squared distance from a point to the segment from..to (dir its unit direction).
static float CM_LineDistanceSquared(const vec3_t point, const vec3_t from, const vec3_t to,
                                    const vec3_t dir) {
    vec3_t proj;
    CM_ProjectOnLine(point, from, dir, proj);
    for (int j = 0; j < 3; ++j) {
        const bool beyond = (proj[j] > from[j] && proj[j] > to[j]) || (proj[j] < from[j] && proj[j] < to[j]);
        if (beyond) {
            if (std::fabs(proj[j] - from[j]) < std::fabs(proj[j] - to[j])) {
                return CM_DistanceSquared(point, from);
            }
            return CM_DistanceSquared(point, to);
        }
    }
    return CM_DistanceSquared(point, proj);
}

static void CM_SetHitPlane(collisionTrace_t *result, const cmTraceWork_t *tw, const vec3_t normal,
                           const vec3_t hit) {
    Util_VectorAssign(normal, result->plane.normal);
    vec3_t world;
    Util_VectorSum(hit, tw->modelOrigin, world);
    result->plane.dist = Util_VectorDot(normal, world);
    CM_SetPlaneSignsAndType(&result->plane);
    result->contents = CONTENTS_BODY;
}

// Where the segment from..to first meets a sphere around centre (the radius
// grown by the sphere epsilon): the fraction when it is below `limit`, else -1.
static float CM_SphereEntryFraction(const vec3_t centre, float radius, const vec3_t from, const vec3_t to,
                                    float limit) {
    vec3_t dir;
    Util_VectorSub(to, from, dir);
    const float length = Util_NormalizeInPlace(dir);
    const float far = radius + CM_SURFACE_CLIP_EPSILON;
    if (CM_LineDistanceSquared(centre, from, to, dir) >= radius * radius &&
        CM_DistanceSquared(to, centre) > far * far) {
        return -1;
    }
    vec3_t v;
    Util_VectorSub(from, centre, v);
    const float b = 2.0f * Util_VectorDot(v, dir);
    const float grown = radius + CM_SPHERE_EPSILON;
    const float c = Util_VectorDot(v, v) - grown * grown;
    const float d = b * b - 4.0f * c;
    if (d <= 0) {
        return -1;
    }
    float f = (-b - CM_SquareRootFloat(d)) * 0.5f;
    f = f < 0 ? 0 : f / length;
    return f < limit ? f : -1;
}

// A start inside the radius: start-solid, and all-solid when the end is too.
static bool CM_StartsInsideRadius(collisionTrace_t *result, const vec3_t centre, float radius,
                                  const vec3_t from, const vec3_t to) {
    const float r2 = radius * radius;
    if (!(CM_DistanceSquared(from, centre) < r2)) {
        return false;
    }
    result->fraction = 0;
    result->startSolid = 1;
    if (CM_DistanceSquared(to, centre) < r2) {
        result->allSolid = 1;
    }
    return true;
}

static void CM_TraceSphereHit(cmTraceWork_t *tw, collisionTrace_t *result, const vec3_t centre,
                              float radius, const vec3_t from, const vec3_t to) {
    if (CM_StartsInsideRadius(result, centre, radius, from, to)) {
        return;
    }
    const float f = CM_SphereEntryFraction(centre, radius, from, to, result->fraction);
    if (f < 0) {
        return;
    }
    result->fraction = f;
    const float grown = radius + CM_SPHERE_EPSILON;
    vec3_t hit, normal;
    for (int j = 0; j < 3; ++j) {
        hit[j] = from[j] + f * (to[j] - from[j]);
        normal[j] = (hit[j] - centre[j]) / grown;
    }
    CM_SetHitPlane(result, tw, normal, hit);
}

// The same as a sphere in the horizontal plane, within centre z +- halfHeight.
static void CM_TraceCylinderHit(cmTraceWork_t *tw, collisionTrace_t *result, const vec3_t centre,
                                float radius, float halfHeight, const vec3_t from, const vec3_t to) {
    const vec3_t from2 = {from[0], from[1], 0};
    const vec3_t to2 = {to[0], to[1], 0};
    const vec3_t centre2 = {centre[0], centre[1], 0};
    if (from[2] <= centre[2] + halfHeight && from[2] >= centre[2] - halfHeight &&
        CM_StartsInsideRadius(result, centre2, radius, from2, to2)) {
        return;
    }
    const float f = CM_SphereEntryFraction(centre2, radius, from2, to2, result->fraction);
    if (f < 0) {
        return;
    }
    vec3_t hit;
    for (int j = 0; j < 3; ++j) {
        hit[j] = from[j] + f * (to[j] - from[j]);
    }
    if (hit[2] > centre[2] + halfHeight || hit[2] < centre[2] - halfHeight) {
        return;
    }
    result->fraction = f;
    const float grown = radius + CM_SPHERE_EPSILON;
    const vec3_t normal = {(hit[0] - centre[0]) / grown, (hit[1] - centre[1]) / grown, 0};
    CM_SetHitPlane(result, tw, normal, hit);
}

// The capsule inside a symmetric box of half size `half`, upright: the
// radius is the smaller of the x and z half sizes.
static void CM_CapsuleOfBox(const vec3_t half, int32_t use, cmSphere_t *sphere) {
    sphere->use = use;
    sphere->radius = half[0] > half[2] ? half[2] : half[0];
    sphere->halfHeight = half[2];
    Util_VectorClear(sphere->offset);
    sphere->offset[2] = half[2] - sphere->radius;
}

// The temporary capsule's shape from the temporary box model's bounds.
struct cmModelCapsule_t {
    vec3_t centre;
    vec3_t half;  // symmetric half size
    cmSphere_t sphere;
    float radius;
    vec3_t top, bottom;  // upper and lower sphere centres
};

static void CM_ModelCapsule(const cmModel_t *model, cmModelCapsule_t *cap) {
    for (int j = 0; j < 3; ++j) {
        cap->centre[j] = (model->mins[j] + model->maxs[j]) * 0.5f;
        cap->half[j] = model->maxs[j] - cap->centre[j];
    }
    CM_CapsuleOfBox(cap->half, 1, &cap->sphere);
    cap->radius = cap->sphere.radius;
    Util_VectorSum(cap->centre, cap->sphere.offset, cap->top);
    Util_VectorSub(cap->centre, cap->sphere.offset, cap->bottom);
}

static void CM_TestCapsulePair(cmTraceWork_t *tw, collisionTrace_t *result, const cmModel_t *model) {
    cmModelCapsule_t cap;
    CM_ModelCapsule(model, &cap);
    vec3_t top, bottom;
    Util_VectorSum(tw->start, tw->sphere.offset, top);
    Util_VectorSub(tw->start, tw->sphere.offset, bottom);
    const float r = cap.radius + tw->sphere.radius;
    const float r2 = r * r;
    const float *ours[2] = {top, bottom};
    const float *theirs[2] = {cap.top, cap.bottom};
    for (const float *a : ours) {
        for (const float *b : theirs) {
            if (CM_DistanceSquared(a, b) < r2) {
                result->startSolid = result->allSolid = 1;
                result->fraction = 0;
            }
        }
    }
    const bool topWithin = top[2] >= cap.bottom[2] && top[2] <= cap.top[2];
    const bool bottomWithin = bottom[2] >= cap.bottom[2] && bottom[2] <= cap.top[2];
    if (topWithin || bottomWithin) {
        const float dx = top[0] - cap.centre[0];
        const float dy = top[1] - cap.centre[1];
        if (dx * dx + dy * dy < r2) {
            result->startSolid = result->allSolid = 1;
            result->fraction = 0;
        }
    }
}

static void CM_TraceCapsulePair(cmTraceWork_t *tw, collisionTrace_t *result, const cmModel_t *model) {
    for (int j = 0; j < 3; ++j) {
        if (tw->bounds[0][j] > model->maxs[j] + 1 || tw->bounds[1][j] < model->mins[j] - 1) {
            return;
        }
    }
    cmModelCapsule_t cap;
    CM_ModelCapsule(model, &cap);
    const float r = cap.radius + tw->sphere.radius;
    if (tw->start[0] != tw->end[0] || tw->start[1] != tw->end[1]) {
        const float h = cap.half[2] + tw->sphere.halfHeight - r;
        if (h > 0) {
            CM_TraceCylinderHit(tw, result, cap.centre, r, h, tw->start, tw->end);
        }
    }
    vec3_t from, to;
    // The model's upper sphere against the trace's lower one, then the reverse.
    Util_VectorSub(tw->start, tw->sphere.offset, from);
    Util_VectorSub(tw->end, tw->sphere.offset, to);
    CM_TraceSphereHit(tw, result, cap.top, r, from, to);
    Util_VectorSum(tw->start, tw->sphere.offset, from);
    Util_VectorSum(tw->end, tw->sphere.offset, to);
    CM_TraceSphereHit(tw, result, cap.bottom, r, from, to);
}

static void CM_SetWorkBounds(cmTraceWork_t *tw) {
    if (!tw->sphere.use) {
        CM_SetTraceBounds(tw->start, tw->end, tw, tw->bounds);
        return;
    }
    for (int j = 0; j < 3; ++j) {
        const float reach = std::fabs(tw->sphere.offset[j]) + tw->sphere.radius;
        tw->bounds[0][j] = std::fmin(tw->start[j], tw->end[j]) - reach;
        tw->bounds[1][j] = std::fmax(tw->start[j], tw->end[j]) + reach;
    }
}

// How far the volume reaches from its centre along each axis, which the node
// tree walk must allow: the box's half size, and for a capsule turned with its
// model also its axis' lean plus the radius.
static void CM_SetWalkExtents(cmTraceWork_t *tw) {
    for (int j = 0; j < 3; ++j) {
        tw->extents[j] = tw->size[1][j];
        if (tw->sphere.use) {
            tw->extents[j] = std::fmax(tw->extents[j], std::fabs(tw->sphere.offset[j]) + tw->sphere.radius);
        }
    }
}

// A box against the temporary capsule: the capsule becomes the moving volume
// and the box the model, both about the capsule's centre.
static void CM_BoxAgainstCapsule(cmTraceWork_t *tw, collisionTrace_t *result, const cmModel_t *model,
                                 bool atRest) {
    cmModelCapsule_t cap;
    CM_ModelCapsule(model, &cap);
    Util_VectorSub(tw->start, cap.centre, tw->start);
    Util_VectorSub(tw->end, cap.centre, tw->end);
    tw->sphere = cap.sphere;
    // The swept volume moved and changed shape; its bounds follow.
    CM_SetWorkBounds(tw);
    const cmModelHandle_t box = CM_MakeBoxModel(tw->size[0], tw->size[1], 0);
    cmClipMap_t *owner = nullptr;
    const cmModel_t *boxModel = CM_ClipHandleToModel(box, &owner);
    if (atRest) {
        CM_TestPointInLeaf(tw, result, owner, &boxModel->leaf);
    } else {
        CM_TraceLeafBrushes(tw, result, owner, &boxModel->leaf);
    }
}

// ---------------------------------------------------------------------------
// [SECTION] trace entry points
// ---------------------------------------------------------------------------

// The box (null mins or maxs count as the origin) made symmetric about its
// centre, and the path moved so that it is the centre's path, less `shift`.
static void CM_CentreBox(const vec3_t mins, const vec3_t maxs, const vec3_t start, const vec3_t end,
                         const vec3_t shift, vec3_t size[2], vec3_t centreStart, vec3_t centreEnd) {
    static const vec3_t zero = {0, 0, 0};
    if (!mins) {
        mins = zero;
    }
    if (!maxs) {
        maxs = zero;
    }
    for (int j = 0; j < 3; ++j) {
        const float centre = (mins[j] + maxs[j]) * 0.5f;
        size[0][j] = mins[j] - centre;
        size[1][j] = maxs[j] - centre;
        centreStart[j] = start[j] + centre - shift[j];
        centreEnd[j] = end[j] + centre - shift[j];
    }
}

// Runs the prepared trace against the model: its node tree, its own leaf, or
// the temporary capsule; at rest the volume is tested where it stands.
static void CM_TraceModel(cmTraceWork_t *tw, collisionTrace_t *result, cmClipMap_t *map,
                          const cmModel_t *model, cmModelHandle_t handle, bool atRest) {
    if (handle == 0 || model->headNode != -1) {
        CM_WalkTraceTree(tw, result, map, model->headNode, 0, 1, tw->start, tw->end);
    } else if (handle != CM_CAPSULE_HANDLE) {
        if (atRest) {
            CM_TestPointInLeaf(tw, result, map, &model->leaf);
        } else {
            CM_TraceLeafBrushes(tw, result, map, &model->leaf);
        }
    } else if (!tw->sphere.use) {
        CM_BoxAgainstCapsule(tw, result, model, atRest);
    } else if (atRest) {
        CM_TestCapsulePair(tw, result, model);
    } else {
        CM_TraceCapsulePair(tw, result, model);
    }
}

void CM_TraceCore(collisionTrace_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                  const vec3_t maxs, cmModelHandle_t handle, const vec3_t origin, int32_t contentsMask,
                  int32_t capsule, const cmSphere_t *sphere) {
    cmClipMap_t *map = nullptr;
    cmModel_t *model = CM_ClipHandleToModel(handle, &map);
    ++map->checkCount;
    ++cmCounters.traces;

    cmTraceWork_t tw;
    memset(&tw, 0, sizeof(tw));
    memset(result, 0, sizeof(*result));
    result->fraction = 1;
    Util_VectorAssign(origin, tw.modelOrigin);
    if (!map->numNodes) {
        return;
    }
    tw.contents = contentsMask;

    static const vec3_t noShift = {0, 0, 0};
    CM_CentreBox(mins, maxs, start, end, noShift, tw.size, tw.start, tw.end);
    if (sphere) {
        tw.sphere = *sphere;
    } else {
        CM_CapsuleOfBox(tw.size[1], capsule, &tw.sphere);
    }

    tw.maxOffset = tw.size[1][0] + tw.size[1][1] + tw.size[1][2];
    for (int s = 0; s < 8; ++s) {
        for (int j = 0; j < 3; ++j) {
            tw.offsets[s][j] = (s & (1 << j)) ? tw.size[1][j] : tw.size[0][j];
        }
    }
    CM_SetWorkBounds(&tw);

    const bool pointSized = tw.size[0][0] == 0 && tw.size[0][1] == 0 && tw.size[0][2] == 0;
    // Only a point stands still; a box at rest is swept over no distance.
    const bool atRest = start[0] == end[0] && start[1] == end[1] && start[2] == end[2] && pointSized;
    if (!atRest) {
        tw.isPoint = pointSized;
        if (!pointSized) {
            CM_SetWalkExtents(&tw);
        }
    }
    CM_TraceModel(&tw, result, map, model, handle, atRest);

    if (result->fraction == 1) {
        Util_VectorAssign(end, result->endPos);
    } else {
        for (int j = 0; j < 3; ++j) {
            result->endPos[j] = start[j] + result->fraction * (end[j] - start[j]);
        }
    }
}

void CM_TraceBox(collisionTrace_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                 const vec3_t maxs, cmModelHandle_t handle, int32_t contentsMask, int32_t capsule) {
    static const vec3_t origin = {0, 0, 0};
    CM_TraceCore(result, start, end, mins, maxs, handle, origin, contentsMask, capsule, nullptr);
}

void CM_TraceBoxTransformed(collisionTrace_t *result, const vec3_t start, const vec3_t end,
                            const vec3_t mins, const vec3_t maxs, cmModelHandle_t handle,
                            int32_t contentsMask, const vec3_t origin, const vec3_t angles,
                            int32_t capsule) {
    vec3_t size[2], localStart, localEnd;
    CM_CentreBox(mins, maxs, start, end, origin, size, localStart, localEnd);
    const bool rotated = handle != CM_BOX_HANDLE && (angles[0] || angles[1] || angles[2]);

    cmSphere_t sphere{};
    CM_CapsuleOfBox(size[1], capsule, &sphere);
    const float t = sphere.offset[2];

    vec3_t matrix[3];  // rows forward, left, up: world to model
    if (rotated) {
        vec3_t right;
        Util_AnglesToDirections(angles, matrix[0], right, matrix[2]);
        for (int j = 0; j < 3; ++j) {
            matrix[1][j] = -right[j];
        }
        vec3_t a, b;
        for (int i = 0; i < 3; ++i) {
            a[i] = Util_VectorDot(localStart, matrix[i]);
            b[i] = Util_VectorDot(localEnd, matrix[i]);
        }
        Util_VectorAssign(a, localStart);
        Util_VectorAssign(b, localEnd);
        // The capsule stays upright in the world: its axis in the model's
        // frame is the world's up turned by the matrix (its third column).
        for (int i = 0; i < 3; ++i) {
            sphere.offset[i] = t * matrix[i][2];
        }
    }

    CM_TraceCore(result, localStart, localEnd, size[0], size[1], handle, origin, contentsMask, capsule,
                 &sphere);

    if (rotated && result->fraction != 1) {
        // Back to the world frame; the plane distance stays the model's.
        vec3_t n;
        for (int j = 0; j < 3; ++j) {
            n[j] = result->plane.normal[0] * matrix[0][j] + result->plane.normal[1] * matrix[1][j] +
                   result->plane.normal[2] * matrix[2][j];
        }
        Util_VectorAssign(n, result->plane.normal);
    }
    for (int j = 0; j < 3; ++j) {
        result->endPos[j] = start[j] + result->fraction * (end[j] - start[j]);
    }
}

bool CM_BoxOutsideFrustum(const cmPlane_t *planes, const vec3_t mins, const vec3_t maxs) {
    for (int p = 0; p < 4; ++p) {
        int behind = 0;
        for (int i = 0; i < 8; ++i) {
            const vec3_t corner = {(i & 1) ? maxs[0] : mins[0], (i & 2) ? maxs[1] : mins[1],
                                   (i & 4) ? maxs[2] : mins[2]};
            if (Util_VectorDot(planes[p].normal, corner) <= planes[p].dist) {
                ++behind;
            }
        }
        if (behind == 8) {
            return true;
        }
    }
    return false;
}
