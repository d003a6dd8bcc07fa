// Input buttons, mouse and joystick motion, and the user command built from
// them once per client frame.
//
// [SECTION] buttons    the "+" and "-" commands and the part of a command a button was down
// [SECTION] motion     mouse and joystick events
// [SECTION] commands   building one user command
#include "client/cl_local.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/str.h"
#include "vm/vm.h"
#include "modules/ui_shared.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Turns "+" and "-" button commands, mouse motion and joystick positions into one user command at
// a time. Events collect in clInput between commands; CL_CreateNewCommand then measures the time
// since the last command and CL_BuildUserCommand uses up what has collected. Keys, mouse and
// joystick are applied in that order, each adding to the moves and view angles left by the one
// before. The command length has to be set before the build, because button fractions and the
// mouse rate are divided by it.
clientInput_t clInput;

// [SECTION] buttons

void IN_ButtonPress(inputButton_t *b) {
    const char *arg = Cmd_Arg(1);
    // A key of -1 stands for a command typed without a key number. It takes a slot like a real key
    // and keeps it until a release without a number clears both slots.
    const int32_t key = arg[0] ? std::atoi(arg) : -1;
    if (key == b->heldBy[0] || key == b->heldBy[1]) {
        return;  // key repeat
    }
    if (!b->heldBy[0]) {
        b->heldBy[0] = key;
    } else if (!b->heldBy[1]) {
        b->heldBy[1] = key;
    } else {
        Com_PrintMessage("Three keys down for a button!\n");
        return;
    }
    // A second key takes its slot but leaves the first press time alone. The button then stays
    // down until both keys are released.
    if (b->isDown) {
        return;
    }
    b->pressTime = uint32_t(std::atoi(Cmd_Arg(2)));
    b->isDown = 1;
    // Kept apart from isDown so that a tap pressed and released between two commands still sets
    // its bit in the next one.
    b->pressedSinceCommand = 1;
}

void IN_ButtonRelease(inputButton_t *b) {
    const char *arg = Cmd_Arg(1);
    if (!arg[0]) {
        b->heldBy[0] = b->heldBy[1] = 0;
        b->isDown = 0;
        return;
    }
    const int32_t key = std::atoi(arg);
    if (b->heldBy[0] == key) {
        b->heldBy[0] = 0;
    } else if (b->heldBy[1] == key) {
        b->heldBy[1] = 0;
    } else {
        // A key that holds neither slot changes nothing, so a release whose press went to the
        // console or a menu has no effect.
        return;
    }
    if (b->heldBy[0] || b->heldBy[1]) {
        return;
    }
    b->isDown = 0;
    const uint32_t released = uint32_t(std::atoi(Cmd_Arg(2)));
    if (released) {
        // Adds to the time already collected since the last command: pressed at 1000 and released
        // at 1006 adds 6, and several short taps add up.
        b->heldMsec += released - b->pressTime;
    } else {
        // A release with time 0, as Key_ReleaseAllKeys sends it, counts as half the length of the
        // latest command.
        b->heldMsec += clInput.commandMsec / 2;
    }
}

// Returns the share of the command the button was down, from 0 to 1, and empties the collected
// time, so each button may be read once per command. With a 16 ms command, a press at 1000
// released at 1006 gives 6 / 16 = 0.375.
float CL_ButtonFraction(inputButton_t *b) {
    uint32_t t = b->heldMsec;
    b->heldMsec = 0;
    const uint32_t now = clInput.commandFrameTime;
    if (b->isDown) {
        t = b->pressTime ? t + now - b->pressTime : now;
        // Moves the start of the hold to now, so the next command doesn't count this stretch
        // again.
        b->pressTime = now;
    }
    // A command of no length: a held button counts whole, any other nothing.
    if (!clInput.commandMsec) {
        return b->isDown ? 1.0f : 0.0f;
    }
    // The signed conversion turns a press stamped after the command's time into a negative number,
    // which the clamp makes 0: pressed at 1012 with now at 1010 gives -2.
    float f = float(int32_t(t)) / float(clInput.commandMsec);
    return f < 0 ? 0.0f : f > 1 ? 1.0f : f;
}

