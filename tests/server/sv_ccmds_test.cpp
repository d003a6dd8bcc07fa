// The operator commands that act on clients, "status", "map_restart" and the map cycle.
#include "tests/server/sv_net_fixture.h"

#include "core/cmd.h"
#include "core/str.h"

#include <arpa/inet.h>

namespace {

// Commands go in as text lines, the way an operator types them, and the tests compare the printed
// text with the state left in svs, sv and the cvars. Execution has two stages: run() carries out
// one line at once, and whatever that line put into the command buffer waits there until
// clearBuffer().
class OperatorTest : public ServerNetTest {
protected:
    // These three cvars outlive a test, so a warm-up or a map cycle left set would change how the
    // next test's commands behave. They are reset before the base class tears the server down.
    void TearDown() override {
        Cvar_SetForced("g_doWarmup", "0");
        Cvar_SetForced("sv_mapcycle", "none");
        Cvar_SetForced("sv_lastmapcycle", "");
        ServerNetTest::TearDown();
    }

    // Returns what was printed while the line itself ran. Output of commands the line merely
    // queued is not in it, because those run later from the buffer.
    static std::string run(const char *line) {
        PrintCapture capture;
        Cmd_RunLine(line);
        return capture.take();
    }

    // Despite its name this executes the queued commands and drops their output. The map cycle
    // test relies on that to make an entry's command take effect, and a queued "map" line really
    // starts its map.
    static void clearBuffer() {
        PrintCapture quiet;
        Cbuf_RunCommands();
    }
};

// The first two commands run before startNetMap() because they check the answers given without a
// server. The slots then cover the kinds a kick treats differently: the loopback host, a remote
// player, a bot and a remote client still connecting.
TEST_F(OperatorTest, KickTable) {
    EXPECT_EQ(run("kick somebody"), "Server is not running.\n");
    EXPECT_EQ(run("status"), "status: server is not running!\n");
    startNetMap();
    serverClient_t *host = client(0, CS_ACTIVE, NA_LOOPBACK, "Host");
    serverClient_t *anna = client(1, CS_ACTIVE, NA_IP, "^1An^7na");
    serverClient_t *bot = client(2, CS_ACTIVE, NA_BOT, "Bot");
    serverClient_t *bob = client(3, CS_CONNECTED, NA_IP, "Bob");
    EXPECT_EQ(run("kick"), "Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n");
    run("kick host");
    EXPECT_EQ(host->state, CS_ACTIVE);
    // The refusal is read from Anna's reliable commands, so it was sent to the clients and not
    // just printed. Masking with 127 turns the growing sequence into an index of a 128-entry ring;
    // sequence 130, for example, is held in entry 2.
    EXPECT_STREQ(anna->reliableCommands[anna->reliableSequence & 127], "print \"Cannot kick host player\n\"");
    run("kick ANNA");
    EXPECT_EQ(anna->state, CS_ZOMBIE) << "found with colour codes stripped, ignoring case";
    EXPECT_STREQ(anna->reliableCommands[anna->reliableSequence & 127],
                 "disconnect \"You were kicked off of the server!\"");
    // "allbots" is a keyword and matches no player name, so the not-found text is printed although
    // the bots are kicked. The prefix is 36 characters, the whole first line with its newline; for
    // "all" it is 32.
    EXPECT_EQ(run("kick allbots").substr(0, 36), "Player allbots is not on the server\n");
    EXPECT_EQ(bot->state, CS_FREE) << "a bot's slot is given back";
    EXPECT_EQ(bob->state, CS_CONNECTED);
    EXPECT_EQ(run("kick all").substr(0, 32), "Player all is not on the server\n");
    // A kicked remote client becomes a zombie even if it was still connecting, whereas the bot
    // above went straight to CS_FREE.
    EXPECT_EQ(bob->state, CS_ZOMBIE);
    EXPECT_EQ(host->state, CS_ACTIVE) << "the host's own player stays";

    serverClient_t *carl = client(4, CS_ACTIVE, NA_IP, "Carl");
    // The bad arguments are taken in turn: none, not a whole number, out of range, and a slot
    // nobody uses. "4a" has to be refused as a whole; reading just its leading digit would kick
    // Carl in slot 4.
    EXPECT_EQ(run("clientkick"), "Usage: kicknum <client number> <reason>\n");
    EXPECT_EQ(run("clientkick 4a"), "Bad slot number: 4a\n");
    EXPECT_EQ(run("clientkick 99"), "Bad client slot: 99\n");
    EXPECT_EQ(run("clientkick 6"), "Client 6 is not active\n");
    run("clientkick 4 cheating");
    EXPECT_EQ(carl->state, CS_ZOMBIE);
    EXPECT_STREQ(carl->reliableCommands[carl->reliableSequence & 127],
                 "disconnect \"You were kicked from the server.\n\nReason: cheating\"");
    EXPECT_EQ(carl->lastPacketTime, svs.time);
    // The slots were filled by the client() helper and not by real connections, so they are
    // emptied here before teardown.
    for (int i = 0; i < svs.clientCount; ++i) {
        svs.clients[i].state = CS_FREE;
    }
}

// Four rows cover the forms of the ping column: CNCT for a client still connecting, a plain
// number, ZMBI for a zombie, and a number too wide for the column.
TEST_F(OperatorTest, StatusAndDumpuser) {
    startNetMap();
    serverClient_t *a = client(0, CS_CONNECTED, NA_IP, "Anna");
    serverClient_t *b = client(1, CS_ACTIVE, NA_IP, "Bert");
    serverClient_t *c = client(2, CS_ZOMBIE, NA_IP, "Cleo");
    serverClient_t *d = client(3, CS_ACTIVE, NA_IP, "Dan");
    for (int i = 0; i < 4; ++i) {
        // The port is stored in network byte order, hence htons. A different port for each slot
        // (27000 to 27003) ties a printed row to its client.
        svs.clients[i].netchan.remoteAddress.port = htons(uint16_t(27000 + i));
    }
    // The lastmsg column is svs.time minus lastPacketTime, so these four values must print as 12,
    // 0, 1500 and 0.
    a->lastPacketTime = svs.time - 12;
    b->lastPacketTime = svs.time;
    c->lastPacketTime = svs.time - 1500;
    d->lastPacketTime = svs.time;
    b->ping = 42;
    // Five digits would push the later columns out of line, so the table shows 12345 as 9999.
    d->ping = 12345;
    a->rate = b->rate = 25000;
    c->rate = d->rate = 3000;
    a->netchan.qport = 1;
    b->netchan.qport = 22;
    // The score column is read from the game's side of the client, persistant[0], and not from the
    // server's slot. Only Bert gets one, so 17 must appear in row 1 alone.
    SV_GameClientNum(1)->persistant[0] = 17;
    EXPECT_EQ(run("status"),
              "map: testroom\n"
              "num score ping name            lastmsg address               qport rate\n"
              "--- ----- ---- --------------- ------- --------------------- ----- -----\n"
              "  0     0 CNCT  Anna                 12 127.0.0.1:27000           1 25000\n"
              "  1    17   42 Bert                  0 127.0.0.1:27001          22 25000\n"
              "  2     0 ZMBI  Cleo               1500 127.0.0.1:27002           0  3000\n"
              "  3     0 9999 Dan                   0 127.0.0.1:27003           0  3000\n"
              "\n");
    Util_strncpyz(b->userinfo, "\\name\\Bert\\rate\\25000", sizeof b->userinfo);
    // The lookup ignores case, so "bert" finds Bert. The 18 characters compared next are the two
    // heading lines of nine characters each, newlines included.
    const std::string dump = run("dumpuser bert");
    EXPECT_EQ(dump.substr(0, 18), "userinfo\n--------\n");
    EXPECT_NE(dump.find("rate"), std::string::npos);
    EXPECT_EQ(run("dumpuser"), "Usage: info <userid>\n");
    for (int i = 0; i < svs.clientCount; ++i) {
        svs.clients[i].state = CS_FREE;
    }
}

TEST_F(OperatorTest, SayReachesEveryClient) {
    startNetMap();
    serverClient_t *a = client(0, CS_ACTIVE, NA_IP, "Anna");
    const std::string printed = run("say \"hello there\"");
    // The quotes around the argument are gone and the text arrives as one chat command with the
    // server's prefix.
    EXPECT_STREQ(a->reliableCommands[a->reliableSequence & 127], "chat -1 \"server: hello there\n\"");
    EXPECT_EQ(run("say"), "");
    run("timeextension");
    run("timeextension");
    EXPECT_EQ(Cvar_IntOf("g_timeextensionmultiplier"), 2);
    a->state = CS_FREE;
}

TEST_F(OperatorTest, MapRestartWithAndWithoutWarmup) {
    startNetMap();
    TestClient tc = loopClient();
    // A real join is needed, since a restart sends the client a command and lets it enter the
    // world again, which a hand-filled slot would not show.
    join(tc);
    ASSERT_EQ(svs.clients[0].state, CS_ACTIVE);
    run("map_restart");
    EXPECT_EQ(sv.restartTime, svs.time + 5000) << "five seconds by default";
    char text[32];
    SV_GetConfigstring(CS_WARMUP, text, sizeof text);
    // The configstring carries the same absolute server time as sv.restartTime, not the remaining
    // delay.
    EXPECT_EQ(atoi(text), sv.restartTime);
    const int32_t pending = sv.restartTime;
    run("map_restart 2");
    EXPECT_EQ(sv.restartTime, pending) << "nothing while a restart waits";
    // Delays whose milliseconds do not fit the clock wait as long as it can count.
    for (const char *delay : {"2147484", "99999999999"}) {
        // A waiting restart makes the command do nothing, so it is cleared before each try.
        // 2147484 seconds are 2147484000 ms, 353 more than INT32_MAX (2147483647); the second
        // delay does not fit 32 bits even as seconds.
        sv.restartTime = 0;
        run(Util_TempFormat("map_restart %s", delay));
        EXPECT_EQ(sv.restartTime, INT32_MAX) << delay;
    }

    // The loop left a restart waiting at INT32_MAX, which would turn the immediate restart below
    // into a no-op.
    sv.restartTime = 0;
    const int32_t oldId = sv.serverId;
    const int32_t flag = svs.snapFlagServerBit;
    const int32_t before = svs.time;
    const std::string printed = run("map_restart 0");
    // The id in force before the restart is remembered in restartedServerId, and the snapshot flag
    // takes a new value, so both must be read before the command runs.
    EXPECT_EQ(sv.restartedServerId, oldId);
    EXPECT_NE(svs.snapFlagServerBit, flag);
    EXPECT_EQ(svs.time, before + 400) << "three settle frames and one more";
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_STREQ(svs.clients[0].reliableCommands[svs.clients[0].reliableSequence & 127], "map_restart\n");
    EXPECT_NE(printed.find("TGM export=3 client=0"), std::string::npos) << "the client enters the world again";

    // With warm-up the delay does not wait.
    Cvar_SetForced("g_doWarmup", "1");
    // A number no other step uses: finding 4242 in restartedServerId proves this command restarted
    // the map at once, and restartTime still at 0 proves nothing was scheduled.
    sv.serverId = 4242;
    run("map_restart 5");
    EXPECT_EQ(sv.restartTime, 0);
    EXPECT_EQ(sv.restartedServerId, 4242);

    // A changed latched setting starts the map anew.
    Cvar_SetForced("g_doWarmup", "0");
    sv.serverId = 4343;
    // Raising the modified flag by hand stands for a latched change. The restart then goes through
    // a full server start, recognised by the "Server Initialization" text.
    Cvar_Get("g_gametype", "dm", CVAR_SERVERINFO | CVAR_LATCH)->modified = 1;
    const std::string full = run("map_restart 0");
    EXPECT_NE(full.find("variable change -- restarting.\n"), std::string::npos) << full;
    EXPECT_NE(full.find("Server Initialization"), std::string::npos);
}

TEST_F(OperatorTest, MapCycleWrapsAndFallsBack) {
    startNetMap();
    // The block lists entries by map name, each with a command and optionally a cvars block. The
    // mc_ cvars exist to leave a trace, and "two words" checks that a value runs to the end of its
    // line.
    root->write("base/cycle.txt",
                "mapcycle\n{\n"
                "  first\n  {\n    command set mc_ran first\n    cvars\n    {\n      mc_a 1\n      mc_b two words\n    }\n  }\n"
                "  second\n  {\n    command set mc_ran second\n  }\n"
                "}\n");
    Cvar_SetForced("sv_mapcycle", "cycle.txt");
    Cvar_SetForced("sv_lastmapcycle", "");
    clearBuffer();
    const char *expected[] = {"first", "second", "first"};
    for (const char *name : expected) {
        run("mapcycle");
        // The next entry follows from sv_lastmapcycle: empty gives "first", "first" gives
        // "second", and "second" wraps to "first". It is updated by the command itself, while
        // mc_ran changes only after the buffer has run.
        EXPECT_STREQ(Cvar_TextOf("sv_lastmapcycle"), name);
        clearBuffer();
        EXPECT_STREQ(Cvar_TextOf("mc_ran"), name) << "the entry's command ran";
    }
    EXPECT_STREQ(Cvar_TextOf("mc_a"), "1");
    EXPECT_STREQ(Cvar_TextOf("mc_b"), "two words");

    Cvar_SetForced("sv_mapcycle", "nocycle.txt");
    EXPECT_EQ(run("mapcycle"), "^1ERROR: map cycle file 'nocycle.txt' not found\n");
    // The fallback queues the current map again. The buffer was emptied by the loop above, so its
    // length must be just the 13 characters of that line.
    EXPECT_EQ(Cbuf_Length(), int32_t(strlen("map testroom\n")));
    // A file that exists but has no mapcycle block is reported with the same text as a missing
    // file.
    root->write("base/empty.txt", "other\n{\n}\n");
    Cvar_SetForced("sv_mapcycle", "empty.txt");
    clearBuffer();
    EXPECT_EQ(run("mapcycle"), "^1ERROR: map cycle file 'empty.txt' not found\n");
    clearBuffer();
}

TEST_F(OperatorTest, RandomMapSettings) {
    EXPECT_EQ(run("rmgmap"),
              std::string("Current RMG Settings\n1.  Size: ") + Cvar_TextOf("RMG_map") + "\n2.  Location: " +
                  Cvar_TextOf("RMG_terrain") + "\n3.  Time: " + Cvar_TextOf("RMG_timefile") + "\n4.  Seed: " +
                  Cvar_TextOf("RMG_textseed") + "\n0.  Launch map...\n");
    // The file's existence is what makes "huge" a valid name; its content does not matter here.
    // "tiny" has no such file, and "../huge" is refused for leaving the folder.
    root->write("base/ext_data/rmg/map_huge.cfg", "// size\n");
    const std::string before = Cvar_TextOf("RMG_map");
    EXPECT_EQ(run("rmgmap 1 tiny"), "Invalid RMG map name: tiny\n");
    EXPECT_EQ(run("rmgmap 1 ../huge"), "Invalid RMG map name: ../huge\n");
    EXPECT_STREQ(Cvar_TextOf("RMG_map"), before.c_str());
    // Option 9 must not swallow the following word as its value. If it did, the "1" would be lost
    // and "huge" would no longer be read as the map size.
    EXPECT_EQ(run("rmgmap 9 1 huge 4 seed_1"), "") << "an unknown option skips only itself";
    EXPECT_STREQ(Cvar_TextOf("RMG_map"), "huge");
    EXPECT_STREQ(Cvar_TextOf("RMG_textseed"), "seed_1");
    run("rmgmap 4 \"bad;seed\"");
    EXPECT_STREQ(Cvar_TextOf("RMG_textseed"), "seed_1") << "only letters, digits, '_' and '-'";
    clearBuffer();
    // A question mark without options expands to one for each of the settings 2, 3 and 4, followed
    // by 0 to launch. The line is queued rather than run, so the buffer is cleared first and then
    // measured.
    run("rmgdevmap ?");
    EXPECT_EQ(Cbuf_Length(), int32_t(strlen("rmgdevmap 2 ? 3 ? 4 ? 0\n"))) << "the command that exists";
    Cvar_SetForced("RMG_map", before.c_str());
    clearBuffer();
}

}  // namespace

