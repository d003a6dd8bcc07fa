// The quick-sprite batcher and the surface sprites over the recording GL
// driver: the batcher's flush rules, fog and culling; sprite placement
// against a direct reference of the placement rules, the facing, area and
// fade tests, the zoom reference, the weather-effect density, the wind's
// reset and the per-frame counts.
#include "tests/renderer/tess_fixture.h"

#include "core/cvar.h"
#include "renderer/tess/tr_quicksprite.h"
#include "renderer/tess/tr_surfacesprites.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Draws quads through the sprite batcher directly and whole sprite stages through RB_SpriteStage,
// then reads back what reached the recording driver. A test adds a stage, fills the tesselator
// with one floor triangle and calls DrawAt, which sets the scene time and clears the recorder
// before drawing; Corners then turns the recorded arrays into points, four to a quad. Wind, zoom
// reference and counts live in an environment that outlasts a draw, so the order of times matters:
// a new time is a new frame, and an earlier one resets the gusts.
int lockCalls, unlockCalls;
// Has the signature of the lock entry point, so a test can install it there and count the calls;
// it locks nothing.
void CountLock(GLint, GLsizei) {
    ++lockCalls;
}
void CountUnlock() {
    ++unlockCalls;
}

class SpriteTest : public TessTest {
protected:
    void SetUp() override {
        TessTest::SetUp();
        Util_strncpyz(shader.name, "textures/test/grass", sizeof(shader.name));
        shader.sort = SS_OPAQUE;
        image.glTextureNumber = 7;
        // Cleared settings mean no wind and no weather, so a test switches on just the effect it
        // checks.
        backEnd.settings.sprites = spriteSettings_t{};
        backEnd.settings.sprites.windDampFactor = 0.1f;
        backEnd.settings.sprites.drawFog = 2;
        backEnd.view.fovX = 90;
        // Forgets the wind and zoom reference an earlier test may have left behind.
        RB_ResetSpriteEnvironment();
        Util_VectorSet(rbScene.viewOrigin, 16, 16, 40);
    }
    void TearDown() override {
        // The entry points are globals; left set, later tests would go on calling the counters.
        dglLockArraysEXT = nullptr;
        dglUnlockArraysEXT = nullptr;
        RB_ResetSpriteEnvironment();
        TessTest::TearDown();
    }
    // A vertical grass stage: blades of 4 x 8 every `density` units, fully
    // dense out to 1000 units.
    stageRecord_t *GrassStage(float density) { return SpriteStage(1, 4, 8, density); }
    // A sprite stage after the stage that draws the surface, fully dense out
    // to 1000 units.
    stageRecord_t *SpriteStage(uint32_t kind, float width, float height, float density) {
        AddStage();
        stageRecord_t *stage = AddStage();
        surfaceSpriteParams_t &ss = stage->surfaceSprite;
        ss.kind = kind;
        ss.width = width;
        ss.height = height;
        ss.density = density;
        ss.fadeDist = 1000;
        ss.fadeMax = 2000;
        return stage;
    }
    // The floor triangle (0,0,0) (64,0,0) (0,64,0), normals up, grey 200.
    void Floor(float size = 64, float normalZ = 1) {
        Start();
        const int a = AddVertex(0, 0, 0), b = AddVertex(size, 0, 0), c = AddVertex(0, size, 0);
        // The normal's z is stored as given, without normalising, so a test can pick the slope or
        // turn the floor into a ceiling.
        for (int v : {a, b, c}) {
            tess.normal[v][2] = normalZ;
            tess.vertexColors[v][0] = tess.vertexColors[v][1] = tess.vertexColors[v][2] = 200;
            tess.vertexColors[v][3] = 255;
        }
        AddTriangle(a, b, c);
    }
    // The quads drawn since the last reset: four corners each.
    static std::vector<std::array<float, 3>> Corners() {
        std::vector<std::array<float, 3>> out;
        // A stage with more than 250 quads arrives as several draws, so they are joined in order
        // and a quad keeps its place in the sequence.
        for (const auto &d : recordingGl.drawnArrays) {
            for (size_t i = 0; i + 2 < d.xyz.size(); i += 3) {
                out.push_back({d.xyz[i], d.xyz[i + 1], d.xyz[i + 2]});
            }
        }
        return out;
    }
    // RB_SpriteStage leaves the surface's own stage undrawn, so four recorded corners are one
    // sprite.
    static int Quads() { return int(Corners().size() / 4); }
    int DrawAt(stageRecord_t *stage, int32_t time) {
        backEnd.scene.time = time;
        // The reset discards the previous draw, so a test comparing two frames must copy Corners()
        // before it calls DrawAt again.
        recordingGl.reset();
        RB_SpriteStage(stage);
        return Quads();
    }
};

