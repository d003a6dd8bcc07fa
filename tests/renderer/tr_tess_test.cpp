// The tesselator's batches and the generic stage iterator over the
// recording GL driver: limits, shader time, fog, debug sorting, the element
// modes, multitexture, dynamic lights and the fog pass.
#include "tests/renderer/tess_fixture.h"

#include <algorithm>
#include <functional>
#include <string>

namespace {

// Fixture for tests that fill the batch through Start, AddVertex and AddTriangle and then read
// what the recording driver kept. Texture number 5, given to the base fixture's image here, is
// what the multitexture test later expects on unit 0.
class TessBatchTest : public TessTest {
protected:
    void SetUp() override {
        TessTest::SetUp();
        Util_strncpyz(shader.name, "textures/test/batch", sizeof(shader.name));
        shader.sort = SS_OPAQUE;
        image.glTextureNumber = 5;
    }
    // These are global function pointers that single tests assign. One left set would change the
    // path of a later test: with a lock function present, for instance, r_primitives 0 draws by
    // glDrawElements instead of glArrayElement.
    void TearDown() override {
        dglActiveTextureARB = nullptr;
        dglClientActiveTextureARB = nullptr;
        dglLockArraysEXT = nullptr;
        dglUnlockArraysEXT = nullptr;
        RB_SurfaceSpriteHook = nullptr;
        TessTest::TearDown();
    }
    // One triangle in the batch.
    void AddTriangleBatch() {
        const int a = AddVertex(0, 0, 0), b = AddVertex(10, 0, 0), c = AddVertex(0, 10, 0);
        AddTriangle(a, b, c);
    }
    int Count(const std::string &name) const { return recordingGl.count(name); }
    // Runs f and turns a thrown rendererError_t into its text. An empty result means nothing was
    // thrown, so a case table can hold failing and passing inputs side by side. Exceptions of
    // another type pass through and fail the test.
    std::string Error(const std::function<void()> &f) {
        try {
            f();
        } catch (const rendererError_t &e) {
            return e.text;
        }
        return "";
    }
    // Fog numbers count from 1, so the tests fill fogs[1] and fogs[2] and leave entry 0 unused.
    // rbScene.fogs points straight at this array, which therefore has to outlive the drawing
    // calls.
    worldFog_t fogs[3]{};
};

// The stubs do nothing; what matters is that the pointers are not null, which is how the renderer
// sees that the extension exists.
void NoLock(GLint, GLsizei) {}
void NoUnlock() {}
void NoUnit(GLenum) {}

// The sprite hook is a plain function pointer and cannot carry a test object, so the count is a
// global. A test has to zero it before drawing.
int spriteStagesDrawn;
void CountSpriteStage(stageRecord_t *) {
    ++spriteStagesDrawn;
}

}  // namespace

TEST_F(TessBatchTest, SurfacesUpToTheLimitsFitAnEmptyBatch) {
    // Reaching a limit already counts as too much: 999 vertexes pass and 1000 do not, although the
    // message prints a greater-than sign. The same holds for 5999 and 6000 indexes.
    struct {
        int vertexes, indexes;
        std::string error;
    } cases[] = {
        {999, 0, ""},
        {1000, 0, "RB_CheckOverflow: verts > MAX (1000 > 1000)"},
        {0, 5999, ""},
        {0, 6000, "RB_CheckOverflow: indices > MAX (6000 > 6000)"},
    };
    AddStage();
    for (const auto &c : cases) {
        // A new batch per case keeps the count at zero, so the request alone decides the outcome.
        Start();
        EXPECT_EQ(Error([&] { RB_CheckOverflow(c.vertexes, c.indexes); }), c.error)
            << c.vertexes << " vertexes, " << c.indexes << " indexes";
    }
}

TEST_F(TessBatchTest, AnOverflowDrawsTheBatchAndStartsItAgainWithTheSameShaderAndFog) {
    AddStage();
    fogs[1].depthForOpaque = 100;
    rbScene.fogs = fogs;
    // With fogs counted from 1, a numFogs of 1 makes fogs[1] the last valid entry.
    rbScene.numFogs = 1;
    Start(1);
    // 300 triangles of their own three vertexes give 900 vertexes and 900 indexes. Asking for 200
    // more vertexes makes 1100, past the limit of 1000, while 903 indexes stay far below 6000, so
    // the vertex limit alone forces the draw.
    for (int i = 0; i < 300; ++i) {
        AddTriangleBatch();
    }
    const int serial = tess.surfaceSerial;
    RB_CheckOverflow(200, 3);
    EXPECT_EQ(recordingGl.drawnIndexCounts, std::vector<int>{900});
    EXPECT_EQ(tess.vertexCount, 0);
    EXPECT_EQ(tess.shader, &shader);
    EXPECT_EQ(tess.fogNum, 1);
    // The serial moves on by one, which tells a batch that was started again from one that was
    // merely emptied.
    EXPECT_EQ(tess.surfaceSerial, serial + 1);
}

