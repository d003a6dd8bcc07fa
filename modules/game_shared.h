/*
 * What the server shares with its server-game and game-type modules: the
 * entity and client records the module keeps in its own memory and hands to
 * the server with system call G_LOCATE_GAME_DATA, and the numbers of the
 * exports and system calls.
 *
 * The entity record is the entity state first, then the fields below in this
 * order (fixed here; the server relies on every offset asserted at the end).
 * A module's records may be longer than these (its own fields follow); it
 * passes its record size, which the server checks.
 *
 * The records embed the network records of core/net_types.h, so this header
 * is compiled as C++ (a module written in C takes the same layout from the
 * asserted offsets).
 */
#ifndef DOZIVE_GAME_SHARED_H
#define DOZIVE_GAME_SHARED_H

#include "net/net_types.h"
#include "modules/module_abi.h"

#include <stddef.h>
#include <stdint.h>

/* The entity number of a trace that hit the world. */
#define ENTITYNUM_WORLD (MAX_GENTITIES - 2)

/* svFlags bits the server reads. */
#define SVF_NOCLIENT 0x1          /* never sent to any client */
#define SVF_BOT 0x8               /* the entity of a bot client */
#define SVF_BROADCAST 0x20        /* sent to every client */
#define SVF_PORTAL 0x40           /* origin2 is a second view point for snapshots */
#define SVF_SINGLECLIENT 0x100    /* sent only to singleClient */
#define SVF_NOSERVERINFO 0x200    /* the client does not get configstring 0 */
#define SVF_CAPSULE 0x400         /* clipped as a capsule, not a box */
#define SVF_NOTSINGLECLIENT 0x800 /* sent to everybody but singleClient */

typedef struct sharedGameEntity_s {
    netEntityState_t s;       /* the state clients see */
    int32_t linked;           /* set while linked into the world sectors */
    int32_t svFlags;          /* SVF_* */
    int32_t singleClient;     /* for SVF_SINGLECLIENT and SVF_NOTSINGLECLIENT */
    uint32_t clientMask[2];   /* one bit per client slot */
    int32_t bmodel;           /* 1 when the entity is an inline brush model */
    float mins[3];
    float maxs[3];
    int32_t contents;         /* CONTENTS_* the entity is made of; 0 is not solid */
    float absmin[3];          /* set by the link: world bounds of the entity */
    float absmax[3];
    float currentOrigin[3];
    float currentAngles[3];
    int32_t ownerNum;         /* the owning entity; ENTITYNUM_NONE for none */
} sharedGameEntity_t;

static_assert(sizeof(sharedGameEntity_t) == 320, "sharedGameEntity_t is part of the module interface");
static_assert(offsetof(sharedGameEntity_t, linked) == 216, "linked");
static_assert(offsetof(sharedGameEntity_t, svFlags) == 220, "svFlags");
static_assert(offsetof(sharedGameEntity_t, singleClient) == 224, "singleClient");
static_assert(offsetof(sharedGameEntity_t, clientMask) == 228, "clientMask");
static_assert(offsetof(sharedGameEntity_t, bmodel) == 236, "bmodel");
static_assert(offsetof(sharedGameEntity_t, mins) == 240, "mins");
static_assert(offsetof(sharedGameEntity_t, maxs) == 252, "maxs");
static_assert(offsetof(sharedGameEntity_t, contents) == 264, "contents");
static_assert(offsetof(sharedGameEntity_t, absmin) == 268, "absmin");
static_assert(offsetof(sharedGameEntity_t, absmax) == 280, "absmax");
static_assert(offsetof(sharedGameEntity_t, currentOrigin) == 292, "currentOrigin");
static_assert(offsetof(sharedGameEntity_t, currentAngles) == 304, "currentAngles");
static_assert(offsetof(sharedGameEntity_t, ownerNum) == 316, "ownerNum");

/* A game client record begins with the player state. */
typedef struct sharedGameClient_s {
    netPlayerState_t ps;
} sharedGameClient_t;
static_assert(sizeof(sharedGameClient_t) == 868, "sharedGameClient_t is part of the module interface");
static_assert(offsetof(sharedGameClient_t, ps) == 0, "ps");

/* Server-game exports (vmMain commands). */
enum gameExport_t {
    GAME_INIT = 0,                 /* server time, random seed, restart flag */
    GAME_SHUTDOWN = 1,             /* restart flag */
    GAME_CLIENT_CONNECT = 2,       /* client, first time, is bot -> denial text or 0 */
    GAME_CLIENT_BEGIN = 3,         /* client */
    GAME_CLIENT_USERINFO_CHANGED = 4,
    GAME_CLIENT_DISCONNECT = 5,
    GAME_CLIENT_COMMAND = 6,
    GAME_CLIENT_THINK = 7,
    GAME_RUN_FRAME = 8,            /* server time */
    GAME_AFTER_RENDERER_START = 9,
    GAME_BEFORE_RENDERER_STOP = 10,
    GAME_CONSOLE_COMMAND = 11,     /* -> not 0 when handled */
    GAME_BOT_FRAME = 12,           /* server time */
    GAME_SPAWN_ENTITIES = 13,
    GAME_GAMETYPE_COMMAND = 14     /* sub-command, up to three arguments */
};

