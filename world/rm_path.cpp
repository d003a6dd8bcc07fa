// Random mission nodes, locations, paths and rivers.
#include "world/rm_path.h"

#include <algorithm>
#include <cmath>

#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "world/cm_terrain.h"
#include "world/cm_terrain_random.h"
#include "world/rm_terrain_area.h"
#include "world/rm_text.h"

namespace {

// Grid sides index arrays directly, so a bad value is brought into 1..RMG_MAX_GRID_SIDE with a
// warning rather than rejected: a file that asks for 0 columns gets 1.
int32_t ClampSide(int32_t value, const char *key) {
    if (value >= 1 && value <= RMG_MAX_GRID_SIDE) {
        return value;
    }
    const int32_t clamped = std::clamp(value, 1, RMG_MAX_GRID_SIDE);
    Com_PrintMessage("WARNING: RMG nodes %s %d is out of range; using %d\n", key, value, clamped);
    return clamped;
}

// Every point of a width x height grid untouched, with its border bits.
void RMG_ResetWalls(rmgPathManager_t *pm, int32_t width, int32_t height) {
    // The previous grid is discarded whole, whatever its size, because cell paths and rivers share
    // this one array.
    pm->walls.assign(size_t(width) * size_t(height), rmgWall_t{});
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t c = 0; c < width; ++c) {
            // Directions run clockwise from bit 0, which is row - 1, through bit 2 (column + 1)
            // and bit 4 (row + 1) to bit 7. A set border bit means a step that way leaves the
            // grid: cell (0, 0) of a 3 x 3 grid gets bits 0, 1, 5, 6 and 7, leaving only 2, 3 and
            // 4.
            uint32_t &border = pm->walls[size_t(c + r * width)].border;
            if (c == 0) {
                border |= (1u << 5) | (1u << 6) | (1u << 7);
            }
            if (c == width - 1) {
                border |= (1u << 1) | (1u << 2) | (1u << 3);
            }
            if (r == 0) {
                border |= (1u << 0) | (1u << 1) | (1u << 7);
            }
            if (r == height - 1) {
                border |= (1u << 3) | (1u << 4) | (1u << 5);
            }
        }
    }
}

// Flattens the ground of a path's or a river's node.
void RMG_MarkFlatten(rmgPathManager_t *pm, const float unit[2], float width, float depth) {
    cmLandscape_t *land = pm->landscape;
    const vec3_t u = {unit[0], unit[1], 0};
    rmgTerrainArea_t area;
    RMG_UnitToWorld(land, u, area.position);
    area.position[2] = 0;
    // The width is a fraction of the landscape's x extent: .05 on a landscape 20000 units across
    // gives a radius of 1000.
    area.radius = std::fabs(land->maxs[0] - land->mins[0]) * width;
    // Depth goes from a 0..1 fraction to the 0..255 height scale, so the default path depth of .31
    // becomes 79.
    CM_TerrainFlattenCircle(land, &area, RMG_ToInt(depth * 255), false, true, true);
}

// Path object n, remembered as a line whatever the generator takes.
void RMG_AddPath(rmgPathManager_t *pm, int32_t n, const float from[2], const float to[2], bool river) {
    // Stored before the terrain test, so RMG_PathPoint still has a straight line to fall back on
    // when there is no generator or it gives no point for this path.
    if (pm->lines.size() <= size_t(n)) {
        pm->lines.resize(size_t(n) + 1);
    }
    pm->lines[size_t(n)] = {{from[0], from[1]}, {to[0], to[1]}};
    if (!pm->terrain) {
        return;
    }
    if (river) {
        CM_RandomTerrainCreatePath(pm->terrain, n, -1, false, pm->riverPoints, from[0], from[1], to[0], to[1],
                                   pm->riverMinWidth, pm->riverMaxWidth, pm->riverDepth, pm->riverDeviation,
                                   pm->riverBreadth);
    } else {
        CM_RandomTerrainCreatePath(pm->terrain, n, -1, false, pm->pathPoints, from[0], from[1], to[0], to[1],
                                   pm->pathMinWidth, pm->pathMaxWidth, pm->pathDepth, pm->pathDeviation,
                                   pm->pathBreadth);
    }
}

