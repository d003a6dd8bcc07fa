// Elementary actions: one input record per bot client, filled by the game
// module's action calls and handed back once per think.
//
// A client number outside 0..maxclients-1 (or any call while the records do
// not exist) does nothing.
#include "server/botlib/botlib_local.h"

#include "core/str.h"

#include <cstring>

namespace {

// Gathers what each bot wants to do into one record per client. BotAct_Setup allocates the
// records, the action calls write into them, BotAct_GetInput copies one out, and BotAct_ResetInput
// prepares it for the next think. Action flags pile up by OR until that reset, while weapon,
// direction, speed and view angles keep the last value written. Text commands bypass the records
// and go straight to the engine.
botInput_t *botinputs;
int botinputCount;

// The gate for all access to the records. It checks against the number allocated, which can be
// lower than maxclients, and the pointer it returns is good until BotAct_Shutdown.
botInput_t *Input(int client) {
    if (!botinputs || client < 0 || client >= botinputCount) {
        return nullptr;
    }
    return &botinputs[client];
}

void SetFlags(int client, int mask) {
    if (botInput_t *bi = Input(client)) {
        bi->actionflags |= mask;
    }
}

// Sends a text command for the client (numbers outside 0..maxclients-1 send nothing).
void Command(int client, const char *text) {
    // Tested against maxclients and not against the record array, so a command goes out even while
    // no records exist.
    if (client < 0 || client >= botlibglobals.maxclients) {
        return;
    }
    botimport.BotClientCommand(client, text);
}

void BotAct_ClientCommand(int client, const char *command) {
    Command(client, command ? command : "");
}

void BotAct_Say(int client, const char *text) {
    // A null text is replaced because printf-style formatting has no defined result for a null
    // string argument.
    Command(client, Util_TempFormat("say %s", text ? text : ""));
}

void BotAct_SayTeam(int client, const char *text) {
    Command(client, Util_TempFormat("say_team %s", text ? text : ""));
}

void BotAct_SetActionFlags(int client, int mask) {
    SetFlags(client, mask);
}

void BotAct_Gesture(int client) { SetFlags(client, ACTION_GESTURE); }
void BotAct_Talk(int client) { SetFlags(client, ACTION_TALK); }
void BotAct_Attack(int client) { SetFlags(client, ACTION_ATTACK); }
void BotAct_Use(int client) { SetFlags(client, ACTION_USE); }
void BotAct_Respawn(int client) { SetFlags(client, ACTION_RESPAWN); }
void BotAct_MoveUp(int client) { SetFlags(client, ACTION_MOVEUP); }
void BotAct_MoveDown(int client) { SetFlags(client, ACTION_MOVEDOWN); }
void BotAct_MoveForward(int client) { SetFlags(client, ACTION_MOVEFORWARD); }
void BotAct_MoveBack(int client) { SetFlags(client, ACTION_MOVEBACK); }
void BotAct_MoveLeft(int client) { SetFlags(client, ACTION_MOVELEFT); }
void BotAct_MoveRight(int client) { SetFlags(client, ACTION_MOVERIGHT); }
void BotAct_Crouch(int client) { SetFlags(client, ACTION_CROUCH); }
void BotAct_ActionBit21(int client) { SetFlags(client, ACTION_BIT21); }
void BotAct_ActionBit20(int client) { SetFlags(client, ACTION_BIT20); }

void BotAct_SelectWeapon(int client, int weapon) {
    if (botInput_t *bi = Input(client)) {
        bi->weapon = weapon;
    }
}

// A crouching bot, or one that jumped in the previous think (the reset left
// the crouch bit for it), cannot jump: the bit is cleared instead.
void JumpRule(int client, int bit) {
    if (botInput_t *bi = Input(client)) {
        // Sees only a crouch bit that is already set, so the order of calls within a think
        // matters: crouch then jump drops the jump, jump then crouch leaves both bits.
        if (bi->actionflags & ACTION_CROUCH) {
            // Also takes back a jump asked for earlier in the same think.
            bi->actionflags &= ~bit;
        } else {
            bi->actionflags |= bit;
        }
    }
}

void BotAct_Jump(int client) { JumpRule(client, ACTION_JUMP); }
void BotAct_DelayedJump(int client) { JumpRule(client, ACTION_DELAYEDJUMP); }

void BotAct_MoveDirection(int client, const float *dir, float speed) {
    botInput_t *bi = Input(client);
    if (!bi) {
        return;
    }
    // A null direction keeps the previous one, yet the speed below is still updated.
    if (dir) {
        memcpy(bi->dir, dir, sizeof bi->dir);
    }
    // Limits the speed on both sides; negative values within the range pass unchanged.
    if (speed > BOT_MAX_SPEED) {
        speed = BOT_MAX_SPEED;
    } else if (speed < -BOT_MAX_SPEED) {
        speed = -BOT_MAX_SPEED;
    }
    bi->speed = speed;
}

void BotAct_SetViewAngles(int client, const float *angles) {
    botInput_t *bi = Input(client);
    if (bi && angles) {
        memcpy(bi->viewangles, angles, sizeof bi->viewangles);
    }
}

// Does nothing, but gives the export table a function to call.
void BotAct_EndFrame(int, float) {}

void BotAct_GetInput(int client, float thinktime, botInput_t *input) {
    botInput_t *bi = Input(client);
    if (!bi) {
        return;
    }
    // Stored before the copy so that the caller's record carries it. Nothing is cleared here: a
    // second call returns the same actions until BotAct_ResetInput runs.
    bi->thinktime = thinktime;
    if (input) {
        memcpy(input, bi, sizeof(botInput_t));
    }
}

void BotAct_ResetInput(int client) {
    botInput_t *bi = Input(client);
    if (!bi) {
        return;
    }
    // Must be read before the flags are overwritten below. Weapon and view angles are not reset,
    // so they carry over into the next think.
    const int jumped = bi->actionflags & ACTION_JUMP;
    bi->thinktime = 0;
    memset(bi->dir, 0, sizeof bi->dir);
    bi->speed = 0;
    // The crouch bit left here makes JumpRule refuse the next jump. With a jump asked for in every
    // think, the first jumps, the second is refused and its reset leaves 0, and the third jumps
    // again.
    bi->actionflags = jumped ? ACTION_CROUCH : 0;
}

}  // namespace

