// The server-game and game-type module host: every trap family the server
// serves reaches its service, unknown numbers are drop errors, brush models
// with sub-maps, the entity-text reader, the game-type exchange and the
// module-facing checks (tables, files, memory handles).
#include "server/sv_local.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "fs/fs_local.h"
#include "core/str.h"
#include "core/zone.h"
#include "vm/vm.h"
#include "modules/test/test_game_exports.h"
#include "sys/sys.h"
#include "tests/support/console_capture.h"
#include "tests/support/forwarding_game.h"
#include "tests/support/server_root.h"
#include "tests/support/vm_assembler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

namespace {

// Fixture with a running map and its game module. The tests call the server's trap entry directly,
// in the way the module would, and look at the server state, the captured prints or the text of a
// drop error.
class GameHost : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        startMap();
        // A drop would shut the server down; these tests raise many on purpose.
        Cvar_SetForced("sv_running", "0");
    }
    // Floats cross the trap interface as their bits in an integer: 1.0f travels as 0x3F800000, not
    // as 1. F packs an argument and R unpacks a result.
    static intptr_t F(float value) { return DZ_FloatToArg(value); }
    static float R(intptr_t result) { return DZ_ArgToFloat(result); }
};

using T = intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
// Takes the trap number and eight arguments. Calls fill the unused ones with 0, which a trap
// expecting an address sees as null.
const T Trap = ServerTest_GameTrap;

// The numbers the server serves today; every other one is an unknown trap.
std::set<int> ServedTraps() {
    std::set<int> served;
    for (int n = 0; n <= 49; ++n) {
        served.insert(n);
    }
    // The bot glue and the bot library's slots.
    for (int n = 200; n <= 210; ++n) {
        served.insert(n);
    }
    for (int n = 300; n <= 318; ++n) {
        served.insert(n);
    }
    for (int n = 400; n <= 425; ++n) {
        served.insert(n);
    }
    for (int n = 500; n <= 599; ++n) {
        served.insert(n);  // 584 to 599: skeletal models
    }
    for (int n = 100; n <= 115; ++n) {
        // The gaps matter as much as the ranges: 111, 112 and 624 are left out, so the test below
        // demands the unknown-trap error for them.
        if (n != 111 && n != 112) {
            served.insert(n);
        }
    }
    served.insert(211);
    for (int n = 600; n <= 623; ++n) {
        served.insert(n);
    }
    for (int n = 625; n <= 637; ++n) {
        served.insert(n);  // 630 to 633: skeletal models
    }
    return served;
}

TEST_F(GameHost, EveryServedNumberReachesAServiceAndEveryOtherIsABadTrap) {
    const std::set<int> served = ServedTraps();
    // Starts below zero and runs past the last served number, so both ends of the dispatch are
    // covered.
    for (int n = -2; n <= 700; ++n) {
        if (n == G_GT_INIT) {
            continue;  // with no name it is the fatal module creation failure
        }
        // With all arguments zero many served traps may still drop, for example over a null
        // address. The test therefore asks just whether the error is the unknown-trap one, not
        // whether there was none.
        const std::string text = dropText([n] { Trap(n, 0, 0, 0, 0, 0, 0, 0, 0); });
        const std::string bad = "Bad game system trap: " + std::to_string(n);
        if (served.count(n)) {
            EXPECT_NE(text, bad) << "trap " << n << " is served";
        } else {
            EXPECT_EQ(text, bad) << "trap " << n;
        }
    }
}

