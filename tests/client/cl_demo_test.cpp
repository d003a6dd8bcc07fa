// Demos recorded from a scripted server and played back through the parser:
// the file round trip, the records a recording holds, automatic names, the
// file names "demo" opens, and the ways a damaged file ends playback.
#include "tests/client/client_fixture.h"

#include "fs/files.h"
#include "sys/sys.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The bytes of a demo record.
std::string DemoRecord(int32_t sequence, int32_t length, const std::string &bytes = "") {
    // The header is eight bytes, sequence then length, each with its low byte first. The length is
    // written as passed and not taken from `bytes`, so a case can claim more than it holds:
    // DemoRecord(2, 100, "only ten b") starts 02 00 00 00 64 00 00 00 and carries ten bytes.
    // DemoRecord(-1, -1) is eight 0xff bytes, the end record.
    std::string out(8, '\0');
    for (int i = 0; i < 4; ++i) {
        out[size_t(i)] = char(uint32_t(sequence) >> (8 * i));
        out[size_t(4 + i)] = char(uint32_t(length) >> (8 * i));
    }
    return out + bytes;
}

// One server message as a demo holds it: the acknowledge, what `body`
// writes, the end operation.
std::string DemoMessage(const std::function<void(bitMessage_t *)> &body) {
    // The buffer is shared by all calls, so `body` must not call DemoMessage itself. The return
    // value copies the bytes out, which leaves earlier messages intact when the next one is built.
    static uint8_t buffer[MAX_MSGLEN];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof buffer);
    MSG_WriteInt32(&msg, 0);
    body(&msg);
    MSG_WriteUInt8(&msg, SVC_EOF);
    return std::string(reinterpret_cast<char *>(buffer), size_t(msg.length));
}

// A game state with one configstring.
std::string GamestateMessage(const char *hostName) {
    return DemoMessage([&](bitMessage_t *msg) {
        MSG_WriteUInt8(msg, SVC_GAMESTATE);
        MSG_WriteInt32(msg, 0);
        FakeServer::writeConfigstring(msg, 0, hostName);
        FakeServer::writeGamestateEnd(msg, 2, 0);
    });
}

void WriteGameFile(const std::string &name, const std::string &bytes) {
    // A failed ASSERT_NE returns from this helper alone and the calling test goes on, so a file
    // that could not be opened may show up again as a later failure in the test.
    const fileHandle_t f = FS_FOpenFileWrite(name.c_str());
    ASSERT_NE(f, 0) << name;
    FS_Write(bytes.data(), int(bytes.size()), f);
    FS_CloseFile(f);
}

// The whole file through the search path; "<missing>" when it is not there.
std::string ReadGameFile(const std::string &name) {
    // A negative result means there is no file, while an empty file gives an empty string. The
    // string is built with the explicit length because demo bytes contain zeros.
    fsFileBuffer_t file;
    if (file.read(name.c_str()) < 0) {
        return "<missing>";
    }
    return std::string(file.text(), size_t(file.length()));
}

