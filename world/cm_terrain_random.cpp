// Random terrain generation and seed words.
#include "world/cm_terrain_random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/mathlib.h"
#include "core/print.h"
#include "world/cm_terrain.h"

// Server and clients build the same ground only with plain IEEE arithmetic
// (an equal-ended path's infinite step, the rounding of every draw and
// blend), so this code is never built with fast or finite-only math.
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "terrain code needs IEEE floating point: build without -ffast-math"
#endif

namespace {

// The knot after the last: a large value, stored by its bits so that every
// build carries the same float.
float SentinelKnot() {
    const uint32_t bits = 0x5368d4a5u;
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

// A float held to [lo, hi] (NaN to lo) and truncated, so that no conversion
// leaves the int range.
int32_t TruncateHeld(double v, int32_t lo, int32_t hi) {
    // The negated comparison is what catches NaN, which fails every comparison; a plain v < lo
    // would let it through to the integer conversion.
    if (!(v >= lo)) {
        return lo;
    }
    if (v > hi) {
        return hi;
    }
    return int32_t(v);
}

// The path owns its three arrays, so they go with it. The caller's pointer is left as it was,
// which is why callers that keep the slot set it to null afterwards.
void FreePath(terrainPath_t *path) {
    if (!path) {
        return;
    }
    delete[] path->points;
    delete[] path->work;
    delete[] path->knots;
    delete path;
}

// Fills a 128 by 128 table by distance from its corner: 0 at the corner for a positive breadth,
// rising to 255 at distance 128 and staying there beyond. With breadth 1, distance 64 gives 255 *
// sin(pi/4), stored as 180. The path's breadth must be set before this runs.
void FillFalloff(terrainPath_t *path) {
    for (int32_t row = 0; row < 128; ++row) {
        for (int32_t column = 0; column < 128; ++column) {
            const double d = std::sqrt(double(row * row + column * column));
            uint8_t v = 255;
            if (d <= 128) {
                v = uint8_t(TruncateHeld(255.0 * std::pow(std::sin(d * M_PI / 256.0), path->breadth), 0, 255));
            }
            path->falloff[row * 128 + column] = v;
        }
    }
}

// Neville's recurrence for the polynomial through points first..first+count-1.
void Neville(const terrainPath_t *path, int32_t first, int32_t count, float t, double out[4]) {
    // The table has four rows, so count may not exceed 4. A count of 1 would return the point
    // itself.
    double level[4][4];
    for (int32_t a = 0; a < count; ++a) {
        const terrainPathPoint_t &p = path->points[first + a];
        level[a][0] = p.x;
        level[a][1] = p.y;
        level[a][2] = p.spare;
        level[a][3] = p.width;
    }
    const float *u = path->knots + first;
    // After round r, row a holds the polynomial through points a to a + r. Rows are overwritten in
    // place, which works only because a rises: row a + 1 still holds the previous round when row a
    // reads it. The knots must be distinct, or span is zero.
    for (int32_t r = 1; r < count; ++r) {
        for (int32_t a = 0; a + r < count; ++a) {
            const double span = double(u[a + r]) - u[a];
            for (int c = 0; c < 4; ++c) {
                level[a][c] = ((u[a + r] - t) * level[a][c] + (t - u[a]) * level[a + 1][c]) / span;
            }
        }
    }
    for (int c = 0; c < 4; ++c) {
        out[c] = level[0][c];
    }
}

// Callers pass weights that add up to span, so the result is a true weighted mean and a point
// shared by both curves is kept exactly, apart from rounding.
void Blend(const double a[4], const double b[4], double wa, double wb, double span, double out[4]) {
    for (int c = 0; c < 4; ++c) {
        out[c] = (wa * a[c] + wb * b[c]) / span;
    }
}

float Lerp(float a, float b, float f) {
    return a + f * (b - a);
}

}  // namespace

// The new object has no landscape, heights or grid yet, so CM_RandomTerrainSetup has to run before
// any path is made or ground generated.
randomTerrain_t *CM_RandomTerrainNew() {
    auto *rt = new randomTerrain_t();
    for (terrainPath_t *&p : rt->paths) {
        p = nullptr;
    }
    return rt;
}

// Frees the paths and the object only; the landscape and the height buffer are borrowed and stay
// with their owner. Null is accepted.
void CM_RandomTerrainDelete(randomTerrain_t *rt) {
    if (!rt) {
        return;
    }
    for (terrainPath_t *&p : rt->paths) {
        FreePath(p);
        p = nullptr;
    }
    delete rt;
}

// Binds the generator to a landscape and a height buffer, dropping paths left from an earlier use
// so their slots can be filled again. The buffer is kept by pointer, must hold gridX * gridY bytes
// and must outlive its use here.
void CM_RandomTerrainSetup(randomTerrain_t *rt, cmLandscape_t *land, uint8_t *heights, int32_t gridX,
                           int32_t gridY) {
    for (terrainPath_t *&p : rt->paths) {
        FreePath(p);
        p = nullptr;
    }
    rt->landscape = land;
    rt->heights = heights;
    rt->gridX = gridX;
    rt->gridY = gridY;
    rt->numPoints = gridX * gridY;
    rt->sizeMeasure = (gridX + gridY) / 64;
}

// ---------------------------------------------------------------------------
// [SECTION] paths
// ---------------------------------------------------------------------------

bool CM_RandomTerrainCreatePath(randomTerrain_t *rt, int32_t slot, int32_t continuedSlot, bool continueFromStart,
                                int32_t numPoints, float x0, float y0, float x1, float y1, float minWidth,
                                float maxWidth, float depth, float deviation, float breadth) {
    // A used slot is refused rather than replaced. Both refusals come before the first random
    // draw, so a failed call leaves the landscape's generator where it was.
    if (slot < 0 || slot >= CM_MAX_TERRAIN_PATHS || rt->paths[slot]) {
        return false;
    }
    if (numPoints < 2 || numPoints > 1024) {
        Com_PrintMessage("CM_RandomTerrainCreatePath: a path needs 2 to 1024 points, not %d\n", numPoints);
        return false;
    }
    // A continued slot that is out of range or empty is not an error: the path then simply starts
    // afresh.
    const terrainPath_t *continued = nullptr;
    if (continuedSlot >= 0 && continuedSlot < CM_MAX_TERRAIN_PATHS) {
        continued = rt->paths[continuedSlot];
    }
    cmLandscape_t *land = rt->landscape;
    auto *path = new terrainPath_t();
    path->minWidth = minWidth;
    path->maxWidth = maxWidth;
    path->depth = depth;
    path->deviation = deviation;
    path->breadth = breadth;
    FillFalloff(path);
    const int32_t m = continued ? continued->numPoints : 0;
    // Up to three points of the continued path are put in front of the new ones, so the curve runs
    // on smoothly from it. Asking for 10 points after a path of 10 gives n = 13.
    const int32_t copied = std::min(m, 3);
    const int32_t n = numPoints + copied;
    path->numPoints = n;
    path->points = new terrainPathPoint_t[n]();
    path->work = new terrainPathPoint_t[n + 1]();
    path->knots = new float[n + 1];

    // The path advances evenly along the axis with the larger extent (x on a tie) and wanders only
    // along the other, so it cannot double back on its main axis.
    const bool xMajor = std::fabs(x1 - x0) >= std::fabs(y1 - y0);
    const float majorStart = xMajor ? x0 : y0;
    const float majorDelta = xMajor ? x1 - x0 : y1 - y0;
    const float secondaryStart = xMajor ? y0 : x0;
    const float secondaryEnd = xMajor ? y1 : x1;
    const float secondaryDelta = secondaryEnd - secondaryStart;
    // Equal end points give an infinite step: the carve stamps a single disc.
    path->step = 1.0f / (16.0f * std::fabs(majorDelta));
    const float increment = secondaryDelta / float(n - 1);
    float dir[2] = {x1 - x0, y1 - y0};
    const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]);
    // With equal end points dir stays zero, which avoids a division by zero and makes the sideways
    // distance tested below zero as well.
    if (length != 0) {
        dir[0] /= length;
        dir[1] /= length;
    }
    float secondary = secondaryStart;
    // From here on the order and number of draws decide the result: an added, dropped or moved
    // draw changes this path and everything generated later from the same landscape. The widths
    // need minWidth <= maxWidth, which std::clamp requires.
    float width = CM_TerrainRandomFloat(land, minWidth, maxWidth);
    float s = 0;
    for (int32_t i = 0; i < n; ++i) {
        path->knots[i] = float(i) / float(n - 1);
        terrainPathPoint_t &point = path->points[i];
        if (i < copied) {
            // Takes points 0, 1, 2 or the last ones, for example 7, 8, 9 of 10. Copied points make
            // no draws and do not advance s, so the first new point still sits at the given start.
            point = continued->points[continueFromStart ? i : m - copied + i];
            continue;
        }
        const float major = majorStart + majorDelta * s;
        point.x = xMajor ? major : secondary;
        point.y = xMajor ? secondary : major;
        point.spare = 0;
        point.width = width;
        width = std::clamp(width + CM_TerrainRandomFloat(land, -0.1f, 0.1f), minWidth, maxWidth);
        s += 1.0f / float(n - 1);
        if (i + 1 >= n) {
            break;
        }
        // The last point takes the end coordinate exactly, without a draw, so the path ends where
        // it was told to on this axis.
        if (i + 1 == n - 1) {
            secondary = secondaryEnd;
            continue;
        }
        // The first step off the start may stray by only a tenth of the deviation, later ones by
        // one and a half times it. With deviation 0.1 that is 0.01, then 0.15.
        const float reach = (i == 0 ? 0.1f : 1.5f) * deviation;
        secondary = secondary + increment + CM_TerrainRandomFloat(land, -reach, reach);
        // A coordinate that leaves 0.1 to 0.9 is put back a random 0.01 to 0.1 inside the limit,
        // so that the path does not run along it in a straight line. This costs one more draw, and
        // only in this case.
        if (secondary > 0.9f) {
            secondary = 0.9f - CM_TerrainRandomFloat(land, 0.01f, 0.1f);
        } else if (secondary < 0.1f) {
            secondary = 0.1f + CM_TerrainRandomFloat(land, 0.01f, 0.1f);
        }
        const float nextMajor = majorStart + majorDelta * s;
        const float nx = (xMajor ? nextMajor : secondary) - x0;
        const float ny = (xMajor ? secondary : nextMajor) - y0;
        // The cross product with the unit direction is the distance from the straight line between
        // the end points. Too far out, the point is placed anew within half the deviation of that
        // line: for a level line at 0.5 and deviation 0.1, a drawn 0.65 is replaced by a value
        // from 0.45 to 0.55.
        if (std::fabs(nx * dir[1] - ny * dir[0]) > deviation) {
            secondary = secondaryStart + secondaryDelta * s +
                        CM_TerrainRandomFloat(land, -deviation / 2, deviation / 2);
        }
    }
    path->knots[n] = SentinelKnot();
    rt->paths[slot] = path;
    return true;
}

