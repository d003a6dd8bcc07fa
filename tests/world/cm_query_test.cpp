/*
 * Checks the collision map's point, box and area queries against maps built in memory. A test
 * fills a mapDesc_t, MapWrite turns it into a map, and Load hands that to the collision code; the
 * answers are then compared with ones worked out from the description or the written map. Load has
 * to come first, because the queries take no map argument and read shared state, seen here as cmg.
 * Opened portals stay open from one call to the next, so the steps of the portal tests depend on
 * their order. Refused calls run inside DropText, whose text is compared with the expected
 * message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <random>

#include "tests/world/cm_fixture.h"

namespace {

// Contents at a point by testing every brush of the description.
int32_t BruteContents(const mapDesc_t &d, const float p[3]) {
    int32_t contents = 0;
    for (const mapBrush_t &b : d.brushes) {
        bool inside = true;
        for (const mapPlane_t &pl : b.planes) {
            // Normals point out of the brush, and a point exactly on a plane counts as inside. A
            // brush without planes would hold every point here, so this helper needs brushes that
            // have sides.
            if (pl.normal[0] * p[0] + pl.normal[1] * p[1] + pl.normal[2] * p[2] > pl.dist) {
                inside = false;
                break;
            }
        }
        if (inside) {
            // Overlapping brushes add their bits together, so the result is a union and not the
            // first hit.
            contents |= d.shaders[size_t(b.shader)].contents;
        }
    }
    return contents;
}

// Three floors and three areas side by side along x, meeting at x = 256 and x = 512. No portal is
// open yet, so the areas start out parted.
mapDesc_t ThreeRooms() {
    mapDesc_t d;
    d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
    for (int i = 0; i < 3; ++i) {
        const float x = float(i) * 256;
        d.brushes.push_back(MapBox(x, 0, -16, x + 256, 256, 0));
        d.areas.push_back({{x, 0, -64}, {x + 256, 256, 256}});
    }
    return d;
}

}  // namespace

TEST_F(CollisionTest, LeafAndContentsQueriesMatchTheWritersRegions) {
    mapDesc_t d = RandomBoxField(7, 150, 512, false);
    d.areas.push_back({{-600, -600, -600}, {0, 600, 600}});
    d.areas.push_back({{0, -600, -600}, {600, 600, 600}});
    d.splits.push_back(MapPlane(1, 2, 0, 40));  // a non-axial node plane
    const mapBuilt_t map = MapWrite(d);
    Load(map);
    ASSERT_EQ(CM_LeafCount(), int32_t(map.leafs.size()));

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> at(-560, 560);
    int onPlanes = 0;
    for (int i = 0; i < 4000; ++i) {
        vec3_t p = {at(rng), at(rng), at(rng)};
        if (i % 4 == 0) {
            // Exactly on a brush face or a split plane: both sides must agree.
            const mapBrush_t &b = d.brushes[size_t(i) % d.brushes.size()];
            // The index is a multiple of four here, and its remainder by three still runs through
            // the axes: 0 gives x, 4 gives y, 8 gives z.
            const int axis = i % 3;
            // A plane facing down an axis stores the negated coordinate as its distance: a low
            // face at x = -40 has dist 40, so the sign is turned back.
            p[axis] = (i & 1) ? b.planes[size_t(2 * axis + 1)].dist : -b.planes[size_t(2 * axis)].dist;
            ++onPlanes;
        }
        const int32_t expectedLeaf = MapLeafForPoint(map, p);
        // An assertion rather than an expectation, so one wrong leaf ends the test instead of
        // flooding the log with thousands of points.
        ASSERT_EQ(CM_LeafForPoint(p), expectedLeaf) << p[0] << " " << p[1] << " " << p[2];
        EXPECT_EQ(CM_LeafArea(expectedLeaf), map.leafs[size_t(expectedLeaf)].area);
        ASSERT_EQ(CM_ContentsAtPoint(p, 0), BruteContents(d, p)) << p[0] << " " << p[1] << " " << p[2];
    }
    EXPECT_GT(onPlanes, 0);
    // The leaf count is the first index past the end, and -1 below is the last one before the
    // start.
    EXPECT_EQ(DropText([&] { CM_LeafCluster(CM_LeafCount()); }), "CM_LeafCluster: bad number");
    EXPECT_EQ(DropText([&] { CM_LeafArea(-1); }), "CM_LeafArea: bad number");
}

TEST_F(CollisionTest, BoxLeafsHoldEveryLeafTheBoxTouches) {
    mapDesc_t d = RandomBoxField(3, 120, 512, false);
    d.areas.push_back({{-600, -600, -600}, {0, 600, 600}});
    const mapBuilt_t map = MapWrite(d);
    Load(map);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> at(-500, 500);
    int32_t list[1024];
    for (int i = 0; i < 200; ++i) {
        const vec3_t mins = {at(rng), at(rng), at(rng)};
        const vec3_t maxs = {mins[0] + 40, mins[1] + 60, mins[2] + 20};
        // -5 is no leaf number, so a call that leaves the output unwritten is noticed.
        int32_t last = -5;
        const int32_t count = CM_BoxLeafs(mins, maxs, list, 1024, &last);
        // Every sampled point of the box lies in a listed leaf.
        for (int s = 0; s < 27; ++s) {
            // The 27 samples form a 3 by 3 by 3 grid that includes the corners: s = 14 gives steps
            // 2, 1, 1 and so the offset (40, 30, 10).
            const vec3_t p = {mins[0] + 20 * float(s % 3), mins[1] + 30 * float(s / 3 % 3),
                              mins[2] + 10 * float(s / 9)};
            const int32_t leaf = MapLeafForPoint(map, p);
            ASSERT_NE(std::find(list, list + count, leaf), list + count);
        }
        // Leaf 0 is the expected report when no listed leaf has a cluster. Otherwise the last one
        // in list order wins, so the loop must not stop early.
        int32_t expectedLast = 0;
        for (int32_t k = 0; k < count; ++k) {
            if (CM_LeafCluster(list[k]) != -1) {
                expectedLast = list[k];
            }
        }
        EXPECT_EQ(last, expectedLast);
    }
    // No room: nothing stored, the last leaf with a cluster still reported.
    const vec3_t mins = {-100, -100, -100}, maxs = {100, 100, 100};
    int32_t lastFull = -5, lastEmpty = -5;
    const int32_t full = CM_BoxLeafs(mins, maxs, list, 1024, &lastFull);
    // More than one leaf is needed here, or the calls with room for none and for one would cut
    // nothing off.
    EXPECT_GT(full, 1);
    EXPECT_EQ(CM_BoxLeafs(mins, maxs, list, 0, &lastEmpty), 0);
    EXPECT_EQ(lastEmpty, lastFull);
    // The output for the last leaf is optional, and the count returned is what was stored, not
    // what was found.
    EXPECT_EQ(CM_BoxLeafs(mins, maxs, list, 1, nullptr), 1);
}

TEST_F(CollisionTest, AreaPortalsJoinAndPartAreas) {
    Load(MapWrite(ThreeRooms()));
    ASSERT_EQ(CM_AreaCount(), 3);
    EXPECT_FALSE(CM_AreasLinked(0, 1));
    // Openings are counted, so this pair leaves the portal at two and it takes two closings to
    // part the areas again.
    CM_AdjustAreaPortalState(0, 1, 1);
    CM_AdjustAreaPortalState(0, 1, 1);
    EXPECT_TRUE(CM_AreasLinked(0, 1));
    EXPECT_FALSE(CM_AreasLinked(0, 2));
    CM_AdjustAreaPortalState(1, 2, 1);
    EXPECT_TRUE(CM_AreasLinked(0, 2));  // through area 1

    uint8_t mask[32] = {};
    // Three areas fit in one byte. Starting from area 2, the open portals reach 1 and then 0,
    // which sets bits 0 to 2, or 0x7.
    EXPECT_EQ(CM_WriteAreaMask(mask, 2), 1);
    EXPECT_EQ(mask[0], 0x7);

    // Opened twice, closed once: still open.
    CM_AdjustAreaPortalState(0, 1, 0);
    EXPECT_TRUE(CM_AreasLinked(0, 1));
    CM_AdjustAreaPortalState(0, 1, 0);
    EXPECT_FALSE(CM_AreasLinked(0, 1));
    EXPECT_TRUE(CM_AreasLinked(1, 2));
    // Cleared so that bits left by the earlier call cannot pass for fresh ones.
    mask[0] = 0;
    CM_WriteAreaMask(mask, 0);
    EXPECT_EQ(mask[0], 0x1);

    EXPECT_EQ(DropText([&] { CM_AdjustAreaPortalState(0, 1, 0); }), "CM_AdjustAreaPortalState: negative reference count");
    EXPECT_EQ(DropText([&] { CM_AdjustAreaPortalState(0, 3, 1); }), "CM_ChangeAreaPortalState: bad area number");
    EXPECT_EQ(DropText([&] { CM_AreasLinked(0, 3); }), "area >= cmg.numAreas");
    CM_AdjustAreaPortalState(-1, 1, 1);  // no effect
    EXPECT_EQ(CM_AreasLinked(-1, 0), 0);

    // With this variable set, areas 0 and 2 count as linked though the portal between 0 and 1 is
    // shut, and the mask byte is filled whole, beyond the three areas in use.
    Cvar_SetForced("cm_noAreas", "1");
    EXPECT_EQ(CM_AreasLinked(0, 2), 1);
    mask[0] = 0;
    CM_WriteAreaMask(mask, 0);
    EXPECT_EQ(mask[0], 0xff);
}

TEST_F(CollisionTest, AreaMaskLengthFollowsTheAreaCount) {
    mapDesc_t d;
    d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
    for (int i = 0; i < 9; ++i) {
        const float x = float(i) * 64;
        d.brushes.push_back(MapBox(x, 0, 0, x + 8, 8, 8));
        d.areas.push_back({{x, -100, -100}, {x + 64, 100, 100}});
    }
    Load(MapWrite(d));
    ASSERT_EQ(CM_AreaCount(), 9);
    uint8_t mask[4] = {0, 0, 0, 0xaa};
    // Nine areas need two bytes. For area -1 both are filled entirely, spare bits 9 to 15
    // included, and the next byte is left alone.
    EXPECT_EQ(CM_WriteAreaMask(mask, -1), 2);
    EXPECT_EQ(mask[0], 0xff);
    EXPECT_EQ(mask[1], 0xff);
    EXPECT_EQ(mask[2], 0);
    uint8_t one[2] = {0, 0};
    // Area 8 is bit 0 of byte 1. No portal is open, so it sees only itself.
    CM_WriteAreaMask(one, 8);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(one[1], 0x1);
}

TEST_F(CollisionTest, ContentsOfATurnedSubModel) {
    mapDesc_t d;
    d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
    d.shaders.push_back({"textures/door", 0, CONTENTS_PLAYERCLIP});
    d.brushes.push_back(MapBox(-1000, -1000, -16, 1000, 1000, 0));
    mapModel_t door;
    door.brushes.push_back(MapBox(0, -4, 0, 64, 4, 64, 1));  // a door along +x
    d.models.push_back(door);
    Load(MapWrite(d));
    const vec3_t origin = {100, 100, 0};
    const vec3_t turned = {0, 90, 0};  // now along +y
    const vec3_t still = {0, 0, 0};
    const vec3_t alongY = {100, 140, 32}, alongX = {140, 100, 32};
    // Relative to the origin the point is (0, 40, 32); turning it back by 90 degrees gives (40, 0,
    // 32), inside the door. The next point turns back to (0, -40, 32), well past the door's 4
    // units of thickness.
    EXPECT_EQ(CM_ContentsAtPointTransformed(alongY, 1, origin, turned), CONTENTS_PLAYERCLIP);
    EXPECT_EQ(CM_ContentsAtPointTransformed(alongX, 1, origin, turned), 0);
    EXPECT_EQ(CM_ContentsAtPointTransformed(alongX, 1, origin, still), CONTENTS_PLAYERCLIP);
    const vec3_t below = {0, 0, -8};
    EXPECT_EQ(CM_ContentsAtPoint(below, 0), CONTENTS_SOLID);
}

// Brushes with fewer than six sides have no axial bounds to trust: the point
// test at rest and the contents query give the same answer, that of the
// sides themselves, and a brush without sides holds nothing for either.
TEST_F(CollisionTest, FewSidedBrushesGiveOneAnswer) {
    mapDesc_t d;
    d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
    d.shaders.push_back({"textures/water", 0, CONTENTS_WATER});
    mapBrush_t corner;  // x, y, z >= 0 and x + y + z <= 96
    // The bound on x + y + z is divided by the length of (1, 1, 1) to give a distance along the
    // unit normal, about 55.4.
    corner.planes = {{{-1, 0, 0}, 0}, {{0, -1, 0}, 0}, {{0, 0, -1}, 0}, MapPlane(1, 1, 1, 96 / std::sqrt(3.0f))};
    d.brushes.push_back(corner);
    mapBrush_t slab;  // not axial at all: 200 <= x + z <= 232
    slab.shader = 1;
    slab.planes = {MapPlane(1, 0, 1, 232 / std::sqrt(2.0f)), MapPlane(-1, 0, -1, -200 / std::sqrt(2.0f))};
    d.brushes.push_back(slab);
    mapBrush_t none;
    none.planes = {};
    d.brushes.push_back(none);
    // Model 1 holds them again without a tree: its point test at rest is the
    // brushes' own, where the world's tree clips the point as a sweep.
    mapModel_t model;
    model.brushes = d.brushes;
    d.models.push_back(model);
    Load(MapWrite(d));

    const struct {
        float point[3];
        int32_t contents;
    } cases[] = {
        {{10, 10, 10}, CONTENTS_SOLID},
        {{50, 30, 10}, CONTENTS_SOLID},
        {{60, 30, 10}, 0},    // past the slanted side
        {{-5, 10, 10}, 0},    // behind x = 0
        {{300, 0, -84}, CONTENTS_WATER},
        {{-400, 900, 616}, CONTENTS_WATER},  // the slab reaches far from the origin
        {{300, 0, 0}, 0},
        {{-400, 900, 0}, 0},
    };
    for (const auto &c : cases) {
        const std::string where = std::to_string(c.point[0]) + " " + std::to_string(c.point[1]) + " " +
                                  std::to_string(c.point[2]);
        for (const cmModelHandle_t handle : {0, 1}) {
            EXPECT_EQ(CM_ContentsAtPoint(c.point, handle), c.contents) << where << ", model " << handle;
            collisionTrace_t tr;
            // Start and end are the same point and there is no box size, so this is a position
            // test. The mask -1 has all bits set and lets through both kinds of contents.
            CM_TraceBox(&tr, c.point, c.point, nullptr, nullptr, handle, -1, 0);
            EXPECT_EQ(tr.allSolid, c.contents ? 1 : 0) << where << ", model " << handle;
        }
        collisionTrace_t tr;
        CM_TraceBox(&tr, c.point, c.point, nullptr, nullptr, 1, -1, 0);
        EXPECT_EQ(tr.contents, c.contents) << where;
    }
}

// A refused closing leaves the portal's count at zero: one opening opens it.
TEST_F(CollisionTest, RefusedPortalClosingKeepsTheCountAtZero) {
    Load(MapWrite(ThreeRooms()));
    EXPECT_EQ(DropText([&] { CM_AdjustAreaPortalState(0, 1, 0); }), "CM_AdjustAreaPortalState: negative reference count");
    // The table is a square of area count by area count, indexed as from * 3 + to. A portal is
    // held in both directions, so both entries are checked.
    EXPECT_EQ(cmg.areaPortals[0 * 3 + 1], 0);
    EXPECT_EQ(cmg.areaPortals[1 * 3 + 0], 0);
    CM_AdjustAreaPortalState(0, 1, 1);
    EXPECT_TRUE(CM_AreasLinked(0, 1));
}
