/*
 * Finds a window on an X display and reads its pixels through library functions looked up at run
 * time. A caller opens xLibrary_t first and goes on only if that succeeded, because the searches
 * and pixel readers call straight through its pointers. The window search yields the handle that
 * the pixel readers take, and these turn the server's pixel format into plain RGB. The xLibrary_t
 * object must outlive every such call, since its destructor unloads the libraries.
 */
#include "tests/support/x_display.h"

#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>

// After a failure some handles or pointers may already be set, so the return value is the thing to
// test. The destructor still closes whichever library was loaded.
bool xLibrary_t::open() {
    x11 = dlopen("libX11.so.6", RTLD_NOW);
    xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst) {
        return false;
    }
    // The cast takes its type from the slot itself, so each pointer keeps the signature declared
    // for it. The chain below stops at the first name not found.
    const auto take = [](auto &slot, void *library, const char *name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
        return slot != nullptr;
    };
    return take(openDisplay, x11, "XOpenDisplay") && take(closeDisplay, x11, "XCloseDisplay") &&
           take(rootWindow, x11, "XDefaultRootWindow") && take(queryTree, x11, "XQueryTree") &&
           take(fetchName, x11, "XFetchName") && take(free, x11, "XFree") &&
           take(attributes, x11, "XGetWindowAttributes") && take(setFocus, x11, "XSetInputFocus") &&
           take(sync, x11, "XSync") && take(keycode, x11, "XKeysymToKeycode") &&
           take(getImage, x11, "XGetImage") && take(raiseWindow, x11, "XRaiseWindow") &&
           take(fakeKey, xtst, "XTestFakeKeyEvent");
}

// libXtst is built on libX11, so it is released first.
xLibrary_t::~xLibrary_t() {
    if (xtst) {
        dlclose(xtst);
    }
    if (x11) {
        dlclose(x11);
    }
}

// Only direct children of the root are looked at. Their attribute positions are relative to the
// parent, so here they are root coordinates.
Window X_FindGameWindow(xLibrary_t &x, Display *display, int x0, int y0) {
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
            // The attributes are read only after the title matches and the request succeeds, as
            // the structure is otherwise unset. IsViewable leaves out windows created but not yet
            // shown.
            if (std::string(name) == "Zorv MP" && x.attributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && attributes.x == x0 && attributes.y == y0) {
                found = children[i];
            }
            // XFetchName allocates the title, so it is freed for windows that do not match as
            // well.
            x.free(name);
        }
    }
    if (children) {
        x.free(children);
    }
    return found;
}

Window X_WaitForGameWindow(xLibrary_t &x, Display *display, int x0, int y0) {
    Window window = 0;
    for (int i = 0; i < 100 && !window; ++i) {
        window = X_FindGameWindow(x, display, x0, y0);
        if (!window) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return window;
}

namespace {

// The value of a mask's channel in a pixel, scaled to 0..255.
int64_t X_Channel(unsigned long pixel, unsigned long mask) {
    int shift = 0;
    // Moves the mask down to its lowest set bit: 0xF800 becomes 0x1F with a shift of 11, and a
    // channel value of 16 then scales to 16 * 255 / 31 = 131. The zero test prevents an endless
    // loop here and a division by zero below.
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return mask ? int64_t(((pixel >> shift) & mask) * 255 / mask) : 0;
}

int64_t X_ImagePixel(XImage *image, int px, int py) {
    // The image's own pixel reader (the XGetPixel macro of the library).
    const unsigned long pixel = image->f.get_pixel(image, px, py);
    return (X_Channel(pixel, image->red_mask) << 16) | (X_Channel(pixel, image->green_mask) << 8) |
           X_Channel(pixel, image->blue_mask);
}

}  // namespace

// Fetches a one-pixel image, which is why the pixel is then read at (0, 0).
int64_t X_WindowPixel(xLibrary_t &x, Display *display, Window window, int px, int py) {
    XImage *image = x.getImage(display, window, px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        return -1;
    }
    const int64_t rgb = X_ImagePixel(image, 0, 0);
    image->f.destroy_image(image);  // the XDestroyImage macro
    return rgb;
}

// One request fetches the whole rectangle, so all pixels come from the same moment. In a rectangle
// 4 wide, the pixel at column 1, row 2 is element 9.
std::vector<int64_t> X_WindowPixels(xLibrary_t &x, Display *display, Window window, int x0, int y0, int width,
                                    int height) {
    XImage *image = x.getImage(display, window, x0, y0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) {
        return {};
    }
    std::vector<int64_t> pixels(size_t(width) * size_t(height));
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            pixels[size_t(py) * size_t(width) + size_t(px)] = X_ImagePixel(image, px, py);
        }
    }
    image->f.destroy_image(image);
    return pixels;
}
