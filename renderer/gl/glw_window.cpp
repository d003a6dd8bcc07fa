// The renderer's only contact with the display: the SDL2 game window, the
// choice of a framebuffer format, the driver and its GL context
// (compatibility profile), full-screen display modes, the driver's strings
// and extensions, the buffer swap and the teardown.
//
// On this platform the window's pixel format is fixed when the window is
// made, so the format is chosen first (from the X server's framebuffer
// configurations, read through the driver's GLX entry points) and the window
// is created with it; the rest follows the order of the Windows bring-up.
// The display-mode change of full screen is SDL's full-screen window mode.
//
// [SECTION] state
// [SECTION] start-up
// [SECTION] driver and video mode
// [SECTION] window and pixel format
// [SECTION] driver strings, presets and extensions
// [SECTION] frame end and teardown
// [SECTION] gamma
#include "renderer/gl/glw_local.h"

#include "core/cvar.h"
#include "core/print.h"
#include "core/str.h"
#include "renderer/tr_local.h"
#include "sys/sys_window.h"
#include "sys/sys_sdl.h"

#include <X11/Xlib.h>
#include <GL/glx.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/utsname.h>

// [SECTION] state

namespace {

// Null means there is no window. GLW_OpenWindow sets it; GLW_DropWindow and GLimp_Teardown clear
// it after destroying the window, and both call Sys_GameWindowDestroyed before the handle becomes
// invalid.
SDL_Window *window;
// Non-null only for a context that was also made current once: GLW_SetPixelFormatAndContext
// deletes one that fails that step and resets this to null.
SDL_GLContext context;
// True once a format has been chosen and a window opened with it. GLW_SetPixelFormatAndContext
// then skips both steps, so this has to be cleared whenever the window is destroyed.
bool pixelFormatSet;
bool canChangeDepth;
// Storage bits of one desktop pixel, read again by GLW_ReadDesktop during a mode change.
// GLW_CreateWindow uses it in place of a requested colour depth of 0.
int32_t desktopBitsPerPixel;
int32_t desktopWidth;
int32_t desktopHeight;
bool displayChanged;  // a full-screen display mode is in force
// Stays true through GLimp_Teardown, so once the check for a running SDL video system in
// GLW_CreateWindow has passed it is not repeated at a later start-up.
bool classRegistered;

// Where the next window goes; set by GLW_CreateWindow for the pixel-format
// step, which creates the window once the format is known.
struct windowPlacement_t {
    int x, y, width, height;
    bool fullscreen;
    // Meaningful only while hasDisplayMode is true; otherwise it is zeroed and GLW_OpenWindow does
    // not hand it to SDL.
    SDL_DisplayMode displayMode;
    bool hasDisplayMode;
};
// Filled only while no window exists. A call that finds a window already present leaves the old
// placement untouched.
windowPlacement_t placement;

consoleVar_t *r_allowSoftwareGL;
consoleVar_t *r_maskMinidriver;

uint16_t savedGammaRamp[3][256];
// Guards savedGammaRamp: GLimp_RestoreDesktopGamma writes the ramp back only when this is set, and
// then clears it so that a second call does nothing.
bool gammaRampSaved;

// Handed to SDL_CreateWindow as the window's title.
constexpr const char *WINDOW_CLASS_NAME = "Zorv MP";

// Falls back to stderr when SDL's video system is not running, so a start-up failure still leaves
// a message somewhere.
void GLW_ShowMessageBox(const char *caption, const char *text) {
    if (sdl.SDL_WasInit(SDL_INIT_VIDEO)) {
        sdl.SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr);
    } else {
        fprintf(stderr, "%s\n%s\n", caption, text);
    }
}

// The OK/Cancel question of a low desktop colour depth; anything but OK is no.
bool GLW_AskOkCancel(const char *caption, const char *text) {
    // Without video there is no way to ask, and the answer counts as Cancel, which makes
    // GLW_ApplyVideoMode give up the mode.
    if (!sdl.SDL_WasInit(SDL_INIT_VIDEO)) {
        return false;
    }
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "OK"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Cancel"},
    };
    const SDL_MessageBoxData box = {SDL_MESSAGEBOX_WARNING, nullptr, caption, text, 2, buttons, nullptr};
    // Starts as Cancel's id. The result is true only if the box was shown without error and button
    // 1 was pressed, so a box that fails to open also reads as a refusal.
    int pressed = 0;
    return sdl.SDL_ShowMessageBox(&box, &pressed) == 0 && pressed == 1;
}

void GLW_ReadDesktop() {
    SDL_DisplayMode mode;
    if (sdl.SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        // Bytes per pixel, as a 24-bit X visual is a 32-bit desktop.
        desktopBitsPerPixel = int32_t(SDL_BYTESPERPIXEL(mode.format)) * 8;
        desktopWidth = mode.w;
        desktopHeight = mode.h;
    } else {
        // Values for an unreadable desktop: 32 bits keeps the low-colour question in
        // GLW_ApplyVideoMode from being asked, and a size of 0 turns off the position clamp in
        // GLW_CreateWindow, because no window is smaller than that.
        desktopBitsPerPixel = 32;
        desktopWidth = desktopHeight = 0;
    }
}

}  // namespace

SDL_Window *GLimp_Window() {
    return window;
}

// [SECTION] start-up

namespace {

// The test is that uname answers at all; the fields it fills are not looked at. The lasting effect
// is canChangeDepth, which GLW_ApplyVideoMode reads for full-screen modes.
bool GLW_CheckOSVersion() {
    struct utsname name;
    if (uname(&name) != 0) {
        R_Printf(PRINT_ALL, "GLW_CheckOSVersion() - uname failed\n");
        return false;
    }
    canChangeDepth = true;  // the window's format decides its depth here
    return true;
}

bool GLW_OpenDriver(const char *name);

// Tries the driver named by r_glDriver and then the built-in fallbacks, each through
// GLW_OpenDriver, which unloads the library again when it fails. Returning normally from the first
// or a fallback driver means that a mode is set and a window exists; running out of names is a
// fatal error.
void GLW_StartOpenGL() {
    const char *configured = r_glDriver->text;
    char first[256];
    Util_strncpyz(first, configured, sizeof(first));
    if (GLW_OpenDriver(first)) {
        return;
    }
    // Util_CompareNoCase gives 0 for equal names, hence the negations.
    const bool systemName = !Util_CompareNoCase(first, "opengl32") || !Util_CompareNoCase(first, "3dfxvgl");
    const char *fallbacks[2] = {nullptr, nullptr};
    if (systemName) {
        // For "opengl32" the list is just "3dfxvgl". For "3dfxvgl" it is "3dfxvgl" and "opengl32",
        // and the loop below passes over the first because it was just tried. A driver with any
        // other name falls back to "opengl32" alone.
        fallbacks[0] = "3dfxvgl";
        if (!Util_CompareNoCase(first, "3dfxvgl")) {
            fallbacks[1] = "opengl32";
        }
    } else {
        fallbacks[0] = "opengl32";
    }
    for (const char *fallback : fallbacks) {
        if (fallback && Util_CompareNoCase(fallback, first) && GLW_OpenDriver(fallback)) {
            // Stores the driver that really started, so the setting agrees with what is loaded.
            // The modified mark is then cleared, so this write does not look like a change still
            // waiting to be acted on.
            ri.Cvar_SetForced("r_glDriver", fallback);
            r_glDriver->modified = 0;
            return;
        }
    }
    // The message box is kept for the two built-in names; a custom driver name that fails goes
    // straight to the fatal error.
    if (systemName) {
        GLW_ShowMessageBox("OpenGL Initialization Failure",
                           "The game could not start OpenGL.\nMake sure that the graphics card is OpenGL "
                           "compliant and that the latest video drivers are installed.\nSee the readme for "
                           "more.");
    }
    R_Error(ERR_FATAL, "GLW_StartOpenGL() - could not load OpenGL subsystem\n");
}

}  // namespace

