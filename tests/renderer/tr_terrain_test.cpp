// The renderer's landscape over the recording driver: the altitude shaders
// and blend shaders each patch triangle gets, the tessellation's triangle
// counts, the distance cull, the water sheet and the registration messages.
#include "renderer/world/tr_terrain.h"

#include "core/hunk.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/world/tr_world.h"
#include "tests/renderer/shader_fixture.h"
#include "tools/map_writer.h"
#include "world/cm_local.h"
#include "world/cm_terrain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

const char kDefinition[] =
    "terrain\n{\n"
    " altitudetexture\n {\n  height 150\n  shader textures/terrain/high\n }\n"
    " altitudetexture\n {\n  height 0\n  shader textures/terrain/low\n }\n"
    " water\n {\n  height 64\n  shader textures/terrain/water\n }\n}\n";

class TerrainMeshTest : public ShaderRegistryTest {
protected:
    void SetUp() override {
        ShaderRegistryTest::SetUp();
        for (const char *name : {"low", "high", "flat", "water"}) {
            WriteImage(std::string("textures/terrain/") + name + ".tga", 8, 8, 120);
        }
        dir.write("base/ext_data/RMG/test.terrain", kDefinition);
        // Listed low first: the second entry finds every slot taken.
        dir.write("base/ext_data/tarsine/flat.terrain",
                  "terrain\n{\n"
                  " altitudetexture\n {\n  height 999\n  shader textures/terrain/high\n }\n"
                  " altitudetexture\n {\n  height -20\n  shader textures/terrain/low\n }\n"
                  " altitudetexture\n {\n  height 100\n  shader textures/terrain/water\n }\n"
                  " flattexture\n {\n  shader textures/terrain/flat\n }\n}\n");
        StartRegistry();
        mapDesc_t d;
        d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
        d.brushes.push_back(MapBox(-1024, -1024, -1100, 1024, 1024, -1060));
        const float mins[3] = {0, 0, 0}, maxs[3] = {256, 256, 255};
        MapAddTerrain(d, mins, maxs, {});
        const mapBuilt_t map = MapWrite(d);
        CM_ClearAllMaps();
        CM_LoadMapFromMemory("maps/terrain_mesh.bsp", map.bytes.data(), int32_t(map.bytes.size()), 0, nullptr);
        R_InitTerrain();
        Cvar_SetForced("r_terrainTessellate", "3");
        Cvar_SetForced("r_terrainWaterOffset", "0");
        Cvar_SetForced("r_drawTerrain", "1");
        R_SetDistanceCull(6000);
        Printed();
    }
    void TearDown() override {
        R_ShutdownTerrain();
        CM_ClearAllMaps();
        R_SetDistanceCull(6000);
        ShaderRegistryTest::TearDown();
    }

    // The info string of a 256 x 256 x 255 box at the origin (one unit of
    // height per height step) with `patches` patches of `terxels` cells.
    static std::string Info(int patches, int terxels, const std::string &def, int id = 0) {
        return "\\terrainId\\" + std::to_string(id) + "\\minx\\0\\miny\\0\\minz\\0\\maxx\\256\\maxy\\256\\maxz\\255" +
               "\\numPatches\\" + std::to_string(patches) + "\\terxels\\" + std::to_string(terxels) +
               "\\terrainDef\\" + def + "\\texturescale\\1\\modelIndex\\1\\shader\\0";
    }

    // A landscape whose heights (and flatten marks) the test sets, then the
    // renderer's mesh over it.
    CTerrainMesh *Build(int patches, int terxels, const std::string &def,
                        const std::function<uint8_t(int32_t x, int32_t y)> &height,
                        const std::function<bool(int32_t x, int32_t y)> &flattened = nullptr) {
        land = CM_AddTerrain(Info(patches, terxels, def).c_str(), 0);
        for (int32_t y = 0; y <= land->height; ++y) {
            for (int32_t x = 0; x <= land->width; ++x) {
                land->heights[CM_TerrainIndex(land, x, y)] = height(x, y);
                if (flattened && flattened(x, y)) {
                    land->flattenMask[CM_TerrainIndex(land, x, y)] = 0x80;
                }
            }
        }
        CM_TerrainBuildPatches(land);
        RE_RegisterTerrain(Info(patches, terxels, def, land->id).c_str());
        terrainSurface_t *entry = R_TerrainSurface(land->id);
        return entry ? entry->mesh : nullptr;
    }

