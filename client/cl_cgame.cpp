// The client-game module host: loading and unloading "zezudi_vaduv", its
// exports, the clock kept in step with the server's snapshots, and the
// snapshots, server commands, configstrings and user commands the module
// reads. Its system calls are answered in cl_cgame_traps.cpp.
//
// [SECTION] module life cycle
// [SECTION] level entry
// [SECTION] clock
// [SECTION] snapshots, commands and configstrings
// [SECTION] voice chat
#include "client/cl_local.h"

#include "skeletal/vesk_public.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/events.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/str.h"
#include "vm/vm.h"
#include "core/zone.h"
#include "effects/fx_export.h"
#include "renderer/image/tr_image.h"
#include "sound/snd_public.h"
#include "sys/sys.h"
#include "sys/sys_net.h"
#include "sys/sys_voice.h"
#include "world/cm_automap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Server times come from the server or a demo file: sums and differences of
// them are taken in 64 bits and held within the 32-bit clock.
int32_t CL_SaturateTime(int64_t time) {
    return time < INT32_MIN ? INT32_MIN : time > INT32_MAX ? INT32_MAX : int32_t(time);
}

// Empties the module record on every way out of an unload, so a module that
// raises an error in its shutdown export is still gone afterwards.
struct moduleRelease_t {
    vm_t *vm;
    ~moduleRelease_t() {
        if (vm) {
            VM_Release(vm);
        }
    }
};

}  // namespace

// [SECTION] module life cycle

void CL_InitCGame() {
    if (cgvm) {
        CL_UnloadCGame(1);  // a module left over from the last level starts afresh
    }
    const int32_t start = Sys_ClockMilliseconds(0);  // 1
    Con_Close();
    Com_sprintf(cl.mapName, sizeof cl.mapName, "maps/%s.bsp", Info_ValueForKey(CL_Configstring(0), "mapname"));  // 2
    // 3: a pure server's client runs only the compiled bytecode its archives hold.
    const vmLoadMode_t mode = cl.pureServer ? VM_LOAD_COMPILED : VM_LoadModeFromCvar(Cvar_IntOf("vm_cgame"));
    cgvm = VM_Create("zezudi_vaduv", CL_DispatchCGameTrap, mode, "vm_cgame_hunk");  // 4
    if (!cgvm) {
        Com_RaiseError(ERR_DROP, "VM_Create on cgame failed");
    }
    cls.state = CA_LOADING;  // 5
    VM_Call(cgvm, CG_INIT, clc.serverMessageSequence, clc.lastExecutedServerCommand, cl.clientNum);
    cls.state = CA_PRIMED;
    Com_PrintMessage("CL_InitCGame: %5.2f seconds\n", double(Sys_ClockMilliseconds(0) - start) / 1000.0);  // 6
    if (CL_RendererBound() && re.FinishRegistration) {  // 7
        re.FinishRegistration();
    }
    if (!Sys_IsLowMemorySystem()) {  // 8
        Com_TouchMemory();
    }
    Con_ClearNotify();  // 9
}

void CL_UnloadCGame(int32_t keepAutomap) {
    cls.keyCatchers &= ~KEYCATCH_CGAME;
    cls.cgameStarted = 0;
    if (!cgvm) {
        return;
    }
    moduleRelease_t release{cgvm};
    vm_t *vm = cgvm;
    cgvm = nullptr;  // an error in the shutdown export must not call it again
    cl.sharedBuffer = 0;
    VM_Call(vm, CG_SHUTDOWN);
    FX_ModuleGone();  // nothing may keep reading the module's view or reference records
    V2API_FreeModuleModels(VESK_MODULE_CGAME);
    if (!keepAutomap) {
        CM_FreeAutomap();
    }
    // The random-mission decoration is freed here once that system exists.
}

int32_t CL_ForwardCommandToCGame() {
    if (!cgvm) {
        return 0;
    }
    return int32_t(VM_Call(cgvm, CG_CONSOLE_COMMAND));
}

void CL_DrawCGameFrame(int32_t stereoView) {
    if (!cgvm) {
        return;
    }
    V2API_SetClockTime(cl.serverTime, 1);
    VM_Call(cgvm, CG_DRAW_ACTIVE_FRAME, cl.serverTime, stereoView, clc.demoPlaying);
    VM_SetDebugLevel(0);
}

// [SECTION] level entry