// The deepest unused location that fits the cell names it (the later one on
// equal depth); growth then stops above the deepest location still unused.
void RMG_AssignLocation(rmgPathManager_t *pm, rmgPathCell_t *cell) {
    if (!cell->location.empty()) {
        return;
    }
    // The number of directions that hold a path. The parser's default of one path minimum and
    // maximum therefore fits only cells where a single path ends.
    int32_t paths = 0;
    for (int32_t p : cell->paths) {
        paths += p != -1 ? 1 : 0;
    }
    rmgLocation_t *best = nullptr;
    for (rmgLocation_t &loc : pm->locations) {
        if (loc.used || pm->depth < loc.minDepth || pm->depth > loc.maxDepth || paths < loc.minPaths ||
            paths > loc.maxPaths) {
            continue;
        }
        if (!best || loc.maxDepth >= best->maxDepth) {
            best = &loc;
        }
    }
    if (!best) {
        return;
    }
    cell->location = best->name;
    best->used = 1;
    // With every location used this stays at -1, which ends the loops of all RMG_GrowPaths calls
    // still on the stack. If locations with maximum depths 5 and 3 exist and the first is used,
    // growth continues only up to depth 3.
    pm->maxDepth = -1;
    for (const rmgLocation_t &loc : pm->locations) {
        if (!loc.used) {
            pm->maxDepth = std::max(pm->maxDepth, loc.maxDepth);
        }
    }
}

// Grows a tree of paths depth first from one cell: each step enters an untouched neighbour, links
// both cells with a new path number and recurses. Cells are named on the way back, after
// everything beyond them has grown, so the far ends get their pick of the locations first.
void RMG_GrowPaths(rmgPathManager_t *pm, int32_t c, int32_t r) {
    cmLandscape_t *land = pm->landscape;
    const int32_t d0 = CM_TerrainRandomInt(land, 0, 7);
    ++pm->depth;
    const int32_t here = c + r * pm->columns;
    // The limit is read again on each turn because a deeper call may have named a cell and lowered
    // maxDepth. Starting from depth 0 with a limit of 5, the fifth step is the last and reaches a
    // cell at depth 5.
    for (int32_t i = 0; i < RMG_DIRECTIONS && pm->depth <= pm->maxDepth; ++i) {
        const int32_t d = (d0 + i) % RMG_DIRECTIONS;
        // This test must come before the neighbour's index is computed, as nothing else keeps nc
        // and nr inside the grid.
        if (pm->walls[size_t(here)].border & (1u << d)) {
            continue;
        }
        const int32_t nc = c + rmgColumnStep[d], nr = r + rmgRowStep[d];
        const int32_t there = nc + nr * pm->columns;
        // Any cleared bit means a path already touches that cell. Skipping it keeps the growth
        // free of loops and makes the recursion end.
        if (pm->walls[size_t(there)].open != 0xFF) {
            continue;
        }
        // Both sides are cleared before recursing; otherwise the deeper call would see this cell
        // as untouched and could step back into it.
        pm->walls[size_t(here)].open &= ~(1u << d);
        pm->walls[size_t(there)].open &= ~(1u << RMG_Opposite(d));
        const int32_t n = pm->pathCount++;
        rmgPathCell_t &cell = pm->cells[size_t(here)];
        rmgPathCell_t &next = pm->cells[size_t(there)];
        cell.paths[d] = n;
        next.paths[RMG_Opposite(d)] = n;
        RMG_AddPath(pm, n, cell.position, next.position, false);
        RMG_MarkFlatten(pm, cell.position, pm->pathMaxWidth, pm->pathDepth);
        RMG_GrowPaths(pm, nc, nr);
    }
    // Back to the depth at which this cell was entered, which is what RMG_AssignLocation compares
    // with the location limits.
    --pm->depth;
    // The flag lets this happen once, in the first call to finish its loop, which is the end of
    // the first branch grown.
    if (!pm->backupPathDone && pm->symmetric && pm->backupPath) {
        // One extra path in a symmetric mission, towards the mirrored cell.
        pm->backupPathDone = 1;
        const int32_t mc = pm->columns - 1 - c, mr = pm->rows - 1 - r;
        // The sign of the distance to the mirrored cell picks the direction slot, even if that
        // cell is several steps away. From (0, 2) in a 3 x 3 grid the mirror is (2, 0), so dx is
        // 1, dy is -1 and d becomes 1. Both are 0 only in the exact centre, which is its own
        // mirror and gets no path.
        const int32_t dx = (pm->columns - 1 - 2 * c > 0) - (pm->columns - 1 - 2 * c < 0);
        const int32_t dy = (pm->rows - 1 - 2 * r > 0) - (pm->rows - 1 - 2 * r < 0);
        if (dx || dy) {
            int32_t d = 0;
            while (rmgColumnStep[d] != dx || rmgRowStep[d] != dy) {
                ++d;
            }
            const int32_t there = mc + mr * pm->columns;
            pm->walls[size_t(here)].open &= ~(1u << d);
            pm->walls[size_t(there)].open &= ~(1u << RMG_Opposite(d));
            const int32_t n = pm->pathCount++;
            pm->cells[size_t(here)].paths[d] = n;
            pm->cells[size_t(there)].paths[RMG_Opposite(d)] = n;
            RMG_AddPath(pm, n, pm->cells[size_t(here)].position, pm->cells[size_t(there)].position, false);
        }
    }
    // Comes after the extra path so that it counts towards the location's path limits.
    RMG_AssignLocation(pm, &pm->cells[size_t(here)]);
}