// Fixture for recording and playback. Each test starts connected but not in a level; enterLevel()
// has to come before a "record" that should succeed. sendSnapshot() remembers what it sent, so its
// calls form one chain of deltas, and ParserView() turns the client's state into a string that a
// live session and its playback can be compared by.
class ClientDemo : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // "record" refuses with a message while this is 0, so the tests start with it on and the
        // refusal test turns it off for one step.
        Cvar_SetForced("g_synchronousClients", "1");
        connect(server);
    }

    // Configstrings 0, 1 and 700 and the baseline of entity 9 are the values ParserView() prints,
    // so a recording that lost one of them would differ from the live session. The command number
    // 4 matches the start value of `serverCommand`.
    void sendGamestate() {
        netEntityState_t baseline{};
        baseline.entityNumber = 9;
        baseline.origin[1] = 64.0f;
        server.sendMessage([&](bitMessage_t *msg) {
            MSG_WriteUInt8(msg, SVC_GAMESTATE);
            MSG_WriteInt32(msg, 4);
            FakeServer::writeConfigstring(msg, 0, "\\sv_hostname\\recorded");
            FakeServer::writeConfigstring(msg, 1, "\\sv_serverid\\31");
            FakeServer::writeConfigstring(msg, 700, "a player");
            MSG_WriteUInt8(msg, SVC_BASELINE);
            MSG_WriteDeltaEntity(msg, nullptr, &baseline, 1);
            FakeServer::writeGamestateEnd(msg, 5, 0);
        });
    }
    // The game state and the active level a recording needs.
    void enterLevel() {
        sendGamestate();
        // The state is set by hand because no client game is loaded here to reach it. The output
        // so far is then dropped, so a test can compare the next message exactly.
        cls.state = CA_ACTIVE;
        print.take();
    }

    // A snapshot at `serverTime` whose entities are (number, x), coded
    // against the previous snapshot sent when `delta` is set; a server
    // command rides along when `command` is not empty.
    void sendSnapshot(int32_t serverTime, bool delta, const std::vector<std::pair<int, float>> &entities,
                      const std::string &command = "") {
        // `entities` must be in ascending order of number, because the merge below walks the old
        // and the new list side by side and decides by comparing numbers.
        std::vector<netEntityState_t> states;
        for (const auto &[number, x] : entities) {
            netEntityState_t state{};
            state.entityNumber = number;
            state.origin[0] = x;
            states.push_back(state);
        }
        server.sendMessage([&](bitMessage_t *msg) {
            // The command precedes the snapshot in the same message. The counter is raised before
            // it is written, so the first command after the game state's 4 is number 5.
            if (!command.empty()) {
                MSG_WriteUInt8(msg, SVC_SERVERCOMMAND);
                MSG_WriteInt32(msg, ++serverCommand);
                MSG_WriteString(msg, command.c_str());
            }
            MSG_WriteUInt8(msg, SVC_SNAPSHOT);
            MSG_WriteInt32(msg, serverTime);
            MSG_WriteUInt8(msg, delta ? 1 : 0);
            MSG_WriteUInt8(msg, 0);
            MSG_WriteUInt8(msg, 0);
            netPlayerState_t player{};
            // The command time follows the server time, 990 for a snapshot at 1000, so it differs
            // between snapshots and ParserView() shows whether the player delta was applied.
            player.commandTime = serverTime - 10;
            MSG_WritePlayerStateDelta(msg, delta ? &lastPlayer : nullptr, &player);
            // This must come after the write above, which still needs the previous player as its
            // base. It also runs for full snapshots, so a delta can follow one.
            lastPlayer = player;
            const std::vector<netEntityState_t> none;
            // A full snapshot merges against an empty list: no removals are written, and each
            // entity is coded against its baseline.
            const std::vector<netEntityState_t> &from = delta ? lastEntities : none;
            size_t o = 0;
            for (const netEntityState_t &state : states) {
                // Old entities numbered below the next new one are gone, and a null new state
                // writes their removal. Going from {3, 9, 12} to {9, 12}, entity 3 is below 9 and
                // is removed, then 9 and 12 are coded against their old states.
                while (o < from.size() && from[o].entityNumber < state.entityNumber) {
                    MSG_WriteDeltaEntity(msg, &from[o++], nullptr, 1);
                }
                const bool same = o < from.size() && from[o].entityNumber == state.entityNumber;
                // An entity that was not in the previous snapshot starts from its baseline, as 12
                // does at time 1050. The baselines are read from the client's own parsed copy, so
                // both sides use the same base. For entity 9 that base has origin[1] at 64, which
                // the new state changes back to 0.
                const netEntityState_t *old = same ? &from[o++] : &cl.baselines[state.entityNumber];
                MSG_WriteDeltaEntity(msg, old, &state, 0);
            }
            // Old entities above the last new number were not reached by the loop, so they are
            // removed here.
            while (o < from.size()) {
                MSG_WriteDeltaEntity(msg, &from[o++], nullptr, 1);
            }
            // The highest entity number ends the list, so no entity in a test may use it.
            MSG_WriteBits(msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
        });
        // Stored after the message is built, because `from` refers to this list while the delta is
        // written.
        lastEntities = states;
    }

    // What the parser made of the messages so far.
    static std::string ParserView() {
        std::string view = Util_TempFormat("snap %d time %d delta %d valid %d cmdtime %d |", cl.snapshot.messageNum,
                                           cl.snapshot.serverTime, cl.snapshot.deltaMessage, cl.snapshot.valid,
                                           cl.snapshot.playerState.commandTime);
        for (int i = 0; i < cl.snapshot.entityCount; ++i) {
            // The entities lie in a ring of 2048 and the mask wraps the index: with a start of
            // 2046, entity 3 of the snapshot is at 2049 & 2047 = 1.
            const netEntityState_t &e = cl.parseEntities[(cl.snapshot.parseEntitiesNum + i) & 2047];
            view += Util_TempFormat(" %d@%g", e.entityNumber, e.origin[0]);
        }
        view += Util_TempFormat(" | cmd %d %s | cs %s %s %s | client %d base %g", clc.serverCommandSequence,
                                clc.serverCommands[clc.serverCommandSequence & 127], CL_Configstring(0),
                                CL_Configstring(1), CL_Configstring(700), cl.clientNum, cl.baselines[9].origin[1]);
        return view;
    }

    // "demo" with the name, then every message up to the end of the file.
    std::vector<std::string> playBack(const char *name) {
        std::vector<std::string> views;
        run(Util_TempFormat("demo %s", name));
        // This is an EXPECT because an ASSERT cannot be used in a function that returns a value.
        // If playback did not start, the loop is skipped and a single view comes back.
        EXPECT_TRUE(clc.demoPlaying) << print.take();
        // "demo" has already parsed the game state record when it returns, so the first view shows
        // the game state.
        views.push_back(ParserView());
        while (clc.demoPlaying) {
            CL_ReadDemoMessage();
            // The call that meets the end of the file stops playback and disconnects. Checking
            // again keeps that emptied state out of the list, which holds one view for the game
            // state and one for each later message.
            if (clc.demoPlaying) {
                views.push_back(ParserView());
            }
        }
        return views;
    }

    FakeServer server;
    // Continues from the command number that sendGamestate() writes, so the two must change
    // together.
    int32_t serverCommand = 4;
    netPlayerState_t lastPlayer{};
    std::vector<netEntityState_t> lastEntities;
};

