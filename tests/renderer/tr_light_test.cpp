// Entity lighting: the light grid against a direct evaluation of its
// weighting, the dynamic lights, and the sample at a point.
#include "tests/renderer/scene_fixture.h"

#include <cmath>

namespace {

// A 3 x 3 x 2 grid of 64-unit cells at (-64, -64, 0); every point but the
// solid ones has two styles.
struct gridFixture_t {
    // Records of 30 bytes: four ambient colours from byte 0, four directed colours from byte 12,
    // four style numbers from byte 24, then two direction angles at 28 and 29.
    std::vector<uint8_t> points;
    // Maps a grid position, x + 3y + 9z, to a record number. Here position i uses record i, which
    // lets tests treat the two as the same.
    std::vector<uint16_t> index;
    lightGridView_t grid{};
    gridFixture_t() {
        const int count = 3 * 3 * 2;
        points.assign(size_t(count) * 30, 0);
        for (int i = 0; i < count; ++i) {
            uint8_t *p = &points[size_t(i) * 30];
            for (int c = 0; c < 3; ++c) {
                // Sums past 255 wrap in the cast: record 17, channel 2 gives 10 + 221 + 40 = 271,
                // stored as 15. The reference reads the same stored bytes, so this does not upset
                // the comparison.
                p[c] = uint8_t(10 + 13 * i + 20 * c);           // style slot 0 ambient
                p[3 + c] = uint8_t(5 * i + c);                  // style slot 1 ambient
                p[12 + c] = uint8_t(200 - 7 * i - 30 * c);      // slot 0 directed
                p[15 + c] = uint8_t(3 * i);                     // slot 1 directed
            }
            p[24] = 0;
            p[25] = 1;
            // 255 ends the style list, so slots 2 and 3 are unused. In byte 24 it marks the whole
            // point as solid.
            p[26] = 255;
            p[27] = 255;
            // Angles count 256 steps to a turn, so 64 is a quarter turn. The first tilts away from
            // +z and the second turns about z.
            p[28] = uint8_t(17 * i);  // a
            p[29] = uint8_t(40 + 9 * i);  // b
            index.push_back(uint16_t(i));
        }
        Util_VectorSet(grid.origin, -64, -64, 0);
        // Inverse cell sizes turn the sampler's division into a multiplication. The z step is 128
        // units, so z = 64 lies halfway between the two layers.
        Util_VectorSet(grid.inverseSize, 1.0f / 64, 1.0f / 64, 1.0f / 128);
        grid.bounds[0] = 3;
        grid.bounds[1] = 3;
        grid.bounds[2] = 2;
        Refresh();
    }
    // The view holds raw pointers into the vectors. Editing elements in place shows through, but
    // resizing either vector requires another call.
    void Refresh() {
        grid.points = points.data();
        grid.numPoints = int32_t(points.size() / 30);
        grid.index = index.data();
        grid.numIndexes = int32_t(index.size());
    }
};

// The grid's light at a point, written out from the weighting rule.
void ReferenceSample(const gridFixture_t &f, const float point[3], float ambient[3], float directed[3],
                     float direction[3]) {
    double amb[3] = {}, dir[3] = {}, sum[3] = {}, total = 0;
    int cell[3];
    double frac[3];
    for (int i = 0; i < 3; ++i) {
        const double v = (double(point[i]) - f.grid.origin[i]) * f.grid.inverseSize[i];
        const double c = std::floor(v);
        // The fraction is taken before the cell is clamped. For x = -500, v is -6.8125, so the
        // fraction is 0.1875 although the cell becomes 0.
        frac[i] = v - c;
        cell[i] = int(std::min(std::max(c, 0.0), double(f.grid.bounds[i] - 1)));
    }
    for (int dz = 0; dz < 2; ++dz) {
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                const double w = (dx ? frac[0] : 1 - frac[0]) * (dy ? frac[1] : 1 - frac[1]) *
                                 (dz ? frac[2] : 1 - frac[2]);
                // With the cell clamped to the last point, the +1 corner can run into the next
                // row: x = 3 in row 0 is position 3, the start of row 1. The strides 3 and 9 fit
                // this fixture's bounds.
                const long position = (cell[0] + dx) + (cell[1] + dy) * 3L + (cell[2] + dz) * 9L;
                // The grid has positions 0 to 17. A point beyond its far corner starts at 17, so
                // its other corners are dropped here.
                if (position >= long(f.index.size())) {
                    continue;
                }
                const uint8_t *p = &f.points[size_t(f.index[size_t(position)]) * 30];
                if (p[24] == 255) {
                    continue;
                }
                // Counts the weight of usable corners, so that the scale below can make up for
                // skipped ones.
                total += w;
                for (int s = 0; s < 4 && p[24 + s] != 255; ++s) {
                    uint8_t style[4];
                    memcpy(style, &tr.lightStyles[p[24 + s]], 4);
                    for (int c = 0; c < 3; ++c) {
                        // Dividing by 255 makes a full style leave the stored byte unchanged,
                        // while a style byte of 64 keeps about a quarter.
                        amb[c] += p[s * 3 + c] * style[c] * w / 255.0;
                        dir[c] += p[12 + s * 3 + c] * style[c] * w / 255.0;
                    }
                }
                const double a = p[28] * 2 * M_PI / 256, b = p[29] * 2 * M_PI / 256;
                sum[0] += w * cos(b) * sin(a);
                sum[1] += w * sin(b) * sin(a);
                sum[2] += w * cos(a);
            }
        }
    }
    // Missing weight is scaled back up: usable corners totalling 0.5 double the light. A total of
    // zero keeps scale 1, which avoids a division by zero and leaves black.
    const double scale = total > 0 && total < 0.99 ? 1 / total : 1;
    const double length = sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    for (int c = 0; c < 3; ++c) {
        ambient[c] = float(amb[c] * scale * 0.6);  // r_ambientScale
        directed[c] = float(dir[c] * scale);
        // The direction needs no scale because normalising removes it. A zero sum stays zero
        // instead of dividing by zero.
        direction[c] = length > 0 ? float(sum[c] / length) : 0;
    }
}

class LightTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so this one must
        // check before using the scene.
        if (HasFatalFailure()) {
            return;
        }
        for (uint32_t &style : tr.lightStyles) {
            style = 0xFFFFFFFFu;
        }
        // Style 1 has unequal channels, so mixing up styles or colour channels would change the
        // result.
        const uint8_t dim[4] = {128, 64, 255, 255};
        memcpy(&tr.lightStyles[1], dim, 4);
        BuildSineTable();
    }
    static void BuildSineTable() {
        for (int i = 0; i < FUNCTABLE_SIZE; ++i) {
            // A full turn spans 1023 steps, so entry 256 is the sine of about 90.09 degrees. The
            // reference calls sin and cos directly, so results can differ slightly.
            waveTables.sine[i] = float(sin(double(i) * 360.0 / 1023.0 * M_PI / 180.0));
        }
    }
};

TEST_F(LightTest, GridSamplesMatchTheWeightedCorners) {
    gridFixture_t f;
    // Record 4 sits at world (0, 0, 0). The first sample has all its weight there and comes out
    // black, while (10, 20, 30) loses about 0.444 and is scaled by about 1.8.
    f.points[4 * 30 + 24] = 255;  // one solid point: its corner weight is left out
    const float points[][3] = {
        {0, 0, 0},          // on a grid point
        {10, 20, 30},       // inside a cell
        {-40, 50, 100},     // in the last z layer: corners above are past the index array
        {-500, 20, 40},     // outside: the border cells, unclamped fractions
        {300, 300, 1000},
        {1, 1, 64},
    };
    for (const auto &point : points) {
        float ambient[3], directed[3], direction[3];
        float wantAmbient[3], wantDirected[3], wantDirection[3];
        R_SampleLightGridAt(f.grid, point, false, ambient, directed, direction);
        ReferenceSample(f, point, wantAmbient, wantDirected, wantDirection);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(ambient[c], wantAmbient[c], 0.05) << point[0] << " " << point[1] << " " << point[2];
            EXPECT_NEAR(directed[c], wantDirected[c], 0.05) << point[0] << " " << point[1] << " " << point[2];
            EXPECT_NEAR(direction[c], wantDirection[c], 0.02) << point[0] << " " << point[1] << " " << point[2];
        }
    }
}

