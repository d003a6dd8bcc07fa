// The shader script reader on arbitrary text: the renderer is started once
// over the recording GL driver with an empty game folder, and each input is
// read as the braced block of one definition into fresh scratch records.
// Invariants: no crash, no read past the text, drop errors only as the
// reader's own error path, and the scratch records within their limits.
#include "renderer/gl/gl_binding.h"
#include "renderer/image/tr_image.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/shader/tr_shader_parse.h"
#include "renderer/tr_backend.h"
#include "renderer/tr_local.h"
#include "renderer/tr_public.h"
#include "tests/support/service_start.h"

// The recording driver is built into this program directly (the fuzz build has no test library).
#include "tests/support/recording_gl.cpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct fuzzDrop_t {};

void FuzzPrint(int32_t, const char *, ...) {}

[[noreturn]] void FuzzError(int32_t, const char *, ...) {
    throw fuzzDrop_t{};
}

int32_t FuzzMilliseconds() {
    return 0;
}

void Fuzz_Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

void StartRenderer() {
    Services_StartForMaps();
    rendererImports_t imports{};
    R_FillHostImports(&imports);
    imports.Print = FuzzPrint;
    imports.Error = FuzzError;
    imports.Milliseconds = FuzzMilliseconds;
    R_GetRendererInterface(REF_API_VERSION, &imports);
    DGL_UseTestDriver(RecordingGl_Lookup);
    glConfig = displayConfig_t{};
    R_RegisterCvarsAndCommands();
    DGL_Load("recording");
    glConfig.videoWidth = 640;
    glConfig.videoHeight = 480;
    glConfig.maxTextureDim = 2048;
    tr = frontEndState_t{};
    tr.identityLight = 1.0f;
    backEnd = backEndContext_t{};
    GLimp_MakeCurrent(true);
    R_InitFrameBuffers();
    R_InitRenderThread();
    GL_ApplyInitialState();
    R_SetRegistered(true);
    R_StartImages();
    R_StartPictureShaders();
    R_SetupShaders();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) {
        return 0;
    }
    Services_Once(StartRenderer);
    recordingGl.calls.clear();
    const std::string text(reinterpret_cast<const char *>(data), size);
    R_ClearScratchShader("fuzz/shader");
    try {
        const char *cursor = text.c_str();
        R_ParseShaderText(&cursor);
    } catch (const fuzzDrop_t &) {
    }
    Fuzz_Check(scratchShader.numDeforms >= 0 && scratchShader.numDeforms <= MAX_SHADER_DEFORMS);
    for (const stageRecord_t &stage : scratchStages) {
        Fuzz_Check(stage.bundle[0].numTexMods >= 0 && stage.bundle[0].numTexMods <= TR_MAX_TEXMODS);
        Fuzz_Check(stage.bundle[0].numImageAnimations >= 0 &&
                   stage.bundle[0].numImageAnimations <= MAX_IMAGE_ANIMATIONS);
    }
    return 0;
}