TEST_F(ClientDemo, PlaybackShowsTheParserTheMessagesOfTheRecording) {
    enterLevel();
    run("record roundtrip");
    EXPECT_EQ(print.take(), "recording to demos/roundtrip.dm_2002.\n");
    std::vector<std::string> live = {ParserView()};
    // The first snapshot has to be a full one: a recording holds back messages until one arrives,
    // and the played views would otherwise be fewer than the live ones.
    sendSnapshot(1000, false, {{3, 8.0f}, {9, 16.0f}});
    live.push_back(ParserView());
    sendSnapshot(1050, true, {{3, 9.0f}, {9, 16.0f}, {12, -4.0f}}, "print \"hello\"");
    live.push_back(ParserView());
    sendSnapshot(1100, true, {{9, 20.0f}, {12, -4.0f}}, "cp \"removed three\"");
    live.push_back(ParserView());
    run("stoprecord");
    EXPECT_EQ(print.take(), "Stopped demo.\n");

    const std::vector<std::string> played = playBack("roundtrip");
    ASSERT_EQ(played.size(), live.size());
    // The game state record is made at record start: its snapshot fields start empty.
    EXPECT_EQ(played[0].substr(played[0].find("| cmd")), live[0].substr(live[0].find("| cmd")));
    for (size_t i = 1; i < live.size(); ++i) {
        EXPECT_EQ(played[i], live[i]) << "message " << i;
    }
    EXPECT_EQ(cls.state, CA_DISCONNECTED) << "the end of the file ends playback";
    EXPECT_EQ(clc.demoFile, 0);
}

TEST_F(ClientDemo, RecordingBeforeAFullSnapshotHoldsOnlyTheGamestateAndTheEnd) {
    enterLevel();
    // Read before the snapshot and the NOP below raise the sequence.
    const int32_t recordedAt = clc.serverMessageSequence;
    run("record early");
    sendSnapshot(1000, true, {{3, 8.0f}});  // a delta: the recording still waits
    server.sendMessage([](bitMessage_t *msg) { MSG_WriteUInt8(msg, SVC_NOP); });
    EXPECT_EQ(clc.demoWaiting, 1);
    run("stoprecord");

    const std::string file = ReadGameFile("demos/early.dm_2002");
    ASSERT_GT(file.size(), 16u);
    EXPECT_EQ(file.substr(file.size() - 8), std::string(8, '\xff')) << "the end record";
    int32_t first[2];
    memcpy(first, file.data(), sizeof first);
    EXPECT_EQ(first[0], recordedAt - 1) << "the game state takes the sequence before the last message";
    // Eight bytes of header, the game state itself and eight bytes of end record make length + 16.
    // A recorded delta or NOP would make the file longer.
    EXPECT_EQ(size_t(first[1]) + 16, file.size()) << "the game state record and the end record, nothing else";
}

