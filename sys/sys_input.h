// The input devices: the mouse (SDL relative mode), the first joystick (SDL
// joystick API) and MIDI note input (ALSA sequencer), all turned into key and
// mouse system events.
#pragma once

#include "core/shared.h"
#include "sys/sys_window.h"

constexpr int32_t MIDI_KEY_OFFSET = 157;  // a note's key number is note + 157
constexpr int32_t MIDI_LOWEST_NOTE = 60;
constexpr int32_t MIDI_HIGHEST_NOTE = 98;
constexpr int MIDI_MAX_DEVICES = 8;

// Start-up: banner, cvars, `midiinfo`, mouse, joystick and MIDI input.
void IN_Startup();
// Teardown: the mouse released, MIDI closed, the joystick closed, `midiinfo` removed.
void IN_Teardown();
// Once per main-loop pass: joystick poll, mouse capture or release, motion.
void IN_RunFrame();
// Activation changes of the game window; inactive releases the mouse.
void IN_SetAppActive(bool active);
// Button bits of the game window (bit i = button i + 1, five buttons).
void IN_MouseButtonState(int32_t bits);
// Relative motion and wheel notches (positive: up) the window reports.
void IN_MouseMotion(int32_t dx, int32_t dy);
void IN_MouseWheel(int32_t notches);
// Sends key-ups for every mouse key and frees the cursor, when captured.
void IN_ReleaseMouse();
// Forgets the previous button bits.
void IN_ResetMouseButtons();
// Installs IN_Startup and the rest in the system layer's hooks.
void IN_InstallSystemHooks();
// Takes them out again (the input layer is down).
void IN_RemoveSystemHooks();

// State the tests read.
// True between IN_Startup and IN_Teardown.
bool IN_InputStarted();
bool IN_MouseStarted();
bool IN_MouseCaptured();
bool IN_JoystickAvailable();

// A key number from a device or module: values outside 0-255 become -1 (none).
int32_t IN_KeyNumberOrNone(int32_t key);
// Queues a key event unless the key is none.
void IN_QueueKey(int32_t time, int32_t key, bool down);

// [SECTION] Joystick (sys/sys_input_joystick.cpp)

// The 16 direction bits of the first four axes (normalised -1..1, at most
// axisCount of them) and the hat (hundredths of a degree; negative: none).
uint32_t IN_JoystickDirectionBits(const float *axes, int axisCount, float threshold,
                                  int32_t hat);
// Hundredths of a degree for an SDL hat value; 65535 when centred.
int32_t IN_JoystickHatAngle(uint8_t sdlHat);
// The key number of direction bit `bit` (0-15).
int32_t IN_JoystickDirectionKey(int bit);
void IN_StartupJoystick();
void IN_ShutdownJoystick();
void IN_PollJoystick();

// [SECTION] MIDI (sys/sys_midi.cpp)

struct midiKey_t {
    int32_t key;  // -1: the message is not a key
    bool down;
};
// A MIDI message as key: note-on/off status bytes on the listened channel
// (1-16) and notes 60-98 give a key; all else gives key -1.
midiKey_t IN_MidiMessageKey(uint8_t status, uint8_t note, uint8_t velocity, int32_t channel);
void IN_StartupMidi();
void IN_ShutdownMidi();
// Forwards the changed `in_midichannel` to the reader thread.
void IN_UpdateMidiChannel();
void IN_MidiInfoCommand();
