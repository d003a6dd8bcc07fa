/*
 * Checks on small grids how the path manager places cells, grows paths between them and names the
 * cells after locations. The base fixture supplies a landscape and the manager is tied to it; a
 * test then creates the grid, adds locations, sets options and lets RMG_StartPaths grow, in that
 * order, before it reads back cells, walls and lines. Where values are random, a second generator
 * repeats the draws, so the tests pin the order of the draws as well as their ranges. Settings
 * that come from files are built as group text, parsed, and handed over as parsed groups.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "tests/support/console_capture.h"
#include "tests/world/rm_fixture.h"
#include "world/rm_path.h"

namespace {

class PathTest : public RandomMissionTest {
protected:
    void SetUp() override {
        RandomMissionTest::SetUp();
        // The base SetUp must run first, because the manager is tied to the landscape and
        // generator that it leaves in land.
        RMG_PathManagerInit(&pm, land, land->randomTerrain);
    }
    // A location for every depth and path count.
    void AnyLocations(int count) {
        // Depth 0 to 99 and 0 to 8 paths fit whatever cell the small grids can grow, so a cell can
        // go unnamed just by running out of locations.
        for (int i = 0; i < count; ++i) {
            RMG_CreateLocation(&pm, ("loc" + std::to_string(i)).c_str(), 0, 99, 0, 8);
        }
    }
    // (column, row) of a cell.
    std::pair<int, int> Where(const rmgPathCell_t *cell) const {
        // Cells are stored row by row, so the distance from the first cell gives both numbers:
        // index 6 with 3 columns is (0, 2). The pointer must point into pm.cells.
        const int index = int(cell - pm.cells.data());
        return {index % pm.columns, index / pm.columns};
    }
    rmgPathManager_t pm;
};

}  // namespace

TEST_F(PathTest, GridCellsAreDrawnColumnByColumnAroundTheirGridPoints) {
    // Each draw moves the generator on, so ref has to draw in the grid's own order: columns
    // outside, rows inside, x before y.
    rmgLcg_t ref = Reference();
    RMG_CreateNodeGrid(&pm, 3, 2);
    ASSERT_EQ(pm.cells.size(), 6u);
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 2; ++r) {
            // Grid points split the unit square evenly and a cell strays by a fifth of the
            // spacing. With 3 columns, column 0 has u = 0.25 and du = 0.05, so x lies between 0.2
            // and 0.3.
            const float u = float(c + 1) / 4, du = 0.2f / 4, v = float(r + 1) / 3, dv = 0.2f / 3;
            const float x = ref.Float(u - du, u + du), y = ref.Float(v - dv, v + dv);
            const rmgPathCell_t *cell = RMG_Cell(&pm, c, r);
            EXPECT_FLOAT_EQ(cell->position[0], x) << c << "," << r;
            EXPECT_FLOAT_EQ(cell->position[1], y) << c << "," << r;
            EXPECT_EQ(cell->flattenHeight, -1);
        }
    }
    // Border bits: d set where the cell has no neighbour in direction d.
    struct {
        // The bits go round the cell: 7, 0 and 1 lead to the row before, 1 to 3 to the next
        // column, 3 to 5 to the next row, 5 to 7 to the column before. Corner (0, 0) lacks the
        // first and last group, bits 0, 1, 5, 6 and 7, which is 0xE3.
        int c, r;
        uint32_t border;
    } cases[] = {{0, 0, 0xE3}, {1, 0, 0x83}, {2, 0, 0x8F}, {0, 1, 0xF8}, {1, 1, 0x38}, {2, 1, 0x3E}};
    for (const auto &k : cases) {
        EXPECT_EQ(pm.walls[size_t(k.c + k.r * 3)].border, k.border) << k.c << "," << k.r;
        EXPECT_EQ(pm.walls[size_t(k.c + k.r * 3)].open, 0xFFu);
    }
}

TEST_F(PathTest, ASingleCellGrowsNothingAndTakesOnlyALocationForDepthAndPathsZero) {
    // The one cell has depth 0 and no paths. "needs_a_path" asks for at least one path and
    // "deeper" for depth 1 or more, which leaves "alone".
    RMG_CreateNodeGrid(&pm, 1, 1);
    EXPECT_EQ(pm.walls[0].border, 0xFFu);
    RMG_CreateLocation(&pm, "needs_a_path", 0, 5, 1, 4);
    RMG_CreateLocation(&pm, "deeper", 1, 5, 0, 4);
    RMG_CreateLocation(&pm, "alone", 0, 0, 0, 0);
    RMG_StartPaths(&pm, 0);
    EXPECT_EQ(pm.pathCount, 0);
    EXPECT_EQ(pm.cells[0].location, "alone");
    EXPECT_EQ(pm.maxDepth, 5) << "the deepest location still unused";
}

TEST_F(PathTest, OnEqualDepthTheLaterLocationNamesTheCell) {
    RMG_CreateNodeGrid(&pm, 1, 1);
    RMG_CreateLocation(&pm, "first", 0, 5, 0, 8);
    RMG_CreateLocation(&pm, "second", 0, 5, 0, 8);
    RMG_StartPaths(&pm, 0);
    EXPECT_EQ(pm.cells[0].location, "second");
    // The used mark goes to the location that gave its name, so the other one stays free for a
    // later cell.
    EXPECT_TRUE(pm.locations[1].used);
    EXPECT_FALSE(pm.locations[0].used);
}

TEST_F(PathTest, SymmetricSidesStartInOppositeCornersAndTheStartCellHasDepthZero) {
    for (int side : {1, 2}) {
        // Both sides start from a fresh manager, so that used locations and grown paths of side 1
        // do not reach side 2.
        RMG_PathManagerInit(&pm, land, land->randomTerrain);
        RMG_CreateNodeGrid(&pm, 3, 3);
        RMG_CreateLocation(&pm, "origin", 0, 0, 0, 8);
        RMG_CreateLocation(&pm, "far", 1, 9, 0, 8);
        RMG_StartPaths(&pm, side);
        const rmgPathCell_t *origin = RMG_FindCell(&pm, "ORIGIN");
        ASSERT_NE(origin, nullptr) << side;
        // The two corners mirror each other with column and row swapped: (2, 0) and (0, 2).
        EXPECT_EQ(Where(origin), side == 1 ? std::make_pair(2, 0) : std::make_pair(0, 2)) << side;
        // Once "far" named a cell only depth 0 remained, which ended the growth.
        EXPECT_NE(RMG_FindCell(&pm, "far"), nullptr);
        EXPECT_EQ(pm.maxDepth, -1);
    }
    EXPECT_EQ(RMG_FindCell(&pm, ""), nullptr) << "the empty name names no cell";
}

TEST_F(PathTest, PathsFormATreeOfNeighboursWithMatchingWallsAndNumbers) {
    for (uint32_t seed : {1u, 2u, 3u, 99u}) {
        CM_TerrainSetSeed(land, seed);
        RMG_PathManagerInit(&pm, land, land->randomTerrain);
        RMG_CreateNodeGrid(&pm, 4, 4);
        AnyLocations(16);
        RMG_StartPaths(&pm, 0);
        // Each path number appears on exactly two cells, in opposite directions, one step apart.
        std::map<int, std::vector<std::pair<int, int>>> ends;  // path -> (cell index, direction)
        // A set, because a cell with several paths must count once in the tree check below.
        std::set<int> touched;
        for (int i = 0; i < 16; ++i) {
            for (int d = 0; d < 8; ++d) {
                if (const int p = pm.cells[size_t(i)].paths[d]; p != -1) {
                    ends[p].push_back({i, d});
                    touched.insert(i);
                    EXPECT_EQ(pm.walls[size_t(i)].open & (1u << d), 0u) << "the wall of a path is open";
                }
            }
        }
        EXPECT_EQ(int(ends.size()), pm.pathCount) << seed;
        // A tree has one edge fewer than it has nodes. With no path at all the set would be empty
        // and the expected count -1, so each seed here must grow at least one path.
        EXPECT_EQ(pm.pathCount, int(touched.size()) - 1) << seed << ": a tree over the cells it reached";
        for (const auto &[p, e] : ends) {
            ASSERT_EQ(e.size(), 2u) << p;
            EXPECT_EQ(e[1].second, RMG_Opposite(e[0].second)) << p;
            const int c = e[0].first % 4, r = e[0].first / 4;
            // The second end must be one step from the first. From cell 5, which is (1, 1),
            // direction 0 goes to the row before, so the other end is cell 1.
            EXPECT_EQ(e[1].first, c + rmgColumnStep[e[0].second] + (r + rmgRowStep[e[0].second]) * 4) << p;
            // Sixteen cells in a tree have at most 15 paths, so p stays inside the generator's
            // slots.
            EXPECT_NE(land->randomTerrain->paths[p], nullptr) << p;
        }
        // Every cell the growth reached has a name; the locations were enough.
        for (int i : touched) {
            EXPECT_FALSE(pm.cells[size_t(i)].location.empty()) << i;
        }
    }
}

TEST_F(PathTest, ABackupPathJoinsTheFirstLeafToItsMirroredCell) {
    RMG_CreateNodeGrid(&pm, 3, 3);
    AnyLocations(9);
    // Both switches have to be set before RMG_StartPaths, which grows the paths and adds the
    // backup path in the same call.
    pm.symmetric = 1;
    pm.backupPath = 1;
    RMG_StartPaths(&pm, 1);
    EXPECT_TRUE(pm.backupPathDone);
    int jumps = 0;
    for (int p = 0; p < pm.pathCount; ++p) {
        const rmgPathLine_t &line = pm.lines[size_t(p)];
        // Cells of a 3 x 3 grid stray by at most 0.05 from points 0.25 apart, so neighbours differ
        // by at most 0.35 on either axis and stay under the 0.4 limit.
        const float dx = std::fabs(line.end[0] - line.start[0]), dy = std::fabs(line.end[1] - line.start[1]);
        // Neighbouring cells lie about a quarter apart; the mirror jump is longer.
        jumps += (dx > 0.4f || dy > 0.4f) ? 1 : 0;
    }
    EXPECT_EQ(jumps, 1);
}

TEST_F(PathTest, CellCountsFromTheFileAreClampedWithAWarning) {
    textParser_t parser;
    TextParser_Construct(&parser);
    const std::string text = rmgGroupText_t("nodes").set("x_cells", "100000").set("y_cells", "-5").text();
    // The cursor points into text, so text is a named string that outlives the parse.
    const char *cursor = text.c_str();
    TextParser_Parse(&parser, &cursor, true, false);
    // The capture has to be in place before the parse of the nodes, whose warnings are checked
    // below.
    PrintCapture capture;
    RMG_ParseNodes(&pm, parser.root.children);
    EXPECT_EQ(pm.columns, RMG_MAX_GRID_SIDE);
    EXPECT_EQ(pm.rows, 1);
    // The clamped sides also size the grid: the largest side times one row.
    EXPECT_EQ(pm.cells.size(), size_t(RMG_MAX_GRID_SIDE));
    EXPECT_NE(capture.text().find("x_cells 100000"), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find("y_cells -5"), std::string::npos) << capture.text();
    TextParser_Destruct(&parser);
}

TEST_F(PathTest, LocationsRepairInvertedRangesAndUpdateByName) {
    PrintCapture capture;
    // The arguments are least and greatest depth, then least and greatest paths. Depth 4 to 2
    // becomes 4 to 4, and paths 3 to 1 become 3 to 3: the lower bound wins.
    RMG_CreateLocation(&pm, "Tower", 4, 2, 3, 1);
    EXPECT_NE(capture.text().find("[CreateLocation()] ERROR : max_paths < min_paths :: set max_paths = min_paths\n"),
              std::string::npos);
    EXPECT_NE(capture.text().find("[CreateLocation()] ERROR : max_depth < min_depth :: set max_depth = min_depth\n"),
              std::string::npos);
    ASSERT_EQ(pm.locations.size(), 1u);
    EXPECT_EQ(pm.locations[0].maxDepth, 4);
    EXPECT_EQ(pm.locations[0].maxPaths, 3);
    RMG_CreateLocation(&pm, "tower", 1, 9, 0, 2);
    ASSERT_EQ(pm.locations.size(), 1u) << "the same name, whatever its case";
    EXPECT_EQ(pm.locations[0].maxDepth, 9);
    EXPECT_EQ(pm.maxDepth, 4) << "an update leaves the growth limit";
}

TEST_F(PathTest, RiversGrowOnlyBelowDepthOneAndNeverBranch) {
    RMG_CreateNodeGrid(&pm, 3, 3);
    textParser_t parser;
    TextParser_Construct(&parser);
    // Two groups in one text: the first leaves the depth at its default, the second sets a depth
    // below 1. They become parser.root.children and its next.
    const std::string text = rmgGroupText_t("rivers").set("bridge", "span").text() +
                             rmgGroupText_t("rivers").set("depth", ".4").set("maxpathdepth", "4").text();
    const char *cursor = text.c_str();
    TextParser_Parse(&parser, &cursor, true, false);
    const uint32_t seed = land->seed;
    EXPECT_FALSE(RMG_ParseRivers(&pm, parser.root.children)) << "the default depth 1 grows nothing";
    // An unchanged seed shows that the refused river drew no random number, so what is generated
    // after it does not shift.
    EXPECT_EQ(land->seed, seed);
    // The bridge name is kept even though this group grew no river.
    EXPECT_EQ(pm.bridge, "span");
    EXPECT_TRUE(RMG_ParseRivers(&pm, parser.root.children->next));
    // No RMG_StartPaths ran in this test, so the river's paths are numbered from 0.
    EXPECT_EQ(pm.firstRiverPath, 0);
    EXPECT_GE(pm.riverPathCount, 1);
    EXPECT_LE(pm.riverPathCount, 4) << "at most the river's depth in points, in one line";
    for (int p = 0; p < pm.pathCount; ++p) {
        const rmgPathLine_t &line = pm.lines[size_t(p)];
        // Each path of the river is a single point, so its line starts and ends at the same place.
        EXPECT_EQ(line.start[0], line.end[0]);
        EXPECT_EQ(line.start[1], line.end[1]);
    }
    // Rivers run over the corners of the cells, not their middles: 3 x 3 cells have 4 x 4 corners.
    EXPECT_EQ(pm.walls.size(), 16u) << "the corner grid";
    TextParser_Destruct(&parser);
}

TEST_F(PathTest, PathNumbersWithoutAGeneratorPathFollowTheStraightLine) {
    // An 8 x 8 grid grows past the generator's 30 slots; with one point per
    // path the generator refuses every path and every query takes the line.
    for (int points : {10, 1, 0}) {
        // A new generator for each pass empties the path slots; a path left from the pass with 10
        // points would break the null check of the next ones.
        RmgLandscape_AttachGenerator(land);
        RMG_PathManagerInit(&pm, land, land->randomTerrain);
        RMG_CreateNodeGrid(&pm, 8, 8);
        AnyLocations(64);
        pm.pathPoints = points;
        RMG_StartPaths(&pm, 0);
        // The grid has to grow past the slots, or the pass with 10 points would never reach the
        // straight line.
        ASSERT_GT(pm.pathCount, CM_MAX_TERRAIN_PATHS) << points;
        for (int p = 0; p < pm.pathCount; ++p) {
            const bool generated = points >= 2 && p < CM_MAX_TERRAIN_PATHS;
            // Numbers past the last slot look at slot 0 instead, which keeps the read inside the
            // array.
            EXPECT_EQ(land->randomTerrain->paths[p < CM_MAX_TERRAIN_PATHS ? p : 0] != nullptr,
                      points >= 2) << p;
            float out[2];
            RMG_PathPoint(&pm, p, 0.25f, out);
            if (!generated) {
                const rmgPathLine_t &line = pm.lines[size_t(p)];
                // A point at 0.25 lies a quarter of the way along: from 0.2 to 0.6 it is 0.3.
                EXPECT_FLOAT_EQ(out[0], line.start[0] + 0.25f * (line.end[0] - line.start[0])) << p;
                EXPECT_FLOAT_EQ(out[1], line.start[1] + 0.25f * (line.end[1] - line.start[1])) << p;
            }
        }
    }
}

TEST_F(PathTest, NodePositionsComeFromANamedCellOrARectangle) {
    RMG_CreateNodeGrid(&pm, 3, 3);
    AnyLocations(9);
    RMG_StartPaths(&pm, 1);
    textParser_t parser;
    TextParser_Construct(&parser);
    const std::string text = rmgGroupText_t("origin").set("node", "LOC0").text() +
                             rmgGroupText_t("origin").set("left", ".3").set("right", ".4").text() +
                             rmgGroupText_t("origin").set("node", "nowhere").text();
    const char *cursor = text.c_str();
    TextParser_Parse(&parser, &cursor, true, false);
    const textGroup_t *onNode = parser.root.children, *inBox = onNode->next, *unknown = inBox->next;

    vec3_t pos, look;
    int32_t flatten = 0;
    // Of equal locations the later one is taken first, so loc0 is the last of the nine to name a
    // cell. The check below stops the test if the growth did not get that far.
    rmgPathCell_t *cell = RMG_FindCell(&pm, "loc0");
    ASSERT_NE(cell, nullptr);
    rmgLcg_t ref = Reference();
    EXPECT_TRUE(RMG_NodePosition(&pm, onNode, pos, look, &flatten));
    // The first use of a cell draws its height, from 40 up, and then a direction. ref must draw in
    // that order.
    const int32_t height = 40 + ref.Int(0, 40);
    const int32_t d0 = ref.Int(0, 7);
    EXPECT_EQ(flatten, height);
    EXPECT_EQ(cell->flattenHeight, height);
    EXPECT_FLOAT_EQ(pos[0], cell->position[0]);
    int32_t path = -1;
    // The look point follows the first path found when turning on from the drawn direction: with
    // d0 = 6 the order is 6, 7, 0, 1 and so on.
    for (int i = 0; i < 8 && path < 0; ++i) {
        path = cell->paths[(d0 + i) % 8];
    }
    ASSERT_NE(path, -1);
    float expected[2];
    // The node looks at a point a tenth of the way along that path.
    RMG_PathPoint(&pm, path, 0.1f, expected);
    EXPECT_FLOAT_EQ(look[0], expected[0]);
    EXPECT_FLOAT_EQ(look[1], expected[1]);
    // The cell keeps its height: a second use draws only the direction.
    EXPECT_TRUE(RMG_NodePosition(&pm, onNode, pos, look, &flatten));
    EXPECT_EQ(flatten, height);

    for (const textGroup_t *group : {inBox, unknown}) {
        // The second call above drew a number that ref did not, so ref is taken anew before each
        // call.
        ref = Reference();
        // Sides that a group does not give default to 0.1 and 0.9. A node name that no cell has
        // falls back to that whole box.
        const float left = group == inBox ? 0.3f : 0.1f, right = group == inBox ? 0.4f : 0.9f;
        const float x = ref.Float(left, right), y = ref.Float(0.1f, 0.9f);
        EXPECT_TRUE(RMG_NodePosition(&pm, group, pos, look, &flatten));
        // Without a cell the height is a fixed 66 and takes no draw, so x and y are the first two
        // numbers.
        EXPECT_EQ(flatten, 66);
        EXPECT_FLOAT_EQ(pos[0], x);
        EXPECT_FLOAT_EQ(pos[1], y);
        EXPECT_FLOAT_EQ(look[0], x);
    }
    // With no group the call fails but still writes the position, as zero.
    EXPECT_FALSE(RMG_NodePosition(&pm, nullptr, pos, look, &flatten));
    EXPECT_EQ(pos[0], 0);
    TextParser_Destruct(&parser);
}
