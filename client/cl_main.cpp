// The client's life cycle: start-up with its settings and commands, the
// renderer binding, subsystem start and stop, the frame and the shutdown.
#include "client/cl_local.h"

#include "client/cl_cin.h"
#include "client/cl_servers.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "modules/ui_shared.h"
#include "sound/snd_public.h"
#include "sys/sys.h"
#include "sys/sys_input.h"
#include "world/cm_public.h"

#include <cstdlib>
#include <cstring>

// Runs the client from start-up to shutdown. CL_StartClient resets the shared state, registers
// cvars and commands, copies the renderer's function table into re and sets cl_running, which
// CL_StartSubsystems and CL_RunFrame test before doing any work. CL_StartSubsystems then brings up
// renderer media, sound and UI behind flags in cls, so a teardown that clears those flags can be
// followed by another call. CL_RunFrame advances the clock before the timeout check, sending,
// drawing and sound that follow it. Modules are unloaded before the renderer in each teardown
// path.
clientHost_t cls;
clientLink_t clc;
clientState_t cl;
rendererExports_t re;
scratchBlock_t clientScratch;
vm_t *cgvm;
vm_t *uivm;

namespace {

// Set while CL_Shutdown works, so a second call made from inside one of its steps returns at once
// instead of releasing everything again.
bool shutdownRunning;
bool versionCheckAsked;  // once per program run

// [SECTION] settings

struct clientCvar_t {
    const char *name;
    const char *defaultText;
    int32_t flags;
};

constexpr int32_t ARCHIVE = CVAR_ARCHIVE;
constexpr int32_t TEMP = CVAR_TEMP;

const clientCvar_t clientCvars[] = {
    {"cl_noprint", "0", 0},
    {"cl_motd", "1", 0},
    {"cl_timeout", "200", 0},
    {"cl_timeNudge", "0", TEMP},
    {"cl_shownet", "0", TEMP},
    {"cl_showSend", "0", TEMP},
    {"cl_showTimeDelta", "0", TEMP},
    {"cl_freezeDemo", "0", TEMP},
    {"rconPassword", "", TEMP},
    {"activeAction", "", TEMP},
    {"timedemo", "0", 0},
    {"cl_avidemo", "0", 0},
    {"cl_forceavidemo", "0", 0},
    {"rconAddress", "", 0},
    {"cl_yawspeed", "140", ARCHIVE},
    {"cl_pitchspeed", "140", ARCHIVE},
    {"cl_anglespeedkey", "1.5", 0},
    {"cl_maxpackets", "30", ARCHIVE},
    {"cl_packetdup", "1", ARCHIVE},
    {"cl_run", "1", ARCHIVE},
    {"sensitivity", "5", ARCHIVE},
    {"cl_mouseAccel", "0", ARCHIVE},
    {"cl_freelook", "1", ARCHIVE},
    {"cl_showmouserate", "0", 0},
    {"cl_allowDownload", "0", ARCHIVE},
    {"cl_downloadName", "", TEMP},
    {"cl_downloadSize", "0", TEMP},
    {"cl_downloadCount", "0", TEMP},
    {"cl_downloadTime", "0", TEMP},
    {"cl_conXOffset", "0", 0},
    {"r_inGameVideo", "1", ARCHIVE},
    {"cl_serverStatusResendTime", "750", 0},
    {"cg_autoswitch", "1", ARCHIVE},
    {"m_pitch", "0.022", ARCHIVE},
    {"m_yaw", "0.022", ARCHIVE},
    {"m_forward", "0.25", ARCHIVE},
    {"m_side", "0.25", ARCHIVE},
    {"m_filter", "0", ARCHIVE},
    {"m_side", "0.25", ARCHIVE},
    {"m_filter", "0", ARCHIVE},
    {"cl_motdString", "", CVAR_ROM},
    {"cl_maxPing", "800", ARCHIVE},
    {"name", "UnnamedPlayer", ARCHIVE | CVAR_USERINFO},
    {"rate", "2500", ARCHIVE | CVAR_USERINFO},
    {nullptr, nullptr, 0},  // "snaps", with its range, in place
    {"identity", "corvenmarsh", ARCHIVE | CVAR_USERINFO},
    {"teamtask", "0", CVAR_USERINFO},
    {"password", "", CVAR_USERINFO},
    {"cg_predictItems", "1", ARCHIVE | CVAR_USERINFO},
};

void CL_RegisterCvars() {
    for (const clientCvar_t &c : clientCvars) {
        // clientCvar_t has no fields for limits, so the null-named row stands for the one cvar
        // registered with a range: default 20, limits 10 to 40.
        if (!c.name) {
            Cvar_Get("snaps", "20", ARCHIVE | CVAR_USERINFO | CVAR_RANGE, 10.0f, 40.0f);
            continue;
        }
        Cvar_Get(c.name, c.defaultText, c.flags);
    }
}

// [SECTION] console commands of the client's own

void CL_Configstrings_f() {
    if (cls.state != CA_ACTIVE) {
        Com_PrintMessage("Not connected to a server.\n");
        return;
    }
    for (int i = 0; i < CL_MAX_CONFIGSTRINGS; ++i) {
        const int32_t offset = cl.gameState.textOffsets[i];
        // Offset 0 counts as unset and an empty string is skipped too, so the printed indices can
        // have gaps.
        if (offset && cl.gameState.textData[offset]) {
            Com_PrintMessage("%4i: %s\n", i, cl.gameState.textData + offset);
        }
    }
}

void CL_Clientinfo_f() {
    Com_PrintMessage("--------- Client Information ---------\n");
    Com_PrintMessage("state: %i\n", cls.state);
    Com_PrintMessage("Server: %s\n", cls.serverName);
    Com_PrintMessage("User info settings:\n");
    Info_PrintPairs(Cvar_FlagInfoString(CVAR_USERINFO));
    Com_PrintMessage("--------------------------------------\n");
}

// With a name and a value it sets the variable, joining all later arguments with single spaces;
// with a name alone it prints the current value; with no argument it does nothing.
void CL_Setenv_f() {
    const int32_t argc = Cmd_ArgCount();
    if (argc >= 3) {
        char value[MAX_STRING_CHARS] = "";
        for (int32_t i = 2; i < argc; ++i) {
            Util_strcat(value, sizeof value, Cmd_Arg(unsigned(i)));
            if (i + 1 < argc) {
                Util_strcat(value, sizeof value, " ");
            }
        }
        // The whole setting ("NAME=value") stays within 1023 characters.
        const int room = MAX_STRING_CHARS - 1 - int(strlen(Cmd_Arg(1))) - 1;
        // A four-letter name leaves 1023 - 4 - 1 = 1018 characters for the value, the last 1 being
        // the equals sign. A name of 1023 characters or more makes room negative, and nothing is
        // set.
        if (room < 0) {
            return;
        }
        if (int(strlen(value)) > room) {
            value[room] = '\0';
        }
        // The final 1 replaces a value that already exists. setenv copies both strings, so the
        // local buffer may go out of scope.
        setenv(Cmd_Arg(1), value, 1);
    } else if (argc == 2) {
        const char *value = getenv(Cmd_Arg(1));
        if (value) {
            Com_PrintMessage("%s=%s\n", Cmd_Arg(1), value);
        } else {
            Com_PrintMessage("%s undefined\n", Cmd_Arg(1));
        }
    }
}

void CL_OpenedPakList_f() {
    Com_PrintMessage("Opened DZK Names: %s\n", FS_LoadedPakList());
}

void CL_ReferencedPakList_f() {
    Com_PrintMessage("Referenced DZK Names: %s\n", FS_ReferencedPakList());
}

// "model" and "skin": set the cvar of the same name, or show it.
void CL_ShowOrSetNamedCvar(const char *name) {
    if (Cmd_ArgCount() >= 2) {
        Cvar_Set2(name, Cmd_Arg(1), false);
        return;
    }
    char text[256];
    Cvar_CopyTextOf(name, text, sizeof text);
    Com_PrintMessage("%s is set to %s\n", name, text);
}

void CL_Model_f() {
    CL_ShowOrSetNamedCvar("model");
}

void CL_Skin_f() {
    CL_ShowOrSetNamedCvar("skin");
}

void CL_SndRestart_f() {
    S_RestartSound();  // the client-game module is not told
}

// Frees the level's memory: with a local server its level data stays.
void CL_ReleaseHunk() {
    // Both callers have already unloaded the modules, shut the renderer down and cleared the
    // started flags, and both call CL_StartSubsystems afterwards to load everything again.
    if (!Cvar_IntOf("sv_running")) {
        CM_ClearAllMaps();
        Hunk_Clear();
    } else {
        Hunk_ResetToMark();
    }
}

// soundStarted is left out on purpose of the sequence: a level change or renderer restart repeats
// only the sound registration. CL_Shutdown clears it separately, after S_ShutdownSoundSystem.
void CL_ClearStartedFlags() {
    cls.rendererStarted = 0;
    cls.soundRegistered = 0;
    cls.uiStarted = 0;
    cls.cgameStarted = 0;
}

// Handed to the input layer as a hook, so each call gives the current value and not a copy taken
// at start-up.
int32_t CL_KeyCatchers() {
    return cls.keyCatchers;
}

// The input devices live with the window: they start when it opens and stop
// before it closes.
void CL_StartInput() {
    IN_InstallSystemHooks();
    sysLayerHooks.keyCatchers = CL_KeyCatchers;
    IN_Startup();
}

void CL_StopInput() {
    // The teardown is itself reached through a hook, so it is called before the hooks are removed.
    // A null hook is skipped.
    if (sysLayerHooks.inputTeardown) {
        sysLayerHooks.inputTeardown();
    }
    IN_RemoveSystemHooks();
    sysLayerHooks.keyCatchers = nullptr;
}

// With 0 the input devices keep running, as on a level change; any other value stops them first.
// The table in re is left filled, so a caller that wants the renderer unbound must clear it
// afterwards.
void CL_ShutdownRenderer(int32_t destroyWindow) {
    if (destroyWindow) {
        CL_StopInput();
    }
    if (CL_RendererBound() && re.Shutdown) {
        re.Shutdown(destroyWindow);
    }
}

// Rebuilds renderer, sound registration and modules without ending the connection. This function
// does not set cls.state, which decides near the end whether the client game is loaded again.
void CL_VidRestart_f() {
    S_StopAllChannels();  // 1
    S_BeginSoundRegistration();
    CL_UnloadUI();
    CL_UnloadCGame(1);
    CL_ShutdownRenderer(1);
    // From here until CL_BindRenderer fills the table again, CL_RendererBound reports false.
    re = rendererExports_t{};
    if (cls.state >= CA_CONNECTED) {  // 2: only a connection has a server to tell
        CL_QueueReliableCommand("vdr");
    }
    FS_ResetPakReferences(6);  // 3
    FS_ReloadIfChanged(clc.checksumFeed);
    // With the flags still set, CL_StartSubsystems would skip the renderer media, the sound
    // registration and the UI.
    CL_ClearStartedFlags();  // 4
    Cvar_SetForced("cl_paused", "0");
    CL_ReleaseHunk();
    CL_BindRenderer();  // 5
    CL_StartSubsystems();
    if (cls.state >= CA_LOADING && cls.state <= CA_ACTIVE) {  // 6
        cls.cgameStarted = 1;
        CL_InitCGame();
        CL_QueuePureChecksums();
        CL_QueueRmgCheck();
    }
}

// -1 means no video is playing; handles from 0 up are valid.
int32_t fullScreenVideo = -1;  // the handle "cinematic" plays

// "cinematic <name>": plays "video/<name>.ogv" full screen (state 9) until its
// last frame or a key skips it. A connection ends first: the video has the
// whole screen and the client's frame to itself.
void CL_PlayCinematic_f() {
    if (Cmd_ArgCount() < 2) {
        Com_PrintMessage("usage: cinematic <videoname>\n");
        return;
    }
    // Releases an earlier video before its handle is overwritten, and takes the state out of
    // CA_CINEMATIC before the connection test below.
    CL_StopFullScreenVideo();
    if (cls.state >= CA_CONNECTING) {
        CL_DisconnectFromServer(0);
    }
    fullScreenVideo = CIN_PlayCinematic(Cmd_Arg(1), 0, 0, cls.displayConfig.videoWidth,
                                        cls.displayConfig.videoHeight, CIN_system);
    // A negative handle means the video did not start: console and state stay as they are, though
    // a connection has already been ended by then.
    if (fullScreenVideo >= 0) {
        Con_Close();
        cls.state = CA_CINEMATIC;
    }
}

struct clientCommand_t {
    const char *name;
    void (*handler)();
};

// Walked both to add and to remove the commands, so a new entry here needs no other change.
const clientCommand_t clientCommands[] = {
    {"configstrings", CL_Configstrings_f}, {"clientinfo", CL_Clientinfo_f},
    {"snd_restart", CL_SndRestart_f},      {"vid_restart", CL_VidRestart_f},
    {"setenv", CL_Setenv_f},               {"fs_openedList", CL_OpenedPakList_f},
    {"fs_referencedList", CL_ReferencedPakList_f},
    {"model", CL_Model_f},                 {"skin", CL_Skin_f},
    {"cinematic", CL_PlayCinematic_f},
};

void CL_RegisterCommands() {
    for (const clientCommand_t &c : clientCommands) {
        Cmd_AddCommand(c.name, c.handler);
    }
    CL_RegisterConnectionCommands();
    CL_RegisterModuleTextCommand();
    CL_RegisterInputCommands();
    CL_StartServerLists();
    CL_RegisterDemoCommands();
}

// The counterpart of CL_RegisterCommands: a group registered there needs its removal here.
void CL_RemoveCommands() {
    for (const clientCommand_t &c : clientCommands) {
        Cmd_DeleteCommand(c.name);
    }
    CL_RemoveConnectionCommands();
    CL_RemoveModuleTextCommand();
    CL_RemoveInputCommands();
    CL_StopServerLists();
    CL_RemoveDemoCommands();
}

}  // namespace

