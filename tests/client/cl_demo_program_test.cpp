// The real program as a client of a dedicated server running the test
// modules: a demo recorded from the session plays back to the same
// snapshots, and an archive the server references is downloaded.
#include "tests/support/archive_writer.h"
#include "tests/support/console_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The "CGT snapshot=" lines of the text from `from` on, by snapshot number.
std::map<int, std::string> SnapshotLines(const std::string &text, size_t from = 0) {
    std::map<int, std::string> lines;
    const std::string prefix = "CGT snapshot=";
    for (size_t at = text.find(prefix, from); at != std::string::npos; at = text.find(prefix, at + 1)) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            break;
        }
        lines[atoi(text.c_str() + at + prefix.size())] = text.substr(at, end - at);
    }
    return lines;
}

// FNV-1a over the lines in order, each with its newline.
uint64_t HashLines(const std::vector<std::string> &lines) {
    uint64_t hash = 14695981039346656037ull;
    for (const std::string &line : lines) {
        for (const char c : line + "\n") {
            hash = (hash ^ uint8_t(c)) * 1099511628211ull;
        }
    }
    return hash;
}

class ClientDemoProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) {
            GTEST_SKIP() << "no display for the client's window";
        }
        Console_StartOnce();
        ServerRoot_Write(root);
        port = FreeUdpPort();
    }
    void TearDown() override {
        if (client) {
            EXPECT_EQ(client->stop(), 0) << client->output();
        }
        if (server) {
            EXPECT_EQ(server->stop(), 0) << server->output();
        }
    }
    void startServer(const std::vector<std::string> &extra = {}) {
        server = ServerRoot_StartDedicated(root, port, extra);
        ASSERT_TRUE(server->started());
        ASSERT_TRUE(server->waitFor("TGM export=8 time=300 frame=4", 30000)) << server->output();
    }
    // A client over `base` (its install folder) with its home below it.
    void startClient(const TempDir &base, const std::vector<std::string> &extra) {
        std::vector<std::string> args{"+set", "fs_basepath", base.path(), "+set", "fs_homepath",
                                      base.file("clienthome"), "+set", "dedicated", "0", "+set", "net_ip",
                                      "127.0.0.1", "+set", "net_port", std::to_string(FreeUdpPort()), "+set",
                                      "cl_motd", "0", "+set", "vm_cgame", "0", "+set", "com_blindlyLoadDLLs", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"+connect", "127.0.0.1:" + std::to_string(port)});
        client = std::make_unique<RunningDozive>(args, base.file("clienthome"), base.path());
        ASSERT_TRUE(client->started());
    }
    // Sends "clientinfo" until the client reports `state` (false after about ten seconds).
    bool waitForClientState(int state) {
        const std::string line = "state: " + std::to_string(state) + "\n";
        for (int i = 0; i < 20; ++i) {
            const size_t from = client->output().size();
            client->send("clientinfo\n");
            if (client->waitFor(line, 500, from)) {
                return true;
            }
        }
        return false;
    }
    // Waits until `count` more snapshot lines than now have come.
    bool waitForSnapshots(size_t count, int timeoutMs) {
        const size_t from = client->output().size();
        for (int waited = 0; waited < timeoutMs; waited += 100) {
            client->readFor(100);
            if (SnapshotLines(client->output(), from).size() >= count) {
                return true;
            }
        }
        return false;
    }

    TempDir root;
    int port = 0;
    std::unique_ptr<RunningDozive> server;
    std::unique_ptr<RunningDozive> client;
};

TEST_F(ClientDemoProgram, ARecordedSessionPlaysBackToTheSameSnapshots) {
    startServer();
    startClient(root, {"+set", "g_synchronousClients", "1"});
    ASSERT_TRUE(waitForClientState(8)) << client->output();
    ASSERT_TRUE(waitForSnapshots(3, 10000)) << client->output();
    client->send("+forward\nrecord walk\n");  // the moving player makes the snapshots differ
    ASSERT_TRUE(client->waitFor("recording to demos/walk.dm_2002.\n", 5000)) << client->output();
    ASSERT_TRUE(waitForSnapshots(30, 15000)) << client->output();
    client->send("stoprecord\n-forward\n");
    ASSERT_TRUE(client->waitFor("Stopped demo.\n", 5000)) << client->output();
    client->readFor(200);

    client->send("disconnect\n");  // "timedemo" is cheat protected while the server says so
    ASSERT_TRUE(waitForClientState(1)) << client->output();
    const size_t playback = client->output().size();
    client->send("set timedemo 1\ndemo walk\n");
    ASSERT_TRUE(client->waitFor(" fps\n", 30000, playback)) << client->output().substr(playback);
    EXPECT_NE(client->output().find("CGT export=0 ", playback), std::string::npos) << "the client game ran the demo";
    EXPECT_NE(client->output().find(" demo=1\n", playback), std::string::npos) << client->output().substr(playback);

    const std::map<int, std::string> live = SnapshotLines(client->output().substr(0, playback));
    const std::map<int, std::string> played = SnapshotLines(client->output(), playback);
    ASSERT_GE(played.size(), 20u) << client->output().substr(playback);
    // The first snapshot played has no earlier one to tell what moved.
    std::vector<std::string> playedLines, liveLines;
    for (auto it = std::next(played.begin()); it != played.end(); ++it) {
        playedLines.push_back(it->second);
        const auto twin = live.find(it->first);
        liveLines.push_back(twin == live.end() ? "<not seen live>" : twin->second);
    }
    EXPECT_EQ(HashLines(playedLines), HashLines(liveLines));
    EXPECT_EQ(playedLines, liveLines);
    EXPECT_NE(playedLines.back().find("moving=66"), std::string::npos) << "the session had something moving";
}

TEST_F(ClientDemoProgram, AMissingReferencedArchiveIsDownloadedByteForByte) {
    // The server reads its map from an archive, which it then references.
    ArchiveWriter archive;
    archive.add("maps/testroom.bsp", root.read("base/maps/testroom.bsp"), true);
    archive.add("readme.txt", std::string(70000, 'r'));  // more than a few blocks
    archive.writeTo(root.file("base/maproom.dzk"));
    startServer({"+set", "sv_allowDownload", "1"});

    TempDir install;  // the client's own install, without the archive
    install.write("base/dozive_default.cfg", root.read("base/dozive_default.cfg"));
    install.write("base/zezudi_vaduvx86_64.so", root.read("base/zezudi_vaduvx86_64.so"));
    install.write("base/maps/testroom.bsp", root.read("base/maps/testroom.bsp"));
    startClient(install, {"+set", "cl_allowDownload", "1"});
    ASSERT_TRUE(client->waitFor("Need paks: @base/maproom.dzk@base/maproom.dzk\n", 20000)) << client->output();
    ASSERT_TRUE(server->waitFor("file \"base/maproom.dzk\" completed", 20000)) << server->output();
    ASSERT_TRUE(waitForClientState(8)) << client->output();
    EXPECT_TRUE(install.read("clienthome/base/maproom.dzk") == root.read("base/maproom.dzk"))
        << "the archive arrives byte for byte";
    EXPECT_FALSE(install.exists("clienthome/base/maproom.dzk.tmp"));
    EXPECT_EQ(client->output().find("Need paks:", client->output().find("Need paks:") + 1), std::string::npos)
        << "after the restart nothing is missing" << client->output();
}

}  // namespace
