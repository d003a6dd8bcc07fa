// The shader calculations against direct evaluations of their formulas:
// waves, noise, deformations, colour and alpha generators, texture
// coordinates.
#include "tests/renderer/tess_fixture.h"

#include <cmath>
#include <functional>
#include <string>

namespace {

// Checks the shader calculations against second, plainly written versions of the same formulas in
// double precision. A test puts deformations or a stage into the shared shader, calls Start, adds
// vertexes to the shared batch tess and then runs RB_ApplyDeforms, RB_ComputeStageColors or
// RB_ComputeStageTexCoords, whose results it reads back from tess. The inputs also come from
// globals: table waves read tess.surfaceTime, noise waves backEnd.floatTime and random waves
// backEnd.scene.time. Deformations and stages are set before Start and vertexes added after it.
constexpr double PI = 3.14159265358979323846;

// The wave tables as their definitions give them.
double DirectTable(int func, int i) {
    switch (func) {
    // The divisor is 1023 and not 1024, so the last entry is a full turn and entry 256 is 90.09
    // degrees, whose sine stays just below 1.
    case GF_SIN: return sin(double(i) * 360.0 / 1023.0 * PI / 180.0);
    case GF_SQUARE: return i < 512 ? 1.0 : -1.0;
    case GF_TRIANGLE:
        if (i < 256) return i / 256.0;
        if (i < 512) return 1.0 - (i - 256) / 256.0;
        // The second half mirrors the first with the sign turned: entry 768 is minus entry 256,
        // which is -1.
        return -DirectTable(GF_TRIANGLE, i - 512);
    case GF_SAWTOOTH: return i / 1024.0;
    case GF_INVERSE_SAWTOOTH: return 1.0 - i / 1024.0;
    // No comparison with NAN holds, so an unknown function can't pass a check by accident.
    default: return NAN;
    }
}

// Rounds to the nearest entry and wraps with the mask, which also works below zero: -0.1 gives
// -102.4, rounded to -102, and -102 & 1023 = 922.
int DirectIndex(double x) {
    return int(std::lround(x * 1024.0)) & 1023;
}

// The runtime generator seeded with 1001, stepped as the runtime's.
struct directRand_t {
    uint32_t state = 1001;
    int next() {
        // The state relies on unsigned wrap-around at 32 bits; a signed type would overflow here.
        state = state * 214013u + 2531011u;
        // Takes bits 16 to 30, so a number lies between 0 and 32767. The first step from 1001
        // gives state 216758024 and the number 3307.
        return int((state >> 16) & 0x7FFF);
    }
};

class ShadeCalcTest : public TessTest {
protected:
    void SetUp() override {
        // The base class sets up the shared state first; the name goes in after that, because the
        // error tests look for it in the message text.
        TessTest::SetUp();
        Util_strncpyz(shader.name, "textures/test/calc", sizeof(shader.name));
    }
    // A batch of quads, each 4 vertexes and 6 indexes.
    void AddQuadBatch(const float corners[][3], int quads) {
        for (int q = 0; q < quads; ++q) {
            // The indexes count from the vertexes already in the batch, so a second quad refers to
            // its own corners and not to those of the first.
            const int v = tess.vertexCount;
            for (int k = 0; k < 4; ++k) {
                AddVertex(corners[q * 4 + k][0], corners[q * 4 + k][1], corners[q * 4 + k][2]);
            }
            // The two triangles share the diagonal from corner 1 to corner 3. The corners must be
            // given in order around the quad, or the triangles would cross.
            AddTriangle(v, v + 1, v + 3);
            AddTriangle(v + 3, v + 1, v + 2);
        }
    }
    // Appends without a range check, so a test must stay within the size of shader.deforms. The
    // order of the calls is the order in the list.
    void AddDeform(const vertexDeform_t &deform) { shader.deforms[shader.numDeforms++] = deform; }
};

}  // namespace

// [SECTION] waves

TEST_F(ShadeCalcTest, TableWavesMatchTheirDefinitionsForPhaseAndFrequency) {
    struct {
        int func;
        float base, amplitude, phase, frequency, time;
    } cases[] = {
        {GF_SIN, 0, 1, 0.25f, 0, 0},  // index 256: just below 1
        {GF_SIN, 1, 2, 0, 1, -0.1f},  // a negative index wraps
        {GF_SQUARE, 1, 2, 0.1f, 0.5f, 1.0f},
        {GF_TRIANGLE, 0, 1, 0, 1, 0.1f},
        {GF_TRIANGLE, 0.5f, 1, 0.3f, 0, 0},
        {GF_TRIANGLE, 0, 1, 0.7f, 0, 0},
        {GF_SAWTOOTH, 0, 1, 0, 2, 1.3f},
        {GF_INVERSE_SAWTOOTH, 0, 3, 0.5f, 1, -0.2f},
    };
    Start();
    for (const auto &c : cases) {
        // The fields are function, base, amplitude, phase and frequency, in this order in each
        // brace list of the tests.
        const waveParams_t wave{c.func, c.base, c.amplitude, c.phase, c.frequency};
        tess.surfaceTime = c.time;
        // The phase is added to time x frequency and is not itself multiplied. For the square wave
        // 0.1 + 1 x 0.5 = 0.6 gives entry 614, in the lower half, so the value is 1 + 2 x -1 = -1.
        const double expected =
            c.base + c.amplitude * DirectTable(c.func, DirectIndex(double(c.phase) + double(c.time) * c.frequency));
        EXPECT_NEAR(RB_WaveValue(&wave), expected, 1e-5)
            << "func " << c.func << " phase " << c.phase << " frequency " << c.frequency << " time " << c.time;
    }
    const waveParams_t quarter{GF_SIN, 0, 1, 0.25f, 0};
    // The quarter turn falls on entry 256, so the wave gets very near to 1 without reaching it.
    EXPECT_LT(RB_WaveValue(&quarter), 1.0f);
    EXPECT_GT(RB_WaveValue(&quarter), 0.9999f);
}

TEST_F(ShadeCalcTest, NoiseTablesComeFromTheRuntimeGeneratorSeededWith1001) {
    directRand_t rand;
    for (int i = 0; i < NOISE_SIZE; ++i) {
        // Each entry draws twice, first the value and then the permutation. Filling one table
        // after the other would hand out the same numbers in another order and change both tables.
        // The first draw, 3307, gives about -0.798.
        const float value = 2.0f * (float(rand.next()) / 32767.0f) - 1.0f;
        const int perm = int(float(rand.next()) * (255.0f / 32767.0f)) & 255;
        // Compared exactly and not within a tolerance, so the scaling must be done in float and in
        // the same steps as here.
        ASSERT_EQ(noiseTables.value[i], value) << i;
        ASSERT_EQ(noiseTables.perm[i], perm) << i;
        ASSERT_LE(std::fabs(value), 1.0f);
    }
    // The generator is the program's one: it goes on from where the noise left it.
    EXPECT_EQ(Com_Rand(), rand.next());
}

