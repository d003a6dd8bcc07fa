// The test server game's skeletal switches (tm_skeletal, tm_anim,
// tm_bonepose, tm_bone, tm_bolt; see modules/test/test_skeletal.h).
#include "modules/test/testgame/testgame_skeletal.h"

#include "modules/game_shared.h"
#include "modules/test/test_skeletal.h"

namespace {

const testSkeletalTraps_t gameTraps = {
    "TGM", "tm_", G_PRINT, G_CVAR_VARIABLE_STRING_BUFFER, G_FS_FOPEN_FILE, G_FS_READ, G_FS_FCLOSE_FILE,
    589, 599, 590, 588, 592, 593,
};

TestSkeletal skeletal;

}  // namespace

void TestGame_Skeletal(dzSyscall_t sys, int levelTime) {
    skeletal.Frame(sys, gameTraps, levelTime);
}
