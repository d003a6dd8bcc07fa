// Random sequences pinned to their formulas, and math identities.
#include "core/mathlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Tolerance for lengths and dot products of unit vectors, where single-precision rounding stays
// small. Checks on longer vectors use a wider one.
constexpr float kEps = 1e-5f;

::testing::AssertionResult VecNear(const float *got, const float *want, float eps = 1e-4f) {
    for (int i = 0; i < 3; ++i) {
        // Written as a negated <= so that a NaN component fails as well: a plain > would be false
        // for NaN and let it pass. An eps of 0 asks for exact equality.
        if (!(std::fabs(got[i] - want[i]) <= eps)) {
            return ::testing::AssertionFailure()
                   << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ") want (" << want[0]
                   << ", " << want[1] << ", " << want[2] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// A spread of unit directions to check identities over, drawn from the
// caller-owned generator so the set is the same on every run.
std::vector<std::array<float, 3>> SampleDirections(int count) {
    std::vector<std::array<float, 3>> out;
    uint32_t seed = 12345;
    // The axis directions come first because straight up and straight down have no yaw of their
    // own, a case random vectors would hardly ever hit. The four are added even when a smaller
    // count is asked for.
    out.push_back({1, 0, 0});
    out.push_back({0, 0, 1});
    out.push_back({0, 0, -1});
    out.push_back({0, -1, 0});
    while (int(out.size()) < count) {
        // Braced initialisers are evaluated left to right, so the three draws land in x, y and z
        // in the same order with every compiler.
        vec3_t v = {Util_RandomSigned(&seed), Util_RandomSigned(&seed), Util_RandomSigned(&seed)};
        // The call returns the length from before normalising. Vectors of 0.1 or shorter are
        // skipped, which also keeps a zero vector, which has no direction, out of the set.
        if (Util_NormalizeInPlace(v) > 0.1f) {
            out.push_back({v[0], v[1], v[2]});
        }
    }
    return out;
}

}  // namespace

// [SECTION] Random numbers

TEST(MathRandom, TableFollowsTheSharedFormula) {
    // Filling the table advances the shared seed, so the draws at the end of this test depend on
    // it and on their own order.
    Util_SeedRandomTable(0);
    // seed = seed * 214013 + 2531011, entry = (seed >> 17) / 32768
    const int expected[] = {19, 3859, 27003, 1218, 20811};
    for (int i = 0; i < 5; ++i) {
        // Dividing by 32768, a power of two, is exact in a float, so the entries can be compared
        // without a tolerance.
        EXPECT_EQ(util_randomTable.values[i], expected[i] / 32768.0f) << "entry " << i;
    }
    EXPECT_EQ(Util_RandomSeed(), 0x5E3E2400u) << "the shared seed continues after entry 1023";
    for (float v : util_randomTable.values) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
    }
    // The draws continue the same sequence: 27006, 3707, 22604.
    EXPECT_FLOAT_EQ(Util_RandomFloatRange(0.0f, 32768.0f), 27006.0f);
    // The draw is scaled into the range: 10 + 3707 * 10 / 32768 is about 11.13.
    EXPECT_FLOAT_EQ(Util_RandomFloatRange(10.0f, 20.0f), 10.0f + 3707.0f * 10.0f / 32768.0f);
    // This range has 32768 values, as many as a draw can take, so the draw comes out unchanged.
    EXPECT_EQ(Util_RandomIntRange(0, 32767), 22604);
}

TEST(MathRandom, IntRangeFromTheInitialSeed) {
    Util_SetRandomSeed(0x89ABCDEFu);
    // (seed >> 17) gives 14289, 8079, 4474, 24230; (11 * r) >> 15 gives 4, 2, 1, 8.
    const int expected[] = {4, 2, 1, 8};
    for (int e : expected) {
        // Both ends are included, hence the factor 11 for 0 to 10. The first draw gives 11 * 14289
        // = 157179, and shifted right by 15 that is 4.
        EXPECT_EQ(Util_RandomIntRange(0, 10), e);
    }
    for (int i = 0; i < 50; ++i) {
        // With equal ends the span is 1, and any draw shifted right by 15 gives offset 0.
        EXPECT_EQ(Util_RandomIntRange(5, 5), 5);
    }
    // Records that both ends really occur. An upper end that was left out would pass the range
    // check but never set seen[1].
    bool seen[2] = {false, false};
    for (int i = 0; i < 200; ++i) {
        const int v = Util_RandomIntRange(0, 1);
        ASSERT_TRUE(v == 0 || v == 1) << v;
        seen[v] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1]);
    for (int i = 0; i < 1000; ++i) {
        const float f = Util_RandomFloatRange(-2.0f, 3.0f);
        ASSERT_GE(f, -2.0f);
        // Unlike the integer range, the float range leaves out its upper end, since a draw is
        // below 1 before scaling.
        ASSERT_LT(f, 3.0f);
    }
}