// A process killed right after "record" still leaves a demo that starts
// with its game state: the record is on disk before the command returns.
TEST_F(ClientDemo, TheGameStateIsOnDiskAsSoonAsRecordingStarts) {
    enterLevel();
    run("record killed");
    ASSERT_EQ(clc.demoRecording, 1);
    const std::string file = ReadGameFile("demos/killed.dm_2002");
    ASSERT_GE(file.size(), 8u) << "read while the recording is still open";
    int32_t first[2];
    memcpy(first, file.data(), sizeof first);
    // There is no end record yet, so the file is one header and its message, length + 8.
    EXPECT_EQ(size_t(first[1]) + 8, file.size()) << "the whole game state record";
    run("stoprecord");
}

TEST_F(ClientDemo, RecordRefusesOutsideALevelWithoutSynchronousClientsAndTwice) {
    // Two arguments give the usage line even outside a level, so the argument count is checked
    // ahead of the level.
    run("record a b");
    EXPECT_EQ(print.take(), "record <demoname>\n");
    run("record");
    EXPECT_EQ(print.take(), "You must be in a level to record.\n");
    enterLevel();
    Cvar_SetForced("g_synchronousClients", "0");
    run("record");
    EXPECT_EQ(print.take(), "The server must have 'g_synchronousClients 1' set for demos\n");
    EXPECT_EQ(clc.demoRecording, 0);
    Cvar_SetForced("g_synchronousClients", "1");
    run("record ../outside");
    const std::string refused = print.take();
    // The last 22 characters are exactly "ERROR: couldn't open.\n"; what is printed before them is
    // left open. With output shorter than that the subtraction would wrap and substr would throw.
    EXPECT_EQ(refused.substr(refused.size() - 22), "ERROR: couldn't open.\n") << refused;
    EXPECT_EQ(clc.demoRecording, 0);
    run("record first");
    print.take();
    run("record second");
    EXPECT_EQ(print.take(), "Already recording.\n");
    clc.spDemoRecording = 1;
    run("record third");
    EXPECT_EQ(print.take(), "") << "a single-player demo stays quiet";
    run("stoprecord");
    run("stoprecord");
    EXPECT_EQ(print.take(), "Stopped demo.\nNot recording a demo.\n");
    EXPECT_EQ(clc.spDemoRecording, 0);

    // The state is still active here and nothing is being recorded, so the refusal can come from
    // the playback flag alone.
    clc.demoPlaying = 1;  // a playback in a level
    run("record replayed");
    EXPECT_EQ(print.take(), "Cannot record while a demo plays.\n");
    EXPECT_EQ(clc.demoRecording, 0);
}

TEST_F(ClientDemo, AutomaticNamesTakeTheFirstFreeNumber) {
    enterLevel();
    run("record");
    EXPECT_EQ(print.take(), "recording to demos/demo0000.dm_2002.\n");
    run("stoprecord");
    // Number 0000 is taken by the recording just made and 0001 by these bytes, which leaves 0002
    // as the first free one.
    WriteGameFile("demos/demo0001.dm_2002", "taken");
    WriteGameFile("demos/demo0002.dm_2002", "");  // empty counts as free
    print.take();
    run("record");
    EXPECT_EQ(print.take(), "recording to demos/demo0002.dm_2002.\n");
    EXPECT_STREQ(clc.demoName, "demo0002");
    run("stoprecord");
}

TEST_F(ClientDemo, DisconnectEndsARecordingWithItsEndRecord) {
    enterLevel();
    run("record cut");
    sendSnapshot(1000, false, {{3, 8.0f}});
    print.take();
    CL_DisconnectFromServer(1);
    EXPECT_EQ(print.take(), "Stopped demo.\n");
    const std::string file = ReadGameFile("demos/cut.dm_2002");
    EXPECT_EQ(file.substr(file.size() - 8), std::string(8, '\xff'));
}