    static int32_t Handle(const char *name) { return RE_RegisterShaderByName(name); }

    // Tessellates the mesh for a viewer at `origin` seeing everything in front of it.
    terrainCounters_t Draw(CTerrainMesh *mesh, float x, float y, float z) {
        backEnd.settings.distanceCull = R_DistanceCull();
        backEnd.settings.terrainTessellate = Cvar_IntOf("r_terrainTessellate");
        backEnd.settings.terrainWaterOffset = float(atof(Cvar_TextOf("r_terrainWaterOffset")));
        Util_VectorSet(backEnd.view.orientation.origin, x, y, z);
        for (cmPlane_t &plane : backEnd.view.frustum) {
            plane = cmPlane_t{};
            plane.normal[0] = 1;
            plane.dist = -1e9f;
        }
        RB_TerrainCounters() = terrainCounters_t{};
        terrainSurface_t surface{SF_TERRAIN, mesh};
        RB_StartSurface(trShaders.defaultShader, 0);
        RB_TessTerrainSurface(&surface);
        RB_EndSurface();
        return RB_TerrainCounters();
    }

    cmLandscape_t *land = nullptr;
};

uint8_t Flat(int32_t, int32_t) {
    return 10;
}

}  // namespace

TEST_F(TerrainMeshTest, AltitudeSlotsTakeTheFirstEntryThatReachesThem) {
    CTerrainMesh *mesh = Build(4, 8, "test", Flat);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->altitudeShaders[0], Handle("textures/terrain/low"));
    EXPECT_EQ(mesh->altitudeShaders[149], Handle("textures/terrain/low"));
    EXPECT_EQ(mesh->altitudeShaders[150], Handle("textures/terrain/high"));
    EXPECT_EQ(mesh->altitudeShaders[255], Handle("textures/terrain/high"));
    EXPECT_EQ(mesh->waterShader, R_GetShaderByHandle(Handle("textures/terrain/water")));
    EXPECT_EQ(mesh->flatShader, 0);
    // Heights outside the slots start at the nearer end: 999 fills slot 255
    // alone, -20 everything below it, and a later entry finds nothing free.
    CTerrainMesh *clamped = Build(4, 8, "flat", Flat);
    ASSERT_NE(clamped, nullptr);
    EXPECT_EQ(clamped->altitudeShaders[255], Handle("textures/terrain/high"));
    EXPECT_EQ(clamped->altitudeShaders[254], Handle("textures/terrain/low"));
    EXPECT_EQ(clamped->altitudeShaders[0], Handle("textures/terrain/low"));
    EXPECT_EQ(clamped->altitudeShaders[100], Handle("textures/terrain/low"));
    EXPECT_EQ(clamped->flatShader, Handle("textures/terrain/flat"));
}

TEST_F(TerrainMeshTest, PatchTrianglesBlendOnlyWhereTheirCornersDiffer) {
    // 2 x 2 patches of 8 cells; corner (column 2, row 0) is high ground.
    CTerrainMesh *mesh = Build(4, 8, "test", [](int32_t x, int32_t y) { return uint8_t(x == 16 && y == 0 ? 200 : 10); });
    ASSERT_NE(mesh, nullptr);
    const int32_t low = Handle("textures/terrain/low"), high = Handle("textures/terrain/high");
    const CTerrainPatch &plain = mesh->patches[0];
    EXPECT_EQ(plain.shaders[0], R_GetShaderByHandle(low));
    EXPECT_EQ(plain.shaders[1], R_GetShaderByHandle(low));
    // Patch (row 0, column 1): d = high, e = c = g = low; without a flat
    // texture no blend draws surface sprites.
    const CTerrainPatch &edge = mesh->patches[1];
    const std::string blend = "blend(" + std::to_string(high) + "," + std::to_string(low) + "," +
                              std::to_string(low) + ")noSS";
    EXPECT_EQ(std::string(edge.shaders[0]->name).rfind(blend, 0), 0u) << edge.shaders[0]->name;
    EXPECT_EQ(edge.shaders[1], edge.shaders[0]);
    // One entry per patch here (both triangles share a shader), grouped by shader.
    ASSERT_EQ(mesh->drawEntryCount, 4);
    for (int32_t i = 0; i < mesh->drawEntryCount; ++i) {
        EXPECT_EQ(mesh->drawEntries[i].triangles, 3);
        if (i > 0) {
            EXPECT_LE(mesh->drawEntries[i - 1].shader->index, mesh->drawEntries[i].shader->index);
        }
    }
}

