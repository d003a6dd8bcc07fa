// Curved-patch collision. A patch's control grid is a set of 3 x 3 biquadratic
// Bezier pieces sharing their borders. The whole grid is sampled on one
// lattice: every column of pieces is cut into the same number of steps along
// s, every row of pieces into the same number along t, so that neighbouring
// pieces share their border samples and the facets leave no cracks between
// pieces. The counts grow until each piece's chord error bound holds
// CM_PATCH_FACET_TOLERANCE, or the patch reaches CM_PATCH_MAX_FACETS.
//
// Every lattice cell gives two triangles, and every triangle a thin convex
// brush: its six axial bounds first (the point test relies on that order),
// the triangle's plane moved out by the half thickness on both faces, and one
// plane through each edge. Between two facets the edge plane is one plane
// shared by both (it halves the angle between their faces, each facet keeping
// its own side of it), so neighbouring slabs meet face to face and no trace
// slips between them; on the patch's border it stands at right angles to the
// triangle.

#include "world/cm_patch.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/hunk.h"
#include "world/cm_local.h"

static const cmPatchCollide_t *cmDebugPatchCollide;

constexpr int CM_FACET_SIDES = 11;
// How far the axial bounds of a facet reach past its triangle: beyond the
// half thickness, room for the slab where it meets a neighbour's at a fold.
constexpr float CM_FACET_BOUNDS_MARGIN = 1.0f;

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

// ---------------------------------------------------------------------------
// How finely to cut
// ---------------------------------------------------------------------------

// |sa a + sb b + sc c + sd d|: the length of a difference of control points.
static float CM_CombinationLength(const float *a, float sa, const float *b, float sb, const float *c, float sc,
                                  const float *d, float sd) {
    vec3_t v;
    for (int j = 0; j < 3; ++j) {
        v[j] = sa * a[j] + sb * b[j] + sc * c[j] + sd * d[j];
    }
    return std::sqrt(Util_VectorDot(v, v));
}

// The bound terms of one piece (row-major controls, columns along s): the
// largest second differences along s and t and the largest twist of its four
// control cells. The surface's second derivatives are at most 2 bendS, 2 bendT
// and 4 twist, and linear interpolation on triangles of legs hs and ht is then
// off by at most hs^2 bendS / 4 + hs ht twist + ht^2 bendT / 4.
struct cmPieceBend_t {
    float bendS, bendT, twist;
};

static cmPieceBend_t CM_PieceBend(const vec3_t controls[9]) {
    cmPieceBend_t b{0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const float *row = controls[i * 3];
        b.bendS = std::fmax(b.bendS, CM_CombinationLength(row, 1, controls[i * 3 + 1], -2, controls[i * 3 + 2], 1,
                                                          row, 0));
        const float *column = controls[i];
        b.bendT = std::fmax(b.bendT, CM_CombinationLength(column, 1, controls[3 + i], -2, controls[6 + i], 1,
                                                          column, 0));
    }
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            const int at = r * 3 + c;
            b.twist = std::fmax(b.twist, CM_CombinationLength(controls[at], 1, controls[at + 1], -1, controls[at + 3],
                                                              -1, controls[at + 4], 1));
        }
    }
    return b;
}

// The parts of the bound for ns x nt steps: what shrinks with more s steps,
// and what with more t steps (the twist term is shared between them).
static void CM_BendError(const cmPieceBend_t &b, int ns, int nt, float *alongS, float *alongT) {
    const float hs = 1.0f / float(ns), ht = 1.0f / float(nt);
    const float shared = 0.5f * hs * ht * b.twist;
    *alongS = hs * hs * b.bendS * 0.25f + shared;
    *alongT = ht * ht * b.bendT * 0.25f + shared;
}

// The 3 x 3 control points of piece (px, py) of a grid `width` points wide.
static void CM_PieceControls(const vec3_t *points, int32_t width, int px, int py, vec3_t controls[9]) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            Util_VectorAssign(points[(py * 2 + r) * width + px * 2 + c], controls[r * 3 + c]);
        }
    }
}

