// A landscape in the whole program: a dedicated server and a client on a
// map-writer map whose terrain entity takes its heights from a 129 x 129
// grey image build the same ground as this process does from the same files,
// and the test game's player walking over the hills stays on that ground.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"
#include "tests/world/cm_fixture.h"
#include "tests/world/terrain_images.h"
#include "world/cm_terrain.h"

namespace {

constexpr int kGrid = 129;  // image and height grid: 16 x 16 patches of 8 cells
const float kMins[3] = {-1024, -1024, 0}, kMaxs[3] = {1024, 1024, 510};  // 16 units a cell, 2 a step

const std::vector<std::pair<std::string, std::string>> kKeys = {
    {"heightMap", "terrain/hills"}, {"numPatches", "256"}, {"terxels", "8"}, {"terrainDef", "hills"}};

// Rolling hills, bottom row first (the order the writer takes and the landscape keeps).
std::vector<uint8_t> Hills() {
    std::vector<uint8_t> h(kGrid * kGrid);
    for (int y = 0; y < kGrid; ++y) {
        for (int x = 0; x < kGrid; ++x) {
            const double v =
                128 + 60 * std::sin(x * 2 * M_PI / 64) * std::cos(y * 2 * M_PI / 96) + 20 * std::sin(y * 0.07);
            h[size_t(y) * kGrid + x] = uint8_t(std::lround(std::clamp(v, 20.0, 235.0)));
        }
    }
    return h;
}

// The map from the map writer's command line: a floor below the landscape
// and the terrain entity.
std::string HillsMap(const TempDir &dir) {
    std::string description =
        "shader textures/common/solid 0 1\n"
        "box -1100 -1100 -48 1100 1100 -32\n"
        "entities { \"classname\" \"worldspawn\" }\\n\n"
        "terrain";
    for (int i = 0; i < 6; ++i) {
        description += " " + std::to_string(int(i < 3 ? kMins[i] : kMaxs[i - 3]));
    }
    for (const auto &[key, value] : kKeys) {
        description += " " + key + " " + value;
    }
    dir.write("hills.txt", description + "\n");
    const std::string command = std::string(DOZIVE_TEST_BINARY_DIR) + "/dozive_mapwriter " + dir.file("hills.txt") +
                                " " + dir.file("hills.bsp");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return dir.read("hills.bsp");
}

constexpr char kDefinition[] =
    "hills\n{\n altitudetexture\n {\n  height 150\n  shader textures/terrain/rock\n }\n"
    " altitudetexture\n {\n  height 0\n  shader textures/terrain/grass\n }\n}\n";

// The ground's height under (x, y) on the cell's two triangles: the diagonal
// runs from (x, y) to (x + 1, y + 1) when x + y is even, else from (x + 1, y)
// to (x, y + 1). `slope` gets the triangle's steepness (rise per unit).
double GroundAt(const cmLandscape_t *land, double x, double y, double *slope) {
    const double gx = (x - land->mins[0]) / land->terxelSize[0], gy = (y - land->mins[1]) / land->terxelSize[1];
    const int cx = std::clamp(int(std::floor(gx)), 0, land->width - 1);
    const int cy = std::clamp(int(std::floor(gy)), 0, land->height - 1);
    const double fx = gx - cx, fy = gy - cy;
    auto h = [&](int dx, int dy) { return double(land->heights[CM_TerrainIndex(land, cx + dx, cy + dy)]); };
    double z, sx, sy;  // height in steps and its change per cell along x and y
    if (((cx + cy) & 1) == 0) {
        if (fx >= fy) {
            sx = h(1, 0) - h(0, 0);
            sy = h(1, 1) - h(1, 0);
        } else {
            sx = h(1, 1) - h(0, 1);
            sy = h(0, 1) - h(0, 0);
        }
        z = h(0, 0) + fx * sx + fy * sy;
    } else if (fx + fy <= 1) {
        sx = h(1, 0) - h(0, 0);
        sy = h(0, 1) - h(0, 0);
        z = h(0, 0) + fx * sx + fy * sy;
    } else {
        sx = h(1, 1) - h(0, 1);
        sy = h(1, 1) - h(1, 0);
        z = h(1, 1) - (1 - fx) * sx - (1 - fy) * sy;
    }
    const double scale = land->heightScale;
    *slope = std::hypot(sx * scale / land->terxelSize[0], sy * scale / land->terxelSize[1]);
    return land->mins[2] + z * scale;
}

// The "key=" values of every line holding `prefix`, from `from` on.
std::vector<std::vector<double>> Fields(const std::string &text, const std::string &prefix,
                                        const std::vector<std::string> &keys, size_t from = 0) {
    std::vector<std::vector<double>> rows;
    for (size_t at = text.find(prefix, from); at != std::string::npos; at = text.find(prefix, at + 1)) {
        const std::string line = text.substr(at, text.find('\n', at) - at);
        std::vector<double> row;
        for (const std::string &key : keys) {
            const size_t k = line.find(" " + key + "=");
            if (k == std::string::npos) {
                break;
            }
            row.push_back(atof(line.c_str() + k + key.size() + 2));
        }
        if (row.size() == keys.size()) {
            rows.push_back(row);
        }
    }
    return rows;
}

class TerrainProgram : public CollisionTest {
protected:
    void SetUp() override {
        CollisionTest::SetUp();
        Cvar_SetForced("com_terrainPhysics", "1");
        Cvar_SetForced("com_newtrace", "1");
    }
    void TearDown() override {
        if (client) {
            client->stop();
        }
        if (server) {
            server->stop();
        }
        CollisionTest::TearDown();
    }

