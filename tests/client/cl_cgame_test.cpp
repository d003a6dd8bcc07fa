// The client-game module host: the test client game loaded from a scripted
// server's game state, its exports and their arguments, the system-call
// table, and the host's snapshot, server-command, configstring and clock
// rules on the client's own records.
#include "tests/client/client_fixture.h"

#include "fs/files.h"
#include "core/hunk.h"
#include "effects/fx_groups.h"
#include "effects/fx_scheduler.h"
#include "vm/vm.h"
#include "modules/test/test_game_exports.h"
#include "server/botlib/precomp.h"
#include "sys/sys_registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/server_root.h"
#include "world/cm_automap.h"
#include "world/cm_material.h"
#include "world/cm_public.h"
#include "world/cm_terrain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <chrono>
#include <thread>

namespace {

// Reads a whole file without newline translation. A file that cannot be opened gives an empty
// string and no error.
std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the file's contents. The temporary stream closes at the end of the statement, so the
// bytes are on disk for the next line. The folder must already exist, as a failed open is not
// reported.
void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The host's records without a module: snapshots, commands, the clock.
class ClientGameRecords : public ClientTest {};

// A client connected to a scripted server whose game state loaded the test
// client game.
class ClientGameHost : public ClientTest {
protected:
    // Runs once for the suite: puts the test module and a small map under fs_basepath, where each
    // test's level entry finds them. The base suite's setup comes first because it provides the
    // fs_basepath cvar read here.
    static void SetUpTestSuite() {
        ClientTest::SetUpTestSuite();
        Services_StartModuleHost();
        const std::string base = std::string(Cvar_TextOf("fs_basepath")) + "/base/";
        // Where the module loader looks: the install root's game folder.
        const std::string library = FS_MakeOSPath(Cvar_TextOf("fs_basepath"), nullptr, "zezudi_vaduvx86_64.so");
        std::filesystem::create_directories(std::filesystem::path(library).parent_path());
        WriteBytes(library,
                   ReadBytes(std::string(DOZIVE_TEST_BINARY_DIR) + "/modules/zezudi_vaduvx86_64.so"));
        std::filesystem::create_directories(base + "maps");
        const mapBuilt_t map = MapWrite(ServerRoot_TestRoom());
        WriteBytes(base + "maps/testroom.bsp", map.bytes);
    }
    // The install root as it was: later suites of the process have no client game.
    static void TearDownTestSuite() {
        std::filesystem::remove(FS_MakeOSPath(Cvar_TextOf("fs_basepath"), nullptr, "zezudi_vaduvx86_64.so"));
        std::filesystem::remove(std::string(Cvar_TextOf("fs_basepath")) + "/base/maps/testroom.bsp");
    }
    void SetUp() override {
        ClientTest::SetUp();
        // Both values are copied into strings before they are overwritten, so TearDown can put
        // them back for later suites.
        savedVmCgame = Cvar_TextOf("vm_cgame");
        savedBlindly = Cvar_TextOf("com_blindlyLoadDLLs");
        Cvar_SetForced("vm_cgame", "0");
        Cvar_SetForced("com_blindlyLoadDLLs", "1");  // no consent prompt for the native module
        Cvar_SetForced("cgt_frames", "0");
        Cvar_SetForced("cgt_error", "0");
        // Connecting and entering the level belong to the setup, so each test starts with the
        // module loaded. The cvars above must be set before this, as the load reads them.
        connect(server);
        enterLevel();
    }
    // Sends one message with a server command and a game state for map testroom and server id 77.
    // Parsing it only marks the level entry as pending; the following frame loads the map and the
    // module. The client number goes through to the module's init export.
    void enterLevel(int32_t clientNum = 3) {
        server.sendMessage([&](bitMessage_t *msg) {
            MSG_WriteUInt8(msg, SVC_SERVERCOMMAND);
            MSG_WriteInt32(msg, 1);
            MSG_WriteString(msg, "print before");
            MSG_WriteUInt8(msg, SVC_GAMESTATE);
            MSG_WriteInt32(msg, 4);
            FakeServer::writeConfigstring(msg, 0, "\\mapname\\testroom\\sv_hostname\\fake");
            FakeServer::writeConfigstring(msg, 1, "\\sv_serverid\\77");
            FakeServer::writeGamestateEnd(msg, clientNum, 0);
        });
        ASSERT_EQ(cl.levelEntryPending, 1);
        // The error is caught instead of ending the test, so the check below can show it together
        // with what the level entry printed.
        const std::string error = errorOf([] { CL_RunFrame(1); });  // the level entry runs in the next frame
        entry = print.take();
        ASSERT_EQ(error, "") << entry;
    }
    // After a drop error: connected and in the level again.
    void rejoin() {
        connect(server);
        enterLevel();
    }
    // A system call made by the module itself (its export forwards it).
    template <typename... Args>
    static intptr_t Trap(intptr_t number, Args... args) {
        return VM_Call(cgvm, CGT_SYSCALL, number, intptr_t(args)...);
    }
    template <typename T>
    static intptr_t A(T *pointer) {
        return reinterpret_cast<intptr_t>(pointer);
    }

    void TearDown() override {
        // The base teardown runs first, so the client is done with the module before the load
        // settings change back.
        ClientTest::TearDown();
        Cvar_SetForced("vm_cgame", savedVmCgame.c_str());
        Cvar_SetForced("com_blindlyLoadDLLs", savedBlindly.empty() ? "0" : savedBlindly.c_str());  // "0" when new
    }

