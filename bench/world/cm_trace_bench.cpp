// Traces on a generated map of 10,000 brushes: point traces and short
// player-box sweeps (1 to 64 units) through the node tree, against the same
// traces through one inline model that holds every brush and no tree (each
// trace then clips against all 10,000 brushes), the brute-force baseline.
//
// The peers, on the same brushes and the same 4096 traces:
// - Bullet 3: one btConvexHullShape per brush from its corner points in a
//   btCollisionWorld over a btDbvtBroadphase; point traces through rayTest,
//   player sweeps through convexSweepTest with a btBoxShape of the player's
//   size (margins 0, so the shapes are the brushes and the box exactly).
// - Embree 3: every brush face fanned into triangles in one scene; point
//   traces through rtcIntersect1 (Embree has no swept boxes).
// Before the timings, a few hundred traces are checked against Bullet: where
// both start in the open, the distances travelled must agree within our
// surface epsilon plus a small tolerance; every disagreement is printed.
#include <benchmark/benchmark.h>

#include "bench/bench_ratio.h"
#include "bench/world/trace_set.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#if BENCH_HAVE_BULLET
#include <btBulletCollisionCommon.h>
#endif
#if BENCH_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

#include "tests/support/service_start.h"
#include "tools/map_writer.h"
#include "core/cmd.h"
#include "core/common_local.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "world/cm_local.h"


namespace {

constexpr int kBrushes = 10000;
constexpr int kTraces = 4096;

const vec3_t kPlayerMins = {-15, -15, -24};
const vec3_t kPlayerMaxs = {15, 15, 32};

// The brushes of the bench map, kept for building the peers' worlds.
std::vector<mapBrush_t> &BenchBrushes() {
    static std::vector<mapBrush_t> brushes;
    return brushes;
}

// A town-sized field: floors, pillars and crates over 16384 x 16384 units.
void LoadBenchMap() {
    static bool loaded = false;
    if (loaded) {
        return;
    }
    loaded = true;
    Services_StartForMaps();
    std::mt19937 rng(2002);
    std::uniform_real_distribution<float> at(-8192, 8192), height(-512, 512), size(16, 256);
    mapDesc_t d;
    d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
    d.shaders.push_back({"textures/clip", 0, CONTENTS_PLAYERCLIP});
    for (int i = 0; i < kBrushes; ++i) {
        const float x = at(rng), y = at(rng), z = height(rng);
        mapBrush_t b = MapBox(x, y, z, x + size(rng), y + size(rng), z + size(rng) / 2, i % 9 == 0);
        if (i % 4 == 0) {
            b = MapCutBox(b, {MapPlane(1, 1, 1, x + y + z + 120)});
        }
        d.brushes.push_back(b);
    }
    d.leafBrushLimit = 8;
    mapModel_t all;
    all.brushes = d.brushes;
    d.models.push_back(all);
    BenchBrushes() = d.brushes;
    const mapBuilt_t map = MapWrite(d);
    CM_LoadMapFromMemory("maps/bench.bsp", map.bytes.data(), int32_t(map.bytes.size()), 0, nullptr);
}

const traceSet_t &Traces() {
    static const traceSet_t set = [] {
        traceSet_t s;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> at(-8192, 8192), height(-512, 512), len(1, 64), dir(-1, 1);
        for (int i = 0; i < kTraces; ++i) {
            const std::array<float, 3> a = {at(rng), at(rng), height(rng)};
            float v[3] = {dir(rng), dir(rng), dir(rng)};
            const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 1e-6f;
            const float l = len(rng);
            s.starts.push_back(a);
            s.ends.push_back({a[0] + v[0] / n * l, a[1] + v[1] / n * l, a[2] + v[2] / n * l});
        }
        return s;
    }();
    return set;
}

void RunTraces(benchmark::State &state, cmModelHandle_t handle, bool box) {
    LoadBenchMap();
    RunTraceSet(state, Traces(), handle, box ? kPlayerMins : nullptr, box ? kPlayerMaxs : nullptr,
                CONTENTS_SOLID | CONTENTS_PLAYERCLIP);
}

void BM_PointTraceTree(benchmark::State &state) {
    RunTraces(state, 0, false);
}
void BM_PointTraceEveryBrush(benchmark::State &state) {
    RunTraces(state, 1, false);
}
void BM_PlayerSweepTree(benchmark::State &state) {
    RunTraces(state, 0, true);
}
void BM_PlayerSweepEveryBrush(benchmark::State &state) {
    RunTraces(state, 1, true);
}

// [SECTION] brush geometry for the peers

#if BENCH_HAVE_BULLET || BENCH_HAVE_EMBREE
using point3_t = std::array<double, 3>;

// The corners of a convex brush: every meeting point of three of its planes
// that lies inside all of them (duplicates merged).
std::vector<point3_t> BrushCorners(const mapBrush_t &b) {
    std::vector<point3_t> corners;
    const size_t n = b.planes.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            for (size_t k = j + 1; k < n; ++k) {
                const float *a = b.planes[i].normal, *c = b.planes[j].normal, *e = b.planes[k].normal;
                // Cramer's rule for a.x = da, c.x = dc, e.x = de.
                const double cx[3] = {double(c[1]) * e[2] - double(c[2]) * e[1],
                                      double(c[2]) * e[0] - double(c[0]) * e[2],
                                      double(c[0]) * e[1] - double(c[1]) * e[0]};
                const double det = a[0] * cx[0] + a[1] * cx[1] + a[2] * cx[2];
                if (std::fabs(det) < 1e-9) {
                    continue;
                }
                const double ex[3] = {double(e[1]) * a[2] - double(e[2]) * a[1],
                                      double(e[2]) * a[0] - double(e[0]) * a[2],
                                      double(e[0]) * a[1] - double(e[1]) * a[0]};
                const double ax[3] = {double(a[1]) * c[2] - double(a[2]) * c[1],
                                      double(a[2]) * c[0] - double(a[0]) * c[2],
                                      double(a[0]) * c[1] - double(a[1]) * c[0]};
                point3_t p;
                for (int m = 0; m < 3; ++m) {
                    p[size_t(m)] = (b.planes[i].dist * cx[m] + b.planes[j].dist * ex[m] + b.planes[k].dist * ax[m]) / det;
                }
                bool inside = true;
                for (const mapPlane_t &pl : b.planes) {
                    if (pl.normal[0] * p[0] + pl.normal[1] * p[1] + pl.normal[2] * p[2] - pl.dist > 0.01) {
                        inside = false;
                        break;
                    }
                }
                bool known = false;
                for (const point3_t &q : corners) {
                    known = known || (std::fabs(q[0] - p[0]) + std::fabs(q[1] - p[1]) + std::fabs(q[2] - p[2]) < 0.01);
                }
                if (inside && !known) {
                    corners.push_back(p);
                }
            }
        }
    }
    return corners;
}

