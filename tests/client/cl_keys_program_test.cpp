// Keys in the whole program: real key presses on the X display (the XTEST
// extension, as a keyboard would send them) reach the client's game window,
// open the console, type a command that runs, and run a bound command.
// Needs a display (the suite gives it Xvfb) with the XTEST extension.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// libX11 and libXtst, opened at run time (the test build links neither).
struct xLibrary_t {
    void *x11 = nullptr;
    void *xtst = nullptr;
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XDefaultRootWindow) rootWindow = nullptr;
    decltype(&XQueryTree) queryTree = nullptr;
    decltype(&XFetchName) fetchName = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XGetWindowAttributes) attributes = nullptr;
    decltype(&XSetInputFocus) setFocus = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XKeysymToKeycode) keycode = nullptr;
    int (*fakeKey)(Display *, unsigned int, int, unsigned long) = nullptr;

    bool open() {
        x11 = dlopen("libX11.so.6", RTLD_NOW);
        xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11 || !xtst) {
            return false;
        }
        const auto take = [this](auto &slot, void *library, const char *name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
            return slot != nullptr;
        };
        return take(openDisplay, x11, "XOpenDisplay") && take(closeDisplay, x11, "XCloseDisplay") &&
               take(rootWindow, x11, "XDefaultRootWindow") && take(queryTree, x11, "XQueryTree") &&
               take(fetchName, x11, "XFetchName") && take(free, x11, "XFree") &&
               take(attributes, x11, "XGetWindowAttributes") && take(setFocus, x11, "XSetInputFocus") &&
               take(sync, x11, "XSync") && take(keycode, x11, "XKeysymToKeycode") &&
               take(fakeKey, xtst, "XTestFakeKeyEvent");
    }
    ~xLibrary_t() {
        if (xtst) {
            dlclose(xtst);
        }
        if (x11) {
            dlclose(x11);
        }
    }
};

// Where the test's game window is placed: other programs of the suite may
// show game windows on the same display at the same time.
constexpr int WINDOW_X = 417;
constexpr int WINDOW_Y = 333;

// The test's game window ("Zorv MP" at its place) once it is shown, or 0.
Window FindGameWindow(xLibrary_t &x, Display *display) {
    Window root = x.rootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!x.queryTree(display, root, &root, &parent, &children, &count)) {
        return 0;
    }
    for (unsigned int i = 0; i < count && !found; ++i) {
        char *name = nullptr;
        if (x.fetchName(display, children[i], &name) && name) {
            XWindowAttributes attributes;
            if (std::string(name) == "Zorv MP" && x.attributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && attributes.x == WINDOW_X && attributes.y == WINDOW_Y) {
                found = children[i];
            }
            x.free(name);
        }
    }
    if (children) {
        x.free(children);
    }
    return found;
}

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
    // Exit-time leak checks are off in the child: Mesa's software driver
    // leaves the loader a block LeakSanitizer falls over (as in the video test).
    const char *asan = getenv("ASAN_OPTIONS");
    const std::string saved = asan ? asan : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    RunningDozive client({"+set", "fs_basepath", home.path(), "+set", "r_fullscreen", "0", "+set", "cl_motd", "0",
                          "+set", "in_mouse", "0", "+set", "vid_xpos", std::to_string(WINDOW_X), "+set",
                          "vid_ypos", std::to_string(WINDOW_Y)},
                         home.path(), home.path());
    if (asan) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.waitFor("--- Common Initialization Complete ---\n", 30000)) << client.output();

    for (int i = 0; i < 100 && !window; ++i) {
        window = FindGameWindow(x, display);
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
    EXPECT_NE(text.str().find("\n]\\echo hi\nhi\n"), std::string::npos) << text.str();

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
