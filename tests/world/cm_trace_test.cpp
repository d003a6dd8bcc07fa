#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "world/cm_patch.h"
#include "tests/world/cm_fixture.h"

namespace {

const vec3_t playerMins = {-15, -15, -24};
const vec3_t playerMaxs = {15, 15, 32};

// One box brush from -64..64 on x and y, -16..0 on z (a floor), plus a wall.
mapDesc_t FloorAndWall() {
    mapDesc_t d;
    d.shaders.push_back({"textures/floor", 0x400, CONTENTS_SOLID});
    d.shaders.push_back({"textures/glass", 0x800, int32_t(CONTENTS_SOLID | CONTENTS_TRANSLUCENT)});
    d.brushes.push_back(MapBox(-512, -512, -16, 512, 512, 0));
    d.brushes.push_back(MapBox(200, -512, 0, 216, 512, 256, 1));
    // A slab cut at 45 degrees: its top face z = x + 300 rises along +x.
    d.brushes.push_back(
        MapCutBox(MapBox(-300, -64, 0, -100, 64, 200), {MapPlane(-1, 0, 1, 300 / std::sqrt(2.0f))}));
    return d;
}

void Trace(collisionTrace_t *tr, const vec3_t a, const vec3_t b, const float *mins = nullptr,
           const float *maxs = nullptr, cmModelHandle_t h = 0, int32_t mask = -1, int32_t capsule = 0) {
    CM_TraceBox(tr, a, b, mins, maxs, h, mask, capsule);
}

// ---------------------------------------------------------------------------
// An independent answer for sweeps through convex brushes, worked in the
// world's frame with doubles. Each brush plane is pushed out by the volume's
// reach along its normal: for a box the half sizes along the model's axes,
// for a capsule (upright in the world whatever the model's turn) its radius
// plus its axis' length along the normal. The path is then clipped against
// the pushed half-spaces (the slab method): it hits where it has entered the
// last of them, and a stop is 0.125 back along the last normal entered.
// ---------------------------------------------------------------------------

struct refVolume_t {
    double half[3] = {0, 0, 0};  // a box's half sizes on the model's axes
    bool capsule = false;
    double radius = 0, axis = 0;  // a capsule's radius and centre-to-sphere length
    double turn[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // rows: the model's axes in the world
};

struct refBrush_t {
    std::vector<mapPlane_t> planes;  // in the model's frame
    int32_t contents;
};

enum class refKind_t { miss, hit, startInside };

struct refBrushAnswer_t {
    refKind_t kind = refKind_t::miss;
    bool endInside = false;
    double fraction = 1;   // a hit's stop
    double normal[3] = {0, 0, 0};  // a hit's plane, in the world
    bool normalKnown = false;  // no other face is entered at nearly the same time
};

refBrushAnswer_t RefClipBrush(const refBrush_t &b, const refVolume_t &v, const double a[3], const double e[3],
                              double push) {
    refBrushAnswer_t out;
    bool startOutside = false, endOutside = false;
    double enter = -1, enterStop = 0, leave = 2, nextEnter = -1;
    double enterNormal[3] = {0, 0, 0};
    for (const mapPlane_t &p : b.planes) {
        double world[3], reach = push;
        for (int j = 0; j < 3; ++j) {
            world[j] = p.normal[0] * v.turn[0][j] + p.normal[1] * v.turn[1][j] + p.normal[2] * v.turn[2][j];
        }
        if (v.capsule) {
            reach += v.radius + v.axis * std::fabs(world[2]);
        } else {
            for (int j = 0; j < 3; ++j) {
                reach += v.half[j] * std::fabs(double(p.normal[j]));
            }
        }
        const double d1 = world[0] * a[0] + world[1] * a[1] + world[2] * a[2] - p.dist - reach;
        const double d2 = world[0] * e[0] + world[1] * e[1] + world[2] * e[2] - p.dist - reach;
        startOutside |= d1 > 0;
        endOutside |= d2 > 0;
        if (d1 > 0 && d2 > 0) {
            return out;  // wholly in front of one face
        }
        if (d1 > 0 && d2 <= 0 && d1 / (d1 - d2) > enter) {
            nextEnter = enter;
            enter = d1 / (d1 - d2);
            enterStop = (d1 - CM_SURFACE_CLIP_EPSILON) / (d1 - d2);
            std::copy(world, world + 3, enterNormal);
        } else if (d1 > 0 && d2 <= 0) {
            nextEnter = std::max(nextEnter, d1 / (d1 - d2));
        } else if (d1 <= 0 && d2 > 0) {
            leave = std::min(leave, d1 / (d1 - d2));
        }
    }
    out.endInside = !endOutside;
    if (!startOutside) {
        out.kind = refKind_t::startInside;
    } else if (enter <= leave) {
        out.kind = refKind_t::hit;
        out.fraction = std::max(enterStop, 0.0);
        std::copy(enterNormal, enterNormal + 3, out.normal);
        out.normalKnown = enter - nextEnter > 1e-3;
    }
    return out;
}

struct refAnswer_t {
    bool ambiguous = false;  // a brush within a few tenths of a graze either way
    bool startSolid = false, allSolid = false;
    double fraction = 1;
    int32_t contents = 0;
    bool contentsKnown = true;  // false when two brushes are hit at nearly the same place
    double normal[3] = {0, 0, 0};
    bool normalKnown = false;
};

refAnswer_t RefTrace(const std::vector<refBrush_t> &brushes, const refVolume_t &v, const vec3_t start,
                     const vec3_t end, int32_t mask) {
    refAnswer_t r;
    const double a[3] = {start[0], start[1], start[2]}, e[3] = {end[0], end[1], end[2]};
    double second = 2;
    for (const refBrush_t &b : brushes) {
        if (!(b.contents & mask)) {
            continue;
        }
        const refBrushAnswer_t answer = RefClipBrush(b, v, a, e, 0);
        if (RefClipBrush(b, v, a, e, -0.3).kind != RefClipBrush(b, v, a, e, 0.3).kind) {
            r.ambiguous = true;
            return r;
        }
        if (answer.kind == refKind_t::startInside) {
            r.startSolid = true;
            r.allSolid |= answer.endInside;
        } else if (answer.kind == refKind_t::hit) {
            if (answer.fraction < r.fraction) {
                second = r.fraction;
                r.fraction = answer.fraction;
                r.contents = b.contents;
                std::copy(answer.normal, answer.normal + 3, r.normal);
                r.normalKnown = answer.normalKnown;
            } else {
                second = std::min(second, answer.fraction);
            }
        }
    }
    r.contentsKnown = second - r.fraction > 1e-3;
    if (r.allSolid) {
        r.fraction = 0;
    }
    return r;
}

std::vector<refBrush_t> RefBrushes(const mapDesc_t &d) {
    std::vector<refBrush_t> out;
    for (const mapBrush_t &b : d.brushes) {
        out.push_back({b.planes, d.shaders[size_t(b.shader)].contents});
    }
    return out;
}

// Random sweeps through `handle` (a model holding exactly `brushes`): points,
// boxes and capsules, upright and turned with the model, each compared with
// the reference. Returns the number of clean hits per kind of volume.
struct refCounts_t {
    int hits[4] = {0, 0, 0, 0};  // point or box, capsule, turned capsule, turned box
    int compared = 0;
};

refCounts_t CompareWithReference(cmModelHandle_t handle, const std::vector<refBrush_t> &brushes, uint32_t seed,
                                 int samples) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(-1100, 1100), step(-300, 300), unit(0, 1), angle(-180, 180);
    refCounts_t counts;
    for (int i = 0; i < samples; ++i) {
        const int kind = i % 4;
        const vec3_t a = {at(rng), at(rng), at(rng)};
        const vec3_t b = {a[0] + step(rng), a[1] + step(rng), a[2] + step(rng)};
        const int32_t mask = (i % 7) ? -1 : int32_t(CONTENTS_WATER);
        refVolume_t v;
        vec3_t mins = {0, 0, 0}, maxs = {0, 0, 0};
        const bool point = kind == 0 && i % 8 == 0;
        if (!point) {
            // Capsules tall and thin, so that a turn moves their reach far
            // from the box's.
            const float hx = 2 + 14 * unit(rng);
            const float hz = kind == 1 || kind == 2 ? hx + 48 * unit(rng) : 2 + 22 * unit(rng);
            const float hy = kind == 1 || kind == 2 ? hx : 2 + 22 * unit(rng);
            Util_VectorSet(mins, -hx, -hy, -hz);
            Util_VectorSet(maxs, hx, hy, hz);
            v.half[0] = hx, v.half[1] = hy, v.half[2] = hz;
            v.capsule = kind == 1 || kind == 2;
            v.radius = std::min(hx, hz);
            v.axis = hz - v.radius;
        }
        const bool turned = kind >= 2;
        const vec3_t origin = {0, 0, 0};
        vec3_t angles = {0, 0, 0};
        if (turned) {
            Util_VectorSet(angles, angle(rng) / 2, angle(rng), angle(rng) / 2);
            vec3_t forward, right, up;
            Util_AnglesToDirections(angles, forward, right, up);
            for (int j = 0; j < 3; ++j) {
                v.turn[0][j] = forward[j];
                v.turn[1][j] = -right[j];
                v.turn[2][j] = up[j];
            }
        }
        const refAnswer_t want = RefTrace(brushes, v, a, b, mask);
        if (want.ambiguous) {
            continue;
        }
        ++counts.compared;
        collisionTrace_t tr;
        if (turned) {
            CM_TraceBoxTransformed(&tr, a, b, mins, maxs, handle, mask, origin, angles, v.capsule);
        } else {
            CM_TraceBox(&tr, a, b, mins, maxs, handle, mask, v.capsule);
        }
        const std::string what = "sample " + std::to_string(i) + " (kind " + std::to_string(kind) + ", handle " +
                                 std::to_string(handle) + ")";
        EXPECT_EQ(tr.startSolid, int32_t(want.startSolid)) << what;
        EXPECT_EQ(tr.allSolid, int32_t(want.allSolid)) << what;
        EXPECT_NEAR(tr.fraction, want.fraction, 1e-4) << what;
        if (::testing::Test::HasFailure()) {
            return counts;
        }
        if (want.fraction < 1 && !want.startSolid) {
            ++counts.hits[kind];
            if (want.contentsKnown) {
                EXPECT_EQ(tr.contents, want.contents) << what;
                if (want.normalKnown) {
                    for (int j = 0; j < 3; ++j) {
                        EXPECT_NEAR(tr.plane.normal[j], want.normal[j], 1e-3) << what << ", normal " << j;
                    }
                }
            }
        }
    }
    return counts;
}

}  // namespace

