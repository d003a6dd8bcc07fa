// Weapon-jump area marking, the step of the reachability computation that
// picks the areas worth a weapon jump: the areas of the listed items and
// every jump-pad area. It runs over a navigation world that the reachability
// computation installs (areas with flags and contents, a box trace and the
// best reachable area of a point).
#pragma once

#include "server/botlib/botlib_imports.h"

constexpr int AREA_WEAPONJUMP = 0x2000;    // area flag: weapon-jump reachabilities end here
constexpr int AREACONTENTS_JUMPPAD = 0x80;  // area contents bit
constexpr int WEAPONJUMP_SPAWNFLAG_SUSPENDED = 0x1;  // the item floats where it was placed

struct aasNavigationWorld_t {
    int numAreas;           // areas 1..numAreas-1; area 0 is none
    int32_t *areaFlags;     // numAreas words
    const int32_t *areaContents;
    // A box trace from start to end through the navigation world.
    void (*Trace)(botTrace_t *trace, const float *start, const float *mins, const float *maxs, const float *end);
    // The best reachable area for the box at origin (which it may move); 0 for none.
    int (*BestReachableArea)(float *origin, const float *mins, const float *maxs);
};

// Installs the world the marking and AAS_SettleOnFloor use (null: none).
void AAS_SetNavigationWorld(const aasNavigationWorld_t *world);
// Moves point down onto the floor below it (at most 100 units); 0, with the
// point unchanged, when the box starts in solid.
int AAS_SettleOnFloor(float *point, const float *mins, const float *maxs);
// Sets AREA_WEAPONJUMP on the areas of the listed items of the map's entities
// and on every jump-pad area, and prints "%d weapon jump areas\n".
void AAS_MarkWeaponJumpAreas();
