// The renderer's map loader: what it builds from a written map, the drop
// errors of damaged maps, and its handling of instances, fogs, the light
// grid and the entity text.
#include "tests/renderer/world_fixture.h"

#include <cmath>
#include <functional>
#include <vector>

namespace {


// The writer's own report in `built` serves as the reference: its surface list, leafs and point
// lookup are compared with what the loader made from the same bytes. A change to the room
// therefore needs few edits here beyond the fixed counts.
TEST_F(WorldTest, AWriterRoomLoadsItsFacesLightmapsTreeAndLightGrid) {
    const mapBuilt_t built = MapWrite(LitRoom());
    // `w` refers to trWorld.mainWorld itself, not to a copy, which is what makes the address check
    // against trWorld.world meaningful.
    const worldMap_t &w = LoadMain(built.bytes);
    EXPECT_STREQ(w.baseName, "test");
    EXPECT_EQ(trWorld.world, &w);
    ASSERT_EQ(w.numSurfaces, 36) << "six sides of six boxes";
    // Both counts must agree before the loop, because it uses one index for the loader's surfaces
    // and the writer's list.
    ASSERT_EQ(size_t(w.numSurfaces), built.surfaces.size());
    EXPECT_NE(Printed().find("...loaded 36 faces, 0 meshes, 0 trisurfs, 0 flares\n"), std::string::npos);
    for (int32_t i = 0; i < w.numSurfaces; ++i) {
        const faceSurface_t *face = Face(w, i);
        ASSERT_NE(face, nullptr) << i;
        const mapSurfaceInfo_t &info = built.surfaces[size_t(i)];
        EXPECT_EQ(face->numPoints, 4) << i;
        EXPECT_EQ(face->numIndices, 6) << i;
        // The index block inside a face has to start at a multiple of 32 bytes.
        EXPECT_EQ(face->ofsIndices % 32, 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(face->plane.normal[k], info.normal[k]) << i;
            EXPECT_FLOAT_EQ(face->bounds[0][k], info.mins[k]) << i;
            EXPECT_FLOAT_EQ(face->bounds[1][k], info.maxs[k]) << i;
        }
        EXPECT_FLOAT_EQ(face->plane.dist, info.dist) << i;
        // Every point lies on the plane and every index names one of them.
        for (int32_t p = 0; p < face->numPoints; ++p) {
            EXPECT_NEAR(Util_VectorDot(R_FacePoints(const_cast<faceSurface_t *>(face))[p], face->plane.normal),
                        face->plane.dist, 0.01f);
        }
        const int32_t *indexes = R_FaceIndexes(const_cast<faceSurface_t *>(face));
        for (int32_t k = 0; k < face->numIndices; ++k) {
            EXPECT_LT(indexes[k], face->numPoints);
        }
        // These numbers follow the order of the shader list in WriterRoom; putting a shader in
        // front of that list would shift them.
        const std::string expected = "textures/base/" + std::string(info.shader == 0   ? "floor"
                                                                    : info.shader == 1 ? "wallx"
                                                                                       : "wally");
        EXPECT_STREQ(w.surfaces[i].shader->name, expected.c_str()) << i;
        EXPECT_GE(w.surfaces[i].shader->lightmapNumbers[0], 0) << "lit faces take a lightmap";
        // Index 0 means no fog. The room has no fog records, and the fog tests below find a map's
        // first record at index 1.
        EXPECT_EQ(w.surfaces[i].fogIndex, 0);
    }
    ASSERT_GE(trWorld.lightmapCount, 1);
    // One lightmap page takes 49152 bytes of the lump, so the size divided by that gives the
    // number of pages.
    EXPECT_EQ(trWorld.lightmapCount, int32_t(LumpOf(built.bytes, L_LIGHTMAPS).size() / 49152));
    EXPECT_STREQ(trWorld.lightmaps[0]->name, "*maps/test/lightmap0");
    EXPECT_EQ(worldLightmapCount, trWorld.lightmapCount);

    // The tree: every leaf's surfaces are world surfaces, and the point of
    // each leaf found by the writer is found by the loader.
    EXPECT_EQ(w.numNodes, w.numDecisionNodes + int32_t(built.leafs.size()));
    EXPECT_EQ(w.nodes[0].parent, nullptr);
    // The fractional coordinates keep the points off the boxes' faces, which lie on whole numbers,
    // so no point is on a plane where either side could be chosen.
    const float points[][3] = {{101.5f, 90.25f, 50.5f}, {10.5f, 200.5f, 100.5f}, {249.5f, 5.5f, 1.5f}};
    for (const float *p : points) {
        const worldNode_t *leaf = R_PointInLeaf(p);
        // The pointer difference is the place in the shared array; taking off the decision nodes
        // gives the leaf's number as the writer counts it.
        EXPECT_EQ(leaf - w.nodes - w.numDecisionNodes, MapLeafForPoint(built, p));
    }

    // Cells of 64 x 64 x 128 over the world's box of -16..272 x -16..272 x -16..144.
    EXPECT_EQ(w.lightGridBounds[0], 5);
    EXPECT_EQ(w.lightGridBounds[1], 5);
    EXPECT_EQ(w.lightGridBounds[2], 2);
    EXPECT_FLOAT_EQ(w.lightGridOrigin[0], 0);
    EXPECT_NE(w.lightGridData, nullptr);
    // There is one index for each grid point: 5 * 5 * 2 = 50.
    EXPECT_EQ(w.numGridIndexes, 50);
    // The world itself is inline model 0 and owns all 36 faces, so a map without brush models
    // still has one.
    EXPECT_EQ(w.numInlineModels, 1);
    EXPECT_EQ(w.inlineModels[0].numSurfaces, 36);
}

// Model 0 is the world, so the door added here is model 1 and answers to "*1" in the main world
// and to "*3-1" in instance 3.
TEST_F(WorldTest, InlineModelsEnterTheModelTableByName) {
    mapDesc_t d = WriterRoom();
    mapModel_t door;
    door.brushes.push_back(MapBox(100, 100, 0, 120, 110, 64, 1));
    d.models.push_back(door);
    const std::string bytes = MapWrite(d).bytes;
    const worldMap_t &w = LoadMain(bytes);
    ASSERT_EQ(w.numInlineModels, 2);
    const renderModel_t *model = R_ModelForHandle(RE_RegisterModel("*1", 0));
    ASSERT_EQ(model->type, MOD_INLINE);
    EXPECT_EQ(model->inlineModel, &w.inlineModels[1]);
    EXPECT_EQ(model->subMapInstance, 0);
    EXPECT_EQ(w.inlineModels[1].numSurfaces, 6) << "the door's six faces";
    // The world's six boxes fill surfaces 0 to 35, so the door's faces start at 36.
    EXPECT_EQ(w.inlineModels[1].firstSurface, w.surfaces + 36);
    EXPECT_FLOAT_EQ(w.inlineModels[1].bounds[1][2], 64);
    // An instance's models are "*instance-n" and lit as models.
    WriteMap("maps/inst.bsp", bytes);
    // LoadMain fills only the main world, so an instance goes through RE_LoadWorldMap directly.
    // The slot in the instance table and the number passed must match, since the number becomes
    // part of the model names.
    RE_LoadWorldMap("maps/inst.bsp", &trWorld.instances[3], 3);
    const renderModel_t *instanced = R_ModelForHandle(RE_RegisterModel("*3-1", 0));
    ASSERT_EQ(instanced->type, MOD_INLINE);
    EXPECT_EQ(instanced->inlineModel, &trWorld.instances[3].inlineModels[1]);
    // The value is a flag and not the instance's number: it is 1 here although the instance is 3.
    EXPECT_EQ(instanced->subMapInstance, 1);
}

// The token reader keeps its place between calls, so the checks depend on their order: the loop
// runs to the end, the next call starts over, and the last call carries on from there.
TEST_F(WorldTest, EntityTokensComeInOrderThenZeroOnceThenFromTheStart) {
    mapDesc_t d = WriterRoom();
    d.entities = "{ \"classname\" \"worldspawn\" }\n{ \"a\" \"b\" }";
    LoadMain(MapWrite(d).bytes);
    char token[64];
    std::vector<std::string> tokens;
    // The call that returns 0 ends the loop and uses up the single end mark, so the call after the
    // loop already gives the first token again.
    while (RE_NextEntityToken(token, sizeof token)) {
        tokens.push_back(token);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"{", "classname", "worldspawn", "}", "{", "a", "b", "}"}));
    ASSERT_EQ(RE_NextEntityToken(token, sizeof token), 1);
    EXPECT_STREQ(token, "{");
    // A small buffer cuts the token.
    ASSERT_EQ(RE_NextEntityToken(token, 4), 1);
    EXPECT_STREQ(token, "cla");
}