// River steps run on the corner grid and never branch: the depth only grows.
void RMG_GrowRiver(rmgPathManager_t *pm, int32_t c, int32_t r) {
    cmLandscape_t *land = pm->landscape;
    // Corners number one more than cells along each side, so indices here use this width and must
    // not be mixed with those of pm->cells.
    const int32_t width = pm->columns + 1;
    const int32_t d0 = CM_TerrainRandomInt(land, 0, 7);
    ++pm->depth;
    const int32_t here = c + r * width;
    // Stepping by two keeps the parity of d0, so one call tries either the four straight
    // directions or the four diagonal ones: a start of 3 gives 3, 5, 7 and 1. The depth is not
    // lowered on return, so it counts all steps taken and the callers' loops end once the limit is
    // passed; only a dead end before that lets a caller try another direction.
    for (int32_t i = 0; i < RMG_DIRECTIONS && pm->depth <= pm->maxDepth; i += 2) {
        const int32_t d = (d0 + i) % RMG_DIRECTIONS;
        if (pm->walls[size_t(here)].border & (1u << d)) {
            continue;
        }
        const int32_t nc = c + rmgColumnStep[d], nr = r + rmgRowStep[d];
        const int32_t there = nc + nr * width;
        if (pm->walls[size_t(there)].open != 0xFF) {
            continue;
        }
        pm->walls[size_t(here)].open &= ~(1u << d);
        pm->walls[size_t(there)].open &= ~(1u << RMG_Opposite(d));
        const int32_t n = pm->pathCount++;
        // Spreads the corners evenly inside the unit square. With 3 columns they fall at .2, .4,
        // .6 and .8, on either side of the unjittered node columns at .25, .5 and .75.
        pm->riverPoint[0] = float(c + 1) / float(pm->columns + 2);
        pm->riverPoint[1] = float(r + 1) / float(pm->rows + 2);
        RMG_AddPath(pm, n, pm->riverPoint, pm->riverPoint, true);
        RMG_MarkFlatten(pm, pm->riverPoint, pm->riverMinWidth, pm->riverDepth);
        RMG_GrowRiver(pm, nc, nr);
    }
}

}  // namespace

// Must run before the other calls, which draw their random numbers from the landscape. The terrain
// may be null: paths are then kept only as lines.
void RMG_PathManagerInit(rmgPathManager_t *pm, cmLandscape_t *land, randomTerrain_t *terrain) {
    *pm = rmgPathManager_t{};
    pm->landscape = land;
    pm->terrain = terrain;
}

