// The input layer's start, teardown and frame, and the mouse: SDL relative
// mode while captured, buttons from the game window, capture and release.
//
// in_mouse 1 is the raw relative mouse, which also reads the wheel itself;
// in_mouse -1 is the window's mouse: the same capture, the wheel left to the
// window's events. Either way the cursor is hidden and held in the window
// while captured and the motion comes as relative counts.
#include "sys/sys_input.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/events.h"
#include "core/print.h"
#include "sys/sys.h"
#include "sys/sys_window.h"
#include "sys/sys_sdl.h"

#include <algorithm>

namespace {

bool inputStarted;
bool mouseStarted;
bool mouseCaptured;
bool rawMouse;  // the relative device of in_mouse 1 is open
bool appActive;
int32_t previousButtons;
int32_t pendingDx;
int32_t pendingDy;

consoleVar_t *inMouse;

constexpr int32_t CONSOLE_KEY_CATCHER = 1;
constexpr int MOUSE_BUTTONS = 5;

bool IN_VideoRuns() {
    return sdl.SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

// The raw mouse needs SDL video for its relative mode.
bool IN_OpenRawMouse() {
    Com_PrintMessage("Initializing relative mouse...\n");
    if (!IN_VideoRuns()) {
        Com_PrintMessage("Couldn't open relative mouse: no video\n");
        return false;
    }
    Com_PrintMessage("Relative mouse initialized.\n");
    return true;
}

// The window leaves the wheel to the raw mouse while in_mouse is 1, so the
// fallback, at start-up too, says -1 or the wheel would be lost.
void IN_FallBackToWindowMouse() {
    Com_PrintMessage("Falling back to Win32 mouse support...\n");
    Cvar_Set2("in_mouse", "-1", true);
}

void IN_StartupMouse() {
    if (inMouse->integer == 0) {
        Com_PrintMessage("Mouse control not active.\n");
        return;
    }
    mouseStarted = true;
    if (inMouse->integer == -1) {
        Com_PrintMessage("Skipping check for DirectInput\n");
        return;
    }
    rawMouse = IN_OpenRawMouse();
    if (!rawMouse) {
        IN_FallBackToWindowMouse();
    }
}

void IN_CaptureMouse() {
    if (rawMouse && sdl.SDL_SetRelativeMouseMode(SDL_TRUE) != 0) {
        rawMouse = IN_OpenRawMouse();
        if (!rawMouse || sdl.SDL_SetRelativeMouseMode(SDL_TRUE) != 0) {
            rawMouse = false;
            IN_FallBackToWindowMouse();
        }
    }
    if (IN_VideoRuns()) {
        if (!rawMouse) {
            sdl.SDL_SetRelativeMouseMode(SDL_TRUE);  // without it the cursor stops at the edges
        }
        if (SDL_Window *window = Sys_GameWindow()) {
            sdl.SDL_SetWindowGrab(window, SDL_TRUE);
        }
        sdl.SDL_ShowCursor(SDL_DISABLE);
    }
    mouseCaptured = true;
    pendingDx = pendingDy = 0;  // motion from before the capture is cursor travel
}

}  // namespace

int32_t IN_KeyNumberOrNone(int32_t key) {
    return key < 0 || key > 255 ? -1 : key;
}

void IN_QueueKey(int32_t time, int32_t key, bool down) {
    key = IN_KeyNumberOrNone(key);
    if (key > 0) {
        Sys_QueEvent(time, SE_KEY, key, down ? 1 : 0, 0, nullptr);
    }
}

bool IN_InputStarted() {
    return inputStarted;
}

bool IN_MouseStarted() {
    return mouseStarted;
}

bool IN_MouseCaptured() {
    return mouseCaptured;
}

void IN_ReleaseMouse() {
    if (!mouseStarted || !mouseCaptured) {
        return;
    }
    mouseCaptured = false;
    const int32_t time = Sys_MessageTime();
    for (int i = 0; i < MOUSE_BUTTONS; ++i) {
        IN_QueueKey(time, K_MOUSE1 + i, false);
    }
    IN_QueueKey(time, K_MWHEELUP, false);
    IN_QueueKey(time, K_MWHEELDOWN, false);
    if (IN_VideoRuns()) {
        sdl.SDL_SetRelativeMouseMode(SDL_FALSE);
        if (SDL_Window *window = Sys_GameWindow()) {
            sdl.SDL_SetWindowGrab(window, SDL_FALSE);
        }
        sdl.SDL_ShowCursor(SDL_ENABLE);
    }
    pendingDx = pendingDy = 0;
}

void IN_ResetMouseButtons() {
    previousButtons = 0;
}

void IN_MouseButtonState(int32_t bits) {
    if (!mouseStarted) {
        return;
    }
    const int32_t time = Sys_MessageTime();
    for (int i = 0; i < MOUSE_BUTTONS; ++i) {
        const int32_t bit = 1 << i;
        if ((bits ^ previousButtons) & bit) {
            IN_QueueKey(time, K_MOUSE1 + i, (bits & bit) != 0);
        }
    }
    previousButtons = bits & ((1 << MOUSE_BUTTONS) - 1);
}

void IN_MouseMotion(int32_t dx, int32_t dy) {
    if (!mouseCaptured) {
        return;
    }
    // Counts of one frame stay far inside int32; cap them against a runaway sum.
    constexpr int32_t limit = 1 << 20;
    pendingDx = std::clamp(pendingDx + std::clamp(dx, -limit, limit), -limit, limit);
    pendingDy = std::clamp(pendingDy + std::clamp(dy, -limit, limit), -limit, limit);
}

void IN_MouseWheel(int32_t notches) {
    if (!mouseStarted || !rawMouse || notches == 0) {
        return;
    }
    // One press and release however far the wheel turned, not a held key.
    const int32_t key = notches > 0 ? K_MWHEELUP : K_MWHEELDOWN;
    IN_QueueKey(Sys_MessageTime(), key, true);
    IN_QueueKey(Sys_MessageTime(), key, false);
}

void IN_SetAppActive(bool active) {
    appActive = active;
    if (!active) {
        IN_ReleaseMouse();
    }
}

void IN_RunFrame() {
    IN_PollJoystick();
    IN_UpdateMidiChannel();
    if (!mouseStarted) {
        return;
    }
    const int32_t catchers = sysLayerHooks.keyCatchers ? sysLayerHooks.keyCatchers() : 0;
    if (((catchers & CONSOLE_KEY_CATCHER) && Cvar_IntOf("r_fullscreen") == 0) || !appActive) {
        IN_ReleaseMouse();
        return;
    }
    if (inMouse->integer != 0 && !mouseCaptured) {
        IN_CaptureMouse();
    }
    if (mouseCaptured && (pendingDx != 0 || pendingDy != 0)) {
        Sys_QueEvent(0, SE_MOUSE, pendingDx, pendingDy, 0, nullptr);
        pendingDx = pendingDy = 0;
    }
}

void IN_Startup() {
    inputStarted = true;
    Com_PrintMessage("^5\n---------- Input Initialization ----------\n");
    inMouse = Cvar_Get("in_mouse", "-1", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_Get("in_joystick", "0", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_Get("in_joyBallScale", "0.02", CVAR_ARCHIVE);
    Cvar_Get("in_debugjoystick", "0", CVAR_TEMP);
    Cvar_Get("joy_threshold", "0.15", CVAR_ARCHIVE);
    Cvar_Get("in_midi", "0", CVAR_ARCHIVE);
    Cvar_Get("in_midiport", "1", CVAR_ARCHIVE);
    Cvar_Get("in_midichannel", "1", CVAR_ARCHIVE);
    Cvar_Get("in_mididevice", "0", CVAR_ARCHIVE);
    Cvar_Get("in_debug", "0", 0);
    Cmd_AddCommand("midiinfo", IN_MidiInfoCommand);
    appActive = Sys_AppActive();
    IN_StartupMouse();
    IN_StartupJoystick();
    if (Cvar_IntOf("in_midi") != 0) {
        IN_StartupMidi();
    }
    inMouse->modified = 0;
    Com_PrintMessage("^5------------------------------------------\n");
}

void IN_Teardown() {
    if (!inputStarted) {
        return;  // quit after the client already took the devices down
    }
    inputStarted = false;
    Com_PrintMessage("^5\n------------- Input Shutdown -------------\n");
    IN_ReleaseMouse();
    mouseStarted = false;
    rawMouse = false;
    IN_ShutdownMidi();
    IN_ShutdownJoystick();
    Cmd_DeleteCommand("midiinfo");
    Com_PrintMessage("^5------------------------------------------\n");
}

namespace {

// Every input entry of the system layer's hooks, set or cleared.
void IN_SetSystemHooks(bool installed) {
    sysLayerHooks.inputStartup = installed ? IN_Startup : nullptr;
    sysLayerHooks.inputTeardown = installed ? IN_Teardown : nullptr;
    sysLayerHooks.inputSetAppActive = installed ? IN_SetAppActive : nullptr;
    sysLayerHooks.inputMouseButtonState = installed ? IN_MouseButtonState : nullptr;
    sysLayerHooks.inputFrame = installed ? IN_RunFrame : nullptr;
    sysLayerHooks.inputMouseMotion = installed ? IN_MouseMotion : nullptr;
    sysLayerHooks.inputMouseWheel = installed ? IN_MouseWheel : nullptr;
}

}  // namespace

void IN_InstallSystemHooks() {
    IN_SetSystemHooks(true);
}

void IN_RemoveSystemHooks() {
    IN_SetSystemHooks(false);
}
