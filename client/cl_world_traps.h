// The collision world's side of the client-game system calls: surface
// materials and the terrain automap.
#pragma once

#include <cstdint>

// True when args[0] is a material or automap call, answered into *result.
bool CL_WorldCGameTrap(const intptr_t *args, intptr_t *result);