// The order of the steps matters. The driver strings need a current context, which GLW_StartOpenGL
// leaves behind. The presets read the renderer name and set hardwareKind, which GLW_InitExtensions
// consults for compiled vertex arrays. The gamma probe comes last because it looks at the gamma
// entry points that the extension step resolves.
void GLimp_Init() {
    // The default is a text that differs from a real renderer name, so on a first run
    // GLimp_ApplyHardwarePresets sees a changed card and applies its presets.
    consoleVar_t *lastValidRenderer = ri.Cvar_Get("r_lastValidRenderer", "(uninitialized)", CVAR_ARCHIVE, 0, 0);
    R_Printf(PRINT_ALL, "Initializing OpenGL subsystem\n");
    if (!GLW_CheckOSVersion()) {
        R_Error(ERR_FATAL, "GLimp_Init() - incorrect operating system\n");
    }
    r_allowSoftwareGL = ri.Cvar_Get("r_allowSoftwareGL", "0", CVAR_LATCH, 0, 0);
    // Has to be fetched before GLW_StartOpenGL, since GLW_OpenDriver reads it without a null
    // check.
    r_maskMinidriver = ri.Cvar_Get("r_maskMinidriver", "0", CVAR_LATCH, 0, 0);

    GLW_StartOpenGL();

    GLimp_ReadDriverStrings();
    GLimp_ApplyHardwarePresets(lastValidRenderer);
    GLW_InitExtensions();
    GLimp_ProbeHardwareGamma();
}

// [SECTION] driver and video mode

namespace {

int GLW_ApplyVideoMode(const char *name, int32_t mode, int32_t colourBits, bool fullscreen);

void GLW_ReportModeFailure(int result, int32_t mode) {
    if (result == GLW_MODE_NO_FULLSCREEN) {
        R_Printf(PRINT_ALL, "...WARNING: fullscreen unavailable in this mode\n");
    } else if (result == GLW_MODE_INVALID) {
        R_Printf(PRINT_ALL, "...WARNING: could not set the given mode (%d)\n", mode);
    }
}

// Loads one driver library and brings up a mode with it. On success the library stays loaded with
// a window and context in place; on each failure path the library is unloaded before returning, so
// the caller can go on to another name.
bool GLW_OpenDriver(const char *name) {
    // The kind of driver is told by its name without regard to case; the
    // library is loaded by its name as written (paths are case-sensitive).
    char lower[256];
    Util_strncpyz(lower, name, sizeof(lower));
    for (char *p = lower; *p; ++p) {
        *p = char(tolower(static_cast<unsigned char>(*p)));
    }
    // A name such as "libopengl32.so" counts as an ICD because only a part of it has to match.
    // r_maskMinidriver forces the same kind for any name, which also opens the way to the second
    // mode attempt below and to SDL's gamma ramp in GLimp_ProbeHardwareGamma.
    if (strstr(lower, "opengl32") || r_maskMinidriver->integer) {
        glConfig.driverKind = GLDRV_ICD;
    } else {
        R_Printf(PRINT_ALL, "...assuming '%s' is a standalone driver\n", name);
        glConfig.driverKind = strstr(lower, "3dfxvgl") ? GLDRV_VOODOO : GLDRV_STANDALONE;
    }
    // Set before the library is loaded, so that the driver can find it in the environment while it
    // initialises. The last argument replaces a value that is already there.
    setenv("FX_GLIDE_NO_SPLASH", "0", 1);

    if (!DGL_Load(name)) {
        DGL_Unload();
        return false;
    }
    int result = GLW_ApplyVideoMode(name, r_mode->integer, r_colorbits->integer, r_fullscreen->integer != 0);
    if (result != GLW_MODE_OK) {
        GLW_ReportModeFailure(result, r_mode->integer);
        // The second attempt uses mode 3, 16 bits, full screen. If the settings already ask for
        // exactly that, repeating it would fail the same way, so the driver is given up at once.
        const bool alreadyFallback =
            r_mode->integer == 3 && r_colorbits->integer == 16 && r_fullscreen->integer == 1;
        if (glConfig.driverKind != GLDRV_ICD || alreadyFallback) {
            DGL_Unload();
            return false;
        }
        // The settings themselves are not changed: r_mode and r_colorbits keep the player's values
        // while glConfig describes the fallback mode that was set.
        result = GLW_ApplyVideoMode(name, 3, 16, true);
        if (result != GLW_MODE_OK) {
            GLW_ReportModeFailure(result, 3);
            DGL_Unload();
            return false;
        }
    }
    // Overrides what GLW_ApplyVideoMode stored. Even with r_fullscreen 0 the rest of the renderer
    // sees full screen for this kind of driver.
    if (glConfig.driverKind == GLDRV_VOODOO) {
        glConfig.fullscreen = 1;
    }
    return true;
}

// Leaves the window itself alive and merely takes it out of full screen. When GLW_CreateWindow has
// failed and already dropped the window, only the flag is left to clear.
void GLW_RestoreDesktopMode() {
    if (window) {
        sdl.SDL_SetWindowFullscreen(window, 0);
    }
    displayChanged = false;
}

// Turns a mode number into a size, picks a display mode for full screen and hands over to
// GLW_CreateWindow for the window and context. Callers may use the window and the new glConfig
// values only on GLW_MODE_OK, since the size is written to glConfig before the later steps can
// fail.
int GLW_ApplyVideoMode(const char *name, int32_t mode, int32_t colourBits, bool fullscreen) {
    R_Printf(PRINT_ALL, "...setting mode %d:", mode);
    // Writes width, height and aspect straight into glConfig, so from here on a failed mode has
    // already replaced the previous size.
    if (!R_LookupVideoMode(&glConfig.videoWidth, &glConfig.videoHeight, &glConfig.windowAspect, mode)) {
        R_Printf(PRINT_ALL, " invalid mode\n");
        return GLW_MODE_INVALID;
    }
    if (glConfig.videoWidth < 1 || glConfig.videoHeight < 1) {
        // A custom size no display can show; a zero width would also read
        // as "no window yet" to the next start-up.
        R_Printf(PRINT_ALL, " invalid size %dx%d\n", glConfig.videoWidth, glConfig.videoHeight);
        glConfig.videoWidth = glConfig.videoHeight = 0;
        return GLW_MODE_INVALID;
    }
    R_Printf(PRINT_ALL, " %d %d %s\n", glConfig.videoWidth, glConfig.videoHeight, fullscreen ? "FS" : "W");

    GLW_ReadDesktop();
    // On an 8-bit desktop the question comes up for a colour depth of 0, or for a windowed request
    // of 16, but not for a full-screen request of 16, which does not depend on the desktop's
    // depth. A desktop value of 24 means packed three-byte pixels, as the usual 24-bit visual is
    // counted as 32.
    if (glConfig.driverKind != GLDRV_VOODOO && (desktopBitsPerPixel < 15 || desktopBitsPerPixel == 24) &&
        (colourBits == 0 || (!fullscreen && colourBits >= 15))) {
        if (!GLW_AskOkCancel("Low Desktop Color Depth",
                             "It is highly unlikely that a correct\nwindowed display can be initialized with\n"
                             "the current desktop display depth.  Select\n'OK' to try anyway.  Press 'Cancel' "
                             "if you\nhave a 3Dfx Voodoo, Voodoo-2, or Voodoo Rush\n3D accelerator installed, "
                             "or if you otherwise\nwish to quit.")) {
            return GLW_MODE_INVALID;
        }
    }

    if (!fullscreen) {
        // A window that is still in full screen from an earlier mode is released first;
        // GLW_CreateWindow would otherwise keep it as it is, because it skips creation when a
        // window is present.
        if (displayChanged) {
            GLW_RestoreDesktopMode();
        }
        if (!GLW_CreateWindow(name, glConfig.videoWidth, glConfig.videoHeight, colourBits, false, nullptr)) {
            return GLW_MODE_INVALID;
        }
    } else {
        SDL_DisplayMode wanted{};
        wanted.w = glConfig.videoWidth;
        wanted.h = glConfig.videoHeight;
        wanted.refresh_rate = r_displayRefresh->integer;
        if (colourBits != 0 && canChangeDepth) {
            R_Printf(PRINT_ALL, "...using colorsbits of %d\n", colourBits);
        } else if (colourBits != 0) {
            R_Printf(PRINT_ALL, "WARNING:...changing depth not supported\n");
        } else {
            R_Printf(PRINT_ALL, "...using desktop display depth of %d\n", desktopBitsPerPixel);
        }

        bool created;
        // With a display mode already in force no mode is searched for, and the null passed as the
        // mode leaves hasDisplayMode false should a new window be needed.
        if (displayChanged) {
            R_Printf(PRINT_ALL, "...already fullscreen, avoiding redundant mode change\n");
            created = GLW_CreateWindow(name, glConfig.videoWidth, glConfig.videoHeight, colourBits, true, nullptr);
        } else {
            R_Printf(PRINT_ALL, "...changing the display mode: ");
            SDL_DisplayMode chosen{};
            const int count = sdl.SDL_GetNumDisplayModes(0);
            bool found = false;
            // Takes the first mode of exactly the wanted size; a refresh rate of 0 accepts any.
            // For 800x600 with r_displayRefresh at 75, a listed 800x600 at 60 is passed over. A
            // negative count from a failed query runs neither this loop nor the next.
            for (int i = 0; i < count && !found; ++i) {
                SDL_DisplayMode m;
                if (sdl.SDL_GetDisplayMode(0, i, &m) == 0 && m.w == wanted.w && m.h == wanted.h &&
                    (!wanted.refresh_rate || m.refresh_rate == wanted.refresh_rate)) {
                    chosen = m;
                    found = true;
                }
            }
            if (found) {
                R_Printf(PRINT_ALL, "ok\n");
            } else {
                R_Printf(PRINT_ALL, "failed, bad mode\n");
                R_Printf(PRINT_ALL, "...trying next higher resolution:");
                // The first listed mode that is large enough, not the smallest.
                for (int i = 0; i < count && !found; ++i) {
                    SDL_DisplayMode m;
                    // The refresh rate is no longer asked for. A wanted 800x600 at 75 that failed
                    // above can therefore still end on 800x600 at 60 here, as long as its pixels
                    // have at least 15 bits.
                    if (sdl.SDL_GetDisplayMode(0, i, &m) == 0 && m.w >= wanted.w && m.h >= wanted.h &&
                        SDL_BITSPERPIXEL(m.format) >= 15) {
                        chosen = m;
                        found = true;
                    }
                }
                if (!found) {
                    R_Printf(PRINT_ALL, " failed, bad mode\n");
                    R_Printf(PRINT_ALL, "...restoring display settings\n");
                    // No window has been made for this request yet, but one from an earlier mode
                    // may exist and is taken back to the desktop.
                    GLW_RestoreDesktopMode();
                    glConfig.fullscreen = 0;
                    return GLW_MODE_NO_FULLSCREEN;
                }
                R_Printf(PRINT_ALL, " ok\n");
            }
            created = GLW_CreateWindow(name, glConfig.videoWidth, glConfig.videoHeight, colourBits, true, &chosen);
            // Set only once the window exists, because the mode change belongs to the window and
            // does not outlive it.
            if (created) {
                displayChanged = true;
            }
        }
        if (!created) {
            R_Printf(PRINT_ALL, "...restoring display settings\n");
            GLW_RestoreDesktopMode();
            return GLW_MODE_INVALID;
        }
    }

    // Read after the window is up, so that refreshRate is the rate in force and not the one asked
    // for. If the query fails the earlier value stays.
    SDL_DisplayMode current;
    if (sdl.SDL_GetCurrentDisplayMode(0, &current) == 0) {
        glConfig.refreshRate = current.refresh_rate;
    }
    glConfig.fullscreen = fullscreen ? 1 : 0;
    return GLW_MODE_OK;
}

}  // namespace

