/*
 * The user-interface module's interface: the exports the client calls, the
 * system-call numbers the module may use and the records both read.
 *
 * Plain C with fixed-width fields, so a module may be written in C or C++.
 * Every system call takes its arguments as the module interface says
 * (modules/module_abi.h): addresses are module addresses, floats travel as
 * their bit patterns, key codes outside 0 to 255 name no key.
 */
#ifndef DOZIVE_UI_SHARED_H
#define DOZIVE_UI_SHARED_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The API versions the client accepts from export 0 (treated alike). */
#define UI_API_VERSION 6
#define UI_API_VERSION_OLD 4

/* The menus of export 7; other numbers come from the client-game module. */
#define UIMENU_NONE 0
#define UIMENU_MAIN 1
#define UIMENU_INGAME 2
#define UIMENU_PATCH 8

/* Character events reach export 3 as the character code plus this, down 1. */
#define UI_CHARACTER_FLAG 0x400

/* Exports of the module. */
typedef enum {
    UI_GETAPIVERSION = 0,      /* -> 4 or 6 */
    UI_INIT = 1,               /* in game (0/1) */
    UI_SHUTDOWN = 2,
    UI_KEY_EVENT = 3,          /* key, down -> non-zero: the key was used */
    UI_MOUSE_EVENT = 4,        /* dx, dy */
    UI_REFRESH = 5,            /* real time (ms) */
    UI_IS_FULLSCREEN = 6,      /* -> non-zero while the menus cover the screen */
    UI_SET_ACTIVE_MENU = 7,    /* menu */
    UI_CONSOLE_COMMAND = 8,    /* real time (ms) -> non-zero: the command was taken */
    UI_DRAW_CONNECT_SCREEN = 9, /* overlay (0/1) */
    UI_CGAME_CALL = 11,        /* a call on the client-game module's behalf */
    UI_DRAW_OWN_LAYER = 12     /* the user-interface-only frame's own layer */
} uiExport_t;