// [SECTION] batcher

TEST_F(SpriteTest, TheBatcherFlushesBeforeThe251stQuadAndAtEnd) {
    stageRecord_t *stage = AddStage();
    recordingGl.reset();
    spriteBatch.Begin(&stage->bundle[0], 0x65, 0);
    const uint8_t colour[4] = {10, 20, 30, 40};
    for (int n = 0; n < 250; ++n) {
        // The quad's number is its x, which lets the checks below tell which quad a recorded
        // vertex came from.
        const float x = float(n);
        const float corners[4][4] = {{x, 0, 0, 0}, {x, 1, 0, 0}, {x, 1, 1, 0}, {x, 0, 1, 0}};
        spriteBatch.AddQuad(corners, colour);
    }
    // A full buffer is not flushed by the quad that fills it, but by the next one that finds no
    // room.
    EXPECT_TRUE(recordingGl.drawnArrays.empty()) << "250 quads fit the buffer";
    EXPECT_EQ(spriteBatch.VertexCount(), 1000);
    const float last[4][4] = {{500, 0, 0, 0}, {500, 1, 0, 0}, {500, 1, 1, 0}, {500, 0, 1, 0}};
    spriteBatch.AddQuad(last, colour);
    ASSERT_EQ(recordingGl.drawnArrays.size(), 1u) << "the 251st flushed first";
    const auto &first = recordingGl.drawnArrays[0];
    EXPECT_EQ(first.mode, unsigned(GL_QUADS));
    EXPECT_EQ(first.count, 1000);
    // Vertex 999 is the last corner of quad 249, and vertex 2 is the third corner of quad 0, whose
    // y is 1: the order of quads and corners is kept.
    EXPECT_FLOAT_EQ(first.xyz[3 * 999], 249.0f);
    EXPECT_FLOAT_EQ(first.xyz[3 * 2 + 1], 1.0f);
    EXPECT_EQ(first.rgba[3], 40);
    EXPECT_EQ(spriteBatch.VertexCount(), 4);
    // Vertices are counted when flushed, not when added: the 4 now waiting are not in the total
    // yet.
    EXPECT_EQ(backEnd.pc.vertexes, 1000);
    spriteBatch.End();
    ASSERT_EQ(recordingGl.drawnArrays.size(), 2u);
    EXPECT_EQ(recordingGl.drawnArrays[1].count, 4);
    EXPECT_FLOAT_EQ(recordingGl.drawnArrays[1].xyz[0], 500.0f);
}

TEST_F(SpriteTest, TheBatcherRestoresCullingOnlyWhenItWasOnAndFogsOnlyWithAColour) {
    stageRecord_t *stage = AddStage();
    worldFog_t fogs[2]{};
    // The surface's fog number is 1, so the fog in use is the second entry of the array.
    fogs[1].depthForOpaque = 500;
    fogs[1].colour[0] = 1;
    rbScene.fogs = fogs;
    rbScene.numFogs = 1;
    tess.fogNum = 1;
    // The last case has a fog colour and locking but no quad, which shows that both belong to the
    // flush and not to Begin or End.
    const struct {
        bool cullingOn;
        int32_t fogColour;
        bool quad;
        bool locks;
    } cases[] = {{true, 0, false, false}, {false, 0, true, false}, {true, 0x112233ff, true, true},
                 {false, 0x112233ff, false, true}};
    for (const auto &c : cases) {
        dglLockArraysEXT = c.locks ? CountLock : nullptr;
        dglUnlockArraysEXT = c.locks ? CountUnlock : nullptr;
        lockCalls = unlockCalls = 0;
        recordingGl.reset();
        // Sets the driver's state as Begin finds it; End has to bring back this value, not simply
        // turn culling on.
        recordingGl.cullFace = c.cullingOn;
        spriteBatch.Begin(&stage->bundle[0], 0x65, c.fogColour);
        EXPECT_FALSE(recordingGl.cullFace) << "culling is off while the group fills";
        if (c.quad) {
            const float corners[4][4] = {};
            const uint8_t colour[4] = {1, 2, 3, 4};
            spriteBatch.AddQuad(corners, colour);
        }
        spriteBatch.End();
        SCOPED_TRACE(testing::Message() << "culling " << c.cullingOn << " fog " << c.fogColour);
        EXPECT_EQ(recordingGl.cullFace, c.cullingOn);
        EXPECT_EQ(recordingGl.count("glColor4ub"), 1) << "End resets the colour even with nothing drawn";
        EXPECT_EQ(recordingGl.count("glDrawArrays"), c.quad ? 1 : 0);
        const bool fogged = std::count(recordingGl.stateFlags.begin(), recordingGl.stateFlags.end(),
                                       unsigned(GL_FOG)) > 0;
        EXPECT_EQ(fogged, c.quad && c.fogColour != 0) << "GL fog only for a fog colour and a flush";
        EXPECT_EQ(lockCalls, c.locks && c.quad ? 1 : 0) << "locked arrays where the driver has them";
        EXPECT_EQ(unlockCalls, lockCalls);
    }
}

