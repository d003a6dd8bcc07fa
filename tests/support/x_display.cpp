#include "tests/support/x_display.h"

#include <X11/Xutil.h>
#include <dlfcn.h>

#include <string>

bool xLibrary_t::open() {
    x11 = dlopen("libX11.so.6", RTLD_NOW);
    xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst) {
        return false;
    }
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

xLibrary_t::~xLibrary_t() {
    if (xtst) {
        dlclose(xtst);
    }
    if (x11) {
        dlclose(x11);
    }
}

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
            if (std::string(name) == "Zorv MP" && x.attributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && attributes.x == x0 && attributes.y == y0) {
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

int64_t X_WindowPixel(xLibrary_t &x, Display *display, Window window, int px, int py) {
    XImage *image = x.getImage(display, window, px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        return -1;
    }
    // The image's own pixel reader and destructor (the XGetPixel and
    // XDestroyImage macros of the library).
    const unsigned long pixel = image->f.get_pixel(image, 0, 0);
    const auto channel = [pixel](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return mask ? int64_t(((pixel >> shift) & mask) * 255 / mask) : 0;
    };
    const int64_t rgb = (channel(image->red_mask) << 16) | (channel(image->green_mask) << 8) | channel(image->blue_mask);
    image->f.destroy_image(image);
    return rgb;
}
