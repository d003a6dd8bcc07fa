// Loading the OpenGL driver library and filling the binding table.
//
// Refused: a driver name holding '/' that is not an absolute path to an
// existing file. A bare name other than "opengl32" goes to the system's
// library search (the standard folders and LD_LIBRARY_PATH), as a bare
// library name always did.
#include "renderer/gl/gl_binding.h"

#include "core/cvar.h"
#include "renderer/tr_local.h"
#include "sys/sys_sdl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

dglTable_t dgl;
dglTable_t dglDriver;
dglWindowSystem_t dglSystem;

void (*dglSwapIntervalEXT)(int interval);
void (*dglMultiTexCoord2fARB)(GLenum texture, GLfloat s, GLfloat t);
void (*dglActiveTextureARB)(GLenum texture);
void (*dglClientActiveTextureARB)(GLenum texture);
void (*dglLockArraysEXT)(GLint first, GLsizei count);
void (*dglUnlockArraysEXT)();
void (*dglPointParameterfEXT)(GLenum pname, GLfloat param);
void (*dglPointParameterfvEXT)(GLenum pname, const GLfloat *params);
int (*dglGetDeviceGammaRamp3DFX)(void *ramp);
int (*dglSetDeviceGammaRamp3DFX)(void *ramp);

namespace {

void *libraryHandle;
void *glideHandle;  // stays loaded once found, like the driver that needs it
bool driverLoaded;
void *(*testLookup)(const char *name);

// The published names of the table's members, in member order.
const char *const entryNames[DGL_ENTRY_COUNT] = {
#define DGL_ENTRY(ret, name, params, args) #name,
#include "renderer/gl/gl_entry_points.h"
#undef DGL_ENTRY
};

void *DGL_Resolve(const char *name) {
    if (testLookup) {
        return testLookup(name);
    }
    return libraryHandle ? dlsym(libraryHandle, name) : nullptr;
}

void DGL_ClearExtensionPointers() {
    dglSwapIntervalEXT = nullptr;
    dglMultiTexCoord2fARB = nullptr;
    dglActiveTextureARB = nullptr;
    dglClientActiveTextureARB = nullptr;
    dglLockArraysEXT = nullptr;
    dglUnlockArraysEXT = nullptr;
    dglPointParameterfEXT = nullptr;
    dglPointParameterfvEXT = nullptr;
    dglGetDeviceGammaRamp3DFX = nullptr;
    dglSetDeviceGammaRamp3DFX = nullptr;
}

}  // namespace

void DGL_UseTestDriver(void *(*lookup)(const char *name)) {
    testLookup = lookup;
}

bool DGL_UsingTestDriver() {
    return testLookup != nullptr;
}

bool DGL_Loaded() {
    return driverLoaded;
}

namespace {

// Whether the driver name holds one of the system names, in any case.
bool DGL_NameHolds(const char *name, const char *word) {
    return strcasestr(name, word) != nullptr;
}

}  // namespace

bool DGL_DriverPath(const char *name, char *path, int size) {
    if (!name || !*name) {
        return false;
    }
    if (DGL_NameHolds(name, "opengl32")) {
        snprintf(path, size_t(size), "%s", "libGL.so.1");
        return true;
    }
    if (strchr(name, '/')) {
        struct stat st;
        if (name[0] != '/' || stat(name, &st) != 0 || !S_ISREG(st.st_mode)) {
            return false;
        }
    }
    const int written = snprintf(path, size_t(size), "%s", name);
    return written > 0 && written < size;
}

bool DGL_Load(const char *name) {
    R_Printf(PRINT_ALL, "...initializing DGL\n");
    // The window layer is SDL2's, opened on the first driver load; the
    // recording driver of the tests takes the same path.
    if (!Sys_LoadSDL()) {
        R_Printf(PRINT_ALL, "...WARNING: no window layer, the driver is not loaded\n");
        return false;
    }

    if (DGL_NameHolds(name, "3dfxvgl") && !glideHandle) {
        // The 3Dfx standalone driver needs the Glide library beside it.
        glideHandle = testLookup ? testLookup("Glide3X") : dlopen("libglide3.so.3", RTLD_NOW | RTLD_GLOBAL);
        if (!glideHandle) {
            R_Printf(PRINT_ALL, "...WARNING: missing Glide installation, assuming no 3Dfx available\n");
            return false;
        }
    }

    char path[1024];
    const bool allowed = DGL_DriverPath(name, path, sizeof(path));
    R_Printf(PRINT_ALL, "...calling dlopen( '%s' ): ", allowed ? path : name);
    if (!allowed) {
        R_Printf(PRINT_ALL, "failed (refused: a path must be absolute and exist)\n");
        return false;
    }
    if (!testLookup) {
        libraryHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!libraryHandle) {
            R_Printf(PRINT_ALL, "failed\n");
            return false;
        }
        // The window layer's contexts must come from the same library.
        if (!sdl.SDL_WasInit(SDL_INIT_VIDEO)) {
            if (sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
                R_Printf(PRINT_ALL, "failed (no display: %s)\n", sdl.SDL_GetError());
                dlclose(libraryHandle);
                libraryHandle = nullptr;
                return false;
            }
            // Video stays up for the life of the process; SDL's own helpers
            // (the desktop bus among them) are released at exit.
            static bool quitRegistered;
            if (!quitRegistered) {
                quitRegistered = true;
                atexit(sdl.SDL_Quit);
            }
        }
        if (sdl.SDL_GL_LoadLibrary(path) != 0) {
            R_Printf(PRINT_ALL, "failed (%s)\n", sdl.SDL_GetError());
            dlclose(libraryHandle);
            libraryHandle = nullptr;
            return false;
        }
    }
    R_Printf(PRINT_ALL, "succeeded\n");
    driverLoaded = true;

    void **driverSlots = reinterpret_cast<void **>(&dglDriver);
    for (int i = 0; i < DGL_ENTRY_COUNT; ++i) {
        driverSlots[i] = DGL_Resolve(entryNames[i]);
    }
    dgl = dglDriver;
    dglSystem.getProcAddress = reinterpret_cast<void *(*)(const GLubyte *)>(DGL_Resolve("glXGetProcAddressARB"));
    dglSystem.getCurrentContext = reinterpret_cast<void *(*)()>(DGL_Resolve("glXGetCurrentContext"));
    dglSystem.getFBConfigs = reinterpret_cast<void **(*)(void *, int, int *)>(DGL_Resolve("glXGetFBConfigs"));
    dglSystem.getFBConfigAttrib =
        reinterpret_cast<int (*)(void *, void *, int, int *)>(DGL_Resolve("glXGetFBConfigAttrib"));
    dglSystem.makeCurrent = reinterpret_cast<int (*)(void *, unsigned long, void *)>(DGL_Resolve("glXMakeCurrent"));

    DGL_ClearExtensionPointers();
    DGL_SetCallLogging(r_logFile ? r_logFile->integer : 0);
    return true;
}

void DGL_Unload() {
    R_Printf(PRINT_ALL, "...shutting down DGL\n");
    if (libraryHandle) {
        R_Printf(PRINT_ALL, "...unloading OpenGL library\n");
        sdl.SDL_GL_UnloadLibrary();
        dlclose(libraryHandle);
    }
    libraryHandle = nullptr;
    driverLoaded = false;
    dgl = dglTable_t{};
    dglSystem = dglWindowSystem_t{};
}
