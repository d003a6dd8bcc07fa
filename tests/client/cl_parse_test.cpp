// Server messages from a scripted server: the game state, snapshots against
// the ring, server commands, the system info a server may set, the channel's
// scrambling and the message errors.
#include "tests/client/client_fixture.h"

#include "core/str.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Each test starts with a client already connected to the scripted server. The client reads a
// message within sendMessage() itself, so results can be checked right after a send, and a test
// that expects an error wraps the send in errorOf().
class ClientParse : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // Needs the running client that the base SetUp() provides, so it comes second.
        connect(server);
    }

    // A game state with the given configstrings and baselines.
    void sendGamestate(const std::map<int, std::string> &strings, const std::vector<netEntityState_t> &baselines = {},
                       int32_t clientNum = 3, int32_t feed = 0) {
        server.sendMessage([&](bitMessage_t *msg) {
            MSG_WriteUInt8(msg, SVC_GAMESTATE);
            MSG_WriteInt32(msg, 0);
            for (const auto &[index, text] : strings) {
                FakeServer::writeConfigstring(msg, index, text.c_str());
            }
            for (const netEntityState_t &state : baselines) {
                MSG_WriteUInt8(msg, SVC_BASELINE);
                // Without a source state and with the last argument 1, the entity is written even
                // where nothing in it differs from the default.
                MSG_WriteDeltaEntity(msg, nullptr, &state, 1);
            }
            FakeServer::writeGamestateEnd(msg, clientNum, feed);
        });
    }

    // A snapshot of `entities` (ascending numbers) coded against `from`
    // (nullptr: the baselines), `delta` messages back.
    void sendSnapshot(int32_t serverTime, int delta, const std::vector<netEntityState_t> &entities,
                      const std::vector<netEntityState_t> *from = nullptr, int32_t commandTime = 0) {
        server.sendMessage([&](bitMessage_t *msg) {
            MSG_WriteUInt8(msg, SVC_SNAPSHOT);
            MSG_WriteInt32(msg, serverTime);
            // The distance back to the source message travels as one byte, so 255 is the farthest
            // a snapshot can refer to; 0 means that it has no source.
            MSG_WriteUInt8(msg, delta);
            MSG_WriteUInt8(msg, 0);
            // The number of area bytes that follow: one, with a recognisable bit pattern that the
            // first snapshot test looks for.
            MSG_WriteUInt8(msg, 1);
            MSG_WriteUInt8(msg, 0xa5);
            netPlayerState_t player{};
            // The only player field that is set. The client compares it with its sent packets to
            // work out the ping.
            player.commandTime = commandTime;
            MSG_WritePlayerStateDelta(msg, nullptr, &player);
            // Merges two lists sorted by entity number, with o as the position in the old one.
            // From {1, 2, 3} to {1, 2, 7}, entities 1 and 2 meet their old states; at 7 the old 3
            // is smaller and is written as removed, and 7 itself has no old state and is coded
            // against its baseline. An unsorted list would break the walk.
            size_t o = 0;
            for (const netEntityState_t &state : entities) {
                const netEntityState_t *old = nullptr;
                while (from && o < from->size() && (*from)[o].entityNumber < state.entityNumber) {
                    MSG_WriteDeltaEntity(msg, &(*from)[o], nullptr, 1);  // removed
                    ++o;
                }
                if (from && o < from->size() && (*from)[o].entityNumber == state.entityNumber) {
                    old = &(*from)[o++];
                }
                // All zero except for the number, which matches the client's own baseline only
                // while the game state sent none for this entity. The tests that send snapshots
                // keep to that.
                netEntityState_t baseline{};
                baseline.entityNumber = state.entityNumber;
                // With the last argument 0 an unchanged entity writes nothing, and the client has
                // to carry it over from the source snapshot by itself.
                MSG_WriteDeltaEntity(msg, old ? old : &baseline, &state, 0);
            }
            // Old entities beyond the last new one are gone too. Without this the client would
            // carry them over as unchanged.
            while (from && o < from->size()) {
                MSG_WriteDeltaEntity(msg, &(*from)[o++], nullptr, 1);
            }
            // The highest entity number ends the list; the reader has no count to go by.
            MSG_WriteBits(msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
        });
    }
    // Uses up a message number without bringing a snapshot, which lets a test move along the
    // snapshot ring.
    void sendNop() {
        server.sendMessage([](bitMessage_t *msg) { MSG_WriteUInt8(msg, SVC_NOP); });
    }
    // Only x tells states apart. An x of 0 for entity 0 would equal the zeroed baseline and not be
    // written.
    static netEntityState_t Entity(int number, float x) {
        netEntityState_t state{};
        state.entityNumber = number;
        state.origin[0] = x;
        return state;
    }
    // The entities of the current snapshot as (number, x).
    static std::vector<std::pair<int, float>> CurrentEntities() {
        std::vector<std::pair<int, float>> out;
        for (int i = 0; i < cl.snapshot.entityCount; ++i) {
            // The snapshots share one ring of 2048 entities and hold just a start and a count, so
            // the index has to wrap. A start of 2046 with three entities reads slots 2046, 2047
            // and 0.
            const netEntityState_t &e = cl.parseEntities[(cl.snapshot.parseEntitiesNum + i) & 2047];
            out.emplace_back(e.entityNumber, e.origin[0]);
        }
        return out;
    }

    // Tests that provoke several errors assign a new server here and connect again, since an error
    // leaves the client disconnected.
    FakeServer server;
};