namespace {

// A launch writes to the RMG cvars and sv_pure, which persist between tests, so this class puts
// them back on top of what OperatorTest resets.
class RandomMapLaunchTest : public OperatorTest {
protected:
    void TearDown() override {
        for (const char *name : {"RMG", "sv_pure"}) {
            Cvar_SetForced(name, "0");
        }
        Cvar_SetForced("RMG_map", "small");
        Cvar_SetForced("RMG_terrain", "grassyhills");
        Cvar_SetForced("RMG_timefile", "day");
        Cvar_SetForced("RMG_textseed", "0");
        Cvar_SetForced("RMG_mapfile", "");
        OperatorTest::TearDown();
    }
};

TEST_F(RandomMapLaunchTest, LaunchRunsTheSettingsFilesAndStartsTheirMap) {
    // The settings files are scripts run at launch. map_small names the map to start, and the
    // other two set marker cvars so the test can tell that they ran.
    root->write("base/ext_data/rmg/map_small.cfg", "set RMG_mapfile testroom\n");
    root->write("base/ext_data/rmg/loc_hills.cfg", "set rt_location ran\n");
    root->write("base/ext_data/rmg/time_dusk.cfg", "set rt_time ran\n");
    // Starting from a location that has no file makes the choice of "?" visible. With a single
    // loc_ file present the result is certain.
    Cvar_SetForced("RMG_terrain", "nowhere");
    run("rmgmap 2 ?");
    EXPECT_STREQ(Cvar_TextOf("RMG_terrain"), "hills") << "the only location there is";
    const std::string printed = run("map rmg 1 small 3 dusk 4 seedword 0");
    EXPECT_STREQ(Cvar_TextOf("rt_time"), "ran");
    EXPECT_STREQ(Cvar_TextOf("rt_location"), "ran");
    EXPECT_STREQ(Cvar_TextOf("RMG_textseed"), "seedword");
    EXPECT_NE(Cvar_IntOf("RMG_seed"), 0) << "the hash of the seed word";
    EXPECT_NE(printed.find("Server: testroom"), std::string::npos) << printed;
    EXPECT_EQ(Cvar_IntOf("RMG"), 1) << "the launch's 2 becomes 1 at the map start";
    // Only bit 2 is tested, as sv_pure may hold other bits as well.
    EXPECT_EQ(Cvar_IntOf("sv_pure") & 2, 2) << "RMG_forcepure";

    // A map file setting that is not a plain word never reaches a command line.
    root->write("base/ext_data/rmg/map_odd.cfg", "set RMG_mapfile \"testroom;quit\"\n");
    const std::string odd = run("rmgmap 1 odd 0");
    EXPECT_NE(odd.find("rmgmap: RMG_mapfile \"testroom;quit\" is not a valid setting\n"), std::string::npos) << odd;
}

// A launch whose map does not start leaves the next plain map as it would
// have been: not random, and not forced pure.
TEST_F(RandomMapLaunchTest, AFailedLaunchRestoresWhatItSet) {
    // Two ways to fail: a well-formed name with no map behind it, and a name refused for its
    // characters. In both, RMG and sv_pure must be back at 0 when the command returns.
    root->write("base/ext_data/rmg/map_small.cfg", "set RMG_mapfile nosuchmap\n");
    root->write("base/ext_data/rmg/map_odd.cfg", "set RMG_mapfile \"bad;word\"\n");
    for (const char *launch : {"rmgmap 1 small 0", "rmgmap 1 odd 0"}) {
        const std::string printed = run(launch);
        EXPECT_EQ(printed.find("Server Initialization"), std::string::npos) << printed;
        EXPECT_EQ(Cvar_IntOf("RMG"), 0) << launch;
        EXPECT_EQ(Cvar_IntOf("sv_pure"), 0) << launch;
    }
    // A plain map straight after the failed launches shows that nothing left over from them
    // influences the next start.
    const std::string printed = run("map testroom");
    EXPECT_NE(printed.find("Server: testroom"), std::string::npos) << printed;
    EXPECT_EQ(Cvar_IntOf("RMG"), 0);
    EXPECT_EQ(Cvar_IntOf("sv_pure"), 0);
}

}  // namespace