TEST_F(WorldTest, GridSizeComesFromTheFirstEntityOnlyAndKeepsItsDefaultForSizesAtOrBelowZero) {
    // The second case shows that the key ignores letter case, and the third that a second entity's
    // size is not used. In the last, each axis is judged alone: 0 and -8 leave x and y at 64,
    // while 16 replaces the default 128 in z.
    struct gridCase_t {
        const char *entities;
        float size[3];
    } cases[] = {
        {"{ \"gridsize\" \"32 32 64\" }", {32, 32, 64}},
        {"{ \"GridSize\" \"32 32 64\" }", {32, 32, 64}},
        {"{ \"classname\" \"worldspawn\" } { \"gridsize\" \"32 32 64\" }", {64, 64, 128}},
        {"{ \"gridsize\" \"0 -8 16\" }", {64, 64, 16}},
    };
    for (const gridCase_t &c : cases) {
        // Each round must drop the world and reset the flag, or the next main world load would
        // raise the redundant load error.
        R_ClearWorld();
        tr.worldLoaded = false;
        mapDesc_t d = LitRoom();
        d.entities = c.entities;
        const worldMap_t &w = LoadMain(MapWrite(d).bytes);
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(w.lightGridSize[k], c.size[k]) << c.entities;
            // The stored inverse has to follow the size on each axis, also where the default was
            // kept.
            EXPECT_FLOAT_EQ(w.lightGridInverseSize[k], 1 / c.size[k]) << c.entities;
        }
    }
}

