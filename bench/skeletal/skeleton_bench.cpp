// Skeleton builds of a 60-bone model playing a looping animation: a build at
// a new time each pass, and the same query at the time the list was already
// built for (the build is skipped), in the same run.
#include "bench/bench_ratio.h"
#include "skeletal/vesk_public.h"
#include "tests/support/service_start.h"
#include "tools/model_writer.h"
// The renderer over the recording driver, built into this program directly.
#include "tests/support/recording_renderer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int BONES = 60;
constexpr int FRAMES = 30;

// A spine of 20 bones, each with two limbs; every bone turns a little in
// every frame, and a box of skin hangs on each.
skeletalDesc_t SixtyBones() {
    skeletalDesc_t d;
    d.animName = "models/bench/sixty";
    d.frames = FRAMES;
    for (int b = 0; b < BONES; ++b) {
        const int spine = b / 3;
        const int parent = b == 0 ? -1 : (b % 3 == 0 ? b - 3 : spine * 3);
        const float z = float(spine) * 4;
        const float side = b % 3 == 1 ? -3.0f : (b % 3 == 2 ? 3.0f : 0.0f);
        d.bones.push_back({"bone" + std::to_string(b), parent, {side, 0, z}, 0});
        for (int f = 0; f < FRAMES; ++f) {
            d.poses.push_back({b, f, {float(f % 7) * 2, float(b % 5) * float(f) * 0.5f, 0}, {0, 0, 0}});
        }
    }
    skeletalSurfaceDesc_t body{"body", "models/bench/skin", -1, 0, {}, {}};
    for (int b = 0; b < 32; ++b) {
        const std::array<float, 3> at = d.bones[size_t(b)].pivot;
        Model_AddSkinnedBox(body, {at[0] - 1, at[1] - 1, at[2]}, {at[0] + 1, at[1] + 1, at[2] + 3}, {{b, 1.0f}});
    }
    d.surfaces = {body, Model_TagSurface("tag_top", 0, BONES - 3, {0, 0, 80})};
    return d;
}

int32_t list;
const float zero[3] = {0, 0, 0};

void Start() {
    char folder[] = "/tmp/dozive-skeleton-bench-XXXXXX";
    static std::string root = mkdtemp(folder) ? folder : "/tmp";
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    const skeletalDesc_t desc = SixtyBones();
    std::filesystem::create_directories(root + "/base/models/bench");
    const std::string mesh = Model_WriteMDXM(desc, "models/bench/sixty");
    const std::string anim = Model_WriteMDXA(desc, desc.animName);
    std::ofstream(root + "/base/models/bench/sixty.vkm", std::ios::binary).write(mesh.data(), std::streamsize(mesh.size()));
    std::ofstream(root + "/base/models/bench/sixty.vka", std::ios::binary).write(anim.data(), std::streamsize(anim.size()));
    Services_StartWithRoot(root.c_str(), false);
    RecordingRenderer_Restart();
    V2API_AddModelFromFile(&list, "models/bench/sixty.vkm", 0, 0, 0, 0, 0, VESK_MODULE_NONE);
    V2API_StartBoneAnimation(list, 0, "bone0", 0, FRAMES, 0x10, 0.7f, 0, -1.0f, 0);
    V2API_CreateBolt(list, 0, "tag_top");
}

void BM_SkeletonBuild(benchmark::State &state) {
    Services_Once(Start);
    if (V2API_GetModelSlotCount(list) != 1) {
        state.SkipWithError("the model did not load");
        return;
    }
    int32_t time = 1;
    float matrix[12];
    for (auto _ : state) {
        V2API_ComputeBoltMatrix(list, 0, 0, matrix, zero, zero, time += 16, nullptr, zero);
        benchmark::DoNotOptimize(matrix);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SkeletonBuild);

void BM_SkeletonCurrent(benchmark::State &state) {
    Services_Once(Start);
    if (V2API_GetModelSlotCount(list) != 1) {
        state.SkipWithError("the model did not load");
        return;
    }
    float matrix[12];
    V2API_ComputeBoltMatrix(list, 0, 0, matrix, zero, zero, 99999, nullptr, zero);
    for (auto _ : state) {
        V2API_ComputeBoltMatrix(list, 0, 0, matrix, zero, zero, 99999, nullptr, zero);
        benchmark::DoNotOptimize(matrix);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SkeletonCurrent);

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv, {{"BM_SkeletonCurrent", "BM_SkeletonBuild"}});
}