TEST_F(TerrainMeshTest, FlattenedGroundNearACornerTurnsOffSurfaceSprites) {
    // 3 x 3 patches; a flatten mark one terxel from interior corner (1, 1)
    // and high ground at the far corner (3, 3).
    CTerrainMesh *mesh = Build(9, 8, "flat", [](int32_t x, int32_t y) { return uint8_t(x == 24 && y == 24 ? 255 : 10); },
                               [](int32_t x, int32_t y) { return x == 9 && y == 7; });
    ASSERT_NE(mesh, nullptr);
    const int32_t low = Handle("textures/terrain/low"), high = Handle("textures/terrain/high");
    const int32_t flat = Handle("textures/terrain/flat");
    // Patch (0, 0): its second triangle (d, e, g) reaches the flat corner.
    const CTerrainPatch &near = mesh->patches[0];
    EXPECT_EQ(near.shaders[0], R_GetShaderByHandle(low));
    const std::string nearName = near.shaders[1]->name;
    EXPECT_EQ(nearName.rfind("blend(" + std::to_string(low) + "," + std::to_string(low) + "," + std::to_string(flat) +
                                 ")noSS",
                             0),
              0u)
        << nearName;
    // Patch (2, 2) touches no flat corner: its blend keeps the sprites.
    const std::string farName = mesh->patches[8].shaders[1]->name;
    EXPECT_EQ(farName.rfind("blend(" + std::to_string(low) + "," + std::to_string(low) + "," + std::to_string(high) + ")",
                            0),
              0u)
        << farName;
    EXPECT_EQ(farName.find("noSS"), std::string::npos) << farName;
}

TEST_F(TerrainMeshTest, NormalsFaceUpAndLeanAwayFromRisingGround) {
    CTerrainMesh *mesh = Build(4, 8, "test", [](int32_t x, int32_t) { return uint8_t(x < 8 ? 10 : 10 + 4 * (x - 8)); });
    ASSERT_NE(mesh, nullptr);
    const int32_t stride = land->width + 1;
    const terrainVertex_t &flat = mesh->vertices[4 * stride + 2];
    EXPECT_NEAR(flat.normal[2], 1, 1e-5);
    const terrainVertex_t &slope = mesh->vertices[4 * stride + 10];
    EXPECT_LT(slope.normal[0], -0.2f);
    EXPECT_GT(slope.normal[2], 0.5f);
    EXPECT_NEAR(slope.xyz[2], 18, 1e-4);
    // The last column copies its neighbour; no light grid gives full light.
    EXPECT_EQ(memcmp(mesh->vertices[stride - 1].normal, mesh->vertices[stride - 2].normal, sizeof(float) * 3), 0);
    EXPECT_EQ(flat.colour[0], uint8_t(255 >> tr.overbrightBits));
    EXPECT_EQ(flat.colour[3], 255);
    EXPECT_FLOAT_EQ(slope.st[0], 10 * 16 * (1.0f / 8));
}

TEST_F(TerrainMeshTest, TessellationDepthSetsTheTrianglesOfEachPatch) {
    const struct {
        int terxels;
        const char *depth;
        int32_t perPatch;
    } cases[] = {
        {8, "0", 4},   // each half split once
        {8, "3", 32},  // each half 16 triangles
        {1, "0", 2},   // a one-cell patch: the halves of each half along an edge are degenerate
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.terxels) + " terxels, depth " + c.depth);
        Cvar_SetForced("r_terrainTessellate", c.depth);
        CTerrainMesh *mesh = Build(4, c.terxels, "test", Flat);
        ASSERT_NE(mesh, nullptr);
        const terrainCounters_t counted = Draw(mesh, 128, 128, 400);
        EXPECT_EQ(counted.patchesVisible, 4);
        EXPECT_EQ(counted.triangles, 4 * c.perPatch);
        R_ShutdownTerrain();
        CM_DropTerrainRef(land->id);
    }
}

