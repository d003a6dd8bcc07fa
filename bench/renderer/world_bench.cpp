// World traversal for a map of about 10,000 faces in 16 areas: the marking of
// the leaves through the visibility rows and the tree walk against the
// frustum (marks made again every iteration), against a brute-force pass
// over every leaf of the same map (cluster row, area mask and frustum test
// per leaf, then its surfaces) in the same run. Runs over the recording
// driver, without a display.
#include "bench/bench_ratio.h"

#include "core/hunk.h"
#include "tests/support/recording_renderer.h"
#include "tests/support/service_start.h"
#include "tools/map_writer.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int BOXES_X = 42, BOXES_Y = 40;  // 1680 boxes of six faces
constexpr int AREAS_SIDE = 4;
constexpr float CELL = 64, SPAN_X = BOXES_X * CELL, SPAN_Y = BOXES_Y * CELL;

worldMap_t *world;
worldWalk_t walk;
int64_t added;

int32_t CullSphere(void *, const float origin[3], float radius) {
    for (const worldPlane_t &p : walk.frustum) {
        if (Util_VectorDot(origin, p.normal) - p.dist < -radius) {
            return WORLD_CULL_OUT;
        }
    }
    return WORLD_CULL_CLIP;
}

int32_t CullBox(void *, const float bounds[2][3]) {
    for (const worldPlane_t &p : walk.frustum) {
        if (Util_BoxPlaneSides(bounds[0], bounds[1], &p) == 2) {
            return WORLD_CULL_OUT;
        }
    }
    return WORLD_CULL_CLIP;
}

void AddSurface(void *, int32_t *, renderShader_t *, int32_t, int32_t) {
    ++added;
}

void LoadWorld() {
    if (world) {
        return;
    }
    Services_StartForMaps();
    RecordingRenderer_Restart();
    mapDesc_t d;
    d.renderData = true;
    d.shaders = {{"textures/bench/a", 0, 1}};
    for (int y = 0; y < BOXES_Y; ++y) {
        for (int x = 0; x < BOXES_X; ++x) {
            const float x0 = x * CELL + 8, y0 = y * CELL + 8, h = float(16 + (x * 7 + y * 13) % 48);
            d.brushes.push_back(MapBox(x0, y0, 0, x0 + 40, y0 + 40, h));
        }
    }
    // 4 x 4 areas; each cluster sees itself and its neighbours.
    for (int ay = 0; ay < AREAS_SIDE; ++ay) {
        for (int ax = 0; ax < AREAS_SIDE; ++ax) {
            d.areas.push_back({{ax * SPAN_X / AREAS_SIDE, ay * SPAN_Y / AREAS_SIDE, -8},
                               {(ax + 1) * SPAN_X / AREAS_SIDE, (ay + 1) * SPAN_Y / AREAS_SIDE, 80}});
        }
    }
    const int clusters = AREAS_SIDE * AREAS_SIDE;
    d.visibility.assign(size_t(clusters), std::vector<bool>(size_t(clusters), false));
    for (int a = 0; a < clusters; ++a) {
        for (int b = 0; b < clusters; ++b) {
            d.visibility[size_t(a)][size_t(b)] =
                std::abs(a % AREAS_SIDE - b % AREAS_SIDE) <= 1 && std::abs(a / AREAS_SIDE - b / AREAS_SIDE) <= 1;
        }
    }
    d.leafBrushLimit = 2;
    const std::string bytes = MapWrite(d).bytes;
    CM_LoadMapFromMemory("maps/bench.bsp", bytes.data(), int32_t(bytes.size()), 0, nullptr);
    RE_LoadMainWorld("maps/bench.bsp");
    world = trWorld.world;

    // A view in the second area row looking along +x with a 90-degree frustum.
    const float origin[3] = {SPAN_X * 0.3f, SPAN_Y * 0.4f, 40};
    const float forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
    const float *side[4] = {right, right, up, up};
    const float sign[4] = {1, -1, 1, -1};
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) {
            walk.frustum[i].normal[k] = (forward[k] + sign[i] * side[i][k]) / std::sqrt(2.0f);
        }
        walk.frustum[i].dist = Util_VectorDot(walk.frustum[i].normal, origin);
        walk.frustum[i].signBits = Util_SignBitsForNormal(walk.frustum[i].normal);
    }
    Util_VectorAssign(origin, walk.pvsOrigin);
    Util_VectorAssign(origin, walk.viewOrigin);
    walk.cullSphere = CullSphere;
    walk.cullBox = CullBox;
    walk.addSurface = AddSurface;
}

void BM_WorldWalk(benchmark::State &state) {
    LoadWorld();
    for (auto _ : state) {
        walk.viewCount++;
        walk.areaMaskModified = true;  // the leaves are marked again every time
        added = 0;
        R_WalkWorld(world, walk);
        benchmark::DoNotOptimize(added);
    }
    state.counters["surfaces"] = double(added);
}
BENCHMARK(BM_WorldWalk);

// Every leaf tested on its own: its cluster in the view cluster's row, its
// box against the frustum, then each of its faces against its plane once.
void BM_BruteForceWalk(benchmark::State &state) {
    LoadWorld();
    const int32_t viewCluster = R_PointInLeaf(walk.pvsOrigin)->cluster;
    std::vector<int32_t> stamp(size_t(world->numSurfaces), 0);
    int32_t pass = 0;
    for (auto _ : state) {
        ++pass;
        added = 0;
        const uint8_t *row = R_ClusterPVS(world, viewCluster);
        for (int32_t i = world->numDecisionNodes; i < world->numNodes; ++i) {
            const worldNode_t &leaf = world->nodes[i];
            if (leaf.cluster < 0 || !(row[leaf.cluster >> 3] & (1 << (leaf.cluster & 7)))) {
                continue;
            }
            const float bounds[2][3] = {{leaf.mins[0], leaf.mins[1], leaf.mins[2]},
                                        {leaf.maxs[0], leaf.maxs[1], leaf.maxs[2]}};
            if (CullBox(nullptr, bounds) == WORLD_CULL_OUT) {
                continue;
            }
            for (int32_t k = 0; k < leaf.numMarkSurfaces; ++k) {
                const int32_t n = int32_t(leaf.firstMarkSurface[k] - world->surfaces);
                if (stamp[size_t(n)] == pass) {
                    continue;
                }
                stamp[size_t(n)] = pass;
                const faceSurface_t *face = reinterpret_cast<const faceSurface_t *>(world->surfaces[n].data);
                if (Util_VectorDot(walk.viewOrigin, face->plane.normal) >= face->plane.dist - 8) {
                    ++added;
                }
            }
        }
        benchmark::DoNotOptimize(added);
    }
    state.counters["surfaces"] = double(added);
}
BENCHMARK(BM_BruteForceWalk);

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv, {{"BM_WorldWalk", "BM_BruteForceWalk"}});
}
