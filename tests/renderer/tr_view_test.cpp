// The view: orientations, frustum and projection against hand-computed
// values, the culls, the draw-surface lists and their hand-over, portals.
#include "tests/renderer/scene_fixture.h"

#include <cmath>
#include <string>

namespace {

// The camera at origin looking down +x, left +y, up +z, with 90 degree fields.
void LookDownX(const float origin[3] = nullptr) {
    // The view is zeroed first, so without an origin the camera stands at 0 0 0. The orientation,
    // fields and viewport must be set before the last two calls, which derive the world matrix and
    // the frustum planes from them.
    tr.viewParms = viewParams_t{};
    if (origin) {
        Util_VectorAssign(origin, tr.viewParms.orientation.origin);
    }
    Util_AxesIdentity(tr.viewParms.orientation.axis);
    tr.viewParms.fovX = tr.viewParms.fovY = 90;
    tr.viewParms.viewportWidth = 640;
    tr.viewParms.viewportHeight = 480;
    R_ViewerOrientation();
    R_BuildFrustum();
}

TEST_F(SceneTest, TheWorldMatrixTurnsTheCameraIntoOpenGLEyeSpace) {
    const float origin[3] = {100, 50, 10};
    LookDownX(origin);
    // The points lie 10 units from the camera along one axis each, so the expected values show the
    // change of axes and the removal of the origin separately: 110 - 100 = 10 ahead becomes -10 in
    // z.
    const struct {
        float world[3];
        float eye[3];
    } cases[] = {
        {{110, 50, 10}, {0, 0, -10}},  // ahead: -z
        {{100, 60, 10}, {-10, 0, 0}},  // left: -x
        {{100, 50, 20}, {0, 10, 0}},   // up: +y
    };
    for (const auto &c : cases) {
        float eye[4], clip[4];
        // The model matrix also fills the projection argument because the test reads eye alone;
        // clip has no useful meaning here.
        R_ModelToClip(c.world, tr.viewParms.world.modelMatrix, tr.viewParms.world.modelMatrix, eye, clip);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(eye[i], c.eye[i], 1e-4) << "axis " << i;
        }
        EXPECT_FLOAT_EQ(eye[3], 1);
    }
    EXPECT_FLOAT_EQ(tr.viewParms.world.viewOrigin[0], 100);
}