TEST_F(TerrainMeshTest, PatchesBeyondTheDistanceCullAreNotDrawn) {
    CTerrainMesh *mesh = Build(16, 4, "test", Flat);  // 4 x 4 patches of 64 units
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(Draw(mesh, 128, 128, 20).patchesVisible, 16);
    // Within 100 units (plus a patch radius of about 90) of the corner.
    R_SetDistanceCull(100);
    const terrainCounters_t corner = Draw(mesh, 0, 0, 20);
    EXPECT_GT(corner.patchesVisible, 0);
    EXPECT_LT(corner.patchesVisible, 16);
    for (int32_t i = 0; i < 16; ++i) {
        const CTerrainPatch &patch = mesh->patches[i];
        const float d2 = patch.centre[0] * patch.centre[0] + patch.centre[1] * patch.centre[1] +
                         (patch.centre[2] - 20) * (patch.centre[2] - 20);
        EXPECT_EQ(patch.visible != 0, d2 <= (100 + mesh->patchRadius) * (100 + mesh->patchRadius)) << i;
    }
    // Far outside the landscape nothing is in range.
    EXPECT_EQ(Draw(mesh, 5000, 5000, 20).patchesVisible, 0);
    // Out of the frustum: nothing, whatever the distance.
    R_SetDistanceCull(6000);
    backEnd.settings.distanceCull = 6000;
    for (cmPlane_t &plane : backEnd.view.frustum) {
        plane.dist = 1e9f;
    }
    RB_TerrainCounters() = terrainCounters_t{};
    terrainSurface_t surface{SF_TERRAIN, mesh};
    RB_StartSurface(trShaders.defaultShader, 0);
    RB_TessTerrainSurface(&surface);
    RB_EndSurface();
    EXPECT_EQ(RB_TerrainCounters().patchesVisible, 0);
}

TEST_F(TerrainMeshTest, WaterCoversOnlyPatchesWhoseLowestPointIsBelowIt) {
    // Low ground (10) in the first few cells of patch (0, 0) only; the water
    // level of the definition is 64.
    CTerrainMesh *mesh = Build(4, 8, "test", [](int32_t x, int32_t y) { return uint8_t(x <= 4 && y <= 4 ? 10 : 200); });
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(Draw(mesh, 128, 128, 400).waterQuads, 1);
    // The front end hands the collision model the plane with the offset.
    Cvar_SetForced("r_terrainWaterOffset", "10");
    tr.scene.renderFlags = 0;
    R_AddTerrainSurfaces();
    EXPECT_FLOAT_EQ(land->waterHeight, 74 * land->heightScale);
    // Raised above all ground, the water covers every patch.
    Cvar_SetForced("r_terrainWaterOffset", "150");
    EXPECT_EQ(Draw(mesh, 128, 128, 400).waterQuads, 4);
}

