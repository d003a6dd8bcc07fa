// Map start, client array, configstrings, user-info accessors and shutdown,
// over a game root with the test server game and the map writer's test room.
#include "server/sv_local.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "net/msg.h"
#include "core/str.h"
#include "core/zone.h"
#include "net/net_chan.h"
#include "tests/support/console_capture.h"
#include "tests/support/server_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs real map starts and shutdowns and checks what they leave in `svs`, `sv`, the cvars, the
// client slots and the console. The test game prints a "TGM " line when the server calls into it;
// `startMap` leaves that output in `startPrint`, and `TgmLines` turns it into a list whose order
// shows the order of the calls. What clients were told is read back from their reliable command
// rings with `CommandsAfter`, or by counting loopback packets. The configstring tests use a second
// fixture that has a map running and one listening client before each test.
class ServerStart : public ServerTest {};

// The TGM lines in the order they were printed.
std::vector<std::string> TgmLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    // The search resumes at the newline that ended the last match. If the final line has no
    // newline, `end` is npos, `substr` takes the rest of the text and the next `find` ends the
    // loop.
    while ((at = text.find("TGM ", at)) != std::string::npos) {
        const size_t end = text.find('\n', at);
        // Skips the 4 characters of the tag and leaves out the newline: "TGM export=1\n" has its
        // newline at 12, so 12 - 0 - 4 = 8 characters, "export=1", are kept.
        lines.push_back(text.substr(at + 4, end - at - 4));
        at = end;
    }
    return lines;
}