TEST_F(ShadeCalcTest, NoiseInterpolatesTheLatticeInFourDimensions) {
    auto lattice = [](int x, int y, int z, int t) {
        const int32_t *p = noiseTables.perm;
        // The permutation is looked up from the inside out, t first, then z, y and x, with a mask
        // after each sum. The mask keeps negative coordinates inside the table, and another
        // nesting would pick other values.
        return double(noiseTables.value[p[(x + p[(y + p[(z + p[t & 255]) & 255]) & 255]) & 255]]);
    };
    auto direct = [&](double x, double y, double z, double t) {
        // The fraction is taken from floor and not from a cast: -3.3 lies in the cell from -4 to
        // -3 with fraction 0.7, while a cast would give cell -3 and a negative fraction.
        const double f[4] = {x - floor(x), y - floor(y), z - floor(z), t - floor(t)};
        const int i[4] = {int(floor(x)), int(floor(y)), int(floor(z)), int(floor(t))};
        double sum = 0;
        // Each of the 16 corners of the cell has one bit per axis: bit 0 for x up to bit 3 for t.
        // A set bit takes the upper neighbour with weight f, a clear one the lower with 1 - f.
        for (int corner = 0; corner < 16; ++corner) {
            double weight = 1;
            for (int axis = 0; axis < 4; ++axis) {
                weight *= (corner >> axis) & 1 ? f[axis] : 1 - f[axis];
            }
            sum += weight * lattice(i[0] + (corner & 1), i[1] + ((corner >> 1) & 1), i[2] + ((corner >> 2) & 1),
                                    i[3] + ((corner >> 3) & 1));
        }
        return sum;
    };
    // At the whole-number points one corner has weight 1 and the others 0, so these test the
    // lattice alone; the others test the blend, with negative and large coordinates among them.
    const float points[][4] = {{0, 0, 0, 0}, {3, 7, 1, 9}, {0.5f, 0.25f, 0.75f, 0.1f},
                               {-3.3f, 12.6f, -0.4f, 200.9f}, {1000.2f, -77.7f, 5.5f, -3.25f}};
    for (const auto &p : points) {
        EXPECT_NEAR(R_Noise4D(p[0], p[1], p[2], p[3]), direct(p[0], p[1], p[2], p[3]), 1e-4)
            << p[0] << " " << p[1] << " " << p[2] << " " << p[3];
    }
    // Negative numbers wrap like the rest: -300 & 255 = 212.
    for (int n = -300; n < 300; n += 7) {
        const float v = R_NoiseLookup(n);
        // The stored values run from -1 to 1, and adding 1 moves them to 0 to 2, the range a
        // random wave's frequency is compared with.
        EXPECT_NEAR(v, noiseTables.value[noiseTables.perm[n & 255]] + 1.0, 1e-6);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 2.0f);
    }
}

TEST_F(ShadeCalcTest, RandomWaveFrequencyIsAThresholdOnTheNoise) {
    Start();
    // The noise is never above 2, so frequency 2 always gives base + amplitude = 1 + 4 = 5, and -1
    // below lies under all noise and always leaves the base, 1.
    const waveParams_t always{GF_RAND, 1, 4, 0, 2};
    const waveParams_t never{GF_RAND, 1, 4, 0, -1};
    int high = 0;
    const waveParams_t half{GF_RAND, 0, 1, 0, 1};
    for (int ms = 1000; ms < 1256; ++ms) {
        backEnd.scene.time = ms;
        EXPECT_EQ(RB_WaveValue(&always), 5.0f) << ms;
        EXPECT_EQ(RB_WaveValue(&never), 1.0f) << ms;
        // With base 0 and amplitude 1 the wave is either 0 or 1, so this counts the milliseconds
        // in which it is on.
        high += RB_WaveValue(&half) == 1.0f;
        // It repeats every 256 ms.
        const float now = RB_WaveValue(&half);
        // The lookup is by the time & 255, so a time 256 ms later finds the same entry.
        backEnd.scene.time = ms + 256;
        EXPECT_EQ(RB_WaveValue(&half), now);
    }
    // Frequency 1 lies in the middle of the noise range, so both outcomes must occur; the exact
    // share depends on the table and is not fixed here.
    EXPECT_GT(high, 0);
    EXPECT_LT(high, 256);
}

TEST_F(ShadeCalcTest, NoiseWaveFollowsTheSceneTime) {
    Start();
    const waveParams_t wave{GF_NOISE, 2, 3, 0.5f, 1.5f};
    backEnd.floatTime = 7.25f;
    // Unlike in a table wave, the phase is added to the time before the frequency is applied:
    // (7.25 + 0.5) x 1.5 = 11.625.
    EXPECT_NEAR(RB_WaveValue(&wave), 2 + 3 * R_Noise4D(0, 0, 0, (7.25f + 0.5f) * 1.5f), 1e-5);
}

TEST_F(ShadeCalcTest, TablesAreRefusedForNoiseAndRandomWhereTheyAreIndexedDirectly) {
    for (int func : {int(GF_NOISE), int(GF_RAND), 0, 9}) {
        // The shader keeps its list from one round to the next, so it is emptied; otherwise the
        // first refused function would raise the error again and the others would not be reached.
        shader.numDeforms = 0;
        vertexDeform_t move{};
        // The move deformation looks its wave up in a table by itself, without going through
        // RB_WaveValue, so functions that have no table must be refused.
        move.kind = 4;
        move.wave = {func, 0, 1, 0, 1};
        AddDeform(move);
        Start();
        AddVertex(0, 0, 0);
        try {
            RB_ApplyDeforms();
            ADD_FAILURE() << "no error for function " << func;
        } catch (const rendererError_t &e) {
            EXPECT_EQ(e.level, ERR_DROP);
            EXPECT_EQ(e.text, "TableForFunc called with invalid function '" + std::to_string(func) +
                                  "' in shader 'textures/test/calc'\n");
        }
    }
}

// [SECTION] deformations

