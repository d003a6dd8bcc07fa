// "shaderlist" in the whole program: the built-in shaders, a shader built
// from an image of the game folder, and the total. Needs a display (the suite
// gives it Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/renderer/image_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

TEST(ShaderProgram, ShaderListShowsTheRegisteredShaders) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display";
    }
    TempDir home;
    home.write("base/models/characters/gore/spurter.tga",
               imagefiles::Tga(2, 4, 4, 32, 0x20, std::vector<uint8_t>(4 * 4 * 4, 200)));
    const programResult_t r = RunDozive(
        {"+set", "fs_basepath", home.path(), "+set", "r_fullscreen", "0", "+shaderlist", "+quit"}, home.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The total holds the client's console shaders ("gfx/2d/bigchars", "white"
    // and its "*white" stand-in, "gfx/menus/console/console_mp").
    for (const char *line : {"Initializing Shaders\n", "-----------------------\n1           : <default>\n",
                             "\n1           : <infrared>\n", "\n1           : <stencil shadow>\n",
                             "\n0           : skingore/armor (DEFAULTED)\n",
                             "\n1           : models/characters/gore/spurter\n", "\n50 total shaders\n"}) {
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    }
}
