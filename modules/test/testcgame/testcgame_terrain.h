// The test client game's terrain: the level's terrain entities, read from
// the world's entity text, registered through the landscape trap and each
// reported as "CGT terrain id=N patches=X,Y hash=H".
#pragma once

#include "modules/module_abi.h"

// Once the world is loaded for the renderer (its entity text is read).
void CGT_TerrainRegister(dzSyscall_t sys);
