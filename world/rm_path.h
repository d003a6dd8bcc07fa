// Random mission paths: a coarse grid of nodes over the landscape, a tree of
// paths grown through it depth first, location names given to nodes by their
// depth in that tree and their number of paths, and an optional river over
// the grid's corner points. Paths and river steps become path objects of the
// random terrain generator, which carves them into the ground.
//
// Limits: a grid has 1 to RMG_MAX_GRID_SIDE cells on each side (larger or
// smaller values from a mission file are clamped with a warning).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/shared.h"

struct cmLandscape_t;
struct randomTerrain_t;
struct textGroup_t;

constexpr int32_t RMG_MAX_GRID_SIDE = 32;

// Directions 0..7, clockwise from up (row - 1).
constexpr int32_t RMG_DIRECTIONS = 8;
constexpr int32_t rmgColumnStep[RMG_DIRECTIONS] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int32_t rmgRowStep[RMG_DIRECTIONS] = {-1, -1, 0, 1, 1, 1, 0, -1};
inline int32_t RMG_Opposite(int32_t d) {
    return d < 4 ? d + 4 : d - 4;
}

struct rmgLocation_t {
    std::string name;
    int32_t minDepth = 0, maxDepth = 0;
    int32_t minPaths = 0, maxPaths = 0;
    uint8_t used = 0;
};

struct rmgPathCell_t {
    std::string location;  // empty until a location names the cell
    vec3_t position = {0, 0, 0};  // unit coordinates, z 0
    int32_t paths[RMG_DIRECTIONS] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t flattenHeight = -1;  // drawn on first use
};

struct rmgWall_t {
    uint32_t border = 0;    // bit d: no neighbour in direction d
    uint32_t open = 0xFF;   // 0xFF: untouched; bit d cleared when a path leaves that way
};

// Where a path number runs, kept for every path number: the generator holds
// only the first 30, and point queries on the others follow the straight line.
struct rmgPathLine_t {
    float start[2], end[2];
};

struct rmgPathManager_t {
    int32_t columns = 0, rows = 0;
    std::vector<rmgLocation_t> locations;  // creation order
    std::vector<rmgPathCell_t> cells;      // cell (c, r) at c + r * columns
    std::vector<rmgWall_t> walls;          // one per point of the grid in use
    int32_t pathCount = 0;
    int32_t firstRiverPath = 0, riverPathCount = 0;
    int32_t maxDepth = 0;
    int32_t depth = 0;
    uint8_t backupPathDone = 0;
    int32_t pathPoints = 10;
    float pathMinWidth = 0.02f, pathMaxWidth = 0.04f, pathDepth = 0.3f, pathDeviation = 0.03f, pathBreadth = 5.0f;
    int32_t riverMaxDepth = 5, riverPoints = 10;
    float riverMinWidth = 0.01f, riverMaxWidth = 0.02f, riverDepth = 1.0f, riverDeviation = 0.01f,
          riverBreadth = 7.0f;
    std::string bridge;
    float riverPoint[2] = {0, 0};
    std::vector<rmgPathLine_t> lines;  // by path number
    randomTerrain_t *terrain = nullptr;
    cmLandscape_t *landscape = nullptr;
    // The mission's symmetry and backup-path setting while paths grow.
    int32_t symmetric = 0, backupPath = 0;
};

void RMG_PathManagerInit(rmgPathManager_t *pm, cmLandscape_t *land, randomTerrain_t *terrain);

// The "nodes" section: the grid, then one location per child group.
void RMG_ParseNodes(rmgPathManager_t *pm, const textGroup_t *section);
void RMG_CreateNodeGrid(rmgPathManager_t *pm, int32_t columns, int32_t rows);
void RMG_CreateLocation(rmgPathManager_t *pm, const char *name, int32_t minDepth, int32_t maxDepth, int32_t minPaths,
                        int32_t maxPaths);
rmgPathCell_t *RMG_Cell(rmgPathManager_t *pm, int32_t column, int32_t row);
// The last cell that the location name names (ignoring case); null for none
// and for the empty name.
rmgPathCell_t *RMG_FindCell(rmgPathManager_t *pm, const char *name);

// The "paths" section: parameters, then growth from the start cell of the
// mission's side (0 draws one of eight border cells).
void RMG_ParsePaths(rmgPathManager_t *pm, const textGroup_t *section, int32_t symmetric, int32_t backupPath);
void RMG_StartPaths(rmgPathManager_t *pm, int32_t side);
// The "rivers" section; true when a river was grown.
bool RMG_ParseRivers(rmgPathManager_t *pm, const textGroup_t *section);
void RMG_StartRiver(rmgPathManager_t *pm);

// Unit point (x, y) at fraction t along a path number.
void RMG_PathPoint(rmgPathManager_t *pm, int32_t path, float t, float out[2]);
// World position of a unit position, per axis.
void RMG_UnitToWorld(const cmLandscape_t *land, const vec3_t unit, vec3_t out);

// The position an instance's "origin" group names: a node or a random point
// in a rectangle, in unit coordinates, with the look-at point and the
// flatten height. False (position at the origin) without a group.
bool RMG_NodePosition(rmgPathManager_t *pm, const textGroup_t *origin, vec3_t position, vec3_t lookAt,
                      int32_t *flattenHeight);