TEST_F(CollisionTest, BoxSweepsStopAnEpsilonBeforeTheSlab) {
    Load(MapWrite(FloorAndWall()));
    collisionTrace_t tr;

    // Falling onto the floor from 100 units up: stops 0.125 above it.
    const vec3_t up = {0, 0, 100}, down = {0, 0, -100};
    Trace(&tr, up, down, playerMins, playerMaxs);
    EXPECT_NEAR(tr.endPos[2], 24.125f, 1e-3f);
    EXPECT_NEAR(tr.fraction, (100 - 24 - 0.125f) / 200, 1e-5f);
    EXPECT_FLOAT_EQ(tr.plane.normal[2], 1);
    EXPECT_EQ(tr.plane.type, 2);
    EXPECT_EQ(tr.contents, CONTENTS_SOLID);
    EXPECT_EQ(tr.surfaceFlags, 0x400);
    EXPECT_EQ(tr.startSolid, 0);

    // Into the glass wall along +x: the player's front face stops at 199.875.
    const vec3_t a = {100, 0, 50}, b = {300, 0, 50};
    Trace(&tr, a, b, playerMins, playerMaxs);
    EXPECT_NEAR(tr.endPos[0], 200 - 15 - 0.125f, 1e-3f);
    EXPECT_EQ(tr.contents, int32_t(CONTENTS_SOLID | CONTENTS_TRANSLUCENT));
    EXPECT_EQ(tr.surfaceFlags, 0x800);
    EXPECT_FLOAT_EQ(tr.plane.normal[0], -1);
    EXPECT_FLOAT_EQ(tr.plane.dist, -200);

    // The same with a mask that leaves translucent solids out still hits the
    // solid bit; a mask of water only passes through.
    Trace(&tr, a, b, playerMins, playerMaxs, 0, CONTENTS_WATER);
    EXPECT_EQ(tr.fraction, 1.0f);
    EXPECT_FLOAT_EQ(tr.endPos[0], 300);

    // Touching nothing: fraction 1, endPos = end, zero flags.
    const vec3_t c = {0, 0, 100}, e = {50, 50, 120};
    Trace(&tr, c, e, playerMins, playerMaxs);
    EXPECT_EQ(tr.fraction, 1.0f);
    EXPECT_EQ(tr.endPos[0], 50);
    EXPECT_EQ(tr.endPos[2], 120);
    EXPECT_EQ(tr.allSolid | tr.startSolid | tr.contents | tr.surfaceFlags, 0);
}

