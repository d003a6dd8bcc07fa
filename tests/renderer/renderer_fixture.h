// The renderer bound to the host's services with a recording print and an
// error import that throws, over the recording GL driver unless a test asks
// for the real one.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "renderer/gl_binding.h"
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
// with Mesa's software rasteriser); skips without a display. A test writes its
// game files into dir, then StartWindow() starts the game root and takes the
// renderer's table.
class WindowedRendererTest : public RendererTest {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) {
            GTEST_SKIP() << "no display";
        }
        RendererTest::SetUp();
        DGL_UseTestDriver(nullptr);
        if (!Hunk_Exists()) {
            Hunk_Startup();
        }
    }
    // The renderer's start reads the shader scripts of the game root in dir;
    // the window is 640x480, not fullscreen.
    void StartWindow() {
        GameRoots_StartOver(dir.file("base"));
        Cvar_SetForced("r_fullscreen", "0");
        Cvar_SetForced("r_mode", "3");
        Cvar_SetForced("r_glDriver", "opengl32");
        re = R_GetRendererInterface(REF_API_VERSION, &ri);
        ASSERT_NE(re, nullptr);
    }
    const rendererExports_t *re = nullptr;
    displayConfig_t out{};
    TempDir dir;
};