// Evaluates a smooth curve that passes through every path point at its knot. Up to three cubics,
// each through four neighbouring points, are blended pairwise and then once more, with weights
// that shift as t crosses the knot interval. Results are x, y, spare and width.
void CM_InterpolateKnots(const terrainPath_t *path, float t, float out[4]) {
    const int32_t n = path->numPoints;
    const float *u = path->knots;
    // Fewer than four points cannot carry a cubic, so one line or parabola runs through all of
    // them.
    if (n < 4) {
        double single[4];
        Neville(path, 0, n, t, single);
        for (int c = 0; c < 4; ++c) {
            out[c] = float(single[c]);
        }
        return;
    }
    int32_t k = 0;
    // Finds the interval with u[k] <= t < u[k + 1]. Stopping at n - 2 puts t = 1 in the last
    // interval, and a t below 0 uses the first.
    while (k < n - 2 && !(t < u[k + 1])) {
        ++k;
    }
    double cubic[3][4];
    bool has[3];
    for (int32_t q = 0; q < 3; ++q) {
        const int32_t j = k - 2 + q;
        // Near the ends some cubics would need points that do not exist. With 6 points, interval 2
        // has all three, interval 1 only the last two, and interval 0 only the third. With four or
        // more points at least one is present, so the final fallback below has a curve to copy.
        has[q] = j >= 0 && j + 3 <= n - 1;
        if (has[q]) {
            Neville(path, j, 4, t, cubic[q]);
        }
    }
    double lower[4], upper[4], result[4];
    const bool hasLower = has[0] && has[1];
    const bool hasUpper = has[1] && has[2];
    if (hasLower) {
        Blend(cubic[0], cubic[1], double(u[k + 1]) - t, double(t) - u[k - 1], double(u[k + 1]) - u[k - 1], lower);
    }
    if (hasUpper) {
        Blend(cubic[1], cubic[2], double(u[k + 2]) - t, double(t) - u[k], double(u[k + 2]) - u[k], upper);
    }
    if (hasLower && hasUpper) {
        Blend(lower, upper, double(u[k + 1]) - t, double(t) - u[k], double(u[k + 1]) - u[k], result);
    } else if (hasLower || hasUpper) {
        memcpy(result, hasLower ? lower : upper, sizeof(result));
    } else {
        memcpy(result, cubic[has[0] ? 0 : has[1] ? 1 : 2], sizeof(result));
    }
    for (int c = 0; c < 4; ++c) {
        out[c] = float(result[c]);
    }
}

