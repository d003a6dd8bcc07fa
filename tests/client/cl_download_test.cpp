// Downloads of missing archives from a scripted server: the pairs fetched
// in order, each through its ".tmp" file, the level entry after the last,
// and the names that are never written.
#include "tests/client/client_fixture.h"

#include "fs/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string HomeFile(const std::string &relative) {
    return std::string(Cvar_TextOf("fs_homepath")) + "/" + relative;
}

// The file's bytes; "<missing>" when it cannot be read.
std::string ReadHomeFile(const std::string &relative) {
    std::ifstream in(HomeFile(relative), std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class ClientDownload : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        homeBefore = HomeEntries();
        allowDownload = Cvar_TextOf("cl_allowDownload");
        // The file system restart after the downloads needs its default configuration.
        mkdir(BaseFile("base").c_str(), 0700);
        std::ofstream(BaseFile("base/dozive_default.cfg")) << "// defaults\n";
        Cvar_SetForced("cl_allowDownload", "1");
        connect(server);
    }
    void TearDown() override {
        ClientTest::TearDown();
        unlink(BaseFile("base/dozive_default.cfg").c_str());
        Cvar_SetForced("cl_allowDownload", allowDownload.c_str());
        // What the case downloaded or made in the home folder goes, so the
        // next case finds the folder as this one did.
        for (const std::string &entry : HomeEntries()) {
            if (!homeBefore.count(entry)) {
                std::error_code ignored;
                std::filesystem::remove_all(entry, ignored);
            }
        }
    }
    static std::set<std::string> HomeEntries() {
        std::set<std::string> entries;
        std::error_code ignored;
        for (const auto &entry :
             std::filesystem::recursive_directory_iterator(std::string(Cvar_TextOf("fs_homepath")), ignored)) {
            entries.insert(entry.path().string());
        }
        return entries;
    }
    std::set<std::string> homeBefore;
    std::string allowDownload;
    static std::string BaseFile(const std::string &relative) {
        return std::string(Cvar_TextOf("fs_basepath")) + "/" + relative;
    }

    // Runs the step; what it led to: "restart" when the downloads ended in
    // the file-system restart and "donedl", "level" when the level entry
    // went on to load the client game (which these tests lack), "" when
    // neither happened.
    template <typename F>
    std::string outcome(F step) {
        const int32_t before = clc.reliableSequence;
        const std::string error = errorOf(step);
        if (error == "VM_Create on cgame failed") {
            return "level";
        }
        EXPECT_EQ(error, "");
        for (int32_t n = before + 1; n <= clc.reliableSequence; ++n) {
            if (!strcmp(clc.reliableCommands[n & 127], "donedl")) {
                EXPECT_EQ(clc.downloadRestart, 0) << "the restart clears its flag";
                return "restart";
            }
        }
        return "";
    }

    // A game state whose system info references the archives (name, checksum).
    void sendGamestate(const std::vector<std::pair<std::string, int>> &archives) {
        std::string sums, names;
        for (const auto &[name, sum] : archives) {
            sums += (sums.empty() ? "" : " ") + std::to_string(sum);
            names += (names.empty() ? "" : " ") + name;
        }
        const std::string info = "\\sv_serverid\\3\\sv_referencedPaks\\" + sums + "\\sv_referencedPakNames\\" + names;
        server.sendMessage([&](bitMessage_t *msg) {
            MSG_WriteUInt8(msg, SVC_GAMESTATE);
            MSG_WriteInt32(msg, 0);
            FakeServer::writeConfigstring(msg, 1, info.c_str());
            FakeServer::writeGamestateEnd(msg, 0, 0);
        });
    }
    // One download block; block 0 announces the size.
    void sendBlock(int block, const std::string &bytes, int32_t size = 0) {
        server.sendMessage([&](bitMessage_t *msg) {
            MSG_WriteUInt8(msg, SVC_DOWNLOAD);
            MSG_WriteInt16(msg, block);
            if (block == 0) {
                MSG_WriteInt32(msg, size);
            }
            MSG_WriteInt16(msg, int32_t(bytes.size()));
            MSG_WriteBlock(msg, bytes.data(), int32_t(bytes.size()));
        });
    }
    // The reliable commands queued since the last call.
    std::vector<std::string> takeCommands() {
        std::vector<std::string> out;
        for (; seenCommand < clc.reliableSequence; ++seenCommand) {
            out.push_back(clc.reliableCommands[(seenCommand + 1) & 127]);
        }
        return out;
    }
    // Sends the file in blocks of at most 2048 bytes and the empty end block.
    void serveFile(const std::string &bytes) {
        int block = 0;
        for (size_t at = 0; at < bytes.size(); at += 2048, ++block) {
            sendBlock(block, bytes.substr(at, 2048), int32_t(bytes.size()));
        }
        sendBlock(block, "", int32_t(bytes.size()));
    }

    FakeServer server;
    int32_t seenCommand = 0;
};

