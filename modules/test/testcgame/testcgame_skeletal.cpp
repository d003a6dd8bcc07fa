// The test client game's skeletal switches (cgt_skeletal, cgt_anim,
// cgt_bonepose, cgt_bone, cgt_bolt; see modules/test/test_skeletal.h).
#include "modules/test/testcgame/testcgame_skeletal.h"

#include "modules/cgame_shared.h"
#include "modules/test/test_skeletal.h"

namespace {

const testSkeletalTraps_t cgameTraps = {
    "CGT", "cgt_", CG_PRINT, CG_CVAR_VARIABLESTRINGBUFFER, CG_FS_FOPENFILE, CG_FS_READ, CG_FS_FCLOSEFILE,
    164, 165, 156, 163, 166, 167,
};

TestSkeletal skeletal;

}  // namespace

void TestCGame_Skeletal(dzSyscall_t sys, int serverTime) {
    skeletal.Frame(sys, cgameTraps, serverTime);
}
