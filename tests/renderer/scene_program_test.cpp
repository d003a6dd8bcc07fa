// The scene in the whole program: a dedicated server on a lit room of the
// map writer and a client whose test client game renders it from the
// player's eye. Screenshots of the client show a dynamic light and a decal
// where they must be, the level shot is the screen scaled down, and the light
// sample at a point answers from the map's light grid.
#include <gtest/gtest.h>

#include "tests/renderer/room_program.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Where the eye at (0, 0, 40), looking down +x with a 90 degree field across
// a 640 x 480 window, sees a point of the wall x = 128.
void WallToScreen(float y, float z, int *sx, int *sy) {
    *sx = int(320 - y / 128 * 320);
    *sy = int(240 - (z - 40) / 128 * 320);
}

// The console's notify lines and the test client game's pictures take the
// top of the screen; the room is compared below them.
constexpr int ROOM_TOP = 64;

// The centre of the pixels whose red rose by more than `threshold` from
// before to after, and how many there are.
int ChangedRed(const image_t &before, const image_t &after, int threshold, double *cx, double *cy) {
    int count = 0;
    double sx = 0, sy = 0;
    for (int y = ROOM_TOP; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
            if (int(after.at(x, y)[0]) - int(before.at(x, y)[0]) > threshold) {
                ++count;
                sx += x;
                sy += y;
            }
        }
    }
    *cx = count ? sx / count : -1;
    *cy = count ? sy / count : -1;
    return count;
}

class SceneProgram : public RoomProgramTest {};

TEST_F(SceneProgram, ADynamicLightAndADecalChangeThePixelsWhereTheyAre) {
    const image_t plain = Shot("plain");
    ASSERT_EQ(plain.width, 640);
    ASSERT_EQ(plain.height, 480);
    const uint8_t *middle = plain.at(320, 240);
    EXPECT_GT(middle[0] + middle[1] + middle[2], 30) << "the map's light lights the wall";

    // A red light just before the wall at y = 64 brightens the wall around it
    // (on the side of the room the world walk reaches first).
    client->send("set cgt_light \"120 64 40 60 1 0 0\"\n");
    const image_t lit = Shot("lit");
    double cx, cy;
    int lightX, lightY;
    WallToScreen(64, 40, &lightX, &lightY);
    EXPECT_GT(ChangedRed(plain, lit, 20, &cx, &cy), 500);
    EXPECT_NEAR(cx, lightX, 60);
    EXPECT_NEAR(cy, lightY, 60);
    EXPECT_LT(int(lit.at(580, 240)[0]) - int(plain.at(580, 240)[0]), 5) << "the far side of the wall stays as it was";

    // A red decal on the wall at (128, 32, 64), facing the viewer.
    client->send("set cgt_light \"\"\nset cgt_decal \"128 -32 64 -1 0 0 24 1 0 0\"\n");
    ASSERT_TRUE(client->waitFor("CGT decal=128 -32 64", 20000)) << client->output();
    const image_t marked = Shot("marked");
    int decalX, decalY;
    WallToScreen(-32, 64, &decalX, &decalY);
    const uint8_t *centre = marked.at(decalX, decalY);
    EXPECT_GT(centre[0], centre[1] + 20) << "red where the decal is";
    int changed = 0;
    for (int y = ROOM_TOP; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const uint8_t *p = marked.at(x, y), *q = plain.at(x, y);
            if (std::abs(int(p[1]) - int(q[1])) > 20) {
                ++changed;
                EXPECT_LT(std::abs(x - decalX), 70) << x << "," << y;
                EXPECT_LT(std::abs(y - decalY), 70) << x << "," << y;
                if (std::abs(x - decalX) >= 70 || std::abs(y - decalY) >= 70) {
                    return;
                }
            }
        }
    }
    EXPECT_GT(changed, 1000) << "the decal covers about 60 x 60 pixels";
}

TEST_F(SceneProgram, TheLevelShotIsTheScreenScaledDownAndTheLightSampleAnswers) {
    const image_t screen = Shot("screen");
    const size_t from = client->output().size();
    client->send("screenshot levelshot\n");
    ASSERT_TRUE(client->waitFor("Wrote levelshots/testroom.tga", 20000, from)) << client->output();
    const image_t level = ReadTga(Written("levelshots/testroom.tga"));
    ASSERT_EQ(level.width, 256);
    ASSERT_EQ(level.height, 256);
    // Each thumbnail pixel averages 4 x 3 blocks of the screen's virtual 1024 x 768.
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{0, 0}, {128, 128}, {255, 255}, {40, 200}}) {
        int sum[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            for (int m = 0; m < 4; ++m) {
                // Rows of the file run bottom up; the screen image here runs top down.
                const int row = (3 * (255 - y) + k) * 480 / 768;
                const int column = (4 * x + m) * 640 / 1024;
                const uint8_t *p = screen.at(column, 479 - row);
                for (int c = 0; c < 3; ++c) {
                    sum[c] += p[c];
                }
            }
        }
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(level.at(x, y)[c], sum[c] / 12, 1) << x << "," << y << " channel " << c;
        }
    }

    client->send("set cgt_probe \"0 0 40\"\n");
    ASSERT_TRUE(client->waitFor("CGT probe=0,0,40 found=1", 20000)) << client->output();
    const std::string &out = client->output();
    const size_t at = out.find("CGT probe=0,0,40 found=1");
    float ambient[3] = {};
    ASSERT_EQ(sscanf(out.c_str() + at, "CGT probe=0,0,40 found=1 ambient=%f,%f,%f", &ambient[0], &ambient[1],
                     &ambient[2]),
              3);
    EXPECT_GT(ambient[0], 10) << "the map's white light reaches the room's middle";
    EXPECT_NEAR(ambient[0], ambient[2], 1) << "and it is white";
}

}  // namespace
