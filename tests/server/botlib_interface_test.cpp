// The bot library's front door over fake imports: the table exchange, set-up
// and shutdown, library variables and log, the entity limits, the map load
// without navigation data, the elementary-action rules and every export slot.
#include "server/botlib/botlib_local.h"
#include "tests/support/botlib_fake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What the interface's own fake slots saw.
struct interfaceFake_t {
    std::vector<std::string> commands;  // "<client>:<text>"
    std::string entityText;
    std::string written;  // bytes written to handle 99
    int writeOpens = 0;
};
// The import slots are plain function pointers with no context argument, so the fake functions
// below can reach their records only through this one object. SetUp replaces it, which keeps one
// test's commands and bytes out of the next.
interfaceFake_t fake;

void FakeCommand(int client, const char *text) {
    fake.commands.push_back(std::to_string(client) + ":" + text);
}

// The returned pointer leads into fake.entityText, so it goes stale as soon as a test assigns a
// new text. Tests set the text before they call BotLoadMap.
const char *FakeEntityText() {
    return fake.entityText.c_str();
}

// Reads go to the precompiler fake; a write open gets handle 99.
int FakeOpen(const char *path, fileHandle_t *file, int mode) {
    // Mode 0 is the read case and goes on with its handle and length to the precompiler fake. Any
    // other mode counts as a write open, is numbered 99 and reports length 0.
    if (mode == 0) {
        return botlibFakeImports.FS_FOpenFile(path, file, mode);
    }
    ++fake.writeOpens;
    *file = 99;
    return 0;
}

int FakeWrite(const void *buffer, int length, fileHandle_t file) {
    // Bytes for other handles are dropped, yet the full length is still returned, so the library
    // sees a complete write either way.
    if (file == 99) {
        fake.written.append(static_cast<const char *>(buffer), size_t(length));
    }
    return length;
}

void FakeClose(fileHandle_t file) {
    // Handle 99 was made up by FakeOpen and the precompiler fake never issued it, so its close
    // must stop here.
    if (file != 99) {
        botlibFakeImports.FS_FCloseFile(file);
    }
}