// [SECTION] placement

// The placement rules of vertical blades with no wind, skew or variance, on
// one triangle fully inside the fade distance: candidates on a grid of
// `step` in u and v, each moved by two jitters, the seed advancing by the
// stride, the blade turned by one of four right vectors in turn.
struct referenceBlade_t {
    // Corner 0 is one foot, 1 the top above it, 2 the other top and 3 the other foot, in the order
    // the batcher receives them.
    float corners[4][3];
};

// Works the blades out separately from the stage code, sharing just the jitter and the vector
// helpers with it. The result is in drawing order, so it can be compared blade by blade.
std::vector<referenceBlade_t> ReferenceBlades(const float p[3][3], float density, float width, float height,
                                              const float right[3]) {
    std::vector<referenceBlade_t> out;
    // The cross product gives twice the triangle's area: 4096 for the floor with sides of 64. At 1
    // or less nothing grows.
    const float area = fabsf((p[2][0] - p[0][0]) * (p[1][1] - p[0][1]) - (p[2][1] - p[0][1]) * (p[1][0] - p[0][0]));
    if (area <= 1) {
        return out;
    }
    // The seed comes from the corners alone, so a triangle repeats its blades in each frame. The
    // floor gives 0 + 0 + 64 + 0 + 0 + 64 = 128.
    uint8_t seed = uint8_t(int(p[0][0] + p[0][1] + p[1][0] + p[1][1] + p[2][0] + p[2][1]) & 255);
    // Setting the low two bits keeps the stride odd and at least 3, so the seed cannot stand
    // still. The floor's sum is 0, which gives 3.
    const uint8_t k = uint8_t((int(p[0][0] + p[1][1] + p[2][0]) & 255) | 3);
    // Divides the density by the root of the doubled area: a density of 8 on the floor is about 8
    // / 64 = 0.125, or 8 units along a side.
    const float step = density * Util_ApproxInvSqrt(area);
    const float up[3] = {0, 0, 1};
    float side[3];
    Util_VectorCross(right, up, side);
    // Cosine and sine pairs that turn the blade by about 7, -20, 20 and -7 degrees, so neighbours
    // are not parallel.
    const float turns[4][2] = {{0.993f, 0.115f}, {0.94f, -0.34f}, {0.94f, 0.34f}, {0.993f, -0.115f}};
    int rotation = 0;
    for (float u = 0; u < 1; u += step) {
        for (float v = 0; v < 1 - u; v += step) {
            const uint8_t s = seed;
            const int turn = rotation;
            // The turn moves on before the candidate is tested, so a rejected one uses up a turn
            // as well.
            rotation = (rotation + 1) & 3;
            const float uu = step * RB_SpriteJitter(s) + u, vv = step * RB_SpriteJitter(uint8_t(s + k)) + v;
            if (uu > 1 || vv > 1 - uu) {
                // A rejected candidate has used two jitters and a kept one three. From seed 128
                // with stride 3 the next seed is 134 or 137, so one wrong decision here would
                // shift the blades after it.
                seed = uint8_t(s + 2 * k);
                continue;
            }
            seed = uint8_t(s + 3 * k);
            // The three weights add up to 1, which with the test above keeps the foot inside the
            // triangle.
            const float w = 1 - uu - vv;
            // A third jitter decides whether the width is negative, which swaps the blade's left
            // and right corners.
            const float W = RB_SpriteJitter(uint8_t(s + 3 * k + 1)) > 0.5f ? -width : width;
            float P[3], T[3], R[3];
            for (int i = 0; i < 3; ++i) {
                P[i] = uu * p[0][i] + vv * p[1][i] + w * p[2][i];
                R[i] = (right[i] * turns[turn][0] + side[i] * turns[turn][1]) * W / 2;
            }
            Util_VectorSet(T, P[0], P[1], P[2] + height);
            referenceBlade_t blade;
            for (int i = 0; i < 3; ++i) {
                blade.corners[0][i] = P[i] + R[i];
                blade.corners[1][i] = T[i] + R[i];
                // The second top corner is also moved sideways by a fifth of the width, 0.8 for a
                // width of 4, so the blade is not a plain rectangle.
                blade.corners[2][i] = T[i] - R[i] + (i < 2 ? side[i] * W * 0.2f : 0);
                blade.corners[3][i] = P[i] - R[i];
            }
            out.push_back(blade);
        }
    }
    return out;
}