TEST(MathRandom, SavedSeedReplaysTheSequence) {
    Util_SetRandomSeed(777);
    // The seed is the generator's whole state, so reading it and setting it again is enough to
    // replay the draws.
    const uint32_t saved = Util_RandomSeed();
    int first[8];
    for (int &v : first) {
        v = Util_RandomIntRange(0, 1000);
    }
    Util_SetRandomSeed(saved);
    for (int v : first) {
        EXPECT_EQ(Util_RandomIntRange(0, 1000), v);
    }
}

TEST(MathRandom, CallerOwnedGenerator) {
    uint32_t seed = 1;
    // One step multiplies by 69069 and adds 1, so seed 1 becomes 69070. The result is both
    // returned and stored as the next seed.
    EXPECT_EQ(Util_RandomNext(&seed), 69070u);
    EXPECT_EQ(seed, 69070u);
    seed = 1;
    EXPECT_EQ(Util_RandomUnit(&seed), 3534.0f / 65536.0f);  // 69070 & 0xFFFF
    seed = 1;
    // The unit value in [0, 1) is stretched to [-1, 1): 3534 / 65536 is about 0.054, which becomes
    // about -0.892.
    EXPECT_EQ(Util_RandomSigned(&seed), 2.0f * (3534.0f / 65536.0f - 0.5f));
    for (int i = 0; i < 1000; ++i) {
        const float u = Util_RandomUnit(&seed);
        const float s = Util_RandomSigned(&seed);
        ASSERT_TRUE(u >= 0.0f && u < 1.0f) << u;
        ASSERT_TRUE(s >= -1.0f && s < 1.0f) << s;
    }
}

TEST(MathRandom, RuntimeGeneratorIsTheFifteenBitSequence) {
    // seed = seed * 214013 + 2531011, value = (seed >> 16) & 0x7FFF, from seed 1
    Com_SeedRand(1);
    // First step from seed 1: 214013 + 2531011 = 2745024, and shifted right by 16 that is 41.
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724};
    for (int e : expected) {
        EXPECT_EQ(Com_Rand(), e);
    }
    Com_SeedRand(1001);
    const int a = Com_Rand();
    Com_SeedRand(1001);
    EXPECT_EQ(Com_Rand(), a);
}

// [SECTION] Scalars

TEST(MathScalar, Identities) {
    // Results are widened to double so that integer and float functions share one table.
    // SquareRepeatedly squares one time fewer than its count, so 0.5 with 3 gives 0.0625, while
    // counts 1 and 0 both return the base. FloorLogBase2 gives 0 for zero and negative input
    // instead of failing.
    struct {
        const char *what;
        double got;
        double want;
    } cases[] = {
        {"ClampFloat below", Util_ClampFloat(0, 1, -2), 0},
        {"ClampFloat above", Util_ClampFloat(0, 1, 2), 1},
        {"ClampFloat inside", Util_ClampFloat(0, 1, 0.25f), 0.25},
        {"ClampInt", double(Util_ClampInt(-3, 3, 9)), 3},
        {"ClampToInt8 high", double(Util_ClampToInt8(200)), 127},
        {"ClampToInt8 low", double(Util_ClampToInt8(-200)), -128},
        {"ClampToInt16", double(Util_ClampToInt16(40000)), 32767},
        {"ClampToInt16 low", double(Util_ClampToInt16(-40000)), -32768},
        {"AbsFloat", Util_AbsFloat(-3.5f), 3.5},
        {"FloorLogBase2 0", double(Util_FloorLogBase2(0)), 0},
        {"FloorLogBase2 1", double(Util_FloorLogBase2(1)), 0},
        {"FloorLogBase2 8", double(Util_FloorLogBase2(8)), 3},
        {"FloorLogBase2 15", double(Util_FloorLogBase2(15)), 3},
        {"FloorLogBase2 1024", double(Util_FloorLogBase2(1024)), 10},
        {"FloorLogBase2 max", double(Util_FloorLogBase2(INT_MAX)), 30},
        {"FloorLogBase2 negative", double(Util_FloorLogBase2(-8)), 0},
        {"SquareRepeatedly 0.5 3", Util_SquareRepeatedly(0.5f, 3), 0.0625},
        {"SquareRepeatedly 3 2", Util_SquareRepeatedly(3, 2), 9},
        {"SquareRepeatedly 3 1", Util_SquareRepeatedly(3, 1), 3},
        {"SquareRepeatedly 3 0", Util_SquareRepeatedly(3, 0), 3},
    };
    for (const auto &c : cases) {
        // The expected values have exact float forms, so widening them to double adds no error.
        EXPECT_DOUBLE_EQ(c.got, c.want) << c.what;
    }
    // -0.0 compares equal to 0.0, so only the sign bit can show that the sign was removed.
    EXPECT_FALSE(std::signbit(Util_AbsFloat(-0.0f)));
}

