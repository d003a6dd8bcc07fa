// The server's bot glue with the test room and the test server game: bot
// client slots, the reliable window of a bot, the bot system calls reaching
// the library with translated records, and the import table over the world.
#include "server/sv_local.h"

#include "core/cvar.h"
#include "modules/botlib_shared.h"
#include "server/botlib/botlib_imports.h"
#include "tests/support/console_capture.h"
#include "tests/support/server_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Drives the server's bot support through the same numbered system calls a game module makes, with
// the test room loaded and the test game running. Trap passes a call to the server, and the tests
// compare its answer with the server's own state in svs, with a record the call fills, or with
// captured console text. Most tests take a bot slot first, as the calls for bot input and bot
// commands name a client number. The last test goes the other way and calls the import table
// through which the library reaches the world.
class BotGlue : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Must come before startMap, because the test game sets the library up during the map
        // start and setup follows this setting.
        Cvar_SetForced("bot_enable", "1");
        startMap();
        Cvar_SetForced("sv_running", "0");  // a drop below must not shut the server down
    }
    // Static, so that the lambdas without captures given to dropText can call it. Arguments left
    // out are passed as 0.
    static intptr_t Trap(intptr_t n, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0, intptr_t a4 = 0) {
        return ServerTest_GameTrap(n, a1, a2, a3, a4);
    }
};

TEST_F(BotGlue, BotSlotsAreActiveAtOnceAndSkipTakenSlots) {
    ASSERT_EQ(Trap(G_BOT_ALLOCATE_CLIENT), 0);
    const serverClient_t &bot = svs.clients[0];
    EXPECT_EQ(bot.state, CS_ACTIVE);
    EXPECT_TRUE(SV_IsBot(&bot));
    EXPECT_EQ(bot.gentity, SV_GentityNum(0));
    client(1, CS_CONNECTED, NA_IP, "human");
    EXPECT_EQ(Trap(G_BOT_ALLOCATE_CLIENT), 2) << "the human's slot is taken";
    // Slots 0 and 2 are bots by now. The loop adds the rest, so the total is every slot but the
    // human's; with 8 slots that would be 7.
    int taken = 2;
    while (Trap(G_BOT_ALLOCATE_CLIENT) >= 0) {
        ++taken;
    }
    EXPECT_EQ(taken, svs.clientCount - 1) << "every free slot, then -1";

    Trap(G_BOT_FREE_CLIENT, 1);
    EXPECT_EQ(svs.clients[1].state, CS_CONNECTED) << "a human's slot is not freed";
    Trap(G_BOT_FREE_CLIENT, 2);
    EXPECT_EQ(svs.clients[2].state, CS_FREE);
    // The slot just freed is the only free one, so it has to be handed out again.
    EXPECT_EQ(Trap(G_BOT_ALLOCATE_CLIENT), 2);
    EXPECT_EQ(dropText([] { Trap(G_BOT_FREE_CLIENT, 99); }), "SV_BotFreeClient: bad clientNum: 99");
}

TEST_F(BotGlue, ABotNeverOverflowsAndReadsItsLatestCommandsInOrder) {
    ASSERT_EQ(Trap(G_BOT_ALLOCATE_CLIENT), 0);
    serverClient_t *bot = &svs.clients[0];
    {
        PrintCapture quiet;
        // More commands than the window holds: with 128 places the oldest one left is 300 - 128 +
        // 1 = 173, the first that can be read below.
        for (int i = 1; i <= 300; ++i) {
            SV_QueueServerCommand(bot, "cmd %d", i);
        }
    }
    EXPECT_EQ(bot->state, CS_ACTIVE);
    char command[32];
    std::string first;
    int reads = 0;
    // Each read takes one command out and a 0 ends the loop. That last call leaves the buffer
    // alone, so it still holds "cmd 300" afterwards.
    while (Trap(210, 0, Arg(command), sizeof command)) {
        if (!reads++) {
            first = command;
        }
    }
    EXPECT_EQ(reads, MAX_RELIABLE_COMMANDS);
    EXPECT_EQ(first, "cmd 173");
    EXPECT_STREQ(command, "cmd 300");

    serverClient_t *human = client(1, CS_ACTIVE, NA_IP, "human");
    SV_QueueServerCommand(human, "print \"hi\"");
    // Moving this number for a human would mark the command as received although the real client
    // never got it.
    const int32_t acknowledged = human->reliableAcknowledge;
    EXPECT_EQ(Trap(210, 1, Arg(command), sizeof command), 0) << "a human's commands are not the bot glue's";
    EXPECT_EQ(human->reliableAcknowledge, acknowledged);
}