// [SECTION] window and pixel format

namespace {

// The failure path: a later attempt starts from a fresh window.
void GLW_DropWindow() {
    // The context goes before the window: releasing it needs the window handle, and it must not be
    // current any more when it is deleted.
    if (context) {
        sdl.SDL_GL_MakeCurrent(window, nullptr);
        sdl.SDL_GL_DeleteContext(context);
        context = nullptr;
    }
    if (window) {
        // Tells the system layer while the handle is still valid, so that it can let go of the
        // window before SDL frees it.
        Sys_GameWindowDestroyed();
        sdl.SDL_HideWindow(window);
        sdl.SDL_DestroyWindow(window);
        window = nullptr;
    }
    // Without this the next attempt would skip choosing a format, and with it the opening of a
    // window, and would ask for a context on a null window.
    pixelFormatSet = false;
}

// Must run before SDL_CreateWindow, because SDL picks the X visual from these attributes when it
// makes the window. The reset clears what a previous attempt left. SDL treats the sizes as
// minimums, so the format it ends up with can have more bits than the one chosen.
void GLW_SetAttributes(const glwPixelFormat_t &format) {
    sdl.SDL_GL_ResetAttributes();
    sdl.SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    sdl.SDL_GL_SetAttribute(SDL_GL_RED_SIZE, format.redBits);
    sdl.SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, format.greenBits);
    sdl.SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, format.blueBits);
    sdl.SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, format.alphaBits);
    sdl.SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, format.depthBits);
    sdl.SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, format.stencilBits);
    sdl.SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, (format.flags & PFD_DOUBLEBUFFER) ? 1 : 0);
    sdl.SDL_GL_SetAttribute(SDL_GL_STEREO, (format.flags & PFD_STEREO) ? 1 : 0);
}

