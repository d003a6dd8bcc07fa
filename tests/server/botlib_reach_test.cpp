// Weapon-jump area marking over a test navigation world: a floor at z 0,
// solid from x 1000 on, areas by x (100 units each from x 0; none below 0),
// areas 4 and 5 jump pads.
#include "server/botlib/be_aas_reach.h"
#include "server/botlib/botlib_local.h"
#include "tests/support/botlib_fake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the marking of weapon-jump areas against a hand-made world of two callbacks and two small
// arrays. The world hands the tested code a pointer to areaFlags, so marks land directly in that
// array and marked() reads them back as digits, while WorldBestArea logs the points it is asked
// about. The tests share both the flags and the log, so SetUp clears them before it installs the
// world. A test loads its entity text first and marks afterwards, since the items come from the
// loaded entities.
constexpr int kAreas = 6;
int32_t areaFlags[kAreas];
const int32_t areaContents[kAreas] = {0, 0, 0, 0, AREACONTENTS_JUMPPAD, AREACONTENTS_JUMPPAD | 0x1};
std::vector<std::string> asked;  // the points BestReachableArea was given

void WorldTrace(botTrace_t *trace, const float *start, const float *mins, const float *, const float *end) {
    trace->startsolid = start[0] >= 1000;
    const float floorZ = -mins[2];  // the box rests on z 0
    // A box with mins z -15 that drops from 80 towards -20 stops at 15, which is 65 of 100 units
    // and a fraction of 0.65.
    trace->fraction = end[2] < floorZ ? (start[2] - floorZ) / (start[2] - end[2]) : 1.0f;
    trace->endpos[0] = end[0];
    trace->endpos[1] = end[1];
    trace->endpos[2] = end[2] < floorZ ? floorZ : end[2];
}

int WorldBestArea(float *origin, const float *, const float *) {
    asked.push_back(std::to_string(int(origin[0])) + " " + std::to_string(int(origin[2])));
    // Without this case x -50 would land in area 1, because the cast below turns -0.5 into 0.
    if (origin[0] < 0) {
        return 0;
    }
    const int area = 1 + int(origin[0] / 100);
    // Points far out fall to the last area: x 1500 gives 16, which becomes 5, a jump pad.
    return area < kAreas ? area : kAreas - 1;
}

const aasNavigationWorld_t testWorld = {kAreas, areaFlags, areaContents, WorldTrace, WorldBestArea};

class WeaponJumpAreas : public BotlibTest {
protected:
    void SetUp() override {
        BotlibTest::SetUp();
        memset(areaFlags, 0, sizeof areaFlags);
        areaFlags[2] = 0x1;  // another flag that must stay
        asked.clear();
        AAS_SetNavigationWorld(&testWorld);
    }
    void TearDown() override {
        // The world and the entities outlast a single test inside the library, so both are dropped
        // here.
        AAS_SetNavigationWorld(nullptr);
        AAS_FreeMapEntities();
        BotlibTest::TearDown();
    }
    // The areas that carry the flag, as digits.
    static std::string marked() {
        std::string out;
        for (int i = 0; i < kAreas; ++i) {
            if (areaFlags[i] & AREA_WEAPONJUMP) {
                out += char('0' + i);
            }
        }
        return out;
    }
};

TEST_F(WeaponJumpAreas, ListedItemsAndJumpPadsAreMarkedAndCounted) {
    AAS_LoadMapEntities(
        "{ \"classname\" \"worldspawn\" }\n"
        "{ \"classname\" \"item_shield_large\" \"origin\" \"50 0 80\" }\n"                      // settles to z 15
        "{ \"classname\" \"weapon_repeater\" \"origin\" \"150 0 80\" \"spawnflags\" \"1\" }\n"  // floats
        "{ \"classname\" \"weapon_rocket_launcher\" \"origin\" \"1500 0 20\" }\n"             // in solid, pad area
        "{ \"classname\" \"weapon_thermal\" }\n"                                              // no origin
        "{ \"classname\" \"Weapon_Thermal\" \"origin\" \"250 0 20\" }\n"                      // not listed (case)
        "{ \"classname\" \"item_box\" \"origin\" \"250 0 20\" }\n"                            // not listed
        "{ \"classname\" \"weapon_heavy_cannon\" \"origin\" \"-50 0 80\" }\n");               // area 0
    AAS_MarkWeaponJumpAreas();
    // The count goes by finds, not by distinct areas: the rocket launcher lands in area 5, which
    // also counts as a jump pad, so 5 is printed for the four areas 1, 2, 4 and 5. The item in
    // area 0 adds nothing.
    EXPECT_EQ(takePrinted(), "1|weapon_rocket_launcher in solid at (1500.0 0.0 20.0)\n"
                             "1|5 weapon jump areas\n")
        << "shield, repeater, rocket launcher, and the two jump pads";
    EXPECT_EQ(marked(), "1245");
    EXPECT_EQ(areaFlags[2], 0x1 | AREA_WEAPONJUMP);
    // The repeater floats and keeps z 80, and the launcher keeps z 20 because its trace starts in
    // solid. The item at x -50 is still settled and looked up before area 0 rules it out.
    const std::vector<std::string> expected = {"50 15", "150 80", "1500 20", "-50 15"};
    EXPECT_EQ(asked, expected) << "the areas are found from the settled or the own origins";
}

TEST_F(WeaponJumpAreas, AMapWithoutListedItemsStillMarksTheJumpPads) {
    AAS_LoadMapEntities("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"item_box\" \"origin\" \"1 2 3\" }\n");
    AAS_MarkWeaponJumpAreas();
    EXPECT_EQ(takePrinted(), "1|2 weapon jump areas\n");
    EXPECT_EQ(marked(), "45");
    EXPECT_TRUE(asked.empty());
}

TEST_F(WeaponJumpAreas, WithoutANavigationWorldNothingIsMarked) {
    AAS_SetNavigationWorld(nullptr);
    AAS_LoadMapEntities("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"weapon_repeater\" \"origin\" \"1 2 3\" }");
    AAS_MarkWeaponJumpAreas();
    // The count line is printed even with no world. The jump pads stay unmarked too, as their
    // contents are known through the world alone.
    EXPECT_EQ(takePrinted(), "1|0 weapon jump areas\n");
    EXPECT_EQ(marked(), "");
}

}  // namespace