// The slab method on the box grown by the moving box: the trace stops where
// it is 0.125 in front of the last face it enters, or misses. Samples that
// pass within a quarter unit of a face's plane at their end are left out,
// where the epsilon makes a graze count either way.
TEST_F(CollisionTest, BoxSweepsMatchTheSlabMethod) {
    mapDesc_t d = OneShader();
    d.brushes.push_back(MapBox(-40, -30, -20, 40, 30, 20));
    Load(MapWrite(d));
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> at(-150, 150), half(0, 20);
    int hits = 0, checked = 0;
    for (int i = 0; i < 4000; ++i) {
        const float h[3] = {half(rng), half(rng), half(rng)};
        const vec3_t mins = {-h[0], -h[1], -h[2]}, maxs = {h[0], h[1], h[2]};
        const vec3_t a = {at(rng), at(rng), at(rng)}, b = {at(rng), at(rng), at(rng)};
        const float lo[3] = {-40 - h[0], -30 - h[1], -20 - h[2]}, hi[3] = {40 + h[0], 30 + h[1], 20 + h[2]};
        bool startOutside = false, ambiguous = false, miss = false;
        float enter = -1, leave = 1;
        for (int j = 0; j < 3 && !ambiguous; ++j) {
            // The two faces of axis j as outward distances of the start and end.
            const float faces[2][2] = {{lo[j] - a[j], lo[j] - b[j]}, {a[j] - hi[j], b[j] - hi[j]}};
            for (const auto &f : faces) {
                const float d1 = f[0], d2 = f[1];
                if (std::fabs(d2) < 0.25f || std::fabs(d1) < 0.25f) {
                    ambiguous = true;
                    break;
                }
                if (d1 > 0) {
                    startOutside = true;
                    if (d2 > 0) {
                        miss = true;
                    }
                }
                if (d1 > 0 && d2 < 0) {
                    enter = std::max(enter, (d1 - CM_SURFACE_CLIP_EPSILON) / (d1 - d2));
                } else if (d1 < 0 && d2 > 0) {
                    leave = std::min(leave, (d1 + CM_SURFACE_CLIP_EPSILON) / (d1 - d2));
                }
            }
        }
        if (ambiguous || !startOutside) {
            continue;
        }
        ++checked;
        const bool hit = !miss && enter < leave && enter > -1;
        collisionTrace_t tr;
        Trace(&tr, a, b, mins, maxs);
        if (!hit) {
            ASSERT_EQ(tr.fraction, 1.0f) << "sample " << i;
            continue;
        }
        ++hits;
        ASSERT_NEAR(tr.fraction, std::max(enter, 0.0f), 1e-4f) << "sample " << i;
    }
    EXPECT_GT(checked, 1000);
    EXPECT_GT(hits, 100);
}

TEST_F(CollisionTest, StartInsideReportsStartSolidAndAllSolid) {
    Load(MapWrite(FloorAndWall()));
    collisionTrace_t tr;
    // From inside the floor out of it: start-solid, not all-solid, nothing hit.
    const vec3_t inFloor = {0, 0, -8}, above = {0, 0, 64};
    Trace(&tr, inFloor, above);
    EXPECT_EQ(tr.startSolid, 1);
    EXPECT_EQ(tr.allSolid, 0);
    EXPECT_EQ(tr.fraction, 1.0f);

    // A box at rest (start equals end) inside the floor is swept, and is solid.
    Trace(&tr, inFloor, inFloor, playerMins, playerMaxs);
    EXPECT_EQ(tr.startSolid, 1);
    EXPECT_EQ(tr.allSolid, 1);
    EXPECT_EQ(tr.fraction, 0.0f);

    // A point at rest in the floor and in the open.
    Trace(&tr, inFloor, inFloor);
    EXPECT_EQ(tr.allSolid, 1);
    Trace(&tr, above, above);
    EXPECT_EQ(tr.allSolid | tr.startSolid, 0);
    EXPECT_EQ(tr.fraction, 1.0f);
}

