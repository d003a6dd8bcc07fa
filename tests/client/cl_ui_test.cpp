// The user-interface module host: the test user interface loaded as the
// subsystems start, its version table and start-up argument, the stop paths,
// the calls the client makes into it, and the system-call table with its
// records and safe forms.
#include "tests/client/client_fixture.h"

#include "fs/files.h"
#include "core/hunk.h"
#include "core/version_check.h"
#include "vm/vm.h"
#include "modules/test/test_game_exports.h"
#include "modules/ui_shared.h"

#include <cstring>

namespace {

class ClientUI : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        Cvar_SetForced("uit_version", "6");
        Cvar_SetForced("uit_fullscreen", "1");
        Cvar_SetForced("uit_trace", "1");
    }
    void TearDown() override {
        Cvar_SetForced("uit_version", "6");  // the shutdown's own error path reloads it
        ClientTest::TearDown();
    }
    // CL_LoadUI alone: without cl_running the error path neither
    // disconnects nor starts the subsystems (which would load it again).
    std::string loadAlone() {
        Cvar_SetForced("cl_running", "0");
        const std::string error = errorOf([] { CL_LoadUI(); });
        Cvar_SetForced("cl_running", "1");
        return error;
    }
    // The subsystems' start, as the common start-up runs it.
    void start() {
        CL_StartSubsystems();
        ASSERT_NE(uivm, nullptr);
        printed = print.take();
    }
    // A system call made by the module itself (its export forwards it).
    template <typename... Args>
    static intptr_t Trap(intptr_t number, Args... args) {
        return VM_Call(uivm, TGM_SYSCALL, number, intptr_t(args)...);
    }
    template <typename T>
    static intptr_t A(T *pointer) {
        return reinterpret_cast<intptr_t>(pointer);
    }

    std::string printed;
};

