// The module host over a started file system and hunk: loading, calls,
// traps and errors, address translation, local areas, restart, symbol maps
// and the two commands.
#include "vm/vm.h"

#include "core/cmd.h"
#include "core/common_local.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/print.h"
#include "vm/vm_interp.h"
#include "vm/vm_x86.h"
#include "modules/test_module.h"
#include "tests/support/console_capture.h"
#include "tests/support/game_roots.h"
#include "tests/support/service_start.h"
#include "tests/support/vm_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

// What the current test's trap handlers do.
std::function<intptr_t(intptr_t *)> trapA;
// Both handlers are empty outside a test's own setup. The lambdas stored here capture the test's
// locals by reference, so they must not outlive the test body; TearDown clears them.
std::function<intptr_t(intptr_t *)> trapB;
// VM_Create takes a plain function, which a capturing lambda cannot become, so this fixed function
// forwards to whatever the test stored. With nothing stored the trap answers 0, and the echo
// module then returns 1.
intptr_t TrapA(intptr_t *args) { return trapA ? trapA(args) : 0; }
intptr_t TrapB(intptr_t *args) { return trapB ? trapB(args) : 0; }

// Returns argument 0 + argument 15 * 2, or calls trap 5 with its first two
// arguments when the command is 1 (and adds 1 to the trap's result).
const char *const echoModule = R"(
    ENTER 24
    LOCAL 32        ; command
    LOAD4
    CONST 1
    EQ @trap
    LOCAL 36        ; argument 0
    LOAD4
    LOCAL 96        ; argument 15
    LOAD4
    CONST 2
    MULI
    ADD
    LEAVE 24
trap:
    LOCAL 36
    LOAD4
    ARG 8
    LOCAL 40
    LOAD4
    ARG 12
    CONST -6        ; trap 5
    CALL
    CONST 1
    ADD
    LEAVE 24
.data
counter: .word 41
)";

// Fixture for a module host that starts with no modules loaded. Tests write assembled images into
// the game directory, create modules from them and swap behaviour through trapA and trapB, while
// dropText turns a raised drop error into a string to compare.
class VmHost : public GameRootsTest {
protected:
    void SetUp() override {
        GameRootsTest::SetUp();
        // The file system and hunk have to be up before the module host, because loading a module
        // reads its image from the one and takes its memory from the other.
        start();
        Services_StartModuleHost();
        Com_ResetErrorState();
        Cvar_SetForced("developer", "0");
        // The value is in megabytes: a module created with this cvar's name gets a local area of 1
        // << 20 bytes, and one created with a null name gets none.
        Cvar_SetForced("vm_test_hunk", "1");
        VM_SetDebugLevel(0);
    }
    void TearDown() override {
        // Modules go before the hunk is cleared, since their data blocks live in it and a record
        // left behind would point at memory that is handed out again.
        VM_ReleaseAll();
        Hunk_Clear();
        trapA = nullptr;
        trapB = nullptr;
        GameRootsTest::TearDown();
    }

    // Stores the image where VM_Create looks for it: the name "echo" becomes vm/echo.dzvm inside
    // the base game directory. Writing the same name again replaces the image, which the restart
    // test relies on.
    void putImage(const std::string &name, const std::string &image) {
        put("base", "base/vm/" + name + ".dzvm", image);
    }

    // The text of the drop error a call raises. Each error starts a fresh
    // run, so the close-errors-become-fatal rule never trips in a test.
    std::string dropText(const std::function<void()> &call) {
        Com_ResetErrorState();
        PrintCapture capture;
        try {
            call();
        } catch (const comThrownError_t &) {
            // The text comes from the cvar the error code fills, not from the caught object. A
            // fatal error does not pass through here; those tests use EXPECT_EXIT.
            return Cvar_TextOf("com_errorMessage");
        }
        // A call that raises nothing yields this marker rather than an empty string, so a missing
        // error shows up plainly in the failed comparison.
        return "<no error>";
    }
};

// The bytecode forms a module can run in: load mode 1, and load mode 2 as
// machine code or, with executable memory refused, pre-decoded.
enum vmForm_t { FORM_INTERPRETED, FORM_PRE_DECODED, FORM_MACHINE_CODE };

// Runs a test once per bytecode form. The pre-decoded and machine code forms share one load mode
// and differ in whether executable memory is refused, so the switch has to be set before the test
// creates its first module.
class VmForms : public VmHost, public ::testing::WithParamInterface<vmForm_t> {
protected:
    void SetUp() override {
        VmHost::SetUp();
        VM_RefuseExecutableMemory(GetParam() == FORM_PRE_DECODED);
    }
    void TearDown() override {
        // The refusal is global state of the host. Left on, it would turn later machine code tests
        // into pre-decoded ones.
        VM_RefuseExecutableMemory(false);
        VmHost::TearDown();
    }
    vmLoadMode_t mode() const { return GetParam() == FORM_INTERPRETED ? VM_LOAD_INTERPRETED : VM_LOAD_COMPILED; }
    // What vminfo says runs a module loaded in this form.
    const char *form() const {
        // Indexed by the parameter, so the order must match vmForm_t. The strings must equal what
        // VM_FormName and vminfo print.
        static const char *const names[] = {"interpreted", "pre-decoded", "x86-64 code"};
        return names[GetParam()];
    }
};

std::string FormName(const ::testing::TestParamInfo<vmForm_t> &info) {
    // Also in vmForm_t order. These become part of the test names, where GoogleTest does not
    // accept spaces or hyphens, hence the different spelling from form().
    static const char *const names[] = {"Interpreted", "PreDecoded", "MachineCode"};
    return names[info.param];
}

TEST_P(VmForms, CreatingTwiceReturnsTheSameRecordWithoutLoading) {
    putImage("dozive_game", VM_Assemble(echoModule));
    vm_t *first = VM_Create("dozive_game", TrapA, mode(), "vm_test_hunk");
    ASSERT_NE(first, nullptr);
    PrintCapture capture;
    // The name is matched without regard to case, and a match returns at once: the other handler,
    // load mode and missing local area cvar of this second call have no effect on the existing
    // record.
    EXPECT_EQ(VM_Create("DOZIVE_GAME", TrapB, VM_LOAD_COMPILED, nullptr), first);
    EXPECT_EQ(capture.take(), "") << "nothing is loaded the second time";
    EXPECT_EQ(first->trapHandler, TrapA);
}

