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

// Starts the program as a separate dedicated server on a free port and checks what it sends back
// over UDP and what it prints. SetUp returns once the test room has run its fourth start frame, so
// a test can send at once. Plain queries go through a UdpPeer alone; a TestClient hands its
// outgoing datagrams to a lambda that sends them through a peer, and a pump lambda feeds it the
// answers. Joining has a fixed order: challenge, connect, gamestate, then play. TearDown stops the
// server and fails the test on a nonzero exit code or an ERROR in the output.
class ServerNetProgram : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        ServerRoot_Write(root);
        port = FreeUdpPort();
        server = ServerRoot_StartDedicated(root, port, {"+set", "sv_hostname", "Test Host"});
        ASSERT_TRUE(server->started());
        ASSERT_TRUE(server->waitFor("TGM export=8 time=300 frame=4", 30000)) << server->output();
        // The map start prints more after its fourth frame, so this takes in the rest before a
        // test looks at the output.
        server->readFor(200);
    }

    void TearDown() override {
        // TearDown runs even when an assertion in SetUp failed, so the pointer is tested before
        // use.
        if (server) {
            const int code = server->stop();
            EXPECT_EQ(code, 0) << server->output();
            EXPECT_EQ(server->output().find("ERROR"), std::string::npos) << server->output();
        }
    }

    // Members are destroyed in reverse order, so the server object goes while the directory object
    // still exists.
    TempDir root;
    int port = 0;
    std::unique_ptr<RunningDozive> server;
};

TEST_F(ServerNetProgram, AnswersGetinfoAndGetstatusAndLimitsAFlood) {
    UdpPeer peer(1);
    ASSERT_TRUE(peer.ok());
    // The word after getinfo comes back as the challenge value, which ties an answer to its
    // request; "again" further down works the same way.
    peer.sendText(port, "getinfo xyz");
    std::vector<std::string> got = peer.receiveTexts(5000);
    ASSERT_EQ(got.size(), 1u) << server->output();
    // The whole datagram is compared, so the order of the keys is part of what is checked.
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
    // The burst of ten and one more for each of about two seconds make 12. The lower bound is just
    // 1 because UDP may lose datagrams when a thousand arrive at once.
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
    // Collects what arrives within the wait and passes it to the client, whose own replies leave
    // through the lambda above.
    auto pump = [&](int waitMs) {
        for (const auto &d : peer.receiveAll(waitMs)) {
            tc.receive(d);
        }
    };
    tc.sendText("getchallenge");
    pump(3000);
    // A challenge of 0 means that no answer came, and the connect below depends on having one.
    ASSERT_NE(tc.challenge, 0) << server->output();
    tc.sendConnect("\\name\\udpclient\\rate\\25000\\snaps\\20");
    pump(3000);
    ASSERT_TRUE(tc.connected) << tc.lastPrint << server->output();
    // Gives the gamestate up to 50 rounds of 100 ms, about five seconds, and stops as soon as it
    // is complete.
    for (int i = 0; i < 50 && !tc.haveGamestate; ++i) {
        tc.sendPacket(0);
        pump(100);
    }
    ASSERT_TRUE(tc.haveGamestate) << server->output();
    EXPECT_EQ(tc.configstrings[0].find("\\mapname\\testroom") != std::string::npos, true);
    // Forty rounds of 60 ms are about 2.4 seconds. At the 20 snapshots a second asked for, that
    // would be up to 48, so the 10 required below leave room for a slow machine.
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
    // The ping stands right before the quoted name, so this text can match in the ping column but
    // not in the score.
    EXPECT_EQ(got[0].find(" 999 \"udpclient\""), std::string::npos) << got[0];
}

TEST_F(ServerNetProgram, StatusKickAndSayReachARealClientConnection) {
    UdpPeer peer(5);
    TestClient tc([&](const std::vector<uint8_t> &d) { peer.send(port, d); });
    auto pump = [&](int waitMs) {
        for (const auto &d : peer.receiveAll(waitMs)) {
            tc.receive(d);
        }
    };
    // Keeps the connection going (one packet each 50 ms) while the server works.
    auto play = [&](int milliseconds) {
        // A call with 1500 sends 30 packets. Reading the server's output in between keeps it up to
        // date for the searches that follow.
        for (int t = 0; t < milliseconds; t += 50) {
            tc.sendPacket(1);
            pump(50);
            server->readFor(1);
        }
    };
    tc.sendText("getchallenge");
    pump(3000);
    tc.sendConnect("\\name\\Visitor");
    pump(3000);
    ASSERT_TRUE(tc.connected) << tc.lastPrint << server->output();
    for (int i = 0; i < 50 && !tc.haveGamestate; ++i) {
        tc.sendPacket(0);
        pump(100);
    }
    ASSERT_TRUE(tc.haveGamestate);
    play(1500);

    // Remembers where the output ends now, so that the searches below see just what the new
    // command prints.
    size_t mark = server->output().size();
    server->send("status\n");
    play(500);
    ASSERT_TRUE(server->waitFor("\n\n", 3000, mark)) << server->output();
    const std::string status = server->output().substr(mark);
    const size_t line = status.find("  0     0 ");
    ASSERT_NE(line, std::string::npos) << status;
    // Cuts out the one line of slot 0, so that the checks below cannot match another row.
    const std::string row = status.substr(line, status.find('\n', line) - line);
    EXPECT_EQ(row.find("CNCT"), std::string::npos) << row;
    EXPECT_NE(row.find("Visitor"), std::string::npos) << row;
    // The number given to UdpPeer is the last part of its loopback address: peer 5 sends from
    // 127.0.0.5.
    EXPECT_NE(row.find("127.0.0.5:" + std::to_string(peer.port())), std::string::npos) << row;
    // The slot and score text found above is 10 characters long, so the ping begins at offset 10.
    // A word in that column would read as 0 through atoi, which is why CNCT is ruled out first.
    const int ping = atoi(row.substr(10, 5).c_str());
    EXPECT_GE(ping, 0);
    EXPECT_LT(ping, 999) << row;

    server->send("say hello\n");
    play(500);
    bool heard = false;
    for (const std::string &c : tc.serverCommands) {
        heard = heard || c == "chat -1 \"server: hello\n\"";
    }
    EXPECT_TRUE(heard) << server->output();

    // The client is called Visitor, so this also shows that the name is matched without regard to
    // case.
    server->send("kick visitor\n");
    // The client has to keep playing here, or the disconnect command would not be picked up before
    // the check.
    play(800);
    bool dropped = false;
    for (const std::string &c : tc.serverCommands) {
        dropped = dropped || c == "disconnect \"You were kicked off of the server!\"";
    }
    EXPECT_TRUE(dropped) << server->output();
    mark = server->output().size();
    server->send("status\n");
    ASSERT_TRUE(server->waitFor("\n\n", 3000, mark));
    const std::string after = server->output().substr(mark);
    // A dropped client may stay listed as ZMBI for a while, so either a missing row or that state
    // passes.
    EXPECT_TRUE(after.find("Visitor") == std::string::npos || after.find("ZMBI") != std::string::npos) << after;
}

}  // namespace