bool Holds(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST_F(ClientUI, VersionsFourAndSixAreTakenAndOthersRefused) {
    struct {
        const char *version;
        const char *error;
    } cases[] = {
        {"6", ""},
        {"4", ""},
        {"5", "User Interface is version 5, expected 6"},
        {"0", "User Interface is version 0, expected 6"},
        {"7", "User Interface is version 7, expected 6"},
    };
    for (const auto &c : cases) {
        Cvar_SetForced("uit_version", c.version);
        EXPECT_EQ(loadAlone(), c.error) << c.version;
        const std::string text = print.take();
        if (c.error[0]) {
            EXPECT_EQ(uivm, nullptr) << "a refused module is not kept: " << c.version;
            EXPECT_FALSE(Holds(text, "UIT init")) << "nor started: " << c.version;
        } else {
            ASSERT_NE(uivm, nullptr) << c.version;
            EXPECT_TRUE(Holds(text, "UIT init ingame=0")) << c.version << "\n" << text;
            CL_UnloadUI();
        }
    }
}

// The drop of a refused version restarts the subsystems on its way out,
// which meets the same module again: that second refusal is printed, not
// raised inside the first error.
TEST_F(ClientUI, ARefusedVersionIsOneDropWhileTheSubsystemsStart) {
    CL_UnloadUI();
    Cvar_SetForced("uit_version", "5");
    EXPECT_EQ(errorOf([] { CL_StartSubsystems(); }), "User Interface is version 5, expected 6");
    EXPECT_FALSE(Com_ErrorEntered());
    EXPECT_EQ(uivm, nullptr);
    EXPECT_TRUE(Holds(print.take(), "User Interface is version 5, expected 6\n"));
}

TEST_F(ClientUI, TheModuleStartsInGameWhileConnectingOrConnected) {
    for (int32_t state = CA_DISCONNECTED; state <= CA_ACTIVE; ++state) {
        cls.state = state;
        EXPECT_EQ(loadAlone(), "") << state;
        const std::string expected = state == CA_DISCONNECTED ? "UIT init ingame=0" : "UIT init ingame=1";
        const std::string text = print.take();
        EXPECT_TRUE(Holds(text, expected)) << "state " << state << ":\n" << text;
        CL_UnloadUI();
    }
    cls.state = CA_DISCONNECTED;
}

// A pure server's client takes the compiled bytecode whatever vm_ui says.
TEST_F(ClientUI, APureServersClientRunsTheCompiledBytecode) {
    struct {
        int32_t state;
        int32_t pure;
        bool native;
    } cases[] = {{CA_CONNECTED, 1, false}, {CA_ACTIVE, 1, false}, {CA_CONNECTED, 0, true}, {CA_DISCONNECTED, 1, true}};
    for (const auto &c : cases) {
        cls.state = c.state;
        cl.pureServer = c.pure;
        ASSERT_EQ(loadAlone(), "") << c.state << " " << c.pure;
        ASSERT_NE(uivm, nullptr);
        EXPECT_EQ(uivm->dllHandle != nullptr, c.native) << c.state << " " << c.pure;
        EXPECT_EQ(uivm->compiled, c.native ? 0 : 1);
        CL_UnloadUI();
    }
    cls.state = CA_DISCONNECTED;
    cl.pureServer = 0;
}

TEST_F(ClientUI, TheSubsystemsStartLoadsItOnceAndEveryStopUnloadsIt) {
    start();
    EXPECT_EQ(cls.uiStarted, 1);
    EXPECT_TRUE(Holds(printed, "UIT init ingame=0 width=640 height=480")) << printed;
    CL_StartSubsystems();
    EXPECT_FALSE(Holds(print.take(), "UIT init")) << "a started interface is not loaded again";

    struct {
        const char *name;
        void (*stop)();
    } stops[] = {
        {"subsystems", [] { CL_ShutdownSubsystems(); }},
        {"hunk clear", [] { Hunk_Clear(); }},
        {"level memory", [] { CL_ReleaseLevelMemory(); }},
    };
    for (const auto &s : stops) {
        ASSERT_NE(uivm, nullptr) << s.name;
        cls.keyCatchers = KEYCATCH_UI | KEYCATCH_CONSOLE;
        s.stop();
        const std::string text = print.take();
        EXPECT_TRUE(Holds(text, "UIT shutdown")) << s.name << "\n" << text;
        EXPECT_EQ(cls.keyCatchers & KEYCATCH_UI, 0) << s.name;
        if (!uivm) {
            CL_StartSubsystems();
        }
        EXPECT_EQ(cls.uiStarted, 1) << s.name;
        print.take();
    }
    CL_Shutdown();
    EXPECT_TRUE(Holds(print.take(), "UIT shutdown"));
    EXPECT_EQ(uivm, nullptr);
    EXPECT_EQ(cls.uiStarted, 0);
    CL_StartClient();
    re = RecordingRendererExports();
    start();
    // "vid_restart" stops it and starts it again with the renderer it binds
    // anew (the fixture's shutdown closes that one).
    Cmd_RunLine("vid_restart");
    const std::string text = print.take();
    const size_t down = text.find("UIT shutdown");
    ASSERT_NE(down, std::string::npos) << text;
    EXPECT_NE(text.find("UIT init", down), std::string::npos) << text;
    EXPECT_NE(uivm, nullptr);
}

TEST_F(ClientUI, CommandsMenusAndMotionReachTheModule) {
    start();
    // A word no command or cvar takes is offered to the module before the server.
    Cmd_RunLine("uit_cmd hello");
    std::string text = print.take();
    EXPECT_TRUE(Holds(text, "UIT command=hello argc=2")) << text;
    EXPECT_FALSE(Holds(text, "Unknown command")) << text;
    Cmd_RunLine("uit_other");
    EXPECT_TRUE(Holds(print.take(), "Unknown command \"uit_other\""));

    // Disconnected without a menu up: the frame asks for the main menu.
    CL_RunFrame(1);
    EXPECT_TRUE(Holds(print.take(), "UIT menu=1"));
    // The disconnect's main-menu flag leaves the menus.
    CL_DisconnectFromServer(1);
    EXPECT_TRUE(Holds(print.take(), "UIT menu=0"));
    CL_DisconnectFromServer(0);
    EXPECT_FALSE(Holds(print.take(), "UIT menu="));
    // A found patch opens the patch menu.
    Update_ParsePatchInfo("Patch\n{\n Description a fix\n}\n");
    EXPECT_TRUE(Holds(print.take(), "UIT menu=8"));
    Update_ResetForTest();

    // Mouse motion goes to the menus only while they hold the keys without
    // letting them fall through.
    struct {
        int32_t catchers;
        bool toModule;
    } motions[] = {{KEYCATCH_UI, true}, {KEYCATCH_UI | 0x10, false}, {0, false}, {KEYCATCH_CONSOLE, false}};
    for (const auto &m : motions) {
        cls.keyCatchers = m.catchers;
        clInput.mouseDx[clInput.mouseIndex] = 0;
        CL_MouseMoveEvent(5, -3);
        EXPECT_EQ(Holds(print.take(), "UIT mouse dx=5 dy=-3"), m.toModule) << m.catchers;
        EXPECT_EQ(clInput.mouseDx[clInput.mouseIndex], m.toModule ? 0 : 5) << m.catchers;
    }
    cls.keyCatchers = 0;
}

TEST_F(ClientUI, TrapNumbersOutsideTheTableAreDropErrors) {
    start();
    for (int32_t number : {30, 53, 54, 87, 92, 95, 99, 108, 109, 111, 113, 115, 160, 161, 163, 177, 1000, -1}) {
        intptr_t args[VM_TRAP_SLOTS] = {number};
        EXPECT_EQ(errorOf([&] { CL_DispatchUITrap(args); }), Util_TempFormat("Bad UI system trap: %i", number))
            << number;
    }
    // Their neighbours are in the table; those whose systems this build
    // lacks answer 0 without touching their arguments.
    ASSERT_NE(uivm, nullptr);
    for (int32_t number : {21, 22, 23, 24, 25}) {
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(Trap(number, 1, 2, 3), 0) << number; }), "") << number;
    }
    for (int32_t number : {52, 107, 110, 159, 164}) {
        EXPECT_EQ(errorOf([&] { Trap(number); }), "") << number;
    }
    // From the module itself the same: the drop restarts the subsystems,
    // which load the interface again.
    EXPECT_EQ(errorOf([&] { Trap(87); }), "Bad UI system trap: 87");
    EXPECT_NE(uivm, nullptr);
    EXPECT_TRUE(Holds(print.take(), "UIT shutdown"));
}