bool CM_RandomTerrainPathPoint(randomTerrain_t *rt, int32_t slot, float t, float position[4], float direction[2]) {
    if (slot < 0 || slot >= CM_MAX_TERRAIN_PATHS || !rt->paths[slot]) {
        return false;
    }
    const terrainPath_t *path = rt->paths[slot];
    CM_InterpolateKnots(path, t, position);
    // The interpolated spare value is replaced by the path's depth, so position reads x, y, depth,
    // width.
    position[2] = path->depth;
    float ahead[4], behind[4];
    // The direction is the difference of two nearby curve points and is not normalised. Clamping
    // makes the span half as long at either end, so only its heading is comparable along the path.
    CM_InterpolateKnots(path, std::clamp(t + 0.01f, 0.0f, 1.0f), ahead);
    CM_InterpolateKnots(path, std::clamp(t - 0.01f, 0.0f, 1.0f), behind);
    direction[0] = ahead[0] - behind[0];
    direction[1] = ahead[1] - behind[1];
    return true;
}

void CM_TerrainPathStampCircle(randomTerrain_t *rt, const terrainPath_t *path, int32_t centreX, int32_t centreY,
                               int32_t radius, int32_t depthValue) {
    if (radius < 0) {
        return;
    }
    const double r2 = double(radius) * radius;
    for (int32_t dy = -radius; dy <= radius; ++dy) {
        const int32_t y = centreY + dy;
        // Rows 0, 1 and the last are left uncarved, and columns likewise below. The tests also
        // allow a centre outside the grid.
        if (y < 2 || y > rt->gridY - 2) {
            continue;
        }
        for (int32_t dx = -radius; dx <= radius; ++dx) {
            const int32_t x = centreX + dx;
            const double d2 = double(dx) * dx + double(dy) * dy;
            if (d2 > r2 || x < 2 || x > rt->gridX - 2) {
                continue;
            }
            // The centre of a zero-radius disc is the channel floor.
            const double ratio = radius > 0 ? d2 / r2 : 0.0;
            // The ratio is of squared distances, so the floor is broad and the wall steepens
            // outwards. With breadth 1 and depth value 55, halfway out gives 0.25, sin(pi/8) =
            // 0.383 and a height of 131; the rim reaches 255.
            const double shape = std::pow(std::sin(ratio * M_PI / 2), path->breadth);
            const int32_t v = TruncateHeld(shape * (255 - depthValue) + depthValue, -1, 255);
            uint8_t &h = rt->heights[y * rt->gridX + x];
            // Only lowers the ground, so overlapping discs along a path merge into one channel
            // instead of the later rim filling in the earlier floor.
            if (v < h) {
                h = uint8_t(std::max(v, 0));
            }
        }
    }
}