// The reliable commands of a client after sequence `after`.
std::vector<std::string> CommandsAfter(const serverClient_t *cl, int32_t after) {
    std::vector<std::string> out;
    // Sequence numbers grow without wrapping while the array is a ring, hence the mask. Only the
    // newest MAX_RELIABLE_COMMANDS texts still exist, so `after` must not lie further back than
    // that. For a client that starts at sequence 0, passing 0 gives all of its commands.
    for (int32_t i = after + 1; i <= cl->reliableSequence; ++i) {
        out.emplace_back(cl->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    return out;
}

TEST_F(ServerStart, PrintsItsLinesAndDrivesTheGameThroughInitAndSettleFrames) {
    startMap();
    const size_t init = startPrint.find("------ Server Initialization ------\nServer: testroom\n");
    const size_t end = startPrint.find("-----------------------------------\n");
    ASSERT_NE(init, std::string::npos) << startPrint;
    ASSERT_NE(end, std::string::npos) << startPrint;
    EXPECT_LT(init, end);
    std::vector<std::string> exports;
    for (const std::string &line : TgmLines(startPrint)) {
        if (line.rfind("export=", 0) == 0) {
            // Cuts off the frame field, which this test does not compare. A line without it is
            // kept whole, because `find` then returns npos.
            exports.push_back(line.substr(0, line.find(" frame=")));
        }
    }
    // One init call at time 0, then four frames 100 ms apart. Each frame runs at the current time
    // before the clock moves on, so the last one sees 300 and `svs.time` ends at 400.
    const std::vector<std::string> expected = {"export=0 time=0 restart=0", "export=8 time=0",
                                               "export=8 time=100", "export=8 time=200", "export=8 time=300"};
    EXPECT_EQ(exports, expected) << startPrint;
    EXPECT_EQ(svs.time, 400);
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_STREQ(Cvar_TextOf("mapname"), "testroom");
    EXPECT_EQ(Cvar_IntOf("sv_mapChecksum"), CM_LastChecksum());
    EXPECT_EQ(Cvar_IntOf("sv_serverid"), sv.serverId);
    EXPECT_EQ(sv.restartedServerId, sv.serverId);
    EXPECT_STREQ(Info_ValueForKey(sv.configstrings[CS_SERVERINFO], "mapname"), "testroom");
    EXPECT_STREQ(Info_ValueForKey(sv.configstrings[CS_SYSTEMINFO], "sv_serverid"),
                 Util_TempFormat("%i", sv.serverId));
    // The last slot must hold an empty string and not a null pointer, which shows that the fill
    // reached the end of the array.
    EXPECT_STREQ(sv.configstrings[MAX_CONFIGSTRINGS - 1], "");
    // Both info strings were built from the cvars during the start, so no change may remain
    // pending for them.
    EXPECT_EQ(cvarChangedFlags & (CVAR_SERVERINFO | CVAR_SYSTEMINFO), 0);
    EXPECT_EQ(svs.numSnapshotEntities, 8 * 2048);  // dedicated
    EXPECT_EQ(sv.subBSPIndex, -1);
}

TEST_F(ServerStart, SnapshotFlagBitFlipsAtEveryMapStart) {
    startMap();
    const int32_t first = svs.snapFlagServerBit;
    startMap();
    // XOR with 4 flips that one bit and leaves the others alone, so two starts in a row always
    // differ in it.
    EXPECT_EQ(svs.snapFlagServerBit, first ^ 4);
}

TEST_F(ServerStart, BaselinesOnlyForLinkedEntities) {
    startMap();
    // The count is fixed by the test room, and the entity numbers 67 and 68 used at the end are
    // its last two.
    ASSERT_EQ(sv.numEntities, 69);
    for (int32_t n = 0; n < sv.numEntities; ++n) {
        const sharedGameEntity_t *ent = SV_GentityNum(n);
        const netEntityState_t &baseline = sv.svEntities[n].baseline;
        // Entity 0 gets no baseline even if it is linked, so it is checked along with the unlinked
        // ones, whose baseline must be all zero bytes.
        if (n > 0 && ent->linked) {
            EXPECT_EQ(baseline.entityNumber, n);
            EXPECT_EQ(baseline.origin[0], ent->s.origin[0]) << n;
        } else {
            const netEntityState_t zero{};
            EXPECT_EQ(memcmp(&baseline, &zero, sizeof zero), 0) << "entity " << n << " has a baseline";
        }
    }
    // Pins one entity of each kind, so the loop above is known to have gone through both branches.
    EXPECT_FALSE(SV_GentityNum(67)->linked) << "the info_null entity stays unlinked";
    EXPECT_TRUE(SV_GentityNum(68)->linked);
}

TEST_F(ServerStart, MaxClientsIsClampedAtTheFirstStart) {
    const struct {
        const char *value;
        int32_t expected;
    } cases[] = {{"0", 1}, {"100", 64}, {"5", 5}};
    // Too low is raised to 1, too high is cut to 64, and 5 passes unchanged. The snapshot entity
    // ring follows the clamped count: 5 clients give 5 * 2048 = 10240.
    for (const auto &c : cases) {
        Cvar_SetForced("sv_maxclients", c.value);
        startMap();
        EXPECT_EQ(sv_maxclients->integer, c.expected) << c.value;
        EXPECT_EQ(Z_Size(svs.clients) >= int32_t(sizeof(serverClient_t)) * c.expected, true);
        EXPECT_EQ(svs.numSnapshotEntities, c.expected * 2048);
        PrintCapture quiet;
        // Shutdown releases the client array, so the next case is a first start again and not a
        // resize of the old array.
        SV_ShutdownServer("next case");
    }
    Cvar_SetForced("sv_maxclients", "8");
}

TEST_F(ServerStart, ResizeKeepsConnectedSlotsAndNeverCutsBelowTheHighest) {
    Cvar_SetForced("sv_maxclients", "8");
    startMap();
    // Slot 5 is the highest one in use, so the array needs at least 6 slots whatever the cvar asks
    // for. The zombie in slot 2 does not count as connected.
    client(5, CS_CONNECTED, NA_IP, "five");
    client(2, CS_ZOMBIE, NA_IP, "ghost");
    Cvar_Set2("sv_maxclients", "2", false);  // latched until the map start
    EXPECT_EQ(sv_maxclients->integer, 8);
    startMap();
    // 2 was asked for, but slot 5 is taken, so the start settles on 5 + 1 = 6 and writes that back
    // to the cvar.
    EXPECT_EQ(sv_maxclients->integer, 6);
    EXPECT_STREQ(svs.clients[5].name, "five");
    EXPECT_EQ(svs.clients[5].state, CS_CONNECTED);
    EXPECT_EQ(svs.clients[2].state, CS_FREE) << "a zombie does not survive the resize";
    EXPECT_STREQ(svs.clients[2].name, "");
    EXPECT_EQ(svs.numSnapshotEntities, 6 * 2048);

    // Growing must keep the client in slot 5 as well, since the slot index is the client's number.
    Cvar_Set2("sv_maxclients", "10", false);
    startMap();
    EXPECT_EQ(sv_maxclients->integer, 10);
    EXPECT_STREQ(svs.clients[5].name, "five");
    Cvar_Set2("sv_maxclients", "8", false);
}

TEST_F(ServerStart, AForcedClientCountChangeNeverOutrunsTheArray) {
    startMap();
    // A forced set skips the latch, so the cvar reads 64 at once while the array still has 8
    // slots. Bounds checks must therefore use `svs.clientCount` and not the cvar.
    Cvar_SetForced("sv_maxclients", "64");  // as a module's forced set could
    EXPECT_EQ(svs.clientCount, 8);
    // Player string 40 would rename client 40, which is below the cvar's 64 but far past the
    // array. The call has to store the string and leave the clients alone.
    SV_SetConfigstring(CS_PLAYERS + 40, "n\\Far");
    EXPECT_EQ(dropText([] { SV_SetUserinfo(40, ""); }), "SV_SetUserinfo: bad index 40\n");
    Cvar_SetForced("sv_maxclients", "8");
}

TEST_F(ServerStart, BadHostNamesBecomeUnnamedServer) {
    const struct {
        const char *given;
        const char *expected;
    } cases[] = {{"", "Unnamed Server"}, {"my\\server", "Unnamed Server"}, {"fine", "fine"}};
    // A backslash separates keys and values in an info string, so a host name that contains one
    // would break the server info. An empty name is replaced too.
    for (const auto &c : cases) {
        Cvar_SetForced("sv_hostname", c.given);
        startMap();
        EXPECT_STREQ(Cvar_TextOf("sv_hostname"), c.expected) << c.given;
        PrintCapture quiet;
        SV_ShutdownServer("next case");
    }
}

TEST_F(ServerStart, ReconnectsHumansAsConnectedAndBotsAsActive) {
    startMap();
    client(1, CS_ACTIVE, NA_IP, "human");
    client(2, CS_ACTIVE, NA_BOT, "bot");
    const int32_t t0 = svs.time;  // the server time runs on across map starts
    startMap();
    const std::vector<std::string> lines = TgmLines(startPrint);
    // Index of the first line that starts with `what`, or -1. Comparing two indices compares the
    // order of the calls.
    auto position = [&](const std::string &what) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind(what, 0) == 0) {
                return int(i);
            }
        }
        return -1;
    };
    // `first=0` marks clients carried over from the previous map.
    const int human = position("export=2 client=1 first=0 bot=0");
    const int bot = position("export=2 client=2 first=0 bot=1");
    const int begin = position("export=3 client=2");
    // With `t0` = 400 the frames run at 400, 500 and 600, then the clients reconnect, then the
    // last frame runs at 700.
    const int lastFrame = position("export=8 time=" + std::to_string(t0 + 300));
    ASSERT_GE(human, 0) << startPrint;
    ASSERT_GE(bot, 0) << startPrint;
    EXPECT_LT(position("export=8 time=" + std::to_string(t0 + 200)), human);
    // `bot` is known to be at least 0 here, so a missing begin line or a missing last frame, both
    // -1, fails these two checks.
    EXPECT_LT(bot, begin);
    EXPECT_LT(begin, lastFrame);
    EXPECT_EQ(svs.clients[1].state, CS_CONNECTED);
    EXPECT_EQ(svs.clients[2].state, CS_ACTIVE);
    // The pointer must lead to entity 2 of the newly started game, not into the memory of the
    // previous one.
    EXPECT_EQ(svs.clients[2].gentity, SV_GentityNum(2));
    // No snapshot of the new map exists yet that a delta could be built on.
    EXPECT_EQ(svs.clients[2].deltaMessage, -1);
    // The bot enters after the frame at `t0` + 200 has moved the clock to `t0` + 300, so its first
    // snapshot is due at once.
    EXPECT_EQ(svs.clients[2].nextSnapshotTime, t0 + 300);
}