// [SECTION] full-screen video

void CL_AdvanceFullScreenVideo() {
    if (fullScreenVideo >= 0 && CIN_RunCinematic(fullScreenVideo) == FMV_EOF) {
        // The frame number is read before the stop, which resets the handle to -1.
        Com_DevPrint("cinematic ended after %i frames\n", CIN_FrameNumber(fullScreenVideo));
        CL_StopFullScreenVideo();
    }
}

void CL_DrawFullScreenVideo() {
    if (fullScreenVideo >= 0) {
        CIN_DrawCinematic(fullScreenVideo);
    }
}

// The full-screen video goes first so that its handle and the CA_CINEMATIC state are reset too;
// CIN_CloseAllVideos alone would leave fullScreenVideo naming a closed video.
void CL_CloseAllVideos() {
    CL_StopFullScreenVideo();
    CIN_CloseAllVideos();
}

// May be called with nothing playing, since each part tests first. Once the state is
// CA_DISCONNECTED, a later CL_RunFrame opens the main menu, unless the UI already catches keys or
// a local server runs.
void CL_StopFullScreenVideo() {
    if (fullScreenVideo >= 0) {
        CIN_StopCinematic(fullScreenVideo);
        fullScreenVideo = -1;
    }
    if (cls.state == CA_CINEMATIC) {
        cls.state = CA_DISCONNECTED;
    }
}