// This function and the five text commands after it have external linkage and are not put into the
// table by BotAct_FillExports.
void BotAct_Walk(int client) {
    SetFlags(client, ACTION_WALK);
}

void BotAct_Tell(int client, int target, const char *text) {
    // For target 3 and text "hi" the command is "tell 3, hi".
    Command(client, Util_TempFormat("tell %d, %s", target, text ? text : ""));
}

void BotAct_UseItem(int client, const char *item) {
    Command(client, Util_TempFormat("use %s", item ? item : ""));
}

void BotAct_DropItem(int client, const char *item) {
    Command(client, Util_TempFormat("drop %s", item ? item : ""));
}

void BotAct_UseInventory(int client, const char *item) {
    Command(client, Util_TempFormat("invuse %s", item ? item : ""));
}

void BotAct_DropInventory(int client, const char *item) {
    Command(client, Util_TempFormat("invdrop %s", item ? item : ""));
}

int BotAct_Setup() {
    BotAct_Shutdown();  // a set-up again while set up starts from fresh records
    // The records are a few kilobytes for any real server; a wild "maxclients"
    // gets records for the first MAX_BOT_INPUTS clients only.
    constexpr int MAX_BOT_INPUTS = 4096;
    const int count = botlibglobals.maxclients < MAX_BOT_INPUTS ? botlibglobals.maxclients : MAX_BOT_INPUTS;
    // A maxclients of zero or less allocates nothing, which leaves the record calls without
    // effect.
    if (count > 0) {
        botinputs = static_cast<botInput_t *>(botimport.GetMemory(int(sizeof(botInput_t)) * count));
        // The count stays 0 if the allocation gives null, so Input refuses every client.
        botinputCount = botinputs ? count : 0;
    }
    return BLERR_NOERROR;
}

void BotAct_Shutdown() {
    if (botinputs) {
        botimport.FreeMemory(botinputs);
    }
    // Pointer and count are cleared together, so later action calls find no record and a second
    // shutdown frees nothing.
    botinputs = nullptr;
    botinputCount = 0;
}

// Only stores addresses, so it can run before BotAct_Setup; the record functions do nothing until
// the records exist.
void BotAct_FillExports(botlibActionExports_t *ea) {
    ea->BotAct_ClientCommand = BotAct_ClientCommand;
    ea->BotAct_Say = BotAct_Say;
    ea->BotAct_SayTeam = BotAct_SayTeam;
    ea->BotAct_SetActionFlags = BotAct_SetActionFlags;
    ea->BotAct_Gesture = BotAct_Gesture;
    ea->BotAct_Talk = BotAct_Talk;
    ea->BotAct_Attack = BotAct_Attack;
    ea->BotAct_Use = BotAct_Use;
    ea->BotAct_Respawn = BotAct_Respawn;
    ea->BotAct_MoveUp = BotAct_MoveUp;
    ea->BotAct_MoveDown = BotAct_MoveDown;
    ea->BotAct_MoveForward = BotAct_MoveForward;
    ea->BotAct_MoveBack = BotAct_MoveBack;
    ea->BotAct_MoveLeft = BotAct_MoveLeft;
    ea->BotAct_MoveRight = BotAct_MoveRight;
    ea->BotAct_Crouch = BotAct_Crouch;
    ea->BotAct_ActionBit21 = BotAct_ActionBit21;
    ea->BotAct_ActionBit20 = BotAct_ActionBit20;
    ea->BotAct_SelectWeapon = BotAct_SelectWeapon;
    ea->BotAct_Jump = BotAct_Jump;
    ea->BotAct_DelayedJump = BotAct_DelayedJump;
    ea->BotAct_MoveDirection = BotAct_MoveDirection;
    ea->BotAct_SetViewAngles = BotAct_SetViewAngles;
    ea->BotAct_EndFrame = BotAct_EndFrame;
    ea->BotAct_GetInput = BotAct_GetInput;
    ea->BotAct_ResetInput = BotAct_ResetInput;
}
