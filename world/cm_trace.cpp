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

#include "world/cm_local.h"

#include <cmath>
#include <cstring>

#include "engine/cm_patch.h"

cmTraceCounters_t cmCounters;

// ---------------------------------------------------------------------------
// [SECTION] brushes
// ---------------------------------------------------------------------------

// Distances of the trace's start and end from a side's plane, moved out by the
// swept volume: the sphere's radius and offset for a capsule, else the box
// corner that meets the plane first.
static inline void CM_SideDistances(const cmTraceWork_t *tw, const cmPlane_t *plane, float *d1,
                                    float *d2) {
    if (tw->sphere.use) {
        const float dist = plane->dist + tw->sphere.radius;
        const float t = Util_VectorDot(plane->normal, tw->sphere.offset);
        const float s = t > 0 ? -1.0f : 1.0f;
        vec3_t startp, endp;
        Util_VectorAddScaled(tw->start, s, tw->sphere.offset, startp);
        Util_VectorAddScaled(tw->end, s, tw->sphere.offset, endp);
        *d1 = Util_VectorDot(startp, plane->normal) - dist;
        *d2 = Util_VectorDot(endp, plane->normal) - dist;
        return;
    }
    const float dist = plane->dist - Util_VectorDot(tw->offsets[plane->signBits], plane->normal);
    *d1 = Util_VectorDot(tw->start, plane->normal) - dist;
    *d2 = Util_VectorDot(tw->end, plane->normal) - dist;
}

