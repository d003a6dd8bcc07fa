// A fixed set of trace segments and the timed loop that traces them in turn,
// shared by the collision benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "world/cm_public.h"

struct traceSet_t {
    std::vector<std::array<float, 3>> starts, ends;  // a power of two of them
};

// Traces the set's segments one per iteration, with the box or as points.
inline void RunTraceSet(benchmark::State &state, const traceSet_t &s, cmModelHandle_t handle, const vec3_t mins,
                        const vec3_t maxs, int32_t mask) {
    const size_t wrap = s.starts.size() - 1;
    size_t i = 0;
    float sum = 0;
    for (auto _ : state) {
        collisionTrace_t tr;
        CM_TraceBox(&tr, s.starts[i].data(), s.ends[i].data(), mins, maxs, handle, mask, 0);
        sum += tr.fraction;
        i = (i + 1) & wrap;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
