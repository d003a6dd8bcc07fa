// The test client game's terrain decoration: each landscape is handed to the
// renderer and its decoration spawned; the module traces each spot against
// the world (export 16) and counts and hashes each model it is given
// (export 22), then reports "CGT decoration count=N hash=H" for the landscape.
#pragma once

#include "modules/module_abi.h"

#include <cstdint>

// After the landscape trap gave the landscape its id.
void CGT_TerrainDecorate(dzSyscall_t sys, int id, const char *info);
// Exports 16 and 22 over the module's shared buffer.
void CGT_DecorationTrace(dzSyscall_t sys, int32_t *sharedBuffer);
void CGT_DecorationAdd(const int32_t *sharedBuffer);
