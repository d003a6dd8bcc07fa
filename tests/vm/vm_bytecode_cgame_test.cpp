// The bytecode client game and user interface of tests/support, run by the
// module host alone in every bytecode form: what their exports print, the
// traps they make, and their loading from an archive under the pure rules.
#include "core/common_local.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "vm/vm.h"
#include "vm/vm_x86.h"
#include "tests/support/bytecode_cgame.h"
#include "tests/support/console_capture.h"
#include "tests/support/game_roots.h"
#include "tests/support/service_start.h"
#include "tests/support/vm_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the modules did through their traps.
struct trapLog_t {
    std::vector<std::string> prints;
    std::vector<int> traps;  // every trap number, in order
    int32_t snapshotNumber = 0;
    int32_t snapshotTime = 0;
};
trapLog_t trapLog;

// Client-game traps: 0 prints, 68 writes the current snapshot number and
// server time through the two module addresses.
intptr_t CGameTraps(intptr_t *args) {
    trapLog.traps.push_back(static_cast<int>(args[0]));
    switch (args[0]) {
        case BYTECODE_CGAME_TRAP_PRINT:
            trapLog.prints.push_back(VM_StringFromArg(args[1]));
            return 0;
        case BYTECODE_CGAME_TRAP_SNAPSHOT_NUMBER: {
            auto *number = static_cast<int32_t *>(VM_PointerFromArg(args[1], 4));
            auto *time = static_cast<int32_t *>(VM_PointerFromArg(args[2], 4));
            if (number) memcpy(number, &trapLog.snapshotNumber, 4);
            if (time) memcpy(time, &trapLog.snapshotTime, 4);
            return 0;
        }
        default:
            ADD_FAILURE() << "unexpected client-game trap " << args[0];
            return 0;
    }
}

// User-interface traps: 1 prints.
intptr_t UITraps(intptr_t *args) {
    trapLog.traps.push_back(static_cast<int>(args[0]));
    if (args[0] == 1) {
        trapLog.prints.push_back(VM_StringFromArg(args[1]));
    } else {
        ADD_FAILURE() << "unexpected user-interface trap " << args[0];
    }
    return 0;
}

enum vmForm_t { FORM_INTERPRETED, FORM_PRE_DECODED, FORM_MACHINE_CODE };

class BytecodeCGame : public GameRootsTest, public ::testing::WithParamInterface<vmForm_t> {
protected:
    void SetUp() override {
        GameRootsTest::SetUp();
        Services_StartModuleHost();
        Com_ResetErrorState();
        Cvar_SetForced("developer", "0");
        Cvar_SetForced("vm_cgame_hunk", "1");
        Cvar_SetForced("vm_ui_hunk", "1");
        VM_RefuseExecutableMemory(GetParam() == FORM_PRE_DECODED);
        trapLog = trapLog_t{};
    }
    void TearDown() override {
        VM_RefuseExecutableMemory(false);
        VM_ReleaseAll();
        Hunk_Clear();
        GameRootsTest::TearDown();
    }
    vmLoadMode_t mode() const { return GetParam() == FORM_INTERPRETED ? VM_LOAD_INTERPRETED : VM_LOAD_COMPILED; }

    vm_t *loadCGame() {
        PrintCapture quiet;
        vm_t *vm = VM_Create("zezudi_vaduv", CGameTraps, mode(), "vm_cgame_hunk");
        EXPECT_NE(vm, nullptr);
        if (vm) {
            static const char *const forms[] = {"interpreted", "pre-decoded", "x86-64 code"};
            EXPECT_STREQ(VM_FormName(vm), forms[GetParam()]);
        }
        return vm;
    }
    // The module as a loose file of base/.
    vm_t *loadLooseCGame() {
        put("base", "base/vm/zezudi_vaduv.dzvm", BytecodeCGame_Image());
        start();
        return loadCGame();
    }
    // The prints since the last call, and forgets them.
    std::vector<std::string> takePrints() {
        std::vector<std::string> out;
        out.swap(trapLog.prints);
        return out;
    }
};

std::string DrawLine(int frame, int serverTime, int stereo, int demo, int snapshot, int snapshotTime) {
    std::ostringstream s;
    s << "CGT vm=bytecode draw frame=" << frame << " serverTime=" << serverTime << " stereo=" << stereo
      << " demo=" << demo << " snapshot=" << snapshot << " snapshotTime=" << snapshotTime << "\n";
    return s.str();
}