#endif

#if BENCH_HAVE_EMBREE
// The brush's faces fanned into triangles, corners ordered around each face.
void BrushTriangles(const mapBrush_t &b, const std::vector<point3_t> &corners, std::vector<float> &vertices,
                    std::vector<unsigned> &indices) {
    for (const mapPlane_t &pl : b.planes) {
        std::vector<point3_t> face;
        for (const point3_t &p : corners) {
            if (std::fabs(pl.normal[0] * p[0] + pl.normal[1] * p[1] + pl.normal[2] * p[2] - pl.dist) < 0.01) {
                face.push_back(p);
            }
        }
        if (face.size() < 3) {
            continue;
        }
        point3_t centre = {0, 0, 0};
        for (const point3_t &p : face) {
            for (int m = 0; m < 3; ++m) {
                centre[size_t(m)] += p[size_t(m)] / double(face.size());
            }
        }
        // Two axes in the face's plane to sort the corners by angle.
        const double nx = pl.normal[0], ny = pl.normal[1], nz = pl.normal[2];
        point3_t u = std::fabs(nx) < 0.9 ? point3_t{0, -nz, ny} : point3_t{nz, 0, -nx};
        const point3_t v = {ny * u[2] - nz * u[1], nz * u[0] - nx * u[2], nx * u[1] - ny * u[0]};
        auto angle = [&](const point3_t &p) {
            const double dx = p[0] - centre[0], dy = p[1] - centre[1], dz = p[2] - centre[2];
            return std::atan2(dx * v[0] + dy * v[1] + dz * v[2], dx * u[0] + dy * u[1] + dz * u[2]);
        };
        std::sort(face.begin(), face.end(), [&](const point3_t &a, const point3_t &c) { return angle(a) < angle(c); });
        const unsigned base = unsigned(vertices.size() / 3);
        for (const point3_t &p : face) {
            vertices.insert(vertices.end(), {float(p[0]), float(p[1]), float(p[2])});
        }
        for (unsigned t = 1; t + 1 < face.size(); ++t) {
            indices.insert(indices.end(), {base, base + t, base + t + 1});
        }
    }
}

#endif

// [SECTION] Bullet

