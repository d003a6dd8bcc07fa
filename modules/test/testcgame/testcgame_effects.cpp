// The test client game's effects switch and its answers to the effects
// system's exports.
#include "modules/test/testcgame/testcgame_effects.h"

#include "modules/cgame_shared.h"
#include "modules/test/test_game_exports.h"

#include <cstdio>
#include <cstring>

namespace {

// The view record the effects system reads every frame: the scene's view,
// then the view angles.
struct cgtViewRecord_t {
    sceneView_t view;
    float angles[3];
};
// The three angle floats take 12 bytes, so sceneView_t has to stay at 368 with no padding after
// it.
static_assert(sizeof(cgtViewRecord_t) == 380, "the effects system reads 380 bytes");

// Static because its address is handed over once, at the start call; later frames only refresh the
// contents in place.
cgtViewRecord_t viewRecord;
// Set once the start call answers 1. Until then each frame tries again and the screen sprites are
// skipped.
bool started;
char registered[64];
int effectId;
int lastPlay;
bool playDue;  // the first play after a registration comes at once

void Print(dzSyscall_t sys, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Print(dzSyscall_t sys, const char *format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    TestFormatReport(line, sizeof line, "CGT", format, ap);
    va_end(ap);
    TestSyscall(sys, CG_PRINT, line);
}

void CvarText(dzSyscall_t sys, const char *name, char *out, int size) {
    TestSyscall(sys, CG_CVAR_VARIABLESTRINGBUFFER, name, out, size);
}

// Empty or non-numeric text gives 0, since sscanf then leaves value untouched.
int CvarInt(dzSyscall_t sys, const char *name) {
    char text[32];
    CvarText(sys, name, text, sizeof text);
    int value = 0;
    sscanf(text, "%d", &value);
    return value;
}

// Registers the named effect when the name changes, then plays it at the cvar position whenever
// the interval has run out. An empty name or a position with fewer than three numbers does
// nothing, not even the registration.
void PlaySwitch(dzSyscall_t sys, int serverTime) {
    char name[64];
    char position[64];
    CvarText(sys, "cgt_effect", name, sizeof name);
    CvarText(sys, "cgt_effectpos", position, sizeof position);
    float origin[3];
    if (!name[0] || sscanf(position, "%f %f %f", &origin[0], &origin[1], &origin[2]) != 3) {
        return;
    }
    // Both buffers hold 64 bytes, so the copy is never cut shorter than name; a cut copy would
    // differ every frame and register again each time.
    if (strcmp(name, registered) != 0) {
        snprintf(registered, sizeof registered, "%s", name);
        effectId = int(TestSyscall(sys, CG_FX_REGISTER_EFFECT, name));
        playDue = true;
        Print(sys, "effect id=%d", effectId);
    }
    // With cgt_effectms 500 and lastPlay 10000, time 10400 returns and 10500 plays. A clock that
    // has gone back, say to 200, also plays, rather than waiting to pass 10000 again. An interval
    // of 0 plays every frame.
    if (!playDue && serverTime - lastPlay < CvarInt(sys, "cgt_effectms") && serverTime >= lastPlay) {
        return;
    }
    playDue = false;
    lastPlay = serverTime;
    TestSyscall(sys, CG_FX_PLAY_ID_AT, effectId, origin, -1, -1);
    Print(sys, "effect=%s at=%g %g %g time=%d", name, double(origin[0]), double(origin[1]), double(origin[2]),
          serverTime);
}

}  // namespace

void CGT_EffectsFrame(dzSyscall_t sys, int serverTime, const sceneView_t *view, const float viewAngles[3]) {
    // Filled before the start call, so the record already holds this frame's view when its address
    // is first handed over.
    viewRecord.view = *view;
    memcpy(viewRecord.angles, viewAngles, sizeof viewRecord.angles);
    if (!started) {
        started = TestSyscall(sys, CG_FX_START_SYSTEM, &viewRecord) == 1;
    }
    TestSyscall(sys, CG_FX_SET_FRAME_TIME, serverTime);
    PlaySwitch(sys, serverTime);
    TestSyscall(sys, CG_FX_RUN_FRAME);
}

void CGT_EffectsScreen(dzSyscall_t sys, int width, int height) {
    if (started) {
        // Scales relative to a 640x480 screen: 1280x960 gives 2 and 2.
        TestSyscall(sys, CG_FX_DRAW_SCREEN_SPRITES, DZ_FloatToArg(float(width) / 640.0f),
                    DZ_FloatToArg(float(height) / 480.0f));
    }
}

// Inputs and vector results travel through the shared buffer's 32-bit words; vmMain sends every
// command it has no case for here.
intptr_t CGT_EffectsExport(dzSyscall_t sys, int command, intptr_t arg0, int32_t *buffer) {
    switch (command) {
        case CG_POINT_CONTENTS: {
            float point[3];
            memcpy(point, buffer + CG_SHARED_POINT, sizeof point);
            return TestSyscall(sys, CG_CM_POINTCONTENTS, point, 0);
        }
        case CG_GET_ORIGIN:
        case CG_GET_ANGLES:
            memset(buffer + CG_SHARED_VECTOR, 0, 3 * sizeof(int32_t));  // the test game tracks no entities here
            return 0;
        case CG_GET_MODEL_SCALE: {
            const float one[3] = {1.0f, 1.0f, 1.0f};
            // Copies the float bits; assigning 1 to the integer words would store a different
            // pattern.
            memcpy(buffer + CG_SHARED_VECTOR, one, sizeof one);
            return 0;
        }
        case CG_GET_MODEL_LIST:
        case CG_GET_MODEL_HANDLES:
        case CG_NOTICE_ENTITY_PLAY:
            return 0;
        case CG_TRACE: {
            // The trace record lands in words 0-13, over the inputs that follow it.
            float start[3], mins[3], maxs[3], end[3];
            memcpy(start, buffer + CG_SHARED_TRACE_START, sizeof start);
            memcpy(mins, buffer + CG_SHARED_TRACE_MINS, sizeof mins);
            memcpy(maxs, buffer + CG_SHARED_TRACE_MAXS, sizeof maxs);
            memcpy(end, buffer + CG_SHARED_TRACE_END, sizeof end);
            // Read before the result is written, like the vectors above.
            const int mask = buffer[CG_SHARED_TRACE_MASK];
            int32_t trace[14];
            TestSyscall(sys, CG_CM_BOXTRACE, trace, start, end, mins, maxs, 0, mask);
            memcpy(buffer + CG_SHARED_TRACE_RESULT, trace, sizeof trace);
            return 0;
        }
        case CG_CAMERA_SHAKE:
            return 0;
        default:
            (void)arg0;
            return -1;
    }
}