TEST_F(ServerStart, KillBotsDropsBotsWithAnEmptyReason) {
    startMap();
    client(2, CS_ACTIVE, NA_BOT, "bot");
    client(3, CS_CONNECTED, NA_IP, "watcher");
    // Raised to CS_PRIMED so that the print caused by the bot's drop is queued for this client.
    svs.clients[3].state = CS_PRIMED;
    startMap("testroom", 1);
    EXPECT_EQ(svs.clients[2].state, CS_FREE);
    // The bot has to be gone before the reconnect pass, so the game never sees a connect call for
    // it.
    EXPECT_EQ(startPrint.find("export=2 client=2"), std::string::npos) << startPrint;
    // The drop tells everybody "<name>^7 <reason>" with an empty reason.
    bool told = false;
    for (const std::string &command : CommandsAfter(&svs.clients[3], 0)) {
        // The start queues other commands as well, so the text is looked for anywhere among them.
        told = told || command == "print \"bot^7 \n\"";
    }
    EXPECT_TRUE(told);
}

TEST_F(ServerStart, ModuleDenialDropsTheReconnectingClientWithItsText) {
    startMap();
    serverClient_t *cl = client(1, CS_ACTIVE, NA_IP, "human");
    Cvar_SetForced("tm_deny", "1");
    startMap();
    // A refused client is dropped into the zombie state and its slot is not freed at once, so its
    // last commands can still be read here.
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    const std::vector<std::string> commands = CommandsAfter(cl, 0);
    ASSERT_FALSE(commands.empty());
    // The disconnect comes last and carries the text the game returned.
    EXPECT_EQ(commands.back(), "disconnect \"denied by test game\"");
}