TEST_F(ClientParse, GameStateKeepsConfigstringsBaselinesAndWhatFollowsThem) {
    // A new checksum feed restarts the file system, which needs its default configuration.
    const std::string folder = std::string(Cvar_TextOf("fs_basepath")) + "/base";
    mkdir(folder.c_str(), 0700);
    const std::string config = folder + "/dozive_default.cfg";
    FILE *f = fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("// defaults\n", f);
    fclose(f);
    // Indexes 0 and 1399 are the two ends of the configstring table; 1400 is refused in the limits
    // test below. The feed of 99 differs from the default 0 and so triggers the restart.
    sendGamestate({{0, "\\sv_hostname\\fake"}, {1, "\\sv_serverid\\42"}, {1399, "the last"}},
                  {Entity(5, 32.0f), Entity(1023, 1.0f)}, 3, 99);
    // The cleanup needs a second game state, which replaces everything in cl, so the first result
    // is set aside here and put back before the checks. Being static keeps the large struct off
    // the stack.
    static clientState_t kept;
    kept = cl;
    // The feed lives in clc, which the copy of cl does not cover.
    const int32_t feed = clc.checksumFeed;
    sendGamestate({});  // the file system back on feed 0 before its configuration goes
    unlink(config.c_str());
    rmdir(folder.c_str());
    cl = kept;
    clc.checksumFeed = feed;
    EXPECT_STREQ(CL_Configstring(0), "\\sv_hostname\\fake");
    EXPECT_STREQ(CL_Configstring(1399), "the last");
    // An index the server never sent reads as an empty string, not as a null pointer.
    EXPECT_STREQ(CL_Configstring(7), "");
    EXPECT_EQ(cl.baselines[5].origin[0], 32.0f);
    EXPECT_EQ(cl.baselines[5].entityNumber, 5);
    EXPECT_EQ(cl.baselines[1023].origin[0], 1.0f);
    EXPECT_EQ(cl.clientNum, 3);
    EXPECT_EQ(clc.checksumFeed, 99);
    // Taken from sv_serverid inside configstring 1, not from a field of its own.
    EXPECT_EQ(cl.serverId, 42);
    EXPECT_EQ(cl.voice.port, 0);
    EXPECT_STREQ(cl.voice.channels[0], "");
    EXPECT_EQ(cl.levelEntryPending, 1) << "the level entry waits for the next frame";
    EXPECT_EQ(cls.state, CA_CONNECTED);

    cls.state = CA_ACTIVE;  // "configstrings" lists only in a level
    print.take();
    run("configstrings");
    EXPECT_EQ(print.take(), "   0: \\sv_hostname\\fake\n   1: \\sv_serverid\\42\n1399: the last\n");
}

