// Joining a server over the loopback path, the client messages and commands.
#include "tests/server/sv_net_fixture.h"

namespace {

class ClientJoinTest : public ServerNetTest {};

TEST_F(ClientJoinTest, JoinsAndReceivesSnapshots) {
    startNetMap();
    TestClient tc = loopClient();
    join(tc);
    ASSERT_TRUE(tc.connected) << tc.lastPrint;
    ASSERT_TRUE(tc.haveGamestate);
    EXPECT_EQ(tc.clientNum, 0);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    for (int i = 0; i < 5; ++i) {
        frame(50);
        pump(tc);
        tc.sendPacket(1);
    }
    EXPECT_EQ(tc.error, "");
    EXPECT_GE(tc.snapshotsDecoded, 4);
    EXPECT_EQ(tc.current.ps.clientNum, 0);
}

}  // namespace