TEST_F(ClientUI, ConfigstringsOutsideTheTableLeaveTheBufferAlone) {
    start();
    gameStateBlock_t &state = cl.gameState;
    const char text[] = "\\sv_hostname\\example";
    memcpy(state.textData + 1, text, sizeof text);
    state.textOffsets[0] = 1;  // every other index points at the empty text at offset 0
    state.textUsed = int32_t(1 + sizeof text);
    struct {
        intptr_t index;
        intptr_t size;
        intptr_t result;
        const char *buffer;
    } cases[] = {
        {1400, 64, 0, "untouched"},
        {-1, 64, 0, "untouched"},
        {100000, 64, 0, "untouched"},
        {0, 64, 1, "\\sv_hostname\\example"},
        {0, 5, 1, "\\sv_"},
        {0, 0, 0, "untouched"},
        {0, -3, 0, "untouched"},
        {2, 64, 0, ""},
    };
    for (const auto &c : cases) {
        char buffer[64] = "untouched";
        EXPECT_EQ(Trap(UI_GETCONFIGSTRING, c.index, A(buffer), c.size), c.result) << c.index << " " << c.size;
        EXPECT_STREQ(buffer, c.buffer) << c.index << " " << c.size;
    }
}

TEST_F(ClientUI, TheConnectionRecordCopiesTheConnection) {
    start();
    cls.state = CA_CONNECTED;
    clc.connectPacketCount = 3;
    cl.snapshot.playerState.clientNum = 7;
    std::string longName(300, 'n');
    Util_strncpyz(cls.serverName, longName.c_str(), sizeof cls.serverName);
    Util_strncpyz(cls.motdInfo, "\\motd\\welcome", sizeof cls.motdInfo);
    Util_strncpyz(clc.serverMessage, "Server is full.", sizeof clc.serverMessage);
    uiConnectionInfo_t info;
    memset(&info, 0x5a, sizeof info);
    Trap(UI_GETCLIENTSTATE, A(&info));
    EXPECT_EQ(info.connState, CA_CONNECTED);
    EXPECT_EQ(info.connectPacketCount, 3);
    EXPECT_EQ(info.clientNum, 7);
    EXPECT_EQ(std::string(info.servername), longName.substr(0, sizeof cls.serverName - 1));
    EXPECT_STREQ(info.updateInfoString, "\\motd\\welcome");
    EXPECT_STREQ(info.messageString, "Server is full.");
    // The whole record is written: nothing of what the buffer held stays.
    const auto *bytes = reinterpret_cast<const unsigned char *>(&info);
    for (size_t i = offsetof(uiConnectionInfo_t, servername) + sizeof cls.serverName; i < sizeof info; ++i) {
        ASSERT_NE(bytes[i], 0x5a) << "byte " << i;
    }
    // The connect screen draws with what the record says.
    VM_Call(uivm, UI_DRAW_CONNECT_SCREEN, 1);
    EXPECT_TRUE(Holds(print.take(), "UIT connect overlay=1 state=5 packets=3 client=7 server=nnn"));
    cls.state = CA_DISCONNECTED;
}