TEST_F(ClientParse, VoiceChatTextsAreCutToTheirFields) {
    const std::string longName(100, 'v');
    const std::string error = errorOf([&] { server.sendMessage([&](bitMessage_t *msg) {
        MSG_WriteUInt8(msg, SVC_GAMESTATE);
        MSG_WriteInt32(msg, 0);
        MSG_WriteUInt8(msg, SVC_EOF);
        // These two zeros stand for the client number and the checksum feed; the voice port, three
        // channel names and three passwords come after them.
        MSG_WriteInt32(msg, 0);
        MSG_WriteInt32(msg, 0);
        MSG_WriteInt32(msg, 3000);
        for (const char *text : {longName.c_str(), "two", "three", "p1", "p2", "p3"}) {
            MSG_WriteString(msg, text);
        }
    }); });
    EXPECT_EQ(error, "");
    EXPECT_EQ(cl.voice.port, 3000);
    EXPECT_EQ(std::string(cl.voice.channels[0]), longName.substr(0, CL_VOICE_TEXT_CHARS - 1));
    // The overlong first name must be read to its end even though only part of it is kept.
    // Otherwise its remainder would be taken for the next texts and "three" would not land here.
    EXPECT_STREQ(cl.voice.channels[2], "three");
    EXPECT_STREQ(cl.voice.passwords[2], "p3");
}