TEST_F(GameHost, CommonTrapsReachTheirServices) {
    PrintCapture capture;
    Trap(G_PRINT, Arg("hello from the game\n"), 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(capture.take(), "hello from the game\n");
    // G_ERROR ends in a drop that carries the module's own text; dropText catches it and returns
    // that text.
    EXPECT_EQ(dropText([] { Trap(G_ERROR, Arg("game broke"), 0, 0, 0, 0, 0, 0, 0); }), "game broke");
    EXPECT_GE(Trap(G_MILLISECONDS, 0, 0, 0, 0, 0, 0, 0, 0), 0);

    // The module's own copy of a cvar. Registering fills it from the default, and after a change
    // G_CVAR_UPDATE brings it up to date.
    moduleCvar_t mirror{};
    Trap(G_CVAR_REGISTER, Arg(&mirror), Arg("tg_var"), Arg("7"), 0, 0, 0, 0, 0);
    EXPECT_EQ(mirror.integer, 7);
    Cvar_SetForced("tg_var", "9");
    Trap(G_CVAR_UPDATE, Arg(&mirror), 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(mirror.integer, 9);
    Trap(G_CVAR_SET, Arg("tg_set"), Arg("abc"), 0, 0, 0, 0, 0, 0);
    EXPECT_STREQ(Cvar_TextOf("tg_set"), "abc");
    EXPECT_EQ(Trap(G_CVAR_INTEGER_VALUE, Arg("tg_var"), 0, 0, 0, 0, 0, 0, 0), 9);
    // Three bytes hold two characters and the terminator, so "abc" is cut to "ab" and nothing is
    // written past the end.
    char small[3];
    Trap(G_CVAR_VARIABLE_STRING_BUFFER, Arg("tg_set"), Arg(small), sizeof small, 0, 0, 0, 0, 0);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(dropText([] { Trap(G_CVAR_SET, 0, Arg("x"), 0, 0, 0, 0, 0, 0); }),
              "SV_DispatchGameTrap: empty cvar name");

    // G_ARGC and G_ARGV read the words of the last line split here; index 0 is the command, so
    // index 1 is "two".
    Cmd_SplitLine("one two three");
    EXPECT_EQ(Trap(G_ARGC, 0, 0, 0, 0, 0, 0, 0, 0), 3);
    char word[8];
    Trap(G_ARGV, 1, Arg(word), sizeof word, 0, 0, 0, 0, 0);
    EXPECT_STREQ(word, "two");

    Trap(G_SEND_CONSOLE_COMMAND, 2, Arg("set tg_exec 5\n"), 0, 0, 0, 0, 0, 0);
    // Mode 2 puts the text at the end of the command buffer, so the cvar changes when the buffer
    // is run.
    Cbuf_RunCommands();
    EXPECT_EQ(Cvar_IntOf("tg_exec"), 5);
    EXPECT_EQ(dropText([] { Trap(G_SEND_CONSOLE_COMMAND, 7, Arg("quit\n"), 0, 0, 0, 0, 0, 0); }),
              "SV_DispatchGameTrap: bad command buffer mode 7");

    vec3_t mins, maxs, cmMins, cmMaxs;
    Trap(G_GET_WORLD_BOUNDS, Arg(mins), Arg(maxs), 0, 0, 0, 0, 0, 0);
    CM_WorldBounds(cmMins, cmMaxs);
    // Compared byte by byte: the trap must hand on the very floats of the collision model.
    EXPECT_EQ(memcmp(mins, cmMins, sizeof mins), 0);
    EXPECT_EQ(memcmp(maxs, cmMaxs, sizeof maxs), 0);

    comLocalTime_t now{};
    EXPECT_GT(Trap(G_REAL_TIME, Arg(&now), 0, 0, 0, 0, 0, 0, 0), 0);
    // The year counts from 1900 as in the C library's struct tm, so 100 stands for 2000.
    EXPECT_GE(now.year, 100);
    vec3_t snap = {1.4f, -1.6f, 7.0f};
    Trap(G_SNAPVECTOR, Arg(snap), 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(snap[0], 1.0f);
    // Rounds to the nearest whole number; cutting off the fraction would give -1.
    EXPECT_EQ(snap[1], -2.0f);
}

TEST_F(GameHost, FileTrapsWorkAndRefuseWhatAModuleMayNotWrite) {
    fileHandle_t f = 0;
    // Opening to write returns 0 and gives the handle through the pointer. Opening to read returns
    // the file's length, hence the 4 further down.
    EXPECT_EQ(Trap(G_FS_FOPEN_FILE, Arg("game/notes.txt"), Arg(&f), FS_WRITE, 0, 0, 0, 0, 0), 0);
    ASSERT_NE(f, 0);
    EXPECT_EQ(Trap(G_FS_WRITE, Arg("data"), 4, f, 0, 0, 0, 0, 0), 4);
    Trap(G_FS_FCLOSE_FILE, f, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Trap(G_FS_FOPEN_FILE, Arg("game/notes.txt"), Arg(&f), FS_READ, 0, 0, 0, 0, 0), 4);
    char read[5] = {};
    EXPECT_EQ(Trap(G_FS_READ, Arg(read), 4, f, 0, 0, 0, 0, 0), 4);
    EXPECT_STREQ(read, "data");
    Trap(G_FS_FCLOSE_FILE, f, 0, 0, 0, 0, 0, 0, 0);

    // Configuration files, bytecode modules, packs and native libraries are refused, as is a path
    // that leaves the game directory. The upper-case names show that the extension check ignores
    // case.
    const char *refused[] = {"autoexec.cfg", "game/x.CFG", "vm/dozive_game.dzvm", "evil.DZVM", "pak9.dzk",
                             "dozive_gamex86_64.so", "../escape.txt"};
    for (const char *name : refused) {
        // The check must hold for each mode that can create or change a file, not just for plain
        // writing.
        for (int mode : {FS_WRITE, FS_APPEND, FS_APPEND_SYNC, FS_WRITE_TEXT, FS_APPEND_TEXT}) {
            // A leftover value, so the test can tell that a refusal sets the handle to 0. A module
            // that ignores the result is then left with no usable handle.
            f = 99;
            PrintCapture quiet;
            EXPECT_EQ(Trap(G_FS_FOPEN_FILE, Arg(name), Arg(&f), mode, 0, 0, 0, 0, 0), -1) << name << " " << mode;
            EXPECT_EQ(f, 0) << name;
        }
    }
    char list[256];
    EXPECT_GE(Trap(G_FS_GETFILELIST, Arg("maps"), Arg(".bsp"), Arg(list), sizeof list, 0, 0, 0, 0), 2);
}

// The engine's own handles are out of a module's reach, a module holds only
// its share of the table, and its files close when it is released.
TEST_F(GameHost, AModuleReachesOnlyItsOwnFilesAndAShareOfTheTable) {
    // Opened by the engine itself and not through a trap, so it does not belong to the module
    // although the number is a valid one.
    const fileHandle_t engine = FS_FOpenFileWrite("engine.log");
    ASSERT_NE(engine, 0);
    // The write is refused with 0 bytes. The contents read at the end confirm it: had HELLO gone
    // in, the file would be 7 bytes long and not 2.
    EXPECT_EQ(Trap(G_FS_WRITE, Arg("HELLO"), 5, engine, 0, 0, 0, 0, 0), 0);
    Trap(G_FS_FCLOSE_FILE, engine, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(FS_Write("ok", 2, engine), 2) << "the module's close left the engine's file open";

    std::vector<fileHandle_t> own;
    // Asks for more files than the whole table has slots, so the module's share must stop it
    // first.
    for (int i = 0; i < MAX_FILE_HANDLES + 6; ++i) {
        fileHandle_t f = 0;
        PrintCapture quiet;
        const std::string name = "game/many" + std::to_string(i) + ".txt";
        const intptr_t result = Trap(G_FS_FOPEN_FILE, Arg(name.c_str()), Arg(&f), FS_WRITE, 0, 0, 0, 0, 0);
        // Result and handle must agree: 0 comes with a handle, and -1 with a handle of 0.
        EXPECT_EQ(result, f ? 0 : -1);
        if (f) {
            own.push_back(f);
        }
    }
    EXPECT_EQ(own.size(), size_t(FS_MODULE_FILE_HANDLES));
    // The point of the share: a module that opens all it can still leaves slots for the engine.
    const fileHandle_t more = FS_FOpenFileWrite("engine2.log");
    EXPECT_NE(more, 0) << "the engine still opens files";
    FS_CloseFile(more);

    // The module closed none of these files, so the release has to do it.
    SV_ShutdownGameModule();
    for (fileHandle_t f : own) {
        EXPECT_EQ(fs_handles[f].file, nullptr) << "the released module's file " << f << " is closed";
    }
    // Closed before reading, so that buffered bytes reach the file.
    FS_CloseFile(engine);
    char *text = nullptr;
    // Returns the length and hands out a buffer that the caller gives back with FS_FreeFile. The
    // assertion keeps the text from being read if the file is missing.
    ASSERT_EQ(FS_ReadFile("engine.log", reinterpret_cast<void **>(&text)), 2);
    EXPECT_STREQ(text, "ok");
    FS_FreeFile(text);
}

TEST_F(GameHost, ServerTrapsReachClientsConfigstringsAndUserinfo) {
    Cvar_SetForced("sv_running", "1");
    serverClient_t *primed = client(1, CS_PRIMED, NA_IP, "primed");
    serverClient_t *connected = client(2, CS_CONNECTED, NA_IP, "connected");
    // Off again as in SetUp, because the traps below raise drop errors.
    Cvar_SetForced("sv_running", "0");

    Trap(G_SEND_SERVER_COMMAND, -1, Arg("print \"all\""), 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(primed->reliableSequence, 1);
    EXPECT_EQ(connected->reliableSequence, 0) << "-1 reaches clients primed or above";
    Trap(G_SEND_SERVER_COMMAND, 2, Arg("one"), 0, 0, 0, 0, 0, 0);
    // The sequence is raised before the command is stored, so a client's first command lies in
    // slot 1 and not in slot 0.
    EXPECT_STREQ(connected->reliableCommands[1], "one");
    Trap(G_SEND_SERVER_COMMAND, 64, Arg("nobody"), 0, 0, 0, 0, 0, 0);
    Trap(G_SEND_SERVER_COMMAND, 8, Arg("nobody"), 0, 0, 0, 0, 0, 0);
    // Client numbers 64 and 8 lie outside the eight slots. They are ignored without a drop, and
    // they do not turn into a broadcast.
    EXPECT_EQ(primed->reliableSequence, 1);

    Trap(G_SET_CONFIGSTRING, 700, Arg("from the game"), 0, 0, 0, 0, 0, 0);
    char buffer[64];
    Trap(G_GET_CONFIGSTRING, 700, Arg(buffer), sizeof buffer, 0, 0, 0, 0, 0);
    EXPECT_STREQ(buffer, "from the game");
    Trap(G_SET_USERINFO, 2, Arg("\\name\\Carol"), 0, 0, 0, 0, 0, 0);
    Trap(G_GET_USERINFO, 2, Arg(buffer), sizeof buffer, 0, 0, 0, 0, 0);
    EXPECT_STREQ(buffer, "\\name\\Carol");
    // Setting the userinfo also refreshes the name the server keeps for the client, so the two
    // cannot disagree.
    EXPECT_STREQ(connected->name, "Carol");
    Trap(G_GET_SERVERINFO, Arg(buffer), sizeof buffer, 0, 0, 0, 0, 0, 0);
    EXPECT_NE(std::string(buffer).find("\\"), std::string::npos);
    // A buffer of size 0 has no room even for the terminator, so it is a drop error and not an
    // empty result.
    EXPECT_EQ(dropText([&] { Trap(G_GET_SERVERINFO, Arg(buffer), 0, 0, 0, 0, 0, 0, 0); }),
              "SV_GetServerinfo: bufferSize == 0");
    EXPECT_EQ(dropText([&] { Trap(G_GET_CONFIGSTRING, 1, Arg(buffer), 0, 0, 0, 0, 0, 0); }),
              "SV_GetConfigstring: bufferSize == 0");

    userCommand_t cmd{};
    cmd.cmdTime = 1234;
    cmd.moveForward = 127;
    // Stores the command as the client's last one, which G_GET_USERCMD then hands back.
    Trap(G_BOT_USER_COMMAND, 1, Arg(&cmd), 0, 0, 0, 0, 0, 0);
    userCommand_t back{};
    Trap(G_GET_USERCMD, 1, Arg(&back), 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(back.cmdTime, 1234);
    EXPECT_EQ(back.moveForward, 127);
    // Slots run from 0 to 7, so 8 is the first number past the end.
    EXPECT_EQ(dropText([&] { Trap(G_GET_USERCMD, 8, Arg(&back), 0, 0, 0, 0, 0, 0); }),
              "SV_GetUsercmd: bad clientNum:8");

    Trap(G_DROP_CLIENT, 2, Arg("go away"), 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(connected->state, CS_ZOMBIE);
    // The reason is sent to the client in quotes as its last reliable command, and the slot stays
    // a zombie for now instead of being free at once.
    EXPECT_STREQ(connected->reliableCommands[connected->reliableSequence & 127], "disconnect \"go away\"");
    Trap(G_DROP_CLIENT, 5, Arg("empty slot"), 0, 0, 0, 0, 0, 0);
    // Dropping an empty slot must not turn it into a zombie, and the number 99 below is ignored
    // instead of reaching past the array.
    EXPECT_EQ(svs.clients[5].state, CS_FREE);
    Trap(G_DROP_CLIENT, 99, Arg("no slot"), 0, 0, 0, 0, 0, 0);
}

TEST_F(GameHost, WorldTrapsReachTheCollisionModelAndTheSectors) {
    const vec3_t inside = {-128, 0, 64};
    const vec3_t up = {-128, 0, 1000};
    collisionTrace_t trace{};
    // Null mins and maxs make this a trace of a single point. It goes up from z 64 and meets the
    // ceiling at 256; the tolerance covers the small gap a trace keeps from the surface.
    Trap(G_TRACE, Arg(&trace), Arg(inside), 0, 0, Arg(up), ENTITYNUM_NONE, CONTENTS_SOLID, 0);
    EXPECT_LT(trace.fraction, 1.0f);
    EXPECT_NEAR(trace.endPos[2], 256.0f, 0.2f);
    EXPECT_EQ(trace.entityNum, ENTITYNUM_WORLD);
    const vec3_t capMins = {-10, -10, -10}, capMaxs = {10, 10, 10};
    Trap(G_TRACECAPSULE, Arg(&trace), Arg(inside), Arg(capMins), Arg(capMaxs), Arg(up), ENTITYNUM_NONE,
         CONTENTS_SOLID, 0);
    // The capsule reaches 10 above its center, so the center stops at 256 - 10 = 246.
    EXPECT_NEAR(trace.endPos[2], 246.0f, 0.5f);

    const vec3_t inFloor = {0, 0, -8};
    // CONTENTS_SOLID is bit 1, so the masked result can be compared with 1.
    EXPECT_EQ(Trap(G_POINT_CONTENTS, Arg(inFloor), ENTITYNUM_NONE, 0, 0, 0, 0, 0, 0) & CONTENTS_SOLID, 1);
    EXPECT_EQ(Trap(G_POINT_CONTENTS, Arg(inside), ENTITYNUM_NONE, 0, 0, 0, 0, 0, 0), 0);

    const vec3_t left = {-128, 0, 64}, right = {128, 0, 64};
    // The two points lie in different areas, so the answer depends on whether the areas are linked
    // at that moment. The variant that ignores portals says 1 in either case.
    EXPECT_EQ(Trap(G_IN_PVS, Arg(left), Arg(right), 0, 0, 0, 0, 0, 0), CM_AreasLinked(0, 1));
    const vec3_t nearLeft = {-100, 20, 64};
    EXPECT_EQ(Trap(G_IN_PVS, Arg(left), Arg(nearLeft), 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(Trap(G_IN_PVS_IGNORE_PORTALS, Arg(left), Arg(right), 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(Trap(G_AREAS_CONNECTED, 0, 0, 0, 0, 0, 0, 0, 0), CM_AreasLinked(0, 0));

    // The item at (100 50 24): found in a box, touched by a contact test.
    const vec3_t boxMins = {90, 40, 10}, boxMaxs = {110, 60, 30};
    int32_t list[8] = {};
    EXPECT_EQ(Trap(G_ENTITIES_IN_BOX, Arg(boxMins), Arg(boxMaxs), Arg(list), 8, 0, 0, 0, 0), 1);
    EXPECT_EQ(list[0], 66);
    sharedGameEntity_t *item = SV_GentityNum(66);
    const vec3_t touchMins = {95, 45, 20}, touchMaxs = {96, 46, 21};
    EXPECT_EQ(Trap(G_ENTITY_CONTACT, Arg(touchMins), Arg(touchMaxs), Arg(item), 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(Trap(G_ENTITY_CONTACTCAPSULE, Arg(boxMins), Arg(touchMins), Arg(item), 0, 0, 0, 0, 0), 0);
    Trap(G_UNLINKENTITY, Arg(item), 0, 0, 0, 0, 0, 0, 0);
    // Unlinking takes the entity out of the sectors the box query walks, so the same query finds
    // nothing until it is linked again.
    EXPECT_EQ(item->linked, 0);
    EXPECT_EQ(Trap(G_ENTITIES_IN_BOX, Arg(boxMins), Arg(boxMaxs), Arg(list), 8, 0, 0, 0, 0), 0);
    Trap(G_LINKENTITY, Arg(item), 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(item->linked, 1);
    EXPECT_EQ(Trap(G_ENTITIES_IN_BOX, Arg(boxMins), Arg(boxMaxs), Arg(list), 0, 0, 0, 0, 0), 0) << "maximum 0";

    // An entity record outside the module's table is not a server entity.
    sharedGameEntity_t stray{};
    EXPECT_EQ(dropText([&] { Trap(G_LINKENTITY, Arg(&stray), 0, 0, 0, 0, 0, 0, 0); }),
              "SV_SvEntityForGentity: bad gEnt");
    stray.s.entityNumber = 5000;
    EXPECT_EQ(dropText([&] { Trap(G_ADJUST_AREA_PORTAL_STATE, Arg(&stray), 1, 0, 0, 0, 0, 0, 0); }),
              "SV_SvEntityForGentity: bad gEnt");
    EXPECT_EQ(dropText([] { Trap(G_TRACE, 0, 0, 0, 0, 0, 0, 0, 0); }), "SV_DispatchGameTrap: null address");
    // The array is aligned to 8, so raw + 1 is certain to be misaligned. The spare 8 bytes keep a
    // whole trace result inside the array even from there.
    alignas(8) char raw[sizeof(collisionTrace_t) + 8];
    // rfind with position 0 tests just the start of the message; what follows it is not compared.
    EXPECT_EQ(dropText([&] { Trap(G_TRACE, Arg(raw + 1), Arg(inside), 0, 0, Arg(up), ENTITYNUM_NONE, 1, 0); })
                  .rfind("SV_DispatchGameTrap: misaligned address", 0),
              0u);
}

TEST_F(GameHost, MathAndMemoryTrapsCarryFloatsAsBits) {
    EXPECT_FLOAT_EQ(R(Trap(G_SIN, F(1.0f), 0, 0, 0, 0, 0, 0, 0)), sinf(1.0f));
    EXPECT_FLOAT_EQ(R(Trap(G_COS, F(1.0f), 0, 0, 0, 0, 0, 0, 0)), cosf(1.0f));
    EXPECT_FLOAT_EQ(R(Trap(G_ATAN2, F(1.0f), F(-1.0f), 0, 0, 0, 0, 0, 0)), atan2f(1.0f, -1.0f));
    EXPECT_FLOAT_EQ(R(Trap(G_SQRT, F(2.0f), 0, 0, 0, 0, 0, 0, 0)), sqrtf(2.0f));
    // Negative values tell floor and ceil apart from cutting off the fraction, which would give -1
    // for both.
    EXPECT_FLOAT_EQ(R(Trap(G_FLOOR, F(-1.5f), 0, 0, 0, 0, 0, 0, 0)), -2.0f);
    EXPECT_FLOAT_EQ(R(Trap(G_CEIL, F(-1.5f), 0, 0, 0, 0, 0, 0, 0)), -1.0f);
    EXPECT_NEAR(R(Trap(G_ACOS, F(0.5f), 0, 0, 0, 0, 0, 0, 0)), acosf(0.5f), 1e-3f);
    EXPECT_NEAR(R(Trap(G_ASIN, F(0.5f), 0, 0, 0, 0, 0, 0, 0)), asinf(0.5f), 1e-3f);

    char bytes[8] = "abcdefg";
    Trap(G_MEMSET, Arg(bytes), 'z', 3, 0, 0, 0, 0, 0);
    EXPECT_STREQ(bytes, "zzzdefg");
    // Copies two bytes and adds no terminator, so the g behind them stays.
    Trap(G_MEMCPY, Arg(bytes + 4), Arg("XY"), 2, 0, 0, 0, 0, 0);
    EXPECT_STREQ(bytes, "zzzdXYg");
    // Filled with q so that the zeros written after "ab" can be told from bytes that were never
    // touched.
    char padded[6] = {'q', 'q', 'q', 'q', 'q', 'q'};
    EXPECT_EQ(Trap(G_STRNCPY, Arg(padded), Arg("ab"), 6, 0, 0, 0, 0, 0), Arg(padded));
    EXPECT_EQ(memcmp(padded, "ab\0\0\0\0", 6), 0) << "the rest of n is zeros";
    // Overlapping ranges of module memory are moved, not smeared.
    char overlap[8] = "abcdef";
    Trap(G_MEMCPY, Arg(overlap + 1), Arg(overlap), 4, 0, 0, 0, 0, 0);
    // Four bytes move up by one place. A plain forward copy would read bytes it had already
    // overwritten and give "aaaaaf".
    EXPECT_STREQ(overlap, "aabcdf");
    char shift[8] = "abcdef";
    Trap(G_STRNCPY, Arg(shift), Arg(shift + 2), 6, 0, 0, 0, 0, 0);
    EXPECT_EQ(memcmp(shift, "cdef\0\0", 6), 0);

    const vec3_t angles = {0, 90, 0};
    vec3_t forward;
    // The right and up vectors are passed as null, which means they are not wanted. A yaw of 90
    // degrees turns forward to the y axis.
    Trap(G_ANGLEVECTORS, Arg(angles), Arg(forward), 0, 0, 0, 0, 0, 0);
    EXPECT_NEAR(forward[1], 1.0f, 1e-5f);
    const vec3_t along = {0, 0, 1};
    vec3_t perpendicular;
    Trap(G_PERPENDICULARVECTOR, Arg(perpendicular), Arg(along), 0, 0, 0, 0, 0, 0);
    EXPECT_NEAR(perpendicular[2], 0.0f, 1e-5f);
    const vec3_t identity[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const vec3_t m[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    vec3_t product[3];
    Trap(G_MATRIXMULTIPLY, Arg(m), Arg(identity), Arg(product), 0, 0, 0, 0, 0);
    // Multiplying by the identity gives small whole numbers, which floats hold exactly, so a byte
    // comparison is enough.
    EXPECT_EQ(memcmp(product, m, sizeof m), 0);

    const intptr_t block = Trap(G_VM_LOCALALLOC, 64, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_NE(block, 0);
    const intptr_t text = Trap(G_VM_LOCALSTRINGALLOC, Arg("kept"), 0, 0, 0, 0, 0, 0, 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(text), "kept");
    EXPECT_EQ(Trap(G_TEXT_PARSER_FIRST + 4, 12345, 0, 0, 0, 0, 0, 0, 0), 0) << "an unknown parser handle is null";
}

TEST_F(GameHost, MemoryBlocksAreHandlesAndOnlyTheirOwnAreFreed) {
    const intptr_t a = Trap(G_BOT_GAME_ALLOC, 100, 0, 0, 0, 0, 0, 0, 0);
    const intptr_t b = Trap(G_BOT_GAME_ALLOC, 100, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_GT(a, 0);
    EXPECT_LT(a, 1 << 16) << "a handle, not an address";
    EXPECT_NE(a, b);
    // Zero and negative sizes give the null handle and no block.
    EXPECT_EQ(Trap(G_BOT_GAME_ALLOC, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Trap(G_BOT_GAME_ALLOC, -5, 0, 0, 0, 0, 0, 0, 0), 0);
    // Counted while both blocks are held, so a wrong free in the loop below would show as a
    // smaller number.
    const int32_t before = Z_TagBytes(TAG_BOTGAME);
    // Zero, a negative number, a handle never given out and a real address: each must be ignored.
    for (intptr_t bogus : {intptr_t(0), intptr_t(-1), intptr_t(99999), Arg(&before)}) {
        Trap(G_BOT_GAME_FREE, bogus, 0, 0, 0, 0, 0, 0, 0);
    }
    EXPECT_EQ(Z_TagBytes(TAG_BOTGAME), before) << "nothing that trap 42 did not give is freed";
    Trap(G_BOT_GAME_FREE, a, 0, 0, 0, 0, 0, 0, 0);
    Trap(G_BOT_GAME_FREE, a, 0, 0, 0, 0, 0, 0, 0);  // twice: the second does nothing
    EXPECT_LT(Z_TagBytes(TAG_BOTGAME), before);
    // Slots are taken up again after a free, so a stale handle can come to mean a new block; the
    // module has to forget a handle once it has freed it.
    EXPECT_EQ(Trap(G_BOT_GAME_ALLOC, 8, 0, 0, 0, 0, 0, 0, 0), a) << "the freed handle is used again";
    // Blocks together stay below a cap, so a module cannot take all memory.
    int granted = 0;
    for (int i = 0; i < 8; ++i) {
        granted += Trap(G_BOT_GAME_ALLOC, 16 * 1024 * 1024, 0, 0, 0, 0, 0, 0, 0) != 0;
    }
    // Three blocks make 48 MB. A fourth would bring the total, with the two small blocks still
    // held, past 64 MB. It is refused with 0, not with an error.
    EXPECT_EQ(granted, 3);
    // Frees what the module still holds and brings the tag's total back to zero.
    SV_BotGameFreeAll();
    EXPECT_EQ(Z_TagBytes(TAG_BOTGAME), 0);
}

TEST_F(GameHost, GameDataTablesAreCheckedAgainstTheServersLimits) {
    // The tables the running module already uses. The accepted call at the end therefore points
    // the server at valid memory again.
    const intptr_t entities = VM_Call(gvm, TGM_ENTITY, 0);
    const intptr_t clients = Arg(SV_GameClientNum(0));
    // 1025 is one more than the largest accepted count. 100 and 4 are too small for the records,
    // and 322 is large enough but not a multiple of 4.
    const struct {
        intptr_t count, entitySize, clientSize;
        const char *text;
    } cases[] = {
        {1025, 320, 868, "SV_LocateGameData: bad entity count 1025"},
        {-1, 320, 868, "SV_LocateGameData: bad entity count -1"},
        {10, 100, 868, "SV_LocateGameData: bad entity size 100"},
        {10, 322, 868, "SV_LocateGameData: bad entity size 322"},
        {10, 320, 4, "SV_LocateGameData: bad client size 4"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dropText([&] { Trap(G_LOCATE_GAME_DATA, entities, c.count, c.entitySize, clients, c.clientSize, 0, 0, 0); }),
                  c.text);
    }
    EXPECT_EQ(sv.numEntities, 69) << "a refused table leaves the old one";
    Trap(G_LOCATE_GAME_DATA, entities, 1024, 320, clients, 868, 0, 0, 0);
    EXPECT_EQ(sv.numEntities, 1024);
}

TEST_F(GameHost, BrushModelsBindInlineModelsWithTheSubMapOffset) {
    sharedGameEntity_t *ent = SV_GentityNum(70);
    vec3_t mins, maxs;
    // Reads the bounds straight from the collision model, so the entity's fields can be compared
    // with their source.
    auto boundsOf = [&](int32_t index) { CM_GetModelBounds(CM_InlineModel(index), mins, maxs); };
    Trap(G_SET_BRUSH_MODEL, Arg(ent), Arg("*1"), 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(ent->s.modelindex, 1);
    EXPECT_EQ(ent->bmodel, 1);
    // All bits set: the entity counts for any contents mask, and the brushes inside decide on the
    // real contents.
    EXPECT_EQ(ent->contents, -1);
    boundsOf(1);
    EXPECT_EQ(ent->mins[0], mins[0]);
    EXPECT_EQ(ent->maxs[2], maxs[2]);
    // The collision model widens the bounds of an inline model by one unit on each side, hence the
    // tolerance of 1.01.
    EXPECT_NEAR(ent->maxs[2], 128.0f, 1.01f);

    // Cleared so that no value of the first model can pass for a result of the next call.
    memset(ent, 0, sizeof *ent);
    Trap(G_SET_BRUSH_MODEL, Arg(ent), Arg("#subroom"), 0, 0, 0, 0, 0, 0);
    const int32_t subHandle = ent->s.modelindex;
    // One index space serves both maps. The main map's models come first, so the sub-map's first
    // handle equals their count.
    EXPECT_EQ(subHandle, CM_WorldModelCount()) << "the sub-map's models follow the main map's";
    EXPECT_EQ(CM_SubBSPForHandle(subHandle), 0);
    boundsOf(subHandle);
    EXPECT_EQ(ent->mins[0], mins[0]);
    EXPECT_NEAR(ent->mins[0], -64.0f, 1.01f);

    const char *mainText = sv.entityParsePoint;
    Trap(G_SET_ACTIVE_SUBBSP, subHandle, 0, 0, 0, 0, 0, 0, 0);
    // The sub-map is selected by one of its model handles, and the server works out its index, 0
    // for the first one loaded.
    EXPECT_EQ(sv.subBSPIndex, 0);
    Trap(G_SET_BRUSH_MODEL, Arg(ent), Arg("*2"), 0, 0, 0, 0, 0, 0);
    // While a sub-map is active, "*2" counts from that sub-map's first model; with the main map
    // active it would be model 2.
    EXPECT_EQ(ent->s.modelindex, subHandle + 2);
    boundsOf(subHandle + 2);
    EXPECT_EQ(ent->mins[0], mins[0]) << "bounds of the sub-map's second model";
    EXPECT_NEAR(ent->maxs[0], 16.0f, 1.01f);

    // The sub-map's entity text, then back to the main map's.
    char token[64];
    // Comes from the sub-map's text, since that map is active. The main map's position must stay
    // where it was, which is checked further down.
    EXPECT_EQ(Trap(G_GET_ENTITY_TOKEN, Arg(token), sizeof token, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_STREQ(token, "{");
    const char *subPosition = sv.subBSPEntityParsePoint;
    Trap(G_SET_ACTIVE_SUBBSP, 0, 0, 0, 0, 0, 0, 0, 0);  // a main-map handle
    EXPECT_EQ(sv.subBSPIndex, -1);
    EXPECT_EQ(sv.subBSPEntityParsePoint, subPosition) << "the sub-map's text is left alone";
    Trap(G_SET_BRUSH_MODEL, Arg(ent), Arg("*1"), 0, 0, 0, 0, 0, 0);
    // The same kind of name now means the main map's model again.
    EXPECT_EQ(ent->s.modelindex, 1);
    Trap(G_SET_ACTIVE_SUBBSP, -1, 0, 0, 0, 0, 0, 0, 0);
    // Main map and sub-map keep separate read positions, so a module can read the sub-map's
    // entities and then go on with the main text.
    EXPECT_EQ(sv.entityParsePoint, mainText);

    EXPECT_EQ(dropText([&] { Trap(G_SET_BRUSH_MODEL, Arg(ent), 0, 0, 0, 0, 0, 0, 0); }), "SV_SetBrushModel: NULL");
    EXPECT_EQ(dropText([&] { Trap(G_SET_BRUSH_MODEL, Arg(ent), Arg("models/box.md3"), 0, 0, 0, 0, 0, 0); }),
              "SV_SetBrushModel: models/box.md3 isn't a brush model");
    // No such inline model exists. The test asks for a drop error without fixing its text.
    EXPECT_NE(dropText([&] { Trap(G_SET_BRUSH_MODEL, Arg(ent), Arg("*99"), 0, 0, 0, 0, 0, 0); }), "");
    EXPECT_EQ(SV_ClipHandleForEntity(SV_GentityNum(65)), CM_InlineModel(1));
    sharedGameEntity_t capsule{};
    capsule.svFlags = SVF_CAPSULE;
    // An entity without a brush model is clipped as a temporary shape made from its bounds; the
    // flag chooses between capsule and box.
    EXPECT_EQ(SV_ClipHandleForEntity(&capsule), CM_CAPSULE_HANDLE);
    capsule.svFlags = 0;
    EXPECT_EQ(SV_ClipHandleForEntity(&capsule), CM_BOX_HANDLE);
}

TEST_F(GameHost, EntityTokensEndWithTheLastOneAndThenZero) {
    const char *text = "{ \"a\" \"b\" }";
    sv.entityParsePoint = text;
    // Selects the main map's text, where the test string has just been put.
    sv.subBSPIndex = -1;
    char token[16];
    std::string seen;
    int32_t more = 1;
    int32_t steps = 0;
    // The step limit ends the test should the reader never return 0.
    while (more && steps < 10) {
        more = int32_t(Trap(G_GET_ENTITY_TOKEN, Arg(token), sizeof token, 0, 0, 0, 0, 0, 0));
        // Records each token with its result, + for 1 and - for 0. The final lone - is the fifth
        // call, which finds no token and returns 0.
        seen += std::string(token) + (more ? "+" : "-");
        ++steps;
    }
    EXPECT_EQ(seen, "{+a+b+}+-") << "1 for the last token, 0 once the text is used up";
    sv.entityParsePoint = "averyveryverylongtoken";
    char tiny[5];
    Trap(G_GET_ENTITY_TOKEN, Arg(tiny), sizeof tiny, 0, 0, 0, 0, 0, 0);
    // Five bytes hold four characters and the terminator; the rest of the token is cut off.
    EXPECT_STREQ(tiny, "aver");
}

TEST_F(GameHost, RestartRunsTheShutdownAndInitExportsWithTheRestartFlag) {
    PrintCapture capture;
    SV_RestartGameModule();
    const std::string text = capture.take();
    // The module prints one line per export, so the positions in the text give the order of the
    // calls: the renderer stop first, then the shutdown, then the init.
    const size_t stop = text.find("TGM export=10\n");
    const size_t down = text.find("TGM export=1 restart=1\n");
    const size_t init = text.find("restart=1\n", down + 1);
    ASSERT_NE(stop, std::string::npos) << text;
    EXPECT_LT(stop, down);
    ASSERT_NE(init, std::string::npos) << text;
    EXPECT_NE(text.find("TGM export=0 time=", down), std::string::npos) << text;
    EXPECT_NE(gvm, nullptr);
    EXPECT_EQ(sv.numEntities, 69) << "the restarted game spawned the map again";
}

// [SECTION] game type

class Gametype : public ServerTest {};

TEST_F(Gametype, StartsFromTheGameAndTalksThroughTheExchangeBlocks) {
    // Both cvars must be set before the map starts, because the game picks its game type and makes
    // its first calls during startMap.
    Cvar_SetForced("tm_gametype", "test");
    Cvar_SetForced("tgt_namesize", "16");
    startMap();
    ASSERT_NE(gtvm, nullptr) << startPrint;
    EXPECT_NE(startPrint.find("----------------- Gametype Initialization -----------------\n"), std::string::npos);
    EXPECT_NE(startPrint.find("TGT export=0 time=0"), std::string::npos) << startPrint;
    // Trap 118 with a buffer of 16: 15 characters and the terminator.
    EXPECT_NE(startPrint.find("TGT name=NameOfClientNum length=15"), std::string::npos) << startPrint;
    EXPECT_NE(startPrint.find("TGM export=14 sub=2 a=3"), std::string::npos);

    // Asks the game-type module to issue trap n itself. The call goes from the test into the
    // module, from there to the server's handler and, for some numbers, on to the game; the result
    // comes back the same way.
    auto gt = [](intptr_t n, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0) {
        return VM_Call(gtvm, TGM_SYSCALL, n, a1, a2, a3);
    };
    EXPECT_EQ(gt(124, 1, 2), -1);
    EXPECT_EQ(gt(50), -1);
    EXPECT_EQ(gt(131), -1);
    // The 7 equals the number of characters in "seven c", so the whole text arrived, not just its
    // address.
    EXPECT_EQ(gt(119, Arg("seven c")), 7) << "the text reaches the game through the first block";
    float first[3] = {}, second[3] = {};
    // The game fills both vectors, and they are copied back although the result is -1. The id 5
    // returns negated in second[0].
    EXPECT_EQ(gt(130, 5, Arg(first), Arg(second)), -1);
    EXPECT_EQ(first[2], 7.0f);
    EXPECT_EQ(second[0], -5.0f);
    char name[4];
    gt(118, 2, Arg(name), sizeof name);
    // A buffer of 4 holds three characters and the terminator.
    EXPECT_STREQ(name, "Nam");
    EXPECT_EQ(gt(G_CVAR_INTEGER_VALUE, Arg("tgt_namesize")), 16) << "common traps 0..7 work for the game type";

    // The game's traps 635..637 reach the game-type exports.
    PrintCapture capture;
    Trap(G_GT_EVENT, 42, 0, 0, 0, 0, 0, 0, 0);
    Trap(G_GT_RUN_FRAME, 43, 0, 0, 0, 0, 0, 0, 0);
    // Each call must reach its own export with its argument, in the order they were made.
    EXPECT_EQ(capture.take(), "TGT export=2 arg=42\nTGT export=1 arg=43\n");
    // 1 + 2 + 3 + 4 + 5 + 6 + 7 = 28: a lost or doubled argument would change the sum.
    EXPECT_EQ(Trap(G_GT_COMMAND, 1, 2, 3, 4, 5, 6, 7, 0), 28);

    Cvar_SetForced("tm_gametype", "");
    startMap();  // the game type goes with the game
    EXPECT_EQ(gtvm, nullptr);
}

}  // namespace

namespace {

// The forwarding game's data: a null word, a text and a buffer.
const char *const forwardingData = R"(
.data
null: .word 0   ; address 0 is a module's null
text: .string "through module memory"
buffer: .space 32
)";

// Runs a game module in the interpreter instead of a native library. Its addresses are offsets
// into its own memory, so the server has to translate and check them before use. Export 100 of
// this module passes its arguments on as a trap.
class BytecodeGame : public ServerTest {
protected:
    // The forwarding game as an interpreted bytecode module.
    vm_t *loadForwardingGame() {
        // Written under the server root, where VM_Create looks for it by name. Each test removes
        // the file when it is done, so later tests do not load this module in place of the normal
        // one.
        root->write("base/vm/dozive_game.dzvm", VM_Assemble(ForwardingGameSource(forwardingData)));
        PrintCapture quiet;
        return VM_Create("dozive_game", SV_DispatchGameTrap, VM_LOAD_INTERPRETED, "vm_game_hunk");
    }
};

TEST_F(BytecodeGame, ModuleAddressesAreTranslatedWithTheirLengths) {
    vm_t *vm = loadForwardingGame();
    ASSERT_NE(vm, nullptr);
    // Confirms that no native library was loaded; with one, the addresses below would not be
    // translated at all.
    ASSERT_EQ(vm->dllHandle, nullptr);
    // Data addresses: the text after the null word, the buffer after its 22 bytes.
    const intptr_t text = 4, buffer = 26;
    svs.clients = nullptr;
    VM_Call(vm, 100, G_SET_CONFIGSTRING, 700, text);
    EXPECT_STREQ(sv.configstrings[700], "through module memory");
    VM_Call(vm, 100, G_GET_CONFIGSTRING, 700, buffer, 8);
    // The size of 8 holds "through" and the terminator. The result is read from the module's
    // memory at the translated address.
    EXPECT_STREQ(reinterpret_cast<const char *>(vm->dataBase + buffer), "through");

    // Lengths that leave the module's memory are drop errors, not writes.
    const intptr_t nearEnd = intptr_t(vm->dataMask) + 1 - 4;
    EXPECT_NE(dropText([&] { VM_Call(vm, 100, G_GET_CONFIGSTRING, 700, nearEnd, 16); }).find("leave the memory"),
              std::string::npos);
    EXPECT_NE(dropText([&] { VM_Call(vm, 100, G_TRACE, nearEnd, text, 0, 0); }).find("leave the memory"),
              std::string::npos);
    // In 32-bit signed arithmetic 26 + 0x7fffffff would wrap to a negative end and seem to fit, so
    // the length check has to withstand such sums.
    EXPECT_NE(dropText([&] { VM_Call(vm, 100, G_MEMSET, buffer, 0, 0x7fffffff, 0); }).find("leave the memory"),
              std::string::npos);
    EXPECT_EQ(dropText([&] { VM_Call(vm, 100, 9999, 0, 0, 0, 0); }), "Bad game system trap: 9999");
    PrintCapture quiet;
    VM_Release(vm);
    // No map was started, so the configstrings set above are freed by hand.
    SV_FreeConfigstrings();
    std::filesystem::remove(root->file("base/vm/dozive_game.dzvm"));
}

// The tables a bytecode game hands over must hold, inside its memory, every
// entity the server touches: the stated count, and one per client slot.
TEST_F(BytecodeGame, GameDataTablesLieInModuleMemoryForEveryClientSlot) {
    startMap();
    Cvar_SetForced("sv_running", "0");  // the drops below must not shut the server down
    {
        PrintCapture quiet;
        // The map's own game module goes first, so that the bytecode module can take its place as
        // the caller of the traps.
        SV_ShutdownGameModule();
    }
    vm_t *vm = loadForwardingGame();
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(vm->dllHandle, nullptr);
    // The cases below are worked out for eight client slots.
    ASSERT_EQ(svs.clientCount, 8);
    const intptr_t entitySize = intptr_t(sizeof(sharedGameEntity_t));
    const intptr_t clientSize = intptr_t(sizeof(netPlayerState_t));
    const intptr_t end = intptr_t(vm->dataMask) + 1;
    const intptr_t clients = 0x10000;
    // The table must hold the stated count or one entity per slot, whichever is more. With 8 * 320
    // = 2560 bytes before the end, a count of 1 needs all 2560 and fits, while a count of 9 needs
    // 2880 and does not.
    const struct {
        intptr_t entities, count;
        bool refused;
    } cases[] = {
        {end - entitySize, 1, true},       // one entity fits, slots 1 to 7 would not
        {end - 8 * entitySize, 1, false},  // room for every slot
        {end - 8 * entitySize, 9, true},   // the stated count does not fit
        {0x20000, 64, false},
    };
    for (const auto &c : cases) {
        // An accepted table raises no drop and gives an empty text.
        const std::string error =
            dropText([&] { VM_Call(vm, 100, G_LOCATE_GAME_DATA, c.entities, c.count, entitySize, clients, clientSize); });
        EXPECT_EQ(!error.empty(), c.refused) << c.entities << " " << c.count << ": " << error;
        if (!c.refused) {
            // The stated count is stored as it is, 1 for the second case; the eight slots matter
            // for the size check alone.
            EXPECT_EQ(sv.numEntities, c.count);
        }
    }
    // The client table too holds all eight slots.
    EXPECT_NE(dropText([&] { VM_Call(vm, 100, G_LOCATE_GAME_DATA, 0x20000, 64, entitySize, end - clientSize, clientSize); }),
              "");
    // These point into the module's memory, which VM_Release gives back. Clearing them first keeps
    // the teardown from following them.
    sv.gentities = nullptr;
    sv.gameClients = nullptr;
    sv.numEntities = 0;
    PrintCapture quiet;
    VM_Release(vm);
    std::filesystem::remove(root->file("base/vm/dozive_game.dzvm"));
}

}  // namespace
