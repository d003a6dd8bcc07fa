/*
 * What the client shares with its client-game module ("zezudi_vaduv"): the
 * snapshot record the module reads with system call CG_GETSNAPSHOT, the
 * numbers of the exports the client calls and of the system calls the module
 * makes, and the word layout of the shared buffer the module hands over with
 * CG_SET_SHARED_BUFFER.
 *
 * The snapshot record embeds the network records of core/net_types.h, so this
 * header is compiled as C++ (a module written in C takes the same layout from
 * the asserted offsets).
 */
#ifndef DOZIVE_CGAME_SHARED_H
#define DOZIVE_CGAME_SHARED_H

#include "net/net_types.h"
#include "modules/module_abi.h"

#include <stddef.h>
#include <stdint.h>

/* Entities one snapshot hands the module at most; more are cut. */
#define CG_SNAPSHOT_ENTITIES 256
/* Bytes of the area visibility mask. */
#define CG_AREA_BYTES 32
/* snapshotFlags bit: the server does not count this client as in the game yet. */
#define CG_SNAPFLAG_NOT_ACTIVE 0x2
/* eFlags bit of a baseline that CG_GETDEFAULTSTATE hands out. */
#define CG_EF_PERMANENT 0x4000

typedef struct cgSnapshot_s {
    int32_t snapshotFlags;
    int32_t ping;
    int32_t serverTime;
    uint8_t areaBits[CG_AREA_BYTES];
    netPlayerState_t playerState;
    int32_t entityCount;
    netEntityState_t entityStates[CG_SNAPSHOT_ENTITIES];
    int32_t unused; /* never written by the host */
    int32_t commandSequence;
} cgSnapshot_t;

static_assert(sizeof(cgSnapshot_t) == 56220, "cgSnapshot_t is part of the module interface");
static_assert(offsetof(cgSnapshot_t, ping) == 4, "ping");
static_assert(offsetof(cgSnapshot_t, serverTime) == 8, "serverTime");
static_assert(offsetof(cgSnapshot_t, areaBits) == 12, "areaBits");
static_assert(offsetof(cgSnapshot_t, playerState) == 44, "playerState");
static_assert(offsetof(cgSnapshot_t, entityCount) == 912, "entityCount");
static_assert(offsetof(cgSnapshot_t, entityStates) == 916, "entityStates");
static_assert(offsetof(cgSnapshot_t, unused) == 56212, "unused");
static_assert(offsetof(cgSnapshot_t, commandSequence) == 56216, "commandSequence");

/* The game state CG_GETGAMESTATE copies: configstring i is the text at
 * textData + textOffsets[i] (offset 0 is the empty text). */
#define CG_MAX_CONFIGSTRINGS 1400
#define CG_MAX_GAMESTATE_CHARS 16000
typedef struct cgGameState_s {
    int32_t textOffsets[CG_MAX_CONFIGSTRINGS];
    char textData[CG_MAX_GAMESTATE_CHARS];
    int32_t textUsed;
} cgGameState_t;
static_assert(sizeof(cgGameState_t) == 21604, "cgGameState_t is part of the module interface");
static_assert(offsetof(cgGameState_t, textData) == 5600, "textData");
static_assert(offsetof(cgGameState_t, textUsed) == 21600, "textUsed");

/* Client-game exports (vmMain commands). */
enum cgameExport_t {
    CG_INIT = 0,                 /* server message sequence, last executed server command, client number */
    CG_SHUTDOWN = 1,
    CG_CONSOLE_COMMAND = 2,      /* returns 1 when the module took the current command */
    CG_DRAW_ACTIVE_FRAME = 3,    /* server time, stereo view, demo-playback flag */
    CG_CROSSHAIR_PLAYER = 4,     /* queried by the console's chat modes */
    CG_LAST_ATTACKER = 5,
    CG_KEY_EVENT = 6,            /* key, down flag */
    CG_MOUSE_EVENT = 7,          /* dx, dy */
    CG_EVENT_HANDLING = 8,       /* 0: the module's input catcher was closed */
    CG_POINT_CONTENTS = 9,       /* shared buffer queries of the effects system, 9 to 16 */
    CG_GET_ORIGIN = 10,
    CG_GET_ANGLES = 11,
    CG_GET_MODEL_SCALE = 12,
    CG_GET_MODEL_LIST = 13,
    CG_GET_MODEL_HANDLES = 14,
    CG_NOTICE_ENTITY_PLAY = 15,
    CG_TRACE = 16,
    CG_CAMERA_SHAKE = 21,
    CG_MISC_ENT = 22,            /* adds the decoration model of the shared buffer */
    CG_MAP_CHANGE = 23
};