// Two kinds of damage are tried, a wrong length and a wrong value. Both cost the map only its
// light grid: the load finishes and both grid pointers are null.
TEST_F(WorldTest, ABadLightGridIndexDropsTheGridWithAWarning) {
    const std::string bytes = MapWrite(LitRoom()).bytes;
    std::string shortIndex = LumpOf(bytes, L_GRIDINDEX);
    // One byte less leaves the lump too short for a 16-bit index at every grid point.
    shortIndex.pop_back();
    std::string pastPoints = LumpOf(bytes, L_GRIDINDEX);
    // A grid point record has 30 bytes, so this quotient is the number of points and thereby the
    // first index past the last one.
    const uint16_t past = uint16_t(LumpOf(bytes, L_GRID).size() / 30);
    // Byte 6 is the start of the fourth 16-bit index; the lump keeps its length, so only the value
    // is wrong.
    memcpy(&pastPoints[6], &past, 2);
    for (const std::string &index : {shortIndex, pastPoints}) {
        R_ClearWorld();
        tr.worldLoaded = false;
        Printed();
        const worldMap_t &w = LoadMain(ReplaceLump(bytes, L_GRIDINDEX, index));
        EXPECT_EQ(w.lightGridData, nullptr);
        EXPECT_EQ(w.lightGridIndex, nullptr);
        EXPECT_NE(Printed().find("^3WARNING: light grid array mismatch\n"), std::string::npos);
    }
}

TEST_F(WorldTest, LoadingTheMainWorldTwiceIsADropError) {
    const std::string bytes = MapWrite(WriterRoom()).bytes;
    // The first load stands outside the try block, so an error from it fails the test and is not
    // mistaken for the expected one.
    LoadMain(bytes);
    try {
        LoadMain(bytes);
        FAIL() << "loaded twice";
    } catch (const rendererError_t &e) {
        EXPECT_EQ(e.level, 1);
        EXPECT_EQ(e.text, "ERROR: attempted to redundantly load world map\n");
    }
}