TEST_F(ClientDemo, DemoFindsNamesWithAndWithoutTheExtension) {
    const std::string gamestate = GamestateMessage("named");
    WriteGameFile("demos/Caps.DM_2002", DemoRecord(1, int32_t(gamestate.size()), gamestate) + DemoRecord(-1, -1));
    WriteGameFile("demos/plain.dm_2002", DemoRecord(1, int32_t(gamestate.size()), gamestate) + DemoRecord(-1, -1));
    WriteGameFile("demos/other.dm_2003.dm_2002",
                  DemoRecord(1, int32_t(gamestate.size()), gamestate) + DemoRecord(-1, -1));
    // The three names cover a typed extension in capitals, a bare name that gets the extension
    // added, and a name ending in another version's extension, which is treated as part of the
    // name and gets ".dm_2002" added too.
    for (const char *name : {"Caps.DM_2002", "plain", "other.dm_2003"}) {
        run(Util_TempFormat("demo %s", name));
        EXPECT_EQ(clc.demoPlaying, 1) << name;
        EXPECT_EQ(cls.state, CA_CONNECTED) << name;
        EXPECT_STREQ(CL_Configstring(0), "named") << name;
        EXPECT_STREQ(cls.serverName, name);
        CL_DisconnectFromServer(1);
    }
    print.take();
    EXPECT_EQ(errorOf([&] { run("demo absent"); }), "");
    EXPECT_EQ(print.take(), "couldn't open demos/absent.dm_2002\n");
    run("demo");
    EXPECT_NE(print.take().find("demo <demoname>\n"), std::string::npos);
}

TEST_F(ClientDemo, DemoStopsALocalServer) {
    const std::string gamestate = GamestateMessage("local");
    // No end record is needed, since the test does not read past the game state.
    WriteGameFile("demos/local.dm_2002", DemoRecord(1, int32_t(gamestate.size()), gamestate));
    Cvar_SetForced("sv_running", "1");
    print.take();
    run("demo local");
    EXPECT_NE(print.take().find("----- Server Shutdown -----"), std::string::npos);
    EXPECT_EQ(Cvar_IntOf("sv_running"), 0);
    EXPECT_EQ(clc.demoPlaying, 1);
}

// A missing file leaves the session as it was: the connection, its level
// and a local server all stay.
TEST_F(ClientDemo, AMissingDemoLeavesTheSessionAlone) {
    enterLevel();
    Cvar_SetForced("sv_running", "1");
    print.take();
    EXPECT_EQ(errorOf([&] { run("demo nowhere"); }), "");
    EXPECT_EQ(print.take(), "couldn't open demos/nowhere.dm_2002\n");
    EXPECT_EQ(cls.state, CA_ACTIVE);
    EXPECT_EQ(Cvar_IntOf("sv_running"), 1);
    EXPECT_EQ(clc.demoPlaying, 0);
    // Console variables outlive a test, so the flag is put back for the tests that follow.
    Cvar_SetForced("sv_running", "0");
}

// "record" and "demo" cut a long name alike, so a recording plays back under
// the name it was made with.
TEST_F(ClientDemo, ALongNameRecordsAndPlaysBackUnderTheSameName) {
    enterLevel();
    const std::string name(200, 'n');
    run(("record " + name).c_str());
    ASSERT_EQ(clc.demoRecording, 1);
    sendSnapshot(1000, false, {{3, 8.0f}});
    run("stoprecord");
    print.take();
    EXPECT_EQ(errorOf([&] { run(("demo " + name).c_str()); }), "");
    EXPECT_EQ(clc.demoPlaying, 1) << print.take();
    CL_DisconnectFromServer(1);
}

