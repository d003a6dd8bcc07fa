// The scene: entities and groups of mini entities, polygons, lights, decal
// pools and RE_RenderScene's scene state.
#include "tests/renderer/scene_fixture.h"

#include <string>

namespace {

backEndFrame_t &Frame() {
    return *backEndFrames[tr.smpFrame];
}

TEST_F(SceneTest, AMiniEntityOutsideAGroupBecomesAFullEntityWithAZeroTail) {
    miniRefEntity_t mini{};
    mini.reType = RT_SPRITE;
    mini.radius = 12;
    mini.origin[0] = 5;
    RE_AddMiniRefEntityToScene(&mini);
    ASSERT_EQ(R_SceneCounts().entities, 1);
    EXPECT_EQ(R_SceneCounts().minis, 0);
    const renderEntity_t &full = Frame().entities[0].e;
    // The byte comparison holds only while miniRefEntity_t has the same layout as the start of
    // renderEntity_t, so a field added to one must be added at the same place in the other.
    EXPECT_EQ(memcmp(&full, &mini, sizeof(mini)), 0);
    const uint8_t *tail = reinterpret_cast<const uint8_t *>(&full) + sizeof(miniRefEntity_t);
    // The frame's entity slots are used again, so the bytes past the mini part must be cleared, or
    // the new entity would show values of whatever stood in the slot before.
    for (size_t i = 0; i < sizeof(renderEntity_t) - sizeof(miniRefEntity_t); ++i) {
        ASSERT_EQ(tail[i], 0) << "byte " << i + sizeof(miniRefEntity_t);
    }
}

TEST_F(SceneTest, AGroupCountsItsMiniEntitiesUntilANullOrAnotherEntityClosesIt) {
    RE_AddMiniRefEntityToScene(nullptr);  // nothing open: no effect
    renderEntity_t first = Entity(RT_SPRITE);
    RE_AddRefEntityToScene(&first);
    miniRefEntity_t mini{};
    mini.reType = RT_SPRITE;
    // Slots so far: the sprite is entity 0 and this one is entity 1, so the group below becomes
    // entity 2 and the mini entity after the close entity 3.
    RE_AddMiniRefEntityToScene(&mini);  // no group open: a full entity

    renderEntity_t group = Entity(RT_ENT_CHAIN);
    group.groupFirst = 77;  // the caller's values are not used
    group.groupCount = 99;
    RE_AddRefEntityToScene(&group);
    for (int i = 0; i < 3; ++i) {
        mini.frame = i;
        RE_AddMiniRefEntityToScene(&mini);
    }
    RE_AddMiniRefEntityToScene(nullptr);
    RE_AddMiniRefEntityToScene(&mini);  // after the close: a full entity again

    ASSERT_EQ(R_SceneCounts().entities, 4);
    EXPECT_EQ(R_SceneCounts().minis, 3);
    // The 77 and 99 set above are overwritten: the group starts at mini entity 0 and its count
    // grows by one for each of the three additions.
    EXPECT_EQ(Frame().entities[2].e.groupFirst, 0);
    EXPECT_EQ(Frame().entities[2].e.groupCount, 3);
    EXPECT_EQ(Frame().miniEntities[2].frame, 2);
    EXPECT_EQ(Frame().entities[3].e.reType, RT_SPRITE);

    // A second group within the frame counts from the scene's first mini entity.
    RE_AddRefEntityToScene(&group);
    // This mini entity lands at index 3, behind the three of the first group, which is why
    // groupFirst is 3 and groupCount 1 below.
    RE_AddMiniRefEntityToScene(&mini);
    renderEntity_t other = Entity(RT_BEAM);
    RE_AddRefEntityToScene(&other);  // any other kind closes the group
    RE_AddMiniRefEntityToScene(&mini);
    EXPECT_EQ(Frame().entities[4].e.groupFirst, 3);
    EXPECT_EQ(Frame().entities[4].e.groupCount, 1);
    // Entities 0 to 3 from before, the second group as 4, the beam as 5, and the last mini entity
    // as 6 because the beam has closed the group.
    EXPECT_EQ(R_SceneCounts().entities, 7);
}

TEST_F(SceneTest, BadEntityKindsAreDropErrors) {
    // The negative kind matters as much as the large ones: a check against the upper bound alone
    // would let -1 through.
    for (int32_t kind : {-1, 11, 1000}) {
        renderEntity_t e = Entity(kind);
        try {
            RE_AddRefEntityToScene(&e);
            // Reached only if the call returns normally, since a refused kind leaves by the
            // exception.
            ADD_FAILURE() << kind;
        } catch (const rendererError_t &error) {
            EXPECT_EQ(error.level, 1);
            EXPECT_EQ(error.text, "RE_AddRefEntityToScene: bad reType " + std::to_string(kind));
        }
        miniRefEntity_t mini{};
        mini.reType = kind;
        try {
            RE_AddMiniRefEntityToScene(&mini);
            ADD_FAILURE() << kind;
        } catch (const rendererError_t &error) {
            EXPECT_EQ(error.level, 1);
            EXPECT_EQ(error.text, "RE_AddMiniRefEntityToScene: bad reType " + std::to_string(kind));
        }
    }
    // The kind is checked before a slot is taken, so six refused calls leave the count at zero.
    EXPECT_EQ(R_SceneCounts().entities, 0);
}

TEST_F(SceneTest, EntityAndMiniEntityLimitsHoldPerFrame) {
    renderEntity_t e = Entity(RT_SPRITE);
    // 1100 calls are more than the array takes; the surplus ones are dropped without an exception.
    for (int i = 0; i < 1100; ++i) {
        RE_AddRefEntityToScene(&e);
    }
    // The world's number 1022 is never an entity's.
    EXPECT_EQ(R_SceneCounts().entities, REFENTITYNUM_WORLD);

    // Starts from empty arrays again, so the group becomes entity 0 and has room for the full
    // number of mini entities.
    R_ClearSceneCounts();
    renderEntity_t group = Entity(RT_ENT_CHAIN);
    RE_AddRefEntityToScene(&group);
    miniRefEntity_t mini{};
    for (int i = 0; i < 1024; ++i) {
        RE_AddMiniRefEntityToScene(&mini);
    }
    EXPECT_EQ(Printed(), "");
    // Number 1025. The 1024 before it filled the array exactly without a message, so the limit
    // itself is still allowed.
    RE_AddMiniRefEntityToScene(&mini);
    EXPECT_EQ(Printed(), "^3WARNING: Attempting to add too many miniRefEntity_t\n");
    EXPECT_EQ(R_SceneCounts().minis, 1024);
    // A refused mini entity must not raise the group's count either, or the group would reach past
    // the end of the mini entity array.
    EXPECT_EQ(Frame().entities[0].e.groupCount, 1024);
}

TEST_F(SceneTest, LightsStopAtThirtyTwoAndNeedAPositiveIntensity) {
    const float origin[3] = {1, 2, 3};
    RE_AddSceneLight(origin, 0, 1, 1, 1);
    RE_AddSceneLight(origin, -5, 1, 1, 1);
    EXPECT_EQ(R_SceneCounts().dlights, 0);
    // Odd numbers are additive and the radius is 100 + i, so a slot shows which call filled it:
    // slot 31 has radius 131 and is additive, slot 30 is not. The 33rd light, i = 32, finds no
    // room.
    for (int i = 0; i < 33; ++i) {
        if (i % 2) {
            RE_AddAdditiveSceneLight(origin, float(100 + i), 0.5f, 0.25f, 1);
        } else {
            RE_AddSceneLight(origin, float(100 + i), 0.5f, 0.25f, 1);
        }
    }
    ASSERT_EQ(R_SceneCounts().dlights, MAX_DLIGHTS);
    const dynamicLight_t &last = Frame().dlights[31];
    EXPECT_EQ(last.radius, 131);
    EXPECT_EQ(last.additive, 1);
    EXPECT_EQ(Frame().dlights[30].additive, 0);
    EXPECT_EQ(last.colour[1], 0.25f);
    EXPECT_EQ(last.origin[2], 3);

    // Riva 128 and Permedia 2 draw no dynamic lights.
    R_ClearSceneCounts();
    glConfig.hardwareKind = 2;
    RE_AddSceneLight(origin, 100, 1, 1, 1);
    // glConfig is global, so the kind is put back at once; otherwise later light checks would find
    // lights turned off.
    glConfig.hardwareKind = 0;
    EXPECT_EQ(R_SceneCounts().dlights, 0);
}

TEST_F(SceneTest, PolygonsCopyTheirVertexesAndTakeNoBadCounts) {
    std::vector<polyVertex_t> two = Square(10, 1);
    const std::vector<polyVertex_t> more = Square(20, 2);
    two.insert(two.end(), more.begin(), more.end());
    // One call with two polygons of four vertexes reads eight vertexes in a row from the source.
    RE_AddPolyToScene(shader, 4, two.data(), 2);
    ASSERT_EQ(R_SceneCounts().polys, 2);
    EXPECT_EQ(R_SceneCounts().polyVerts, 8);
    const scenePoly_t &second = Frame().polys[1];
    EXPECT_EQ(second.surfaceType, SF_POLY_TYPE);
    EXPECT_EQ(second.shaderHandle, shader);
    EXPECT_EQ(second.numVerts, 4);
    // The polygon points into the frame's own vertex array, just behind the first polygon's four,
    // and not at the caller's memory, which may be gone by the time the frame is drawn.
    EXPECT_EQ(second.verts, Frame().polyVerts + 4);
    EXPECT_EQ(second.verts[2].xyz[0], 20) << "the source advances by the vertex count";
    EXPECT_EQ(second.fogIndex, 0);

    RE_AddPolyToScene(0, 4, two.data(), 1);
    EXPECT_EQ(Printed(), "^3WARNING: RE_AddPolyToScene: NULL poly shader\n");
    // Counts a module may send that would pass the limit test.
    for (const auto &[verts, polys] : std::vector<std::pair<int32_t, int32_t>>{{-4, 1}, {4, -1}, {2, 1}, {4, 0}}) {
        // A negative count would lower the running total: -4 vertexes on top of 8 give 4, which is
        // under any limit. Two vertexes make no polygon, and zero polygons leave nothing to add.
        RE_AddPolyToScene(shader, verts, two.data(), polys);
    }
    EXPECT_EQ(R_SceneCounts().polys, 2);
    EXPECT_EQ(R_SceneCounts().polyVerts, 8);

    glConfig.hardwareKind = 3;  // Rage Pro: the first vertex goes white
    // Any value other than 255 serves here, so that the white found in the stored copy must come
    // from the call.
    two[0].modulate[1] = 7;
    RE_AddPolyToScene(shader, 4, two.data(), 1);
    glConfig.hardwareKind = 0;
    EXPECT_EQ(Frame().polys[2].verts[0].modulate[1], 255);
}

TEST_F(SceneTest, PolygonLimitsWarnAndStop) {
    std::vector<polyVertex_t> verts(4000, polyVertex_t{});
    RE_AddPolyToScene(shader, 3999, verts.data(), 1);
    EXPECT_EQ(Printed(), "");
    // 3999 + 3 = 4002 vertexes pass the vertex limit although only one polygon is stored, so here
    // it is the vertex count that stops the call.
    RE_AddPolyToScene(shader, 3, verts.data(), 1);
    EXPECT_EQ(Printed(), "^3WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
    EXPECT_EQ(R_SceneCounts().polys, 1);

    R_ClearSceneCounts();
    // 801 triangles need only 2403 vertexes, fewer than the 3999 accepted above, so this time the
    // polygon count is what runs out, at 800.
    for (int i = 0; i < 801; ++i) {
        RE_AddPolyToScene(shader, 3, verts.data(), 1);
    }
    EXPECT_EQ(R_SceneCounts().polys, 800);
    EXPECT_NE(Printed().find("r_max_polys or r_max_polyverts reached"), std::string::npos);
}

TEST_F(SceneTest, FrameTimeIsTheClampedStepBetweenScenes) {
    // The step is the time since the previous scene, held between 0 and 500: 3100 - 1100 = 2000
    // gives 500, and 2500 - 3100 = -600 gives 0. The last row gives 100, which shows that the
    // earlier time 2500 was remembered even though the clock had gone back.
    const struct {
        int32_t time;
        int32_t frameTime;
    } steps[] = {{1000, 500}, {1100, 100}, {3100, 500}, {2500, 0}, {2600, 100}};
    for (const auto &step : steps) {
        const sceneView_t view = View(step.time);
        RE_RenderScene(&view);
        EXPECT_EQ(tr.scene.frameTime, step.frameTime) << "at " << step.time;
        EXPECT_EQ(tr.scene.time, step.time);
        EXPECT_FLOAT_EQ(tr.scene.floatTime, float(step.time) * 0.001f);
    }
}

TEST_F(SceneTest, RenderingTheWorldWithoutOneIsADropError) {
    sceneView_t view = View(10);
    // Without flags the view asks for the world to be drawn, and no world is loaded in this test.
    view.flags = 0;
    try {
        RE_RenderScene(&view);
        ADD_FAILURE();
    } catch (const rendererError_t &error) {
        EXPECT_EQ(error.level, 1);
        EXPECT_EQ(error.text, "R_RenderScene: NULL worldmodel");
    }
}

TEST_F(SceneTest, EachSceneSeesWhatWasAddedSinceTheLastRender) {
    renderEntity_t e = Entity(RT_SPRITE);
    const float origin[3] = {0, 0, 0};
    RE_AddRefEntityToScene(&e);
    RE_AddSceneLight(origin, 100, 1, 1, 1);
    sceneView_t view = View(10);
    RE_RenderScene(&view);
    EXPECT_EQ(tr.scene.numEntities, 1);
    EXPECT_EQ(tr.scene.entities, Frame().entities);
    EXPECT_EQ(tr.scene.numDlights, 1);

    RE_AddRefEntityToScene(&e);
    RE_AddRefEntityToScene(&e);
    RE_RenderScene(&view);
    EXPECT_EQ(tr.scene.numEntities, 2);
    // The second scene begins behind the one entity the first scene took; the array itself is not
    // emptied by a render.
    EXPECT_EQ(tr.scene.entities, Frame().entities + 1);
    EXPECT_EQ(tr.scene.numDlights, 0);

    // A reset drops what was added; r_dynamiclight 0 hides the lights.
    RE_AddRefEntityToScene(&e);
    RE_AddSceneLight(origin, 100, 1, 1, 1);
    // The reset moves the start of the next scene up to the current counts and leaves the counts
    // alone, so the third light still goes to slot 2.
    RE_ResetScene();
    Cvar_SetForced("r_dynamiclight", "0");
    RE_AddSceneLight(origin, 100, 1, 1, 1);
    RE_RenderScene(&view);
    EXPECT_EQ(tr.scene.numEntities, 0);
    EXPECT_EQ(tr.scene.numDlights, 0);
    // One light was rendered, one dropped by the reset and one hidden by the cvar. The last was
    // still stored, so r_dynamiclight acts when the scene is rendered and not when the light is
    // added.
    EXPECT_EQ(R_SceneCounts().dlights, 3);
}

TEST_F(SceneTest, TheViewportIsCountedFromTheBottomOfTheWindow) {
    sceneView_t view = View(10);
    view.x = 10;
    view.y = 20;
    view.width = 300;
    view.height = 200;
    RE_RenderScene(&view);
    EXPECT_EQ(tr.viewParms.viewportX, 10);
    // The view's y counts from the top and the viewport's from the bottom: a view from row 20 with
    // height 200 ends at row 220, which is 480 - 220 = 260 above the lower edge.
    EXPECT_EQ(tr.viewParms.viewportY, 480 - (20 + 200));
    EXPECT_EQ(tr.viewParms.viewportWidth, 300);
    EXPECT_EQ(tr.viewParms.viewportHeight, 200);
}

TEST_F(SceneTest, TheAreaMaskChangeIsNotedOnlyForWorldScenes) {
    sceneView_t view = View(10);
    view.areaMask[3] = 0xFF;
    RE_RenderScene(&view);  // no world: the mask is not copied
    EXPECT_EQ(tr.scene.areaMaskModified, 0);
    EXPECT_EQ(tr.scene.areaMask[3], 0);
}

// [decals]

struct decalFixture_t {
    float origin[3] = {0, 0, 0};
    float axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float colour[4] = {1, 0.5f, 0.25f, 1};
    // The points all lie at the origin; the pool tests look only at slots, stamps and colours, so
    // the shape does not matter.
    vec3_t points[9] = {};
    // First point and number of points: the fragments take points 0 to 2, 3 to 5 and 6 to 8.
    markFragment_t fragments[3] = {{0, 3}, {3, 3}, {6, 3}};
};

TEST_F(SceneTest, ADecalsFragmentsShareOneStampAndFadeOutTogether) {
    // Four slots are just enough for the three-fragment decal and one more, so the third decal
    // below has to reuse a slot.
    Cvar_SetForced("r_markcount", "4");
    decalFixture_t d;
    const sceneView_t world = View(1000);
    RE_RenderScene(&world);  // the scene time the pools stamp with
    R_AddDecalsToScene();    // remembers r_markcount
    R_AddDecalFragments(shader, d.origin, d.axis, 0.1f, d.colour, false, d.points, d.fragments, 3);
    decalPool_t &permanent = R_DecalPool(0);
    decalPool_t &fading = R_DecalPool(1);
    EXPECT_EQ(permanent.active, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(permanent.slots[i].time, 1000);
        EXPECT_EQ(permanent.slots[i].numVerts, 3);
        // 0.5 x 255 = 127.5, cut down to 127.
        EXPECT_EQ(permanent.slots[i].verts[0].modulate[1], 127);
    }

    // A later one-fragment decal fills slot 3; the next comes back to slot 0
    // and takes the whole older decal out with it.
    tr.scene.time = 1100;
    R_AddDecalFragments(shader, d.origin, d.axis, 0.1f, d.colour, false, d.points, d.fragments, 1);
    tr.scene.time = 1200;
    // The slots are used in a ring. Slot 0 still holds a piece of the decal stamped 1000, and
    // every slot with that stamp is moved to the fading pool, so no half of a decal stays behind.
    R_AddDecalFragments(shader, d.origin, d.axis, 0.1f, d.colour, false, d.points, d.fragments, 1);
    // Left are slot 3 with stamp 1100 and slot 0 with the new one; time 0 marks slots 1 and 2 as
    // free.
    EXPECT_EQ(permanent.active, 2);
    EXPECT_EQ(permanent.slots[0].time, 1200);
    EXPECT_EQ(permanent.slots[1].time, 0);
    EXPECT_EQ(permanent.slots[2].time, 0);
    ASSERT_EQ(fading.active, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fading.slots[i].time, 1200);
        // The copies are stamped anew with the time they were pushed out, 1200, and fade over 1000
        // ms from there.
        EXPECT_EQ(fading.slots[i].fadeEndTime, 2200);
    }

    // Half a second on the copies are half transparent; a second on they are gone.
    tr.scene.time = 1700;
    R_ClearSceneCounts();
    R_AddDecalsToScene();
    // (2200 - 1700) / 1000 = 0.5 of the full alpha, and 127.5 is cut to 127.
    EXPECT_EQ(fading.slots[0].verts[0].modulate[3], 127);
    EXPECT_EQ(R_SceneCounts().polys, 5);  // two permanent, three fading
    tr.scene.time = 2200;
    R_ClearSceneCounts();
    R_AddDecalsToScene();
    // A copy is already gone when the time equals its end time, so nothing is drawn with alpha 0.
    EXPECT_EQ(fading.active, 0);
    EXPECT_EQ(R_SceneCounts().polys, 2);
}

TEST_F(SceneTest, MarkCountZeroTurnsDecalsOffAndAChangeEmptiesThePools) {
    decalFixture_t d;
    // Lets the pools take note of the present r_markcount first; otherwise the next call would see
    // a change of its own, whatever the cvar does below.
    R_AddDecalsToScene();
    R_AddDecalFragments(shader, d.origin, d.axis, 0.1f, d.colour, false, d.points, d.fragments, 2);
    EXPECT_EQ(R_DecalPool(0).active, 2);
    Cvar_SetForced("r_markcount", "50");
    R_AddDecalsToScene();
    EXPECT_EQ(R_DecalPool(0).active, 0);
    EXPECT_EQ(R_DecalPool(0).slots[0].time, 0);

    Cvar_SetForced("r_markcount", "0");
    const float origin[3] = {0, 0, 0};
    const float direction[3] = {0, 0, 1};
    // Off: not even a bad radius is looked at.
    RE_AddDecalToScene(shader, origin, direction, 0, 1, 1, 1, 1, 0, 0, 0);
    // With decals on again the same arguments now reach the radius check.
    Cvar_SetForced("r_markcount", "10");
    try {
        RE_AddDecalToScene(shader, origin, direction, 0, 1, 1, 1, 1, 0, 0, 0);
        ADD_FAILURE();
    } catch (const rendererError_t &error) {
        EXPECT_EQ(error.level, 1) << "a module's bad radius is a drop error";
        EXPECT_EQ(error.text, "RE_AddDecalToScene:  called with <= 0 radius");
    }
}

TEST_F(SceneTest, ATemporaryDecalIsAPolygonOfThisSceneOnly) {
    decalFixture_t d;
    // Point 1 has y = 10 and scale 0.05, so s = 0.5 + 10 x 0.05 = 1; its z is 0, so t stays at the
    // middle, 0.5.
    d.points[1][1] = 10;  // s = 0.5 + y * scale
    R_AddDecalFragments(shader, d.origin, d.axis, 0.05f, d.colour, true, d.points, d.fragments, 1);
    // A temporary decal goes straight to the scene's polygons and takes no pool slot, so it can
    // push no older decal out.
    EXPECT_EQ(R_DecalPool(0).active, 0);
    ASSERT_EQ(R_SceneCounts().polys, 1);
    EXPECT_FLOAT_EQ(Frame().polys[0].verts[1].st[0], 1.0f);
    EXPECT_FLOAT_EQ(Frame().polys[0].verts[1].st[1], 0.5f);
}

TEST_F(SceneTest, ADecalFragmentKeepsAtMostTenPoints) {
    decalFixture_t d;
    vec3_t points[14] = {};
    // Fourteen points are more than a slot's vertex array holds; the surplus is cut off instead of
    // being written past its end.
    const markFragment_t fragment = {0, 14};
    R_AddDecalFragments(shader, d.origin, d.axis, 0.1f, d.colour, false, points, &fragment, 1);
    EXPECT_EQ(R_DecalPool(0).slots[0].numVerts, MAX_DECAL_VERTS);
}

}  // namespace
