// Start-up and shutdown on the real driver: these need a display (the suite
// runs them under Xvfb with Mesa's software rasteriser) and skip without one.
#include "tests/renderer/renderer_fixture.h"

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "core/hunk.h"
#include "renderer/gl/glw_local.h"
#include "tests/support/game_roots.h"
#include "tests/support/temp_dir.h"

namespace {

// Adds a size query on the real window, so tests can compare what SDL opened with what the
// renderer reports.
class WindowTest : public WindowedRendererTest {
protected:
    void WindowSize(int *w, int *h) {
        // A fatal assertion needs a function returning void, hence the out pointers. It leaves
        // only this helper: the caller goes on with its zeros and fails its own size checks too.
        ASSERT_NE(GLimp_Window(), nullptr);
        SDL_GetWindowSize(GLimp_Window(), w, h);
    }
};

}  // namespace

TEST_F(WindowTest, StartAndShutdownCyclesOpenAndCloseTheWindow) {
    // The second pass shows that a full shutdown leaves a state from which the renderer can start
    // again.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        re->StartRegistration(&out);
        ASSERT_TRUE(R_Registered());
        EXPECT_EQ(out.videoWidth, 640);
        EXPECT_EQ(out.videoHeight, 480);
        EXPECT_GT(strlen(out.vendorName), 0u);
        EXPECT_GT(strlen(out.rendererName), 0u);
        EXPECT_GT(out.maxTextureDim, 0);
        EXPECT_GE(out.depthBits, 16);
        // Compares raw bytes, padding included, so the caller's struct has to be a byte copy of
        // the renderer's own.
        EXPECT_EQ(memcmp(&out, &R_DisplayConfig(), sizeof(out)), 0);
        int w = 0, h = 0;
        WindowSize(&w, &h);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        EXPECT_TRUE(Cmd_Exists("gfxinfo"));
        EXPECT_EQ(dgl.glGetError(), GLenum(GL_NO_ERROR));
        const std::string printed = Printed();
        EXPECT_NE(printed.find("----- finished R_Init -----\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("\nGL_VENDOR: " + std::string(out.vendorName) + "\n"), std::string::npos);

        // The argument 1 also destroys the window; the test of a kept window passes 0.
        re->Shutdown(1);
        EXPECT_FALSE(R_Registered());
        EXPECT_EQ(GLimp_Window(), nullptr);
        EXPECT_EQ(R_DisplayConfig().videoWidth, 0);
        EXPECT_FALSE(Cmd_Exists("gfxinfo"));
        EXPECT_EQ(R_CollisionScratch(), nullptr);
        EXPECT_TRUE(R_TakeRendererShutdownFlag());
        EXPECT_FALSE(R_TakeRendererShutdownFlag()) << "reading clears it";
    }
}

// The start-up's own tables and limits.
TEST_F(WindowTest, StartUpBuildsTablesStylesAndPolygonLimits) {
    // Both values lie below the lower limits, so start-up must raise them to 800 and 4000. They
    // are forced first because start-up reads them.
    Cvar_SetForced("r_maxpolys", "100");
    Cvar_SetForced("r_maxpolyverts", "0");
    re->StartRegistration(&out);
    EXPECT_EQ(maxPolys, 800);
    EXPECT_EQ(maxPolyVerts, 4000);
    uint8_t style[4] = {};
    re->GetLightStyle(17, style);
    // The AND is 255 only when all four bytes are 255. The array began as zeros, so the values
    // must come from the call.
    EXPECT_EQ(style[0] & style[1] & style[2] & style[3], 255);
    // A cycle spans 1024 entries with its peak at 256. Entry 128 is halfway up (128 / 256), 384
    // halfway down again, and 640 is 128 entries into the negative half.
    EXPECT_FLOAT_EQ(waveTables.triangle[128], 0.5f);
    EXPECT_FLOAT_EQ(waveTables.triangle[384], 0.5f);
    EXPECT_FLOAT_EQ(waveTables.triangle[640], -0.5f);
    // The sign flips exactly at the middle of the table.
    EXPECT_EQ(waveTables.square[511], 1.0f);
    EXPECT_EQ(waveTables.square[512], -1.0f);
    // The step is 360 / 1023 degrees. With 360 / 1024 the last entry would be about -0.006, far
    // outside the tolerance.
    EXPECT_NEAR(waveTables.sine[1023], 0.0f, 1e-5f) << "sin(360 degrees) at the last entry";
    // The wave falls from 1 over the table: 1 - 256 / 1024 = 0.75.
    EXPECT_FLOAT_EQ(waveTables.inverseSawtooth[256], 0.75f);
    ASSERT_NE(R_CollisionScratch(), nullptr);
    EXPECT_EQ(R_CollisionScratch()->size, 262144);
    Cvar_SetForced("r_maxpolys", "800");
    Cvar_SetForced("r_maxpolyverts", "4000");
}

TEST_F(WindowTest, ModeAndCustomSizeChangeTheWindowOnRestart) {
    // The custom size counts only in mode -1; the other rows give zeros there and still get their
    // mode's size. The last row leaves r_mode at 3 for what follows.
    const struct {
        const char *mode;
        const char *width;
        const char *height;
        int expectW, expectH;
    } cases[] = {{"4", "0", "0", 800, 600}, {"-1", "500", "300", 500, 300}, {"3", "0", "0", 640, 480}};
    for (const auto &c : cases) {
        Cvar_SetForced("r_mode", c.mode);
        Cvar_SetForced("r_customwidth", c.width);
        Cvar_SetForced("r_customheight", c.height);
        re->StartRegistration(&out);
        int w = 0, h = 0;
        WindowSize(&w, &h);
        EXPECT_EQ(w, c.expectW) << c.mode;
        EXPECT_EQ(h, c.expectH) << c.mode;
        EXPECT_EQ(out.videoWidth, c.expectW);
        EXPECT_EQ(out.fullscreen, 0);
        // The window is destroyed each time, so the next start has to open one of the new size.
        re->Shutdown(1);
    }
    Cvar_SetForced("r_customwidth", "1600");
    Cvar_SetForced("r_customheight", "1024");
}

// A custom size the display refuses falls back to mode 3 in full screen,
// always with a window and a current context.
TEST_F(WindowTest, ARefusedSizeFallsBackToMode3) {
    // Zero, negative and far too large each have to take the same fallback.
    for (const char *size : {"0", "-5", "40000"}) {
        SCOPED_TRACE(size);
        Cvar_SetForced("r_mode", "-1");
        Cvar_SetForced("r_customwidth", size);
        Cvar_SetForced("r_customheight", size);
        re->StartRegistration(&out);
        EXPECT_EQ(out.videoWidth, 640);
        EXPECT_EQ(out.videoHeight, 480);
        // Full screen comes from the fallback itself, as this test does not ask for it.
        EXPECT_EQ(out.fullscreen, 1);
        ASSERT_NE(GLimp_Window(), nullptr);
        EXPECT_NE(SDL_GL_GetCurrentContext(), nullptr);
        EXPECT_NE(Printed().find("...WARNING: could not set the given mode (-1)\n"), std::string::npos);
        re->Shutdown(1);
    }
    Cvar_SetForced("r_mode", "3");
    Cvar_SetForced("r_customwidth", "1600");
    Cvar_SetForced("r_customheight", "1024");
}

// Mesa's software driver has no stereo formats: the request still gets a
// window, with stereo off.
TEST_F(WindowTest, AStereoRequestNoFormatMeetsStillGetsAWindow) {
    Cvar_SetForced("r_stereo", "1");
    re->StartRegistration(&out);
    // Set back before the fatal check below, which could leave the test early.
    Cvar_SetForced("r_stereo", "0");
    ASSERT_NE(GLimp_Window(), nullptr);
    // The config reports what was obtained, not what was asked for.
    EXPECT_EQ(out.stereo, 0);
    const std::string printed = Printed();
    EXPECT_NE(printed.find("...attempting to use stereo\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("...failed to select stereo pixel format\n"), std::string::npos) << printed;
}

TEST_F(WindowTest, FullScreenTakesALargeEnoughDisplayMode) {
    Cvar_SetForced("r_fullscreen", "1");
    re->StartRegistration(&out);
    EXPECT_EQ(out.fullscreen, 1);
    EXPECT_EQ(out.videoWidth, 640) << "the video mode keeps its size";
    // SDL's desktop full-screen flag contains this bit as well, so either kind of full screen
    // passes.
    EXPECT_NE(SDL_GetWindowFlags(GLimp_Window()) & SDL_WINDOW_FULLSCREEN, 0u);
    const std::string printed = Printed();
    EXPECT_NE(printed.find("...setting mode 3: 640 480 FS\n"), std::string::npos) << printed;
    re->Shutdown(1);
    EXPECT_NE(Printed().find("...resetting display\n"), std::string::npos);
}

// A restart that keeps the window does not bring OpenGL up again.
TEST_F(WindowTest, ShutdownWithoutDestroyKeepsTheWindow) {
    re->StartRegistration(&out);
    SDL_Window *window = GLimp_Window();
    re->Shutdown(0);
    EXPECT_EQ(GLimp_Window(), window);
    // Throws away the first start's text, so the search below sees only what the second start
    // prints.
    Printed();
    re->StartRegistration(&out);
    EXPECT_EQ(GLimp_Window(), window);
    EXPECT_EQ(Printed().find("Initializing OpenGL subsystem"), std::string::npos);
}

TEST_F(WindowTest, ARefusedDriverFallsBackToTheSystemDriver) {
    Cvar_SetForced("r_glDriver", "drivers/libGL.so.1");
    re->StartRegistration(&out);
    // The fallback writes the name that worked into the cvar, which then no longer holds the
    // refused path.
    EXPECT_STREQ(r_glDriver->text, "opengl32");
    EXPECT_EQ(r_glDriver->modified, 0) << "a fallback is not a restart request";
    EXPECT_EQ(out.driverKind, GLDRV_ICD);
    EXPECT_NE(Printed().find("...assuming 'drivers/libGL.so.1' is a standalone driver\n"), std::string::npos);
}

TEST_F(WindowTest, TheCallLogRecordsTheFirstFrames) {
    // The value is a number of frames that counts down. Four frames are run, more than the two
    // asked for, so the log must have closed itself by the end.
    Cvar_SetForced("r_logFile", "2");
    re->StartRegistration(&out);
    for (int frame = 0; frame < 4; ++frame) {
        re->BeginFrame(0);
        re->FinishFrame(nullptr, nullptr);
    }
    EXPECT_EQ(r_logFile->integer, 0);
    const std::string log = dir.read("gl.log");
    EXPECT_NE(log.find("glGetString\n"), std::string::npos) << "start-up calls are logged too";
    EXPECT_NE(log.find("glDrawBuffer"), std::string::npos) << log;
    EXPECT_NE(log.find("***************** RB_SwapBuffers *****************\n"), std::string::npos) << log;
    // The closing line is 20 characters with its newline, so it has to be the very last thing in
    // the file.
    EXPECT_EQ(log.substr(log.size() - 20), "*** CLOSING LOG ***\n");
}

// A driver path with capital letters is loaded as written: paths are
// case-sensitive here, and the system library does not stand in for it.
TEST_F(WindowTest, ADriverPathWithCapitalsLoadsAsWritten) {
    const std::string drivers = dir.file("Drivers");
    // The quotes keep a path with spaces as one word for the shell.
    ASSERT_EQ(system(("mkdir -p '" + drivers + "'").c_str()), 0);
    const std::string path = drivers + "/LibGL-Copy.so.1";
    // The link gives the real system library a mixed-case name. A loader that lowered the path
    // would find no such file.
    ASSERT_EQ(symlink("/usr/lib/x86_64-linux-gnu/libGL.so.1", path.c_str()), 0);
    Cvar_SetForced("r_glDriver", path.c_str());
    re->StartRegistration(&out);
    ASSERT_TRUE(R_Registered());
    const std::string printed = Printed();
    EXPECT_NE(printed.find("...calling dlopen( '" + path + "' ): succeeded"), std::string::npos) << printed;
    EXPECT_STREQ(r_glDriver->text, path.c_str()) << "not replaced by the system library";
    re->Shutdown(1);
}
