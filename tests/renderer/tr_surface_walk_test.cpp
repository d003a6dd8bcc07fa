// The back end's walk over a sorted draw-surface list, with shaders from the
// registry, over the recording GL driver.
#include "renderer/tess/tr_tess.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/shader/tr_shade_calc.h"
#include "tests/renderer/shader_fixture.h"

#include <string>
#include <vector>

namespace {

// Feeds hand-made draw-surface lists to RB_DrawSurfaceList and checks the batches and state
// changes that reach the recording driver. An entry pairs a sort key with a pointer to a surface's
// type tag, and Walk passes the list on in the order given. The tests set up entities and scene
// time before Walk, then read the recorder and the back end's globals, some of which the walk
// leaves set.
class SurfaceWalkTest : public ShaderRegistryTest {
protected:
    void SetUp() override {
        ShaderRegistryTest::SetUp();
        R_BuildWaveTables();
        RB_InitTesselator();
        backEnd.settings.tess = tessSettings_t{};
        backEnd.settings.tess.primitives = 2;
        backEnd.view = viewParams_t{};
        Util_AxesIdentity(backEnd.view.orientation.axis);
        Util_AxesIdentity(backEnd.view.world.axis);
        // Steps of five hit elements 0, 5, 10 and 15, the diagonal of the flat 4 x 4 matrix.
        for (int i = 0; i < 4; ++i) {
            backEnd.view.world.modelMatrix[i * 5] = 1;
        }
        backEnd.scene = sceneState_t{};
        backEnd.scene.entities = entities;
        backEnd.scene.numEntities = 2;
        wall = R_FindOrLoadShader("textures/base/wall", lightmapsVertex, stylesDefault, 1);
        pic = R_FindOrLoadShader("gfx/2d/pic", lightmaps2d, stylesDefault, 1);
        ASSERT_FALSE(wall->defaultShader);
        ASSERT_FALSE(pic->defaultShader);
        for (int i = 0; i < 3; ++i) {
            Util_VectorSet(verts[i].xyz, float(i), float(i == 2), 0);
        }
        // The polygons share one three-vertex triangle, so a batch's index count is three times
        // the polygons in it.
        for (scenePoly_t &p : polys) {
            p = scenePoly_t{SF_POLY, 0, 0, 3, verts};
        }
        // Drops what loading the shaders recorded and printed, so that a test sees its own walk
        // alone.
        recordingGl.reset();
        Printed();
    }
    void TearDown() override {
        // These globals outlive the fixture and would keep pointing at its entities and at a
        // registry shader.
        rbScene = tessSceneInputs_t{};
        tess.shader = nullptr;
        ShaderRegistryTest::TearDown();
    }
    static uint32_t Key(const renderShader_t *shader, int32_t entity) {
        return R_ComposeSortKey(shader->sortPosition, false, entity, 0, 0);
    }
    void Walk(const std::vector<drawSurface_t> &list) {
        RB_DrawSurfaceList(list.data(), int32_t(list.size()));
    }
    renderShader_t *wall = nullptr, *pic = nullptr;
    renderEntityState_t entities[2]{};
    polyVertex_t verts[3]{};
    scenePoly_t polys[4];
};

}  // namespace

TEST_F(SurfaceWalkTest, SurfacesOfOneKeyShareABatchAndANewShaderEndsIt) {
    // Equal keys put the two wall polygons in one draw of 3 + 3 indexes; pic's key ends that batch
    // before adding its own 3.
    Walk({{Key(wall, REFENTITYNUM_WORLD), &polys[0].surfaceType},
          {Key(wall, REFENTITYNUM_WORLD), &polys[1].surfaceType},
          {Key(pic, REFENTITYNUM_WORLD), &polys[2].surfaceType}});
    EXPECT_EQ(recordingGl.drawnIndexCounts, (std::vector<int>{6, 3}));
    EXPECT_EQ(backEnd.pc.surfaces, 3);
    EXPECT_EQ(tess.indexCount, 0);  // the last batch is drawn too
}

TEST_F(SurfaceWalkTest, EachEntityIsDrawnInItsOwnSpaceAndTime) {
    entities[0].e.reType = RT_MODEL;
    Util_AxesIdentity(entities[0].e.axis);
    Util_VectorSet(entities[0].e.origin, 100, 0, 0);
    entities[0].e.surfaceTime = 2;
    entities[1].e.reType = RT_SPRITE;
    entities[1].e.renderFlags = RF_DEPTHHACK;
    entities[1].e.radius = 4;
    backEnd.scene.floatTime = 5;
    Walk({{Key(wall, 0), &polys[0].surfaceType}});
    EXPECT_FLOAT_EQ(tess.surfaceTime, 3.0f);  // the scene time less the entity's
    EXPECT_FLOAT_EQ(rbScene.orientation.origin[0], 100.0f);
    EXPECT_FLOAT_EQ(backEnd.floatTime, 5.0f);  // given back after the walk

    // An entity surface is a bare type tag: the sprite's quad comes from the current entity, which
    // gives the 6 indexes below.
    int32_t entitySurface = SF_ENTITY;
    recordingGl.reset();
    Walk({{Key(wall, 0), &polys[0].surfaceType},
          {Key(wall, 1), &entitySurface},
          {Key(wall, REFENTITYNUM_WORLD), &polys[1].surfaceType}});
    // A shader that does not merge entities draws one batch per entity.
    EXPECT_EQ(recordingGl.drawnIndexCounts, (std::vector<int>{3, 6, 3}));
    EXPECT_EQ(recordingGl.count("glLoadMatrixf"), 4);  // three entities and the world at the end
    EXPECT_EQ(recordingGl.count("glDepthRange"), 2);   // the depth hack and its end
    EXPECT_EQ(recordingGl.depthRange[1], 1.0f);
}

TEST_F(SurfaceWalkTest, AnUnknownSurfaceTypeIsABadSurface) {
    int32_t strange[2] = {99, 0};
    // The bad entry comes first and shares the polygon's key, so this also shows that the walk
    // carries on after the message and still draws 3 indexes.
    Walk({{Key(wall, REFENTITYNUM_WORLD), strange}, {Key(wall, REFENTITYNUM_WORLD), &polys[0].surfaceType}});
    EXPECT_EQ(Printed(), "Bad surface tesselated.\n");
    EXPECT_EQ(recordingGl.drawnIndexCounts, std::vector<int>{3});
}