// [SECTION] renderer

bool CL_RendererBound() {
    // One non-zero byte in the table is enough to count as bound. Single entries can still be
    // null, which is why CL_ShutdownRenderer and CL_StartRendererMedia also test the entries they
    // call.
    static const rendererExports_t none{};
    return memcmp(&re, &none, sizeof re) != 0;
}

// Scales the whole clock reading, not a step: 10000 ms at a timescale of 0.5 gives 5000.
int32_t CL_TimescaledMilliseconds() {
    return int32_t(float(Sys_ClockMilliseconds(0)) * Cvar_ValueOf("timescale"));
}

// Fills the general imports first and sets the client's own entries on top, then copies the
// returned table into re. Used at start-up and again by CL_VidRestart_f.
void CL_BindRenderer() {
    rendererImports_t imports{};
    R_FillHostImports(&imports);
    imports.Print = R_HostPrint;
    imports.Milliseconds = CL_TimescaledMilliseconds;
    imports.CIN_UploadFrame = reinterpret_cast<void *>(CIN_UploadCinematic);
    imports.CIN_Play = reinterpret_cast<void *>(CIN_PlayCinematic);
    imports.CIN_Advance = reinterpret_cast<void *>(CIN_RunCinematic);
    Com_PrintMessage("----- Initializing Renderer ----\n");
    const rendererExports_t *table = R_GetRendererInterface(REF_API_VERSION, &imports);
    Com_PrintMessage("-------------------------------\n");
    // The copy below reads through table, so this error must not return.
    if (!table) {
        Com_RaiseError(ERR_FATAL, "Couldn't initialize refresh");
    }
    re = *table;
    // Passed on at each binding, because the function pointers from an earlier renderer table no
    // longer hold after a restart.
    const cinRenderer_t videoRenderer{re.DrawStretchRaw, re.UploadCinematicFrame};
    CIN_SetRenderer(&videoRenderer);
    Cvar_SetForced("cl_paused", "0");
}

