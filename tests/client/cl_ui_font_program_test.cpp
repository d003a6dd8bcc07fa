// Fonts in the whole program: the test user interface registers a font by
// name, measures a line with it and draws it every frame; what the window
// shows is read back from the X display. Needs a display (the suite gives it
// Xvfb).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/renderer/font_files.h"
#include "tests/renderer/image_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

namespace {

// The test's own place for its window.
constexpr int WINDOW_X = 0;
constexpr int WINDOW_Y = 544;

bool Yellow(int64_t rgb) {
    const int r = int((rgb >> 16) & 0xff), g = int((rgb >> 8) & 0xff), b = int(rgb & 0xff);
    return rgb >= 0 && r > 200 && g > 200 && b < 60;
}

}  // namespace

// The font of solid blocks: "AB" at (20, 20) lights 'A' at x 21..30 and 'B'
// at x 34..41, rows 20..31, and nothing between them or below.
TEST(UIFontProgram, TheTestInterfaceDrawsALineWithARegisteredFont) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display";
    }
    xLibrary_t x;
    if (!x.open()) {
        GTEST_SKIP() << "no libX11 or libXtst";
    }
    Display *display = x.openDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    TempDir home;
    home.write("base/fonts/testui.fontdat", fontfiles::BlockFont());
    home.write("base/fonts/testui.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, std::vector<uint8_t>(8 * 8 * 4, 255)));
    const ChildLeakCheckOff leakCheckOff;
    RunningDozive client({"+set", "fs_basepath", home.path(), "+set", "r_fullscreen", "0", "+set", "cl_motd", "0",
                          "+set", "sys_master", "127.0.0.1", "+set", "in_mouse", "0", "+set", "vid_xpos",
                          std::to_string(WINDOW_X), "+set", "vid_ypos", std::to_string(WINDOW_Y), "+set",
                          "uit_font", "1"},
                         home.path(), home.path());
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.waitFor("UIT menu=1\n", 30000)) << client.output();
    EXPECT_NE(client.output().find("UIT font handle=0 width=24 height=16\n"), std::string::npos)
        << "the first font, 'A' and 'B' moving the pen 14 and 10, lines 16 high\n"
        << client.output();

    Window window = 0;
    for (int i = 0; i < 100 && !window; ++i) {
        window = X_FindGameWindow(x, display, WINDOW_X, WINDOW_Y);
        if (!window) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_NE(window, 0u) << "the game window did not show";
    const struct {
        int px, py;
        bool lit;
    } points[] = {
        {22, 21, true}, {29, 30, true}, {25, 25, true},   // 'A'
        {35, 21, true}, {40, 30, true},                   // 'B'
        {32, 25, false}, {25, 34, false}, {25, 18, false}, {45, 25, false},
    };
    bool shown = false;
    for (int attempt = 0; attempt < 50 && !shown; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        x.raiseWindow(display, window);
        x.sync(display, False);
        shown = true;
        for (const auto &p : points) {
            shown = shown && Yellow(X_WindowPixel(x, display, window, p.px, p.py)) == p.lit;
        }
    }
    for (const auto &p : points) {
        EXPECT_EQ(Yellow(X_WindowPixel(x, display, window, p.px, p.py)), p.lit)
            << "(" << p.px << ", " << p.py << ") is " << std::hex << X_WindowPixel(x, display, window, p.px, p.py);
    }
    EXPECT_EQ(client.stop(), 0) << client.output();
    x.closeDisplay(display);
}
