/*
 * Passes a landscape's id and info string to the random mission trap.
 */
#include "modules/test/testcgame/testcgame_rmg.h"

#include "modules/cgame_shared.h"
#include "modules/test/test_game_exports.h"

void CGT_RmgStart(dzSyscall_t sys, int id, const char *info) {
    TestSyscall(sys, CG_RMG_INIT, id, info);
}