TEST_F(TessBatchTest, AFilledLastSlotIsAnOverflow) {
    AddStage();
    Start();
    AddTriangleBatch();
    // The slot is written directly, without raising indexCount, because RB_EndSurface detects an
    // overrun by a nonzero value in the last element and not by the count.
    tess.indexes[SHADER_MAX_INDEXES - 1] = 7;
    EXPECT_EQ(Error([] { RB_EndSurface(); }), "RB_EndSurface() - SHADER_MAX_INDEXES hit");
    // The index slot is cleared first so that the second error can come from the vertex slot
    // alone.
    tess.indexes[SHADER_MAX_INDEXES - 1] = 0;
    tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 1;
    EXPECT_EQ(Error([] { RB_EndSurface(); }), "RB_EndSurface() - SHADER_MAX_VERTEXES hit");
    // tess is a global, so a value left here would make a later RB_EndSurface report an overflow
    // too.
    tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 0;
}

TEST_F(TessBatchTest, ShaderTimeTakesTheOffsetAndStopsAtTheClamp) {
    AddStage();
    // The shader time is the scene time less the offset, then held at the clamp. A clamp of 0
    // means no clamp, as in the first row: 1.7 - 0.5 = 1.2.
    struct {
        float sceneTime, timeOffset, clampTime, expected;
    } cases[] = {
        {1.7f, 0.5f, 0, 1.2f},
        {1.5f, 0, 2, 1.5f},
        {5.0f, 0, 2, 2.0f},  // two seconds in, it stays at 2
        {2.0f, 0, 2, 2.0f},
    };
    for (const auto &c : cases) {
        shader.timeOffset = c.timeOffset;
        shader.clampTime = c.clampTime;
        // The scene time, offset and clamp must be in place before Start, which works out
        // surfaceTime from them.
        backEnd.floatTime = c.sceneTime;
        Start();
        EXPECT_FLOAT_EQ(tess.surfaceTime, c.expected) << c.sceneTime << " " << c.timeOffset << " " << c.clampTime;
    }
}

TEST_F(TessBatchTest, StartTakesTheRemapAndDropsFogsThatCannotBeDrawn) {
    AddStage();
    // The copy is made before the remap is set, so the two shaders differ in address, which is
    // what the comparison below looks at.
    renderShader_t other = shader;
    shader.remappedShader = &other;
    fogs[1].depthForOpaque = 0;  // opaque depth 0: no fog
    fogs[2].depthForOpaque = 300;
    rbScene.fogs = fogs;
    rbScene.numFogs = 2;
    // Fog 1 is dropped for its zero depth, 3 lies beyond numFogs and -4 is below the range. Fog 2
    // is kept, so the filter does not simply clear the number.
    struct {
        int fog, expected;
    } cases[] = {{1, 0}, {2, 2}, {3, 0}, {-4, 0}};
    for (const auto &c : cases) {
        Start(c.fog);
        EXPECT_EQ(tess.shader, &other);
        EXPECT_EQ(tess.fogNum, c.expected) << "fog " << c.fog;
    }
}

TEST_F(TessBatchTest, DebugSortHidesBatchesSortedAfterIt) {
    AddStage();
    backEnd.settings.tess.debugSort = 3;
    // The limit is inclusive: sort 3 is still drawn with debugSort 3, while 4 and 14 are not.
    for (float sort : {3.0f, 4.0f, 14.0f}) {
        recordingGl.drawnIndexCounts.clear();
        shader.sort = sort;
        Start();
        AddTriangleBatch();
        RB_EndSurface();
        EXPECT_EQ(recordingGl.drawnIndexCounts.size(), sort <= 3 ? 1u : 0u) << "sort " << sort;
    }
}