// Opens the window described by placement, relying on GLW_SetAttributes having been called just
// before. A failure becomes GLW_PFD_NONE in the caller, so GLW_CreateWindow may try again with a
// smaller request.
bool GLW_OpenWindow() {
    Uint32 flags = SDL_WINDOW_OPENGL;
    if (placement.fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN;
    }
    // Created hidden so that the display mode can be attached before the window appears. Shown at
    // once, a full-screen window would switch to the mode SDL derives from the window's size.
    window = sdl.SDL_CreateWindow(WINDOW_CLASS_NAME, placement.x, placement.y, placement.width, placement.height,
                              flags | SDL_WINDOW_HIDDEN);
    if (!window) {
        R_Printf(PRINT_ALL, "...SDL_CreateWindow failed: %s\n", sdl.SDL_GetError());
        return false;
    }
    if (placement.hasDisplayMode) {
        sdl.SDL_SetWindowDisplayMode(window, &placement.displayMode);
    }
    sdl.SDL_ShowWindow(window);
    R_Printf(PRINT_ALL, "...created window@%d,%d (%dx%d)\n", placement.x, placement.y, placement.width,
             placement.height);
    // Called only after the window is shown, so the system layer receives a window that is ready
    // for use.
    Sys_GameWindowCreated(window);
    return true;
}

}  // namespace

void GLW_FillPixelFormatRequest(glwPixelFormat_t *request, int32_t colourBits, int32_t depthBits,
                                int32_t stencilBits, bool stereo) {
    *request = glwPixelFormat_t{};
    request->flags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    if (stereo) {
        R_Printf(PRINT_ALL, "...attempting to use stereo\n");
        request->flags |= PFD_STEREO;
        // Records the wish, not the result. GLW_CreateWindow sets it back to 0 when the chosen
        // format turns out to have no stereo.
        glConfig.stereo = 1;
    } else {
        glConfig.stereo = 0;
    }
    request->pixelType = PFD_TYPE_RGBA;
    request->colourBits = colourBits;
    request->depthBits = depthBits;
    request->stencilBits = stencilBits;
}

// Walks the list once, dropping formats that fail a hard requirement and comparing the others with
// the best so far. Indices are 1-based so that 0 can mean none: entry i lives at formats[i - 1].
// When it returns 0 the request is unchanged; otherwise the request holds the chosen format, with
// its real sizes and flags.
int GLW_ChoosePFD(const glwPixelFormat_t *formats, int count, glwPixelFormat_t *request) {
    R_Printf(PRINT_ALL, "...GLW_ChoosePFD( %d, %d, %d )\n", request->colourBits, request->depthBits,
             request->stencilBits);
    // The array has room for GLW_MAX_PFDS descriptions while the count may be larger, so the count
    // is cut here before any entry is read. With 300 formats, the first 256 are considered.
    if (count > GLW_MAX_PFDS) {
        R_Printf(PRINT_WARNING, "...numPFDs > MAX_PFDS (%d > %d)\n", count, GLW_MAX_PFDS);
        count = GLW_MAX_PFDS;
    }
    R_Printf(PRINT_ALL, "...%d PFDs found\n", count);

    // GLimp_Init normally fetches this cvar; getting it here as well lets the choice run without
    // that start-up.
    if (!r_allowSoftwareGL) {
        r_allowSoftwareGL = ri.Cvar_Get("r_allowSoftwareGL", "0", CVAR_LATCH, 0, 0);
    }
    const bool verbose = r_verbose && r_verbose->integer;
    const bool allowSoftware = r_allowSoftwareGL->integer != 0;
    const bool wantStereo = (request->flags & PFD_STEREO) != 0;
    int best = 0;
    for (int i = 1; i <= count; ++i) {
        const glwPixelFormat_t &f = formats[i - 1];
        if ((f.flags & PFD_GENERIC_FORMAT) && !allowSoftware) {
            if (verbose) {
                R_Printf(PRINT_ALL, "...PFD %d rejected, software acceleration\n", i);
            }
            continue;
        }
        if (f.pixelType != PFD_TYPE_RGBA) {
            if (verbose) {
                R_Printf(PRINT_ALL, "...PFD %d rejected, not RGBA\n", i);
            }
            continue;
        }
        // Stereo is a preference (the stereo rule below), not a requirement:
        // a stereo request that no format meets still gets a window.
        const int32_t required = request->flags & ~PFD_STEREO;
        // For a request from GLW_FillPixelFormatRequest the required bits are 0x1 + 0x4 + 0x20 =
        // 0x25. A single-buffered format with 0x24 is dropped, while one with extra bits, such as
        // 0x27, passes.
        if ((f.flags & required) != required) {
            if (verbose) {
                R_Printf(PRINT_ALL, "...PFD %d rejected, improper flags (%x instead of %x)\n", i, f.flags,
                         request->flags);
            }
            continue;
        }
        // A hard floor that holds whatever depth was requested: a format with less than 15 depth
        // bits is not considered even if nothing else is left.
        if (f.depthBits < 15) {
            continue;
        }
        // Any stencil request, even for 1 bit, needs a format with at least 4; a request for 0
        // accepts every stencil size.
        if (request->stencilBits && f.stencilBits < 4) {
            continue;
        }
        // The first acceptable format becomes the best without comparison, so on a complete tie
        // the earlier entry in the list is kept.
        if (!best) {
            best = i;
            continue;
        }
        const glwPixelFormat_t &b = formats[best - 1];
        // Stereo is weighed before the sizes. A stereo candidate replaces a best without it
        // whatever its bits are, and a candidate without stereo cannot replace a best that has it.
        if (wantStereo) {
            const bool candidateStereo = (f.flags & PFD_STEREO) != 0;
            const bool bestStereo = (b.flags & PFD_STEREO) != 0;
            if (candidateStereo && !bestStereo) {
                best = i;
                continue;
            }
            if (!candidateStereo && bestStereo) {
                continue;
            }
        }
        // The size tests run only where the best misses the request. Asked for 32 bits with a best
        // of 16, a candidate of 24 wins for being larger, and a later one of 32 wins for being
        // exact.
        if (b.colourBits != request->colourBits) {
            if (f.colourBits == request->colourBits || f.colourBits > b.colourBits) {
                best = i;
                continue;
            }
        }
        if (b.depthBits != request->depthBits) {
            if (f.depthBits == request->depthBits || f.depthBits > b.depthBits) {
                best = i;
                continue;
            }
        }
        // Reached when neither colour nor depth decided. For a request of 32/24/8 with a best of
        // 32/24/0 allowed in by a stencil request of 0, nothing would change; with a stencil of 8
        // asked and a best of 4, a candidate of 8 takes over.
        if (b.stencilBits == request->stencilBits) {
            continue;
        }
        if (f.stencilBits == request->stencilBits ||
            (f.stencilBits > b.stencilBits && request->stencilBits > 0)) {
            best = i;
        }
    }
    if (!best) {
        return 0;
    }
    const glwPixelFormat_t &chosen = formats[best - 1];
    if (chosen.flags & PFD_GENERIC_FORMAT) {
        if (!allowSoftware) {
            R_Printf(PRINT_ALL, "...no hardware acceleration found\n");
            return 0;
        }
        R_Printf(PRINT_ALL, "...using software emulation\n");
    } else if (chosen.flags & PFD_GENERIC_ACCELERATED) {
        R_Printf(PRINT_ALL, "...MCD acceleration found\n");
    } else {
        R_Printf(PRINT_ALL, "...hardware acceleration found\n");
    }
    *request = chosen;
    return best;
}

