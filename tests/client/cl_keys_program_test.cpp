// Keys in the whole program: real key presses on the X display (the XTEST
// extension, as a keyboard would send them) reach the client's game window,
// open the console, type a command that runs, and run a bound command.
// Needs a display (the suite gives it Xvfb) with the XTEST extension.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

namespace {

// Where the test's game window is placed: other programs of the suite may
// show game windows on the same display at the same time.
constexpr int WINDOW_X = 417;
constexpr int WINDOW_Y = 333;

class KeysProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) {
            GTEST_SKIP() << "no display";
        }
        if (!x.open()) {
            GTEST_SKIP() << "no libX11 or libXtst";
        }
        display = x.openDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) {
            x.closeDisplay(display);
        }
    }
    void key(KeySym symbol) {
        const KeyCode code = x.keycode(display, symbol);
        ASSERT_NE(code, 0) << "no key for " << symbol;
        // Again before every key: a window another program shows may take the focus.
        x.setFocus(display, window, RevertToPointerRoot, CurrentTime);
        x.fakeKey(display, code, True, 0);
        x.fakeKey(display, code, False, 0);
        x.sync(display, False);
        // A frame or two between keys, as a typist leaves them.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    void type(const std::string &text) {
        for (char c : text) {
            key(c == ' ' ? XK_space : KeySym(c));
        }
    }

    xLibrary_t x;
    Display *display = nullptr;
    Window window = 0;
};

TEST_F(KeysProgram, BackquoteOpensTheConsoleWhereTypedCommandsRunAndBoundKeysRunTheirCommand) {
    TempDir home;
    const ChildLeakCheckOff leakCheckOff;
    RunningDozive client({"+set", "fs_basepath", home.path(), "+set", "r_fullscreen", "0", "+set", "cl_motd", "0",
                          "+set", "in_mouse", "0", "+set", "vid_xpos", std::to_string(WINDOW_X), "+set",
                          "vid_ypos", std::to_string(WINDOW_Y)},
                         home.path(), home.path());
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.waitFor("--- Common Initialization Complete ---\n", 30000)) << client.output();

    for (int i = 0; i < 100 && !window; ++i) {
        window = X_FindGameWindow(x, display, WINDOW_X, WINDOW_Y);
        if (!window) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_NE(window, 0u) << "the game window did not show";
    x.setFocus(display, window, RevertToPointerRoot, CurrentTime);
    x.sync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The console opens; what is typed goes to its line; Enter runs it.
    key(XK_grave);
    type("echo hi");
    key(XK_Return);
    ASSERT_TRUE(client.waitFor("]\\echo hi\n", 10000)) << client.output();
    size_t from = client.output().size();
    client.send("condump keys_program.txt\n");
    ASSERT_TRUE(client.waitFor("Dumped console text to keys_program.txt.\n", 10000, from)) << client.output();
    client.readFor(200);
    std::ifstream dump(home.path() + "/data/zorv/base/keys_program.txt");
    std::stringstream text;
    text << dump.rdbuf();
    // The command line and then its output ("Checking version..." from the
    // first disconnected frame may fall between them).
    const size_t typed = text.str().find("\n]\\echo hi\n");
    ASSERT_NE(typed, std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\nhi\n", typed), std::string::npos) << text.str();

    // A bound key runs its command once the client is not disconnected
    // (disconnected, every key types into the console).
    key(XK_grave);  // the console closes
    from = client.output().size();
    client.send("bind x echo pressed\n");
    client.send("connect 127.0.0.1:9\n");  // nobody answers there: the client stays in "connecting"
    ASSERT_TRUE(client.waitFor("127.0.0.1:9", 10000, from)) << client.output();
    client.readFor(200);
    from = client.output().size();
    key(XK_x);
    EXPECT_TRUE(client.waitFor("pressed \n", 10000, from)) << client.output().substr(from);
    EXPECT_EQ(client.stop(), 0) << client.output();
}

}  // namespace