TEST_F(ClientUI, AddressesSizesAndModesAreChecked) {
    start();
    // A record the trap must write, at address 0, is a drop error.
    EXPECT_EQ(errorOf([&] { Trap(UI_GETCLIENTSTATE, 0); }), "CL_DispatchUITrap: null address");
    ASSERT_NE(uivm, nullptr);
    EXPECT_EQ(errorOf([&] { Trap(UI_GETGLCONFIG, 0); }), "CL_DispatchUITrap: null address");
    ASSERT_NE(uivm, nullptr);
    // Copies of no size write nothing.
    char bytes[8] = "abcdefg";
    for (intptr_t size : {0, -1, -100000}) {
        Trap(UI_MEMSET, A(bytes), 'z', size);
        Trap(UI_MEMCPY, A(bytes), A("XYZ"), size);
        Trap(UI_CVAR_VARIABLESTRINGBUFFER, A("vm_ui"), A(bytes), size);
        Trap(UI_CVAR_INFOSTRINGBUFFER, CVAR_USERINFO, A(bytes), size);
        Trap(UI_ARGV, 0, A(bytes), size);
        Trap(UI_GETCLIPBOARDDATA, A(bytes), size);
        Trap(UI_PATCH_DESCRIPTION, A(bytes), size);
        Trap(UI_PATCH_LOCATION_LABEL, 0, A(bytes), size);
        EXPECT_EQ(Trap(UI_FS_READ, A(bytes), size, 0), 0);
        EXPECT_STREQ(bytes, "abcdefg") << size;
    }
    Trap(UI_CVAR_VARIABLESTRINGBUFFER, A("uit_version"), A(bytes), 2);
    EXPECT_STREQ(bytes, "6");
    // Command-buffer modes outside now, insert and append are drop errors.
    for (intptr_t mode : {3, -1, 100}) {
        EXPECT_EQ(errorOf([&] { Trap(UI_CMD_EXECUTETEXT, mode, A("echo never\n")); }),
                  Util_TempFormat("CL_DispatchUITrap: bad command buffer mode %i", int(mode)));
        EXPECT_FALSE(Holds(print.take(), "never"));
        ASSERT_NE(uivm, nullptr);
    }
    Trap(UI_CMD_EXECUTETEXT, EXEC_NOW, A("echo at once\n"));
    EXPECT_TRUE(Holds(print.take(), "at once"));
    // File modes outside their table are drop errors; scripts are not the module's to write.
    fileHandle_t handle = 0;
    EXPECT_EQ(errorOf([&] { Trap(UI_FS_FOPENFILE, A("x.txt"), A(&handle), 8); }), "FS_ModuleOpenFile: bad mode 8");
    ASSERT_NE(uivm, nullptr);
    EXPECT_EQ(Trap(UI_FS_FOPENFILE, A("autoexec.cfg"), A(&handle), FS_WRITE), -1);
    EXPECT_EQ(handle, 0);
    // The cvar sets leave what no module may change.
    for (const char *name : {"vm_ui", "fs_basepath", "com_blindlyLoadDLLs"}) {
        const std::string before = Cvar_TextOf(name);
        Trap(UI_CVAR_SET, A(name), A("9"));
        Trap(UI_CVAR_SETVALUE, A(name), DZ_FloatToArg(9.0f));
        EXPECT_EQ(Cvar_TextOf(name), before) << name;
    }
    Trap(UI_CVAR_SETVALUE, A("uit_number"), DZ_FloatToArg(2.5f));
    EXPECT_FLOAT_EQ(DZ_ArgToFloat(Trap(UI_CVAR_VARIABLEVALUE, A("uit_number"))), 2.5f);
    EXPECT_FLOAT_EQ(DZ_ArgToFloat(Trap(UI_CEIL, DZ_FloatToArg(1.25f))), 2.0f);
}