TEST_F(CollisionTest, NonAxialSideStopsAlongItsNormal) {
    Load(MapWrite(FloorAndWall()));
    collisionTrace_t tr;
    // Down onto the slanted top (z = x + 300 inside the slab) at x = -250.
    const vec3_t a = {-250, 0, 190}, b = {-250, 0, 0};
    Trace(&tr, a, b);
    const float n[3] = {-0.70710678f, 0, 0.70710678f};
    const float dist = 300 / std::sqrt(2.0f);
    const float above = n[0] * tr.endPos[0] + n[2] * tr.endPos[2] - dist;
    EXPECT_NEAR(above, CM_SURFACE_CLIP_EPSILON, 1e-3f);
    EXPECT_NEAR(tr.plane.normal[0], n[0], 1e-5f);
    EXPECT_EQ(tr.plane.type, 3);

    // A box reaches it with its near corner: the corner stops 0.125 off the plane.
    const vec3_t mins = {-8, -8, -8}, maxs = {8, 8, 8};
    Trace(&tr, a, b, mins, maxs);
    const float corner[3] = {tr.endPos[0] + 8, 0, tr.endPos[2] - 8};
    EXPECT_NEAR(n[0] * corner[0] + n[2] * corner[2] - dist, CM_SURFACE_CLIP_EPSILON, 1e-3f);
}

// The node tree of the world and of a sub-map, and model 1's own leaf that
// holds every brush without a tree, against the reference: points, boxes and
// capsules, upright and turned with the model by pitch, yaw and roll.
TEST_F(CollisionTest, TracesAgreeWithAnIndependentReference) {
    const mapDesc_t d = RandomBoxField(21, 300, 1024, true);
    const mapBuilt_t built = MapWrite(d);
    PutGameFile("maps/field.bsp", built.bytes);
    Load(built);
    const std::vector<refBrush_t> brushes = RefBrushes(d);
    const cmModelHandle_t sub = CM_LoadSubBSP("maps/field.bsp", 0);
    for (const cmModelHandle_t handle : {0, 1, sub}) {
        const refCounts_t counts = CompareWithReference(handle, brushes, 99 + uint32_t(handle), 3000);
        if (HasFailure()) {
            return;
        }
        EXPECT_GT(counts.compared, 2000) << "handle " << handle;
        for (int kind = 0; kind < 4; ++kind) {
            EXPECT_GT(counts.hits[kind], 25) << "handle " << handle << ", kind " << kind;
        }
    }
}

// A capsule keeps upright in the world whatever way the model is turned: under
// a crate turned by roll or pitch it stops below the crate (never inside it),
// and beside the crate it stands clear.
TEST_F(CollisionTest, TurnedCapsulesStayUpright) {
    mapDesc_t d = FloorAndWall();
    mapModel_t crate;
    // A crate with its edges along x and y bevelled, so that a quarter turn
    // by roll or pitch lays a bevel face flat under it and upright beside it.
    crate.brushes.push_back(MapCutBox(MapBox(-16, -16, -16, 16, 16, 16),
                                      {MapPlane(0, 1, 1, 16), MapPlane(0, 1, -1, 16), MapPlane(0, -1, 1, 16),
                                       MapPlane(0, -1, -1, 16), MapPlane(1, 0, 1, 16), MapPlane(1, 0, -1, 16),
                                       MapPlane(-1, 0, 1, 16), MapPlane(-1, 0, -1, 16)}));
    d.models.push_back(crate);
    Load(MapWrite(d));
    const std::vector<refBrush_t> crateBrushes = {{crate.brushes[0].planes, CONTENTS_SOLID}};
    const vec3_t origin = {0, 0, 400};
    const vec3_t capMins = {-8, -8, -40}, capMaxs = {8, 8, 40};
    const struct {
        float pitch, yaw, roll;
    } turns[] = {{0, 0, 45}, {0, 0, -45}, {45, 0, 0}, {-45, 0, 0}, {30, 20, 60}, {0, 45, 0}};
    for (const auto &turn : turns) {
        const vec3_t angles = {turn.pitch, turn.yaw, turn.roll};
        refVolume_t v;
        v.capsule = true;
        v.radius = 8;
        v.axis = 32;
        vec3_t forward, right, up;
        Util_AnglesToDirections(angles, forward, right, up);
        for (int j = 0; j < 3; ++j) {
            v.turn[0][j] = forward[j], v.turn[1][j] = -right[j], v.turn[2][j] = up[j];
        }
        const std::string what = std::to_string(turn.pitch) + " " + std::to_string(turn.yaw) + " " +
                                 std::to_string(turn.roll);

        // Straight up from below the crate.
        const vec3_t a = {0, 0, 200}, b = {0, 0, 600};
        collisionTrace_t tr;
        CM_TraceBoxTransformed(&tr, a, b, capMins, capMaxs, 1, -1, origin, angles, 1);
        const vec3_t ra = {a[0] - origin[0], a[1] - origin[1], a[2] - origin[2]};
        const vec3_t rb = {b[0] - origin[0], b[1] - origin[1], b[2] - origin[2]};
        const refAnswer_t want = RefTrace(crateBrushes, v, ra, rb, -1);
        ASSERT_FALSE(want.ambiguous) << what;
        EXPECT_LT(want.fraction, 1.0) << what;
        EXPECT_NEAR(tr.fraction, want.fraction, 1e-4) << what;
        collisionTrace_t rest;
        CM_TraceBoxTransformed(&rest, tr.endPos, tr.endPos, capMins, capMaxs, 1, -1, origin, angles, 1);
        EXPECT_EQ(rest.startSolid, 0) << what << ": the stop lies inside the crate";

        // At rest beside the crate, clear of its sides when a
        // quarter turn stands a bevel upright (12 units clear).
        for (const float side : {-36.0f, 36.0f}) {
            const vec3_t beside = {0, side, 400};
            CM_TraceBoxTransformed(&rest, beside, beside, capMins, capMaxs, 1, -1, origin, angles, 1);
            const vec3_t local = {0, side, 0};
            const refAnswer_t standing = RefTrace(crateBrushes, v, local, local, -1);
            ASSERT_FALSE(standing.ambiguous) << what;
            EXPECT_EQ(rest.startSolid, int32_t(standing.startSolid)) << what << " beside at " << side;
            if (turn.pitch == 0 && turn.yaw == 0) {
                EXPECT_FALSE(standing.startSolid) << what;
            }
        }
    }
}

