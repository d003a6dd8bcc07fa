// The test client game's skeletal model in the scene, its ray tests and gore
// marks (cgt_skelpos, cgt_skelray, cgt_skelgore; see testcgame_skelray.cpp).
#pragma once

#include "modules/module_abi.h"

// While the scene of a frame is built, at the frame's server time.
void TestCGame_SkeletalScene(dzSyscall_t sys, int serverTime);
