// Curved-patch collision: a patch's control grid of biquadratic pieces is
// flattened into triangle facets, each kept as a thin convex brush, so traces
// and position tests run through the same brush clipping as the map's brushes.
#pragma once

#include "world/cm_public.h"

// The brush and trace records are world's own (world/cm_local.h); the patch
// collision builds and reads them only in its source file.
struct cmBrush_t;
struct cmTraceWork_t;

// Largest distance allowed between the facets and the true surface; a patch
// is cut finer until every piece holds it, up to CM_PATCH_MAX_FACETS.
constexpr float CM_PATCH_FACET_TOLERANCE = 2.0f;
// Each facet is a slab this far to either side of its triangle, so that a
// trace through it has somewhere to enter and to leave.
constexpr float CM_PATCH_FACET_HALF_THICKNESS = 0.25f;
// Facets of one patch at the most (about 550 bytes of level memory each); a
// patch that would need more is cut as finely as this allows.
constexpr int CM_PATCH_MAX_FACETS = 4096;

struct cmPatchCollide_t {
    vec3_t bounds[2];
    int32_t numFacets;
    cmBrush_t *facets;  // each with its own sides and planes
};

// Builds the collision record of a width x height control grid (both odd and
// at least 3; points row by row) on the hunk. Returns nullptr for a grid of
// another shape or one without any non-degenerate facet.
cmPatchCollide_t *CM_GeneratePatchFacets(int32_t width, int32_t height, const vec3_t *points);
// Sweeps the trace through the facets; lowers the result's fraction and sets
// its plane when a facet is hit earlier than anything before.
void CM_TraceThroughPatch(cmTraceWork_t *tw, collisionTrace_t *result, const cmPatchCollide_t *pc);
// True when the trace's volume at its start overlaps a facet.
bool CM_PositionTestInPatch(cmTraceWork_t *tw, const cmPatchCollide_t *pc);
// The patch hit last by a trace, for debug drawing; nullptr after a clear.
const cmPatchCollide_t *CM_DebugPatch();
void CM_ClearPatchDebug();
// The surface point of one 3 x 3 piece at (s, t) in 0..1 (row-major controls).
void CM_EvaluatePatchPiece(const vec3_t controls[9], float s, float t, vec3_t out);