void CL_EnterLevel() {
    if (clc.downloadRestart) {  // 1: new archives arrived; the server sends a new game state
        clc.downloadRestart = 0;
        FS_Reload(clc.checksumFeed);
        CL_QueueReliableCommand("donedl");
        return;
    }
    cls.state = CA_LOADING;  // 2
    Com_EventLoop();
    if (cls.state != CA_LOADING) {
        return;
    }
    Cvar_SetForced("r_uiFullScreen", "0");  // 3
    CL_ReleaseLevelMemory();
    cls.cgameStarted = 1;  // 4
    CL_InitCGame();
    CL_QueuePureChecksums();  // 5
    CL_QueueRmgCheck();
    for (int i = 0; i < 3; ++i) {  // 6
        CL_SendPacket();
    }
}

// [SECTION] clock

namespace {

// The first snapshot the server counts as in the game: the client enters it.
void CL_FirstActiveSnapshot() {
    if (CL_RendererBound() && R_Registered()) {
        RE_RegisterImages_LevelLoadEnd();  // the renderer's end-of-level-load step
    }
    SND_RegisterAudio_LevelLoadEnd();  // sounds the new level did not use, then its music
    S_RestartMusicTrack();
    cls.state = CA_ACTIVE;
    cl.serverTimeDelta = CL_SaturateTime(int64_t(cl.snapshot.serverTime) - cls.realTime);
    cl.oldServerTime = cl.snapshot.serverTime;
    clc.timeDemoBaseTime = cl.snapshot.serverTime;
    if (Cvar_TextOf("activeAction")[0]) {
        Cbuf_AddText(Cvar_TextOf("activeAction"));
        Cvar_SetForced("activeAction", "");
    }
}

}  // namespace

void CL_SetCGameTime() {
    if (cls.state != CA_ACTIVE) {  // 1
        if (cls.state != CA_PRIMED) {
            return;
        }
        if (clc.demoPlaying) {
            if (!clc.firstDemoFrameSkipped) {
                clc.firstDemoFrameSkipped = 1;
                return;
            }
            CL_ReadDemoMessage();
        }
        if (cl.newSnapshots) {
            cl.newSnapshots = 0;
            if (!(cl.snapshot.snapshotFlags & CG_SNAPFLAG_NOT_ACTIVE)) {
                CL_FirstActiveSnapshot();
            }
        }
        if (cls.state != CA_ACTIVE) {
            return;
        }
    }
    if (!cl.snapshot.valid) {  // 2
        Com_RaiseError(ERR_DROP, "CL_SetCGameTime: !cl.snap.valid");
    }
    if (Cvar_IntOf("sv_paused") && Cvar_IntOf("cl_paused") && Cvar_IntOf("sv_running")) {  // 3
        return;
    }
    if (cl.snapshot.serverTime < cl.oldFrameServerTime) {  // 4
        Com_RaiseError(ERR_DROP, "cl.snap.serverTime < cl.oldFrameServerTime");
    }
    cl.oldFrameServerTime = cl.snapshot.serverTime;
    if (!clc.demoPlaying || !Cvar_IntOf("cl_freezeDemo")) {  // 5
        int32_t nudge = Cvar_IntOf("cl_timeNudge");
        nudge = nudge < -30 ? -30 : nudge > 30 ? 30 : nudge;
        cl.serverTime = CL_SaturateTime(int64_t(cls.realTime) + cl.serverTimeDelta - nudge);
        if (cl.serverTime < cl.oldServerTime) {
            cl.serverTime = cl.oldServerTime;
        }
        cl.oldServerTime = cl.serverTime;
        if (int64_t(cls.realTime) + cl.serverTimeDelta >= int64_t(cl.snapshot.serverTime) - 5) {
            cl.extrapolatedSnapshot = 1;
        }
    }
    if (cl.newSnapshots) {  // 6
        CL_UpdateServerTimeDelta();
    }
    if (!clc.demoPlaying) {  // 7
        return;
    }
    if (Cvar_IntOf("timedemo")) {
        if (!clc.timeDemoStart) {
            clc.timeDemoStart = Sys_ClockMilliseconds(0);
        }
        clc.timeDemoFrames++;
        cl.serverTime = CL_SaturateTime(int64_t(clc.timeDemoBaseTime) + int64_t(clc.timeDemoFrames) * 50);
    }
    // The demo's messages are read while the server time is at or past the
    // current snapshot's; the end of the file leaves state 8.
    while (cl.serverTime >= cl.snapshot.serverTime) {
        CL_ReadDemoMessage();
        if (cls.state != CA_ACTIVE) {
            return;
        }
    }
}