TEST_F(ClientParse, GameStateLimitsAreDropErrors) {
    const std::string half(7998, 'a');
    const std::string rest(7999, 'b');  // with the byte at offset 0 and both terminators: 16000
    sendGamestate({{2, half}, {3, rest}});
    EXPECT_EQ(cl.gameState.textUsed, 16000) << "exactly full is accepted";

    const struct {
        // Writes what stands between the start and the end of the game state. Index 1400 is one
        // past the last valid one, and -1 must meet the same error instead of reaching in front of
        // the table. A snapshot byte has no place inside a game state.
        std::function<void(bitMessage_t *)> entries;
        const char *error;
    } cases[] = {
        {[](bitMessage_t *msg) { FakeServer::writeConfigstring(msg, 1400, "x"); }, "configstring > MAX_CONFIGSTRINGS"},
        {[](bitMessage_t *msg) { FakeServer::writeConfigstring(msg, -1, "x"); }, "configstring > MAX_CONFIGSTRINGS"},
        {[&](bitMessage_t *msg) {
             FakeServer::writeConfigstring(msg, 2, half.c_str());
             // One letter more than the text that just fitted: 1 + 7999 + 8001 = 16001 characters.
             FakeServer::writeConfigstring(msg, 3, (rest + "b").c_str());
         },
         "MAX_GAMESTATE_CHARS exceeded"},
        {[](bitMessage_t *msg) { MSG_WriteUInt8(msg, SVC_SNAPSHOT); }, "CL_ParseGamestate: bad command byte"},
    };
    for (const auto &c : cases) {
        // The error of the previous case ended the connection, so each case starts with a new
        // server and connects anew.
        FakeServer fresh;
        server = fresh;
        connect(server);
        const std::string error = errorOf([&] {
            server.sendMessage([&](bitMessage_t *msg) {
                MSG_WriteUInt8(msg, SVC_GAMESTATE);
                MSG_WriteInt32(msg, 0);
                c.entries(msg);
                FakeServer::writeGamestateEnd(msg, 0, 0);
            });
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(cls.state, CA_DISCONNECTED) << c.error;
    }
}

TEST_F(ClientParse, IllegibleAndUnendedMessagesEndTheConnection) {
    Cvar_SetForced("cl_shownet", "2");
    // No message type has the number 10. The byte itself appears only in the console line that
    // cl_shownet 2 adds, so both the error and the print are checked.
    const std::string error = errorOf([&] { server.sendMessage([](bitMessage_t *msg) { MSG_WriteUInt8(msg, 10); }); });
    Cvar_SetForced("cl_shownet", "0");
    EXPECT_EQ(error, "CL_ParseServerMessage: Illegible server message\n");
    EXPECT_NE(print.take().find(":BAD CMD 10\n"), std::string::npos);

    connect(server);
    // The false leaves out the end mark, so after the nop the client goes on looking for a command
    // and runs past the data.
    EXPECT_EQ(errorOf([&] { server.sendMessage([](bitMessage_t *msg) { MSG_WriteUInt8(msg, SVC_NOP); }, false); }),
              "CL_ParseServerMessage: read past end of server message");
}

TEST_F(ClientParse, ServerCommandsNewerThanTheNewestAreStored) {
    auto command = [&](int32_t sequence, const char *text) {
        server.sendMessage([&](bitMessage_t *msg) {
            MSG_WriteUInt8(msg, SVC_SERVERCOMMAND);
            MSG_WriteInt32(msg, sequence);
            MSG_WriteString(msg, text);
        });
    };
    command(1, "print one");
    command(2, "print two");
    // A number that is not above the newest counts as a resend, even with a different text: slots
    // 1 and 2 keep what came first.
    command(2, "print two again");
    command(1, "print one again");
    EXPECT_EQ(clc.serverCommandSequence, 2);
    EXPECT_STREQ(clc.serverCommands[1], "print one");
    EXPECT_STREQ(clc.serverCommands[2], "print two");
    // A gap in the numbers is accepted. 130 & 127 = 2, so this command replaces "print two" in the
    // ring of 128.
    command(130, "print far");
    EXPECT_STREQ(clc.serverCommands[130 & 127], "print far");
}

TEST_F(ClientParse, SnapshotsCarryOverDeltaAndDropEntitiesAgainstTheRing) {
    sendGamestate({{1, "\\sv_serverid\\1"}});
    const std::vector<netEntityState_t> first = {Entity(1, 10.0f), Entity(2, 20.0f), Entity(3, 30.0f)};
    sendSnapshot(100, 0, first);
    ASSERT_TRUE(cl.snapshot.valid);
    EXPECT_EQ(cl.snapshot.serverTime, 100);
    // A distance of 0 on the wire is stored as -1, for no source at all.
    EXPECT_EQ(cl.snapshot.deltaMessage, -1);
    EXPECT_EQ(cl.snapshot.areaBits[0], 0xa5);
    EXPECT_EQ(cl.snapshotSeen, 1);
    EXPECT_EQ(CurrentEntities(), (std::vector<std::pair<int, float>>{{1, 10.0f}, {2, 20.0f}, {3, 30.0f}}));
    // The next snapshot names its source as one message back, which has to resolve to this number.
    const int32_t firstMessage = cl.snapshot.messageNum;

    // 1 unchanged (not written), 2 changed, 3 removed, 7 new from its baseline.
    const std::vector<netEntityState_t> second = {Entity(1, 10.0f), Entity(2, 25.0f), Entity(7, 70.0f)};
    // The helper leaves out entity 1, writes 2 as a change and 3 as a removal, and codes 7 against
    // its baseline. The client must rebuild the full list from that and its stored first snapshot.
    sendSnapshot(150, 1, second, &first);
    ASSERT_TRUE(cl.snapshot.valid);
    EXPECT_EQ(cl.snapshot.deltaMessage, firstMessage);
    EXPECT_EQ(CurrentEntities(), (std::vector<std::pair<int, float>>{{1, 10.0f}, {2, 25.0f}, {7, 70.0f}}));
    EXPECT_EQ(cl.snapshot.entityCount, 3) << "the removed entity is not kept";
}

TEST_F(ClientParse, UnusableDeltaSourcesDropTheSnapshotButKeepTheStream) {
    sendGamestate({{1, "\\sv_serverid\\1"}});
    const std::vector<netEntityState_t> base = {Entity(4, 40.0f)};
    sendSnapshot(100, 0, base);
    const int32_t good = cl.snapshot.messageNum;

    // With the first snapshot in message g, this is g + 1. The snapshot after it is g + 2 and
    // points one back, to a slot without a valid snapshot.
    sendNop();  // a message that carried no snapshot
    print.take();
    sendSnapshot(200, 1, base, &base);
    EXPECT_EQ(print.take(), "Delta from invalid frame (not supposed to happen!).\n");
    // The stream stays usable: the entities of the refused snapshot are still read, but the
    // current snapshot is not replaced.
    EXPECT_EQ(cl.snapshot.messageNum, good) << "dropped";

    // A snapshot 32 messages after the first takes its ring slot.
    for (int i = clc.netchan.incomingSequence + 1; i < good + 32; ++i) {
        sendNop();
    }
    sendSnapshot(300, 0, base);
    EXPECT_EQ(cl.snapshot.messageNum, good + 32);
    print.take();
    // This is message g + 33, and 33 back is g. Its slot is valid again but holds g + 32, so the
    // client has to compare the stored message number and not just the valid mark.
    sendSnapshot(400, 33, base, &base);  // coded against the first, now overwritten
    EXPECT_EQ(print.take(), "Delta frame too old.\n");
    EXPECT_EQ(cl.snapshot.messageNum, good + 32);

    // Message g + 34 with a distance of 2 reaches g + 32, which shows that the two refusals left
    // the later source intact.
    sendSnapshot(500, 2, {Entity(4, 45.0f)}, &base);  // against the one that took the slot
    EXPECT_EQ(cl.snapshot.serverTime, 500);
    EXPECT_EQ(CurrentEntities(), (std::vector<std::pair<int, float>>{{4, 45.0f}}));
    EXPECT_FALSE(cl.snapshots[(good + 33) & 31].valid) << "the skipped messages' slots are marked";
}

// A demo file gives any message number: numbers at the ends of the 32-bit
// range read as snapshots without delta, never as arithmetic overflows.
TEST_F(ClientParse, MessageNumbersAtTheEndsOfTheRangeAreRead) {
    // INT32_MIN + 5 less 6 would fall below the range, so that snapshot counts as one without a
    // source and is kept. In the second case the number wraps from the highest to the lowest. In
    // the third, INT32_MAX - 255 is a proper number, but its slot does not hold that snapshot, so
    // the read is dropped.
    const struct {
        int32_t message;   // of the snapshot read
        int32_t previous;  // of the snapshot before it
        int delta;
        bool valid;
    } cases[] = {
        {INT32_MIN + 5, 0, 6, true},          // its delta source lies before the first number
        {INT32_MIN, INT32_MAX, 0, true},      // after the last snapshot number
        {INT32_MAX, INT32_MIN, 255, false},   // the ring slot holds another number
    };
    for (const auto &c : cases) {
        cl.snapshot = clientSnapshot_t{};
        cl.snapshot.messageNum = c.previous;
        // CL_ReadSnapshot() takes the message number from here. Setting it and calling the reader
        // directly reaches numbers that the scripted connection would not get to.
        clc.serverMessageSequence = c.message;
        static uint8_t buffer[256];
        bitMessage_t msg;
        MSG_InitBuffer(&msg, buffer, sizeof buffer);
        MSG_WriteInt32(&msg, 100);
        MSG_WriteUInt8(&msg, c.delta);
        MSG_WriteUInt8(&msg, 0);
        MSG_WriteUInt8(&msg, 0);
        netPlayerState_t player{};
        MSG_WritePlayerStateDelta(&msg, nullptr, &player);
        MSG_WriteBits(&msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
        // Turns the buffer from writing to reading, back at its start.
        MSG_StartReading(&msg);
        print.take();
        CL_ReadSnapshot(&msg);
        // A dropped snapshot leaves the number of the one before it in place.
        EXPECT_EQ(cl.snapshot.messageNum, c.valid ? c.message : c.previous) << c.message;
    }
}

// Each entity once, in ascending numbers, or the message is bad: the client
// game never sees a list of another shape.
TEST_F(ClientParse, EntityListsOutOfOrderOrRepeatedAreBadMessages) {
    // The error names the offending entity and the one read before it, so {5, 2} reads "entity 2
    // after 5". An equal number is refused like a smaller one, while gaps as in {1, 4, 9} are
    // fine.
    const struct {
        std::vector<int> numbers;
        const char *error;
    } cases[] = {
        {{3, 3}, "CL_ParsePacketEntities: entity 3 after 3"},
        {{5, 2}, "CL_ParsePacketEntities: entity 2 after 5"},
        {{1, 4, 9}, ""},
    };
    for (const auto &c : cases) {
        server = FakeServer{};
        connect(server);
        sendGamestate({{1, "\\sv_serverid\\1"}});
        const std::string error = errorOf([&] {
            server.sendMessage([&](bitMessage_t *msg) {
                MSG_WriteUInt8(msg, SVC_SNAPSHOT);
                MSG_WriteInt32(msg, 100);
                MSG_WriteUInt8(msg, 0);
                MSG_WriteUInt8(msg, 0);
                MSG_WriteUInt8(msg, 0);
                netPlayerState_t player{};
                MSG_WritePlayerStateDelta(msg, nullptr, &player);
                for (const int number : c.numbers) {
                    netEntityState_t baseline{};
                    baseline.entityNumber = number;
                    // x is the number itself and not 0 in any case here, so each entity differs
                    // from its zeroed baseline and is written although nothing forces it.
                    const netEntityState_t state = Entity(number, float(number));
                    MSG_WriteDeltaEntity(msg, &baseline, &state, 0);
                }
                MSG_WriteBits(msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
            });
        });
        EXPECT_EQ(error, c.error);
        // An empty expected text means the list is accepted and has to arrive complete.
        if (!c.error[0]) {
            EXPECT_EQ(cl.snapshot.entityCount, int(c.numbers.size()));
        } else {
            EXPECT_EQ(cls.state, CA_DISCONNECTED);
        }
    }
}

TEST_F(ClientParse, PingComesFromTheFirstSentPacketAtOrBeforeTheCommandTime) {
    sendGamestate({{1, "\\sv_serverid\\1"}});
    // The fields used here are the packet's server time, second, and the client's clock when it
    // was sent, third. A command time of 50 lies before 1000000, so no packet qualifies and the
    // ping falls back to 999.
    for (sentPacket_t &sent : cl.sentPackets) {
        sent = {0, 1000000, 0};  // all sent after the command time
    }
    sendSnapshot(100, 0, {}, nullptr, 50);
    EXPECT_EQ(cl.snapshot.ping, 999);
    // A server time of 40 is not after the command time of 50, so this packet qualifies. It left
    // 80 ms before the current clock, which gives a ping of 80.
    cl.sentPackets[(clc.netchan.outgoingSequence - 3) & 31] = {0, 40, cls.realTime - 80};
    sendSnapshot(150, 0, {}, nullptr, 50);
    EXPECT_EQ(cl.snapshot.ping, 80);
}

TEST_F(ClientParse, TheClientGameSeesAt256EntitiesAndNothingOverwritten) {
    sendGamestate({{1, "\\sv_serverid\\1"}});
    std::vector<netEntityState_t> many;
    for (int i = 0; i < 300; ++i) {
        // x starts at 1 so that entity 0 also differs from its zeroed baseline; with 0 it would
        // not be written and the count would be 299.
        many.push_back(Entity(i, float(i + 1)));
    }
    sendSnapshot(100, 0, many);
    ASSERT_EQ(cl.snapshot.entityCount, 300);
    Cvar_SetForced("developer", "1");
    print.take();
    static cgSnapshot_t out;
    // The client itself keeps all 300 entities. The cut to 256 happens only in the copy for the
    // client game, and the call still succeeds.
    ASSERT_EQ(CL_GetSnapshot(cl.snapshot.messageNum, &out), 1);
    EXPECT_EQ(print.take(), "CL_GetSnapshot: truncated 300 entities to 256\n");
    EXPECT_EQ(out.entityCount, 256);
    EXPECT_EQ(out.entityStates[255].entityNumber, 255);
    EXPECT_EQ(out.serverTime, 100);

    const int32_t first = cl.snapshot.messageNum;
    for (int i = 0; i < 6; ++i) {
        // With the first 300 that makes 2100 entities in a ring of 2048, so 52 of the first
        // snapshot's are gone. It is only six messages old and still has its own slot, so the
        // entity ring must be checked separately.
        sendSnapshot(200 + i, 0, many);  // 1800 more entities: the first ones are overwritten
    }
    EXPECT_EQ(CL_GetSnapshot(first, &out), 0);
    EXPECT_EQ(CL_GetSnapshot(cl.snapshot.messageNum, &out), 1);
    // A snapshot that is no longer available returns 0, but asking for one that has not arrived
    // yet is an error.
    EXPECT_EQ(errorOf([&] { CL_GetSnapshot(cl.snapshot.messageNum + 1, &out); }),
              "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
}

TEST_F(ClientParse, AHostileServerSetsOnlySystemInfoCvars) {
    // Registered first, so that the refusals rest on flags and names and not on the cvar being
    // unknown.
    Cvar_Get("vm_cgame", "2", CVAR_ARCHIVE);
    Cvar_Get("com_blindlyLoadDLLs", "0", CVAR_ARCHIVE | CVAR_SYSTEMINFO);  // the name alone refuses it
    Cvar_Get("tst_shared", "a", CVAR_SYSTEMINFO);
    Cvar_Get("tst_local", "mine", 0);
    // The fixture decides these two values, so they are remembered instead of being compared with
    // a fixed text.
    const std::string basepath = Cvar_TextOf("fs_basepath");
    const std::string game = Cvar_TextOf("fs_game");
    Cvar_SetForced("developer", "1");
    print.take();
    // One string mixes refused keys with allowed ones. tst_shared and sv_serverid must still take
    // effect, so a refused key skips only itself and not the rest of the string.
    sendGamestate({{1,
                    "\\sv_serverid\\7\\sv_cheats\\1\\vm_cgame\\0\\fs_basepath\\/tmp/evil\\com_blindlyLoadDLLs\\1"
                    "\\activeAction\\quit\\tst_shared\\b\\tst_local\\theirs\\fs_game\\../evil\\nextdemo\\quit"
                    "\\rconPassword\\x\\cl_allowDownload\\1"}});
    const std::string printed = print.take();
    EXPECT_STREQ(Cvar_TextOf("vm_cgame"), "2");
    EXPECT_EQ(Cvar_TextOf("fs_basepath"), basepath);
    EXPECT_STREQ(Cvar_TextOf("com_blindlyLoadDLLs"), "0");
    EXPECT_STREQ(Cvar_TextOf("activeAction"), "");
    EXPECT_STREQ(Cvar_TextOf("tst_local"), "mine");
    EXPECT_STREQ(Cvar_TextOf("rconPassword"), "");
    EXPECT_STREQ(Cvar_TextOf("cl_allowDownload"), "0");
    EXPECT_EQ(Cvar_TextOf("fs_game"), game);
    EXPECT_STREQ(Cvar_TextOf("tst_shared"), "b") << "a system-info cvar follows the server";
    EXPECT_EQ(cl.serverId, 7);
    for (const char *key : {"vm_cgame", "fs_basepath", "com_blindlyLoadDLLs", "activeAction", "tst_local", "fs_game",
                            "nextdemo", "rconPassword", "cl_allowDownload"}) {
        const std::string line = std::string("CL_SystemInfoChanged: the server may not set ") + key + "\n";
        // The second search starts just behind the first hit, so a repeated line is found even if
        // it follows directly.
        const size_t at = printed.find(line);
        EXPECT_NE(at, std::string::npos) << key;
        EXPECT_EQ(printed.find(line, at + 1), std::string::npos) << key << " printed once";
    }
    // The game state above may set this one, so the test puts it back itself.
    Cvar_SetForced("sv_cheats", "1");
}

TEST_F(ClientParse, CheatsOffPutsCheatCvarsBack) {
    Cvar_Get("tst_cheat", "1", CVAR_CHEAT);
    // Away from its default of 1, so that a reset can be seen.
    Cvar_SetForced("tst_cheat", "9");
    sendGamestate({{1, "\\sv_serverid\\7\\sv_cheats\\1"}});
    EXPECT_STREQ(Cvar_TextOf("tst_cheat"), "9");
    // The same connection gets a second game state. With sv_cheats at 0 the cheat cvar returns to
    // its default, not to some earlier value.
    sendGamestate({{1, "\\sv_serverid\\8\\sv_cheats\\0"}});
    EXPECT_STREQ(Cvar_TextOf("tst_cheat"), "1");
    EXPECT_STREQ(Cvar_TextOf("sv_cheats"), "0") << "the client follows the server's word";
    Cvar_SetForced("sv_cheats", "1");
}

TEST_F(ClientParse, AllowListReadsFlagsAndFolderNames) {
    Cvar_Get("tst_rom_info", "x", CVAR_SYSTEMINFO | CVAR_ROM);
    Cvar_Get("tst_init_info", "x", CVAR_SYSTEMINFO | CVAR_INIT);
    // fs_game passes only as an empty text or a plain folder name: a separator or ".." would lead
    // out of the folder. A read-only or start-up flag outweighs the system-info flag, and a name
    // without a cvar is refused. The function is asked directly, so no value is changed.
    const struct {
        const char *key;
        const char *value;
        bool allowed;
    } cases[] = {
        {"fs_game", "mymod", true},        {"fs_game", "", true},          {"fs_game", "../up", false},
        {"fs_game", "a/b", false},         {"fs_game", "..", false},       {"fs_cdpath", "/x", false},
        {"fs_homepath", "/x", false},      {"tst_rom_info", "y", false},   {"tst_init_info", "y", false},
        {"sv_cheats", "0", true},          {"timescale", "1", true},
        {"no_such_cvar", "1", false},      {"CL_running", "0", false},     {"RCONaddress", "x", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CL_SystemInfoKeyAllowed(c.key, c.value), c.allowed) << c.key << "=" << c.value;
    }
}

TEST_F(ClientParse, TheChannelUnscramblesWithTheCommandTheServerExecutedLast) {
    // The percent sign matters: it is what the server's text reader turns into a dot.
    run("say 100% sure");  // queued as reliable command 1
    ASSERT_EQ(clc.reliableSequence, 1);
    auto serverCommand = [&](int32_t sequence) {
        server.sendMessage([&](bitMessage_t *msg) {
            MSG_WriteUInt8(msg, SVC_SERVERCOMMAND);
            MSG_WriteInt32(msg, sequence);
            MSG_WriteString(msg, "print keyed");
        });
    };
    serverCommand(1);  // the server has not executed it yet: keyed with ""
    EXPECT_EQ(clc.serverCommandSequence, 1);
    EXPECT_EQ(clc.reliableAcknowledge, 0);

    // From here the server keys its messages with the client's command 1. The client still holds
    // it as "say 100% sure" and must make the same replacement before using it as a key; otherwise
    // the message would come out garbled and command 2 would not be stored.
    server.lastClientCommand = 1;
    server.lastClientCommandText = "say 100. sure";  // as the server's text reader stored it
    serverCommand(2);
    EXPECT_EQ(clc.serverCommandSequence, 2);
    EXPECT_EQ(clc.reliableAcknowledge, 1);

    // Only one command was ever queued, so there is no text to build the key from. The message is
    // ignored as a whole, and the connection stays up.
    server.lastClientCommand = 5;  // a command this client never sent
    server.lastClientCommandText = "anything";
    serverCommand(3);
    EXPECT_EQ(clc.serverCommandSequence, 2) << "the message was refused";
    EXPECT_EQ(cls.state, CA_CONNECTED);
}

TEST_F(ClientParse, UnaskedDownloadsAreRefused) {
    // Block 0 also carries the size of the whole file, here 4, ahead of the length of this block
    // and its data.
    server.sendMessage([](bitMessage_t *msg) {
        MSG_WriteUInt8(msg, SVC_DOWNLOAD);
        MSG_WriteInt16(msg, 0);
        MSG_WriteInt32(msg, 4);
        MSG_WriteInt16(msg, 4);
        MSG_WriteBlock(msg, "data", 4);
    });
    EXPECT_EQ(print.take(), "Server sending download, but no download was requested\n");
    // The client answers with a reliable command, so the request to stop is the newest one in the
    // ring.
    EXPECT_STREQ(clc.reliableCommands[clc.reliableSequence & 127], "stopdl");

    EXPECT_EQ(errorOf([&] {
                  server.sendMessage([](bitMessage_t *msg) {
                      MSG_WriteUInt8(msg, SVC_DOWNLOAD);
                      MSG_WriteInt16(msg, 0);
                      // A size of -1 in place of a file size announces a message text, which ends
                      // up as the error, word for word.
                      MSG_WriteInt32(msg, -1);
                      MSG_WriteString(msg, "File \"x.dzk\" not found on server for autodownloading.\n");
                  });
              }),
              "File \"x.dzk\" not found on server for autodownloading.\n");
}

}  // namespace