/* Client-game system calls. Numbers missing below (23, 91-99, 107, 108,
 * 111, 112, 115, 116 and everything above 236) are refused by the host. */
enum cgameImport_t {
    CG_PRINT = 0,
    CG_ERROR = 1,
    CG_MILLISECONDS = 2,
    CG_CVAR_REGISTER = 3,
    CG_CVAR_UPDATE = 4,
    CG_CVAR_SET = 5,
    CG_CVAR_VARIABLESTRINGBUFFER = 6,
    CG_ARGC = 7,
    CG_ARGV = 8,
    CG_ARGS = 9,
    CG_FS_FOPENFILE = 10,
    CG_FS_READ = 11,
    CG_FS_WRITE = 12,
    CG_FS_FCLOSEFILE = 13,
    CG_FS_GETFILELIST = 14,
    CG_SENDCONSOLECOMMAND = 15,
    CG_ADDCOMMAND = 16,
    CG_SENDCLIENTCOMMAND = 17,
    CG_UPDATESCREEN = 18,
    CG_RMG_INIT = 19,
    CG_CM_LOADMAP = 20,
    CG_CM_NUMINLINEMODELS = 21,
    CG_CM_INLINEMODEL = 22,
    CG_CM_TEMPBOXMODEL = 24,
    CG_CM_POINTCONTENTS = 25,
    CG_CM_TRANSFORMEDPOINTCONTENTS = 26,
    CG_CM_BOXTRACE = 27,
    CG_CM_TRANSFORMEDBOXTRACE = 28,
    CG_CM_MARKFRAGMENTS = 29,
    CG_S_STARTSOUND = 30,          /* sounds and ambient sets: 30 to 43 */
    CG_S_STOPALLSOUNDS = 31,
    CG_S_STARTLOCALSOUND = 32,
    CG_S_CLEARLOOPINGSOUNDS = 33,
    CG_S_ADDLOOPINGSOUND = 34,     /* entity, origin, velocity, sound, radius (float) */
    CG_S_UPDATEENTITYPOSITION = 35,
    CG_S_RESPATIALIZE = 36,        /* entity, origin, axis[3], unused */
    CG_S_REGISTERSOUND = 37,
    CG_S_STARTBACKGROUNDTRACK = 38,
    CG_AS_ADDPRECACHEENTRY = 39,
    CG_AS_PARSESETS = 40,
    CG_AS_UPDATEAMBIENTSET = 41,
    CG_AS_ADDLOCALSET = 42,
    CG_S_GETSETSUBWAVE = 43,
    CG_R_LOADWORLDMAP = 44,
    CG_R_REGISTERMODEL = 45,
    CG_R_REGISTERSKIN = 46,
    CG_R_REGISTERSHADER = 47,
    CG_R_CLEARSCENE = 48,
    CG_R_CLEARDECALS = 49,
    CG_R_ADDREFENTITYTOSCENE = 50,
    CG_R_ADDPOLYTOSCENE = 51,
    CG_R_ADDDECALTOSCENE = 52,
    CG_R_ADDLIGHTTOSCENE = 53,
    CG_R_RENDERSCENE = 54,
    CG_R_SETVISIONMODE = 55,
    CG_R_SETCOLOR = 56,
    CG_R_DRAWSTRETCHPIC = 57,
    CG_R_MODELBOUNDS = 58,
    CG_R_LERPTAG = 59,
    CG_R_DRAWROTATEPIC = 60,
    CG_R_DRAWROTATEPIC2 = 61,
    CG_R_DRAWTEXT = 62,
    CG_R_DRAWTEXTWITHCURSOR = 63,
    CG_R_GETTEXTWIDTH = 64,
    CG_R_GETTEXTHEIGHT = 65,
    CG_GETGLCONFIG = 66,
    CG_GETGAMESTATE = 67,
    CG_GETCURRENTSNAPSHOTNUMBER = 68,
    CG_GETSNAPSHOT = 69,
    CG_GETDEFAULTSTATE = 70,
    CG_GETSERVERCOMMAND = 71,
    CG_GETCURRENTCMDNUMBER = 72,
    CG_GETUSERCMD = 73,
    CG_SETUSERCMDVALUE = 74,
    CG_RW_SETTEAM = 75,
    CG_RESETAUTORUN = 76,
    CG_R_REGISTERSHADERNOMIP = 77,
    CG_MEMORY_REMAINING = 78,
    CG_R_REGISTERFONT = 79,
    CG_KEY_ISDOWN = 80,
    CG_KEY_GETCATCHER = 81,
    CG_KEY_SETCATCHER = 82,
    CG_KEY_GETKEY = 83,
    CG_PC_ADD_GLOBAL_DEFINE = 84,
    CG_PC_LOAD_SOURCE = 85,
    CG_PC_FREE_SOURCE = 86,
    CG_PC_READ_TOKEN = 87,
    CG_PC_SOURCE_FILE_AND_LINE = 88,
    CG_PC_LOAD_GLOBAL_DEFINES = 89,
    CG_PC_REMOVE_ALL_GLOBAL_DEFINES = 90,
    CG_MEMSET = 100,
    CG_MEMCPY = 101,
    CG_STRNCPY = 102,
    CG_SIN = 103,
    CG_COS = 104,
    CG_ATAN2 = 105,
    CG_SQRT = 106,
    CG_FLOOR = 109,
    CG_CEIL = 110,
    CG_ACOS = 113,
    CG_ASIN = 114,
    CG_S_STOPBACKGROUNDTRACK = 117,
    CG_REAL_TIME = 118,
    CG_SNAPVECTOR = 119,
    CG_REMOVECOMMAND = 120,
    CG_R_LIGHTFORPOINT = 121,
    CG_CIN_PLAYCINEMATIC = 122,
    CG_CIN_STOPCINEMATIC = 123,
    CG_CIN_RUNCINEMATIC = 124,
    CG_CIN_DRAWCINEMATIC = 125,
    CG_CIN_SETEXTENTS = 126,
    CG_R_REMAP_SHADER = 127,
    CG_R_GET_LIGHT_STYLE = 128,
    CG_R_SET_LIGHT_STYLE = 129,
    CG_FX_ADDLINE = 130,
    CG_S_ADDREALLOOPINGSOUND = 131,
    CG_S_STOPLOOPINGSOUND = 132,
    CG_CM_TEMPCAPSULEMODEL = 133,
    CG_CM_CAPSULETRACE = 134,
    CG_CM_TRANSFORMEDCAPSULETRACE = 135,
    CG_R_ADDADDITIVELIGHTTOSCENE = 136,
    CG_GET_ENTITY_TOKEN = 137,
    CG_R_ADDPOLYSTOSCENE = 138,
    CG_R_INPVS = 139,
    CG_FX_FIRST = 140,             /* effects: 140 to 153 */
    CG_FX_REGISTER_EFFECT = 140,   /* name; returns the effect id */
    CG_FX_PLAY_NAMED_AT = 141,     /* name, origin, attach word, entity */
    CG_FX_PLAY_NAMED_DIR = 142,    /* name, origin, direction, volume, radius */
    CG_FX_PLAY_NAMED_AXIS = 143,   /* name, origin, axis[3], attach word, entity, extra, volume */
    CG_FX_PLAY_ID_AT = 144,        /* id, origin, attach word, entity */
    CG_FX_PLAY_ID_DIR = 145,       /* id, origin, direction, volume, radius */
    CG_FX_PLAY_ID_AXIS = 146,      /* id, origin, axis[3], attach word, entity, volume, radius */
    CG_FX_PLAY_ID_ATTACHED = 147,  /* id, reference record (76 bytes), volume, radius */
    CG_FX_RUN_FRAME = 148,
    CG_FX_START_SYSTEM = 149,      /* view record: a sceneView_t then the view angles (380 bytes); returns 1 */
    CG_FX_SHUTDOWN_SYSTEM = 150,   /* returns 1 */
    CG_FX_SET_FRAME_TIME = 151,    /* time in milliseconds */
    CG_FX_DRAW_SCREEN_SPRITES = 152, /* x scale, y scale (floats) */
    CG_FX_CLEAR_ALL = 153,
    CG_FX_LAST = 153,
    CG_V2_FIRST = 154,             /* skeletal models: 154 to 189 */
    CG_V2_LAST = 189,
    CG_MAT_FIRST = 190,            /* surface materials: 190 to 197 */
    CG_MAT_LAST = 197,
    CG_CM_CREATE_AUTOMAP = 198,
    CG_CM_AUTOMAP_ADD_BUILDING = 199,
    CG_NOTHING_200 = 200,
    CG_NOTHING_201 = 201,
    CG_CM_AUTOMAP_UPLOAD = 202,
    CG_CM_AUTOMAP_WORLD_TO_MAP = 203,
    CG_TP_FIRST = 204,             /* text parser: 204 to 226 */
    CG_TP_LAST = 226,
    CG_CM_REGISTER_TERRAIN = 227,
    CG_RE_INIT_RENDERER_TERRAIN = 228,
    CG_SET_SHARED_BUFFER = 229,
    CG_VM_LOCALALLOC = 230,
    CG_VM_LOCALALLOCUNALIGNED = 231,
    CG_VM_LOCALTEMPALLOC = 232,
    CG_VM_LOCALTEMPFREE = 233,
    CG_VM_LOCALSTRINGALLOC = 234,
    CG_UI_SETACTIVE_MENU = 235,
    CG_UI_CLOSEMENU = 236,
    CG_TRAP_LAST = 236
};