/* Game-type exports. */
enum gametypeExport_t {
    GT_INIT = 0,      /* server time, random seed */
    GT_RUN_FRAME = 1, /* one argument (game system call 636) */
    GT_EVENT = 2,     /* one argument (game system call 635) */
    GT_COMMAND = 3    /* seven arguments -> result (game system call 637) */
};

/* Server-game system calls the server serves (families by their first number). */
enum gameTrap_t {
    G_PRINT = 0,
    G_ERROR = 1,
    G_MILLISECONDS = 2,
    G_CVAR_REGISTER = 3,
    G_CVAR_UPDATE = 4,
    G_CVAR_SET = 5,
    G_CVAR_INTEGER_VALUE = 6,
    G_CVAR_VARIABLE_STRING_BUFFER = 7,
    G_ARGC = 8,
    G_ARGV = 9,
    G_FS_FOPEN_FILE = 10,
    G_FS_READ = 11,
    G_FS_WRITE = 12,
    G_FS_FCLOSE_FILE = 13,
    G_SEND_CONSOLE_COMMAND = 14,
    G_LOCATE_GAME_DATA = 15,
    G_GET_WORLD_BOUNDS = 16,
    G_RMG_INIT = 17,
    G_DROP_CLIENT = 18,
    G_SEND_SERVER_COMMAND = 19,
    G_SET_CONFIGSTRING = 20,
    G_GET_CONFIGSTRING = 21,
    G_GET_USERINFO = 22,
    G_SET_USERINFO = 23,
    G_GET_SERVERINFO = 24,
    G_SET_BRUSH_MODEL = 25,
    G_SET_ACTIVE_SUBBSP = 26,
    G_TRACE = 27,
    G_POINT_CONTENTS = 28,
    G_IN_PVS = 29,
    G_IN_PVS_IGNORE_PORTALS = 30,
    G_ADJUST_AREA_PORTAL_STATE = 31,
    G_AREAS_CONNECTED = 32,
    G_LINKENTITY = 33,
    G_UNLINKENTITY = 34,
    G_ENTITIES_IN_BOX = 35,
    G_ENTITY_CONTACT = 36,
    G_BOT_ALLOCATE_CLIENT = 37,
    G_BOT_FREE_CLIENT = 38,
    G_GET_USERCMD = 39,
    G_GET_ENTITY_TOKEN = 40,
    G_FS_GETFILELIST = 41,
    G_BOT_GAME_ALLOC = 42,
    G_BOT_GAME_FREE = 43,
    G_DEBUG_POLYGON_CREATE = 44,
    G_DEBUG_POLYGON_DELETE = 45,
    G_REAL_TIME = 46,
    G_SNAPVECTOR = 47,
    G_TRACECAPSULE = 48,
    G_ENTITY_CONTACTCAPSULE = 49,

    G_MEMSET = 100,
    G_MEMCPY = 101,
    G_STRNCPY = 102,
    G_SIN = 103,
    G_COS = 104,
    G_ATAN2 = 105,
    G_SQRT = 106,
    G_ANGLEVECTORS = 107,
    G_PERPENDICULARVECTOR = 108,
    G_FLOOR = 109,
    G_CEIL = 110,
    G_ACOS = 113,
    G_ASIN = 114,
    G_MATRIXMULTIPLY = 115,

    G_BOTLIB_FIRST = 200,          /* 200..210: bot glue */
    G_BOT_USER_COMMAND = 211,
    G_BOTLIB_AAS_FIRST = 300,      /* 300..583: bot library exports */
    G_BOTLIB_LAST = 583,
    G_SKELETAL_FIRST = 584,        /* 584..599 and 630..633 */
    G_TEXT_PARSER_FIRST = 600,     /* 600..622 */
    G_TEXT_PARSER_LAST = 622,
    G_CM_REGISTER_TERRAIN = 623,
    G_VM_LOCALALLOC = 625,         /* 625..629 */
    G_VM_LOCALALLOCUNALIGNED = 626,
    G_VM_LOCALTEMPALLOC = 627,
    G_VM_LOCALTEMPFREE = 628,
    G_VM_LOCALSTRINGALLOC = 629,
    G_SKELETAL_SECOND_FIRST = 630,
    G_SKELETAL_LAST = 633,
    G_GT_INIT = 634,
    G_GT_EVENT = 635,
    G_GT_RUN_FRAME = 636,
    G_GT_COMMAND = 637
};

/* Game-type system calls beyond the first eight (which are the game's 0..7). */
enum gametypeTrap_t {
    GTT_FIRST_FORWARDED = 116, /* 116..130 go to the game's export 14: sub-command trap - 116, past 124 trap - 117 */
    GTT_TEXT_MESSAGE = 116,
    GTT_GET_CLIENT_NAME = 118,
    GTT_GET_TRIGGER_TARGET = 124, /* not served: -1 */
    GTT_GET_ORIGIN = 130,
    GTT_LAST_FORWARDED = 130
};

/* Size of each of the five game-type exchange blocks in the game's local memory. */
#define GT_EXCHANGE_BLOCK_SIZE 4096
#define GT_EXCHANGE_BLOCK_COUNT 5

#endif
