// The renderer of a drawing benchmark: a fresh game root under /tmp (filled
// by the benchmark's own files), the host's services on it, and a 640x480
// window on the real OpenGL driver without the render thread.
#pragma once

#include <benchmark/benchmark.h>

#include "core/cvar.h"
#include "renderer/tr_local.h"
#include "tests/support/service_start.h"

#include <cstdlib>
#include <string>

#include <sys/stat.h>

struct benchRenderer_t {
    const rendererExports_t *re = nullptr;
    displayConfig_t config{};
    std::string gameRoot;
};

inline benchRenderer_t &BenchRenderer() {
    static benchRenderer_t renderer;
    return renderer;
}

inline void BenchQuietPrint(int32_t, const char *, ...) {}

inline int32_t BenchNoMilliseconds() {
    return 0;
}

// Starts once; `fill` (may be null) writes the game folder "<root>/base"
// first. True when the renderer runs at 640x480.
inline bool BenchStartRenderer(const char *name, void (*fill)(const std::string &base)) {
    benchRenderer_t &b = BenchRenderer();
    if (b.re) {
        return true;
    }
    std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
    if (!mkdtemp(pattern.data())) {
        return false;
    }
    b.gameRoot = pattern;
    const std::string base = b.gameRoot + "/base";
    mkdir(base.c_str(), 0700);
    if (fill) {
        fill(base);
    }
    Services_StartWithRoot(b.gameRoot.c_str());
    Cvar_SetForced("r_fullscreen", "0");
    Cvar_SetForced("r_mode", "3");
    Cvar_SetForced("r_swapInterval", "0");
    Cvar_SetForced("r_smp", "0");
    rendererImports_t imports{};
    R_FillHostImports(&imports);
    imports.Print = BenchQuietPrint;
    imports.Milliseconds = BenchNoMilliseconds;
    b.re = R_GetRendererInterface(REF_API_VERSION, &imports);
    if (!b.re) {
        return false;
    }
    b.re->StartRegistration(&b.config);
    return b.config.videoWidth == 640;
}

// False (the benchmark skipped with the reason) without a display or a
// 640x480 renderer.
inline bool BenchRendererReady(benchmark::State &state, const char *name, void (*fill)(const std::string &base)) {
    if (!getenv("DISPLAY")) {
        state.SkipWithError("no display");
        return false;
    }
    if (!BenchStartRenderer(name, fill)) {
        state.SkipWithError("the renderer did not start at 640x480");
        return false;
    }
    return true;
}

// The whole window as a view down -z in eye space (a frustum 8 x 6 at 4
// units, out to 4096), model-view untouched, colour and depth cleared.
inline void BenchEyeSpaceView() {
    const displayConfig_t &config = BenchRenderer().config;
    dgl.glViewport(0, 0, config.videoWidth, config.videoHeight);
    dgl.glScissor(0, 0, config.videoWidth, config.videoHeight);
    dgl.glMatrixMode(GL_PROJECTION);
    dgl.glLoadIdentity();
    dgl.glFrustum(-4, 4, -3, 3, 4, 4096);
    dgl.glMatrixMode(GL_MODELVIEW);
}
