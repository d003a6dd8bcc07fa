// Curved-patch collision. A patch's control grid is a set of 3 x 3 biquadratic
// Bezier pieces sharing their borders. Each piece is sampled on a regular grid
// fine enough that the flat triangles stay within CM_PATCH_FACET_TOLERANCE of
// the surface (a quadratic's distance from its chord is a quarter of its
// second difference, and halves twice with every doubling of the samples).
// Every triangle becomes a thin convex brush: its six axial bounds first (the
// point test relies on that order), the triangle's plane moved out by the
// half thickness on both faces, and one plane through each edge at right
// angles to the triangle.

#include "engine/cm_patch.h"

#include <cmath>
#include <cstring>

#include "core/hunk.h"
#include "world/cm_local.h"

// Builds collision brushes for curved patches and runs traces and position tests against them.
// CM_GeneratePatchFacets walks the pieces twice, first to size one memory block and then to sample
// each piece and let CM_BuildFacet fill the brushes. CM_TraceThroughPatch and
// CM_PositionTestInPatch first reject by the bounds of the whole patch, then by facet. The pointer
// below is the one piece of shared state: a trace sets it to the patch that last shortened it,
// CM_DebugPatch reads it and CM_ClearPatchDebug resets it.
static const cmPatchCollide_t *cmDebugPatchCollide;

// Six axial planes, two faces and three edges make 11. The plane indices in CM_BuildFacet and the
// block size in CM_GeneratePatchFacets both depend on it.
constexpr int CM_FACET_SIDES = 11;

// s runs along a row of controls and t down the rows. The three weights of each direction sum to
// 1; at s = 0.5 they are 0.25, 0.5 and 0.25. On a border the weights of the other rows or columns
// are 0, so neighbouring pieces follow the same border curve.
void CM_EvaluatePatchPiece(const vec3_t controls[9], float s, float t, vec3_t out) {
    const float bs[3] = {(1 - s) * (1 - s), 2 * s * (1 - s), s * s};
    const float bt[3] = {(1 - t) * (1 - t), 2 * t * (1 - t), t * t};
    Util_VectorClear(out);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            Util_VectorAddScaled(out, bt[r] * bs[c], controls[r * 3 + c], out);
        }
    }
}

// Distance of a quadratic from its chord, at most: |p0 - 2 p1 + p2| / 4.
static float CM_QuadraticBulge(const float *p0, const float *p1, const float *p2) {
    vec3_t d;
    for (int j = 0; j < 3; ++j) {
        d[j] = p0[j] - 2 * p1[j] + p2[j];
    }
    return std::sqrt(Util_VectorDot(d, d)) * 0.25f;
}

// Uses one count for both directions, taken from the most curved of the three rows and three
// columns of controls. A flat piece gives 1.
static int CM_PieceSubdivisions(const vec3_t controls[9]) {
    float bulge = 0;
    for (int i = 0; i < 3; ++i) {
        const float row = CM_QuadraticBulge(controls[i * 3], controls[i * 3 + 1], controls[i * 3 + 2]);
        const float column = CM_QuadraticBulge(controls[i], controls[3 + i], controls[6 + i]);
        bulge = std::fmax(bulge, std::fmax(row, column));
    }
    int n = 1;
    // Cutting a curve into n parts divides its bulge by n * n: a bulge of 4 falls to 1 at n = 2
    // and to 0.25 at n = 4. The upper limit wins over the tolerance, since the sample grid is
    // sized by it.
    while (n < CM_PATCH_MAX_SUBDIVISIONS && bulge / float(n * n) > CM_PATCH_FACET_TOLERANCE) {
        ++n;
    }
    return n;
}

// The 3 x 3 control points of piece (px, py) of a grid `width` points wide.
static void CM_PieceControls(const vec3_t *points, int32_t width, int px, int py, vec3_t controls[9]) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Pieces start two points apart and share a border. In a grid five points wide, piece
            // 0 takes columns 0 to 2 and piece 1 takes columns 2 to 4.
            Util_VectorAssign(points[(py * 2 + r) * width + px * 2 + c], controls[r * 3 + c]);
        }
    }
}

// The normal has to be in place before the last call, which gets nothing but the plane to work
// from.
static void CM_SetFacetPlane(cmPlane_t *plane, const float *normal, float dist) {
    Util_VectorAssign(normal, plane->normal);
    plane->dist = dist;
    CM_SetPlaneSignsAndType(plane);
}

