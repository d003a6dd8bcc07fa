// The first joystick through SDL's joystick API: buttons to JOY keys, the
// first four axes and the hat to direction keys, the fifth and sixth axes to
// mouse motion. Positions are handled as unsigned 16-bit values centred on
// 0x8000, as the multimedia joystick reports them.
#include "sys/sys_input.h"

#include "core/cvar.h"
#include "core/events.h"
#include "core/print.h"
#include "sys/sys_window.h"
#include "sys/sys_sdl.h"

#include <algorithm>

namespace {

// The poll reads the device into two bit masks, one for buttons and one for directions, compares
// each with the mask of the previous poll and queues a key event for each bit that changed. A held
// button therefore gives one key-down and, once let go, one key-up. The fifth and sixth axes are
// not compared: they send motion on each poll that finds them off centre. Start-up sets
// joystickAvailable last, and polling does nothing until then. Shutdown closes the device before
// it quits the SDL subsystem.
constexpr int JOY_MAX_BUTTONS = 32;
constexpr int JOY_MAX_AXES = 6;
constexpr int32_t JOY_POV_CENTERED = 65535;
// Capability bits of the joystick's "Caps" line.
constexpr uint32_t JOYCAPS_HASZ = 0x1, JOYCAPS_HASR = 0x2, JOYCAPS_HASU = 0x4,
                   JOYCAPS_HASV = 0x8, JOYCAPS_HASPOV = 0x10;

SDL_Joystick *joystick;
// Kept apart from the device handle: a start-up that finds no device leaves the subsystem
// initialised, so the next one skips the init and shutdown still quits it once.
bool joystickSubsystem;
bool joystickAvailable;
int buttonCount;
int axisCount;
bool hasHat;
uint32_t previousButtons;
uint32_t previousDirections;

// Indexed by direction bit. Axis i owns bits 2i (negative) and 2i + 1 (positive), so four axes
// fill 0-7; the hat sets 12-15, and 8-11 stay clear.
constexpr int32_t directionKeys[16] = {
    K_LEFTARROW, K_RIGHTARROW, K_UPARROW, K_DOWNARROW,
    200, 201, 202, 203,        // JOY16-JOY19: Z and R
    204, 205, 206, 207,        // JOY20-JOY23: never sent
    208, 209, 210, 211,        // JOY24-JOY27: the hat
};

void IN_CloseJoystick() {
    if (joystick) {
        sdl.SDL_JoystickClose(joystick);
        joystick = nullptr;
    }
    joystickAvailable = false;
}

}  // namespace

int32_t IN_JoystickDirectionKey(int bit) {
    return bit >= 0 && bit < 16 ? directionKeys[bit] : -1;
}

int32_t IN_JoystickHatAngle(uint8_t sdlHat) {
    switch (sdlHat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return JOY_POV_CENTERED;
    }
}

// Both comparisons are strict, so an axis exactly at the threshold counts as centred. With a
// threshold of 0.5, -0.75 on axis 1 sets bit 2, which is K_UPARROW in the key table.
uint32_t IN_JoystickDirectionBits(const float *axes, int count, float threshold, int32_t hat) {
    uint32_t bits = 0;
    for (int i = 0; i < std::min(count, 4); ++i) {
        if (axes[i] < -threshold) {
            bits |= 1u << (2 * i);
        }
        if (axes[i] > threshold) {
            bits |= 1u << (2 * i + 1);
        }
    }
    if (hat >= 0) {
        switch (hat) {
        case 0: bits |= 1u << 12; break;
        case 18000: bits |= 1u << 13; break;
        case 9000: bits |= 1u << 14; break;
        case 27000: bits |= 1u << 15; break;
        // Diagonals and the centred value 65535 set no bit, so rolling the hat from up (0) to
        // right-up (4500) releases the up key.
        default: break;
        }
    }
    return bits;
}

bool IN_JoystickAvailable() {
    return joystickAvailable;
}