TEST_F(BotGlue, SetupFollowsBotEnableAndTeardownNeedsASetup) {
    // The test game set the library up at the map start.
    PrintCapture capture;
    // The first call ends the setup made at the map start; the second finds nothing left to end.
    EXPECT_EQ(Trap(201), BLERR_NOERROR);
    EXPECT_EQ(Trap(201), BLERR_LIBRARYNOTSETUP);
    Cvar_SetForced("bot_enable", "0");
    // The 0 does not tell whether the library was started. The missing heading and the answer to
    // call 205 show that it stayed down.
    EXPECT_EQ(Trap(200), 0);
    EXPECT_EQ(capture.take().find("BotLib Initialization"), std::string::npos) << "not called";
    EXPECT_EQ(Trap(205, DZ_FloatToArg(1.0f)), BLERR_LIBRARYNOTSETUP);
    Cvar_SetForced("bot_enable", "1");
    EXPECT_EQ(Trap(200), BLERR_NOERROR);
    EXPECT_NE(capture.take().find("------- BotLib Initialization -------\n"), std::string::npos);
}

TEST_F(BotGlue, ActionCallsFillTheRecordTheModuleGetsBack) {
    ASSERT_EQ(Trap(G_BOT_ALLOCATE_CLIENT), 0);
    const float dir[3] = {0, 1, 0};
    const float angles[3] = {5, 90, 0};
    // Each call adds to the input kept for client 0, and nothing reaches the record until call 424
    // copies it out.
    Trap(403, 0, 0x4);
    Trap(419, 0);                               // jump
    Trap(411, 0);                               // crouch, after the jump: both stay
    Trap(407, 0);                               // added action 0x200000
    Trap(418, 0, 3);                            // weapon
    Trap(421, 0, Arg(dir), DZ_FloatToArg(-900.0f));
    Trap(422, 0, Arg(angles));
    botInput_t record;
    memset(&record, 0, sizeof record);
    // Arguments are integers, so a float travels as its bits through DZ_FloatToArg; a plain cast
    // would turn 1.5 into 1.
    Trap(424, 0, DZ_FloatToArg(1.5f), Arg(&record));
    EXPECT_EQ(record.thinktime, 1.5f);
    EXPECT_EQ(record.dir[1], 1.0f);
    // The speed asked for was -900; it is limited to 400 in either direction and keeps its sign.
    EXPECT_EQ(record.speed, -400.0f);
    EXPECT_EQ(record.viewangles[1], 90.0f);
    EXPECT_EQ(record.actionflags, 0x4 | ACTION_JUMP | ACTION_CROUCH | ACTION_BIT21);
    EXPECT_EQ(record.weapon, 3);
    // Clears the input for the next frame except for one bit. The record then shows it under the
    // name ACTION_CROUCH, but it stands for the jump of the frame before, not for a crouch still
    // held.
    Trap(425, 0);
    Trap(424, 0, DZ_FloatToArg(2.0f), Arg(&record));
    EXPECT_EQ(record.actionflags, ACTION_CROUCH) << "the jump is remembered";
    EXPECT_EQ(dropText([] { Trap(424, 0, 0, 0); }), "SV_DispatchGameTrap: null address");
}

TEST_F(BotGlue, LibraryCallsSeeTheServersMapAndAnswerWithoutNavigation) {
    // The test game loaded the map into the library at its start.
    EXPECT_EQ(Trap(310, 0), 1);
    char value[64] = "x";
    EXPECT_EQ(Trap(311, 1, Arg("classname"), Arg(value), sizeof value), 1);
    EXPECT_STREQ(value, "info_player_start");
    float origin[3];
    EXPECT_EQ(Trap(312, 1, Arg("origin"), Arg(origin)), 1);
    EXPECT_EQ(origin[0], -128.0f);
    const float point[3] = {-128, 0, 24};
    EXPECT_EQ(Trap(307, Arg(point)), 0) << "no navigation area";
    EXPECT_EQ(Trap(304), 0);
    // With no navigation loaded these calls must answer 0 before they use their arguments; 1, 2
    // and 3 are no real addresses.
    for (int trap : {500, 540, 564, 565, 574}) {
        EXPECT_EQ(Trap(trap, 1, 2, 3), 0) << trap;
    }
    char small[4] = "zzz";
    Trap(202, Arg("name"), Arg("abcdef"));
    Trap(203, Arg("name"), Arg(small), 0);
    EXPECT_STREQ(small, "zzz") << "size 0 writes nothing";
    Trap(203, Arg("name"), Arg(small), sizeof small);
    // Four bytes hold three characters and the closing zero, so "abcdef" is cut to "abc".
    EXPECT_STREQ(small, "abc");
}

