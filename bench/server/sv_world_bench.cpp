// The world sectors with 1024 linked entities over an 8192-unit field:
// SV_EntitiesInBox and SV_TraceBox against a linear scan over the same
// entities (every entity's box tested, then the same clipping).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/bench_ratio.h"
#include "tests/support/service_start.h"
#include "tools/map_writer.h"
#include "server/sv_local.h"

namespace {

// Measures box queries and swept traces through the server's world sectors against plain loops
// over the same entities. SetUpWorld loads a small map, links a random box for each entity slot
// and fills a shared list of queries. The four benchmarks walk that list from its start and wrap
// round, so each sector version and its linear partner get the same inputs. Main compares them in
// pairs.
constexpr int kQueries = 1024;
sharedGameEntity_t entities[MAX_GENTITIES];

// One random point serves both uses: it is the low corner of the box query and the start of the
// sweep.
struct query_t {
    vec3_t mins, maxs;   // a box query
    vec3_t start, end;   // a player-sized sweep
};
std::vector<query_t> queries;

const vec3_t playerMins = {-15, -15, -24};
const vec3_t playerMaxs = {15, 15, 32};

// Runs its body once per process. A second pass would link the entities again and append another
// set to queries.
void SetUpWorld() {
    static bool ready = false;
    if (ready) {
        return;
    }
    ready = true;
    Services_StartForMaps();
    mapDesc_t d;
    d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
    d.brushes.push_back(MapBox(-4096, -4096, -16, 4096, 4096, 0));
    d.brushes.push_back(MapBox(-4096, -4096, 1024, 4096, 4096, 1040));
    const mapBuilt_t map = MapWrite(d);
    CM_LoadMapFromMemory("maps/field.bsp", map.bytes.data(), int32_t(map.bytes.size()), 0, nullptr);

    sv.gentities = entities;
    sv.gentitySize = sizeof(sharedGameEntity_t);
    sv.numEntities = MAX_GENTITIES;
    SV_ResetWorldSectors();
    std::mt19937 rng(1024);
    // Centres stay within 4000 and boxes reach at most 48 further, so 4048 is still inside the
    // 4096 edge of the floor.
    std::uniform_real_distribution<float> at(-4000, 4000), up(16, 900), size(8, 48);
    for (int n = 0; n < MAX_GENTITIES; ++n) {
        sharedGameEntity_t &e = entities[n];
        e.s.entityNumber = n;
        // The array starts zeroed, and an owner of 0 would name entity 0, so the "none" value has
        // to be stored explicitly.
        e.ownerNum = ENTITYNUM_NONE;
        e.contents = CONTENTS_BODY;
        e.currentOrigin[0] = at(rng);
        e.currentOrigin[1] = at(rng);
        e.currentOrigin[2] = up(rng);
        for (int i = 0; i < 3; ++i) {
            // Both ends are drawn separately, so a box is 16 to 96 units wide on an axis and
            // usually off centre.
            e.mins[i] = -size(rng);
            e.maxs[i] = size(rng);
        }
        SV_LinkEntityToWorld(&e);
    }
    std::uniform_real_distribution<float> step(-256, 256), extent(16, 256);
    for (int q = 0; q < kQueries; ++q) {
        query_t query;
        for (int i = 0; i < 3; ++i) {
            const float c = i == 2 ? up(rng) : at(rng);
            query.mins[i] = c;
            query.maxs[i] = c + extent(rng);
            query.start[i] = c;
            // Sweeps are level: z keeps its start value, while x and y each move by up to 256
            // units either way.
            query.end[i] = c + (i == 2 ? 0.0f : step(rng));
        }
        queries.push_back(query);
    }
}

// The comparisons are strict, so boxes that merely share a face count as touching: a maximum of 10
// against a minimum of 10 passes.
bool Touch(const float *amin, const float *amax, const float *bmin, const float *bmax) {
    return !(bmin[0] > amax[0] || bmin[1] > amax[1] || bmin[2] > amax[2] || bmax[0] < amin[0] ||
             bmax[1] < amin[1] || bmax[2] < amin[2]);
}

// Writes entity numbers in ascending order without a capacity check, so list needs room for
// MAX_GENTITIES entries.
int32_t LinearInBox(const float *mins, const float *maxs, int32_t *list) {
    int32_t count = 0;
    for (int n = 0; n < MAX_GENTITIES; ++n) {
        if (entities[n].linked && Touch(mins, maxs, entities[n].absmin, entities[n].absmax)) {
            list[count++] = n;
        }
    }
    return count;
}

// Traces the map first, then lets each entity near the sweep shorten the result. An equal fraction
// does not replace the earlier hit, so ties go to the map or to the lower entity number.
void LinearTrace(collisionTrace_t *result, const query_t &q) {
    CM_TraceBox(result, q.start, q.end, playerMins, playerMaxs, 0, CONTENTS_SOLID | CONTENTS_BODY, 0);
    vec3_t boxMins, boxMaxs;
    for (int i = 0; i < 3; ++i) {
        // Bounds of the whole sweep, one unit wider on each side. Moving in x from 100 to 300
        // gives 100 - 15 - 1 = 84 to 300 + 15 + 1 = 316.
        boxMins[i] = std::min(q.start[i], q.end[i]) + playerMins[i] - 1;
        boxMaxs[i] = std::max(q.start[i], q.end[i]) + playerMaxs[i] + 1;
    }
    static const vec3_t zero = {0, 0, 0};
    for (int n = 0; n < MAX_GENTITIES; ++n) {
        const sharedGameEntity_t &e = entities[n];
        if (!e.linked || !Touch(boxMins, boxMaxs, e.absmin, e.absmax)) {
            continue;
        }
        collisionTrace_t t;
        CM_TraceBoxTransformed(&t, q.start, q.end, playerMins, playerMaxs, SV_ClipHandleForEntity(&e),
                               CONTENTS_SOLID | CONTENTS_BODY, e.currentOrigin, zero, 0);
        if (t.fraction < result->fraction) {
            *result = t;
            // Set after the copy, which would otherwise overwrite it with the number held in t.
            result->entityNum = n;
        }
    }
}

void BM_EntitiesInBoxSectors(benchmark::State &state) {
    SetUpWorld();
    int32_t list[MAX_GENTITIES];
    size_t i = 0;
    for (auto _ : state) {
        const query_t &q = queries[i++ % queries.size()];
        benchmark::DoNotOptimize(SV_EntitiesInBox(q.mins, q.maxs, list, MAX_GENTITIES));
    }
}

void BM_EntitiesInBoxLinear(benchmark::State &state) {
    SetUpWorld();
    int32_t list[MAX_GENTITIES];
    size_t i = 0;
    for (auto _ : state) {
        const query_t &q = queries[i++ % queries.size()];
        benchmark::DoNotOptimize(LinearInBox(q.mins, q.maxs, list));
    }
}

void BM_TraceBoxSectors(benchmark::State &state) {
    SetUpWorld();
    size_t i = 0;
    for (auto _ : state) {
        const query_t &q = queries[i++ % queries.size()];
        collisionTrace_t t;
        // The box comes before the end point here, unlike in CM_TraceBox. No entity is excluded,
        // and the contents mask is the one LinearTrace uses.
        SV_TraceBox(&t, q.start, playerMins, playerMaxs, q.end, ENTITYNUM_NONE, CONTENTS_SOLID | CONTENTS_BODY, 0);
        benchmark::DoNotOptimize(t.fraction);
    }
}

void BM_TraceBoxLinear(benchmark::State &state) {
    SetUpWorld();
    size_t i = 0;
    for (auto _ : state) {
        collisionTrace_t t;
        LinearTrace(&t, queries[i++ % queries.size()]);
        benchmark::DoNotOptimize(t.fraction);
    }
}

BENCHMARK(BM_EntitiesInBoxSectors);
BENCHMARK(BM_EntitiesInBoxLinear);
BENCHMARK(BM_TraceBoxSectors);
BENCHMARK(BM_TraceBoxLinear);

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv,
                               {{"BM_EntitiesInBoxSectors", "BM_EntitiesInBoxLinear"},
                                {"BM_TraceBoxSectors", "BM_TraceBoxLinear"}});
}