TEST(MathScalar, ApproxInvSqrtIsCloseAcrossTheRange) {
    for (float x : {1e-6f, 0.01f, 0.5f, 1.0f, 2.0f, 4.0f, 100.0f, 12345.0f, 1e8f}) {
        const float exact = 1.0f / std::sqrt(x);
        // The tolerance is relative, 0.2 percent of the exact result, because the results run from
        // about 1000 down to 0.0001 and a fixed one would be meaningless at one end.
        EXPECT_NEAR(Util_ApproxInvSqrt(x), exact, exact * 0.002f) << x;
    }
}

// [SECTION] Angles

TEST(MathAngles, WrapsAndDifferences) {
    // The "in range" rows store a comparison as 1 or 0, because the exact angle for such large
    // input isn't of interest. Lerp takes the short way round and doesn't wrap its result: from
    // 350 to 10 it moves through 370, so halfway is 360, and from 10 to 350 it moves towards -10,
    // so halfway is 0.
    struct {
        const char *what;
        float got;
        float want;
    } cases[] = {
        {"Wrap -90", Util_AngleWrap(-90), 270},
        {"Wrap 360", Util_AngleWrap(360), 0},
        {"Wrap 725", Util_AngleWrap(725), 5},
        {"Wrap 1e10 stays in range", float(Util_AngleWrap(1e10f) < 360.0f), 1},
        {"Wrap NaN", Util_AngleWrap(NAN), 0},
        {"Wrap180 270", Util_AngleWrap180(270), -90},
        {"Wrap180 180", Util_AngleWrap180(180), 180},
        {"Gap180 10 350", Util_AngleGap180(10, 350), 20},
        {"Difference 350 10", Util_AngleDifference(350, 10), -20},
        {"Difference 10 350", Util_AngleDifference(10, 350), 20},
        {"Difference 720 0", Util_AngleDifference(720, 0), 0},
        {"Difference huge in range", float(std::fabs(Util_AngleDifference(3.0e9f, 0)) <= 180.0f), 1},
        {"Lerp across 0", Util_AngleLerp(350, 10, 0.5f), 360},
        {"Lerp plain", Util_AngleLerp(10, 30, 0.25f), 15},
        {"Lerp backwards across 0", Util_AngleLerp(10, 350, 0.5f), 0},
    };
    for (const auto &c : cases) {
        // One step of the 16-bit angles is 360 / 65536, about 0.0055 degrees, so 0.01 allows for
        // one step of loss.
        EXPECT_NEAR(c.got, c.want, 0.01f) << c.what;
    }
    // 16-bit precision: 1/65536 of a turn
    EXPECT_EQ(Util_AngleWrap(1.0f), (360.0f / 65536.0f) * 182.0f);
    vec3_t a = {350, 10, 0}, b = {10, 350, 90}, d;
    Util_AnglesDifference(a, b, d);
    // Each component is handled alone: 350 - 10 = 340 becomes -20, 10 - 350 = -340 becomes 20, and
    // 0 - 90 stays -90.
    const vec3_t want = {-20, 20, -90};
    EXPECT_TRUE(VecNear(d, want));
}

TEST(MathAngles, DirectionToAnglesTable) {
    // Pitch is negative for upward directions and is not brought into a half-turn range: straight
    // down gives -270, not the equivalent 90. Yaw stays within 0 to 360, so -y gives 270. The
    // comparison is on plain numbers, so an equivalent angle would fail.
    struct {
        vec3_t dir;
        vec3_t angles;
    } cases[] = {
        {{0, 0, 1}, {-90, 0, 0}},
        {{0, 0, -1}, {-270, 0, 0}},
        {{1, 0, 0}, {0, 0, 0}},
        {{0, 1, 0}, {0, 90, 0}},
        {{0, -1, 0}, {0, 270, 0}},
        {{-1, 0, 0}, {0, 180, 0}},
        {{1, 0, 1}, {-45, 0, 0}},
        {{1, 0, -1}, {-315, 0, 0}},
        {{1, -1, 0}, {0, 315, 0}},
    };
    for (const auto &c : cases) {
        vec3_t got;
        Util_DirectionToAngles(c.dir, got);
        EXPECT_TRUE(VecNear(got, c.angles, 1e-3f)) << c.dir[0] << " " << c.dir[1] << " " << c.dir[2];
    }
}

