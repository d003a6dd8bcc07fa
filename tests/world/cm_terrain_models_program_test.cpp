// Terrain decoration in the whole program: two clients on one dedicated
// server decorate the same landscape with the same models at the same
// places (the test client game hashes every model it is handed), and a
// density map of zeros leaves the landscape bare.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"
#include "tests/world/terrain_images.h"
#include "tools/map_writer.h"
#include "tools/model_writer.h"

namespace {

constexpr int kGrid = 65;  // 8 x 8 patches of 8 cells

// Hills of height bytes 30..230, bottom row first.
std::vector<uint8_t> Hills() {
    std::vector<uint8_t> h(kGrid * kGrid);
    for (int y = 0; y < kGrid; ++y) {
        for (int x = 0; x < kGrid; ++x) {
            h[size_t(y) * kGrid + x] = uint8_t(130 + 100 * std::sin(x * 0.11) * std::cos(y * 0.07));
        }
    }
    return h;
}

// A landscape high enough to be decorated (its ground above 1280 units).
std::string DecoratedMap(const std::string &densityMap) {
    mapDesc_t d;
    d.shaders.push_back({"textures/common/solid", 0, 1});
    d.brushes.push_back(MapBox(-1100, -1100, -48, 1100, 1100, -32, 0));
    const float mins[3] = {-1024, -1024, 1300}, maxs[3] = {1024, 1024, 1555};
    std::vector<std::pair<std::string, std::string>> keys = {
        {"heightMap", "terrain/hills"}, {"numPatches", "64"}, {"terxels", "8"},
        {"terrainDef", "hills"},        {"miscentDef", "trees"}};
    if (!densityMap.empty()) {
        keys.push_back({"densityMap", densityMap});
    }
    MapAddTerrain(d, mins, maxs, keys);
    d.entities = "{ \"classname\" \"worldspawn\" }\n" + d.entities;
    return MapWrite(d).bytes;
}

void WriteDecorationFiles(const TempDir &root) {
    root.write("base/terrain/hills.png", TerrainImage_GreyPng(Hills(), kGrid, kGrid));
    root.write("base/terrain/zeros.png", TerrainImage_GreyPng(std::vector<uint8_t>(64, 0), 8, 8));
    root.write("base/ext_data/RMG/hills.terrain",
               "hills\n{\n altitudetexture\n {\n  height 0\n  shader textures/terrain/grass\n }\n}\n");
    root.write("base/ext_data/RMG/trees.miscents",
               "trees\n{\n miscent\n {\n  model\n  {\n   name models/tree\n   frequency 10\n"
               "   minscale 0.7\n   maxscale 1.3\n  }\n  model\n  {\n   name models/rock\n   frequency 5\n  }\n"
               " }\n}\n");
    for (const char *name : {"tree", "rock"}) {
        modelDesc_t model;
        modelSurfaceDesc_t surface;
        surface.name = name;
        surface.shader = "textures/terrain/grass";
        Model_AddBox(surface, {-10, -10, -4}, {10, 10, 80});
        model.surfaces.push_back(surface);
        root.write(std::string("base/models/") + name + ".md3", Model_WriteMD3(model, name));
    }
}

// The "id=N count=N hash=H" of a client's decoration line.
std::string DecorationOf(RunningDozive &client) {
    EXPECT_TRUE(client.waitFor("CGT decoration id=", 60000)) << client.output();
    const std::string &out = client.output();
    const size_t at = out.find("CGT decoration ");
    return at == std::string::npos ? "" : out.substr(at + 15, out.find('\n', at) - at - 15);
}

class DecorationProgram : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto *p : {&second, &first, &server}) {
            if (*p) {
                (*p)->stop();
            }
        }
    }
    void Start(const std::string &densityMap) {
        ServerRoot_Write(root);
        WriteDecorationFiles(root);
        root.write("base/maps/testroom.bsp", DecoratedMap(densityMap));
        port = FreeUdpPort();
        server = ServerRoot_StartDedicated(root, port);
        ASSERT_TRUE(server->waitFor("TGM export=8", 60000)) << server->output();
    }
    std::unique_ptr<RunningDozive> Client(const std::string &home) {
        return ServerRoot_StartClient(root, port, FreeUdpPort(),
                                      {"+set", "fs_homepath", root.file(home), "+set", "vm_cgame", "0", "+set",
                                       "com_blindlyLoadDLLs", "1", "+set", "r_fullscreen", "0", "+set", "r_mode",
                                       "3", "+set", "cgt_quiet", "1"});
    }

    TempDir root;
    // The clients draw the world: their exits get no leak check (Mesa's
    // software driver trips LeakSanitizer's exit-time tracer).
    const ChildLeakCheckOff leakCheckOff;
    int port = 0;
    std::unique_ptr<RunningDozive> server, first, second;
};

}  // namespace

TEST_F(DecorationProgram, TwoClientsPlaceTheSameModels) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the clients' windows";
    }
    Start("");
    first = Client("clienthome");
    const std::string a = DecorationOf(*first);
    second = Client("clienthome2");
    const std::string b = DecorationOf(*second);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.find(" count=0 "), std::string::npos) << a;
    // The renderer built the landscape as well.
    EXPECT_NE(first->output().find("R_Terrain: Creating RENDERER data....."), std::string::npos) << first->output();
}

TEST_F(DecorationProgram, ADensityMapOfZerosPlacesNothing) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    Start("terrain/zeros");
    first = Client("clienthome");
    const std::string a = DecorationOf(*first);
    EXPECT_NE(a.find(" count=0 "), std::string::npos) << a << "\n" << first->output();
}