TEST_F(SceneTest, SpheresAreCulledByTheFourFrustumPlanes) {
    LookDownX();
    // With 90 degree fields the planes stand at 45 degrees, so the distance to a side plane is (x
    // - |y|) / sqrt(2), with z in place of y for top and bottom. Below -radius is out, within the
    // radius is a clip, beyond it is in. For z = -115 this is -15 / 1.414 = -10.6, out for radius
    // 10; for z = -105 it is -3.5, a clip.
    const struct {
        float point[3];
        float radius;
        int32_t result;
    } cases[] = {
        {{100, 0, 0}, 10, CULL_IN},
        {{-100, 0, 0}, 10, CULL_OUT},
        {{100, 100, 0}, 10, CULL_CLIP},    // on the left plane
        {{100, 0, -115}, 10, CULL_OUT},    // 10.6 below the bottom plane
        {{100, 0, -105}, 10, CULL_CLIP},
        {{10, 0, 0}, 8, CULL_CLIP},        // 7.07 from the side planes
        {{10, 0, 0}, 7, CULL_IN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(R_CullWorldSphere(c.point, c.radius), c.result)
            << c.point[0] << " " << c.point[1] << " " << c.point[2] << " r " << c.radius;
    }
    // With culling off the answer is CULL_CLIP, not CULL_IN: the sphere is kept, but nothing is
    // claimed about it lying fully inside.
    Cvar_SetForced("r_nocull", "1");
    const float behind[3] = {-100, 0, 0};
    EXPECT_EQ(R_CullWorldSphere(behind, 1), CULL_CLIP);
}

TEST_F(SceneTest, BoxesAndLocalSpheresAreCulledInTheEntitysSpace) {
    LookDownX();
    // An entity 100 ahead, turned a quarter about z.
    renderEntityState_t ent{};
    ent.e = Entity(RT_MODEL);
    ent.e.origin[0] = 100;
    // The rows are the entity's forward, left and up axes in world space. A local point maps to
    // origin + x * row 0 + y * row 1 + z * row 2, so local 0 200 0 becomes 100 - 200 = -100 in
    // world x.
    const float turned[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    memcpy(ent.e.axis, turned, sizeof(turned));
    // The result goes into trScene.orientation because the cull functions and R_EntityPointToWorld
    // take no entity and work with the current orientation.
    R_EntityOrientation(&ent, &tr.viewParms, &trScene.orientation);

    // The last box spans world x 90 to 110 and z 95 to 200. Its corner at x 110, z 95 is below the
    // top plane x = z and the one at x 90, z 200 is above it, hence the clip.
    const struct {
        float bounds[2][3];
        int32_t result;
    } cases[] = {
        {{{-10, -10, -10}, {10, 10, 10}}, CULL_IN},
        {{{-10, 190, -10}, {10, 210, 10}}, CULL_OUT},   // local +y is world -x: 200 behind the entity
        {{{-10, -10, 95}, {10, 10, 200}}, CULL_CLIP},   // through the top plane
    };
    for (const auto &c : cases) {
        EXPECT_EQ(R_CullBoxInEntity(c.bounds), c.result) << c.bounds[0][1] << " " << c.bounds[0][2];
    }
    const float local[3] = {0, 200, 0};
    EXPECT_EQ(R_CullLocalSphere(local, 50), CULL_OUT);
    // A null point stands for the entity's own origin, 100 ahead and 70.7 from the planes, so a
    // radius of 50 fits inside.
    EXPECT_EQ(R_CullLocalSphere(nullptr, 50), CULL_IN);
    float world[3];
    R_EntityPointToWorld(local, world);
    EXPECT_NEAR(world[0], -100, 1e-4);
    EXPECT_NEAR(world[1], 0, 1e-4);
}

TEST_F(SceneTest, EntityOrientationPutsTheViewerInTheEntitysSpace) {
    LookDownX();
    renderEntityState_t ent{};
    ent.e = Entity(RT_MODEL);
    Util_VectorSet(ent.e.origin, 100, 0, 0);
    entityOrientation_t o;
    R_EntityOrientation(&ent, &tr.viewParms, &o);
    // The viewer is taken relative to the entity and then measured along its axes: 0 - 100 = -100.
    EXPECT_FLOAT_EQ(o.viewOrigin[0], -100);
    // Scaled axes divide by the length of axis 0.
    for (auto &row : ent.e.axis) {
        Util_VectorScaled(row, 2, row);
    }
    // The flag announces axes that are not of unit length, which brings in the division by the
    // length of axis 0.
    ent.e.scaledAxes = 1;
    R_EntityOrientation(&ent, &tr.viewParms, &o);
    EXPECT_FLOAT_EQ(o.viewOrigin[0], -100);  // (-100 * 2) / 2
    // Shapes use the world's orientation.
    ent.e.reType = RT_SPRITE;
    R_EntityOrientation(&ent, &tr.viewParms, &o);
    // The comparison is byte for byte, so the world's matrix has to be taken over as it is. The
    // entity's origin of 100 leaves no trace in it.
    EXPECT_EQ(memcmp(o.modelMatrix, tr.viewParms.world.modelMatrix, sizeof(o.modelMatrix)), 0);
}

TEST_F(SceneTest, TheProjectionIsTheOpenGLFrustumOfTheFieldsOfView) {
    LookDownX();
    tr.scene.fovX = 90;
    tr.scene.fovY = 90;
    // Without a world there are no visible bounds to measure, so the far plane takes the fixed
    // value 2048.
    tr.scene.renderFlags = RDF_NOWORLDMODEL;
    R_BuildProjection();
    const float zNear = 4, zFar = 2048;
    // The matrix is stored by columns, as OpenGL expects. A 90 degree field gives 1 / tan(45) = 1
    // for m[0] and m[5], and m[11] = -1 makes w the distance ahead of the eye.
    const float *m = tr.viewParms.projectionMatrix;
    EXPECT_FLOAT_EQ(tr.viewParms.zFar, 2048);
    EXPECT_NEAR(m[0], 1, 1e-5);
    EXPECT_NEAR(m[5], 1, 1e-5);
    EXPECT_NEAR(m[10], -(zFar + zNear) / (zFar - zNear), 1e-5);
    EXPECT_NEAR(m[14], -2 * zFar * zNear / (zFar - zNear), 1e-3);
    EXPECT_FLOAT_EQ(m[11], -1);
    EXPECT_FLOAT_EQ(m[15], 0);

    // With the world: the farthest visible corner, at most the cull distance x sqrt(3).
    tr.scene.renderFlags = 0;
    // The viewer is at 0 0 0, so the farthest corner has a y of 200 and the far plane lies at
    // sqrt(60000), about 245.
    Util_VectorSet(tr.viewParms.visBounds[0], -100, -100, -100);
    Util_VectorSet(tr.viewParms.visBounds[1], 100, 200, 100);
    R_BuildProjection();
    EXPECT_NEAR(tr.viewParms.zFar, sqrtf(100 * 100 + 200 * 200 + 100 * 100), 1e-3);
    // The cull distance is global state and is put back before the expectation. At 50 the limit is
    // 86.6, which is less than 245 and therefore wins.
    const float saved = R_DistanceCull();
    R_SetDistanceCull(50);
    R_BuildProjection();
    R_SetDistanceCull(saved);
    EXPECT_NEAR(tr.viewParms.zFar, 50 * 1.7320508f, 1e-3);
}

TEST_F(SceneTest, ClipCoordinatesMapToTheViewport) {
    viewParams_t view{};
    view.viewportWidth = 640;
    view.viewportHeight = 480;
    // A w of 2 shows that the division takes place: -2 / 2 = -1 maps to 0 and 2 / 2 = 1 to the
    // full height of 480. Depth is moved from -1..1 to 0..1, so the centre gives 0.5.
    const float centre[4] = {0, 0, 0, 2};
    const float corner[4] = {-2, 2, 2, 2};
    float normalized[4], window[2];
    R_ClipToScreen(centre, view, normalized, window);
    EXPECT_FLOAT_EQ(window[0], 320);
    EXPECT_FLOAT_EQ(window[1], 240);
    EXPECT_FLOAT_EQ(normalized[2], 0.5f);
    R_ClipToScreen(corner, view, normalized, window);
    EXPECT_FLOAT_EQ(window[0], 0);
    EXPECT_FLOAT_EQ(window[1], 480);
    EXPECT_FLOAT_EQ(normalized[2], 1);
}

// [draw surfaces]

TEST_F(SceneTest, TheListIndexWrapsAndTheSortTakesAtMostAFullList) {
    renderShader_t *wall = R_GetShaderByHandle(shader);
    // One record more than the list holds, each with its own address, so that an entry can be
    // traced to the call that wrote it.
    std::vector<int32_t> records(MAX_DRAWSURFS + 1);
    trScene.currentEntityNum = REFENTITYNUM_WORLD;
    for (int32_t &record : records) {
        R_AddDrawSurface(&record, wall, 0, 0, 0);
    }
    // The count itself runs on past the limit; wrapping applies to the index used for storing.
    EXPECT_EQ(R_SceneCounts().drawSurfs[0], MAX_DRAWSURFS + 1);
    EXPECT_EQ(Frame0().drawSurfs[0][0].surface, &records.back()) << "entry 0 is overwritten";
    EXPECT_EQ(Frame0().drawSurfs[0][1].surface, &records[1]);

    // Emptying the command list puts the next command at its very start, where the cast below
    // expects it.
    List().used = 0;
    R_SortAndQueueDrawSurfaces(Frame0().drawSurfs[0], MAX_DRAWSURFS + 1, 0);
    const auto *cmd = reinterpret_cast<const drawSurfsCommand_t *>(List().cmds);
    ASSERT_EQ(cmd->commandId, RCMD_SURFACES);
    EXPECT_EQ(cmd->numDrawSurfs, MAX_DRAWSURFS);
    EXPECT_EQ(cmd->listIndex, 0);
    List().used = 0;  // the records are this test's: the list must not run after it
}

TEST_F(SceneTest, TranslucentContentsSortAfterALaterShader) {
    renderShader_t *wall = R_GetShaderByHandle(shader);
    renderShader_t *pic = R_GetShaderByHandle(RE_RegisterShaderByName("gfx/2d/pic"));
    // By position alone the wall would come first, so the reversed order below can be put down to
    // the translucent flag.
    ASSERT_LT(wall->sortPosition, pic->sortPosition);
    wall->contentFlags |= int32_t(CONTENTS_TRANSLUCENT);
    // The two integers are never read as surfaces; their addresses identify the entries after
    // sorting.
    int32_t a = 0, b = 0;
    trScene.currentEntityNum = REFENTITYNUM_WORLD;
    R_AddDrawSurface(&a, wall, 0, 0, 0);
    R_AddDrawSurface(&b, pic, 0, 0, 0);
    R_QuickSortDrawSurfaces(Frame0().drawSurfs[0], 2);
    EXPECT_EQ(Frame0().drawSurfs[0][0].surface, &b);
    EXPECT_EQ(Frame0().drawSurfs[0][1].surface, &a);
    renderShader_t *split = nullptr;
    int32_t entity = 0;
    // The key must still lead back to the wall shader and its entity although the translucent flag
    // changed its place in the order. Outputs that are not wanted may be null.
    R_SplitSortKey(Frame0().drawSurfs[0][1].sort, &entity, &split, nullptr, nullptr);
    EXPECT_EQ(split, wall);
    EXPECT_EQ(entity, REFENTITYNUM_WORLD);
}

TEST_F(SceneTest, TheVisionFogReplacesTheFogIndexOfAllButTheInfraredShader) {
    renderShader_t *wall = R_GetShaderByHandle(shader);
    int32_t a = 0;
    // The switch need be on just while the surfaces are added, because the fog index is packed
    // into the key at that moment. It is cleared before the keys are taken apart since tr is
    // global.
    tr.visionGlobalFog = true;
    R_AddDrawSurface(&a, wall, 3, 1, 0);
    R_AddDrawSurface(&a, trShaders.infraredShader, 3, 1, 0);
    tr.visionGlobalFog = false;
    int32_t fog = -1;
    R_SplitSortKey(Frame0().drawSurfs[0][0].sort, nullptr, nullptr, &fog, nullptr);
    EXPECT_EQ(fog, 0) << "no world: the vision fog is index 0";
    R_SplitSortKey(Frame0().drawSurfs[0][1].sort, nullptr, nullptr, &fog, nullptr);
    EXPECT_EQ(fog, 3);
}

TEST_F(SceneTest, AShaderWithSortBadReachingAListIsADropError) {
    renderShader_t *wall = R_GetShaderByHandle(shader);
    const float saved = wall->sort;
    wall->sort = 0;
    int32_t a = 0;
    // Adding accepts the bad sort; the error comes later, when the list is sorted and queued.
    R_AddDrawSurface(&a, wall, 0, 0, 0);
    try {
        R_SortAndQueueDrawSurfaces(Frame0().drawSurfs[0], 1, 0);
        // Reached when nothing was thrown. Neither this nor a caught error leaves the test, so the
        // shared shader's sort is restored below in both cases.
        ADD_FAILURE();
    } catch (const rendererError_t &error) {
        EXPECT_EQ(error.level, 1);
        EXPECT_EQ(error.text, std::string("Shader '") + wall->name + "'with sort == SS_BAD");
    }
    wall->sort = saved;
}

TEST_F(SceneTest, AViewWithoutWidthDrawsAndQueuesNothing) {
    const std::vector<polyVertex_t> square = Square(100, 10);
    // The polygon is there so that an unchanged count means the view was refused, not that the
    // scene was empty.
    RE_AddPolyToScene(shader, 4, square.data(), 1);
    sceneView_t view = View(10);
    view.width = 0;
    const int32_t used = List().used;
    RE_RenderScene(&view);
    EXPECT_EQ(List().used, used);
    EXPECT_EQ(R_SceneCounts().drawSurfs[0], 0);
}

TEST_F(SceneTest, AScenesPolygonsAndEntitiesAreQueuedInOneCommandPerList) {
    const std::vector<polyVertex_t> square = Square(100, 10);
    RE_AddPolyToScene(shader, 4, square.data(), 1);
    renderEntity_t sprite = Entity(RT_SPRITE);
    sprite.overrideShader = shader;
    RE_AddRefEntityToScene(&sprite);
    renderEntity_t camera = Entity(RT_PORTALSURFACE);
    RE_AddRefEntityToScene(&camera);  // no surface of its own
    renderEntity_t thirdPerson = Entity(RT_BEAM);
    thirdPerson.renderFlags = RF_THIRD_PERSON;  // only in portal views
    RE_AddRefEntityToScene(&thirdPerson);
    // The offset before rendering tells where the new command will start.
    const int32_t used = List().used;
    sceneView_t view = View(10);
    RE_RenderScene(&view);
    // Four items went in and two count: the sprite and the polygon. The portal camera has no
    // surface, and the beam is skipped because this view is not a portal view.
    EXPECT_EQ(R_SceneCounts().drawSurfs[0], 2);
    const auto *cmd = reinterpret_cast<const drawSurfsCommand_t *>(List().cmds + used);
    ASSERT_EQ(cmd->commandId, RCMD_SURFACES);
    EXPECT_EQ(cmd->numDrawSurfs, 2);
    int32_t entities[2];
    for (int i = 0; i < 2; ++i) {
        R_SplitSortKey(cmd->drawSurfs[i].sort, &entities[i], nullptr, nullptr, nullptr);
    }
    // Same shader: the scene entity (0) before the world's polygon (1022).
    EXPECT_EQ(entities[0], 0);
    EXPECT_EQ(entities[1], REFENTITYNUM_WORLD);
    // The list grew by exactly the padded size of one command, so nothing else was queued.
    EXPECT_EQ(List().used - used, R_CommandSize(sizeof(drawSurfsCommand_t))) << "list 1 is empty: no command";

    renderEntity_t bad = Entity(RT_NOT_DRAWABLE);
    // The entity is taken into the scene without complaint; its type is rejected when
    // RE_RenderScene gathers the surfaces.
    RE_AddRefEntityToScene(&bad);
    try {
        RE_RenderScene(&view);
        ADD_FAILURE();
    } catch (const rendererError_t &error) {
        EXPECT_EQ(error.text, "R_AddEntitySurfaces: Bad reType");
    }
}

// [portals]

class PortalTest : public SceneTest {
protected:
    // A registered 2D shader is turned into a portal shader by changing its sort. The viewer will
    // stand 100 from the portal, well inside the range of 1000.
    void SetUp() override {
        SceneTest::SetUp();
        // A failed ASSERT in the base set-up ends that function but not this one, so the failure
        // has to be asked for before going on.
        if (HasFatalFailure()) {
            return;
        }
        portalShader = R_GetShaderByHandle(RE_RegisterShaderByName("gfx/2d/pic"));
        savedSort = portalShader->sort;
        portalShader->sort = float(SS_PORTAL);
        portalShader->portalRange = 1000;
    }
    void TearDown() override {
        // The shader is shared through the registry, so it gets its old sort back while the
        // renderer is still up.
        portalShader->sort = savedSort;
        SceneTest::TearDown();
    }
    // A portal polygon 100 ahead and its camera entity on its plane.
    void AddPortal(bool mirror) {
        const std::vector<polyVertex_t> square = Square(100, 10);
        RE_AddPolyToScene(portalShader->index, 4, square.data(), 1);
        renderEntity_t camera = Entity(RT_PORTALSURFACE);
        Util_VectorSet(camera.origin, 100, 0, 0);
        // Equal origins mark the camera entity as a mirror. With a different second origin the
        // portal shows the view from there.
        if (mirror) {
            Util_VectorAssign(camera.origin, camera.secondOrigin);
        } else {
            Util_VectorSet(camera.secondOrigin, 500, 500, 0);
        }
        RE_AddRefEntityToScene(&camera);
    }
    // Walks the commands from a byte offset to the end of the list, stepping by the padded command
    // size. This works while surface commands are the sole kind queued; an unexpected id is
    // reported as a failure, but the walk goes on with the same step. The pointers refer into the
    // list and hold until it is reused.
    std::vector<const drawSurfsCommand_t *> SurfaceCommands(int32_t from) {
        std::vector<const drawSurfsCommand_t *> commands;
        for (int32_t at = from; at < List().used;) {
            const auto *cmd = reinterpret_cast<const drawSurfsCommand_t *>(List().cmds + at);
            EXPECT_EQ(cmd->commandId, RCMD_SURFACES);
            commands.push_back(cmd);
            at += R_CommandSize(sizeof(drawSurfsCommand_t));
        }
        return commands;
    }
    renderShader_t *portalShader = nullptr;
    float savedSort = 0;
};

// The mirror's own view contains the portal polygon again. As that view is already a portal, the
// renderer warns and goes no deeper, which leaves two commands: the mirror's and then the main
// view's, so that the main view is drawn over it.
TEST_F(PortalTest, AMirrorIsDrawnFirstAndAPortalInsideItWarnsOfRecursion) {
    AddPortal(true);
    const int32_t used = List().used;
    sceneView_t view = View(10);
    RE_RenderScene(&view);
    const auto commands = SurfaceCommands(used);
    // An ASSERT, since both entries are indexed next.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0]->view.isPortal, 1);
    EXPECT_EQ(commands[0]->view.isMirror, 1);
    EXPECT_EQ(commands[1]->view.isPortal, 0);
    // The mirror turns the camera round: it now looks down -x from x = 200.
    EXPECT_NEAR(commands[0]->view.orientation.origin[0], 200, 1e-3);
    EXPECT_NEAR(commands[0]->view.orientation.axis[0][0], -1, 1e-5);
    EXPECT_NEAR(commands[0]->view.orientation.axis[1][1], 1, 1e-5);
    EXPECT_EQ(Printed(), "^1WARNING: recursive mirror/portal found\n");
    EXPECT_EQ(tr.viewParms.isPortal, 0) << "the outer view is restored";
}

TEST_F(PortalTest, APortalViewLooksFromTheCameraEntitysSecondOrigin) {
    AddPortal(false);
    const int32_t used = List().used;
    sceneView_t view = View(10);
    RE_RenderScene(&view);
    const auto commands = SurfaceCommands(used);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0]->view.isMirror, 0);
    // The viewer stands 100 before the portal; the view stands as far from
    // the camera, along the camera's turned-round forward axis.
    EXPECT_NEAR(commands[0]->view.orientation.origin[0], 400, 1e-3);
    EXPECT_NEAR(commands[0]->view.orientation.origin[1], 500, 1e-3);
    EXPECT_NEAR(commands[0]->view.orientation.axis[0][0], 1, 1e-5);
    // Visibility is taken from the camera's own place, 500, not from the eye at 400, which may lie
    // outside the space the camera stands in.
    EXPECT_NEAR(commands[0]->view.pvsOrigin[0], 500, 1e-3);
}

