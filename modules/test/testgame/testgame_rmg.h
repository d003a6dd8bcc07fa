// The test server game's random mission: the map's landscape handed to the
// random mission trap once it is registered, and the mission's buildings,
// which arrive as entity text through the spawn export, each reported as
// "TGM misc_bsp model=M origin=X,Y,Z yaw=A filter=F teamfilter=T".
#pragma once

#include <cstdint>

#include "modules/module_abi.h"

// A landscape was registered under this id.
void TGM_RmgStart(dzSyscall_t sys, int id);
// The spawn export: every entity of the current entity text.
intptr_t TGM_RmgSpawnEntities(dzSyscall_t sys);
