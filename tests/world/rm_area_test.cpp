/*
 * Checks how areas on a random-mission terrain are placed, pushed apart and finally given up. A
 * recursive model keeps its own areas and random generator, while the fixture drives the product
 * through a manager bound to the terrain. The crowd test feeds both the same inputs from the same
 * seed and compares positions, tries, active state and the final seed. Since one extra or missing
 * draw shifts the later ones, the order of steps in the model matters as much as its arithmetic.
 * The other tests pin single rules with hand-worked numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/world/rm_fixture.h"
#include "world/rm_area.h"

namespace {

// The area rules written the plain way, with a move that calls itself for
// every area it pushes: the explicit stack of the product must give the same
// positions, the same give-ups and the same random draws.
struct refArea_t {
    float padding, radius, confine, lineRadius, angle;
    int tries;
    float pos[3], confineOrigin[3], look[3];
    bool active, flatten, lookAt, locked;
    int side;
};

struct refAreas_t {
    std::vector<refArea_t> areas;
    float mins[2], maxs[2];
    float landMins[3], landMaxs[3];
    rmgLcg_t rng;

    // Settles one area, then recurses into each area it overlaps. The vector must not grow during
    // this call, because references into it are held across the recursion.
    void Move(size_t index, const float target[3]) {
        refArea_t &a = areas[index];
        // The 250th try still moves the area; the 251st switches it off and leaves its position as
        // it was.
        if (++a.tries > 250) {
            a.active = false;
            return;
        }
        a.pos[0] = target[0];
        a.pos[1] = target[1];
        a.pos[2] = target[2];
        if (a.side) {
            double d[3] = {landMaxs[0] - landMins[0], landMaxs[1] - landMins[1], landMaxs[2] - landMins[2]};
            // The height difference counts in this length, so on terrain with height (dx, dy) is
            // shorter than a unit vector. Reducing this to two dimensions would change the
            // results.
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            float dx = float(d[0] / len), dy = float(d[1] / len);
            float rx = a.pos[0] - landMins[0], ry = a.pos[1] - landMins[1];
            const float along = dx * rx + dy * ry;
            float ox = a.pos[0] - (landMins[0] + dx * along), oy = a.pos[1] - (landMins[1] + dy * along);
            const float dist = std::sqrt(ox * ox + oy * oy);
            if (dist > 0) {
                ox /= dist;
                oy /= dist;
            }
            if (dist < a.lineRadius) {
                if (a.locked) {
                    a.active = false;
                    return;
                }
                const int r1 = rng.Int(10, int(a.radius)), r2 = rng.Int(10, int(a.radius));
                // The value is dropped, but the draw must stay: without it the later draws and the
                // final seed would no longer match the product's.
                rng.Int(10, int(a.radius));
                // With radius 50, distance 20 and a draw of 10, the shift is 40 along the outward
                // direction, which leaves the diagonal on the side the area already was.
                rx += (a.radius - dist + float(r1)) * ox;
                ry += (a.radius - dist + float(r2)) * oy;
                a.pos[0] = landMins[0] + rx;
                a.pos[1] = landMins[1] + ry;
            }
            // Side 1 keeps y <= x, another nonzero side keeps y >= x. Negating both coordinates
            // swaps the relation: (10, 50) becomes (-10, -50). The confine origin and look point
            // are mirrored too, so the steps below still fit the new position.
            if (a.side == 1 ? a.pos[1] > a.pos[0] : a.pos[1] < a.pos[0]) {
                for (float *v : {a.pos, a.confineOrigin, a.look}) {
                    v[0] = -v[0];
                    v[1] = -v[1];
                }
            }
        }
        // The confinement holds for the first 24 tries only; after that a crowded area may leave
        // its circle. With confine 150 and radius 50 the centre stays within 100 of the origin.
        if (a.confine != 0 && a.tries < 25) {
            float dx = a.pos[0] - a.confineOrigin[0], dy = a.pos[1] - a.confineOrigin[1];
            const float dist = std::sqrt(dx * dx + dy * dy);
            if (dist + a.radius > a.confine) {
                if (dist > 0) {
                    dx /= dist;
                    dy /= dist;
                }
                a.pos[0] = a.confineOrigin[0] + dx * (a.confine - a.radius);
                a.pos[1] = a.confineOrigin[1] + dy * (a.confine - a.radius);
                a.pos[2] = a.confineOrigin[2];
            }
        }
        // Runs after the confinement, so the rectangle has the last word. A draw is made only when
        // an edge is crossed, x before y: with maximum 400 and radius 50, x = 380 and a draw of 10
        // give 340.
        for (int axis = 0; axis < 2; ++axis) {
            if (a.pos[axis] + a.radius > maxs[axis]) {
                a.pos[axis] = maxs[axis] - a.radius - float(rng.Int(10, 200));
            } else if (a.pos[axis] - a.radius < mins[axis]) {
                a.pos[axis] = mins[axis] + a.radius + float(rng.Int(10, 200));
            }
        }
        if (a.lookAt) {
            a.angle = std::atan2(a.look[1] - a.pos[1], a.look[0] - a.pos[0]);
        }
        for (size_t i = 0; i < areas.size(); ++i) {
            refArea_t &me = areas[index];
            refArea_t &b = areas[i];
            // Two locked areas may overlap, since neither could give way.
            if (i == index || !b.active || (me.locked && b.locked)) {
                continue;
            }
            // Measured afresh for each neighbour, because a nested move may have pushed this area
            // back in the meantime.
            float dx = b.pos[0] - me.pos[0], dy = b.pos[1] - me.pos[1];
            float dist = std::sqrt(dx * dx + dy * dy);
            const float need = b.radius + me.radius + std::max(me.padding, b.padding);
            // Coinciding centres give no direction to push in, so the other area is first shifted
            // by 0 to 49.5 on each axis. If both draws are 0 the distance stays 0, and the guard
            // below avoids the division.
            if (dist == 0) {
                b.pos[0] += float(rng.Int(0, 99)) * 0.5f;
                b.pos[1] += float(rng.Int(0, 99)) * 0.5f;
                dx = b.pos[0] - me.pos[0];
                dy = b.pos[1] - me.pos[1];
                dist = std::sqrt(dx * dx + dy * dy);
            }
            if (dist < need) {
                float to[3] = {b.pos[0], b.pos[1], b.pos[2]};
                // A locked area is moved to where it already stands. That costs it a try, and its
                // own pass over the neighbours then pushes the unlocked one away.
                if (!b.locked) {
                    if (dist > 0) {
                        dx /= dist;
                        dy /= dist;
                    }
                    // The extra 1 ends the overlap clearly: need 80 and distance 30 give a push of
                    // 51 and a new distance of 81.
                    to[0] += dx * (need - dist + 1);
                    to[1] += dy * (need - dist + 1);
                }
                // Depth first: the pushed area settles its own overlaps before the next index is
                // looked at, which fixes the order of the draws.
                Move(i, to);
            }
        }
    }

    // An area as the product's creation makes it (no line).
    void Create(const float at[3], float radius, float padding, float confine, const float origin[3], bool locked,
                int side) {
        refArea_t a{};
        a.padding = padding;
        a.radius = radius;
        a.confine = confine;
        a.lineRadius = radius;
        for (int i = 0; i < 3; ++i) {
            a.confineOrigin[i] = origin[i];
            a.look[i] = at[i];
        }
        a.active = true;
        a.lookAt = true;
        a.locked = locked;
        a.side = side;
        areas.push_back(a);
        // The area has to be stored first, as the move finds it by index.
        Move(areas.size() - 1, at);
    }
};

class AreaTest : public RandomMissionTest {
protected:
    void SetUp() override {
        RandomMissionTest::SetUp();
        // The reference in the crowd test uses the same rectangle; change both together.
        const vec3_t mins = {-400, -400, 0}, maxs = {400, 400, 255};
        RMG_AreaManagerInit(&manager, land, mins, maxs);
    }
    rmgArea_t *Create(float x, float y, float radius, float padding = 0, int32_t lines = 0, bool locked = false,
                      int32_t side = 0, float confine = 0, const vec3_t confineOrigin = nullptr) {
        const vec3_t at = {x, y, 0};
        const vec3_t none = {0, 0, 0};
        return RMG_CreateArea(&manager, at, radius, lines, padding, confine, confineOrigin ? confineOrigin : none, at,
                              false, true, locked, side);
    }
    rmgAreaManager_t manager;
};

}  // namespace

TEST_F(AreaTest, PushesMatchTheRecursiveRulesForRandomCrowds) {
    std::mt19937 layout(7);
    for (int round = 0; round < 40; ++round) {
        manager.areas.clear();
        CM_TerrainSetSeed(land, 1000u + uint32_t(round));
        refAreas_t ref;
        ref.mins[0] = ref.mins[1] = -400;
        ref.maxs[0] = ref.maxs[1] = 400;
        for (int i = 0; i < 3; ++i) {
            ref.landMins[i] = land->mins[i];
            ref.landMaxs[i] = land->maxs[i];
        }
        ref.rng = Reference();
        // Sides and counts (6 to 15) cycle with periods 3 and 10, so the first 30 rounds cover
        // each pairing.
        const int side = round % 3;
        const int count = 6 + round % 10;
        std::uniform_real_distribution<float> place(-300, 300), size(20, 90);
        for (int i = 0; i < count; ++i) {
            const float at[3] = {place(layout), place(layout), 0};
            const float radius = size(layout), padding = float(i % 3) * 5;
            // Locked areas are 4, 9 and 14, confined ones 3, 7 and 11, so no area here is both.
            const bool locked = i % 5 == 4;
            const float confine = i % 4 == 3 ? 150.0f : 0.0f;
            const float origin[3] = {0, 0, 0};
            ref.Create(at, radius, padding, confine, origin, locked, side);
            Create(at[0], at[1], radius, padding, 0, locked, side, confine, origin);
        }
        ASSERT_EQ(manager.areas.size(), ref.areas.size());
        for (size_t i = 0; i < ref.areas.size(); ++i) {
            const rmgArea_t &got = *manager.areas[i];
            const refArea_t &want = ref.areas[i];
            EXPECT_FLOAT_EQ(got.position[0], want.pos[0]) << "round " << round << " area " << i;
            EXPECT_FLOAT_EQ(got.position[1], want.pos[1]) << "round " << round << " area " << i;
            EXPECT_EQ(got.tries, want.tries) << "round " << round << " area " << i;
            EXPECT_EQ(got.active != 0, want.active) << "round " << round << " area " << i;
        }
        EXPECT_EQ(land->seed, ref.rng.seed) << "round " << round << ": the same draws in the same order";
    }
}

TEST_F(AreaTest, OverlapIsPushedOutAlongTheLineBetweenCentres) {
    rmgArea_t *a = Create(0, 0, 100);
    const uint32_t seed = land->seed;
    rmgArea_t *b = Create(50, 0, 100, 10);
    // need = 100 + 100 + 10 = 210; A goes from 50 to the left by 210 - 50 + 1.
    EXPECT_FLOAT_EQ(a->position[0], -161);
    EXPECT_FLOAT_EQ(a->position[1], 0);
    EXPECT_FLOAT_EQ(b->position[0], 50);
    // One try for its creation and one for the push; at distance 211 nothing pushes back.
    EXPECT_EQ(a->tries, 2);
    EXPECT_EQ(land->seed, seed) << "no jitter and no rectangle clamp draws";
}

TEST_F(AreaTest, AnAreaOnTopOfAnotherIsJitteredBeforeItIsPushed) {
    rmgArea_t *a = Create(0, 0, 40);
    // Taken before the second creation, whose first two draws are the jitter of the first area.
    rmgLcg_t ref = Reference();
    Create(0, 0, 40);
    const float jx = float(ref.Int(0, 99)) * 0.5f, jy = float(ref.Int(0, 99)) * 0.5f;
    const float dist = std::sqrt(jx * jx + jy * jy);
    ASSERT_GT(dist, 0);
    const float push = 80 - dist + 1;
    EXPECT_FLOAT_EQ(a->position[0], jx + jx / dist * push);
    EXPECT_FLOAT_EQ(a->position[1], jy + jy / dist * push);
}

TEST_F(AreaTest, ALineOfThreeMakesFiveLockedAreasAcrossTheLookDirection) {
    const vec3_t at = {0, 0, 0}, look = {0, 200, 0}, none = {0, 0, 0};
    RMG_CreateArea(&manager, at, 100, 3, 0, 0, none, look, false, true, false, 0);
    ASSERT_EQ(manager.areas.size(), 5u);
    // Looking along +y, the line runs along s = (1, 0).
    const float xs[5] = {0, 100, -100, 300, -300};
    for (size_t i = 0; i < 5; ++i) {
        // Locked although the call passes false: centres 100 apart with radius 100 overlap, and
        // unlocked areas would push each other off these positions.
        EXPECT_TRUE(manager.areas[i]->locked) << i;
        EXPECT_FLOAT_EQ(manager.areas[i]->position[0], xs[i]) << i;
        EXPECT_FLOAT_EQ(manager.areas[i]->position[1], 0) << i;
    }
    EXPECT_FLOAT_EQ(manager.areas[0]->lineRadius, 300);
}

TEST_F(AreaTest, AnAreaPushedTooOftenGivesUpWithoutMoving) {
    rmgArea_t *a = Create(0, 0, 50);
    // The next move counts past the limit, so it must give up at once.
    a->tries = RMG_AREA_MAX_TRIES;
    const vec3_t target = {100, 100, 0};
    RMG_MoveArea(&manager, a, target);
    EXPECT_FALSE(a->active);
    EXPECT_FLOAT_EQ(a->position[0], 0);
    // An inactive area no longer blocks others.
    rmgArea_t *b = Create(0, 0, 50);
    EXPECT_FLOAT_EQ(b->position[0], 0);
    EXPECT_EQ(b->tries, 1);
}

TEST_F(AreaTest, ALargeCrowdOnOnePointEndsWithoutDeepRecursion) {
    // Every new area lands on the same spot: the pushes chain through the
    // whole crowd until areas give up, which took one call level per push.
    for (int i = 0; i < 400; ++i) {
        Create(0, 0, 30);
    }
    int active = 0;
    for (const auto &area : manager.areas) {
        active += area->active;
        // The try that gives up is counted as well, hence the extra 1.
        EXPECT_LE(area->tries, RMG_AREA_MAX_TRIES + 1);
    }
    EXPECT_GT(active, 0);
    // Areas that gave up stay in the list, so valid indices run from 0 to 399 however many are
    // still active.
    EXPECT_EQ(RMG_GetArea(&manager, 400), nullptr);
    EXPECT_EQ(RMG_GetArea(&manager, -1), nullptr);
    EXPECT_EQ(RMG_GetArea(&manager, 399), manager.areas[399].get());
}
