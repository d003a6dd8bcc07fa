// The test server game's skeletal switches (tm_skeletal, tm_anim,
// tm_bonepose, tm_bone, tm_bolt; see modules/test/test_skeletal.h).
#pragma once

#include "modules/module_abi.h"

// Each game frame, at the level time.
void TestGame_Skeletal(dzSyscall_t sys, int levelTime);