// A module (on a pure server it comes from the server's archive) never sees
// the engine's secrets and cannot flag them into the user info.
TEST_F(ClientUI, SecretsReadEmptyAndKeepTheirFlags) {
    start();
    for (const char *name : {"rconPassword", "RCONPASSWORD", "sv_privatePassword"}) {
        Cvar_Get(name, "", CVAR_TEMP);
        Cvar_SetForced(name, "1234hunter2");
        const int32_t flags = Cvar_Find(name)->flags;
        char text[64] = "unchanged";
        Trap(UI_CVAR_VARIABLESTRINGBUFFER, A(name), A(text), sizeof text);
        EXPECT_STREQ(text, "") << name;
        EXPECT_FLOAT_EQ(DZ_ArgToFloat(Trap(UI_CVAR_VARIABLEVALUE, A(name))), 0.0f) << name;
        Trap(UI_CVAR_CREATE, A(name), A(""), CVAR_USERINFO | CVAR_ARCHIVE);
        moduleCvar_t mirror{};
        Trap(UI_CVAR_REGISTER, A(&mirror), A(name), A(""), CVAR_USERINFO | CVAR_SERVERINFO);
        EXPECT_STREQ(mirror.text, "") << name;
        EXPECT_EQ(mirror.integer, 0) << name;
        Cvar_SetForced(name, "5678");
        Trap(UI_CVAR_UPDATE, A(&mirror));
        EXPECT_STREQ(mirror.text, "") << name;
        EXPECT_EQ(Cvar_Find(name)->flags, flags) << name;
        EXPECT_STREQ(Info_ValueForKey(Cvar_FlagInfoString(CVAR_USERINFO), "rconPassword"), "");
        Cvar_SetForced(name, "");
    }
    // Other cvars are served as before.
    char text[16];
    Trap(UI_CVAR_VARIABLESTRINGBUFFER, A("uit_version"), A(text), sizeof text);
    EXPECT_STREQ(text, "6");
}

// The interface's command text, run now or queued, cannot set what its cvar traps refuse.
TEST_F(ClientUI, CommandTextHasTheProtectionsOfTheCvarSet) {
    start();
    const std::string before = Cvar_TextOf("vm_ui");
    for (const intptr_t mode : {EXEC_NOW, EXEC_INSERT, EXEC_APPEND}) {
        Trap(UI_CMD_EXECUTETEXT, mode, A("set vm_ui 9\n"));
        Cbuf_RunCommands();
        EXPECT_EQ(Cvar_TextOf("vm_ui"), before) << mode;
        Trap(UI_CMD_EXECUTETEXT, mode, A("set uit_number 4\n"));
        Cbuf_RunCommands();
        EXPECT_STREQ(Cvar_TextOf("uit_number"), "4") << mode;
        Cvar_SetForced("uit_number", "0");
    }
    EXPECT_FALSE(Cvar_ModuleTextGuarded());
}