void CL_UpdateServerTimeDelta() {
    cl.newSnapshots = 0;  // 1
    if (clc.demoPlaying) {
        return;
    }
    const int32_t newDelta = CL_SaturateTime(int64_t(cl.snapshot.serverTime) - cls.realTime);  // 2
    const int64_t gap = int64_t(newDelta) - cl.serverTimeDelta;
    const bool show = Cvar_IntOf("cl_showTimeDelta") != 0;
    if (gap > 500 || gap < -500) {  // 3
        cl.serverTimeDelta = newDelta;
        cl.oldServerTime = cl.snapshot.serverTime;
        cl.serverTime = cl.snapshot.serverTime;
        if (show) {
            Com_PrintMessage("<RESET> ");
        }
    } else if (gap > 100 || gap < -100) {  // 4: the halved sum rounds toward minus infinity
        cl.serverTimeDelta = int32_t((int64_t(newDelta) + cl.serverTimeDelta) >> 1);
        if (show) {
            Com_PrintMessage("<FAST> ");
        }
    } else {  // 5
        const float timescale = Cvar_ValueOf("timescale");
        if (timescale == 0.0f || timescale == 1.0f) {
            if (cl.extrapolatedSnapshot) {
                cl.extrapolatedSnapshot = 0;
                cl.serverTimeDelta = CL_SaturateTime(int64_t(cl.serverTimeDelta) - 2);
            } else {
                cl.serverTimeDelta = CL_SaturateTime(int64_t(cl.serverTimeDelta) + 1);
            }
        }
    }
    if (show) {  // 6
        Com_PrintMessage("%i ", cl.serverTimeDelta);
    }
}

// [SECTION] snapshots, commands and configstrings

