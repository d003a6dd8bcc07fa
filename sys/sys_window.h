// The game window's events: SDL events turned into system events (keys,
// characters, wheel), mouse buttons for the input layer, activation, moves,
// close, Alt+Enter, and the screen saver kept off while the game runs.
#pragma once

#include "core/shared.h"

union SDL_Event;
struct SDL_Window;

// Key numbers of the client's key table that the window produces.
enum sysKeyNumber_t : int32_t {
    K_TAB = 9, K_ENTER = 13, K_ESCAPE = 27, K_SPACE = 32, K_BACKSPACE = 127,
    K_CAPSLOCK = 129, K_PAUSE = 131,
    K_UPARROW = 132, K_DOWNARROW = 133, K_LEFTARROW = 134, K_RIGHTARROW = 135,
    K_ALT = 136, K_CTRL = 137, K_SHIFT = 138,
    K_INS = 139, K_DEL = 140, K_PGDN = 141, K_PGUP = 142, K_HOME = 143, K_END = 144,
    K_F1 = 145, K_F10 = 154, K_F11 = 155, K_F12 = 156,
    K_KP_HOME = 160, K_KP_UPARROW = 161, K_KP_PGUP = 162, K_KP_LEFTARROW = 163, K_KP_5 = 164,
    K_KP_RIGHTARROW = 165, K_KP_END = 166, K_KP_DOWNARROW = 167, K_KP_PGDN = 168,
    K_KP_ENTER = 169, K_KP_INS = 170, K_KP_DEL = 171, K_KP_SLASH = 172, K_KP_MINUS = 173,
    K_KP_PLUS = 174, K_KP_NUMLOCK = 175,
    K_MOUSE1 = 178,  // to K_MOUSE5 = 182
    K_MWHEELDOWN = 183, K_MWHEELUP = 184,
    K_JOY1 = 185,    // to K_JOY32 = 216
    K_AUX1 = 217,    // MIDI note 60; notes up to 98 reach 255
};

// The key number of a key message parameter: the scan code in bits 16-23,
// the extended-key flag in bit 24. Scan codes above 127 give 0.
int32_t Sys_MapKeyCode(int32_t param);
// The key message parameter the PC keyboard gives for an SDL scancode (0 for
// keys it does not have).
int32_t Sys_ScancodeToKeyParam(int32_t sdlScancode);

// Handles one SDL event as the game window procedure does.
void Sys_HandleWindowEvent(const SDL_Event *event);
// Step 2 of taking the next system event: a quit posted by the console ends
// the program (Com_QuitCommand); then every pending SDL event is handled.
void Sys_PumpWindowEvents();

// The renderer's window came or goes: registers vid_xpos, vid_ypos and
// r_fullscreen, keeps the screen saver off, grabs the keyboard in full
// screen so that the desktop's switching keys stay with the game.
void Sys_GameWindowCreated(SDL_Window *window);
void Sys_GameWindowDestroyed();

// Window state read by the frame loop and the input layer.
bool Sys_AppActive();
// The renderer's window, nullptr while there is none.
SDL_Window *Sys_GameWindow();
bool Sys_AppMinimised();
// The time of the event being handled (stamps key and character events).
int32_t Sys_MessageTime();