/* System calls of the module. Numbers missing here are refused. */
typedef enum {
    UI_ERROR = 0,
    UI_PRINT = 1,
    UI_MILLISECONDS = 2,
    UI_CVAR_SET = 3,
    UI_CVAR_VARIABLEVALUE = 4,
    UI_CVAR_VARIABLESTRINGBUFFER = 5,
    UI_CVAR_SETVALUE = 6,
    UI_CVAR_RESET = 7,
    UI_CVAR_CREATE = 8,
    UI_CVAR_INFOSTRINGBUFFER = 9,
    UI_ARGC = 10,
    UI_ARGV = 11,
    UI_CMD_EXECUTETEXT = 12,   /* when (0 now, 1 insert, 2 append), text */
    UI_FS_FOPENFILE = 13,
    UI_FS_READ = 14,
    UI_FS_WRITE = 15,
    UI_FS_FCLOSEFILE = 16,
    UI_FS_GETFILELIST = 17,
    UI_R_REGISTERMODEL = 18,
    UI_R_REGISTERSKIN = 19,
    UI_R_REGISTERSHADERNOMIP = 20,
    UI_R_CLEARSCENE = 21,
    UI_R_ADDREFENTITYTOSCENE = 22,
    UI_R_ADDPOLYTOSCENE = 23,
    UI_R_ADDLIGHTTOSCENE = 24,
    UI_R_RENDERSCENE = 25,
    UI_R_SETCOLOR = 26,        /* colour (four floats) or 0 */
    UI_R_DRAWSTRETCHPIC = 27,  /* x, y, w, h, s1, t1, s2, t2 (floats), colour or 0, shader */
    UI_UPDATESCREEN = 28,      /* user-interface only (0/1) */
    UI_CM_LERPTAG = 29,
    UI_S_REGISTERSOUND = 31,
    UI_S_STARTLOCALSOUND = 32,
    UI_KEY_KEYNUMTOSTRINGBUF = 33,
    UI_KEY_GETBINDINGBUF = 34,
    UI_KEY_SETBINDING = 35,
    UI_KEY_ISDOWN = 36,
    UI_KEY_GETOVERSTRIKEMODE = 37,
    UI_KEY_SETOVERSTRIKEMODE = 38,
    UI_KEY_CLEARSTATES = 39,
    UI_KEY_GETCATCHER = 40,
    UI_KEY_SETCATCHER = 41,
    UI_GETCLIPBOARDDATA = 42,
    UI_GETGLCONFIG = 43,
    UI_GETCLIENTSTATE = 44,    /* uiConnectionInfo_t out */
    UI_GETCONFIGSTRING = 45,   /* index, buffer, size -> 1 with a text, else 0 */
    UI_LAN_FIRST = 46,         /* 46-49: the ping queue */
    UI_LAN_PING_LAST = 49,
    UI_CVAR_REGISTER = 50,
    UI_CVAR_UPDATE = 51,
    UI_MEMORY_REMAINING = 52,
    UI_R_REGISTERFONT = 55,
    UI_R_FONT_STRLENPIXELS = 56,
    UI_R_FONT_STRHEIGHTPIXELS = 57,
    UI_R_FONT_DRAWSTRING = 58,
    UI_R_FONT_DRAWSTRING_CURSOR = 59,
    UI_R_MODELBOUNDS = 60,
    UI_PC_ADD_GLOBAL_DEFINE = 61,
    UI_PC_LOAD_SOURCE = 62,
    UI_PC_FREE_SOURCE = 63,
    UI_PC_READ_TOKEN = 64,
    UI_PC_SOURCE_FILE_AND_LINE = 65,
    UI_PC_LOAD_GLOBAL_DEFINES = 66,
    UI_PC_REMOVE_ALL_GLOBAL_DEFINES = 67,
    UI_S_STOPBACKGROUNDTRACK = 68,
    UI_S_STARTBACKGROUNDTRACK = 69,
    UI_REAL_TIME = 70,
    UI_LAN_LISTS_FIRST = 71,   /* 71-80: server lists and "servercache.dat" */
    UI_LAN_LISTS_LAST = 80,
    UI_CIN_PLAYCINEMATIC = 81,
    UI_CIN_STOPCINEMATIC = 82,
    UI_CIN_RUNCINEMATIC = 83,
    UI_CIN_DRAWCINEMATIC = 84,
    UI_CIN_SETEXTENTS = 85,
    UI_R_REMAP_SHADER = 86,
    UI_LAN_STATUS_FIRST = 88,  /* 88-91: server status and list queries */
    UI_LAN_STATUS_LAST = 91,
    UI_MEMSET = 100,
    UI_MEMCPY = 101,
    UI_STRNCPY = 102,
    UI_SIN = 103,
    UI_COS = 104,
    UI_ATAN2 = 105,
    UI_SQRT = 106,
    UI_FLOOR = 107,
    UI_CEIL = 110,
    UI_V2_FIRST = 116,         /* 116-132: skeletal models */
    UI_V2_LAST = 132,
    UI_TP_FIRST = 133,         /* 133-137: text parser */
    UI_TP_ROOT_LAST = 137,
    UI_V2_MODEL_FIRST = 138,   /* 138-141: skeletal model records */
    UI_V2_MODEL_LAST = 141,
    UI_TP_GROUP_FIRST = 142,   /* 142-159: text parser */
    UI_TP_LAST = 159,
    UI_PARENTAL_APPLY = 164,
    UI_PARENTAL_SET_PASSWORD = 165,
    UI_PARENTAL_GET_PASSWORD = 166, /* a buffer of at least 32 bytes */
    UI_VM_LOCALALLOC = 167,
    UI_VM_LOCALALLOCUNALIGNED = 168,
    UI_VM_LOCALTEMPALLOC = 169,
    UI_VM_LOCALTEMPFREE = 170,
    UI_VM_LOCALSTRINGALLOC = 171,
    UI_INTERNET_CONNECTED = 172,
    UI_PATCH_DESCRIPTION = 173,
    UI_PATCH_LOCATION_COUNT = 174,
    UI_PATCH_LOCATION_LABEL = 175,
    UI_PATCH_CHOICE = 176,
    UI_TRAP_LAST = 176
} uiTrap_t;

/* The connection as trap 44 reports it. The fields are in this order, with
 * no gaps. */
#define UI_CONNECTION_TEXT 1024
typedef struct uiConnectionInfo_t {
    int32_t connState;                      /* the client's connection state */
    int32_t connectPacketCount;
    int32_t clientNum;                      /* of the latest snapshot */
    char servername[UI_CONNECTION_TEXT];    /* at most 1023 characters */
    char updateInfoString[UI_CONNECTION_TEXT]; /* the message-of-the-day info string */
    char messageString[UI_CONNECTION_TEXT]; /* the server's last text */
} uiConnectionInfo_t;

#ifdef __cplusplus
static_assert(sizeof(uiConnectionInfo_t) == 3084, "the module reads the connection record raw");
static_assert(offsetof(uiConnectionInfo_t, connectPacketCount) == 4, "");
static_assert(offsetof(uiConnectionInfo_t, clientNum) == 8, "");
static_assert(offsetof(uiConnectionInfo_t, servername) == 12, "");
static_assert(offsetof(uiConnectionInfo_t, updateInfoString) == 1036, "");
static_assert(offsetof(uiConnectionInfo_t, messageString) == 2060, "");
#else
_Static_assert(sizeof(uiConnectionInfo_t) == 3084, "the module reads the connection record raw");
_Static_assert(offsetof(uiConnectionInfo_t, updateInfoString) == 1036, "");
_Static_assert(offsetof(uiConnectionInfo_t, messageString) == 2060, "");
#endif

#ifdef __cplusplus
}
#endif

#endif
