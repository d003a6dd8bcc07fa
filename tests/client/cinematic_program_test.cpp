// "cinematic test" in the whole program: a video made by the test plays full
// screen in the game window until its last frame. Needs a display (the suite
// gives it Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/client/theora_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

TEST(CinematicProgram, TheCinematicCommandPlaysAVideoToItsEnd) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display";
    }
    TempDir home;
    // Five frames at 50 a second: a tenth of a second of video.
    home.write("base/video/test.ogv", TheoraWriter_Make(64, 48, 50, {40, 80, 120, 160, 200}));
    // The child's exit-time leak check is off here (see ChildLeakCheckOff):
    // the playback's own memory is leak-checked in the in-process video tests.
    const ChildLeakCheckOff leakCheckOff;
    // From the command line, so the quit waits behind the waits (a quit typed
    // at the terminal ends the program at once).
    const programResult_t r = RunDozive({"+set", "fs_basepath", home.path(), "+set", "r_fullscreen", "0", "+set",
                                         "developer", "1", "+cinematic", "test", "+wait", "60", "+wait", "60",
                                         "+cinematic", "missing", "+quit"},
                                        home.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("video video/test.ogv: 64x48 at 50.00 frames a second in slot 0\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("cinematic ended after 5 frames\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("WARNING: video video/missing.ogv not found\n"), std::string::npos) << r.output;
}
