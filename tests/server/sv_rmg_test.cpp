// Game trap 17, the random mission start: it records the landscape's seed as
// the value clients' "rmgchk" must match, and builds a mission only while
// `RMG` is set and the landscape is a random one.
#include "server/sv_local.h"

#include "core/cvar.h"
#include "modules/game_shared.h"
#include "tests/support/console_capture.h"
#include "tests/support/server_root.h"
#include "world/cm_terrain.h"
#include "world/rm_manager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class RandomMissionTrap : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        startMap();
        Cvar_SetForced("sv_running", "0");
    }
    void TearDown() override {
        Cvar_SetForced("RMG", "0");
        RMG_DestroyManager();
        ServerTest::TearDown();
    }
    // A plain landscape (no "random_" height image) on the door's model.
    static int32_t PlainLandscape() {
        const char info[] = "\\terrainId\\1\\modelIndex\\1\\minx\\-64\\miny\\-64\\minz\\0\\maxx\\64\\maxy\\64\\maxz\\64"
                            "\\numPatches\\1\\terxels\\4\\seed\\77";
        return int32_t(ServerTest_GameTrap(G_CM_REGISTER_TERRAIN, Arg(info)));
    }
};

}  // namespace

TEST_F(RandomMissionTrap, TheSeedIsRecordedAndOnlyARandomLandscapeBuildsAMission) {
    const int32_t id = PlainLandscape();
    cmLandscape_t *land = CM_LandscapeForId(id);
    ASSERT_NE(land, nullptr);
    CM_TerrainSetSeed(land, 0xabcdef12u);
    sv.rmgChecksum = 0;
    Cvar_SetForced("RMG", "0");
    PrintCapture capture;
    EXPECT_EQ(ServerTest_GameTrap(G_RMG_INIT, id), 0);
    EXPECT_EQ(uint32_t(sv.rmgChecksum), 0xabcdef12u) << "recorded whether or not RMG is set";
    EXPECT_EQ(TheRandomMissionManager, nullptr);

    Cvar_SetForced("RMG", "1");
    ServerTest_GameTrap(G_RMG_INIT, id);
    EXPECT_NE(capture.take().find("has no random terrain; no mission is built"), std::string::npos);
    EXPECT_EQ(TheRandomMissionManager, nullptr);
    EXPECT_EQ(uint32_t(sv.rmgChecksum), 0xabcdef12u);

    // An id that names no landscape: a warning, and no value to check against.
    for (intptr_t bad : {intptr_t(0), intptr_t(31), intptr_t(-5), intptr_t(1) << 40}) {
        ServerTest_GameTrap(G_RMG_INIT, bad);
        EXPECT_NE(capture.take().find("WARNING: RMG: no landscape"), std::string::npos) << bad;
        EXPECT_EQ(sv.rmgChecksum, 0) << bad;
    }
}