/*
 * The shared buffer: 32-bit words in module memory, at the address the module
 * gives with CG_SET_SHARED_BUFFER. The host checks CG_SHARED_BUFFER_WORDS
 * words there. Each exchange uses the words below; a float word holds a float.
 *
 *   export 9 (point contents):  in  0-2 point, 3 entity to skip;
 *                               out the call's result
 *   exports 10, 11, 12:         in  0 entity number;
 *                               out 1-3 origin, angles or model scale (word 0 kept)
 *   export 16 (trace):          in  14-16 start, 17-19 mins, 20-22 maxs, 23-25 end,
 *                                   26 entity to skip, 27 contents mask;
 *                               out 0-13 a collision trace record (56 bytes)
 *   export 21 (camera shake):   in  0-2 position, 3 intensity (float), 4 radius,
 *                                   5 duration in milliseconds
 *   export 22 (decoration):     in  0-15 model name (64 characters, terminated),
 *                                   16-18 origin, 19-21 angles, 22-24 scale
 *                               (this layout is fixed here)
 *   trap 203 (automap):         in  0, 1 world x, y (floats), 3, 4 map width, height;
 *                               out 5, 6 pixel x, y
 */
#define CG_SHARED_BUFFER_WORDS 28

enum cgSharedWord_t {
    CG_SHARED_POINT = 0,
    CG_SHARED_POINT_SKIP = 3,
    CG_SHARED_ENTITY = 0,
    CG_SHARED_VECTOR = 1,
    CG_SHARED_TRACE_RESULT = 0,
    CG_SHARED_TRACE_START = 14,
    CG_SHARED_TRACE_MINS = 17,
    CG_SHARED_TRACE_MAXS = 20,
    CG_SHARED_TRACE_END = 23,
    CG_SHARED_TRACE_SKIP = 26,
    CG_SHARED_TRACE_MASK = 27,
    CG_SHARED_SHAKE_POSITION = 0,
    CG_SHARED_SHAKE_INTENSITY = 3,
    CG_SHARED_SHAKE_RADIUS = 4,
    CG_SHARED_SHAKE_DURATION = 5,
    CG_SHARED_MODEL_NAME = 0,
    CG_SHARED_MODEL_ORIGIN = 16,
    CG_SHARED_MODEL_ANGLES = 19,
    CG_SHARED_MODEL_SCALE = 22,
    CG_SHARED_MAP_X = 0,
    CG_SHARED_MAP_Y = 1,
    CG_SHARED_MAP_WIDTH = 3,
    CG_SHARED_MAP_HEIGHT = 4,
    CG_SHARED_MAP_PIXEL_X = 5,
    CG_SHARED_MAP_PIXEL_Y = 6
};

#define CG_SHARED_MODEL_NAME_CHARS 64

#endif
