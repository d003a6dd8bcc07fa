// The parser traps served to a bytecode module: module addresses go through
// the module host's translation of the module being called.
#include "core/text_parser_traps.h"

#include "core/common_local.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/print.h"
#include "vm/vm.h"
#include "modules/test_module.h"
#include "tests/support/game_roots.h"
#include "tests/support/service_start.h"
#include "tests/support/vm_assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Calls the trap whose number is its command with its arguments 0 to 3, and
// returns the trap's result.
const char *const forwardModule = R"(
    ENTER 32
    LOCAL 44        ; argument 0
    LOAD4
    ARG 8
    LOCAL 48        ; argument 1
    LOAD4
    ARG 12
    LOCAL 52        ; argument 2
    LOAD4
    ARG 16
    LOCAL 56        ; argument 3
    LOAD4
    ARG 20
    CONST -1
    LOCAL 40        ; command: the trap number
    LOAD4
    SUB             ; -1 - trap
    CALL
    LEAVE 32
.data
pad: .word 0
.bss
room: .space 8192
)";

// The call number arrives in args[0]. A number that is no parser operation raises a drop error
// instead of returning a result the module might take for a handle.
intptr_t ParserTraps(intptr_t *args) {
    intptr_t result = 0;
    if (!TP_RunTrap(TP_DISPATCH_GAME, TP_CurrentModuleMemory(), args, &result)) {
        Com_RaiseError(ERR_DROP, "Bad game system trap: %i", int(args[0]));
    }
    return result;
}

// Loads the forwarding module above into an interpreter, so a test can make a parser call from
// inside a module simply by passing the number and arguments to VM_Call. Parsers, module and hunk
// are released after each test.
class TextParserModule : public GameRootsTest {
protected:
    vm_t *vm = nullptr;

    void SetUp() override {
        GameRootsTest::SetUp();
        put("base", "base/vm/parser_user.dzvm", VM_Assemble(forwardModule));
        start();
        Services_StartModuleHost();
        Com_ResetErrorState();
        vm = VM_Create("parser_user", ParserTraps, VM_LOAD_INTERPRETED, nullptr);
        ASSERT_NE(vm, nullptr);
    }
    void TearDown() override {
        TP_ReleaseAll();
        VM_ReleaseAll();
        Hunk_Clear();
        GameRootsTest::TearDown();
    }
    // Module memory seen from the host.
    char *at(int32_t address) { return reinterpret_cast<char *>(vm->dataBase) + address; }
    // The mask is the highest valid data address, so the size is one more.
    int32_t size() const { return vm->dataMask + 1; }
};

TEST_F(TextParserModule, ParsesAndCopiesThroughModuleAddresses) {
    const int32_t text = 256, variable = 64, buffer = 1024;
    strcpy(at(text), "k v\n}\nrest");
    // The module's pointer variable holds a four byte offset into its data, not a host address.
    memcpy(at(variable), &text, 4);
    // The number 600 becomes the module's command and the rest its arguments; the module passes
    // them on, and ParserTraps receives them as args[0] onwards.
    const int32_t parser = int32_t(VM_Call(vm, 600, variable, 1, 0));
    ASSERT_NE(parser, 0);
    int32_t advanced;
    memcpy(&advanced, at(variable), 4);
    EXPECT_EQ(advanced, text + 5);  // just past the '}'

    // The parser handle doubles as its root group, so 609 returns the first pair, whose value 621
    // then copies.
    const int32_t pair = int32_t(VM_Call(vm, 609, parser));
    ASSERT_NE(pair, 0);
    EXPECT_EQ(VM_Call(vm, 621, pair, buffer), 1);
    EXPECT_STREQ(at(buffer), "v");

    memcpy(at(variable), &parser, 4);
    // Deleting takes the address of the variable that holds the handle, hence the copy into module
    // memory just before.
    VM_Call(vm, 603, variable);
    EXPECT_EQ(TP_ParserCount(), 0);
}

TEST_F(TextParserModule, CopyPastTheModuleMemoryIsADropError) {
    const int32_t text = 256, variable = 64;
    strcpy(at(text), "name value");
    memcpy(at(variable), &text, 4);
    const int32_t parser = int32_t(VM_Call(vm, 600, variable, 1, 0));
    ASSERT_NE(parser, 0);
    // "Top Level" and its terminator do not fit in the last four bytes.
    EXPECT_THROW(VM_Call(vm, 605, parser, size() - 4), comThrownError_t);
    // The error state is cleared before the module is called again; the same call with a roomy
    // buffer then shows that module and parser both survived the failed copy.
    Com_ResetErrorState();
    EXPECT_EQ(VM_Call(vm, 605, parser, 2048), 1);
    EXPECT_STREQ(at(2048), "Top Level");
}

// A native module's variables hold host pointers, eight bytes wide.
TEST_F(TextParserModule, NativeModuleHoldsHostPointers) {
    std::ifstream in(std::string(DOZIVE_TEST_BINARY_DIR) + "/modules/testmodulex86_64.so",
                     std::ios::binary);
    ASSERT_TRUE(in) << "the test module is built with the suite";
    std::stringstream bytes;
    bytes << in.rdbuf();
    put("base", "base/testmodulex86_64.so", bytes.str());
    Cvar_SetForced("com_blindlyLoadDLLs", "1");
    vm_t *native = VM_Create("testmodule", ParserTraps, VM_LOAD_NATIVE, nullptr);
    ASSERT_NE(native, nullptr);
    // Makes sure a native library was really loaded, since an interpreted module would say nothing
    // about host pointers.
    ASSERT_NE(native->dllHandle, nullptr);

    const char *text = "k v\n}\nrest";
    const char *variable = text;
    const intptr_t parser =
        VM_Call(native, TM_SYSCALL, 600, reinterpret_cast<intptr_t>(&variable), 1, 0);
    ASSERT_NE(parser, 0);
    EXPECT_EQ(variable, text + 5);
    char buffer[TP_MODULE_TEXT_BUFFER];
    const intptr_t pair = VM_Call(native, TM_SYSCALL, 609, parser);
    EXPECT_EQ(VM_Call(native, TM_SYSCALL, 621, pair, reinterpret_cast<intptr_t>(buffer)), 1);
    EXPECT_STREQ(buffer, "v");
    // The handle is narrowed to 32 bits because that is the width of the variable the delete
    // operation clears.
    int32_t held = int32_t(parser);
    VM_Call(native, TM_SYSCALL, 603, reinterpret_cast<intptr_t>(&held));
    EXPECT_EQ(held, 0);
    EXPECT_EQ(TP_ParserCount(), 0);
}

}  // namespace
