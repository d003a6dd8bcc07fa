// The effects system's link to its host: the time, the camera (the
// client-game module's view record) and developer printing; and the module
// records the effects system reads in place.
#pragma once

#include "core/mathlib.h"
#include "core/print.h"

#include <cstddef>
#include <cstdint>

struct consoleVar_t;

// The client-game module's view record, read every frame where the module
// keeps it. Only these fields are the effects system's; the rest is the module's.
struct fxCameraRecord_t {
    uint8_t moduleBytes0[16];
    float fovX;           // degrees
    float fovY;
    vec3_t origin;
    vec3_t axis[3];       // forward, then the other two
    uint8_t moduleBytes1[368 - 72];
    vec3_t viewAngles;
};
static_assert(offsetof(fxCameraRecord_t, fovX) == 16 && offsetof(fxCameraRecord_t, origin) == 24 &&
                  offsetof(fxCameraRecord_t, axis) == 36 && offsetof(fxCameraRecord_t, viewAngles) == 368 &&
                  sizeof(fxCameraRecord_t) == 380,
              "the view record's layout is the module's");

// A record of the client-game module that an attached play follows. The
// effects system writes `valid` (1 while an attached primitive holds the
// record, 0 when it goes) and reads the origin and forward direction.
struct fxReferenceRecord_t {
    int32_t valid;
    uint8_t moduleBytes0[24];
    vec3_t origin;
    uint8_t moduleBytes1[24];
    vec3_t direction;
};
static_assert(offsetof(fxReferenceRecord_t, origin) == 28 && offsetof(fxReferenceRecord_t, direction) == 64 &&
                  sizeof(fxReferenceRecord_t) == 76,
              "the reference record's layout is the module's");

class CFxHost {
public:
    // Time, previous time, frame time and the camera back to 0.
    void Reset();
    // A new frame at t milliseconds; frame time 0 while fx_freeze is set or t <= 0.
    void SetFrameTime(int32_t t);
    // The camera is kept as a module address and translated on each use, so
    // a module that went away leaves nothing dangling.
    void SetCamera(intptr_t moduleAddress) { camera_ = moduleAddress; }
    // The view record, or null before the system was started.
    const fxCameraRecord_t *Camera() const;

    int32_t time = 0;
    int32_t previousTime = 0;
    int32_t frameTime = 0;
    float frameTimeSeconds = 0.0f;

private:
    intptr_t camera_ = 0;
};

extern CFxHost fxHost;

// Formats up to 1024 characters and prints them in developer mode.
void FX_Print(const char *fmt, ...) DZ_PRINTF(1, 2);

// The effects system's cvars, registered when the system starts; before that
// every switch reads as its default.
struct fxCvars_t {
    consoleVar_t *freeze;
    consoleVar_t *debug;
    consoleVar_t *countScale;
    consoleVar_t *nearCull;
};
extern fxCvars_t fxCvars;
void FX_RegisterCvars();
int32_t FX_FreezeValue();
int32_t FX_DebugValue();
float FX_CountScaleValue();
float FX_NearCullValue();