TEST_F(TessBatchTest, EndSurfaceCountsAndDrawsNothingWithoutIndexes) {
    AddStage();
    AddStage(CGEN_IDENTITY, AGEN_IDENTITY, 0x22);
    Start();
    // A vertex that no index refers to gives nothing to draw, so the driver must see no call.
    AddVertex(1, 2, 3);
    RB_EndSurface();
    EXPECT_TRUE(Calls().empty());
    Start();
    AddTriangleBatch();
    AddTriangleBatch();
    // The counters add up over batches, so the test compares differences from this copy.
    const backEndCounters_t before = backEnd.pc;
    RB_EndSurface();
    EXPECT_EQ(backEnd.pc.shaders - before.shaders, 1);
    EXPECT_EQ(backEnd.pc.vertexes - before.vertexes, 6);
    EXPECT_EQ(backEnd.pc.indexes - before.indexes, 6);
    EXPECT_EQ(backEnd.pc.totalIndexes - before.totalIndexes, 12);  // two passes
    EXPECT_EQ(recordingGl.drawnIndexCounts, (std::vector<int>{6, 6}));
    // The index count is back at zero, so a second RB_EndSurface would not draw the same triangles
    // again.
    EXPECT_EQ(tess.indexCount, 0);
}

TEST_F(TessBatchTest, GlobalFogUsesGlFogWithDrawFog2AndAFogPassWithDrawFog1) {
    AddStage();
    // A shader needs a nonzero fogPassMode to get a fog pass; r_drawfog 1 relies on it below.
    shader.fogPassMode = 2;
    fogs[1].depthForOpaque = 512;
    fogs[1].tcScale = 1.0f / 4096;
    fogs[1].brushNumber = -1;
    rbScene.fogs = fogs;
    rbScene.numFogs = 1;
    // This is the number of the fog that may use GL fog. It equals the fog passed to Start, so the
    // batch counts as globally fogged.
    rbScene.globalFog = 1;
    // The recorder keeps enabling and disabling in one list, and the top bit marks a capability
    // that was switched off.
    const unsigned fogOff = GL_FOG | 0x80000000u;
    for (int drawFog : {2, 1, 0}) {
        backEnd.settings.tess.drawFog = drawFog;
        recordingGl.reset();
        Start(1);
        AddTriangleBatch();
        RB_EndSurface();
        const auto &flags = recordingGl.stateFlags;
        // Exactly one enable, matched below by exactly one disable, shows that the fog does not
        // leak into the next batch.
        const bool fogOn = std::count(flags.begin(), flags.end(), unsigned(GL_FOG)) == 1;
        EXPECT_EQ(fogOn, drawFog == 2) << "r_drawfog " << drawFog;
        EXPECT_EQ(std::count(flags.begin(), flags.end(), fogOff) == 1, drawFog == 2) << "r_drawfog " << drawFog;
        // The fog pass is a second draw of the batch.
        EXPECT_EQ(recordingGl.drawnIndexCounts.size(), drawFog == 1 ? 2u : 1u) << "r_drawfog " << drawFog;
    }
    // A local fog always takes the pass (r_drawfog 2 included).
    rbScene.globalFog = -1;
    rbScene.numFogs = 2;
    fogs[2] = fogs[1];
    backEnd.settings.tess.drawFog = 2;
    recordingGl.reset();
    Start(1);
    AddTriangleBatch();
    RB_EndSurface();
    EXPECT_EQ(recordingGl.drawnIndexCounts.size(), 2u);
}

TEST_F(TessBatchTest, SurfaceSpriteStagesAreNeverDrawnAsStagesAndFromTheSecondOnAsSprites) {
    stageRecord_t *first = AddStage();
    // Stage 0 is a sprite stage that neither path handles: it is left out as a normal stage, and
    // the sprite loop begins at stage 1.
    first->surfaceSprite.kind = 1;
    stageRecord_t *second = AddStage();
    second->surfaceSprite.kind = 2;
    AddStage();
    spriteStagesDrawn = 0;
    RB_SurfaceSpriteHook = CountSpriteStage;
    backEnd.settings.tess.surfaceSprites = 1;
    Start();
    AddTriangleBatch();
    RB_EndSurface();
    EXPECT_EQ(recordingGl.drawnIndexCounts.size(), 1u);  // only the third stage
    EXPECT_EQ(spriteStagesDrawn, 1);                     // only the second
}