void CL_StartRendererMedia() {
    if (!CL_RendererBound() || !re.StartRegistration) {
        return;
    }
    re.StartRegistration(&cls.displayConfig);
    // Input outlives CL_ShutdownRenderer(0), so after a level change it is already running and
    // must not be started twice.
    if (!IN_InputStarted()) {
        CL_StartInput();
    }
    if (re.RegisterShaderNoMipmaps) {
        cls.charSetShader = re.RegisterShaderNoMipmaps("gfx/2d/bigchars");
    }
    if (re.RegisterShaderByName) {
        cls.whiteShader = re.RegisterShaderByName("white");
        if (!cls.whiteShader) {
            // Data without a "white" shader: the renderer's own white image.
            cls.whiteShader = re.RegisterShaderByName("*white");
        }
        cls.consoleShader = re.RegisterShaderByName("gfx/menus/console/console_mp");
    }
    // Counts 8 pixels to a character and keeps two columns free: a width of 640 gives 640 / 8 - 2
    // = 78.
    conEditWidth = cls.displayConfig.videoWidth / 8 - 2;
    conEditLine.width = conEditWidth;
}

// [SECTION] start-up and shutdown

bool CL_Running() {
    return Cvar_IntOf("cl_running") != 0;
}

void CL_StartClient() {
    Com_PrintMessage("----- Client Initialization -----\n");  // 1
    cls = clientHost_t{};  // 2
    Con_Startup();
    cl = clientState_t{};
    cls.state = CA_DISCONNECTED;
    cls.realTime = 0;
    CL_RegisterCvars();  // 4
    // The sound code gets functions, so it reads the current time and frame count at each call.
    S_SetClientClocks({[] { return cls.realTime; }, [] { return cls.frameCount; }});
    CL_RegisterCommands();
    CL_BindRenderer();  // 5
    SCR_RegisterCvars();
    Key_InstallSystemHooks(true);
    // Runs the queued text now that cvars, commands and renderer exist. cl_running is set only
    // afterwards, so a command that reaches CL_StartSubsystems here does not start anything yet.
    Cbuf_RunCommands();
    Cvar_SetForced("cl_running", "1");
    clientScratch.size = CL_SCRATCH_BYTES;  // 6
    clientScratch.base = static_cast<uint8_t *>(malloc(size_t(CL_SCRATCH_BYTES)));
    // The cursor starts at the base of the block, which stays allocated until CL_Shutdown frees
    // it.
    clientScratch.cursor = clientScratch.base;
    Com_PrintMessage("----- Client Initialization Complete -----\n");
}