// Translates GLX framebuffer configurations into the descriptor form that GLW_ChoosePFD reads. The
// return value may exceed max, but no more than max entries of out are written. A return of 0
// sends the caller to its own single candidate made from the request.
int GLW_DescribePixelFormats(glwPixelFormat_t *out, int max) {
    if (!dglSystem.getFBConfigs || !dglSystem.getFBConfigAttrib) {
        return 0;
    }
    // One connection for the life of the process: closing it would unload
    // the driver's per-display state each time the formats are read.
    static Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return 0;
    }
    int total = 0;
    void **configs = dglSystem.getFBConfigs(display, DefaultScreen(display), &total);
    int count = 0;
    for (int i = 0; configs && i < total; ++i) {
        if (count >= max) {
            ++count;  // counted, not described: the caller reports the excess
            continue;
        }
        // The value starts at 0, so an attribute that the driver does not report reads as absent
        // or as zero bits.
        auto attrib = [&](int name) {
            int value = 0;
            dglSystem.getFBConfigAttrib(display, configs[i], name, &value);
            return value;
        };
        glwPixelFormat_t &f = out[count++];
        f = glwPixelFormat_t{};
        f.flags = PFD_SUPPORT_OPENGL;
        if (attrib(GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT) {
            f.flags |= PFD_DRAW_TO_WINDOW;
        }
        if (attrib(GLX_DOUBLEBUFFER)) {
            f.flags |= PFD_DOUBLEBUFFER;
        }
        if (attrib(GLX_STEREO)) {
            f.flags |= PFD_STEREO;
        }
        // GLX has no software flag as such; a configuration marked slow is treated as one, which
        // makes GLW_ChoosePFD reject it unless r_allowSoftwareGL is set.
        if (attrib(GLX_CONFIG_CAVEAT) == GLX_SLOW_CONFIG) {
            f.flags |= PFD_GENERIC_FORMAT;
        }
        f.pixelType = (attrib(GLX_RENDER_TYPE) & GLX_RGBA_BIT) ? PFD_TYPE_RGBA : PFD_TYPE_COLORINDEX;
        // GLX counts alpha in the buffer size: 8/8/8/8 gives 32 and 8/8/8/0 gives 24. A request
        // for 32 colour bits therefore leans towards formats with an alpha channel.
        f.colourBits = attrib(GLX_BUFFER_SIZE);
        f.redBits = attrib(GLX_RED_SIZE);
        f.greenBits = attrib(GLX_GREEN_SIZE);
        f.blueBits = attrib(GLX_BLUE_SIZE);
        f.alphaBits = attrib(GLX_ALPHA_SIZE);
        f.depthBits = attrib(GLX_DEPTH_SIZE);
        f.stencilBits = attrib(GLX_STENCIL_SIZE);
    }
    // The array returned by the configuration query belongs to the caller and is released with
    // XFree; the entries it points to are not freed one by one.
    XFree(configs);
    return count;
}

namespace {

// When the window system cannot list its formats, the request itself is the
// only candidate and SDL finds the nearest match.
void GLW_SplitColourBits(glwPixelFormat_t *f) {
    // A depth of 32 gives 8/8/8/8 and 24 gives 8/8/8/0. Below that, 16 gives 5/6/5/0 and 15 gives
    // 5/5/5/0.
    if (f->colourBits >= 24) {
        f->redBits = f->greenBits = f->blueBits = 8;
        f->alphaBits = f->colourBits >= 32 ? 8 : 0;
    } else {
        f->redBits = 5;
        f->greenBits = f->colourBits == 15 ? 5 : 6;
        f->blueBits = 5;
        f->alphaBits = 0;
    }
}

}  // namespace

// Takes up the work where it stands: the format and window are skipped if set, and so is the
// context if it exists. GLW_PFD_NONE means no format or no window, and a different request may
// still help. GLW_PFD_FAILED_HARD means that the window is there but has no usable context, and
// the caller does not try again.
int GLW_SetPixelFormatAndContext(glwPixelFormat_t *request) {
    if (!pixelFormatSet) {
        static glwPixelFormat_t formats[GLW_MAX_PFDS + 1];
        int count = GLW_DescribePixelFormats(formats, GLW_MAX_PFDS);
        int index;
        if (count == 0) {
            // The request's flags meet its own requirements, so this lone candidate can be
            // rejected only by the depth and stencil floors of GLW_ChoosePFD.
            GLW_SplitColourBits(request);
            formats[0] = *request;
            count = 1;
        }
        index = GLW_ChoosePFD(formats, count, request);
        if (!index) {
            R_Printf(PRINT_ALL, "...GLW_ChoosePFD failed\n");
            return GLW_PFD_NONE;
        }
        R_Printf(PRINT_ALL, "...PIXELFORMAT %d selected\n", index);
        // The request now holds the chosen format, so the window is made with the sizes of a
        // format that was listed and not with the sizes first asked for.
        GLW_SetAttributes(*request);
        if (!window && !GLW_OpenWindow()) {
            R_Printf(PRINT_ALL, "...SetPixelFormat failed\n");
            return GLW_PFD_NONE;
        }
        // Set only after the window is open; after a failure above, the next call chooses again
        // from the start.
        pixelFormatSet = true;
    }
    if (!context) {
        R_Printf(PRINT_ALL, "...creating GL context: ");
        context = sdl.SDL_GL_CreateContext(window);
        if (!context) {
            R_Printf(PRINT_ALL, "failed\n");
            return GLW_PFD_FAILED_HARD;
        }
        R_Printf(PRINT_ALL, "succeeded\n");
        R_Printf(PRINT_ALL, "...making context current: ");
        if (sdl.SDL_GL_MakeCurrent(window, context) != 0) {
            // A context that cannot be made current is deleted at once, so that a non-null context
            // goes on meaning a usable one.
            sdl.SDL_GL_DeleteContext(context);
            context = nullptr;
            R_Printf(PRINT_ALL, "failed\n");
            return GLW_PFD_FAILED_HARD;
        }
        R_Printf(PRINT_ALL, "succeeded\n");
    }
    return GLW_PFD_OK;
}

