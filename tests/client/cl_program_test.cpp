// The real program as a client joining the real program as a dedicated
// server on 127.0.0.1, both with the test modules.
#include "tests/support/console_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class ClientProgram : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        ServerRoot_Write(root);
        port = FreeUdpPort();
        server = ServerRoot_StartDedicated(root, port);
        ASSERT_TRUE(server->started());
        ASSERT_TRUE(server->waitFor("TGM export=8 time=300 frame=4", 30000)) << server->output();
        EXPECT_EQ(server->output().find("Client Initialization"), std::string::npos)
            << "a dedicated server starts no client";
        EXPECT_EQ(server->output().find("Initializing Renderer"), std::string::npos);
    }
    void TearDown() override {
        if (client) {
            EXPECT_EQ(client->stop(), 0) << client->output();
        }
        if (server) {
            EXPECT_EQ(server->stop(), 0) << server->output();
        }
    }
    // The server's "status" text.
    std::string status() {
        const size_t mark = server->output().size();
        server->send("status\n");
        EXPECT_TRUE(server->waitFor("\n\n", 3000, mark)) << server->output();
        const std::string text = server->output().substr(mark);
        return text.substr(0, text.find("\n\n"));
    }
    void startClient() {
        clientPort = FreeUdpPort();
        client = std::make_unique<RunningDozive>(
            std::vector<std::string>{"+set", "fs_basepath", root.path(), "+set", "fs_homepath",
                                     root.file("clienthome"), "+set", "dedicated", "0", "+set", "net_ip",
                                     "127.0.0.1", "+set", "net_port", std::to_string(clientPort), "+set",
                                     "cl_motd", "0", "+set", "name", "Visitor", "+connect",
                                     "127.0.0.1:" + std::to_string(port)},
            root.file("clienthome"), root.path());
        ASSERT_TRUE(client->started());
    }

    TempDir root;
    int port = 0;
    int clientPort = 0;
    std::unique_ptr<RunningDozive> server;
    std::unique_ptr<RunningDozive> client;
};

// Sends "clientinfo" until the client reports `state` (false after about ten seconds).
bool WaitForState(RunningDozive &client, int state) {
    const std::string line = "state: " + std::to_string(state) + "\n";
    for (int i = 0; i < 20; ++i) {
        const size_t from = client.output().size();
        client.send("clientinfo\n");
        if (client.waitFor(line, 500, from)) {
            return true;
        }
    }
    return false;
}

TEST_F(ClientProgram, JoinsLeavesAndJoinsAgain) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    startClient();
    ASSERT_TRUE(server->waitFor("TGM export=2 client=0 first=1 bot=0", 20000)) << server->output();
    ASSERT_TRUE(WaitForState(*client, 5)) << client->output();
    EXPECT_NE(client->output().find("Server: 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos);
    EXPECT_NE(client->output().find("name                Visitor\n"), std::string::npos) << client->output();
    const std::string address = "127.0.0.1:" + std::to_string(clientPort);
    std::string text = status();
    EXPECT_NE(text.find("Visitor"), std::string::npos) << text;
    EXPECT_NE(text.find(address), std::string::npos) << text;

    size_t serverAt = server->output().size();
    client->send("disconnect\n");
    ASSERT_TRUE(server->waitFor("TGM export=5 client=0", 10000, serverAt)) << server->output();
    EXPECT_TRUE(server->waitFor("broadcast: print \"Visitor disconnected\\n\"", 2000, serverAt))
        << server->output();
    ASSERT_TRUE(WaitForState(*client, 1)) << client->output();
    text = status();
    EXPECT_TRUE(text.find("Visitor") == std::string::npos || text.find("ZMBI") != std::string::npos) << text;

    serverAt = server->output().size();
    client->send("reconnect\n");
    ASSERT_TRUE(server->waitFor("TGM export=2 client=0 first=1 bot=0", 20000, serverAt)) << server->output();
    EXPECT_TRUE(WaitForState(*client, 5)) << client->output();
    text = status();
    EXPECT_NE(text.find("Visitor"), std::string::npos) << text;
    EXPECT_EQ(text.find("ZMBI"), std::string::npos) << text;
    // "disconnect" ends the connection through the error path: its banner is the one error shown.
    const size_t error = client->output().find("ERROR: ");
    EXPECT_EQ(client->output().substr(error, 32), "ERROR: Disconnected from server\n") << client->output();
    EXPECT_EQ(client->output().find("ERROR: ", error + 1), std::string::npos) << client->output();
}

}  // namespace