TEST_F(VmHost, MissingImageGivesNullAndFreesTheRecord) {
    PrintCapture capture;
    EXPECT_EQ(VM_Create("nothing_here", TrapA, VM_LOAD_COMPILED, nullptr), nullptr);
    EXPECT_NE(capture.take().find("Loading vm file vm/nothing_here.dzvm.\nFailed.\n"),
              std::string::npos);
    // All four records are still free.
    putImage("m", VM_Assemble(echoModule));
    // The table holds four records. Had the failed create kept one, the fourth name here would
    // find none free and end the process with a fatal error.
    for (const char *name : {"a1", "a2", "a3", "a4"}) {
        putImage(name, VM_Assemble(echoModule));
        EXPECT_NE(VM_Create(name, TrapA, VM_LOAD_INTERPRETED, nullptr), nullptr) << name;
    }
}

TEST_F(VmHost, BadHeaderIsFatal) {
    std::string image = VM_Assemble(echoModule);
    // Field 3 of the header is the code length, the same field the vminfo test reads back. The
    // rest of the image stays valid, so the zero alone causes the refusal.
    VM_PatchHeader(image, 3, 0);  // code length 0
    putImage("bad_code", image);
    EXPECT_EXIT(VM_Create("bad_code", TrapA, VM_LOAD_COMPILED, nullptr), ::testing::ExitedWithCode(1),
                "vm/bad_code.dzvm has bad header");
}

TEST_F(VmHost, BadParametersAndNoFreeRecordAreFatal) {
    EXPECT_EXIT(VM_Create("", TrapA, VM_LOAD_COMPILED, nullptr), ::testing::ExitedWithCode(1),
                "VM_Create: bad parms");
    EXPECT_EXIT(VM_Create("x", nullptr, VM_LOAD_COMPILED, nullptr), ::testing::ExitedWithCode(1),
                "VM_Create: bad parms");
    // The fifth image exists too, so the last create can fail for want of a record and not for
    // want of a file.
    for (const char *name : {"b1", "b2", "b3", "b4", "b5"}) {
        putImage(name, VM_Assemble(echoModule));
    }
    for (const char *name : {"b1", "b2", "b3", "b4"}) {
        ASSERT_NE(VM_Create(name, TrapA, VM_LOAD_INTERPRETED, nullptr), nullptr);
    }
    // The exit takes place in the death test's child process. The four modules in this process
    // stay loaded until TearDown releases them.
    EXPECT_EXIT(VM_Create("b5", TrapA, VM_LOAD_INTERPRETED, nullptr), ::testing::ExitedWithCode(1),
                "VM_Create: no free vm_t");
}

TEST_F(VmHost, OversizedLocalAreaIsRefused) {
    putImage("echo", VM_Assemble(echoModule));
    // In 32 bits, 100000 MB would wrap to 1696 MB, a positive and plausible size, so the check has
    // to come before the size is cut down.
    Cvar_SetForced("vm_huge_hunk", "100000");  // megabytes: would wrap in 32 bits
    EXPECT_NE(dropText([&] { VM_Create("echo", TrapA, VM_LOAD_INTERPRETED, "vm_huge_hunk"); })
                  .find("VM_Create: echo asks for a local area of 100000 MB"),
              std::string::npos);
    EXPECT_NE(VM_Create("echo", TrapA, VM_LOAD_INTERPRETED, nullptr), nullptr) << "the record was freed";
}

// A local area the hunk cannot hold: the load ends half-way with a drop
// error, and the next create of the name loads the module afresh.
TEST_F(VmHost, FailedLoadLeavesNoRecordBehind) {
    putImage("echo", VM_Assemble(echoModule));
    // Unlike the oversized request, this one passes VM_Create's own check and fails later inside
    // Hunk_Alloc, when the record is already partly filled in.
    Cvar_SetForced("vm_big_hunk", "400");  // megabytes: under the cap, over the hunk
    for (vmLoadMode_t mode : {VM_LOAD_INTERPRETED, VM_LOAD_COMPILED}) {
        // The error leaves VM_Create as an exception, so there is no return value to test. What is
        // left to check is whether the name is still taken, which the next create shows.
        EXPECT_NE(dropText([&] { VM_Create("echo", TrapA, mode, "vm_big_hunk"); }).find("Hunk_Alloc failed"),
                  std::string::npos)
            << mode;
        PrintCapture capture;
        vm_t *vm = VM_Create("echo", TrapA, mode, "vm_test_hunk");
        ASSERT_NE(vm, nullptr) << mode;
        EXPECT_NE(capture.take().find("Loading vm file vm/echo.dzvm.\n"), std::string::npos)
            << "loaded, not the half-built record returned";
        // Command 0 returns argument 0 plus twice argument 15: 5 + 1 * 2 = 7. The result needs
        // working code as well as a full argument list.
        EXPECT_EQ(VM_Call(vm, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1), 7);
        // Frees the name for the next load mode; otherwise the create that is meant to fail would
        // find this module and return it.
        VM_Release(vm);
    }
}

// "vm/<name>.dzvm" must fit a game path (63 characters): a longer name
// would load the file of the cut name.
TEST_F(VmHost, NamesTooLongForTheImagePathAreRefused) {
    // "vm/" and ".dzvm" take 8 of the 63 characters, which leaves 55 for the name.
    const std::string longest(VM_MAX_NAME_LENGTH, 'n');
    putImage(longest, VM_Assemble(echoModule));
    vm_t *vm = VM_Create(longest.c_str(), TrapA, VM_LOAD_INTERPRETED, nullptr);
    ASSERT_NE(vm, nullptr) << longest.size() << " characters fit";
    VM_Release(vm);
    // Each length cuts the path at another place: 56 loses the final "m" of the extension, 57
    // loses "vm", 60 loses the whole extension, and 63 loses three characters of the name as well.
    // A valid image waits at every cut path, so a load without the length check would succeed and
    // return a module.
    for (size_t length : {56u, 57u, 60u, 63u}) {
        const std::string name(length, 'm');
        // The file the cut path would name.
        put("base", "base/" + ("vm/" + name + ".dzvm").substr(0, MAX_QPATH - 1), VM_Assemble(echoModule));
        PrintCapture capture;
        EXPECT_EQ(VM_Create(name.c_str(), TrapA, VM_LOAD_INTERPRETED, nullptr), nullptr) << length;
        EXPECT_NE(capture.take().find("is longer than 55 characters"), std::string::npos) << length;
    }
    // Values outside 0 to 2 still give a usable mode: a negative one means interpreted and one
    // above 2 means compiled. Native is chosen by exactly 0.
    EXPECT_EQ(VM_LoadModeFromCvar(0), VM_LOAD_NATIVE);
    EXPECT_EQ(VM_LoadModeFromCvar(1), VM_LOAD_INTERPRETED);
    EXPECT_EQ(VM_LoadModeFromCvar(-3), VM_LOAD_INTERPRETED);
    EXPECT_EQ(VM_LoadModeFromCvar(2), VM_LOAD_COMPILED);
    EXPECT_EQ(VM_LoadModeFromCvar(9), VM_LOAD_COMPILED);
}

