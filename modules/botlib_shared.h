/*
 * What the bot library shares with the server-game module: the input record
 * that the elementary actions collect for one bot and hand back once per think
 * (system call 424 copies it whole, so its layout is an interface), the action
 * flag bits, the library's result codes and the item classes whose areas are
 * worth a weapon jump.
 */
#ifndef DOZIVE_BOTLIB_SHARED_H
#define DOZIVE_BOTLIB_SHARED_H

#include <stddef.h>
#include <stdint.h>

#define BOTLIB_API_VERSION 2

/* Action flag bits of botInput_t::actionflags. */
#define ACTION_ATTACK 0x1
#define ACTION_USE 0x2
#define ACTION_RESPAWN 0x8
#define ACTION_JUMP 0x10
#define ACTION_MOVEUP 0x20
#define ACTION_CROUCH 0x80 /* also: the previous think jumped */
#define ACTION_MOVEDOWN 0x100
#define ACTION_MOVEFORWARD 0x200
#define ACTION_MOVEBACK 0x800
#define ACTION_MOVELEFT 0x1000
#define ACTION_MOVERIGHT 0x2000
#define ACTION_DELAYEDJUMP 0x8000
#define ACTION_TALK 0x10000
#define ACTION_GESTURE 0x20000
#define ACTION_WALK 0x80000
#define ACTION_BIT20 0x100000
#define ACTION_BIT21 0x200000

#define BOT_MAX_SPEED 400.0f

typedef struct botInput_s {
    float thinktime;   /* the time given with the last get-input call */
    float dir[3];      /* direction of movement */
    float speed;       /* always within -400..400 */
    float viewangles[3];
    int32_t actionflags;
    int32_t weapon;    /* the weapon last selected */
} botInput_t;

#ifdef __cplusplus
static_assert(sizeof(botInput_t) == 40, "botInput_t is copied whole to the game module");
static_assert(offsetof(botInput_t, speed) == 16 && offsetof(botInput_t, viewangles) == 20 &&
                  offsetof(botInput_t, actionflags) == 32 && offsetof(botInput_t, weapon) == 36,
              "botInput_t field offsets");
#endif

/* Result codes of the library's top-level and loading operations. */
enum botlibResult_t {
    BLERR_NOERROR = 0,
    BLERR_LIBRARYNOTSETUP = 1,
    BLERR_INVALIDENTITYNUMBER = 2,
    BLERR_NOAASFILE = 3,
    BLERR_CANNOTOPENAASFILE = 4,
    BLERR_WRONGAASFILEID = 5,
    BLERR_WRONGAASFILEVERSION = 6,
    BLERR_CANNOTREADAASLUMP = 7,
    BLERR_CANNOTLOADICHAT = 8,
    BLERR_CANNOTLOADITEMWEIGHTS = 9,
    BLERR_CANNOTLOADITEMCONFIG = 10,
    BLERR_CANNOTLOADWEAPONWEIGHTS = 11,
    BLERR_CANNOTLOADWEAPONCONFIG = 12
};

/*
 * The item entity classes whose areas get the weapon-jump flag, in this order:
 * the armour item, the health item, then five weapons. Map entities name them
 * exactly so (case matters).
 */
#define BOT_WEAPONJUMP_ITEM_COUNT 7
#define BOT_WEAPONJUMP_ITEMS                                                                   \
    {                                                                                          \
        "item_shield_large", "item_medpack_large", "weapon_repeater", "weapon_flechette",      \
            "weapon_rocket_launcher", "weapon_thermal", "weapon_heavy_cannon"                  \
    }

#endif
