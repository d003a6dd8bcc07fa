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
#include "tests/support/x_display.h"
#include "tools/map_writer.h"

#include <chrono>
#include <thread>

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

// The test's own place for its window (other programs of the suite show
// game windows on the same display).
constexpr int WINDOW_X = 16;
constexpr int WINDOW_Y = 480;

// The mean colour of a grid of points of a rectangle of the window, the
// window raised above the suite's other windows first.
void Mean(xLibrary_t &x, Display *display, Window window, int x0, int y0, int x1, int y1, double out[3]) {
    x.raiseWindow(display, window);
    x.sync(display, False);
    out[0] = out[1] = out[2] = 0;
    int n = 0;
    for (int py = y0; py < y1; py += 4) {
        for (int px = x0; px < x1; px += 6) {
            const int64_t rgb = X_WindowPixel(x, display, window, px, py);
            if (rgb < 0) {
                continue;
            }
            out[0] += double((rgb >> 16) & 0xff);
            out[1] += double((rgb >> 8) & 0xff);
            out[2] += double(rgb & 0xff);
            ++n;
        }
    }
    for (int c = 0; c < 3 && n; ++c) {
        out[c] /= n;
    }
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
                        "127.0.0.1", "+set", "in_mouse", "0", "+set", "vid_xpos", std::to_string(WINDOW_X), "+set",
                        "vid_ypos", std::to_string(WINDOW_Y), "+set", "sv_pure", "0", "+set", "vm_cgame", "0", "+set", "cgt_view", "1", "+map", "litroom"},
                       root.file("home"), root.path());
    ASSERT_TRUE(game.started());
    ASSERT_TRUE(game.waitFor("CGT view origin=0,0,40 ", 60000)) << game.output();
    EXPECT_NE(game.output().find("...loaded 36 faces, 0 meshes, 0 trisurfs, 0 flares\n"), std::string::npos)
        << game.output();
    xLibrary_t x;
    if (!x.open()) {
        GTEST_SKIP() << "no libX11 or libXtst";
    }
    Display *display = x.openDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = X_WaitForGameWindow(x, display, WINDOW_X, WINDOW_Y);
    ASSERT_NE(window, 0u) << "the game window did not show";
    game.readFor(1500);  // a few frames of the same view, drawn again once raised
    double left[3], right[3], nearLight[3], nearPlayer[3];
    for (int i = 0; i < 20; ++i) {
        Mean(x, display, window, 20, 220, 120, 260, left);
        if (left[0] > 40) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Mean(x, display, window, 520, 220, 620, 260, right);
    Mean(x, display, window, 290, 298, 350, 310, nearLight);
    Mean(x, display, window, 290, 445, 350, 460, nearPlayer);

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
    x.closeDisplay(display);
    game.stop();
}

}  // namespace
