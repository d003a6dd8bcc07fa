// Registering a folder of effect files (about 2 MB): every file opened, read,
// parsed and built into templates, against a plain tokenizer pass over the
// same bytes in the same run. The ratio is what to compare between runs.
#include "bench/bench_ratio.h"
#include "bench/plain_tokenizer.h"
#include "core/cvar.h"
#include "effects/fx_export.h"
#include "effects/fx_scheduler.h"
#include "fs/files.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/service_start.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int EFFECT_FILES = 200;  // the table holds 255

// One effect file of about 10 KB: several primitive groups with the keys and
// sub-groups real files use.
std::string EffectText(int n) {
    static const char *kinds[] = {"particle", "tail", "orientedparticle", "line", "light", "cylinder"};
    std::string out;
    char line[256];
    for (int g = 0; out.size() < 10 * 1024; ++g) {
        snprintf(line, sizeof line, "// primitive %d of effect %d\n%s\n{\n", g, n, kinds[g % 6]);
        out += line;
        snprintf(line, sizeof line, "\tname\t\tpart%d\n\tcount\t\t%d %d\n\tlife\t\t%d %d\n\tdelay\t\t0 %d\n", g,
                 1 + g % 3, 4 + g % 5, 100 + g, 400 + g, g * 10);
        out += line;
        snprintf(line, sizeof line, "\tvelocity\t%d -20 40 20 20 %d\n\tgravity\t\t-%d\n\tbounce\t\t0.%d\n", -g,
                 80 + g, 200 + g, 1 + g % 9);
        out += line;
        out += "\tflags\t\tusePhysics useAlpha depthHack\n\tspawnFlags\torgOnSphere evenDistribution\n";
        out += "\tshaders\n\t[\n\t\tgfx/effects/spark\n\t\tgfx/effects/smoke\n\t]\n";
        out += "\trgb\n\t{\n\t\tstart\t1 0.8 0.2 1 1 0.4\n\t\tend\t0.3 0 0\n\t\tflags\tlinear\n\t}\n";
        out += "\talpha\n\t{\n\t\tstart\t1\n\t\tend\t0\n\t\tparm\t40\n\t\tflags\tlinear nonlinear\n\t}\n";
        out += "\tsize\n\t{\n\t\tstart\t2 6\n\t\tend\t0.5\n\t\tflags\twave\n\t\tparm\t3\n\t}\n}\n";
    }
    return out;
}

struct folder_t {
    std::string root;
    std::string allText;  // every file's bytes, one after the other
};

const folder_t &Folder() {
    static const folder_t folder = [] {
        folder_t f;
        f.root = ScratchFolder("fxbench");
        std::filesystem::create_directories(f.root + "/base/effects/bench");
        for (int i = 0; i < EFFECT_FILES; ++i) {
            const std::string text = EffectText(i);
            std::ofstream(f.root + "/base/effects/bench/e" + std::to_string(i) + ".efx", std::ios::binary) << text;
            f.allText += text;
        }
        Services_StartWithRoot(f.root.c_str());
        FX_StartSystem(0);
        return f;
    }();
    return folder;
}

void BM_RegisterEffectFolder(benchmark::State &state) {
    const folder_t &folder = Folder();
    for (auto _ : state) {
        for (int i = 0; i < EFFECT_FILES; ++i) {
            const std::string name = "bench/e" + std::to_string(i);
            if (!fxScheduler.RegisterEffectFile(name.c_str())) {
                state.SkipWithError("registration failed");
                return;
            }
        }
        state.PauseTiming();
        FX_ClearAll(true);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(folder.allText.size()));
}
BENCHMARK(BM_RegisterEffectFolder)->Unit(benchmark::kMillisecond);

// The repeat path: every name already registered is one look-up.
void BM_RegisterKnownEffects(benchmark::State &state) {
    Folder();
    for (int i = 0; i < EFFECT_FILES; ++i) {
        fxScheduler.RegisterEffectFile(("bench/e" + std::to_string(i)).c_str());
    }
    for (auto _ : state) {
        for (int i = 0; i < EFFECT_FILES; ++i) {
            benchmark::DoNotOptimize(fxScheduler.RegisterEffectFile("bench/e7"));
        }
    }
    FX_ClearAll(true);
}
BENCHMARK(BM_RegisterKnownEffects)->Unit(benchmark::kMicrosecond);

// The baseline: split the same bytes at blanks and copy each token.
void BM_PlainTokenizerBaseline(benchmark::State &state) {
    const std::string &text = Folder().allText;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainTokenizerPass(text));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_PlainTokenizerBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv, {{"BM_RegisterEffectFolder", "BM_PlainTokenizerBaseline"}});
}
