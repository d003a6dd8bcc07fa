// The sound system's side of the client-game and user-interface system
// calls: sounds, loops, the listener, music and ambient sets.
#pragma once

#include <cstdint>

// True when args[0] is a sound call of that module, answered into *result.
bool CL_SoundCGameTrap(const intptr_t *args, intptr_t *result);
bool CL_SoundUITrap(const intptr_t *args, intptr_t *result);