void IN_StartupJoystick() {
    joystickAvailable = false;
    if (Cvar_IntOf("in_joystick") == 0) {
        Com_PrintMessage("Joystick is not active.\n");
        return;
    }
    if (!joystickSubsystem) {
        if (!Sys_LoadSDL() || sdl.SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
            Com_PrintMessage("joystick not found -- driver not present\n");
            return;
        }
        joystickSubsystem = true;
        sdl.SDL_JoystickEventState(SDL_IGNORE);  // polled every frame instead
    }
    const int devices = sdl.SDL_NumJoysticks();
    // Devices that fail to open are passed over. A joystick that is already open is kept, as the
    // loop then never runs.
    for (int i = 0; i < devices && !joystick; ++i) {
        joystick = sdl.SDL_JoystickOpen(i);
    }
    if (!joystick) {
        // The number in brackets is how many devices were tried.
        Com_PrintMessage("joystick not found -- no valid joysticks (%x)\n",
                         unsigned(std::max(devices, 0)));
        return;
    }
    sdl.SDL_JoystickUpdate();
    axisCount = sdl.SDL_JoystickNumAxes(joystick);
    buttonCount = sdl.SDL_JoystickNumButtons(joystick);
    const int hats = sdl.SDL_JoystickNumHats(joystick);
    // SDL answers a negative count on failure.
    if (axisCount < 0 || buttonCount < 0 || hats < 0) {
        Com_PrintMessage("joystick not found -- invalid joystick capabilities (%x)\n", 0u);
        IN_CloseJoystick();
        return;
    }
    hasHat = hats > 0;
    uint32_t caps = hasHat ? JOYCAPS_HASPOV : 0;
    // Indexed by axis number; the first two axes have no capability bit. Four axes and a hat give
    // 0x10 + 0x1 + 0x2 = 0x13.
    const uint32_t axisCaps[] = {0, 0, JOYCAPS_HASZ, JOYCAPS_HASR, JOYCAPS_HASU, JOYCAPS_HASV};
    for (int i = 2; i < std::min(axisCount, JOY_MAX_AXES); ++i) {
        caps |= axisCaps[i];
    }
    char guid[33];
    sdl.SDL_JoystickGetGUIDString(sdl.SDL_JoystickGetGUID(joystick), guid, sizeof(guid));
    const char *name = sdl.SDL_JoystickName(joystick);
    Com_PrintMessage("Joystick found.\n");
    Com_PrintMessage("Pname: %s\n", name ? name : "");
    Com_PrintMessage("OemVxD: %s\n", "");
    Com_PrintMessage("RegKey: %s\n", guid);
    Com_PrintMessage("Numbuttons: %i / %i\n", buttonCount, JOY_MAX_BUTTONS);
    Com_PrintMessage("Axis: %i / %i\n", axisCount, JOY_MAX_AXES);
    Com_PrintMessage("Caps: 0x%x - ", caps);
    Com_PrintMessage(hasHat ? "HASPOV\n" : "no POV\n");
    // With both masks empty, a button already held at start-up is sent as a key-down by the first
    // poll.
    previousButtons = 0;
    previousDirections = 0;
    joystickAvailable = true;
}

void IN_ShutdownJoystick() {
    IN_CloseJoystick();
    if (joystickSubsystem) {
        sdl.SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        joystickSubsystem = false;
    }
}

void IN_PollJoystick() {
    if (!joystickAvailable) {
        return;
    }
    sdl.SDL_JoystickUpdate();
    if (!sdl.SDL_JoystickGetAttached(joystick)) {
        return;
    }
    uint32_t buttons = 0;
    for (int i = 0; i < std::min(buttonCount, JOY_MAX_BUTTONS); ++i) {
        if (sdl.SDL_JoystickGetButton(joystick, i)) {
            buttons |= 1u << i;
        }
    }
    int32_t position[JOY_MAX_AXES];
    float axes[JOY_MAX_AXES];
    for (int i = 0; i < JOY_MAX_AXES; ++i) {
        // SDL's -32768..32767 becomes 0..65535. An axis the device lacks reads as centred, so it
        // gives neither a direction nor motion.
        position[i] = i < axisCount ? int32_t(sdl.SDL_JoystickGetAxis(joystick, i)) + 0x8000 : 0x8000;
        axes[i] = std::clamp(float(position[i] - 0x8000) / 32768.0f, -1.0f, 1.0f);
    }
    const int32_t hat = hasHat ? IN_JoystickHatAngle(sdl.SDL_JoystickGetHat(joystick, 0)) : -1;
    if (Cvar_IntOf("in_debugjoystick") != 0) {
        Com_PrintMessage("%8x %5i %5.2f %5.2f %5.2f %5.2f %6i %6i\n", buttons,
                         hasHat ? hat : JOY_POV_CENTERED, axes[0], axes[1], axes[2], axes[3],
                         position[4] - 0x8000, position[5] - 0x8000);
    }
    const int32_t time = Sys_MessageTime();
    for (int i = 0; i < JOY_MAX_BUTTONS; ++i) {
        const uint32_t bit = 1u << i;
        // The exclusive or leaves only the changed bits: from 0101 to 0110, JOY1 goes up, JOY2
        // goes down and JOY3, still held, sends nothing.
        if ((buttons ^ previousButtons) & bit) {
            IN_QueueKey(time, K_JOY1 + i, (buttons & bit) != 0);
        }
    }
    previousButtons = buttons;
    const uint32_t directions =
        IN_JoystickDirectionBits(axes, axisCount, Cvar_ValueOf("joy_threshold"), hat);
    for (int i = 0; i < 16; ++i) {
        const uint32_t bit = 1u << i;
        if ((directions ^ previousDirections) & bit) {
            IN_QueueKey(time, directionKeys[i], (directions & bit) != 0);
        }
    }
    previousDirections = directions;
    // Motion needs both axes, so a device with five sends none.
    if (axisCount >= JOY_MAX_AXES) {
        const float scale = Cvar_ValueOf("in_joyBallScale");
        // A huge scale must not overflow the cast.
        const auto motion = [scale](int32_t offset) {
            // The cast drops the fraction: at a scale of 0.01 an offset of 16384 moves 163 units,
            // while an offset of 50 gives 0 and no event.
            return int32_t(std::clamp(float(offset) * scale, -1.0e9f, 1.0e9f));
        };
        const int32_t dx = motion(position[4] - 0x8000);
        const int32_t dy = motion(position[5] - 0x8000);
        if (dx != 0 || dy != 0) {
            Sys_QueEvent(time, SE_MOUSE, dx, dy, 0, nullptr);
        }
    }
}