TEST_F(CollisionTest, CapsulesMeetAtTheSumOfTheirRadii) {
    Load(MapWrite(FloorAndWall()));
    collisionTrace_t tr;
    // The model capsule: radius 16, spheres at z = +-8 about (0, 0, 100).
    const vec3_t modelMins = {-16, -16, 76}, modelMaxs = {16, 16, 124};
    const vec3_t capMins = {-8, -8, -20}, capMaxs = {8, 8, 20};  // radius 8, offset 12

    // Horizontally: the cylinder part stops where the centres are r + 1 apart.
    const vec3_t a = {-200, 0, 100}, b = {200, 0, 100};
    cmModelHandle_t h = CM_MakeBoxModel(modelMins, modelMaxs, 1);
    Trace(&tr, a, b, capMins, capMaxs, h, -1, 1);
    EXPECT_NEAR(tr.endPos[0], -(16 + 8 + CM_SPHERE_EPSILON), 0.02f);
    EXPECT_NEAR(tr.plane.normal[0], -1, 1e-3f);
    EXPECT_EQ(tr.contents, CONTENTS_BODY);

    // From above: the trace's lower sphere meets the model's upper sphere.
    const vec3_t c = {0, 0, 300}, e = {0, 0, 100};
    h = CM_MakeBoxModel(modelMins, modelMaxs, 1);
    Trace(&tr, c, e, capMins, capMaxs, h, -1, 1);
    const float expected = 100 + 8 + 12 + 16 + 8 + CM_SPHERE_EPSILON;
    EXPECT_NEAR(tr.endPos[2], expected, 0.02f);

    // At rest overlapping: solid.
    h = CM_MakeBoxModel(modelMins, modelMaxs, 1);
    const vec3_t inside = {4, 0, 100};
    Trace(&tr, inside, inside, nullptr, nullptr, h, -1, 1);
    EXPECT_EQ(tr.allSolid, 1);

    // A box against the capsule: the box's face stops short of the radius.
    h = CM_MakeBoxModel(modelMins, modelMaxs, 1);
    const vec3_t boxMins = {-10, -10, -10}, boxMaxs = {10, 10, 10};
    Trace(&tr, a, b, boxMins, boxMaxs, h, -1, 0);
    EXPECT_NEAR(tr.endPos[0], -(16 + 10 + CM_SURFACE_CLIP_EPSILON), 0.02f);
    EXPECT_EQ(tr.startSolid, 0);

    // A capsule against the world's floor rests its lowest point 0.125 above it.
    const vec3_t f = {0, 0, 100}, g = {0, 0, -100};
    Trace(&tr, f, g, capMins, capMaxs, 0, -1, 1);
    EXPECT_NEAR(tr.endPos[2] - 20, CM_SURFACE_CLIP_EPSILON, 1e-3f);
}

TEST_F(CollisionTest, TheTemporaryBoxIsTracedAndNeverTurned) {
    Load(MapWrite(FloorAndWall()));
    collisionTrace_t tr;
    const vec3_t mins = {-10, -10, -10}, maxs = {10, 10, 10};
    const cmModelHandle_t h = CM_MakeBoxModel(mins, maxs, 0);
    const vec3_t a = {-100, 0, 0}, b = {100, 0, 0};
    Trace(&tr, a, b, nullptr, nullptr, h);
    EXPECT_NEAR(tr.endPos[0], -10.125f, 1e-3f);
    EXPECT_EQ(tr.contents, CONTENTS_BODY);
    const vec3_t origin = {0, 0, 0}, angles = {0, 45, 0};
    collisionTrace_t turned;
    CM_TraceBoxTransformed(&turned, a, b, nullptr, nullptr, h, -1, origin, angles, 0);
    EXPECT_EQ(turned.fraction, tr.fraction);
    EXPECT_FLOAT_EQ(turned.plane.normal[0], -1);
}

