/*
 * Runs random missions from parsed text to spawned buildings and checks the draws, the results on
 * both sides and the reports of failed loads. Some tests let RMG_StartMission build a mission from
 * the sample files under the global manager; others fill a mission of their own, made by
 * mission(), and call single steps on it. Build does a complete run on a separate landscape and
 * returns what can be compared between runs. Buildings and configstrings arrive in file-level
 * containers that SetUp empties. The order of random draws is part of what is tested, because a
 * server and a client must reach the same seed and terrain.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "tests/support/console_capture.h"
#include "tests/world/rm_fixture.h"
#include "world/rm_manager.h"
#include "world/rm_mission.h"
#include "world/rm_automap_symbol.h"
#include "world/cm_automap.h"
#include "world/rm_terrain_area.h"
#include "world/rm_text.h"

namespace {

// Kept at file level because the two callbacks below are plain functions and get no pointer to the
// test.
std::vector<std::string> spawned;
std::map<int32_t, std::string> configstrings;

void CaptureSpawn(const char *text) {
    spawned.emplace_back(text);
}
void CaptureConfigstring(int32_t index, const char *text) {
    configstrings[index] = text;
}

// Owns the parsers and at most one separate mission, and picks the sample mission through cvars.
// Those have to be set before a load, which reads its file names from them.
class MissionTest : public RandomMissionTest {
protected:
    void SetUp() override {
        RandomMissionTest::SetUp();
        spawned.clear();
        configstrings.clear();
        // The middle entry, the trace, stays null in these tests.
        rmgServerServices = {CaptureSpawn, nullptr, CaptureConfigstring};
        // The mission and map names are joined with an underscore to find the mission file, here
        // dm_small.
        Cvar_SetForced("RMG_mission", "dm");
        Cvar_SetForced("RMG_map", "small");
        Cvar_SetForced("RMG_instances", "colombia");
        Cvar_SetForced("RMG_course", "standard");
        Cvar_SetForced("RMG_terrain", "grassyhills");
        Cvar_SetForced("rmg_usetimelimit", "");
        Cvar_SetForced("rmg_saveautomap", "0");
    }
    // Parses text and keeps the parser for the test's life.
    const textGroup_t *Parse(const std::string &text) {
        // The groups returned belong to the parser, so it is stored until TearDown. Holding it by
        // pointer keeps its address fixed when further texts are parsed in the same test.
        parsers.emplace_back(std::make_unique<textParser_t>());
        textParser_t *parser = parsers.back().get();
        TextParser_Construct(parser);
        const char *cursor = text.c_str();
        TextParser_Parse(parser, &cursor, true, false);
        // The first group of the text, which is the outermost one in the texts used here.
        return parser->root.children;
    }
    void TearDown() override {
        // The mission was built on the landscape's random terrain, and the base class destroys
        // that landscape at the end of this function. Left to the member's destructor, the mission
        // would outlive it.
        own.reset();
        for (auto &p : parsers) {
            TextParser_Destruct(p.get());
        }
        RandomMissionTest::TearDown();
    }
    // A mission over a fresh landscape from the sample files, built as a side builds it.
    struct built_t {
        uint32_t seed, heights;
        std::vector<std::string> texts;
    };
    // The landscape is separate from the fixture's, so a run starts from fresh ground and the
    // given seed. The last steps have a fixed order: copy the results, then destroy the manager,
    // then the landscape it worked on.
    built_t Build(uint32_t seed, bool serverSide) {
        cmLandscape_t *other = MakeLandscape(2);
        CM_TerrainSetSeed(other, seed);
        spawned.clear();
        // EXPECT and not ASSERT, because a fatal GoogleTest assertion needs a function that
        // returns void.
        EXPECT_TRUE(RMG_StartMission(other, serverSide));
        built_t b{other->seed, CM_TerrainHeightHash(other), spawned};
        RMG_DestroyManager();
        CM_TerrainDestroy(other);
        return b;
    }
    // A mission of the test's own over the fixture's landscape.
    rmgMission_t *mission() {
        // Made on first use and then kept, so repeated calls in a test work on the same mission
        // and add to what is already in it.
        if (!own) {
            own = RMG_MissionConstruct(land->randomTerrain);
        }
        return own.get();
    }
    std::vector<std::unique_ptr<textParser_t>> parsers;
    std::unique_ptr<rmgMission_t> own;
};

// One weighted choice; the mark lets a test tell which choice was returned.
rmgGroupText_t Choice(int weight, const char *mark) {
    return rmgGroupText_t("random_choice").set("random_weight", std::to_string(weight)).set("mark", mark);
}

}  // namespace

// A choice takes as many slots as it weighs, and one draw picks the slot. Weights 0, 2 and 1 give
// the slots b, b, c, so a draw of 0 or 1 means b and a draw of 2 means c.
TEST_F(MissionTest, RandomChoiceFillsSlotsByWeight) {
    const textGroup_t *weighted = Parse(
        rmgGroupText_t("nodes").add(Choice(0, "a")).add(Choice(2, "b")).add(Choice(1, "c")).text());
    int bs = 0;
    for (int i = 0; i < 60; ++i) {
        rmgLcg_t ref = Reference();
        const char *want = ref.Int(0, 2) < 2 ? "b" : "c";
        const textGroup_t *got = RMG_RandomChoice(land, weighted);
        EXPECT_STREQ(RMG_Text(got, "mark", ""), want);
        bs += want[0] == 'b';
    }
    // Two slots in three go to b, about 40 of 60. The bounds are wide enough for the scatter of a
    // short run.
    EXPECT_GT(bs, 25);
    EXPECT_LT(bs, 55);

    // Remembered to show that the calls below return without touching the sequence. A draw here
    // would shift the draws that follow.
    const uint32_t seed = land->seed;
    const textGroup_t *zero = Parse(rmgGroupText_t("nodes").set("x_cells", "2").add(Choice(0, "a")).text());
    EXPECT_EQ(RMG_RandomChoice(land, zero), zero) << "no weight: the group itself";
    const textGroup_t *plain = Parse(rmgGroupText_t("paths").set("points", "3").text());
    EXPECT_EQ(RMG_RandomChoice(land, plain), plain);
    EXPECT_EQ(RMG_RandomChoice(land, nullptr), nullptr);
    EXPECT_EQ(land->seed, seed) << "no draw without slots";

    // The table stops at 100 slots: the second child's weight finds no room.
    const textGroup_t *heavy =
        Parse(rmgGroupText_t("objectives").add(Choice(100, "first")).add(Choice(5000, "second")).text());
    PrintCapture capture;
    for (int i = 0; i < 50; ++i) {
        rmgLcg_t ref = Reference();
        // The range has no influence on how the seed moves, but 0 to 99 is the range of the full
        // table. The result is not needed, since the first choice holds all 100 slots.
        ref.Int(0, 99);
        EXPECT_STREQ(RMG_Text(RMG_RandomChoice(land, heavy), "mark", ""), "first");
        EXPECT_EQ(land->seed, ref.seed);
    }
    EXPECT_NE(capture.text().find("weighs more than 100"), std::string::npos);
}

// Sections and values are settled differently. The inheriting course's paths with 7 points stand
// against the base's 3, and nodes are taken from the base because the course has none. Values end
// up as the inheriting course has them, even a default: pickup_ammo is 1 and not the base's 4.
// Instances of both are kept, the base's first.
TEST_F(MissionTest, AnInheritedCourseKeepsTheOwnSectionsAndPlacesItsInstancesFirst) {
    rmgGroupText_t instances("instances");
    instances.add(rmgGroupText_t("bsp").set("name", "own").set("file", "rmg/own"));
    instances.add(rmgGroupText_t("bsp").set("name", "inherited").set("file", "rmg/inherited"));
    // Has to come before the parse, which looks up the instances by name and creates them.
    RMG_OpenInstanceText(&mission()->instanceFile, instances.text().c_str());
    rmgGroupText_t base("base");
    base.add(rmgGroupText_t("nodes").set("x_cells", "2").set("y_cells", "2"))
        .add(rmgGroupText_t("paths").set("points", "3"))
        .set("timelimit", "30")
        .set("pickup_ammo", "4")
        .add(rmgGroupText_t("instances").add(rmgGroupText_t("inherited")));
    rmgGroupText_t course("course");
    course.add(rmgGroupText_t("paths").set("points", "7"))
        .set("inherit", "base")
        .set("timelimit", "20")
        .add(rmgGroupText_t("instances").add(rmgGroupText_t("own")));
    const textGroup_t *top = Parse(rmgGroupText_t("mission").add(base).add(course).text());
    RMG_MissionParse(mission(), TextGroup_FindChildGroup(top, "course"));
    rmgMission_t *m = mission();
    EXPECT_EQ(m->pathManager.pathPoints, 7) << "the inheriting course's own paths";
    EXPECT_EQ(m->pathManager.columns, 2) << "nodes come from the inherited course";
    EXPECT_EQ(m->timeLimit, 20);
    EXPECT_FLOAT_EQ(m->pickupAmmo, 1) << "the inheriting course's values win, defaults too";
    // The order matters beyond this test: creating and placing instances draws random numbers, so
    // swapping the two would change the mission.
    ASSERT_EQ(m->instances.size(), 2u);
    EXPECT_STREQ(dynamic_cast<rmgBspInstance_t *>(m->instances[0].get())->bspModel, "rmg/inherited");
    EXPECT_STREQ(dynamic_cast<rmgBspInstance_t *>(m->instances[1].get())->bspModel, "rmg/own");

    // A course that inherits itself stops after a few rounds.
    const textGroup_t *loop = Parse(rmgGroupText_t("mission").add(rmgGroupText_t("again").set("inherit", "again")).text());
    // The course names itself as its base. The parse must come back with a message instead of
    // recursing until the stack is used up.
    PrintCapture capture;
    RMG_MissionParse(mission(), TextGroup_FindChildGroup(loop, "again"));
    EXPECT_NE(capture.text().find("inherits more than"), std::string::npos);
}

// Loads the mission without spawning it, to look at what the load passes on to cvars,
// configstrings and the mission's own texts.
TEST_F(MissionTest, TheTimeLimitIsCopiedOnlyWhenAskedAndTheTeamsFileNamesTheTeams) {
    PutSampleFiles();
    struct {
        const char *use;
        const char *limit;
    } cases[] = {{"YES", "15"}, {"", "0"}};
    for (const auto &k : cases) {
        // The next line but two replaces the global pointer, so the manager of the round before
        // has to be gone by then.
        RMG_DestroyManager();
        Cvar_SetForced("rmg_usetimelimit", k.use);
        // A value that neither case expects. Without it, the "0" of the second round could not be
        // told from a cvar that was left alone.
        Cvar_SetForced("rmg_timelimit", "x");
        TheRandomMissionManager = RMG_ConstructManager();
        // The landscape is set before the load, which builds the mission on it.
        RMG_SetLandscape(TheRandomMissionManager, land);
        EXPECT_TRUE(RMG_LoadMission(TheRandomMissionManager, true));
        EXPECT_STREQ(Cvar_TextOf("rmg_timelimit"), k.limit) << k.use;
    }
    // Indexes 83 and 84 carry the two team names read from the teams file.
    EXPECT_EQ(configstrings[83], "rebels");
    EXPECT_EQ(configstrings[84], "guards");
    EXPECT_STREQ(Cvar_TextOf("mi_health"), "80");
    EXPECT_STREQ(Cvar_TextOf("mi_armor"), "0");
    EXPECT_EQ(TheRandomMissionManager->mission->description, "A test of the random mission");
    // This text takes the place of an exit screen that the mission does not give.
    EXPECT_EQ(TheRandomMissionManager->mission->exitScreen, "<EXIT SCREEN MISSING>");

    // A teams file whose first group is not "teams" changes nothing; a client reads none.
    configstrings.clear();
    PutGameFile("ext_data/rmg/grassyhills.teams", rmgGroupText_t("players").set("red", "x").text());
    // The load still succeeds, as the teams file is not needed for the mission itself.
    EXPECT_TRUE(RMG_LoadMission(TheRandomMissionManager, true));
    // Puts the sample teams file back, so that the next load passes no names on because it is a
    // client's and not because the file is unusable.
    PutSampleFiles();
    EXPECT_TRUE(RMG_LoadMission(TheRandomMissionManager, false));
    // Checked once for both loads: neither the wrong group nor the client may have set a
    // configstring.
    EXPECT_TRUE(configstrings.empty());
}

// The three cases fail at different steps: no mission file, a file whose first group is not
// "mission", and a usable mission whose instance file is absent. The start returns true in each of
// them, and the landscape is still worked over. The two files written here lie in different
// folders, and both are found.
TEST_F(MissionTest, FailedLoadsSayWhyAndTheSpawnStillRebuildsTheGround) {
    PutSampleFiles();
    PutGameFile("ext_data/tarsine/dm_wrong.mission", rmgGroupText_t("course").text());
    PutGameFile("ext_data/rmg/dm_noinst.mission", rmgGroupText_t("mission").text());
    struct {
        const char *map, *instances, *message;
    } cases[] = {
        {"absent", "colombia", "ERROR: Failed to open mission file 'dm_absent'\n"},
        {"wrong", "colombia", "ERROR: 'dm_wrong' is not a valid mission file\n"},
        {"noinst", "nowhere", "ERROR: Could not open instance file 'nowhere'\n"},
    };
    for (const auto &k : cases) {
        Cvar_SetForced("RMG_map", k.map);
        Cvar_SetForced("RMG_instances", k.instances);
        PrintCapture capture;
        // A single spike that the smoothing has to lower. It is set again in each round because
        // the round before has already smoothed it.
        land->heights[CM_TerrainIndex(land, 10, 10)] = 77;
        EXPECT_TRUE(RMG_StartMission(land, true)) << k.map;
        EXPECT_NE(capture.text().find(k.message), std::string::npos) << capture.text();
        const std::string warning = "the mission did not load";
        // The first and the last match are the same place when the warning occurs once. They are
        // also equal when it is absent, which the check after next rules out.
        EXPECT_EQ(capture.text().find(warning), capture.text().rfind(warning)) << "one warning";
        EXPECT_NE(capture.text().find(warning), std::string::npos);
        EXPECT_TRUE(TheRandomMissionManager->mission->instances.empty());
        EXPECT_TRUE(spawned.empty());
        EXPECT_LT(land->heights[CM_TerrainIndex(land, 10, 10)], 77) << "the flattening smooths the grid";
    }
}

// This landscape is made without going through MakeLandscape and has no random terrain. Both it
// and a null landscape must be turned down before a manager is made, so the global pointer stays
// null.
TEST_F(MissionTest, ALandscapeWithoutRandomTerrainBuildsNoMission) {
    cmLandscape_t *plain = CM_CreateLandscape("\\maxx\\64\\maxy\\64\\maxz\\64\\numPatches\\1\\terxels\\4", 3, 1);
    PrintCapture capture;
    EXPECT_FALSE(RMG_StartMission(plain, true));
    EXPECT_FALSE(RMG_StartMission(nullptr, true));
    EXPECT_NE(capture.text().find("has no random terrain"), std::string::npos);
    EXPECT_EQ(TheRandomMissionManager, nullptr);
    // TearDown destroys the fixture's landscape alone; this one belongs to the test.
    CM_TerrainDestroy(plain);
}

// Follows the sample mission through a complete server start: parsed sections, instances, the
// first objective, the entity texts and the areas handed to the landscape.
TEST_F(MissionTest, TheSampleMissionSpawnsItsBuildingsObjectiveAndAreas) {
    PutSampleFiles();
    ASSERT_TRUE(RMG_StartMission(land, true));
    rmgMission_t *m = TheRandomMissionManager->mission.get();
    // The sample has no river, so its flag stays off while the other two are set.
    EXPECT_TRUE(m->nodesParsed && m->pathsParsed && !m->riversParsed);
    EXPECT_GT(m->pathManager.pathCount, 0);
    EXPECT_NE(RMG_FindCell(&m->pathManager, "start"), nullptr);
    // hut, camp, tower, lookout and its tents along the middle node's paths, the clearing.
    ASSERT_GE(m->instances.size(), 6u);
    EXPECT_EQ(m->currentObjective, 0);
    EXPECT_TRUE(m->objectives[0].active);
    EXPECT_EQ(m->objectives[0].trigger, "end_reached");
    EXPECT_EQ(m->objectives[0].message, "Objective 0 Completed");
    int bsp = 0;
    for (const std::string &text : spawned) {
        // Searching backward from position 0 can match nowhere else, which makes this a test for
        // the beginning of the text.
        EXPECT_EQ(text.rfind("{\n\"classname\"   \"misc_bsp\"\n", 0), 0u) << text;
        bsp += text.find("\"bspmodel\"    \"rmg/") != std::string::npos;
    }
    EXPECT_EQ(bsp, int(spawned.size()));
    EXPECT_GE(spawned.size(), 4u) << "hut, camp tents, tower or hut of the lookout";
    bool blueCamp = false;
    for (const std::string &text : spawned) {
        // The two lines are matched as one piece, so both filters must be on the same building.
        blueCamp = blueCamp || text.find("\"filter\"      \"allblue\"\n\"teamfilter\"  \"blue\"") != std::string::npos;
    }
    EXPECT_TRUE(blueCamp) << "the camp's filters reach its tents";
    // Every active area is handed to the landscape; the clearing's is not.
    int active = 0;
    for (const auto &area : m->areaManager.areas) {
        // The flag is added up as a number, which gives the count of active areas.
        active += area->active;
    }
    int handed = 0;
    // The caller passes no position to CM_TerrainNextArea, so the walk has to start with
    // CM_TerrainFirstArea and must not be mixed with another one over the same landscape.
    for (cmTerrainArea_t *a = CM_TerrainFirstArea(land); a; a = CM_TerrainNextArea(land)) {
        ++handed;
        auto *record = dynamic_cast<rmgTerrainArea_t *>(a);
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(record->type == 0 || record->type == 1);
    }
    EXPECT_EQ(handed, active);
    EXPECT_FALSE(m->instanceFile.loaded) << "the instance file is closed after the spawn";
}

// Equal seeds at the end mean that both sides went equally far through the random sequence, and
// equal hashes mean that they shaped the same ground. The entity texts are the one wanted
// difference, since the client builds its instances but hands none on.
TEST_F(MissionTest, BothSidesBuildTheSameMissionFromTheSameSeed) {
    PutSampleFiles();
    const built_t server = Build(4242, true);
    const built_t client = Build(4242, false);
    EXPECT_EQ(server.seed, client.seed);
    EXPECT_EQ(server.heights, client.heights);
    EXPECT_FALSE(server.texts.empty());
    EXPECT_TRUE(client.texts.empty()) << "only the server hands buildings to the game";
    // A second server run with the same seed shows that nothing carries over from the runs before.
    EXPECT_EQ(Build(4242, true).texts, server.texts);
    // The neighbouring seed has to lead somewhere else, or the comparisons above would prove
    // little.
    const built_t other = Build(4243, true);
    EXPECT_NE(other.seed, server.seed);
    EXPECT_NE(other.heights, server.heights);
    // A symmetric mission draws its side and mirrors every building.
    PutGameFile("ext_data/rmg/dm_small.mission", RmgFiles_Mission().set("symmetric", "1").set("backuppath", "1").text());
    const built_t mirrored = Build(4242, true);
    EXPECT_EQ(Build(4242, false).seed, mirrored.seed);
    // Mirrored copies of buildings come on top of the originals, so a symmetric mission yields
    // more texts than the plain one.
    EXPECT_GT(mirrored.texts.size(), server.texts.size());
}

// With rmg_saveautomap on, the start does not return normally: it ends in a drop whose message
// DropText catches. What had been done by then shows where the save stands in the order, after the
// buildings and before the areas are handed to the landscape.
TEST_F(MissionTest, SavingTheAutomapEndsTheMapAfterTheSpawn) {
    PutSampleFiles();
    Cvar_SetForced("rmg_saveautomap", "1");
    const std::string text = DropText([&] { RMG_StartMission(land, true); });
    // Switched off before the checks, so that the setting does not depend on how they turn out.
    Cvar_SetForced("rmg_saveautomap", "0");
    EXPECT_EQ(text, "RMG Automap written.");
    EXPECT_FALSE(spawned.empty()) << "the buildings spawned before";
    EXPECT_EQ(CM_TerrainFirstArea(land), nullptr) << "nothing after the save runs";
}

// Calls the bridge step directly on paths set by hand, so that the expected places can be worked
// out from the lines.
TEST_F(MissionTest, BridgesSpanRisingGroundUnderWaterAtMostThreeTimes) {
    // Ground rising along x, under water up to a height of 30.
    for (int32_t y = 0; y <= land->height; ++y) {
        for (int32_t x = 0; x <= land->width; ++x) {
            // The byte equals the column, 0 to 64. The paths run from column 12.8 to column 57.6
            // and so climb from under the water at 30 to well above it.
            land->heights[CM_TerrainIndex(land, x, y)] = uint8_t(x);
        }
    }
    land->waterHeight = 30;
    rmgMission_t *m = mission();
    RMG_OpenInstanceText(&m->instanceFile,
                         rmgGroupText_t("instances")
                             .add(rmgGroupText_t("bsp").set("name", "span").set("file", "rmg/bridge").set("spacing", "30"))
                             .text()
                             .c_str());
    rmgPathManager_t &pm = m->pathManager;
    pm.bridge = "span";
    pm.pathDepth = 0.25f;
    // Five paths up the slope inside the areas' rectangle, none of them the
    // generator's (straight lines).
    for (int i = 0; i < 5; ++i) {
        // Lines are given as fractions of the landscape. The five run side by side at y 0.2, 0.35,
        // 0.5, 0.65 and 0.8, all from x 0.2 to x 0.9.
        pm.lines.push_back({{0.2f, 0.2f + 0.15f * float(i)}, {0.9f, 0.2f + 0.15f * float(i)}});
    }
    // The count is kept apart from the vector and has to be set along with it.
    pm.pathCount = 5;
    RMG_PlaceBridges(m);
    EXPECT_TRUE(m->instances.empty()) << "no bridges before the river is grown";
    m->riversParsed = 1;
    RMG_PlaceBridges(m);
    // All five paths are offered, but placing stops at the limit, and the loop below finds the
    // bridges on the first paths in order.
    ASSERT_EQ(m->instances.size(), size_t(RMG_MAX_BRIDGES));
    for (size_t i = 0; i < m->instances.size(); ++i) {
        const rmgArea_t *area = m->instances[i]->area;
        ASSERT_NE(area, nullptr);
        // At the path's start, lifted to the path depth, looking up the path, not pushing.
        EXPECT_NEAR(area->position[0], -512 + 0.2f * 1024, 0.01f) << i;
        EXPECT_NEAR(area->position[1], -512 + (0.2f + 0.15f * float(i)) * 1024, 0.01f) << i;
        EXPECT_FLOAT_EQ(area->position[2], 255 * 0.25f) << i;
        // The point looked at lies a twentieth of the way along the path: 0.2 + 0.05 * 0.7 =
        // 0.235, which is x -271.36, against -307.2 at the start.
        EXPECT_NEAR(area->lookAtPoint[0], -512 + (0.2f + 0.05f * 0.7f) * 1024, 0.01f) << i;
        EXPECT_FALSE(area->active);
        EXPECT_FALSE(area->lookAt);
    }
}

// Servers and clients of different builds must agree on the check value: a
// change of any draw or its order shows here first.
TEST_F(MissionTest, TheSampleMissionKeepsItsCheckValue) {
    PutSampleFiles();
    const built_t b = Build(4242, true);
    // The seed reveals a draw that was added or dropped, the hash a change in the ground even when
    // the number of draws stayed the same. A deliberate change to the generation needs new values
    // here, and builds from before and after it will not agree with each other.
    EXPECT_EQ(b.seed, 2664875077u);
    EXPECT_EQ(b.heights, 3124568786u);
    EXPECT_EQ(b.texts.size(), 6u);
}

// Traces one placement draw by draw. The group's own values come before those of the definition:
// its spacing of 55 replaces the building's 40 and becomes the area's radius. A team filter that
// contains "red" puts the instance on side 2.
TEST_F(MissionTest, AnInstanceStandsWhereItsOriginDrawsAndTakesItsFiltersAndSide) {
    rmgMission_t *m = mission();
    RMG_OpenInstanceText(&m->instanceFile,
                         rmgGroupText_t("instances")
                             .add(rmgGroupText_t("bsp").set("name", "post").set("file", "rmg/post").set("spacing", "40"))
                             .text()
                             .c_str());
    const textGroup_t *group = Parse(rmgGroupText_t("post")
                                         .set("spacing", "55")
                                         .set("filter", "f1")
                                         .set("teamfilter", "the_red_team")
                                         .add(rmgGroupText_t("origin").set("left", ".3").set("right", ".6").set(
                                             "top", ".4").set("bottom", ".7"))
                                         .text());
    rmgLcg_t ref = Reference();
    // A range of one value still moves the seed on, so leaving this draw out would put x and y one
    // step off.
    ref.Int(0, 0);  // the building's angle turn (no variance)
    // Declarators are evaluated from left to right, so x surely gets the earlier draw. The
    // position then falls between -204.8 and 102.4 in x and between -102.4 and 204.8 in y.
    const float x = ref.Float(0.3f, 0.6f), y = ref.Float(0.4f, 0.7f);
    RMG_PlaceInstance(m, group);
    ASSERT_EQ(m->instances.size(), 1u);
    const rmgInstance_t *post = m->instances[0].get();
    EXPECT_STREQ(post->filter, "f1");
    EXPECT_EQ(post->side, 2);
    EXPECT_EQ(post->flattenHeight, 66);
    ASSERT_NE(post->area, nullptr);
    EXPECT_FLOAT_EQ(post->area->radius, 55);
    EXPECT_FLOAT_EQ(post->area->position[0], -512 + 1024 * x);
    EXPECT_FLOAT_EQ(post->area->position[1], -512 + 1024 * y);
    // 355 is above the landscape's top of 255, so the building will look for its ground with a
    // trace when it spawns.
    EXPECT_FLOAT_EQ(post->area->position[2], 255 + 100) << "dropped from above the landscape";
    // Three draws in all: one for the angle and two for the position.
    EXPECT_EQ(land->seed, ref.seed);
}

// The fixture forces "dedicated" to 1, so the first start is the dedicated case and the later ones
// need the cvar changed. The test then draws single symbols on an automap of its own and ends with
// the saved picture.
TEST_F(MissionTest, OffADedicatedServerTheSpawnDrawsTheMissionOnTheAutomapAndSavesIt) {
    PutSampleFiles();
    // A dedicated server builds no automap.
    ASSERT_TRUE(RMG_StartMission(land, true));
    EXPECT_EQ(cmAutomap, nullptr);
    // Elsewhere the spawn builds one for the landscape; the manager's shutdown frees it.
    Cvar_SetForced("dedicated", "0");
    ASSERT_TRUE(RMG_StartMission(land, false));
    ASSERT_NE(cmAutomap, nullptr);
    EXPECT_EQ(cmAutomap->landscape, land);
    // The automap goes together with the manager, so the pointer must be null again before the
    // test creates one itself.
    RMG_DestroyManager();
    EXPECT_EQ(cmAutomap, nullptr);

    // Symbols land on the map where their areas stand.
    CM_CreateAutomap(land);
    rmgMission_t *m = mission();
    RMG_OpenInstanceText(&m->instanceFile,
                         rmgGroupText_t("instances")
                             .add(rmgGroupText_t("bsp").set("name", "wall").set("file", "w").set("automap_symbol",
                                                                                                "wall"))
                             .add(rmgGroupText_t("bsp").set("name", "foe").set("file", "f").set("automap_symbol",
                                                                                               "enemy"))
                             .text()
                             .c_str());
    struct {
        const char *name;
        float x, y;
        const char *showAll;
        bool drawn;
    } cases[] = {{"wall", 200, -100, "0", true}, {"foe", -150, 150, "0", false}, {"foe", -150, 150, "1", true}};
    // The enemy symbol is tried with rmg_automapshowall off and on; the wall has to appear even
    // with it off.
    for (const auto &k : cases) {
        Cvar_SetForced("rmg_automapshowall", k.showAll);
        auto instance = RMG_CreateInstance(&m->instanceFile, k.name);
        rmgArea_t area;
        Util_VectorSet(area.position, k.x, k.y, 0);
        instance->SetArea(&m->areaManager, &area);
        int32_t mx = int32_t(k.x), my = int32_t(k.y);
        // Converts the world position in place into a pixel of the map, the middle of the region
        // where changes are allowed.
        CM_AutomapWorldToMap(&mx, &my, AUTOMAP_SIZE, AUTOMAP_SIZE);
        // Taken anew for each case, because symbols drawn earlier stay on the map and must not
        // count as changes.
        std::vector<uint32_t> before(cmAutomap->map, cmAutomap->map + AUTOMAP_SIZE * AUTOMAP_SIZE);
        RMG_DrawInstanceSymbol(instance.get());
        int changed = 0, far = 0;
        for (int32_t y = 0; y < AUTOMAP_SIZE; ++y) {
            for (int32_t x = 0; x < AUTOMAP_SIZE; ++x) {
                if (cmAutomap->map[y * AUTOMAP_SIZE + x] != before[size_t(y * AUTOMAP_SIZE + x)]) {
                    ++changed;
                    // A changed pixel more than 4 away from the expected one in x or y means that
                    // the symbol is misplaced or too large.
                    far += std::abs(x - mx) > 4 || std::abs(y - my) > 4;
                }
            }
        }
        EXPECT_EQ(changed > 0, k.drawn) << k.name << " " << k.showAll;
        EXPECT_EQ(far, 0) << k.name;
        // The area is declared after the instance and so is destroyed before it. Clearing the
        // pointer keeps the instance from holding the address of an area that is gone.
        instance->area = nullptr;
    }
    Cvar_SetForced("rmg_automapshowall", "0");

    // The save writes the picture under the terrain, mission and seed.
    Cvar_SetForced("RMG_seed", "4242");
    Cvar_SetForced("rmg_saveautomap", "1");
    // The save ends the map with a drop on the client's path too, so the start has to run inside
    // DropText.
    const std::string text = DropText([&] { RMG_StartMission(land, false); });
    Cvar_SetForced("rmg_saveautomap", "0");
    EXPECT_EQ(text, "RMG Automap written.");
    const std::string png = readWhole("save/grassyhills_dm_4242.png");
    // A PNG file begins with the byte 0x89 and the letters PNG. The escape ends before the P,
    // which is not a hexadecimal digit.
    EXPECT_EQ(png.substr(0, 4), "\x89PNG") << png.size();
}