TEST_P(BytecodeCGame, InitPrintsItsThreeArgumentsInDecimal) {
    vm_t *vm = loadLooseCGame();
    ASSERT_NE(vm, nullptr);
    struct {
        int32_t sequence, command, client;
        const char *text;
    } cases[] = {
        {17, 4, 2, "serverMessageNum=17 serverCommandSequence=4 clientNum=2"},
        {0, 0, 0, "serverMessageNum=0 serverCommandSequence=0 clientNum=0"},
        {-1, INT32_MIN, INT32_MAX,
         "serverMessageNum=-1 serverCommandSequence=-2147483648 clientNum=2147483647"},
        {1000000007, -905, 63, "serverMessageNum=1000000007 serverCommandSequence=-905 clientNum=63"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VM_Call(vm, 0, c.sequence, c.command, c.client), 0);
        EXPECT_EQ(takePrints(), std::vector<std::string>{std::string("CGT vm=bytecode export=0 ") + c.text + "\n"});
    }
    EXPECT_EQ(trapLog.traps, std::vector<int>(4, BYTECODE_CGAME_TRAP_PRINT));
    EXPECT_EQ(vm->programStack, vm->dataMask + 1) << "every frame was left";
}

TEST_P(BytecodeCGame, DrawFramePrintsTheFirstFramesAndEachNewSnapshot) {
    vm_t *vm = loadLooseCGame();
    ASSERT_NE(vm, nullptr);
    // Frame, snapshot the host reports, printed?
    struct {
        int32_t snapshot;
        bool printed;
    } frames[] = {
        {0, true}, {0, true}, {3, true},   // the first three always
        {3, false}, {3, false},            // the same snapshot: quiet
        {4, true}, {4, false}, {9, true},  // each new one
    };
    int frame = 0;
    for (const auto &f : frames) {
        ++frame;
        trapLog.snapshotNumber = f.snapshot;
        trapLog.snapshotTime = 1000 + 50 * f.snapshot;
        const int32_t serverTime = 990 + 16 * frame;
        EXPECT_EQ(VM_Call(vm, 3, serverTime, frame & 1, 0), 0);
        const std::vector<std::string> expected =
            f.printed ? std::vector<std::string>{DrawLine(frame, serverTime, frame & 1, 0, f.snapshot,
                                                          1000 + 50 * f.snapshot)}
                      : std::vector<std::string>{};
        EXPECT_EQ(takePrints(), expected) << "frame " << frame;
    }
    // Each frame asks for the snapshot number once, then maybe prints.
    EXPECT_EQ(std::count(trapLog.traps.begin(), trapLog.traps.end(), BYTECODE_CGAME_TRAP_SNAPSHOT_NUMBER), frame);
    // The demo flag is passed through too.
    trapLog.snapshotNumber = 10;
    EXPECT_EQ(VM_Call(vm, 3, 5000, 0, 1), 0);
    EXPECT_EQ(takePrints(), std::vector<std::string>{DrawLine(frame + 1, 5000, 0, 1, 10, trapLog.snapshotTime)});
}

TEST_P(BytecodeCGame, DrawLinesStopAtTheirBudgetWhileFramesStillCount) {
    vm_t *vm = loadLooseCGame();
    ASSERT_NE(vm, nullptr);
    int lines = 0;
    for (int frame = 1; frame <= 100; ++frame) {
        trapLog.snapshotNumber = frame;  // new every frame
        EXPECT_EQ(VM_Call(vm, 3, frame * 50, 0, 0), 0);
        lines += static_cast<int>(takePrints().size());
    }
    EXPECT_EQ(lines, BYTECODE_CGAME_DRAW_LINES);
    // A restart lays the data out again: the counters start over.
    {
        PrintCapture quiet;
        vm = VM_Restart(vm);
    }
    trapLog.snapshotNumber = 7;
    EXPECT_EQ(VM_Call(vm, 3, 123, 0, 0), 0);
    EXPECT_EQ(takePrints(), std::vector<std::string>{DrawLine(1, 123, 0, 0, 7, trapLog.snapshotTime)});
}