TEST_F(LightTest, ASolidOrBrokenGridGivesBlackAndNoDirection) {
    gridFixture_t f;
    for (size_t i = 0; i < f.index.size(); ++i) {
        f.points[i * 30 + 24] = 255;
    }
    const float point[3] = {10, 10, 10};
    // Starting at 1 means the zeros checked below must have been written by the sampler.
    float ambient[3] = {1, 1, 1}, directed[3] = {1, 1, 1}, direction[3] = {1, 1, 1};
    R_SampleLightGridAt(f.grid, point, false, ambient, directed, direction);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(ambient[c], 0);
        EXPECT_EQ(directed[c], 0);
        EXPECT_EQ(direction[c], 0);
    }
    // Indexes past the grid's points (from a damaged map) are skipped, not read.
    gridFixture_t broken;
    for (uint16_t &i : broken.index) {
        // 60000 is far beyond the 18 records.
        i = 60000;
    }
    R_SampleLightGridAt(broken.grid, point, false, ambient, directed, direction);
    EXPECT_EQ(ambient[0], 0);
}

TEST_F(LightTest, FullbrightAndWhiteLightmapsGiveFullLightFromTheSun) {
    gridFixture_t f;
    const float point[3] = {10, 10, 10};
    float ambient[3], directed[3], direction[3], sun[3];
    R_WorldSunDirection(sun);
    R_SampleLightGridAt(f.grid, point, true, ambient, directed, direction);
    EXPECT_EQ(ambient[1], 255);
    EXPECT_EQ(directed[2], 255);
    EXPECT_FLOAT_EQ(direction[0], sun[0]);
    // The cvar must give the same full light with the white-lightmap argument off.
    Cvar_SetForced("r_fullbright", "1");
    R_SampleLightGridAt(f.grid, point, false, ambient, directed, direction);
    EXPECT_EQ(ambient[0], 255);
    EXPECT_FLOAT_EQ(direction[2], sun[2]);
}

TEST_F(LightTest, ADynamicLightCloserThanSixteenUnitsCountsAsSixteenAway) {
    // Without a world model the base light is a flat 150, which leaves the dynamic light's share
    // easy to separate.
    tr.scene.renderFlags = RDF_NOWORLDMODEL;
    dynamicLight_t lights[2] = {};
    tr.scene.dlights = lights;
    tr.scene.numDlights = 1;
    lights[0].radius = 10;
    Util_VectorSet(lights[0].colour, 1, 0.5f, 0);
    const float near[] = {4, 16, 32};
    float directedX[3];
    for (int i = 0; i < 3; ++i) {
        Util_VectorSet(lights[0].origin, near[i], 0, 0);
        // A fresh entity each time, since one already marked as calculated would keep its old
        // light.
        renderEntityState_t ent{};
        ent.e = Entity(RT_MODEL);
        R_LightEntity(&ent);
        directedX[i] = ent.directedLight[0];
        EXPECT_EQ(ent.lightingCalculated, 1);
        EXPECT_FLOAT_EQ(ent.ambientLight[0], 150);
        EXPECT_EQ(ent.ambientLightInt[0], 150);
        EXPECT_EQ(ent.ambientLightInt[3], 255);
    }
    // The light adds 16 * radius² / distance², with distance at least 16: radius 10 gives 6.25 at
    // 4 or 16 units and 1.5625 at 32.
    EXPECT_FLOAT_EQ(directedX[0], 150 + 16 * 100 / (16.0f * 16));
    EXPECT_FLOAT_EQ(directedX[1], directedX[0]);
    EXPECT_FLOAT_EQ(directedX[2], 150 + 16 * 100 / (32.0f * 32));

    // Computed once per frame: a second call changes nothing.
    renderEntityState_t ent{};
    ent.e = Entity(RT_MODEL);
    R_LightEntity(&ent);
    // If recomputed, this radius would add 15625 at 32 units, so a missing early return could not
    // go unnoticed.
    lights[0].radius = 1000;
    R_LightEntity(&ent);
    EXPECT_FLOAT_EQ(ent.directedLight[0], directedX[2]);
}

