// Registering 500 MD3 models: from disk (the model-file cache emptied first)
// and again from the cache, as a level that uses the same models does, in
// the same run.
#include "bench/bench_ratio.h"
#include "core/hunk.h"
#include "renderer/model/tr_model.h"
#include "tests/support/service_start.h"
#include "tools/model_writer.h"
// The renderer over the recording driver, built into this program directly.
#include "tests/support/recording_renderer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int MODELS = 500;

std::string ModelName(int i) {
    return "models/bench/m" + std::to_string(i) + ".md3";
}

void StartWithModels() {
    char folder[] = "/tmp/dozive-model-bench-XXXXXX";
    static std::string root = mkdtemp(folder) ? folder : "/tmp";
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    modelDesc_t desc;
    desc.frames = 4;
    modelSurfaceDesc_t body;
    body.name = "body";
    body.shader = "models/bench/skin";
    Model_AddSphere(body, {0, 0, 16}, 12, 8);
    body.frameOffsets = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    desc.surfaces = {body};
    desc.tags.push_back({"tag_head", {{0, 0, 30}}, {0}});
    const std::string bytes = Model_WriteMD3(desc, "bench");
    std::filesystem::create_directories(root + "/base/models/bench");
    for (int i = 0; i < MODELS; ++i) {
        std::ofstream(root + "/base/" + ModelName(i), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    Services_StartWithRoot(root.c_str(), false);
    RecordingRenderer_Restart();
}

// A new level: the hunk and the level's tables start over.
void NewLevel() {
    Hunk_Clear();
    RecordingRenderer_Restart();
}

int RegisterAll() {
    int registered = 0;
    for (int i = 0; i < MODELS; ++i) {
        registered += RE_RegisterModel(ModelName(i).c_str(), 0) > 0;
    }
    return registered;
}

void BM_RegisterModelsFromDisk(benchmark::State &state) {
    Services_Once(StartWithModels);
    for (auto _ : state) {
        state.PauseTiming();
        NewLevel();
        RE_RegisterModels_DumpNonPure("", 2);
        state.ResumeTiming();
        if (RegisterAll() != MODELS) {
            state.SkipWithError("a model did not register");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * MODELS);
}
BENCHMARK(BM_RegisterModelsFromDisk)->Unit(benchmark::kMillisecond);

void BM_RegisterModelsFromCache(benchmark::State &state) {
    Services_Once(StartWithModels);
    NewLevel();
    RegisterAll();  // the first level fills the cache
    for (auto _ : state) {
        state.PauseTiming();
        NewLevel();
        state.ResumeTiming();
        if (RegisterAll() != MODELS) {
            state.SkipWithError("a model did not register");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * MODELS);
}
BENCHMARK(BM_RegisterModelsFromCache)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv, {{"BM_RegisterModelsFromCache", "BM_RegisterModelsFromDisk"}});
}