TEST_P(BytecodeCGame, ShutdownPrintsAndOtherExportsAnswerZero) {
    vm_t *vm = loadLooseCGame();
    ASSERT_NE(vm, nullptr);
    for (int command : {2, 4, 5, 6, 7, 8, 9, 16, 21, 22, 23, -1, 1000}) {
        EXPECT_EQ(VM_Call(vm, command, 1, 2, 3), 0) << command;
    }
    EXPECT_TRUE(takePrints().empty());
    EXPECT_TRUE(trapLog.traps.empty());
    EXPECT_EQ(VM_Call(vm, 1), 0);
    EXPECT_EQ(takePrints(), std::vector<std::string>{"CGT vm=bytecode export=1\n"});
}

TEST_P(BytecodeCGame, UserInterfaceAnswersItsVersionAndPrintsItsStart) {
    put("base", "base/vm/dozive_ui.dzvm", BytecodeUI_Image());
    start();
    vm_t *vm;
    {
        PrintCapture quiet;
        vm = VM_Create("dozive_ui", UITraps, mode(), "vm_ui_hunk");
    }
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0), 6);
    EXPECT_EQ(VM_Call(vm, 1, 1), 0);
    EXPECT_EQ(VM_Call(vm, 1, 0), 0);
    EXPECT_EQ(VM_Call(vm, 5, 12345), 0);
    EXPECT_EQ(VM_Call(vm, 6), 0);
    EXPECT_EQ(takePrints(), (std::vector<std::string>{"UIT vm=bytecode export=1 inGame=1\n",
                                                      "UIT vm=bytecode export=1 inGame=0\n"}));
}

// The archive holds both modules; a pure list that names only it hides an
// archive searched before it with another client game, and opening the
// modules sets the archive's reference bits, so the pure checksum list
// leads with its checksum for the client game and for the user interface.
TEST_P(BytecodeCGame, ModulesLoadFromTheArchiveOnThePureList) {
    put("base", "base/bytecode.dzk", BytecodeModules_Archive());
    pak("base", "base/zz_other.dzk", {{"vm/zezudi_vaduv.dzvm", BytecodeCGame_TaggedImage("impostor")}});
    start();

    // Search order: zz_other first, then bytecode.
    std::istringstream sums(FS_LoadedPakSums());
    std::string otherSum, ourSum;
    sums >> otherSum >> ourSum;
    ASSERT_EQ(std::string(FS_LoadedPakList()), "zz_other bytecode");

    // Without a pure list the archive searched first wins.
    vm_t *vm = loadCGame();
    ASSERT_NE(vm, nullptr);
    VM_Call(vm, 0, 1, 2, 3);
    EXPECT_EQ(takePrints(), std::vector<std::string>{
                                "CGT vm=impostor export=0 serverMessageNum=1 serverCommandSequence=2 clientNum=3\n"});
    VM_Release(vm);

    FS_SetPurePakList(ourSum.c_str(), "bytecode");
    FS_ResetPakReferences(0);
    vm = loadCGame();
    ASSERT_NE(vm, nullptr);
    VM_Call(vm, 0, 1, 2, 3);
    EXPECT_EQ(takePrints(), std::vector<std::string>{
                                "CGT vm=bytecode export=0 serverMessageNum=1 serverCommandSequence=2 clientNum=3\n"});
    vm_t *ui;
    {
        PrintCapture quiet;
        ui = VM_Create("dozive_ui", UITraps, mode(), "vm_ui_hunk");
    }
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(VM_Call(ui, 0), 6);

    // The pure sums of the archive: client game, user interface, "@", the
    // archive once more as a referenced one, and the folded count.
    std::istringstream pure(FS_ReferencedPakPureSums());
    std::vector<std::string> words;
    for (std::string w; pure >> w;) words.push_back(w);
    ASSERT_EQ(words.size(), 5u) << FS_ReferencedPakPureSums();
    EXPECT_EQ(words[0], words[1]) << "one archive holds both modules";
    EXPECT_EQ(words[2], "@");
    EXPECT_EQ(words[3], words[0]);
    EXPECT_NE(words[0], ourSum) << "the pure checksum is keyed, unlike the plain one";
}

std::string FormName(const ::testing::TestParamInfo<vmForm_t> &info) {
    static const char *const names[] = {"Interpreted", "PreDecoded", "MachineCode"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Forms, BytecodeCGame,
                         ::testing::Values(FORM_INTERPRETED, FORM_PRE_DECODED, FORM_MACHINE_CODE), FormName);

}  // namespace