void CM_TerrainPathCarve(randomTerrain_t *rt, const terrainPath_t *path) {
    // The path's step divided by the grid width gives about 16 samples per cell: a path 0.5 long
    // on a 128 grid has step 0.125 and takes about 1024 samples over 64 cells.
    const float increment = path->step / float(rt->gridX);
    int32_t lastX = INT32_MIN, lastY = INT32_MIN;
    const int32_t depthValue = TruncateHeld(double(path->depth) * 255, 0, 255);
    for (float t = 0; t <= 1;) {
        float position[4];
        CM_InterpolateKnots(path, t, position);
        // Points may overshoot the grid, so centres are held to one grid size outside it, which
        // keeps the later integer arithmetic in range while discs reaching in are still stamped.
        const int32_t gx = TruncateHeld(double(rt->gridX) * position[0], -rt->gridX, 2 * rt->gridX);
        const int32_t gy = TruncateHeld(double(rt->gridY) * position[1], -rt->gridY, 2 * rt->gridY);
        // Samples that fall in the cell just stamped are skipped. The starting values lie outside
        // the held range, so the first sample is stamped.
        if (gx != lastX || gy != lastY) {
            const int32_t radius = TruncateHeld(double(rt->gridX) * position[3], 0, rt->gridX);
            CM_TerrainPathStampCircle(rt, path, gx, gy, radius, depthValue);
            lastX = gx;
            lastY = gy;
        }
        // A step too small to move t would never end the walk.
        if (!(t + increment > t)) {
            break;
        }
        t += increment;
    }
}