// The key traps reach the key table; key codes outside 0..255 name no key.
TEST_F(ClientUI, KeyTrapsReachTheKeyTableAndOddCodesNameNoKey) {
    start();
    Key_ClearForTests();
    const int32_t x = Key_NumberFromName("x");
    Trap(UI_KEY_SETBINDING, x, A("echo from the menu"));
    char text[64] = "";
    Trap(UI_KEY_GETBINDINGBUF, x, A(text), sizeof text);
    EXPECT_STREQ(text, "echo from the menu");
    Trap(UI_KEY_KEYNUMTOSTRINGBUF, x, A(text), sizeof text);
    EXPECT_STREQ(text, "x");
    // 256 + x would wrap onto x if it were cut to a byte.
    for (intptr_t odd : {intptr_t(256) + x, intptr_t(-1), intptr_t(1) << 40}) {
        Trap(UI_KEY_SETBINDING, odd, A("never"));
        strcpy(text, "untouched");
        Trap(UI_KEY_GETBINDINGBUF, odd, A(text), sizeof text);
        EXPECT_STREQ(text, "") << odd;
        EXPECT_EQ(Trap(UI_KEY_ISDOWN, odd), 0) << odd;
    }
    Trap(UI_KEY_GETBINDINGBUF, x, A(text), sizeof text);
    EXPECT_STREQ(text, "echo from the menu");
    Trap(UI_KEY_SETCATCHER, KEYCATCH_UI | KEYCATCH_CONSOLE);
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_UI | KEYCATCH_CONSOLE);
    EXPECT_EQ(Trap(UI_KEY_GETCATCHER), KEYCATCH_UI | KEYCATCH_CONSOLE);
    Trap(UI_KEY_SETOVERSTRIKEMODE, 5);
    EXPECT_EQ(Trap(UI_KEY_GETOVERSTRIKEMODE), 1);
    Trap(UI_KEY_SETOVERSTRIKEMODE, 0);
    cls.keyCatchers = 0;
    Key_ClearForTests();
}

// The local area of the module serves traps 167-171.
TEST_F(ClientUI, LocalAllocationsComeFromTheModulesArea) {
    start();
    const intptr_t first = Trap(UI_VM_LOCALALLOC, 16);
    const intptr_t second = Trap(UI_VM_LOCALALLOC, 16);
    EXPECT_NE(first, 0);
    EXPECT_GE(second, first + 16);
    const intptr_t text = Trap(UI_VM_LOCALSTRINGALLOC, A("kept"));
    EXPECT_STREQ(reinterpret_cast<const char *>(text), "kept");
}

}  // namespace

// The model, skin, bounds and tag traps reach the renderer's slots.
TEST_F(ClientUI, ModelTrapsReachTheRenderer) {
    start();
    ASSERT_NE(uivm, nullptr);
    const rendererExports_t saved = re;
    re.RegisterModel = [](const char *name) { return std::string(name) == "models/m.md3" ? int32_t(9) : 0; };
    re.RegisterSkin = [](const char *) { return int32_t(2); };
    re.GetModelBounds = [](int32_t, float *mins, float *maxs) {
        mins[0] = -1;
        maxs[0] = 1;
    };
    re.InterpolateTag = [](void *, int32_t model, int32_t, int32_t, float, const char *) { return model; };
    EXPECT_EQ(Trap(UI_R_REGISTERMODEL, A("models/m.md3")), 9);
    EXPECT_EQ(Trap(UI_R_REGISTERSKIN, A("s.skin")), 2);
    float mins[3] = {}, maxs[3] = {}, orientation[12] = {};
    Trap(UI_R_MODELBOUNDS, 9, A(mins), A(maxs));
    EXPECT_FLOAT_EQ(maxs[0], 1);
    EXPECT_EQ(Trap(UI_CM_LERPTAG, A(orientation), 1, 0, 0, 0, A("tag")), 1);
    re = saved;
}
