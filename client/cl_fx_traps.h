// The effects system's side of the client-game system calls (130, 140-153).
#pragma once

#include <cstdint>

// True when args[0] is an effects call, answered into *result.
bool CL_FxCGameTrap(const intptr_t *args, intptr_t *result);
