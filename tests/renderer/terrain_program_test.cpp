// A terrain map in the whole program: a dedicated server on the banded
// landscape and a client whose test client game looks straight down on it.
// The program's own screenshot shows water over the low ground, the low
// altitude texture on the middle band and the high one on the high band.
#include "tests/renderer/room_program.h"
#include "tests/renderer/terrain_files.h"

#include <array>
#include <string>
#include <vector>

namespace {

// The camera: above the landscape's middle, looking down (screen up is +x).
constexpr float kEye = 1000;

class TerrainShotProgram : public RoomProgramTest {
protected:
    // The banded landscape in place of the room.
    void WriteFiles() override {
        terrainfiles::WriteBandedTerrain(root);
        root.write("base/maps/testroom.bsp", root.read("base/maps/terrain.bsp"));
    }
    std::vector<std::string> ClientArgs() override {
        return {"+set", "cgt_eye", "384 384 " + std::to_string(int(kEye)) + " 90 0"};
    }
};

}  // namespace

TEST_F(TerrainShotProgram, TheScreenshotFromAboveShowsTheBandsAndTheWater) {
    ASSERT_NE(client->output().find("R_Terrain: Creating RENDERER data"), std::string::npos) << client->output();
    const image_t shot = Shot("terrain");
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);
    terrainfiles::ExpectBandsFromAbove(
        [&](int x, int y) {
            return terrainfiles::MeanAround([&](int px, int py) { return shot.at(px, py); }, x, y);
        },
        kEye, 320);
}
