/*
 * Builds small maps in memory, hands their bytes to the collision loader and checks what can then
 * be asked of it: models, bounds, handles, visibility, traces and the kept file image. The refusal
 * tests start from an image that loads, change a field or a lump length in a copy, and look for
 * the expected words in the error text. RecordAt and SetLumpLength find the bytes to change
 * through the lump directory in the image itself. The loader keeps its state in globals such as
 * cmg, so what a test sees depends on the loads and clears it ran before, in that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "core/zone.h"
#include "tests/world/cm_fixture.h"

namespace {

// A small valid map: two boxes, a patch, a sub-model, two areas.
mapDesc_t SmallMap() {
    // Tests below depend on these exact numbers, so a change here shifts expected bounds, trace
    // heights and record indices.
    mapDesc_t d;
    d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
    d.shaders.push_back({"textures/water", 0, CONTENTS_WATER});
    d.brushes.push_back(MapBox(0, 0, 0, 64, 64, 64));
    d.brushes.push_back(MapBox(128, 0, 0, 192, 64, 64, 1));
    mapPatch_t p;
    // Nine control points, row by row, with x running 256, 288, 320 and y running 0, 32, 64. The
    // last column at 320 is the largest x in the map and so decides its upper bound.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            p.points.push_back({float(256 + 32 * c), float(32 * r), 0});
        }
    }
    d.patches.push_back(p);
    mapModel_t m;
    m.brushes.push_back(MapBox(-8, -8, -8, 8, 8, 8));
    d.models.push_back(m);
    // The two areas meet at x = 100, in the gap between the first box, which ends at 64, and the
    // second, which begins at 128.
    d.areas.push_back({{-1000, -1000, -1000}, {100, 1000, 1000}});
    d.areas.push_back({{100, -1000, -1000}, {1000, 1000, 1000}});
    d.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    return d;
}

// Position of field `field` of record `index` in `lump`.
size_t RecordAt(const std::string &bytes, int lump, int recordSize, int index, int field) {
    // The offset is read from the directory in these bytes, so it must still be intact when this
    // is called. `field` counts bytes, not members: record 3, field 4 of a lump of 12-byte records
    // is the lump's offset + 40.
    int32_t offset, length;
    MapLump(bytes, lump, &offset, &length);
    return size_t(offset) + size_t(index) * size_t(recordSize) + size_t(field);
}

// Directory entries are 8 bytes, with lump n's offset at 8 + 8n and its length at 12 + 8n, so the
// length of lump 1 sits at byte 20. The lump's data stays where it is; just the length the loader
// believes changes.
void SetLumpLength(std::string &bytes, int lump, int32_t length) {
    MapPutInt(bytes, 12 + 8 * size_t(lump), length);
}

// One way to damage a valid image. `mutate` edits a copy in place, and `what` labels the case when
// it fails.
struct loadFailure_t {
    const char *what;
    std::function<void(std::string &)> mutate;
    const char *expected;  // the whole error text, or a part of it
};

}  // namespace

TEST_F(CollisionTest, SmallMapLoadsWithItsModelsBoundsAndEntities) {
    const mapBuilt_t map = MapWrite(SmallMap());
    Load(map);
    // The world is model 0, so one described sub-model makes two.
    EXPECT_EQ(CM_WorldModelCount(), 2);
    EXPECT_EQ(CM_TotalInlineModelCount(), 2);
    EXPECT_STREQ(CM_WorldEntityText(), "{\n\"classname\" \"worldspawn\"\n}\n");
    vec3_t mins, maxs;
    CM_WorldBounds(mins, maxs);
    // The file's bounds widened by one on every side.
    EXPECT_FLOAT_EQ(mins[0], -1);
    // The patch reaches x = 256 + 2 * 32 = 320, plus one. The -1 above comes from the first box,
    // which starts at 0.
    EXPECT_FLOAT_EQ(maxs[0], 321);
    CM_GetModelBounds(1, mins, maxs);
    // Model bounds are widened the same way: the sub-model's box from -8 to 8 becomes -9 to 9.
    EXPECT_FLOAT_EQ(mins[2], -9);
    EXPECT_FLOAT_EQ(maxs[2], 9);
    EXPECT_EQ(CM_AreaCount(), 2);
}

TEST_F(CollisionTest, EachMalformedFileIsRefusedWithItsText) {
    const std::string good = MapWrite(SmallMap()).bytes;
    mapDesc_t vised = SmallMap();
    // SmallMap has no visibility rows, so the cases that damage them need a second image with a
    // row for each of two clusters.
    vised.visibility = {{true, false}, {false, true}};
    const std::string goodVis = MapWrite(vised).bytes;

    // The "funny lump size" lengths are one byte off a whole number of records: 37 is one 36-byte
    // node plus one, 47 is one 48-byte leaf less one. Other cases sit just past a limit, such as
    // area 256 where 255 is the last allowed. The lump 9 case moves the offset to four bytes
    // before the end, so the lump starts inside the file but runs out of it. The node cycle points
    // a child of node 1 back at node 0, the root.
    const loadFailure_t cases[] = {
        {"wrong version", [](std::string &b) { MapPutInt(b, 4, 2); },
         "CM_LoadMap: maps/bad.bsp has wrong version number (2 should be 1)"},
        {"short header", [](std::string &b) { b.resize(100); }, "too short for a map header"},
        {"shader lump of 73", [](std::string &b) { SetLumpLength(b, 1, 73); }, "CMod_LoadShaders: funny lump size"},
        {"model lump of 41", [](std::string &b) { SetLumpLength(b, 7, 41); }, "CMod_LoadSubmodels: funny lump size"},
        {"plane lump of 17", [](std::string &b) { SetLumpLength(b, 2, 17); }, "MOD_LoadBmodel: funny lump size"},
        {"node lump of 37", [](std::string &b) { SetLumpLength(b, 3, 37); }, "MOD_LoadBmodel: funny lump size"},
        {"leaf lump of 47", [](std::string &b) { SetLumpLength(b, 4, 47); }, "MOD_LoadBmodel: funny lump size"},
        {"surface lump of 147", [](std::string &b) { SetLumpLength(b, 13, 147); }, "MOD_LoadBmodel: funny lump size"},
        {"no shaders", [](std::string &b) { SetLumpLength(b, 1, 0); }, "Map with no shaders"},
        {"no models", [](std::string &b) { SetLumpLength(b, 7, 0); }, "Map with no models"},
        {"no nodes", [](std::string &b) { SetLumpLength(b, 3, 0); }, "Map has no nodes"},
        {"no leafs", [](std::string &b) { SetLumpLength(b, 4, 0); }, "Map with no leafs"},
        {"no planes", [](std::string &b) { SetLumpLength(b, 2, 0); }, "Map with no planes"},
        {"lump past the end", [](std::string &b) { MapPutInt(b, 8 + 8 * 9, int32_t(b.size()) - 4); },
         "CM_LoadMap: lump 9 of maps/bad.bsp lies outside the file"},
        {"negative lump length", [](std::string &b) { SetLumpLength(b, 0, -5); }, "lump 0 of maps/bad.bsp lies outside"},
        {"side shader", [](std::string &b) { MapPutInt(b, RecordAt(b, 9, 12, 3, 4), 99); },
         "CMod_LoadBrushSides: bad shaderNum: 99"},
        {"side plane", [](std::string &b) { MapPutInt(b, RecordAt(b, 9, 12, 0, 0), 100000); },
         "CMod_LoadBrushSides: bad planeNum: 100000"},
        {"brush shader", [](std::string &b) { MapPutInt(b, RecordAt(b, 8, 12, 1, 8), -1); },
         "CMod_LoadBrushes: bad shaderNum: -1"},
        {"brush sides past the lump", [](std::string &b) { MapPutInt(b, RecordAt(b, 8, 12, 0, 4), 1000); },
         "CMod_LoadBrushes: brush 0 has bad sides"},
        {"leaf brush number", [](std::string &b) { MapPutInt(b, RecordAt(b, 6, 4, 0, 0), 7); },
         "CMod_LoadLeafBrushes: bad brush number 7"},
        {"leaf brush range", [](std::string &b) { MapPutInt(b, RecordAt(b, 4, 48, 0, 44), 1 << 30); },
         "CMod_LoadLeafs: leaf 0 has a bad brush or surface range"},
        {"leaf surface number", [](std::string &b) { MapPutInt(b, RecordAt(b, 5, 4, 0, 0), 5); },
         "CMod_LoadLeafSurfaces: bad surface number 5"},
        {"cluster below -1", [](std::string &b) { MapPutInt(b, RecordAt(b, 4, 48, 1, 0), -2); },
         "CMod_LoadLeafs: leaf 1 has a bad cluster or area"},
        {"cluster 65536", [](std::string &b) { MapPutInt(b, RecordAt(b, 4, 48, 0, 0), 65536); },
         "CMod_LoadLeafs: leaf 0 has a bad cluster or area"},
        {"257 areas", [](std::string &b) { MapPutInt(b, RecordAt(b, 4, 48, 0, 4), 256); },
         "CMod_LoadLeafs: leaf 0 uses area 256, more than 256 areas"},
        {"node plane", [](std::string &b) { MapPutInt(b, RecordAt(b, 3, 36, 0, 0), -3); },
         "CMod_LoadNodes: bad planeNum: -3"},
        {"node child leaf", [](std::string &b) { MapPutInt(b, RecordAt(b, 3, 36, 0, 4), -100000); },
         "CMod_LoadNodes: node 0 has a bad child -100000"},
        {"node cycle", [](std::string &b) { MapPutInt(b, RecordAt(b, 3, 36, 1, 4), 0); },
         "CMod_LoadNodes: node 0 is reached twice in the node tree"},
        {"model brushes", [](std::string &b) { MapPutInt(b, RecordAt(b, 7, 40, 1, 36), 50); },
         "CMod_LoadSubmodels: model 1 has a bad brush or surface range"},
        {"non-finite plane", [](std::string &b) {
             // A plane is four floats with the distance at byte 12. The infinity is copied in as
             // raw bytes because MapPutInt would write an integer.
             const float inf = INFINITY;
             memcpy(&b[RecordAt(b, 2, 16, 0, 12)], &inf, 4);
         }, "CM_LoadMap: plane 0 of maps/bad.bsp is not a finite number"},
        {"patch vertices", [](std::string &b) { MapPutInt(b, RecordAt(b, 13, 148, 0, 12), 5); },
         "ParseMesh: surface 0 has bad vertices 5 + 9"},
        {"patch of even width", [](std::string &b) { MapPutInt(b, RecordAt(b, 13, 148, 0, 140), 4); },
         "ParseMesh: surface 0 has a 4 x 3 control grid"},
        {"patch shader", [](std::string &b) { MapPutInt(b, RecordAt(b, 13, 148, 0, 0), 9); },
         "ParseMesh: bad shaderNum: 9"},
    };
    // The untouched image must load first; otherwise an error below could not be put down to the
    // change the case made.
    ASSERT_EQ(LoadError(good), "");
    for (const loadFailure_t &c : cases) {
        // Each case damages a fresh copy, so changes do not add up from one case to the next.
        std::string bytes = good;
        c.mutate(bytes);
        const std::string error = LoadError(bytes);
        // A load that wrongly succeeds gives an empty error text, which does not contain the
        // expected words, so it fails here too.
        EXPECT_NE(error.find(c.expected), std::string::npos)
            << c.what << ": expected \"" << c.expected << "\", got \"" << error << "\"";
    }

    // Lump 16 opens with two integers, the number of clusters at byte 0 and the bytes in a row at
    // byte 4. Leaf cluster 200 is within the range the leaf loader accepts, so it can be refused
    // just when the number of rows is known.
    const loadFailure_t visCases[] = {
        {"rows past the lump", [](std::string &b) { MapPutInt(b, RecordAt(b, 16, 1, 0, 0), 100); },
         "CMod_LoadVisibility: 100 clusters of 1 bytes do not fit the lump"},
        {"rows too short", [](std::string &b) {
             // Nine rows of zero bytes take no room, so they fit any lump by size. The case needs
             // the loader to compare the row width with the cluster count as well.
             MapPutInt(b, RecordAt(b, 16, 1, 0, 0), 9);
             MapPutInt(b, RecordAt(b, 16, 1, 0, 4), 0);
         }, "CMod_LoadVisibility: 9 clusters of 0 bytes"},
        {"leaf cluster past the rows", [](std::string &b) { MapPutInt(b, RecordAt(b, 4, 48, 0, 0), 200); },
         "CMod_LoadVisibility: leaf cluster 200 lies beyond the 2 clusters of the rows"},
    };
    ASSERT_EQ(LoadError(goodVis), "");
    for (const loadFailure_t &c : visCases) {
        std::string bytes = goodVis;
        c.mutate(bytes);
        const std::string error = LoadError(bytes);
        EXPECT_NE(error.find(c.expected), std::string::npos)
            << c.what << ": expected \"" << c.expected << "\", got \"" << error << "\"";
    }
}

TEST_F(CollisionTest, ModelCountAndPatchSizeLimits) {
    mapDesc_t d = OneShader();
    d.brushes.push_back(MapBox(0, 0, 0, 8, 8, 8));
    d.models.resize(255);  // 256 models in all
    EXPECT_EQ(LoadError(MapWrite(d).bytes), "");
    // With the world this makes 257 models, one past the limit. The whole text is compared here,
    // not a part.
    d.models.resize(256);
    EXPECT_EQ(LoadError(MapWrite(d).bytes), "MAX_SUBMODELS exceeded");

    // Makes the image of a map with one patch of w by h control points, so that just the size of
    // the patch differs between the two loads below.
    const auto patchMap = [](int w, int h) {
        mapDesc_t m;
        m.shaders.push_back({"textures/curve", 0, CONTENTS_SOLID});
        m.brushes.push_back(MapBox(0, 0, -16, 8, 8, -8));
        mapPatch_t p;
        p.width = w;
        p.height = h;
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                // Odd columns are raised by 2, which gives the patch a wave along x instead of a
                // flat sheet.
                p.points.push_back({float(c * 4), float(r * 4), float((c % 2) * 2)});
            }
        }
        m.patches.push_back(p);
        return MapWrite(m).bytes;
    };
    EXPECT_EQ(LoadError(patchMap(31, 33)), "");  // 1023 control points
    // 33 * 33 = 1089 control points are too many. Both sizes use odd widths and heights, so the
    // refusal of even grids cannot be what answers here.
    EXPECT_EQ(LoadError(patchMap(33, 33)), "ParseMesh: MAX_PATCH_VERTS");
}

TEST_F(CollisionTest, ClientLoadOfTheLoadedMapOnlyReturnsTheChecksum) {
    const mapBuilt_t map = MapWrite(SmallMap());
    int32_t first = 0;
    // The 0 before the checksum pointer asks for a full load; the 1 in the later calls marks a
    // client load.
    CM_LoadMapFromMemory("maps/a.bsp", map.bytes.data(), int32_t(map.bytes.size()), 0, &first);
    // Different bytes under the same name: a client load must not read them.
    const std::string other = MapWrite(OneShader()).bytes;
    int32_t second = 0;
    CM_LoadMapFromMemory("maps/a.bsp", other.data(), int32_t(other.size()), 1, &second);
    // The checksum and the two models are still those of the first load. Had the other bytes been
    // read, the map would have a single model, as maps/b.bsp does below.
    EXPECT_EQ(second, first);
    EXPECT_EQ(CM_WorldModelCount(), 2);
    // Another name is loaded.
    mapDesc_t d = OneShader();
    d.brushes.push_back(MapBox(0, 0, 0, 8, 8, 8));
    const std::string third = MapWrite(d).bytes;
    int32_t checksum = 0;
    CM_LoadMapFromMemory("maps/b.bsp", third.data(), int32_t(third.size()), 1, &checksum);
    EXPECT_NE(checksum, first);
    EXPECT_EQ(CM_WorldModelCount(), 1);
}

// The file image the collision load keeps goes to the renderer's load of the
// same map only: another map's load (or a clear in between) gets nothing and
// reads its own file, never the bytes of the map collision read last.
TEST_F(CollisionTest, TheKeptMapImageGoesOnlyToTheSameMap) {
    const std::string bytes = MapWrite(SmallMap()).bytes;
    // Starts at -1 so that the 0 written by a refused take can be told from a length left
    // untouched.
    int32_t length = -1;
    CM_LoadMapFromMemory("maps/a.bsp", bytes.data(), int32_t(bytes.size()), 0, nullptr);
    // Asking under another name returns nothing and also drops the kept image, so the right name
    // finds nothing afterwards either.
    EXPECT_EQ(CM_TakeMapImage("maps/b.bsp", &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(CM_TakeMapImage("maps/a.bsp", &length), nullptr) << "the stale image is gone";

    CM_ClearAllMaps();
    CM_LoadMapFromMemory("maps/a.bsp", bytes.data(), int32_t(bytes.size()), 0, nullptr);
    // The name is matched without regard to case.
    void *image = CM_TakeMapImage("MAPS/A.BSP", &length);
    // Both checks must stop the test on failure, because the memcmp below reads `length` bytes
    // through `image`.
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(length, int32_t(bytes.size()));
    EXPECT_EQ(memcmp(image, bytes.data(), bytes.size()), 0);
    // Taking the image hands it to the caller, who has to release it with Z_Free.
    Z_Free(image);
    EXPECT_EQ(CM_TakeMapImage("maps/a.bsp", &length), nullptr) << "taken once";

    CM_ClearAllMaps();
    CM_LoadMapFromMemory("maps/a.bsp", bytes.data(), int32_t(bytes.size()), 0, nullptr);
    CM_ClearAllMaps();
    EXPECT_EQ(CM_TakeMapImage("maps/a.bsp", &length), nullptr) << "clearing the maps frees it";
}

TEST_F(CollisionTest, SubBSPsShareHandlesByNameAndStopAt32) {
    mapDesc_t sub = OneShader();
    sub.brushes.push_back(MapBox(0, 0, 0, 16, 16, 16));
    mapModel_t m;
    m.brushes.push_back(MapBox(0, 0, 0, 4, 4, 4));
    sub.models.push_back(m);
    sub.entities = "{ \"classname\" \"sub\" }";
    const std::string subBytes = MapWrite(sub).bytes;
    // 33 files, one more than can be loaded. Their bytes are the same, so sub-maps can be told
    // apart by name alone.
    for (int i = 0; i < 33; ++i) {
        PutGameFile("maps/sub" + std::to_string(i) + ".bsp", subBytes);
    }
    Load(MapWrite(SmallMap()));

    const cmModelHandle_t h0 = CM_LoadSubBSP("maps/sub0.bsp", 0);
    EXPECT_EQ(h0, 2);  // after the main map's two models
    // The same name in another case gives the handle already issued and uses up no new one.
    EXPECT_EQ(CM_LoadSubBSP("MAPS/SUB0.BSP", 0), h0);
    const cmModelHandle_t h1 = CM_LoadSubBSP("maps/sub1.bsp", 0);
    // Each sub-map has two models and takes consecutive handles: sub0 holds 2 and 3, sub1 holds 4
    // and 5. With the main map's two that makes 6 in total.
    EXPECT_EQ(h1, 4);
    EXPECT_EQ(CM_TotalInlineModelCount(), 6);
    // Handles 0 and 1 belong to the main map and 6 is one past the last, so both ends of the range
    // answer -1. Handle 3 is the second model of sub-map 0.
    EXPECT_EQ(CM_SubBSPForHandle(1), -1);
    EXPECT_EQ(CM_SubBSPForHandle(3), 0);
    EXPECT_EQ(CM_SubBSPForHandle(4), 1);
    EXPECT_EQ(CM_SubBSPForHandle(6), -1);
    EXPECT_STREQ(CM_SubBSPEntityText(1), "{ \"classname\" \"sub\" }");
    // This index counts sub-maps, not handles, and just 0 and 1 are loaded so far.
    EXPECT_EQ(CM_SubBSPEntityText(2), nullptr);
    EXPECT_EQ(CM_InlineModel(5), 5);
    EXPECT_EQ(DropText([&] { CM_InlineModel(6); }), "CM_InlineModel: bad number: 6 > 6");

    // A trace through the sub-BSP's world model walks its own tree.
    collisionTrace_t tr;
    // The line falls at (8, 8), which is over the main map's first box as well. That box would
    // stop it near 64, so ending near 16 shows that the sub-map's own 16-unit box was hit. The
    // extra 0.125 is the gap a trace keeps from the surface.
    const vec3_t a = {8, 8, 100}, b = {8, 8, -100};
    CM_TraceBox(&tr, a, b, nullptr, nullptr, h0, CONTENTS_SOLID, 0);
    EXPECT_NEAR(tr.endPos[2], 16.125f, 0.01f);

    // Sub-maps 0 and 1 are already loaded, so these thirty bring the number to 32 and the next new
    // name is refused.
    for (int i = 2; i < 32; ++i) {
        CM_LoadSubBSP(("maps/sub" + std::to_string(i) + ".bsp").c_str(), 0);
    }
    EXPECT_EQ(DropText([&] { CM_LoadSubBSP("maps/sub32.bsp", 0); }), "CM_LoadSubBSP: too many unique sub BSPs");
    EXPECT_NE(DropText([&] { CM_LoadSubBSP("maps/missing.bsp", 0); }), "");
}

TEST_F(CollisionTest, MissingFileAndEmptyNameAreDropErrors) {
    // Both errors are raised as drops, which DropText catches and returns as text. An empty name
    // is reported with the words for a null one.
    EXPECT_EQ(DropText([&] { CM_LoadMap("maps/nothere.bsp", 0, nullptr); }), "Couldn't load maps/nothere.bsp");
    EXPECT_EQ(DropText([&] { CM_LoadMap("", 0, nullptr); }), "CM_LoadMap: NULL name");
}

TEST_F(CollisionTest, ClipHandlesResolveAndBadOnesAreRefused) {
    Load(MapWrite(SmallMap()));
    cmClipMap_t *owner = nullptr;
    // Besides the model, the call reports which map owns it. The owner pointer may be null when
    // the caller does not need it, as in the next calls.
    EXPECT_EQ(CM_ClipHandleToModel(1, &owner), &cmg.cmodels[1]);
    EXPECT_EQ(owner, &cmg);
    cmModel_t *box = CM_ClipHandleToModel(CM_BOX_HANDLE, nullptr);
    // Box and capsule are two handles for one shared model, so making either replaces the bounds
    // of the other.
    EXPECT_EQ(CM_ClipHandleToModel(CM_CAPSULE_HANDLE, nullptr), box);

    const vec3_t mins = {-4, -4, -4}, maxs = {4, 4, 4};
    EXPECT_EQ(CM_MakeBoxModel(mins, maxs, 0), CM_BOX_HANDLE);
    // The temporary box keeps its planes directly behind the map's own, from planes[numPlanes] on,
    // outside the count.
    const float distBefore = cmg.planes[cmg.numPlanes].dist;
    const vec3_t bigMins = {-50, -50, -50}, bigMaxs = {50, 50, 50};
    // The capsule takes the bounds and leaves the box planes alone.
    EXPECT_EQ(CM_MakeBoxModel(bigMins, bigMaxs, 1), CM_CAPSULE_HANDLE);
    EXPECT_EQ(cmg.planes[cmg.numPlanes].dist, distBefore);
    // The shared model now has the capsule's bounds, though it was looked up through the box
    // handle.
    EXPECT_FLOAT_EQ(box->maxs[0], 50);

    // With two models loaded, 2 is the first number past the map. The middle texts print the model
    // count, the handle and 256. For 300 the text shows 556, which is the handle plus 256.
    const struct {
        cmModelHandle_t handle;
        const char *text;
    } bad[] = {
        {-1, "CM_ClipHandleToModel: bad handle -1"},
        {2, "CM_ClipHandleToModel: bad handle 2 < 2 < 256"},
        {253, "CM_ClipHandleToModel: bad handle 2 < 253 < 256"},
        {300, "CM_ClipHandleToModel: bad handle 556"},
    };
    for (const auto &c : bad) {
        EXPECT_EQ(DropText([&] { CM_ClipHandleToModel(c.handle, nullptr); }), c.text) << c.handle;
    }
}

TEST_F(CollisionTest, MapWithoutVisibilitySeesEverything) {
    mapDesc_t d = SmallMap();
    Load(MapWrite(d));
    // Without rows in the file both clusters get the same row, filled with set bits.
    const uint8_t *row = CM_ClusterVisData(1);
    EXPECT_EQ(row, CM_ClusterVisData(0));
    EXPECT_EQ(row[0], 255);
    EXPECT_EQ(cmg.clusterBytes, 32);  // two clusters rounded up to 32

    d.visibility = {{true, false}, {true, true}};
    Load(MapWrite(d));
    // Bit n of a row is set when cluster n can be seen. Cluster 0 sees just itself, giving 0x1;
    // cluster 1 sees both, giving 0x1 + 0x2 = 0x3.
    EXPECT_EQ(CM_ClusterVisData(0)[0], 0x1);
    EXPECT_EQ(CM_ClusterVisData(1)[0], 0x3);
    // Out of range: the start of the rows.
    EXPECT_EQ(CM_ClusterVisData(-1), CM_ClusterVisData(0));
    EXPECT_EQ(CM_ClusterVisData(2), CM_ClusterVisData(0));
}

// Models 254 and 255 of a full map stay the map's; the temporary box and
// capsule have handles of their own.
TEST_F(CollisionTest, TemporaryHandlesStayOutOfAFullMapsModels) {
    for (const int models : {255, 256}) {
        mapDesc_t d = OneShader();
        d.brushes.push_back(MapBox(-512, -512, -16, 512, 512, 0));
        // The world is model 0 and is not in this list, so model m is stored at index m - 1.
        d.models.resize(size_t(models - 1));
        for (int m = 250; m < models; ++m) {
            // Model m is a crate at x = 100 * (m - 249).
            const float x = 100.0f * float(m - 249);
            d.models[size_t(m - 1)].brushes.push_back(MapBox(x, -8, 100, x + 16, 8, 116));
        }
        Load(MapWrite(d));
        ASSERT_EQ(CM_WorldModelCount(), models);
        const vec3_t boxMins = {-10, -10, -10}, boxMaxs = {10, 10, 10};
        for (const int32_t capsule : {0, 1}) {
            const cmModelHandle_t temporary = CM_MakeBoxModel(boxMins, boxMaxs, capsule);
            // A handle below the model count would name one of the map's own models.
            EXPECT_GE(temporary, models) << models << " models, capsule " << capsule;
            EXPECT_EQ(CM_ClipHandleToModel(temporary, nullptr), CM_ClipHandleToModel(CM_BOX_HANDLE, nullptr));
            collisionTrace_t tr;
            // The line runs at z = 0 from x = -100. It meets the box face at x = -10 after 90 of
            // 200 units, a fraction of about 0.45. The crates lie at z = 100 to 116, so a handle
            // that led to one of them would miss and give 1.
            const vec3_t a = {-100, 0, 0}, b = {100, 0, 0};
            CM_TraceBox(&tr, a, b, nullptr, nullptr, temporary, -1, capsule);
            EXPECT_EQ(tr.contents, CONTENTS_BODY) << models << " models, capsule " << capsule;
            EXPECT_LT(tr.fraction, 0.5f);
        }
        // The map's last two models are traced as themselves.
        for (int m = models - 2; m < models; ++m) {
            const float x = 100.0f * float(m - 249);
            collisionTrace_t tr;
            // Falls through the middle of the crate, whose top is at 116, and stops at 50, above
            // the world's floor.
            const vec3_t a = {x + 8, 0, 300}, b = {x + 8, 0, 50};
            CM_TraceBox(&tr, a, b, nullptr, nullptr, CM_InlineModel(m), -1, 0);
            EXPECT_NEAR(tr.endPos[2], 116.125f, 0.01f) << "model " << m << " of " << models;
            EXPECT_EQ(tr.contents, CONTENTS_SOLID);
        }
    }
}

// A load refused after the nodes are read leaves no map behind: the next
// trace and query find nothing and do not reach the half-read lumps.
TEST_F(CollisionTest, RefusedLoadsLeaveNoMap) {
    mapDesc_t vised = SmallMap();
    vised.visibility = {{true, false}, {false, true}};
    const std::string good = MapWrite(vised).bytes;
    const loadFailure_t cases[] = {
        {"visibility rows past the lump", [](std::string &b) { MapPutInt(b, RecordAt(b, 16, 1, 0, 0), 100); },
         "CMod_LoadVisibility"},
        {"patch shader", [](std::string &b) { MapPutInt(b, RecordAt(b, 13, 148, 0, 0), 9); }, "ParseMesh"},
    };
    for (const loadFailure_t &c : cases) {
        std::string bytes = good;
        c.mutate(bytes);
        const std::string error = LoadError(bytes);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
        // A refused load must leave the counts at zero, not at the two models the file describes.
        EXPECT_EQ(CM_WorldModelCount(), 0) << c.what;
        EXPECT_EQ(CM_TotalInlineModelCount(), 0) << c.what;
        // With no map the world's handle is refused as any unknown handle is;
        // the temporary box still answers with nothing hit.
        collisionTrace_t tr;
        const vec3_t a = {270, 30, 100}, b = {270, 30, -100};  // down through the patch
        EXPECT_EQ(DropText([&] { CM_TraceBox(&tr, a, b, nullptr, nullptr, 0, -1, 0); }),
                  "CM_ClipHandleToModel: bad handle 0 < 0 < 256")
            << c.what;
        CM_TraceBox(&tr, a, b, nullptr, nullptr, CM_BOX_HANDLE, -1, 0);
        // A fraction of 1 means the trace ran its full length without a hit.
        EXPECT_EQ(tr.fraction, 1.0f) << c.what;
        EXPECT_EQ(CM_ContentsAtPoint(a, 0), 0) << c.what;
        EXPECT_EQ(CM_LeafForPoint(a), 0) << c.what;
        int32_t took = 0;
        EXPECT_EQ(CM_TakeMapImage("maps/broken.bsp", &took), nullptr) << c.what;
    }

    // A refused sub-map leaves the main map and the other sub-maps as they were.
    PutGameFile("maps/broken.bsp", [&] {
        std::string bytes = good;
        // The same damage as the first case above, this time in a file that CM_LoadSubBSP opens by
        // name.
        MapPutInt(bytes, RecordAt(bytes, 16, 1, 0, 0), 100);
        return bytes;
    }());
    Load(MapWrite(SmallMap()));
    EXPECT_NE(DropText([&] { CM_LoadSubBSP("maps/broken.bsp", 0); }), "");
    // The refused sub-map has taken no handles: the total stays at the main map's two, and handle
    // 2 belongs to nobody.
    EXPECT_EQ(CM_TotalInlineModelCount(), 2);
    EXPECT_EQ(CM_SubBSPForHandle(2), -1);
    collisionTrace_t tr;
    // The line falls through the first box, whose top is at 64, so the main map's tree must still
    // be in working order.
    const vec3_t a = {32, 32, 100}, b = {32, 32, -100};
    CM_TraceBox(&tr, a, b, nullptr, nullptr, 0, -1, 0);
    EXPECT_NEAR(tr.endPos[2], 64.125f, 0.01f);
}