TEST_F(WorldTest, AFaceOfMoreThan64PointsKeepsTheFirst64AndTheDefaultShader) {
    std::string bytes = MapWrite(WriterRoom()).bytes;
    // Surface 0 becomes a 70-point fan on its own plane.
    std::string verts = LumpOf(bytes, L_VERTS), indexes = LumpOf(bytes, L_INDEXES);
    // The new vertexes and indexes go behind the existing ones, so the ranges of the other
    // surfaces stay valid.
    const int32_t firstVert = int32_t(verts.size() / 80), firstIndex = int32_t(indexes.size() / 4);
    for (int i = 0; i < 70; ++i) {
        std::string v(80, '\0');
        const float a = float(i) * 6.2831853f / 70;
        const float xyz[3] = {128 + 100 * std::cos(a), 128 - 100 * std::sin(a), 0};
        memcpy(&v[0], xyz, 12);
        verts += v;
    }
    // The fan joins point 0 to each neighbouring pair, with i from 1 to 68, which gives the 68
    // triangles written into the record below.
    for (int32_t i = 1; i + 1 < 70; ++i) {
        for (int32_t k : {0, i, i + 1}) {
            indexes.append(reinterpret_cast<const char *>(&k), 4);
        }
    }
    bytes = ReplaceLump(ReplaceLump(bytes, L_VERTS, verts), L_INDEXES, indexes);
    // The position is taken after both lumps were replaced, since ReplaceLump lays the file out
    // again and moves what follows a longer lump.
    const size_t s0 = RecordAt(bytes, L_SURFS, 148, 0);
    MapPutInt(bytes, s0 + 12, firstVert);
    MapPutInt(bytes, s0 + 16, 70);
    MapPutInt(bytes, s0 + 20, firstIndex);
    MapPutInt(bytes, s0 + 24, 68 * 3);
    const worldMap_t &w = LoadMain(bytes);
    const faceSurface_t *face = Face(w, 0);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->numPoints, 64);
    // Only triangles whose points are all below 64 stay: (0, i, i + 1) with i from 1 to 62. The
    // other six of the 68 are dropped.
    EXPECT_EQ(face->numIndices, 62 * 3) << "the triangles on the kept points";
    EXPECT_EQ(w.surfaces[0].shader, trShaders.defaultShader);
    EXPECT_NE(Printed().find("^3WARNING: MAX_FACE_POINTS exceeded: 70\n"), std::string::npos);
}

TEST_F(WorldTest, PatchesOutsideThreeToSixtyFiveOddPointsASideAreNotDrawn) {
    mapDesc_t d = WriterRoom();
    mapPatch_t p;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            p.points.push_back({float(64 + 32 * c), float(64 + 32 * r), float(c == 1 ? 40 : 8)});
        }
    }
    d.patches.push_back(p);
    const std::string base = MapWrite(d).bytes;
    // The patch comes after the 36 box faces.
    const int32_t patch = 36;
    {
        // The undamaged patch must first load as a grid, or the SF_SKIP checks below could pass
        // for some other reason.
        const worldMap_t &w = LoadMain(base);
        ASSERT_NE(Grid(w, patch), nullptr) << "the 3 x 3 patch draws";
        EXPECT_NE(Printed().find("0 trisurfs"), std::string::npos);
    }
    std::string verts = LumpOf(base, L_VERTS);
    // The largest case needs 3 * 67 = 201 vertexes. With this room at the end of the lump, the
    // vertex range stays valid and the size check is the one that answers.
    verts.append(size_t(80 * 3 * 67), '\0');
    const std::string roomy = ReplaceLump(base, L_VERTS, verts);
    // In turn: an even width, an even height, a width below three, then a width and a height that
    // are odd but past 65.
    const int32_t sizes[][2] = {{4, 3}, {3, 2}, {1, 3}, {67, 3}, {3, 67}};
    for (const auto &size : sizes) {
        std::string bytes = roomy;
        const size_t at = RecordAt(bytes, L_SURFS, 148, patch);
        // The vertex count is kept equal to width times height, so the size is the only thing
        // wrong with the record.
        MapPutInt(bytes, at + 16, size[0] * size[1]);
        MapPutInt(bytes, at + 140, size[0]);
        MapPutInt(bytes, at + 144, size[1]);
        R_ClearWorld();
        tr.worldLoaded = false;
        Printed();
        const worldMap_t &w = LoadMain(bytes);
        EXPECT_EQ(*w.surfaces[patch].data, SF_SKIP) << size[0] << " x " << size[1];
        EXPECT_NE(Printed().find("^3WARNING: patch surface 36 in maps/test.bsp has a bad size"), std::string::npos);
    }
}