void CL_StartSubsystems() {
    if (!CL_Running()) {
        return;
    }
    // Each flag is raised before the work it covers, so a nested call from inside a start step
    // does not begin that step again.
    if (!cls.rendererStarted) {
        cls.rendererStarted = 1;
        CL_StartRendererMedia();
    }
    if (!cls.soundStarted) {
        cls.soundStarted = 1;
        S_InitSoundSystem();
    }
    if (!cls.soundRegistered) {
        cls.soundRegistered = 1;
        S_BeginSoundRegistration();
    }
    if (!cls.uiStarted) {
        cls.uiStarted = 1;
        CL_LoadUI();
    }
}

// Passes 0 to the renderer, so input stays up, and leaves re bound: CL_StartSubsystems can then
// register the media again without CL_BindRenderer.
void CL_ShutdownSubsystems() {
    S_MuteAndStopAll();
    CL_UnloadCGame(0);
    CL_UnloadUI();
    CL_ShutdownRenderer(0);
    CL_ClearStartedFlags();
}

void CL_ReleaseLevelMemory() {
    if (!CL_Running()) {
        return;  // no client: the memory is the server's
    }
    CL_ShutdownSubsystems();
    CL_ClearStartedFlags();
    CL_ReleaseHunk();
    CL_StartSubsystems();
}

