// Mark fragments: a polygon swept along a projection vector makes a clip
// volume (one plane through each edge along the projection, and two planes
// bounding the depth around the polygon); every world surface triangle inside
// the volume's bounds that faces the projection is clipped against it
// (Sutherland-Hodgman), and what is left becomes a fragment.
//
// Limits: 3 to 64 points in the polygon; the caller's point and fragment
// buffers bound the output (a fragment that does not fit is left out, and the
// walk stops when either buffer is full). Surfaces with the nomarks or nodraw
// flag take no marks.
//
// [SECTION] clipping
// [SECTION] projection
#include "renderer/scene/tr_marks.h"

#include "renderer/scene/tr_scene_world.h"
#include "core/mathlib.h"
#include "world/cm_public.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t MAX_MARK_POLY_POINTS = 64;
constexpr int32_t MAX_MARK_PLANES = MAX_MARK_POLY_POINTS + 2;
// Room for a triangle clipped by every plane: each plane adds one point at most.
constexpr int32_t MAX_CLIP_POINTS = 3 + MAX_MARK_PLANES;
constexpr float MARK_DEPTH = 32.0f;  // how far off the polygon's plane a surface may lie
constexpr float ON_PLANE = 0.01f;

}  // namespace

// [SECTION] clipping

int32_t R_ClipMarkPolygon(const vec3_t *in, int32_t count, const float (*planes)[4], int32_t numPlanes, vec3_t *out,
                          int32_t outMax) {
    vec3_t buffers[2][MAX_CLIP_POINTS];
    if (count < 3 || count > MAX_CLIP_POINTS) {
        return 0;
    }
    memcpy(buffers[0], in, sizeof(vec3_t) * size_t(count));
    int current = 0;
    for (int32_t p = 0; p < numPlanes && count >= 3; ++p) {
        const float *plane = planes[p];
        const vec3_t *src = buffers[current];
        vec3_t *dst = buffers[current ^ 1];
        int32_t n = 0;
        float dists[MAX_CLIP_POINTS];
        for (int32_t i = 0; i < count; ++i) {
            dists[i] = Util_VectorDot(src[i], plane) - plane[3];
        }
        for (int32_t i = 0; i < count && n < MAX_CLIP_POINTS; ++i) {
            const int32_t j = (i + 1) % count;
            const bool inHere = dists[i] >= -ON_PLANE;
            const bool inNext = dists[j] >= -ON_PLANE;
            if (inHere) {
                Util_VectorAssign(src[i], dst[n++]);
            }
            if (inHere != inNext && n < MAX_CLIP_POINTS) {
                const float t = dists[i] / (dists[i] - dists[j]);
                for (int k = 0; k < 3; ++k) {
                    dst[n][k] = src[i][k] + t * (src[j][k] - src[i][k]);
                }
                ++n;
            }
        }
        count = n;
        current ^= 1;
    }
    if (count < 3 || count > outMax) {
        return 0;
    }
    memcpy(out, buffers[current], sizeof(vec3_t) * size_t(count));
    return count;
}

// [SECTION] projection

namespace {

struct markVolume_t {
    float planes[MAX_MARK_PLANES][4];
    int32_t numPlanes;
    vec3_t projectionDir;
    vec3_t mins, maxs;
    vec3_t *pointBuffer;
    int32_t maxPoints, numPoints;
    markFragment_t *fragments;
    int32_t maxFragments, numFragments;
};

// Clips one triangle of a surface into the output; false once a buffer is full.
bool R_MarkTriangle(void *context, const float *a, const float *b, const float *c) {
    markVolume_t &v = *static_cast<markVolume_t *>(context);
    if (v.numFragments >= v.maxFragments || v.numPoints >= v.maxPoints) {
        return false;
    }
    // World triangles wind clockwise seen from their front.
    vec3_t ab, ac, normal;
    Util_VectorSub(b, a, ab);
    Util_VectorSub(c, a, ac);
    Util_VectorCross(ac, ab, normal);
    if (Util_NormalizeInPlace(normal) == 0) {
        return true;
    }
    // Only a triangle facing against the projection takes the mark: not one
    // seen edge-on, nor the back of a brush behind the surface marked.
    if (Util_VectorDot(normal, v.projectionDir) > -0.1f) {
        return true;
    }
    const vec3_t triangle[3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}};
    vec3_t clipped[MAX_CLIP_POINTS];
    const int32_t n = R_ClipMarkPolygon(triangle, 3, v.planes, v.numPlanes, clipped, MAX_CLIP_POINTS);
    if (n < 3 || v.numPoints + n > v.maxPoints) {
        return true;
    }
    markFragment_t &fragment = v.fragments[v.numFragments++];
    fragment.firstPoint = v.numPoints;
    fragment.numPoints = n;
    memcpy(v.pointBuffer + v.numPoints, clipped, sizeof(vec3_t) * size_t(n));
    v.numPoints += n;
    return true;
}