TEST_F(LightTest, MinimumLightAddsAmbientUpToTheIdentityLimitAndTheDirectionIsInEntitySpace) {
    tr.scene.renderFlags = RDF_NOWORLDMODEL;
    tr.scene.numDlights = 0;
    renderEntityState_t ent{};
    ent.e = Entity(RT_MODEL);
    ent.e.renderFlags = RF_MINLIGHT;
    // Axes turned a quarter about z: world x is the entity's -y.
    const float turned[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    memcpy(ent.e.axis, turned, sizeof(turned));
    R_LightEntity(&ent);
    // The flat 150 plus 32 for the minimum light.
    EXPECT_FLOAT_EQ(ent.ambientLight[0], 182);
    float sun[3];
    R_WorldSunDirection(sun);
    // Each component is the sun's dot product with one entity axis: axis 0 is (0, 1, 0), giving
    // sun y, and axis 1 is (-1, 0, 0), giving minus sun x.
    EXPECT_NEAR(ent.lightDir[0], sun[1], 1e-5);
    EXPECT_NEAR(ent.lightDir[1], -sun[0], 1e-5);
    EXPECT_NEAR(ent.lightDir[2], sun[2], 1e-5);

    tr.identityLight = 0.5f;  // one overbright bit: the limit is 127.5
    renderEntityState_t dim{};
    dim.e = Entity(RT_MODEL);
    dim.e.renderFlags = RF_MINLIGHT;
    R_LightEntity(&dim);
    // The base and the addition both halve with identityLight, 150 to 75 and 32 to 16, giving 91.
    EXPECT_FLOAT_EQ(dim.ambientLight[0], 75 + 16);
    // Restores the global for code that runs later.
    tr.identityLight = 1;
}

TEST_F(LightTest, SamplingAPointWithoutAWorldAnswersZeroAndWritesNothing) {
    const float point[3] = {0, 0, 0};
    // The sevens show whether any output was touched.
    float ambient[3] = {7, 7, 7}, directed[3] = {7, 7, 7}, direction[3] = {7, 7, 7};
    EXPECT_EQ(RE_SampleLightAtPoint(point, ambient, directed, direction), 0);
    EXPECT_EQ(ambient[0], 7);
    EXPECT_EQ(directed[1], 7);
    EXPECT_EQ(direction[2], 7);
}

TEST_F(LightTest, BrushModelsMarkTheLightsThatReachTheirBounds) {
    dynamicLight_t lights[3] = {};
    tr.scene.dlights = lights;
    tr.scene.numDlights = 3;
    Util_VectorSet(lights[0].origin, 115, 0, 0);  // 5 beyond +x with radius 5: touches
    lights[0].radius = 5;
    // Same place, but 15 - 4 = 11 stays outside the bound at 10.
    Util_VectorSet(lights[1].origin, 115, 0, 0);
    lights[1].radius = 4;
    // Relative to the model this is (0, 0, -12), and radius 2 just reaches the lower z bound at
    // -10.
    Util_VectorSet(lights[2].origin, 100, 0, -12);
    lights[2].radius = 2;
    renderEntityState_t ent{};
    ent.e = Entity(RT_MODEL);
    // R_DlightBitsForBounds takes the entity and its placement from trScene, so both must be set
    // before the call.
    trScene.currentEntity = &ent;
    trScene.orientation = entityOrientation_t{};
    Util_VectorSet(trScene.orientation.origin, 100, 0, 0);
    Util_AxesIdentity(trScene.orientation.axis);
    const float bounds[2][3] = {{-10, -10, -10}, {10, 10, 10}};
    // Bit n stands for light n, so lights 0 and 2 are set. Touching the bound exactly counts as
    // reaching it.
    EXPECT_EQ(R_DlightBitsForBounds(bounds, false), 0b101);
    EXPECT_EQ(ent.needDlights, 1);
    // The light's position is stored in model space: 115 - 100 = 15.
    EXPECT_FLOAT_EQ(lights[0].transformed[0], 15);
    EXPECT_EQ(R_DlightBitsForBounds(bounds, true), 0) << "random-mission maps";
    // The flag set by the earlier call must be cleared, not left over.
    EXPECT_EQ(ent.needDlights, 0);
}

}  // namespace