namespace {

#define CL_BUTTON_COMMANDS(name, field)                  \
    void IN_##name##Down() { IN_ButtonPress(&(field)); } \
    void IN_##name##Up() { IN_ButtonRelease(&(field)); }

CL_BUTTON_COMMANDS(Up, clInput.up)
CL_BUTTON_COMMANDS(Down, clInput.down)
CL_BUTTON_COMMANDS(Left, clInput.left)
CL_BUTTON_COMMANDS(Right, clInput.right)
CL_BUTTON_COMMANDS(Forward, clInput.forward)
CL_BUTTON_COMMANDS(Back, clInput.back)
CL_BUTTON_COMMANDS(LookUp, clInput.lookUp)
CL_BUTTON_COMMANDS(LookDown, clInput.lookDown)
CL_BUTTON_COMMANDS(Strafe, clInput.strafe)
CL_BUTTON_COMMANDS(MoveLeft, clInput.moveLeft)
CL_BUTTON_COMMANDS(MoveRight, clInput.moveRight)
CL_BUTTON_COMMANDS(Speed, clInput.speed)
CL_BUTTON_COMMANDS(B0, clInput.buttons[0])
CL_BUTTON_COMMANDS(B1, clInput.buttons[1])
CL_BUTTON_COMMANDS(B2, clInput.buttons[2])
CL_BUTTON_COMMANDS(B3, clInput.buttons[3])
CL_BUTTON_COMMANDS(B4, clInput.buttons[4])
CL_BUTTON_COMMANDS(B5, clInput.buttons[5])
CL_BUTTON_COMMANDS(B6, clInput.buttons[6])
CL_BUTTON_COMMANDS(B7, clInput.buttons[7])
CL_BUTTON_COMMANDS(B8, clInput.buttons[8])
CL_BUTTON_COMMANDS(B9, clInput.buttons[9])
CL_BUTTON_COMMANDS(B10, clInput.buttons[10])
CL_BUTTON_COMMANDS(B11, clInput.buttons[11])
CL_BUTTON_COMMANDS(B12, clInput.buttons[12])
CL_BUTTON_COMMANDS(B13, clInput.buttons[13])
CL_BUTTON_COMMANDS(B14, clInput.buttons[14])
#undef CL_BUTTON_COMMANDS

void IN_MLookDown() {
    clInput.mouseLook = 1;
}

void IN_MLookUp() {
    clInput.mouseLook = 0;
    if (!Cvar_IntOf("cl_freelook")) {
        // Cancels the pitch offset of the latest snapshot so that the two add up to level. The
        // offset is a 16-bit fraction of a turn: 16384 gives -90 degrees here.
        clInput.viewAngles[0] = -float(cl.snapshot.playerState.delta_angles[0]) * 360.0f / 65536.0f;
    }
}

void IN_Autorun() {
    clInput.autorun = !clInput.autorun;
}

void IN_CenterView() {
    clInput.viewAngles[0] = -float(cl.snapshot.playerState.delta_angles[0]) * 360.0f / 65536.0f;
}

struct buttonCommand_t {
    const char *down;
    const char *up;
    commandHandler_t press;
    commandHandler_t release;
};

// Some names share a button, such as +attack and +button0. Keys bound to both names are two
// holders of that button, so it stays down until both are up.
const buttonCommand_t buttonCommands[] = {
    {"+moveup", "-moveup", IN_UpDown, IN_UpUp},
    {"+movedown", "-movedown", IN_DownDown, IN_DownUp},
    {"+left", "-left", IN_LeftDown, IN_LeftUp},
    {"+right", "-right", IN_RightDown, IN_RightUp},
    {"+forward", "-forward", IN_ForwardDown, IN_ForwardUp},
    {"+back", "-back", IN_BackDown, IN_BackUp},
    {"+lookup", "-lookup", IN_LookUpDown, IN_LookUpUp},
    {"+lookdown", "-lookdown", IN_LookDownDown, IN_LookDownUp},
    {"+strafe", "-strafe", IN_StrafeDown, IN_StrafeUp},
    {"+moveleft", "-moveleft", IN_MoveLeftDown, IN_MoveLeftUp},
    {"+moveright", "-moveright", IN_MoveRightDown, IN_MoveRightUp},
    {"+speed", "-speed", IN_SpeedDown, IN_SpeedUp},
    {"+attack", "-attack", IN_B0Down, IN_B0Up},
    {"+button0", "-button0", IN_B0Down, IN_B0Up},
    {"+button1", "-button1", IN_B1Down, IN_B1Up},
    {"+goggles", "-goggles", IN_B2Down, IN_B2Up},
    {"+button2", "-button2", IN_B2Down, IN_B2Up},
    {"+lean", "-lean", IN_B3Down, IN_B3Up},
    {"+button3", "-button3", IN_B3Down, IN_B3Up},
    {"+button4", "-button4", IN_B4Down, IN_B4Up},
    {"+use", "-use", IN_B5Down, IN_B5Up},
    {"+button5", "-button5", IN_B5Down, IN_B5Up},
    {"+reload", "-reload", IN_B6Down, IN_B6Up},
    {"+button6", "-button6", IN_B6Down, IN_B6Up},
    {"+altattack", "-altattack", IN_B7Down, IN_B7Up},
    {"+button7", "-button7", IN_B7Down, IN_B7Up},
    {"+button8", "-button8", IN_B8Down, IN_B8Up},
    {"+zoomin", "-zoomin", IN_B9Down, IN_B9Up},
    {"+button9", "-button9", IN_B9Down, IN_B9Up},
    {"+zoomout", "-zoomout", IN_B10Down, IN_B10Up},
    {"+button10", "-button10", IN_B10Down, IN_B10Up},
    {"+firemode", "-firemode", IN_B11Down, IN_B11Up},
    {"+button11", "-button11", IN_B11Down, IN_B11Up},
    {"+leanright", "-leanright", IN_B12Down, IN_B12Up},
    {"+button12", "-button12", IN_B12Down, IN_B12Up},
    {"+leanleft", "-leanleft", IN_B13Down, IN_B13Up},
    {"+button13", "-button13", IN_B13Down, IN_B13Up},
    {"+button14", "-button14", IN_B14Down, IN_B14Up},
    {"+mlook", "-mlook", IN_MLookDown, IN_MLookUp},
};

}  // namespace