TEST(MathAngles, DirectionsRoundTripAndFormAFrame) {
    for (const auto &d : SampleDirections(40)) {
        vec3_t angles, forward, right, up;
        Util_DirectionToAngles(d.data(), angles);
        angles[2] = 37.0f;  // any roll: forward does not depend on it
        Util_AnglesToDirections(angles, forward, right, up);
        // Going to angles and back must return the direction itself. This holds for straight up
        // and down too, where the yaw is arbitrary.
        EXPECT_TRUE(VecNear(forward, d.data(), 1e-4f));
        EXPECT_NEAR(Util_VectorLength(right), 1.0f, kEps);
        EXPECT_NEAR(Util_VectorLength(up), 1.0f, kEps);
        EXPECT_NEAR(Util_VectorDot(forward, right), 0.0f, kEps);
        EXPECT_NEAR(Util_VectorDot(forward, up), 0.0f, kEps);
        EXPECT_NEAR(Util_VectorDot(right, up), 0.0f, kEps);
        vec3_t cross;
        Util_VectorCross(right, forward, cross);
        EXPECT_TRUE(VecNear(cross, up)) << "up = right x forward";

        vec3_t axis[3];
        Util_AxesFromAngles(angles, axis);
        vec3_t left;
        // The second axis row points left while the direction function gives right, so one has to
        // be negated before comparing. With left, the three rows form a right-handed frame.
        Util_VectorNegate(right, left);
        EXPECT_TRUE(VecNear(axis[1], left));
        Util_VectorCross(axis[0], axis[1], cross);
        EXPECT_TRUE(VecNear(cross, axis[2])) << "forward x left = up";
    }
}

TEST(MathAngles, PositivePitchLooksDownAndOutputsAreOptional) {
    const vec3_t angles = {30, 0, 0};
    vec3_t forward;
    // Null outputs are skipped. With 30 degrees of pitch, forward z is -sin(30), or -0.5.
    Util_AnglesToDirections(angles, forward, nullptr, nullptr);
    EXPECT_LT(forward[2], 0.0f);
    const vec3_t level = {0, 90, 0};
    vec3_t up;
    Util_AnglesToDirections(level, nullptr, nullptr, up);
    const vec3_t z = {0, 0, 1};
    EXPECT_TRUE(VecNear(up, z));
    vec3_t axis[3];
    // Identity rows must equal the axes for zero angles, which ties the two ways of building a
    // frame to the same layout.
    Util_AxesIdentity(axis);
    vec3_t copy[3];
    Util_CopyAxes(axis, copy);
    const vec3_t zeroAngles = {0, 0, 0};
    vec3_t fromAngles[3];
    Util_AxesFromAngles(zeroAngles, fromAngles);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(VecNear(copy[i], fromAngles[i])) << "row " << i;
    }
}

// [SECTION] Vectors and rotations

TEST(MathVector, NormalizeAndBasicOperations) {
    vec3_t zero = {0, 0, 0};
    // A zero vector has no direction: the call returns length 0 and leaves the zeros alone. The
    // check with eps 0 would also catch a NaN from dividing by zero.
    EXPECT_EQ(Util_NormalizeInPlace(zero), 0.0f);
    const vec3_t zeroWant = {0, 0, 0};
    EXPECT_TRUE(VecNear(zero, zeroWant, 0));
    vec3_t v = {3, 4, 0};
    EXPECT_FLOAT_EQ(Util_NormalizeInPlace(v), 5.0f);
    const vec3_t unit = {0.6f, 0.8f, 0};
    EXPECT_TRUE(VecNear(v, unit));
    // Filled with 9 so that the test notices if the zero case returns without writing the output.
    vec3_t out = {9, 9, 9};
    EXPECT_EQ(Util_NormalizeCopy(zero, out), 0.0f);
    EXPECT_TRUE(VecNear(out, zeroWant, 0));

    const vec3_t a = {1, 2, 3}, b = {4, 5, 6};
    vec3_t r;
    // The first vector plus 2 times the second: 1 + 2 * 4 = 9 in x.
    Util_VectorAddScaled(a, 2, b, r);
    const vec3_t addScaled = {9, 12, 15};
    EXPECT_TRUE(VecNear(r, addScaled));
    Util_VectorBlend(a, b, 0.5f, r);
    const vec3_t blend = {2.5f, 3.5f, 4.5f};
    EXPECT_TRUE(VecNear(r, blend));
    EXPECT_FLOAT_EQ(Util_VectorDot(a, b), 32);
    Util_VectorCross(a, b, r);
    // x is 2 * 6 - 3 * 5 = -3, y is 3 * 4 - 1 * 6 = 6 and z is 1 * 5 - 2 * 4 = -3. Swapped
    // operands would flip all three signs.
    const vec3_t cross = {-3, 6, -3};
    EXPECT_TRUE(VecNear(r, cross));
    const vec4_t four = {1, 2, 3, 4};
    vec4_t four2;
    Util_Vector4Scaled(four, 0.5f, four2);
    EXPECT_EQ(four2[3], 2.0f);
}

