// A map-writer room seen in the whole program: a listen server on it, the
// client enters and its client game renders the world from the player's
// view; the window, read back from the X display, shows the two wall
// textures where the view puts the walls and a floor lit brighter under the
// light. Needs a display (the suite gives it Xvfb with Mesa's software
// driver) with the XTEST extension.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/renderer/image_files.h"
#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tga_shot.h"
#include "tools/map_writer.h"

#include <filesystem>

namespace {

// The player of the test server game stands at (0, 0, 40) looking along +x:
// the wall at y = +160 (red) fills the left of the view, the wall at y = -160
// (blue) the right, the floor the lower part, lit by a light at (200, 0, 100).
mapDesc_t LitRoom() {
    mapDesc_t d;
    d.renderData = true;
    d.shaders = {{"textures/room/floor", 0, 1}, {"textures/room/red", 0, 1}, {"textures/room/blue", 0, 1}};
    d.brushes = {
        MapBox(-112, -176, -16, 336, 176, 0, 0),   // floor
        MapBox(-112, -176, 128, 336, 176, 144, 0),  // ceiling
        MapBox(-96, 160, 0, 320, 176, 128, 1),      // left: red
        MapBox(-96, -176, 0, 320, -160, 128, 2),    // right: blue
        MapBox(320, -176, 0, 336, 176, 128, 0),     // far wall
        MapBox(-112, -176, 0, -96, 176, 128, 0),    // back wall
    };
    d.lights.push_back({{200, 0, 100}, 300, {1, 1, 1}});
    d.entities = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_start\" \"origin\" \"0 0 24\" }\n";
    return d;
}

std::string SolidTga(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16 * 16; ++i) {
        rgba.insert(rgba.end(), {r, g, b, 255});
    }
    return imagefiles::Tga(2, 16, 16, 32, 0x20, rgba);
}

// The mean colour of a grid of points of a rectangle of the program's own
// screenshot (read from the frame it drew, so other windows on the display
// cannot cover it).
void Mean(const image_t &shot, int x0, int y0, int x1, int y1, double out[3]) {
    out[0] = out[1] = out[2] = 0;
    int n = 0;
    for (int py = y0; py < y1 && py < shot.height; py += 4) {
        for (int px = x0; px < x1 && px < shot.width; px += 6) {
            const uint8_t *rgb = shot.at(px, py);
            for (int c = 0; c < 3; ++c) {
                out[c] += rgb[c];
            }
            ++n;
        }
    }
    for (int c = 0; c < 3 && n; ++c) {
        out[c] /= n;
    }
}

// Where the program wrote a file below its home.
std::string WrittenBelow(const std::string &home, const std::string &relative) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(home)) {
        const std::string path = entry.path().string();
        if (path.size() > relative.size() &&
            path.compare(path.size() - relative.size(), relative.size(), relative) == 0) {
            return path;
        }
    }
    return "";
}

TEST(WorldProgram, TheRoomShowsItsTwoWallTexturesAndAFloorBrighterNearTheLight) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    TempDir root;
    ServerRoot_Write(root);
    root.write("base/textures/room/floor.tga", SolidTga(255, 255, 255));
    root.write("base/textures/room/red.tga", SolidTga(255, 0, 0));
    root.write("base/textures/room/blue.tga", SolidTga(0, 0, 255));
    root.write("base/maps/litroom.bsp", MapWrite(LitRoom()).bytes);
    const ChildLeakCheckOff leakCheckOff;
    RunningDozive game({"+set", "fs_basepath", root.path(), "+set", "fs_homepath", root.file("home"), "+set",
                        "r_fullscreen", "0", "+set", "r_mode", "3", "+set", "cl_motd", "0", "+set", "sys_master",
                        "127.0.0.1", "+set", "in_mouse", "0", "+set", "vid_xpos", "16", "+set",
                        "vid_ypos", "480", "+set", "sv_pure", "0", "+set", "vm_cgame", "0", "+set", "cgt_view", "1", "+map", "litroom"},
                       root.file("home"), root.path());
    ASSERT_TRUE(game.started());
    ASSERT_TRUE(game.waitFor("CGT view origin=0,0,40 ", 60000)) << game.output();
    EXPECT_NE(game.output().find("...loaded 36 faces, 0 meshes, 0 trisurfs, 0 flares\n"), std::string::npos)
        << game.output();
    game.readFor(1500);  // a few frames of the same view
    const size_t from = game.output().size();
    game.send("screenshot_TGA litroom\n");
    ASSERT_TRUE(game.waitFor("Wrote screenshots/litroom.tga", 20000, from)) << game.output();
    const image_t shot = ReadTga(WrittenBelow(root.file("home"), "screenshots/litroom.tga"));
    ASSERT_EQ(shot.width, 640) << "a 640x480 screenshot";
    ASSERT_EQ(shot.height, 480);
    double left[3], right[3], nearLight[3], nearPlayer[3];
    Mean(shot, 20, 220, 120, 260, left);
    Mean(shot, 520, 220, 620, 260, right);
    Mean(shot, 290, 298, 350, 310, nearLight);
    Mean(shot, 290, 445, 350, 460, nearPlayer);

    // The walls at eye height: red on the left, blue on the right.
    EXPECT_GT(left[0], 40) << "lit red wall";
    EXPECT_GT(left[0], 3 * left[1]);
    EXPECT_GT(left[0], 3 * left[2]);
    EXPECT_GT(right[2], 40) << "lit blue wall";
    EXPECT_GT(right[2], 3 * right[0]);
    EXPECT_GT(right[2], 3 * right[1]);
    // The white floor: grey under the light (x = 200 shows near y = 304),
    // darker near the player (x = 60 shows near y = 450).
    EXPECT_GT(nearLight[0], nearPlayer[0] + 30) << nearLight[0] << " vs " << nearPlayer[0];
    EXPECT_NEAR(nearLight[0], nearLight[2], 8) << "white light on a white floor stays grey";
    EXPECT_GT(nearPlayer[0], 10) << "still lit";
    game.stop();
}

}  // namespace