void CL_RegisterInputCommands() {
    for (const buttonCommand_t &c : buttonCommands) {
        Cmd_AddCommand(c.down, c.press);
        Cmd_AddCommand(c.up, c.release);
    }
    Cmd_AddCommand("+autorun", IN_Autorun);
    Cmd_AddCommand("centerview", IN_CenterView);
    Cvar_Get("cl_nodelta", "0", 0);
    Cvar_Get("cl_debugMove", "0", 0);
}

// Removes the commands by the names CL_RegisterInputCommands added. The two cvars stay registered
// and clInput keeps its state.
void CL_RemoveInputCommands() {
    for (const buttonCommand_t &c : buttonCommands) {
        Cmd_DeleteCommand(c.down);
        Cmd_DeleteCommand(c.up);
    }
    Cmd_DeleteCommand("+autorun");
    Cmd_DeleteCommand("centerview");
}

// [SECTION] motion

void CL_MouseMoveEvent(int32_t dx, int32_t dy) {
    // The menus take the motion while they hold the keys, unless the user
    // interface lets keys fall through (0x10).
    if ((cls.keyCatchers & KEYCATCH_UI) && !(cls.keyCatchers & KEYCATCH_UI_FALLTHROUGH) && uivm) {
        VM_Call(uivm, UI_MOUSE_EVENT, dx, dy);
        return;
    }
    if ((cls.keyCatchers & KEYCATCH_CGAME) && cgvm) {
        VM_Call(cgvm, CG_MOUSE_EVENT, dx, dy);
        return;
    }
    // Sums saturate: motion from a replayed journal can be any number.
    auto add = [](int32_t &sum, int32_t d) {
        const int64_t v = int64_t(sum) + d;
        sum = int32_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
    };
    add(clInput.mouseDx[clInput.mouseIndex], dx);
    add(clInput.mouseDy[clInput.mouseIndex], dy);
}