TEST_F(WorldTest, AnInstanceNumbersItsLightmapsAfterTheMainWorldsAndSharesItsGlobalFog) {
    const std::string room = MapWrite(WriterRoom()).bytes;
    // The two maps get different page counts, five and three, so that a mix-up of their numbering
    // would show.
    std::string main = ReplaceLump(room, L_LIGHTMAPS, std::string(5 * 49152, '\0'));
    main = ReplaceLump(main, L_FOGS, FogRecord("textures/fog/thick", -1, -1));
    std::string instance = ReplaceLump(room, L_LIGHTMAPS, std::string(3 * 49152, '\0'));
    for (int32_t i = 0; i < 3; ++i) {
        // The first three faces name pages 0, 1 and 2 of their own file; after loading they must
        // name 5, 6 and 7.
        MapPutInt(instance, RecordAt(instance, L_SURFS, 148, i) + 36, i);
    }
    LoadMain(main);
    ASSERT_EQ(trWorld.mainWorld.globalFog, 1);
    EXPECT_EQ(tr.globalFog, &trWorld.mainWorld.fogs[1]);
    EXPECT_EQ(tr.visionFog, &trWorld.mainWorld.fogs[2]) << "the record past the last";
    EXPECT_FLOAT_EQ(trWorld.mainWorld.fogs[1].bounds[1][2], 65536);
    WriteMap("maps/inst.bsp", instance);
    worldMap_t &w = trWorld.instances[1];
    RE_LoadWorldMap("maps/inst.bsp", &w, 1);
    // The instance's first page follows the main world's five, and together they make eight.
    EXPECT_EQ(w.startLightmapIndex, 5);
    EXPECT_EQ(trWorld.lightmapCount, 8);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(w.surfaces[i].shader->lightmapNumbers[0], 5 + i) << i;
    }
    // The instance's file has no fog record; entry 1 is the global fog it takes from the main
    // world, and entry 0 stands for no fog.
    EXPECT_EQ(w.numFogs, 2);
    EXPECT_EQ(w.globalFog, 1);
    EXPECT_EQ(w.surfaces[0].fogIndex, 1) << "unfogged surfaces take the global fog";
    EXPECT_EQ(trWorld.world, &trWorld.mainWorld) << "an instance is not the current world";

    // An instance may not bring a global fog of its own.
    WriteMap("maps/fogged.bsp", main);
    // `main` holds the fog record with brush -1, so loading the same bytes as an instance must be
    // refused.
    try {
        RE_LoadWorldMap("maps/fogged.bsp", &trWorld.instances[2], 2);
        FAIL() << "an instance with a global fog loaded";
    } catch (const rendererError_t &e) {
        EXPECT_EQ(e.text, "LoadMap: global fog not allowed in bsp instances - maps/fogged.bsp");
    }
}