// Places the window, works out the buffer sizes and has GLW_SetPixelFormatAndContext build window
// and context, with a second, more modest request if the first finds nothing. On success glConfig
// holds the sizes of the chosen format. Each failure return goes through GLW_DropWindow, so
// nothing half-made is left for the next attempt.
bool GLW_CreateWindow(const char *name, int32_t width, int32_t height, int32_t colourBits, bool fullscreen,
                      const SDL_DisplayMode *displayMode) {
    // SDL has no window class to register; the step checks that its video system is running before
    // any window call is made.
    if (!classRegistered) {
        if (!sdl.SDL_WasInit(SDL_INIT_VIDEO)) {
            R_Error(ERR_FATAL, "GLW_CreateWindow: could not register window class");
        }
        classRegistered = true;
        R_Printf(PRINT_ALL, "...registered window class\n");
    }

    if (!window) {
        placement = windowPlacement_t{};
        placement.width = width;
        placement.height = height;
        placement.fullscreen = fullscreen;
        if (displayMode) {
            placement.displayMode = *displayMode;
            placement.hasDisplayMode = true;
        }
        if (fullscreen || !Util_CompareNoCase(name, "3dfxvgl")) {
            placement.x = placement.y = 0;
        } else {
            char text[32];
            // The saved position is read as text. An empty or non-numeric value becomes 0 through
            // atoi, and negative positions are moved to 0.
            ri.Cvar_CopyTextOf("vid_xpos", text, sizeof(text));
            int x = atoi(text);
            ri.Cvar_CopyTextOf("vid_ypos", text, sizeof(text));
            int y = atoi(text);
            x = x < 0 ? 0 : x;
            y = y < 0 ? 0 : y;
            // Pulls the window back onto the desktop when it is smaller in both directions. On a
            // 1920-wide desktop an 800-wide window saved at x = 1500 would end at 2300, so x
            // becomes 1120.
            if (width < desktopWidth && height < desktopHeight) {
                if (x + width > desktopWidth) {
                    x = desktopWidth - width;
                }
                if (y + height > desktopHeight) {
                    y = desktopHeight - height;
                }
            }
            placement.x = x;
            placement.y = y;
        }
    } else {
        R_Printf(PRINT_ALL, "...window already present, creation skipped\n");
    }

    R_Printf(PRINT_ALL, "Initializing OpenGL driver\n");
    if (colourBits == 0) {
        colourBits = desktopBitsPerPixel;
    }
    int32_t depthBits = r_depthbits->integer;
    if (depthBits == 0) {
        // With r_depthbits at 0 the depth follows the colour: 32-bit colour gets 24 depth bits,
        // 16-bit colour gets 16.
        depthBits = colourBits > 16 ? 24 : 16;
    }
    // Stencil is asked for only together with at least 24 depth bits, so with 16-bit depth
    // r_stencilbits has no effect.
    int32_t stencilBits = depthBits < 24 ? 0 : r_stencilbits->integer;

    if (!pixelFormatSet) {
        glwPixelFormat_t request;
        GLW_FillPixelFormatRequest(&request, colourBits, depthBits, stencilBits, r_stereo->integer != 0);
        int result = GLW_SetPixelFormatAndContext(&request);
        if (result == GLW_PFD_FAILED_HARD) {
            R_Printf(PRINT_WARNING, "...failed hard\n");
            GLW_DropWindow();
            return false;
        }
        if (result == GLW_PFD_NONE) {
            // With r_colorbits at 32 on a 32-bit desktop and no stencil, the second request would
            // be the same as the first, so there is nothing left to try.
            if (r_colorbits->integer == desktopBitsPerPixel && stencilBits == 0) {
                R_Printf(PRINT_ALL, "...failed to find an appropriate PIXELFORMAT\n");
                GLW_DropWindow();
                return false;
            }
            // The retry asks for no more colour than the desktop has and for no stencil: 32 bits
            // with 8 stencil on a 16-bit desktop becomes 16 bits with 0. The request is filled
            // afresh because the first try may have overwritten it with a chosen format before the
            // window failed to open.
            const int32_t fewer = colourBits < desktopBitsPerPixel ? colourBits : desktopBitsPerPixel;
            GLW_FillPixelFormatRequest(&request, fewer, depthBits, 0, r_stereo->integer != 0);
            if (GLW_SetPixelFormatAndContext(&request) != GLW_PFD_OK) {
                R_Printf(PRINT_ALL, "...failed to find an appropriate PIXELFORMAT\n");
                GLW_DropWindow();
                return false;
            }
        }
        // The request holds the chosen format by now, so its stereo bit tells what was obtained.
        // glConfig.stereo must match that, as GLimp_EndFrame leaves the swap interval alone in
        // stereo.
        if (r_stereo->integer && !(request.flags & PFD_STEREO)) {
            R_Printf(PRINT_ALL, "...failed to select stereo pixel format\n");
            glConfig.stereo = 0;
        }
        glConfig.colourBits = request.colourBits;
        glConfig.depthBits = request.depthBits;
        glConfig.stencilBits = request.stencilBits;
    } else if (!context) {
        // The format is already fixed in this state, so the request is not read; the call only
        // creates the missing context.
        glwPixelFormat_t unused{};
        if (GLW_SetPixelFormatAndContext(&unused) != GLW_PFD_OK) {
            GLW_DropWindow();
            return false;
        }
    }
    sdl.SDL_RaiseWindow(window);
    return true;
}

// [SECTION] driver strings, presets and extensions

namespace {

// A missing entry point or a null answer, which glGetString gives without a current context,
// becomes an empty string. An extension name that falls beyond the end of the field counts as
// absent in the searches of GLW_InitExtensions.
void GLW_CopyDriverString(char *out, size_t size, GLenum which) {
    const GLubyte *text = dgl.glGetString ? dgl.glGetString(which) : nullptr;
    // Cut to the record's field: the driver's text is outside input.
    snprintf(out, size, "%s", text ? reinterpret_cast<const char *>(text) : "");
}

}  // namespace

void GLimp_ReadDriverStrings() {
    GLW_CopyDriverString(glConfig.vendorName, sizeof(glConfig.vendorName), GL_VENDOR);
    GLW_CopyDriverString(glConfig.rendererName, sizeof(glConfig.rendererName), GL_RENDERER);
    GLW_CopyDriverString(glConfig.versionText, sizeof(glConfig.versionText), GL_VERSION);
    GLW_CopyDriverString(glConfig.extensionList, sizeof(glConfig.extensionList), GL_EXTENSIONS);
}

// Does two separate things with the renderer name: it forces some cvars when the card has changed
// since the last start, and it sets hardwareKind for known cards on every call.
void GLimp_ApplyHardwarePresets(consoleVar_t *lastValidRenderer) {
    // Sized like the field it copies, so the lower-case name used for matching is not cut shorter
    // than the stored one.
    char lower[sizeof(glConfig.rendererName)];
    Util_strncpyz(lower, glConfig.rendererName, sizeof(lower));
    for (char *p = lower; *p; ++p) {
        *p = char(tolower(static_cast<unsigned char>(*p)));
    }
    // True only when the name differs from the one saved last time. With an unchanged card the
    // block is skipped, so texture settings that the player has altered since then are not forced
    // back.
    if (Util_CompareNoCase(lastValidRenderer->text, glConfig.rendererName)) {
        glConfig.hardwareKind = GLHW_GENERIC;
        if (strstr(lower, "voodoo graphics/1 tmu/2 mb")) {
            ri.Cvar_SetForced("r_textureMode", "GL_LINEAR_MIPMAP_NEAREST");
            ri.Cvar_SetForced("r_picmip", "4");
        } else if (strstr(lower, "rage 128") || strstr(lower, "rage128")) {
            ri.Cvar_SetForced("r_textureMode", "GL_LINEAR_MIPMAP_NEAREST");
            ri.Cvar_SetForced("r_finish", "0");
        } else if (strstr(lower, "savage3d") || strstr(lower, "s3 savage4")) {
            ri.Cvar_SetForced("r_textureMode", "GL_LINEAR_MIPMAP_LINEAR");
        }
    }
    // Outside the test above because glConfig is cleared at teardown and the kind has to be found
    // again. The first match wins, so the branches that do nothing also keep the later names from
    // being tried.
    if (strstr(lower, "banshee") || strstr(lower, "voodoo3")) {
        glConfig.hardwareKind = GLHW_3DFX_2D3D;
    } else if (strstr(lower, "voodoo graphics/1 tmu/2 mb") || strstr(lower, "glzicd")) {
        // left as it is
    } else if (strstr(lower, "rage pro") || strstr(lower, "ragepro")) {
        glConfig.hardwareKind = GLHW_RAGEPRO;
    } else if (strstr(lower, "rage 128")) {
        // left as it is
    } else if (strstr(lower, "permedia2")) {
        glConfig.hardwareKind = GLHW_PERMEDIA2;
    } else if (strstr(lower, "riva 128")) {
        glConfig.hardwareKind = GLHW_RIVA128;
    }
    // Saved last, after the comparison with the old value; this is what makes the next start
    // recognise the card.
    ri.Cvar_SetForced("r_lastValidRenderer", glConfig.rendererName);
}

