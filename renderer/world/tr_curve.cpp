// Curved patches: a patch's quadratic Bezier control grid is subdivided into
// a grid surface of at most 65 x 65 vertices, with an LOD error per inner row
// and column that the back end compares with its tolerance to drop rows and
// columns at a distance. Grids of one LOD group (same LOD origin and radius)
// are then stitched, rows and columns being inserted wherever one grid's edge
// has a vertex that its neighbour's edge lacks, and the LOD errors of shared
// edge vertices are made equal, so that no crack opens between them.
//
// [SECTION] vertices and grids
// [SECTION] subdivision
// [SECTION] inserting rows and columns
// [SECTION] stitching
// [SECTION] shared LOD errors
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/zone.h"
#include "renderer/tr_local.h"
#include "renderer/world/tr_world.h"

#include <cmath>
#include <cstring>

namespace {

// The working grid of subdivision and insertion: row j, column i is
// workGrid[j][i]. Map loading runs on the main thread only.
mapVertex_t workGrid[MAX_GRID_SIZE][MAX_GRID_SIZE];
// R_PatchToGrid fills these tables while it measures segments, with 999 marking a column or row to
// be removed. The insertion functions refill them from the old grid, so entry i always has to move
// together with working column or row i.
float workErrors[2][MAX_GRID_SIZE];  // [0] per column, [1] per row

// Two positions coincide when no axis differs by more than 0.1.
bool PointsCoincide(const float a[3], const float b[3]) {
    return std::fabs(a[0] - b[0]) <= 0.1f && std::fabs(a[1] - b[1]) <= 0.1f && std::fabs(a[2] - b[2]) <= 0.1f;
}

// An edge segment is degenerate when its ends are closer than 0.01 on every axis.
bool SegmentDegenerate(const float a[3], const float b[3]) {
    return std::fabs(a[0] - b[0]) < 0.01f && std::fabs(a[1] - b[1]) < 0.01f && std::fabs(a[2] - b[2]) < 0.01f;
}

// The first 32-bit word of a surface's data is its type, which is what makes the cast valid.
// Surfaces without data or of another type give nullptr. Stitching replaces grids, so look the
// pointer up again after any insertion.
gridSurface_t *GridOf(worldMap_t *world, int32_t surfaceNum) {
    int32_t *data = world->surfaces[surfaceNum].data;
    return data && *data == SF_GRID ? reinterpret_cast<gridSurface_t *>(data) : nullptr;
}

// The comparison is exact, so one group's origin and radius have to be copied from grid to grid;
// recomputing them could differ in the last bit and split the group.
bool SameLodGroup(const gridSurface_t *a, const gridSurface_t *b) {
    return a->lodRadius == b->lodRadius && a->lodOrigin[0] == b->lodOrigin[0] &&
           a->lodOrigin[1] == b->lodOrigin[1] && a->lodOrigin[2] == b->lodOrigin[2];
}

}  // namespace

// [SECTION] vertices and grids

void R_AverageVertices(const mapVertex_t &a, const mapVertex_t &b, mapVertex_t &out) {
    // The result is built in a local first, so out may be the same vertex as a or b.
    mapVertex_t v;
    for (int k = 0; k < 3; ++k) {
        v.xyz[k] = 0.5f * (a.xyz[k] + b.xyz[k]);
        v.normal[k] = 0.5f * (a.normal[k] + b.normal[k]);
    }
    for (int k = 0; k < 2; ++k) {
        v.st[k] = 0.5f * (a.st[k] + b.st[k]);
        for (int s = 0; s < 4; ++s) {
            v.lightmap[s][k] = 0.5f * (a.lightmap[s][k] + b.lightmap[s][k]);
        }
    }
    for (int s = 0; s < 4; ++s) {
        for (int c = 0; c < 4; ++c) {
            // The bytes are added as int, so nothing overflows: 255 and 254 give 509, then 254.
            v.colour[s][c] = uint8_t((a.colour[s][c] + b.colour[s][c]) >> 1);
        }
    }
    out = v;
}