// The plane through point with the given normal, turned so that inside lies on its front.
void R_AddMarkPlane(markVolume_t &v, const vec3_t normal, const float *point, const vec3_t inside) {
    float *plane = v.planes[v.numPlanes++];
    Util_VectorAssign(normal, plane);
    plane[3] = Util_VectorDot(point, normal);
    if (Util_VectorDot(inside, plane) - plane[3] < 0) {
        Util_VectorNegate(plane, plane);
        plane[3] = -plane[3];
    }
}

}  // namespace

int32_t R_ProjectMarkFragments(int32_t numPoints, const vec3_t *points, const float *projection, int32_t maxPoints,
                               vec3_t *pointBuffer, int32_t maxFragments, markFragment_t *fragmentBuffer) {
    if (numPoints < 3 || numPoints > MAX_MARK_POLY_POINTS || !points || !projection || maxPoints < 3 ||
        maxFragments < 1 || !pointBuffer || !fragmentBuffer || !R_MarkWorldPresent()) {
        return 0;
    }
    markVolume_t v{};
    v.pointBuffer = pointBuffer;
    v.maxPoints = maxPoints;
    v.fragments = fragmentBuffer;
    v.maxFragments = maxFragments;
    const float projectionLength = Util_NormalizeCopy(projection, v.projectionDir);
    if (projectionLength == 0) {
        return 0;
    }

    vec3_t centre = {0, 0, 0};
    Util_BoundsReset(v.mins, v.maxs);
    for (int32_t i = 0; i < numPoints; ++i) {
        vec3_t far;
        Util_VectorSum(points[i], projection, far);
        Util_BoundsExtend(points[i], v.mins, v.maxs);
        Util_BoundsExtend(far, v.mins, v.maxs);
        Util_VectorAddScaled(centre, 1.0f / float(numPoints), points[i], centre);
    }
    vec3_t e1, e2, polyNormal;
    Util_VectorSub(points[1], points[0], e1);
    Util_VectorSub(points[2], points[0], e2);
    Util_VectorCross(e1, e2, polyNormal);
    if (Util_NormalizeInPlace(polyNormal) == 0) {
        return 0;
    }
    // A point just along the projection from the centre is inside every plane.
    vec3_t inside;
    Util_VectorAddScaled(centre, 0.5f, projection, inside);
    for (int32_t i = 0; i < numPoints; ++i) {
        vec3_t edge, normal;
        Util_VectorSub(points[(i + 1) % numPoints], points[i], edge);
        Util_VectorCross(edge, v.projectionDir, normal);
        if (Util_NormalizeInPlace(normal) == 0) {
            continue;  // an edge along the projection cuts nothing
        }
        R_AddMarkPlane(v, normal, points[i], inside);
    }
    // The depth the mark reaches on either side of the polygon.
    const float depth = MARK_DEPTH + fabsf(Util_VectorDot(projection, polyNormal));
    vec3_t nearPoint, farPoint, flipped;
    Util_VectorAddScaled(centre, depth, polyNormal, nearPoint);
    Util_VectorAddScaled(centre, -depth, polyNormal, farPoint);
    Util_VectorNegate(polyNormal, flipped);
    R_AddMarkPlane(v, polyNormal, nearPoint, centre);
    R_AddMarkPlane(v, flipped, farPoint, centre);
    for (int i = 0; i < 3; ++i) {
        v.mins[i] -= MARK_DEPTH;
        v.maxs[i] += MARK_DEPTH;
    }
    R_MarkWorldTriangles(v.mins, v.maxs, SURF_NOMARKS | SURF_NODRAW, R_MarkTriangle, &v);
    return v.numFragments;
}