int CL_GetSnapshot(int32_t n, cgSnapshot_t *out) {
    if (n > cl.snapshot.messageNum) {  // 1
        Com_RaiseError(ERR_DROP, "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
    }
    if (int64_t(cl.snapshot.messageNum) - n >= CL_PACKET_BACKUP) {  // 2
        return 0;
    }
    const clientSnapshot_t &frame = cl.snapshots[n & (CL_PACKET_BACKUP - 1)];
    if (!frame.valid || int64_t(cl.parseEntitiesNum) - frame.parseEntitiesNum >= CL_MAX_PARSE_ENTITIES) {
        return 0;
    }
    out->snapshotFlags = frame.snapshotFlags;  // 3
    out->ping = frame.ping;
    out->serverTime = frame.serverTime;
    memcpy(out->areaBits, frame.areaBits, sizeof out->areaBits);
    out->playerState = frame.playerState;
    out->commandSequence = frame.commandSequence;
    int32_t count = frame.entityCount;  // 4
    if (count > CL_SNAPSHOT_ENTITIES) {
        Com_DevPrint("CL_GetSnapshot: truncated %i entities to %i\n", count, CL_SNAPSHOT_ENTITIES);
        count = CL_SNAPSHOT_ENTITIES;
    }
    out->entityCount = count;
    for (int32_t i = 0; i < count; ++i) {
        out->entityStates[i] = cl.parseEntities[(frame.parseEntitiesNum + i) & (CL_MAX_PARSE_ENTITIES - 1)];
    }
    return 1;
}

void CL_ApplyConfigstringChange() {
    const int32_t index = atoi(Cmd_Arg(1));  // 1
    if (index < 0 || index >= CL_MAX_CONFIGSTRINGS) {
        Com_RaiseError(ERR_DROP, "configstring > MAX_CONFIGSTRINGS");
    }
    static char text[BIG_INFO_STRING];
    Util_strncpyz(text, Cmd_ArgsJoinedFrom(2), sizeof text);
    if (!strcmp(CL_Configstring(index), text)) {  // 2
        return;
    }
    static gameStateBlock_t old;  // 3
    old = cl.gameState;
    cl.gameState = gameStateBlock_t{};
    cl.gameState.textUsed = 1;
    for (int32_t i = 0; i < CL_MAX_CONFIGSTRINGS; ++i) {
        const char *entry = i == index ? text : old.textData + old.textOffsets[i];
        if (entry[0]) {
            CL_AppendConfigstring(&cl.gameState, i, entry);
        }
    }
    if (index == 1) {  // 4
        CL_SystemInfoChanged();
    }
}

int CL_GetServerCommand(int32_t n) {
    if (n <= int64_t(clc.serverCommandSequence) - CL_MAX_RELIABLE_COMMANDS) {  // 1
        if (clc.demoPlaying) {
            return 0;
        }
        Com_RaiseError(ERR_DROP, "CL_GetServerCommand: a reliable command was cycled out");
    }
    if (n > clc.serverCommandSequence) {
        Com_RaiseError(ERR_DROP, "CL_GetServerCommand: requested a command not received");
    }
    clc.lastExecutedServerCommand = n;  // 2
    const char *text = clc.serverCommands[n & (CL_MAX_RELIABLE_COMMANDS - 1)];
    Com_DevPrint("serverCommand: %i : %s\n", n, text);
    Cmd_SplitLine(text);

    for (;;) {  // 3: "bcs2" goes round once more as the "cs" it completes
        const char *word = Cmd_Arg(0);
        if (!strcmp(word, "disconnect")) {
            Com_RaiseError(ERR_DISCONNECT, "Server disconnected: %s\n", Cmd_Arg(1));
        }
        char *big = cl.bigConfigString;
        const int32_t room = int32_t(sizeof cl.bigConfigString) - 1;
        if (!strcmp(word, "bcs0")) {
            Com_sprintf(big, int(sizeof cl.bigConfigString), "cs %s \"%s", Cmd_Arg(1), Cmd_Arg(2));
            return 0;
        }
        if (!strcmp(word, "bcs1")) {
            if (int32_t(strlen(Cmd_Arg(2)) + strlen(big)) > room) {
                Com_RaiseError(ERR_DROP, "bcs exceeded BIG_INFO_STRING");
            }
            Util_strcat(big, int(sizeof cl.bigConfigString), Cmd_Arg(2));
            return 0;
        }
        if (!strcmp(word, "bcs2")) {
            if (int32_t(strlen(Cmd_Arg(2)) + strlen(big)) + 1 > room) {
                Com_RaiseError(ERR_DROP, "bcs exceeded BIG_INFO_STRING");
            }
            Util_strcat(big, int(sizeof cl.bigConfigString), Cmd_Arg(2));
            Util_strcat(big, int(sizeof cl.bigConfigString), "\"");
            text = big;
            Cmd_SplitLine(text);
            continue;
        }
        if (!strcmp(word, "cs")) {
            CL_ApplyConfigstringChange();
            Cmd_SplitLine(text);  // the change may have tokenised other text
            return 1;
        }
        if (!strcmp(word, "map_restart")) {
            Con_ClearNotify();
            memset(cl.commands, 0, sizeof cl.commands);
            return 1;
        }
        if (!strcmp(word, "clientLevelShot")) {
            if (!Cvar_IntOf("sv_running")) {
                return 0;
            }
            Con_Close();
            Cbuf_AddText("wait ; wait ; wait ; wait ; screenshot levelshot\n");
            return 1;
        }
        return 1;
    }
}

int CL_GetUserCmd(int32_t n, userCommand_t *out) {
    if (n > cl.commandNumber) {
        Com_RaiseError(ERR_DROP, "CL_GetUserCmd: %i >= %i", n, cl.commandNumber);
    }
    if (int64_t(cl.commandNumber) - n >= CL_COMMAND_BACKUP) {
        return 0;
    }
    *out = cl.commands[n & (CL_COMMAND_BACKUP - 1)];
    return 1;
}

int CL_GetParseEntityState(int32_t n, netEntityState_t *out) {
    if (n >= cl.parseEntitiesNum) {
        Com_RaiseError(ERR_DROP, "CL_GetParseEntityState: %i >= %i", n, cl.parseEntitiesNum);
    }
    if (int64_t(cl.parseEntitiesNum) - n >= CL_MAX_PARSE_ENTITIES) {
        return 0;
    }
    *out = cl.parseEntities[n & (CL_MAX_PARSE_ENTITIES - 1)];
    return 1;
}

// [SECTION] voice chat

void CL_JoinVoiceChannel(int32_t kind, int32_t all) {
    if (!(Cvar_IntOf("rw_initialized") & 2) || !cl.voice.port) {  // 1
        return;
    }
    char address[64];  // 2
    const uint32_t port = uint32_t(cl.voice.port);
    if (NET_IsLoopbackAddress(clc.serverAddress)) {
        Com_sprintf(address, sizeof address, "127.0.0.1:%u", port);
    } else {
        const uint8_t *ip = clc.serverAddress.ip;
        Com_sprintf(address, sizeof address, "%i.%i.%i.%i:%u", ip[0], ip[1], ip[2], ip[3], port);
    }
    const int32_t channel = !all && kind == 1 ? 1 : !all && kind == 2 ? 2 : 3;  // 3
    if (clc.voiceChannel == channel) {
        return;
    }
    RW_JoinChannel(address, cl.voice.channels[channel - 1], cl.voice.passwords[channel - 1]);
    clc.voiceChannel = channel;
}