TEST_F(SpriteTest, BladesStandWhereThePlacementRulesPutThem) {
    for (float density : {8.0f, 16.0f, 24.0f}) {
        SCOPED_TRACE(density);
        // AddStage appends, so without this the stages of the previous density would still be in
        // the shader.
        stages.clear();
        shader.stageCount = 0;
        stageRecord_t *stage = GrassStage(density);
        Floor();
        // Must list the corners in the order Floor() adds them, as seed, stride and weights depend
        // on it.
        const float triangle[3][3] = {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}};
        const std::vector<referenceBlade_t> expected =
            ReferenceBlades(triangle, density, 4, 8, rbScene.viewAxis[1]);
        ASSERT_FALSE(expected.empty());
        DrawAt(stage, 100);
        const auto corners = Corners();
        ASSERT_EQ(corners.size(), expected.size() * 4);
        for (size_t n = 0; n < expected.size(); ++n) {
            for (int c = 0; c < 4; ++c) {
                for (int i = 0; i < 3; ++i) {
                    EXPECT_NEAR(corners[n * 4 + size_t(c)][size_t(i)], expected[n].corners[c][i], 1e-3f)
                        << "blade " << n << " corner " << c << " axis " << i;
                }
            }
        }
        // Every blade's foot lies in the triangle and its colour is the
        // vertex grey (200 x 0.99764705, truncated) with alpha 254.
        for (size_t n = 0; n < expected.size(); ++n) {
            // Corners 0 and 3 lie half a width to either side of the foot, so their mean is the
            // foot itself. The sum of x and y is at most 64 on the triangle's long side.
            const float fx = (corners[n * 4][0] + corners[n * 4 + 3][0]) / 2;
            const float fy = (corners[n * 4][1] + corners[n * 4 + 3][1]) / 2;
            EXPECT_GE(fx, -0.01f);
            EXPECT_GE(fy, -0.01f);
            EXPECT_LE(fx + fy, 64.01f);
        }
        const auto &rgba = recordingGl.drawnArrays[0].rgba;
        EXPECT_EQ(rgba[0], 199);
        EXPECT_EQ(rgba[3], 254);
        // The same triangle grows the same blades in the next frame.
        const auto before = Corners();
        DrawAt(stage, 150);
        EXPECT_EQ(Corners(), before);
    }
}

