// The game window's events. The renderer owns the SDL window; every SDL event
// the frame's event pump takes passes through Sys_HandleWindowEvent, which
// makes the same system events the window procedure of a windowed system
// makes.
//
// Text input is outside input from the desktop: only code points 32 to 255
// become character events; other UTF-8 text is dropped.
#include "sys/sys_window.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/events.h"
#include "core/print.h"
#include "sys/sys.h"
#include "sys/sys_console.h"
#include "sys/sys_sdl.h"

#include <cstring>
#include <initializer_list>

static SDL_Window *gameWindow;
static bool systemKeysDisabled;
static bool appActive;
static bool appFocused;
static bool appMinimised;
static int32_t messageTime;
static int32_t mouseButtons;       // bit 0 left, 1 right, 2 middle, 3 and 4 extra
static int32_t lastKeyDownMapped;  // decides whether the text that follows is typed

SDL_Window *Sys_GameWindow() {
    return gameWindow;
}

bool Sys_AppActive() {
    return appActive;
}

bool Sys_AppMinimised() {
    return appMinimised;
}

int32_t Sys_MessageTime() {
    return messageTime;
}

static bool Sys_FullScreen() {
    if (gameWindow) {
        return (sdl.SDL_GetWindowFlags(gameWindow) & SDL_WINDOW_FULLSCREEN) != 0;
    }
    const consoleVar_t *fullscreen = Cvar_Find("r_fullscreen");
    return fullscreen && fullscreen->integer;
}

static void Sys_QueueKey(int32_t key, bool down) {
    if (key) {
        Sys_QueEvent(messageTime, SE_KEY, key, down ? 1 : 0, 0, nullptr);
    }
}

static void Sys_QueueChar(int32_t character) {
    Sys_QueEvent(messageTime, SE_CHAR, character, 0, 0, nullptr);
}

// [SECTION] Keys and characters

// Keys the desktop types as control characters, as the character messages of
// a windowed system give them (the console line uses 8, 1, 3, 5 and 22).
static int32_t Sys_ControlCharacter(int32_t key, uint16_t modifiers) {
    switch (key) {
    case K_ENTER: return 13;
    case K_BACKSPACE: return 8;
    case K_TAB: return 9;
    case K_ESCAPE: return 27;
    default: break;
    }
    if ((modifiers & KMOD_CTRL) && key >= 'a' && key <= 'z') {
        return key & 0x1F;
    }
    return 0;
}

// Alt+Enter toggles full screen unless sys_noaltenter; the key itself is
// swallowed either way.
static void Sys_AltEnter() {
    const consoleVar_t *fullscreen = Cvar_Find("r_fullscreen");
    const consoleVar_t *noAltEnter = Cvar_Find("sys_noaltenter");
    if (fullscreen && noAltEnter && noAltEnter->integer == 0) {
        Cvar_SetNumber("r_fullscreen", fullscreen->integer ? 0.0f : 1.0f);
        Cbuf_AddText("vid_restart\n");
    }
}

static void Sys_KeyEvent(const SDL_KeyboardEvent &key, bool down) {
    const int32_t mapped = Sys_MapKeyCode(Sys_ScancodeToKeyParam(key.keysym.scancode));
    if (!down) {
        Sys_QueueKey(mapped, false);
        return;
    }
    if ((key.keysym.mod & KMOD_ALT) &&
        (key.keysym.scancode == SDL_SCANCODE_RETURN || key.keysym.scancode == SDL_SCANCODE_KP_ENTER)) {
        if (!key.repeat) {
            Sys_AltEnter();  // a held Enter toggles once, not with every repeat
        }
        return;
    }
    lastKeyDownMapped = mapped;
    Sys_QueueKey(mapped, true);
    if (mapped != 0 && mapped < 128) {
        const int32_t control = Sys_ControlCharacter(mapped, key.keysym.mod);
        if (control) {
            Sys_QueueChar(control);
        }
    }
}