    FakeServer server;
    std::string entry;  // what the level entry printed
    std::string savedVmCgame;
    std::string savedBlindly;
};

TEST_F(ClientGameHost, LevelEntryLoadsTheModuleWithTheConnectionsNumbers) {
    ASSERT_NE(cgvm, nullptr) << entry;
    EXPECT_EQ(cls.state, CA_PRIMED);
    EXPECT_EQ(cls.cgameStarted, 1);
    // Init gets the server message sequence, the last executed server command and the client number.
    const std::string init = Util_TempFormat("CGT export=0 messageNum=%d commandSequence=0 clientNum=3\n",
                                             clc.serverMessageSequence);
    EXPECT_NE(entry.find(init), std::string::npos) << entry;
    EXPECT_NE(entry.find("CGT map=testroom models=2\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("CL_InitCGame: "), std::string::npos) << entry;
    EXPECT_STREQ(cl.mapName, "maps/testroom.bsp");
    EXPECT_NE(cl.sharedBuffer, 0);
    // The three packets of the level entry carry the pure checksums.
    bool sawPure = false;
    // Walks the reliable commands the server has not yet acknowledged. The ring has 128 slots,
    // hence the mask 127. The 77 in the searched prefix is the sv_serverid that enterLevel put in
    // configstring 1.
    for (int32_t i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; ++i) {
        sawPure = sawPure || !strncmp(clc.reliableCommands[i & 127], "cp 77 ", 6);
    }
    EXPECT_TRUE(sawPure);
}

TEST_F(ClientGameHost, ExportsReachTheModuleWithTheirArguments) {
    ASSERT_NE(cgvm, nullptr) << entry;
    Cvar_SetForced("cgt_frames", "1");
    cl.serverTime = 1234;
    // The argument 1 must come out as stereo=1 and the time set above as serverTime=1234. The
    // module prints this line only with cgt_frames on, which SetUp turns off.
    CL_DrawCGameFrame(1);
    EXPECT_NE(print.take().find("CGT export=3 frame=1 serverTime=1234 stereo=1 demo=0\n"), std::string::npos);

    // A console line no command takes goes to the module before the server.
    const int32_t sequence = clc.reliableSequence;
    run("cgt_echo two words");
    EXPECT_EQ(print.take(), "CGT export=2 echo=two words\n");
    // The module took the line, so no reliable command was queued. The unknown command after it
    // raises the sequence by one because the module declined it.
    EXPECT_EQ(clc.reliableSequence, sequence);
    run("notacommand");
    EXPECT_EQ(clc.reliableSequence, sequence + 1) << "what the module leaves goes to the server";

    // Mouse motion goes to the module only while its key catcher is set.
    clInput.mouseDx[clInput.mouseIndex] = 0;
    cls.keyCatchers = KEYCATCH_CGAME;
    CL_MouseMoveEvent(3, -4);
    EXPECT_EQ(print.take(), "CGT export=7 dx=3 dy=-4\n");
    // While the module catches the mouse, the motion must not also turn the view: the accumulator
    // stays 0. With the catcher cleared, the same call adds its 5 to the accumulator and the
    // module prints nothing.
    EXPECT_EQ(clInput.mouseDx[clInput.mouseIndex], 0);
    cls.keyCatchers = 0;
    CL_MouseMoveEvent(5, 0);
    EXPECT_EQ(print.take(), "");
    EXPECT_EQ(clInput.mouseDx[clInput.mouseIndex], 5);

    // Server message op 8: the map changes.
    server.sendMessage([](bitMessage_t *msg) { MSG_WriteUInt8(msg, SVC_MAPCHANGE); });
    EXPECT_EQ(print.take(), "CGT export=23\n");

    // Unloading calls the shutdown export, clears the module's catcher and forgets the module.
    cls.keyCatchers = KEYCATCH_CGAME | KEYCATCH_CONSOLE;
    CL_UnloadCGame(0);
    EXPECT_EQ(print.take(), "CGT export=1\n");
    EXPECT_EQ(cgvm, nullptr);
    // Only the module's own bit is removed; the console that was open at the same time keeps its
    // catcher.
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_CONSOLE);
    EXPECT_EQ(cls.cgameStarted, 0);
    // Without a module the forwarding reports that nobody took the command, so callers may use it
    // after an unload.
    EXPECT_EQ(CL_ForwardCommandToCGame(), 0);
}

TEST_F(ClientGameHost, DisconnectAndVideoRestartUnloadTheModule) {
    ASSERT_NE(cgvm, nullptr) << entry;
    cls.state = CA_ACTIVE;
    run("vid_restart");  // states 6 to 8 load it again
    const std::string restart = print.take();
    const size_t down = restart.find("CGT export=1\n");
    ASSERT_NE(down, std::string::npos) << restart;
    // Searching from the shutdown line onward proves the order: the old module is shut down before
    // the new one gets its init call.
    EXPECT_NE(restart.find("CGT export=0 ", down), std::string::npos) << restart;
    ASSERT_NE(cgvm, nullptr);
    // The disconnect unloads the module by itself. The vid_restart that follows must not bring it
    // back, since the connection state no longer calls for one.
    CL_DisconnectFromServer(1);
    EXPECT_NE(print.take().find("CGT export=1\n"), std::string::npos);
    EXPECT_EQ(cgvm, nullptr);
    run("vid_restart");  // disconnected: nothing to load
    EXPECT_EQ(print.take().find("CGT export=0"), std::string::npos);
    EXPECT_EQ(cgvm, nullptr);
}

TEST_F(ClientGameHost, AHunkClearUnloadsTheModuleFirst) {
    ASSERT_NE(cgvm, nullptr) << entry;
    Hunk_Clear();
    const std::string text = print.take();
    const size_t down = text.find("CGT export=1\n");
    ASSERT_NE(down, std::string::npos) << text;
    // The module has to hear its shutdown call while its hunk memory still exists, so its line
    // must stand before the line that reports the reset.
    EXPECT_LT(down, text.find("Hunk_Clear: reset the hunk ok")) << text;
    EXPECT_EQ(cgvm, nullptr);
}

TEST_F(ClientGameHost, AModuleErrorInInitIsADropThatLeavesNoModule) {
    Cvar_SetForced("cgt_error", "1");
    // The module reads cgt_error in its init export and raises an error there. The drop must clean
    // up a half-started module: no cgvm is left and the connection is closed.
    EXPECT_EQ(errorOf([] { CL_InitCGame(); }), "testcgame: asked to fail");
    EXPECT_EQ(cgvm, nullptr);
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
}

TEST_F(ClientGameHost, TrapNumbersOutsideTheTableAreDropErrors) {
    // Numbers inside the table whose systems this build lacks answer 0.
    ASSERT_NE(cgvm, nullptr);
    for (int32_t number : {19, 189, 228, 200, 201}) {
        EXPECT_EQ(Trap(number, 1, 2, 3), 0) << number;
    }
    // These calls go straight to the dispatcher instead of through Trap. The drop error of the
    // first one already unloads the module, so later rounds would have no module to call through.
    for (int32_t number : {23, 91, 95, 99, 107, 108, 111, 112, 115, 116, 237, 1000, -1}) {
        // The first slot holds the trap number; the other slots are zero by aggregate
        // initialisation.
        intptr_t args[VM_TRAP_SLOTS] = {number};
        EXPECT_EQ(errorOf([&] { CL_DispatchCGameTrap(args); }), Util_TempFormat("Bad cgame system trap: %i", number))
            << number;
    }
    // From the module itself the same: the drop ends the level and unloads it.
    rejoin();
    ASSERT_NE(cgvm, nullptr);
    EXPECT_EQ(errorOf([&] { Trap(91); }), "Bad cgame system trap: 91");
    EXPECT_EQ(cgvm, nullptr);
}

TEST_F(ClientGameHost, TrapsReachTheirServices) {
    ASSERT_NE(cgvm, nullptr);
    print.take();
    Trap(CG_PRINT, A("line from the module\n"));
    EXPECT_EQ(print.take(), "line from the module\n");
    // Floats cross the integer-only call interface as bit patterns in both directions. The square
    // root of 6.25 is 2.5, and atan2(1, 1) is a quarter of pi.
    EXPECT_FLOAT_EQ(DZ_ArgToFloat(Trap(CG_SQRT, DZ_FloatToArg(6.25f))), 2.5f);
    EXPECT_FLOAT_EQ(DZ_ArgToFloat(Trap(CG_ATAN2, DZ_FloatToArg(1.0f), DZ_FloatToArg(1.0f))), float(M_PI / 4));
    EXPECT_EQ(Trap(CG_CM_NUMINLINEMODELS), 2);
    EXPECT_EQ(Trap(CG_GETCURRENTCMDNUMBER), cl.commandNumber);
    EXPECT_EQ(Trap(CG_MEMORY_REMAINING), Hunk_FreeBytes());

    // A trace through the client's own collision world: the floor stops a fall.
    collisionTrace_t trace{};
    const float start[3] = {-128, 0, 64}, end[3] = {-128, 0, -64};
    // The path falls from height 64 to -64 and the room's floor is at 0, so it must stop early,
    // near height 0. The 0.2 of tolerance leaves room for the small gap a trace keeps from a
    // surface.
    Trap(CG_CM_BOXTRACE, A(&trace), A(start), A(end), 0, 0, 0, CONTENTS_SOLID);
    EXPECT_LT(trace.fraction, 1.0f);
    EXPECT_NEAR(trace.endPos[2], 0.0f, 0.2f);

    // The game state block and the current snapshot number.
    static cgGameState_t state;
    Trap(CG_GETGAMESTATE, A(&state));
    // Configstrings are packed into one text block, and the offset table gives where each begins.
    // Index 1 is the system info sent by enterLevel.
    EXPECT_STREQ(state.textData + state.textOffsets[1], "\\sv_serverid\\77");
    int32_t number = -1, time = -1;
    Trap(CG_GETCURRENTSNAPSHOTNUMBER, A(&number), A(&time));
    EXPECT_EQ(number, cl.snapshot.messageNum);

    // The user-command value and the sensitivity scale.
    Trap(CG_SETUSERCMDVALUE, 7, DZ_FloatToArg(0.5f));
    EXPECT_EQ(clInput.commandValue, 7);
    EXPECT_FLOAT_EQ(clInput.sensitivityScale, 0.5f);
    clInput.autorun = 1;
    Trap(CG_RESETAUTORUN);
    EXPECT_EQ(clInput.autorun, 0);

    // Key catchers; key numbers outside the table act as no key.
    Trap(CG_KEY_SETCATCHER, KEYCATCH_CGAME);
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_CGAME);
    EXPECT_EQ(Trap(CG_KEY_GETCATCHER), KEYCATCH_CGAME);
    // Key numbers come from the module unchecked, so a number far above the table and a negative
    // one must both read as not pressed instead of indexing outside it.
    EXPECT_EQ(Trap(CG_KEY_ISDOWN, 100000), 0);
    EXPECT_EQ(Trap(CG_KEY_ISDOWN, -5), 0);

    // A command the module adds comes back to it as export 2.
    Trap(CG_ADDCOMMAND, A("cgt_added"));
    EXPECT_TRUE(Cmd_Exists("cgt_added"));
    Trap(CG_REMOVECOMMAND, A("cgt_added"));
    EXPECT_FALSE(Cmd_Exists("cgt_added"));
    // Removal works for the command the module added just before, but is refused for one the
    // client registered itself; otherwise a module could take away the user's way to disconnect.
    Trap(CG_REMOVECOMMAND, A("disconnect"));
    EXPECT_TRUE(Cmd_Exists("disconnect")) << "the system's own commands stay";
    const int32_t sequence = clc.reliableSequence;
    Trap(CG_SENDCLIENTCOMMAND, A("score"));
    // The text goes into the next slot of the 128-entry reliable ring, so both the sequence and
    // the slot it points to are checked.
    EXPECT_EQ(clc.reliableSequence, sequence + 1);
    EXPECT_STREQ(clc.reliableCommands[clc.reliableSequence & 127], "score");
}

TEST_F(ClientGameHost, CopiesOfNoSizeWriteNothingAndBadFileModesAreDrops) {
    ASSERT_NE(cgvm, nullptr);
    // Seven letters and the terminator fill the array, so a write of even one byte shows up in the
    // comparison below.
    char bytes[8] = "abcdefg";
    // Sizes are signed on the module's side. A negative one turned into an unsigned length would
    // become huge, so zero and negative sizes must both mean that nothing is copied.
    for (intptr_t size : {0, -1, -100000}) {
        Trap(CG_MEMSET, A(bytes), 'z', size);
        Trap(CG_MEMCPY, A(bytes), A("XYZ"), size);
        EXPECT_EQ(Trap(CG_STRNCPY, A(bytes), A("XYZ"), size), A(bytes));
        Trap(CG_CVAR_VARIABLESTRINGBUFFER, A("vm_cgame"), A(bytes), size);
        Trap(CG_ARGV, 0, A(bytes), size);
        Trap(CG_ARGS, A(bytes), size);
        EXPECT_EQ(Trap(CG_FS_READ, A(bytes), size, 0), 0);
        EXPECT_STREQ(bytes, "abcdefg") << size;
    }
    // The counterpart with a real size: exactly two bytes change, which shows that the calls above
    // did nothing because of their size and not because the trap does nothing.
    Trap(CG_MEMSET, A(bytes), 'z', 2);
    EXPECT_STREQ(bytes, "zzcdefg");
    fileHandle_t handle = 0;
    EXPECT_EQ(Trap(CG_FS_FOPENFILE, A("missing.txt"), A(&handle), FS_READ), -1);
    for (intptr_t mode : {8, -1, 100}) {
        EXPECT_EQ(errorOf([&] { Trap(CG_FS_FOPENFILE, A("x.txt"), A(&handle), mode); }),
                  Util_TempFormat("FS_ModuleOpenFile: bad mode %i", int(mode)));
        EXPECT_EQ(cgvm, nullptr) << "a drop error ends the level";
        // Each bad mode ends the level, so the next round needs a new connection and a newly
        // loaded module.
        rejoin();
        ASSERT_NE(cgvm, nullptr);
    }
    // Configuration scripts and modules are not the module's to write.
    EXPECT_EQ(Trap(CG_FS_FOPENFILE, A("autoexec.cfg"), A(&handle), FS_WRITE), -1);
    EXPECT_EQ(handle, 0);
}

TEST_F(ClientGameHost, TheCvarSetLeavesTheCvarsNoModuleMayChange) {
    ASSERT_NE(cgvm, nullptr);
    // Two cvars with protecting flags join the list, so both grounds for refusal are covered:
    // names that are reserved and flags that forbid a change.
    Cvar_Get("cgt_readonly", "kept", CVAR_ROM);
    Cvar_Get("cgt_init", "kept", CVAR_INIT);
    Cvar_SetForced("fs_homepath", Cvar_TextOf("fs_homepath"));
    const std::string home = Cvar_TextOf("fs_homepath");
    // The name VM_game is written in mixed case because cvar names do not depend on case, so the
    // protection must not either.
    for (const char *name : {"vm_cgame", "VM_game", "fs_homepath", "fs_basepath", "com_blindlyLoadDLLs",
                             "cgt_readonly", "cgt_init"}) {
        const std::string before = Cvar_TextOf(name);
        Trap(CG_CVAR_SET, A(name), A("changed"));
        EXPECT_EQ(Cvar_TextOf(name), before) << name;
    }
    EXPECT_EQ(home, Cvar_TextOf("fs_homepath"));
    // Ordinary cvars, whether new or already known, still take the module's value. Without these
    // two checks a trap that refused everything would pass the loop above.
    Trap(CG_CVAR_SET, A("cgt_ordinary"), A("changed"));
    EXPECT_STREQ(Cvar_TextOf("cgt_ordinary"), "changed");
    Trap(CG_CVAR_SET, A("cg_autoswitch"), A("0"));
    EXPECT_STREQ(Cvar_TextOf("cg_autoswitch"), "0");
}

// Console text from the module runs with the protections of the cvar set:
// through a set command, a bare cvar name, a flag command or a vstr of a cvar
// the module filled itself. The user's own text afterwards is not guarded.
TEST_F(ClientGameHost, ConsoleTextHasTheProtectionsOfTheCvarSet) {
    ASSERT_NE(cgvm, nullptr);
    const std::string vmCgame = Cvar_TextOf("vm_cgame");
    Cvar_Get("rconPassword", "", CVAR_TEMP);
    // The flags are compared as well as the value, since a set command variant can leave the text
    // as it is and still mark the cvar to be sent elsewhere.
    const int32_t secretFlags = Cvar_Find("rconPassword")->flags;
    // Each line reaches a protected cvar in another way: set, the bare name, the variants that
    // also add a flag, a cvar the module fills and then runs with vstr, and a moduletext command
    // with a guessed word before the set.
    const char *const texts[] = {
        "set vm_cgame 7\n",
        "vm_cgame 7\n",
        "seta vm_cgame 7; sets vm_cgame 7\n",
        "hash vm_cgame 7\n",
        "set cgt_hook \"set vm_cgame 7\"; vstr cgt_hook\n",
        "setu rconPassword \"\"\n",
        "moduletext 0 guess; set vm_cgame 7\n",
    };
    for (const char *text : texts) {
        Trap(CG_SENDCONSOLECOMMAND, A(text));
        // The trap only queues the text. Running the buffer inside the loop ties a failed check to
        // the line that caused it.
        Cbuf_RunCommands();
        EXPECT_EQ(Cvar_TextOf("vm_cgame"), vmCgame) << text;
        EXPECT_EQ(Cvar_Find("rconPassword")->flags, secretFlags) << text;
    }
    Trap(CG_SENDCONSOLECOMMAND, A("set cgt_console 5\n"));
    Cbuf_RunCommands();
    EXPECT_STREQ(Cvar_TextOf("cgt_console"), "5") << "other cvars are the module's";
    // The guard must be off once the module's text has run. If it stayed on, the user's own set
    // command below would be refused too.
    EXPECT_FALSE(Cvar_ModuleTextGuarded());
    Cbuf_AddText("set vm_cgame 3\n");
    Cbuf_RunCommands();
    EXPECT_STREQ(Cvar_TextOf("vm_cgame"), "3") << "the user's text is not guarded";
    // The user's line did change vm_cgame to 3, so the value from before is put back.
    Cvar_SetForced("vm_cgame", vmCgame.c_str());
}

TEST_F(ClientGameHost, TheScriptPrecompilerReadsTheModulesSources) {
    ASSERT_NE(cgvm, nullptr);
    WriteBytes(std::string(Cvar_TextOf("fs_basepath")) + "/base/cgt_source.txt", "#define LIMIT 42\nalpha LIMIT\n");
    const intptr_t handle = Trap(CG_PC_LOAD_SOURCE, A("cgt_source.txt"));
    ASSERT_GT(handle, 0);
    static moduleToken_t token;
    EXPECT_EQ(Trap(CG_PC_READ_TOKEN, handle, A(&token)), 1);
    EXPECT_STREQ(token.text, "alpha");
    EXPECT_EQ(Trap(CG_PC_READ_TOKEN, handle, A(&token)), 1);
    EXPECT_STREQ(token.text, "42") << "the define is expanded";
    char name[PRECOMP_SOURCE_NAME_SIZE] = "";
    int32_t line = 0;
    Trap(CG_PC_SOURCE_FILE_AND_LINE, handle, A(name), A(&line));
    EXPECT_STREQ(name, "cgt_source.txt");
    EXPECT_EQ(line, 2);
    EXPECT_EQ(Trap(CG_PC_FREE_SOURCE, handle), 1);
    // A source that cannot be opened gives handle 0, which is why the successful load above is
    // checked to be greater than 0.
    EXPECT_EQ(Trap(CG_PC_LOAD_SOURCE, A("missing_source.txt")), 0);
}

TEST_F(ClientGameHost, APureServersClientRunsOnlyCompiledBytecode) {
    // The native module is in the game folder, but a pure server's client
    // takes only "vm/zezudi_vaduv.dzvm" from the archives, and there is none.
    CL_DisconnectFromServer(1);
    connect(server);
    // A second game state, this time with sv_pure 1 in the system info. The native module loaded
    // by SetUp went with the disconnect, so this level entry has to look for a module again under
    // the stricter rule.
    server.sendMessage([&](bitMessage_t *msg) {
        MSG_WriteUInt8(msg, SVC_GAMESTATE);
        MSG_WriteInt32(msg, 0);
        FakeServer::writeConfigstring(msg, 0, "\\mapname\\testroom");
        FakeServer::writeConfigstring(msg, 1, "\\sv_serverid\\78\\sv_pure\\1");
        FakeServer::writeGamestateEnd(msg, 0, 0);
    });
    Cvar_Get("sv_pure", "0", CVAR_SYSTEMINFO);
    ASSERT_EQ(cl.pureServer, 1);
    // Parsing the message raises no error; the failure comes from the next frame, which performs
    // the pending level entry.
    EXPECT_EQ(errorOf([] { CL_RunFrame(1); }), "VM_Create on cgame failed");
    EXPECT_EQ(cgvm, nullptr);
    Cvar_SetForced("sv_pure", "0");
}

TEST_F(ClientGameHost, BaselinesReachTheModuleOnlyWithTheirFlag) {
    ASSERT_NE(cgvm, nullptr);
    cl.baselines[5].entityNumber = 5;
    // Entity 5 has the permanent flag next to another bit, and entity 6 has just the other bit.
    // This shows that the test is on the one flag and not on eFlags being nonzero.
    cl.baselines[5].eFlags = CG_EF_PERMANENT | 1;
    cl.baselines[5].origin[0] = 42;
    cl.baselines[6].entityNumber = 6;
    cl.baselines[6].eFlags = 1;
    netEntityState_t out{};
    EXPECT_EQ(Trap(CG_GETDEFAULTSTATE, 5, A(&out)), 1);
    EXPECT_EQ(out.entityNumber, 5);
    EXPECT_FLOAT_EQ(out.origin[0], 42.0f);
    // The record is cleared so that the entity number 0 below proves the refused call wrote
    // nothing, instead of showing what entity 5 left.
    out = netEntityState_t{};
    EXPECT_EQ(Trap(CG_GETDEFAULTSTATE, 6, A(&out)), 0);
    EXPECT_EQ(out.entityNumber, 0);
    // 1024 is the first number past the table and -1 the last before it; both are refused without
    // an error.
    EXPECT_EQ(Trap(CG_GETDEFAULTSTATE, 1024, A(&out)), 0);
    EXPECT_EQ(Trap(CG_GETDEFAULTSTATE, -1, A(&out)), 0);
}

TEST_F(ClientGameHost, TheFirstActiveSnapshotEntersTheGame) {
    ASSERT_EQ(cls.state, CA_PRIMED);
    Cvar_SetForced("activeAction", "set cgt_entered 1");
    cl.snapshot.valid = 1;
    cl.snapshot.serverTime = 5000;
    cl.snapshot.snapshotFlags = CG_SNAPFLAG_NOT_ACTIVE;
    cl.newSnapshots = 1;
    // A snapshot with the not-active flag is used up (newSnapshots goes back to 0) without
    // starting the clock, so the state stays at CA_PRIMED.
    CL_SetCGameTime();
    EXPECT_EQ(cls.state, CA_PRIMED) << "the server does not count the client in yet";
    EXPECT_EQ(cl.newSnapshots, 0);
    cl.snapshot.snapshotFlags = 0;
    cl.newSnapshots = 1;
    CL_SetCGameTime();
    EXPECT_EQ(cls.state, CA_ACTIVE);
    // The delta is the amount to add to the client's real time to get server time. With the first
    // snapshot at 5000 it is 5000 - realTime, which makes the server time of this very frame
    // exactly 5000.
    EXPECT_EQ(cl.serverTimeDelta, 5000 - cls.realTime);
    EXPECT_EQ(cl.serverTime, 5000);
    // The action is moved to the command buffer and the cvar emptied, so it happens once per
    // setting. It takes effect only when the buffer runs, which is why cgt_entered is checked
    // after Cbuf_RunCommands.
    EXPECT_STREQ(Cvar_TextOf("activeAction"), "");
    Cbuf_RunCommands();
    EXPECT_STREQ(Cvar_TextOf("cgt_entered"), "1");
    // A snapshot older than the last frame's is a drop error.
    cl.snapshot.serverTime = 4000;
    EXPECT_EQ(errorOf([] { CL_SetCGameTime(); }), "cl.snap.serverTime < cl.oldFrameServerTime");
}

// [SECTION] records

TEST_F(ClientGameRecords, SnapshotsAreKeptForThirtyTwoMessages) {
    cl.snapshot.messageNum = 100;
    cl.parseEntitiesNum = 10;
    // Fills the ring with the 32 newest messages, 69 to 100. Number 68 would share slot 4 with 100
    // (68 & 31 = 100 & 31 = 4), so its data is gone and the request for it must fail.
    for (int32_t n = 69; n <= 100; ++n) {
        clientSnapshot_t &slot = cl.snapshots[n & 31];
        slot = clientSnapshot_t{};
        slot.valid = 1;
        slot.messageNum = n;
        slot.serverTime = n * 50;
    }
    static cgSnapshot_t out;
    struct {
        int32_t number;
        int expected;
    } const rows[] = {{100, 1}, {69, 1}, {68, 0}, {-5, 0}};
    for (const auto &row : rows) {
        // A marker no stored snapshot has, so the check on serverTime shows the record was really
        // filled in this round.
        out.serverTime = -1;
        EXPECT_EQ(CL_GetSnapshot(row.number, &out), row.expected) << row.number;
        if (row.expected) {
            EXPECT_EQ(out.serverTime, row.number * 50);
        }
    }
    // Being recent is not enough: a slot inside the window whose snapshot was marked invalid is
    // refused too.
    cl.snapshots[70 & 31].valid = 0;
    EXPECT_EQ(CL_GetSnapshot(70, &out), 0);
    // Asking for a message newer than the latest is a mistake of the caller and raises an error,
    // whereas one that is too old just returns 0.
    EXPECT_EQ(errorOf([] { CL_GetSnapshot(101, &out); }), "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
}

TEST_F(ClientGameRecords, UserCommandsAndParseEntitiesAreKeptForTheirRings) {
    cl.commandNumber = 200;
    // With 64 slots and the newest command at 200, the oldest one kept is 200 - 63 = 137. Command
    // 136 falls into the same slot as 200 and counts as lost.
    cl.commands[137 & 63].cmdTime = 137;
    userCommand_t cmd{};
    EXPECT_EQ(CL_GetUserCmd(137, &cmd), 1);
    EXPECT_EQ(cmd.cmdTime, 137);
    EXPECT_EQ(CL_GetUserCmd(136, &cmd), 0);
    EXPECT_EQ(errorOf([&] { CL_GetUserCmd(201, &cmd); }), "CL_GetUserCmd: 201 >= 200");
    cl.parseEntitiesNum = 3000;
    // The count 3000 is the next number to be given out, so 2999 is the newest entity and 3000 -
    // 2047 = 953 the oldest accepted. Number 3000 itself does not exist yet and raises the error.
    cl.parseEntities[953 & 2047].entityNumber = 9;
    netEntityState_t state{};
    EXPECT_EQ(CL_GetParseEntityState(953, &state), 1);
    EXPECT_EQ(state.entityNumber, 9);
    EXPECT_EQ(CL_GetParseEntityState(952, &state), 0) << "2048 behind: overwritten";
    EXPECT_EQ(errorOf([&] { CL_GetParseEntityState(3000, &state); }), "CL_GetParseEntityState: 3000 >= 3000");
}

TEST_F(ClientGameRecords, TheServerTimeDeltaFollowsTheSnapshots) {
    struct {
        int32_t gap;            // new delta minus the old one
        int32_t extrapolated;
        const char *timescale;
        int32_t expectedChange;  // of the delta
        const char *printed;
    } const rows[] = {
        {501, 0, "1", 501, "<RESET> 1501 "},
        {-501, 0, "1", -501, "<RESET> 499 "},
        {500, 0, "1", 250, "<FAST> 1250 "},
        {-101, 0, "1", -51, "<FAST> 949 "},  // the halved sum rounds toward minus infinity
        {101, 0, "1", 50, "<FAST> 1050 "},
        {100, 0, "1", 1, "1001 "},
        {-100, 1, "1", -2, "998 "},
        {0, 0, "0", 1, "1001 "},
        {0, 0, "2", 0, "1000 "},
    };
    Cvar_SetForced("cl_showTimeDelta", "1");
    // A gap above 500 either way replaces the delta. A gap above 100 moves it halfway: (1000 +
    // 1500) / 2 = 1250 for 500. Smaller gaps drift, by 1 up normally and by 2 down after an
    // extrapolated frame. The drift is left out at timescale 2 but happens at 0 and 1.
    for (const auto &row : rows) {
        cls.realTime = 10000;
        cl.serverTimeDelta = 1000;
        cl.extrapolatedSnapshot = row.extrapolated;
        // The new delta is the snapshot's time minus the real time, so this choice makes it 1000
        // plus the gap of the row.
        cl.snapshot.serverTime = cls.realTime + 1000 + row.gap;
        cl.newSnapshots = 1;
        Cvar_SetForced("timescale", row.timescale);
        // Drops what setting the cvars may have printed, so the comparison below sees only the
        // text of the update.
        print.take();
        CL_UpdateServerTimeDelta();
        EXPECT_EQ(cl.serverTimeDelta - 1000, row.expectedChange) << row.gap;
        EXPECT_EQ(print.take(), row.printed) << row.gap;
        EXPECT_EQ(cl.newSnapshots, 0);
    }
    Cvar_SetForced("cl_showTimeDelta", "0");
    Cvar_SetForced("timescale", "1");
}

TEST_F(ClientGameRecords, TheTimeNudgeIsHeldWithinThirtyMilliseconds) {
    struct {
        const char *nudge;
        int32_t expected;
    } const rows[] = {{"0", 11000}, {"100", 10970}, {"-100", 11030}, {"10", 10990}};
    // Without a nudge the time is 10000 + 1000 = 11000. The nudge is subtracted after being
    // limited to 30 either way: 100 gives 10970 and not 10900, -100 gives 11030, and 10 is within
    // the limit and gives 10990.
    for (const auto &row : rows) {
        cls.state = CA_ACTIVE;
        cl.snapshot.valid = 1;
        cl.snapshot.serverTime = 20000;  // far ahead: no extrapolation
        cl.oldFrameServerTime = 0;
        // Reset in each round, because the rule that time never goes back would otherwise lift
        // 10970 to the 11000 of the row before.
        cl.oldServerTime = 0;
        cl.newSnapshots = 0;
        cls.realTime = 10000;
        cl.serverTimeDelta = 1000;
        Cvar_SetForced("cl_timeNudge", row.nudge);
        CL_SetCGameTime();
        EXPECT_EQ(cl.serverTime, row.expected) << row.nudge;
    }
    // The server time never goes back while active.
    cl.oldServerTime = 12000;
    Cvar_SetForced("cl_timeNudge", "0");
    CL_SetCGameTime();
    // The computed time would be 11000, which lies behind the last frame's 12000, so the old time
    // is held until the clock catches up.
    EXPECT_EQ(cl.serverTime, 12000);
    cls.state = CA_DISCONNECTED;
}

// Snapshot times a hostile server picks and numbers a module passes sit at
// the ends of the 32-bit range: the clock holds at the ends and the ring
// checks refuse, with no arithmetic overflow on the way.
TEST_F(ClientGameRecords, NumbersAtTheEndsOfTheRangeAreHeldOrRefused) {
    cls.realTime = 10000;
    cl.serverTimeDelta = 0;
    cl.snapshot.serverTime = INT32_MIN;
    cl.newSnapshots = 1;
    CL_UpdateServerTimeDelta();
    // The plain difference INT32_MIN - 10000 does not fit in 32 bits. A wrapped result would be a
    // large positive delta, so the value has to stop at the lower end.
    EXPECT_EQ(cl.serverTimeDelta, INT32_MIN) << "the reset holds at the end of the clock";

    cls.state = CA_ACTIVE;
    cl.snapshot.valid = 1;
    cl.snapshot.serverTime = INT32_MAX;
    cl.oldFrameServerTime = 0;
    cl.oldServerTime = 0;
    cl.newSnapshots = 0;
    cl.serverTimeDelta = INT32_MAX;
    Cvar_SetForced("cl_timeNudge", "-30");
    // Here the sum goes over the other end: INT32_MAX plus the real time 10000, and the nudge of
    // -30 adds 30 more. The result must stay at INT32_MAX.
    CL_SetCGameTime();
    EXPECT_EQ(cl.serverTime, INT32_MAX);
    cl.snapshotSeen = 1;
    cl.serverTime = INT32_MAX;
    cl.snapshot.serverTime = INT32_MIN;
    CL_CheckServerTimeout();
    // The distance from INT32_MIN to INT32_MAX needs more than 32 signed bits. If it wrapped, it
    // would come out as -1 and the snapshot would look recent, so the timeout would not be
    // counted.
    EXPECT_EQ(cl.timeoutCount, 1) << "the snapshot lies far behind the clock";
    cls.state = CA_DISCONNECTED;
    cl.timeoutCount = 0;
    Cvar_SetForced("cl_timeNudge", "0");

    static cgSnapshot_t snapshot;
    userCommand_t command{};
    netEntityState_t state{};
    cl.snapshot.messageNum = 10;
    cl.commandNumber = 10;
    cl.parseEntitiesNum = 10;
    // The newest number in each ring is 10, so these requests are far too old. A check that
    // subtracts the ring size from the requested number would overflow; the right answer is a
    // plain 0.
    EXPECT_EQ(CL_GetSnapshot(INT32_MIN, &snapshot), 0);
    EXPECT_EQ(CL_GetUserCmd(INT32_MIN, &command), 0);
    EXPECT_EQ(CL_GetParseEntityState(INT32_MIN, &state), 0);
    // The newest command is five past the smallest number, so the one asked for is still in the
    // 128-entry ring even though newest minus 128 cannot be represented.
    clc.serverCommandSequence = INT32_MIN + 5;
    EXPECT_EQ(errorOf([] { CL_GetServerCommand(INT32_MIN); }), "") << "within the ring of the newest";
    clc.serverCommandSequence = 0;
}

// Stores server command n with the given text.
void StoreServerCommand(int32_t n, const char *text) {
    Util_strncpyz(clc.serverCommands[n & 127], text, MAX_STRING_CHARS);
    if (n > clc.serverCommandSequence) {
        clc.serverCommandSequence = n;
    }
}

TEST_F(ClientGameRecords, BigConfigstringPiecesBecomeOneChange) {
    // Byte 0 of the text block is kept for the empty string that unset configstrings point to, so
    // a block without strings has one byte in use.
    cl.gameState.textUsed = 1;
    StoreServerCommand(1, "bcs0 5 \"first ");
    StoreServerCommand(2, "bcs1 5 \"second \"");
    StoreServerCommand(3, "bcs2 5 \"third\"");
    // The first two pieces are only collected and return 0, so the module is not told about them.
    // bcs0 starts the text, bcs1 adds to it, and bcs2 closes it and lets the finished command
    // through.
    EXPECT_EQ(CL_GetServerCommand(1), 0);
    EXPECT_EQ(CL_GetServerCommand(2), 0);
    EXPECT_EQ(CL_GetServerCommand(3), 1);
    EXPECT_EQ(clc.lastExecutedServerCommand, 3);
    // The module sees the third as the "cs" it completes.
    ASSERT_EQ(Cmd_ArgCount(), 3);
    EXPECT_STREQ(Cmd_Arg(0), "cs");
    EXPECT_STREQ(Cmd_Arg(1), "5");
    EXPECT_STREQ(Cmd_Arg(2), "first second third");
    // The joined text is also stored as the configstring itself, just as a cs command that came in
    // one piece would be.
    EXPECT_STREQ(CL_Configstring(5), "first second third");

    // Pieces beyond the big buffer are a drop error.
    const std::string piece(1000, 'x');
    StoreServerCommand(4, "bcs0 6 \"a");
    StoreServerCommand(5, ("bcs1 6 " + piece).c_str());
    EXPECT_EQ(CL_GetServerCommand(4), 0);
    // Asking for the same bcs1 again appends its 1000 characters each time. The start, cs 6 "a, is
    // 7 characters long, so eight rounds make 8007, and the ninth would make 9007, which no longer
    // fits.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(CL_GetServerCommand(5), 0) << i;  // 8007 characters: still within the buffer
    }
    EXPECT_EQ(errorOf([] { CL_GetServerCommand(5); }), "bcs exceeded BIG_INFO_STRING");
}

TEST_F(ClientGameRecords, ServerCommandsOutsideTheRingAreDropErrors) {
    clc.serverCommandSequence = 300;
    // 300 - 128 = 172 is the first number whose slot has been written over; 173, read successfully
    // below, is the oldest still there.
    EXPECT_EQ(errorOf([] { CL_GetServerCommand(172); }), "CL_GetServerCommand: a reliable command was cycled out");
    // Set again before each request, because the drop error just raised also resets the
    // connection's records.
    clc.serverCommandSequence = 300;
    EXPECT_EQ(errorOf([] { CL_GetServerCommand(301); }), "CL_GetServerCommand: requested a command not received");
    clc.serverCommandSequence = 300;
    clc.demoPlaying = 1;
    EXPECT_EQ(CL_GetServerCommand(172), 0) << "a demo skips what it lost";
    clc.demoPlaying = 0;
    StoreServerCommand(173, "print hello there");
    EXPECT_EQ(CL_GetServerCommand(173), 1);
    EXPECT_STREQ(Cmd_Arg(1), "hello");
    StoreServerCommand(174, "disconnect \"kicked out\"");
    // The reason given by the server becomes part of the error text, so the user gets to see why
    // the connection ended.
    EXPECT_EQ(errorOf([] { CL_GetServerCommand(174); }), "Server disconnected: kicked out\n");
}

TEST_F(ClientGameRecords, MapRestartClearsTheUserCommands) {
    cl.commands[5].cmdTime = 99;
    StoreServerCommand(1, "map_restart");
    // The result 1 means the module is handed the command as well, after the client has wiped its
    // own user commands. Otherwise old input would be replayed into the restarted map.
    EXPECT_EQ(CL_GetServerCommand(1), 1);
    EXPECT_EQ(cl.commands[5].cmdTime, 0);
    Cvar_SetForced("sv_running", "0");
    StoreServerCommand(2, "clientLevelShot");
    EXPECT_EQ(CL_GetServerCommand(2), 0) << "only a local server asks for a level shot";
}

TEST_F(ClientGameRecords, AConfigstringChangeToTheSameTextChangesNothing) {
    // Starts from an empty block so that the byte count at the end can be worked out by hand.
    cl.gameState = gameStateBlock_t{};
    cl.gameState.textUsed = 1;
    StoreServerCommand(1, "cs 1 \"\\sv_serverid\\41\"");
    StoreServerCommand(2, "cs 1 \"\\sv_serverid\\41\"");
    StoreServerCommand(3, "cs 1 \"\\sv_serverid\\42\"");
    StoreServerCommand(4, "cs 7 seven words  apart");
    EXPECT_EQ(CL_GetServerCommand(1), 1);
    EXPECT_EQ(cl.serverId, 41);
    const int32_t used = cl.gameState.textUsed;
    // A marker value: if the unchanged text were applied again, the server id would go back to 41.
    cl.serverId = 999;  // the system info is not applied again for the same text
    EXPECT_EQ(CL_GetServerCommand(2), 1);
    EXPECT_EQ(cl.serverId, 999);
    EXPECT_EQ(cl.gameState.textUsed, used);
    EXPECT_EQ(CL_GetServerCommand(3), 1);
    EXPECT_EQ(cl.serverId, 42);
    EXPECT_EQ(CL_GetServerCommand(4), 1);
    // The command was sent without quotes and with two blanks before the last word. The value is
    // put together again from the parsed arguments with single blanks, so the extra one is lost.
    EXPECT_STREQ(CL_Configstring(7), "seven words apart");
    EXPECT_STREQ(CL_Configstring(1), "\\sv_serverid\\42");
    // One byte for the empty string, 15 characters and a terminator for the server id text, 17 and
    // a terminator for the other: 1 + 16 + 18 = 35. The replaced text with 41 no longer takes up
    // room.
    EXPECT_EQ(cl.gameState.textUsed, 1 + 16 + 18) << "the block is rebuilt without the old text";
    StoreServerCommand(5, "cs 1400 x");
    EXPECT_EQ(errorOf([] { CL_GetServerCommand(5); }), "configstring > MAX_CONFIGSTRINGS");
}

// The voice program is a stand-in that logs its arguments, one a line.
TEST_F(ClientGameRecords, VoiceChannelsFollowTheGameStatesNamesAndTheServersAddress) {
    TempDir dir;
    const char *oldConfig = getenv("XDG_CONFIG_HOME");
    // Copied because setenv may overwrite the storage getenv pointed to. After that, oldConfig is
    // used only to tell whether the variable was set at all.
    const std::string keptConfig = oldConfig ? oldConfig : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    dir.write("roger", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> \"$0.log\"\n");
    chmod(dir.file("roger").c_str(), 0755);
    const std::string program = dir.file("roger");
    ASSERT_TRUE(Sys_RegistryWrite("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\roger.exe", "default",
                                  REG_SZ, program.c_str(), uint32_t(program.size())));
    // The voice program is a separate process that writes its log at its own pace, so this waits
    // up to 300 * 10 ms = 3 seconds for the expected number of lines. On timeout it returns what
    // is there, and the comparison then shows what is missing.
    auto logged = [&](size_t lines) {
        for (int i = 0; i < 300; ++i) {
            const std::string log = dir.read("roger.log");
            if (size_t(std::count(log.begin(), log.end(), '\n')) >= lines) {
                return log;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return dir.read("roger.log");
    };
    const char *names[3] = {"red", "blue", "all"};
    for (int i = 0; i < 3; ++i) {
        Util_strncpyz(cl.voice.channels[i], names[i], CL_VOICE_TEXT_CHARS);
        // Channel numbers start at 1 while the arrays start at 0, so channel 1 is red with pw1 and
        // channel 3 is all with pw3.
        Util_strncpyz(cl.voice.passwords[i], Util_TempFormat("pw%d", i + 1), CL_VOICE_TEXT_CHARS);
    }
    cl.voice.port = 4000;
    ASSERT_TRUE(NET_ParseAddress("localhost", &clc.serverAddress));
    Cvar_SetForced("rw_initialized", "0");
    CL_JoinVoiceChannel(1, 0);
    EXPECT_EQ(clc.voiceChannel, 0) << "no voice program started";
    Cvar_SetForced("rw_initialized", "2");
    CL_JoinVoiceChannel(1, 0);
    EXPECT_EQ(clc.voiceChannel, 1);
    EXPECT_EQ(logged(3), "[/join1]\n[127.0.0.1:4000/red]\n[pw1]\n");
    // A second join of the current channel must not start the program again. It would add three
    // lines to the log and break the exact comparison after the next join.
    CL_JoinVoiceChannel(1, 0);  // already there
    ASSERT_TRUE(NET_ParseAddress("10.1.2.3:20100", &clc.serverAddress));
    CL_JoinVoiceChannel(2, 1);  // the all flag wins over the team
    EXPECT_EQ(clc.voiceChannel, 3);
    // The address is the game server's, but its port 20100 is replaced by the voice port 4000 from
    // the game state.
    EXPECT_EQ(logged(6), "[/join1]\n[127.0.0.1:4000/red]\n[pw1]\n[/join1]\n[10.1.2.3:4000/all]\n[pw3]\n");
    CL_JoinVoiceChannel(2, 0);
    EXPECT_EQ(clc.voiceChannel, 2);
    EXPECT_NE(logged(9).find("[10.1.2.3:4000/blue]\n[pw2]\n"), std::string::npos);
    cl.voice.port = 0;
    CL_JoinVoiceChannel(1, 0);
    EXPECT_EQ(clc.voiceChannel, 2) << "a game state without a voice port joins nothing";
    Cvar_SetForced("rw_initialized", "0");
    // Cleared together with rw_initialized, so the fixture's teardown does not find a voice
    // channel still joined.
    clc.voiceChannel = 0;
    if (oldConfig) {
        setenv("XDG_CONFIG_HOME", keptConfig.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace

// Models, skins, bounds and tags reach the renderer's slots with the module's
// arguments; the bounds and the orientation are written through checked
// module addresses.
TEST_F(ClientGameHost, ModelTrapsReachTheRenderer) {
    ASSERT_NE(cgvm, nullptr);
    // The renderer table is a global that the test overwrites, so the whole of it is saved here
    // and put back before the test ends.
    const rendererExports_t saved = re;
    // The functions put in the table are plain pointers, so their lambdas cannot capture. A static
    // variable is how they hand the name back to the test.
    static std::string lastName;
    re.RegisterModel = [](const char *name) {
        lastName = name;
        return int32_t(7);
    };
    re.RegisterSkin = [](const char *name) {
        lastName = name;
        return int32_t(3);
    };
    re.GetModelBounds = [](int32_t model, float *mins, float *maxs) {
        for (int i = 0; i < 3; ++i) {
            mins[i] = -float(model);
            maxs[i] = float(model);
        }
    };
    re.InterpolateTag = [](void *orientation, int32_t model, int32_t start, int32_t end, float fraction,
                           const char *tag) {
        auto *o = static_cast<float *>(orientation);
        o[0] = float(model);
        o[1] = float(start + end);
        o[2] = fraction;
        o[11] = 1;
        return std::string(tag) == "tag_head" ? int32_t(1) : int32_t(0);
    };
    EXPECT_EQ(Trap(CG_R_REGISTERMODEL, A("models/a.md3")), 7);
    EXPECT_EQ(lastName, "models/a.md3");
    EXPECT_EQ(Trap(CG_R_REGISTERSKIN, A("models/a.skin")), 3);
    float mins[3] = {}, maxs[3] = {};
    Trap(CG_R_MODELBOUNDS, 5, A(mins), A(maxs));
    EXPECT_FLOAT_EQ(mins[2], -5);
    EXPECT_FLOAT_EQ(maxs[0], 5);
    float orientation[12] = {};
    EXPECT_EQ(Trap(CG_R_LERPTAG, A(orientation), 4, 1, 2, DZ_FloatToArg(0.25f), A("tag_head")), 1);
    EXPECT_FLOAT_EQ(orientation[0], 4);
    EXPECT_FLOAT_EQ(orientation[1], 3);
    EXPECT_FLOAT_EQ(orientation[2], 0.25f);
    EXPECT_FLOAT_EQ(orientation[11], 1);
    re = saved;
    EXPECT_EQ(Trap(CG_R_REGISTERMODEL, A("models/a.md3")), 0) << "without the slot: 0";
}

// Materials and the automap through the module's system calls: module
// numbers and names are looked up without trust, the automap works on the
// collision model's landscape of the given id and its shared-buffer request.
TEST_F(ClientGameHost, MaterialAndAutomapTrapsReachTheWorld) {
    ASSERT_NE(cgvm, nullptr);
    CM_LoadMaterialsFromText("rock\n{\n bullet\n {\n  decal gfx/rock/hole\n  decalScale 2.5\n"
                             "  effect rock/chips\n  effectwait 400\n }\n}\n");
    const rendererExports_t saved = re;
    re.RegisterShaderByName = [](const char *name) { return std::string(name) == "gfx/rock/hole" ? 41 : 0; };
    // The event's effect is a real effect file.
    const std::string chips = std::string(Cvar_TextOf("fs_basepath")) + "/base/effects/rock/chips.efx";
    std::filesystem::create_directories(std::filesystem::path(chips).parent_path());
    WriteBytes(chips, "decal\n{\n}\n");
    Trap(CG_MAT_FIRST + 1);
    // The effect file is needed only while the trap above runs. The effect is found by name
    // afterwards although the file is gone.
    std::filesystem::remove(chips);
    EXPECT_NE(fxScheduler.FindEffectId("rock/chips"), 0);
    const int32_t rock = CM_MaterialForName("rock");
    EXPECT_EQ(Trap(CG_MAT_FIRST + 3, A("bullet"), rock), 41);
    EXPECT_FLOAT_EQ(DZ_ArgToFloat(Trap(CG_MAT_FIRST + 4, A("bullet"), rock)), 2.5f);
    EXPECT_FLOAT_EQ(DZ_ArgToFloat(Trap(CG_MAT_LAST, A("bullet"), rock)), 1.0f);
    const intptr_t effect = Trap(CG_MAT_FIRST + 5, A("bullet"), rock);
    EXPECT_GT(effect, 0);
    // The text sets an effectwait of 400, and the client's clock has not moved since the first
    // request, so a second effect is held back. CG_MAT_FIRST clears the timers, after which the
    // same effect is given again.
    EXPECT_EQ(Trap(CG_MAT_FIRST + 5, A("bullet"), rock), 0) << "the wait runs on the client's real time";
    Trap(CG_MAT_FIRST);
    EXPECT_EQ(Trap(CG_MAT_FIRST + 5, A("bullet"), rock), effect) << "until the timers are reset";
    // One number below the table, one above it, and 1 << 40, which would turn into the valid
    // number 0 if it were cut to 32 bits before the check. Each must give the defaults, 0 for the
    // decal and 1 for its scale.
    for (intptr_t material : {intptr_t(-1), intptr_t(32), intptr_t(1) << 40}) {
        EXPECT_EQ(Trap(CG_MAT_FIRST + 3, A("bullet"), material), 0) << material;
        EXPECT_FLOAT_EQ(DZ_ArgToFloat(Trap(CG_MAT_FIRST + 4, A("bullet"), material)), 1.0f);
    }
    EXPECT_EQ(Trap(CG_MAT_FIRST + 2, 0, rock), 0) << "no name";

    cmLandscape_t *land =
        CM_AddTerrain("\\terrainId\\5\\maxx\\1024\\maxy\\1024\\maxz\\255\\numPatches\\1\\terxels\\8", 0);
    ASSERT_NE(land, nullptr);
    Trap(CG_CM_CREATE_AUTOMAP, 30);
    EXPECT_EQ(cmAutomap, nullptr) << "no landscape of that id";
    Trap(CG_CM_CREATE_AUTOMAP, land->id);
    ASSERT_NE(cmAutomap, nullptr);
    EXPECT_EQ(cmAutomap->landscape, land);
    Trap(CG_CM_AUTOMAP_ADD_BUILDING, 512, 512, 1);

    static int32_t words[CG_SHARED_BUFFER_WORDS];
    const float point[2] = {1024.0f, 1023.9f};
    // The shared buffer is an array of integers, so the floats are placed there as raw bits. An
    // assignment would convert the value and lose the fraction that the truncation check below
    // depends on.
    memcpy(&words[CG_SHARED_MAP_X], &point[0], 4);
    memcpy(&words[CG_SHARED_MAP_Y], &point[1], 4);
    words[CG_SHARED_MAP_WIDTH] = words[CG_SHARED_MAP_HEIGHT] = 256;
    Trap(CG_SET_SHARED_BUFFER, A(words));
    Trap(CG_CM_AUTOMAP_WORLD_TO_MAP);
    EXPECT_EQ(words[CG_SHARED_MAP_PIXEL_X], 7) << "the far corner, at half size";
    EXPECT_EQ(words[CG_SHARED_MAP_PIXEL_Y], 247) << "1023.9 is truncated to 1023 first";

    static int uploads = 0;
    CM_SetAutomapUploader([](const char *, const uint8_t *, int32_t, int32_t) { ++uploads; });
    const float origin[2] = {10, 20}, angles[3] = {0, 45, 0};
    Trap(CG_CM_AUTOMAP_UPLOAD, A(origin), A(angles));
    EXPECT_EQ(uploads, 1);
    // With the renderer table emptied the upload must stop before it calls the uploader, which the
    // unchanged counter shows.
    re = rendererExports_t{};
    Trap(CG_CM_AUTOMAP_UPLOAD, 0, 0);
    EXPECT_EQ(uploads, 1) << "no renderer, no upload";
    re = saved;
    CM_SetAutomapUploader(nullptr);

    CL_UnloadCGame(1);
    EXPECT_NE(cmAutomap, nullptr) << "an unload that keeps the automap";
    // Entering the level loads the map again, which frees the landscapes. The land pointer is no
    // longer valid from here on, so the code below makes a new landscape.
    rejoin();
    EXPECT_EQ(cmAutomap, nullptr) << "the level's map load took the landscapes and the automap with them";
    ASSERT_NE(cgvm, nullptr);
    land = CM_AddTerrain("\\terrainId\\6\\maxx\\512\\maxy\\512\\maxz\\255\\numPatches\\1\\terxels\\8", 0);
    ASSERT_NE(land, nullptr);
    Trap(CG_CM_CREATE_AUTOMAP, land->id);
    ASSERT_NE(cmAutomap, nullptr);
    // The argument 0 is the ordinary unload, which takes the automap along; the earlier call with
    // 1 kept it.
    CL_UnloadCGame(0);
    EXPECT_EQ(cmAutomap, nullptr);
    CM_FreeMaterials();
}

namespace {

TEST_F(ClientGameHost, EffectsTrapsReachTheEffectsSystem) {
    ASSERT_NE(cgvm, nullptr);
    static uint8_t viewRecord[380];
    EXPECT_EQ(Trap(CG_FX_START_SYSTEM, A(viewRecord)), 1);
    EXPECT_NE(Cvar_Find("fx_countScale"), nullptr);
    const float a[3] = {0, 0, 0}, b[3] = {10, 0, 0}, white[3] = {1, 1, 1};
    // Adds the same line twice in this test, once before and once after the frame time is set. The
    // float parameters are wrapped by DZ_FloatToArg because Trap would convert them to whole
    // numbers.
    const auto line = [&] {
        const intptr_t one = DZ_FloatToArg(1.0f), zero = DZ_FloatToArg(0.0f);
        Trap(CG_FX_ADDLINE, A(a), A(b), one, one, zero, one, one, zero, A(white), A(white), zero, 100, 1, 0);
    };
    line();
    EXPECT_EQ(FX_ActiveCount(), 0) << "no line while the frame time is 0";
    // Two times 16 ms apart give a frame time other than 0, after which the same line is accepted.
    Trap(CG_FX_SET_FRAME_TIME, 1000);
    Trap(CG_FX_SET_FRAME_TIME, 1016);
    line();
    EXPECT_EQ(FX_ActiveCount(), 1);

    const std::string file = std::string(Cvar_TextOf("fs_basepath")) + "/base/effects/trapfx.efx";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The delay of 50 keeps the particle waiting in the scheduler after the effect is played, so
    // there is something to count before the clear.
    WriteBytes(file, "particle\n{\n\tdelay 50\n\tlife 100\n}\n");
    const intptr_t id = Trap(CG_FX_REGISTER_EFFECT, A("trapfx"));
    EXPECT_GT(id, 0);
    Trap(CG_FX_PLAY_ID_AT, id, A(a), -1, -1);
    EXPECT_EQ(fxScheduler.ScheduledCount(), 1);
    Trap(CG_FX_CLEAR_ALL);
    EXPECT_EQ(fxScheduler.ScheduledCount(), 0);
    EXPECT_EQ(FX_ActiveCount(), 0);
    EXPECT_EQ(fxScheduler.FindEffectId("trapfx"), id) << "clearing keeps the effects";

    EXPECT_EQ(Trap(CG_FX_SHUTDOWN_SYSTEM), 1);
    // Unlike the clear, the shutdown also forgets the registered effects, so the name has no id
    // any more.
    EXPECT_EQ(fxScheduler.FindEffectId("trapfx"), 0);
    std::filesystem::remove(file);

    // A reference record the module does not give is a drop error of the dispatcher.
    intptr_t args[VM_TRAP_SLOTS] = {CG_FX_PLAY_ID_ATTACHED, 1, 0, -1, -1};
    // The third slot, where the trap expects the address of its reference record, is 0. The call
    // goes to the dispatcher directly, so the error is shown to come from its own address check
    // and not from the module.
    EXPECT_EQ(errorOf([&] { CL_DispatchCGameTrap(args); }), "CL_DispatchCGameTrap: null address");
}

}  // namespace
