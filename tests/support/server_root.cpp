/*
 * Prepares a game folder with two small maps, the test modules and a default configuration, and
 * runs the server on it in two ways. ServerTest starts the engine once inside the test process,
 * shares its folder and global server state between tests, and resets that state around each one.
 * Errors raised by the engine arrive as exceptions, which the fixture turns into test failures or
 * returned text. The functions at the end start the real program on the same folder, as a
 * dedicated server or as a client that connects to one.
 */
#include "tests/support/server_root.h"

#include "core/common_local.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "vm/vm.h"
#include "net/net_chan.h"
#include "modules/test/test_game_exports.h"
#include "server/sv_local.h"
#include "tests/support/bytecode_cgame.h"
#include "tests/support/console_capture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Made by the first SetUpTestSuite and kept for the rest of the process, because the file system
// cvars go on pointing into it.
TempDir *ServerTest::root;

namespace {

// Binary mode keeps the bytes of modules unchanged; a file that cannot be opened gives an empty
// string.
std::string ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

mapDesc_t ServerRoot_TestRoom() {
    mapDesc_t d;
    d.shaders.push_back({"textures/common/solid", 0, 1});
    // Six slabs of 16 units enclose a space of 512 x 256 x 256. The last two brushes form a wall
    // across x = 0 with a gap from y = -32 to 32.
    d.brushes = {
        MapBox(-272, -144, -16, 272, 144, 0),  MapBox(-272, -144, 256, 272, 144, 272),
        MapBox(-272, -144, 0, -256, 144, 256), MapBox(256, -144, 0, 272, 144, 256),
        MapBox(-256, -144, 0, 256, -128, 256), MapBox(-256, 128, 0, 256, 144, 256),
        MapBox(-8, -128, 0, 8, -32, 256),      MapBox(-8, 32, 0, 8, 128, 256),
    };
    // The two areas meet at x = 0, inside the dividing wall, and each is marked as visible from
    // the other.
    d.areas = {{{-256, -128, 0}, {0, 128, 256}}, {{0, -128, 0}, {256, 128, 256}}};
    d.visibility = {{true, true}, {true, true}};
    mapModel_t door;
    // The door fills the width of the gap but only the lower 128 of its 256 units. It is the first
    // model added, which the func_door entity names as "*1".
    door.brushes.push_back(MapBox(-4, -32, 0, 4, 32, 128));
    d.models.push_back(door);
    d.entities =
        "{ \"classname\" \"worldspawn\" }\n"
        "{ \"classname\" \"info_player_start\" \"origin\" \"-128 0 24\" }\n"
        "{ \"classname\" \"func_door\" \"model\" \"*1\" }\n"
        "{ \"classname\" \"item_box\" \"origin\" \"100 50 24\" }\n"
        "{ \"classname\" \"info_null\" \"origin\" \"0 0 64\" }\n"
        "{ \"classname\" \"item_box\" \"origin\" \"-100 -50 24\" }\n";
    return d;
}

mapDesc_t ServerRoot_SubRoom() {
    mapDesc_t d;
    d.shaders.push_back({"textures/common/solid", 0, 1});
    d.brushes = {MapBox(-64, -64, -16, 64, 64, 0)};
    // The two models differ in place and width so a test can tell them apart: the first spans x 0
    // to 5, the second 10 to 16.
    for (int i = 0; i < 2; ++i) {
        mapModel_t m;
        m.brushes.push_back(MapBox(float(10 * i), 0, 0, float(10 * i + 5 + i), 7, 9));
        d.models.push_back(m);
    }
    d.entities = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"sub_thing\" }\n";
    return d;
}

void ServerRoot_Write(const TempDir &root) {
    root.write("base/dozive_default.cfg", "set vm_game 0\nset vm_gametype 0\n");
    const std::string modules = std::string(DOZIVE_TEST_BINARY_DIR) + "/modules/";
    // The modules come from the build folder, so they must be built before any test that uses this
    // root.
    for (const char *name : {"dozive_gamex86_64.so", "gt_testx86_64.so", "zezudi_vaduvx86_64.so"}) {
        root.write(std::string("base/") + name, ReadFileBytes(modules + name));
    }
    RunDozive_InstallTestUI(root.file("base"));
    root.write("base/maps/testroom.bsp", MapWrite(ServerRoot_TestRoom()).bytes);
    root.write("base/maps/subroom.bsp", MapWrite(ServerRoot_SubRoom()).bytes);
}

void ServerRoot_WritePure(const TempDir &root) {
    ServerRoot_Write(root);
    // The archive holds the same map under the same name as the loose file, so the map is there
    // both inside and outside an archive.
    root.write(SERVER_ROOT_PURE_ARCHIVE,
               BytecodeModules_Archive({{"maps/testroom.bsp", MapWrite(ServerRoot_TestRoom()).bytes}}));
}

void ServerTest::SetUpTestSuite() {
    // The test framework calls this once for every suite built on the fixture, while the engine
    // can be started only once in a process.
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    Console_StartOnce();
    if (!Hunk_Exists()) {  // another fixture of the same process may have started it
        Hunk_Startup();
    }
    root = new TempDir();
    ServerRoot_Write(*root);
    Cvar_Get("dedicated", "0", CVAR_LATCH);
    Cvar_SetForced("dedicated", "1");
    Cvar_Get("dedicated", "0", 0);  // applies the latched value
    // These values, and the paths below, must be in place before the file system, the module
    // loader and the server start, in that order.
    Cvar_SetForced("vm_game", "0");
    Cvar_SetForced("vm_gametype", "0");
    Cvar_SetForced("journal", "0");
    // A home root of its own: with home and base the same, the module loader
    // would look in the last folder of the search path ("base/MP").
    Cvar_SetForced("fs_basepath", root->path().c_str());
    Cvar_SetForced("fs_homepath", root->file("home").c_str());
    Cvar_SetForced("fs_cdpath", "");
    Cvar_SetForced("fs_game", "");
    Cvar_SetForced("fs_basegame", "");
    {
        // The inner block ends this capture before the next one begins, so the two never overlap.
        PrintCapture quiet;
        FS_Startup("base");
    }
    Netchan_RegisterCvars(0);
    PrintCapture quiet;
    VM_Startup();
    Cvar_Get("sv_running", "0", CVAR_ROM);
    SV_Initialize();
}

// Tests may change these cvars, so each test begins with the values set here and without a
// leftover error.
void ServerTest::SetUp() {
    Com_ResetErrorState();
    Cvar_SetForced("vm_game", "0");
    Cvar_SetForced("tm_deny", "0");
    Cvar_SetForced("tm_gametype", "");
}

void ServerTest::TearDown() {
    Com_ResetErrorState();
    PrintCapture quiet;
    // A test may have set sv_running or the server state by hand. The cvar is brought in line with
    // svs.initialized so that the shutdown sees the real state.
    Cvar_SetForced("sv_running", svs.initialized ? "1" : "0");
    SV_ShutdownServer("test over");
    Com_ResetErrorState();
}

void ServerTest::startMap(const char *name, int killBots) {
    PrintCapture capture;
    // With SV_TEST_TRACE in the environment the capture stops at once, so the messages of the map
    // start are not held back.
    if (getenv("SV_TEST_TRACE")) { Com_StopPrintCapture(); }
    try {
        SV_StartMap(name, killBots, 0);
    } catch (const comThrownError_t &) {
        startPrint = capture.take();
        Com_ResetErrorState();
        // FAIL leaves only this function, so the calling test goes on unless it checks for a fatal
        // failure itself.
        FAIL() << "the map start raised: " << Cvar_TextOf("com_errorMessage") << "\n" << startPrint;
    }
    startPrint = capture.take();
}

serverClient_t *ServerTest::client(int n, int state, int addressType, const char *name) {
    serverClient_t *cl = &svs.clients[n];
    cl->state = state;
    cl->netchan.remoteAddress.type = addressType;
    cl->netchan.remoteAddress.ip[0] = 127;
    cl->netchan.remoteAddress.ip[3] = 1;
    cl->netchan.remoteAddress.port = uint16_t(27000 + n);
    cl->netchan.side = NS_SERVER;
    cl->netchan.outgoingSequence = 1;
    // The last byte is not written, so the name is terminated by the zero that the slot already
    // holds there.
    strncpy(cl->name, name, sizeof cl->name - 1);
    return cl;
}

// Returns the engine's error message when the call raises one and an empty string when it returns
// normally. Other exception types pass through to the test.
std::string ServerTest::dropText(const std::function<void()> &call) {
    Com_ResetErrorState();
    PrintCapture quiet;
    try {
        call();
    } catch (const comThrownError_t &) {
        Com_ResetErrorState();
        return Cvar_TextOf("com_errorMessage");
    }
    return "";
}

// The call goes through the loaded game module, which makes the system call itself, so gvm must be
// running. The number comes first, then the eight arguments.
intptr_t ServerTest_GameTrap(intptr_t number, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                             intptr_t a6, intptr_t a7, intptr_t a8) {
    return VM_Call(gvm, TGM_SYSCALL, number, a1, a2, a3, a4, a5, a6, a7, a8);
}

std::unique_ptr<RunningDozive> ServerRoot_StartDedicated(const TempDir &root, int port,
                                                         const std::vector<std::string> &extra) {
    std::vector<std::string> args{"+set", "fs_basepath", root.path(), "+set", "fs_homepath", root.file("home"),
                                  "+set", "dedicated",   "1",         "+set", "net_ip",      "127.0.0.1",
                                  "+set", "net_port",    std::to_string(port), "+set", "sv_pure", "0"};
    // The extra arguments come after the defaults but before the map command, so their settings
    // are on the command line ahead of the map start.
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"+map", "testroom"});
    return std::make_unique<RunningDozive>(args, root.file("home"), root.path());
}

std::unique_ptr<RunningDozive> ServerRoot_StartClient(const TempDir &root, int serverPort, int clientPort,
                                                      const std::vector<std::string> &extra) {
    // The client has a home folder of its own, apart from the server's "home", so both can run on
    // one root at the same time. With dedicated at "0", StartDozive adds the test user interface
    // settings unless extra names vm_ui. The two ports must differ, as both programs use
    // 127.0.0.1.
    std::vector<std::string> args{"+set", "fs_basepath", root.path(), "+set", "fs_homepath",
                                  root.file("clienthome"), "+set", "dedicated", "0", "+set", "net_ip",
                                  "127.0.0.1", "+set", "net_port", std::to_string(clientPort), "+set",
                                  "cl_motd", "0", "+set", "name", "Visitor"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"+connect", "127.0.0.1:" + std::to_string(serverPort)});
    return std::make_unique<RunningDozive>(args, root.file("clienthome"), root.path());
}
