// The test client game's terrain decoration: the random-mission call spawns
// a landscape's decoration, for which the module traces each spot against
// the world (export 16, in testcgame_effects.cpp) and counts and hashes each
// model it is given (export 22); then the landscape is handed to the
// renderer and reported as "CGT decoration id=N count=N hash=H".
#pragma once

#include "modules/module_abi.h"

#include <cstdint>

// After the random-mission call for the landscape.
void CGT_TerrainDecorate(dzSyscall_t sys, int id, const char *info);
// Export 22 over the module's shared buffer (export 16, the trace, is the
// effects' one).
void CGT_DecorationAdd(const int32_t *sharedBuffer);