TEST_F(TessBatchTest, PrimitiveModesChooseTheDrawingCalls) {
    AddStage();
    // Mode 0 depends on the lock extension: glDrawElements with it, strips by glArrayElement
    // without. Modes 1, 2 and 3 force strips, glDrawElements and single vertexes, and 4 draws
    // nothing. One triangle costs one glDrawElements call or three calls per vertex.
    struct {
        int primitives;
        bool lock;
        const char *call;
        int calls;
    } cases[] = {
        {0, true, "glDrawElements", 1},  {0, false, "glArrayElement", 3}, {1, true, "glArrayElement", 3},
        {2, false, "glDrawElements", 1}, {3, false, "glVertex3fv", 3},    {4, false, nullptr, 0},
    };
    for (const auto &c : cases) {
        backEnd.settings.tess.primitives = c.primitives;
        dglLockArraysEXT = c.lock ? NoLock : nullptr;
        dglUnlockArraysEXT = c.lock ? NoUnlock : nullptr;
        recordingGl.reset();
        Start();
        AddTriangleBatch();
        RB_EndSurface();
        // The sum over the three ways of drawing shows that no second path drew the batch as well.
        int drawing = Count("glDrawElements") + Count("glArrayElement") + Count("glVertex3fv");
        EXPECT_EQ(drawing, c.calls) << "r_primitives " << c.primitives << (c.lock ? " locked" : "");
        if (c.call) {
            EXPECT_EQ(Count(c.call), c.calls) << "r_primitives " << c.primitives;
        }
    }
}

TEST_F(TessBatchTest, StripsContinueWhileTrianglesShareTheAlternatingEdge) {
    backEnd.settings.tess.primitives = 1;
    // After 0 1 2 the next triangle must start with the last two elements swapped, 2 1, and the
    // one after that with 2 3 in order. Hence 2 1 3 and 2 3 4 add just 3 and 4. In the wrong
    // winding case 1 2 3 starts with 1 2 where 2 1 is due, so a new strip begins.
    struct {
        const char *name;
        std::vector<int32_t> indexes;
        int strips;
        std::vector<int> elements;
    } cases[] = {
        {"one triangle", {0, 1, 2}, 1, {0, 1, 2}},
        {"a strip of three", {0, 1, 2, 2, 1, 3, 2, 3, 4}, 1, {0, 1, 2, 3, 4}},
        {"a second strip", {0, 1, 2, 2, 1, 3, 5, 6, 7}, 2, {0, 1, 2, 3, 5, 6, 7}},
        {"the wrong winding", {0, 1, 2, 1, 2, 3}, 2, {0, 1, 2, 1, 2, 3}},
        {"nothing", {}, 0, {}},
    };
    for (const auto &c : cases) {
        recordingGl.reset();
        RB_DrawStripElements(int32_t(c.indexes.size()), c.indexes.data(),
                             [](GLint i) { dgl.glArrayElement(i); });
        EXPECT_EQ(Count("glBegin"), c.strips) << c.name;
        EXPECT_EQ(Count("glEnd"), c.strips) << c.name;
        EXPECT_EQ(recordingGl.arrayElements, c.elements) << c.name;
    }
}

TEST_F(TessBatchTest, ArraysAreSetOnceForOnePassAndPerStageOtherwise) {
    AddStage();
    Start();
    AddTriangleBatch();
    RB_EndSurface();
    // A total of one rules out setting the pointers up front and then once more inside the stage.
    EXPECT_EQ(Count("glColorPointer"), 1);
    EXPECT_EQ(Count("glTexCoordPointer"), 1);

    // This stage joins the one from above, so the shader now has two passes.
    AddStage(CGEN_IDENTITY, AGEN_IDENTITY, 0x22);
    recordingGl.reset();
    Start();
    AddTriangleBatch();
    RB_EndSurface();
    EXPECT_EQ(Count("glColorPointer"), 2);
    EXPECT_EQ(Count("glTexCoordPointer"), 2);
}

TEST_F(TessBatchTest, TwoBundlesDrawInOneMultitexturedPass) {
    dglActiveTextureARB = NoUnit;
    dglClientActiveTextureARB = NoUnit;
    stageRecord_t *stage = AddStage();
    textureImage_t lightmap{};
    lightmap.glTextureNumber = 9;
    stage->bundle[1].image[0] = &lightmap;
    stage->bundle[1].isLightmap = 1;
    stage->bundle[1].tcGen = TCGEN_LIGHTMAP;
    shader.multitextureEnv = GL_MODULATE;
    // Clearing the cached environment of unit 1 makes it differ from GL_MODULATE, so a glTexEnvf
    // call has to be issued and can be counted.
    glState.texEnv[1] = 0;
    Start();
    AddTriangleBatch();
    RB_EndSurface();
    EXPECT_EQ(recordingGl.drawnIndexCounts, std::vector<int>{3});
    // Unit 0 gets the stage's first image, 5, and unit 1 the lightmap, 9.
    EXPECT_EQ(recordingGl.boundTextures, (std::vector<unsigned>{5, 9}));
    EXPECT_EQ(Count("glTexEnvf"), 1);
    // Unit 0 is selected again afterwards, since later binds go to the current unit.
    EXPECT_EQ(glState.currentTextureUnit, 0);
    EXPECT_EQ(glState.texEnv[1], GL_MODULATE);

    // r_fullbright shows a lightmap bundle white.
    textureImage_t white{};
    white.glTextureNumber = 2;
    trImages.whiteImage = &white;
    backEnd.settings.tess.fullbright = 1;
    recordingGl.reset();
    Start();
    AddTriangleBatch();
    RB_EndSurface();
    EXPECT_EQ(recordingGl.boundTextures, (std::vector<unsigned>{2}));  // unit 0 still holds texture 5
}