// Fixture that performs the table exchange for every test but leaves the library not set up. Tests
// that need a running library call startup() themselves; the others check behaviour before set-up
// or parts that work without it.
class BotLibInterface : public BotlibTest {
protected:
    void SetUp() override {
        BotlibTest::SetUp();
        fake = interfaceFake_t();
        // The precompiler fake's table is copied first and then overridden slot by slot. All of
        // this comes before the exchange, so the library gets the overrides whether it copies the
        // table or keeps the pointer.
        imports = botlibFakeImports;
        imports.BotClientCommand = FakeCommand;
        imports.BSPEntityData = FakeEntityText;
        imports.FS_FOpenFile = FakeOpen;
        imports.FS_Write = FakeWrite;
        imports.FS_FCloseFile = FakeClose;
        table = BotLib_GetExportTable(BOTLIB_API_VERSION, &imports);
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override {
        // Shutting down a library that is not set up prints an error and returns
        // BLERR_LIBRARYNOTSETUP, so tests that already shut it down, or never started it, skip the
        // call.
        if (botlibglobals.setup) {
            table->top.BotLibShutdown();
        }
        // Shutdown removes the variables too, but a test that sets some without set-up, as
        // LibraryVariablesCopyBoundedTexts does, would otherwise leave them for the next test.
        LibVarDeAllocAll();
        BotlibTest::TearDown();
    }
    // Sets up with `clients` input records and entity limit `entities`.
    void startup(const char *clients = "4", const char *entities = "10") {
        // Both limits are read during BotLib_Startup, so they have to be set before it.
        table->top.BotLib_SetVariable("maxclients", clients);
        table->top.BotLib_SetVariable("maxentities", entities);
        // A failed ASSERT here leaves only this helper; the calling test still runs on.
        ASSERT_EQ(table->top.BotLib_Startup(), BLERR_NOERROR);
        // Throws away the set-up messages, so that a test can compare its own output exactly.
        takePrinted();
    }
    // Returns a copy of the client's input record. The 0xcd fill makes a field that the library
    // left unwritten stand out instead of looking like a valid zero.
    botInput_t input(int client, float thinktime = 0) {
        botInput_t out;
        memset(&out, 0xcd, sizeof out);
        table->ea.BotAct_GetInput(client, thinktime, &out);
        return out;
    }
    // Reading does not clear the record: flags pile up over several calls until BotAct_ResetInput.
    int flags(int client) { return input(client).actionflags; }

    botlibImports_t imports{};
    botlibExports_t *table = nullptr;
};

TEST_F(BotLibInterface, AVersionMismatchPrintsThroughTheGivenTableAndReturnsNull) {
    // One version below the expected 2 and one above it, so a check for a minimum version would
    // fail here.
    for (int version : {1, 3}) {
        EXPECT_EQ(BotLib_GetExportTable(version, &imports), nullptr);
        // takePrinted gives the print type, a bar and the text, and empties the buffer; that is
        // why each pass sees just its own message.
        EXPECT_EQ(takePrinted(), "3|Mismatched BOTLIB_API_VERSION: expected 2, got " + std::to_string(version) + "\n");
    }
    // The failed exchange cleared the table; a matching one fills it again.
    EXPECT_EQ(table->top.BotLib_Startup, nullptr);
    // The exchange hands out the same address as in SetUp. The table is filled in place, so a
    // pointer kept from an earlier exchange shows the cleared slots after a mismatch and works
    // again after a match.
    EXPECT_EQ(BotLib_GetExportTable(BOTLIB_API_VERSION, &imports), table);
    EXPECT_NE(table->top.BotLib_Startup, nullptr);
}

TEST_F(BotLibInterface, OperationsBeforeSetupNameThemselves) {
    struct {
        const char *name;
        // The operations take different arguments. Lambdas without captures turn into one plain
        // function pointer type, so all of them fit in a single table.
        int (*call)(botlibExports_t *);
    } cases[] = {
        {"BotLibShutdown", [](botlibExports_t *t) { return t->top.BotLibShutdown(); }},
        {"BotStartFrame", [](botlibExports_t *t) { return t->top.BotStartFrame(1.0f); }},
        {"BotLoadMap", [](botlibExports_t *t) { return t->top.BotLoadMap("testroom"); }},
        {"BotUpdateEntity", [](botlibExports_t *t) { return t->top.BotUpdateEntity(1, nullptr); }},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(table), BLERR_LIBRARYNOTSETUP) << c.name;
        EXPECT_EQ(takePrinted(), std::string("3|") + c.name + ": bot library used before being setup\n");
    }
    EXPECT_TRUE(botlibFake.opened.empty()) << "the map load looked for files before set-up";
}