// A game trap restarts the game-type module: released, created again and
// called, all from inside the game's trap. The game stays current, so its
// trap handler still translates its own addresses.
TEST_F(VmHost, ReleasingAnotherModuleInsideATrapKeepsTheCallerCurrent) {
    putImage("game", VM_Assemble(echoModule));
    putImage("gametype", VM_Assemble(echoModule));
    vm_t *game = VM_Create("game", TrapA, VM_LOAD_COMPILED, nullptr);
    vm_t *gametype = VM_Create("gametype", TrapB, VM_LOAD_INTERPRETED, nullptr);
    ASSERT_TRUE(game && gametype);
    // The captures are by reference because the handler replaces gametype, and the check after the
    // outer call needs the new pointer.
    trapA = [&](intptr_t *) -> intptr_t {
        VM_Release(gametype);
        EXPECT_EQ(VM_CurrentModule(), game) << "released another module";
        gametype = VM_Create("gametype", TrapB, VM_LOAD_INTERPRETED, nullptr);
        // Command 0 makes no trap, so trapB is not needed. Argument 15 is not passed and arrives
        // as 0, which gives 3 + 0 * 2 = 3.
        EXPECT_EQ(VM_Call(gametype, 0, 3), 3);
        EXPECT_EQ(VM_CurrentModule(), game) << "after the nested call";
        // Translation uses the current module, so this fails if the nested call or the release
        // left gametype, or nothing, current.
        EXPECT_EQ(VM_PointerFromArg(16, 4), game->dataBase + 16);
        return 1;
    };
    // The trap's 1 plus the 1 the module adds. Reaching this value also shows that the game's code
    // went on running after the other module was replaced.
    EXPECT_EQ(VM_Call(game, 1, 0, 0), 2);
    // The last module is tracked apart from the current one: returning from a nested call restores
    // the current module but leaves this one at the module that was entered most recently.
    EXPECT_EQ(VM_LastModule(), gametype) << "the module called last";
}

// A trap that calls its module again, without end: the nesting cap stops
// it with a drop error, and the module stays callable.
TEST_F(VmHost, NestedCallsThroughTrapsAreCapped) {
    putImage("echo", VM_Assemble(echoModule));
    for (vmLoadMode_t mode : {VM_LOAD_INTERPRETED, VM_LOAD_COMPILED}) {
        vm_t *vm = VM_Create("echo", TrapA, mode, nullptr);
        ASSERT_NE(vm, nullptr);
        // Both counters belong to one round of the loop. The drop error unwinds past every
        // --depth, so depth is not back at 0 afterwards and must not carry over to the next mode.
        int deepest = 0;
        int depth = 0;
        // The first call's trap sees depth 1, the second's depth 2, and so on. Call 32 still
        // reaches its trap, and the call made from there is the 33rd, which is refused; deepest
        // therefore ends at 32.
        trapA = [&](intptr_t *) -> intptr_t {
            deepest = std::max(deepest, ++depth);
            const intptr_t r = VM_Call(vm, 1, 0, 0);
            --depth;
            return r;
        };
        EXPECT_EQ(dropText([&] { VM_Call(vm, 1, 0, 0); }),
                  "VM_Call: module calls nested deeper than 32 (calling echo)");
        EXPECT_EQ(deepest, VM_MAX_CALL_NESTING);
        // Replaces the endless handler. The module passes argument 0 as args[1], so 9 comes back
        // and the module adds 1.
        trapA = [](intptr_t *args) { return args[1]; };
        EXPECT_EQ(VM_Call(vm, 1, 9, 0), 10) << "callable again";
        // There is no outer module to go back to, so a finished outermost call leaves its own
        // module current.
        EXPECT_EQ(VM_CurrentModule(), vm);
        VM_Release(vm);
    }
}

TEST_P(VmForms, BytecodeCallsPassSixteenArgumentsAndTraps) {
    putImage("echo", VM_Assemble(echoModule));
    for (int round = 0; round < 2; ++round) {  // the second load finds the record freed
        vm_t *vm = VM_Create("echo", TrapA, mode(), nullptr);
        ASSERT_NE(vm, nullptr);
        // The flag follows the load mode, not the form: pre-decoded and machine code both give 1.
        // The form's name on the next line tells them apart.
        EXPECT_EQ(vm->compiled, mode() == VM_LOAD_COMPILED ? 1 : 0);
        EXPECT_STREQ(VM_FormName(vm), form());
        // One command and sixteen arguments. The 100 is argument 15, so the result is 5 + 100 * 2
        // = 205, and a shifted or lost argument would change it.
        EXPECT_EQ(VM_Call(vm, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100), 205);
        std::vector<intptr_t> seen;
        trapA = [&](intptr_t *args) {
            // Slot 0 holds the trap number and the module's own arguments follow. The handler then
            // returns 30 - 8 = 22, and the module adds 1 to make 23.
            seen.assign(args, args + 3);
            EXPECT_EQ(VM_CurrentModule(), vm);
            return args[1] - args[2];
        };
        EXPECT_EQ(VM_Call(vm, 1, 30, 8), 23);
        EXPECT_EQ(seen, (std::vector<intptr_t>{5, 30, 8}));
        VM_Release(vm);
        // Release clears both pointers to the module, so neither is left naming a record that the
        // next round fills again.
        EXPECT_EQ(VM_CurrentModule(), nullptr);
        EXPECT_EQ(VM_LastModule(), nullptr);
    }
}

