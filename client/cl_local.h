// The client's own records and the operations its files share. Other
// folders use core/client_services.h.
//
// [SECTION] records   clientHost_t (cls), clientLink_t (clc), clientState_t (cl)
// [SECTION] files     what each client file offers the others
#pragma once

#include "core/client_services.h"
#include "net/msg.h"
#include "net/net_address.h"
#include "net/net_types.h"
#include "net/net_chan.h"
#include "modules/cgame_shared.h"
#include "renderer/tr_public.h"

struct vm_t;

// [SECTION] records

constexpr int CL_MAX_RELIABLE_COMMANDS = 128;
constexpr int CL_PACKET_BACKUP = 32;       // snapshots kept
constexpr int CL_MAX_PARSE_ENTITIES = 2048;
constexpr int CL_MAX_CONFIGSTRINGS = 1400;
constexpr int CL_MAX_GAMESTATE_CHARS = 16000;
constexpr int CL_MAX_MAP_AREA_BYTES = 32;
constexpr int CL_VOICE_TEXT_CHARS = 64;
constexpr int CL_SNAPSHOT_ENTITIES = 256;   // what one snapshot hands the client-game module
constexpr int CL_CONNECT_RESEND_MS = 3000;
constexpr int CL_SCRATCH_BYTES = 262144;
constexpr int CL_MOTD_PORT = 20111;

enum connectionState_t : int32_t {
    CA_UNINITIALIZED = 0,
    CA_DISCONNECTED = 1,
    CA_AUTHORIZING = 2,  // never set; compared like the states below 3
    CA_CONNECTING = 3,   // sending "getchallenge"
    CA_CHALLENGING = 4,  // sending "connect"
    CA_CONNECTED = 5,    // channel open, waiting for the game state
    CA_LOADING = 6,
    CA_PRIMED = 7,
    CA_ACTIVE = 8,
    CA_CINEMATIC = 9,
};

// Key catcher bits.
constexpr int32_t KEYCATCH_CONSOLE = 0x1;
constexpr int32_t KEYCATCH_UI = 0x2;
constexpr int32_t KEYCATCH_MESSAGE = 0x4;
constexpr int32_t KEYCATCH_CGAME = 0x8;

// Operations of the server-to-client message.
enum serverOp_t : int32_t {
    SVC_BAD = 0,
    SVC_NOP = 1,
    SVC_GAMESTATE = 2,
    SVC_CONFIGSTRING = 3,
    SVC_BASELINE = 4,
    SVC_SERVERCOMMAND = 5,
    SVC_DOWNLOAD = 6,
    SVC_SNAPSHOT = 7,
    SVC_MAPCHANGE = 8,
    SVC_EOF = 9,
};

// Operations of the client-to-server message.
constexpr int CLC_MOVE = 2;
constexpr int CLC_MOVE_NO_DELTA = 3;
constexpr int CLC_CLIENT_COMMAND = 4;
constexpr int CLC_EOF = 5;

// The client's own scratch block for the client-game module's skeletal ray tests.
struct scratchBlock_t {
    uint8_t *base;
    uint8_t *cursor;
    int32_t size;
};

struct clientHost_t {
    int32_t state;  // connectionState_t
    int32_t keyCatchers;
    char serverName[256];
    int32_t rendererStarted;
    int32_t soundStarted;
    int32_t soundRegistered;
    int32_t uiStarted;
    int32_t cgameStarted;
    int32_t frameCount;
    int32_t frameTime;
    int32_t realTime;
    int32_t realFrameTime;
    displayConfig_t displayConfig;
    int32_t charSetShader;
    int32_t whiteShader;
    int32_t consoleShader;
    // The message of the day.
    netAddress_t motdAddress;
    char motdChallenge[MAX_STRING_CHARS];
    char motdInfo[MAX_STRING_CHARS];
    // What "rcon" and the server-list replies may come from besides the server.
    netAddress_t rconAddress;
};