TEST_F(WorldTest, FogBoxesTakeTheirBoundsFromTheBrushSidesAndTheirSurfacesTheFog) {
    mapDesc_t d = WriterRoom();
    d.shaders.push_back({"textures/fog/mist", 0, 8});
    // Shader 3 is the mist pushed just above, after the room's three. The box covers half the room
    // in y and half its height, and side 5 is its visible top.
    d.fogs.push_back({3, {0, 0, 0}, {256, 128, 64}, 5});
    mapPatch_t p;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            p.points.push_back({float(32 + 32 * c), float(32 + 32 * r), float(c == 1 ? 40 : 8)});
        }
    }
    d.patches.push_back(p);
    const worldMap_t &w = LoadMain(MapWrite(d).bytes);
    ASSERT_EQ(w.numFogs, 2);
    const worldFog_t &fog = w.fogs[1];
    // The room's boxes are brushes 0 to 5, so the fog's brush comes next.
    EXPECT_EQ(fog.brushNumber, 6);
    const float mins[3] = {0, 0, 0}, maxs[3] = {256, 128, 64};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(fog.bounds[0][k], mins[k]);
        EXPECT_FLOAT_EQ(fog.bounds[1][k], maxs[k]);
    }
    EXPECT_EQ(fog.hasSurface, 1);
    EXPECT_FLOAT_EQ(fog.surface[2], -1) << "side 5 (+z), turned to face in";
    // The top side's plane is (0, 0, 1) at distance 64; turning it round negates the normal and
    // the distance together.
    EXPECT_FLOAT_EQ(fog.surface[3], -64);
    // No record has brush -1, so there is no global fog, and -1 says so.
    EXPECT_EQ(w.globalFog, -1);
    EXPECT_EQ(*w.surfaces[36].data, SF_GRID);
    EXPECT_EQ(w.surfaces[36].fogIndex, 1) << "the patch inside the box";
}

TEST_F(WorldTest, LightColoursShiftByTheMapsOverbrightBitsPastTheHardwares) {
    // The cvar's range keeps it at 0 or 1; its value is set directly to
    // reach the larger shifts.
    consoleVar_t *mapBits = Cvar_Get("r_mapOverBrightBits", "1", 0);
    // The shift is the map's bits less the hardware's. In the fourth case one bit turns 200, 100,
    // 50 into 400, 200, 100; scaling by 255 / 400 and cutting the fractions gives 255, 127, 63.
    // Halving 21 likewise gives 10. Without hardware overbright nothing shifts, though the
    // difference there is two bits.
    struct shiftCase_t {
        int hardware;
        int mapBits;
        uint8_t in[3];
        uint8_t out[3];
    } cases[] = {
        {0, 2, {100, 50, 20}, {100, 50, 20}},   // no hardware overbright: unchanged
        {1, 1, {100, 50, 20}, {100, 50, 20}},   // the same bits: unchanged
        {1, 2, {100, 50, 20}, {200, 100, 40}},  // one bit more: doubled
        {1, 2, {200, 100, 50}, {255, 127, 63}}, // past 255: scaled down by the largest
        {1, 0, {100, 50, 21}, {50, 25, 10}},    // fewer map bits: halved
    };
    // Both settings are globals that outlive this test, so they are put back at the end.
    const int32_t saved = trImages.overbrightBits;
    for (const shiftCase_t &c : cases) {
        trImages.overbrightBits = c.hardware;
        mapBits->integer = c.mapBits;
        const uint8_t in[4] = {c.in[0], c.in[1], c.in[2], 77};
        uint8_t out[4];
        R_ShiftLightColour(in, out);
        EXPECT_EQ(out[0], c.out[0]);
        EXPECT_EQ(out[1], c.out[1]);
        EXPECT_EQ(out[2], c.out[2]);
        EXPECT_EQ(out[3], 77) << "alpha is copied";
        uint8_t rgb[3] = {c.in[0], c.in[1], c.in[2]};
        // The three-byte form works in place and must give the same colours as the form with
        // alpha.
        R_ShiftLightColour3(rgb);
        EXPECT_EQ(memcmp(rgb, c.out, 3), 0);
    }
    trImages.overbrightBits = saved;
    mapBits->integer = 1;
}

// Damaged maps: each is a drop error naming what is wrong, never a read
// outside the file.
struct damage_t {
    const char *what;
    // Changes the copy of the good map that the loop hands it; `what` only labels a failure.
    std::function<void(std::string &)> damage;
    // A part of the message is enough, since the loop searches for it within the whole error text.
    const char *error;
};

