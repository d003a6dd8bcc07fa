/*
 * Keeps the effects clock and the address of the view record, and reads four cvars with fallbacks.
 * SetFrameTime feeds the time, the previous time and both frame times, while Camera turns the
 * stored address into a pointer on each call. The value getters return defaults until
 * FX_RegisterCvars has filled fxCvars.
 */
#include "effects/fx_host.h"

#include "core/cvar.h"
#include "effects/fx_services.h"

#include <cstdarg>
#include <cstdio>

CFxHost fxHost;
fxCvars_t fxCvars{};

void CFxHost::Reset() {
    time = previousTime = frameTime = 0;
    frameTimeSeconds = 0.0f;
    camera_ = 0;
}

void CFxHost::SetFrameTime(int32_t t) {
    // From time 1000, a t of 1016 gives previousTime 1000, frameTime 16 and 0.016 seconds. While
    // frozen, time and previousTime stay put and only the frame times drop to zero.
    if (FX_FreezeValue() == 0 && t > 0) {
        previousTime = time;
        time = t;
        frameTime = t - previousTime;
        frameTimeSeconds = float(frameTime) * 0.001f;
    } else {
        frameTime = 0;
        frameTimeSeconds = 0.0f;
    }
}

const fxCameraRecord_t *CFxHost::Camera() const {
    return static_cast<const fxCameraRecord_t *>(FX_ModuleRecord(camera_, int32_t(sizeof(fxCameraRecord_t))));
}

void FX_Print(const char *fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Com_DevPrint("%s", text);
}

void FX_RegisterCvars() {
    fxCvars.freeze = Cvar_Get("fx_freeze", "0", CVAR_CHEAT, 0.0f, 0.0f);
    fxCvars.debug = Cvar_Get("fx_debug", "0", CVAR_ARCHIVE, 0.0f, 0.0f);
    fxCvars.countScale = Cvar_Get("fx_countScale", "1", CVAR_ARCHIVE | CVAR_RANGE, 0.25f, 1.0f);
    fxCvars.nearCull = Cvar_Get("fx_nearCull", "0", CVAR_ARCHIVE, 0.0f, 0.0f);
}

int32_t FX_FreezeValue() {
    return fxCvars.freeze ? fxCvars.freeze->integer : 0;
}

int32_t FX_DebugValue() {
    return fxCvars.debug ? fxCvars.debug->integer : 0;
}

float FX_CountScaleValue() {
    return fxCvars.countScale ? fxCvars.countScale->value : 1.0f;
}

float FX_NearCullValue() {
    return fxCvars.nearCull ? fxCvars.nearCull->value : 0.0f;
}