TEST(MathVector, MatricesMultiplyAndRotate) {
    const vec3_t a[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
    // As the right-hand factor this swaps the first two columns and doubles the third, so {1, 2,
    // 3} becomes {2, 1, 6}. As the left-hand factor it would swap rows, so a reversed product
    // can't pass.
    const vec3_t b[3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 2}};
    vec3_t p[3];
    Util_Mat3Multiply(a, b, p);
    const vec3_t want[3] = {{2, 1, 6}, {5, 4, 12}, {8, 7, 20}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(VecNear(p[i], want[i])) << "row " << i;
    }
    const vec3_t v = {1, 1, 1};
    vec3_t r;
    Util_RotateByMatrix(v, a, r);
    // Multiplying by a vector of ones sums the rows. Using the columns by mistake would give 12,
    // 15 and 19.
    const vec3_t rowSums = {6, 15, 25};
    EXPECT_TRUE(VecNear(r, rowSums));
}

TEST(MathVector, PerpendicularsAndProjection) {
    const vec3_t z = {0, 0, 1}, x = {1, 0, 0}, y = {0, 1, 0};
    vec3_t p;
    // For z, the x and y axes are equally good choices and x wins. For x, the tie is between y and
    // z, and y wins.
    Util_AnyPerpendicular(p, z);
    EXPECT_TRUE(VecNear(p, x)) << "ties take the first axis";
    Util_AnyPerpendicular(p, x);
    EXPECT_TRUE(VecNear(p, y));
    for (const auto &d : SampleDirections(40)) {
        Util_AnyPerpendicular(p, d.data());
        EXPECT_NEAR(Util_VectorDot(p, d.data()), 0.0f, kEps);
        EXPECT_NEAR(Util_VectorLength(p), 1.0f, kEps);

        vec3_t right, up;
        Util_MakeOrthonormalPair(d.data(), right, up);
        // All three pairs and both lengths are checked, because the pair may be turned any way
        // around the direction and no fixed vector could be expected.
        EXPECT_NEAR(Util_VectorDot(right, d.data()), 0.0f, kEps);
        EXPECT_NEAR(Util_VectorDot(up, d.data()), 0.0f, kEps);
        EXPECT_NEAR(Util_VectorDot(up, right), 0.0f, kEps);
        EXPECT_NEAR(Util_VectorLength(right), 1.0f, kEps);
        EXPECT_NEAR(Util_VectorLength(up), 1.0f, kEps);

        const vec3_t point = {3, -2, 5};
        vec3_t projected;
        Util_ProjectOntoPlane(projected, point, d.data());
        // The point is about 6.2 long, so its rounding errors are larger than for unit vectors and
        // the tolerance is wider.
        EXPECT_NEAR(Util_VectorDot(projected, d.data()), 0.0f, 1e-4f);
    }
    const vec3_t zero = {0, 0, 0}, point = {1, 2, 3};
    // A zero normal must not lead to a division by its squared length. VecNear rejects NaN, so the
    // check would notice.
    Util_ProjectOntoPlane(p, point, zero);
    EXPECT_TRUE(VecNear(p, point)) << "a zero normal leaves the point";
}

TEST(MathVector, RotationAboutAnAxis) {
    const vec3_t z = {0, 0, 1}, x = {1, 0, 0}, y = {0, 1, 0};
    vec3_t r;
    Util_RotateAboutAxis(r, z, x, 90);
    EXPECT_TRUE(VecNear(r, y)) << "counter-clockwise about +z";
    Util_RotateAboutAxis(r, x, y, 90);
    EXPECT_TRUE(VecNear(r, z));
    const vec3_t point = {3, -2, 5};
    for (const auto &d : SampleDirections(20)) {
        Util_RotateAboutAxis(r, d.data(), point, 73);
        // A rotation keeps the length and the part along its axis. These two checks hold for any
        // angle, and turning back by -73 shows that the angle itself is applied consistently.
        EXPECT_NEAR(Util_VectorLength(r), Util_VectorLength(point), 1e-4f);
        EXPECT_NEAR(Util_VectorDot(r, d.data()), Util_VectorDot(point, d.data()), 1e-4f);
        vec3_t back;
        Util_RotateAboutAxis(back, d.data(), r, -73);
        EXPECT_TRUE(VecNear(back, point, 1e-4f));
        Util_RotateAboutAxis(r, d.data(), point, 360);
        EXPECT_TRUE(VecNear(r, point, 1e-4f));
    }
}