TEST_P(VmForms, DropErrorInsideATrapRestoresTheOuterModule) {
    putImage("outer", VM_Assemble(echoModule));
    putImage("inner", VM_Assemble(echoModule));
    vm_t *outer = VM_Create("outer", TrapA, mode(), nullptr);
    vm_t *inner = VM_Create("inner", TrapB, mode(), nullptr);
    ASSERT_TRUE(outer && inner);
    // Noted before the call, since the throw skips the inner module's own LEAVE instructions and
    // VM_Call has to put the stack position back itself.
    const int32_t innerStack = inner->programStack;
    trapB = [](intptr_t *args) -> intptr_t {
        Com_RaiseError(ERR_DROP, "trap %d refused", static_cast<int>(args[1]));
    };
    // outer's trap calls inner, whose trap raises a drop error.
    trapA = [&](intptr_t *) -> intptr_t {
        // The exception is caught here, within outer's trap, so it unwinds the inner call alone.
        // Outer then carries on and returns 1 + 1 = 2.
        EXPECT_THROW(VM_Call(inner, 1, 77), comThrownError_t);
        EXPECT_EQ(VM_CurrentModule(), outer) << "the outer module is current again";
        EXPECT_EQ(inner->programStack, innerStack);
        // A count left above 0 would make the host treat the module as still inside a call.
        EXPECT_EQ(inner->running, 0);
        return 1;
    };
    EXPECT_EQ(VM_Call(outer, 1, 0, 0), 2);
    EXPECT_EQ(Cvar_TextOf("com_errorMessage"), std::string("trap 77 refused"));
    // The inner module stays usable.
    trapB = nullptr;
    // Had the failed call lost stack space or stayed marked as running, this is where it would
    // show. Command 0 gives 1 + 0 * 2 = 1.
    EXPECT_EQ(VM_Call(inner, 0, 1), 1);
}

TEST_P(VmForms, ModuleFaultIsADropErrorNamingTheModule) {
    // Divides 1 by 0. On x86-64 an unchecked division would raise a processor exception and not a
    // drop error, so the machine code form has to end in the same message as the other two.
    putImage("faulty", VM_Assemble("ENTER 8\nCONST 1\nCONST 0\nDIVI\nLEAVE 8\n"));
    vm_t *vm = VM_Create("faulty", TrapA, mode(), nullptr);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(dropText([&] { VM_Call(vm, 0); }), "faulty: integer division by zero");
}

TEST_P(VmForms, TrapThatReleasesItsModuleEndsTheCall) {
    putImage("echo", VM_Assemble(echoModule));
    // The extra 300000 bytes give this module a larger data need than echo has, so a stack
    // position saved from echo would not suit it.
    putImage("other", VM_Assemble(std::string(echoModule) + ".bss\n.space 300000\n"));
    vm_t *vm = VM_Create("echo", TrapA, mode(), nullptr);
    ASSERT_NE(vm, nullptr);
    // The record is emptied and refilled by another module during the trap.
    trapA = [&](intptr_t *) -> intptr_t {
        VM_Release(vm);
        // The freed record is handed out again, so the running call still holds a pointer that
        // looks valid. Comparing addresses cannot reveal that the module behind it has changed.
        EXPECT_EQ(VM_Create("other", TrapA, mode(), nullptr), vm);
        return 0;
    };
    // The message names echo, the module that was called, although the record already carries the
    // name "other" by then.
    EXPECT_EQ(dropText([&] { VM_Call(vm, 1, 0, 0); }),
              "echo: module released during a system call");
    trapA = nullptr;
    // An empty stack starts at the end of the data block. The ended call must not write back
    // echo's saved position, or the new module would run with a wrong stack.
    EXPECT_EQ(vm->programStack, vm->dataMask + 1) << "the new module's stack is left alone";
    EXPECT_EQ(vm->running, 0);
    EXPECT_EQ(VM_Call(vm, 0, 4), 4) << "the new module runs";
}

TEST_F(VmHost, DebugLevelPrintsEveryCall) {
    putImage("echo", VM_Assemble(echoModule));
    vm_t *vm = VM_Create("echo", TrapA, VM_LOAD_INTERPRETED, nullptr);
    ASSERT_NE(vm, nullptr);
    PrintCapture capture;
    VM_SetDebugLevel(1);
    // The line shows the command alone, without module name or arguments. The call with 8 comes
    // after the level is back at 0 and adds nothing to the captured text.
    VM_Call(vm, 7);
    VM_SetDebugLevel(0);
    VM_Call(vm, 8);
    EXPECT_EQ(capture.take(), "VM_Call( 7 )\n");
}

TEST_P(VmForms, PointerTranslationTakesTheLengthItTouches) {
    putImage("echo", VM_Assemble(echoModule));
    vm_t *vm = VM_Create("echo", TrapA, mode(), "vm_test_hunk");
    ASSERT_NE(vm, nullptr);
    // Without a current module there is no memory to translate against, so the answer is null even
    // for an address that would be valid during a call.
    EXPECT_EQ(VM_PointerFromArg(16, 4), nullptr) << "no module call in progress";
    const int32_t size = vm->dataMask + 1;
    // The checks run inside a trap because translation needs a call in progress. The drop errors
    // raised in here are caught by dropText, so the module's call still finishes normally.
    trapA = [&](intptr_t *) -> intptr_t {
        // Address 0 stands for null although the module has data there. The same byte is reached
        // below through the address size, which is not 0 and masks to 0.
        EXPECT_EQ(VM_PointerFromArg(0, 4), nullptr);
        EXPECT_EQ(VM_PointerFromArg(16, 4), vm->dataBase + 16);
        EXPECT_EQ(VM_PointerFromArg(size + 16, 4), vm->dataBase + 16) << "masked";
        // The 4 bytes end exactly at the block's end, which is allowed. One byte more from the
        // same address, as tried below, leaves the block.
        EXPECT_EQ(VM_PointerFromArg(size - 4, 4), vm->dataBase + size - 4) << "last word";
        // This variant takes the module as a parameter and does not consult the current one. A
        // length of 0 is valid and still gives a pointer.
        EXPECT_EQ(VM_PointerFromArgFor(vm, 8, 0), vm->dataBase + 8);
        EXPECT_EQ(*static_cast<int32_t *>(VM_PointerFromArg(0 + size, 4)), 41) << "data at 0";
        EXPECT_NE(dropText([&] { VM_PointerFromArg(size - 4, 5); }).find("leave the memory of echo"),
                  std::string::npos);
        EXPECT_NE(dropText([&] { VM_PointerFromArg(16, -1); }).find("negative length"),
                  std::string::npos);
        // A text must end inside the module's memory.
        memcpy(vm->dataBase + 100, "hi", 3);
        EXPECT_STREQ(VM_StringFromArg(100), "hi");
        // Fills the last 8 bytes without a terminating zero, so a reader that merely checked the
        // start address would run on past the block.
        memset(vm->dataBase + size - 8, 'x', 8);
        EXPECT_NE(dropText([&] { VM_StringFromArg(size - 8); }).find("runs out"), std::string::npos);
        return 0;
    };
    VM_Call(vm, 1, 0, 0);
}