TEST_F(TerrainMeshTest, RegistrationMessagesReplacementAndShutdown) {
    RE_RegisterTerrain("");
    RE_RegisterTerrain(nullptr);
    EXPECT_EQ(Printed(), "RE_RegisterTerrain: NULL name\nRE_RegisterTerrain: NULL name\n");

    CTerrainMesh *first = Build(4, 8, "none", Flat);
    ASSERT_NE(first, nullptr);
    const std::string printed = Printed();
    EXPECT_NE(printed.find("R_Terrain: Creating RENDERER data.....\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("R_Terrain: Loading and parsing terrainDef none.....\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Could not open ext_data/tarsine/none.terrain\n"), std::string::npos) << printed;
    // Without a definition every corner has handle 0: the default shader.
    EXPECT_EQ(first->patches[0].shaders[0], trShaders.defaultShader);
    EXPECT_EQ(first->waterShader, nullptr);
    EXPECT_EQ(land->refCount, 2);

    // The same landscape again replaces the entry and keeps one reference for it.
    RE_RegisterTerrain(Info(4, 8, "test", land->id).c_str());
    EXPECT_NE(R_TerrainSurface(land->id)->mesh, first);
    EXPECT_EQ(land->refCount, 2);
    EXPECT_EQ(R_TerrainSurface(32), nullptr);
    EXPECT_EQ(R_TerrainSurface(-1), nullptr);

    Printed();
    R_ShutdownTerrain();
    EXPECT_EQ(Printed(), "R_Terrain: Shutting down RENDERER terrain.....\n");
    EXPECT_EQ(land->refCount, 1);
    EXPECT_EQ(R_TerrainSurface(land->id)->mesh, nullptr);
    EXPECT_EQ(R_TerrainSurface(land->id)->surfaceType, SF_TERRAIN);
}

TEST_F(TerrainMeshTest, VerticesAreLitFromTheLightGridAndDarkerUnderWater) {
    // A world of one light grid: 2 x 2 x 2 points of the same light over the
    // whole landscape, the sun from up and along +x.
    worldMap_t world{};
    lightGridPoint_t points[8]{};
    uint16_t index[8];
    vec3_t sun = {0.6f, 0, 0.8f};
    for (int i = 0; i < 8; ++i) {
        memset(points[i].ambient[0], 80, 3);
        points[i].directed[0][0] = 240;
        points[i].directed[0][1] = 200;
        points[i].directed[0][2] = 160;
        points[i].styles[0] = 0;
        points[i].styles[1] = points[i].styles[2] = points[i].styles[3] = 255;
        Util_EncodeNormalBytes(sun, points[i].direction);
        index[i] = uint16_t(i);
    }
    world.lightGridData = points;
    world.numLightGridPoints = 8;
    world.lightGridIndex = index;
    world.numGridIndexes = 8;
    for (int k = 0; k < 3; ++k) {
        world.lightGridOrigin[k] = -512;
        world.lightGridSize[k] = 1024;
        world.lightGridInverseSize[k] = 1.0f / 1024;
        world.lightGridBounds[k] = 2;
    }
    worldMap_t *before = trWorld.world;
    trWorld.world = &world;
    for (uint32_t &style : tr.lightStyles) {
        style = 0xFFFFFFFFu;  // every light style at full strength
    }
    // Low ground (under the water level 64) on the first columns, then a
    // slope rising along -x, facing the sun.
    CTerrainMesh *mesh = Build(4, 8, "test", [](int32_t x, int32_t) { return uint8_t(x < 4 ? 10 : 200 - 4 * x); });
    trWorld.world = before;
    ASSERT_NE(mesh, nullptr);
    trWorld.world = &world;
    const int32_t stride = land->width + 1;
    for (const int32_t column : {1, 8}) {
        SCOPED_TRACE(column);
        const terrainVertex_t &v = mesh->vertices[4 * stride + column];
        vec3_t ambient, directed, direction, n = {0, 0, 0};
        ASSERT_EQ(RE_SampleLightAtPoint(v.xyz, ambient, directed, direction), 1);
        for (const int32_t at : {4 * stride + column, 4 * stride + column + 1, 5 * stride + column + 1,
                                 5 * stride + column}) {
            Util_VectorSum(n, mesh->vertices[at].normal, n);
        }
        Util_NormalizeInPlace(n);
        const float scale = v.xyz[2] < 64 ? 0.75f : 1.0f;  // under the water the ambient light dims
        float c = std::clamp(Util_VectorDot(direction, n), 0.0f, 1.0f);
        c = c * c * c * c;
        for (int k = 0; k < 3; ++k) {
            const float light = c * directed[k] + (1 - c) * 0.5f * ambient[k] * scale;
            EXPECT_NEAR(v.colour[k], float(int32_t(std::clamp(light, 0.0f, 255.0f)) >> tr.overbrightBits), 1.0f)
                << k;
        }
    }
    // The slope faces the sun more than the flat low ground does.
    EXPECT_GT(mesh->vertices[4 * stride + 8].colour[0], mesh->vertices[4 * stride + 1].colour[0]);
    trWorld.world = before;
}
