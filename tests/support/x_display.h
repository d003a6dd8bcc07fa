// The X display the whole-program tests run on (the suite gives them Xvfb):
// libX11 and libXtst opened at run time (the test build links neither), the
// game window of a test found by its title and place, real key presses
// through the XTEST extension, and the colour of a window's pixel.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <type_traits>
#include <vector>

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
    decltype(&XGetImage) getImage = nullptr;
    decltype(&XRaiseWindow) raiseWindow = nullptr;
    int (*fakeKey)(Display *, unsigned int, int, unsigned long) = nullptr;

    // False when either library or one of the functions is missing.
    bool open();
    ~xLibrary_t();
};

// The game window titled "Zorv MP" shown at (x, y) on the root, or 0. Other
// programs of the suite may show game windows on the same display at the
// same time: a test places its own with vid_xpos and vid_ypos.
Window X_FindGameWindow(xLibrary_t &x, Display *display, int x0, int y0);
// X_FindGameWindow until the window shows, for at most five seconds; 0 when it does not.
Window X_WaitForGameWindow(xLibrary_t &x, Display *display, int x0, int y0);

// The window's pixel at (px, py) as 0xRRGGBB; -1 when it cannot be read. A
// part another window covers reads as that window: raise it first.
int64_t X_WindowPixel(xLibrary_t &x, Display *display, Window window, int px, int py);
// The window's pixels of a rectangle, row by row, as 0xRRGGBB; empty when
// they cannot be read.
std::vector<int64_t> X_WindowPixels(xLibrary_t &x, Display *display, Window window, int x0, int y0, int width,
                                    int height);