// ---------------------------------------------------------------------------
// [SECTION] generation
// ---------------------------------------------------------------------------

float CM_TerrainNoise(const randomTerrain_t *rt, float x, float y, float z, float w) {
    const float in[4] = {x, y, z, w};
    int32_t base[4];
    float frac[4];
    for (int a = 0; a < 4; ++a) {
        const float f = std::floor(in[a]);
        // Holding to half the int range leaves room for the + 1 of the far corners and for the
        // table values added in the lattice.
        base[a] = TruncateHeld(f, INT32_MIN / 2, INT32_MAX / 2);
        frac[a] = in[a] - f;
    }
    const int32_t *perm = rt->noisePerm;
    auto lattice = [&](int32_t X, int32_t Y, int32_t Z, int32_t W) {
        // Chains the four coordinates through the table into one index. The mask wraps each sum to
        // 0..255, negative ones too, so the noise repeats every 256 units and both tables must be
        // filled first.
        const int32_t pw = perm[W & 255];
        const int32_t pz = perm[(Z + pw) & 255];
        const int32_t py = perm[(Y + pz) & 255];
        return rt->noiseValues[perm[(X + py) & 255]];
    };
    float corners[16];
    for (int i = 0; i < 16; ++i) {
        // Bits 0 to 3 of i choose the near or far corner in x, y, z and w, the order in which the
        // blend below pairs them up.
        corners[i] = lattice(base[0] + (i & 1), base[1] + ((i >> 1) & 1), base[2] + ((i >> 2) & 1),
                             base[3] + ((i >> 3) & 1));
    }
    // Blend along x, then y, z and w, halving the corner set each time.
    int count = 16;
    for (int a = 0; a < 4; ++a) {
        for (int i = 0; i < count / 2; ++i) {
            corners[i] = Lerp(corners[2 * i], corners[2 * i + 1], frac[a]);
        }
        count /= 2;
    }
    return corners[0];
}