TEST(MathVector, AxisSpinAboutForward) {
    for (const auto &d : SampleDirections(20)) {
        vec3_t plain[3], spun[3];
        // Only the forward row is filled in. The function reads it and builds the other two rows
        // around it.
        Util_VectorAssign(d.data(), plain[0]);
        Util_VectorAssign(d.data(), spun[0]);
        Util_AxisSpinAboutForward(plain, 0);
        Util_AxisSpinAboutForward(spun, 40);
        for (const vec3_t *axis : {plain, spun}) {
            EXPECT_NEAR(Util_VectorDot(axis[0], axis[1]), 0.0f, kEps);
            EXPECT_NEAR(Util_VectorDot(axis[0], axis[2]), 0.0f, kEps);
            EXPECT_NEAR(Util_VectorDot(axis[1], axis[2]), 0.0f, kEps);
            EXPECT_NEAR(Util_VectorLength(axis[2]), 1.0f, kEps);
        }
        // Spinning turns the second row within the plane across forward, so its dot product with
        // the unspun row is the cosine of the spin angle, about 0.766 for 40 degrees.
        EXPECT_NEAR(Util_VectorDot(plain[1], spun[1]), std::cos(40 * 3.14159265 / 180), 1e-4);
    }
}

// [SECTION] Planes and bounds

TEST(MathPlane, FromTriangle) {
    // With this order the normal is (c - a) x (b - a) = (1,0,0) x (0,1,0), which points along +z.
    // Swapping b and c turns it over, and the distance changes sign with it.
    const vec3_t a = {0, 0, 5}, b = {0, 1, 5}, c = {1, 0, 5};
    utilPlane_t plane;
    ASSERT_TRUE(Util_PlaneFromTriangle(&plane, a, b, c));
    const vec3_t up = {0, 0, 1};
    EXPECT_TRUE(VecNear(plane.normal, up));
    EXPECT_FLOAT_EQ(plane.dist, 5.0f);
    EXPECT_EQ(plane.type, 2);
    EXPECT_EQ(plane.signBits, 0);
    vec4_t flipped;
    // This overload writes to four floats: the normal first, then the distance.
    ASSERT_TRUE(Util_PlaneFromTriangle(flipped, a, c, b));
    EXPECT_FLOAT_EQ(flipped[2], -1.0f) << "the winding picks the side";
    EXPECT_FLOAT_EQ(flipped[3], -5.0f);
    const vec3_t p = {1, 1, 1}, q = {2, 2, 2}, r = {4, 4, 4};
    // Points on one line span no area, so there is no normal to compute and the call reports
    // failure.
    EXPECT_FALSE(Util_PlaneFromTriangle(flipped, p, q, r)) << "collinear points";
    EXPECT_FALSE(Util_PlaneFromTriangle(&plane, p, p, p));
}

TEST(MathPlane, SignBitsAndTypes) {
    utilPlane_t plane = {{-0.6f, 0.0f, -0.8f}, 0, 0, 0, {0, 0}};
    Util_ComputePlaneSigns(&plane);
    // One bit per negative component, 1 for x, 2 for y and 4 for z. A component of exactly 0 sets
    // no bit.
    EXPECT_EQ(plane.signBits, 1 | 4);
    const vec3_t x = {1, 0, 0}, negY = {0, -1, 0}, slanted = {0.6f, 0.8f, 0};
    EXPECT_EQ(Util_PlaneTypeForNormal(x), 0);
    // Only a positive unit axis counts as axial. A normal along -y is a general plane, although it
    // is parallel to an axis.
    EXPECT_EQ(Util_PlaneTypeForNormal(negY), PLANE_NON_AXIAL);
    EXPECT_EQ(Util_PlaneTypeForNormal(slanted), PLANE_NON_AXIAL);
}

TEST(MathPlane, BoxPlaneSidesTable) {
    // The answer has bit 1 for a part in front and bit 2 for a part behind, so 3 means the box
    // crosses. The plane is x = 0, and a distance of exactly 0 counts as in front.
    struct {
        vec3_t mins, maxs;
        int side;
    } cases[] = {
        {{1, -1, -1}, {2, 1, 1}, 1},
        {{-2, -1, -1}, {-1, 1, 1}, 2},
        {{-1, -1, -1}, {1, 1, 1}, 3},
        {{0, -1, -1}, {1, 1, 1}, 1},   // touching from the front is in front
        {{-1, -1, -1}, {0, 1, 1}, 3},  // touching from behind reaches the plane
    };
    utilPlane_t plane = {{1, 0, 0}, 0, 0, 0, {0, 0}};
    // The sign bits choose which box corners get tested, so they must be computed before the first
    // side query.
    Util_ComputePlaneSigns(&plane);
    for (const auto &c : cases) {
        EXPECT_EQ(Util_BoxPlaneSides(c.mins, c.maxs, &plane), c.side)
            << c.mins[0] << ".." << c.maxs[0];
    }
}