TEST_F(VmHost, LocalAreaAllocations) {
    putImage("echo", VM_Assemble(echoModule));
    vm_t *vm = VM_Create("echo", TrapA, VM_LOAD_INTERPRETED, "vm_test_hunk");  // 1 MB
    ASSERT_NE(vm, nullptr);
    const intptr_t base = vm->localAreaBase;
    EXPECT_EQ(vm->localAreaSize, 1 << 20);
    // Allocations grow up from the head, temporary ones down from the tail. VM_LocalAlloc rounds
    // the start up to 4, not the size: 3 bytes leave the head at 3, and the next block begins at
    // 4.
    EXPECT_EQ(VM_LocalAlloc(vm, 3), base);
    EXPECT_EQ(VM_LocalAlloc(vm, 4), base + 4);
    // No rounding here: the head is at 8, one byte moves it to 9 and two more to 11.
    EXPECT_EQ(VM_LocalAllocUnaligned(vm, 1), base + 8);
    EXPECT_EQ(VM_LocalAllocUnaligned(vm, 2), base + 9);
    // Temporary sizes are rounded up to 4, so 10 takes 12 bytes from the tail and the following 4
    // bring the total to 16.
    EXPECT_EQ(VM_LocalTempAlloc(vm, 10), base + (1 << 20) - 12);
    EXPECT_EQ(VM_LocalTempAlloc(vm, 4), base + (1 << 20) - 16);
    // A free gets the size that was asked for and applies the same rounding, so the tail returns
    // to the end exactly. No block address is kept, hence the sizes are given back in reverse
    // order.
    VM_LocalTempFree(vm, 4);
    VM_LocalTempFree(vm, 10);
    EXPECT_EQ(vm->localTail, 1 << 20);
    // The head stands at 11 and is rounded up to 12. "local" takes 6 bytes with its terminating
    // zero, which leaves the head at 18 for the error cases below.
    const intptr_t text = VM_LocalStringAlloc(vm, "local");
    EXPECT_EQ(text, base + 12);
    EXPECT_STREQ(reinterpret_cast<const char *>(vm->dataBase + text), "local");

    // The numbers follow from head 18 and an empty temporary part. The aligned request starts at
    // 20, so it ends at 20 + 1048576 = 1048596; the unaligned one ends at 1048594. The temporary
    // one would put the tail at 0, below the head. A negative size would pass a plain comparison
    // and move head or tail the wrong way, and INT32_MAX overflows 32 bits when rounded up to 4.
    struct {
        const char *name;
        std::function<void()> call;
        const char *text;
    } errors[] = {
        {"alloc past the tail", [&] { VM_LocalAlloc(vm, 1 << 20); },
         "VM_LocalAlloc: buffer exceeded tail (1048596 > 1048576)"},
        {"unaligned past the tail", [&] { VM_LocalAllocUnaligned(vm, 1 << 20); },
         "VM_LocalAllocUnaligned : buffer exceeded tail (1048594 > 1048576)"},
        {"temp past the head", [&] { VM_LocalTempAlloc(vm, 1 << 20); },
         "VM_LocalTempAlloc: buffer exceeded head (0 > 18)"},
        {"free more than allocated", [&] { VM_LocalTempFree(vm, 4); },
         "VM_LocalTempFree: tail greater than size (1048580 > 1048576)"},
        {"negative alloc", [&] { VM_LocalAlloc(vm, -8); }, "VM_LocalAlloc: buffer exceeded tail"},
        {"negative unaligned", [&] { VM_LocalAllocUnaligned(vm, -8); },
         "VM_LocalAllocUnaligned : buffer exceeded tail"},
        {"negative temp", [&] { VM_LocalTempAlloc(vm, -8); }, "VM_LocalTempAlloc: buffer exceeded head"},
        {"negative free", [&] { VM_LocalTempFree(vm, -8); },
         "VM_LocalTempFree: tail greater than size"},
        {"huge temp", [&] { VM_LocalTempAlloc(vm, INT32_MAX); }, "VM_LocalTempAlloc: buffer exceeded head"},
    };
    for (const auto &e : errors) {
        EXPECT_NE(dropText(e.call).find(e.text), std::string::npos) << e.name;
    }
    // The cases share one area and run in sequence, so a request that moved the head before
    // failing would also shift the numbers in the later messages.
    EXPECT_EQ(vm->localHead, 18) << "failed allocations leave the area as it was";
    EXPECT_EQ(vm->localTail, 1 << 20);
}

