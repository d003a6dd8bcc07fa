// Util_ApproxInvSqrt, which gives up accuracy for speed, against the exact
// 1 / sqrtf over the same inputs in the same run; and the sign-bit box/plane
// test against testing all eight corners.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/mathlib.h"

namespace {

// The function-local static fills the 4096 values on the first call only, and the fixed seed
// repeats them in every run, so both square-root benchmarks read identical data.
const std::vector<float> &Inputs() {
    static const std::vector<float> values = [] {
        std::vector<float> v(4096);
        uint32_t seed = 7;
        for (float &x : v) {
            // The 0.01 keeps x above zero even when the random factor is 0, where 1 / sqrtf(x)
            // would be infinite.
            x = 0.01f + 1000.0f * Util_RandomUnit(&seed);
        }
        return v;
    }();
    return values;
}

void BM_ApproxInvSqrt(benchmark::State &state) {
    // Fetched before the loop, so that generating the values is not timed.
    const std::vector<float> &in = Inputs();
    for (auto _ : state) {
        float sum = 0.0f;
        for (float x : in) {
            sum += Util_ApproxInvSqrt(x);
        }
        // Using the sum keeps the compiler from dropping the loop as dead code.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_ApproxInvSqrt);

void BM_ExactInvSqrt(benchmark::State &state) {  // baseline
    const std::vector<float> &in = Inputs();
    for (auto _ : state) {
        float sum = 0.0f;
        for (float x : in) {
            sum += 1.0f / sqrtf(x);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_ExactInvSqrt);

struct benchBox_t {
    vec3_t mins, maxs;
};

struct benchScene_t {
    std::vector<utilPlane_t> planes;
    std::vector<benchBox_t> boxes;
};

// Built once from a fixed seed, so both box tests classify the same 64 x 64 = 4096 pairs.
const benchScene_t &Scene() {
    static const benchScene_t scene = [] {
        benchScene_t s;
        uint32_t seed = 11;
        for (int i = 0; i < 64; ++i) {
            utilPlane_t p = {};
            vec3_t n = {Util_RandomSigned(&seed), Util_RandomSigned(&seed), Util_RandomSigned(&seed)};
            Util_NormalizeCopy(n, p.normal);
            p.dist = 10.0f * Util_RandomSigned(&seed);
            // Runs once the normal is final, because the signs depend on it.
            Util_ComputePlaneSigns(&p);
            s.planes.push_back(p);
        }
        for (int i = 0; i < 64; ++i) {
            benchBox_t b;
            for (int k = 0; k < 3; ++k) {
                b.mins[k] = 20.0f * Util_RandomSigned(&seed);
                // Adding an extent to mins, instead of drawing maxs separately, keeps the box from
                // being inverted.
                b.maxs[k] = b.mins[k] + 8.0f * Util_RandomUnit(&seed);
            }
            s.boxes.push_back(b);
        }
        return s;
    }();
    return scene;
}

void BM_BoxPlaneSides(benchmark::State &state) {
    const benchScene_t &s = Scene();
    for (auto _ : state) {
        int sum = 0;
        for (const utilPlane_t &p : s.planes) {
            for (const benchBox_t &b : s.boxes) {
                sum += Util_BoxPlaneSides(b.mins, b.maxs, &p);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    // The 64 * 64 repeats the loop bounds in Scene() and must change with them, or the reported
    // rate per pair is wrong.
    state.SetItemsProcessed(int64_t(state.iterations()) * 64 * 64);
}
BENCHMARK(BM_BoxPlaneSides);

void BM_BoxPlaneEightCorners(benchmark::State &state) {  // baseline
    const benchScene_t &s = Scene();
    for (auto _ : state) {
        int sum = 0;
        for (const utilPlane_t &p : s.planes) {
            for (const benchBox_t &b : s.boxes) {
                bool front = false, back = false;
                for (int c = 0; c < 8; ++c) {
                    // Each bit of c picks maxs or mins on one axis: c = 5 (binary 101) gives
                    // maxs[0], mins[1], maxs[2].
                    const vec3_t v = {(c & 1) ? b.maxs[0] : b.mins[0], (c & 2) ? b.maxs[1] : b.mins[1],
                                      (c & 4) ? b.maxs[2] : b.mins[2]};
                    const float d = Util_VectorDot(v, p.normal);
                    // A corner exactly on the plane counts as front.
                    front |= d >= p.dist;
                    back |= d < p.dist;
                }
                // Gives 1 for front, 2 for back and 3 for a box that crosses. With normal (1, 0,
                // 0), dist 5 and x from 2 to 8, the corners give d = 2 and d = 8, so the result is
                // 3.
                sum += (front ? 1 : 0) + (back ? 2 : 0);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64 * 64);
}
BENCHMARK(BM_BoxPlaneEightCorners);

}  // namespace

BENCHMARK_MAIN();