TEST_F(ServerStart, VoiceChannelsOnlyWithABaseStation) {
    Cvar_SetForced("rw_BaseStationPort", "0");
    startMap();
    EXPECT_STREQ(sv.voiceChannels[0], "");
    EXPECT_EQ(svs.voiceMapStarts, 0);

    Cvar_SetForced("rw_BaseStationPort", "7000");
    Cvar_SetForced("net_port", "20100");
    startMap();
    // The name is made of a fixed word, a letter for the channel, `net_port` and the number of
    // voice map starts. The start with port 0 was not counted, so this one is number 1.
    EXPECT_STREQ(sv.voiceChannels[0], "doziveR20100-1");
    EXPECT_STREQ(sv.voiceChannels[1], "doziveB20100-1");
    EXPECT_STREQ(sv.voiceChannels[2], "doziveS20100-1");
    // Copied into a string because the next start writes a new password into the same array.
    const std::string first = sv.voicePasswords[0];
    EXPECT_EQ(first.size(), 8u);
    startMap();
    EXPECT_STREQ(sv.voiceChannels[2], "doziveS20100-2");
    EXPECT_NE(first, sv.voicePasswords[0]) << "passwords are new at every map start";
    Cvar_SetForced("rw_BaseStationPort", "0");
}

// [SECTION] configstrings

class Configstrings : public ServerTest {
protected:
    void SetUp() override {
        // The order matters: the base fixture comes first, and a client can only be placed once
        // the map start has allocated the array. No test of this fixture starts another map, so
        // `watcher` stays valid.
        ServerTest::SetUp();
        startMap();
        watcher = client(1, CS_PRIMED, NA_IP, "watcher");
    }
    // The commands a configstring change sends to the watcher.
    std::vector<std::string> sent(int32_t index, const std::string &text) {
        const int32_t before = watcher->reliableSequence;
        SV_SetConfigstring(index, text.c_str());
        return CommandsAfter(watcher, before);
    }
    serverClient_t *watcher = nullptr;
};

// The letters repeat every 26 and a piece holds 999, which leaves a remainder of 11. The second
// piece thus starts with 'l' and not 'a', and swapped pieces show up in the joined text.
std::string Pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(char('a' + i % 26));
    }
    return s;
}

