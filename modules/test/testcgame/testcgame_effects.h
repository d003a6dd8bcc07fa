/* The test client game's effects: cgt_effect, cgt_effectpos ("x y z") and
 * cgt_effectms play that effect there every so many milliseconds, and the
 * exports the effects system calls back (point contents, entity origins,
 * traces) are answered from the collision map. */
#ifndef DOZIVE_TESTCGAME_EFFECTS_H
#define DOZIVE_TESTCGAME_EFFECTS_H

#include "modules/module_abi.h"
#include "modules/render_shared.h"

#include <cstdint>

/* Between clearing the scene and rendering it: starts the effects system on
 * the first frame, sets its time, plays what the cvars ask and adds the live
 * effects to the scene. */
void CGT_EffectsFrame(dzSyscall_t sys, int serverTime, const sceneView_t *view, const float viewAngles[3]);
/* After the scene: the effects' screen-space sprites for a width x height screen. */
void CGT_EffectsScreen(dzSyscall_t sys, int width, int height);
/* Exports 9 to 16 and 21; -1 for any other command. */
intptr_t CGT_EffectsExport(dzSyscall_t sys, int command, intptr_t arg0, int32_t *sharedBuffer);

#endif