TEST_F(TessBatchTest, AnimatedBundlesPickTheFrameByShaderTime) {
    stageRecord_t *stage = AddStage();
    textureImage_t frames[3]{};
    for (int i = 0; i < 3; ++i) {
        frames[i].glTextureNumber = 20 + i;
        stage->bundle[0].image[i] = &frames[i];
    }
    // The frame is time x speed, cut to a whole number and wrapped at three: 0.55 x 4 = 2.2 gives
    // frame 2, and 0.8 x 4 = 3.2 wraps to frame 0. A negative time gives frame 0 instead of
    // wrapping backwards.
    stage->bundle[0].numImageAnimations = 3;
    stage->bundle[0].imageAnimationSpeed = 4;
    struct {
        float time;
        unsigned texture;
    } cases[] = {{0, 20}, {0.3f, 21}, {0.55f, 22}, {0.8f, 20}, {-1, 20}};
    for (const auto &c : cases) {
        // Texture 20 is expected in two cases running. Without clearing the bind cache the second
        // bind would be skipped and nothing recorded.
        glState.currentTextures[0] = 0;
        recordingGl.reset();
        backEnd.floatTime = c.time;
        Start();
        AddTriangleBatch();
        RB_EndSurface();
        EXPECT_EQ(recordingGl.boundTextures, std::vector<unsigned>{c.texture}) << "time " << c.time;
    }
}

TEST_F(TessBatchTest, DynamicLightsDrawTheTrianglesTheyReach) {
    AddStage();
    textureImage_t dlight{};
    dlight.glTextureNumber = 33;
    trImages.dlightImage = &dlight;
    // Light 0 hovers 10 above the triangle, well within its radius of 50. Light 1 is about 1000
    // away, so its bit may be set while no triangle is reached.
    dynamicLight_t lights[2]{};
    lights[0].radius = 50;
    Util_VectorSet(lights[0].colour, 1, 0.5f, 0);
    Util_VectorSet(lights[0].transformed, 2, 2, 10);
    lights[1].radius = 50;
    Util_VectorSet(lights[1].transformed, 1000, 0, 0);
    rbScene.dlights = lights;
    rbScene.numDlights = 2;
    // Bit n of bits stands for light n. Value 3 still gives one extra draw because the far light
    // adds none, and a blended sort gets no light pass even with the near light's bit set.
    struct {
        int bits;
        float sort;
        size_t draws;
    } cases[] = {{1, SS_OPAQUE, 2}, {2, SS_OPAQUE, 1}, {3, SS_OPAQUE, 2}, {1, SS_BLEND0, 1}, {0, SS_OPAQUE, 1}};
    for (const auto &c : cases) {
        shader.sort = c.sort;
        recordingGl.reset();
        // Zeroed per case, so dlightIndexes holds the three lit indexes of this batch or nothing.
        backEnd.pc = backEndCounters_t{};
        Start();
        AddTriangleBatch();
        tess.dlightBits = c.bits;
        RB_EndSurface();
        EXPECT_EQ(recordingGl.drawnIndexCounts.size(), c.draws) << "bits " << c.bits << " sort " << c.sort;
        EXPECT_EQ(backEnd.pc.dlightIndexes, c.draws == 2 ? 3 : 0);
    }
}

TEST_F(TessBatchTest, ShowTrisDrawsLinesOnTopOnlyForDevelopers) {
    AddStage();
    textureImage_t white{};
    trImages.whiteImage = &white;
    backEnd.settings.tess.showTris = 1;
    for (int developer : {0, 1}) {
        backEnd.settings.tess.developer = developer;
        recordingGl.reset();
        Start();
        AddTriangleBatch();
        RB_EndSurface();
        EXPECT_EQ(recordingGl.drawnIndexCounts.size(), developer ? 2u : 1u);
        // The lines need two calls: one moves the depth range so that they show on top, the other
        // puts it back, which is why the far value ends at 1.
        EXPECT_EQ(Count("glDepthRange"), developer ? 2 : 0);
        EXPECT_EQ(recordingGl.depthRange[1], 1.0f);
    }
}
