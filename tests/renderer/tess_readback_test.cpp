// Batches drawn through the tesselator on the real driver and read back
// (the suite runs these under Xvfb with Mesa's software rasteriser; they
// skip without a display): a scrolling stage moves, an additive stage adds,
// and the fog pass darkens with distance.
#include "tests/renderer/renderer_fixture.h"
#include "tests/renderer/tess_fixture.h"

#include "core/mathlib.h"
#include "renderer/image/tr_image.h"
#include "renderer/shader/tr_shade_calc.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tess/tr_tess_inputs.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

struct pixel_t {
    int r, g, b;
};

class TessReadbackTest : public WindowedRendererTest {
protected:
    void SetUp() override {
        WindowedRendererTest::SetUp();
        if (Stopped()) {
            return;
        }
        Cvar_SetForced("r_smp", "0");
        re->StartRegistration(&out);
        R_CopyBackEndSettings();
        rbScene = tessSceneInputs_t{};
        rbScene.currentEntity = &rbScene.worldEntity;
        rbScene.globalFog = -1;
        Util_AxesIdentity(rbScene.viewAxis);
        Util_AxesIdentity(rbScene.orientation.axis);
        for (int i = 0; i < 4; ++i) {
            rbScene.orientation.modelMatrix[i * 5] = 1;
        }
        backEnd.projection2D = false;
        dgl.glDrawBuffer(GL_BACK);
        dgl.glReadBuffer(GL_BACK);
    }
    void TearDown() override {
        rbScene = tessSceneInputs_t{};
        tess.shader = nullptr;
        WindowedRendererTest::TearDown();
    }
    // Pixel coordinates, y down, depth test off.
    void Begin2D() {
        RB_Enter2DMode();
        dgl.glClearColor(0, 0, 0, 1);
        dgl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // Eye space: looking down -z, 90 degrees across the 640 pixels.
    void Begin3D() {
        backEnd.projection2D = false;
        dgl.glViewport(0, 0, out.videoWidth, out.videoHeight);
        dgl.glScissor(0, 0, out.videoWidth, out.videoHeight);
        dgl.glMatrixMode(GL_PROJECTION);
        dgl.glLoadIdentity();
        dgl.glFrustum(-4, 4, -3, 3, 4, 8192);
        dgl.glMatrixMode(GL_MODELVIEW);
        dgl.glLoadIdentity();
        GL_State(GLS_DEPTHMASK_TRUE);
        GL_SetCullMode(CT_TWO_SIDED);
        dgl.glClearColor(0, 0, 0, 1);
        dgl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    stageRecord_t *AddStage(textureImage_t *image, int32_t rgbGen, uint32_t stateBits) {
        shader.cullMode = CT_TWO_SIDED;
        return AddTestStage(shader, stages, image, rgbGen, AGEN_IDENTITY, stateBits);
    }
    // A quad of the batch: (x, y) its top left corner in pixels, 2D only.
    static void Quad(float x, float y, float w, float h, float s1 = 0, float t1 = 0, float s2 = 1, float t2 = 1) {
        const float origin[3] = {x + w / 2, y + h / 2, 0};
        const float left[3] = {-w / 2, 0, 0};
        const float up[3] = {0, -h / 2, 0};
        static const uint8_t white[4] = {255, 255, 255, 255};
        RB_AddQuadWithTexCoords(origin, left, up, white, s1, t1, s2, t2);
    }
    std::vector<uint8_t> ReadFrame() { return ReadWindow(GL_BACK); }
    pixel_t At(const std::vector<uint8_t> &pixels, int x, int y) const {
        const size_t i = (size_t(out.videoHeight - 1 - y) * out.videoWidth + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
    // The brightness-weighted mean column of a row between x0 and x1.
    double Centroid(const std::vector<uint8_t> &pixels, int y, int x0, int x1) const {
        double sum = 0, weight = 0;
        for (int x = x0; x < x1; ++x) {
            const double v = At(pixels, x, y).r;
            sum += v * x;
            weight += v;
        }
        return weight ? sum / weight : -1;
    }
    renderShader_t shader{};
    std::vector<std::unique_ptr<stageRecord_t>> stages;
};

}  // namespace

TEST_F(TessReadbackTest, AScrollingStageMovesByItsSpeedBetweenFrames) {
    if (Stopped()) {
        return;
    }
    // A 64-texel texture, black but for texels 24..31 of every row.
    std::vector<uint8_t> texels(64 * 64 * 4, 0);
    for (int y = 0; y < 64; ++y) {
        for (int x = 24; x < 32; ++x) {
            uint8_t *p = &texels[(size_t(y) * 64 + x) * 4];
            p[0] = p[1] = p[2] = 255;
        }
        for (int x = 0; x < 64; ++x) {
            texels[(size_t(y) * 64 + x) * 4 + 3] = 255;
        }
    }
    textureImage_t *stripe = R_CreateImage("*test/stripe", texels.data(), 64, 64, 0, 0, 0, GL_REPEAT);
    stageRecord_t *stage = AddStage(stripe, CGEN_IDENTITY, GLS_DEPTHTEST_DISABLE);
    texCoordMod_t scroll{};
    scroll.kind = 3;
    scroll.scroll[0] = 0.25f;  // a quarter of the texture a second
    stage->bundle[0].texMods = &scroll;
    stage->bundle[0].numTexMods = 1;

    double centre[2];
    const float times[2] = {8.5f, 9.0f};
    for (int frame = 0; frame < 2; ++frame) {
        Begin2D();
        backEnd.floatTime = times[frame];
        RB_StartSurface(&shader, 0);
        Quad(64, 64, 256, 64);
        RB_EndSurface();
        const std::vector<uint8_t> pixels = ReadFrame();
        centre[frame] = Centroid(pixels, 96, 64, 320);

        ASSERT_GT(centre[frame], 0) << "frame " << frame << ": no stripe";
    }
    // At 8.5 s the texture has run 2.125 widths: the stripe's centre (texel
    // 28 of 64) shows 0.125 of the quad further left.
    EXPECT_NEAR(centre[0], 64 + (28.0 / 64 - 0.125) * 256, 1.0);
    // Half a second later the texture has run 0.125 of its width: 32 pixels left.
    EXPECT_NEAR(centre[1] - centre[0], -32, 1.0);
}

TEST_F(TessReadbackTest, AnAdditiveStageOverAnOpaqueOneAddsItsColour) {
    if (Stopped()) {
        return;
    }
    stageRecord_t *base = AddStage(trImages.whiteImage, CGEN_CONST, GLS_DEPTHTEST_DISABLE);
    const uint8_t baseColour[4] = {100, 50, 20, 255};
    memcpy(base->constantColor, baseColour, 4);
    stageRecord_t *add = AddStage(trImages.whiteImage, CGEN_CONST, GLS_DEPTHTEST_DISABLE | 0x22u);
    const uint8_t addColour[4] = {60, 100, 30, 255};
    memcpy(add->constantColor, addColour, 4);
    Begin2D();
    RB_StartSurface(&shader, 0);
    Quad(100, 100, 80, 80);
    RB_EndSurface();
    const std::vector<uint8_t> pixels = ReadFrame();
    const pixel_t inside = At(pixels, 140, 140);
    EXPECT_NEAR(inside.r, 160, 2);
    EXPECT_NEAR(inside.g, 150, 2);
    EXPECT_NEAR(inside.b, 50, 2);
    const pixel_t outside = At(pixels, 40, 40);
    EXPECT_EQ(outside.r + outside.g + outside.b, 0);
}

TEST_F(TessReadbackTest, TheFogPassDarkensWithDistanceByTheFogTable) {
    if (Stopped()) {
        return;
    }
    AddStage(trImages.whiteImage, CGEN_IDENTITY, GLS_DEPTHMASK_TRUE);
    shader.fogPassMode = 2;
    worldFog_t fogs[2]{};
    fogs[1].brushNumber = 3;
    fogs[1].depthForOpaque = 1000;
    fogs[1].tcScale = 1.0f / 8000;
    fogs[1].colourInt = 0xFF000000u;  // black
    rbScene.fogs = fogs;
    rbScene.numFogs = 1;
    backEnd.settings.tess.drawFog = 1;

    Begin3D();
    const float distances[4] = {100, 500, 1000, 2500};
    RB_StartSurface(&shader, 1);
    ASSERT_EQ(tess.fogNum, 1);
    for (int i = 0; i < 4; ++i) {
        const float d = distances[i];
        // Side by side across the view, each 0.15 of the width at its depth.
        const float origin[3] = {(-0.75f + 0.5f * i) * d, 0, -d};
        const float left[3] = {-0.15f * d, 0, 0}, up[3] = {0, 0.15f * d, 0};
        static const uint8_t white[4] = {255, 255, 255, 255};
        RB_AddQuad(origin, left, up, white);
    }
    RB_EndSurface();
    const std::vector<uint8_t> pixels = ReadFrame();
    int previous = 256;
    for (int i = 0; i < 4; ++i) {
        const int x = int((0.5f + (-0.75f + 0.5f * i) * 0.5f) * out.videoWidth);
        const pixel_t p = At(pixels, x, out.videoHeight / 2);
        // The fog image's alpha at (distance / (8 x opaque distance), 31/32).
        const float s = distances[i] * fogs[1].tcScale + 1.0f / 512;
        const int alpha = std::min(255, R_FogTableFactor(s, 31.0f / 32));
        const int expected = 255 - alpha;
        EXPECT_NEAR(p.r, expected, 4) << "at " << distances[i];
        EXPECT_EQ(p.r, p.g);
        EXPECT_LT(p.r, previous) << "at " << distances[i];
        previous = p.r;
    }
}
