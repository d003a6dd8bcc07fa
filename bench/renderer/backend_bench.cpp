// 2D pictures through the command list and the back end on the real OpenGL
// driver, one frame of 1000 stretched pictures per iteration, with the back
// end on the main thread (r_smp 0) and on the render thread (r_smp 1). Needs
// a display (for example `xvfb-run -a build/release/bench/backend_bench`).
#include "bench/bench_ratio.h"

#include "core/cvar.h"
#include "renderer/tr_public.h"
#include "tests/support/service_start.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace {

constexpr int PICTURES_PER_FRAME = 1000;

void QuietPrint(int32_t, const char *, ...) {}

int32_t BenchMilliseconds() {
    return 0;
}

const rendererExports_t *re;
displayConfig_t config;
int currentSmp = -1;

bool StartRenderer(int smp) {
    if (currentSmp == smp) {
        return true;
    }
    if (re) {
        re->Shutdown(1);
    }
    // The renderer's start puts its shaders on the hunk and reads the
    // shader scripts of a game root (an empty one here).
    Services_Once([] {
        static char root[] = "/tmp/dozive-bench-XXXXXX";
        if (!mkdtemp(root)) {
            abort();
        }
        mkdir((std::string(root) + "/base").c_str(), 0700);
        Services_StartWithRoot(root);
    });
    Cvar_SetForced("r_fullscreen", "0");
    Cvar_SetForced("r_mode", "3");
    Cvar_SetForced("r_swapInterval", "0");
    Cvar_SetForced("r_smp", smp ? "1" : "0");
    rendererImports_t imports{};
    R_FillHostImports(&imports);
    imports.Print = QuietPrint;
    imports.Milliseconds = BenchMilliseconds;
    re = R_GetRendererInterface(REF_API_VERSION, &imports);
    if (!re) {
        return false;
    }
    re->StartRegistration(&config);
    currentSmp = smp;
    return config.videoWidth > 0 && config.renderThreadActive == smp;
}

void BM_Pictures(benchmark::State &state) {
    if (!getenv("DISPLAY")) {
        state.SkipWithError("no display");
        return;
    }
    if (!StartRenderer(int(state.range(0)))) {
        state.SkipWithError("the renderer did not start");
        return;
    }
    const int32_t white = R_FindPictureShader("*white");
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1};
    for (auto _ : state) {
        re->BeginFrame(0);
        for (int i = 0; i < PICTURES_PER_FRAME; ++i) {
            re->DrawStretchedPic(float(i % 600), float(i % 440), 32, 32, 0, 0, 1, 1, i % 50 ? nullptr : colour,
                                 white);
        }
        re->FinishFrame(nullptr, nullptr);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * PICTURES_PER_FRAME);
}
BENCHMARK(BM_Pictures)->Arg(0)->Arg(1)->ArgName("smp")->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    const int result = BenchMainWithRatios(argc, argv, {{"BM_Pictures/smp:1/real_time", "BM_Pictures/smp:0/real_time"}});
    if (re) {
        re->Shutdown(1);
    }
    return result;
}