namespace {

void *GLW_GetProcAddress(const char *name) {
    return dglSystem.getProcAddress ? dglSystem.getProcAddress(reinterpret_cast<const GLubyte *>(name))
                                    : nullptr;
}

// Casts the address to the type of the pointer it is given, so that pointer's declared signature
// must match the named entry. A missing entry gives null.
template <typename T>
void GLW_Resolve(T &pointer, const char *name) {
    pointer = reinterpret_cast<T>(GLW_GetProcAddress(name));
}

// Stands behind dglSwapIntervalEXT, so GLimp_EndFrame can call it like a driver entry. The
// interval belongs to the current context, and without one on this thread the call does nothing.
void GLW_SetSwapInterval(int interval) {
    if (sdl.SDL_GL_GetCurrentContext()) {
        sdl.SDL_GL_SetSwapInterval(interval);
    }
}

constexpr GLenum MAX_ACTIVE_TEXTURES = 0x84E2;  // GL_MAX_ACTIVE_TEXTURES_ARB

}  // namespace

// Matches the driver's extension text against the settings and fills the glConfig flags and entry
// pointers. Pointers are set to null before their test, so null stands for an extension that is
// absent, switched off or unusable, and no address from an earlier driver library is kept.
void GLW_InitExtensions() {
    const char *list = glConfig.extensionList;
    if (strstr(list, "GL_EXT_texture_edge_clamp")) {
        glConfig.edgeClampAvailable = 1;
        R_Printf(PRINT_ALL, "...Using GL_EXT_texture_edge_clamp\n");
    } else {
        glConfig.edgeClampAvailable = 0;
    }
    // Edge clamping is settled before this return, so r_allowExtensions 0 does not switch it off.
    if (!r_allowExtensions->integer) {
        R_Printf(PRINT_ALL, "*** IGNORING ALL OTHER OPENGL EXTENSIONS ***\n");
        return;
    }
    R_Printf(PRINT_ALL, "Initializing OpenGL extensions\n");

    glConfig.textureEnvAddAvailable = 0;
    if (strstr(list, "EXT_texture_env_add")) {
        if (r_ext_texture_env_add->integer) {
            glConfig.textureEnvAddAvailable = 1;
            R_Printf(PRINT_ALL, "...using GL_EXT_texture_env_add\n");
        } else {
            R_Printf(PRINT_ALL, "...ignoring GL_EXT_texture_env_add\n");
        }
    } else {
        R_Printf(PRINT_ALL, "...GL_EXT_texture_env_add not found\n");
    }

    glConfig.anisotropyAvailable = 0;
    if (strstr(list, "EXT_texture_filter_anisotropic")) {
        glConfig.anisotropyAvailable = 1;
        ri.Cvar_SetForced("r_ext_texture_filter_anisotropic_avail", "1");
        R_Printf(PRINT_ALL, "...GL_EXT_texture_filter_anisotropic available\n");
        R_Printf(PRINT_ALL, r_ext_texture_filter_anisotropic->integer
                                ? "...using GL_EXT_texture_filter_anisotropic\n"
                                : "...ignoring GL_EXT_texture_filter_anisotropic\n");
    } else {
        ri.Cvar_SetForced("r_ext_texture_filter_anisotropic_avail", "0");
        R_Printf(PRINT_ALL, "...GL_EXT_texture_filter_anisotropic not found\n");
    }

    // The swap-interval entry is asked for directly.
    dglSwapIntervalEXT = nullptr;
    if (GLW_GetProcAddress("glXSwapIntervalEXT") || GLW_GetProcAddress("glXSwapIntervalMESA") ||
        GLW_GetProcAddress("glXSwapIntervalSGI")) {
        dglSwapIntervalEXT = GLW_SetSwapInterval;
        // Marks the cvar as changed although its value is the same, so that the interval is
        // applied again for the new context.
        r_swapInterval->modified = 1;
        R_Printf(PRINT_ALL, "...using GLX_EXT_swap_control\n");
    } else {
        R_Printf(PRINT_ALL, "...GLX_EXT_swap_control not found\n");
    }

    dglMultiTexCoord2fARB = nullptr;
    dglActiveTextureARB = nullptr;
    dglClientActiveTextureARB = nullptr;
    if (strstr(list, "GL_ARB_multitexture")) {
        if (r_ext_multitexture->integer) {
            GLW_Resolve(dglMultiTexCoord2fARB, "glMultiTexCoord2fARB");
            GLW_Resolve(dglActiveTextureARB, "glActiveTextureARB");
            GLW_Resolve(dglClientActiveTextureARB, "glClientActiveTextureARB");
            // The unit count is asked for only when the entry point was found. Fewer than two
            // units would leave nothing to switch between, so the three pointers are cleared again
            // and the renderer sees no multitexture.
            if (dglActiveTextureARB) {
                GLint units = 0;
                dgl.glGetIntegerv(MAX_ACTIVE_TEXTURES, &units);
                glConfig.textureUnitCount = units;
                if (units < 2) {
                    dglMultiTexCoord2fARB = nullptr;
                    dglActiveTextureARB = nullptr;
                    dglClientActiveTextureARB = nullptr;
                    R_Printf(PRINT_ALL, "...not using GL_ARB_multitexture, < 2 texture units\n");
                } else {
                    R_Printf(PRINT_ALL, "...using GL_ARB_multitexture\n");
                }
            }
        } else {
            R_Printf(PRINT_ALL, "...ignoring GL_ARB_multitexture\n");
        }
    } else {
        R_Printf(PRINT_ALL, "...GL_ARB_multitexture not found\n");
    }

    dglLockArraysEXT = nullptr;
    dglUnlockArraysEXT = nullptr;
    // A card recognised as RIVA 128 by GLimp_ApplyHardwarePresets is kept from this extension even
    // when its driver lists it; the log then says not found.
    if (strstr(list, "GL_EXT_compiled_vertex_array") && glConfig.hardwareKind != GLHW_RIVA128) {
        if (r_ext_compiled_vertex_array->integer) {
            R_Printf(PRINT_ALL, "...using GL_EXT_compiled_vertex_array\n");
            GLW_Resolve(dglLockArraysEXT, "glLockArraysEXT");
            GLW_Resolve(dglUnlockArraysEXT, "glUnlockArraysEXT");
            // Unlike multitexture or gamma control, a listed extension without its entries is
            // fatal here; the same holds for point parameters below.
            if (!dglLockArraysEXT || !dglUnlockArraysEXT) {
                R_Error(ERR_FATAL, "bad getprocaddress");
            }
        } else {
            R_Printf(PRINT_ALL, "...ignoring GL_EXT_compiled_vertex_array\n");
        }
    } else {
        R_Printf(PRINT_ALL, "...GL_EXT_compiled_vertex_array not found\n");
    }

    dglPointParameterfEXT = nullptr;
    dglPointParameterfvEXT = nullptr;
    if (strstr(list, "GL_EXT_point_parameters")) {
        R_Printf(PRINT_ALL, "...using GL_EXT_point_parameters\n");
        GLW_Resolve(dglPointParameterfEXT, "glPointParameterfEXT");
        GLW_Resolve(dglPointParameterfvEXT, "glPointParameterfvEXT");
        if (!dglPointParameterfEXT || !dglPointParameterfvEXT) {
            R_Error(ERR_FATAL, "bad getprocaddress");
        }
    } else {
        R_Printf(PRINT_ALL, "...GL_EXT_point_parameters not found\n");
    }

    dglGetDeviceGammaRamp3DFX = nullptr;
    dglSetDeviceGammaRamp3DFX = nullptr;
    if (strstr(list, "WGL_3DFX_gamma_control")) {
        if (!r_ignorehwgamma->integer && r_ext_gamma_control->integer) {
            GLW_Resolve(dglGetDeviceGammaRamp3DFX, "wglGetDeviceGammaRamp3DFX");
            GLW_Resolve(dglSetDeviceGammaRamp3DFX, "wglSetDeviceGammaRamp3DFX");
            if (dglGetDeviceGammaRamp3DFX && dglSetDeviceGammaRamp3DFX) {
                R_Printf(PRINT_ALL, "...using WGL_3DFX_gamma_control\n");
            } else {
                // Both entries or neither: the gamma functions test only the set entry, and
                // GLimp_ProbeHardwareGamma then calls the get entry without a test of its own.
                dglGetDeviceGammaRamp3DFX = nullptr;
                dglSetDeviceGammaRamp3DFX = nullptr;
            }
        } else {
            R_Printf(PRINT_ALL, "...ignoring WGL_3DFX_gamma_control\n");
        }
    } else {
        R_Printf(PRINT_ALL, "...WGL_3DFX_gamma_control not found\n");
    }
}