// The sign-bit corners give the same answer as testing all eight corners.
TEST(MathPlane, BoxPlaneSidesMatchesEveryCorner) {
    uint32_t seed = 99;
    int sidesSeen[4] = {};
    for (const auto &d : SampleDirections(60)) {
        utilPlane_t plane;
        Util_VectorAssign(d.data(), plane.normal);
        // Distances in [-4, 4) lie close to boxes that start within 5 units of the origin on each
        // axis, so hits on either side and crossings all turn up.
        plane.dist = 4.0f * Util_RandomSigned(&seed);
        Util_ComputePlaneSigns(&plane);
        for (int box = 0; box < 10; ++box) {
            vec3_t mins, maxs;
            for (int i = 0; i < 3; ++i) {
                mins[i] = 5.0f * Util_RandomSigned(&seed);
                // A unit draw is never negative, so maxs can't fall below mins.
                maxs[i] = mins[i] + 3.0f * Util_RandomUnit(&seed);
            }
            bool front = false, back = false;
            for (int corner = 0; corner < 8; ++corner) {
                // The three low bits of the corner number choose mins or maxs per axis, so 0 to 7
                // visit each corner once.
                const vec3_t p = {(corner & 1) ? maxs[0] : mins[0], (corner & 2) ? maxs[1] : mins[1],
                                  (corner & 4) ? maxs[2] : mins[2]};
                const float dist = Util_VectorDot(p, plane.normal);
                // The comparisons repeat the touching rule from the table above: a corner exactly
                // on the plane is in front, never behind.
                front |= dist >= plane.dist;
                back |= dist < plane.dist;
            }
            const int want = (front ? 1 : 0) + (back ? 2 : 0);
            const int got = Util_BoxPlaneSides(mins, maxs, &plane);
            EXPECT_EQ(got, want);
            sidesSeen[got] = 1;
        }
    }
    EXPECT_TRUE(sidesSeen[1] && sidesSeen[2] && sidesSeen[3]) << "the sample covers every answer";
}

TEST(MathBounds, ResetExtendRadius) {
    vec3_t mins, maxs;
    // The reset bounds are inside out, mins far above maxs, so the first point added replaces
    // both.
    Util_BoundsReset(mins, maxs);
    EXPECT_EQ(mins[0], 99999.0f);
    EXPECT_EQ(maxs[2], -99999.0f);
    const vec3_t p1 = {-3, 4, 0}, p2 = {1, -1, 2};
    Util_BoundsExtend(p1, mins, maxs);
    Util_BoundsExtend(p2, mins, maxs);
    const vec3_t wantMins = {-3, -1, 0}, wantMaxs = {1, 4, 2};
    EXPECT_TRUE(VecNear(mins, wantMins));
    EXPECT_TRUE(VecNear(maxs, wantMaxs));
    // The radius reaches from the origin to the farthest corner: the larger magnitudes per axis
    // are 3, 4 and 2, which gives sqrt(29), about 5.39.
    EXPECT_FLOAT_EQ(Util_BoundsRadius(mins, maxs), std::sqrt(9.0f + 16.0f + 4.0f));
}