TEST_F(ShadeCalcTest, WaveDeformMovesEachVertexAlongItsNormalBySpreadPhase) {
    vertexDeform_t wave{};
    wave.kind = 1;
    wave.wave = {GF_SIN, 2, 3, 0.1f, 1};
    // Each vertex gets an additional phase of (x + y + z) x spread, so neighbouring vertexes are
    // at different points of the wave.
    wave.spread = 0.01f;
    AddDeform(wave);
    Start();
    tess.surfaceTime = 0.3f;
    const float points[][3] = {{0, 0, 0}, {10, 20, 30}, {-100, 5, 8}, {333, -12, 64}};
    for (const auto &p : points) {
        AddVertex(p[0], p[1], p[2]);
    }
    // The vertexes otherwise have the normal (0, 0, 1), as the check below takes z for the rest;
    // this one shows that the movement follows the normal and not a fixed axis.
    tess.normal[1][0] = 1;  // one vertex moves along x
    tess.normal[1][2] = 0;
    RB_ApplyDeforms();
    for (int i = 0; i < 4; ++i) {
        const float *p = points[i];
        // For vertex 1 the sum is 0.3 + 60 x 0.01 + 0.1 = 1, which wraps to entry 0, so the sine
        // is 0 and x moves by the base 2, from 10 to 12.
        const double scale =
            2 + 3 * DirectTable(GF_SIN, DirectIndex(0.3 + (double(p[0]) + p[1] + p[2]) * 0.01 + 0.1));
        const int axis = i == 1 ? 0 : 2;
        EXPECT_NEAR(tess.xyz[i][axis], p[axis] + scale, 1e-3) << i;
    }
}

TEST_F(ShadeCalcTest, WaveDeformWithoutFrequencyMovesAllVerticesAlike) {
    vertexDeform_t wave{};
    wave.kind = 1;
    // With frequency 0 the shift is computed once for the whole batch by the general wave
    // function, which is why a noise wave is allowed here.
    wave.wave = {GF_NOISE, 1, 2, 0.5f, 0};
    AddDeform(wave);
    Start();
    // The time must have no effect: (3 + 0.5) x 0 = 0, so the noise is read at 0.
    backEnd.floatTime = 3;
    AddVertex(0, 0, 0);
    AddVertex(50, 60, 70);
    RB_ApplyDeforms();
    const float scale = 1 + 2 * R_Noise4D(0, 0, 0, 0);
    EXPECT_NEAR(tess.xyz[0][2], scale, 1e-5);
    EXPECT_NEAR(tess.xyz[1][2], 70 + scale, 1e-4);
}

TEST_F(ShadeCalcTest, BulgeAndMoveDeforms) {
    vertexDeform_t bulge{};
    bulge.kind = 3;
    bulge.bulgeWidth = 2;
    bulge.bulgeHeight = 5;
    bulge.bulgeSpeed = 1.5f;
    AddDeform(bulge);
    // Both deformations act on the same vertexes: the bulge moves along the normal, which is z,
    // and the move vector has only x and y, so each can be read from its own axes.
    vertexDeform_t move{};
    move.kind = 4;
    move.moveVector[0] = 4;
    move.moveVector[1] = -2;
    move.wave = {GF_SAWTOOTH, 1, 2, 0.1f, 1};
    AddDeform(move);
    Start();
    // The bulge reads the scene time in milliseconds, the move the surface time in seconds, so
    // both clocks have to be set.
    backEnd.scene.time = 1300;
    tess.surfaceTime = 0.35f;
    const float s[] = {0.1f, 0.37f, 0.9f};
    for (float v : s) {
        AddVertex(0, 0, 0, v, 0);
    }
    RB_ApplyDeforms();
    // 0.1 + 0.35 = 0.45 gives entry 461 after rounding, so the scale is 1 + 2 x 461 / 1024, about
    // 1.9, and x becomes about 7.6.
    const double moveScale = 1 + 2 * DirectTable(GF_SAWTOOTH, DirectIndex(0.1 + 0.35));
    for (int i = 0; i < 3; ++i) {
        const double now = 1300 * 1.5 * 0.001;
        // The bulge takes s x width + time as an angle in radians and cuts the index down instead
        // of rounding it. For s = 0.1 it is (0.2 + 1.95) x 1024 / 2 pi = 350.4, so entry 350.
        const int index = int((s[i] * 2 + now) * 1024 / (2 * PI)) & 1023;
        EXPECT_NEAR(tess.xyz[i][2], DirectTable(GF_SIN, index) * 5, 1e-4) << i;
        EXPECT_NEAR(tess.xyz[i][0], 4 * moveScale, 1e-4) << i;
        EXPECT_NEAR(tess.xyz[i][1], -2 * moveScale, 1e-4) << i;
    }
}

TEST_F(ShadeCalcTest, NormalDeformAddsNoiseAndRenormalises) {
    vertexDeform_t normals{};
    normals.kind = 2;
    normals.wave.amplitude = 0.4f;
    normals.wave.frequency = 2;
    AddDeform(normals);
    Start();
    tess.surfaceTime = 1.5f;
    AddVertex(10, 20, 30);
    RB_ApplyDeforms();
    // The position is scaled by 0.98 before the lookup, so that whole-number coordinates don't all
    // fall on lattice points. The time is 1.5 x 2 = 3.
    const float x = 10 * 0.98f, y = 20 * 0.98f, z = 30 * 0.98f, t = 3.0f;
    // The three components read the noise 100 units apart in x, after the scaling, so that they
    // get different values. The original normal (0, 0, 1) is where the 1 in z comes from.
    double n[3] = {0.4 * R_Noise4D(x, y, z, t), 0.4 * R_Noise4D(x + 100, y, z, t), 1 + 0.4 * R_Noise4D(x + 200, y, z, t)};
    const double length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(tess.normal[0][k], n[k] / length, 3e-3) << k;
    }
}