TEST_F(CollisionTest, TurnedSubModelsAreTracedInTheirOwnFrame) {
    mapDesc_t d = FloorAndWall();
    mapModel_t crate;
    crate.brushes.push_back(MapBox(-32, -32, -32, 32, 32, 32));
    d.models.push_back(crate);
    Load(MapWrite(d));
    collisionTrace_t tr;
    const vec3_t origin = {500, 0, 300};
    const vec3_t yaw45 = {0, 45, 0};
    const vec3_t a = {700, 0, 300}, b = {500, 0, 300};
    CM_TraceBoxTransformed(&tr, a, b, nullptr, nullptr, 1, -1, origin, yaw45, 0);
    // The corner of the turned crate points at the trace: 32 * sqrt 2 out,
    // and the stop keeps 0.125 from both faces, sqrt 2 times that along x.
    const float corner = 32 * std::sqrt(2.0f);
    EXPECT_NEAR(tr.endPos[0], 500 + corner + CM_SURFACE_CLIP_EPSILON * std::sqrt(2.0f), 0.01f);
    EXPECT_NEAR(std::fabs(tr.plane.normal[0]), 0.7071f, 1e-3f);
    EXPECT_NEAR(std::fabs(tr.plane.normal[1]), 0.7071f, 1e-3f);

    // Unturned, the face is 32 out.
    const vec3_t none = {0, 0, 0};
    CM_TraceBoxTransformed(&tr, a, b, nullptr, nullptr, 1, -1, origin, none, 0);
    EXPECT_NEAR(tr.endPos[0], 532.125f, 1e-3f);
    EXPECT_FLOAT_EQ(tr.plane.normal[0], 1);

    // Pitched 90 degrees a box taller than wide still meets the crate's face.
    const vec3_t tallMins = {-4, -4, -20}, tallMaxs = {4, 4, 20};
    const vec3_t pitch = {90, 0, 0};
    CM_TraceBoxTransformed(&tr, a, b, tallMins, tallMaxs, 1, -1, origin, pitch, 0);
    EXPECT_LT(tr.fraction, 1.0f);
    EXPECT_GT(tr.endPos[0], 532.0f);
}

TEST_F(CollisionTest, PatchesStopTracesOnTheirSurface) {
    mapDesc_t d;
    d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
    d.shaders.push_back({"textures/curve", 0x1234, CONTENTS_SOLID});
    d.brushes.push_back(MapBox(-1024, -1024, -64, 1024, 1024, -48));
    // A 5 x 3 grid: two pieces side by side, a hump along x.
    mapPatch_t p;
    p.width = 5;
    p.height = 3;
    p.shader = 1;
    const float heights[5] = {0, 96, 0, -40, 0};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 5; ++c) {
            p.points.push_back({float(c * 64), float(r * 64), heights[c]});
        }
    }
    d.patches.push_back(p);
    Load(MapWrite(d));

    std::mt19937 rng(4);
    std::uniform_real_distribution<float> x(1, 255), y(1, 127);
    for (int i = 0; i < 200; ++i) {
        const float px = x(rng), py = y(rng);
        // The surface height at px: x is linear in s on each piece.
        const int piece = px < 128 ? 0 : 1;
        const float s = (px - float(piece) * 128) / 128;
        vec3_t controls[9];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const auto &pt = p.points[size_t(r * 5 + piece * 2 + c)];
                controls[r * 3 + c][0] = pt[0];
                controls[r * 3 + c][1] = pt[1];
                controls[r * 3 + c][2] = pt[2];
            }
        }
        vec3_t surface;
        CM_EvaluatePatchPiece(controls, s, py / 128, surface);
        collisionTrace_t tr;
        const vec3_t a = {px, py, 200}, b = {px, py, -40};
        Trace(&tr, a, b);
        ASSERT_LT(tr.fraction, 1.0f);
        EXPECT_NEAR(tr.endPos[2], surface[2],
                    CM_PATCH_FACET_TOLERANCE + CM_PATCH_FACET_HALF_THICKNESS + CM_SURFACE_CLIP_EPSILON + 0.01f)
            << "at " << px << " " << py;
        EXPECT_EQ(tr.surfaceFlags, 0x1234);
        EXPECT_GT(tr.plane.normal[2], 0.0f);
    }

    // With cm_noCurves the patch is not there for traces and point tests.
    Cvar_SetForced("cm_noCurves", "1");
    collisionTrace_t tr;
    const vec3_t a = {64, 64, 200}, b = {64, 64, -40};
    Trace(&tr, a, b);
    EXPECT_EQ(tr.fraction, 1.0f);
    const vec3_t onTop = {64, 64, 50}, boxMins = {-8, -8, -8}, boxMaxs = {8, 8, 8};
    Trace(&tr, onTop, onTop, boxMins, boxMaxs);
    EXPECT_EQ(tr.startSolid, 0);
    const vec3_t onSurface = {51.2f, 64, 46.1f};  // a facet corner lies at z 46.08
    Trace(&tr, onSurface, onSurface);
    EXPECT_EQ(tr.allSolid, 0);
    Cvar_SetForced("cm_noCurves", "0");
    // A box astride the surface at rest lies in it, and so does a point on it.
    Trace(&tr, onTop, onTop, boxMins, boxMaxs);
    EXPECT_EQ(tr.startSolid, 1);
    Trace(&tr, onSurface, onSurface);
    EXPECT_EQ(tr.allSolid, 1);
    EXPECT_EQ(tr.contents, CONTENTS_SOLID);
}

TEST_F(CollisionTest, TracesAreCounted) {
    Load(MapWrite(FloorAndWall()));
    cmCounters = {};
    collisionTrace_t tr;
    const vec3_t a = {0, 0, 10}, b = {0, 0, -10};
    Trace(&tr, a, b);
    Trace(&tr, a, a);
    EXPECT_EQ(cmCounters.traces, 2);
    CM_ContentsAtPoint(a, 0);
    EXPECT_EQ(cmCounters.pointContents, 1);
}