TEST(MathBounds, RayHitsSphereTable) {
    // The second point only gives the direction, so a ray that ends before the sphere still hits
    // it. A sphere behind the start does not count, and a distance equal to the radius does. With
    // equal points there is no direction, and the answer is whether the start lies inside.
    struct {
        const char *what;
        vec3_t centre;
        float radius;
        vec3_t start, end;
        int hit;
    } cases[] = {
        {"straight at it", {10, 0, 0}, 1, {0, 0, 0}, {1, 0, 0}, 1},
        {"behind the start", {-10, 0, 0}, 1, {0, 0, 0}, {1, 0, 0}, 0},
        {"passes wide", {10, 3, 0}, 1, {0, 0, 0}, {1, 0, 0}, 0},
        {"grazes", {10, 1, 0}, 1, {0, 0, 0}, {1, 0, 0}, 1},
        {"end short of the sphere still counts", {10, 0, 0}, 1, {0, 0, 0}, {0.5f, 0, 0}, 1},
        {"zero-length ray inside", {0.5f, 0, 0}, 1, {0, 0, 0}, {0, 0, 0}, 1},
        {"zero-length ray outside", {5, 0, 0}, 1, {0, 0, 0}, {0, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Util_RayHitsSphere(c.centre, c.radius, c.start, c.end), c.hit) << c.what;
    }
}

// [SECTION] Colours and normals

TEST(MathColour, PackingAndUnitMax) {
    EXPECT_EQ(Util_PackColorRGBA(1, 0.5f, 0, 1), 0xFF007FFFu) << "red lowest; trunc(127.5) = 127";
    // The three-colour form leaves the top byte at 0, where the four-colour form puts alpha.
    EXPECT_EQ(Util_PackColorRGB(0, 0, 1), 0x00FF0000u);
    // 2 is held to 255, -1 and NaN give 0, and 0.999 * 255 = 254.7 is cut to 254, or FE.
    EXPECT_EQ(Util_PackColorRGBA(2, -1, NAN, 0.999f), 0xFE0000FFu) << "out of range saturates";
    vec3_t out;
    const vec3_t in = {2, 1, 0.5f};
    // Divides by the largest component, here 2, which keeps the ratios. Black has no largest
    // component to divide by and stays black.
    Util_ColorToUnitMax(in, out);
    const vec3_t want = {1, 0.5f, 0.25f};
    EXPECT_TRUE(VecNear(out, want));
    const vec3_t black = {0, 0, 0};
    Util_ColorToUnitMax(black, out);
    EXPECT_TRUE(VecNear(out, black, 0));
}

TEST(MathNormal, EncodeNormalBytesTable) {
    // Angles are scaled by 255 / 360 and cut off, so 143.13 degrees becomes 101. Straight down
    // gets 128 although 180 degrees would scale to 127.5 and be cut to 127, so the vertical
    // normals don't follow the general formula.
    struct {
        vec3_t n;
        int latitude, longitude;
    } cases[] = {
        {{0, 0, -1}, 128, 0},
        {{0, 0, 1}, 0, 0},
        {{1, 0, 0}, 63, 0},     // 90 degrees of latitude: trunc(63.75)
        {{0, 1, 0}, 63, 63},
        {{0, -1, 0}, 63, 193},  // -63 wraps to its low byte
        {{-1, 0, 0}, 63, 127},
        {{0, 0.6f, -0.8f}, 101, 63},  // acos(-0.8) = 143.13 degrees
    };
    for (const auto &c : cases) {
        uint8_t bytes[2];
        Util_EncodeNormalBytes(c.n, bytes);
        EXPECT_EQ(bytes[0], c.latitude) << c.n[0] << " " << c.n[1] << " " << c.n[2];
        EXPECT_EQ(bytes[1], c.longitude) << c.n[0] << " " << c.n[1] << " " << c.n[2];
    }
    // The tiny x keeps this from being an exactly vertical normal, so it takes the general route,
    // where acos of a value above 1 would give NaN.
    const vec3_t tooLong = {1e-8f, 0, 1.0001f};
    uint8_t bytes[2];
    Util_EncodeNormalBytes(tooLong, bytes);
    EXPECT_EQ(bytes[0], 0) << "z beyond 1 is held to 1";
}

TEST(MathNormal, TableRoundTripsAndIsSpread) {
    // Holds the largest dot product so far, which belongs to the smallest angle. -1 is the lowest
    // value two unit vectors can give.
    float closest = -1.0f;
    for (int i = 0; i < NUM_VERTEX_NORMALS; ++i) {
        vec3_t n;
        Util_ByteToNormal(i, n);
        EXPECT_NEAR(Util_VectorLength(n), 1.0f, kEps) << i;
        // Each entry must encode to its own index, which fails if two entries are equal or another
        // one matches better.
        EXPECT_EQ(Util_NormalToByte(n), i);
        // Stopping below i visits each pair once and never compares a normal with itself, which
        // would give 1.
        for (int j = 0; j < i; ++j) {
            vec3_t m;
            Util_ByteToNormal(j, m);
            closest = std::max(closest, Util_VectorDot(n, m));
        }
    }
    // The cosine falls as the angle grows, so staying below cos(10), about 0.985, means more than
    // 10 degrees apart.
    EXPECT_LT(closest, std::cos(10.0f * 3.14159265f / 180.0f)) << "no two table normals within 10 degrees";
    for (const auto &d : SampleDirections(30)) {
        vec3_t n;
        Util_ByteToNormal(Util_NormalToByte(d.data()), n);
        // Here the dot product must stay above cos(20), about 0.940, so the decoded normal is less
        // than 20 degrees from the input.
        EXPECT_GT(Util_VectorDot(n, d.data()), std::cos(20.0f * 3.14159265f / 180.0f))
            << "every direction is coded within 20 degrees";
    }
    // Starts non-zero so that both out-of-range indexes are seen to write zeros. The first bad
    // index is the table size itself, the second is -1.
    vec3_t out = {1, 1, 1};
    Util_ByteToNormal(NUM_VERTEX_NORMALS, out);
    const vec3_t zero = {0, 0, 0};
    EXPECT_TRUE(VecNear(out, zero, 0));
    Util_ByteToNormal(-1, out);
    EXPECT_TRUE(VecNear(out, zero, 0));
    // Null and the zero vector both give index 0, which is also a valid normal's code, so a caller
    // can't tell them apart from the result.
    EXPECT_EQ(Util_NormalToByte(nullptr), 0);
    EXPECT_EQ(Util_NormalToByte(zero), 0);
}