std::string Pattern(size_t n, int seed) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        out[i] = char((i * 31 + size_t(seed) * 7 + (i >> 5)) & 0xff);
    }
    return out;
}

TEST_F(ClientDownload, TwoArchivesDownloadInOrderThenTheLevelEntryRestarts) {
    sendGamestate({{"base/alpha", 123}, {"base/beta", 456}});
    takeCommands();
    print.take();
    EXPECT_EQ(outcome([] { CL_CheckMissingPaks(); }), "");
    EXPECT_NE(print.take().find("Need paks: @base/alpha.dzk@base/alpha.dzk@base/beta.dzk@base/beta.dzk\n"),
              std::string::npos);
    EXPECT_EQ(cls.state, CA_CONNECTED);
    EXPECT_EQ(takeCommands(), std::vector<std::string>{"download base/alpha.dzk"});
    EXPECT_STREQ(Cvar_TextOf("cl_downloadName"), "base/alpha.dzk");
    EXPECT_EQ(clc.downloadRestart, 1);

    const std::string alpha = Pattern(5000, 1);
    sendBlock(0, alpha.substr(0, 2048), int32_t(alpha.size()));
    FS_FlushHandle(clc.downloadFile);
    EXPECT_TRUE(ReadHomeFile("base/alpha.dzk.tmp") == alpha.substr(0, 2048)) << "blocks go to the temporary file";
    EXPECT_EQ(ReadHomeFile("base/alpha.dzk"), "<missing>");
    EXPECT_EQ(Cvar_IntOf("cl_downloadSize"), 5000);
    EXPECT_EQ(Cvar_IntOf("cl_downloadCount"), 2048);
    sendBlock(1, alpha.substr(2048, 2048));
    sendBlock(2, alpha.substr(4096));
    EXPECT_EQ(outcome([&] { sendBlock(3, ""); }), "") << "the second pair comes first";
    EXPECT_TRUE(ReadHomeFile("base/alpha.dzk") == alpha) << "renamed at the end, byte for byte";
    EXPECT_EQ(ReadHomeFile("base/alpha.dzk.tmp"), "<missing>");
    EXPECT_EQ(takeCommands(),
              (std::vector<std::string>{"nextdl 0", "nextdl 1", "nextdl 2", "nextdl 3", "download base/beta.dzk"}));

    const std::string beta = Pattern(100, 2);
    EXPECT_EQ(outcome([&] { serveFile(beta); }), "restart") << "the level entry after the last download";
    EXPECT_TRUE(ReadHomeFile("base/beta.dzk") == beta);
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{"nextdl 0", "nextdl 1", "donedl"}));
    EXPECT_STREQ(Cvar_TextOf("cl_downloadName"), "");
}

TEST_F(ClientDownload, AnArchiveOfTheSameNameIsKeptAndTheNewOneTagged) {
    mkdir(HomeFile("base").c_str(), 0700);
    std::ofstream(HomeFile("base/alpha.dzk")) << "an older alpha";
    sendGamestate({{"base/alpha", 123}});
    CL_CheckMissingPaks();
    EXPECT_EQ(outcome([&] { serveFile("the new alpha"); }), "restart");
    EXPECT_EQ(ReadHomeFile("base/alpha.0000007b.dzk"), "the new alpha");
    EXPECT_EQ(ReadHomeFile("base/alpha.dzk"), "an older alpha");
}

TEST_F(ClientDownload, ATemporaryFileThatCannotBeMadeStopsThatDownloadOnly) {
    mkdir(HomeFile("base").c_str(), 0700);
    mkdir(HomeFile("base/alpha.dzk.tmp").c_str(), 0700);  // a folder where the file would go
    sendGamestate({{"base/alpha", 1}, {"base/beta", 2}});
    CL_CheckMissingPaks();
    takeCommands();
    print.take();
    sendBlock(0, "data", 4);
    EXPECT_NE(print.take().find("Could not create base/alpha.dzk.tmp\n"), std::string::npos);
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{"stopdl", "download base/beta.dzk"}));
    EXPECT_EQ(outcome([&] { serveFile("beta"); }), "restart");
    EXPECT_EQ(ReadHomeFile("base/beta.dzk"), "beta");
}