TEST_F(BotGlue, DebugPolygonsTakeTheFreeIdsUpToTheLimit) {
    float points[130][3] = {};
    const int first = int(Trap(G_DEBUG_POLYGON_CREATE, 4, 130, Arg(points)));
    const int second = int(Trap(G_DEBUG_POLYGON_CREATE, 4, 3, Arg(points)));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    // Ids start at 1, which leaves 0 free to mean that no polygon was made.
    EXPECT_EQ(Trap(G_DEBUG_POLYGON_CREATE, 4, 3, Arg(points)), 0) << "bot_maxdebugpolys is 2";
    Trap(G_DEBUG_POLYGON_DELETE, first);
    // The lowest free id is used again, and a polygon with no points needs no address.
    EXPECT_EQ(Trap(G_DEBUG_POLYGON_CREATE, 4, 0, 0), first);
}

TEST_F(BotGlue, TheImportTableReachesTheWorld) {
    // The test room: a floor brush from z -16 to 0 and a door model *1 at the origin.
    const float above[3] = {-128, 0, 100}, below[3] = {-128, 0, -100};
    const float zero[3] = {0, 0, 0};
    botTrace_t trace;
    botimport.Trace(&trace, above, zero, zero, below, -1, 1);
    // The line runs from z 100 to -100 and meets the floor about halfway. The tolerance below
    // allows for a small gap between the stop and the surface.
    EXPECT_LT(trace.fraction, 1.0f);
    EXPECT_NEAR(trace.endpos[2], 0.0f, 0.2f);
    const float inFloor[3] = {-128, 0, -8};
    EXPECT_EQ(botimport.PointContents(inFloor) & 1, 1);
    const float sameArea[3] = {-200, 50, 50};
    EXPECT_EQ(botimport.inPVS(above, sameArea), 1);
    // rfind with position 0 can match at the very start alone, so this checks that the text begins
    // with a brace.
    EXPECT_EQ(std::string(botimport.BSPEntityData()).rfind("{", 0), 0u);
    float mins[3], maxs[3], origin[3];
    vec3_t modelMins, modelMaxs;
    CM_GetModelBounds(CM_InlineModel(1), modelMins, modelMaxs);
    botimport.BSPModelMinsMaxsOrigin(1, zero, mins, maxs, origin);
    EXPECT_EQ(mins[1], modelMins[1]);
    EXPECT_EQ(maxs[2], modelMaxs[2]);
    EXPECT_EQ(origin[2], 64.0f);
    const float turned[3] = {0, 90, 0};
    botimport.BSPModelMinsMaxsOrigin(1, turned, mins, maxs, origin);
    EXPECT_EQ(mins[0], -maxs[0]) << "a turned model gets a cube around its origin";
    // The cube has to reach at least as far as the model's top, so that it still encloses the
    // model when turned.
    EXPECT_GE(maxs[0], modelMaxs[2]);
    const float left[3] = {-50, 0, 64}, right[3] = {50, 0, 64};
    // Traces against entity 65 alone, the door with model *1, along a line that crosses it from x
    // -50 to 50.
    botimport.EntityTrace(&trace, left, zero, zero, right, 65, -1);
    EXPECT_LT(trace.fraction, 1.0f);
    EXPECT_EQ(trace.ent, 65);
    EXPECT_GT(botimport.AvailableMemory(), 0);

    ASSERT_EQ(Trap(G_BOT_ALLOCATE_CLIENT), 0);
    // Capturing starts after the bot has joined, so the text holds what the two commands cause and
    // not the output of the connect.
    PrintCapture capture;
    botimport.BotClientCommand(0, "say hello");
    botimport.BotClientCommand(5, "say nobody");  // a free slot: nothing runs
    const std::string printed = capture.take();
    EXPECT_NE(printed.find("TGM export=6 client=0 command=say"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("client=5"), std::string::npos) << printed;
}

}  // namespace
