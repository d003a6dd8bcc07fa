// Skinning a 60-bone, 3000-vertex model: the back end's skinning
// (packed weights, one interpolation for two weights, the normal from the
// first bone) against the same skinning written as a plain loop over weights
// unpacked beforehand, in the same run. Items are vertexes.
#include "bench/bench_ratio.h"
#include "skeletal/vesk_skin.h"

#include <cmath>
#include <vector>

namespace {

// Compares V2_SkinVertexes with a hand-written loop on one generated model. Model builds the bones
// once and stores each vertex's weights twice, packed for the library call and unpacked for the
// loop, so both do the same blend. Each benchmark writes positions and normals with a stride of
// four floats and counts vertexes as items.
constexpr int BONES = 60;
constexpr int VERTEXES = 3000;
// The packed bone slots are five bits wide, so they can hold 0 to 31.
constexpr int REFS = 32;  // a surface names at most 32 bones

struct model_t {
    std::vector<veskBoneCacheEntry_t> bones;
    int32_t refs[REFS];
    std::vector<mdxmVertex_t> vertexes;
    // The plain loop's input: bone indexes and weights unpacked.
    std::vector<int32_t> bone0, bone1;
    std::vector<float> weight0;
};

const model_t &Model() {
    static const model_t model = [] {
        model_t m;
        m.bones.resize(BONES + 1);
        for (int b = 0; b <= BONES; ++b) {
            const float a = float(b) * 0.1f, c = std::cos(a), s = std::sin(a);
            // Rows of a 3x4 matrix with the translation in the last column. Bone 10 turns by 1
            // radian about z and moves by (10, 1, 2).
            m.bones[size_t(b)].matrix = veskMatrix_t{{{c, -s, 0, float(b)}, {s, c, 0, 1}, {0, 0, 1, 2}}};
        }
        for (int r = 0; r < REFS; ++r) {
            // 7 and 60 share no factor, so the 32 slots name different bones; slot 9, for example,
            // gives 63 % 60 = 3.
            m.refs[r] = (r * 7) % BONES;
        }
        for (int i = 0; i < VERTEXES; ++i) {
            mdxmVertex_t v{};
            v.position[0] = float(i % 17);
            v.position[1] = float(i % 13);
            v.position[2] = float(i % 11);
            v.normal[2] = 1;
            // The slots are five apart modulo 32, so a vertex never blends a bone with itself:
            // vertex 30 uses slots 30 and 3.
            const uint32_t slot0 = uint32_t(i % REFS), slot1 = uint32_t((i + 5) % REFS);
            const uint32_t value = uint32_t(200 + i % 600);  // the first weight, of 1023
            // Slots go in bits 0 to 4 and 5 to 9, and the top two bits of the ten-bit weight in
            // bits 20 and 21. A weight of 700 splits into 2 here and 188 in weightLow, as 2 * 256
            // + 188 = 700. The largest value, 799, still fits.
            v.packedWeights = (1u << 30) | slot0 | (slot1 << 5) | ((value >> 8) << 20);
            v.weightLow[0] = uint8_t(value & 0xff);
            m.vertexes.push_back(v);
            // Already looked up through refs, so the plain loop skips that step.
            m.bone0.push_back(m.refs[slot0]);
            m.bone1.push_back(m.refs[slot1]);
            m.weight0.push_back(float(value) / 1023.0f);
        }
        return m;
    }();
    return model;
}

void BM_SkinVertexes(benchmark::State &state) {
    const model_t &m = Model();
    std::vector<float> positions(size_t(VERTEXES) * 4), normals(size_t(VERTEXES) * 4);
    auto *xyz = reinterpret_cast<float(*)[4]>(positions.data());
    auto *turned = reinterpret_cast<float(*)[4]>(normals.data());
    for (auto _ : state) {
        V2_SkinVertexes(m.vertexes.data(), VERTEXES, m.refs, m.bones.data(), VESK_SKIN_FAST_NORMALS, xyz, turned);
        benchmark::DoNotOptimize(positions.data());
        // Makes the compiler treat the written arrays as read, so the stores of each pass are
        // kept.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VERTEXES);
}
BENCHMARK(BM_SkinVertexes);

void BM_PlainLoop(benchmark::State &state) {
    const model_t &m = Model();
    std::vector<float> positions(size_t(VERTEXES) * 4), normals(size_t(VERTEXES) * 4);
    for (auto _ : state) {
        for (int i = 0; i < VERTEXES; ++i) {
            const mdxmVertex_t &v = m.vertexes[size_t(i)];
            const veskMatrix_t &a = m.bones[size_t(m.bone0[size_t(i)])].matrix;
            const veskMatrix_t &b = m.bones[size_t(m.bone1[size_t(i)])].matrix;
            const float w = m.weight0[size_t(i)];
            float *p = &positions[size_t(i) * 4], *n = &normals[size_t(i) * 4];
            for (int r = 0; r < 3; ++r) {
                const float pa = a.m[r][0] * v.position[0] + a.m[r][1] * v.position[1] + a.m[r][2] * v.position[2] + a.m[r][3];
                const float pb = b.m[r][0] * v.position[0] + b.m[r][1] * v.position[1] + b.m[r][2] * v.position[2] + b.m[r][3];
                // Only the first weight is stored; the second is what remains to 1. For 700 that
                // is about 0.684 and 0.316.
                p[r] = w * pa + (1 - w) * pb;
                // Normals leave out the translation column, since they are directions, and follow
                // the first bone only.
                n[r] = a.m[r][0] * v.normal[0] + a.m[r][1] * v.normal[1] + a.m[r][2] * v.normal[2];
            }
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VERTEXES);
}
BENCHMARK(BM_PlainLoop);

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv, {{"BM_SkinVertexes", "BM_PlainLoop"}});
}