void CM_ClipTraceToBrush(cmTraceWork_t *tw, collisionTrace_t *result, const cmBrush_t *brush,
                         bool clipOnly) {
    float enterFrac = -1.0f;
    float leaveFrac = 1.0f;
    tw->clipPlane = nullptr;
    tw->enterFrac = enterFrac;
    tw->leaveFrac = leaveFrac;
    if (!brush->numSides) {
        return;
    }
    tw->startOut = 0;
    tw->getOut = 0;
    tw->leadSide = nullptr;
    bool startOut = false;
    bool getOut = false;
    cmBrushSide_t *leadSide = nullptr;
    cmPlane_t *clipPlane = nullptr;

    for (int32_t i = 0; i < brush->numSides; ++i) {
        cmBrushSide_t *side = &brush->sides[i];
        cmPlane_t *plane = side->plane;
        float d1, d2;
        CM_SideDistances(tw, plane, &d1, &d2);
        if (d2 > 0) {
            getOut = true;  // the end point is not inside this brush
        }
        if (d1 > 0) {
            startOut = true;
            // Completely in front of this face: the trace misses the brush.
            if (d2 >= CM_SURFACE_CLIP_EPSILON || d2 >= d1) {
                tw->startOut = 1;
                tw->getOut = getOut;
                return;
            }
        }
        if (d1 <= 0 && d2 <= 0) {
            continue;  // behind this face all the way
        }
        if (d1 > d2) {
            // Entering the brush through this face.
            const float f = d1 - CM_SURFACE_CLIP_EPSILON;
            if (f < 0) {
                if (enterFrac < 0) {
                    enterFrac = 0;
                    leadSide = side;
                    clipPlane = plane;
                }
            } else if ((d1 - d2) * enterFrac < f) {
                enterFrac = f / (d1 - d2);
                leadSide = side;
                clipPlane = plane;
            }
        } else {
            // Leaving it (d1 - d2 is negative, so the tests are turned).
            const float f = d1 + CM_SURFACE_CLIP_EPSILON;
            if (f < d1 - d2) {
                if (leaveFrac > 1) {
                    leaveFrac = 1;
                }
            } else if ((d1 - d2) * leaveFrac < f) {
                leaveFrac = f / (d1 - d2);
            }
        }
    }
    tw->startOut = startOut;
    tw->getOut = getOut;
    tw->leadSide = leadSide;
    tw->clipPlane = clipPlane;

    if (startOut) {
        if (enterFrac < leaveFrac && enterFrac > -1 && enterFrac < result->fraction) {
            if (enterFrac < 0) {
                enterFrac = 0;
            }
            tw->enterFrac = enterFrac;
            tw->leaveFrac = leaveFrac;
            if (clipOnly) {
                return;
            }
            result->fraction = enterFrac;
            result->plane = *clipPlane;
            result->surfaceFlags = leadSide->surfaceFlags;
            result->contents = brush->contents;
            return;
        }
        tw->enterFrac = enterFrac;
        tw->leaveFrac = leaveFrac;
        return;
    }
    // The start lies inside the brush.
    if (!clipOnly) {
        result->startSolid = 1;
        if (!getOut) {
            result->allSolid = 1;
            result->fraction = 0;
        }
    }
    tw->enterFrac = 0;
    tw->leaveFrac = leaveFrac;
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
    // The first six sides are the axial bounds, tested above.
    for (int32_t i = 6; i < brush->numSides; ++i) {
        const cmPlane_t *plane = brush->sides[i].plane;
        float d;
        if (tw->sphere.use) {
            const float dist = plane->dist + tw->sphere.radius;
            const float t = Util_VectorDot(plane->normal, tw->sphere.offset);
            vec3_t startp;
            Util_VectorAddScaled(tw->start, t > 0 ? -1.0f : 1.0f, tw->sphere.offset, startp);
            d = Util_VectorDot(startp, plane->normal) - dist;
        } else {
            const float dist = plane->dist - Util_VectorDot(tw->offsets[plane->signBits], plane->normal);
            d = Util_VectorDot(tw->start, plane->normal) - dist;
        }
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
    while (*k < leaf->numLeafBrushes) {
        cmBrush_t *b = &map->brushes[list[(*k)++]];
        if (b->checkCount == map->checkCount) {
            continue;  // already tested through another leaf
        }
        b->checkCount = map->checkCount;
        if (b->contents & tw->contents) {
            return b;
        }
    }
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

static void CM_TraceLeafBrushes(cmTraceWork_t *tw, collisionTrace_t *result, cmClipMap_t *map,
                                const cmLeaf_t *leaf) {
    int32_t k = 0;
    while (cmBrush_t *b = CM_NextLeafBrush(tw, map, leaf, &k)) {
        // A brush carrying a landscape descends into the terrain here once
        // landscapes exist; until then it is clipped as an ordinary brush.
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
        CM_TestPointInBrush(tw, result, b);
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
static void CM_WalkTraceTree(cmTraceWork_t *tw, collisionTrace_t *result, cmClipMap_t *map, int32_t num,
                             float p1f, float p2f, const vec3_t p1, const vec3_t p2) {
    for (;;) {
        if (result->fraction <= p1f) {
            return;  // already hit something nearer
        }
        if (num < 0) {
            CM_TraceLeafBrushes(tw, result, map, &map->leafs[-1 - num]);
            return;
        }
        const cmNode_t *node = &map->nodes[num];
        const cmPlane_t *plane = node->plane;
        float t1, t2, offset;
        if (plane->type < 3) {
            t1 = p1[plane->type] - plane->dist;
            t2 = p2[plane->type] - plane->dist;
            offset = tw->extents[plane->type];
        } else {
            t1 = Util_VectorDot(plane->normal, p1) - plane->dist;
            t2 = Util_VectorDot(plane->normal, p2) - plane->dist;
            offset = tw->isPoint ? 0 : CM_NONAXIAL_NODE_OFFSET;
        }
        if (t1 >= offset + 1 && t2 >= offset + 1) {
            num = node->children[0];
            continue;
        }
        if (t1 < -offset - 1 && t2 < -offset - 1) {
            num = node->children[1];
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

        // The near side, up to the crossing.
        if (frac < 0) {
            frac = 0;
        }
        if (frac > 1) {
            frac = 1;
        }
        vec3_t mid;
        float midf = p1f + (p2f - p1f) * frac;
        for (int j = 0; j < 3; ++j) {
            mid[j] = p1[j] + frac * (p2[j] - p1[j]);
        }
        CM_WalkTraceTree(tw, result, map, node->children[side], p1f, midf, p1, mid);

        // The far side, from the crossing on.
        if (frac2 < 0) {
            frac2 = 0;
        }
        if (frac2 > 1) {
            frac2 = 1;
        }
        midf = p1f + (p2f - p1f) * frac2;
        vec3_t mid2;
        for (int j = 0; j < 3; ++j) {
            mid2[j] = p1[j] + frac2 * (p2[j] - p1[j]);
        }
        CM_WalkTraceTree(tw, result, map, node->children[side ^ 1], midf, p2f, mid2, p2);
        return;
    }
}

// ---------------------------------------------------------------------------
// [SECTION] capsules, spheres and cylinders
// ---------------------------------------------------------------------------

// sqrt(d) from the inverse square root's bit trick with two Newton steps.
static float CM_SquareRootFloat(float d) {
    if (d <= 0) {
        return 0;
    }
    uint32_t bits;
    memcpy(&bits, &d, 4);
    bits = 1597463007u - (bits >> 1);
    float y;
    memcpy(&y, &bits, 4);
    y = y * (1.5f - 0.5f * d * y * y);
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

// The temporary capsule's shape from the temporary box model's bounds.
struct cmModelCapsule_t {
    vec3_t centre;
    vec3_t half;  // symmetric half size
    float radius;
    vec3_t top, bottom;  // upper and lower sphere centres
};

static void CM_ModelCapsule(const cmModel_t *model, cmModelCapsule_t *cap) {
    for (int j = 0; j < 3; ++j) {
        cap->centre[j] = (model->mins[j] + model->maxs[j]) * 0.5f;
        cap->half[j] = model->maxs[j] - cap->centre[j];
    }
    cap->radius = cap->half[0] < cap->half[2] ? cap->half[0] : cap->half[2];
    Util_VectorAssign(cap->centre, cap->top);
    Util_VectorAssign(cap->centre, cap->bottom);
    cap->top[2] += cap->half[2] - cap->radius;
    cap->bottom[2] -= cap->half[2] - cap->radius;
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

// A box against the temporary capsule: the capsule becomes the moving volume
// and the box the model, both about the capsule's centre.
static void CM_BoxAgainstCapsule(cmTraceWork_t *tw, collisionTrace_t *result, const cmModel_t *model,
                                 bool atRest) {
    cmModelCapsule_t cap;
    CM_ModelCapsule(model, &cap);
    Util_VectorSub(tw->start, cap.centre, tw->start);
    Util_VectorSub(tw->end, cap.centre, tw->end);
    tw->sphere.use = 1;
    tw->sphere.radius = cap.radius;
    tw->sphere.halfHeight = cap.half[2];
    Util_VectorClear(tw->sphere.offset);
    tw->sphere.offset[2] = cap.half[2] - cap.radius;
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

    static const vec3_t zero = {0, 0, 0};
    if (!mins) {
        mins = zero;
    }
    if (!maxs) {
        maxs = zero;
    }
    for (int j = 0; j < 3; ++j) {
        const float centre = (mins[j] + maxs[j]) * 0.5f;
        tw.size[0][j] = mins[j] - centre;
        tw.size[1][j] = maxs[j] - centre;
        tw.start[j] = start[j] + centre;
        tw.end[j] = end[j] + centre;
    }

    if (sphere) {
        tw.sphere = *sphere;
    } else {
        tw.sphere.use = capsule;
        tw.sphere.radius = tw.size[1][0] > tw.size[1][2] ? tw.size[1][2] : tw.size[1][0];
        tw.sphere.halfHeight = tw.size[1][2];
        tw.sphere.offset[2] = tw.size[1][2] - tw.sphere.radius;
    }

    tw.maxOffset = tw.size[1][0] + tw.size[1][1] + tw.size[1][2];
    for (int s = 0; s < 8; ++s) {
        for (int j = 0; j < 3; ++j) {
            tw.offsets[s][j] = (s & (1 << j)) ? tw.size[1][j] : tw.size[0][j];
        }
    }
    CM_SetWorkBounds(&tw);

    const bool pointSized = tw.size[0][0] == 0 && tw.size[0][1] == 0 && tw.size[0][2] == 0;
    const bool useTree = handle == 0 || model->headNode != -1;
    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2] && pointSized) {
        // A point at rest.
        if (useTree) {
            CM_WalkTraceTree(&tw, result, map, model->headNode, 0, 1, tw.start, tw.end);
        } else if (handle != CM_CAPSULE_HANDLE) {
            CM_TestPointInLeaf(&tw, result, map, &model->leaf);
        } else if (tw.sphere.use) {
            CM_TestCapsulePair(&tw, result, model);
        } else {
            CM_BoxAgainstCapsule(&tw, result, model, true);
        }
    } else {
        if (pointSized) {
            tw.isPoint = 1;
            Util_VectorClear(tw.extents);
        } else {
            tw.isPoint = 0;
            Util_VectorAssign(tw.size[1], tw.extents);
        }
        if (useTree) {
            CM_WalkTraceTree(&tw, result, map, model->headNode, 0, 1, tw.start, tw.end);
        } else if (handle != CM_CAPSULE_HANDLE) {
            CM_TraceLeafBrushes(&tw, result, map, &model->leaf);
        } else if (tw.sphere.use) {
            CM_TraceCapsulePair(&tw, result, model);
        } else {
            CM_BoxAgainstCapsule(&tw, result, model, false);
        }
    }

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
    static const vec3_t zero = {0, 0, 0};
    if (!mins) {
        mins = zero;
    }
    if (!maxs) {
        maxs = zero;
    }
    vec3_t symMins, symMaxs, localStart, localEnd;
    for (int j = 0; j < 3; ++j) {
        const float centre = (mins[j] + maxs[j]) * 0.5f;
        symMins[j] = mins[j] - centre;
        symMaxs[j] = maxs[j] - centre;
        localStart[j] = start[j] + centre - origin[j];
        localEnd[j] = end[j] + centre - origin[j];
    }
    const bool rotated = handle != CM_BOX_HANDLE && (angles[0] || angles[1] || angles[2]);

    cmSphere_t sphere{};
    sphere.use = capsule;
    sphere.radius = symMaxs[2] < symMaxs[0] ? symMaxs[2] : symMaxs[0];
    sphere.halfHeight = symMaxs[2];
    const float t = sphere.halfHeight - sphere.radius;

    vec3_t matrix[3];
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
        sphere.offset[0] = t * matrix[0][2];
        sphere.offset[1] = t * right[2];
        sphere.offset[2] = t * matrix[2][2];
    } else {
        sphere.offset[2] = t;
    }

    CM_TraceCore(result, localStart, localEnd, symMins, symMaxs, handle, origin, contentsMask, capsule,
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
