// Terrain landscapes: construction from the terrain entity, the altitude and
// water definitions, the patch brushes, traces, heights, flatten areas and the
// landscape's generator.
#include "world/cm_terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cvar.h"
#include "core/image_services.h"
#include "core/print.h"
#include "core/str.h"
#include "core/text_parser.h"
#include "core/zone.h"
#include "fs/files.h"
#include "world/cm_terrain_hash.h"
#include "world/cm_terrain_random.h"

// Server and clients build the same ground only with plain IEEE arithmetic
// (an equal-ended path's infinite step, the rounding of every draw and
// blend), so this code is never built with fast or finite-only math.
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "terrain code needs IEEE floating point: build without -ffast-math"
#endif

namespace {

// Per cell: two prisms of up to 8 sides and the 10 planes the cell makes.
constexpr int32_t kSidesPerBrush = 8;
// Planes 0 to 4 belong to a cell's first brush and planes 5 to 9 to its second.
constexpr int32_t kPlanesPerCell = 10;

// A patch's brush block: every cell's two brushes side by side (the patch
// trace walks them as one array), then the cells' sides, then their planes.
int32_t PatchBlockBytes(int32_t terxels) {
    // With 4 terxels a side this counts 16 cells: 32 brushes, 256 sides and 160 planes. The order
    // and sizes must agree with PatchSides and PatchPlanes, which find the later parts by the same
    // arithmetic.
    const int32_t cells = terxels * terxels;
    return cells * int32_t(2 * sizeof(cmBrush_t) + 2 * kSidesPerBrush * sizeof(cmBrushSide_t) +
                           kPlanesPerCell * sizeof(cmPlane_t));
}

// The sides begin right after the two brushes of every cell.
cmBrushSide_t *PatchSides(uint8_t *block, int32_t terxels) {
    return reinterpret_cast<cmBrushSide_t *>(block + 2 * sizeof(cmBrush_t) * size_t(terxels * terxels));
}

cmPlane_t *PatchPlanes(uint8_t *block, int32_t terxels) {
    return reinterpret_cast<cmPlane_t *>(reinterpret_cast<uint8_t *>(PatchSides(block, terxels)) +
                                         2 * kSidesPerBrush * sizeof(cmBrushSide_t) * size_t(terxels * terxels));
}

// Text that does not start with a number reads as 0, here and in InfoInt.
float InfoFloat(const char *info, const char *key) {
    return float(atof(Info_ValueForKey(info, key)));
}

int32_t InfoInt(const char *info, const char *key) {
    return int32_t(strtol(Info_ValueForKey(info, key), nullptr, 10));
}

// Returns the raw height byte, 0 to 255. Points run from 0 to width and from 0 to height
// inclusive, one more each way than there are cells.
uint8_t HeightAt(const cmLandscape_t *land, int32_t x, int32_t y) {
    return land->heights[CM_TerrainIndex(land, x, y)];
}

// The patch grid from the wanted patch count and the box's proportions, and
// the limits the grid must keep. False with a message for values that cannot
// make a landscape.
bool CM_TerrainSizePatches(cmLandscape_t *land, int32_t numPatches) {
    // The tests are written as negated comparisons so that NaN fails them too. A box without any
    // height is accepted and gives flat ground.
    const double sx = land->size[0], sy = land->size[1];
    if (!(sx > 0) || !(sy > 0) || !(land->size[2] >= 0) || !std::isfinite(sx) || !std::isfinite(sy) ||
        !std::isfinite(double(land->size[2]))) {
        Com_PrintMessage("CM_Terrain: degenerate terrain box\n");
        return false;
    }
    if (numPatches < 1 || land->terxels < 1 || land->terxels > CM_TERRAIN_MAX_SIDE_CELLS) {
        Com_PrintMessage("CM_Terrain: bad patch count %d or terxel count %d\n", numPatches, land->terxels);
        return false;
    }
    // Picks a grid of roughly square patches whose product is near the wanted count: 64 patches on
    // a box of 4000 by 1000 give sqrt(64 * 4) = 16 columns and sqrt(64 / 4) = 4 rows. Rounding can
    // make the product differ from the request.
    const double px = std::floor(std::sqrt(double(numPatches) * sx / sy) + 0.5);
    const double py = std::floor(std::sqrt(double(numPatches) / sx * sy) + 0.5);
    const double cellsX = px * land->terxels, cellsY = py * land->terxels;
    // Tested in double before the conversions to int32_t below. A very narrow box can round to no
    // patches at all: one patch on a box nine times as long as wide gives sqrt(1/9) + 0.5, floored
    // to 0.
    if (px < 1 || py < 1 || cellsX > CM_TERRAIN_MAX_SIDE_CELLS || cellsY > CM_TERRAIN_MAX_SIDE_CELLS ||
        cellsX * cellsY > CM_TERRAIN_MAX_CELLS) {
        Com_PrintMessage("CM_Terrain: terrain grid of %.0f x %.0f patches is out of range\n", px, py);
        return false;
    }
    land->patchesX = int32_t(px);
    land->patchesY = int32_t(py);
    land->width = land->terxels * land->patchesX;
    land->height = land->terxels * land->patchesY;
    return true;
}

void CM_TerrainLoadHeights(cmLandscape_t *land, const char *info) {
    char name[64];
    Util_strncpyz(name, Info_ValueForKey(info, "heightMap"), sizeof(name));
    if (!name[0]) {
        return;
    }
    Com_DevPrint("CM_Terrain: Loading heightmap %s.....\n", name);
    uint8_t *image = nullptr;
    int32_t w = 0, h = 0;
    R_LoadDataImage(name, &image, &w, &h);
    // Without an image the heights stay as the caller filled them.
    if (!image) {
        return;
    }
    // A name containing "random_" selects the generator, which is handed the height grid and its
    // size; the image's pixels are not used in this branch. The seed is set before the setup,
    // which receives the landscape.
    if (strstr(name, "random_")) {
        land->seed = uint32_t(strtoul(Info_ValueForKey(info, "seed"), nullptr, 10));
        Com_PrintMessage("rand_seed = %d\n", int32_t(land->seed));
        land->randomTerrain = CM_RandomTerrainNew();
        CM_RandomTerrainSetup(land->randomTerrain, land, land->heights, land->width + 1, land->height + 1);
    } else {
        // Flipped so that the image's bottom row becomes row 0, the row at mins[1], then resampled
        // to one value per grid point, which is one more than the cells each way.
        R_FlipImageVertically(image, w, h, 1);
        R_ResampleImageLanczos(image, w, h, land->heights, land->width + 1, land->height + 1, 1);
    }
    Z_Free(image);
}

// The normal is (p2 - p1) x (p3 - p1), so the order of the points decides which way the plane
// faces: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1), facing up. Swapping the last two points turns it
// over.
void CM_TerrainMakePlane(cmPlane_t *plane, const vec3_t p1, const vec3_t p2, const vec3_t p3) {
    vec3_t a, b, n;
    for (int j = 0; j < 3; ++j) {
        a[j] = p2[j] - p1[j];
        b[j] = p3[j] - p1[j];
    }
    n[0] = a[1] * b[2] - a[2] * b[1];
    n[1] = a[2] * b[0] - a[0] * b[2];
    n[2] = a[0] * b[1] - a[1] * b[0];
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Points on one line give a zero normal, which is left as it is rather than divided by zero.
    if (length > 0) {
        for (float &c : n) {
            c /= length;
        }
    }
    memcpy(plane->normal, n, sizeof(n));
    plane->dist = n[0] * p1[0] + n[1] * p1[1] + n[2] * p1[2];
    CM_SetPlaneSignsAndType(plane);
}

// Positive in front of the plane, on the side its normal points to, and negative behind it. The
// brush builder uses the sign to tell how two neighbouring tops meet.
float PlaneDistance(const cmPlane_t *plane, const vec3_t p) {
    return plane->normal[0] * p[0] + plane->normal[1] * p[1] + plane->normal[2] * p[2] - plane->dist;
}

// Eight places are just enough: a prism has five sides of its own, at most one from the other
// prism of its cell, and at most one for each of its two edges shared with neighbouring cells.
void AddSide(cmBrush_t *brush, const cmBrushSide_t &side) {
    if (brush->numSides < kSidesPerBrush) {
        brush->sides[brush->numSides++] = side;
    }
}

// The two brushes of grid cell (x, y), in whichever patch holds it.
cmBrush_t *CellBrushes(const cmLandscape_t *land, int32_t x, int32_t y) {
    // With 4 terxels and 8 patches across, cell (10, 5) lies in patch 1 * 8 + 2 = 10, and its
    // brushes start at 2 * (1 * 4 + 2) = 12 there.
    const int32_t t = land->terxels;
    const cmLandscapePatch_t *patch = &land->patches[(y / t) * land->patchesX + x / t];
    return patch->brushes + 2 * ((y % t) * t + x % t);
}

// Makes two triangular prisms per cell, reaching from the ground down to mins[2]. Cells must be
// built in rising rows and columns, because each also adds sides to the finished brushes above it
// and to its left; building one of those later would clear the added side. land->coords must be
// filled first.
void CM_TerrainBuildPatchBrushes(cmLandscape_t *land, cmLandscapePatch_t *patch, uint8_t *block) {
    const int32_t t = land->terxels;
    for (int32_t cy = 0; cy < t; ++cy) {
        for (int32_t cx = 0; cx < t; ++cx) {
            const int32_t x = patch->cornerX + cx, y = patch->cornerY + cy;
            const int32_t k = cy * t + cx;
            cmBrush_t *cellBrushes = patch->brushes + 2 * k;
            cmBrushSide_t *cellSides = PatchSides(block, t) + 2 * kSidesPerBrush * k;
            cmPlane_t *p = PatchPlanes(block, t) + kPlanesPerCell * k;
            // The diagonal that splits a cell alternates like a chessboard. In both layouts it
            // runs from T[1] to T[2], with T[0] as the far corner of the first prism and T[3] that
            // of the second, so the plane code below serves both.
            const bool odd = ((x + y) & 1) != 0;
            const vec3_t *v = land->coords;
            const float *top[4];
            if (odd) {
                top[0] = v[CM_TerrainIndex(land, x, y)];
                top[1] = v[CM_TerrainIndex(land, x + 1, y)];
                top[2] = v[CM_TerrainIndex(land, x, y + 1)];
                top[3] = v[CM_TerrainIndex(land, x + 1, y + 1)];
            } else {
                top[0] = v[CM_TerrainIndex(land, x + 1, y)];
                top[1] = v[CM_TerrainIndex(land, x + 1, y + 1)];
                top[2] = v[CM_TerrainIndex(land, x, y)];
                top[3] = v[CM_TerrainIndex(land, x, y + 1)];
            }
            vec3_t T[4], B[4];
            for (int k = 0; k < 4; ++k) {
                memcpy(T[k], top[k], sizeof(vec3_t));
                memcpy(B[k], top[k], sizeof(vec3_t));
                B[k][2] = land->mins[2];
            }
            cmBrush_t *b0 = &cellBrushes[0], *b1 = &cellBrushes[1];
            for (int n = 0; n < 2; ++n) {
                cmBrush_t *b = &cellBrushes[n];
                memset(b, 0, sizeof(*b));
                b->checkCount = INT32_MIN;  // never a trace's stamp
                b->contents = patch->contents;
                b->sides = &cellSides[n * kSidesPerBrush];
                // Both brushes get the bounds of the whole cell, from its base to its highest
                // corner, widened by one unit each way. TracePatch's margin relies on that unit.
                for (int j = 0; j < 3; ++j) {
                    float lo = T[0][j], hi = T[0][j];
                    for (int k = 0; k < 4; ++k) {
                        lo = std::min({lo, T[k][j], B[k][j]});
                        hi = std::max({hi, T[k][j], B[k][j]});
                    }
                    b->bounds[0][j] = lo - 1;
                    b->bounds[1][j] = hi + 1;
                }
            }
            // The top comes first in each brush: the joins below read sides[0] as the top plane,
            // so planes 0 and 5 must remain the tops.
            CM_TerrainMakePlane(&p[0], T[0], T[1], T[2]);
            // Two points are swapped compared with the top, which makes the base face down.
            CM_TerrainMakePlane(&p[1], B[0], B[2], B[1]);
            // The upright sides pass through a point one unit below each top
            // corner rather than the base corner: the plane is the same, and
            // it stays defined where the ground lies on the landscape's base.
            vec3_t D[4];
            for (int k = 0; k < 4; ++k) {
                memcpy(D[k], T[k], sizeof(vec3_t));
                D[k][2] -= 1;
            }
            // Planes 2 and 3 stand on the two outer edges of the first prism, and plane 4 on the
            // diagonal. Planes 7 to 9 do the same for the second prism, with plane 9 facing
            // opposite to plane 4.
            CM_TerrainMakePlane(&p[2], T[0], T[2], D[0]);
            CM_TerrainMakePlane(&p[3], T[0], D[0], T[1]);
            CM_TerrainMakePlane(&p[4], T[2], T[1], D[2]);
            CM_TerrainMakePlane(&p[5], T[3], T[2], T[1]);
            CM_TerrainMakePlane(&p[6], B[3], B[1], B[2]);
            CM_TerrainMakePlane(&p[7], T[3], T[1], D[3]);
            CM_TerrainMakePlane(&p[8], T[3], D[3], T[2]);
            CM_TerrainMakePlane(&p[9], D[1], T[1], D[2]);
            for (int k = 0; k < kPlanesPerCell; ++k) {
                cmBrushSide_t side{};
                side.plane = &p[k];
                side.surfaceFlags = patch->surfaceFlags;
                AddSide(k < 5 ? b0 : b1, side);
            }
            // A valley: each prism is also bounded by the other's top.
            if (PlaneDistance(&p[5], T[0]) < 0) {
                // Reached when T[0] lies under the extended top of the other prism. With T[1] and
                // T[2] at height 10 and T[0] and T[3] at 0, that plane stands at 20 over T[0].
                // Each added plane meets the prism it is added to along the shared diagonal.
                const cmBrushSide_t top0 = b0->sides[0], top1 = b1->sides[0];
                AddSide(b0, top1);
                AddSide(b1, top0);
            }
            // Concave joins with the cells above and to the left. The bounds
            // compare the cell's row and column with the patch's world size,
            // which server and client share, so both build the same sides.
            if (y > 0 && float(y) < land->patchSize[1] - 1) {
                // The second brush of the cell above and the first brush of this one share the
                // edge on row y, in both layouts. The corner tested is the one of this brush that
                // is not on that edge.
                cmBrush_t *upper = &CellBrushes(land, x, y - 1)[1];
                if (PlaneDistance(upper->sides[0].plane, odd ? T[2] : T[1]) < 0) {
                    const cmBrushSide_t mine = b0->sides[0], theirs = upper->sides[0];
                    AddSide(b0, theirs);
                    // Changes a brush of a cell built earlier, which may belong to another patch.
                    AddSide(upper, mine);
                }
            }
            if (x > 0 && float(x) < land->patchSize[0] - 1) {
                // Which prism touches the shared column depends on the layout: an odd cell's first
                // brush meets the first brush of the even cell to its left, and an even cell's
                // second brush meets the second brush of the odd one.
                cmBrush_t *left = &CellBrushes(land, x - 1, y)[odd ? 0 : 1];
                cmBrush_t *mineBrush = odd ? b0 : b1;
                if (PlaneDistance(left->sides[0].plane, T[1]) < 0) {
                    const cmBrushSide_t mine = mineBrush->sides[0], theirs = left->sides[0];
                    AddSide(mineBrush, theirs);
                    AddSide(left, mine);
                }
            }
        }
    }
}

// Fills in the patch's bounds, corner heights and surface from the height grid, then builds its
// brushes. The height details and coords must be ready, since both are read here.
void CM_TerrainSetupPatch(cmLandscape_t *land, cmLandscapePatch_t *patch, int32_t cornerX, int32_t cornerY,
                          const vec3_t worldCorner, uint8_t *block) {
    const int32_t t = land->terxels;
    patch->owner = land;
    patch->cornerX = cornerX;
    patch->cornerY = cornerY;
    patch->cornerHeight = &land->heights[CM_TerrainIndex(land, cornerX, cornerY)];
    int lowest = 255, highest = 0;
    // Looks one row and one column beyond the patch on the upper and left sides, the directions in
    // which its cells join their neighbours. The far ends never pass the grid's last point, so
    // only negative positions need skipping.
    for (int32_t y = cornerY - 1; y <= cornerY + t; ++y) {
        for (int32_t x = cornerX - 1; x <= cornerX + t; ++x) {
            if (x < 0 || y < 0) {
                continue;
            }
            const int h = HeightAt(land, x, y);
            lowest = std::min(lowest, h);
            highest = std::max(highest, h);
        }
    }
    memcpy(patch->worldCorner, worldCorner, sizeof(vec3_t));
    patch->bounds[0][0] = worldCorner[0];
    patch->bounds[0][1] = worldCorner[1];
    patch->bounds[0][2] = land->mins[2] + float(lowest) * land->heightScale;
    patch->bounds[1][0] = worldCorner[0] + land->patchSize[0];
    patch->bounds[1][1] = worldCorner[1] + land->patchSize[1];
    patch->bounds[1][2] = land->mins[2] + float(highest) * land->heightScale;
    patch->cornerHeights[0] = HeightAt(land, cornerX, cornerY);
    patch->cornerHeights[1] = HeightAt(land, cornerX + t, cornerY);
    patch->cornerHeights[2] = HeightAt(land, cornerX, cornerY + t);
    patch->cornerHeights[3] = HeightAt(land, cornerX + t, cornerY + t);
    // One surface serves the whole patch, taken at the middle of its height range: lowest 40 and
    // highest 101 use entry 70.
    const cmHeightDetail_t &detail = land->heightDetails[(lowest + highest) / 2];
    patch->surfaceFlags = detail.surfaceFlags;
    patch->contents = detail.contents;
    patch->numBrushes = 2 * t * t;
    patch->brushes = reinterpret_cast<cmBrush_t *>(block);
    CM_TerrainBuildPatchBrushes(land, patch, block);
}

// Gathered by CircleSum so that CM_TerrainFlattenCircle can take the mean height of a circle.
struct circleSum_t {
    int64_t sum = 0;
    int32_t count = 0;
};

void CircleSet(uint8_t *point, float, void *user) {
    *point = uint8_t(std::clamp(*static_cast<int32_t *>(user), 0, 255));
}

void CircleSum(uint8_t *point, float, void *user) {
    auto *s = static_cast<circleSum_t *>(user);
    s->sum += *point;
    ++s->count;
}

void CircleSmooth(uint8_t *point, float fraction, void *user) {
    const int32_t target = *static_cast<int32_t *>(user);
    const int32_t p = *point;
    // Equals 1 - cos((1 - fraction) * 90 degrees): full weight at the inner radius, about 0.29
    // halfway and none at the outer one. A height of 100 with target 200 becomes 129 halfway.
    const double w = std::sin((1.0 - fraction) * M_PI / 2 + 3 * M_PI / 2) + 1;
    *point = uint8_t(std::clamp(p + int32_t(w * (target - p)), 0, 255));
}

// Patch rows or columns to walk for a coordinate range; out-of-range values
// are held just outside the grid so that the loops stay short.
int32_t PatchIndex(double coordinate, double origin, double patchSize, int32_t count) {
    // With patches 100 wide from origin 0, coordinate 250 gives 2. The negated tests below also
    // catch NaN, and the limits apply before the conversion, so huge values never reach the cast.
    const double cell = std::floor((coordinate - origin) / patchSize);
    if (!(cell >= -2)) {
        return -2;
    }
    if (!(cell <= count + 1)) {
        return count + 1;
    }
    return int32_t(cell);
}

void TracePatch(cmLandscape_t *land, cmTraceWork_t *tw, collisionTrace_t *result, int32_t column, int32_t row,
                int32_t stamp) {
    cmLandscapePatch_t *patch = &land->patches[row * land->patchesX + column];
    // Every brush of the patch lies within its square widened by a unit and
    // reaches at most a unit above its highest point (two units of margin
    // cover the rounding between the two): a segment whose bounds miss that
    // would pass every brush by its bounds, so the sweep is left out.
    constexpr float kMargin = 2;
    const float(*b)[3] = tw->segmentBounds;
    // There is no test for a segment passing below the patch's lowest point, because the brushes
    // reach further down, to the landscape's mins[2].
    if (b[0][0] > patch->bounds[1][0] + kMargin || b[1][0] < patch->bounds[0][0] - kMargin ||
        b[0][1] > patch->bounds[1][1] + kMargin || b[1][1] < patch->bounds[0][1] - kMargin ||
        b[0][2] > patch->bounds[1][2] + kMargin) {
        return;
    }
    CM_TraceLandscapePatchBrushes(tw, result, patch->brushes, patch->numBrushes, stamp);
}

// The patches along the segment's line, by columns of the major axis `a`.
void CM_TraceLandscapeWalk(cmLandscape_t *land, cmTraceWork_t *tw, collisionTrace_t *result, const vec3_t start,
                           const vec3_t end, int32_t stamp, int a) {
    // Axis b is the minor one. The caller picks the axis with the larger movement as a, so the
    // slope stays between -1 and 1 and the line crosses few rows in each column.
    const int b = 1 - a;
    const int32_t counts[2] = {land->patchesX, land->patchesY};
    const double delta[2] = {double(end[0]) - start[0], double(end[1]) - start[1]};
    // A segment without movement along a counts as going forward with slope 0, which avoids a
    // division by zero.
    const int32_t step = delta[a] >= 0 ? 1 : -1;
    const double slope = delta[a] != 0 ? delta[b] / delta[a] : 0;
    const int32_t rowStep = slope >= 0 ? 1 : -1;
    // The walk starts one column before the start point's and ends one after the end point's, to
    // allow for the size of the traced box. With patches 100 wide, going from 250 to 480 walks
    // columns 1 to 5. Columns outside the grid are skipped, not traced.
    const int32_t first = PatchIndex(start[a], land->mins[a], land->patchSize[a], counts[a]) - step;
    const int32_t last = PatchIndex(end[a], land->mins[a], land->patchSize[a], counts[a]) + step;
    const float startFraction = result->fraction;
    for (int32_t c = first;; c += step) {
        if (c >= 0 && c < counts[a]) {
            const double e0 = land->mins[a] + double(c) * land->patchSize[a];
            const double nearEdge = step > 0 ? e0 : e0 + land->patchSize[a];
            const double farEdge = step > 0 ? e0 + land->patchSize[a] : e0;
            // Where the line enters and leaves this column, measured on the other axis. The range
            // between the two, widened by the box's extents and one more patch each way, gives the
            // rows to trace.
            const double yNear = start[b] + (nearEdge - start[a]) * slope;
            const double yFar = start[b] + (farEdge - start[a]) * slope;
            const int32_t r0 = PatchIndex(std::min(yNear, yFar) + tw->size[0][b], land->mins[b],
                                          land->patchSize[b], counts[b]) - 1;
            const int32_t r1 = PatchIndex(std::max(yNear, yFar) + tw->size[1][b], land->mins[b],
                                          land->patchSize[b], counts[b]) + 1;
            // Rows are taken in the direction of travel, so nearer patches come first and a hit
            // there can shorten the work on later ones.
            for (int32_t r = rowStep > 0 ? r0 : r1;; r += rowStep) {
                if (r >= 0 && r < counts[b]) {
                    TracePatch(land, tw, result, a == 0 ? c : r, a == 0 ? r : c, stamp);
                    if (result->fraction <= 0) {
                        return;
                    }
                }
                if (r == (rowStep > 0 ? r1 : r0)) {
                    break;
                }
            }
        }
        if (c == last) {
            return;
        }
        // A hit ends the walk once no later column can hold an earlier one:
        // the box's leading face reaches the next column only at `reach`.
        if (result->fraction < startFraction) {
            if (delta[a] == 0) {
                return;
            }
            // With the column's far edge at 300, a box reaching 15 ahead, a start at 100 and a
            // movement of 400, reach is (300 - 16 - 100) / 400 = 0.46. A hit at 0.4 then ends the
            // walk, while one at 0.5 goes on to the next column. The extra unit matches the
            // widening of the brush bounds.
            const double farEdge = land->mins[a] + double(step > 0 ? c + 1 : c) * land->patchSize[a];
            const double lead = step > 0 ? tw->size[1][a] + 1.0 : tw->size[0][a] - 1.0;
            const double reach = (farEdge - lead - start[a]) / delta[a];
            if (result->fraction <= reach) {
                return;
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] construction and release
// ---------------------------------------------------------------------------

bool CM_TerrainConstruct(cmLandscape_t *land, const char *info) {
    // Builds in a fixed order: box and grid size, heights, scales, definition, patches. A false
    // return means that no grid could be made, and the caller must then destroy the landscape.
    land->areas.clear();
    // Parked at the end so that CM_TerrainNextArea returns nullptr until CM_TerrainFirstArea has
    // started a walk.
    land->areaCursor = land->areas.end();
    memset(land->heightDetails, 0, sizeof(land->heightDetails));
    land->seed = CM_TERRAIN_INITIAL_SEED;
    land->waterLevel = 0;
    land->waterHeight = 0;
    // Counts the creator's reference, which CM_DropTerrainRef later takes back.
    land->refCount = 1;
    land->terxels = InfoInt(info, "terxels");
    land->physics = InfoInt(info, "physics") != 0;
    land->mins[0] = InfoFloat(info, "minx");
    land->mins[1] = InfoFloat(info, "miny");
    land->mins[2] = InfoFloat(info, "minz");
    land->maxs[0] = InfoFloat(info, "maxx");
    land->maxs[1] = InfoFloat(info, "maxy");
    land->maxs[2] = InfoFloat(info, "maxz");
    for (int j = 0; j < 3; ++j) {
        land->size[j] = land->maxs[j] - land->mins[j];
    }
    if (!CM_TerrainSizePatches(land, InfoInt(info, "numPatches"))) {
        return false;
    }
    // Heights sit on the corners of cells, so 64 by 64 cells need 65 * 65 = 4225 points.
    const int32_t points = (land->width + 1) * (land->height + 1);
    // Zero-filled, so a landscape without a readable image is the same flat
    // ground on every side.
    land->heights = static_cast<uint8_t *>(Z_Malloc(points, TAG_CM_TERRAIN, true));
    land->flattenMask = static_cast<uint8_t *>(Z_Malloc(points, TAG_CM_TERRAIN, true));
    CM_TerrainLoadHeights(land, info);
    land->built = 1;
    land->terxelSize[0] = land->size[0] / float(land->width);
    land->terxelSize[1] = land->size[1] / float(land->height);
    // Height byte 255 reaches the top of the box and 0 its bottom. This must be set before the
    // definition is parsed, which uses it for the water height.
    land->heightScale = land->size[2] * (1.0f / 255.0f);
    land->patchSize[0] = land->size[0] / float(land->patchesX);
    land->patchSize[1] = land->size[1] / float(land->patchesY);
    land->patchDiagonal =
        std::sqrt(land->patchSize[0] * land->patchSize[0] + land->patchSize[1] * land->patchSize[1] + 1);
    // Comes before the patches, since each patch takes its surface and contents from the height
    // details filled in here.
    CM_TerrainParseDef(land, info);
    Com_DevPrint("CM_Terrain: Creating patches.....\n");
    const int32_t numPatches = land->patchesX * land->patchesY;
    land->patches = static_cast<cmLandscapePatch_t *>(
        Z_Malloc(int32_t(sizeof(cmLandscapePatch_t)) * numPatches, TAG_CM_TERRAIN, true));
    land->patchBrushData = static_cast<uint8_t **>(
        Z_Malloc(int32_t(sizeof(uint8_t *)) * numPatches, TAG_CM_TERRAIN, true));
    // Each patch gets a block of its own, holding its brushes, sides and planes together, so
    // freeing that block releases all three.
    const int32_t cellBytes = PatchBlockBytes(land->terxels);
    for (int32_t i = 0; i < numPatches; ++i) {
        land->patchBrushData[i] = static_cast<uint8_t *>(Z_Malloc(cellBytes, TAG_CM_TERRAIN, true));
    }
    CM_TerrainBuildPatches(land);
    return true;
}

cmLandscape_t *CM_CreateLandscape(const char *info, int32_t id, int32_t /*serverFlag*/) {
    auto *land = new cmLandscape_t();
    if (!CM_TerrainConstruct(land, info)) {
        CM_TerrainDestroy(land);
        return nullptr;
    }
    land->id = id;
    return land;
}

void CM_TerrainParseDef(cmLandscape_t *land, const char *info) {
    char def[64];
    Util_strncpyz(def, Info_ValueForKey(info, "terrainDef"), sizeof(def));
    char path[128];  // room for the folder, the 63-character name and the extension
    snprintf(path, sizeof(path), "ext_data/RMG/%s.terrain", def);
    Com_DevPrint("CM_Terrain: Loading and parsing terrainDef %s.....\n", def);
    void *buffer = nullptr;
    // Tries the second folder when the first has no such definition. With neither, the landscape
    // keeps empty height details and no water, and construction carries on.
    if (FS_ReadFile(path, &buffer) < 0 || !buffer) {
        snprintf(path, sizeof(path), "ext_data/tarsine/%s.terrain", def);
        if (FS_ReadFile(path, &buffer) < 0 || !buffer) {
            Com_PrintMessage("Could not open %s\n", path);
            return;
        }
    }
    CM_TerrainParseDefText(land, static_cast<const char *>(buffer));
    FS_FreeFile(buffer);
}

// Looks at the groups two levels below the root and uses those called "altitudetexture" or "water"
// in any case. Others are passed over.
void CM_TerrainParseDefText(cmLandscape_t *land, const char *definition) {
    textParser_t parser;
    TextParser_Construct(&parser);
    const char *text = definition;
    TextParser_Parse(&parser, &text, true, false);
    char empty[] = "";
    char zero[] = "0";
    for (const textGroup_t *group = parser.root.children; group; group = group->next) {
        for (const textGroup_t *sub = group->children; sub; sub = sub->next) {
            const bool altitude = !Util_CompareNoCase(sub->name, "altitudetexture");
            const bool water = !Util_CompareNoCase(sub->name, "water");
            if (!altitude && !water) {
                continue;
            }
            const char *heightText = TextGroup_LookupValue(sub, "height", zero);
            const int32_t height = heightText ? int32_t(strtol(heightText, nullptr, 10)) : 0;
            const char *shaderText = TextGroup_LookupValue(sub, "shader", empty);
            const char *shaderName = shaderText ? shaderText : "";
            if (altitude) {
                if (!shaderName[0]) {
                    continue;
                }
                const cmShader_t *shader = CM_FindOrCreateShader(shaderName);
                // An entry covers its height and all above, but only where no surface flags are
                // set yet, so earlier entries keep their range: 100 followed by 0 gives the first
                // 100 to 255 and the second 0 to 99. An entry whose shader has no surface flags
                // claims nothing, and a later one may replace it.
                for (int32_t h = std::max(height, 0); h < 256; ++h) {
                    if (!land->heightDetails[h].surfaceFlags) {
                        land->heightDetails[h].contents = shader->contents;
                        land->heightDetails[h].surfaceFlags = shader->surfaceFlags;
                    }
                }
            } else {
                land->waterLevel = height;
                land->waterHeight = float(height) * land->heightScale;
                const cmShader_t *shader = CM_FindOrCreateShader(shaderName);
                land->waterContents = shader->contents;
                land->waterSurfaceFlags = shader->surfaceFlags;
            }
        }
    }
    TextParser_Destruct(&parser);
}

void CM_TerrainBuildPatches(cmLandscape_t *land) {
    const int32_t points = (land->width + 1) * (land->height + 1);
    // Holds the world position of every grid point while the patches are built, so neighbouring
    // cells share exactly the same corners. It is not zeroed, since the loop below fills every
    // entry.
    land->coords = static_cast<vec3_t *>(Z_Malloc(int32_t(sizeof(vec3_t)) * points, TAG_CM_TERRAIN_TEMP, false));
    for (int32_t i = 0; i <= land->height; ++i) {
        for (int32_t j = 0; j <= land->width; ++j) {
            float *v = land->coords[CM_TerrainIndex(land, j, i)];
            v[0] = land->mins[0] + float(j) * land->terxelSize[0];
            v[1] = land->mins[1] + float(i) * land->terxelSize[1];
            v[2] = land->mins[2] + float(HeightAt(land, j, i)) * land->heightScale;
        }
    }
    // Every patch's brush pointer is set before any is built, since a cell
    // joins its neighbours in the patches above and to the left.
    for (int32_t py = 0; py < land->patchesY; ++py) {
        for (int32_t px = 0; px < land->patchesX; ++px) {
            const int32_t i = py * land->patchesX + px;
            land->patches[i].brushes = reinterpret_cast<cmBrush_t *>(land->patchBrushData[i]);
        }
    }
    for (int32_t py = 0; py < land->patchesY; ++py) {
        for (int32_t px = 0; px < land->patchesX; ++px) {
            const int32_t i = py * land->patchesX + px;
            const vec3_t corner = {land->mins[0] + float(px) * land->patchSize[0],
                                   land->mins[1] + float(py) * land->patchSize[1], land->mins[2]};
            CM_TerrainSetupPatch(land, &land->patches[i], px * land->terxels, py * land->terxels, corner,
                                 land->patchBrushData[i]);
        }
    }
    Z_Free(land->coords);
    // Cleared because CM_TerrainDestroy also frees this pointer.
    land->coords = nullptr;
}

void CM_TerrainDestroy(cmLandscape_t *land) {
    if (!land) {
        return;
    }
    // Construction can fail before this table exists, and its entries must not be read then.
    // Freeing each block also ends the brushes, sides and planes of its patch.
    if (land->patchBrushData) {
        for (int32_t i = 0; i < land->patchesX * land->patchesY; ++i) {
            Z_Free(land->patchBrushData[i]);
        }
    }
    Z_Free(land->patchBrushData);
    Z_Free(land->patches);
    Z_Free(land->heights);
    Z_Free(land->flattenMask);
    Z_Free(land->coords);
    CM_RandomTerrainDelete(land->randomTerrain);
    // The landscape owns its areas, so each one handed to CM_TerrainAddArea must come from new and
    // must not be deleted by the caller.
    for (cmTerrainArea_t *area : land->areas) {
        delete area;
    }
    land->areas.clear();
    delete land;
}

// ---------------------------------------------------------------------------
// [SECTION] registration with the main map
// ---------------------------------------------------------------------------

cmLandscape_t *CM_LandscapeForId(int32_t id) {
    // Ids start at 1, so 0 names no landscape and slot 0 is not used.
    if (id < 1 || id >= CM_MAX_LANDSCAPES) {
        return nullptr;
    }
    return cmg.landscapes[id];
}

// Shares a landscape that is already loaded under the entity's terrainId, or builds a new one. A
// new one gets the next number in order, whatever was asked for: with two made so far, terrainId 0
// yields id 3. Each successful call takes one reference, to be given back with CM_DropTerrainRef.
cmLandscape_t *CM_AddTerrain(const char *info, int32_t serverFlag) {
    const int32_t wanted = InfoInt(info, "terrainId");
    if (wanted < 0 || wanted >= CM_MAX_LANDSCAPES) {
        Com_RaiseError(ERR_DROP, "CM_AddTerrain: bad terrainId %d", wanted);
    }
    if (cmLandscape_t *known = CM_LandscapeForId(wanted)) {
        ++known->refCount;
        return known;
    }
    if (cmg.numLandscapes + 1 >= CM_MAX_LANDSCAPES) {
        Com_RaiseError(ERR_DROP, "CM_AddTerrain: too many landscapes");
    }
    const int32_t id = cmg.numLandscapes + 1;
    cmLandscape_t *land = CM_CreateLandscape(info, id, serverFlag);
    if (!land) {
        Com_RaiseError(ERR_DROP, "CM_AddTerrain: bad terrain entity");
    }
    // Registered only once it has been built, so a bad entity does not use up an id.
    cmg.numLandscapes = id;
    cmg.landscapes[id] = land;
    // The entity's brush model: its first brush carries the landscape.
    const cmModel_t *model = CM_ClipHandleToModel(CM_InlineModel(InfoInt(info, "modelIndex")), nullptr);
    const cmLeaf_t &leaf = model->leaf;
    if (leaf.numLeafBrushes > 0 && leaf.firstLeafBrush >= 0 && leaf.firstLeafBrush < cmg.numLeafBrushes) {
        // Both indices are checked before use. The pointer set on the brush is what
        // CM_TraceLandscapeBrush later follows to reach the ground.
        const int32_t brush = cmg.leafBrushes[leaf.firstLeafBrush];
        if (brush >= 0 && brush < cmg.numBrushes) {
            cmg.brushes[brush].landscape = land;
        }
    }
    return land;
}

static void CM_UnhookLandscape(const cmLandscape_t *land) {
    // Every brush is searched, so that none keeps pointing to a landscape about to be deleted.
    for (int32_t i = 0; i < cmg.numBrushes; ++i) {
        if (cmg.brushes[i].landscape == land) {
            cmg.brushes[i].landscape = nullptr;
        }
    }
}

// The last reference destroys the landscape and empties its slot. numLandscapes is not lowered, so
// the other ids stay valid and the freed one is not handed out again until CM_ClearLandscapes.
void CM_DropTerrainRef(int32_t id) {
    if (id < 1 || id > cmg.numLandscapes || !cmg.landscapes[id]) {
        Com_RaiseError(ERR_DROP, "Invalid terrain Id");
    }
    cmLandscape_t *land = cmg.landscapes[id];
    if (--land->refCount <= 0) {
        CM_UnhookLandscape(land);
        CM_TerrainDestroy(land);
        cmg.landscapes[id] = nullptr;
    }
}

void CM_ClearLandscapes() {
    // Destroys every landscape whatever its reference count, and numbering then starts again at 1.
    for (int32_t id = 1; id < CM_MAX_LANDSCAPES; ++id) {
        CM_TerrainDestroy(cmg.landscapes[id]);
        cmg.landscapes[id] = nullptr;
    }
    cmg.numLandscapes = 0;
}

// ---------------------------------------------------------------------------
// [SECTION] traces
// ---------------------------------------------------------------------------

void CM_TraceLandscape(cmLandscape_t *land, cmTraceWork_t *tw, collisionTrace_t *result, const vec3_t start,
                       const vec3_t end, int32_t stamp) {
    // The bounds include the traced box's extents and must be set before TracePatch, which
    // compares them with each patch.
    CM_SetTraceBounds(start, end, tw, tw->segmentBounds);
    if (Cvar_IntOf("com_newtrace")) {
        // Chooses the axis with the larger movement, and x when both are equal.
        const bool byColumns = std::fabs(end[1] - start[1]) <= std::fabs(end[0] - start[0]);
        CM_TraceLandscapeWalk(land, tw, result, start, end, stamp, byColumns ? 0 : 1);
        return;
    }
    // The rectangle of patches under the segment's bounds.
    int32_t range[2][2];
    const int32_t counts[2] = {land->patchesX, land->patchesY};
    for (int a = 0; a < 2; ++a) {
        const double lo = std::floor((double(tw->segmentBounds[0][a]) - land->mins[a]) / land->patchSize[a]);
        // Rounding up may take in one patch more than needed, which costs little because
        // TracePatch rejects it by its bounds. The clamping keeps the indices in the grid even for
        // a segment that lies wholly outside.
        const double hi = std::ceil((double(tw->segmentBounds[1][a]) - land->mins[a]) / land->patchSize[a]);
        range[a][0] = int32_t(std::clamp(lo, 0.0, double(counts[a] - 1)));
        range[a][1] = int32_t(std::clamp(hi, 0.0, double(counts[a] - 1)));
    }
    for (int32_t r = range[1][0]; r <= range[1][1]; ++r) {
        for (int32_t c = range[0][0]; c <= range[0][1]; ++c) {
            TracePatch(land, tw, result, c, r, stamp);
            // Nothing can be hit earlier than the start, so the remaining patches are left out.
            if (result->fraction <= 0) {
                return;
            }
        }
    }
}

// Returns the fraction at which the segment meets the water plane, stopping a small epsilon short
// on the side it came from. Falling from 200 to 0 with water at 100 gives just under 0.5. The
// given fraction comes back unchanged when both ends lie on one side or the start is within the
// epsilon. The divisions cannot be by zero, because the ends then differ in height.
float CM_TraceLandscapeWater(const cmLandscape_t *land, const cmTraceWork_t *tw, float fraction) {
    const float s = tw->start[2], e = tw->end[2], w = land->waterHeight;
    if ((s > w && e > w) || (s < w && e < w)) {
        return fraction;
    }
    if (s < w - CM_SURFACE_CLIP_EPSILON) {
        return (w - CM_SURFACE_CLIP_EPSILON - s) / (e - s);
    }
    if (s > w + CM_SURFACE_CLIP_EPSILON) {
        return (s - (w + CM_SURFACE_CLIP_EPSILON)) / (s - e);
    }
    return fraction;
}

// Clips the segment to the landscape's own brush, walks the patches along the part inside it, then
// converts any hit back to the full segment. The trace's start and end are replaced for the walk
// and put back afterwards.
void CM_TraceLandscapeBrush(cmTraceWork_t *tw, collisionTrace_t *result, cmBrush_t *brush) {
    cmLandscape_t *land = brush->landscape;
    for (int j = 0; j < 3; ++j) {
        if (tw->bounds[1][j] < land->mins[j] || tw->bounds[0][j] > land->maxs[j]) {
            return;
        }
    }
    CM_ClipTraceToBrush(tw, result, brush, true);
    // A miss leaves the fractions at -1 and 1: the whole segment is then
    // walked rather than one stretched back past its start.
    tw->savedEnterFrac = std::max(tw->enterFrac, 0.0f);
    tw->savedLeaveFrac = std::min(tw->leaveFrac, 1.0f);
    // Reset after the outer clip has been saved, so its values do not carry over into the clipping
    // of the patch brushes.
    tw->enterFrac = -1;
    tw->leaveFrac = 1;
    const float enter = tw->savedEnterFrac, leave = tw->savedLeaveFrac;
    vec3_t savedStart, savedEnd, from, to;
    memcpy(savedStart, tw->start, sizeof(vec3_t));
    memcpy(savedEnd, tw->end, sizeof(vec3_t));
    for (int j = 0; j < 3; ++j) {
        const float d = savedEnd[j] - savedStart[j];
        from[j] = savedStart[j] + d * enter;
        to[j] = from[j] + (savedStart[j] + d * leave - from[j]);
    }
    memcpy(tw->start, from, sizeof(vec3_t));
    memcpy(tw->end, to, sizeof(vec3_t));
    CM_SetTraceBounds(from, to, tw, tw->segmentBounds);
    // The result's fraction is read along the sub-segment while it is walked.
    const float before = result->fraction;
    // An earlier hit is rescaled to the shorter segment: with enter 0.25 and leave 0.75, a
    // fraction of 0.5 becomes (0.5 - 0.25) / 0.5 = 0.5, and one beyond the exit is held at 1.
    if (leave > enter && before > enter) {
        result->fraction = std::min(1.0f, (before - enter) / (leave - enter));
    } else {
        result->fraction = 1;
    }
    const float scaled = result->fraction;
    CM_TraceLandscape(land, tw, result, from, to, brush->checkCount);
    // Restored before the water test, which measures along the whole segment.
    memcpy(tw->start, savedStart, sizeof(vec3_t));
    memcpy(tw->end, savedEnd, sizeof(vec3_t));
    // Only a fraction that became smaller counts as a hit on the ground. With enter 0.25 and leave
    // 0.75, a hit at 0.5 of the inner part becomes 0.25 + 0.5 * 0.5 = 0.5. Otherwise the old value
    // is put back exactly, without rounding from the rescaling.
    if (result->fraction < scaled) {
        result->fraction = enter + result->fraction * (leave - enter);
        result->contents = brush->contents;
    } else {
        result->fraction = before;
    }
    // A landscape whose definition gives no water has no water plane.
    if ((tw->contents & CONTENTS_WATER) && land->waterContents) {
        const float water = CM_TraceLandscapeWater(land, tw, result->fraction);
        // Water replaces the ground hit only when the segment meets it sooner. The normal points
        // up even for a segment coming from below.
        if (water < result->fraction) {
            result->fraction = water;
            result->plane.normal[0] = 0;
            result->plane.normal[1] = 0;
            result->plane.normal[2] = 1;
            result->contents = land->waterContents;
            result->surfaceFlags = land->waterSurfaceFlags;
        }
    }
}

// ---------------------------------------------------------------------------
// [SECTION] heights, circles and flatten areas
// ---------------------------------------------------------------------------

float CM_TerrainHeightAtPoint(const cmLandscape_t *land, vec3_t point, bool bilinear) {
    // Turns the world position into grid units. Positions off the landscape are held at its edge
    // by clampIndex. The function writes the ground height into point[2] and returns the
    // steepness.
    const float gx = (point[0] - land->mins[0]) / land->terxelSize[0];
    const float gy = (point[1] - land->mins[1]) / land->terxelSize[1];
    auto clampIndex = [](float v, int32_t top) {
        return v >= 0 ? int32_t(std::min(double(v), double(top))) : 0;  // NaN to 0 as well
    };
    const int32_t x0 = clampIndex(std::floor(gx), land->width), y0 = clampIndex(std::floor(gy), land->height);
    int32_t x1 = clampIndex(std::ceil(gx), land->width), y1 = clampIndex(std::ceil(gy), land->height);
    int32_t height;
    // Corner heights 10 and 20 on one row, 30 and 40 on the next, give 25 in the middle of the
    // cell when blended. The other way takes the lowest corner, here 10. The blended value drops
    // its fraction before scaling.
    if (bilinear) {
        const float fx = x1 != x0 ? (gx - float(x0)) / float(x1 - x0) : 0.0f;
        const float fy = y1 != y0 ? (gy - float(y0)) / float(y1 - y0) : 0.0f;
        const float h00 = HeightAt(land, x0, y0), h10 = HeightAt(land, x1, y0);
        const float h01 = HeightAt(land, x0, y1), h11 = HeightAt(land, x1, y1);
        const float top = h00 + fx * (h10 - h00);
        const float bottom = h01 + fx * (h11 - h01);
        height = int32_t(top + fy * (bottom - top));
    } else {
        height = std::min({HeightAt(land, x0, y0), HeightAt(land, x1, y0), HeightAt(land, x0, y1),
                           HeightAt(land, x1, y1)});
    }
    point[2] = land->mins[2] + float(height) * land->heightScale;
    // On a grid line both indices are equal, so the slope is measured to the next point instead,
    // except on the far edge, where there is none.
    if (x0 == x1) {
        x1 = std::min(x0 + 1, land->width);
    }
    if (y0 == y1) {
        y1 = std::min(y0 + 1, land->height);
    }
    // Height difference between opposite corners of the cell, in world units, over the cell's
    // width in x. A rise of 20 units on cells 50 wide returns 0.4.
    const int32_t rise = std::abs(int32_t(HeightAt(land, x1, y1)) - int32_t(HeightAt(land, x0, y0)));
    return float(rise) * land->heightScale / land->terxelSize[0];
}

// Calls fn for every grid point whose distance from the centre is between inner and outer, both
// included. The fraction passed runs from 0 at the inner radius to 1 at the outer. The centre may
// lie outside the grid.
void CM_TerrainForEachInCircle(uint8_t *grid, int32_t gridWidth, int32_t gridHeight, int32_t centreX,
                               int32_t centreY, float inner, float outer, void *user, cmTerrainCircleFn fn) {
    // Turns away NaN as well as negative radii.
    if (!(outer >= 0)) {
        return;
    }
    // Only rows and columns inside the grid are walked: a radius from a
    // mission file may be far larger than the grid.
    const int64_t reach = int64_t(std::min(double(outer), double(gridWidth) + double(gridHeight) + 1e6));
    const int64_t firstRow = std::max<int64_t>(int64_t(centreY) - reach, 0);
    const int64_t lastRow = std::min<int64_t>(int64_t(centreY) + reach, int64_t(gridHeight) - 1);
    for (int64_t y = firstRow; y <= lastRow; ++y) {
        const float dy = float(y - centreY);
        // Half the circle's width on this row: radius 5 and a row 3 away leave 16, so the columns
        // run 4 to each side. A negative value means that the row misses the circle.
        const float span2 = outer * outer - dy * dy;
        if (span2 < 0) {
            continue;
        }
        const int64_t span = int64_t(std::min(std::sqrt(double(span2)), double(gridWidth) + 1e6));
        const int64_t firstColumn = std::max<int64_t>(int64_t(centreX) - span, 0);
        const int64_t lastColumn = std::min<int64_t>(int64_t(centreX) + span, int64_t(gridWidth) - 1);
        for (int64_t x = firstColumn; x <= lastColumn; ++x) {
            const float dx = float(x - centreX);
            const float distance = std::sqrt(dx * dx + dy * dy);
            if (distance < inner || distance > outer) {
                continue;
            }
            // With equal radii there is no ring to divide by, and the fraction is 0.
            const float fraction = outer > inner ? (distance - inner) / (outer - inner) : 0.0f;
            fn(&grid[y * gridWidth + x], fraction, user);
        }
    }
}

void CM_TerrainFlattenCircle(cmLandscape_t *land, cmTerrainArea_t *area, int32_t height, bool addToList,
                             bool mark, bool smooth) {
    // Hands the area over to the landscape, which deletes it when destroyed.
    if (addToList) {
        CM_TerrainAddArea(land, area);
    }
    const int32_t gw = land->width + 1, gh = land->height + 1;
    // Positions far off the landscape are held where no grid point lies within reach.
    auto gridPosition = [](float v) { return v >= -1e9f ? int32_t(std::min(v, 1e9f)) : int32_t(-1e9f); };
    const int32_t gx = gridPosition((area->position[0] - land->mins[0]) / (land->maxs[0] - land->mins[0]) * float(gw));
    const int32_t gy = gridPosition((area->position[1] - land->mins[1]) / (land->maxs[1] - land->mins[1]) * float(gh));
    const float r = std::ceil(area->radius / land->terxelSize[1]);
    // Kept unmasked, since the flatten mask stores the height as given while the ground uses the
    // adjusted one.
    const int32_t given = height;
    // A negative height asks for the mean of the ground already there, so it must be measured
    // before any point changes. Other values keep their low seven bits: 100 stays 100.
    if (height < 0) {
        circleSum_t sum;
        CM_TerrainForEachInCircle(land->heights, gw, gh, gx, gy, 0, r, &sum, CircleSum);
        if (sum.count) {
            height = int32_t(sum.sum / sum.count);
        }
    } else {
        height &= 0x7f;
    }
    // Blends the ring from r to 3r towards the height, fully at r and fading to nothing at 3r, so
    // the flat part meets the land without a step.
    if (smooth) {
        CM_TerrainForEachInCircle(land->heights, gw, gh, gx, gy, r, 3 * r, &height, CircleSmooth);
    }
    // Sets the circle and one grid step more to the exact height, and records it in the flatten
    // mask. This replaces the softer blending of the centre below.
    if (mark) {
        CM_TerrainForEachInCircle(land->heights, gw, gh, gx, gy, 0, r + 1, &height, CircleSet);
        int32_t maskValue = std::clamp(given, 0, 255);
        CM_TerrainForEachInCircle(land->flattenMask, gw, gh, gx, gy, 0, r + 1, &maskValue, CircleSet);
        return;
    }
    if (smooth) {
        CM_TerrainForEachInCircle(land->heights, gw, gh, gx, gy, 0, r, &height, CircleSmooth);
    }
}

// The same area must not be added twice, because CM_TerrainDestroy deletes every entry of the
// list.
void CM_TerrainAddArea(cmLandscape_t *land, cmTerrainArea_t *area) {
    land->areas.push_back(area);
}

// Starts a walk that CM_TerrainNextArea continues. The landscape has a single cursor, so two walks
// over its areas cannot be nested.
cmTerrainArea_t *CM_TerrainFirstArea(cmLandscape_t *land) {
    land->areaCursor = land->areas.begin();
    return land->areaCursor == land->areas.end() ? nullptr : *land->areaCursor;
}

cmTerrainArea_t *CM_TerrainNextArea(cmLandscape_t *land) {
    // The cursor is tested before it moves, so further calls after the end keep returning nullptr.
    if (land->areaCursor == land->areas.end() || ++land->areaCursor == land->areas.end()) {
        return nullptr;
    }
    return *land->areaCursor;
}

// ---------------------------------------------------------------------------
// [SECTION] the generator
// ---------------------------------------------------------------------------

static uint32_t CM_TerrainNextRandom(cmLandscape_t *land) {
    // Unsigned arithmetic wraps in a defined way, so the same seed gives the same sequence on
    // every machine. Seed 0 becomes 2531011, and shifting that by 17 draws 19. Results run from 0
    // to 32767, and every draw moves the shared seed, so the order of calls matters.
    land->seed = land->seed * 214013u + 2531011u;
    return (land->seed >> 17) & 0x7fff;
}

// Restarts the sequence: the same seed followed by the same calls repeats the same draws.
void CM_TerrainSetSeed(cmLandscape_t *land, uint32_t seed) {
    land->seed = seed;
    Com_PrintMessage("rand_seed = %d\n", int32_t(seed));
}

float CM_TerrainRandomFloat(cmLandscape_t *land, float min, float max) {
    const uint32_t r = CM_TerrainNextRandom(land);
    // Spreads the draw evenly from min upwards: 16384, half of 32768, between 10 and 20 gives 15.
    return min + float(r) * (max - min) / 32768.0f;
}

int32_t CM_TerrainRandomInt(cmLandscape_t *land, int32_t min, int32_t max) {
    const uint32_t r = CM_TerrainNextRandom(land);
    // 64-bit product: wide ranges neither overflow nor differ between sides.
    const int64_t span = int64_t(max) - int64_t(min) + 1;
    // Both ends can come up: for 1 to 6 the span is 6, so a draw of 0 gives 1 and the highest
    // draw, 32767, gives 1 + 5 = 6.
    return int32_t(int64_t(min) + ((span * int64_t(r)) >> 15));
}

void CM_ForEachTerrainPatch(cmLandscape_t *land, void (*fn)(cmLandscapePatch_t *patch, void *user), void *user) {
    // Visits the patches in storage order, row by row.
    for (int32_t i = 0; i < land->patchesX * land->patchesY; ++i) {
        fn(&land->patches[i], user);
    }
}

uint32_t CM_TerrainHeightHash(const cmLandscape_t *land) {
    // Covers every grid point, the last row and column included, but only the heights: surfaces
    // and water do not affect the result.
    return CM_HashHeightGrid(land->heights, land->width + 1, land->height + 1);
}
