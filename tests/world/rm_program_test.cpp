// A random mission in the whole program: a dedicated server launches the
// sample mission with "rmgmap", its game module receives the buildings as
// "misc_bsp" entities, and a client that joins builds the same mission from
// the same files and seed and passes "rmgchk". A client whose mission file
// differs reports a different check value and is dropped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/rmg_files.h"
#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"

namespace {

// The text after `key` up to the next blank or line end, in the first line holding `prefix`.
std::string Field(const std::string &text, const std::string &prefix, const std::string &key) {
    const size_t line = text.find(prefix);
    if (line == std::string::npos) {
        return "";
    }
    // A last line without a line end gives npos here, so the key is accepted anywhere after the
    // prefix.
    const size_t end = text.find('\n', line);
    const size_t at = text.find(key, line);
    if (at == std::string::npos || at > end) {
        return "";
    }
    // The search for the key starts at the prefix, so the key may be part of it. In a line "check
    // value 17, ground 5", key "check value " gives 17 and "ground " gives 5; the comma ends a
    // value.
    const size_t from = at + key.size();
    return text.substr(from, text.find_first_of(" ,\n", from) - from);
}

class RandomMissionProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ServerRoot_Write(root);
        // The files go under base, which both programs read, so server and client build from the
        // same bytes unless a test puts another file into the client's home.
        for (const auto &[name, bytes] : RmgFiles_All()) {
            root.write("base/" + name, bytes);
        }
        root.write("base/maps/rmgtest.bsp", MapWrite(RmgFiles_Map()).bytes);
    }
    void TearDown() override {
        // Either pointer is null when a test was skipped or stopped early, and TearDown runs in
        // those cases too. The client stops first, while its server still runs.
        if (client) {
            client->stop();
        }
        if (server) {
            server->stop();
        }
    }
    void StartServer(int port) {
        // The server gets its own home below the root. The client's is clienthome, as the tests
        // below use it, so a file written there changes the client's mission and not the server's.
        server = std::make_unique<RunningDozive>(
            std::vector<std::string>{"+set", "fs_basepath", root.path(), "+set", "fs_homepath", root.file("home"),
                                     "+set", "dedicated", "1", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
                                     std::to_string(port), "+set", "sv_pure", "0", "+set", "RMG_forcepure", "0",
                                     "+set", "developer", "1", "+set", "tm_quiet", "1", "+rmgmap", "1", "small", "2",
                                     "grassyhills", "3", "day", "4", "testseed", "0"},
            root.file("home"), root.path());
    }
    void StartClient(int port, const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args{"+set", "vm_cgame",     "0", "+set", "com_blindlyLoadDLLs", "1",
                                      "+set", "r_fullscreen", "0", "+set", "r_mode",              "3",
                                      "+set", "cgt_quiet",    "1"};
        // The extra arguments go behind the common ones, which every client here is started with.
        args.insert(args.end(), extra.begin(), extra.end());
        client = ServerRoot_StartClient(root, port, FreeUdpPort(), args);
    }

    // Members are destroyed in reverse order, so the directory, declared first, goes after the
    // programs that use it.
    TempDir root;
    const ChildLeakCheckOff leakCheckOff;  // the client's window: no exit-time leak check
    std::unique_ptr<RunningDozive> server;
    std::unique_ptr<RunningDozive> client;
};

}  // namespace