TEST_P(VmForms, LocalAreaTrapsServeTheCallingModule) {
    // The module passes the address of its own string to the trap and returns what the trap
    // returns. The leading word keeps the string off address 0, which would be translated to null.
    putImage("traps", VM_Assemble(R"(
        ENTER 16
        CONST $name
        ARG 8
        CONST -15     ; trap 14: the string allocation of a dispatcher whose first is 10
        CALL
        LEAVE 16
    .data
    .word 0         ; address 0 is null
    name: .string "player"
    )"));
    vm_t *vm = VM_Create("traps", TrapA, mode(), "vm_test_hunk");
    ASSERT_NE(vm, nullptr);
    // A dispatcher subtracts its first local area trap to get the operation: 14 - 10 = 4, the
    // string allocation. The string's address is in args[1].
    trapA = [&](intptr_t *args) {
        return VM_LocalAreaTrap(vm, static_cast<int32_t>(args[0] - 10), args[1]);
    };
    const intptr_t base = vm->localAreaBase;
    EXPECT_EQ(VM_Call(vm, 0), base);
    EXPECT_STREQ(reinterpret_cast<const char *>(vm->dataBase + base), "player");
    // "player" takes 7 bytes, so the aligned block starts at 8 and ends at 12, where the unaligned
    // byte follows.
    EXPECT_EQ(VM_LocalAreaTrap(vm, VM_TRAP_LOCAL_ALLOC, 4), base + 8);
    EXPECT_EQ(VM_LocalAreaTrap(vm, VM_TRAP_LOCAL_ALLOC_UNALIGNED, 1), base + 12);
    EXPECT_EQ(VM_LocalAreaTrap(vm, VM_TRAP_LOCAL_TEMP_ALLOC, 5), base + (1 << 20) - 8);
    // The 5 is rounded to 8 as in the allocation, so the tail is back at the end. Freeing even 1
    // more byte, which counts as 4, is therefore an error.
    EXPECT_EQ(VM_LocalAreaTrap(vm, VM_TRAP_LOCAL_TEMP_FREE, 5), 0);
    EXPECT_NE(dropText([&] { VM_LocalAreaTrap(vm, VM_TRAP_LOCAL_TEMP_FREE, 1); })
                  .find("VM_LocalTempFree: tail greater than size"),
              std::string::npos);
    // One past the string allocation, which is operation 4. An unknown operation raises a drop
    // error and does not return a value the module could take for an address.
    EXPECT_NE(dropText([&] { VM_LocalAreaTrap(vm, 5, 0); }).find("bad operation"), std::string::npos);
}

TEST_P(VmForms, RestartReloadsDataAndKeepsTheLocalArea) {
    putImage("echo", VM_Assemble(echoModule));
    vm_t *vm = VM_Create("echo", TrapA, mode(), "vm_test_hunk");
    ASSERT_NE(vm, nullptr);
    // Restart must reuse this block and this local area, because addresses handed out earlier
    // refer to them.
    uint8_t *block = vm->dataBase;
    const intptr_t base = vm->localAreaBase;
    // Changes the module's data in memory, so that finding 41 again can come only from the
    // reloaded image.
    vm->dataBase[0] = 99;  // the .word 41 at address 0
    VM_LocalAlloc(vm, 100);
    PrintCapture capture;
    EXPECT_EQ(VM_Restart(vm), vm);
    EXPECT_NE(capture.take().find("VM_Restart()\n"), std::string::npos);
    EXPECT_EQ(vm->dataBase, block);
    EXPECT_EQ(vm->dataBase[0], 41);
    EXPECT_EQ(vm->localAreaBase, base);
    // The area keeps its place and size but is empty again; the 100 bytes allocated before the
    // restart no longer count.
    EXPECT_EQ(vm->localHead, 0);
    EXPECT_EQ(VM_Call(vm, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2), 5);
    // A missing image is a drop error; the record stays as it was.
    std::remove(dir.file("base/base/vm/echo.dzvm").c_str());
    EXPECT_EQ(dropText([&] { VM_Restart(vm); }), "VM_Restart failed.\n");
    // The failed restart raised its error before touching the loaded code or data, so the old
    // module still answers 3 + 0 * 2 = 3.
    EXPECT_EQ(VM_Call(vm, 0, 3), 3);
    // An image that needs another data block is a bad header, not a write past the old block.
    putImage("echo", VM_Assemble(std::string(echoModule) + ".bss\n.space 4000000\n"));
    // The 4000000 added bytes do not fit the block taken at creation, and restart does not
    // allocate another one. The mismatch is fatal, unlike the missing file.
    EXPECT_EXIT(VM_Restart(vm), ::testing::ExitedWithCode(1), "vm/echo.dzvm has bad header");
}

TEST_F(VmHost, VminfoDescribesEachModule) {
    putImage("alpha", VM_Assemble(echoModule));
    putImage("beta", VM_Assemble(echoModule));
    putImage("gamma", VM_Assemble(echoModule));
    vm_t *alpha = VM_Create("alpha", TrapA, VM_LOAD_INTERPRETED, "vm_test_hunk");
    vm_t *beta = VM_Create("beta", TrapA, VM_LOAD_COMPILED, nullptr);
    // The refusal covers gamma alone. Beta and gamma are loaded with the same mode, so their "runs
    // as" lines differ through this switch.
    VM_RefuseExecutableMemory(true);
    vm_t *gamma = VM_Create("gamma", TrapA, VM_LOAD_COMPILED, nullptr);
    VM_RefuseExecutableMemory(false);
    ASSERT_TRUE(alpha && beta && gamma);
    PrintCapture capture;
    Cmd_RunLine("vminfo");
    std::ostringstream expected;
    // The mask is one less than the block size, which makes the block a power of two.
    auto block = [](const vm_t *vm) { return vm->dataMask + 1; };
    char line[256];
    expected << "Registered virtual machines:\n";
    expected << "alpha : interpreted\n";
    // The table length is 4 bytes per instruction. The used part of the data starts with 4 bytes
    // for the module's one .word and includes the local area, 1 << 20 for alpha and nothing for
    // the other two.
    snprintf(line, sizeof line,
             "    runs as       : interpreted\n"
             "    code length   : %7i\n    table length  : %7i\n    hunk length   : %7i\n"
             "    data length   : %7i (%i unused)\n",
             alpha->codeLength, alpha->instructionCount * 4, 1 << 20, block(alpha),
             block(alpha) - (4 + 0x20003 + (1 << 20)));
    expected << line;
    for (const vm_t *vm : {beta, gamma}) {
        expected << vm->name << " : compiled on load\n";
        snprintf(line, sizeof line,
                 "    runs as       : %s\n"
                 "    code length   : %7i\n    table length  : %7i\n    hunk length   : %7i\n"
                 "    data length   : %7i (%i unused)\n",
                 vm == beta ? "x86-64 code" : "pre-decoded", vm->codeLength,
                 vm->instructionCount * 4, 0, block(vm), block(vm) - (4 + 0x20003));
        expected << line;
    }
    // Compares the whole output, so the order matters too: the modules are listed as they were
    // created.
    EXPECT_EQ(capture.take(), expected.str());
    // An interpreted module reports the bytecode length from its image header. The next line shows
    // that this field is replaced once machine code is made.
    EXPECT_EQ(alpha->codeLength, VM_HeaderField(VM_Assemble(echoModule), 3));
    EXPECT_GT(beta->codeLength, alpha->codeLength) << "the machine code's length";
}

TEST_F(VmHost, RefusedExecutableMemoryFallsBackToThePreDecodedFormWithOneWarning) {
    putImage("echo", VM_Assemble(echoModule));
    VM_RefuseExecutableMemory(true);
    PrintCapture capture;
    vm_t *vm = VM_Create("echo", TrapA, VM_LOAD_COMPILED, nullptr);
    VM_RefuseExecutableMemory(false);
    ASSERT_NE(vm, nullptr);
    const std::string text = capture.take();
    const std::string warning = "WARNING: no executable memory for echo, it runs pre-decoded\n";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    // The search starts one character after the first warning, so any second warning in the load
    // text is found, whatever it says.
    EXPECT_EQ(text.find("WARNING", text.find(warning) + 1), std::string::npos) << text;
    EXPECT_EQ(vm->machineCode, nullptr);
    // The flag records how the module was asked to load, so it stays 1 in the fallback. A null
    // machineCode is what marks the pre-decoded form.
    EXPECT_EQ(vm->compiled, 1);
    EXPECT_EQ(VM_Call(vm, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100), 205);
}

TEST_P(VmForms, SymbolMapCountsCallsForVmprofile) {
    // Symbol maps are read for developers, so this has to be set before the module is created.
    Cvar_SetForced("developer", "1");
    putImage("prof.x", VM_Assemble(R"(
        ENTER 16
        CONST @leaf
        CALL
        CONST @leaf
        CALL
        CONST @other
        CALL
        LEAVE 16
    leaf:
        ENTER 8
        CONST 1
        LEAVE 8
    other:
        ENTER 8
        CONST 2
        LEAVE 8
    )"));
    // segment value name; the values are instruction numbers (hex).
    put("base", "base/vm/prof.map", "0 0 main\n0 8 leaf\n0 b other\n1 0 skipped\n0 4");
    PrintCapture capture;
    vm_t *vm = VM_Create("prof.x", TrapA, mode(), nullptr);  // the map is named up to the first '.'
    ASSERT_NE(vm, nullptr);
    std::string loadText = capture.take();
    EXPECT_NE(loadText.find("WARNING: incomplete line at end of file\n"), std::string::npos);
    EXPECT_NE(loadText.find("3 symbols parsed from vm/prof.map\n"), std::string::npos);
    // The map is given in instruction numbers but stored as code offsets. The second symbol, leaf,
    // is instruction 8: main takes numbers 0 to 7. "other" follows at 11, written b in the map.
    EXPECT_EQ(vm->symbols->next->value, vm->instructionPointers[8]) << "instruction -> code offset";
    // Machine code is made again for the table on the first run that finds
    // one; where the system refuses the memory then, that run is interpreted,
    // which counts as well, and the next one makes the code.
    for (bool refuse : {true, false}) {
        // Affects the machine code form alone. The pre-decoded form keeps the refusal from SetUp,
        // and for the interpreter the two rounds are the same.
        if (GetParam() == FORM_MACHINE_CODE) VM_RefuseExecutableMemory(refuse);
        VM_Call(vm, 0);
        Cmd_RunLine("vmprofile");
        // Counts come from the CALL instructions, so main, entered from the host, stays at 0. Of 3
        // calls, leaf has 2 * 100 / 3 = 66 percent and other 33, listed in rising order. The
        // command zeroes the counts, which is why the second round prints the same text.
        EXPECT_EQ(capture.take(), " 0%         0 main\n33%         1 other\n66%         2 leaf\n"
                                  "            3 total\n") << "refused: " << refuse;
    }
    // The round that allowed the memory came last, so the machine code form has its code again
    // here.
    EXPECT_EQ(vm->machineCode != nullptr, GetParam() == FORM_MACHINE_CODE);
    Cmd_RunLine("vmprofile");
    EXPECT_NE(capture.take().find("            0 total\n"), std::string::npos) << "counts zeroed";
}

TEST_F(VmHost, MissingSymbolMapIsReported) {
    Cvar_SetForced("developer", "1");
    putImage("nomap", VM_Assemble(echoModule));
    PrintCapture capture;
    // A missing map is a notice, not a failed load: the module is still created.
    ASSERT_NE(VM_Create("nomap", TrapA, VM_LOAD_INTERPRETED, nullptr), nullptr);
    EXPECT_NE(capture.take().find("Couldn't load symbol file: vm/nomap.map\n"), std::string::npos);
}

// Adds the parameter values, without which no VmForms test would run. FormName supplies the
// readable last part of each test's name.
INSTANTIATE_TEST_SUITE_P(Forms, VmForms,
                         ::testing::Values(FORM_INTERPRETED, FORM_PRE_DECODED, FORM_MACHINE_CODE),
                         FormName);

// [SECTION] Native modules

class VmNative : public VmHost {
protected:
    void SetUp() override {
        VmHost::SetUp();
        std::ifstream in(std::string(DOZIVE_TEST_BINARY_DIR) + "/modules/testmodulex86_64.so",
                         std::ios::binary);
        // A fatal failure in SetUp keeps the test body from running, so a missing library gives
        // this one message and not a string of failed loads.
        ASSERT_TRUE(in) << "the test module is built with the suite";
        std::stringstream bytes;
        bytes << in.rdbuf();
        // VM_Create is given "testmodule" and looks for that name with this platform suffix, so
        // the copy must carry the full file name.
        put("base", "base/testmodulex86_64.so", bytes.str());
        Cvar_SetForced("com_blindlyLoadDLLs", "1");
    }
};

TEST_F(VmNative, LoadsByAbsolutePathAndPassesSixteenArguments) {
    PrintCapture capture;
    vm_t *vm = VM_Create("testmodule", TrapA, VM_LOAD_NATIVE, "vm_test_hunk");
    ASSERT_NE(vm, nullptr);
    EXPECT_NE(capture.take().find("Loading dll file testmodule.\n"), std::string::npos);
    EXPECT_NE(vm->dllHandle, nullptr);
    // The library's entry has run once in this copy. Later tests use the same count to tell a
    // newly loaded library from one that stayed open.
    EXPECT_EQ(VM_Call(vm, TM_ENTRY_COUNT), 1);
    // Argument i holds 10 + i, so a swapped or shifted argument gives a wrong number. The last is
    // negative to show that the sign survives the passage.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(VM_Call(vm, TM_ECHO_ARG0 + i, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                          23, 24, -25),
                  i == 15 ? -25 : 10 + i);
    }
    // Floats travel as bit patterns inside integer arguments. Passed directly, 1.5 would be
    // converted to the integer 1.
    EXPECT_EQ(DZ_ArgToFloat(VM_Call(vm, TM_MULTIPLY_FLOATS, DZ_FloatToArg(1.5f), DZ_FloatToArg(-4.0f))),
              -6.0f);
    // The local area is a host block; addresses are host addresses.
    const intptr_t a = VM_LocalAlloc(vm, 3);
    EXPECT_EQ(VM_LocalAlloc(vm, 4), a + 4);
    PrintCapture info;
    Cmd_RunLine("vminfo");
    // Native modules get a single line, without the code, table and data sizes printed for
    // bytecode.
    EXPECT_EQ(info.take(), "Registered virtual machines:\ntestmodule : native\n");
}