// UTF-8 to code points; characters need the key that typed them to be one
// below 128 (keypad keys type nothing, as on the original system).
static void Sys_TextEvent(const char *text) {
    if (lastKeyDownMapped >= 128) {
        return;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + strnlen(text, SDL_TEXTINPUTEVENT_TEXT_SIZE);
    while (p < end) {
        uint32_t code;
        int length;
        if (p[0] < 0x80) {
            code = p[0];
            length = 1;
        } else if ((p[0] & 0xE0) == 0xC0) {
            code = p[0] & 0x1F;
            length = 2;
        } else if ((p[0] & 0xF0) == 0xE0) {
            code = p[0] & 0x0F;
            length = 3;
        } else if ((p[0] & 0xF8) == 0xF0) {
            code = p[0] & 0x07;
            length = 4;
        } else {
            ++p;  // a stray continuation byte
            continue;
        }
        if (end - p < length) {
            return;
        }
        bool valid = true;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = (code << 6) | (p[i] & 0x3F);
        }
        p += valid ? length : 1;
        if (valid && code >= 32 && code <= 255 && code != 127) {
            Sys_QueueChar(int32_t(code));
        }
    }
}

// [SECTION] Mouse

static void Sys_WheelEvent(const SDL_MouseWheelEvent &wheel) {
    int32_t y = wheel.y;
    if (wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
        y = -y;
    }
    if (y == 0) {
        return;  // a sideways roll is no wheel key
    }
    const consoleVar_t *inMouse = Cvar_Find("in_mouse");
    if (inMouse && inMouse->integer == 1) {
        // The input layer's own mouse reads the wheel.
        if (sysLayerHooks.inputMouseWheel) {
            sysLayerHooks.inputMouseWheel(y);
        }
        return;
    }
    const int32_t key = y > 0 ? K_MWHEELUP : K_MWHEELDOWN;
    Sys_QueueKey(key, true);
    Sys_QueueKey(key, false);
}

static int32_t Sys_ButtonBit(uint8_t button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return 1 << 0;
    case SDL_BUTTON_RIGHT: return 1 << 1;
    case SDL_BUTTON_MIDDLE: return 1 << 2;
    case SDL_BUTTON_X1: return 1 << 3;
    case SDL_BUTTON_X2: return 1 << 4;
    default: return 0;
    }
}

static void Sys_ReportButtons() {
    if (sysLayerHooks.inputMouseButtonState) {
        sysLayerHooks.inputMouseButtonState(mouseButtons);
    }
}

static int32_t Sys_ButtonMaskFromSdl(uint32_t state) {
    int32_t mask = 0;
    for (uint8_t b = SDL_BUTTON_LEFT; b <= SDL_BUTTON_X2; ++b) {
        if (state & SDL_BUTTON(b)) {
            mask |= Sys_ButtonBit(b);
        }
    }
    return mask;
}

// [SECTION] Activation, move and close

static void Sys_Activate() {
    Com_DevPrint("VID_AppActivate: %i\n", appFocused ? 1 : 0);
    if (sysLayerHooks.releaseAllKeys) {
        sysLayerHooks.releaseAllKeys();
    }
    appActive = appFocused && !appMinimised;
    if (sysLayerHooks.inputSetAppActive) {
        sysLayerHooks.inputSetAppActive(appActive);
    }
    if (sysLayerHooks.soundOnActivate) {
        sysLayerHooks.soundOnActivate(appActive);
    }
}

// SDL reports the position it also takes to place the window, so the
// remembered position needs no frame offsets.
static void Sys_Move(int32_t x, int32_t y) {
    if (Sys_FullScreen()) {
        return;
    }
    Cvar_SetNumber("vid_xpos", float(x));
    Cvar_SetNumber("vid_ypos", float(y));
    for (const char *name : {"vid_xpos", "vid_ypos"}) {
        if (consoleVar_t *var = Cvar_Find(name)) {
            var->modified = 0;
        }
    }
    if (appActive && sysLayerHooks.inputSetAppActive) {
        sysLayerHooks.inputSetAppActive(true);
    }
}

