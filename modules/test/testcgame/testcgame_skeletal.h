// The test client game's skeletal switches (cgt_skeletal, cgt_anim,
// cgt_bonepose, cgt_bone, cgt_bolt; see modules/test/test_skeletal.h).
#pragma once

#include "modules/module_abi.h"

// Each draw frame, at the frame's server time.
void TestCGame_Skeletal(dzSyscall_t sys, int serverTime);