TEST_F(Configstrings, LongTextsTravelInPiecesOf999) {
    // The lengths sit on the borders: 999 still fits one plain "cs", and 1998 gives two full
    // pieces with no empty third. The first piece is "bcs0", the last "bcs2", and "bcs1" appears
    // only between them.
    const struct {
        size_t length;
        std::vector<std::pair<std::string, size_t>> pieces;  // command word, piece length
    } cases[] = {
        {999, {{"cs", 999}}},
        {1000, {{"bcs0", 999}, {"bcs2", 1}}},
        {1998, {{"bcs0", 999}, {"bcs2", 999}}},
        {1999, {{"bcs0", 999}, {"bcs1", 999}, {"bcs2", 1}}},
    };
    for (const auto &c : cases) {
        const std::string text = Pattern(c.length);
        const std::vector<std::string> commands = sent(300, text);
        ASSERT_EQ(commands.size(), c.pieces.size()) << c.length;
        std::string joined;
        for (size_t i = 0; i < commands.size(); ++i) {
            const std::string prefix = c.pieces[i].first + " 300 \"";
            ASSERT_EQ(commands[i].rfind(prefix, 0), 0u) << commands[i].substr(0, 20);
            // Takes off the prefix and the closing quote and newline. For a one-letter last piece
            // the command has 13 characters, and 13 - 10 - 2 = 1.
            const std::string piece = commands[i].substr(prefix.size(), commands[i].size() - prefix.size() - 2);
            EXPECT_EQ(piece.size(), c.pieces[i].second) << c.length << " piece " << i;
            EXPECT_EQ(commands[i].substr(commands[i].size() - 2), "\"\n");
            joined += piece;
        }
        EXPECT_EQ(joined, text);
        EXPECT_EQ(sv.configstrings[300], text);
        // Empties the slot so that the next case is a change again. The command this queues is not
        // counted, because `sent` notes the sequence afterwards.
        SV_SetConfigstring(300, "");
    }
}

TEST_F(Configstrings, SameTextInOtherCaseSendsNothing) {
    EXPECT_EQ(sent(400, "Hello World").size(), 1u);
    // The comparison with the stored text ignores case, so the new spelling is neither sent nor
    // stored.
    EXPECT_TRUE(sent(400, "HELLO world").empty());
    EXPECT_STREQ(sv.configstrings[400], "Hello World");
}

TEST_F(Configstrings, PlayerStringRenamesItsClientEvenWhenUnchanged) {
    sent(CS_PLAYERS + 1, "n\\Bob\\t\\1");
    EXPECT_STREQ(watcher->name, "Bob");
    // Spoils the name by hand, so that only a rename during the unchanged set can bring "Bob"
    // back. The rename must therefore not depend on the text having changed.
    strcpy(watcher->name, "renamed");
    EXPECT_TRUE(sent(CS_PLAYERS + 1, "n\\Bob\\t\\1").empty());
    EXPECT_STREQ(watcher->name, "Bob");
    // A player slot beyond the clients renames nobody.
    SV_SetConfigstring(CS_PLAYERS + 20, "n\\Nobody");
    EXPECT_STREQ(sv.configstrings[CS_PLAYERS + 20], "n\\Nobody");
}

TEST_F(Configstrings, ServerInfoSkipsAClientWhoseEntityAsksNotToGetIt) {
    serverClient_t *quiet = client(2, CS_ACTIVE, NA_IP, "quiet");
    quiet->gentity = SV_GentityNum(2);
    quiet->gentity->svFlags |= SVF_NOSERVERINFO;
    const int32_t before = quiet->reliableSequence;
    // The flag holds back the server info for that one client only; the watcher still gets its
    // command.
    EXPECT_EQ(sent(CS_SERVERINFO, "\\mapname\\elsewhere").size(), 1u);
    EXPECT_EQ(quiet->reliableSequence, before);
    quiet->gentity->svFlags = 0;
}

TEST_F(Configstrings, NothingIsSentWhileLoadingOrToConnectedClients) {
    serverClient_t *early = client(2, CS_CONNECTED, NA_IP, "early");
    // The one command goes to the primed watcher; the client that is merely connected gets none.
    EXPECT_EQ(sent(500, "x").size(), 1u);
    EXPECT_EQ(early->reliableSequence, 0);
    // During loading the text is stored but not sent, not even to a primed client.
    sv.state = SS_LOADING;
    EXPECT_TRUE(sent(500, "y").empty());
    EXPECT_STREQ(sv.configstrings[500], "y");
    sv.state = SS_GAME;
}

