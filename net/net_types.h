// The records that cross the network as deltas: entity state, player state and
// user command. Their layouts are part of the module interface: every word is
// 32 bits, floats and integers alike, and the delta coder compares and copies
// them as 32-bit patterns.
#pragma once

#include "core/shared.h"

constexpr int GENTITYNUM_BITS = 10;
constexpr int MAX_GENTITIES = 1 << GENTITYNUM_BITS;
constexpr int ENTITYNUM_NONE = MAX_GENTITIES - 1;

// A motion: how base and delta turn into a position at a given time.
struct trajectory_t {
    int32_t trType;
    int32_t trTime;
    int32_t trDuration;
    vec3_t trBase;
    vec3_t trDelta;
};

struct netEntityState_t {
    int32_t entityNumber;  // 0..1023; 1023 is "no entity"; travels ahead of each delta
    int32_t eType;
    int32_t eFlags;
    trajectory_t pos;
    trajectory_t apos;
    int32_t time;
    int32_t time2;
    vec3_t origin;
    vec3_t origin2;
    vec3_t angles;
    vec3_t angles2;
    int32_t otherEntityNum;
    int32_t otherEntityNum2;
    int32_t groundEntityNum;
    int32_t loopSound;
    int32_t mSoundSet;
    int32_t modelindex;
    int32_t modelindex2;
    int32_t clientNum;
    int32_t frame;
    int32_t solid;
    int32_t event;
    float eventParm;
    int32_t generic1;
    int32_t gametypeitems;
    int32_t weapon;
    int32_t legsAnim;
    int32_t torsoAnim;
    int32_t torsoTimer;
    int32_t leanOffset;
};
static_assert(sizeof(netEntityState_t) == 216, "netEntityState_t is 54 words");

constexpr int MAX_STATS = 16;
constexpr int MAX_PERSISTANT = 16;
constexpr int MAX_AMMO = 16;
constexpr int MAX_WEAPON_SLOTS = 32;

struct netPlayerState_t {
    int32_t commandTime;
    int32_t pm_type;
    int32_t bobCycle;
    int32_t pm_flags;
    int32_t pm_debounce;
    int32_t pm_time;
    vec3_t origin;
    vec3_t velocity;
    int32_t weaponTime;
    int32_t weaponFireBurstCount;
    int32_t weaponAnimId;
    int32_t weaponAnimIdChoice;
    int32_t weaponAnimTime;
    int32_t weaponCallbackTime;
    int32_t weaponCallbackStep;
    int32_t gravity;
    int32_t speed;
    int32_t delta_angles[3];
    int32_t groundEntityNum;
    int32_t legsAnim;
    int32_t torsoTimer;
    int32_t torsoAnim;
    int32_t movementDir;
    int32_t eFlags;
    int32_t eventSequence;
    int32_t events[4];
    int32_t eventParms[4];
    int32_t externalEvent;
    int32_t externalEventParm;
    int32_t localWord0;       // never sent
    int32_t clientNum;
    int32_t weapon;
    int32_t weaponstate;
    vec3_t viewangles;
    int32_t viewheight;
    int32_t damageEvent;
    int32_t damageYaw;
    int32_t damagePitch;
    int32_t damageCount;
    int32_t localWords1[2];   // never sent
    int32_t stats[MAX_STATS];
    int32_t persistant[MAX_PERSISTANT];
    int32_t ammo[MAX_AMMO];
    int32_t clip[MAX_WEAPON_SLOTS];
    int32_t altclip[MAX_WEAPON_SLOTS];
    int32_t firemode[MAX_WEAPON_SLOTS];
    int32_t generic1;
    int32_t loopSound;
    int32_t inaccuracy;
    int32_t inaccuracyTime;
    int32_t kickPitch;
    // Never sent: kept by the receiver as they were.
    int32_t ping;             // written by the server's ping pass
    int32_t gameWords[3];     // the server-game module's own
    vec3_t viewOrigin;        // read by the server when it builds a snapshot
    int32_t zoomTime;
    int32_t zoomFov;
    int32_t ladder;
    int32_t leanTime;
    int32_t grenadeTimer;
    int32_t respawnTimer;
};
static_assert(sizeof(netPlayerState_t) == 868, "netPlayerState_t is 217 words");

// One user command: what the player did for one client frame.
struct userCommand_t {
    int32_t cmdTime;        // server time in ms the command belongs to
    int32_t viewAngles[3];  // 65536 units per full turn
    int32_t buttonBits;     // 16 bits travel
    uint8_t weaponNum;
    int8_t moveForward;
    int8_t moveRight;
    int8_t moveUp;
};
static_assert(sizeof(userCommand_t) == 24, "userCommand_t is 24 bytes");
