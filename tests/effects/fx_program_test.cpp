// Effects in the whole program: a dedicated server on the lit room of the
// map writer and a client whose test client game plays an effect file in
// front of the player's eye. Screenshots before, during and after the
// effect's life show the burst of red particles and the green light around
// the effect's origin, then nothing; a full-view flash tints the frame.
#include <gtest/gtest.h>

#include "tests/renderer/room_program.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Below the console's notify lines and the test client game's pictures.
constexpr int ROOM_TOP = 64;

// Particles 40 units wide around (100, 0, 40), seen from (0, 0, 40) down +x:
// the middle of the screen. The light is green, the particles red.
const char *const burstEffect =
    "particle\n{\n"
    "\tcount 60\n\tlife 9000\n"
    "\torigin 0 -20 -20 0 20 20\n\tspawnFlags cheapOrgCalc\n"
    "\tshaders white\n"
    "\tsize\n\t{\n\t\tstart 3\n\t}\n"
    "\trgb\n\t{\n\t\tstart 1 0 0\n\t}\n"
    "}\n"
    "light\n{\n\tlife 9000\n\tsize\n\t{\n\t\tstart 200\n\t}\n\trgb\n\t{\n\t\tstart 0 1 0\n\t}\n}\n";

// A blue flash filling the view, played at the eye.
const char *const flashEffect =
    "flash\n{\n\tlife 60000\n\tshaders white\n\trgb\n\t{\n\t\tstart 0 0 0.8\n\t}\n}\n";

struct change_t {
    int count = 0;
    double cx = -1, cy = -1;
};

// Pixels of the room part whose channel rose by more than 30.
change_t Rose(const image_t &before, const image_t &after, int channel) {
    change_t c;
    double sx = 0, sy = 0;
    for (int y = ROOM_TOP; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
            if (int(after.at(x, y)[channel]) - int(before.at(x, y)[channel]) > 30) {
                ++c.count;
                sx += x;
                sy += y;
            }
        }
    }
    if (c.count) {
        c.cx = sx / c.count;
        c.cy = sy / c.count;
    }
    return c;
}

class EffectsProgram : public RoomProgramTest {
protected:
    void WriteFiles() override {
        root.write("base/effects/test/burst.efx", burstEffect);
        root.write("base/effects/test/flash.efx", flashEffect);
    }
    std::vector<std::string> ClientArgs() override { return {"+set", "cgt_effectms", "100000000"}; }
};

TEST_F(EffectsProgram, ABurstAndALightShowForTheirLifeAndThenNothing) {
    const image_t plain = Shot("plain");
    ASSERT_EQ(plain.width, 640);
    ASSERT_EQ(plain.height, 480);

    const size_t from = client->output().size();
    client->send("set cgt_effectpos \"100 0 40\"\nset cgt_effect effects/test/burst\n");
    ASSERT_TRUE(client->waitFor("CGT effect id=", 20000, from)) << client->output();
    EXPECT_EQ(client->output().find("CGT effect id=0", from), std::string::npos) << client->output();
    ASSERT_TRUE(client->waitFor("CGT effect=effects/test/burst at=100 0 40", 20000, from)) << client->output();
    const auto played = std::chrono::steady_clock::now();

    const image_t during = Shot("during", 1000);
    const change_t red = Rose(plain, during, 0);
    EXPECT_GT(red.count, 2000) << "the particles";
    EXPECT_NEAR(red.cx, 320, 60);
    EXPECT_NEAR(red.cy, 240, 60);
    const change_t green = Rose(plain, during, 1);
    EXPECT_GT(green.count, 20000) << "the light on the walls and floor";

    // Its life is 9 s from the play: afterwards the room is as it was.
    std::this_thread::sleep_until(played + std::chrono::milliseconds(10500));
    const image_t after = Shot("after", 200);
    EXPECT_LT(Rose(plain, after, 0).count, 20);
    EXPECT_LT(Rose(plain, after, 1).count, 20);
}

TEST_F(EffectsProgram, AFullViewFlashTintsTheFrame) {
    const image_t plain = Shot("plainflash");
    const size_t from = client->output().size();
    client->send("set cgt_effectpos \"0 0 40\"\nset cgt_effect effects/test/flash\n");
    ASSERT_TRUE(client->waitFor("CGT effect=effects/test/flash", 20000, from)) << client->output();
    const image_t flashed = Shot("flashed", 1000);
    int blue = 0, total = 0;
    for (int y = ROOM_TOP; y < 480; ++y) {
        for (int x = 40; x < 600; ++x) {
            const uint8_t *p = flashed.at(x, y);
            ++total;
            blue += p[2] > p[0] + 60 && p[2] > p[1] + 60 ? 1 : 0;
        }
    }
    EXPECT_GT(blue, total * 9 / 10) << "blue across the view";
}

}  // namespace
