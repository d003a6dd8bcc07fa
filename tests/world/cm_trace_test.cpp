#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/cm_patch.h"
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

TEST_F(CollisionTest, TreeTracesAgreeWithEveryBrushTestedInTurn) {
    // Model 1 holds all brushes without a node tree, so tracing it tests
    // every brush: the node tree must give the same first contact.
    const mapDesc_t d = RandomBoxField(21, 300, 1024, true);
    Load(MapWrite(d));
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> at(-1100, 1100);
    std::uniform_real_distribution<float> step(-300, 300);
    std::uniform_real_distribution<float> half(0, 24);
    int hits = 0;
    for (int i = 0; i < 3000; ++i) {
        const vec3_t a = {at(rng), at(rng), at(rng)};
        const vec3_t b = {a[0] + step(rng), a[1] + step(rng), a[2] + step(rng)};
        const float hx = (i % 4) ? half(rng) : 0, hz = (i % 4) ? half(rng) : 0;
        const vec3_t mins = {-hx, -hx, -hz}, maxs = {hx, hx, hz + float(i % 3)};
        const int32_t mask = (i % 5) ? -1 : int32_t(CONTENTS_WATER);
        collisionTrace_t tree, brute;
        Trace(&tree, a, b, mins, maxs, 0, mask);
        Trace(&brute, a, b, mins, maxs, 1, mask);
        ASSERT_EQ(tree.fraction, brute.fraction) << "trace " << i;
        ASSERT_EQ(tree.startSolid, brute.startSolid) << "trace " << i;
        ASSERT_EQ(tree.allSolid, brute.allSolid) << "trace " << i;
        ASSERT_EQ(tree.contents, brute.contents) << "trace " << i;
        if (tree.fraction < 1 && !tree.startSolid) {
            ASSERT_EQ(tree.plane.normal[0], brute.plane.normal[0]);
            ASSERT_EQ(tree.plane.dist, brute.plane.dist);
            ++hits;
        }
    }
    EXPECT_GT(hits, 100);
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
