// The test server game's terrain: the map's terrain entities registered
// through the landscape trap, each reported as
// "TGM terrain id=N patches=X,Y hash=H", and the ground that clients walk
// on once the map has a landscape.
#pragma once

#include "modules/module_abi.h"

// Forgets the terrain of the previous level.
void TGM_TerrainReset();
// An entity's keys start.
void TGM_TerrainEntityStart();
// A key of the entity being spawned.
void TGM_TerrainKey(const char *key, const char *value);
// The entity is spawned and linked: a terrain entity is registered.
void TGM_TerrainEntityDone(dzSyscall_t sys, const char *classname);
// On a map with a landscape, puts the origin of a client's entity on the
// ground below it (from above every landscape with `fromTop`) and reports
// "TGM ground client=C x=X y=Y z=Z" (not with tm_quiet). False on other maps.
bool TGM_TerrainGround(dzSyscall_t sys, int client, float origin[3], bool fromTop);
