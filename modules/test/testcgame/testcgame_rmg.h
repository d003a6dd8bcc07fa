// The test client game's random mission: the level's landscape handed to the
// random mission trap once it is registered.
#pragma once

#include "modules/module_abi.h"

void CGT_RmgStart(dzSyscall_t sys, int id, const char *info);