void CL_JoystickEvent(int32_t axis, int32_t value) {
    if (axis < 0 || axis >= CL_JOYSTICK_AXES) {
        Com_RaiseError(ERR_DROP, "CL_JoystickEvent: bad axis %i", axis);
    }
    // An axis stores a position, not a movement. It acts on each following command until another
    // event changes it, unlike the mouse sums, which are emptied.
    clInput.joystickAxes[axis] = value;
}

// [SECTION] commands

namespace {

// Clamped before the conversion: mouse and joystick sums can be any size.
int8_t CL_ClampMove(double v) {
    // The negated test also catches NaN, which compares false and becomes -128. Other values are
    // cut to the range, so 190 becomes 127.
    return int8_t(!(v > -128) ? -128 : v > 127 ? 127 : int32_t(v));
}

bool CL_Walking() {
    // The speed button inverts the cl_run setting: with cl_run 1 holding it walks, with cl_run 0
    // letting go of it walks.
    return Cvar_IntOf("cl_run") == clInput.speed.isDown;
}

float CL_AngleFactor() {
    // The frame's length in seconds, scaled while the speed button is held. A 20 ms frame gives
    // 0.02, so a turn speed of 140 moves the view 2.8 degrees.
    return 0.001f * float(cls.frameTime) * (clInput.speed.isDown ? Cvar_ValueOf("cl_anglespeedkey") : 1.0f);
}

void CL_TurnFromKeys() {
    const float k = CL_AngleFactor();
    // With strafe held, left and right must stay unread here: reading empties them, and
    // CL_MoveFromKeys needs them for sideways movement.
    if (!clInput.strafe.isDown) {
        clInput.viewAngles[1] -= k * Cvar_ValueOf("cl_yawspeed") * CL_ButtonFraction(&clInput.right);
        clInput.viewAngles[1] += k * Cvar_ValueOf("cl_yawspeed") * CL_ButtonFraction(&clInput.left);
    }
    clInput.viewAngles[0] -= k * Cvar_ValueOf("cl_pitchspeed") * CL_ButtonFraction(&clInput.lookUp);
    clInput.viewAngles[0] += k * Cvar_ValueOf("cl_pitchspeed") * CL_ButtonFraction(&clInput.lookDown);
}

void CL_MoveFromKeys(userCommand_t *cmd) {
    int32_t speed;
    if (CL_Walking()) {
        // The numbered buttons have written their bits before this runs, so the walk state has the
        // last word on this bit.
        cmd->buttonBits |= 16;
        speed = 64;
    } else {
        cmd->buttonBits &= ~16;
        speed = 127;
    }
    float side = 0;
    if (clInput.strafe.isDown) {
        // The fraction is dropped after each step, not once at the end. At speed 127, half a
        // command gives 63.5, kept as 63; taking off a quarter (31.75) leaves 31.25, kept as 31.
        side = std::trunc(speed * CL_ButtonFraction(&clInput.right));
        side = std::trunc(side - speed * CL_ButtonFraction(&clInput.left));
    }
    side = std::trunc(side + speed * CL_ButtonFraction(&clInput.moveRight));
    side = std::trunc(side - speed * CL_ButtonFraction(&clInput.moveLeft));
    const float up = std::trunc(std::trunc(speed * CL_ButtonFraction(&clInput.up)) -
                                speed * CL_ButtonFraction(&clInput.down));
    float forward = std::trunc(std::trunc(speed * CL_ButtonFraction(&clInput.forward)) -
                               speed * CL_ButtonFraction(&clInput.back));
    // Autorun supplies full forward speed while the keys give no net forward or backward motion. A
    // backward result switches it off until it is toggled again.
    if (clInput.autorun) {
        if (forward < 0) {
            clInput.autorun = 0;
        } else if (forward == 0) {
            forward = float(speed);
        }
    }
    cmd->moveForward = CL_ClampMove(forward);
    cmd->moveRight = CL_ClampMove(side);
    cmd->moveUp = CL_ClampMove(up);
}

void CL_MoveFromMouse(userCommand_t *cmd) {
    const int i = clInput.mouseIndex;
    float mx, my;
    // The filter averages this command's motion with the previous one's, so a movement is spread
    // in two halves over two commands.
    if (Cvar_IntOf("m_filter")) {
        mx = (clInput.mouseDx[0] + clInput.mouseDx[1]) * 0.5f;
        my = (clInput.mouseDy[0] + clInput.mouseDy[1]) * 0.5f;
    } else {
        mx = float(clInput.mouseDx[i]);
        my = float(clInput.mouseDy[i]);
    }
    clInput.mouseIndex = i ^ 1;
    // The sum just read stays for the next command's filter; the other is emptied and collects the
    // events from here on.
    clInput.mouseDx[i ^ 1] = clInput.mouseDy[i ^ 1] = 0;
    // A command of no length has no mouse rate.
    const float rate = clInput.commandMsec ? std::sqrt(mx * mx + my * my) / float(clInput.commandMsec) : 0.0f;
    // Faster motion raises the factor. Motion of 3 and 4 in 10 ms is a rate of 0.5; sensitivity 5
    // and acceleration 2 then give 6, before the scale.
    const float factor =
        (Cvar_ValueOf("sensitivity") + rate * Cvar_ValueOf("cl_mouseAccel")) * clInput.sensitivityScale;
    if (Cvar_IntOf("cl_showmouserate") && rate != 0) {
        Com_PrintMessage("%f : %f\n", double(rate), double(factor));
    }
    mx *= factor;
    my *= factor;
    if (mx == 0 && my == 0) {
        return;
    }
    if (clInput.strafe.isDown) {
        cmd->moveRight = CL_ClampMove(std::trunc(cmd->moveRight + double(Cvar_ValueOf("m_side")) * mx));
    } else {
        clInput.viewAngles[1] -= Cvar_ValueOf("m_yaw") * mx;
    }
    if ((clInput.mouseLook || Cvar_IntOf("cl_freelook")) && !clInput.strafe.isDown) {
        clInput.viewAngles[0] += Cvar_ValueOf("m_pitch") * my;
    } else {
        cmd->moveForward = CL_ClampMove(std::trunc(cmd->moveForward - double(Cvar_ValueOf("m_forward")) * my));
    }
}

void CL_MoveFromJoystick(userCommand_t *cmd) {
    if (CL_Walking()) {
        cmd->buttonBits |= 16;
    }
    const float k = CL_AngleFactor();
    if (!clInput.strafe.isDown) {
        clInput.viewAngles[1] += k * Cvar_ValueOf("cl_yawspeed") * float(clInput.joystickAxes[0]);
    } else {
        cmd->moveRight = CL_ClampMove(double(cmd->moveRight) + clInput.joystickAxes[0]);
    }
    if (clInput.mouseLook) {
        clInput.viewAngles[0] += k * Cvar_ValueOf("cl_pitchspeed") * float(clInput.joystickAxes[1]);
    } else {
        cmd->moveForward = CL_ClampMove(double(cmd->moveForward) + clInput.joystickAxes[1]);
    }
    cmd->moveUp = CL_ClampMove(double(cmd->moveUp) + clInput.joystickAxes[2]);
}

int32_t CL_AngleToShort(float degrees) {
    if (!std::isfinite(degrees)) {
        return 0;
    }
    // Degrees become a 16-bit fraction of a turn: 90 gives 16384, and -90 gives -16384, masked to
    // 49152. The remainder is taken first so that a huge angle fits the integer conversion.
    return int32_t(int64_t(std::fmod(std::trunc(double(degrees) * 65536.0 / 360.0), 65536.0)) & 65535);
}

}  // namespace