// Linear on each axis and not clamped: with bounds of -1000 and 1000, .25 gives -500.
void RMG_UnitToWorld(const cmLandscape_t *land, const vec3_t unit, vec3_t out) {
    for (int axis = 0; axis < 3; ++axis) {
        out[axis] = land->mins[axis] + (land->maxs[axis] - land->mins[axis]) * unit[axis];
    }
}

void RMG_ParseNodes(rmgPathManager_t *pm, const textGroup_t *section) {
    const int32_t columns = ClampSide(RMG_Int(section, "x_cells", "3"), "x_cells");
    const int32_t rows = ClampSide(RMG_Int(section, "y_cells", "3"), "y_cells");
    // The grid comes first and the locations after it; they are only candidates until
    // RMG_GrowPaths hands them to cells.
    RMG_CreateNodeGrid(pm, columns, rows);
    for (const textGroup_t *child = section ? section->children : nullptr; child; child = child->next) {
        RMG_CreateLocation(pm, child->name, RMG_ToInt(RMG_Float(child, "min_depth", "0")),
                           RMG_ToInt(RMG_Float(child, "max_depth", "5")), RMG_Int(child, "min_paths", "1"),
                           RMG_Int(child, "max_paths", "1"));
    }
}

void RMG_CreateNodeGrid(rmgPathManager_t *pm, int32_t columns, int32_t rows) {
    columns = std::clamp(columns, 1, RMG_MAX_GRID_SIDE);
    rows = std::clamp(rows, 1, RMG_MAX_GRID_SIDE);
    pm->cells.clear();
    pm->columns = columns;
    pm->rows = rows;
    pm->cells.resize(size_t(columns) * size_t(rows));
    cmLandscape_t *land = pm->landscape;
    // Columns are the outer loop although cells are stored row by row. Swapping the loops would
    // give the cells different numbers from the same random sequence, and so another layout.
    for (int32_t c = 0; c < columns; ++c) {
        for (int32_t r = 0; r < rows; ++r) {
            rmgPathCell_t &cell = pm->cells[size_t(c + r * columns)];
            // The jitter is a fifth of the spacing either way, so neighbours cannot swap places or
            // meet: with 3 columns the first lies in .2 to .3 and the second in .45 to .55.
            const float u = float(c + 1) / float(columns + 1), du = 0.2f / float(columns + 1);
            cell.position[0] = CM_TerrainRandomFloat(land, u - du, u + du);
            const float v = float(r + 1) / float(rows + 1), dv = 0.2f / float(rows + 1);
            cell.position[1] = CM_TerrainRandomFloat(land, v - dv, v + dv);
            cell.position[2] = 0;
        }
    }
    RMG_ResetWalls(pm, columns, rows);
}

void RMG_CreateLocation(rmgPathManager_t *pm, const char *name, int32_t minDepth, int32_t maxDepth, int32_t minPaths,
                        int32_t maxPaths) {
    if (maxPaths < minPaths) {
        Com_PrintMessage("[CreateLocation()] ERROR : max_paths < min_paths :: set max_paths = min_paths\n");
        maxPaths = minPaths;
    }
    if (maxDepth < minDepth) {
        Com_PrintMessage("[CreateLocation()] ERROR : max_depth < min_depth :: set max_depth = min_depth\n");
        maxDepth = minDepth;
    }
    // A name already known, in any letter case, gets its limits replaced instead of a second
    // entry, so one name cannot be given out twice.
    for (rmgLocation_t &loc : pm->locations) {
        if (!Util_CompareNoCase(loc.name.c_str(), name)) {
            loc.minDepth = minDepth;
            loc.maxDepth = maxDepth;
            loc.minPaths = minPaths;
            loc.maxPaths = maxPaths;
            return;
        }
    }
    pm->locations.push_back({name, minDepth, maxDepth, minPaths, maxPaths, 0});
    // The deepest location decides how far the paths may grow.
    pm->maxDepth = std::max(pm->maxDepth, maxDepth);
}

