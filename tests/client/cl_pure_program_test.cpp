// The real program as a client of the real program as a pure dedicated
// server (sv_pure 1): the server publishes its archives and marks the one
// holding the client game; the client keeps to those archives, so the
// bytecode client game it finds is the server's, not one of its own.
#include "tests/support/archive_writer.h"
#include "tests/support/bytecode_cgame.h"
#include "tests/support/console_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// An archive only the client has, in its home root (searched before the
// install root): another client game and a map of the same names.
const char *const unlistedArchive = "clienthome/base/zz_unlisted.dzk";

class PureServerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        ServerRoot_WritePure(root);
        ArchiveWriter unlisted;
        unlisted.add("vm/zezudi_vaduv.dzvm", BytecodeCGame_TaggedImage("impostor"), true);
        unlisted.add("maps/unlisted.bsp", "not a map");
        unlisted.writeTo(root.file(unlistedArchive));
        root.write("base/maps/loose.bsp", "a loose file");
        port = FreeUdpPort();
        server = ServerRoot_StartDedicated(root, port, {"+set", "sv_pure", "1"});
        ASSERT_TRUE(server->started());
        ASSERT_TRUE(server->waitFor("TGM export=8 time=300 frame=4", 30000)) << server->output();
    }
    void TearDown() override {
        if (client) {
            EXPECT_EQ(client->stop(), 0) << client->output();
        }
        if (server) {
            EXPECT_EQ(server->stop(), 0) << server->output();
        }
    }
    // What `program` prints for a console line, up to `last` (a text its
    // answer ends with).
    static std::string ask(RunningDozive &program, const std::string &line, const std::string &last) {
        const size_t mark = program.output().size();
        program.send(line + "\n");
        EXPECT_TRUE(program.waitFor(last, 5000, mark)) << line << "\n" << program.output().substr(mark);
        return program.output().substr(mark);
    }
    void startClient(const std::vector<std::string> &extra = {}) {
        clientPort = FreeUdpPort();
        client = ServerRoot_StartClient(root, port, clientPort, extra);
        ASSERT_TRUE(client->started());
    }
    // Asks for the search path until the client has taken the server's
    // pure list from the game state (false after about ten seconds).
    bool waitForPureList() {
        for (int i = 0; i < 20; ++i) {
            const size_t from = client->output().size();
            client->send("path\n");
            if (client->waitFor("    on the pure list\n", 500, from)) {
                return true;
            }
        }
        return false;
    }

    TempDir root;
    int port = 0;
    int clientPort = 0;
    // The client draws the world's textures: its exit gets no leak check
    // (Mesa's software driver trips LeakSanitizer's exit-time tracer).
    const ChildLeakCheckOff leakCheckOff;
    std::unique_ptr<RunningDozive> server;
    std::unique_ptr<RunningDozive> client;
};

// The server lists its one archive as pure, and its map start opened the
// client game from it, which makes the archive a referenced one.
TEST_F(PureServerProgram, ServerListsItsArchiveAndMarksTheClientGame) {
    EXPECT_EQ(server->output().find("WARNING: sv_pure set but no DZK files loaded"), std::string::npos)
        << server->output();
    // (The dedicated console drops colour codes.)
    EXPECT_NE(ask(*server, "sv_pure", "default:").find("\"sv_pure\" is:\"1\""), std::string::npos);
    EXPECT_NE(ask(*server, "sv_pakNames", "default:").find("\"sv_pakNames\" is:\"bytecode\""), std::string::npos);
    EXPECT_NE(ask(*server, "sv_referencedPakNames", "default:")
                  .find("\"sv_referencedPakNames\" is:\"base/bytecode\""),
              std::string::npos);
    // The map came from the archive as well.
    const std::string found = ask(*server, "set fs_debug 1\ntouchFile maps/testroom.bsp", "found in");
    EXPECT_NE(found.find("FS_FOpenFileRead: maps/testroom.bsp (found in '" + root.file(SERVER_ROOT_PURE_ARCHIVE) +
                         "')"),
              std::string::npos)
        << found;
}

// After the game state the client searches only the server's archives: its
// own archive and the loose files (other than configurations) are skipped,
// and the client game it opens is the one in the server's archive.
TEST_F(PureServerProgram, ClientKeepsToTheServersArchives) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    startClient();
    ASSERT_TRUE(client->waitFor("----- Client Initialization Complete -----", 20000)) << client->output();
    ASSERT_TRUE(waitForPureList()) << client->output();
    EXPECT_NE(ask(*client, "sv_pure", "default:").find("\"sv_pure\" is:\"1"), std::string::npos);

    const std::string path = ask(*client, "path\necho path-end", "path-end\n");
    const std::string ours = root.file(SERVER_ROOT_PURE_ARCHIVE) + " (";
    const std::string theirs = root.file(unlistedArchive) + " (";
    ASSERT_NE(path.find(ours), std::string::npos) << path;
    ASSERT_NE(path.find(theirs), std::string::npos) << path;
    const auto lineAfter = [&](const std::string &start) {
        const size_t from = path.find('\n', path.find(start)) + 1;
        return path.substr(from, path.find('\n', from) - from);
    };
    EXPECT_EQ(lineAfter(ours), "    on the pure list") << path;
    EXPECT_EQ(lineAfter(theirs), "    not on the pure list") << path;
    // Of the maps only the one in the server's archive is listed.
    const std::string maps = ask(*client, "fdir *.bsp", "files listed");
    EXPECT_NE(maps.find("---------------\nmaps/testroom.bsp\n1 files listed\n"), std::string::npos) << maps;

    client->send("set fs_debug 1\n");
    std::string found = ask(*client, "touchFile vm/zezudi_vaduv.dzvm", "found in");
    EXPECT_NE(found.find("FS_FOpenFileRead: vm/zezudi_vaduv.dzvm (found in '" + root.file(SERVER_ROOT_PURE_ARCHIVE) +
                         "')"),
              std::string::npos)
        << found;
    found = ask(*client, "touchFile maps/testroom.bsp", "found in");
    EXPECT_NE(found.find("(found in '" + root.file(SERVER_ROOT_PURE_ARCHIVE) + "')"), std::string::npos) << found;
    // Only the client's own archive and a loose file hold these.
    for (const char *name : {"maps/unlisted.bsp", "maps/loose.bsp"}) {
        found = ask(*client, std::string("touchFile ") + name + "\necho touched", "touched\n");
        EXPECT_EQ(found.find("found in"), std::string::npos) << found;
    }
    // A configuration still comes from a loose file.
    EXPECT_NE(ask(*client, "touchFile dozive_default.cfg", "found in").find("dozive_default.cfg (found in '"),
              std::string::npos);
}