static void Sys_WindowStateEvent(const SDL_WindowEvent &window) {
    switch (window.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        appFocused = true;
        Sys_Activate();
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        appFocused = false;
        Sys_Activate();
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        appMinimised = true;
        Sys_Activate();
        break;
    case SDL_WINDOWEVENT_RESTORED:
        appMinimised = false;
        Sys_Activate();
        break;
    case SDL_WINDOWEVENT_MOVED:
        Sys_Move(window.data1, window.data2);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        Cbuf_ExecuteText(EXEC_APPEND, "quit\n");
        break;
    default:
        break;
    }
}

void Sys_HandleWindowEvent(const SDL_Event *event) {
    switch (event->type) {
    case SDL_KEYDOWN:
        Sys_KeyEvent(event->key, true);
        break;
    case SDL_KEYUP:
        Sys_KeyEvent(event->key, false);
        break;
    case SDL_TEXTINPUT:
        Sys_TextEvent(event->text.text);
        break;
    case SDL_MOUSEWHEEL:
        Sys_WheelEvent(event->wheel);
        break;
    case SDL_MOUSEMOTION:
        mouseButtons = Sys_ButtonMaskFromSdl(event->motion.state);
        Sys_ReportButtons();
        if (sysLayerHooks.inputMouseMotion) {
            sysLayerHooks.inputMouseMotion(event->motion.xrel, event->motion.yrel);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        mouseButtons |= Sys_ButtonBit(event->button.button);
        Sys_ReportButtons();
        break;
    case SDL_MOUSEBUTTONUP:
        mouseButtons &= ~Sys_ButtonBit(event->button.button);
        Sys_ReportButtons();
        break;
    case SDL_WINDOWEVENT:
        Sys_WindowStateEvent(event->window);
        break;
    case SDL_QUIT:
        // The last window closed: the same as closing the game window.
        Cbuf_ExecuteText(EXEC_APPEND, "quit\n");
        break;
    default:
        break;
    }
}

void Sys_PumpWindowEvents() {
    if (Sys_ConsoleTakeQuitMessage()) {
        Com_QuitCommand();
    }
    if (!sdl.SDL_WasInit(SDL_INIT_EVENTS)) {
        return;
    }
    SDL_Event event;
    while (sdl.SDL_PollEvent(&event)) {
        messageTime = Sys_ClockMilliseconds(0);
        Sys_HandleWindowEvent(&event);
    }
}

// [SECTION] Window creation

static void Sys_SetSystemKeysDisabled(bool disabled) {
    if (gameWindow) {
        sdl.SDL_SetWindowKeyboardGrab(gameWindow, disabled ? SDL_TRUE : SDL_FALSE);
    }
    systemKeysDisabled = disabled;
}

void Sys_GameWindowCreated(SDL_Window *window) {
    gameWindow = window;
    Cvar_Get("vid_xpos", "3", CVAR_ARCHIVE);
    Cvar_Get("vid_ypos", "22", CVAR_ARCHIVE);
    Cvar_Get("r_fullscreen", "1", CVAR_ARCHIVE | CVAR_LATCH);
    // No screen saver, blanking or idle sleep while the game runs.
    sdl.SDL_DisableScreenSaver();
    if (Sys_FullScreen()) {
        if (!systemKeysDisabled) {
            Sys_SetSystemKeysDisabled(true);
        }
    } else if (systemKeysDisabled) {
        Sys_SetSystemKeysDisabled(false);
    }
}

void Sys_GameWindowDestroyed() {
    if (Sys_FullScreen() && systemKeysDisabled) {
        Sys_SetSystemKeysDisabled(false);
    }
    gameWindow = nullptr;
}
