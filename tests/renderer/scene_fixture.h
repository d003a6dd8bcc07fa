// The scene over the recording driver: frame buffers with room for polygons,
// the shader registry, a scene reset, and helpers that build entities, views
// and polygons.
#pragma once

#include "core/mathlib.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/scene/tr_scene_world.h"
#include "tests/renderer/shader_fixture.h"

#include <cstring>
#include <vector>

class SceneTest : public ShaderRegistryTest {
protected:
    void SetUp() override {
        maxPolys = 800;
        maxPolyVerts = 4000;
        ShaderRegistryTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        R_ClearSceneCounts();
        R_SceneCounts().previousTime = 0;
        R_ResetDecals();
        RE_ResetScene();
        trScene = sceneFrontEnd_t{};
        shader = RE_RegisterShaderByName("textures/base/wall");
        Printed();
    }
    void TearDown() override {
        Cvar_SetForced("r_markcount", "100");
        Cvar_SetForced("r_dynamiclight", "1");
        Cvar_SetForced("r_nocull", "0");
        Cvar_SetForced("r_fullbright", "0");
        Cvar_SetForced("r_portalOnly", "0");
        ShaderRegistryTest::TearDown();
    }
    static backEndFrame_t &Frame0() { return *backEndFrames[tr.smpFrame]; }
    static renderEntity_t Entity(int32_t reType) {
        renderEntity_t e{};
        e.reType = reType;
        Util_AxesIdentity(e.axis);
        return e;
    }
    // A full-window view of no world at time ms, looking down +x from the origin.
    static sceneView_t View(int32_t time) {
        sceneView_t v{};
        v.width = 640;
        v.height = 480;
        v.fovX = 90;
        v.fovY = 73.74f;
        Util_AxesIdentity(v.viewAxis);
        v.time = time;
        v.flags = RDF_NOWORLDMODEL;
        return v;
    }
    // A square polygon of side 2 * half in the plane x = distance.
    static std::vector<polyVertex_t> Square(float distance, float half) {
        std::vector<polyVertex_t> verts(4);
        const float yz[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
        for (int i = 0; i < 4; ++i) {
            verts[size_t(i)] = polyVertex_t{{distance, yz[i][0], yz[i][1]}, {0, 0}, {255, 255, 255, 255}};
        }
        return verts;
    }
    int32_t shader = 0;
};