// Steps per column of pieces (stepsS) and per row of pieces (stepsT): raised
// one at a time where a piece's bound is still above the tolerance, until all
// hold it or one more step would pass the facet cap. A bound that is not a
// number (controls far out of any map) never holds and stops at the cap.
static void CM_ChooseSteps(const std::vector<cmPieceBend_t> &bends, int piecesX, int piecesY,
                           std::vector<int> &stepsS, std::vector<int> &stepsT) {
    stepsS.assign(size_t(piecesX), 1);
    stepsT.assign(size_t(piecesY), 1);
    int64_t sumS = piecesX, sumT = piecesY;
    for (bool raised = true; raised;) {
        raised = false;
        for (int py = 0; py < piecesY; ++py) {
            for (int px = 0; px < piecesX; ++px) {
                float alongS, alongT;
                CM_BendError(bends[size_t(py * piecesX + px)], stepsS[size_t(px)], stepsT[size_t(py)],
                             &alongS, &alongT);
                if (alongS + alongT <= CM_PATCH_FACET_TOLERANCE) {
                    continue;
                }
                const bool raiseS = !(alongT > alongS);
                if (2 * (sumS + (raiseS ? 1 : 0)) * (sumT + (raiseS ? 0 : 1)) > CM_PATCH_MAX_FACETS) {
                    return;
                }
                if (raiseS) {
                    ++stepsS[size_t(px)];
                    ++sumS;
                } else {
                    ++stepsT[size_t(py)];
                    ++sumT;
                }
                raised = true;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Facets
// ---------------------------------------------------------------------------

static void CM_SetFacetPlane(cmPlane_t *plane, const float *normal, float dist) {
    Util_VectorAssign(normal, plane->normal);
    plane->dist = dist;
    CM_SetPlaneSignsAndType(plane);
}

// One triangle of the lattice: its corners (indices into the lattice points,
// counter-clockwise in s and t) and its unit normal; degenerate ones are left
// out and count as the border for their neighbours.
struct cmLatticeTriangle_t {
    int32_t corner[3];
    vec3_t normal;
    bool valid;
};

// The plane through edge p..q that a facet keeps behind it, leaning away from
// the facet's third corner r. With a neighbour (normal `other`), it is the
// plane through the edge half-way between the two faces, computed the same
// way from both sides (from the lower lattice index), so the two facets share
// it exactly.
static void CM_EdgePlane(const vec3_t *lattice, int32_t p, int32_t q, int32_t r, const float *normal,
                         const float *other, cmPlane_t *plane) {
    vec3_t across = {normal[0], normal[1], normal[2]};
    if (other) {
        vec3_t mean;
        Util_VectorSum(normal, other, mean);
        if (Util_NormalizeInPlace(mean) > 0.1f) {
            Util_VectorAssign(mean, across);
        }
    }
    const int32_t from = p < q ? p : q, to = p < q ? q : p;
    vec3_t edge, out;
    Util_VectorSub(lattice[to], lattice[from], edge);
    Util_VectorCross(edge, across, out);
    Util_NormalizeInPlace(out);
    float dist = Util_VectorDot(out, lattice[from]);
    if (Util_VectorDot(out, lattice[r]) - dist > 0) {
        out[0] = -out[0];
        out[1] = -out[1];
        out[2] = -out[2];
        dist = -dist;
    }
    CM_SetFacetPlane(plane, out, dist);
}

// Fills one facet brush from a lattice triangle; neighbours[e] is the
// triangle across edge e (corner e to corner e + 1), or nullptr.
static void CM_BuildFacet(cmBrush_t *facet, cmBrushSide_t *sides, cmPlane_t *planes, const vec3_t *lattice,
                          const cmLatticeTriangle_t &tri, const cmLatticeTriangle_t *const neighbours[3]) {
    const float *corners[3] = {lattice[tri.corner[0]], lattice[tri.corner[1]], lattice[tri.corner[2]]};
    for (int axis = 0; axis < 3; ++axis) {
        float lo = corners[0][axis], hi = corners[0][axis];
        for (const float *p : corners) {
            lo = std::fmin(lo, p[axis]);
            hi = std::fmax(hi, p[axis]);
        }
        lo -= CM_FACET_BOUNDS_MARGIN;
        hi += CM_FACET_BOUNDS_MARGIN;
        facet->bounds[0][axis] = lo;
        facet->bounds[1][axis] = hi;
        vec3_t n = {0, 0, 0};
        n[axis] = -1;
        CM_SetFacetPlane(&planes[2 * axis], n, -lo);
        n[axis] = 1;
        CM_SetFacetPlane(&planes[2 * axis + 1], n, hi);
    }
    const float dist = Util_VectorDot(tri.normal, corners[0]);
    CM_SetFacetPlane(&planes[6], tri.normal, dist + CM_PATCH_FACET_HALF_THICKNESS);
    const vec3_t back = {-tri.normal[0], -tri.normal[1], -tri.normal[2]};
    CM_SetFacetPlane(&planes[7], back, -dist + CM_PATCH_FACET_HALF_THICKNESS);
    for (int e = 0; e < 3; ++e) {
        const float *other = neighbours[e] ? neighbours[e]->normal : nullptr;
        CM_EdgePlane(lattice, tri.corner[e], tri.corner[(e + 1) % 3], tri.corner[(e + 2) % 3], tri.normal,
                     other, &planes[8 + e]);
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
}

// The lattice points: column c and row r of the whole patch, each sampled
// once, so pieces that share a border share its points exactly.
static void CM_SampleLattice(const vec3_t *points, int32_t width, int piecesX, int piecesY,
                             const std::vector<int> &stepsS, const std::vector<int> &stepsT,
                             std::vector<std::array<float, 3>> &lattice, int32_t *columns) {
    std::vector<int> pieceOfColumn, stepOfColumn, pieceOfRow, stepOfRow;
    for (int px = 0; px < piecesX; ++px) {
        for (int k = 0; k < stepsS[size_t(px)] + (px == piecesX - 1); ++k) {
            pieceOfColumn.push_back(px);
            stepOfColumn.push_back(k);
        }
    }
    for (int py = 0; py < piecesY; ++py) {
        for (int k = 0; k < stepsT[size_t(py)] + (py == piecesY - 1); ++k) {
            pieceOfRow.push_back(py);
            stepOfRow.push_back(k);
        }
    }
    *columns = int32_t(pieceOfColumn.size());
    lattice.resize(pieceOfColumn.size() * pieceOfRow.size());
    for (size_t r = 0; r < pieceOfRow.size(); ++r) {
        const int py = pieceOfRow[r];
        const float t = float(stepOfRow[r]) / float(stepsT[size_t(py)]);
        for (size_t c = 0; c < pieceOfColumn.size(); ++c) {
            const int px = pieceOfColumn[c];
            vec3_t controls[9];
            CM_PieceControls(points, width, px, py, controls);
            const float s = float(stepOfColumn[c]) / float(stepsS[size_t(px)]);
            CM_EvaluatePatchPiece(controls, s, t, lattice[r * pieceOfColumn.size() + c].data());
        }
    }
}

cmPatchCollide_t *CM_GeneratePatchFacets(int32_t width, int32_t height, const vec3_t *points) {
    if (width < 3 || height < 3 || !(width & 1) || !(height & 1) || width * height > CM_MAX_PATCH_VERTS) {
        return nullptr;
    }
    const int piecesX = (width - 1) / 2;
    const int piecesY = (height - 1) / 2;
    std::vector<cmPieceBend_t> bends;
    for (int py = 0; py < piecesY; ++py) {
        for (int px = 0; px < piecesX; ++px) {
            vec3_t controls[9];
            CM_PieceControls(points, width, px, py, controls);
            bends.push_back(CM_PieceBend(controls));
        }
    }
    std::vector<int> stepsS, stepsT;
    CM_ChooseSteps(bends, piecesX, piecesY, stepsS, stepsT);
    std::vector<std::array<float, 3>> samples;
    int32_t columns = 0;
    CM_SampleLattice(points, width, piecesX, piecesY, stepsS, stepsT, samples, &columns);
    const vec3_t *lattice = reinterpret_cast<const vec3_t *>(samples.data());
    const int32_t rows = int32_t(samples.size()) / columns;

    // Triangles 2 x (cell) and 2 x (cell) + 1 of each cell, row by row: the
    // first below the cell's diagonal, the second above it.
    const int32_t cellsX = columns - 1, cellsY = rows - 1;
    std::vector<cmLatticeTriangle_t> tris(size_t(2 * cellsX * cellsY));
    int32_t valid = 0;
    for (int32_t i = 0; i < cellsY; ++i) {
        for (int32_t k = 0; k < cellsX; ++k) {
            const int32_t v00 = i * columns + k, v01 = v00 + 1, v10 = v00 + columns, v11 = v10 + 1;
            cmLatticeTriangle_t *pair = &tris[size_t(2 * (i * cellsX + k))];
            pair[0].corner[0] = v00, pair[0].corner[1] = v01, pair[0].corner[2] = v11;
            pair[1].corner[0] = v00, pair[1].corner[1] = v11, pair[1].corner[2] = v10;
            for (int h = 0; h < 2; ++h) {
                cmLatticeTriangle_t &t = pair[h];
                vec3_t ab, ac;
                Util_VectorSub(lattice[t.corner[1]], lattice[t.corner[0]], ab);
                Util_VectorSub(lattice[t.corner[2]], lattice[t.corner[0]], ac);
                Util_VectorCross(ab, ac, t.normal);
                t.valid = Util_NormalizeInPlace(t.normal) > 1e-4f;
                valid += t.valid;
            }
        }
    }
    if (!valid) {
        return nullptr;
    }

    const int32_t bytes = int32_t(sizeof(cmPatchCollide_t)) +
                          valid * int32_t(sizeof(cmBrush_t) + CM_FACET_SIDES * sizeof(cmBrushSide_t) +
                                          CM_FACET_SIDES * sizeof(cmPlane_t));
    uint8_t *block = static_cast<uint8_t *>(Hunk_Alloc(bytes, h_high));
    memset(block, 0, size_t(bytes));
    cmPatchCollide_t *pc = reinterpret_cast<cmPatchCollide_t *>(block);
    cmBrush_t *facets = reinterpret_cast<cmBrush_t *>(block + sizeof(cmPatchCollide_t));
    cmBrushSide_t *sides = reinterpret_cast<cmBrushSide_t *>(facets + valid);
    cmPlane_t *planes = reinterpret_cast<cmPlane_t *>(sides + valid * CM_FACET_SIDES);
    pc->facets = facets;
    pc->numFacets = 0;
    for (int j = 0; j < 3; ++j) {
        pc->bounds[0][j] = 1e30f;
        pc->bounds[1][j] = -1e30f;
    }

    // The triangle across an edge: below the diagonal, edges 0, 1, 2 are the
    // cell's bottom, right and diagonal; above it, the diagonal, top and left.
    auto triangleAt = [&](int32_t i, int32_t k, int h) -> const cmLatticeTriangle_t * {
        if (i < 0 || k < 0 || i >= cellsY || k >= cellsX) {
            return nullptr;
        }
        const cmLatticeTriangle_t *t = &tris[size_t(2 * (i * cellsX + k) + h)];
        return t->valid ? t : nullptr;
    };
    for (int32_t i = 0; i < cellsY; ++i) {
        for (int32_t k = 0; k < cellsX; ++k) {
            for (int h = 0; h < 2; ++h) {
                const cmLatticeTriangle_t *t = triangleAt(i, k, h);
                if (!t) {
                    continue;
                }
                const cmLatticeTriangle_t *below[3] = {triangleAt(i - 1, k, 1), triangleAt(i, k + 1, 1),
                                                       triangleAt(i, k, 1)};
                const cmLatticeTriangle_t *above[3] = {triangleAt(i, k, 0), triangleAt(i + 1, k, 0),
                                                       triangleAt(i, k - 1, 0)};
                const int32_t f = pc->numFacets++;
                CM_BuildFacet(&facets[f], &sides[f * CM_FACET_SIDES], &planes[f * CM_FACET_SIDES], lattice, *t,
                              h ? above : below);
                for (int j = 0; j < 3; ++j) {
                    pc->bounds[0][j] = std::fmin(pc->bounds[0][j], facets[f].bounds[0][j]);
                    pc->bounds[1][j] = std::fmax(pc->bounds[1][j], facets[f].bounds[1][j]);
                }
            }
        }
    }
    return pc;
}

static bool CM_BoundsApart(const vec3_t a[2], const vec3_t b[2], float margin) {
    for (int j = 0; j < 3; ++j) {
        if (a[0][j] > b[1][j] + margin || a[1][j] < b[0][j] - margin) {
            return true;
        }
    }
    return false;
}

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
        if (result->fraction == 0) {
            break;
        }
    }
    if (result->fraction < before) {
        cmDebugPatchCollide = pc;
    }
}

bool CM_PositionTestInPatch(cmTraceWork_t *tw, const cmPatchCollide_t *pc) {
    if (CM_BoundsApart(tw->bounds, pc->bounds, 0.0f)) {
        return false;
    }
    for (int32_t i = 0; i < pc->numFacets; ++i) {
        collisionTrace_t probe{};
        probe.fraction = 1;
        CM_TestPointInBrush(tw, &probe, &pc->facets[i]);
        if (probe.allSolid) {
            return true;
        }
    }
    return false;
}

const cmPatchCollide_t *CM_DebugPatch() {
    return cmDebugPatchCollide;
}

void CM_ClearPatchDebug() {
    cmDebugPatchCollide = nullptr;
}
