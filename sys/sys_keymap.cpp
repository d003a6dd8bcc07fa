// Key codes: PC scan codes to the client's key numbers, and SDL scancodes to
// the PC scan codes the same physical keys send.
#include "sys/sys_window.h"

#include <SDL.h>

// Scan code (set 1) to key number; printable keys give their lower-case
// character, unlisted codes 0.
static const unsigned char scanToKey[128] = {
    0,    27,  '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', K_BACKSPACE, K_TAB,  // 0-15
    'q',  'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', K_ENTER, K_CTRL, 'a', 's',      // 16-31
    'd',  'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', K_SHIFT, '\\', 'z', 'x', 'c', 'v',       // 32-47
    'b',  'n', 'm', ',', '.', '/', K_SHIFT, '*', K_ALT, ' ', K_CAPSLOCK,                         // 48-58
    145,  146, 147, 148, 149, 150, 151, 152, 153, 154,                                           // 59-68 F1-F10
    K_PAUSE, 0,                                                                                  // 69, 70
    K_HOME, K_UPARROW, K_PGUP, K_KP_MINUS, K_LEFTARROW, K_KP_5, K_RIGHTARROW, K_KP_PLUS,         // 71-78
    K_END, K_DOWNARROW, K_PGDN, K_INS, K_DEL,                                                    // 79-83
    0,    0,   0,   K_F11, K_F12,                                                                // 84-88
};

// The parameter holds the scan code in bits 16-23 and the extended flag in bit 24, the layout of a
// Windows key message. Scan code 72 shows why the flag matters: 0x01480000 is the separate up
// arrow and gives K_UPARROW, while 0x00480000 is keypad 8 and gives K_KP_UPARROW. A result of 0
// means the code has no key.
int32_t Sys_MapKeyCode(int32_t param) {
    const int scan = (param >> 16) & 0xFF;
    // The masked field can reach 255, but the table has only 128 entries. Codes 89-127 lie inside
    // it and read as 0, because the initialiser stops at 88.
    if (scan > 127) {
        return 0;
    }
    const bool extended = (param >> 24) & 1;
    const int key = scanToKey[scan];
    // Extended codes come from keys that share a number with another key. Only three of them need
    // a different key number here; the cursor block already has its own in the table, and right
    // Ctrl and Alt give the same keys as the left ones.
    if (extended) {
        switch (key) {
        case K_ENTER: return K_KP_ENTER;
        case '/': return K_KP_SLASH;
        // Code 69 stands for Pause when plain and for Num Lock when extended, so the table's
        // K_PAUSE is right only without the flag.
        case K_PAUSE: return K_KP_NUMLOCK;
        default: return key;
        }
    }
    // Not extended: the cursor block's codes come from the numeric keypad.
    switch (key) {
    case K_UPARROW: return K_KP_UPARROW;
    case K_DOWNARROW: return K_KP_DOWNARROW;
    case K_LEFTARROW: return K_KP_LEFTARROW;
    case K_RIGHTARROW: return K_KP_RIGHTARROW;
    case K_INS: return K_KP_INS;
    case K_DEL: return K_KP_DEL;
    case K_PGDN: return K_KP_PGDN;
    case K_PGUP: return K_KP_PGUP;
    case K_HOME: return K_KP_HOME;
    case K_END: return K_KP_END;
    // Letters, digits and function keys pass through unchanged, as do keypad 5, minus and plus,
    // whose table entries are keypad keys already.
    default: return key;
    }
}

namespace {
// One row ties an SDL key to its PC code. Two rows may share a scan code and flag, as the two
// backslash-like keys on 43 do, but an SDL scancode should appear once, since a later row would
// overwrite an earlier one.
struct scancodePair_t {
    SDL_Scancode sdl;
    int scan;
    // Tells apart keys with the same scan code: 28 is Return when false and keypad Enter when
    // true.
    bool extended;
};
}  // namespace