TEST_F(VmNative, SystemCallsReachTheTrapHandlerAndDropErrorsUnwind) {
    vm_t *vm = VM_Create("testmodule", TrapA, VM_LOAD_NATIVE, nullptr);
    ASSERT_NE(vm, nullptr);
    std::vector<intptr_t> seen;
    trapA = [&](intptr_t *args) -> intptr_t {
        EXPECT_EQ(VM_CurrentModule(), vm);
        // Copies all slots, since args is valid only while the trap runs. Sixteen values are
        // passed, so the slot after them must read 0 and not leftover memory.
        seen.assign(args, args + VM_TRAP_SLOTS);
        // Raised before the translation checks below, because this call passes no address in
        // args[1].
        if (args[0] == 99) {
            Com_RaiseError(ERR_DROP, "native trap refused");
        }
        // Module addresses of a native module are host addresses; 0 is null.
        EXPECT_EQ(VM_PointerFromArg(args[1], 4), reinterpret_cast<void *>(args[1]));
        EXPECT_EQ(VM_PointerFromArg(0, 4), nullptr);
        return args[1] + args[15];
    };
    int32_t word = 0;
    // The handler translates this value, and for a native module that returns it unchanged, so it
    // is taken from a real variable. The trap result is then the address plus the 1000 in slot 15.
    const intptr_t address = reinterpret_cast<intptr_t>(&word);
    EXPECT_EQ(VM_Call(vm, TM_SYSCALL, 7, address, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1000),
              address + 1000);
    ASSERT_EQ(seen.size(), static_cast<size_t>(VM_TRAP_SLOTS));
    EXPECT_EQ(seen[0], 7);
    EXPECT_EQ(seen[14], 14);
    EXPECT_EQ(seen[15], 1000);
    EXPECT_EQ(seen[16], 0);
    // The exception has to pass through the library's own stack frames on its way out to dropText.
    EXPECT_EQ(dropText([&] { VM_Call(vm, TM_SYSCALL, 99); }), "native trap refused");
    EXPECT_EQ(VM_Call(vm, TM_ECHO_ARG0, 3), 3) << "still callable";
}