// Builds the ground in layers: coarse noise, then the paths, then fine noise over both. It
// overwrites every height, so CM_ApplyTerrainFlattening has to come after it, and the paths must
// already exist.
void CM_GenerateRandomTerrain(randomTerrain_t *rt, bool symmetric) {
    cmLandscape_t *land = rt->landscape;
    memset(rt->heights, 255, size_t(rt->numPoints));
    const float b = CM_TerrainRandomFloat(land, 0, 2.0f);
    const float d = CM_TerrainRandomFloat(land, 0, 2.0f);
    const float e = CM_TerrainRandomFloat(land, 0, 2.0f);
    for (int i = 0; i < 256; ++i) {
        rt->noiseValues[i] = CM_TerrainRandomFloat(land, -1, 1);
        // The entries are independent draws and may repeat, so this is a lookup table rather than
        // a true permutation.
        rt->noisePerm[i] = CM_TerrainRandomInt(land, 0, 255);
    }
    for (int32_t i = 0; i < rt->gridY; ++i) {
        for (int32_t j = 0; j < rt->gridX; ++j) {
            const int32_t rolling =
                TruncateHeld(double(CM_TerrainNoise(rt, float(j) * 0.25f, float(i) * 0.25f, 0, e)) * 20 + 220,
                             INT32_MIN / 2, INT32_MAX / 2);
            // The rolling part is truncated before the finer part is added. Noise of 0.5 in both
            // gives 230 + 7.5, stored as 237.
            const double v = double(CM_TerrainNoise(rt, float(j) * 0.5f, float(i) * 0.5f, 0, d)) * 15 + rolling;
            rt->heights[i * rt->gridX + j] = uint8_t(TruncateHeld(v, 0, 255));
        }
    }
    // Stops at the first empty slot, so paths have to fill the slots from 0 without a gap; one
    // behind a gap is not carved.
    for (int32_t slot = 0; slot < CM_MAX_TERRAIN_PATHS && rt->paths[slot]; ++slot) {
        CM_TerrainPathCarve(rt, rt->paths[slot]);
    }
    for (int32_t i = 0; i < rt->gridY; ++i) {
        for (int32_t j = 0; j < rt->gridX; ++j) {
            uint8_t &h = rt->heights[i * rt->gridX + j];
            // At whole coordinates x and y fall on lattice points, so neighbouring cells are not
            // blended and each gets its own grain of up to about 5.
            h = uint8_t(TruncateHeld(double(CM_TerrainNoise(rt, float(j), float(i), 0, b)) * 5 + h, 0, 255));
        }
    }
    if (symmetric) {
        for (int32_t i = 0; i < rt->gridY; ++i) {
            for (int32_t j = 0; j < rt->gridX && j < rt->gridX - i; ++j) {
                // Pairs each cell with the one half a turn around the grid and gives both the
                // lower height, so a channel on either side appears on both. On a 4 by 4 grid row
                // 1, column 0 pairs with row 2, column 3.
                uint8_t &here = rt->heights[i * rt->gridX + j];
                uint8_t &mirror = rt->heights[(rt->gridY - 1 - i) * rt->gridX + (rt->gridX - 1 - j)];
                here = mirror = std::min(here, mirror);
            }
        }
    }
}