// Readies the client for a map on the local server. A client already connected to localhost keeps
// its connection and drops back to CA_CONNECTED with an empty game state; any other is
// disconnected and starts connecting to localhost.
void CL_PrepareMapLoad() {
    if (!CL_Running()) {
        return;
    }
    Cvar_SetForced("cl_currentServerAddress", "localhost");
    Con_Close();
    cls.keyCatchers = 0;
    // Util_CompareNoCase gives 0 for equal names, hence the negation.
    if (cls.state >= CA_CONNECTED && !Util_CompareNoCase(cls.serverName, "localhost")) {
        cls.state = CA_CONNECTED;
        cls.motdInfo[0] = '\0';
        clc.serverMessage[0] = '\0';
        cl.gameState = gameStateBlock_t{};
        // Makes the last send look at least 9999 ms old, even when realTime is still 0.
        clc.lastPacketSentTime = -9999;
        SCR_UpdateScreen(0);
        return;
    }
    Cvar_SetForced("nextmap", "");
    CL_DisconnectFromServer(1);
    // Name and state are written after the disconnect, so that ending the old connection cannot
    // overwrite those of the new one.
    Util_strncpyz(cls.serverName, "localhost", sizeof cls.serverName);
    cls.state = CA_CHALLENGING;
    cls.keyCatchers = 0;
    SCR_UpdateScreen(0);
    // Makes the last attempt look at least 3000 ms old, so the CL_CheckForResend call below need
    // not wait out a resend interval.
    clc.connectTime = -3000;
    NET_ParseAddress("localhost", &clc.serverAddress);
    CL_CheckForResend();
}

void CL_Shutdown() {
    Com_PrintMessage("----- CL_Shutdown -----\n");
    if (shutdownRunning) {
        Com_PrintMessage("recursive shutdown\n");
        return;
    }
    shutdownRunning = true;
    free(clientScratch.base);  // 2
    clientScratch = scratchBlock_t{};
    CL_DisconnectFromServer(1);  // 3
    // 5 before 4: the modules go while the renderer they used is still there.
    S_MuteAndStopAll();
    CL_UnloadCGame(0);
    CL_UnloadUI();
    CIN_CloseAllVideos();
    // CIN_CloseAllVideos is called directly here, so the handle it made stale is reset by hand.
    fullScreenVideo = -1;
    if (CL_RendererBound()) {  // 4
        CL_ShutdownRenderer(1);
        re = rendererExports_t{};
    }
    CL_ClearStartedFlags();
    S_ShutdownSoundSystem();
    cls.soundStarted = 0;
    CL_RemoveCommands();  // 6
    Con_Shutdown();
    Key_InstallSystemHooks(false);
    Cvar_SetForced("cl_running", "0");  // 7
    shutdownRunning = false;
    // Wiped only at the end, because the steps above still use the state and flags in cls.
    cls = clientHost_t{};
    Com_PrintMessage("-----------------------\n");
}

// [SECTION] frame

