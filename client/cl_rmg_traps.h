// The random mission's side of the client-game system calls.
#pragma once

#include <cstdint>

// True when args[0] is the random mission call (19), answered into *result.
bool CL_RmgCGameTrap(const intptr_t *args, intptr_t *result);