void CM_ApplyTerrainFlattening(randomTerrain_t *rt) {
    const uint8_t *mask = rt->landscape->flattenMask;
    for (int32_t i = 0; i < rt->numPoints; ++i) {
        // Zero leaves the ground alone; otherwise the low seven bits are the new height. The top
        // bit makes a height of 0 possible: 0x80 sets 0, and 0xA0 sets 32.
        if (mask[i]) {
            rt->heights[i] = mask[i] & 0x7f;
        }
    }
    uint8_t *copy = new uint8_t[size_t(rt->numPoints)];
    // Smoothing reads from a copy, since otherwise cells already smoothed would feed into their
    // neighbours.
    memcpy(copy, rt->heights, size_t(rt->numPoints));
    for (int32_t y = 1; y + 1 < rt->gridY; ++y) {
        for (int32_t x = 1; x + 1 < rt->gridX; ++x) {
            // The centre counts twice and its eight neighbours once, hence the division by 10: a
            // 100 among 50s becomes 60. Even ground is unchanged, so a flattened area keeps its
            // level inside and only its edges slope. The outermost cells are not smoothed.
            int32_t sum = 2 * copy[y * rt->gridX + x];
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    if (dx || dy) {
                        sum += copy[(y + dy) * rt->gridX + x + dx];
                    }
                }
            }
            rt->heights[y * rt->gridX + x] = uint8_t(sum / 10);
        }
    }
    delete[] copy;
}

// ---------------------------------------------------------------------------
// [SECTION] seed words
// ---------------------------------------------------------------------------

namespace {

struct syllable_t {
    const char *text;
    int32_t weight;
};

const syllable_t kConsonants[] = {{"b", 6}, {"c", 8}, {"d", 6}, {"f", 5}, {"g", 4}, {"h", 5},
                                  {"j", 2}, {"k", 4}, {"l", 4}, {"m", 7}, {"n", 7}, {"r", 6},
                                  {"s", 10}, {"t", 10}, {"v", 1}, {"w", 2}, {"x", 1}, {"z", 1}};
// The entries listed twice add up: "st" weighs 20 and "rn" 11 in all.
const syllable_t kClusters[] = {{"st", 10}, {"ck", 10}, {"ss", 10}, {"tt", 7}, {"ll", 8}, {"nd", 10}, {"rn", 6},
                                {"nc", 6},  {"mp", 4},  {"sc", 10}, {"sl", 10}, {"tch", 6}, {"th", 4}, {"rn", 5},
                                {"cl", 10}, {"sp", 10}, {"st", 10}, {"fl", 4}, {"sh", 7}, {"ng", 4}};
const syllable_t kVowels[] = {{"a", 10}, {"e", 10}, {"i", 10}, {"o", 10}, {"u", 2}};
const syllable_t kVowelPairs[] = {{"ea", 10}, {"ue", 3}, {"oi", 10}, {"ai", 8}, {"oo", 10}, {"io", 10},
                                  {"oe", 10}, {"au", 3},  {"ee", 7},  {"ei", 7}, {"ou", 7},  {"ia", 4}};
const syllable_t kEndings[] = {{"ing", 10}, {"ed", 10},   {"ute", 10}, {"ance", 10}, {"ey", 10},   {"ation", 10},
                               {"ous", 10}, {"ent", 10},  {"ate", 10}, {"ible", 10}, {"age", 10},  {"ity", 10},
                               {"ist", 10}, {"ism", 10},  {"ime", 10}, {"ic", 10},   {"ant", 10},  {"etry", 10},
                               {"ious", 10}, {"ative", 10}, {"er", 10}, {"ize", 10}, {"able", 10}, {"itude", 10}};

struct syllableTable_t {
    const syllable_t *entries;
    int32_t count;
};

// The position here is the table number that RMG_AppendSyllable and RMG_MakeSeedWord use, so the
// order is fixed.
const syllableTable_t kTables[] = {
    {kConsonants, int32_t(std::size(kConsonants))}, {kClusters, int32_t(std::size(kClusters))},
    {kVowels, int32_t(std::size(kVowels))},         {kVowelPairs, int32_t(std::size(kVowelPairs))},
    {kEndings, int32_t(std::size(kEndings))},
};

const char *ChooseSyllable(int32_t table) {
    const syllableTable_t &t = kTables[std::clamp(table, 0, 4)];
    int32_t total = 0;
    for (int32_t i = 0; i < t.count; ++i) {
        total += t.entries[i].weight;
    }
    int32_t r = Util_RandomIntRange(0, total - 1);
    int32_t i = 0;
    // Walks the weights until the draw is used up. Among the vowels a draw of 25 passes "a" (15
    // left) and "e" (5 left) and picks "i". The bound on i makes the last entry take whatever
    // remains.
    while (i < t.count - 1 && t.entries[i].weight < r) {
        r -= t.entries[i].weight;
        ++i;
    }
    return t.entries[i].text;
}

void Append(char *word, const char *text) {
    const size_t have = strlen(word), add = strlen(text);
    // A syllable that does not fit with its terminator is dropped whole, so the word is never cut
    // or left unterminated.
    if (have + add < size_t(RMG_SEED_WORD_SIZE)) {
        memcpy(word + have, text, add + 1);
    }
}

}  // namespace

