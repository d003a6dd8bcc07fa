/*
 * Compares the random terrain code with values worked out in the tests themselves: path points,
 * knot interpolation, noise, carving, flattening and seed words. The fixture makes one landscape
 * of 65 x 65 points and gives its height array to the generator, so what is written through
 * rt->heights is what land hashes and builds patches from. Terrain draws advance land->seed; tests
 * therefore set or copy that seed before a call and compare it afterwards to catch an extra or
 * missing draw. Seed words draw from a separate global seed, which their test saves and restores.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "core/mathlib.h"
#include "tests/world/cm_fixture.h"
#include "world/cm_terrain.h"
#include "world/cm_terrain_random.h"

namespace {

// The landscape generator, evaluated on its own.
struct lcg_t {
    uint32_t seed;
    // The state wraps modulo 2^32 and bits 17 to 31 are the result, 0 to 32767. From seed 0 the
    // state becomes 2531011 and the draw is 2531011 >> 17 = 19.
    uint32_t next() {
        seed = seed * 214013u + 2531011u;
        return (seed >> 17) & 0x7fff;
    }
    // Uses up one draw per call even if the result is dropped. A draw of 16384 for -1 to 1 gives
    // -1 + 16384 * 2 / 32768 = 0; max itself is excluded before rounding.
    float range(float min, float max) { return min + float(next()) * (max - min) / 32768.0f; }
};

class RandomTerrainTest : public CollisionTest {
protected:
    void SetUp() override {
        CollisionTest::SetUp();
        // 65 x 65 grid points.
        land = CM_CreateLandscape("\\maxx\\1024\\maxy\\1024\\maxz\\255\\numPatches\\4\\terxels\\32", 1, 1);
        ASSERT_NE(land, nullptr);
        rt = CM_RandomTerrainNew();
        // The landscape refers to its generator from here on; the fixture keeps rt as a plain
        // pointer and passes just land to CM_TerrainDestroy.
        land->randomTerrain = rt;
        // width and height count cells, the generator wants points: two patches of 32 cells give
        // 64 + 1 = 65 each way.
        CM_RandomTerrainSetup(rt, land, land->heights, land->width + 1, land->height + 1);
    }
    void TearDown() override {
        CM_TerrainDestroy(land);
        CollisionTest::TearDown();
    }

    uint32_t Hash() const { return CM_TerrainHeightHash(land); }

    cmLandscape_t *land = nullptr;
    randomTerrain_t *rt = nullptr;
};

}  // namespace

TEST_F(RandomTerrainTest, RefusedPathsDrawNothing) {
    ASSERT_TRUE(CM_RandomTerrainCreatePath(rt, 4, -1, false, 5, 0.1f, 0.2f, 0.9f, 0.6f, 0.02f, 0.05f, 0.2f, 0.1f, 2));
    // Read after the successful path, which draws from the seed itself. The refused calls below
    // must leave this value alone, or later terrain would change.
    const uint32_t seed = land->seed;
    struct {
        int32_t slot, points;
    } cases[] = {{4, 5}, {30, 5}, {-1, 5}, {5, 1}, {5, 0}, {5, -3}};
    // Slot 4 is already taken, 30 and -1 lie outside the slots, and slot 5 is free but gets fewer
    // than the two points a path needs.
    for (const auto &c : cases) {
        EXPECT_FALSE(CM_RandomTerrainCreatePath(rt, c.slot, -1, false, c.points, 0.1f, 0.2f, 0.9f, 0.6f, 0.02f,
                                                0.05f, 0.2f, 0.1f, 2))
            << c.slot << " " << c.points;
        EXPECT_EQ(land->seed, seed);
    }
    float pos[4], dir[2];
    EXPECT_FALSE(CM_RandomTerrainPathPoint(rt, 7, 0.5f, pos, dir));
    EXPECT_FALSE(CM_RandomTerrainPathPoint(rt, 30, 0.5f, pos, dir));
    EXPECT_TRUE(CM_RandomTerrainPathPoint(rt, 4, 0.5f, pos, dir));
    EXPECT_FLOAT_EQ(pos[2], 0.2f) << "the third value is the path's depth";
}

TEST_F(RandomTerrainTest, PathPointsFollowTheDrawOrder) {
    lcg_t ref{land->seed};
    ASSERT_TRUE(CM_RandomTerrainCreatePath(rt, 0, -1, false, 3, 0.2f, 0.5f, 0.8f, 0.5f, 0.02f, 0.06f, 0.3f, 0.05f, 1));
    const terrainPath_t *path = rt->paths[0];
    ASSERT_EQ(path->numPoints, 3);
    // Each draw has its own statement, which fixes the order: first width, width step, sideways
    // offset, width step, width step. Two draws in one call's arguments would have no fixed order.
    const float w0 = ref.range(0.02f, 0.06f);
    // A step of up to 0.1 is wider than the allowed range, so the clamp matters: 0.03 + 0.08 =
    // 0.11 becomes 0.06.
    const float w1 = std::clamp(w0 + ref.range(-0.1f, 0.1f), 0.02f, 0.06f);
    const float secondary = 0.5f + 0 + ref.range(-0.005f, 0.005f);  // 0.1 x deviation for the first point
    const float w2 = std::clamp(w1 + ref.range(-0.1f, 0.1f), 0.02f, 0.06f);
    // The value is dropped but the call has to stay; without it ref.seed would lag one draw behind
    // land->seed in the check below.
    ref.range(-0.1f, 0.1f);  // the last point's width step
    const float expected[3][3] = {{0.2f, 0.5f, w0}, {0.5f, secondary, w1}, {0.8f, 0.5f, w2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(path->points[i].x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(path->points[i].y, expected[i][1]) << i;
        EXPECT_FLOAT_EQ(path->points[i].width, expected[i][2]) << i;
        EXPECT_FLOAT_EQ(path->knots[i], float(i) / 2);
    }
    EXPECT_EQ(land->seed, ref.seed) << "no draw more or less";
    uint32_t sentinel;
    // The knot array holds one word more than numPoints, a marker after the last knot. It is
    // copied out as raw bits because it is not meant as a float.
    memcpy(&sentinel, &path->knots[3], 4);
    EXPECT_EQ(sentinel, 0x5368d4a5u);
    // 0.6 is the path's extent along x, 0.8 - 0.2. The step grows as the path gets shorter and is
    // infinite at zero length, which the carving test relies on.
    EXPECT_FLOAT_EQ(path->step, 1.0f / (16 * 0.6f));

    // A continued path starts with the last three points of the one it continues.
    ASSERT_TRUE(CM_RandomTerrainCreatePath(rt, 1, 0, false, 4, 0.8f, 0.5f, 0.9f, 0.9f, 0.02f, 0.06f, 0.3f, 0.05f, 1));
    ASSERT_EQ(rt->paths[1]->numPoints, 4 + 3);
    for (int i = 0; i < 3; ++i) {
        // The source has exactly three points, so both indices match. With a longer source the
        // copied points would start at its numPoints - 3.
        EXPECT_EQ(rt->paths[1]->points[i].x, path->points[i].x);
    }
}

TEST_F(RandomTerrainTest, InterpolationPassesThroughItsPointsAndReproducesCubics) {
    ASSERT_TRUE(CM_RandomTerrainCreatePath(rt, 0, -1, false, 9, 0.1f, 0.1f, 0.9f, 0.7f, 0.02f, 0.08f, 0.3f, 0.2f, 2));
    const terrainPath_t *made = rt->paths[0];
    for (int i = 0; i < made->numPoints; ++i) {
        float out[4];
        CM_InterpolateKnots(made, made->knots[i], out);
        EXPECT_NEAR(out[0], made->points[i].x, 1e-5) << i;
        EXPECT_NEAR(out[1], made->points[i].y, 1e-5) << i;
        EXPECT_NEAR(out[3], made->points[i].width, 1e-5) << i;
    }

    // Control points sampled from cubics come back as those cubics between
    // them, for long paths (blended spans) and short ones (one polynomial).
    auto cx = [](double u) { return 0.1 + 0.5 * u - 0.9 * u * u + 1.1 * u * u * u; };
    auto cy = [](double u) { return 0.7 - 0.3 * u + 0.2 * u * u * u; };
    for (int n : {2, 3, 4, 5, 8}) {
        terrainPath_t path{};
        std::vector<terrainPathPoint_t> points(static_cast<size_t>(n));
        // Keeps room for the extra word after the last knot, as in a created path; here it stays
        // 0.
        std::vector<float> knots(static_cast<size_t>(n) + 1);
        for (int i = 0; i < n; ++i) {
            knots[size_t(i)] = float(i) / float(n - 1);
            // Samples the cubics at the knot already rounded to float, so point and knot belong
            // together exactly. Depth is 0 and width a constant 0.25.
            points[size_t(i)] = {float(cx(knots[size_t(i)])), float(cy(knots[size_t(i)])), 0, 0.25f};
        }
        // The path borrows the vectors' storage, so both must outlive the interpolation calls
        // below.
        path.points = points.data();
        path.knots = knots.data();
        path.numPoints = n;
        for (float t = 0; t <= 1.0f; t += 0.037f) {
            float out[4];
            CM_InterpolateKnots(&path, t, out);
            // Four points are the fewest that determine a cubic. With two or three the curve has a
            // lower degree, so just its constant width is checked.
            if (n >= 4) {
                EXPECT_NEAR(out[0], cx(t), 2e-5) << n << " " << t;
                EXPECT_NEAR(out[1], cy(t), 2e-5) << n << " " << t;
            }
            EXPECT_NEAR(out[3], 0.25, 1e-5);
        }
        if (n == 2) {
            float out[4];
            CM_InterpolateKnots(&path, 0.5f, out);
            EXPECT_NEAR(out[0], (points[0].x + points[1].x) / 2, 1e-6) << "two points give a line";
        }
    }
}

TEST_F(RandomTerrainTest, GenerationIsRepeatableBoundedAndMirrored) {
    CM_TerrainSetSeed(land, 4242);
    CM_GenerateRandomTerrain(rt, false);
    const uint32_t first = Hash();
    int lo = 255, hi = 0;
    for (int32_t i = 0; i < rt->numPoints; ++i) {
        lo = std::min<int>(lo, rt->heights[i]);
        hi = std::max<int>(hi, rt->heights[i]);
    }
    // With noise from -1 to 1 the three octaves reach down to 220 - 20 - 15 - 5 = 180. Upwards
    // they could reach 260, which is clamped to 255.
    EXPECT_GE(lo, 180);
    EXPECT_LE(hi, 255);
    EXPECT_GT(hi, lo) << "the noise makes rolling ground";

    // The noise at a lattice point is the table value the permutations pick.
    const int32_t *perm = rt->noisePerm;
    for (int X : {0, 3, 300}) {
        // The lookup nests from the inside out as w, z, y, x, and each sum is wrapped with & 255.
        // X = 300 exercises that wrap.
        const float v = rt->noiseValues[perm[(X + perm[(2 + perm[(0 + perm[1 & 255]) & 255]) & 255]) & 255]];
        EXPECT_FLOAT_EQ(CM_TerrainNoise(rt, float(X), 2, 0, 1), v);
    }
    const float half = CM_TerrainNoise(rt, 3.5f, 2, 0, 1);
    EXPECT_FLOAT_EQ(half, (CM_TerrainNoise(rt, 3, 2, 0, 1) + CM_TerrainNoise(rt, 4, 2, 0, 1)) / 2);

    // Generation advances the seed, so it must be set again; otherwise the second run would
    // continue the sequence and give other ground.
    CM_TerrainSetSeed(land, 4242);
    CM_GenerateRandomTerrain(rt, false);
    EXPECT_EQ(Hash(), first) << "the same seed gives the same ground";
    CM_TerrainSetSeed(land, 4243);
    CM_GenerateRandomTerrain(rt, false);
    EXPECT_NE(Hash(), first);

    CM_TerrainSetSeed(land, 4242);
    ASSERT_TRUE(CM_RandomTerrainCreatePath(rt, 0, -1, false, 6, 0.1f, 0.1f, 0.9f, 0.8f, 0.03f, 0.05f, 0.1f, 0.1f, 2));
    CM_GenerateRandomTerrain(rt, true);
    const int32_t gx = rt->gridX, gy = rt->gridY;
    EXPECT_EQ(rt->heights[0], rt->heights[gx * gy - 1]);
    for (int32_t i = 0; i < gy; ++i) {
        for (int32_t j = 0; j < gx; ++j) {
            // Mirroring is a half turn about the middle: (0, 0) pairs with (64, 64), and (32, 32)
            // is its own partner.
            ASSERT_EQ(rt->heights[i * gx + j], rt->heights[(gy - 1 - i) * gx + (gx - 1 - j)]) << j << "," << i;
        }
    }
    // Ground without a path stays at 180 or above, so a height below 120 can come just from the
    // carved path.
    EXPECT_LT(*std::min_element(rt->heights, rt->heights + rt->numPoints), 120) << "the path is carved";
    CM_TerrainBuildPatches(land);  // the changed ground becomes brushes again
}

TEST_F(RandomTerrainTest, CarvingStampsDiscsInsideTheBorder) {
    auto lowered = [&] {
        int count = 0;
        for (int32_t i = 0; i < rt->numPoints; ++i) {
            count += rt->heights[i] < 255;
        }
        return count;
    };
    // Equal end points: an infinite step, so a single disc.
    ASSERT_TRUE(CM_RandomTerrainCreatePath(rt, 0, -1, false, 2, 0.5f, 0.5f, 0.5f, 0.5f, 0.05f, 0.05f, 0.0f, 0.1f, 1));
    EXPECT_TRUE(std::isinf(rt->paths[0]->step));
    memset(rt->heights, 255, size_t(rt->numPoints));
    CM_TerrainPathCarve(rt, rt->paths[0]);
    const int radius = int(65 * 0.05f);  // 3
    int disc = 0;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            disc += dx * dx + dy * dy <= radius * radius && dx * dx + dy * dy > 0;
        }
    }
    // The rim (distance = radius) stays at 255 with this falloff.
    int rim = 0;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            rim += dx * dx + dy * dy == radius * radius;
        }
    }
    // For radius 3 the loops count 28 points around the centre and 4 on the rim, so 28 + 1 - 4 =
    // 25 points are lowered.
    EXPECT_EQ(lowered(), disc + 1 - rim);
    EXPECT_EQ(rt->heights[32 * 65 + 32], 0) << "the centre is the channel floor";

    // A disc at the corner leaves the outer rows and columns alone.
    memset(rt->heights, 255, size_t(rt->numPoints));
    CM_TerrainPathStampCircle(rt, rt->paths[0], 0, 0, 10, 0);
    CM_TerrainPathStampCircle(rt, rt->paths[0], 64, 64, 10, 0);
    for (int32_t k = 0; k < 65; ++k) {
        // The protected border is two points wide on the low side and one on the high side, so
        // stamps may change indices 2 to 63.
        for (int32_t edge : {0, 1, 64}) {
            ASSERT_EQ(rt->heights[edge * 65 + k], 255) << "row " << edge;
            ASSERT_EQ(rt->heights[k * 65 + edge], 255) << "column " << edge;
        }
    }
    EXPECT_LT(rt->heights[2 * 65 + 2], 255);
    EXPECT_LT(rt->heights[63 * 65 + 63], 255);
}

TEST_F(RandomTerrainTest, FlatteningTakesTheMaskThenSmoothsTheInterior) {
    memset(rt->heights, 200, size_t(rt->numPoints));
    memset(land->flattenMask, 0x85, size_t(rt->numPoints));
    CM_ApplyTerrainFlattening(rt);
    for (int32_t i = 0; i < rt->numPoints; ++i) {
        // The mask 0x85 sets the height to its low seven bits, 5. Smoothing a level field changes
        // nothing: (2 * 5 + 8 * 5) / 10 = 5.
        ASSERT_EQ(rt->heights[i], 5);
    }
    memset(land->flattenMask, 0, size_t(rt->numPoints));
    memset(rt->heights, 10, size_t(rt->numPoints));
    rt->heights[10 * 65 + 10] = 110;
    rt->heights[0] = 250;
    CM_ApplyTerrainFlattening(rt);
    EXPECT_EQ(rt->heights[10 * 65 + 10], (2 * 110 + 8 * 10) / 10);
    // Gives 20, which shows that smoothing reads the heights from before the pass. Reading the
    // peak's new value of 30 would give (20 + 70 + 30) / 10 = 12.
    EXPECT_EQ(rt->heights[10 * 65 + 11], (2 * 10 + 7 * 10 + 110) / 10);
    EXPECT_EQ(rt->heights[0], 250) << "border points keep their heights";
    EXPECT_EQ(rt->heights[1 * 65 + 1], (2 * 10 + 7 * 10 + 250) / 10);
}

TEST(SeedWord, WordsEndOnAConsonantUnlessAnEndingFollowsAndHashAsLettersFromA) {
    EXPECT_EQ(RMG_HashSeedWord("a"), 0u);
    EXPECT_EQ(RMG_HashSeedWord("b"), 1u);
    EXPECT_EQ(RMG_HashSeedWord("ba"), 1u ^ 16u);
    const char *endings[] = {"ing", "ed", "ute", "ance", "ey", "ation", "ous", "ent", "ate", "ible", "age", "ity",
                             "ist", "ism", "ime", "ic", "ant", "etry", "ious", "ative", "er", "ize", "able", "itude"};
    const uint32_t saved = Util_RandomSeed();
    for (uint32_t seed = 1; seed < 200; ++seed) {
        // The multiplier is odd, so different loop values give different seeds, spread over 32
        // bits.
        Util_SetRandomSeed(seed * 2654435761u);
        char word[RMG_SEED_WORD_SIZE];
        const uint32_t h = RMG_MakeSeedWord(word);
        const std::string w = word;
        ASSERT_GE(w.size(), 2u);
        EXPECT_EQ(h, RMG_HashSeedWord(word));
        bool ending = false;
        for (const char *e : endings) {
            // The length test comes first because w.size() - strlen(e) would wrap for a word
            // shorter than the ending.
            ending = ending || (w.size() >= strlen(e) && w.compare(w.size() - strlen(e), std::string::npos, e) == 0);
        }
        if (!ending) {
            EXPECT_EQ(std::string("aeiou").find(w.back()), std::string::npos) << w;
        }
        Util_SetRandomSeed(seed * 2654435761u);
        char again[RMG_SEED_WORD_SIZE];
        RMG_MakeSeedWord(again);
        EXPECT_STREQ(again, word);
    }
    Util_SetRandomSeed(saved);
}

// The ground without paths, evaluated here from the generator's sequence:
// three offsets, then the value and permutation tables drawn in turn, then
// two octaves of four-dimensional value noise and the fine detail.
TEST_F(RandomTerrainTest, GenerationEqualsAnIndependentEvaluation) {
    CM_TerrainSetSeed(land, 99);
    CM_GenerateRandomTerrain(rt, false);

    lcg_t g{99};
    const float b = g.range(0, 2), d = g.range(0, 2), e = g.range(0, 2);
    float value[256];
    int perm[256];
    for (int i = 0; i < 256; ++i) {
        value[i] = g.range(-1, 1);
        // Scales a draw of 0 to 32767 down to 0 to 255, so 16384 gives 128. Values may repeat;
        // value and perm must be drawn alternately to match the sequence.
        perm[i] = int((256 * g.next()) >> 15);
    }
    EXPECT_EQ(land->seed, g.seed) << "no draw more or less";
    auto noise = [&](float x, float y, float z, float w) {
        const float p[4] = {x, y, z, w};
        int base[4];
        float f[4];
        for (int a = 0; a < 4; ++a) {
            base[a] = int(std::floor(p[a]));
            f[a] = p[a] - std::floor(p[a]);
        }
        auto at = [&](int dx, int dy, int dz, int dw) {
            const int pw = perm[(base[3] + dw) & 255];
            const int pz = perm[(base[2] + dz + pw) & 255];
            const int py = perm[(base[1] + dy + pz) & 255];
            return value[perm[(base[0] + dx + py) & 255]];
        };
        auto lerp = [](float a, float c, float t) { return a + t * (c - a); };
        float alongW[2];
        for (int dw = 0; dw < 2; ++dw) {
            float alongZ[2];
            for (int dz = 0; dz < 2; ++dz) {
                // Blends the 16 surrounding lattice points along x, then y, z and w. Heights are
                // compared exactly, so the order of these float operations counts.
                const float y0 = lerp(at(0, 0, dz, dw), at(1, 0, dz, dw), f[0]);
                const float y1 = lerp(at(0, 1, dz, dw), at(1, 1, dz, dw), f[0]);
                alongZ[dz] = lerp(y0, y1, f[1]);
            }
            alongW[dw] = lerp(alongZ[0], alongZ[1], f[2]);
        }
        return lerp(alongW[0], alongW[1], f[3]);
    };
    int mismatches = 0;
    for (int i = 0; i < rt->gridY; ++i) {
        for (int j = 0; j < rt->gridX; ++j) {
            // Each octave is cut to an integer before the next is added. Noise of -0.5 gives 210
            // here, and 0.5 in the next line then makes int(7.5 + 210) = 217.
            const int rolling = int(double(noise(float(j) * 0.25f, float(i) * 0.25f, 0, e)) * 20 + 220);
            int h = std::clamp(int(double(noise(float(j) * 0.5f, float(i) * 0.5f, 0, d)) * 15 + rolling), 0, 255);
            h = std::clamp(int(double(noise(float(j), float(i), 0, b)) * 5 + h), 0, 255);
            mismatches += rt->heights[i * rt->gridX + j] != h;
        }
    }
    EXPECT_EQ(mismatches, 0);
}