TEST_F(ShadeCalcTest, ProjectionShadowPutsVerticesOnTheShadowPlane) {
    renderEntityState_t ent{};
    ent.e.shadowHeight = 10;
    // The shadow height is read from the current entity, so the entity has to be set before the
    // deformations run.
    rbScene.currentEntity = &ent;
    vertexDeform_t shadow{};
    shadow.kind = 5;
    AddDeform(shadow);
    struct {
        float yaw, roll;
    } leans[] = {{0, 0}, {30, 0}, {45, 20}};
    for (const auto &lean : leans) {
        const float angles[3] = {0, lean.yaw, lean.roll};
        Util_AxesFromAngles(angles, rbScene.orientation.axis);
        // The origin lies at height 50, so the plane at height 10 is 40 below it; the vertexes are
        // in the entity's own space and must be moved there by its axes.
        Util_VectorSet(rbScene.orientation.origin, 5, 6, 50);
        Start();
        AddVertex(0, 0, 0);
        AddVertex(8, -3, 20);
        AddVertex(-4, 9, -12);
        const float before[2] = {tess.xyz[1][0], tess.xyz[1][1]};
        RB_ApplyDeforms();
        for (int i = 0; i < 3; ++i) {
            // World height = origin height + the vertex along each axis's z.
            float height = rbScene.orientation.origin[2];
            // Axis k times local coordinate k, of which only the world z part counts. With roll
            // the local z is not the world's, so checking xyz[2] alone would be wrong.
            for (int k = 0; k < 3; ++k) {
                height += tess.xyz[i][k] * rbScene.orientation.axis[k][2];
            }
            EXPECT_NEAR(height, 10.0f, 1e-3) << "yaw " << lean.yaw << " roll " << lean.roll << " vertex " << i;
        }
        // With yaw alone the entity's z axis is still the world's. A rolled entity needs a change
        // of local x or y to go down in world space.
        if (lean.roll == 0) {
            // Upright: straight down, so x and y stay.
            EXPECT_NEAR(tess.xyz[1][0], before[0], 1e-4);
            EXPECT_NEAR(tess.xyz[1][1], before[1], 1e-4);
        }
    }
}

TEST_F(ShadeCalcTest, AutospriteQuadsFaceTheViewer) {
    vertexDeform_t sprite{};
    sprite.kind = 6;
    AddDeform(sprite);
    const float views[][3] = {{0, 0, 0}, {0, 90, 0}, {-45, 30, 0}, {60, 200, 45}, {89, 0, 0}};
    // A quad lying flat in the xy plane around (100, 20, 30).
    const float flat[4][3] = {{108, 28, 30}, {92, 28, 30}, {92, 12, 30}, {108, 12, 30}};
    for (const auto &angles : views) {
        Util_AxesFromAngles(angles, rbScene.viewAxis);
        Start();
        AddQuadBatch(flat, 1);
        // Only vertex 0 gets the colour; finding 77 at each of the four corners shows that the
        // rebuilt quad takes its colour from the first one.
        memset(tess.vertexColors[0], 77, 4);
        RB_ApplyDeforms();
        ASSERT_EQ(tess.vertexCount, 4);
        ASSERT_EQ(tess.indexCount, 6);
        const float mid[3] = {100, 20, 30};
        // The distance from the centre to a corner is 8 x sqrt(2) = 11.31, and 0.707 of that
        // brings back half the side, 8.
        const float radius = sqrtf(8 * 8 * 2) * 0.707f;
        for (int i = 0; i < 4; ++i) {
            float d[3];
            Util_VectorSub(tess.xyz[i], mid, d);
            // No part of the offset may point along the view's forward axis, so the corner lies in
            // the plane that faces the viewer.
            EXPECT_NEAR(Util_VectorDot(d, rbScene.viewAxis[0]), 0, 1e-3) << "view " << angles[0] << "," << angles[1];
            // Corner order of the rebuilt quad: 0 and 3 are on the left, 0 and 1 at the top, the
            // same way round as the flat quad was given.
            const float sl = (i == 0 || i == 3) ? 1.f : -1.f, su = i < 2 ? 1.f : -1.f;
            EXPECT_NEAR(Util_VectorDot(d, rbScene.viewAxis[1]), sl * radius, 1e-3) << i;
            EXPECT_NEAR(Util_VectorDot(d, rbScene.viewAxis[2]), su * radius, 1e-3) << i;
            // The normals point against the forward axis, towards the viewer, whatever normals the
            // flat quad had.
            EXPECT_NEAR(Util_VectorDot(tess.normal[i], rbScene.viewAxis[0]), -1, 1e-5);
            EXPECT_EQ(tess.vertexColors[i][0], 77);
        }
    }
}

TEST_F(ShadeCalcTest, AutospriteOfAnEntityTurnsTheViewIntoItsSpace) {
    vertexDeform_t sprite{};
    sprite.kind = 6;
    AddDeform(sprite);
    renderEntityState_t ent{};
    const float entityAngles[3] = {0, 90, 0};
    Util_AxesFromAngles(entityAngles, ent.e.axis);
    // The same axes stand in the entity and in the current orientation; the view axes stay in
    // world space and are turned by the deformation.
    Util_CopyAxes(ent.e.axis, rbScene.orientation.axis);
    rbScene.currentEntity = &ent;
    const float viewAngles[3] = {0, 0, 0};
    Util_AxesFromAngles(viewAngles, rbScene.viewAxis);
    const float flat[4][3] = {{4, 4, 0}, {-4, 4, 0}, {-4, -4, 0}, {4, -4, 0}};
    Start();
    AddQuadBatch(flat, 1);
    RB_ApplyDeforms();
    // The view's forward (+x) is -y in the entity's space turned by 90 degrees.
    float forwardLocal[3];
    for (int k = 0; k < 3; ++k) {
        // A dot product with each entity axis turns the world vector into entity space. For yaw 90
        // the axes are (0, 1, 0) and (-1, 0, 0), so forward (1, 0, 0) becomes (0, -1, 0).
        forwardLocal[k] = Util_VectorDot(rbScene.viewAxis[0], ent.e.axis[k]);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(Util_VectorDot(tess.xyz[i], forwardLocal), 0, 1e-3) << i;
    }
}