struct clientLink_t {
    netAddress_t serverAddress;
    int32_t connectTime;
    int32_t connectPacketCount;
    int32_t lastPacketTime;
    int32_t lastPacketSentTime;
    char serverMessage[MAX_STRING_CHARS];  // the text of the last "print" packet
    int32_t reliableSequence;
    int32_t reliableAcknowledge;
    char reliableCommands[CL_MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int32_t challenge;
    int32_t checksumFeed;
    int32_t serverCommandSequence;   // newest server command stored
    int32_t lastExecutedServerCommand;
    char serverCommands[CL_MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int32_t serverMessageSequence;
    netChannel_t netchan;
    int32_t demoPlaying;
    int32_t demoRecording;
    int32_t demoWaiting;
    int32_t downloadBlock;      // the block expected next
    int32_t downloadSize;
    int32_t downloadCount;
    char downloadName[256];     // the file asked for; empty: none
    int32_t voiceChannel;       // 0 none, 1-3 a channel of the game state
    int32_t downloadRestart;    // a download ran: the level entry restarts the file system instead
    // Demo timing, counted by the client-game host's clock step.
    int32_t firstDemoFrameSkipped;
    int32_t timeDemoFrames;
    int32_t timeDemoStart;      // system milliseconds of the first timed frame
    int32_t timeDemoBaseTime;   // server time of the first timed frame
    // Demos (cl_demo.cpp).
    int32_t spDemoRecording;  // a single-player demo: "record" stays quiet, no screen banner
    fileHandle_t demoFile;    // the one file of recording or playback
    char demoName[64];
    // Downloads (cl_download.cpp).
    char downloadList[MAX_STRING_CHARS];     // "@remote@local" pairs still to fetch
    char downloadTempName[256];              // downloadName with ".tmp": where the blocks go
    fileHandle_t downloadFile;               // the temporary file, open from the first block on
    char downloadedNames[MAX_STRING_CHARS];  // "@remote" of each archive fetched on this connection
};

struct gameStateBlock_t {
    int32_t textOffsets[CL_MAX_CONFIGSTRINGS];
    char textData[CL_MAX_GAMESTATE_CHARS];
    int32_t textUsed;
};

static_assert(sizeof(gameStateBlock_t) == sizeof(cgGameState_t) &&
                  offsetof(gameStateBlock_t, textData) == offsetof(cgGameState_t, textData) &&
                  offsetof(gameStateBlock_t, textUsed) == offsetof(cgGameState_t, textUsed),
              "the client-game module reads the game state block raw");

struct clientSnapshot_t {
    int32_t valid;
    int32_t snapshotFlags;
    int32_t serverTime;
    int32_t messageNum;
    int32_t deltaMessage;
    int32_t ping;
    uint8_t areaBits[CL_MAX_MAP_AREA_BYTES];
    netPlayerState_t playerState;
    int32_t entityCount;
    int32_t parseEntitiesNum;
    int32_t commandSequence;
};

// One sent client packet (read by the ping).
struct sentPacket_t {
    int32_t newestCommand;    // newest user command number when sent
    int32_t lastCommandTime;  // the last command's time; 0 when it carried none
    int32_t sentAt;           // the client's real time
};

struct voiceChatRecord_t {
    int32_t port;
    char channels[3][CL_VOICE_TEXT_CHARS];
    char passwords[3][CL_VOICE_TEXT_CHARS];
};

// Everything of one connection's game: cleared by a game state and at disconnect.
struct clientState_t {
    int32_t timeoutCount;  // frames in a row beyond the time-out
    int32_t serverTime;    // the server time the client shows
    int32_t snapshotSeen;  // a snapshot since the last game state or map change
    int32_t newSnapshots;
    int32_t serverId;
    int32_t clientNum;
    int32_t pureServer;
    gameStateBlock_t gameState;
    netEntityState_t baselines[MAX_GENTITIES];
    netEntityState_t parseEntities[CL_MAX_PARSE_ENTITIES];
    int32_t parseEntitiesNum;
    clientSnapshot_t snapshot;  // the newest valid one
    clientSnapshot_t snapshots[CL_PACKET_BACKUP];
    sentPacket_t sentPackets[CL_PACKET_BACKUP];
    voiceChatRecord_t voice;
    int32_t levelEntryPending;   // a game state arrived; the level entry runs next frame
    userCommand_t commands[64];  // by command number AND 63
    int32_t commandNumber;       // the newest command
    // The client-game host's clock and exchange state.
    int32_t oldServerTime;       // never decreases while active
    int32_t oldFrameServerTime;  // the snapshot server time the last frame saw
    int32_t serverTimeDelta;     // server time minus the client's real time
    int32_t extrapolatedSnapshot;
    char mapName[64];            // "maps/<mapname>.bsp" of the server info
    intptr_t sharedBuffer;       // module address of the shared buffer; 0 none
    char bigConfigString[BIG_INFO_STRING];  // a configstring joined from "bcs" pieces
};

constexpr int CL_COMMAND_BACKUP = 64;
constexpr int CL_MAX_PACKET_USERCMDS = 32;
constexpr int CL_NUMBERED_BUTTONS = 15;
constexpr int CL_JOYSTICK_AXES = 6;

// One logical input button.
struct inputButton_t {
    int32_t heldBy[2];   // keys holding it; 0 free, -1 from the console
    uint32_t pressTime;  // frame time of the press; 0 not given
    uint32_t heldMsec;   // held since the last command, for releases seen
    int32_t isDown;
    int32_t pressedSinceCommand;
};

struct clientInput_t {
    inputButton_t up, down, left, right, forward, back, lookUp, lookDown, strafe, moveLeft, moveRight, speed;
    inputButton_t buttons[CL_NUMBERED_BUTTONS];
    float viewAngles[3];
    int32_t mouseDx[2], mouseDy[2];
    int32_t mouseIndex;
    int32_t joystickAxes[CL_JOYSTICK_AXES];
    int32_t mouseLook;
    int32_t autorun;
    int32_t lastCommandFrameTime;
    uint32_t commandFrameTime;  // the current command's time stamp
    int32_t commandMsec;        // what the current command covers, at most 200
    int32_t commandValue;       // set by the client-game module
    float sensitivityScale = 1.0f;
};

extern clientHost_t cls;
extern clientLink_t clc;
extern clientState_t cl;
extern rendererExports_t re;  // all zero: no renderer bound
extern scratchBlock_t clientScratch;
// The client-game and user-interface modules; nullptr while not loaded.
extern vm_t *cgvm;
extern vm_t *uivm;

// [SECTION] files

// cl_main.cpp
bool CL_RendererBound();
void CL_CheckServerTimeout();
void CL_BindRenderer();
void CL_StartRendererMedia();
int32_t CL_TimescaledMilliseconds();

// cl_connect.cpp
void CL_RegisterConnectionCommands();
void CL_RemoveConnectionCommands();
void CL_CheckForResend();
void CL_HandleConnectionlessPacket(netAddress_t from, bitMessage_t *msg);
void CL_LeaveVoiceChannel();
void CL_AskMessageOfTheDay();
void CL_QueueRmgCheck();
void CL_QueuePureChecksums();
void CL_NullPrint(const char *fmt, ...) DZ_PRINTF(1, 2);
// The user-info text sent with "connect": 0 when it does not fit.
int CL_BuildConnectInfo(char *out, int size);

// cl_input.cpp
extern clientInput_t clInput;
void CL_RegisterInputCommands();
void CL_RemoveInputCommands();
void IN_ButtonPress(inputButton_t *b);
void IN_ButtonRelease(inputButton_t *b);
float CL_ButtonFraction(inputButton_t *b);
userCommand_t CL_BuildUserCommand();
void CL_CreateNewCommand();  // the next command into the ring
// The key of the user-command blocks: both ends hash the newest server command as the client read it.
int32_t CL_UserCommandKey();

// cl_net.cpp
void CL_SendUserCommands();
void CL_SendPacket();
void CL_Netchan_Send(netChannel_t *chan, bitMessage_t *msg);
// 1 when the packet completes a message with an acknowledge this client can
// have sent, unscrambled; the caller accepts it (Netchan_AcceptPacket) once parsed.
int CL_Netchan_Receive(netChannel_t *chan, bitMessage_t *msg);

// cl_parse.cpp
void CL_ParseServerMessage(bitMessage_t *msg);
void CL_ParseGamestate(bitMessage_t *msg);
void CL_ReadSnapshot(bitMessage_t *msg);
void CL_ParsePacketEntities(bitMessage_t *msg, const clientSnapshot_t *oldFrame, clientSnapshot_t *newFrame);
void CL_ParseDownload(bitMessage_t *msg);
void CL_SystemInfoChanged();
const char *CL_Configstring(int index);
// Appends configstring `index` to the block's text; past 16000 characters a drop error.
void CL_AppendConfigstring(gameStateBlock_t *block, int32_t index, const char *text);
// True when a server may set this cvar through the system info.
bool CL_SystemInfoKeyAllowed(const char *key, const char *value);

// cl_demo.cpp: recording and playing demos
constexpr int CL_DEMO_PROTOCOL = 2002;  // the number in the demo file extension ".dm_2002"
void CL_RegisterDemoCommands();
void CL_RemoveDemoCommands();
// A received message while recording: the bytes after the channel header.
void CL_WriteDemoMessage(const bitMessage_t *msg, int32_t headerBytes);
// The end record and the file closed ("Stopped demo.\n"); nothing when not recording.
void CL_StopRecording();
void CL_ReadDemoMessage();
void CL_FinishDemo();
void CL_NextDemo();

// cl_download.cpp: missing archives fetched before the level entry
void CL_CheckMissingPaks();
void CL_StartNextDownload();
void CL_BeginDownload(const char *localName, const char *remoteName);
// One block of the asked download (its number checked); length 0 ends the file.
void CL_WriteDownloadBlock(int32_t block, const uint8_t *data, int32_t length);
// Disconnect: the temporary file closed, the names and "cl_downloadName" cleared.
void CL_CloseDownload();
// True when the pair may be fetched: a ".dzk" of the server's referenced list,
// into a game folder of the home path, with no way out of it.
bool CL_DownloadPairAllowed(const char *remoteName, const char *localName);

// cl_cgame.cpp: the client-game module host
void CL_InitCGame();
int32_t CL_ForwardCommandToCGame();  // 1 when the module took the current command
void CL_DrawCGameFrame(int32_t stereoView);
void CL_SetCGameTime();
void CL_EnterLevel();  // the end of the downloads: the level is entered
// The delta adjustment after a new snapshot.
void CL_UpdateServerTimeDelta();
// 1 with the snapshot of message n copied, 0 when it is gone; n above the
// newest is a drop error.
int CL_GetSnapshot(int32_t n, cgSnapshot_t *out);
// 1 when the module shall run server command n, now tokenised; 0 to ignore it.
int CL_GetServerCommand(int32_t n);
// Applies the tokenised "cs <index> <text...>".
void CL_ApplyConfigstringChange();
// 1 with user command n copied, 0 when overwritten; above the newest a drop error.
int CL_GetUserCmd(int32_t n, userCommand_t *out);
// The same for the parse-entity ring.
int CL_GetParseEntityState(int32_t n, netEntityState_t *out);
void CL_JoinVoiceChannel(int32_t kind, int32_t all);
// The client-game system-call dispatcher (cl_cgame_traps.cpp).
intptr_t CL_DispatchCGameTrap(intptr_t *args);
// A module's forced cvar set, refused (false, with a developer print) for
// init and read-only cvars, vm_*, fs_*path and com_blindlyLoadDLLs.
bool CL_ModuleSetCvar(const char *name, const char *text);
// Console text of a module (cbufExecWhen_t): it runs with the protections of
// the cvar traps, whatever it runs through (vstr, exec, a bare cvar name).
void CL_ExecuteModuleText(int32_t when, const char *text);
void CL_RegisterModuleTextCommand();
void CL_RemoveModuleTextCommand();
// Lowers the guard of a module text whose end marker was lost with the buffer.
void CL_EndStrayModuleText();
// The refusal of CL_ModuleSetCvar alone (false after the developer print).
bool CL_ModuleMaySetCvar(const char *name);
// cl_module_traps.cpp: what both module hosts serve alike; the errors name `dispatcher`.
// A key code a module passes: 0..255 as it stands, anything else -1.
int32_t CL_KeyArg(intptr_t key);
// The bot library's script precompiler, by offset from the first of the
// hosts' seven traps (the same order in both). Without the library every
// call answers 0.
enum clPrecompilerTrap_t : int32_t {
    CL_PC_ADD_GLOBAL_DEFINE,
    CL_PC_LOAD_SOURCE,
    CL_PC_FREE_SOURCE,
    CL_PC_READ_TOKEN,
    CL_PC_SOURCE_FILE_AND_LINE,  // a 65-byte name buffer and a line word
    CL_PC_LOAD_GLOBAL_DEFINES,
    CL_PC_REMOVE_ALL_GLOBAL_DEFINES,
};
intptr_t CL_PrecompilerTrap(const char *dispatcher, int32_t operation, const intptr_t *args);
// The renderer's exports as both module hosts offer them, with the same
// arguments in both (cl_module_traps.cpp).
enum clRendererTrap_t : int32_t {
    CL_R_REGISTER_SHADER,        // name
    CL_R_REGISTER_SHADER_NOMIP,  // name
    CL_R_SET_COLOR,              // colour or none
    CL_R_DRAW_STRETCH_PIC,       // x, y, w, h, s1, t1, s2, t2, colour or none, shader
    CL_R_REGISTER_FONT,          // name
    CL_R_TEXT_WIDTH,             // text, font, scale, limit
    CL_R_TEXT_HEIGHT,            // text (not read), font, scale
    CL_R_DRAW_TEXT,              // x, y, font, scale, colour, text, limit, style
    CL_R_DRAW_TEXT_WITH_CURSOR,  // ... cursor position, cursor character (low byte)
    CL_R_REMAP_SHADER,           // old, new, time offset
    CL_R_DISPLAY_CONFIG,         // displayConfig_t out
    CL_R_CLEAR_SCENE,            // none
    CL_R_ADD_ENTITY,             // renderEntity_t
    CL_R_ADD_POLY,               // shader, vertex count, polyVertex_t array (one polygon)
    CL_R_ADD_LIGHT,              // origin, intensity, r, g, b
    CL_R_RENDER_SCENE,           // sceneView_t
    CL_R_REGISTER_MODEL,         // name
    CL_R_REGISTER_SKIN,          // name
    CL_R_MODEL_BOUNDS,           // model, mins out, maxs out
    CL_R_LERP_TAG,               // orientation out (origin, three axes), model, start, end, fraction, tag
};
intptr_t CL_RendererTrap(const char *dispatcher, clRendererTrap_t operation, const intptr_t *args);
// Polygons for the scene: numPolys runs of numVerts polyVertex_t at the module
// address verts, every vertex checked before the renderer reads it.
void CL_AddPolysTrap(const char *dispatcher, intptr_t shader, intptr_t numVerts, intptr_t verts, intptr_t numPolys);

// cl_ui.cpp: the user-interface module host
void CL_LoadUI();
void CL_UnloadUI();
int32_t CL_ForwardCommandToUI();  // non-zero when the module took the current command
// The module's start-up argument: 1 while connecting or in a game (states 2 to 8).
int32_t CL_UIInGameFlag(int32_t state);
// Export 7 with the menu (UIMENU_*) when a module is loaded.
void CL_SetUIActiveMenu(int32_t menu);
// cl_ui_traps.cpp: the user-interface system-call dispatcher.
intptr_t CL_DispatchUITrap(intptr_t *args);
// The connection record of trap 44.
struct uiConnectionInfo_t;
void CL_FillUIConnectionInfo(uiConnectionInfo_t *info);

// cl_keys.cpp: key table, bindings, catchers, edit fields
void CL_KeyEvent(int32_t key, int32_t down, uint32_t time);
void CL_CharEvent(int32_t character);
void Key_KeynumToStringBuf(int32_t key, char *buffer, int size);
void Key_GetBindingBuf(int32_t key, char *buffer, int size);
void Key_SetBinding(int32_t key, const char *binding);
int32_t Key_IsDown(int32_t key);
int32_t Key_HeldCount();  // keys held down now
int32_t Key_GetOverstrikeMode();
void Key_SetOverstrikeMode(int32_t on);
void Key_ReleaseAllKeys();
int32_t Key_GetCatcher();
void Key_SetCatcher(int32_t catchers);
int32_t Key_GetKey(const char *binding);  // the key bound to this text, -1 when none

// cl_console.cpp: the console text ring and its drawing
void Con_Close();
void Con_ClearNotify();

// cl_screen.cpp: the screen refresh
void SCR_UpdateScreen(int32_t uiOnly);

// cl_keys.cpp (continued): the edit fields, the console history and the chat line
constexpr int EDIT_FIELD_CHARS = 256;  // at most 255 used
constexpr int CON_HISTORY_LINES = 32;
constexpr int32_t KEYCATCH_UI_FALLTHROUGH = 0x10;  // with the UI catcher: its key result decides
struct editField_t {
    int32_t cursor;
    int32_t scroll;  // first visible character
    int32_t width;   // visible characters
    char buffer[EDIT_FIELD_CHARS];
};
extern editField_t conEditLine;
extern editField_t chatEditLine;
extern int32_t chatTeam;    // 1: "say_team"
extern int32_t chatTarget;  // -1: everyone, else the client "tell" goes to
// -1 for none or ""; one character: its code; "0x" and two lower-case hex
// digits: that code; else the key table's name (case ignored), or -1.
int32_t Key_NumberFromName(const char *name);
// "<KEY NOT FOUND>" for -1, "<OUT OF RANGE>" outside 0-255, printable
// characters as themselves (not '"' or ';'), table names, else "0x%02x".
// One static buffer.
const char *Key_NameOfNumber(int32_t key);
// Forgets every binding, key state, the chat line and the console history (tests).
void Key_ClearForTests();
// Installs (or removes) the client's services of the system layer: releasing
// all keys on focus loss, and the terminal's completion and shared history.
void Key_InstallSystemHooks(bool installed);
// Empties the console history ring (its entries reset to the console edit width).
void Key_ResetHistory();
// Empty text, cursor and scroll 0 (the width stays).
void Field_Reset(editField_t *field);
// Editing keys: arrows, Home/End (or Ctrl-A/E), Del, Ins (overstrike), Shift-Ins (paste).
void Field_KeyPress(editField_t *field, int32_t key);
// A typed character: the control characters 22 (paste), 3 (clear), 8
// (backspace), 1 and 5 (start, end); other codes below 32 are ignored;
// text beyond 255 characters is refused.
void Field_TypeChar(editField_t *field, int32_t character);
// Types the clipboard's first line into the field.
void Field_PasteClipboard(editField_t *field);
// Completes the first word against the command and cvar names: "\name" and
// the rest of the line; several matches give their common start and are
// printed. Cut to the field.
void Field_AutoComplete(editField_t *field);
// Draws the visible part at (x, y) with small (charWidth 8, screen pixels)
// or big characters, and the blinking cursor when asked.
void Field_DrawSized(const editField_t *field, int32_t x, int32_t y, int32_t charWidth, int32_t showCursor);
void Field_DrawSmall(const editField_t *field, int32_t x, int32_t y, int32_t showCursor);
void Field_DrawBig(const editField_t *field, int32_t x, int32_t y, int32_t showCursor);
// The console line's keys: Enter runs or says it, Tab completes, arrows and
// Ctrl-P/N walk the history, PgUp/PgDn and Ctrl-Home/End page the text.
void Con_KeyEvent(int32_t key);
// The chat line's keys: Enter sends it in a level; Enter and Escape close it.
void Chat_KeyEvent(int32_t key);

// cl_console.cpp (continued)
constexpr int CON_TEXT_CELLS = 32768;
constexpr int CON_LINE_WIDTH = 78;
constexpr int CON_TOTAL_LINES = CON_TEXT_CELLS / CON_LINE_WIDTH;  // 420
constexpr int CON_NOTIFY_LINES = 4;
struct console_t {
    int32_t initialised;
    uint16_t text[CON_TEXT_CELLS];  // character in the low byte, colour 0-7 in the high byte
    int32_t current;                // the line being printed to, counts up
    int32_t x;                      // position on it
    int32_t display;                // the bottom line shown when the console is open
    int32_t lineWidth;
    int32_t totalLines;
    int32_t notifyTimes[CON_NOTIFY_LINES];  // real time of printing; 0: not a notify line
    float colour[4];
    float xAdjust;
    int32_t visibleLines;  // pixels
    float displayFrac;     // 0 to 0.5: how far down
    float finalFrac;
};
extern console_t con;
extern int32_t conEditWidth;  // what the console line is reset to
extern const float conColourTable[8][4];  // the colours of the "^0".."^7" codes
// The console's cvars and commands; the console line and history reset.
void Con_Startup();
void Con_Shutdown();  // removes the console's commands
// Lays the ring out at its fixed width the first time (blank).
void Con_FixLineWidth();
// The console (full height while disconnected without a menu, else as far
// down as it slid) or, in a level, the notify lines and the chat prompt.
void Con_DrawFrame();
// Moves the console toward half height (console catcher) or up, by
// "scr_conspeed" x the real frame time.
void Con_Slide();
// Paging: two lines back or forward, the oldest line still kept, the newest.
void Con_ScrollBack();
void Con_ScrollForward();
void Con_ScrollToTop();
void Con_ScrollToBottom();
// Drops the text and the first-print set-up (tests).
void Con_ResetForTests();

// cl_screen.cpp (continued): the 640x480 virtual screen. Drawing goes through
// the renderer's SetDrawColor and DrawStretchedPic (never with a colour of its own).
constexpr int SCR_GRAPH_SAMPLES = 1024;
// The screen's cvars; until they exist nothing is drawn.
void SCR_RegisterCvars();
// Scales virtual coordinates to screen pixels (each pointer may be null).
void SCR_ScaleFrom640x480(float *x, float *y, float *w, float *h);
// A box in the colour (the white shader), the colour cleared after.
void SCR_FillBox(float x, float y, float w, float h, const float *colour);
void SCR_DrawShaderBox(float x, float y, float w, float h, int32_t shader);
void SCR_DrawShaderByName(float x, float y, float w, float h, const char *name);
// A glyph of size x size virtual units; nothing for a blank or above the screen.
void SCR_DrawGlyph(float x, float y, float size, int32_t character);
// A glyph 8 x 16 screen pixels; nothing for a blank or above the screen.
void SCR_DrawPixelGlyph(int32_t x, int32_t y, int32_t character);
// Text with a black outline; "^n" codes switch colours unless forceColour.
void SCR_DrawOutlinedText(float x, float y, float size, const char *text, const float *colour, int32_t forceColour);
void SCR_DrawLargeText(float x, float y, const char *text, float alpha);
void SCR_DrawLargeTextColored(float x, float y, const char *text, const float *colour);
// Text in screen pixels, 8 apart, no outline.
void SCR_DrawPixelText(int32_t x, int32_t y, const char *text, const float *colour, int32_t forceColour);
// One sample of the debug graph's ring.
void SCR_AddGraphSample(float value, int32_t colour);
// Samples added so far, and the value of the newest.
int32_t SCR_GraphSampleCount();
float SCR_NewestGraphSample();
// One frame's drawing for one stereo frame, by connection state.
void SCR_DrawScreenField(int32_t stereoFrame, int32_t uiOnly);
// The full-screen video (cl_main.cpp): the frame's advance, which ends it
// after its last frame, and its drawing (nothing when none plays).
void CL_AdvanceFullScreenVideo();
void CL_DrawFullScreenVideo();
// Stops the full-screen video; state 9 becomes 1 (disconnected).
void CL_StopFullScreenVideo();

// cl_servers.cpp: server lists and the server cache
// Serves the user-interface traps of the server lists and the status queue
// (46-49, 71-80, 88-91); `args` is the trap's argument block.
intptr_t CL_ServerListUITrap(int32_t trap, intptr_t *args);