TEST_F(RandomMissionProgram, ServerAndClientBuildTheSameMissionAndTheGameGetsItsBuildings) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    const int port = FreeUdpPort();
    StartServer(port);
    ASSERT_TRUE(server->waitFor("TGM entities=", 60000)) << server->output();
    // The same text is looked for in both outputs, so the two check values come from the same
    // message of each program.
    const std::string built = "RMG: mission built on landscape 1, check value ";
    ASSERT_NE(server->output().find(built), std::string::npos) << server->output();
    const std::string check = Field(server->output(), built, "check value ");
    const std::string ground = Field(server->output(), built, "ground ");
    // Field gives an empty string when it finds nothing, and two empty strings would compare equal
    // below. This stops the test first.
    ASSERT_FALSE(check.empty());
    // The game module got the buildings: one entity text each, eight keys.
    EXPECT_GE(CountOf(server->output(), "TGM misc_bsp model=rmg/"), 3u) << server->output();
    // Equal counts tie the two together: as many lines end in eight keys as there are building
    // entities.
    EXPECT_EQ(CountOf(server->output(), "TGM misc_bsp"), CountOf(server->output(), " keys=8\n"));
    EXPECT_NE(server->output().find("teamfilter=blue"), std::string::npos) << "the camp's filters";
    EXPECT_NE(server->output().find("--------- Random Mission Manager ---------"), std::string::npos);
    const std::string serverGround = Field(server->output(), "TGM terrain id=1", "hash=");

    StartClient(port);
    ASSERT_TRUE(client->waitFor(built, 60000)) << client->output();
    ASSERT_TRUE(client->waitFor("CGT terrain id=1", 30000)) << client->output();
    EXPECT_EQ(Field(client->output(), built, "check value "), check) << client->output();
    EXPECT_EQ(Field(client->output(), built, "ground "), ground);
    EXPECT_EQ(Field(client->output(), "CGT terrain id=1", "hash="), serverGround)
        << "the ground as the traces of both sides see it";
    // The check passes: the client plays on.
    ASSERT_TRUE(server->waitFor("TGM export=3 client=0", 30000)) << server->output();
    // The next checks want a message to be absent, so the test first reads two more seconds of
    // output in which it could still arrive.
    server->readFor(2000);
    EXPECT_EQ(server->output().find("SV_RMGChecksum_f"), std::string::npos) << server->output();
    const size_t sent = server->output().find(": rmgchk ");
    ASSERT_NE(sent, std::string::npos) << "the client reported its check value";
    // Cuts out the rest of the line that holds the report. The check value is its last word, so
    // the text behind the last blank is compared.
    const std::string line = server->output().substr(sent, server->output().find('\n', sent) - sent);
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), check) << line;
    EXPECT_EQ(client->output().find("Client RMG differs"), std::string::npos);
}

TEST_F(RandomMissionProgram, AClientWithADifferentMissionIsDropped) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    // The client's own home holds a mission with other paths.
    rmgGroupText_t other = RmgFiles_Mission();
    // The change goes by position in the mission's groups. This check stops the test if that place
    // no longer holds the path's points.
    ASSERT_EQ(other.children[0].children[1].pairs[0].first, "points");
    other.children[0].children[1].pairs[0].second = "9";
    // Written before the client starts. The server reads the unchanged mission, so the two build
    // different paths and their check values differ.
    root.write("clienthome/base/ext_data/rmg/dm_small.mission", other.text());
    const int port = FreeUdpPort();
    StartServer(port);
    ASSERT_TRUE(server->waitFor("TGM entities=", 60000)) << server->output();
    StartClient(port);
    // The server notices the difference first and the client then shows why it was dropped, so the
    // two outputs are waited for in that order.
    ASSERT_TRUE(server->waitFor("SV_RMGChecksum_f: client Visitor returned seed ", 60000)) << server->output();
    EXPECT_TRUE(client->waitFor("Client RMG differs from Server RMG.", 30000)) << client->output();
}

TEST_F(RandomMissionProgram, AClientAskedToSaveTheAutomapWritesItsPictureAndLeavesTheMap) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    const int port = FreeUdpPort();
    StartServer(port);
    ASSERT_TRUE(server->waitFor("TGM entities=", 60000)) << server->output();
    // The client gets the request on its command line, so it is in force before the mission is
    // built.
    StartClient(port, {"+set", "rmg_saveautomap", "1"});
    ASSERT_TRUE(client->waitFor("RMG Automap written.", 60000)) << client->output();
    // The client's own RMG_seed is its default; terrain and mission are the launch's.
    const std::string png = root.read("clienthome/base/save/grassyhills_dm_0.png");
    // A PNG has an 8-byte signature, then the first chunk's length and type, 4 bytes each; width
    // and height follow at 16 and 20 and end at byte 24.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const auto big32 = [&](size_t at) {
        // PNG numbers have their highest byte first. Each char goes through uint8_t so that a byte
        // of 128 or more does not become negative: 0, 0, 2, 0 gives 2 * 256 = 512.
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(big32(16), 512u);
    EXPECT_EQ(big32(20), 512u);
}
