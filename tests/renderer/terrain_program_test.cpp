// A terrain map in the whole program: a dedicated server on the banded
// landscape and a client whose test client game looks straight down on it.
// The program's own screenshot shows water over the low ground, the low
// altitude texture on the middle band and the high one on the high band.
#include <gtest/gtest.h>

#include "tests/renderer/screenshot_files.h"
#include "tests/renderer/terrain_files.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The camera: above the landscape's middle, looking down (screen up is +x).
constexpr float kEye = 1000;

std::array<int, 3> Mean(const image_t &shot, int x, int y) {
    return terrainfiles::MeanAround([&](int px, int py) { return shot.at(px, py); }, x, y);
}

}  // namespace

TEST(TerrainShotProgram, TheScreenshotFromAboveShowsTheBandsAndTheWater) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    // The client draws the world: its exit gets no leak check (Mesa's
    // software driver trips LeakSanitizer's exit-time tracer).
    const ChildLeakCheckOff leakCheckOff;
    TempDir root;
    ServerRoot_Write(root);
    terrainfiles::WriteBandedTerrain(root);
    root.write("base/maps/testroom.bsp", root.read("base/maps/terrain.bsp"));
    const int port = FreeUdpPort();
    std::unique_ptr<RunningDozive> server = ServerRoot_StartDedicated(root, port);
    ASSERT_TRUE(server->waitFor("TGM export=8", 60000)) << server->output();
    const std::string eye = "384 384 " + std::to_string(int(kEye)) + " 90 0";
    std::unique_ptr<RunningDozive> client = ServerRoot_StartClient(
        root, port, FreeUdpPort(),
        {"+set", "vm_cgame", "0", "+set", "com_blindlyLoadDLLs", "1", "+set", "r_fullscreen", "0", "+set",
         "r_mode", "3", "+set", "cgt_quiet", "1", "+set", "cgt_eye", eye});
    ASSERT_TRUE(client->waitFor("CGT terrain id=", 60000)) << client->output();
    ASSERT_TRUE(client->waitFor("R_Terrain: Creating RENDERER data", 20000)) << client->output();
    const image_t shot = ClientShot(*client, root, "terrain");
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);
    terrainfiles::ExpectBandsFromAbove([&](int x, int y) { return Mean(shot, x, y); }, kEye, 320);
    client->stop();
    server->stop();
}