TEST_F(SpriteTest, FacingAreaAndDistanceDecideWhetherATriangleGrowsSprites) {
    const struct {
        const char *what;
        float size;
        float normalZ;
        uint32_t facing;
        float viewDistance;  // along x from the triangle
        bool grows;
    } cases[] = {
        {"a floor", 64, 1, 0, 0, true},
        {"a steep slope", 64, 0.4f, 0, 0, false},
        {"a ceiling for standing blades", 64, -1, 0, 0, false},
        {"a ceiling for hanging blades", 64, -1, 1, 0, true},
        {"a ceiling for any facing", 64, -1, 3, 0, true},
        {"a floor for hanging blades", 64, 1, 1, 0, false},
        {"a doubled area of 1", 1, 1, 0, 0, false},
        {"a floor past the fade maximum", 64, 1, 0, 2100, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        stages.clear();
        shader.stageCount = 0;
        // The small triangle gets a finer density, so that its area and not a step wider than the
        // triangle keeps it bare.
        stageRecord_t *stage = GrassStage(c.size < 2 ? 0.5f : 16);
        stage->surfaceSprite.facing = c.facing;
        Floor(c.size, c.normalZ);
        // The nearest corner is the origin, so 2100 puts the whole triangle past the fade maximum
        // of 2000.
        Util_VectorSet(rbScene.viewOrigin, -c.viewDistance, 0, 0);
        // The cases share one time, so each needs a fresh environment to count as a first frame.
        RB_ResetSpriteEnvironment();
        EXPECT_EQ(DrawAt(stage, 100) > 0, c.grows);
        if (c.grows && c.facing) {
            EXPECT_LT(Corners()[1][2], Corners()[0][2]) << "hanging blades reach down";
        }
    }
}

TEST_F(SpriteTest, BladesThinOutBetweenTheFadeDistanceAndTheMaximum) {
    // Blades 2 units apart on an area of 2048 give roughly 500 candidates, enough to see the
    // thinning and to fill more than one batch.
    stageRecord_t *stage = GrassStage(2);
    stage->surfaceSprite.fadeDist = 100;
    stage->surfaceSprite.fadeMax = 600;
    Floor();
    std::vector<int> counts;
    // At 530 the farthest corner is about 594 away, just short of the maximum of 600; at 700 even
    // the nearest is past it.
    for (float distance : {0.0f, 300.0f, 480.0f, 530.0f, 700.0f}) {
        Util_VectorSet(rbScene.viewOrigin, -distance, 16, 0);
        RB_ResetSpriteEnvironment();
        counts.push_back(DrawAt(stage, 100));
    }
    EXPECT_GT(counts[0], 300) << "fully dense inside the fade distance";
    for (size_t i = 1; i < counts.size(); ++i) {
        EXPECT_LE(counts[i], counts[i - 1]) << "fewer with every step away";
    }
    EXPECT_GT(counts[3], 0);
    EXPECT_LT(counts[3], counts[0]) << "thinned, not cut off";
    EXPECT_EQ(counts[4], 0) << "none beyond the maximum";
}

TEST_F(SpriteTest, ZoomingInScalesTheFadeFromTheFirstReasonableFieldOfView) {
    stageRecord_t *stage = GrassStage(16);
    stage->surfaceSprite.fadeDist = 100;
    stage->surfaceSprite.fadeMax = 300;
    Floor();
    Util_VectorSet(rbScene.viewOrigin, -450, 16, 0);
    // The viewer is 450 from the nearest corner, beyond the unscaled maximum of 300, so blades can
    // appear only once a zoom stretches the fade.
    backEnd.view.fovX = 30;  // too narrow to be the reference
    EXPECT_EQ(DrawAt(stage, 100), 0);
    EXPECT_FALSE(RB_SpriteEnvironment().fovInitialised);
    backEnd.view.fovX = 90;
    EXPECT_EQ(DrawAt(stage, 200), 0);
    EXPECT_TRUE(RB_SpriteEnvironment().fovInitialised);
    // Against the reference of 90 degrees the zoom is tan 45 / tan 22.5, about 2.41, which moves
    // the maximum from 300 to about 724, past the viewer's distance.
    backEnd.view.fovX = 45;
    EXPECT_GT(DrawAt(stage, 300), 0) << "the fade distances grew by the zoom";
    EXPECT_NEAR(RB_SpriteEnvironment().zoomScale, 1.0f / tanf(22.5f * float(M_PI) / 180.0f), 1e-3f);
}

TEST_F(SpriteTest, WeatherEffectsFollowTheWeatherAmount) {
    stageRecord_t *stage = SpriteStage(4, 4, 4, 8);
    surfaceSpriteParams_t &ss = stage->surfaceSprite;
    ss.fxDuration = 1000;
    // Equal start and end alpha stop the effects from fading over their life, which leaves the
    // weather amount to decide the count.
    ss.fxAlphaStart = 1;
    ss.fxAlphaEnd = 1;
    Floor();
    std::vector<int> counts;
    for (float amount : {0.005f, 0.3f, 1.0f}) {
        backEnd.settings.sprites.surfaceWeather = amount;
        // The time rises with the amount, so each draw is a new frame and the clock never runs
        // back.
        counts.push_back(DrawAt(stage, 100 + int(amount * 1000)));
    }
    EXPECT_EQ(counts[0], 0) << "nothing below 0.01";
    EXPECT_GT(counts[1], 0);
    EXPECT_GT(counts[2], counts[1]) << "denser as the weather rises";
}

TEST_F(SpriteTest, AdditiveStagesDrawWithoutFogAndFoldTheirAlphaIntoTheGrey) {
    stageRecord_t *stage = GrassStage(16);
    worldFog_t fogs[2]{};
    fogs[1].depthForOpaque = 500;
    // Both passes have a fog colour at hand, so the missing fog in the second is due to the
    // stage's state bits.
    fogs[1].colourInt = 0xff102030u;
    rbScene.fogs = fogs;
    rbScene.numFogs = 1;
    shader.fogPassMode = 1;
    for (uint32_t bits : {0x65u, 0x22u}) {
        stage->stateBits = bits;
        Floor();
        // Set after Floor(), which starts the batch this number belongs to.
        tess.fogNum = 1;
        DrawAt(stage, int(bits));
        const bool fogged =
            std::count(recordingGl.stateFlags.begin(), recordingGl.stateFlags.end(), unsigned(GL_FOG)) > 0;
        ASSERT_FALSE(recordingGl.drawnArrays.empty());
        const auto &rgba = recordingGl.drawnArrays[0].rgba;
        if (bits == 0x22) {
            EXPECT_FALSE(fogged);
            EXPECT_EQ(rgba[0], 227) << "1 x (199.5 x 0.5 + 127.4), truncated";
            EXPECT_EQ(rgba[3], 254);
        } else {
            EXPECT_TRUE(fogged);
            EXPECT_EQ(rgba[0], 199);
        }
    }
}

TEST_F(SpriteTest, GustsStartWithWindAndARewoundClockResetsThem) {
    stageRecord_t *stage = GrassStage(16);
    stage->surfaceSprite.wind = 1;
    backEnd.settings.sprites.windSpeed = 20;
    backEnd.settings.sprites.windGust = 2;
    Floor();
    // The comma operator draws first and then copies the corners, as DrawAt itself returns just a
    // count.
    const auto still = (DrawAt(stage, 1000), Corners());
    EXPECT_GT(RB_SpriteEnvironment().gustStrength, 0.7f) << "a gust starts at once";
    DrawAt(stage, 3000);
    EXPECT_NE(Corners(), still) << "the wind bends the blades";
    EXPECT_GT(RB_SpriteEnvironment().windSpeed, 0);
    // 500 is earlier than the last frame at 3000, which the sprite code takes as a restarted
    // clock.
    DrawAt(stage, 500);
    const spriteEnvironmentView_t rewound = RB_SpriteEnvironment();
    EXPECT_GT(rewound.gustStrength, 0.7f) << "the reset clears the gust, and the next one starts at once";
    EXPECT_EQ(rewound.nextGustTime, 0);
    EXPECT_FLOAT_EQ(rewound.gustInterval, 2);
}

TEST_F(SpriteTest, TheCountsArePrintedOncePerFrameAboveOne) {
    stageRecord_t *stage = GrassStage(16);
    Floor();
    backEnd.settings.sprites.surfaceSprites = 2;
    // Counts add up over a frame and are printed by the first draw of the next one. The two draws
    // at 100 therefore show up at 200 as twice the quads on 2 surfaces, without the quads of the
    // draw at 200.
    const int drawn = DrawAt(stage, 100);
    DrawAt(stage, 100);  // the same frame: no print
    // Discards earlier output, so that the text below can come from the last draw alone.
    Printed();
    DrawAt(stage, 200);
    EXPECT_EQ(Printed(), "Surfacesprites Drawn: " + std::to_string(2 * drawn) + ", on 2 surfaces\n");
}

TEST_F(SpriteTest, OrientedCardsFaceTheViewAndFlatOnesLieAboveTheSurface) {
    stageRecord_t *stage = SpriteStage(2, 4, 8, 16);
    surfaceSpriteParams_t &ss = stage->surfaceSprite;
    for (uint32_t facing : {0u, 1u}) {
        SCOPED_TRACE(facing);
        ss.facing = facing;
        Floor();
        ASSERT_GT(DrawAt(stage, 100 + int(facing)), 0);
        const auto c = Corners();
        for (size_t q = 0; q + 3 < c.size(); q += 4) {
            // The feet are corners 0 and 3, and the view's second axis runs along y, so their
            // distance in y is the card's width.
            const float width = fabsf(c[q][1] - c[q + 3][1]);
            if (facing == 0) {
                // Upright along the view's up axis, as wide as the sprite
                // along its second axis, bottom on the floor.
                EXPECT_FLOAT_EQ(c[q][2], 0);
                EXPECT_FLOAT_EQ(c[q + 1][2], 8);
                EXPECT_FLOAT_EQ(c[q + 2][2], 8);
                EXPECT_NEAR(width, 4, 1e-4f);
                EXPECT_FLOAT_EQ(c[q][0], c[q + 1][0]);
            } else {
                // A square of side 4 one unit above the floor.
                for (int k = 0; k < 4; ++k) {
                    EXPECT_FLOAT_EQ(c[q + size_t(k)][2], 1);
                }
                // Corners 0 and 2 are diagonal, so they differ by the full side on both axes. The
                // side is the sprite's width; its height of 8 plays no part.
                EXPECT_NEAR(fabsf(c[q][0] - c[q + 2][0]), 4, 1e-4f);
                EXPECT_NEAR(fabsf(c[q][1] - c[q + 2][1]), 4, 1e-4f);
            }
        }
    }
}

TEST_F(SpriteTest, EffectPuffsGrowOverTheirLife) {
    stageRecord_t *stage = SpriteStage(3, 4, 4, 64);
    surfaceSpriteParams_t &ss = stage->surfaceSprite;
    ss.fxDuration = 1000;
    ss.fxAlphaStart = 1;
    ss.fxAlphaEnd = 1;
    ss.fxGrowWidth = 1;
    ss.fxGrowHeight = 1;
    Floor();
    // The life of a candidate is (jitter x 10000 + time) / duration past its
    // cycle: its puff's height is 4 x (1 + life), whatever its place.
    for (int32_t time : {0, 250, 500, 900}) {
        SCOPED_TRACE(time);
        DrawAt(stage, time);
        const auto c = Corners();
        for (size_t q = 0; q + 3 < c.size(); q += 4) {
            // Top minus foot. With a growth of 1 the height runs from 4 at the start of a life to
            // 8 at its end, the two bounds below.
            const float height = c[q + 1][2] - c[q][2];
            EXPECT_GE(height, 4 - 1e-3f);
            EXPECT_LE(height, 8 + 1e-3f);
        }
        ASSERT_FALSE(c.empty());
    }
    // Two frames a quarter of the duration apart: every puff that stays in
    // its cycle grew by a quarter of its size.
    DrawAt(stage, 100);
    const auto early = Corners();
    // One millisecond is a thousandth of the life and adds 0.004 to a puff's height, little but
    // enough for the exact comparison to differ.
    DrawAt(stage, 101);
    const auto later = Corners();
    ASSERT_EQ(early.size(), later.size());
    EXPECT_NE(early, later) << "a millisecond later the puffs are a little larger";
}

TEST_F(SpriteTest, APointWindPushesBladesAwayFromIt) {
    stageRecord_t *stage = GrassStage(16);
    stage->surfaceSprite.wind = 1;
    Floor();
    // Drawn before the point wind is set, as the shape to compare with.
    DrawAt(stage, 100);
    const auto calm = Corners();
    backEnd.settings.sprites.windPointForce = 1;
    // From (-100, 0) the floor lies towards +x, so that is the way the blades should lean.
    backEnd.settings.sprites.windPointX = -100;
    backEnd.settings.sprites.windPointY = 0;
    DrawAt(stage, 10000);  // long enough for the force to build up
    EXPECT_TRUE(RB_SpriteEnvironment().pointWindOn);
    const auto pushed = Corners();
    // Wind bends blades but does not move or drop them, so equal indexes are the same blade in
    // both frames.
    ASSERT_EQ(calm.size(), pushed.size());
    for (size_t q = 0; q + 3 < pushed.size(); q += 4) {
        // The top corner moved along +x, away from the point, and down.
        EXPECT_GT(pushed[q + 1][0], calm[q + 1][0]);
        EXPECT_LT(pushed[q + 1][2], calm[q + 1][2]);
        EXPECT_FLOAT_EQ(pushed[q][2], 0) << "the foot stays";
    }
}

}  // namespace
