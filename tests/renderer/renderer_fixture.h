// The renderer bound to the host's services with a recording print and an
// error import that throws, over the recording GL driver unless a test asks
// for the real one.
#pragma once

#include "modules/render_shared.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "renderer/gl/gl_binding.h"
#include "renderer/tr_local.h"
#include "tests/support/recording_gl.h"
#include "tests/support/game_roots.h"
#include "tests/support/service_start.h"
#include "tests/support/temp_dir.h"

// What the error import throws.
struct rendererError_t {
    int level;
    std::string text;
};

inline std::string &RendererPrinted() {
    static std::string text;
    return text;
}

#define FORMAT_ARGUMENTS(text, fmt)                                                                          \
    char text[4096];                                                                                         \
    va_list args;                                                                                            \
    va_start(args, fmt);                                                                                     \
    vsnprintf(text, sizeof(text), fmt, args);                                                                \
    va_end(args)

inline void Test_RendererPrint(int32_t level, const char *fmt, ...) {
    FORMAT_ARGUMENTS(text, fmt);
    RendererPrinted() += level == PRINT_WARNING ? "^3" : level == PRINT_DEVELOPER ? "^1" : "";
    RendererPrinted() += text;
}

inline void Test_RendererError(int32_t level, const char *fmt, ...) {
    FORMAT_ARGUMENTS(text, fmt);
    throw rendererError_t{level, text};
}

#undef FORMAT_ARGUMENTS

inline int32_t Test_Milliseconds() {
    return 0;
}

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        Services_StartCore();
        rendererImports_t imports{};
        R_FillHostImports(&imports);
        imports.Print = Test_RendererPrint;
        imports.Error = Test_RendererError;
        imports.Milliseconds = Test_Milliseconds;
        ASSERT_NE(R_GetRendererInterface(REF_API_VERSION, &imports), nullptr);
        RendererPrinted().clear();
        recordingGl.reset();
        DGL_UseTestDriver(RecordingGl_Lookup);
        glConfig = displayConfig_t{};
        R_RegisterCvarsAndCommands();
        RendererPrinted().clear();
    }
    void TearDown() override {
        R_RemoveCommands();
        DGL_SetCallLogging(0);
        if (DGL_Loaded()) {
            DGL_Unload();
        }
        DGL_UseTestDriver(nullptr);
    }
    // Loads the recording driver into the binding table.
    void LoadRecordingDriver() {
        ASSERT_TRUE(DGL_Load("recording"));
        recordingGl.calls.clear();
        RendererPrinted().clear();
    }
    static std::string Printed() {
        std::string text = RendererPrinted();
        RendererPrinted().clear();
        return text;
    }
};

// The renderer on the real driver in a window (the suite runs these under Xvfb
// with Mesa's software rasteriser); skips without a display. The set-up starts
// the game root in dir (after WriteGameFiles() fills it) with a 640x480 window
// and takes the renderer's table; the tear-down shuts the renderer down and
// puts the drawing cvars back to their defaults.
class WindowedRendererTest : public RendererTest {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) {
            GTEST_SKIP() << "no display";
        }
        RendererTest::SetUp();
        DGL_UseTestDriver(nullptr);
        // Every hunk start of this binary goes through the once-per-process
        // start: a second Hunk_Startup would drop the first block unfreed.
        Services_StartHunk();
        WriteGameFiles();
        // The renderer's start reads the shader scripts of the game root.
        GameRoots_StartOver(dir.file("base"));
        Cvar_SetForced("r_fullscreen", "0");
        Cvar_SetForced("r_mode", "3");
        Cvar_SetForced("r_glDriver", "opengl32");
        re = R_GetRendererInterface(REF_API_VERSION, &ri);
        ASSERT_NE(re, nullptr);
    }
    void TearDown() override {
        if (!getenv("DISPLAY")) {
            return;
        }
        if (re && R_Registered()) {
            re->Shutdown(1);
        }
        Cvar_SetForced("r_drawBuffer", "GL_BACK");
        Cvar_SetForced("r_clear", "0");
        Cvar_SetForced("r_smp", "0");
        RendererTest::TearDown();
    }
    // True when the set-up stopped early (no display, or a failed start).
    static bool Stopped() { return IsSkipped() || HasFatalFailure(); }
    // Fills dir/base before the game root starts.
    virtual void WriteGameFiles() {}
    // Front-buffer drawing keeps a frame readable after its swap; r_clear
    // fills it with (1, 0, 0.5) first.
    static void DrawToTheFrontBuffer() {
        Cvar_SetForced("r_drawBuffer", "GL_FRONT");
        Cvar_SetForced("r_clear", "1");
    }
    // The window's pixels from `buffer` after the last list ran, RGBA rows
    // bottom first.
    std::vector<uint8_t> ReadWindow(GLenum buffer) {
        R_WaitRenderThread();
        std::vector<uint8_t> pixels(size_t(out.videoWidth) * out.videoHeight * 4);
        dgl.glFinish();
        dgl.glReadBuffer(buffer);
        dgl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        dgl.glReadPixels(0, 0, out.videoWidth, out.videoHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    // A view of the whole window, 90 degrees across, from `origin` with `axis`.
    sceneView_t WindowView(const float origin[3], const float axis[3][3], int32_t time) const {
        sceneView_t view{};
        view.width = out.videoWidth;
        view.height = out.videoHeight;
        view.fovX = 90;
        view.fovY = 73.7397953f;
        memcpy(view.viewOrigin, origin, sizeof(view.viewOrigin));
        memcpy(view.viewAxis, axis, sizeof(view.viewAxis));
        view.time = time;
        return view;
    }
    // One frame of a scene (what `add` puts in it) seen through `view`, read
    // back from the front buffer as RGB rows bottom first.
    template <typename F>
    std::vector<uint8_t> DrawScene(const sceneView_t &view, F &&add) {
        re->BeginFrame(0);
        re->ResetScene();
        add();
        re->RenderScene(&view);
        re->FinishFrame(nullptr, nullptr);
        R_WaitRenderThread();
        std::vector<uint8_t> pixels(size_t(out.videoWidth) * out.videoHeight * 3);
        dgl.glFinish();
        dgl.glReadBuffer(GL_FRONT);
        dgl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        dgl.glReadPixels(0, 0, out.videoWidth, out.videoHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    // Pixel (x, y) from the top left of an RGB read-back.
    const uint8_t *RgbAt(const std::vector<uint8_t> &pixels, int x, int y) const {
        return &pixels[(size_t(out.videoHeight - 1 - y) * out.videoWidth + x) * 3];
    }
    const rendererExports_t *re = nullptr;
    displayConfig_t out{};
    TempDir dir;
};