// The PC keyboard's scan codes for the keys SDL reports. The keypad sends
// plain codes, the separate cursor block the same codes marked extended.
static const scancodePair_t scancodePairs[] = {
    {SDL_SCANCODE_ESCAPE, 1, false},
    {SDL_SCANCODE_1, 2, false}, {SDL_SCANCODE_2, 3, false}, {SDL_SCANCODE_3, 4, false},
    {SDL_SCANCODE_4, 5, false}, {SDL_SCANCODE_5, 6, false}, {SDL_SCANCODE_6, 7, false},
    {SDL_SCANCODE_7, 8, false}, {SDL_SCANCODE_8, 9, false}, {SDL_SCANCODE_9, 10, false},
    {SDL_SCANCODE_0, 11, false}, {SDL_SCANCODE_MINUS, 12, false}, {SDL_SCANCODE_EQUALS, 13, false},
    {SDL_SCANCODE_BACKSPACE, 14, false}, {SDL_SCANCODE_TAB, 15, false},
    {SDL_SCANCODE_Q, 16, false}, {SDL_SCANCODE_W, 17, false}, {SDL_SCANCODE_E, 18, false},
    {SDL_SCANCODE_R, 19, false}, {SDL_SCANCODE_T, 20, false}, {SDL_SCANCODE_Y, 21, false},
    {SDL_SCANCODE_U, 22, false}, {SDL_SCANCODE_I, 23, false}, {SDL_SCANCODE_O, 24, false},
    {SDL_SCANCODE_P, 25, false}, {SDL_SCANCODE_LEFTBRACKET, 26, false},
    {SDL_SCANCODE_RIGHTBRACKET, 27, false}, {SDL_SCANCODE_RETURN, 28, false},
    {SDL_SCANCODE_LCTRL, 29, false},
    {SDL_SCANCODE_A, 30, false}, {SDL_SCANCODE_S, 31, false}, {SDL_SCANCODE_D, 32, false},
    {SDL_SCANCODE_F, 33, false}, {SDL_SCANCODE_G, 34, false}, {SDL_SCANCODE_H, 35, false},
    {SDL_SCANCODE_J, 36, false}, {SDL_SCANCODE_K, 37, false}, {SDL_SCANCODE_L, 38, false},
    {SDL_SCANCODE_SEMICOLON, 39, false}, {SDL_SCANCODE_APOSTROPHE, 40, false},
    {SDL_SCANCODE_GRAVE, 41, false}, {SDL_SCANCODE_LSHIFT, 42, false},
    {SDL_SCANCODE_BACKSLASH, 43, false}, {SDL_SCANCODE_NONUSHASH, 43, false},
    {SDL_SCANCODE_Z, 44, false}, {SDL_SCANCODE_X, 45, false}, {SDL_SCANCODE_C, 46, false},
    {SDL_SCANCODE_V, 47, false}, {SDL_SCANCODE_B, 48, false}, {SDL_SCANCODE_N, 49, false},
    {SDL_SCANCODE_M, 50, false}, {SDL_SCANCODE_COMMA, 51, false}, {SDL_SCANCODE_PERIOD, 52, false},
    {SDL_SCANCODE_SLASH, 53, false}, {SDL_SCANCODE_RSHIFT, 54, false},
    {SDL_SCANCODE_KP_MULTIPLY, 55, false}, {SDL_SCANCODE_LALT, 56, false},
    {SDL_SCANCODE_SPACE, 57, false}, {SDL_SCANCODE_CAPSLOCK, 58, false},
    {SDL_SCANCODE_F1, 59, false}, {SDL_SCANCODE_F2, 60, false}, {SDL_SCANCODE_F3, 61, false},
    {SDL_SCANCODE_F4, 62, false}, {SDL_SCANCODE_F5, 63, false}, {SDL_SCANCODE_F6, 64, false},
    {SDL_SCANCODE_F7, 65, false}, {SDL_SCANCODE_F8, 66, false}, {SDL_SCANCODE_F9, 67, false},
    {SDL_SCANCODE_F10, 68, false},
    {SDL_SCANCODE_PAUSE, 69, false}, {SDL_SCANCODE_NUMLOCKCLEAR, 69, true},
    {SDL_SCANCODE_SCROLLLOCK, 70, false},
    {SDL_SCANCODE_KP_7, 71, false}, {SDL_SCANCODE_KP_8, 72, false}, {SDL_SCANCODE_KP_9, 73, false},
    {SDL_SCANCODE_KP_MINUS, 74, false}, {SDL_SCANCODE_KP_4, 75, false},
    {SDL_SCANCODE_KP_5, 76, false}, {SDL_SCANCODE_KP_6, 77, false}, {SDL_SCANCODE_KP_PLUS, 78, false},
    {SDL_SCANCODE_KP_1, 79, false}, {SDL_SCANCODE_KP_2, 80, false}, {SDL_SCANCODE_KP_3, 81, false},
    {SDL_SCANCODE_KP_0, 82, false}, {SDL_SCANCODE_KP_PERIOD, 83, false},
    {SDL_SCANCODE_NONUSBACKSLASH, 86, false},
    {SDL_SCANCODE_F11, 87, false}, {SDL_SCANCODE_F12, 88, false},
    {SDL_SCANCODE_KP_ENTER, 28, true}, {SDL_SCANCODE_RCTRL, 29, true},
    {SDL_SCANCODE_KP_DIVIDE, 53, true}, {SDL_SCANCODE_RALT, 56, true},
    {SDL_SCANCODE_HOME, 71, true}, {SDL_SCANCODE_UP, 72, true}, {SDL_SCANCODE_PAGEUP, 73, true},
    {SDL_SCANCODE_LEFT, 75, true}, {SDL_SCANCODE_RIGHT, 77, true}, {SDL_SCANCODE_END, 79, true},
    {SDL_SCANCODE_DOWN, 80, true}, {SDL_SCANCODE_PAGEDOWN, 81, true},
    {SDL_SCANCODE_INSERT, 82, true}, {SDL_SCANCODE_DELETE, 83, true},
};

// Packs the code and flag in the layout Sys_MapKeyCode unpacks, so the two must change together.
// Keypad Enter becomes (28 << 16) | (1 << 24) = 0x011C0000, which that function turns into
// K_KP_ENTER. A key without a row gives 0, which maps to key 0.
int32_t Sys_ScancodeToKeyParam(int32_t sdlScancode) {
    // Built once: SDL scancodes are below SDL_NUM_SCANCODES (512).
    static int32_t params[SDL_NUM_SCANCODES];
    // The flag has no lock, so the first call must finish before another thread calls this.
    static bool built;
    if (!built) {
        // Only listed keys are written; the remaining entries keep the zero that static storage
        // starts with.
        for (const scancodePair_t &pair : scancodePairs) {
            params[pair.sdl] = (pair.scan << 16) | (pair.extended ? (1 << 24) : 0);
        }
        built = true;
    }
    // The bounds are checked before indexing, so an unknown or negative scancode reads as an
    // unlisted key.
    if (sdlScancode < 0 || sdlScancode >= SDL_NUM_SCANCODES) {
        return 0;
    }
    return params[sdlScancode];
}
