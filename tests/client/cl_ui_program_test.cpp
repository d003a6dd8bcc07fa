// The user interface in the whole program: a client with a window starts the
// test user interface, comes up in its main menu and draws the menu's quad
// every frame; a backquote key opens the console over it. What the window
// shows is read back from the X display. Needs a display (the suite gives it
// Xvfb) with the XTEST extension.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/renderer/image_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

namespace {

// The test's own place for its window (other programs of the suite show
// game windows on the same display).
constexpr int WINDOW_X = 640;
constexpr int WINDOW_Y = 544;

// The share of a grid of points of the window's rectangle whose colour
// passes `test`, the window raised above the suite's other windows first.
double Share(xLibrary_t &x, Display *display, Window window, int x0, int y0, int x1, int y1,
             const std::function<bool(int64_t)> &test) {
    x.raiseWindow(display, window);
    x.sync(display, False);
    int hits = 0;
    int points = 0;
    for (int py = y0 + 4; py < y1; py += (y1 - y0) / 6) {
        for (int px = x0 + 4; px < x1; px += (x1 - x0) / 8) {
            ++points;
            hits += test(X_WindowPixel(x, display, window, px, py)) ? 1 : 0;
        }
    }
    return points ? double(hits) / points : 0.0;
}

int Red(int64_t rgb) {
    return int((rgb >> 16) & 0xff);
}
int Green(int64_t rgb) {
    return int((rgb >> 8) & 0xff);
}
int Blue(int64_t rgb) {
    return int(rgb & 0xff);
}
// The test user interface's menu quad: (0.1, 0.8, 0.2).
bool MenuGreen(int64_t rgb) {
    return rgb >= 0 && Green(rgb) > 150 && Red(rgb) < 90 && Blue(rgb) < 110;
}
// The console background the test gives the game folder: magenta.
bool ConsoleMagenta(int64_t rgb) {
    return rgb >= 0 && Red(rgb) > 150 && Blue(rgb) > 150 && Green(rgb) < 90;
}

TEST(UIProgram, AClientStartsToTheMainMenuDrawsItEachFrameAndTheConsoleOpensOverIt) {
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
    std::vector<uint8_t> magenta;
    for (int i = 0; i < 16; ++i) {
        magenta.insert(magenta.end(), {255, 0, 255, 255});
    }
    home.write("base/gfx/menus/console/console_mp.tga", imagefiles::Tga(2, 4, 4, 32, 0x20, magenta));
    const ChildLeakCheckOff leakCheckOff;
    RunningDozive client({"+set", "fs_basepath", home.path(), "+set", "r_fullscreen", "0", "+set", "cl_motd", "0",
                          "+set", "sys_master", "127.0.0.1", "+set", "in_mouse", "0", "+set", "vid_xpos",
                          std::to_string(WINDOW_X), "+set", "vid_ypos", std::to_string(WINDOW_Y), "+set", "uit_trace",
                          "1"},
                         home.path(), home.path());
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.waitFor("UIT menu=1\n", 30000)) << client.output();
    {
        const std::string &out = client.output();
        const size_t init = out.find("UIT init ingame=0 width=640 height=480\n");
        ASSERT_NE(init, std::string::npos) << out;
        EXPECT_LT(init, out.find("--- Common Initialization Complete ---")) << "the start-up loads it";
    }
    // Every frame draws the menu.
    ASSERT_TRUE(client.waitFor("UIT refresh n=20 ", 30000)) << client.output();
    for (int n = 1; n <= 20; ++n) {
        EXPECT_NE(client.output().find("UIT refresh n=" + std::to_string(n) + " "), std::string::npos) << n;
    }
    EXPECT_EQ(CountOf(client.output(), "UIT menu="), 1u) << "the menu holds the keys: asked for once";

    const Window window = X_WaitForGameWindow(x, display, WINDOW_X, WINDOW_Y);
    ASSERT_NE(window, 0u) << "the game window did not show";
    // The quad covers the left half of the lower half (drawn again once the
    // raised window shows); the upper half stays dark.
    double quad = 0;
    for (int i = 0; i < 50 && quad <= 0.9; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        quad = Share(x, display, window, 0, 240, 320, 480, MenuGreen);
    }
    EXPECT_GT(quad, 0.9);
    EXPECT_LT(Share(x, display, window, 320, 0, 640, 240, MenuGreen), 0.1);
    EXPECT_LT(Share(x, display, window, 0, 0, 640, 240, ConsoleMagenta), 0.1);

    // A backquote opens the console: it slides over the upper half in its
    // colour, the menu still drawn below it.
    const KeyCode grave = x.keycode(display, XK_grave);
    ASSERT_NE(grave, 0);
    double console = 0;
    // Another test's window may take the focus just before the key: then
    // the key is pressed again once the console has had time to show.
    for (int attempt = 0; attempt < 3 && console <= 0.5; ++attempt) {
        x.setFocus(display, window, RevertToPointerRoot, CurrentTime);
        x.fakeKey(display, grave, True, 0);
        x.fakeKey(display, grave, False, 0);
        x.sync(display, False);
        for (int i = 0; i < 30 && console <= 0.5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            console = Share(x, display, window, 0, 0, 640, 220, ConsoleMagenta);
        }
    }
    EXPECT_GT(console, 0.5) << "the console's area in its colour";
    EXPECT_GT(Share(x, display, window, 0, 260, 320, 480, MenuGreen), 0.9);