namespace {

// Transposes the working grid's width x height corner in place.
void R_TransposeGrid(int32_t width, int32_t height) {
    // The swap covers the square of the larger side, so a 3 x 5 corner exchanges 5 x 5 cells and
    // stale cells outside the corner move along. The caller has to exchange its own width and
    // height afterwards.
    const int32_t size = width > height ? width : height;
    for (int32_t i = 0; i < size; ++i) {
        for (int32_t j = i + 1; j < size; ++j) {
            const mapVertex_t t = workGrid[j][i];
            workGrid[j][i] = workGrid[i][j];
            workGrid[i][j] = t;
        }
    }
}

// The first neighbour at a non-zero distance along each of eight directions
// gives a direction vector; the normal is the sum of the cross products of
// consecutive directions that both have one.
void R_ComputeGridNormals(int32_t width, int32_t height) {
    static const int neighbours[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    // The grid counts as closed in this direction only if its first and last columns lie within
    // one unit of each other in every row. A single row further apart turns wrapping off.
    bool wrapWidth = true;
    for (int32_t j = 0; j < height && wrapWidth; ++j) {
        wrapWidth = Util_VectorDistanceSquared(workGrid[j][0].xyz, workGrid[j][width - 1].xyz) <= 1.0f;
    }
    bool wrapHeight = true;
    for (int32_t i = 0; i < width && wrapHeight; ++i) {
        wrapHeight = Util_VectorDistanceSquared(workGrid[0][i].xyz, workGrid[height - 1][i].xyz) <= 1.0f;
    }
    for (int32_t i = 0; i < width; ++i) {
        for (int32_t j = 0; j < height; ++j) {
            mapVertex_t &v = workGrid[j][i];
            vec3_t around[8];
            bool good[8];
            for (int k = 0; k < 8; ++k) {
                good[k] = false;
                Util_VectorClear(around[k]);
                // A neighbour in the same place gives no direction, so the search goes up to three
                // steps out to get past coincident vertices. Leaving the grid ends the search for
                // this direction.
                for (int step = 1; step <= 3; ++step) {
                    int32_t x = i + neighbours[k][0] * step;
                    int32_t y = j + neighbours[k][1] * step;
                    if (wrapWidth) {
                        // The last column repeats the first on a closed grid, so wrapping skips
                        // the duplicate: with width 5, x = -1 becomes 3 and x = 5 becomes 1. A
                        // narrow grid can still end up outside, as width 3 turns x = -3 into -1,
                        // and the range test below catches that.
                        x = x < 0 ? x + width - 1 : x >= width ? x - width + 1 : x;
                    }
                    if (wrapHeight) {
                        y = y < 0 ? y + height - 1 : y >= height ? y - height + 1 : y;
                    }
                    if (x < 0 || x >= width || y < 0 || y >= height) {
                        break;
                    }
                    vec3_t delta;
                    Util_VectorSub(workGrid[y][x].xyz, v.xyz, delta);
                    if (Util_NormalizeInPlace(delta) == 0.0f) {
                        continue;
                    }
                    Util_VectorAssign(delta, around[k]);
                    good[k] = true;
                    break;
                }
            }
            vec3_t sum = {0, 0, 0};
            for (int k = 0; k < 8; ++k) {
                // The mask pairs direction 7 with direction 0. A corner of an open grid has at
                // most three directions, hence at most two cross products to sum.
                if (!good[k] || !good[(k + 1) & 7]) {
                    continue;
                }
                vec3_t normal;
                Util_VectorCross(around[(k + 1) & 7], around[k], normal);
                if (Util_NormalizeInPlace(normal) == 0.0f) {
                    continue;
                }
                Util_VectorSum(sum, normal, sum);
            }
            // Only positions are read and only normals written, so working in place does not make
            // one vertex's result depend on another's.
            Util_NormalizeCopy(sum, v.normal);
        }
    }
}

// A new grid from the working grid and error tables.
gridSurface_t *GridFromWork(int32_t width, int32_t height) {
    // Working rows are MAX_GRID_SIZE vertices apart, while a grid's rows are width apart, so they
    // are packed here before the copy. The buffer is static because of its size, which makes this
    // function non-reentrant, like the working grid itself.
    static mapVertex_t rows[MAX_GRID_SIZE * MAX_GRID_SIZE];
    for (int32_t j = 0; j < height; ++j) {
        memcpy(&rows[j * width], workGrid[j], sizeof(mapVertex_t) * size_t(width));
    }
    return R_BuildGridSurface(width, height, rows, workErrors[0], workErrors[1]);
}

// The grid that replaces `old`, built from the working grid with the old
// grid's LOD group; the old grid is freed.
gridSurface_t *ReplaceFromWork(gridSurface_t *old, int32_t width, int32_t height) {
    // Averaged normals do not fit the moved edge vertex, so all normals are computed afresh from
    // the new positions.
    R_ComputeGridNormals(width, height);
    // The origin and radius are saved before the old grid is freed and put back after the build,
    // because R_BuildGridSurface derives its own from the new bounds. Without this the grid would
    // drop out of its LOD group and SameLodGroup would no longer match it with its neighbours.
    float lodOrigin[3];
    Util_VectorAssign(old->lodOrigin, lodOrigin);
    const float lodRadius = old->lodRadius;
    R_FreeGridSurface(old);
    gridSurface_t *made = GridFromWork(width, height);
    Util_VectorAssign(lodOrigin, made->lodOrigin);
    made->lodRadius = lodRadius;
    return made;
}

}  // namespace

// Header and vertices share one zone block, with verts pointing just past the header, and the two
// error tables are blocks of their own. The inputs are copied, so the caller keeps its arrays. The
// LOD origin and radius start as the grid's own centre and radius; a caller that wants grids
// grouped has to overwrite them with common values.
gridSurface_t *R_BuildGridSurface(int32_t width, int32_t height, const mapVertex_t *verts, const float *widthErrors,
                                  const float *heightErrors) {
    const int32_t bytes = int32_t(sizeof(gridSurface_t) + sizeof(mapVertex_t) * size_t(width) * size_t(height));
    auto *grid = static_cast<gridSurface_t *>(ri.Z_Malloc(bytes, TAG_GRIDMESH, true));
    grid->verts = reinterpret_cast<mapVertex_t *>(grid + 1);
    memcpy(grid->verts, verts, sizeof(mapVertex_t) * size_t(width) * size_t(height));
    grid->widthLodError = static_cast<float *>(ri.Z_Malloc(int32_t(sizeof(float)) * width, TAG_GRIDMESH, false));
    memcpy(grid->widthLodError, widthErrors, sizeof(float) * size_t(width));
    grid->heightLodError = static_cast<float *>(ri.Z_Malloc(int32_t(sizeof(float)) * height, TAG_GRIDMESH, false));
    memcpy(grid->heightLodError, heightErrors, sizeof(float) * size_t(height));
    grid->width = width;
    grid->height = height;
    grid->surfaceType = SF_GRID;
    Util_BoundsReset(grid->meshBounds[0], grid->meshBounds[1]);
    for (int32_t i = 0; i < width * height; ++i) {
        Util_BoundsExtend(verts[i].xyz, grid->meshBounds[0], grid->meshBounds[1]);
    }
    for (int k = 0; k < 3; ++k) {
        grid->localOrigin[k] = 0.5f * (grid->meshBounds[0][k] + grid->meshBounds[1][k]);
    }
    grid->meshRadius = Util_VectorDistance(grid->localOrigin, grid->meshBounds[0]);
    Util_VectorAssign(grid->localOrigin, grid->lodOrigin);
    grid->lodRadius = grid->meshRadius;
    return grid;
}

// The vertices go with the header's block, so they need no call of their own. The error tables are
// freed first because their pointers are in the header. It takes zone grids only, not those that
// R_MoveGridsToHunk has moved.
void R_FreeGridSurface(gridSurface_t *grid) {
    ri.Z_Free(grid->widthLodError);
    ri.Z_Free(grid->heightLodError);
    ri.Z_Free(grid);
}

// [SECTION] subdivision

gridSurface_t *R_PatchToGrid(int32_t width, int32_t height, const mapVertex_t *points) {
    for (int32_t j = 0; j < height; ++j) {
        for (int32_t i = 0; i < width; ++i) {
            workGrid[j][i] = points[j * width + i];
        }
    }
    // Entries that subdivision does not write stay 0, among them those of the outer columns and
    // rows, which are neither removed nor measured.
    memset(workErrors, 0, sizeof(workErrors));
    const float subdivisions = ri.Cvar_Get("r_subdivisions", "4", 0, 0, 0)->value;

    // Each pass splits along the width and then transposes, so the second pass splits the original
    // height with the same code. After two transpositions the grid has its first orientation
    // again, with column errors in table 0 and row errors in table 1.
    for (int dir = 0; dir < 2; ++dir) {
        for (int32_t j = 0; j + 2 < width; j += 2) {
            // The largest distance, over the rows, between the curve's middle
            // point and the straight line between the segment's ends.
            float maxLen = 0;
            for (int32_t i = 0; i < height; ++i) {
                const float *a = workGrid[i][j].xyz, *b = workGrid[i][j + 1].xyz, *c = workGrid[i][j + 2].xyz;
                vec3_t midpoint, direction, toMid, along;
                for (int k = 0; k < 3; ++k) {
                    // This is the quadratic curve at its halfway parameter. With ends (0,0) and
                    // (16,0) and control point (8,16) it gives (8,8); removing the part along the
                    // chord leaves (0,8), a distance of 8.
                    midpoint[k] = (a[k] + 2 * b[k] + c[k]) * 0.25f;
                }
                Util_VectorSub(c, a, direction);
                Util_NormalizeInPlace(direction);
                Util_VectorSub(midpoint, a, toMid);
                Util_VectorScaled(direction, Util_VectorDot(toMid, direction), along);
                Util_VectorSub(toMid, along, toMid);
                const float len = Util_VectorLength(toMid);
                maxLen = len > maxLen ? len : maxLen;
            }
            if (maxLen < 0.1f) {
                workErrors[dir][j + 1] = 999;  // straight: the column can go
                continue;
            }
            // The cap keeps the split within the working grid. At the default setting of 4, a
            // distance of exactly 4 is accepted with error 0.25, while 8 is split. Measured
            // distances here are at least 0.1, so the error is at most about 10 and cannot be
            // mistaken for the 999 mark.
            if (width + 2 > MAX_GRID_SIZE || maxLen <= subdivisions) {
                workErrors[dir][j + 1] = 1.0f / maxLen;
                continue;
            }
            workErrors[dir][j + 2] = 1.0f / maxLen;
            width += 2;
            for (int32_t i = 0; i < height; ++i) {
                mapVertex_t prev, next, mid;
                // Splitting at the halfway parameter gives two quadratic segments that trace the
                // same curve. Ends (0,0) and (16,0) with control point (8,16) yield (4,8), (8,8)
                // and (12,8); the first half then deviates by only about 1.41 and is accepted at a
                // setting of 4.
                R_AverageVertices(workGrid[i][j], workGrid[i][j + 1], prev);
                R_AverageVertices(workGrid[i][j + 1], workGrid[i][j + 2], next);
                R_AverageVertices(prev, next, mid);
                // Copying runs from the right so that no cell is overwritten before it is read. It
                // stops at j + 4, which receives the segment's old end; for width 3 and j = 0 only
                // column 2 moves, to column 4. The three new vertices were computed beforehand
                // because their slots hold the old control point and end.
                for (int32_t k = width - 1; k > j + 3; --k) {
                    workGrid[i][k] = workGrid[i][k - 2];
                }
                workGrid[i][j + 1] = prev;
                workGrid[i][j + 2] = mid;
                workGrid[i][j + 3] = next;
            }
            j -= 2;  // the same segment again, now half as long
        }
        R_TransposeGrid(width, height);
        const int32_t t = width;
        width = height;
        height = t;
    }

    // The approximating points onto the curve, down the columns, then along the rows.
    for (int32_t i = 0; i < width; ++i) {
        for (int32_t j = 1; j < height; j += 2) {
            mapVertex_t prev, next;
            R_AverageVertices(workGrid[j][i], workGrid[j + 1][i], prev);
            R_AverageVertices(workGrid[j][i], workGrid[j - 1][i], next);
            R_AverageVertices(prev, next, workGrid[j][i]);
        }
    }
    for (int32_t j = 0; j < height; ++j) {
        for (int32_t i = 1; i < width; i += 2) {
            mapVertex_t prev, next;
            R_AverageVertices(workGrid[j][i], workGrid[j][i + 1], prev);
            R_AverageVertices(workGrid[j][i], workGrid[j][i - 1], next);
            R_AverageVertices(prev, next, workGrid[j][i]);
        }
    }

    // Straight columns and rows go.
    for (int32_t i = 1; i < width - 1; ++i) {
        if (workErrors[0][i] != 999) {
            continue;
        }
        for (int32_t k = i + 1; k < width; ++k) {
            for (int32_t j = 0; j < height; ++j) {
                workGrid[j][k - 1] = workGrid[j][k];
            }
            workErrors[0][k - 1] = workErrors[0][k];
        }
        --width;
    }
    for (int32_t j = 1; j < height - 1; ++j) {
        if (workErrors[1][j] != 999) {
            continue;
        }
        for (int32_t k = j + 1; k < height; ++k) {
            for (int32_t i = 0; i < width; ++i) {
                workGrid[k - 1][i] = workGrid[k][i];
            }
            workErrors[1][k - 1] = workErrors[1][k];
        }
        --height;
    }

    // Wider than high makes longer strips; the surface looks the same.
    if (height > width) {
        R_TransposeGrid(width, height);
        float copy[2][MAX_GRID_SIZE];
        memcpy(copy, workErrors, sizeof(copy));
        for (int32_t i = 0; i < width; ++i) {
            workErrors[1][i] = copy[0][i];
        }
        for (int32_t i = 0; i < height; ++i) {
            workErrors[0][i] = copy[1][height - 1 - i];
        }
        const int32_t t = width;
        width = height;
        height = t;
        for (int32_t j = 0; j < height; ++j) {
            // Stopping at half the width swaps each pair once; the middle column of an odd width
            // stays where it is.
            for (int32_t i = 0; i < width / 2; ++i) {
                const mapVertex_t v = workGrid[j][i];
                workGrid[j][i] = workGrid[j][width - 1 - i];
                workGrid[j][width - 1 - i] = v;
            }
        }
    }

    R_ComputeGridNormals(width, height);
    return GridFromWork(width, height);
}

// [SECTION] inserting rows and columns

gridSurface_t *R_GridAddColumn(gridSurface_t *grid, int32_t column, int32_t row, const float point[3], float error) {
    const int32_t width = grid->width + 1, height = grid->height;
    if (width > MAX_GRID_SIZE || column < 1 || column >= width) {
        return nullptr;
    }
    int32_t old = 0;
    for (int32_t i = 0; i < width; ++i) {
        if (i == column) {
            for (int32_t j = 0; j < height; ++j) {
                // At the inserted column the old columns i - 1 and i are its two neighbours, so
                // both must exist; R_StitchSegment ensures this by passing l + 1 with l below the
                // old width - 1. Only the given row takes the exact point. The other rows get the
                // average, which lies on the existing straight line and leaves their shape alone.
                R_AverageVertices(grid->verts[j * grid->width + i - 1], grid->verts[j * grid->width + i],
                                  workGrid[j][i]);
                if (j == row) {
                    Util_VectorAssign(point, workGrid[j][i].xyz);
                }
            }
            workErrors[0][i] = error;
            continue;
        }
        // The index old lags one behind i after the insertion, so errors and vertices to the right
        // shift together by one.
        workErrors[0][i] = grid->widthLodError[old];
        for (int32_t j = 0; j < height; ++j) {
            workGrid[j][i] = grid->verts[j * grid->width + old];
        }
        ++old;
    }
    for (int32_t j = 0; j < height; ++j) {
        workErrors[1][j] = grid->heightLodError[j];
    }
    return ReplaceFromWork(grid, width, height);
}

// This is R_GridAddColumn turned by a quarter, with the same ownership: success frees the old
// grid, and nullptr leaves it as it was. A full grid is refused before any work is done.
gridSurface_t *R_GridAddRow(gridSurface_t *grid, int32_t row, int32_t column, const float point[3], float error) {
    const int32_t width = grid->width, height = grid->height + 1;
    if (height > MAX_GRID_SIZE || row < 1 || row >= height) {
        return nullptr;
    }
    int32_t old = 0;
    for (int32_t j = 0; j < height; ++j) {
        if (j == row) {
            for (int32_t i = 0; i < width; ++i) {
                R_AverageVertices(grid->verts[(j - 1) * width + i], grid->verts[j * width + i], workGrid[j][i]);
                if (i == column) {
                    Util_VectorAssign(point, workGrid[j][i].xyz);
                }
            }
            workErrors[1][j] = error;
            continue;
        }
        workErrors[1][j] = grid->heightLodError[old];
        for (int32_t i = 0; i < width; ++i) {
            workGrid[j][i] = grid->verts[old * width + i];
        }
        ++old;
    }
    for (int32_t i = 0; i < width; ++i) {
        workErrors[0][i] = grid->widthLodError[i];
    }
    return ReplaceFromWork(grid, width, height);
}

// [SECTION] stitching

namespace {

// Whether two interior points of the row at `offset` coincide.
bool R_WidthPointsMerged(const gridSurface_t *grid, int32_t offset) {
    // The ends are left out, so a closed edge whose first and last vertices meet does not count as
    // merged. Callers skip merged edges, where a position would not identify a single row or
    // column.
    for (int32_t i = 1; i < grid->width - 1; ++i) {
        for (int32_t j = i + 1; j < grid->width - 1; ++j) {
            if (PointsCoincide(grid->verts[i + offset].xyz, grid->verts[j + offset].xyz)) {
                return true;
            }
        }
    }
    return false;
}

// Whether two interior points of the column at `offset` coincide.
bool R_HeightPointsMerged(const gridSurface_t *grid, int32_t offset) {
    for (int32_t i = 1; i < grid->height - 1; ++i) {
        for (int32_t j = i + 1; j < grid->height - 1; ++j) {
            if (PointsCoincide(grid->verts[grid->width * i + offset].xyz,
                               grid->verts[grid->width * j + offset].xyz)) {
                return true;
            }
        }
    }
    return false;
}

// One edge segment of grid 1: its two ends and the middle vertex that grid 2
// may lack, with the middle's LOD error.
struct edgeSegment_t {
    const float *start;
    const float *end;
    const float *middle;
    float error;
};

// Tries the segment against grid 2's top and bottom rows, then its first and
// last columns; inserts the middle and returns true at the first match.
bool R_StitchSegment(worldMap_t *world, int32_t grid2Num, const edgeSegment_t &seg) {
    gridSurface_t *grid2 = GridOf(world, grid2Num);
    // Rows are searched for a place to add a column, so this half is skipped once the width is
    // full; the height may still have room in the half below.
    for (int m = 0; m < 2 && grid2->width < MAX_GRID_SIZE; ++m) {
        const int32_t offset2 = m ? (grid2->height - 1) * grid2->width : 0;
        for (int32_t l = 0; l < grid2->width - 1; ++l) {
            const float *a = grid2->verts[l + offset2].xyz, *b = grid2->verts[l + 1 + offset2].xyz;
            // Start and end have to match in this order, so an edge running the other way is found
            // only by the backward passes of R_StitchGridPair.
            if (!PointsCoincide(seg.start, a) || !PointsCoincide(seg.end, b) || SegmentDegenerate(a, b)) {
                continue;
            }
            float middle[3];
            // The segment points into grid 1, which is the same grid as grid 2 when a grid is
            // stitched to itself. The copy does not depend on either grid's memory.
            Util_VectorAssign(seg.middle, middle);
            gridSurface_t *made = R_GridAddColumn(grid2, l + 1, m ? grid2->height - 1 : 0, middle, seg.error);
            if (!made) {
                return false;
            }
            // Clearing the flag makes R_StitchAllGrids visit this grid again, since its new vertex
            // may now be missing from its own neighbours.
            made->lodStitched = 0;
            world->surfaces[grid2Num].data = R_SurfaceData(made);
            return true;
        }
    }
    for (int m = 0; m < 2 && grid2->height < MAX_GRID_SIZE; ++m) {
        const int32_t offset2 = m ? grid2->width - 1 : 0;
        for (int32_t l = 0; l < grid2->height - 1; ++l) {
            const float *a = grid2->verts[grid2->width * l + offset2].xyz;
            const float *b = grid2->verts[grid2->width * (l + 1) + offset2].xyz;
            if (!PointsCoincide(seg.start, a) || !PointsCoincide(seg.end, b) || SegmentDegenerate(a, b)) {
                continue;
            }
            float middle[3];
            Util_VectorAssign(seg.middle, middle);
            gridSurface_t *made = R_GridAddRow(grid2, l + 1, m ? grid2->width - 1 : 0, middle, seg.error);
            if (!made) {
                return false;
            }
            made->lodStitched = 0;
            world->surfaces[grid2Num].data = R_SurfaceData(made);
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns 1 after the first insertion, because the grid behind the segment pointers may have been
// replaced by then. Callers repeat the call until it returns 0.
int32_t R_StitchGridPair(int32_t gridIndex1, int32_t gridIndex2, worldMap_t *world) {
    const gridSurface_t *g1 = GridOf(world, gridIndex1);
    if (!g1 || !GridOf(world, gridIndex2)) {
        return 0;
    }
    // Rows of grid 1 forwards, its columns forwards, then both backwards.
    for (int pass = 0; pass < 4; ++pass) {
        const bool rows = (pass & 1) == 0;
        const bool backwards = pass >= 2;
        for (int n = 0; n < 2; ++n) {
            g1 = GridOf(world, gridIndex1);
            const int32_t length = rows ? g1->width : g1->height;
            const int32_t stride = rows ? 1 : g1->width;
            const int32_t offset1 = rows ? (n ? (g1->height - 1) * g1->width : 0) : (n ? g1->width - 1 : 0);
            if (rows ? R_WidthPointsMerged(g1, offset1) : R_HeightPointsMerged(g1, offset1)) {
                continue;
            }
            const float *errors = rows ? g1->widthLodError : g1->heightLodError;
            if (!backwards) {
                // Steps of two treat every other vertex as the middle: width 5 gives the segments
                // 0-1-2 and 2-3-4. An edge of only two vertices has no middle and gives none.
                for (int32_t k = 0; k < length - 2; k += 2) {
                    const edgeSegment_t seg{g1->verts[stride * k + offset1].xyz,
                                            g1->verts[stride * (k + 2) + offset1].xyz,
                                            g1->verts[stride * (k + 1) + offset1].xyz, errors[k + 1]};
                    if (R_StitchSegment(world, gridIndex2, seg)) {
                        return 1;
                    }
                }
            } else {
                // The same edge is walked from its far end, so width 5 gives 4-3-2 and 2-1-0, to
                // match a grid 2 edge stored in the opposite direction.
                for (int32_t k = length - 1; k > 1; k -= 2) {
                    const edgeSegment_t seg{g1->verts[stride * k + offset1].xyz,
                                            g1->verts[stride * (k - 2) + offset1].xyz,
                                            g1->verts[stride * (k - 1) + offset1].xyz, errors[k - 1]};
                    if (R_StitchSegment(world, gridIndex2, seg)) {
                        return 1;
                    }
                }
            }
        }
    }
    return 0;
}

int32_t R_StitchGridAgainstAll(int32_t gridIndex, worldMap_t *world) {
    int32_t stitches = 0;
    for (int32_t j = 0; j < world->numSurfaces; ++j) {
        // Grid 1 is looked up again each time: a stitch into itself replaces it.
        const gridSurface_t *g1 = GridOf(world, gridIndex);
        const gridSurface_t *g2 = GridOf(world, j);
        if (!g1 || !g2 || !SameLodGroup(g1, g2)) {
            continue;
        }
        // This ends because each stitch adds a column or row to the grid at j, and both its
        // dimensions are capped at MAX_GRID_SIZE.
        while (R_StitchGridPair(gridIndex, j, world)) {
            ++stitches;
        }
    }
    return stitches;
}

int32_t R_StitchAllGrids(worldMap_t *world) {
    int32_t stitches = 0;
    bool stitched;
    do {
        stitched = false;
        for (int32_t i = 0; i < world->numSurfaces; ++i) {
            gridSurface_t *grid = GridOf(world, i);
            if (!grid || grid->lodStitched) {
                continue;
            }
            // The flag is set before stitching so that an insertion into this very grid, which
            // clears the flag on its replacement, is not lost. The sweeps repeat until one finds
            // no unflagged grid, and grid is not used after the call because it may have been
            // freed.
            grid->lodStitched = 1;
            stitched = true;
            stitches += R_StitchGridAgainstAll(i, world);
        }
    } while (stitched);
    return stitches;
}

// [SECTION] shared LOD errors

namespace {

// Copies grid 1's error of each interior vertex of one of its edges to the
// coinciding interior vertices of grid 2's edges.
bool ShareEdgeErrors(const gridSurface_t *g1, int32_t stride1, int32_t length1, int32_t offset1,
                     const float *errors1, gridSurface_t *g2) {
    bool touched = false;
    // Corners are skipped; only interior vertices have errors to share. An error belongs to a
    // whole column or row, so writing it also changes the opposite edge of grid 2, which is why
    // the caller must carry the change on to grid 2's neighbours.
    for (int32_t k = 1; k < length1 - 1; ++k) {
        const float *v1 = g1->verts[stride1 * k + offset1].xyz;
        for (int m = 0; m < 2; ++m) {
            const int32_t offset2 = m ? (g2->height - 1) * g2->width : 0;
            if (R_WidthPointsMerged(g2, offset2)) {
                continue;
            }
            for (int32_t l = 1; l < g2->width - 1; ++l) {
                if (PointsCoincide(v1, g2->verts[l + offset2].xyz)) {
                    g2->widthLodError[l] = errors1[k];
                    touched = true;
                }
            }
        }
        for (int m = 0; m < 2; ++m) {
            const int32_t offset2 = m ? g2->width - 1 : 0;
            if (R_HeightPointsMerged(g2, offset2)) {
                continue;
            }
            for (int32_t l = 1; l < g2->height - 1; ++l) {
                if (PointsCoincide(v1, g2->verts[g2->width * l + offset2].xyz)) {
                    g2->heightLodError[l] = errors1[k];
                    touched = true;
                }
            }
        }
    }
    return touched;
}

void R_ShareGridLodErrors_r(int32_t start, const gridSurface_t *g1, worldMap_t *world) {
    for (int32_t j = start; j < world->numSurfaces; ++j) {
        gridSurface_t *g2 = GridOf(world, j);
        // A grid marked 2 has its final errors and is not written again. As each grid is marked
        // before recursing into it, the recursion ends and goes no deeper than the number of
        // grids.
        if (!g2 || g2->lodFixed == 2 || !SameLodGroup(g1, g2)) {
            continue;
        }
        bool touched = false;
        for (int n = 0; n < 2; ++n) {
            const int32_t offset1 = n ? (g1->height - 1) * g1->width : 0;
            if (!R_WidthPointsMerged(g1, offset1)) {
                touched |= ShareEdgeErrors(g1, 1, g1->width, offset1, g1->widthLodError, g2);
            }
        }
        for (int n = 0; n < 2; ++n) {
            const int32_t offset1 = n ? g1->width - 1 : 0;
            if (!R_HeightPointsMerged(g1, offset1)) {
                touched |= ShareEdgeErrors(g1, g1->width, g1->height, offset1, g1->heightLodError, g2);
            }
        }
        if (touched) {
            g2->lodFixed = 2;
            // Grid 2 now passes on its own errors, including those just received, so they travel
            // through a chain of touching grids even where the first and last share no vertex.
            R_ShareGridLodErrors_r(start, g2, world);
        }
    }
}

}  // namespace

void R_ShareAllGridLodErrors(worldMap_t *world) {
    for (int32_t i = 0; i < world->numSurfaces; ++i) {
        gridSurface_t *grid = GridOf(world, i);
        if (!grid || grid->lodFixed) {
            continue;
        }
        grid->lodFixed = 2;
        // Starting at i + 1 misses nothing: each grid before i was marked on its own turn or by an
        // earlier recursion.
        R_ShareGridLodErrors_r(i + 1, grid, world);
    }
}

// Run this after stitching is finished. Insertion frees the old grid through R_FreeGridSurface,
// which hands it to the zone allocator, and that must not receive hunk memory.
void R_MoveGridsToHunk(worldMap_t *world) {
    for (int32_t i = 0; i < world->numSurfaces; ++i) {
        gridSurface_t *grid = GridOf(world, i);
        if (!grid) {
            continue;
        }
        const size_t vertBytes = sizeof(mapVertex_t) * size_t(grid->width) * size_t(grid->height);
        auto *moved = static_cast<gridSurface_t *>(ri.Hunk_Alloc(int32_t(sizeof(gridSurface_t) + vertBytes), h_low));
        *moved = *grid;
        // The header copy still points at the zone blocks, so all three pointers are redirected to
        // hunk memory, and the contents copied, before the old grid is freed. LOD group, bounds
        // and flags carry over with the header.
        moved->verts = reinterpret_cast<mapVertex_t *>(moved + 1);
        memcpy(moved->verts, grid->verts, vertBytes);
        moved->widthLodError = static_cast<float *>(ri.Hunk_Alloc(int32_t(sizeof(float)) * grid->width, h_low));
        memcpy(moved->widthLodError, grid->widthLodError, sizeof(float) * size_t(grid->width));
        moved->heightLodError = static_cast<float *>(ri.Hunk_Alloc(int32_t(sizeof(float)) * grid->height, h_low));
        memcpy(moved->heightLodError, grid->heightLodError, sizeof(float) * size_t(grid->height));
        R_FreeGridSurface(grid);
        world->surfaces[i].data = R_SurfaceData(moved);
    }
}
