/*
 * Checks how a landscape is decorated with models. Definitions are parsed into slots by ground
 * height, a slot's frequencies decide how many attempts are made and which model a draw picks, and
 * the spots that pass the tests are handed to the client game. That client game is played by
 * kHost, which records the placements in a shared list and answers traces with a shared flag
 * value. The fixture resets both before each test. Placement depends on the landscape's seed, so
 * the seed has to be set before the models are spawned.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/renderer/image_files.h"
#include "tests/world/cm_fixture.h"
#include "world/cm_terrain.h"
#include "world/cm_terrain_models.h"

namespace {

// What the fake client game was handed.
struct placed_t {
    std::string name;
    float origin[3], angles[3], scale[3];
};
std::vector<placed_t> placed;
// What the fake trace reports for each spot. Zero lets a model be placed, and the bare-spot test
// sets a bit that refuses it.
int32_t traceFlags = 0;
int traces = 0;

// The callbacks stand in the order of the struct's members: model handle, model bounds, trace,
// placement. The bounds put the foot at z -4, which the ground test below relies on for its height
// limits.
const terrainDecorationHost_t kHost = {
    [](const char *) { return int32_t(7); },
    [](int32_t, vec3_t mins, vec3_t maxs) {
        Util_VectorSet(mins, -8, -8, -4);
        Util_VectorSet(maxs, 8, 8, 60);
    },
    [](const vec3_t, const vec3_t, const vec3_t, int32_t skip, int32_t mask) {
        EXPECT_EQ(skip, -1);
        EXPECT_EQ(mask, 0x1191);
        ++traces;
        return traceFlags;
    },
    [](const char *name, const vec3_t origin, const vec3_t angles, const vec3_t scale) {
        placed_t p{name, {}, {}, {}};
        // The sizes are taken from the record's arrays because the vec3_t parameters are really
        // pointers, and sizeof on those would give the size of a pointer.
        memcpy(p.origin, origin, sizeof(p.origin));
        memcpy(p.angles, angles, sizeof(p.angles));
        memcpy(p.scale, scale, sizeof(p.scale));
        placed.push_back(p);
    },
};

// Colour type 0 is greyscale in PNG, so one byte per pixel is enough and w * h bytes of the same
// value give an even density.
std::string GreyPng(int w, int h, uint8_t value) {
    imagefiles::pngOptions_t options;
    options.width = uint32_t(w);
    options.height = uint32_t(h);
    options.colourType = 0;
    return imagefiles::Png(options, std::vector<uint8_t>(size_t(w) * h, value));
}

class TerrainModelsTest : public CollisionTest {
protected:
    void SetUp() override {
        CollisionTest::SetUp();
        placed.clear();
        traceFlags = 0;
        traces = 0;
        // Both models have frequency 10, so neither is favoured. The tree scales between 0.5 and
        // 1.5, while the rock leaves its scale at the default of 1 to 1. The height range 0 to 256
        // covers all slots.
        PutGameFile("ext_data/RMG/trees.miscents",
                    "trees\n{\n miscent\n {\n  height 0\n  maxheight 256\n"
                    "  model\n  {\n   name models/tree\n   frequency 10\n   minscale 0.5\n   maxscale 1.5\n  }\n"
                    "  model\n  {\n   name models/rock\n   frequency 10\n  }\n }\n}\n");
        PutGameFile("heightmaps/zeros.png", GreyPng(8, 8, 0));
        PutGameFile("heightmaps/full.png", GreyPng(8, 8, 255));
        // Filled with 255 like the one above, yet a test expects it to place nothing on low
        // ground. A density map of this name has its density generated from the landscape, so the
        // picture's own bytes must not matter.
        PutGameFile("heightmaps/density_rim.png", GreyPng(8, 8, 255));
        mapDesc_t d;
        d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
        d.brushes.push_back(MapBox(-1024, -1024, -1100, 1024, 1024, -1060));
        const float mins[3] = {0, 0, 1300}, maxs[3] = {1024, 1024, 1555};
        MapAddTerrain(d, mins, maxs, {});
        Load(MapWrite(d));
    }
    void TearDown() override {
        // Model sets are kept by landscape id and stay until they are freed, so they would
        // otherwise carry over into the next test.
        CG_TerrainFreeModelSets();
        CollisionTest::TearDown();
    }

    // 4 x 4 patches of 8 cells over 1024 x 1024 units, ground from z 1300.
    static std::string Info(const std::string &extra, float minz = 1300, const std::string &defs = "trees") {
        return "\\minx\\0\\miny\\0\\minz\\" + std::to_string(minz) + "\\maxx\\1024\\maxy\\1024\\maxz\\" +
               std::to_string(minz + 255) + "\\numPatches\\16\\terxels\\8\\modelIndex\\1\\miscentDef\\" + defs + extra;
    }
    // Makes a flat landscape by overwriting the loaded heights. The samples sit on cell corners,
    // one more than the cells on each axis, so 32 cells a side need 33 x 33 bytes. The patches are
    // built again afterwards because they were made from the old heights.
    static cmLandscape_t *Land(const std::string &info, uint8_t height = 20) {
        cmLandscape_t *land = CM_AddTerrain(info.c_str(), 0);
        memset(land->heights, height, size_t((land->width + 1) * (land->height + 1)));
        CM_TerrainBuildPatches(land);
        return land;
    }
    // Runs one complete decoration and returns a copy of the placements, so a result stays valid
    // when the next call clears the shared list. Tests clear the landscapes between calls to start
    // from a fresh one.
    static std::vector<placed_t> Spawn(const std::string &info, uint8_t height = 20, uint32_t seed = 1234) {
        placed.clear();
        cmLandscape_t *land = Land(info, height);
        land->seed = seed;
        CG_TerrainSpawnModels(land->id, info.c_str(), kHost);
        return placed;
    }
};

terrainModelSlot_t Slot(std::initializer_list<float> frequencies) {
    terrainModelSlot_t slot{};
    for (float f : frequencies) {
        slot.models[slot.count].frequency = f;
        // Truncates after each addition, as the parser does: two models of 1.5 give 1, then 2.5
        // cut to 2, not 3.
        slot.totalFrequency = int32_t(float(slot.totalFrequency) + f);
        ++slot.count;
    }
    return slot;
}

}  // namespace

// Slots run from height up to but not including maxheight, and a model joins each slot in the
// order of the text until eight are there. Slot 10 thus gets plant, the nameless model, grass and
// m0 to m4. Slot 12 is past the first range and starts with grass. Slot 255 is past the default
// range, so it holds just m0 to m7.
TEST_F(TerrainModelsTest, DefinitionsFillTheirHeightSlotsUpToEightModels) {
    terrainModelSet_t set{};
    std::string text = "a\n{\n miscent\n {\n  height 10\n  maxheight 12\n"
                       "  model\n  {\n   name plant\n   frequency 1.5\n  }\n"
                       "  model\n  {\n   frequency 1.5\n   maxscale 3\n  }\n }\n"
                       " MISCENT\n {\n  model\n  {\n   name grass\n  }\n }\n"
                       " miscent\n {\n  height -40\n  maxheight 900\n";
    for (int i = 0; i < 8; ++i) {
        text += "  model\n  {\n   name m" + std::to_string(i) + "\n  }\n";
    }
    text += " }\n}\n";
    CG_TerrainParseModelDefs(&set, text.c_str());
    // Slots 10 and 11 only; the default range reaches 254; the total is
    // truncated after each addition.
    EXPECT_EQ(set.slots[9].count, 8);  // grass, then m0..m6
    EXPECT_STREQ(set.slots[9].models[1].name, "m0.md3");
    EXPECT_EQ(set.slots[10].count, 8);
    EXPECT_STREQ(set.slots[10].models[0].name, "plant.md3");
    EXPECT_STREQ(set.slots[10].models[1].name, ".md3");
    EXPECT_FLOAT_EQ(set.slots[10].models[1].maxScale, 3);
    EXPECT_FLOAT_EQ(set.slots[10].models[1].minScale, 1);
    EXPECT_STREQ(set.slots[10].models[2].name, "grass.md3");
    // The ninth model (m5) of slot 10 is ignored.
    EXPECT_STREQ(set.slots[10].models[7].name, "m4.md3");
    EXPECT_EQ(set.slots[10].totalFrequency, 1 + 1 + 1 + 5);
    EXPECT_EQ(set.slots[12].count, 8);
    EXPECT_STREQ(set.slots[12].models[0].name, "grass.md3");
    EXPECT_EQ(set.slots[254].count, 8);
    EXPECT_STREQ(set.slots[255].models[0].name, "m0.md3") << "maxheight past 256 stops at the last slot";
    EXPECT_EQ(set.slots[255].count, 8);
    // The height of -40 is raised to 0, so slot 0 gets m0 to m6 after grass instead of being
    // skipped.
    EXPECT_EQ(set.slots[0].count, 8);
}

TEST_F(TerrainModelsTest, DrawsPickModelsByRunningFrequencyAndCountAttempts) {
    const terrainModelSlot_t even = Slot({1, 1});
    const struct {
        int32_t r;
        int model;
    } picks[] = {{0, 0}, {1, 0}, {2, 1}, {3, -1}};
    // A draw takes the first model whose running total is not below it. With frequencies 1 and 1
    // the totals are 1 and 2, so draws 0 and 1 give the first model, 2 gives the second and 3
    // finds none.
    for (const auto &p : picks) {
        const terrainModelDef_t *def = CG_TerrainPickModel(even, p.r);
        EXPECT_EQ(def ? int(def - even.models) : -1, p.model) << "draw " << p.r;
    }
    // At density 128 the attempts equal the average frequency: 5 and 15 make 20 over two models,
    // so 10. A density 24 higher doubles that and 24 lower halves it. Density 0 or a short
    // diagonal comes out at no attempts.
    const struct {
        int32_t density;
        std::initializer_list<float> frequencies;
        float diagonal;
        int32_t attempts;
    } cases[] = {
        {128, {10}, 1000, 10}, {128, {5, 15}, 1000, 10}, {152, {10}, 1000, 20},
        {104, {10}, 1000, 5},  {0, {10}, 1000, 0},       {128, {10}, 40, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CG_TerrainModelAttempts(c.density, Slot(c.frequencies), c.diagonal), c.attempts)
            << c.density << " " << c.diagonal;
    }
}

TEST_F(TerrainModelsTest, TheSameSeedPlacesTheSameModelsOnTheGround) {
    const std::vector<placed_t> first = Spawn(Info(""));
    ASSERT_GT(first.size(), 10u);
    const cmLandscape_t *land = CM_LandscapeForId(1);
    for (const placed_t &p : first) {
        EXPECT_TRUE(p.name == "models/tree.md3" || p.name == "models/rock.md3") << p.name;
        EXPECT_GE(p.origin[0], 0);
        EXPECT_LE(p.origin[0], 1024);
        // Sunk by the model's foot (mins z -4 times the scale) less 2 to 16 units.
        const float ground = land->mins[2] + 20 * land->heightScale;
        // For a rock at scale 1.5 the foot lies 6 units below its origin, so the origin may be
        // from 10 units below the ground to 4 above it. The small extra allows for float rounding.
        EXPECT_LE(p.origin[2], ground + 4 * p.scale[2] - 2 + 1e-3f);
        EXPECT_GE(p.origin[2], ground + 4 * p.scale[2] - 16 - 1e-3f);
        EXPECT_EQ(p.angles[0], 0);
        // The yaw is in radians, a full turn from -pi up to but not including pi.
        EXPECT_GE(p.angles[1], -float(M_PI));
        EXPECT_LT(p.angles[1], float(M_PI));
        if (p.name == "models/rock.md3") {
            // Scales 1..1: each axis is 1 + 1 - 0.5.
            EXPECT_FLOAT_EQ(p.scale[0], 1.5f);
        }
    }
    EXPECT_EQ(CG_TerrainModelSet(1)->spawned, int32_t(first.size()));
    // Another client with the same landscape and seed: the same models.
    CM_ClearLandscapes();
    const std::vector<placed_t> second = Spawn(Info(""));
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].name, first[i].name);
        // Compared bit for bit and not within a tolerance, because each client works out the
        // placements for itself and they have to agree exactly.
        EXPECT_EQ(memcmp(second[i].origin, first[i].origin, sizeof(first[i].origin)), 0) << i;
        EXPECT_EQ(memcmp(second[i].scale, first[i].scale, sizeof(first[i].scale)), 0) << i;
    }
    CM_ClearLandscapes();
    const std::vector<placed_t> other = Spawn(Info(""), 20, 99);
    // The size checks come first so that other[0] is not read from an empty list.
    const bool same = other.size() == first.size() && !other.empty() &&
                      !memcmp(other[0].origin, first[0].origin, sizeof(first[0].origin));
    EXPECT_FALSE(same) << "another seed, other places";
}

TEST_F(TerrainModelsTest, SpotsThatMayNotBeDecoratedStayBare) {
    // Each row breaks one condition of a setup that otherwise places models. With minz 0 the whole
    // landscape ends at 255, far below 1280. The wet definition has its water at 1400, above
    // ground that starts from 1300 with a height byte of 20.
    const struct {
        const char *what;
        std::string info;
        uint8_t height;
        int32_t traceFlags;
    } bare[] = {
        {"density map of zeros", Info("\\densityMap\\heightmaps/zeros"), 20, 0},
        {"below 1280 world units", Info("", 0), 20, 0},
        {"under the water", Info("\\terrainDef\\wet"), 20, 0},
        {"refused by the client game's trace", Info(""), 20, 0x1000000},
        {"generated density over low ground", Info("\\densityMap\\heightmaps/density_rim"), 20, 0},
    };
    PutGameFile("ext_data/RMG/wet.terrain", "t\n{\n water\n {\n  height 1400\n  shader textures/water\n }\n}\n");
    for (const auto &b : bare) {
        SCOPED_TRACE(b.what);
        CM_ClearLandscapes();
        traceFlags = b.traceFlags;
        EXPECT_EQ(Spawn(b.info, b.height).size(), 0u);
    }
    // A full density map places more than the normal density does.
    CM_ClearLandscapes();
    traceFlags = 0;
    // Same seed and ground for both runs, so the density map is the one difference between the two
    // counts.
    const size_t normal = Spawn(Info("")).size();
    CM_ClearLandscapes();
    EXPECT_GT(Spawn(Info("\\densityMap\\heightmaps/full")).size(), normal);
}

TEST_F(TerrainModelsTest, SetsAreReplacedAndFreedAndBadIndexesDoNothing) {
    cmLandscape_t *land = Land(Info(""));
    const std::string info = Info("");
    terrainModelSet_t *first = CG_TerrainSpawnModels(land->id, info.c_str(), kHost);
    ASSERT_NE(first, nullptr);
    // From here on first points to freed memory and may not be read, which is why the check below
    // looks at second alone.
    terrainModelSet_t *second = CG_TerrainSpawnModels(land->id, info.c_str(), kHost);
    EXPECT_EQ(CG_TerrainModelSet(land->id), second);  // the first was freed (the leak check sees it)
    EXPECT_EQ(CG_TerrainSpawnModels(32, info.c_str(), kHost), nullptr);
    EXPECT_EQ(CG_TerrainSpawnModels(-1, info.c_str(), kHost), nullptr);
    EXPECT_EQ(CG_TerrainSpawnModels(5, info.c_str(), kHost), nullptr) << "no landscape there";
    // A missing definition leaves the landscape bare.
    placed.clear();
    PrintCapture capture;
    CG_TerrainSpawnModels(land->id, Info("", 1300, "none").c_str(), kHost);
    EXPECT_TRUE(placed.empty());
    EXPECT_NE(capture.text().find("Could not open ext_data/tarsine/none.miscents\n"), std::string::npos);
    // TearDown frees the sets once more, so freeing has to work when none are left.
    CG_TerrainFreeModelSets();
    EXPECT_EQ(CG_TerrainModelSet(land->id), nullptr);
}