// Null outside the grid. The pointer goes stale when RMG_CreateNodeGrid rebuilds the cells.
rmgPathCell_t *RMG_Cell(rmgPathManager_t *pm, int32_t column, int32_t row) {
    if (column < 0 || column >= pm->columns || row < 0 || row >= pm->rows) {
        return nullptr;
    }
    return &pm->cells[size_t(column + row * pm->columns)];
}

rmgPathCell_t *RMG_FindCell(rmgPathManager_t *pm, const char *name) {
    // Cells without a location have an empty name, so an empty search would otherwise match one of
    // them.
    if (!name || !name[0]) {
        return nullptr;
    }
    rmgPathCell_t *found = nullptr;
    for (rmgPathCell_t &cell : pm->cells) {
        if (!Util_CompareNoCase(cell.location.c_str(), name)) {
            // The search goes on after a match, so the last cell with the name wins.
            found = &cell;
        }
    }
    return found;
}

void RMG_ParsePaths(rmgPathManager_t *pm, const textGroup_t *section, int32_t symmetric, int32_t backupPath) {
    pm->pathPoints = RMG_Int(section, "points", "10");
    pm->pathDepth = RMG_Float(section, "depth", ".31");
    pm->pathDeviation = RMG_Float(section, "deviation", ".025");
    pm->pathBreadth = RMG_Float(section, "breadth", "5");
    pm->pathMinWidth = RMG_Float(section, "minwidth", ".03");
    pm->pathMaxWidth = RMG_Float(section, "maxwidth", ".05");
    pm->symmetric = symmetric;
    pm->backupPath = backupPath;
    // Growth starts at once and reads these settings, so they must all be stored by now, and the
    // node grid and its locations must already exist.
    RMG_StartPaths(pm, symmetric);
}

void RMG_StartPaths(rmgPathManager_t *pm, int32_t side) {
    if (pm->cells.empty()) {
        return;  // no grid: nothing to grow on
    }
    const int32_t w = pm->columns, h = pm->rows;
    int32_t c, r;
    // The two symmetric halves start in opposite corners: last column of the first row for 1,
    // first column of the last row for 2. Any other value starts at a random corner or side
    // middle.
    if (side == 1) {
        c = w - 1;
        r = 0;
    } else if (side == 2) {
        c = 0;
        r = h - 1;
    } else {
        const int32_t starts[8][2] = {{w / 2, 0},     {w - 1, 0},     {w - 1, h / 2}, {w - 1, h - 1},
                                      {w / 2, h - 1}, {0, h - 1},     {0, h / 2},     {0, 0}};
        const int32_t pick = CM_TerrainRandomInt(pm->landscape, 0, 7);
        c = starts[pick][0];
        r = starts[pick][1];
    }
    RMG_GrowPaths(pm, c, r);
}

// Returns true when the depth is below 1 and a river was started. The default depth of 1 means no
// river.
bool RMG_ParseRivers(rmgPathManager_t *pm, const textGroup_t *section) {
    pm->riverMaxDepth = RMG_Int(section, "maxpathdepth", "5");
    pm->riverPoints = RMG_Int(section, "points", "10");
    pm->riverDepth = RMG_Float(section, "depth", "1");
    pm->riverDeviation = RMG_Float(section, "deviation", ".03");
    pm->riverBreadth = RMG_Float(section, "breadth", "7");
    pm->riverMinWidth = RMG_Float(section, "minwidth", ".01");
    pm->riverMaxWidth = RMG_Float(section, "maxwidth", ".03");
    pm->bridge = RMG_Text(section, "bridge", "");
    if (pm->riverDepth < 1) {
        RMG_StartRiver(pm);
        return true;
    }
    return false;
}

