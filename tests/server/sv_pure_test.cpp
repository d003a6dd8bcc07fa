// A pure server over an archive with the bytecode client game and user
// interface, and a client whose pure-checksum command is built by the
// file system's own list, the way the client builds it at level entry.
#include "tests/server/sv_net_fixture.h"

#include "fs/files.h"
#include "core/str.h"
#include "tests/support/bytecode_cgame.h"

#include <cstdio>

namespace {

class PureServerTest : public ServerNetTest {
protected:
    void SetUp() override {
        ServerNetTest::SetUp();
        ServerRoot_WritePure(*root);
        Cvar_SetForced("sv_pure", "1");
        startNetMap();  // restarts the file system, which then holds the archive
    }
    void TearDown() override {
        FS_SetPurePakList("", "");
        Cvar_SetForced("sv_pure", "0");
        std::remove(root->file(SERVER_ROOT_PURE_ARCHIVE).c_str());
        ServerNetTest::TearDown();
    }

    // Challenge, connect and the game state; the client then takes the
    // server's pure list from the system info, as its parser does.
    void connect(TestClient &tc) {
        PrintCapture quiet;
        tc.sendText("getchallenge");
        pump(tc);
        tc.sendConnect("\\name\\purist");
        pump(tc);
        tc.sendPacket(0);
        pump(tc);
        ASSERT_TRUE(tc.haveGamestate);
        const std::string info = tc.configstrings[CS_SYSTEMINFO];
        std::string sums = Info_ValueForKey(info.c_str(), "sv_paks");
        std::string names = Info_ValueForKey(info.c_str(), "sv_pakNames");
        EXPECT_EQ(names, "bytecode");
        FS_SetPurePakList(sums.c_str(), names.c_str());
    }
    // Level entry: the modules come from the archive, and the pure-checksum
    // command goes out with the first user commands.
    std::string enterLevel(TestClient &tc, bool userInterfaceFromArchive = true) {
        PrintCapture capture;
        for (const char *name : {"vm/zezudi_vaduv.dzvm", "vm/dozive_ui.dzvm"}) {
            void *bytes = nullptr;
            EXPECT_GT(FS_ReadFile(name, &bytes), 0) << name;
            FS_FreeFile(bytes);
        }
        if (!userInterfaceFromArchive) {
            FS_ResetPakReferences(FS_REF_UI);
        }
        tc.queueCommand("cp " + std::to_string(tc.serverId) + " " + FS_ReferencedPakPureSums());
        for (int i = 0; i < 3; ++i) {
            tc.sendPacket(1);
            SV_RunFrame(50);
            pump(tc);
        }
        return capture.take();
    }
    static bool told(const TestClient &tc, const std::string &reason) {
        for (const std::string &c : tc.serverCommands) {
            if (c.find(reason) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(PureServerTest, MapStartPublishesTheArchiveAndReferencesTheClientGame) {
    EXPECT_EQ(startPrint.find("WARNING: sv_pure set but no DZK files loaded"), std::string::npos) << startPrint;
    EXPECT_EQ(std::string(Cvar_TextOf("sv_pakNames")), "bytecode");
    EXPECT_EQ(std::string(Cvar_TextOf("sv_paks")), FS_LoadedPakSums());
    EXPECT_EQ(std::string(Cvar_TextOf("sv_referencedPakNames")), "base/bytecode");
    int32_t sum = 0;
    EXPECT_EQ(FS_FindInPaks("vm/zezudi_vaduv.dzvm", &sum), 1);
    // The client-game reference leads the pure list.
    char expected[32];
    snprintf(expected, sizeof expected, "%d ", sum);
    EXPECT_EQ(std::string(FS_ReferencedPakPureSums()).rfind(expected, 0), 0u) << FS_ReferencedPakPureSums();
}

TEST_F(PureServerTest, ClientWhoseModulesCameFromTheArchivePassesTheCheck) {
    TestClient tc = loopClient();
    connect(tc);
    const std::string printed = enterLevel(tc);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE) << printed;
    EXPECT_EQ(svs.clients[0].pureAuthentic, 1);
    EXPECT_FALSE(told(tc, "Unpure client detected"));
    EXPECT_FALSE(told(tc, "Cannot validate pure client!"));
    EXPECT_GE(tc.snapshotsDecoded, 1);
}

// The check wants the user interface's archive too: a client whose user
// interface was not read from an archive is unpure.
TEST_F(PureServerTest, ClientWithoutTheUserInterfaceFromTheArchiveIsDropped) {
    TestClient tc = loopClient();
    connect(tc);
    enterLevel(tc, false);
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_TRUE(told(tc, "Unpure client detected. Invalid .DZK files referenced!"));
}

TEST_F(PureServerTest, UserCommandsBeforeThePureCheckDropTheClient) {
    TestClient tc = loopClient();
    connect(tc);
    {
        PrintCapture quiet;
        tc.sendPacket(1);
        SV_RunFrame(50);
        pump(tc);
    }
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_TRUE(told(tc, "Cannot validate pure client!"));
}

}  // namespace