void CL_CheckServerTimeout() {
    // A hostile server picks the snapshot times: the difference is taken in 64 bits.
    int64_t elapsed;
    // Once a snapshot has come, silence is measured as how far server time has run past the latest
    // one; before that, as real time since the last packet.
    if (cl.snapshotSeen) {
        elapsed = int64_t(cl.serverTime) - cl.snapshot.serverTime;
    } else {
        elapsed = int64_t(cls.realTime) - clc.lastPacketTime;
    }
    const bool paused = Cvar_IntOf("cl_paused") && Cvar_IntOf("sv_paused");
    if (!paused && cls.state >= CA_CONNECTED && cls.state != CA_CINEMATIC &&
        elapsed > int64_t(Cvar_IntOf("cl_timeout")) * 1000) {
        // The error needs 100 late frames in a row. With cl_timeout at 200 a frame is late beyond
        // 200000 ms, and the 100th such frame raises it. One frame that is on time, paused or
        // unconnected sets the count back to 0, so a single long stall does not end the
        // connection.
        if (++cl.timeoutCount > 99) {
            Cvar_SetForced("com_errorMessage", "Server connection timed out.");
            Com_RaiseError(ERR_QUIET_DROP, "Server connection timed out.");
        }
        return;
    }
    cl.timeoutCount = 0;
}

void CL_RunFrame(int32_t msec) {
    if (!CL_Running()) {  // 1
        return;
    }
    // A game state arrived during the last frame's packets: the missing
    // archives are fetched, or the level is entered, here, outside the
    // packet handler.
    if (cl.levelEntryPending) {
        // Cleared before the call, so a request raised during it is kept for the next frame.
        cl.levelEntryPending = 0;
        CL_CheckMissingPaks();
    }
    CL_EndStrayModuleText();
    if (cls.state == CA_DISCONNECTED && !(cls.keyCatchers & KEYCATCH_UI) && !Cvar_IntOf("sv_running")) {  // 2
        S_StopAllChannels();
        CL_SetUIActiveMenu(UIMENU_MAIN);
        if (!versionCheckAsked) {
            versionCheckAsked = true;
            Cbuf_AddText("checkversion\n");
        }
    }
    const int32_t avidemo = Cvar_IntOf("cl_avidemo");  // 3: its integer value for test and division
    if (avidemo > 0 && msec) {
        if (cls.state == CA_ACTIVE || Cvar_IntOf("cl_forceavidemo")) {
            // Run here or not at all: through the command line, a renderer
            // without the command would have the line forwarded to the server.
            if (const commandHandler_t screenshot = Cmd_HandlerOf("screenshot")) {
                // The handler is called directly, so its arguments have to be put in place first.
                Cmd_SplitLine("screenshot silent");
                screenshot();
            }
        }
        // Replaces the measured time with a fixed step, even when no screenshot was taken. At
        // cl_avidemo 30 the integer division gives 33 ms, and a timescale of 0.5 makes that 16.
        // Above 1000 the division gives 0, which is raised to 1 so that the clock still moves.
        msec = int32_t(float(1000 / avidemo) * Cvar_ValueOf("timescale"));
        if (msec == 0) {
            msec = 1;
        }
    }
    cls.frameTime = cls.realFrameTime = msec;  // 4
    // Advanced ahead of the steps below, since the timeout check and the sound clock read
    // realTime.
    cls.realTime += msec;
    if (Cvar_IntOf("timegraph")) {  // 5
        SCR_AddGraphSample(float(msec) * 0.25f, 0);
    }
    // The changed flag is cleared only when the userinfo is queued, so a change made while paused
    // or before connecting waits for a later frame.
    if (cls.state >= CA_CHALLENGING && !Cvar_IntOf("cl_paused") && (cvarChangedFlags & CVAR_USERINFO)) {  // 6
        cvarChangedFlags &= ~CVAR_USERINFO;
        CL_QueueReliableCommand(Util_TempFormat("userinfo \"%s\"", Cvar_FlagInfoString(CVAR_USERINFO)));
    }
    CL_CheckServerTimeout();  // 7
    CL_SendUserCommands();  // 8
    CL_CheckForResend();  // 9
    // Comes before the screen update, so the picture is drawn for this frame's game time.
    CL_SetCGameTime();  // 10
    SCR_UpdateScreen(0);  // 11
    S_UpdateFrame();  // 12
    // Runs after drawing, so a video that ends here was still drawn this frame and the state
    // change shows in the next.
    CL_AdvanceFullScreenVideo();  // 13
    Con_Slide();  // 14
    // Rewinds the whole scratch block, so nothing taken from it may be kept past the end of a
    // frame.
    if (collisionScratch_t *scratch = R_CollisionScratch()) {  // 15
        scratch->cursor = scratch->start;
    }
    cls.frameCount++;  // 16
}
