/*
 * Checks how instances are created from a text of definitions, given an area, prepared and
 * spawned, and what entity text a spawn hands on. A test typically goes through Open,
 * RMG_CreateInstance and Place, then PreSpawn or Spawn, because spawning reads the position of the
 * area that Place attached. CaptureSpawn and FakeTrace take the part of the game server; they work
 * through the file-level spawnedTexts and traceAnswer, which SetUp resets. Random results are
 * predicted by copying the landscape's seed into an rmgLcg_t before the call and making the same
 * draws on the copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "tests/support/console_capture.h"
#include "tests/world/rm_fixture.h"
#include "world/rm_area.h"
#include "world/rm_automap_symbol.h"
#include "world/rm_instance.h"
#include "world/rm_text.h"

namespace {

// The server callbacks are plain functions without a context argument, so what they receive and
// what they answer has to live at file level.
std::vector<std::string> spawnedTexts;
// Tests fill this by position as fraction, height, contents, calls, so assigning {0.5f, 50, 0x1,
// 0} also starts the call count over.
struct traceAnswer_t {
    float fraction = 1, z = 0;
    int32_t contents = 0;
    int calls = 0;
} traceAnswer;

void CaptureSpawn(const char *text) {
    spawnedTexts.emplace_back(text);
}

// Writes just the fraction, the height and the contents; the rest of the result stays as the
// caller left it. The two expectations pin down the request: the mask is 0x1001 and the trace runs
// down to -65536, far below the landscape's floor at 0.
void FakeTrace(collisionTrace_t *result, const vec3_t, const vec3_t end, int32_t mask) {
    ++traceAnswer.calls;
    EXPECT_EQ(mask, 0x1001);
    EXPECT_EQ(end[2], -65536);
    result->fraction = traceAnswer.fraction;
    result->endPos[2] = traceAnswer.z;
    result->contents = traceAnswer.contents;
}

class InstanceTest : public RandomMissionTest {
protected:
    void SetUp() override {
        // The base set-up comes first because it creates the landscape that the file and the area
        // manager are given below.
        RandomMissionTest::SetUp();
        file.landscape = land;
        spawnedTexts.clear();
        traceAnswer = {};
        rmgServerServices = {CaptureSpawn, FakeTrace, nullptr};
        // The rectangle for areas ends 62 units inside the landscape's edges at -512 and 512.
        const vec3_t mins = {-450, -450, 0}, maxs = {450, 450, 255};
        RMG_AreaManagerInit(&manager, land, mins, maxs);
    }
    // Wraps the definitions in one group named "instances" and opens that text as the instance
    // file, so a test needs no file on disk.
    void Open(const std::vector<rmgGroupText_t> &definitions) {
        rmgGroupText_t all("instances");
        for (const auto &d : definitions) {
            all.add(d);
        }
        RMG_OpenInstanceText(&file, all.text().c_str());
    }
    static rmgGroupText_t Bsp(const char *name, const char *model = "rmg/hut") {
        return rmgGroupText_t("bsp").set("name", name).set("file", model);
    }
    // An area of its own at (x, y, z).
    rmgArea_t *Place(rmgInstance_t *instance, float x, float y, float z) {
        // The areas are held by pointer, so an address given to an instance stays good when the
        // vector grows. The position is filled in before SetArea sees the area.
        areas.push_back(std::make_unique<rmgArea_t>());
        rmgArea_t *area = areas.back().get();
        Util_VectorSet(area->position, x, y, z);
        instance->SetArea(&manager, area);
        return area;
    }
    void Ramp() {
        // Heights rise by one per grid point along x.
        for (int32_t y = 0; y <= land->height; ++y) {
            for (int32_t x = 0; x <= land->width; ++x) {
                // The stored byte is twice the column: 0 at the left edge, 128 at column 64, which
                // still fits a byte.
                land->heights[CM_TerrainIndex(land, x, y)] = uint8_t(x * 2);
            }
        }
    }

    // Instances are locals of the test bodies and are destroyed before these members, so the areas
    // they point to outlive them.
    rmgInstanceFile_t file;
    rmgAreaManager_t manager;
    std::vector<std::unique_ptr<rmgArea_t>> areas;
};

}  // namespace

// Symbol words are matched without regard to case, and a number is taken as it stands. A building
// without the key gets 1. The kind of instance matters too: "wall" gives a building 7 but leaves a
// group at 0, while "FRIEND" gives a group 6. Symbols 5 and 6 are the ones that appear only when
// rmg_automapshowall is on.
TEST_F(InstanceTest, AutomapSymbolWordsAndWhatTheyDraw) {
    Cvar_SetForced("rmg_automapshowall", "0");
    Open({Bsp("a").set("automap_symbol", "Objective"), Bsp("b").set("automap_symbol", "wall"),
          rmgGroupText_t("group").set("name", "c").set("automap_symbol", "wall"),
          Bsp("d").set("automap_symbol", "12"), Bsp("e"), Bsp("f").set("automap_symbol", "enemy"),
          rmgGroupText_t("group").set("name", "g").set("automap_symbol", "FRIEND")});
    struct {
        const char *name;
        int32_t symbol;
        rmgSymbolKind_t hidden, shown;  // rmg_automapshowall 0, 1
    } cases[] = {
        {"a", 2, RMG_DRAW_ICON, RMG_DRAW_ICON},       {"b", 7, RMG_DRAW_WALL, RMG_DRAW_WALL},
        {"c", 0, RMG_DRAW_NOTHING, RMG_DRAW_NOTHING}, {"d", 12, RMG_DRAW_NOTHING, RMG_DRAW_NOTHING},
        {"e", 1, RMG_DRAW_ICON, RMG_DRAW_ICON},       {"f", 5, RMG_DRAW_NOTHING, RMG_DRAW_MARKER},
        {"g", 6, RMG_DRAW_NOTHING, RMG_DRAW_MARKER},
    };
    for (const auto &k : cases) {
        auto instance = RMG_CreateInstance(&file, k.name);
        ASSERT_NE(instance, nullptr) << k.name;
        EXPECT_EQ(instance->automapSymbol, k.symbol) << k.name;
        // The fractions show how the position is made whole: it is cut toward zero, so -20.2
        // becomes -20 and not -21.
        Place(instance.get(), 10.7f, -20.2f, 0);
        Cvar_SetForced("rmg_automapshowall", "0");
        EXPECT_EQ(RMG_InstanceSymbolDraw(instance.get()).kind, k.hidden) << k.name;
        Cvar_SetForced("rmg_automapshowall", "1");
        const rmgSymbolDraw_t draw = RMG_InstanceSymbolDraw(instance.get());
        EXPECT_EQ(draw.kind, k.shown) << k.name;
        EXPECT_EQ(draw.x, 10);
        EXPECT_EQ(draw.y, -20);
        // Symbols 5 and 6 are both drawn as markers; the flag tells them apart.
        EXPECT_EQ(draw.flag, k.symbol == 6 ? 1 : 0) << k.name;
    }
    Cvar_SetForced("rmg_automapshowall", "0");
}

// The variance is given in degrees and kept in radians, 90 becoming 1.5707964. The draw is a whole
// number from 0 to the variance cut to an integer, here 0 or 1, and half the variance is taken
// off: 0 - 0.785398 + 1 = 0.214602, or -0.785398 for a draw of 0.
TEST_F(InstanceTest, AngleVarianceTurnsTheBaseAngleByADrawnWholeRadian) {
    Open({Bsp("tower").set("anglevariance", "90").set("baseangle", "0")});
    for (int i = 0; i < 6; ++i) {
        // The copy has to be taken before the instance is made, since creation moves the
        // landscape's seed on.
        rmgLcg_t ref = Reference();
        const int32_t r = ref.Int(0, 1);
        auto instance = RMG_CreateInstance(&file, "tower");
        auto *bsp = dynamic_cast<rmgBspInstance_t *>(instance.get());
        ASSERT_NE(bsp, nullptr);
        EXPECT_NEAR(bsp->angleVariance, 1.5707964f, 1e-6f);
        EXPECT_NEAR(bsp->baseAngle, r ? 0.214602f : -0.785398f, 1e-5f);
        // Equal seeds prove that creating the building took exactly one draw.
        EXPECT_EQ(land->seed, ref.seed);
    }
}

// The npc group named "tower" stands first and is skipped, so the lookup goes on to the building
// of the same name. A random instance without choices, or with nothing but a multiplier of 0, has
// no slot to draw from and yields null with a warning.
TEST_F(InstanceTest, TypesOtherThanTheFourArePassedOverAndMissesWarn) {
    Open({rmgGroupText_t("npc").set("name", "tower"), Bsp("tower", "rmg/tower"),
          rmgGroupText_t("random").set("name", "empty"),
          rmgGroupText_t("random").set("name", "zeroes").add(
              rmgGroupText_t("instance").set("name", "tower").set("multiplier", "0"))});
    auto tower = RMG_CreateInstance(&file, "TOWER");
    auto *bsp = dynamic_cast<rmgBspInstance_t *>(tower.get());
    ASSERT_NE(bsp, nullptr);
    EXPECT_STREQ(bsp->bspModel, "rmg/tower");
    PrintCapture capture;
    EXPECT_EQ(RMG_CreateInstance(&file, "castle"), nullptr);
    EXPECT_NE(capture.take().find("WARNING:  Instance 'castle' was not found in the active instance file\n"),
              std::string::npos);
    for (const char *name : {"empty", "zeroes"}) {
        EXPECT_EQ(RMG_CreateInstance(&file, name), nullptr) << name;
        EXPECT_NE(capture.take().find(std::string("WARNING: No sub instances specified for random instance '") + name +
                                      "'\n"),
                  std::string::npos)
            << name;
    }
}

// Choices fill slots by their multiplier, 1 for the hut and 2 for the tower, and one draw from 0
// to 2 picks a slot. The child named "other" is not counted; its 50 would otherwise swamp the
// table. Symbol, message and spacing are then those of the chosen building.
TEST_F(InstanceTest, RandomInstancesPickByMultiplierAndTakeTheChoicesSymbol) {
    Open({Bsp("hut").set("automap_symbol", "start").set("objective_message", "hut taken"),
          Bsp("tower", "rmg/tower").set("automap_symbol", "end"),
          rmgGroupText_t("random")
              .set("name", "pick")
              .add(rmgGroupText_t("instance").set("name", "hut").set("multiplier", "1"))
              .add(rmgGroupText_t("other").set("name", "hut").set("multiplier", "50"))
              .add(rmgGroupText_t("instance").set("name", "tower").set("multiplier", "2"))});
    int huts = 0;
    for (int i = 0; i < 30; ++i) {
        rmgLcg_t ref = Reference();
        const bool hut = ref.Int(0, 2) == 0;  // slots: hut, tower, tower
        auto pick = RMG_CreateInstance(&file, "pick");
        auto *random = dynamic_cast<rmgRandomInstance_t *>(pick.get());
        ASSERT_NE(random, nullptr);
        auto *chosen = dynamic_cast<rmgBspInstance_t *>(random->chosen.get());
        ASSERT_NE(chosen, nullptr);
        EXPECT_STREQ(chosen->bspModel, hut ? "rmg/hut" : "rmg/tower");
        EXPECT_EQ(random->automapSymbol, hut ? 3 : 4);
        EXPECT_EQ(random->objectiveMessage, hut ? "hut taken" : "");
        EXPECT_EQ(random->GetSpacing(), 100) << "the choice's spacing";
        huts += hut;
    }
    // About 10 huts in 30 are expected. The bounds just make sure that both choices came up, so
    // that neither side of the comparisons above went untested.
    EXPECT_GT(huts, 0);
    EXPECT_LT(huts, 30);
}

// A count is the minimum plus a draw over the distance to the maximum, so 2 and 4 give 2 + Int(0,
// 2). The negative minimum of the second child adds nothing to the total. The two other groups
// test the limits: one contains itself, the other asks for two billion tents.
TEST_F(InstanceTest, GroupsMakeTheirCountsAndStopNestingThatNeverEnds) {
    Open({Bsp("tent", "rmg/tent").set("spacing", "40"),
          rmgGroupText_t("group")
              .set("name", "camp")
              .set("confine", "300")
              .add(rmgGroupText_t("a").set("name", "tent").set("mincount", "2").set("maxcount", "4"))
              .add(rmgGroupText_t("b").set("name", "tent").set("mincount", "-3")),
          rmgGroupText_t("group").set("name", "loop").add(rmgGroupText_t("again").set("name", "loop")),
          rmgGroupText_t("group").set("name", "horde").add(
              rmgGroupText_t("a").set("name", "tent").set("mincount", "2000000000"))});
    rmgLcg_t ref = Reference();
    const int32_t count = 2 + ref.Int(0, 2);
    auto camp = RMG_CreateInstance(&file, "camp");
    auto *group = dynamic_cast<rmgGroupInstance_t *>(camp.get());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(int32_t(group->children.size()), count);
    EXPECT_EQ(group->GetSpacing(), 0);
    EXPECT_FLOAT_EQ(group->padding, 0) << "the mission's padding";

    // The group's own area only marks the spot; the children stand on theirs.
    rmgArea_t *spot = Place(group, 0, 0, 0);
    EXPECT_FALSE(spot->active);
    // The manager holds the children's areas alone; the group's own spot belongs to the fixture.
    ASSERT_EQ(manager.areas.size(), size_t(count));
    for (size_t i = 0; i < manager.areas.size(); ++i) {
        EXPECT_TRUE(manager.areas[i]->active);
        EXPECT_EQ(group->children[i]->area, manager.areas[i].get());
        for (size_t j = 0; j < i; ++j) {
            const float dx = manager.areas[i]->position[0] - manager.areas[j]->position[0];
            const float dy = manager.areas[i]->position[1] - manager.areas[j]->position[1];
            // Two tents with a spacing of 40 and no padding must stand at least 40 + 40 = 80
            // apart.
            EXPECT_GE(std::sqrt(dx * dx + dy * dy), 80.0f) << i << " " << j;
        }
    }

    PrintCapture capture;
    auto loop = RMG_CreateInstance(&file, "loop");
    EXPECT_NE(loop, nullptr) << "the nesting stops; the outer groups stay";
    EXPECT_NE(capture.take().find("nests more than"), std::string::npos);
    // The camp and the nested groups have already used up part of the file's instance count.
    // Starting it over makes the next limit exact.
    file.created = 0;
    auto horde = RMG_CreateInstance(&file, "horde");
    ASSERT_NE(horde, nullptr);
    // The group counts as one instance itself, which leaves its children one less than the
    // maximum.
    EXPECT_EQ(dynamic_cast<rmgGroupInstance_t *>(horde.get())->children.size(), size_t(RMG_MAX_INSTANCES - 1));
}

// A void has spacing and flattening like a building, but its area is inactive once SetArea
// returns, and its Spawn reports false because there is nothing to hand on.
TEST_F(InstanceTest, VoidsOnlyPushWhilePlaced) {
    Open({rmgGroupText_t("void").set("name", "gap").set("spacing", "150").set("flatten", "30")});
    auto gap = RMG_CreateInstance(&file, "gap");
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->GetSpacing(), 150);
    EXPECT_EQ(gap->GetFlatten(), 30);
    rmgArea_t *area = Place(gap.get(), 0, 0, 0);
    EXPECT_FALSE(area->active);
    EXPECT_FALSE(gap->Spawn(land, true));
}

// Compares the whole text, blanks and tabs included. The yaw is the base angle of 90 degrees plus
// the area's quarter turn, 180 in all, and the flattening of 12.7 is written as 12.
TEST_F(InstanceTest, BuildingEntityTextHoldsTheSnappedGroundPositionAndYaw) {
    Ramp();
    Open({Bsp("hut").set("baseangle", "90").set("spacing", "64").set("flatten", "12.7")});
    auto hut = RMG_CreateInstance(&file, "hut");
    hut->SetFilter("team_a");
    hut->SetTeamFilter("red");
    rmgArea_t *area = Place(hut.get(), 37, 5, 100);  // below the top: set on the ground
    // Set after Place on purpose of the result: Spawn reads the area's angle when it runs, not
    // when the area was attached.
    area->angle = float(M_PI / 2);
    ASSERT_TRUE(hut->Spawn(land, true));
    ASSERT_EQ(spawnedTexts.size(), 1u);
    // The grid step is 16: x 37 snaps to 32, y 5 to 0.
    vec3_t ground = {32, 0, 0};
    // Fills in the height of ground[2] at the snapped spot, so the expected origin follows the
    // ramp there and not at x 37.
    CM_TerrainHeightAtPoint(land, ground, true);
    char expected[1024];
    snprintf(expected, sizeof expected,
             "{\n\"classname\"   \"misc_bsp\"\n\"bspmodel\"    \"rmg/hut\"\n\"origin\"      \"32.000000 0.000000 "
             "%f\"\n\"angles\"      \"0 180.000000 0\"\n\"filter\"      \"team_a\"\n\"teamfilter\"  \"red\"\n"
             "\"spacing\"\t \"64\"\n\"flatten\"\t \"12\"\n}\n",
             double(ground[2]));
    EXPECT_EQ(spawnedTexts[0], expected);
    // The area's height of 100 is below the landscape's top of 255, so the height comes from the
    // terrain and no trace is made.
    EXPECT_EQ(traceAnswer.calls, 0);
    EXPECT_FLOAT_EQ(area->position[0], 37) << "the area keeps its place";

    // A client builds the same and hands nothing on.
    EXPECT_TRUE(hut->Spawn(land, false));
    EXPECT_EQ(spawnedTexts.size(), 1u);
}

// An area above the top, here 400 over 255, gets its ground from a trace. The hit counts if its
// contents are 0x1001; 0x1 alone does not do.
TEST_F(InstanceTest, BuildingsAboveTheTopFindTheirGroundOrStayAway) {
    Open({Bsp("tower"), Bsp("pad").set("flatten", "20")});
    auto tower = RMG_CreateInstance(&file, "tower");
    rmgArea_t *area = Place(tower.get(), 100, 100, 400);
    // Nothing with terrain contents below: no spawn, the area unchanged.
    traceAnswer = {0.5f, 50, 0x1, 0};
    EXPECT_FALSE(tower->Spawn(land, true));
    EXPECT_EQ(traceAnswer.calls, 1);
    EXPECT_FLOAT_EQ(area->position[2], 400);
    traceAnswer = {0.5f, 120, 0x1001, 0};
    EXPECT_TRUE(tower->Spawn(land, true));
    ASSERT_EQ(spawnedTexts.size(), 1u);
    // The building is set 16 below the hit, 120 - 16 = 104, and x and y snap from 100 to the grid
    // point at 96.
    EXPECT_NE(spawnedTexts[0].find("\"origin\"      \"96.000000 96.000000 104.000000\""), std::string::npos)
        << spawnedTexts[0];
    // A building that flattens its ground stands 5 above the lowest corner.
    auto pad = RMG_CreateInstance(&file, "pad");
    Place(pad.get(), 0, 0, 400);
    // The trace would still answer 120, yet the height comes out as 5: with flattening, the
    // corners of the ground decide and not the hit.
    EXPECT_TRUE(pad->Spawn(land, true));
    EXPECT_NE(spawnedTexts.back().find("\"origin\"      \"0.000000 0.000000 5.000000\""), std::string::npos)
        << spawnedTexts.back();
    // Below the water height: no spawn.
    land->waterHeight = 50;
    // The pad would stand at 5, which is under the water at 50.
    EXPECT_FALSE(pad->Spawn(land, true));
    // An inactive area spawns nothing.
    land->waterHeight = 0;
    pad->area->active = 0;
    EXPECT_FALSE(pad->Spawn(land, true));
}

// Mirroring negates the position, adds half a turn and rewrites the blue texts. "allblue" becomes
// "allred", while other texts that contain "blue" are replaced as a whole by "red". The side
// becomes 2 where such a change was made; a filter that was red from the start leaves it 0.
TEST_F(InstanceTest, AMirroredBuildingTurnsBlueIntoRedAndFacesTheOtherWay) {
    Open({Bsp("hut")});
    struct {
        const char *filter, *teamFilter;
        const char *wantFilter, *wantTeam;
        int32_t side;
    } cases[] = {
        {"allblue", "", "allred", "", 2},
        {"red", "", "red", "", 0},
        {"blue_base_x", "the_blue_team", "red", "red", 2},
    };
    for (const auto &k : cases) {
        spawnedTexts.clear();
        auto hut = RMG_CreateInstance(&file, "hut");
        hut->SetFilter(k.filter);
        hut->SetTeamFilter(k.teamFilter);
        Place(hut.get(), 100, 200, 0);
        hut->SetMirror(1);
        ASSERT_TRUE(hut->Spawn(land, true));
        EXPECT_STREQ(hut->filter, k.wantFilter);
        EXPECT_STREQ(hut->teamFilter, k.wantTeam);
        EXPECT_EQ(hut->side, k.side);
        // The mirrored spot (-100, -200) snaps to the nearest grid point. -200 lies halfway
        // between -208 and -192 and goes to -192.
        EXPECT_NE(spawnedTexts[0].find("\"origin\"      \"-96.000000 -192.000000 "), std::string::npos)
            << spawnedTexts[0];
        EXPECT_NE(spawnedTexts[0].find("\"angles\"      \"0 180.000000 0\""), std::string::npos) << spawnedTexts[0];
    }
}

// The entity text is made of quoted pairs inside braces, so one of these characters in a value
// would end the pair or the entity early. A value holding one is refused whole, not trimmed.
TEST_F(InstanceTest, QuotesBracesAndLineBreaksNeverReachTheEntityText) {
    Open({Bsp("bad", "rmg/hut\" \"classname\" \"worldspawn"), Bsp("good")});
    PrintCapture capture;
    EXPECT_EQ(RMG_CreateInstance(&file, "bad"), nullptr) << "a building whose model is refused is not made";
    EXPECT_NE(capture.take().find("refused"), std::string::npos);
    auto good = RMG_CreateInstance(&file, "good");
    good->SetFilter("ok");
    for (const char *evil : {"x\" \"origin\" \"0 0 9999", "}\n{ \"classname\" \"worldspawn\"", "a{b", "line\nbreak",
                             "cr\rhere"}) {
        good->SetFilter(evil);
        good->SetTeamFilter(evil);
        // A refused value leaves the earlier one in place: "ok" for the filter, the empty start
        // value for the team filter.
        EXPECT_STREQ(good->filter, "ok") << evil;
        EXPECT_STREQ(good->teamFilter, "") << evil;
    }
    Place(good.get(), 0, 0, 0);
    ASSERT_TRUE(good->Spawn(land, true));
    const std::string &text = spawnedTexts.back();
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 1);
    // Four quotes for a key and its value, times 8 pairs, make 32; a stray quote would change the
    // sum.
    EXPECT_EQ(std::count(text.begin(), text.end(), '"'), 32) << "8 quoted keys and their values";
    // Long values are cut to their fields, and a buffer too small is refused.
    good->SetFilter(std::string(200, 'f').c_str());
    // 63 characters and the terminating zero make 64 bytes.
    EXPECT_EQ(strlen(good->filter), 63u);
    char small[64];
    // Printed with six decimals, 1e30 takes 38 characters and its negative 39, so these origins,
    // with full-length names and the extreme integers, give a very long entity text.
    const vec3_t origin = {1e30f, -1e30f, 1e30f};
    EXPECT_FALSE(RMG_FormatBspEntity(small, sizeof small, "m", origin, 0, "", "", 0, 0));
    char room[RMG_ENTITY_TEXT_SIZE];
    EXPECT_TRUE(RMG_FormatBspEntity(room, sizeof room, std::string(63, 'm').c_str(), origin, 359.9f,
                                    std::string(63, 'f').c_str(), std::string(63, 't').c_str(), INT32_MIN, INT32_MAX));
}

// PreSpawn writes the flatten height into the mask. The hut's mark also has the bit 0x80, 50 |
// 0x80 = 178; asking for surface sprites leaves that bit out.
TEST_F(InstanceTest, PreSpawnMarksTheFlattenCircleAtTheSnappedSpot) {
    Open({Bsp("hut").set("flatten", "40"), Bsp("grassy").set("flatten", "40").set("surfacesprites", "YES")});
    for (const char *name : {"hut", "grassy"}) {
        // Both rounds use one landscape, so marks from the first have to be wiped before the
        // second is checked.
        memset(land->flattenMask, 0, size_t((land->width + 1) * (land->height + 1)));
        auto instance = RMG_CreateInstance(&file, name);
        instance->flattenHeight = 50;
        Place(instance.get(), 250, -250, 0);
        instance->SetMirror(1);
        EXPECT_TRUE(instance->PreSpawn(land, true));
        // Mirrored to (-250, 250), snapped to (-256, 256): grid point (16, 48).
        const int32_t mark = name[0] == 'h' ? (50 | 0x80) : 50;
        EXPECT_EQ(land->flattenMask[CM_TerrainIndex(land, 16, 48)], mark) << name;
        // Grid point (48, 16) is where the area would fall without mirroring, so a mark here would
        // mean that the mirror was left out.
        EXPECT_EQ(land->flattenMask[CM_TerrainIndex(land, 48, 16)], 0) << name;
        EXPECT_FLOAT_EQ(instance->area->position[0], 250) << "the area itself is not changed";
    }
}

// In C++ the plain conversion of a float outside the integer's range is undefined, so RMG_ToInt
// holds such values at the ends and turns a NaN into 0. Values in range are cut toward zero.
TEST_F(InstanceTest, NumbersBeyondTheirRangeAreHeldAtItsEnds) {
    EXPECT_EQ(RMG_ToInt(3e9f), INT32_MAX);
    EXPECT_EQ(RMG_ToInt(-3e9f), INT32_MIN);
    EXPECT_EQ(RMG_ToInt(std::nanf("")), 0);
    EXPECT_EQ(RMG_ToInt(-7.9f), -7);
    Open({Bsp("giant").set("anglevariance", "1e30").set("spacing", "1e38").set("flatten", "-1e38").set(
        "spacingline", "99999999999")});
    auto giant = RMG_CreateInstance(&file, "giant");
    ASSERT_NE(giant, nullptr);
    EXPECT_EQ(giant->spacingLine, INT32_MAX);
    Place(giant.get(), 0, 0, 0);
    ASSERT_TRUE(giant->Spawn(land, true));
    // 1e38 and -1e38 reach the text as the largest and smallest 32-bit integers. The huge angle
    // variance must get through its draw as well for the building to exist at all.
    EXPECT_NE(spawnedTexts.back().find("\"spacing\"\t \"2147483647\"\n\"flatten\"\t \"-2147483648\""),
              std::string::npos)
        << spawnedTexts.back();
}