TEST_F(BotLibInterface, SetupReadsItsLimitsAndAcceptsEntityNumbersUpToMaxentities) {
    // maxclients is left unset on purpose, so that the default created by set-up can be read back
    // below. BotLib_Startup is called directly because startup() would discard the message
    // compared here.
    table->top.BotLib_SetVariable("maxentities", "10");
    ASSERT_EQ(table->top.BotLib_Startup(), 0);
    EXPECT_EQ(takePrinted(), "1|------- BotLib Initialization -------\n");
    char text[16];
    table->top.BotLib_GetVariable("maxclients", text, sizeof text);
    EXPECT_STREQ(text, "128") << "created with its default";
    // The limit is inclusive: with maxentities 10, number 10 passes and 11 is the first one
    // refused. BLERR_NOAASFILE means that the number was accepted and the update then stopped,
    // without a message, for lack of a loaded map.
    struct {
        int number;
        int result;
        const char *printed;
    } cases[] = {
        {0, BLERR_NOAASFILE, ""},
        {10, BLERR_NOAASFILE, ""},
        {11, BLERR_INVALIDENTITYNUMBER, "3|BotUpdateEntity: invalid entity number 11, [0, 10]\n"},
        {-1, BLERR_INVALIDENTITYNUMBER, "3|BotUpdateEntity: invalid entity number -1, [0, 10]\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(table->top.BotUpdateEntity(c.number, nullptr), c.result) << c.number;
        EXPECT_EQ(takePrinted(), c.printed) << c.number;
    }
    // The frame time reaches the navigation clock even though no map is loaded. 2.5 has an exact
    // float form, so plain equality holds.
    EXPECT_EQ(table->top.BotStartFrame(2.5f), 0);
    EXPECT_EQ(table->aas.AAS_CurrentTime(), 2.5f);
}

TEST_F(BotLibInterface, TheMapLoadReadsTheEntitiesAndFindsNoNavigationData) {
    startup();
    fake.entityText = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"item_box\" \"origin\" \"1 2 3\" "
                      "\"count\" \"7\" \"wait\" \"0.5\" }";
    EXPECT_EQ(table->top.BotLoadMap("testroom"), BLERR_CANNOTOPENAASFILE);
    EXPECT_EQ(takePrinted(), "1|------------ Map Loading ------------\n"
                             "2|can't open maps/testroom.aas: bots will not navigate\n");
    // This file exists but does not hold navigation data, which has to give a different error from
    // the missing file above.
    file("maps/other.aas", "anything");
    EXPECT_EQ(table->top.BotLoadMap("other"), BLERR_WRONGAASFILEID);
    EXPECT_NE(takePrinted().find("2|maps/other.aas is not navigation data"), std::string::npos);

    // Both loads returned errors, yet the entities can be read: the entity list does not depend on
    // navigation data.
    const botlibNavigationExports_t &aas = table->aas;
    // Entities count from 0 in text order, so worldspawn is 0 and item_box is 1. The walk starts
    // from 0 and also ends with 0, so it does not visit worldspawn itself.
    EXPECT_EQ(aas.AAS_NextMapEntity(0), 1);
    EXPECT_EQ(aas.AAS_NextMapEntity(1), 0) << "two entities";
    char value[8];
    // The size includes the terminator: 5 bytes hold four characters, which cuts "item_box" to
    // "item".
    EXPECT_EQ(aas.AAS_MapEntityValue(1, "classname", value, 5), 1);
    EXPECT_STREQ(value, "item");
    EXPECT_EQ(aas.AAS_MapEntityValue(1, "Classname", value, sizeof value), 0) << "keys compare exactly";
    // A failed lookup empties the buffer, so the "item" of the previous call is gone.
    EXPECT_STREQ(value, "");
    float v[3];
    EXPECT_EQ(aas.AAS_MapEntityVector(1, "origin", v), 1);
    // Checks three components at once: 1 + 10 * 2 + 100 * 3 = 321. Reversed components would give
    // 123.
    EXPECT_EQ(v[0] + 10 * v[1] + 100 * v[2], 321.0f);
    // Starting at -1 tells a value written by the call from one left alone.
    int n = -1;
    float f = -1;
    EXPECT_EQ(aas.AAS_MapEntityInt(1, "count", &n), 1);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(aas.AAS_MapEntityFloat(1, "wait", &f), 1);
    EXPECT_EQ(f, 0.5f);
    // A missing key returns 0 and also stores 0, replacing the 7 read before.
    EXPECT_EQ(aas.AAS_MapEntityInt(1, "spawnflags", &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(aas.AAS_MapEntityInt(5, "count", &n), 0) << "no entity 5";
}

TEST_F(BotLibInterface, AnEntityTextThatBreaksOffEndsTheList) {
    // The first text stops in the middle of its third entity; the second has a stray word where a
    // brace should open one. In both, the two complete entities are kept.
    for (const char *text : {"{ \"classname\" \"worldspawn\" } { \"a\" \"b\" } { \"c\"",
                             "{ \"classname\" \"worldspawn\" } { \"a\" \"b\" } junk"}) {
        // The second pass loads over the first. If the lists were added together, the entity after
        // 1 would be 2 and not the end.
        AAS_LoadMapEntities(text);
        EXPECT_EQ(AAS_NextMapEntity(0), 1) << text;
        EXPECT_EQ(AAS_NextMapEntity(1), 0) << text;
    }
}

TEST_F(BotLibInterface, LibraryVariablesCopyBoundedTexts) {
    table->top.BotLib_SetVariable("name", "abcdef");
    char buffer[8];
    struct {
        const char *name;
        int size;
        // The size counts the terminator, so 4 leaves room for "abc" and 1 for an empty text. An
        // unknown variable also gives an empty text, with the same return value of 0.
        const char *expected;
    } cases[] = {{"name", 8, "abcdef"}, {"name", 4, "abc"}, {"name", 1, ""}, {"missing", 8, ""}};
    for (const auto &c : cases) {
        // The fill holds no zero byte, so the text comparison passes only if the call wrote a
        // terminator.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(table->top.BotLib_GetVariable(c.name, buffer, c.size), 0);
        EXPECT_STREQ(buffer, c.expected) << c.name << " " << c.size;
    }
    memset(buffer, 'x', sizeof buffer);
    // With a size of 0 or less there is no room even for a terminator, so the buffer must stay
    // untouched.
    for (int size : {0, -5}) {
        EXPECT_EQ(table->top.BotLib_GetVariable("name", buffer, size), 0);
        EXPECT_EQ(buffer[0], 'x') << "size " << size << " writes nothing";
    }
}

TEST_F(BotLibInterface, ShutdownRemovesGlobalDefinesVariablesAndReportsOpenSources) {
    startup();
    file("defs.h", "#define FOO 42\n");
    file("open.txt", "one two\n");
    ASSERT_EQ(table->top.Precomp_LoadGlobalDefines("defs.h"), 1);
    EXPECT_EQ(precompile("FOO"), "42");
    // Left open across the shutdown, which reports the source but does not close it; the same
    // handle is read again at the end of the test.
    const int handle = table->top.Precomp_OpenSourceHandle("open.txt");
    ASSERT_GT(handle, 0);
    takePrinted();
    EXPECT_EQ(table->top.BotLibShutdown(), 0);
    EXPECT_EQ(takePrinted(), "3|file open.txt still open in precompiler\n");
    EXPECT_EQ(precompile("FOO"), "FOO") << "the global define is gone";
    char text[8] = "x";
    table->top.BotLib_GetVariable("maxclients", text, sizeof text);
    EXPECT_STREQ(text, "") << "the variables are gone";
    // The first shutdown cleared the set-up state, so a second one is refused like any other early
    // call.
    EXPECT_EQ(table->top.BotLibShutdown(), BLERR_LIBRARYNOTSETUP);
    // The precompiler slots work without set-up, for the client modules.
    moduleToken_t token;
    // Nothing was read from the source before the shutdown, so its first token is still "one".
    EXPECT_EQ(table->top.Precomp_ReadTokenFromHandle(handle, &token), 1);
    EXPECT_STREQ(token.text, "one");
    EXPECT_EQ(table->top.Precomp_CloseSourceHandle(handle), 1);
}

TEST_F(BotLibInterface, TheLogOpensOnlyWhenAskedAndClosesAtShutdown) {
    startup();
    EXPECT_EQ(fake.writeOpens, 0);
    table->top.BotLibShutdown();
    // Has to come after the shutdown, which removes all variables, and before the next set-up,
    // which decides whether to open the log.
    table->top.BotLib_SetVariable("log", "1");
    startup();
    EXPECT_EQ(fake.writeOpens, 1);
    EXPECT_TRUE(Log_IsOpen());
    EXPECT_NE(fake.written.find("bot library set up: 4 clients, 10 entities\n"), std::string::npos) << fake.written;
    table->top.BotLibShutdown();
    EXPECT_FALSE(Log_IsOpen());
}

TEST_F(BotLibInterface, JumpRulesFollowTheCrouchBit) {
    startup();
    const botlibActionExports_t &ea = table->ea;
    // Two jumps in one think; the reset marks the jump; the next jump is refused.
    ea.BotAct_Jump(0);
    ea.BotAct_Jump(0);
    EXPECT_EQ(flags(0), ACTION_JUMP);
    // Reset swaps the jump bit for the crouch bit, which then stands for "jumped in the last
    // think" and blocks the next jump.
    ea.BotAct_ResetInput(0);
    EXPECT_EQ(flags(0), ACTION_CROUCH);
    ea.BotAct_Jump(0);
    EXPECT_EQ(flags(0), ACTION_CROUCH);
    // The refused jump left no jump bit, so this reset has nothing to mark and clears the crouch
    // bit. A bot that asks for a jump in every think therefore jumps in every second one.
    ea.BotAct_ResetInput(0);
    EXPECT_EQ(flags(0), 0);
    ea.BotAct_Jump(0);
    EXPECT_EQ(flags(0), ACTION_JUMP);

    // A real crouch uses the same bit as the jump mark, so it blocks the plain and the delayed
    // jump alike.
    ea.BotAct_Crouch(1);
    ea.BotAct_Jump(1);
    ea.BotAct_DelayedJump(1);
    EXPECT_EQ(flags(1), ACTION_CROUCH) << "a crouching bot does not jump";
    ea.BotAct_DelayedJump(2);
    EXPECT_EQ(flags(2), ACTION_DELAYEDJUMP);
    ea.BotAct_ResetInput(2);
    EXPECT_EQ(flags(2), 0) << "only a jump marks the next think";
}

TEST_F(BotLibInterface, EachActionSlotSetsItsBit) {
    startup();
    using slot_t = void (*botlibActionExports_t::*)(int);
    struct {
        slot_t slot;
        // Written as numbers and not as ACTION_ names, so a constant whose value moved would fail
        // here instead of moving the expectation with it.
        int bit;
    } cases[] = {
        {&botlibActionExports_t::BotAct_Gesture, 0x20000},   {&botlibActionExports_t::BotAct_Talk, 0x10000},
        {&botlibActionExports_t::BotAct_Attack, 0x1},        {&botlibActionExports_t::BotAct_Use, 0x2},
        {&botlibActionExports_t::BotAct_Respawn, 0x8},       {&botlibActionExports_t::BotAct_MoveUp, 0x20},
        {&botlibActionExports_t::BotAct_MoveDown, 0x100},    {&botlibActionExports_t::BotAct_MoveForward, 0x200},
        {&botlibActionExports_t::BotAct_MoveBack, 0x800},    {&botlibActionExports_t::BotAct_MoveLeft, 0x1000},
        {&botlibActionExports_t::BotAct_MoveRight, 0x2000},  {&botlibActionExports_t::BotAct_Crouch, 0x80},
        {&botlibActionExports_t::BotAct_ActionBit21, 0x200000}, {&botlibActionExports_t::BotAct_ActionBit20, 0x100000},
    };
    for (const auto &c : cases) {
        // A single reset after a jump would leave the crouch mark; the second one clears that too,
        // so each row starts from zero flags.
        table->ea.BotAct_ResetInput(3);
        table->ea.BotAct_ResetInput(3);
        (table->ea.*c.slot)(3);
        EXPECT_EQ(flags(3), c.bit) << std::hex << c.bit;
    }
    // The last row left 0x100000 set, and adding 0x40000004 gives 0x40100004. A slot that
    // overwrote the flags would lose the first bit.
    table->ea.BotAct_SetActionFlags(3, 0x40000004);
    EXPECT_EQ(flags(3), 0x40100004) << "the mask is ORed in";
    BotAct_Walk(3);
    EXPECT_EQ(flags(3) & ACTION_WALK, ACTION_WALK);
}

TEST_F(BotLibInterface, MoveSpeedIsClampedAndTheRecordIsCopiedWhole) {
    startup();
    const botlibActionExports_t &ea = table->ea;
    const float dir[3] = {0.25f, -0.5f, 1.0f};
    // Speeds are held to -400 through 400. The order of rows matters: the last one leaves -400 in
    // the record, and the whole-record comparison below expects it.
    for (const auto &c : {std::pair{1000.0f, 400.0f}, {-1000.0f, -400.0f}, {399.5f, 399.5f}, {-400.0f, -400.0f}}) {
        ea.BotAct_MoveDirection(1, dir, c.first);
        EXPECT_EQ(input(1).speed, c.second) << c.first;
    }
    const float angles[3] = {10, 20, 30};
    ea.BotAct_SetViewAngles(1, angles);
    ea.BotAct_SelectWeapon(1, 7);
    ea.BotAct_Attack(1);
    // The 9.0 given here does not show up in the record; the think time comes from the
    // BotAct_GetInput call, 2.5 below.
    ea.BotAct_EndFrame(1, 9.0f);
    const botInput_t got = input(1, 2.5f);
    const botInput_t expected = {2.5f, {0.25f, -0.5f, 1.0f}, -400.0f, {10, 20, 30}, ACTION_ATTACK, 7};
    // memcmp works because the record has no padding: 4 + 12 + 4 + 12 + 4 + 4 = 40 bytes.
    EXPECT_EQ(memcmp(&got, &expected, sizeof got), 0) << "all 40 bytes";
    ea.BotAct_ResetInput(1);
    const botInput_t reset = input(1);
    const botInput_t kept = {0, {0, 0, 0}, 0, {10, 20, 30}, 0, 7};
    EXPECT_EQ(memcmp(&reset, &kept, sizeof reset), 0) << "view angles and weapon stay";
}

TEST_F(BotLibInterface, ClientNumbersOutsideTheRecordsDoNothing) {
    startup("4");
    // Four records take clients 0 to 3, so -1 and 4 lie just outside, and the last value is far
    // beyond any record.
    for (int client : {-1, 4, 1 << 30}) {
        table->ea.BotAct_Attack(client);
        table->ea.BotAct_Jump(client);
        // The null direction is passed on purpose: the client number has to be checked before the
        // vector is read.
        table->ea.BotAct_MoveDirection(client, nullptr, 5.0f);
        table->ea.BotAct_Say(client, "hello");
        botInput_t out;
        memset(&out, 0x5a, sizeof out);
        table->ea.BotAct_GetInput(client, 1.0f, &out);
        // Think time is the first field, and no byte of 1.0f is 0x5a, so a record that had been
        // filled in would show here.
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(&out)[0], 0x5a) << client;
        table->ea.BotAct_ResetInput(client);
    }
    EXPECT_TRUE(fake.commands.empty());
    // The refused calls must not have spilled into a valid neighbour's record either.
    for (int client = 0; client < 4; ++client) {
        EXPECT_EQ(flags(client), 0);
    }
}

TEST_F(BotLibInterface, TextActionsSendTheirCommands) {
    startup();
    const botlibActionExports_t &ea = table->ea;
    // The percent sequences must arrive as typed; text that went through a formatting step would
    // not.
    ea.BotAct_ClientCommand(1, "kill %s");
    ea.BotAct_Say(2, "hi %d");
    ea.BotAct_SayTeam(3, "go");
    // These helpers are called directly, not through the export table. The first number is the
    // client that sends; for BotAct_Tell the second is the receiver and becomes part of the text.
    BotAct_Tell(0, 3, "psst");
    BotAct_UseItem(0, "medpack");
    BotAct_DropItem(0, "flag");
    BotAct_UseInventory(0, "seeker");
    BotAct_DropInventory(0, "bacta");
    const std::vector<std::string> expected = {"1:kill %s",        "2:say hi %d",    "3:say_team go",
                                               "0:tell 3, psst",   "0:use medpack",  "0:drop flag",
                                               "0:invuse seeker",  "0:invdrop bacta"};
    EXPECT_EQ(fake.commands, expected);
}

// Every slot of the table answers; without navigation data the areas are
// "none" and the AI slots neutral.
TEST_F(BotLibInterface, EverySlotIsFilledAndAnswersAsALibraryWithoutNavigationData) {
    // Views the table as an array of pointers, which holds as long as every member is a pointer of
    // that size. A slot added later is then checked without a change here.
    const void *const *slots = reinterpret_cast<const void *const *>(table);
    for (size_t i = 0; i < sizeof(botlibExports_t) / sizeof(void *); ++i) {
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
    startup();
    const float point[3] = {1, 2, 3};
    float mins[3] = {9, 9, 9}, maxs[3] = {9, 9, 9}, points[4][3];
    int areas[4] = {0};
    const botlibNavigationExports_t &aas = table->aas;
    // Several calls here pass null for their results, which works because these slots answer 0
    // before they write anything.
    EXPECT_EQ(aas.AAS_EntityInfo(1, nullptr), 0);
    EXPECT_EQ(aas.AAS_IsReady(), 0);
    aas.AAS_PresenceTypeBoundingBox(2, mins, maxs);
    // Untouched corners would add up to 18.
    EXPECT_EQ(mins[0] + maxs[2], 0.0f);
    EXPECT_EQ(aas.AAS_PointAreaNum(point), 0);
    EXPECT_EQ(aas.AAS_ReachableAreaIndexForPoint(point), 0);
    EXPECT_EQ(aas.AAS_TraceAreas(point, point, areas, points, 4), 0);
    EXPECT_EQ(aas.AAS_AreasInBox(point, point, areas, 4), 0);
    EXPECT_EQ(aas.AAS_AreaInfo(1, nullptr), 0);
    EXPECT_EQ(aas.AAS_ContentsAtPoint(point), 0);
    EXPECT_EQ(aas.AAS_AreaReachability(1), 0);
    EXPECT_EQ(aas.AAS_TravelTimeToArea(1, point, 2, 0), 0);
    EXPECT_EQ(aas.AAS_EnableRoutingArea(1, 1), 0);
    EXPECT_EQ(aas.AAS_ForecastRoute(nullptr, 1, point, 2, 0, 4, 100, 0, 0, 0, 0), 0);
    EXPECT_EQ(aas.AAS_FindAlternativeRoutes(point, 1, point, 2, 0, nullptr, 4, 0), 0);
    EXPECT_EQ(aas.AAS_IsSwimming(point), 0);
    EXPECT_EQ(aas.AAS_PredictClientMotion(nullptr, 1, point, 2, 1, point, point, 1, 10, 0.1f, 0, 0, 0), 0);
    const intptr_t args[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int i = 0; i < BOTLIB_AI_SLOTS; ++i) {
        EXPECT_EQ(table->ai[i](args), 0) << "ai." << i;
    }
    EXPECT_EQ(table->top.Precomp_DefineGlobal("#define X 1"), 1);
    EXPECT_EQ(precompile("X"), "X") << "the define slot adds nothing";
    EXPECT_EQ(table->top.BotLib_DebugTest(0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(table->top.Precomp_OpenSourceHandle("missing.txt"), 0);
    table->top.Precomp_RemoveAllGlobalDefines();
    EXPECT_GE(BotLib_Milliseconds(), 0);
}

}  // namespace