TEST_F(VmNative, TrapThatReleasesItsModuleLetsTheCallReturn) {
    vm_t *vm = VM_Create("testmodule", TrapA, VM_LOAD_NATIVE, nullptr);
    ASSERT_NE(vm, nullptr);
    // The library stays open until the module's code has returned.
    trapA = [&](intptr_t *) -> intptr_t {
        VM_Release(vm);
        return 5;
    };
    // Unlike bytecode, the call is not turned into a drop error: the library's code returns
    // normally and hands back the trap's 5. The record is already empty by then.
    EXPECT_EQ(VM_Call(vm, TM_SYSCALL, 1), 5);
    EXPECT_EQ(vm->name[0], '\0');
    trapA = nullptr;
    vm = VM_Create("testmodule", TrapA, VM_LOAD_NATIVE, nullptr);
    ASSERT_NE(vm, nullptr);
    // A library that was still open would be shared by the system loader and keep its old count,
    // so 1 shows that it had been closed.
    EXPECT_EQ(VM_Call(vm, TM_ENTRY_COUNT), 1) << "a fresh copy of the library";
}

// The library loads, then its local area does not fit the hunk: the record
// is emptied and the library closed, so the next create loads it again
// instead of handing out a record without memory.
TEST_F(VmNative, FailedLoadLeavesNoRecordBehind) {
    Cvar_SetForced("vm_big_hunk", "400");
    // The request fails after the library has been opened, so the cleanup must close it as well as
    // empty the record.
    EXPECT_NE(dropText([&] { VM_Create("testmodule", TrapA, VM_LOAD_NATIVE, "vm_big_hunk"); })
                  .find("Hunk_Alloc failed"),
              std::string::npos);
    PrintCapture capture;
    vm_t *vm = VM_Create("testmodule", TrapA, VM_LOAD_NATIVE, "vm_test_hunk");
    ASSERT_NE(vm, nullptr);
    EXPECT_NE(capture.take().find("Loading dll file testmodule.\n"), std::string::npos);
    EXPECT_EQ(VM_Call(vm, TM_ENTRY_COUNT), 1) << "a fresh copy of the library";
    const intptr_t a = VM_LocalAlloc(vm, 8);
    // The first allocation of a native module is the start of its data block, given as a host
    // address. Writing to it below shows that memory stands behind it.
    EXPECT_EQ(a, reinterpret_cast<intptr_t>(vm->dataBase));
    memset(reinterpret_cast<void *>(a), 1, 8);
}

TEST_F(VmNative, MissingLibraryFallsBackToBytecode) {
    putImage("fallback", VM_Assemble(echoModule));
    PrintCapture capture;
    vm_t *vm = VM_Create("fallback", TrapA, VM_LOAD_NATIVE, nullptr);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->dllHandle, nullptr);
    // The fallback is loaded as if compiled mode had been asked for, not interpreted.
    EXPECT_EQ(vm->compiled, 1);
    EXPECT_NE(capture.take().find("Failed to load dll, looking for dzvm.\n"), std::string::npos);
}

TEST_F(VmNative, RestartKeepsTheLocalArea) {
    vm_t *vm = VM_Create("testmodule", TrapA, VM_LOAD_NATIVE, "vm_test_hunk");
    ASSERT_NE(vm, nullptr);
    const intptr_t base = vm->localAreaBase;
    VM_LocalAlloc(vm, 64);
    // The result replaces the old pointer, and the checks below use the returned record.
    vm = VM_Restart(vm);
    ASSERT_NE(vm, nullptr);
    EXPECT_NE(vm->dllHandle, nullptr);
    // The reloaded library gets the same area as before, at its full size but with the head back
    // at 0, so the 64 bytes allocated earlier no longer count.
    EXPECT_EQ(vm->localAreaBase, base);
    EXPECT_EQ(vm->localAreaSize, 1 << 20);
    EXPECT_EQ(vm->localHead, 0);
    EXPECT_EQ(VM_Call(vm, TM_ECHO_ARG0, 9), 9);
}

}  // namespace