userCommand_t CL_BuildUserCommand() {
    const float oldAngles[3] = {clInput.viewAngles[0], clInput.viewAngles[1], clInput.viewAngles[2]};
    CL_TurnFromKeys();
    userCommand_t cmd{};
    for (int i = 0; i < CL_NUMBERED_BUTTONS; ++i) {
        if (clInput.buttons[i].isDown || clInput.buttons[i].pressedSinceCommand) {
            cmd.buttonBits |= 1 << i;
        }
        clInput.buttons[i].pressedSinceCommand = 0;
    }
    if (Key_HeldCount() > 0 && !cls.keyCatchers) {
        cmd.buttonBits |= 1 << 8;  // any key held in the game
    }
    CL_MoveFromKeys(&cmd);
    CL_MoveFromMouse(&cmd);
    CL_MoveFromJoystick(&cmd);
    // Limits the pitch change of one command to 90 degrees, after keys, mouse and joystick have
    // all acted: going from 10 to 130 is cut to 100. Yaw has no such limit.
    if (clInput.viewAngles[0] - oldAngles[0] > 90) {
        clInput.viewAngles[0] = oldAngles[0] + 90;
    } else if (oldAngles[0] - clInput.viewAngles[0] > 90) {
        clInput.viewAngles[0] = oldAngles[0] - 90;
    }
    cmd.weaponNum = uint8_t(clInput.commandValue & 0xff);
    cmd.cmdTime = cl.serverTime;
    for (int i = 0; i < 3; ++i) {
        cmd.viewAngles[i] = CL_AngleToShort(clInput.viewAngles[i]);
    }
    const int32_t debugMove = Cvar_IntOf("cl_debugMove");
    if (debugMove == 1 || debugMove == 2) {  // the turn of this command: yaw, or pitch
        const int axis = debugMove == 1 ? 1 : 0;
        SCR_AddGraphSample(fabsf(truncf(clInput.viewAngles[axis] - oldAngles[axis])), 0);
    }
    return cmd;
}

void CL_CreateNewCommand() {
    // The frame's event time: key presses and releases carry times of the same clock.
    const int32_t now = Com_FrameTime();
    // Unsigned subtraction stays right when the clock wraps. A long stall is cut, so a gap of 1000
    // ms counts as a command of 200.
    const uint32_t gap = uint32_t(now) - uint32_t(clInput.lastCommandFrameTime);
    clInput.commandMsec = gap > 200 ? 200 : int32_t(gap);
    clInput.lastCommandFrameTime = now;
    clInput.commandFrameTime = uint32_t(now);
    // Raised before the store, so commandNumber names the newest entry. The mask picks the ring
    // slot, which needs CL_COMMAND_BACKUP to be a power of two.
    ++cl.commandNumber;
    cl.commands[cl.commandNumber & (CL_COMMAND_BACKUP - 1)] = CL_BuildUserCommand();
}

int32_t CL_UserCommandKey() {
    // Mixes connection values that change as server messages and commands arrive, so the key has
    // to be computed from the same state as the command it goes with.
    return clc.checksumFeed ^ clc.serverMessageSequence ^
           Com_StringHash(clc.serverCommands[clc.serverCommandSequence & (CL_MAX_RELIABLE_COMMANDS - 1)], 32);
}