bool GLimp_ExtensionListed(const char *name) {
    const char *found = strstr(glConfig.extensionList, name);
    // An empty name would match at the start of any list, so it is refused.
    if (!found || !*name) {
        return false;
    }
    // A hit counts only if a space or the end of the list follows. Looking for "GL_EXT_bgr" in
    // "GL_EXT_bgra " stops before the 'a' and gives false.
    const char after = found[strlen(name)];
    return after == ' ' || after == '\0';
}

// [SECTION] frame end and teardown

void GLimp_ReleaseThreadState() {
    sdl.SDL_TLSCleanup();  // the window layer's per-thread state (its make-current error text)
}

// A GL context can be current on only one thread at a time, so the thread that holds it has to
// pass false here before another passes true.
void GLimp_MakeCurrent(bool current) {
    if (window && context) {
        sdl.SDL_GL_MakeCurrent(window, current ? context : nullptr);  // a failure is ignored
    } else if (DGL_UsingTestDriver() && dglSystem.makeCurrent) {
        // The recording driver has no window: it notes which thread holds it.
        static int token;
        dglSystem.makeCurrent(nullptr, 0, current ? &token : nullptr);
    }
}

// Runs in the back end: its settings are the copy of the sync point, and the
// call log's countdown is the main thread's (R_SubmitCommandList).
void GLimp_EndFrame() {
    backEndSettings_t &settings = backEnd.settings;
    if (settings.swapIntervalChanged) {
        // Cleared even if the interval is not passed on, so a change made while in stereo is
        // dropped and not kept for later.
        settings.swapIntervalChanged = false;
        if (!glConfig.stereo && dglSwapIntervalEXT) {
            dglSwapIntervalEXT(settings.swapInterval);
        }
    }
    // Drawing to the front buffer is visible already, and a swap would replace it with the back
    // buffer.
    if (!settings.frontBuffer && window) {
        sdl.SDL_GL_SwapWindow(window);
    }
}

// Undoes the start-up in reverse. Gamma goes first, while the window and the driver's gamma entry
// can still be used; then the context, the window and last the library whose code they need. It
// returns at once if no driver is loaded, so calling it twice does no harm.
void GLimp_Teardown() {
    if (!DGL_Loaded()) {
        return;
    }
    R_Printf(PRINT_ALL, "Shutting down OpenGL subsystem\n");
    GLimp_RestoreDesktopGamma();
    if (context) {
        const bool released = sdl.SDL_GL_MakeCurrent(window, nullptr) == 0;
        R_Printf(PRINT_ALL, "...releasing the current context: %s\n", released ? "success" : "failed");
        sdl.SDL_GL_DeleteContext(context);
        context = nullptr;
        R_Printf(PRINT_ALL, "...deleting GL context: success\n");
    }
    if (window) {
        R_Printf(PRINT_ALL, "...destroying window\n");
        Sys_GameWindowDestroyed();
        sdl.SDL_HideWindow(window);
        sdl.SDL_DestroyWindow(window);
        window = nullptr;
        pixelFormatSet = false;
    }
    DGL_CloseLogFile();
    if (displayChanged) {
        R_Printf(PRINT_ALL, "...resetting display\n");
        displayChanged = false;  // the full-screen window took its mode with it
    }
    DGL_Unload();
    // Clears the stored mode, driver strings and cached GL state, which described a context that
    // no longer exists. The zero width also tells the next start-up that there is no window.
    glConfig = displayConfig_t{};
    glState = glStateCache_t{};
}

// [SECTION] gamma

void GLimp_ProbeHardwareGamma() {
    glConfig.hardwareGamma = 0;
    gammaRampSaved = false;
    if (r_ignorehwgamma->integer) {
        return;
    }
    if (dglSetDeviceGammaRamp3DFX) {
        glConfig.hardwareGamma = 1;
        dglGetDeviceGammaRamp3DFX(savedGammaRamp);
        gammaRampSaved = true;
        return;
    }
    // SDL's ramp is used only with an ICD and an open window; other driver kinds without the gamma
    // extension go without hardware gamma.
    if (glConfig.driverKind != GLDRV_ICD || !window) {
        return;
    }
    // Reading the ramp serves as the test: if it fails, hardwareGamma stays 0 and later ramps are
    // refused.
    if (sdl.SDL_GetWindowGammaRamp(window, savedGammaRamp[0], savedGammaRamp[1], savedGammaRamp[2]) == 0) {
        glConfig.hardwareGamma = 1;
        gammaRampSaved = true;
    }
}

// Uses the same order of preference as the probe, so the ramp goes back by the way it was read. It
// needs the window or the driver entry, so it has to run before they are torn down.
void GLimp_RestoreDesktopGamma() {
    if (!gammaRampSaved) {
        return;
    }
    if (dglSetDeviceGammaRamp3DFX) {
        dglSetDeviceGammaRamp3DFX(savedGammaRamp);
    } else if (window) {
        sdl.SDL_SetWindowGammaRamp(window, savedGammaRamp[0], savedGammaRamp[1], savedGammaRamp[2]);
    }
    gammaRampSaved = false;
}

bool GLimp_ApplyGammaRamp(const uint16_t ramp[3][256]) {
    if (!glConfig.hardwareGamma) {
        return false;
    }
    if (dglSetDeviceGammaRamp3DFX) {
        // The cast only satisfies the entry's parameter type, which is not const.
        return dglSetDeviceGammaRamp3DFX(const_cast<uint16_t(*)[256]>(ramp)) != 0;
    }
    return window && sdl.SDL_SetWindowGammaRamp(window, ramp[0], ramp[1], ramp[2]) == 0;
}