// What follows the game state record decides how playback ends.
TEST_F(ClientDemo, DamagedFilesEndPlaybackOrDrop) {
    const std::string gamestate = GamestateMessage("damaged");
    const std::string start = DemoRecord(1, int32_t(gamestate.size()), gamestate);
    // `tail` is what follows a valid game state record. An empty `error` means playback ends
    // quietly, and `truncated` tells whether the truncation message is printed.
    const struct {
        const char *what;
        std::string tail;
        const char *error;
        bool truncated;
    } cases[] = {
        {"end record", DemoRecord(-1, -1), "", false},
        {"negative length", DemoRecord(2, -7, "abcdefg"), "", false},
        {"no end record", "", "", false},
        {"short sequence", std::string("\x02\x00", 2), "", false},
        {"short length", DemoRecord(2, 0).substr(0, 6), "", false},
        {"short message", DemoRecord(2, 100, "only ten b"), "", true},
        {"longest message", DemoRecord(2, MAX_MSGLEN + 1), "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN", false},
    };
    for (const auto &c : cases) {
        WriteGameFile("demos/damaged.dm_2002", start + c.tail);
        Cvar_SetForced("nextdemo", "set demoFollowerRan yes");
        // Reset for each case, so a "yes" left by the previous one cannot pass for this one.
        Cvar_SetForced("demoFollowerRan", "no");
        run("demo damaged");
        ASSERT_EQ(clc.demoPlaying, 1) << c.what;
        print.take();
        EXPECT_EQ(errorOf([] { CL_ReadDemoMessage(); }), c.error) << c.what;
        EXPECT_EQ(print.take().find("Demo file was truncated.\n") != std::string::npos, c.truncated) << c.what;
        EXPECT_EQ(cls.state, CA_DISCONNECTED) << c.what;
        EXPECT_EQ(clc.demoFile, 0) << c.what;
        if (!c.error[0]) {
            EXPECT_STREQ(Cvar_TextOf("demoFollowerRan"), "yes") << c.what << ": \"nextdemo\" runs at the end";
            EXPECT_STREQ(Cvar_TextOf("nextdemo"), "") << c.what;
        }
    }
}

TEST_F(ClientDemo, TimedemoPrintsTheFrameRateOnlyAfterTimePassed) {
    const std::string gamestate = GamestateMessage("timed");
    WriteGameFile("demos/timed.dm_2002", DemoRecord(1, int32_t(gamestate.size()), gamestate) + DemoRecord(-1, -1));
    Cvar_SetForced("timedemo", "1");
    run("demo timed");
    clc.timeDemoFrames = 100;
    // A start one minute ahead makes the elapsed time negative, and no rate may be worked out from
    // it. Both values are set after "demo" has started the playback.
    clc.timeDemoStart = Sys_ClockMilliseconds(0) + 60000;  // no time has passed
    print.take();
    CL_FinishDemo();
    EXPECT_EQ(print.take().find("fps"), std::string::npos);

    run("demo timed");
    clc.timeDemoFrames = 100;
    // 100 frames over 2000 milliseconds give 100 / 2.0 = 50.0 frames per second.
    clc.timeDemoStart = Sys_ClockMilliseconds(0) - 2000;
    print.take();
    CL_FinishDemo();
    EXPECT_NE(print.take().find("100 frames, 2.0 seconds: 50.0 fps\n"), std::string::npos);
    Cvar_SetForced("timedemo", "0");
}

// A demo only replays: a recorded download block writes nothing and asks nothing.
TEST_F(ClientDemo, PlaybackWritesNoDownload) {
    const std::string download = DemoMessage([](bitMessage_t *msg) {
        MSG_WriteUInt8(msg, SVC_DOWNLOAD);
        // Block 0, then the file size, which goes with block 0, then the length of this block and
        // its bytes.
        MSG_WriteInt16(msg, 0);
        MSG_WriteInt32(msg, 5);
        MSG_WriteInt16(msg, 5);
        MSG_WriteBlock(msg, "bytes", 5);
    });
    const std::string gamestate = GamestateMessage("replay");
    WriteGameFile("demos/replay.dm_2002", DemoRecord(1, int32_t(gamestate.size()), gamestate) +
                                              DemoRecord(2, int32_t(download.size()), download) +
                                              DemoRecord(-1, -1));
    clc.downloadName[0] = '\0';
    run("demo replay");
    // The names are filled in after "demo" has begun, so the block finds a download that looks
    // requested and playback itself has to be what stops the write.
    Util_strncpyz(clc.downloadName, "base/replayed.dzk", sizeof clc.downloadName);  // as if one were asked
    Util_strncpyz(clc.downloadTempName, "base/replayed.dzk.tmp", sizeof clc.downloadTempName);
    // Kept to show that the block queues no reply, as a block in a live session would.
    const int32_t commands = clc.reliableSequence;
    CL_ReadDemoMessage();
    EXPECT_EQ(clc.reliableSequence, commands) << "no \"nextdl\" or \"stopdl\"";
    EXPECT_EQ(clc.downloadFile, 0);
    EXPECT_FALSE(FS_SV_DiskFileExists("base/replayed.dzk.tmp"));
}

}  // namespace