// One map holding a fog, two areas with visibility and a door gives every kind of record the table
// damages. Each entry changes a few bytes of it and expects the matching error.
TEST_F(WorldTest, DamagedMapsAreDropErrors) {
    mapDesc_t d = WriterRoom();
    d.shaders.push_back({"textures/fog/mist", 0, 8});
    d.fogs.push_back({3, {0, 0, 0}, {256, 128, 64}, 5});
    d.areas = {{{-32, -32, -32}, {128, 300, 200}}, {{128, -32, -32}, {300, 300, 200}}};
    d.visibility = {{true, true}, {true, true}};
    mapModel_t door;
    door.brushes.push_back(MapBox(100, 100, 0, 120, 110, 64, 1));
    d.models.push_back(door);
    const std::string base = MapWrite(d).bytes;
    // The base map has to load without error first; otherwise an error in it could pass for the
    // result of a damage.
    ASSERT_EQ(LoadError(base), "");

    // Positions are worked out on the undamaged map and hold for its copies too, because the edits
    // change bytes in place and do not move lumps.
    auto at = [&](int lump, int32_t size, int32_t index, size_t field) {
        return RecordAt(base, lump, size, index) + field;
    };
    auto setInt = [](size_t where, int32_t value) {
        // The captures are by value because the returned function runs later, when the arguments
        // of setInt are gone.
        return [where, value](std::string &b) { MapPutInt(b, where, value); };
    };
    // Children count from 0, so the number of nodes is the first child number past them.
    int32_t nodeCount = int32_t(LumpOf(base, L_NODES).size() / 36);
    // Several values are the first one out of range: index 4 for a face of four points, and
    // visible side 6 for a box with sides 0 to 5. The fog's box is brush 6, and its sides start at
    // 36 because six boxes of six sides come before it.
    const damage_t damages[] = {
        {"a short header", [](std::string &b) { b.resize(100); }, "LoadMap: funny lump size in maps/bad.bsp"},
        {"the version", setInt(4, 2), "RE_LoadWorldMap: maps/bad.bsp has wrong version number (2 should be 1)"},
        {"a negative lump offset", setInt(8 + 8 * L_SURFS, -4), "funny lump size"},
        {"a lump past the end", setInt(12 + 8 * L_VERTS, int32_t(base.size())), "funny lump size"},
        {"a negative lump length", setInt(12 + 8 * L_PLANES, -16), "funny lump size"},
        {"a part record", setInt(12 + 8 * L_SURFS, int32_t(LumpOf(base, L_SURFS).size()) - 4), "funny lump size"},
        {"a surface's shader", setInt(at(L_SURFS, 148, 3, 0), 99), "ShaderForShaderNum: bad num 99"},
        {"a surface's vertexes", setInt(at(L_SURFS, 148, 2, 12), 1 << 20), "LoadMap: bad surface vertexes in maps/bad.bsp"},
        {"a surface's vertex count", setInt(at(L_SURFS, 148, 2, 16), -1), "bad surface vertexes"},
        {"a surface's indexes", setInt(at(L_SURFS, 148, 2, 20), 0x7fffffff), "bad surface indexes"},
        {"a surface's fog", setInt(at(L_SURFS, 148, 1, 4), 1), "bad surface fog"},
        {"a surface's lightmap", setInt(at(L_SURFS, 148, 1, 36), -5), "bad surface lightmap"},
        {"a surface's kind", setInt(at(L_SURFS, 148, 0, 8), 9), "Bad surfaceType"},
        {"a face index", setInt(RecordAt(base, L_INDEXES, 4, 1), 4), "bad face index"},
        {"a triangle soup index",
         [&](std::string &b) {
             // The face is first turned into a triangle soup, so that the bad index meets the
             // check for that kind and not the one for faces.
             MapPutInt(b, at(L_SURFS, 148, 0, 8), 3);
             MapPutInt(b, RecordAt(base, L_INDEXES, 4, 1), 4);
         },
         "Bad index in triangle surface"},
        {"a leaf surface", setInt(RecordAt(base, L_LEAFSURF, 4, 0), 1000), "bad leaf surface in"},
        {"a leaf's surface range", setInt(at(L_LEAFS, 48, 0, 36), 100000), "bad leaf surfaces"},
        {"a leaf's cluster", setInt(at(L_LEAFS, 48, 0, 0), 0x7fffffff), "bad leaf cluster"},
        {"a node's plane", setInt(at(L_NODES, 36, 0, 0), 100000), "bad node plane"},
        {"a node child past the nodes", setInt(at(L_NODES, 36, 0, 4), nodeCount), "bad node child"},
        {"a node child on the root", setInt(at(L_NODES, 36, 0, 8), 0), "bad node child"},
        {"a leaf child past the leafs", setInt(at(L_NODES, 36, 0, 8), -100000), "bad node child"},
        {"a model's surfaces", setInt(at(L_MODELS, 40, 1, 28), 1000), "bad model surfaces"},
        {"a fog's brush", setInt(at(L_FOGS, 72, 0, 64), 500), "fog brushNumber out of range"},
        {"a fog brush's first side", setInt(at(L_BRUSHES, 12, 6, 0), 100000), "fog brush sideNumber out of range"},
        {"a fog's visible side", setInt(at(L_FOGS, 72, 0, 68), 6), "bad fog visible side"},
        {"a fog brush side's plane", setInt(at(L_SIDES, 12, 36, 0), -1), "bad fog brush plane"},
        {"too few visibility bytes", setInt(at(L_VIS, 1, 0, 4), 0), "bad visibility"},
        {"visibility rows past the lump", setInt(at(L_VIS, 1, 0, 0), 1000), "bad visibility"},
        {"a negative cluster count", setInt(at(L_VIS, 1, 0, 0), -1), "bad visibility"},
    };
    for (const damage_t &d : damages) {
        // A fresh copy each time keeps one damage from hiding the next.
        std::string bytes = base;
        d.damage(bytes);
        const std::string error = LoadError(bytes);
        // A map that loads gives an empty string, in which the expected text is not found, so a
        // damage that goes unnoticed fails here too.
        EXPECT_NE(error.find(d.error), std::string::npos) << d.what << ": " << error;
        // Blocks under this tag are released after each round, so they cannot pile up over the
        // many loads.
        Z_FreeTag(TAG_GRIDMESH);
    }

    // More fog records than the sort key can number.
    std::string fogs;
    for (int i = 0; i < 31; ++i) {
        fogs += FogRecord("textures/fog/mist", 6, -1);
    }
    EXPECT_EQ(LoadError(ReplaceLump(base, L_FOGS, fogs)), "LoadMap: too many fogs in maps/bad.bsp");
    // Cutting off one 72-byte record leaves 30, which pins the limit from both sides.
    EXPECT_EQ(LoadError(ReplaceLump(base, L_FOGS, fogs.substr(72))), "") << "30 are allowed";
    // More lightmaps than the table holds.
    EXPECT_EQ(LoadError(ReplaceLump(base, L_LIGHTMAPS, std::string(size_t(257) * 49152, '\0'))),
              "LoadMap: too many lightmaps in maps/bad.bsp");
}

}  // namespace