void RMG_AppendSyllable(int32_t table, char *word) {
    Append(word, ChooseSyllable(table));
}

uint32_t RMG_HashSeedWord(const char *word) {
    uint32_t h = 0;
    for (const char *c = word; *c; ++c) {
        // Each letter counts from 'a' = 0, and unsigned arithmetic wraps by definition. "ba" goes
        // 0, 1, then 1 ^ 16 = 17. Leading 'a's leave the hash at 0, as does an empty word.
        // Changing this gives every known seed word a different seed.
        h = h ^ (h * 16u + uint32_t(uint8_t(*c)) - 97u) ^ (h >> 28);
    }
    return h;
}

// Alternates consonant and vowel turns up to a random length, adds an ending to about half the
// words and returns the hash of the result. The buffer must hold RMG_SEED_WORD_SIZE bytes, and
// that size must allow 9 letters and a terminator, or the loop could never reach its target.
uint32_t RMG_MakeSeedWord(char *buffer) {
    buffer[0] = 0;
    int32_t target = Util_RandomIntRange(4, 9);
    const int32_t a = Util_RandomIntRange(0, 100);
    const char *ending = nullptr;
    if (Util_RandomIntRange(0, 100) < 55) {
        ending = ChooseSyllable(4);
        // Makes room for the ending within the target length. The target may fall to zero or
        // below, and a word due to start with a vowel is then the ending alone.
        target -= int32_t(strlen(ending));
    }
    bool vowelNext = a < 20;
    int32_t pairCounter = -1, clusterCounter = -1;
    // Stops only when a vowel would be next, so the word so far ends in a consonant. Every entry
    // of the endings table starts with a vowel and therefore joins on cleanly.
    while (!(int32_t(strlen(buffer)) >= target && vowelNext)) {
        const int32_t f = Util_RandomIntRange(0, 100);
        if (vowelNext) {
            if (f < pairCounter) {
                RMG_AppendSyllable(3, buffer);
                pairCounter = -1;
            } else {
                RMG_AppendSyllable(2, buffer);
                pairCounter += 10;
            }
        } else {
            if (f < clusterCounter) {
                RMG_AppendSyllable(1, buffer);
                clusterCounter = -1;
            } else {
                RMG_AppendSyllable(0, buffer);
                // At -1 a cluster is impossible, so a word never opens with one. Each single
                // consonant raises the limit, to 44, 89 and 134, so after three in a row a cluster
                // is certain. Vowel pairs work alike but grow by 10, and so stay rarer.
                clusterCounter += 45;
            }
        }
        vowelNext = !vowelNext;
    }
    if (ending) {
        Append(buffer, ending);
    }
    return RMG_HashSeedWord(buffer);
}
