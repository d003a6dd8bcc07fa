// Marks projected onto the world: the clip volume of a polygon swept along a
// projection vector, cut against the world surfaces it reaches. Decals, the
// modules (export slot 28) and the effects system use it.
#pragma once

#include "core/shared.h"
#include "modules/render_shared.h"

#include <cstdint>

// Fragments of world surfaces under the polygon of numPoints points (3..64)
// projected along projection: each fragment a run of at most maxPoints points
// in total in pointBuffer, at most maxFragments fragments. Surfaces whose
// shader has the nomarks or nodraw surface flag take no marks. Returns the
// fragment count.
int32_t R_ProjectMarkFragments(int32_t numPoints, const vec3_t *points, const float *projection, int32_t maxPoints,
                               vec3_t *pointBuffer, int32_t maxFragments, markFragment_t *fragmentBuffer);

// One convex polygon clipped by the mark volume's planes (Sutherland-Hodgman):
// writes the clipped polygon into out (room for outMax points) and returns its
// point count, 0 when nothing is left. Exposed for tests.
int32_t R_ClipMarkPolygon(const vec3_t *in, int32_t count, const float (*planes)[4], int32_t numPlanes, vec3_t *out,
                          int32_t outMax);