#if BENCH_HAVE_BULLET
struct bulletWorld_t {
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btCollisionWorld world{&dispatcher, &broadphase, &configuration};
    std::vector<std::unique_ptr<btConvexHullShape>> shapes;
    std::vector<std::unique_ptr<btCollisionObject>> objects;
    btBoxShape player{btVector3((kPlayerMaxs[0] - kPlayerMins[0]) / 2, (kPlayerMaxs[1] - kPlayerMins[1]) / 2,
                                (kPlayerMaxs[2] - kPlayerMins[2]) / 2)};
    btVector3 playerOffset{(kPlayerMaxs[0] + kPlayerMins[0]) / 2, (kPlayerMaxs[1] + kPlayerMins[1]) / 2,
                           (kPlayerMaxs[2] + kPlayerMins[2]) / 2};
};

bulletWorld_t &BulletWorld() {
    static bulletWorld_t *w = [] {
        LoadBenchMap();
        auto *world = new bulletWorld_t;
        world->player.setMargin(0);
        for (const mapBrush_t &b : BenchBrushes()) {
            auto shape = std::make_unique<btConvexHullShape>();
            for (const point3_t &p : BrushCorners(b)) {
                shape->addPoint(btVector3(btScalar(p[0]), btScalar(p[1]), btScalar(p[2])), false);
            }
            shape->recalcLocalAabb();
            shape->setMargin(0);
            auto object = std::make_unique<btCollisionObject>();
            object->setCollisionShape(shape.get());
            world->world.addCollisionObject(object.get());
            world->shapes.push_back(std::move(shape));
            world->objects.push_back(std::move(object));
        }
        world->world.updateAabbs();
        return world;
    }();
    return *w;
}

btVector3 ToBullet(const std::array<float, 3> &p) {
    return btVector3(p[0], p[1], p[2]);
}

// The fraction Bullet's trace reaches: 1 when it hits nothing.
float BulletFraction(bulletWorld_t &w, size_t i, bool box) {
    const traceSet_t &s = Traces();
    if (!box) {
        btCollisionWorld::ClosestRayResultCallback hit(ToBullet(s.starts[i]), ToBullet(s.ends[i]));
        w.world.rayTest(ToBullet(s.starts[i]), ToBullet(s.ends[i]), hit);
        return hit.hasHit() ? float(hit.m_closestHitFraction) : 1.0f;
    }
    btTransform from, to;
    from.setIdentity();
    to.setIdentity();
    from.setOrigin(ToBullet(s.starts[i]) + w.playerOffset);
    to.setOrigin(ToBullet(s.ends[i]) + w.playerOffset);
    btCollisionWorld::ClosestConvexResultCallback hit(from.getOrigin(), to.getOrigin());
    w.world.convexSweepTest(&w.player, from, to, hit);
    return hit.hasHit() ? float(hit.m_closestHitFraction) : 1.0f;
}