void RMG_StartRiver(rmgPathManager_t *pm) {
    if (pm->riverDepth == 1 || pm->cells.empty()) {
        return;
    }
    // Replaces the limit left by the locations; the river has its own budget of steps.
    pm->maxDepth = pm->riverMaxDepth;
    pm->depth = 0;
    const int32_t w = pm->columns, h = pm->rows;
    // These are corner indices, so w and h themselves are valid here, unlike in RMG_StartPaths.
    const int32_t starts[8][2] = {{w / 2, 0}, {w, 0}, {w, h / 2}, {w, h}, {w / 2, h}, {0, h}, {0, h / 2}, {0, 0}};
    const int32_t pick = CM_TerrainRandomInt(pm->landscape, 0, 7);
    // This wipes the walls of the cell grid, so paths have to be grown before rivers. Their
    // results survive in the cells and lines.
    RMG_ResetWalls(pm, w + 1, h + 1);
    // River paths continue the numbering of the cell paths and form one block: after 7 paths, a
    // river of 4 steps gets numbers 7 to 10, with a first of 7 and a count of 4.
    pm->firstRiverPath = pm->pathCount;
    RMG_GrowRiver(pm, starts[pick][0], starts[pick][1]);
    pm->riverPathCount = pm->pathCount - pm->firstRiverPath;
}

void RMG_PathPoint(rmgPathManager_t *pm, int32_t path, float t, float out[2]) {
    float position[4], direction[2];
    if (pm->terrain && CM_RandomTerrainPathPoint(pm->terrain, path, t, position, direction)) {
        out[0] = position[0];
        out[1] = position[1];
        return;
    }
    // Beyond the generator's slots (or a path it refused): the straight line.
    if (path >= 0 && size_t(path) < pm->lines.size()) {
        const rmgPathLine_t &line = pm->lines[size_t(path)];
        out[0] = line.start[0] + t * (line.end[0] - line.start[0]);
        out[1] = line.start[1] + t * (line.end[1] - line.start[1]);
        return;
    }
    // An unknown path yields the middle of the map, so callers need no failure check.
    out[0] = out[1] = 0.5f;
}

// Gives a position and a point to face in unit coordinates, from the named node or else from a
// random spot in a box. Only a null origin returns false, with both vectors cleared.
bool RMG_NodePosition(rmgPathManager_t *pm, const textGroup_t *origin, vec3_t position, vec3_t lookAt,
                      int32_t *flattenHeight) {
    *flattenHeight = 66;
    if (!origin) {
        Util_VectorClear(position);
        Util_VectorClear(lookAt);
        return false;
    }
    cmLandscape_t *land = pm->landscape;
    if (rmgPathCell_t *cell = RMG_FindCell(pm, RMG_Text(origin, "node", ""))) {
        // -1 marks a height not yet chosen. It is drawn once, as 40 plus 0 to 40, and kept, so
        // everything placed at this node is flattened to the same level.
        if (cell->flattenHeight == -1) {
            cell->flattenHeight = 40 + CM_TerrainRandomInt(land, 0, 40);
        }
        *flattenHeight = cell->flattenHeight;
        Util_VectorAssign(cell->position, position);
        // A node without paths keeps this, so the point to face equals the position and gives no
        // direction.
        Util_VectorAssign(cell->position, lookAt);
        // Starting at a random direction varies which path is faced when the node has several.
        const int32_t d0 = CM_TerrainRandomInt(land, 0, 7);
        for (int32_t i = 0; i < RMG_DIRECTIONS; ++i) {
            const int32_t path = cell->paths[(d0 + i) % RMG_DIRECTIONS];
            if (path != -1) {
                float point[2];
                // A tenth along the path from its start. For the node where the path ends, this
                // point lies near the other end, which still faces it along the path.
                RMG_PathPoint(pm, path, 0.1f, point);
                Util_VectorSet(lookAt, point[0], point[1], 0);
                break;
            }
        }
        return true;
    }
    // Also reached when the node name is absent or matches no cell. The defaults keep a tenth of
    // the map free at each edge.
    const float left = RMG_Float(origin, "left", ".1"), top = RMG_Float(origin, "top", ".1");
    const float right = RMG_Float(origin, "right", ".9"), bottom = RMG_Float(origin, "bottom", ".9");
    const float x = CM_TerrainRandomFloat(land, left, right);
    const float y = CM_TerrainRandomFloat(land, top, bottom);
    Util_VectorSet(position, x, y, 0);
    Util_VectorSet(lookAt, x, y, 0);
    return true;
}
