// The terrain's side of the client-game system calls: the renderer's
// landscape (228), and the terrain decoration that the random-mission call
// (19) spawns through the module's trace and decoration exports.
#pragma once

#include <cstdint>

// True when args[0] is a terrain call of the client-game module, answered into *result.
bool CL_TerrainCGameTrap(const intptr_t *args, intptr_t *result);
// Spawns the decoration of a landscape through the client-game module; the
// caller puts the landscape's generator back afterwards.
void CL_TerrainSpawnDecoration(int32_t landscapeId, const char *info);