TEST_F(PortalTest, PortalOnlyQueuesNothingButThePortalsView) {
    Cvar_SetForced("r_portalOnly", "1");
    AddPortal(true);
    const int32_t used = List().used;
    sceneView_t view = View(10);
    RE_RenderScene(&view);
    // The main view adds no command here, so the single entry must be the portal's.
    const auto commands = SurfaceCommands(used);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]->view.isPortal, 1);
}

TEST_F(PortalTest, NoViewIsDrawnThroughAPortalWithoutItsEntityOrOffScreen) {
    const struct {
        const char *name;
        bool addEntity;
        // Used as a switch: a nonzero value selects the turned axes below, and the angle itself is
        // not computed with.
        float yaw;  // the camera turned away from the portal
    } cases[] = {{"no camera entity", false, 0}, {"behind the viewer", true, 180}};
    for (const auto &c : cases) {
        // Both cases run in one test, so the polygon and the counts of the first have to be
        // removed before the second is built.
        R_ClearSceneCounts();
        RE_ResetScene();
        if (c.addEntity) {
            AddPortal(true);
        } else {
            const std::vector<polyVertex_t> square = Square(100, 10);
            RE_AddPolyToScene(portalShader->index, 4, square.data(), 1);
        }
        const int32_t used = List().used;
        sceneView_t view = View(10);
        if (c.yaw) {
            // Reversing forward and left while keeping up is a half turn about z, which puts the
            // portal at x = 100 behind the viewer and off the screen.
            Util_VectorSet(view.viewAxis[0], -1, 0, 0);
            Util_VectorSet(view.viewAxis[1], 0, -1, 0);
        }
        RE_RenderScene(&view);
        // One command means the main view was queued and no portal view came before it.
        EXPECT_EQ(SurfaceCommands(used).size(), 1u) << c.name;
    }
}

}  // namespace