TEST_F(ShadeCalcTest, AutospriteOfSixVertexesWarnsAndBuildsOneQuad) {
    vertexDeform_t sprite{};
    sprite.kind = 6;
    AddDeform(sprite);
    Start();
    const float quad[4][3] = {{4, 4, 0}, {-4, 4, 0}, {-4, -4, 0}, {4, -4, 0}};
    AddQuadBatch(quad, 1);
    // Two more vertexes and one more triangle make 6 vertexes and 9 indexes, neither of which is a
    // whole number of quads.
    AddVertex(1, 1, 1);
    AddVertex(2, 2, 2);
    AddTriangle(4, 5, 0);
    RB_ApplyDeforms();
    const std::string printed = Printed();
    EXPECT_NE(printed.find("Autosprite shader textures/test/calc had odd vertex count"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Autosprite shader textures/test/calc had odd index count"), std::string::npos) << printed;
    // 6 / 4 gives one whole quad. The loose vertexes are left out of the result instead of being
    // read as half a quad.
    EXPECT_EQ(tess.vertexCount, 4);
    EXPECT_EQ(tess.indexCount, 6);
}

TEST_F(ShadeCalcTest, Autosprite2TurnsLongQuadsAboutTheirAxisToTheViewer) {
    vertexDeform_t sprite{};
    sprite.kind = 7;
    AddDeform(sprite);
    const float views[][3] = {{0, 0, 0}, {0, 60, 0}, {0, 135, 0}};
    // A pillar 64 high and 8 wide standing at (50, 50, 0), its face toward +y.
    const float pillar[4][3] = {{54, 50, 64}, {46, 50, 64}, {46, 50, 0}, {54, 50, 0}};
    for (const auto &angles : views) {
        Util_AxesFromAngles(angles, rbScene.viewAxis);
        Start();
        AddQuadBatch(pillar, 1);
        RB_ApplyDeforms();
        // Each short edge keeps its length and midpoint and runs across the
        // view: perpendicular to the long axis and to forward.
        for (int pair = 0; pair < 2; ++pair) {
            // Corners 0 and 1 form the top edge and 2 and 3 the bottom one, the two short edges of
            // the pillar.
            const float *a = tess.xyz[pair == 0 ? 0 : 2];
            const float *b = tess.xyz[pair == 0 ? 1 : 3];
            float edge[3];
            Util_VectorSub(b, a, edge);
            EXPECT_NEAR(Util_VectorLength(edge), 8, 1e-3);
            // The edge stays level because the pillar turns only about its long axis, which is z
            // here.
            EXPECT_NEAR(edge[2], 0, 1e-4);
            EXPECT_NEAR(Util_VectorDot(edge, rbScene.viewAxis[0]), 0, 1e-3) << "yaw " << angles[1];
            // The midpoint stays where it was, (54 + 46) / 2 = 50, so the pillar turns on the
            // spot.
            EXPECT_NEAR((a[0] + b[0]) * 0.5f, 50, 1e-3);
            EXPECT_NEAR((a[1] + b[1]) * 0.5f, 50, 1e-3);
        }
    }
}

TEST_F(ShadeCalcTest, TextDeformLaysTheSceneTextOnTheQuad) {
    vertexDeform_t text{};
    text.kind = 9;  // text slot 1
    AddDeform(text);
    // Five bytes include the terminator, which ends the text after four characters.
    memcpy(rbScene.text[1], "AB C", 5);
    Start();
    // A wall quad facing -x, 16 high.
    const float wall[4][3] = {{0, 8, 16}, {0, -8, 16}, {0, -8, 0}, {0, 8, 0}};
    AddQuadBatch(wall, 1);
    for (int i = 0; i < 4; ++i) {
        // The normal sets the direction the text runs in, so it has to match the wall's corners.
        Util_VectorSet(tess.normal[i], -1, 0, 0);
    }
    RB_ApplyDeforms();
    ASSERT_EQ(tess.vertexCount, 12);  // the space draws nothing
    // The character code picks a cell of a 16 by 16 grid, the low four bits the column and the
    // high ones the row. 'A' is 65, so column 1 and row 4 give s = 0.0625 and t = 0.25.
    EXPECT_FLOAT_EQ(tess.texCoords[0][0][0], ('A' & 15) * 0.0625f);
    EXPECT_FLOAT_EQ(tess.texCoords[0][0][1], ('A' >> 4) * 0.0625f);
    // Vertex 8 begins the third quad. As the space made none, that quad belongs to 'C', column 3.
    EXPECT_FLOAT_EQ(tess.texCoords[0][8][0], ('C' & 15) * 0.0625f);
    EXPECT_EQ(tess.vertexColors[0][0], 255);
    // The pen starts at mid + width x (length - 1) and moves by -2 width.
    const float height = 8, width = height * 0.75f;
    const float firstY = tess.xyz[0][1] - width, lastY = tess.xyz[8][1] - width;
    // The pen also moves on for the space, so from 'A' to 'C' it takes three steps of 12, which is
    // 36.
    EXPECT_NEAR(firstY - lastY, 3 * 2 * width, 1e-3);
}

TEST_F(ShadeCalcTest, TextOfThirtyTwoCharactersWithoutTerminatorStopsAtTheSlot) {
    vertexDeform_t text{};
    text.kind = 8;
    AddDeform(text);
    // The slots behind the first are filled too, so a loop that looked only for the terminator
    // would run on into them.
    memset(rbScene.text, 'x', sizeof(rbScene.text));  // no NUL anywhere
    Start();
    const float wall[4][3] = {{0, 8, 16}, {0, -8, 16}, {0, -8, 0}, {0, 8, 0}};
    AddQuadBatch(wall, 1);
    RB_ApplyDeforms();
    // 32 characters with 4 vertexes each make 128, the length of one slot.
    EXPECT_EQ(tess.vertexCount, 32 * 4);
}

// [SECTION] colours and alphas

TEST_F(ShadeCalcTest, ColourAndAlphaGeneratorsFillTheStageColours) {
    renderEntityState_t ent{};
    const uint8_t entityColour[4] = {10, 20, 30, 40};
    memcpy(ent.e.colourRGBA, entityColour, 4);
    // The light comes along the vertex normal, so the diffuse case gets ambient plus the whole
    // directed light: 110, 120 and 330, the last held at 255.
    Util_VectorSet(ent.lightDir, 0, 0, 1);
    Util_VectorSet(ent.ambientLight, 10, 20, 30);
    Util_VectorSet(ent.directedLight, 100, 100, 300);
    // Entry 0 stands for no fog, so the one real fog is entry 1 although numFogs is 1.
    worldFog_t fogs[2]{};
    fogs[1].colourInt = 0x80402010u;
    fogs[1].depthForOpaque = 100;
    struct {
        const char *name;
        int32_t rgbGen, alphaGen;
        std::function<void(stageRecord_t *)> setup;
        uint8_t expected[4];
    } cases[] = {
        {"identity", CGEN_IDENTITY, AGEN_IDENTITY, nullptr, {255, 255, 255, 255}},
        {"identity lighting at half light", CGEN_IDENTITY_LIGHTING, AGEN_SKIP,
         [](stageRecord_t *) { tr.identityLight = 0.5f; }, {127, 127, 127, 127}},
        {"entity", CGEN_ENTITY, AGEN_ENTITY, nullptr, {10, 20, 30, 40}},
        {"one minus entity", CGEN_ONE_MINUS_ENTITY, AGEN_ONE_MINUS_ENTITY, nullptr, {245, 235, 225, 215}},
        {"exact vertex", CGEN_EXACT_VERTEX, AGEN_VERTEX, nullptr, {200, 100, 50, 60}},
        {"vertex at full light keeps the vertex alpha", CGEN_VERTEX, AGEN_IDENTITY, nullptr, {200, 100, 50, 60}},
        {"vertex at half light", CGEN_VERTEX, AGEN_IDENTITY, [](stageRecord_t *) { tr.identityLight = 0.5f; },
         {100, 50, 25, 255}},
        {"one minus vertex", CGEN_ONE_MINUS_VERTEX, AGEN_ONE_MINUS_VERTEX, nullptr, {55, 155, 205, 195}},
        {"constant", CGEN_CONST, AGEN_CONST,
         [](stageRecord_t *s) { memcpy(s->constantColor, "\x01\x02\x03\x04", 4); }, {1, 2, 3, 4}},
        {"light style 2", CGEN_LIGHTMAPSTYLE + 2, AGEN_SKIP,
         [](stageRecord_t *s) {
             // The stage's style number picks the entry of tr.lightStyles; the colour does not
             // come from the 2 added to the generator.
             s->lightmapStyle = 5;
             // Read byte by byte on a little-endian machine, this is 1, 2, 3, 4.
             tr.lightStyles[5] = 0x04030201u;
         },
         {1, 2, 3, 4}},
        {"sine wave at 0.5", CGEN_WAVEFORM, AGEN_WAVEFORM,
         [](stageRecord_t *s) {
             // The sine at 0 is 0, so the wave is its base: 0.5 x 255 = 127.5 comes out as 128.
             // Colour is rounded here.
             s->rgbWave = {GF_SIN, 0.5f, 0.5f, 0, 0};
             // Amplitude 0 leaves the base: 0.25 x 255 = 63.75 comes out as 63, so alpha is cut
             // down and not rounded like the colour.
             s->alphaWave = {GF_SQUARE, 0.25f, 0, 0, 0};
         },
         {128, 128, 128, 63}},
        {"diffuse lighting", CGEN_LIGHTING_DIFFUSE, AGEN_SKIP, nullptr, {110, 120, 255, 255}},
        {"fog colour", CGEN_FOG, AGEN_SKIP, [](stageRecord_t *) { tess.fogNum = 1; }, {0x10, 0x20, 0x40, 0x80}},
        {"heat code 3", CGEN_HEAT, AGEN_SKIP,
         [](stageRecord_t *) {
             tess.vertexColors[0][0] = 3;
             tess.vertexColors[0][1] = 200;
         },
         {199, 100, 0, 60}},
        {"vision grey of an entity", CGEN_IDENTITY, AGEN_SKIP,
         [](stageRecord_t *) { backEnd.scene.visionMode = 1; }, {170, 170, 170, 170}},
        {"blend byte of the stage", CGEN_IDENTITY, AGEN_BLEND,
         [](stageRecord_t *s) {
             // The stage's index chooses which of the vertex's blend bytes becomes the alpha.
             s->index = 2;
             tess.vertexBlend[0][2] = 99;
         },
         {255, 255, 255, 99}},
    };
    rbScene.currentEntity = &ent;
    rbScene.fogs = fogs;
    rbScene.numFogs = 1;
    for (const auto &c : cases) {
        // Some cases change these globals in their setup, so they go back to the plain values
        // before each case.
        tr.identityLight = 1;
        backEnd.scene.visionMode = 0;
        stageRecord_t *stage = AddStage(c.rgbGen, c.alphaGen);
        Start();
        AddVertex(0, 0, 0);
        const uint8_t vertexColour[4] = {200, 100, 50, 60};
        memcpy(tess.vertexColors[0], vertexColour, 4);
        // The setup runs after Start and after the vertex is filled in, because some cases change
        // the fog number or the vertex's own colours, which would be overwritten if it ran
        // earlier.
        if (c.setup) {
            c.setup(stage);
        }
        RB_ComputeStageColors(stage);
        const uint8_t *got = tess.stageColors[0];
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(int(got[k]), int(c.expected[k])) << c.name << " channel " << k;
        }
    }
    // The last cases may have left other values, and both are shared with the code that runs after
    // this test.
    tr.identityLight = 1;
    backEnd.scene.visionMode = 0;
}

TEST_F(ShadeCalcTest, VisionModesGreyTheWorldAndFalseColourByPosition) {
    stageRecord_t *stage = AddStage(CGEN_CONST, AGEN_SKIP);
    memcpy(stage->constantColor, "\x0a\x14\x1e\xff", 4);
    Start();
    // x and y choose the false colour in units of 64: 640 / 64 = 10 and 130 / 64 = 2, the rest
    // dropped.
    AddVertex(640, 130, 0);
    backEnd.scene.visionMode = 1;
    RB_ComputeStageColors(stage);
    // An entity is given 170 in the same mode, so the grey depends on whether the world or an
    // entity is being drawn.
    EXPECT_EQ(tess.stageColors[0][0], 50);  // the world, whatever the stage says
    EXPECT_EQ(tess.stageColors[0][3], 50);

    backEnd.scene.visionMode = 2;
    RB_ComputeStageColors(stage);
    // blue = the mean of the colour; red x / 64 = 10 and green y / 64 = 2: green, the smaller, is cleared.
    EXPECT_EQ(tess.stageColors[0][2], (10 + 20 + 30) / 3);
    EXPECT_EQ(tess.stageColors[0][0], 10);
    EXPECT_EQ(tess.stageColors[0][1], 0);
    backEnd.scene.visionMode = 0;
}

TEST_F(ShadeCalcTest, SpecularAndPortalAlphas) {
    stageRecord_t *specular = AddStage(CGEN_IDENTITY, AGEN_LIGHTING_SPECULAR);
    Start();
    // The fixed light (-960, 1980, 96) reflected off a floor straight into the eye.
    AddVertex(0, 0, 0);
    float light[3] = {-960, 1980, 96};
    Util_NormalizeInPlace(light);
    // A reflection off a floor with normal +z turns x and y of the light direction round and keeps
    // z, so the eye stands exactly in the reflected ray.
    Util_VectorSet(rbScene.orientation.viewOrigin, 960, -1980, 96);
    RB_ComputeStageColors(specular);
    // A bound and not an exact value, since a small error in the direction is made larger by the
    // highlight's power.
    EXPECT_GE(tess.stageColors[0][3], 250);
    Util_VectorSet(rbScene.orientation.viewOrigin, -960, 1980, -96);  // below the floor
    RB_ComputeStageColors(specular);
    // The eye is now opposite to the reflected ray; the negative dot product must give 0 and not a
    // highlight from its square.
    EXPECT_EQ(tess.stageColors[0][3], 0);

    stageRecord_t *portal = AddStage(CGEN_IDENTITY, AGEN_PORTAL);
    shader.portalRange = 100;
    Util_VectorSet(rbScene.orientation.viewOrigin, 50, 0, 0);
    RB_ComputeStageColors(portal);
    // The alpha is distance / portalRange: 50 / 100 x 255 = 127.5, cut to 127. Beyond the range,
    // at 150, it is held at 255 and does not wrap round.
    EXPECT_EQ(tess.stageColors[0][3], 127);
    Util_VectorSet(rbScene.orientation.viewOrigin, 150, 0, 0);
    RB_ComputeStageColors(portal);
    EXPECT_EQ(tess.stageColors[0][3], 255);
}

TEST_F(ShadeCalcTest, FogAdjustmentScalesByTheFogTable) {
    // The factors come from this table, so it has to be built before a stage is computed or
    // R_FogTableFactor is asked.
    R_BuildFogTable();
    worldFog_t fogs[2]{};
    fogs[1].depthForOpaque = 512;
    fogs[1].tcScale = 1.0f / (8 * 512);
    rbScene.fogs = fogs;
    rbScene.numFogs = 1;
    stageRecord_t *stage = AddStage(CGEN_IDENTITY, AGEN_IDENTITY);
    // Mode 1 scales only the colour, mode 2 only the alpha and mode 3 both; the channel left out
    // must stay at 255.
    for (int mode = 1; mode <= 3; ++mode) {
        stage->adjustColorsForFog = mode;
        Start(1);
        ASSERT_EQ(tess.fogNum, 1);
        AddVertex(0, 0, -10);     // near: almost no fog
        AddVertex(0, 0, -2000);   // far: mostly fog
        RB_ComputeStageColors(stage);
        float st[2][2];
        // The same fog coordinates as the stage uses, so the check follows the table and needs no
        // fixed numbers.
        RB_TcFog(st);
        for (int i = 0; i < 2; ++i) {
            // Factor 0, no fog, gives 255 x 256 >> 8 = 255 and leaves the value whole; factor 255
            // gives 255 >> 8 = 0.
            const int keep = (255 * (256 - R_FogTableFactor(st[i][0], st[i][1]))) >> 8;
            EXPECT_EQ(tess.stageColors[i][0], mode != 2 ? keep : 255) << "mode " << mode << " vertex " << i;
            EXPECT_EQ(tess.stageColors[i][3], mode != 1 ? keep : 255) << "mode " << mode << " vertex " << i;
        }
        // The sum of colour and alpha differs between the vertexes in each mode, even when one of
        // the two channels is left at 255.
        EXPECT_GT(tess.stageColors[0][3] + tess.stageColors[0][0], tess.stageColors[1][3] + tess.stageColors[1][0]);
    }
}

// [SECTION] texture coordinates

TEST_F(ShadeCalcTest, TextureCoordinateModifiersMatchTheirFormulas) {
    renderEntityState_t ent{};
    ent.e.texCoordShift[0] = 0.75f;
    ent.e.texCoordShift[1] = -1.25f;
    const float st[2][2] = {{0.2f, 0.7f}, {0.9f, 0.1f}};
    const float xyz[2][3] = {{100, 300, -50}, {-700, 20, 900}};
    const float time = 1.0f;
    using direct_t = std::function<void(int vertex, double &s, double &t)>;
    struct {
        const char *name;
        texCoordMod_t mod;
        direct_t direct;
    } cases[] = {
        {"transform", [] { texCoordMod_t m{}; m.kind = 1; m.matrix[0][0] = 2; m.matrix[0][1] = 0.5f;
                           m.matrix[1][0] = -1; m.matrix[1][1] = 3; m.translate[0] = 0.1f; m.translate[1] = -0.2f;
                           return m; }(),
         [](int, double &s, double &t) { const double s0 = s; s = s0 * 2 + t * -1 + 0.1; t = s0 * 0.5 + t * 3 - 0.2; }},
        {"turb", [] { texCoordMod_t m{}; m.kind = 2; m.wave = {GF_SIN, 0, 0.05f, 0.1f, 0.5f}; return m; }(),
         [&](int v, double &s, double &t) {
             // Phase plus time x frequency, 0.1 + 0.5 = 0.6 of a turn.
             const double now = 0.1 + time * 0.5;
             // s is moved by x + z and t by y, and the index is cut down, not rounded. For vertex
             // 0, (100 - 50) / 1024 + 0.6 gives entry 664.
             s += DirectTable(GF_SIN, int(((xyz[v][0] + xyz[v][2]) / 1024.0 + now) * 1024) & 1023) * 0.05;
             t += DirectTable(GF_SIN, int((xyz[v][1] / 1024.0 + now) * 1024) & 1023) * 0.05;
         }},
        {"scroll", [] { texCoordMod_t m{}; m.kind = 3; m.scroll[0] = 1.3f; m.scroll[1] = -0.4f; return m; }(),
         [&](int, double &s, double &t) { s += 1.3 - floor(1.3); t += -0.4 - floor(-0.4); }},
        {"scale", [] { texCoordMod_t m{}; m.kind = 4; m.scale[0] = 4; m.scale[1] = 0.5f; return m; }(),
         [](int, double &s, double &t) { s *= 4; t *= 0.5; }},
        {"stretch", [] { texCoordMod_t m{}; m.kind = 5; m.wave = {GF_SQUARE, 2, 0, 0, 0}; return m; }(),
         [](int, double &s, double &t) { const double p = 0.5; s = s * p + 0.5 - 0.5 * p; t = t * p + 0.5 - 0.5 * p; }},
        {"rotate 90 turns by -90 degrees about the centre",
         [] { texCoordMod_t m{}; m.kind = 6; m.rotateSpeed = 90; return m; }(),
         [](int, double &s, double &t) { const double s0 = s; s = t; t = 1 - s0; }},
        {"entity translate", [] { texCoordMod_t m{}; m.kind = 7; return m; }(),
         [](int, double &s, double &t) { s += 0.75; t += -1.25 - floor(-1.25); }},
    };
    rbScene.currentEntity = &ent;
    for (const auto &c : cases) {
        stageRecord_t *stage = AddStage();
        texCoordMod_t mods[2] = {c.mod, texCoordMod_t{}};
        // The stage only points at this local array, so the coordinates must be computed before
        // the round of the loop ends.
        stage->bundle[0].texMods = mods;
        stage->bundle[0].numTexMods = 2;  // the second, of kind 0, ends the list
        Start();
        tess.surfaceTime = time;
        for (int i = 0; i < 2; ++i) {
            AddVertex(xyz[i][0], xyz[i][1], xyz[i][2], st[i][0], st[i][1]);
        }
        RB_ComputeStageTexCoords(stage);
        for (int i = 0; i < 2; ++i) {
            // The direct formula starts from the untouched input in double precision and changes
            // its own copies.
            double s = st[i][0], t = st[i][1];
            c.direct(i, s, t);
            EXPECT_NEAR(tess.stageTexCoords[0][i][0], s, 2e-3) << c.name << " vertex " << i;
            EXPECT_NEAR(tess.stageTexCoords[0][i][1], t, 2e-3) << c.name << " vertex " << i;
        }
    }
}

TEST_F(ShadeCalcTest, ModifiersApplyInOrderAndAnUnknownOneIsADropError) {
    stageRecord_t *stage = AddStage();
    texCoordMod_t mods[3]{};
    mods[0].kind = 4;
    mods[0].scale[0] = mods[0].scale[1] = 2;
    mods[1].kind = 3;
    mods[1].scroll[0] = 0.25f;
    stage->bundle[0].texMods = mods;
    // Only the first two entries count for now; the third is filled in later for the error.
    stage->bundle[0].numTexMods = 2;
    Start();
    tess.surfaceTime = 1;
    AddVertex(0, 0, 0, 0.1f, 0.2f);
    RB_ComputeStageTexCoords(stage);
    // 0.1 x 2 + 0.25 = 0.45; in the other order it would be (0.1 + 0.25) x 2 = 0.7.
    EXPECT_NEAR(tess.stageTexCoords[0][0][0], 0.1f * 2 + 0.25f, 1e-6);  // scale, then scroll

    mods[2].kind = 9;
    // The unknown entry comes behind two valid ones, so the list has to be walked to its end
    // before the error is raised.
    stage->bundle[0].numTexMods = 3;
    try {
        RB_ComputeStageTexCoords(stage);
        ADD_FAILURE() << "no error";
    } catch (const rendererError_t &e) {
        EXPECT_EQ(e.level, ERR_DROP);
        EXPECT_EQ(e.text, "ERROR: unknown texmod '9' in shader 'textures/test/calc'\n");
    }
}

TEST_F(ShadeCalcTest, CoordinateGeneratorsFillBothBundles) {
    stageRecord_t *stage = AddStage();
    stage->bundle[0].tcGen = TCGEN_VECTOR;
    // Each coordinate is the dot product of the position and one vector: 8 x 0.5 = 4 for s and 40
    // x 0.25 = 10 for t.
    Util_VectorSet(stage->bundle[0].tcGenVectors[0], 0.5f, 0, 0);
    Util_VectorSet(stage->bundle[0].tcGenVectors[1], 0, 0, 0.25f);
    stage->bundle[1].tcGen = TCGEN_LIGHTMAP + 2;  // the lightmap coordinates of style 2
    Start();
    AddVertex(8, 3, 40);
    // Set 0 holds the ordinary texture coordinates, so the lightmap coordinates of style n are in
    // set n + 1, here 3.
    tess.texCoords[3][0][0] = 0.625f;
    tess.texCoords[3][0][1] = 0.375f;
    RB_ComputeStageTexCoords(stage);
    EXPECT_FLOAT_EQ(tess.stageTexCoords[0][0][0], 4);
    EXPECT_FLOAT_EQ(tess.stageTexCoords[0][0][1], 10);
    EXPECT_FLOAT_EQ(tess.stageTexCoords[1][0][0], 0.625f);
    EXPECT_FLOAT_EQ(tess.stageTexCoords[1][0][1], 0.375f);

    // The environment map: a viewer straight above a floor sees the centre.
    stage->bundle[0].tcGen = TCGEN_ENVIRONMENT_MAPPED;
    stage->bundle[1].tcGen = TCGEN_BAD;
    // Exactly above the vertex at (8, 3, 40), so the direction to the eye equals the normal and is
    // its own reflection.
    Util_VectorSet(rbScene.orientation.viewOrigin, 8, 3, 500);
    RB_ComputeStageTexCoords(stage);
    EXPECT_NEAR(tess.stageTexCoords[0][0][0], 0.5f, 2e-3);
    EXPECT_NEAR(tess.stageTexCoords[0][0][1], 0.0f, 2e-3);  // reflected straight up: t = 0.5 - 0.5
}

TEST_F(ShadeCalcTest, FogCoordinatesInsideAndOutsideTheFog) {
    worldFog_t fogs[2]{};
    fogs[1].depthForOpaque = 256;
    fogs[1].tcScale = 1.0f / (8 * 256);
    fogs[1].hasSurface = 1;
    // The plane points down, so a vertex at z = -100 lies 100 inside the fog and one at z = 50
    // lies 50 outside.
    Util_VectorSet(fogs[1].surface, 0, 0, -1);  // fog below z = 0
    fogs[1].surface[3] = 0;
    rbScene.fogs = fogs;
    rbScene.numFogs = 1;
    AddStage();
    Start(1);
    AddVertex(0, 0, -100);
    AddVertex(0, 0, 50);
    float st[2][2];
    // Eye in the fog (eyeT = 20 >= 0): fogged below the plane, 31/32 inside.
    Util_VectorSet(rbScene.orientation.viewOrigin, 0, 0, -20);
    RB_TcFog(st);
    EXPECT_FLOAT_EQ(st[0][1], 31.0f / 32.0f);
    // 1/32 is the lowest value of t and stands for no fog; 31/32 is the highest. Both keep half a
    // step away from the edge of the fog texture.
    EXPECT_FLOAT_EQ(st[1][1], 1.0f / 32.0f);
    EXPECT_FLOAT_EQ(st[0][0], 100.0f / 2048 + 1.0f / 512);  // depth 100 in eighths of the opaque distance
    // Eye above the fog (eyeT = -40): the depth scales by how far in the vertex is.
    Util_VectorSet(rbScene.orientation.viewOrigin, 0, 0, 40);
    RB_TcFog(st);
    // Only the share of the line of sight that runs through the fog counts: 100 of 100 + 40, so t
    // is 1/32 + 30/32 x 0.714, about 0.70.
    EXPECT_NEAR(st[0][1], 1.0f / 32 + 30.0f / 32 * 100 / (100 + 40), 1e-6);
    // Eye and vertex are both above the plane, so the line between them does not meet the fog.
    EXPECT_FLOAT_EQ(st[1][1], 1.0f / 32.0f);
}