// Fills one facet brush from a triangle; false for a degenerate triangle.
static bool CM_BuildFacet(cmBrush_t *facet, cmBrushSide_t *sides, cmPlane_t *planes, const float *a,
                          const float *b, const float *c) {
    vec3_t ab, ac, normal;
    Util_VectorSub(b, a, ab);
    Util_VectorSub(c, a, ac);
    Util_VectorCross(ab, ac, normal);
    // The length of the cross product is twice the triangle's area.
    const float area = Util_NormalizeInPlace(normal);
    // Written as a negated comparison so that NaN is refused too. Nothing has been written to the
    // facet yet, so the caller can use the same slot again.
    if (!(area > 1e-4f)) {
        return false;
    }
    const float *corners[3] = {a, b, c};
    for (int axis = 0; axis < 3; ++axis) {
        float lo = a[axis], hi = a[axis];
        for (const float *p : corners) {
            lo = std::fmin(lo, p[axis]);
            hi = std::fmax(hi, p[axis]);
        }
        lo -= CM_PATCH_FACET_HALF_THICKNESS;
        hi += CM_PATCH_FACET_HALF_THICKNESS;
        facet->bounds[0][axis] = lo;
        facet->bounds[1][axis] = hi;
        vec3_t n = {0, 0, 0};
        n[axis] = -1;
        // The planes go in as -x, +x, -y, +y, -z, +z. For the negative side the distance is -lo:
        // with lo = 10, the plane -x <= -10 keeps x >= 10.
        CM_SetFacetPlane(&planes[2 * axis], n, -lo);
        n[axis] = 1;
        CM_SetFacetPlane(&planes[2 * axis + 1], n, hi);
    }
    const float dist = Util_VectorDot(normal, a);
    CM_SetFacetPlane(&planes[6], normal, dist + CM_PATCH_FACET_HALF_THICKNESS);
    const vec3_t back = {-normal[0], -normal[1], -normal[2]};
    // The reversed normal also reverses the distance. With a plane at 100 and a half thickness h,
    // the two faces enclose 100 - h to 100 + h.
    CM_SetFacetPlane(&planes[7], back, -dist + CM_PATCH_FACET_HALF_THICKNESS);
    for (int e = 0; e < 3; ++e) {
        const float *p = corners[e];
        const float *q = corners[(e + 1) % 3];
        const float *r = corners[(e + 2) % 3];
        vec3_t edge, out, toR;
        Util_VectorSub(q, p, edge);
        Util_VectorCross(edge, normal, out);
        Util_NormalizeInPlace(out);
        Util_VectorSub(r, p, toR);
        // The third corner lies inside the triangle's side of the edge, so a normal pointing
        // towards it is turned round. Brush planes must face outwards, or the brush would enclose
        // the wrong side.
        if (Util_VectorDot(out, toR) > 0) {
            out[0] = -out[0];
            out[1] = -out[1];
            out[2] = -out[2];
        }
        CM_SetFacetPlane(&planes[8 + e], out, Util_VectorDot(out, p));
    }
    for (int i = 0; i < CM_FACET_SIDES; ++i) {
        sides[i].plane = &planes[i];
        sides[i].surfaceFlags = 0;
        sides[i].shaderNum = 0;
        sides[i].surfaceNum = 0;
        sides[i].hitPoints = 0;
    }
    facet->sides = sides;
    facet->numSides = CM_FACET_SIDES;
    facet->contents = CONTENTS_SOLID;
    return true;
}