    const size_t mark = client.output().size();
    EXPECT_EQ(client.stop(), 0) << client.output();
    EXPECT_NE(client.output().find("UIT shutdown", mark), std::string::npos) << client.output().substr(mark);
    x.closeDisplay(display);
}

// A console line no command takes reaches the module.
TEST(UIProgram, UnclaimedConsoleCommandsReachTheModule) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display";
    }
    TempDir home;
    RunningDozive client({"+set", "fs_basepath", home.path(), "+set", "r_fullscreen", "0", "+set", "cl_motd", "0",
                          "+set", "sys_master", "127.0.0.1"},
                         home.path(), home.path());
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.waitFor("UIT menu=1\n", 30000)) << client.output();
    const size_t mark = client.output().size();
    client.send("uit_cmd typed\n");
    EXPECT_TRUE(client.waitFor("UIT command=typed argc=2\n", 10000, mark)) << client.output();
    EXPECT_EQ(client.output().find("Unknown command", mark), std::string::npos) << client.output();
    EXPECT_EQ(client.stop(), 0) << client.output();
}

// The favourites the user interface adds and saves in one run are there for
// the next run's load; a cache file cut short or with another size word
// loads as empty lists.
TEST(UIProgram, FavouritesSavedInOneRunLoadInTheNextAndABrokenCacheLoadsNone) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display";
    }
    TempDir home;
    auto run = [&](std::vector<std::string> commands) {
        std::vector<std::string> args = {"+set", "fs_basepath", home.path(), "+set", "r_fullscreen", "0",
                                         "+set", "cl_motd", "0", "+set", "sys_master", "127.0.0.1"};
        args.insert(args.end(), commands.begin(), commands.end());
        args.push_back("+quit");
        return RunDozive(args, home.path(), home.path());
    };

    const programResult_t first = run({"+uit_favourite", "Alpha", "10.0.0.1:29070", "+uit_favourite",
                                       "Bravo Base", "10.0.0.2:29071", "+uit_favourite", "Again",
                                       "10.0.0.1:29070", "+uit_favourite", "Nowhere", "not.an.address"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("UIT favourite name=Alpha address=10.0.0.1:29070 added=1\n"), std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("UIT favourite name=Bravo Base address=10.0.0.2:29071 added=1\n"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("UIT favourite name=Again address=10.0.0.1:29070 added=0\n"), std::string::npos)
        << "an address already listed is not added twice\n"
        << first.output;
    EXPECT_NE(first.output.find("UIT favourite name=Nowhere address=not.an.address added=-2\n"),
              std::string::npos)
        << first.output;

    // Written outside every game folder, in the home path.
    const std::string cacheName = "data/zorv/servercache.dat";
    const std::string cache = home.read(cacheName);
    ASSERT_EQ(cache.size(), 423952u) << "home holds: " << home.file(cacheName);
    EXPECT_FALSE(home.exists("data/zorv/base/servercache.dat"));
    EXPECT_FALSE(home.exists("servercache.dat")) << "not in the install folder";
    EXPECT_FALSE(home.exists("data/zorv/servercache.dat.tmp"));
    int32_t header[4];
    memcpy(header, cache.data(), sizeof header);
    EXPECT_EQ(header[2], 2) << "favourites";
    EXPECT_EQ(header[3], 0x67800);
    EXPECT_EQ(cache.compare(400400 + 20, 6, "Alpha", 6), 0) << "the first favourite's host name";

    const programResult_t second = run({"+uit_cache"});
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("UIT cache count=2 favourites=10.0.0.1:29070/Alpha,10.0.0.2:29071/Bravo Base\n"),
              std::string::npos)
        << second.output;

    // The header's counts still say two favourites: only the size word and
    // the file's length refuse it.
    struct brokenCase_t {
        const char *what;
        std::string bytes;
    };
    std::string otherWord = cache;
    const int32_t word = 0x67801;
    memcpy(&otherWord[12], &word, sizeof word);
    const brokenCase_t cases[] = {
        {"another size word", otherWord},
        {"cut short by one byte", cache.substr(0, cache.size() - 1)},
        {"only the header", cache.substr(0, 16)},
    };
    for (const brokenCase_t &c : cases) {
        home.write(cacheName, c.bytes);
        const programResult_t broken = run({"+uit_cache"});
        ASSERT_EQ(broken.exitCode, 0) << c.what << "\n" << broken.output;
        EXPECT_NE(broken.output.find("UIT cache count=0 favourites=\n"), std::string::npos)
            << c.what << "\n"
            << broken.output;
    }
}

}  // namespace
