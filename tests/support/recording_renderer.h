// The renderer bound over the recording driver, without a window, for the
// programs that do not link the test library (fuzz targets, benchmarks): they
// build the driver in by including this header in one source file. The
// shader records live on the hunk, so every hunk clear is followed by
// RecordingRenderer_Restart.
#pragma once

#include "core/cvar.h"
#include "renderer/gl/gl_binding.h"
#include "renderer/image/tr_image.h"
#include "renderer/model/tr_model.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tr_local.h"
#include "renderer/world/tr_world.h"
#include "tests/support/recording_gl.cpp"

inline void RecordingRenderer_QuietPrint(int32_t, const char *, ...) {}
inline int32_t RecordingRenderer_Clock() {
    return 0;
}

// Binds the renderer and starts its images once (the core services and the
// hunk must be up; images live in the zone and outlast hunk clears), then
// starts its shaders, model table and world afresh.
inline void RecordingRenderer_Restart() {
    static bool bound = false;
    if (!bound) {
        bound = true;
        rendererImports_t imports{};
        R_FillHostImports(&imports);
        imports.Print = RecordingRenderer_QuietPrint;
        imports.Milliseconds = RecordingRenderer_Clock;
        R_GetRendererInterface(REF_API_VERSION, &imports);
        DGL_UseTestDriver(RecordingGl_Lookup);
        DGL_Load("recording");
        R_RegisterCvarsAndCommands();
        glConfig.maxTextureDim = 2048;
        R_StartImages();
    }
    recordingGl.calls.clear();
    R_ClearShaders();
    R_SetupShaders();
    R_InitModels();
    R_ClearWorld();
    tr.worldLoaded = false;
}