namespace {

TEST_F(WorldTest, FalseColourLightmapsReportTheBrightestTexel) {
    mapDesc_t d = WriterRoom();
    // The three channels differ, so a mix-up of their weights would change the result.
    d.lights.push_back({{128, 128, 100}, 400, {1, 0.5f, 0.25f}});
    const std::string bytes = MapWrite(d).bytes;
    const std::string pages = LumpOf(bytes, L_LIGHTMAPS);
    float brightest = 0;
    for (size_t i = 0; i + 2 < pages.size(); i += 3) {
        const float v = 0.33f * uint8_t(pages[i]) + 0.685f * uint8_t(pages[i + 1]) + 0.063f * uint8_t(pages[i + 2]);
        // The weights add up to 1.078, so a white texel comes to about 275; values past 255 count
        // as 1.
        brightest = std::max(brightest, v > 255 ? 1.0f : v / 255);
    }
    // A floor for the expected value, so the test cannot pass on a map that is nearly black.
    ASSERT_GT(brightest, 0.2f);
    // The mode is set before the load because the value is reported while the map loads.
    Cvar_SetForced("r_lightmap", "2");
    LoadMain(bytes);
    Cvar_SetForced("r_lightmap", "0");
    // The brightness is printed on a scale of 0 to 255 with the fraction cut off, so the expected
    // number is built the same way.
    EXPECT_NE(Printed().find("Brightest lightmap value: " + std::to_string(int(brightest * 255)) + "\n"),
              std::string::npos);
}

}  // namespace
