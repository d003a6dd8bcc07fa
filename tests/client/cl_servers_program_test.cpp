// The real program as a client looking for the real program as a dedicated
// server on this machine: the local scan by broadcast, a ping and a status
// request.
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

// The port of the server's socket: the last one it opened.
int OpenedPort(const std::string &output) {
    const std::string mark = "Opening IP socket: localhost:";
    const size_t at = output.rfind(mark);
    return at == std::string::npos ? 0 : atoi(output.c_str() + at + mark.size());
}

// True when a line of `text` begins with `head` and ends with `tail`.
bool HasLine(const std::string &text, const std::string &head, const std::string &tail) {
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.size() >= head.size() + tail.size() && !line.compare(0, head.size(), head) &&
            !line.compare(line.size() - tail.size(), tail.size(), tail)) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return false;
}

// Waits until a line of the output from `from` on begins with `head` and ends with `tail`.
bool WaitForLine(RunningDozive &program, const std::string &head, const std::string &tail, size_t from,
                 int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        if (HasLine(program.output().substr(from), head, tail)) {
            return true;
        }
        program.readFor(100);
    }
    return HasLine(program.output().substr(from), head, tail);
}

TEST(ClientServersProgram, LocalScanPingAndStatusFindADedicatedServerOnThisMachine) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    Console_StartOnce();
    TempDir root;
    ServerRoot_Write(root);
    // Bound to every address of the machine from the first scanned port on,
    // so that a broadcast reaches it.
    auto server = ServerRoot_StartDedicated(
        root, 20100, {"+set", "net_ip", "localhost", "+set", "sv_hostname", "ScanTarget"});
    ASSERT_TRUE(server->started());
    ASSERT_TRUE(server->waitFor("TGM export=8 time=300 frame=4", 30000)) << server->output();
    const int port = OpenedPort(server->output());
    ASSERT_GE(port, 20100) << server->output();

    auto client = std::make_unique<RunningDozive>(
        std::vector<std::string>{"+set", "fs_basepath", root.path(), "+set", "fs_homepath", root.file("clienthome"),
                                 "+set", "dedicated", "0", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
                                 std::to_string(FreeUdpPort()), "+set", "cl_motd", "0", "+set", "developer", "1"},
        root.file("clienthome"), root.path());
    ASSERT_TRUE(client->started());
    ASSERT_TRUE(client->waitFor("----- Client Initialization Complete -----", 20000)) << client->output();

    const std::string portText = std::to_string(port);
    if (port < 20104) {
        // Other programs on this machine may answer too; this server is the one on its port.
        size_t from = client->output().size();
        client->send("localservers\n");
        EXPECT_TRUE(WaitForLine(*client, "local server ", ":" + portText, from))
            << client->output();
    } else {
        ADD_FAILURE() << "the scanned ports 20100 to 20103 are all taken here; the server opened " << port;
    }

    size_t from = client->output().size();
    client->send("ping 127.0.0.1:" + portText + "\n");
    EXPECT_TRUE(WaitForLine(*client, "ping time ", "ms from 127.0.0.1:" + portText, from))
        << client->output();

    from = client->output().size();
    client->send("serverstatus 127.0.0.1:" + portText + "\n");
    ASSERT_TRUE(client->waitFor("Server settings:\n", 10000, from)) << client->output();
    const size_t settings = client->output().find("Server settings:\n", from);
    EXPECT_TRUE(WaitForLine(*client, "sv_hostname             ", "ScanTarget", settings)) << client->output();
    EXPECT_TRUE(client->waitFor("num: score: ping: name:\n", 5000, settings)) << client->output();

    EXPECT_EQ(client->stop(), 0) << client->output();
    EXPECT_EQ(server->stop(), 0) << server->output();
}

}  // namespace
