// The whole program as a client: with no arguments it opens the game window;
// "quit" closes it. Needs a display (the suite gives it Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(RendererProgram, NoArgumentsOpenTheWindowAndQuitClosesIt) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display";
    }
    TempDir home;
    const programResult_t r = RunDozive({}, home.path(), "", "quit\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char *line : {"----- Initializing Renderer ----\n", "...setting mode 3: 640 480 FS\n",
                             "...making context current: succeeded\n", "\nGL_VENDOR: ", "\nGL_RENDERER: ",
                             "\nGL_VERSION: ", "----- finished R_Init -----\n", "RE_Shutdown( 1 )\n",
                             "...destroying window\n"}) {
        EXPECT_TRUE(Has(r.output, line)) << line << "\n" << r.output;
    }
}

TEST(RendererProgram, CallLogRestartAndDisplayReport) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display";
    }
    TempDir home;
    // The command line's "set" lines apply before start-up; its other lines
    // run in the first frames, after the window is up. (A "quit" typed at the
    // terminal would end the program at once, whatever waits in the buffer.)
    const programResult_t r = RunDozive({"+set", "fs_basepath", home.path(), "+set", "r_fullscreen", "0", "+set",
                                         "r_logFile", "3", "+wait", "8", "+seta", "r_mode", "4", "+vid_restart",
                                         "+gfxinfo", "+quit"},
                                        home.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string log = home.read("gl.log");
    // Each client frame: its draw buffer, the black screen picture, the swap.
    EXPECT_TRUE(Has(log, "glDrawBuffer")) << log;
    EXPECT_TRUE(Has(log, "glDrawElements")) << log;
    EXPECT_TRUE(Has(log, "***************** RB_SwapBuffers *****************\n")) << log;
    EXPECT_TRUE(Has(log, "*** CLOSING LOG ***\n")) << log;
    // The restart brings the window back in the latched mode.
    const size_t first = r.output.find("...setting mode 3: 640 480 W\n");
    const size_t second = r.output.find("...setting mode 4: 800 600 W\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_TRUE(Has(r.output, "MODE: 4, 800 x 600 windowed hz:"));
    EXPECT_TRUE(Has(r.output, "...destroying window\n"));
}