TEST_F(CollisionTest, BoxOutsideFrustumNeedsOnePlaneWithEveryCornerBehind) {
    cmPlane_t planes[4] = {};
    for (int i = 0; i < 4; ++i) {
        planes[i].normal[i % 3] = 1;
        planes[i].dist = -1000;
    }
    const vec3_t mins = {0, 0, 0}, maxs = {10, 10, 10};
    EXPECT_FALSE(CM_BoxOutsideFrustum(planes, mins, maxs));
    planes[2].dist = 10;  // every corner at or behind z = 10
    EXPECT_TRUE(CM_BoxOutsideFrustum(planes, mins, maxs));
    planes[2].dist = 9.5f;
    EXPECT_FALSE(CM_BoxOutsideFrustum(planes, mins, maxs));
}

TEST_F(CollisionTest, TracesWithoutAMapReturnTheClearedResult) {
    collisionTrace_t tr;
    const vec3_t a = {0, 0, 10}, b = {0, 0, -10};
    Trace(&tr, a, b, nullptr, nullptr, CM_BOX_HANDLE);
    EXPECT_EQ(tr.fraction, 1.0f);
    EXPECT_EQ(tr.endPos[2], 0.0f);
}

// The terrain's trace hands in a patch's brushes: they are clipped in order
// until one already carries the stamp, and those outside the segment are passed.
TEST_F(CollisionTest, LandscapePatchBrushesStopAtTheFirstStampedOne) {
    mapDesc_t d = OneShader();
    d.brushes.push_back(MapBox(0, -8, -8, 16, 8, 8));
    d.brushes.push_back(MapBox(32, -8, -8, 48, 8, 8));
    d.brushes.push_back(MapBox(-100, 100, -8, -90, 110, 8));
    Load(MapWrite(d));
    cmTraceWork_t tw{};
    const vec3_t from = {-64, 0, 0}, to = {64, 0, 0};
    Util_VectorAssign(from, tw.start);
    Util_VectorAssign(to, tw.end);
    CM_SetTraceBounds(from, to, &tw, tw.segmentBounds);
    // The first brush is behind in order; the stamp stops the sweep before it.
    cmBrush_t order[3] = {cmg.brushes[2], cmg.brushes[1], cmg.brushes[0]};
    order[2].checkCount = 7;
    collisionTrace_t tr{};
    tr.fraction = 1;
    CM_TraceLandscapePatchBrushes(&tw, &tr, order, 3, 7);
    EXPECT_NEAR(tr.fraction, (96 - 0.125f) / 128, 1e-5f);
    EXPECT_EQ(order[0].checkCount, 0) << "outside the segment, not stamped";
    EXPECT_EQ(order[1].checkCount, 7);
    order[2].checkCount = 0;
    CM_TraceLandscapePatchBrushes(&tw, &tr, order, 3, 8);
    EXPECT_NEAR(tr.fraction, (64 - 0.125f) / 128, 1e-5f);
}

namespace {

// ---------------------------------------------------------------------------
// Curved patches against their true surface
// ---------------------------------------------------------------------------

// A patch whose control points lie on a regular grid in x and y, so that its
// surface is a height field: x and y are linear in the patch parameters.
struct patchShape_t {
    const char *name;
    int32_t width, height;   // control points
    float dx, dy;            // control spacing
    std::vector<float> z;    // control heights, row by row
};

// The surface at global parameters (u, v): piece floor(u), floor(v) of the
// biquadratic Bezier pieces, written here from the Bernstein form.
void PatchSurface(const patchShape_t &p, double u, double v, double out[3]) {
    const int piecesX = (p.width - 1) / 2, piecesY = (p.height - 1) / 2;
    const int px = std::min(int(u), piecesX - 1), py = std::min(int(v), piecesY - 1);
    const double s = u - px, t = v - py;
    const double bs[3] = {(1 - s) * (1 - s), 2 * s * (1 - s), s * s};
    const double bt[3] = {(1 - t) * (1 - t), 2 * t * (1 - t), t * t};
    double z = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            z += bt[r] * bs[c] * p.z[size_t((py * 2 + r) * p.width + px * 2 + c)];
        }
    }
    out[0] = u * 2 * p.dx;
    out[1] = v * 2 * p.dy;
    out[2] = z;
}

double PatchHeight(const patchShape_t &p, double x, double y) {
    double at[3];
    PatchSurface(p, x / (2 * p.dx), y / (2 * p.dy), at);
    return at[2];
}

// Distance from a point to the surface, searched within 4 units around it
// sideways (enough for points within a few units of a height field).
double PatchDistance(const patchShape_t &p, const float point[3]) {
    const double maxU = (p.width - 1) / 2, maxV = (p.height - 1) / 2;
    double cu = point[0] / (2 * p.dx), cv = point[1] / (2 * p.dy);
    double ru = 4 / (2 * p.dx), rv = 4 / (2 * p.dy);
    double best = 1e30;
    for (int round = 0; round < 4; ++round) {
        double bu = cu, bv = cv;
        for (int i = -8; i <= 8; ++i) {
            for (int k = -8; k <= 8; ++k) {
                const double u = std::clamp(cu + ru * i / 8, 0.0, maxU), v = std::clamp(cv + rv * k / 8, 0.0, maxV);
                double at[3];
                PatchSurface(p, u, v, at);
                const double d = std::hypot(at[0] - point[0], at[1] - point[1], at[2] - point[2]);
                if (d < best) {
                    best = d, bu = u, bv = v;
                }
            }
        }
        cu = bu, cv = bv, ru /= 4, rv /= 4;
    }
    return best;
}