// The client of the pure server enters the level with the bytecode client
// game of the server's archive: compiled bytecode, although its own
// vm_cgame asks for the native library first and a native client game lies
// in the install folder; the module's init reports.
TEST_F(PureServerProgram, ClientRunsTheBytecodeClientGameFromTheArchive) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    root.write("base/zezudi_vaduvx86_64.so",
               ReadWholeFile(std::string(DOZIVE_TEST_BINARY_DIR) + "/modules/zezudi_vaduvx86_64.so"));
    startClient({"+set", "vm_cgame", "0", "+set", "com_blindlyLoadDLLs", "1", "+set", "fs_debug", "1"});
    ASSERT_TRUE(client->waitFor("CGT vm=bytecode export=0 serverMessageNum=", 30000)) << client->output();
    const std::string &out = client->output();
    const size_t init = out.find("CGT vm=bytecode export=0 ");
    EXPECT_NE(out.substr(init, out.find('\n', init) - init).find(" serverCommandSequence=0 clientNum=0"),
              std::string::npos)
        << out.substr(init, 120);
    const size_t opened = out.find("FS_FOpenFileRead: vm/zezudi_vaduv.dzvm (found in '" +
                                   root.file(SERVER_ROOT_PURE_ARCHIVE) + "')");
    EXPECT_LT(opened, init) << out;
    EXPECT_EQ(out.find("Loading dll file zezudi_vaduv."), std::string::npos) << "mode 2 is forced";
    EXPECT_EQ(out.find("CGT vm=impostor"), std::string::npos) << out;
}

// The client's user interface comes from the server's archive too (a pure
// server's client runs only compiled bytecode), so its pure check passes:
// the server makes it active, the client game's draw frames see the
// server's snapshots, and leaving runs the module's shutdown export.
TEST_F(PureServerProgram, ServerTakesThePureCheckAndTheClientPlays) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    startClient({"+set", "vm_cgame", "1", "+set", "vm_ui", "1"});
    ASSERT_TRUE(client->waitFor("CGT vm=bytecode export=0 serverMessageNum=", 30000)) << client->output();
    ASSERT_TRUE(server->waitFor("TGM export=3 client=0", 20000)) << server->output() << client->output();
    const std::string &out = client->output();
    const size_t init = out.find("CGT vm=bytecode export=0 ");
    EXPECT_NE(out.find("UIT vm=bytecode export=1 inGame=1\n"), std::string::npos) << out;
    ASSERT_TRUE(client->waitFor("CGT vm=bytecode draw frame=1 serverTime=", 10000, init)) << out;
    // Draw frames in active play see the server's snapshots.
    bool snapshotSeen = false;
    for (int i = 0; i < 40 && !snapshotSeen; ++i) {
        client->readFor(250);
        for (size_t at = out.find(" snapshot=", init); at != std::string::npos && !snapshotSeen;
             at = out.find(" snapshot=", at + 1)) {
            snapshotSeen = atoi(out.c_str() + at + 10) > 0;
        }
    }
    EXPECT_TRUE(snapshotSeen) << out;
    const std::string info = ask(*client, "vminfo", "data length");
    EXPECT_NE(info.find("zezudi_vaduv : compiled on load\n"), std::string::npos) << info;
    EXPECT_NE(info.find("dozive_ui : compiled on load\n"), std::string::npos) << info;

    EXPECT_EQ(server->output().find("Unpure client detected"), std::string::npos) << server->output();
    EXPECT_EQ(server->output().find("Cannot validate pure client!"), std::string::npos) << server->output();
    const std::string status = ask(*server, "status", "\n\n");
    EXPECT_NE(status.find("Visitor"), std::string::npos) << status;
    EXPECT_EQ(status.find("ZMBI"), std::string::npos) << status;

    const size_t mark = out.size();
    client->send("disconnect\n");
    EXPECT_TRUE(client->waitFor("CGT vm=bytecode export=1\n", 10000, mark)) << out.substr(mark);
    EXPECT_EQ(out.find("CGT vm=impostor"), std::string::npos) << out;
}

}  // namespace
