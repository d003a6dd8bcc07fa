// The user interface in the whole program: a client with a window starts the
// test user interface and comes up in its main menu. Needs a display (the
// suite gives it Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(UIProgram, AClientStartsToTheMainMenu) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display";
    }
    TempDir home;
    RunningDozive client({"+set", "fs_basepath", home.path(), "+set", "r_fullscreen", "0", "+set", "cl_motd", "0",
                          "+set", "sys_master", "127.0.0.1"},
                         home.path(), home.path());
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.waitFor("UIT menu=1\n", 30000)) << client.output();
    const std::string &out = client.output();
    const size_t init = out.find("UIT init ingame=0 width=640 height=480\n");
    ASSERT_NE(init, std::string::npos) << out;
    EXPECT_LT(init, out.find("--- Common Initialization Complete ---")) << "the start-up loads it";
    EXPECT_LT(init, out.find("UIT menu=1\n")) << out;
    // The main menu stays up.
    client.readFor(300);
    EXPECT_EQ(CountOf(client.output(), "UIT menu="), 1u) << client.output();

    // A console line no command takes reaches the module.
    size_t mark = client.output().size();
    client.send("uit_cmd typed\n");
    EXPECT_TRUE(client.waitFor("UIT command=typed argc=2\n", 10000, mark)) << client.output();

    mark = client.output().size();
    EXPECT_EQ(client.stop(), 0) << client.output();
    const std::string tail = client.output().substr(mark);
    EXPECT_NE(tail.find("UIT shutdown"), std::string::npos) << tail;
}

}  // namespace