// Returns null for a grid that cannot be split into pieces: both sides must be odd and at least 3,
// so 9 points give 4 pieces. It also returns null for too many points or when no triangle
// survives.
cmPatchCollide_t *CM_GeneratePatchFacets(int32_t width, int32_t height, const vec3_t *points) {
    if (width < 3 || height < 3 || !(width & 1) || !(height & 1) || width * height > CM_MAX_PATCH_VERTS) {
        return nullptr;
    }
    const int piecesX = (width - 1) / 2;
    const int piecesY = (height - 1) / 2;

    // First pass: how many triangles the pieces give.
    int32_t maxFacets = 0;
    for (int py = 0; py < piecesY; ++py) {
        for (int px = 0; px < piecesX; ++px) {
            vec3_t controls[9];
            CM_PieceControls(points, width, px, py, controls);
            const int n = CM_PieceSubdivisions(controls);
            // Each of the n * n cells gives two triangles, so n = 4 adds 32. This is an upper
            // bound, as degenerate triangles are dropped later; the second pass must use the same
            // subdivision rule or it would overrun the block.
            maxFacets += 2 * n * n;
        }
    }

    // One block holds the header, the facets, all their sides and all their planes, in that order.
    // Each array starts where the one before it ends, so the size and the pointers below must
    // change together.
    const int32_t bytes = int32_t(sizeof(cmPatchCollide_t)) +
                          maxFacets * int32_t(sizeof(cmBrush_t) + CM_FACET_SIDES * sizeof(cmBrushSide_t) +
                                              CM_FACET_SIDES * sizeof(cmPlane_t));
    uint8_t *block = static_cast<uint8_t *>(Hunk_Alloc(bytes, h_high));
    memset(block, 0, size_t(bytes));
    cmPatchCollide_t *pc = reinterpret_cast<cmPatchCollide_t *>(block);
    cmBrush_t *facets = reinterpret_cast<cmBrush_t *>(block + sizeof(cmPatchCollide_t));
    cmBrushSide_t *sides = reinterpret_cast<cmBrushSide_t *>(facets + maxFacets);
    cmPlane_t *planes = reinterpret_cast<cmPlane_t *>(sides + maxFacets * CM_FACET_SIDES);
    pc->facets = facets;
    pc->numFacets = 0;
    for (int j = 0; j < 3; ++j) {
        // Inverted bounds, so the first facet's values replace them whatever they are.
        pc->bounds[0][j] = 1e30f;
        pc->bounds[1][j] = -1e30f;
    }

    vec3_t grid[CM_PATCH_MAX_SUBDIVISIONS + 1][CM_PATCH_MAX_SUBDIVISIONS + 1];
    for (int py = 0; py < piecesY; ++py) {
        for (int px = 0; px < piecesX; ++px) {
            vec3_t controls[9];
            CM_PieceControls(points, width, px, py, controls);
            const int n = CM_PieceSubdivisions(controls);
            for (int i = 0; i <= n; ++i) {
                for (int k = 0; k <= n; ++k) {
                    // n intervals need n + 1 samples. The divisions give exactly 0 and 1 at the
                    // ends, so the outer samples lie on the piece's borders.
                    CM_EvaluatePatchPiece(controls, float(k) / float(n), float(i) / float(n), grid[i][k]);
                }
            }
            for (int i = 0; i < n; ++i) {
                for (int k = 0; k < n; ++k) {
                    // Both triangles share the diagonal from [i][k] to [i + 1][k + 1] and run in
                    // the same direction, so their normals agree.
                    const float *tri[2][3] = {{grid[i][k], grid[i][k + 1], grid[i + 1][k + 1]},
                                              {grid[i][k], grid[i + 1][k + 1], grid[i + 1][k]}};
                    for (auto &t : tri) {
                        // The count moves on after a successful build alone, so a dropped triangle
                        // leaves no gap and the next one reuses its slot.
                        const int32_t f = pc->numFacets;
                        if (CM_BuildFacet(&facets[f], &sides[f * CM_FACET_SIDES], &planes[f * CM_FACET_SIDES],
                                          t[0], t[1], t[2])) {
                            for (int j = 0; j < 3; ++j) {
                                pc->bounds[0][j] = std::fmin(pc->bounds[0][j], facets[f].bounds[0][j]);
                                pc->bounds[1][j] = std::fmax(pc->bounds[1][j], facets[f].bounds[1][j]);
                            }
                            ++pc->numFacets;
                        }
                    }
                }
            }
        }
    }
    return pc->numFacets ? pc : nullptr;
}

// One separated axis is enough. Boxes that just touch do not count as apart; with a margin of 1, a
// gap of 0.5 does not either.
static bool CM_BoundsApart(const vec3_t a[2], const vec3_t b[2], float margin) {
    for (int j = 0; j < 3; ++j) {
        if (a[0][j] > b[1][j] + margin || a[1][j] < b[0][j] - margin) {
            return true;
        }
    }
    return false;
}

// The margin of 1 keeps traces that pass close by, leaving the exact decision to the brush
// clipping. Results add up in `result`, so it can already hold a hit from elsewhere.
void CM_TraceThroughPatch(cmTraceWork_t *tw, collisionTrace_t *result, const cmPatchCollide_t *pc) {
    if (CM_BoundsApart(tw->bounds, pc->bounds, 1.0f)) {
        return;
    }
    const float before = result->fraction;
    for (int32_t i = 0; i < pc->numFacets; ++i) {
        const cmBrush_t *facet = &pc->facets[i];
        if (CM_BoundsApart(tw->bounds, facet->bounds, 1.0f)) {
            continue;
        }
        CM_ClipTraceToBrush(tw, result, facet, false);
        // The trace is blocked at its start, and no other facet can give an earlier hit.
        if (result->fraction == 0) {
            break;
        }
    }
    // Compared with the fraction on entry, so a patch behind an earlier hit is not recorded.
    if (result->fraction < before) {
        cmDebugPatchCollide = pc;
    }
}

bool CM_PositionTestInPatch(cmTraceWork_t *tw, const cmPatchCollide_t *pc) {
    if (CM_BoundsApart(tw->bounds, pc->bounds, 0.0f)) {
        return false;
    }
    for (int32_t i = 0; i < pc->numFacets; ++i) {
        // A fresh probe for each facet keeps one test from affecting the next, and the caller sees
        // just the yes or no.
        collisionTrace_t probe{};
        probe.fraction = 1;
        CM_TestPointInBrush(tw, &probe, &pc->facets[i]);
        if (probe.allSolid) {
            return true;
        }
    }
    return false;
}

// Null until a trace has been shortened by a patch. The caller borrows the pointer and does not
// own it.
const cmPatchCollide_t *CM_DebugPatch() {
    return cmDebugPatchCollide;
}

// Patches live in hunk memory, so this has to run before that memory is given up, or CM_DebugPatch
// would return a dangling pointer.
void CM_ClearPatchDebug() {
    cmDebugPatchCollide = nullptr;
}
