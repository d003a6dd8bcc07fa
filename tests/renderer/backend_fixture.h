// The command list and back end over the recording driver: frame buffers,
// the image registry's built-in images and (with r_smp) the render thread, without a window. The
// main thread holds the recording driver's context and every call from a
// thread without it is counted.
#pragma once

#include "renderer/image/tr_image.h"
#include "renderer/tr_local.h"
#include "tests/renderer/renderer_fixture.h"

#include <cstring>
#include <vector>

class BackEndTest : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        LoadRecordingDriver();
        StartBackEnd(false);
    }
    void TearDown() override {
        StopBackEnd();
        RecordingGl_CheckThreads(false);
        GLimp_MakeCurrent(false);
        RendererTest::TearDown();
    }
    void StartBackEnd(bool smp) {
        Cvar_SetForced("r_smp", smp ? "1" : "0");
        glConfig.videoWidth = 640;
        glConfig.videoHeight = 480;
        glConfig.maxTextureDim = 2048;
        glConfig.stencilBits = 8;
        tr = frontEndState_t{};
        tr.identityLight = 1.0f;
        backEnd = backEndContext_t{};
        backEnd.previousVisionMode = -1;
        GLimp_MakeCurrent(true);
        RecordingGl_CheckThreads(true);
        R_InitFrameBuffers();
        R_InitRenderThread();
        GL_ApplyInitialState();
        R_StartImages();
        R_StartPictureShaders();
        R_SetRegistered(true);
        recordingGl.calls.clear();
        recordingGl.clearMasks.clear();
        recordingGl.boundTextures.clear();
        Printed();
    }
    void StopBackEnd() {
        if (R_Registered()) {
            R_WaitRenderThread();
            R_StopRenderThread();
        }
        R_SetRegistered(false);
        R_FreeFrameBuffers();
        R_ClearPictureShaders();
        R_DeleteAllImages();
    }
    static renderCmdList_t &List() { return backEndFrames[tr.smpFrame]->commands; }
    // The ids of the records of the current list, in order.
    static std::vector<int32_t> QueuedIds() {
        std::vector<int32_t> ids;
        const uint8_t *p = List().cmds;
        const uint8_t *end = p + List().used;
        while (p < end) {
            int32_t id;
            memcpy(&id, p, 4);
            ids.push_back(id);
            p += R_CommandSize(RecordSize(id));
        }
        return ids;
    }
    static size_t RecordSize(int32_t id) {
        switch (id) {
        case RCMD_COLOR: return sizeof(setColorCommand_t);
        case RCMD_PIC:
        case RCMD_GLYPH_PIC: return sizeof(stretchPicCommand_t);
        case RCMD_ROTATED_PIC:
        case RCMD_CENTERED_PIC: return sizeof(rotatedPicCommand_t);
        case RCMD_SURFACES: return sizeof(drawSurfsCommand_t);
        case RCMD_DRAW_BUFFER: return sizeof(drawBufferCommand_t);
        case RCMD_SWAP: return sizeof(swapBuffersCommand_t);
        case RCMD_VISION: return sizeof(visionCommand_t);
        default: ADD_FAILURE() << "id " << id; return 1u << 20;
        }
    }
    int32_t white() const { return R_FindPictureShader("*white"); }
};