// Names the server references that the client never fetches, and lists
// that do not come from the referenced list.
TEST_F(ClientDownload, RefusedNamesAreNeverWritten) {
    // Each case ends in a level entry that fails for want of a client game,
    // which ends the connection: every case joins afresh.
    auto join = [&] {
        server = FakeServer{};
        connect(server);
        sendGamestate({{"base/sub/deep", 1}, {"maps/alpha", 2}, {"base/.hidden", 3}, {"base/../escape", 4},
                       {"/abs/alpha", 5}, {"BASE/pwn10", 7}, {"base/alpha", 6}});
        seenCommand = clc.reliableSequence;
    };
    struct listCase_t {
        const char *list;
        const char *written;  // what a download would write
    };
    const listCase_t cases[] = {
        {"@base/alpha.txt@base/alpha.txt", "base/alpha.txt.tmp"},      // not an archive
        {"@base/gamma.dzk@base/gamma.dzk", "base/gamma.dzk.tmp"},      // not referenced
        {"@base/alpha.dzk@base/../alpha.dzk", "alpha.dzk.tmp"},        // local name leaves the folder
        {"@base/alpha.dzk@base/other.dzk", "base/other.dzk.tmp"},      // local name of another archive
        {"@base/alpha.dzk@base/alpha.dzk.cfg", "base/alpha.dzk.cfg.tmp"},
        {"@base/alpha.dzk@base/alpha.1234567x.dzk", "base/alpha.1234567x.dzk.tmp"},
        {"@base/sub/deep.dzk@base/sub/deep.dzk", "base/sub/deep.dzk.tmp"},  // a folder below the game folder
        {"@maps/alpha.dzk@maps/alpha.dzk", "maps/alpha.dzk.tmp"},      // not a game folder
        {"@base/.hidden.dzk@base/.hidden.dzk", "base/.hidden.dzk.tmp"},
        {"@/abs/alpha.dzk@/abs/alpha.dzk", "abs/alpha.dzk.tmp"},
        {"@base/alpha.dzk", "base/alpha.dzk.tmp"},                     // no local name
        {"@BASE/pwn10.dzk@BASE/pwn10.dzk", "BASE/pwn10.dzk.tmp"},      // a folder the search path never reads
    };
    for (const listCase_t &c : cases) {
        join();
        Util_strncpyz(clc.downloadList, c.list, sizeof clc.downloadList);
        // A download begun would queue "download" and return before the level entry.
        EXPECT_EQ(outcome([] { CL_StartNextDownload(); }), "level") << c.list;
        join();
        sendBlock(0, "bytes", 5);  // unasked: refused with "stopdl"
        EXPECT_EQ(ReadHomeFile(c.written), "<missing>") << c.list;
    }

    // From the referenced list itself only base/alpha is fetched.
    join();
    print.take();
    CL_CheckMissingPaks();
    EXPECT_EQ(takeCommands(), std::vector<std::string>{"download base/alpha.dzk"});
    const std::string printed = print.take();
    EXPECT_NE(printed.find("refusing to download \"base/sub/deep.dzk\""), std::string::npos) << printed;
    EXPECT_NE(printed.find("refusing to download \"maps/alpha.dzk\""), std::string::npos) << printed;
    EXPECT_NE(printed.find("refusing to download \"BASE/pwn10.dzk\""), std::string::npos) << printed;
    EXPECT_EQ(outcome([&] { serveFile("alpha"); }), "restart");
    EXPECT_EQ(ReadHomeFile("base/alpha.dzk"), "alpha");
}

// A server whose archive never matches its checksum gets one try per connection.
TEST_F(ClientDownload, AnArchiveIsFetchedOncePerConnection) {
    sendGamestate({{"base/alpha", 77}});
    CL_CheckMissingPaks();
    EXPECT_EQ(outcome([&] { serveFile("not the archive"); }), "restart");
    takeCommands();
    sendGamestate({{"base/alpha", 77}});  // still missing after the restart
    print.take();
    EXPECT_EQ(outcome([] { CL_CheckMissingPaks(); }), "level");
    EXPECT_EQ(takeCommands(), std::vector<std::string>{});
    EXPECT_NE(print.take().find("was downloaded already"), std::string::npos);
}

TEST_F(ClientDownload, WithoutDownloadsTheMissingFilesAreNamedAndTheLevelEntered) {
    Cvar_SetForced("cl_allowDownload", "0");
    sendGamestate({{"base/alpha", 1}});
    print.take();
    EXPECT_EQ(outcome([] { CL_CheckMissingPaks(); }), "level");
    const std::string printed = print.take();
    EXPECT_NE(printed.find("\nWARNING: You are missing some files referenced by the server:\nbase/alpha.dzk\nYou "
                           "might not be able to join the game\nGo to the setting menu to turn on autodownload, or "
                           "get the file elsewhere\n\n"),
              std::string::npos)
        << printed;
}

TEST_F(ClientDownload, DisconnectClosesTheDownloadAndForgetsTheReferencedList) {
    sendGamestate({{"base/alpha", 1}});
    CL_CheckMissingPaks();
    sendBlock(0, "part", 8);
    EXPECT_NE(clc.downloadFile, 0);
    CL_DisconnectFromServer(1);
    EXPECT_EQ(clc.downloadFile, 0);
    EXPECT_STREQ(Cvar_TextOf("cl_downloadName"), "");
    char missing[MAX_STRING_CHARS];
    EXPECT_EQ(FS_ListMissingPaks(missing, sizeof missing, true), 0) << missing;
}

}  // namespace
