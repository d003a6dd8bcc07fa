// The tesselator over the recording GL driver: an empty batch buffer, the
// wave and noise tables, a world view looking down +x from the origin, and
// shader records a test builds stage by stage.
#pragma once

#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "renderer/image/tr_image.h"
#include "renderer/shader/tr_shade_calc.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "core/str.h"
#include "tests/renderer/backend_fixture.h"

#include <cstring>
#include <memory>
#include <vector>

// A new active stage of `shader` showing `image` with base texture
// coordinates, kept alive in `stages`; the shader lists its first eight
// (tables of cases make more).
inline stageRecord_t *AddTestStage(renderShader_t &shader, std::vector<std::unique_ptr<stageRecord_t>> &stages,
                                   textureImage_t *image, int32_t rgbGen, int32_t alphaGen, uint32_t stateBits) {
    stages.push_back(std::make_unique<stageRecord_t>());
    stageRecord_t *stage = stages.back().get();
    *stage = stageRecord_t{};
    stage->active = 1;
    stage->index = uint8_t(shader.stageCount);
    stage->rgbGen = rgbGen;
    stage->alphaGen = alphaGen;
    stage->stateBits = stateBits;
    stage->bundle[0].tcGen = TCGEN_TEXTURE;
    stage->bundle[0].image[0] = image;
    if (shader.stageCount < MAX_SHADER_STAGES) {
        shader.stages[shader.stageCount++] = stage;
    }
    return stage;
}

class TessTest : public BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        R_BuildWaveTables();
        R_InitNoise();
        RB_InitTesselator();
        backEnd.settings.tess = tessSettings_t{};
        backEnd.settings.tess.primitives = 2;  // glDrawElements, whatever the extensions
        backEnd.settings.tess.drawFog = 1;
        rbScene = tessSceneInputs_t{};
        rbScene.currentEntity = &rbScene.worldEntity;
        rbScene.globalFog = -1;
        Util_AxesIdentity(rbScene.viewAxis);
        IdentityOrientation(&rbScene.world);
        rbScene.orientation = rbScene.world;
        backEnd.floatTime = 0;
        backEnd.scene.time = 0;
        trImages = imageGlobals_t{};
        recordingGl.calls.clear();
        Printed();
    }
    void TearDown() override {
        trImages = imageGlobals_t{};
        tess.shader = nullptr;
        BackEndTest::TearDown();
    }
    static void IdentityOrientation(entityOrientation_t *o) {
        *o = entityOrientation_t{};
        Util_AxesIdentity(o->axis);
        for (int i = 0; i < 4; ++i) {
            o->modelMatrix[i * 5] = 1;
        }
    }
    // A new stage of the shader under construction (active, base texture).
    stageRecord_t *AddStage(int32_t rgbGen = CGEN_IDENTITY, int32_t alphaGen = AGEN_IDENTITY,
                            uint32_t stateBits = GLS_DEPTHMASK_TRUE) {
        return AddTestStage(shader, stages, &image, rgbGen, alphaGen, stateBits);
    }
    // Starts a batch of the test's shader.
    void Start(int32_t fogNum = 0) { RB_StartSurface(&shader, fogNum); }
    // A vertex of the batch at (x, y, z) with base coordinates (s, t).
    int32_t AddVertex(float x, float y, float z, float s = 0, float t = 0) {
        const int32_t n = tess.vertexCount++;
        tess.xyz[n][0] = x;
        tess.xyz[n][1] = y;
        tess.xyz[n][2] = z;
        tess.texCoords[0][n][0] = s;
        tess.texCoords[0][n][1] = t;
        tess.normal[n][0] = 0;
        tess.normal[n][1] = 0;
        tess.normal[n][2] = 1;
        return n;
    }
    void AddTriangle(int32_t a, int32_t b, int32_t c) {
        tess.indexes[tess.indexCount++] = a;
        tess.indexes[tess.indexCount++] = b;
        tess.indexes[tess.indexCount++] = c;
    }
    // The names of the GL calls recorded since the last clear.
    std::vector<std::string> Calls() const { return recordingGl.calls; }

    renderShader_t shader{};
    std::vector<std::unique_ptr<stageRecord_t>> stages;
    textureImage_t image{};
};
