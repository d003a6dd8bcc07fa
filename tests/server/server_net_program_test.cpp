// The real program as a dedicated server on 127.0.0.1, talked to over UDP by
// plain sockets and by the scripted test client.
#include "core/cvar.h"
#include "core/str.h"
#include "tests/support/console_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_client.h"
#include "tests/support/udp_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ServerNetProgram : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        ServerRoot_Write(root);
        port = FreeUdpPort();
        server = std::make_unique<RunningDozive>(
            std::vector<std::string>{"+set", "fs_basepath", root.path(), "+set", "fs_homepath",
                                     root.file("home"), "+set", "dedicated", "1", "+set", "net_ip", "127.0.0.1",
                                     "+set", "net_port", std::to_string(port), "+set", "sv_pure", "0",
                                     "+set", "sv_hostname", "Test Host", "+map", "testroom"},
            root.file("home"), root.path());
        ASSERT_TRUE(server->started());
        ASSERT_TRUE(server->waitFor("TGM export=8 time=300 frame=4", 30000)) << server->output();
        server->readFor(200);
    }

    void TearDown() override {
        if (server) {
            const int code = server->stop();
            EXPECT_EQ(code, 0) << server->output();
            EXPECT_EQ(server->output().find("ERROR"), std::string::npos) << server->output();
        }
    }

    TempDir root;
    int port = 0;
    std::unique_ptr<RunningDozive> server;
};

TEST_F(ServerNetProgram, AnswersGetinfoAndGetstatusAndLimitsAFlood) {
    UdpPeer peer(1);
    ASSERT_TRUE(peer.ok());
    peer.sendText(port, "getinfo xyz");
    std::vector<std::string> got = peer.receiveTexts(5000);
    ASSERT_EQ(got.size(), 1u) << server->output();
    EXPECT_EQ(got[0],
              "infoResponse\n\\mapname\\testroom\\challenge\\xyz\\protocol\\2002\\hostname\\Test Host\\clients\\0"
              "\\sv_maxclients\\8\\gametype\\dm\\pure\\0\\needpass\\0\\sv_allowAnonymous\\0\\sv_allowDownload\\0");

    peer.sendText(port, "getstatus");
    got = peer.receiveTexts(5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 15), "statusResponse\n");
    EXPECT_NE(got[0].find("\\sv_keywords\\RUZIVIZO "), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("\\game_version\\dozive-1.00"), std::string::npos);
    EXPECT_NE(got[0].find("\\mapname\\testroom"), std::string::npos);
    EXPECT_EQ(got[0].back(), '\n') << "no player lines follow the info string's line";

    // A flood from another address: about one answer a second after a burst of ten.
    UdpPeer flooder(2);
    for (int i = 0; i < 1000; ++i) {
        flooder.sendText(port, "getstatus");
    }
    const size_t answers = flooder.receiveTexts(2000).size();
    EXPECT_GE(answers, 1u);
    EXPECT_LE(answers, 12u);
    // The first address is still answered.
    peer.sendText(port, "getinfo again");
    got = peer.receiveTexts(5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("\\challenge\\again\\"), std::string::npos);
}

TEST_F(ServerNetProgram, ATestClientJoinsOverUdpAndDecodesSnapshots) {
    UdpPeer peer(3);
    TestClient tc([&](const std::vector<uint8_t> &d) { peer.send(port, d); });
    auto pump = [&](int waitMs) {
        for (const auto &d : peer.receiveAll(waitMs)) {
            tc.receive(d);
        }
    };
    tc.sendText("getchallenge");
    pump(3000);
    ASSERT_NE(tc.challenge, 0) << server->output();
    tc.sendConnect("\\name\\udpclient\\rate\\25000\\snaps\\20");
    pump(3000);
    ASSERT_TRUE(tc.connected) << tc.lastPrint << server->output();
    for (int i = 0; i < 50 && !tc.haveGamestate; ++i) {
        tc.sendPacket(0);
        pump(100);
    }
    ASSERT_TRUE(tc.haveGamestate) << server->output();
    EXPECT_EQ(tc.configstrings[0].find("\\mapname\\testroom") != std::string::npos, true);
    for (int i = 0; i < 40; ++i) {
        tc.sendPacket(1);
        pump(60);
    }
    EXPECT_EQ(tc.error, "");
    EXPECT_GE(tc.snapshotsDecoded, 10);
    EXPECT_EQ(tc.current.ps.clientNum, 0);
    EXPECT_TRUE(server->waitFor("TGM export=3 client=0", 2000)) << server->output();

    // getstatus shows the player with a ping below a second.
    UdpPeer asker(4);
    asker.sendText(port, "getstatus");
    const std::vector<std::string> got = asker.receiveTexts(3000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("\"udpclient\"\n"), std::string::npos) << got[0];
    EXPECT_EQ(got[0].find(" 999 \"udpclient\""), std::string::npos) << got[0];
}

}  // namespace