    TempDir root;
    // The client draws the world: its exit gets no leak check (Mesa's
    // software driver trips LeakSanitizer's exit-time tracer).
    const ChildLeakCheckOff leakCheckOff;
    std::unique_ptr<RunningDozive> server;
    std::unique_ptr<RunningDozive> client;
};

}  // namespace

TEST_F(TerrainProgram, ServerAndClientBuildTheSameGroundAndThePlayerWalksOnIt) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    TempDir work;
    const std::string png = TerrainImage_GreyPng(Hills(), kGrid, kGrid), map = HillsMap(work);
    ASSERT_FALSE(map.empty());

    // This process's landscape from the same files: the heights are the
    // image's, bottom row first, since the grid has the image's size.
    Load(mapBuilt_t{map, {}, {}});
    PutGameFile("terrain/hills.png", png);
    PutGameFile("ext_data/RMG/hills.terrain", kDefinition);
    std::string info = "\\modelIndex\\1";
    for (const auto &[key, value] : kKeys) {
        info += "\\" + key + "\\" + value;
    }
    const char *box[6] = {"minx", "miny", "minz", "maxx", "maxy", "maxz"};
    for (int i = 0; i < 6; ++i) {
        char value[32];
        snprintf(value, sizeof value, "%g", double(i < 3 ? kMins[i] : kMaxs[i - 3]));
        info += std::string("\\") + box[i] + "\\" + value;
    }
    cmLandscape_t *land = CM_CreateLandscape(info.c_str(), 1, 1);
    ASSERT_NE(land, nullptr);
    ASSERT_EQ(land->patchesX, 16);
    ASSERT_EQ(land->width + 1, kGrid);
    const std::vector<uint8_t> hills = Hills();
    ASSERT_EQ(std::vector<uint8_t>(land->heights, land->heights + kGrid * kGrid), hills);
    char expected[96];
    snprintf(expected, sizeof expected, " terrain id=1 patches=16,16 hash=%u\n", CM_TerrainHeightHash(land));

    ServerRoot_Write(root);
    root.write("base/maps/testroom.bsp", map);
    root.write("base/terrain/hills.png", png);
    root.write("base/ext_data/RMG/hills.terrain", kDefinition);
    const int port = FreeUdpPort();
    server = ServerRoot_StartDedicated(root, port);
    ASSERT_TRUE(server->waitFor("TGM export=8", 60000)) << server->output();
    EXPECT_NE(server->output().find(std::string("TGM") + expected), std::string::npos) << expected << server->output();

    client = ServerRoot_StartClient(root, port, FreeUdpPort(),
                                    {"+set", "vm_cgame", "0", "+set", "com_blindlyLoadDLLs", "1", "+set",
                                     "r_fullscreen", "0", "+set", "r_mode", "3"});
    ASSERT_TRUE(client->waitFor("CGT terrain id=", 60000)) << client->output();
    ASSERT_TRUE(client->waitFor("CGT snapshot=", 60000)) << client->output();
    EXPECT_NE(client->output().find(std::string("CGT") + expected), std::string::npos) << expected << client->output();

    // The player enters on the ground at the middle, then walks along +x over
    // the hills: every place the server's game puts it lies on the ground's
    // triangles, 0.125 units along their normal above it.
    ASSERT_TRUE(server->waitFor("TGM ground client=0", 20000)) << server->output();
    const size_t walkFrom = server->output().size();
    client->send("+forward\n");
    bool farEnough = false;
    for (int i = 0; i < 60 && !farEnough; ++i) {
        server->readFor(500);
        const auto rows = Fields(server->output(), "TGM ground client=0", {"x"}, walkFrom);
        farEnough = !rows.empty() && rows.back()[0] > 400;
    }
    client->send("-forward\n");
    ASSERT_TRUE(farEnough) << server->output().substr(walkFrom);
    const auto rows = Fields(server->output(), "TGM ground client=0", {"x", "y", "z"});
    ASSERT_GT(rows.size(), 20u);
    double low = 1e9, high = -1e9;
    for (const auto &row : rows) {
        double slope = 0;
        const double ground = GroundAt(land, row[0], row[1], &slope);
        EXPECT_GE(row[2], ground - 0.05) << "x=" << row[0] << " y=" << row[1];
        EXPECT_LE(row[2], ground + 0.125 * std::sqrt(1 + slope * slope) + 0.05) << "x=" << row[0] << " y=" << row[1];
        low = std::min(low, row[2]);
        high = std::max(high, row[2]);
    }
    EXPECT_GT(high - low, 40) << "the walk went over the hills";
    CM_TerrainDestroy(land);
}