void RunBullet(benchmark::State &state, bool box) {
    bulletWorld_t &w = BulletWorld();
    size_t i = 0;
    float sum = 0;
    for (auto _ : state) {
        sum += BulletFraction(w, i, box);
        i = (i + 1) & (kTraces - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PointTraceBullet(benchmark::State &state) {
    RunBullet(state, false);
}
void BM_PlayerSweepBullet(benchmark::State &state) {
    RunBullet(state, true);
}

// Our fraction against Bullet's on the first traces that start in the open.
void CheckAgainstBullet(int count) {
    bulletWorld_t &w = BulletWorld();
    const traceSet_t &s = Traces();
    for (bool box : {false, true}) {
        int compared = 0, hits = 0, disagree = 0, skipped = 0;
        for (size_t i = 0; i < size_t(count); ++i) {
            collisionTrace_t tr;
            CM_TraceBox(&tr, s.starts[i].data(), s.ends[i].data(), box ? kPlayerMins : nullptr,
                        box ? kPlayerMaxs : nullptr, 0, CONTENTS_SOLID | CONTENTS_PLAYERCLIP, 0);
            if (tr.startSolid) {
                ++skipped;  // Bullet reports no hit from inside a shape
                continue;
            }
            const float theirs = BulletFraction(w, i, box);
            // We stop 0.125 units short of the surface along its normal, so
            // along the path the gap grows as the path meets the surface more
            // glancingly: the tolerance is that gap plus a hundredth of a unit.
            const float path[3] = {s.ends[i][0] - s.starts[i][0], s.ends[i][1] - s.starts[i][1],
                                   s.ends[i][2] - s.starts[i][2]};
            const double into = std::fabs(double(tr.plane.normal[0]) * path[0] + double(tr.plane.normal[1]) * path[1] +
                                           double(tr.plane.normal[2]) * path[2]);
            const double tolerance = tr.fraction < 1.0f && into > 0 ? (0.125 + 0.01) / into + 1e-4 : 1e-4;
            const bool agree = (tr.fraction == 1.0f) == (theirs == 1.0f) &&
                               std::fabs(double(theirs) - double(tr.fraction)) <= tolerance;
            ++compared;
            hits += tr.fraction < 1.0f;
            if (!agree) {
                ++disagree;
                if (disagree <= 8) {
                    printf("  %s trace %zu: ours %.4f, Bullet %.4f, allowed difference %.4f\n",
                           box ? "player" : "point", i, double(tr.fraction), double(theirs), tolerance);
                }
            }
        }
        printf("agreement with Bullet, %s traces: %d compared (%d hits), %d disagree, %d skipped (start in solid)\n",
               box ? "player" : "point", compared, hits, disagree, skipped);
    }
    // What the disagreements seen here turned out to be, checked plane by plane.
    printf("(Bullet's convex casts work to a contact tolerance of about a tenth of a unit: they can miss a\n"
           " brush entered within it of the start and report a hit on a path that passes within it of an edge)\n");
}
#endif

// [SECTION] Embree

#if BENCH_HAVE_EMBREE
struct embreeScene_t {
    RTCDevice device;
    RTCScene scene;
};

embreeScene_t &EmbreeScene() {
    static embreeScene_t *e = [] {
        LoadBenchMap();
        std::vector<float> vertices;
        std::vector<unsigned> indices;
        for (const mapBrush_t &b : BenchBrushes()) {
            BrushTriangles(b, BrushCorners(b), vertices, indices);
        }
        auto *out = new embreeScene_t;
        out->device = rtcNewDevice(nullptr);
        out->scene = rtcNewScene(out->device);
        RTCGeometry geometry = rtcNewGeometry(out->device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto *v = static_cast<float *>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0,
                                                               RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                               vertices.size() / 3));
        std::copy(vertices.begin(), vertices.end(), v);
        auto *t = static_cast<unsigned *>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0,
                                                                  RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
                                                                  indices.size() / 3));
        std::copy(indices.begin(), indices.end(), t);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(out->scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(out->scene);
        return out;
    }();
    return *e;
}

void BM_PointTraceEmbree(benchmark::State &state) {
    embreeScene_t &e = EmbreeScene();
    const traceSet_t &s = Traces();
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    size_t i = 0;
    float sum = 0;
    for (auto _ : state) {
        RTCRayHit rh;
        rh.ray.org_x = s.starts[i][0];
        rh.ray.org_y = s.starts[i][1];
        rh.ray.org_z = s.starts[i][2];
        rh.ray.dir_x = s.ends[i][0] - s.starts[i][0];
        rh.ray.dir_y = s.ends[i][1] - s.starts[i][1];
        rh.ray.dir_z = s.ends[i][2] - s.starts[i][2];
        rh.ray.tnear = 0;
        rh.ray.tfar = 1;  // the direction is the whole path, so t is the fraction
        rh.ray.mask = ~0u;
        rh.ray.time = 0;
        rh.ray.flags = 0;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(e.scene, &context, &rh);
        sum += rh.ray.tfar;
        i = (i + 1) & (kTraces - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
#endif

}  // namespace

BENCHMARK(BM_PointTraceTree);
BENCHMARK(BM_PointTraceEveryBrush);
BENCHMARK(BM_PlayerSweepTree);
BENCHMARK(BM_PlayerSweepEveryBrush);
#if BENCH_HAVE_BULLET
BENCHMARK(BM_PointTraceBullet);
BENCHMARK(BM_PlayerSweepBullet);
#endif
#if BENCH_HAVE_EMBREE
BENCHMARK(BM_PointTraceEmbree);
#endif

int main(int argc, char **argv) {
#if BENCH_HAVE_BULLET
    CheckAgainstBullet(4096);
#else
    printf("Bullet was not found at configure time: no Bullet figures\n");
#endif
#if !BENCH_HAVE_EMBREE
    printf("Embree was not found at configure time: no Embree figures\n");
#endif
    // Each ratio is our time per trace over the peer's: below 1, we are faster.
    return BenchMainWithRatios(argc, argv,
                               {{"BM_PointTraceTree", "BM_PointTraceEveryBrush"},
                                {"BM_PlayerSweepTree", "BM_PlayerSweepEveryBrush"},
                                {"BM_PointTraceTree", "BM_PointTraceBullet"},
                                {"BM_PointTraceTree", "BM_PointTraceEmbree"},
                                {"BM_PlayerSweepTree", "BM_PlayerSweepBullet"}});
}