mapPatch_t PatchFromShape(const patchShape_t &p, int32_t shader) {
    mapPatch_t m;
    m.width = p.width;
    m.height = p.height;
    m.shader = shader;
    for (int r = 0; r < p.height; ++r) {
        for (int c = 0; c < p.width; ++c) {
            m.points.push_back({float(c) * p.dx, float(r) * p.dy, p.z[size_t(r * p.width + c)]});
        }
    }
    return m;
}

}  // namespace

// Point traces down onto and slanting through curved patches of several
// shapes: each one that crosses the surface stops on it, no farther from the
// true surface than the facet tolerance plus the slab and the clip epsilon,
// and none slips between the facets.
TEST_F(CollisionTest, PatchesHoldTheirToleranceAndLeaveNoGaps) {
    const patchShape_t shapes[] = {
        {"hump and dip", 5, 3, 64, 64, {0, 96, 0, -40, 0, 0, 96, 0, -40, 0, 0, 96, 0, -40, 0}},
        {"twisted", 3, 3, 128, 128, {0, 64, 128, 64, 64, 64, 128, 64, 0}},
        {"flat beside twisted", 5, 3, 128, 128, {0, 0, 0, 64, 128, 0, 0, 0, 0, 0, 0, 0, 0, -64, -128}},
        {"arch 512 wide", 3, 3, 256, 64, {0, 512, 0, 0, 512, 0, 0, 512, 0}},
        {"arch 1024 wide", 3, 3, 512, 64, {0, 1024, 0, 0, 1024, 0, 0, 1024, 0}},
        {"dome", 3, 3, 128, 128, {0, 128, 0, 128, 256, 128, 0, 128, 0}},
    };
    const double allowed = CM_PATCH_FACET_TOLERANCE + CM_PATCH_FACET_HALF_THICKNESS + CM_SURFACE_CLIP_EPSILON + 0.1;
    for (const patchShape_t &shape : shapes) {
        mapDesc_t d;
        d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
        d.shaders.push_back({"textures/curve", 0x55, CONTENTS_SOLID});
        d.brushes.push_back(MapBox(-4000, -4000, -4000, -3990, -3990, -3990));
        d.patches.push_back(PatchFromShape(shape, 1));
        Load(MapWrite(d));
        const float sizeX = float(shape.width - 1) * shape.dx, sizeY = float(shape.height - 1) * shape.dy;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> unit(0, 1), lean(-40, 40), reach(4, 80);
        // (vertical traces reach at least 4 units past the surface either way)
        int passed = 0, far = 0, slanted = 0;
        double worst = 0;
        for (int i = 0; i < 6000; ++i) {
            vec3_t a, b;
            const float x = 0.5f + unit(rng) * (sizeX - 1), y = 0.5f + unit(rng) * (sizeY - 1);
            const float z = float(PatchHeight(shape, x, y));
            if (i % 3 == 0) {
                Util_VectorSet(a, x, y, z + reach(rng));
                Util_VectorSet(b, x, y, z - reach(rng));
            } else {
                // Slanting through the surface at (x, y), start above it and end below it.
                const float hx = lean(rng), hy = lean(rng), up = reach(rng), down = reach(rng);
                Util_VectorSet(a, x - hx, y - hy, z + up);
                Util_VectorSet(b, x + hx * down / up, y + hy * down / up, z - down);
                const bool inside = a[0] > 0.5f && a[1] > 0.5f && b[0] > 0.5f && b[1] > 0.5f &&
                                    a[0] < sizeX - 0.5f && b[0] < sizeX - 0.5f && a[1] < sizeY - 0.5f &&
                                    b[1] < sizeY - 0.5f;
                // Both ends clear of the facets, which may lie off the surface
                // by the tolerance and the slab.
                const double clear = allowed + 0.5;
                if (!inside || a[2] < PatchHeight(shape, a[0], a[1]) + clear ||
                    b[2] > PatchHeight(shape, b[0], b[1]) - clear) {
                    continue;
                }
                ++slanted;
            }
            collisionTrace_t tr;
            CM_TraceBox(&tr, a, b, nullptr, nullptr, 0, -1, 0);
            if (tr.fraction == 1.0f) {
                ++passed;
                continue;
            }
            EXPECT_EQ(tr.surfaceFlags, 0x55);
            const double off = PatchDistance(shape, tr.endPos);
            worst = std::max(worst, off);
            far += off > allowed;
        }
        EXPECT_EQ(passed, 0) << shape.name << ": traces that crossed the surface untouched";
        EXPECT_EQ(far, 0) << shape.name << ": stops farther than " << allowed << " from the surface (worst "
                          << worst << ")";
        EXPECT_GT(slanted, 1000) << shape.name;
    }
}

// A patch that would need more facets than a patch may have is cut as finely
// as the cap allows and still collides.
TEST_F(CollisionTest, PatchFacetsStopAtTheirCap) {
    vec3_t points[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            Util_VectorSet(points[r * 3 + c], float(c) * 30000, float(r) * 30000, float((r + c) % 2) * 60000);
        }
    }
    const cmPatchCollide_t *pc = CM_GeneratePatchFacets(3, 3, points);
    ASSERT_NE(pc, nullptr);
    EXPECT_LE(pc->numFacets, CM_PATCH_MAX_FACETS);
    EXPECT_GT(pc->numFacets, CM_PATCH_MAX_FACETS / 2);
}