TEST_F(Configstrings, FindOrAddReusesAndFillsSlots) {
    // The result is an offset from the start index 88, so 1 means configstring 89. A leading slash
    // and the case of letters do not make a new name.
    EXPECT_EQ(SV_FindOrAddConfigstring("models/a.md3", 88, 255), 1);
    EXPECT_EQ(SV_FindOrAddConfigstring("/MODELS/A.md3", 88, 255), 1);
    EXPECT_EQ(SV_FindOrAddConfigstring("models/b.md3", 88, 255), 2);
    // 0 means "no slot". A lone slash is an empty name once the slash is removed.
    EXPECT_EQ(SV_FindOrAddConfigstring("", 88, 255), 0);
    EXPECT_EQ(SV_FindOrAddConfigstring("/", 88, 255), 0);
    // A maximum of 3 allows offsets 1 and 2 only, and both are taken, so a new name gets 0 and
    // raises no error.
    EXPECT_EQ(SV_FindOrAddConfigstring("models/c.md3", 88, 3), 0) << "range 89..90 is full";
}

TEST_F(Configstrings, AccessorsRaiseTheirDropErrors) {
    char buffer[16];
    Cvar_SetForced("sv_running", "0");  // a drop would shut the server down
    const struct {
        std::function<void()> call;
        const char *text;
    } cases[] = {
        {[] { SV_SetConfigstring(-1, "x"); }, "SV_SetConfigstring: bad index -1\n"},
        {[] { SV_SetConfigstring(1400, "x"); }, "SV_SetConfigstring: bad index 1400\n"},
        {[&] { SV_GetConfigstring(0, buffer, 0); }, "SV_GetConfigstring: bufferSize == 0"},
        {[&] { SV_GetConfigstring(1400, buffer, 16); }, "SV_GetConfigstring: bad index 1400\n"},
        {[] { SV_SetUserinfo(8, "name\\x"); }, "SV_SetUserinfo: bad index 8\n"},
        {[] { SV_SetUserinfo(-1, "name\\x"); }, "SV_SetUserinfo: bad index -1\n"},
        {[&] { SV_GetUserinfo(0, buffer, -1); }, "SV_GetUserinfo: bufferSize == -1"},
        {[&] { SV_GetUserinfo(8, buffer, 16); }, "SV_GetUserinfo: bad index 8\n"},
    };
    // Texts are compared exactly: the index errors end in a newline, the buffer size errors do
    // not.
    for (const auto &c : cases) {
        EXPECT_EQ(dropText(c.call), c.text);
    }
    Cvar_SetForced("sv_running", "1");
}

TEST_F(Configstrings, UserinfoCopiesAreBoundedAndNameTheClient) {
    SV_SetUserinfo(1, "\\name\\Alice\\rate\\25000");
    EXPECT_STREQ(watcher->name, "Alice");
    char small[8];
    SV_GetUserinfo(1, small, sizeof small);
    // 8 bytes hold 7 characters and the terminator, so the copy is cut after the 'A' without an
    // error.
    EXPECT_STREQ(small, "\\name\\A");
    SV_SetUserinfo(1, nullptr);
    EXPECT_STREQ(watcher->userinfo, "");
    // Filled beforehand, so the empty result proves that the call wrote to the buffer even for an
    // unused configstring.
    char out[4] = "zzz";
    SV_GetConfigstring(777, out, sizeof out);
    EXPECT_STREQ(out, "");
}

// [SECTION] shutdown

TEST_F(ServerStart, ShutdownTellsRemoteClientsTwiceAndSendsEveryClientItsMessages) {
    startMap();
    serverClient_t *remote = client(0, CS_ACTIVE, NA_IP, "remote");
    serverClient_t *local = client(1, CS_CONNECTED, NA_LOOPBACK, "local");
    bitMessage_t drain;
    uint8_t bytes[MAX_MSGLEN];
    MSG_InitBuffer(&drain, bytes, sizeof bytes);
    netAddress_t from;
    // Packets left from the map start are read away first, or they would be counted below.
    while (NET_ReadLoopbackPacket(NS_CLIENT, &from, &drain)) {
    }
    // Called directly before the full shutdown, because that frees the clients whose commands are
    // compared here.
    SV_SendFinalMessages("Server quit\n");
    // Two rounds of a print and a disconnect make 4 reliable commands.
    const std::vector<std::string> expected = {"print \"Server quit\n\"", "disconnect", "print \"Server quit\n\"",
                                               "disconnect"};
    EXPECT_EQ(CommandsAfter(remote, 0), expected);
    EXPECT_EQ(remote->reliableSent, 4) << "the commands went out";
    EXPECT_EQ(local->reliableSequence, 0) << "the loopback client is told nothing";
    int packets = 0;
    while (NET_ReadLoopbackPacket(NS_CLIENT, &from, &drain)) {
        ++packets;
    }
    // The loopback client got no commands but is still sent one packet per round.
    EXPECT_EQ(packets, 2);

    PrintCapture capture;
    SV_ShutdownServer("Server quit\n");
    const std::string text = capture.take();
    const size_t head = text.find("----- Server Shutdown -----\n");
    const size_t stop = text.find("TGM export=10\n");
    const size_t down = text.find("TGM export=1 restart=0\n");
    // Searched from the game's shutdown line onwards, so the closing line is known to come after
    // it. If that line is missing, `down` is npos and this search fails too.
    const size_t tail = text.find("---------------------------\n", down);
    ASSERT_NE(head, std::string::npos) << text;
    EXPECT_LT(head, stop);
    EXPECT_LT(stop, down);
    ASSERT_NE(tail, std::string::npos) << text;
    EXPECT_EQ(Cvar_IntOf("sv_running"), 0);
    EXPECT_EQ(svs.clients, nullptr);
    EXPECT_EQ(svs.initialized, 0);
    EXPECT_EQ(gvm, nullptr);
    // Null after a shutdown, unlike the empty strings that a map start puts into unused slots.
    EXPECT_EQ(sv.configstrings[0], nullptr);

    capture.take();
    SV_ShutdownServer("again");
    EXPECT_EQ(capture.take(), "") << "a second shutdown does nothing";
}

TEST_F(ServerStart, MapChangeNoticesGoToConnectedHumansOnly) {
    startMap();
    // A loopback client's packets land in a queue the test can read. The bot beside it must add
    // none.
    client(1, CS_CONNECTED, NA_LOOPBACK, "local");
    client(2, CS_ACTIVE, NA_BOT, "bot");
    bitMessage_t msg;
    uint8_t bytes[MAX_MSGLEN];
    MSG_InitBuffer(&msg, bytes, sizeof bytes);
    netAddress_t from;
    while (NET_ReadLoopbackPacket(NS_CLIENT, &from, &msg)) {
    }
    startMap();
    int notices = 0;
    while (NET_ReadLoopbackPacket(NS_CLIENT, &from, &msg)) {
        ++notices;
    }
    EXPECT_EQ(notices, 3) << "before the game stops, after the snapshot ring goes and after the map loads";
}

TEST_F(ServerStart, ConsoleLinesNobodyElseTakesAreOfferedToTheGame) {
    startMap();
    PrintCapture capture;
    Cmd_RunLine("tgm_report");
    EXPECT_NE(capture.take().find("TGM export=11 entities=69"), std::string::npos);
    Cmd_RunLine("no_such_thing");
    // The game declined this one, so the server falls back to its usual message. `take` empties
    // the capture, so each check sees the output of its own command only.
    EXPECT_NE(capture.take().find("Unknown command \"no_such_thing\""), std::string::npos);
}

TEST_F(ServerStart, DedicatedRendererPrintByType) {
    // Type 0 prints as it is, type 2 in yellow, type 1 in red and only with `developer` set, and
    // type 3 prints nothing even then.
    const struct {
        int32_t type;
        const char *developer;
        const char *expected;
    } cases[] = {{0, "0", "plain\n"}, {2, "0", "^3plain\n"}, {1, "0", ""}, {1, "1", "^1plain\n"}, {3, "1", ""}};
    for (const auto &c : cases) {
        Cvar_SetForced("developer", c.developer);
        PrintCapture capture;
        SV_DedicatedRendererPrint(c.type, "%s\n", "plain");
        EXPECT_EQ(capture.take(), c.expected) << c.type;
    }
    Cvar_SetForced("developer", "0");
    const std::string longText(5000, 'x');
    PrintCapture capture;
    SV_DedicatedRendererPrint(0, "%s", longText.c_str());
    // The formatted text is cut at 4095 characters, with nothing written past the limit and no
    // error raised.
    EXPECT_EQ(capture.take().size(), 4095u);
}

TEST_F(ServerStart, MapStartsAgainAfterShutdown) {
    startMap();
    PrintCapture quiet;
    SV_ShutdownServer("done");
    // Shutdown must leave the state such that a start can build the server and load the game
    // module from nothing.
    startMap();
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_NE(gvm, nullptr);
}

}  // namespace
