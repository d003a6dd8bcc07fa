// The bytecode engine on images held in memory, in both run modes.
#include "vm/vm_interp.h"
#include "vm/vm_x86.h"

#include "tests/support/console_capture.h"
#include "tests/support/vm_assembler.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Owns the blocks handed out by ArenaAlloc. The fixture empties it in TearDown(); the plain TESTs
// that allocate have to empty it themselves, after their last use of the module.
std::vector<void *> arena;

void *ArenaAlloc(int32_t size) {
    void *p = calloc(1, static_cast<size_t>(size));
    arena.push_back(p);
    return p;
}

// What the current test's trap handler does.
std::function<intptr_t(intptr_t *)> trapBody;
// The module takes a plain function as its handler, and a lambda with captures cannot be one. This
// forwards to trapBody and answers 0 when no body is set.
intptr_t TestTrap(intptr_t *args) { return trapBody ? trapBody(args) : 0; }

// Keeps the float's bits, so that float operands and results can travel through CONST and Run() as
// integers.
int32_t Bits(float f) { return std::bit_cast<int32_t>(f); }

// The order matters: ModeName() uses the value as an index into its name table.
enum runMode_t { INTERPRETED, PRE_DECODED, MACHINE_CODE };

// Runs one program in the run mode given by the test parameter. A test calls Load(), sets trapBody
// or a budget if it needs one, then calls Run() or FaultOf(). Load() may be called repeatedly and
// starts from an empty vm_t each time, so settings made on vm must follow it.
class VmEngine : public ::testing::TestWithParam<runMode_t> {
protected:
    vm_t vm{};

    // Machine code goes first, while the blocks that vm points to still exist. trapBody is cleared
    // because its lambdas may refer to locals of the test that has just ended.
    void TearDown() override {
        VM_FreeX86(&vm);
        for (void *p : arena) free(p);
        arena.clear();
        trapBody = nullptr;
    }

    // Assembles, lays out and prepares the image in the mode under test.
    void Load(const std::string &text, int32_t localArea = 0) {
        std::string image = VM_Assemble(text);
        vmHeader_t header;
        const auto *bytes = reinterpret_cast<const uint8_t *>(image.data());
        const char *bad = VM_ReadHeader(bytes, static_cast<int64_t>(image.size()), &header);
        ASSERT_EQ(bad, nullptr) << bad;
        // Has to come before the reset below, which would lose the pointer to the previous
        // program's machine code. The older data blocks stay in the arena until TearDown().
        VM_FreeX86(&vm);
        vm = vm_t{};
        strcpy(vm.name, "test");
        vm.trapHandler = TestTrap;
        // The data block is laid out first in each mode; the three ways of preparing the code
        // differ only after this.
        VM_LayoutData(&vm, &header, bytes, localArea, ArenaAlloc);
        switch (GetParam()) {
            case INTERPRETED:
                VM_PrepareInterpreter(&vm, &header, bytes, ArenaAlloc);
                break;
            case PRE_DECODED:
                VM_Compile(&vm, &header, bytes, ArenaAlloc);
                break;
            case MACHINE_CODE:
                VM_CompileX86(&vm, &header, bytes, ArenaAlloc);
                // VM_CompileX86 can leave a module in pre-decoded form. Without this check the
                // tests would then pass without having run any machine code.
                ASSERT_NE(vm.machineCode, nullptr) << "no executable memory";
                break;
        }
    }

    // Slot 0 holds the command and argument i goes to slot i + 1; slots not given are 0. argList
    // must therefore be at least one entry shorter than VM_TRAP_SLOTS.
    int32_t Run(int32_t command = 0, std::vector<int32_t> argList = {}) {
        int32_t args[VM_TRAP_SLOTS] = {};
        args[0] = command;
        for (size_t i = 0; i < argList.size(); ++i) args[i + 1] = argList[i];
        return static_cast<int32_t>(VM_RunModule(&vm, args));
    }

    // The fault text of a run, or "" when it returned.
    std::string FaultOf(int32_t command = 0, std::vector<int32_t> argList = {}) {
        // Only module faults become text. Another exception, such as one thrown by a trap body,
        // passes through to the test.
        try {
            Run(command, argList);
        } catch (const vmFault_t &fault) {
            return fault.text;
        }
        return "";
    }
};

// Pushes a and then b, so b is on top when the operation runs: SUB with 7 and 5 computes 7 - 5.
// LEAVE hands back the value left on the operand stack.
std::string Binary(const char *op, int32_t a, int32_t b) {
    return "ENTER 8\nCONST " + std::to_string(a) + "\nCONST " + std::to_string(b) + "\n" + op +
           "\nLEAVE 8\n";
}

TEST_P(VmEngine, BinaryOperationsComputeWithTheTopAsRightOperand) {
    // Integer results wrap at 32 bits. Signed division rounds toward zero and the remainder takes
    // the sign of the left operand: -7 / 2 is -3, remainder -1. The unsigned forms read the same
    // bits differently: -2 is 0xFFFFFFFE, and half of it is 0x7FFFFFFF. In the NaN cases quieting
    // sets bit 22, so 0x7F800001 becomes 0x7FC00001.
    struct {
        const char *op;
        int32_t a, b, expected;
    } cases[] = {
        {"ADD", 7, 5, 12},
        {"ADD", INT32_MAX, 1, INT32_MIN},
        {"SUB", 7, 5, 2},
        {"SUB", INT32_MIN, 1, INT32_MAX},
        {"MULI", -6, 7, -42},
        {"MULU", 0x10000, 0x10000, 0},
        {"DIVI", -7, 2, -3},
        {"DIVU", -2, 2, 0x7FFFFFFF},
        {"MODI", -7, 2, -1},
        {"MODU", -1, 10, 5},
        {"BAND", 0x0F0F, 0x00FF, 0x000F},
        {"BOR", 0x0F00, 0x00F0, 0x0FF0},
        {"BXOR", 0xFF, 0x0F, 0xF0},
        {"LSH", 1, 31, INT32_MIN},
        {"LSH", 1, 33, 2},  // the count is taken modulo 32
        {"RSHI", -16, 2, -4},
        {"RSHU", -16, 28, 0xF},
        {"ADDF", Bits(1.5f), Bits(2.25f), Bits(3.75f)},
        {"SUBF", Bits(1.5f), Bits(2.25f), Bits(-0.75f)},
        {"MULF", Bits(1.5f), Bits(-2.0f), Bits(-3.0f)},
        {"DIVF", Bits(1.0f), Bits(4.0f), Bits(0.25f)},
        // Two NaNs: the left one, made quiet, whatever order the compiler chose.
        {"ADDF", 0x7F800001, 0x7FC00002, 0x7FC00001},
        {"MULF", 0x7FC00003, static_cast<int32_t>(0xFF800004), 0x7FC00003},
        {"SUBF", 0x7F800005, 0x7F800006, 0x7FC00005},
        {"ADDF", Bits(1.0f), 0x7F800007, 0x7FC00007},
    };
    for (const auto &c : cases) {
        Load(Binary(c.op, c.a, c.b));
        EXPECT_EQ(Run(), c.expected) << c.op << " " << c.a << " " << c.b;
    }
}

TEST_P(VmEngine, UnaryOperationsAndConversions) {
    // Sign extension looks only at the low bits: 0x17F has the low byte 0x7F and gives 127. CVFI
    // drops the fraction, and a NaN or a value outside the 32-bit range gives INT32_MIN in each
    // mode.
    struct {
        const char *op;
        int32_t a, expected;
    } cases[] = {
        {"SEX8", 0x80, -128},
        {"SEX8", 0x17F, 127},
        {"SEX16", 0x8000, -32768},
        {"SEX16", 0x12345, 0x2345},
        {"NEGI", 5, -5},
        {"NEGI", INT32_MIN, INT32_MIN},
        {"BCOM", 0, -1},
        {"NEGF", Bits(2.5f), Bits(-2.5f)},
        {"CVIF", -3, Bits(-3.0f)},
        {"CVFI", Bits(-3.75f), -3},
        {"CVFI", Bits(3.99f), 3},
        {"CVFI", Bits(NAN), INT32_MIN},
        {"CVFI", Bits(3e10f), INT32_MIN},
    };
    for (const auto &c : cases) {
        Load("ENTER 8\nCONST " + std::to_string(c.a) + "\n" + c.op + "\nLEAVE 8\n");
        EXPECT_EQ(Run(), c.expected) << c.op << " " << c.a;
    }
}

TEST_P(VmEngine, BranchesCompareSignedUnsignedAndFloat) {
    // As unsigned, -1 is the largest value, so LTU holds for 0 and -1 but not the other way round.
    // With a NaN operand only the not-equal test holds, and the two zeros compare equal.
    struct {
        const char *op;
        int32_t a, b;
        bool taken;
    } cases[] = {
        {"EQ", 3, 3, true},    {"EQ", 3, 4, false},   {"NE", 3, 4, true},
        {"LTI", -1, 0, true},  {"LTI", 0, -1, false}, {"LEI", 2, 2, true},
        {"GTI", 0, -1, true},  {"GEI", -2, -1, false}, {"LTU", 0, -1, true},
        {"LTU", -1, 0, false}, {"LEU", -1, -1, true}, {"GTU", -1, 0, true},
        {"GEU", 0, 1, false},
        {"EQF", Bits(0.0f), Bits(-0.0f), true},
        {"NEF", Bits(NAN), Bits(NAN), true},
        {"LTF", Bits(-1.0f), Bits(0.5f), true},
        {"LEF", Bits(NAN), Bits(1.0f), false},
        {"GTF", Bits(2.0f), Bits(1.0f), true},
        {"GEF", Bits(1.0f), Bits(2.0f), false},
    };
    for (const auto &c : cases) {
        // Operands once as constants (a fused pair when compiled) and once
        // loaded from the arguments.
        std::string tail = std::string(c.op) + " @yes\nCONST 0\nLEAVE 8\nyes:\nCONST 1\nLEAVE 8\n";
        Load("ENTER 8\nCONST " + std::to_string(c.a) + "\nCONST " + std::to_string(c.b) + "\n" + tail);
        EXPECT_EQ(Run(), c.taken ? 1 : 0) << c.op << " " << c.a << " " << c.b << " constant";
        // After ENTER n the command lies at offset n + 8 and argument 0 at n + 12, here 16 and 20.
        // Loading the operands hides their values from a compiler that could otherwise join
        // constants and branch.
        Load("ENTER 8\nLOCAL 20\nLOAD4\nLOCAL 24\nLOAD4\n" + tail);
        EXPECT_EQ(Run(0, {c.a, c.b}), c.taken ? 1 : 0) << c.op << " " << c.a << " " << c.b;
    }
}

TEST_P(VmEngine, EntryFindsCommandAndSixteenArguments) {
    // Returns command * 1000 + the argument picked by the command.
    Load(R"(
        ENTER 16
        LOCAL 24      ; command
        LOAD4
        CONST 1000
        MULI
        LOCAL 24
        LOAD4
        CONST 4
        MULI
        LOCAL 28      ; argument 0
        ADD
        LOAD4
        ADD
        LEAVE 16
    .data
        .word 0x1234
    )");
    std::vector<int32_t> args;
    for (int i = 0; i < 16; ++i) args.push_back(100 + i);
    // The first, a middle and the last argument. For 7 the program computes 7 * 1000, then loads
    // the word at offset 28 + 7 * 4, which is 107, and returns 7107.
    for (int pick : {0, 7, 15}) {
        EXPECT_EQ(Run(pick, args), pick * 1000 + 100 + pick) << pick;
    }
    // The entry frame holds all 16 arguments below the top: nothing wraps
    // onto the data at address 0.
    int32_t first;
    memcpy(&first, vm.dataBase, 4);
    EXPECT_EQ(first, 0x1234);
}

// Shows the calling convention: the caller's ARG 8 writes to its own frame at offset 8, and the
// callee finds that word at 16 + 8 = 24 once its ENTER 16 has lowered the stack. In the recursive
// branch n is pushed before the call and stays on the operand stack until MULI multiplies it with
// the result.
const char *const factorial = R"(
    ENTER 16    ; 8 bytes of call linkage, one outgoing argument, one spare word
    LOCAL 28    ; argument 0
    LOAD4
    ARG 8
    CONST @fact
    CALL
    LEAVE 16
fact:
    ENTER 16
    LOCAL 24    ; n
    LOAD4
    CONST 1
    GTI @more
    CONST 1
    LEAVE 16
more:
    LOCAL 24
    LOAD4
    LOCAL 24
    LOAD4
    CONST 1
    SUB
    ARG 8
    CONST @fact
    CALL
    MULI
    LEAVE 16
)";

TEST_P(VmEngine, RecursiveFactorialAndStackOverflow) {
    Load(factorial);
    EXPECT_EQ(Run(0, {1}), 1);
    EXPECT_EQ(Run(0, {10}), 3628800);
    EXPECT_EQ(Run(0, {12}), 479001600);
    // The block's size is the empty position, one past its last byte, because the stack grows down
    // from the top.
    EXPECT_EQ(vm.programStack, static_cast<int32_t>(vm.dataMask + 1)) << "stack restored";
    // Deep recursion runs out of operand stack first (n stays pushed).
    EXPECT_NE(FaultOf(0, {100000}).find("operand stack overflow"), std::string::npos);
    // A fault must leave the module as it was between calls, with its program stack and call depth
    // reset, or this run would begin partway down.
    EXPECT_EQ(Run(0, {5}), 120) << "still callable after a fault";
    EXPECT_EQ(vm.callDepth, 0);
    // Large frames reach the stack floor: 128 KB / 4 KB frames.
    Load("ENTER 4096\nCONST 0\nCALL\nLEAVE 4096\n");
    // The program calls instruction 0, itself, again and again. CALL takes its target off the
    // operand stack, so nothing piles up there, and 32 frames of 4096 bytes use up the 128 KB of
    // program stack.
    EXPECT_NE(FaultOf().find("program stack overflow"), std::string::npos);
}

TEST_P(VmEngine, SystemCallGetsNumberAndArgumentsAndPushesResult) {
    Load(R"(
        ENTER 24
        CONST 7
        ARG 8
        CONST -9
        ARG 12
        CONST -3      ; trap 2
        CALL
        CONST 1
        ADD
        LEAVE 24
    )");
    std::vector<intptr_t> seen;
    // A negative call target selects a trap: target t means number -1 - t, so -3 is trap 2. The
    // words stored by ARG 8 and ARG 12 arrive as args[1] and args[2]. The body returns 7 * -9 =
    // -63, and the module adds 1 to it.
    trapBody = [&](intptr_t *args) {
        seen.assign(args, args + 3);
        return static_cast<intptr_t>(args[1] * args[2]);
    };
    EXPECT_EQ(Run(), -62);
    EXPECT_EQ(seen, (std::vector<intptr_t>{2, 7, -9}));
}

TEST_P(VmEngine, TrapCallingBackIntoTheModuleKeepsTheOuterFrame) {
    // Command 1 calls trap 0, which calls command 2 with 16 arguments; the
    // nested frame must not overwrite the outer call's return address.
    Load(R"(
        ENTER 8
        LOCAL 16
        LOAD4
        CONST 1
        EQ @outer
        LOCAL 80      ; argument 15
        LOAD4
        LEAVE 8
    outer:
        CONST -1
        CALL
        CONST 1
        ADD
        LEAVE 8
    )");
    trapBody = [&](intptr_t *) {
        int32_t args[VM_TRAP_SLOTS];
        args[0] = 2;
        // Argument 15 sits in slot 16 and so holds 56. In the nested frame it is at offset 16 + 4
        // * 16 = 80, where the module reads it; the outer call then adds 1 and returns 57.
        for (int i = 1; i < VM_TRAP_SLOTS; ++i) args[i] = 40 + i;
        return VM_RunModule(&vm, args);
    };
    EXPECT_EQ(Run(1), 57);
}

TEST_P(VmEngine, TrapErrorUnwindsAndRestoresTheModule) {
    Load("ENTER 8\nCONST -1\nCALL\nLEAVE 8\n");
    const int32_t top = vm.programStack;
    // This is not a vmFault_t, so it stands for a host error that has to travel through the
    // running module, machine code included. The stack position and both counters must come back
    // to their values from before the call.
    trapBody = [](intptr_t *) -> intptr_t { throw std::runtime_error("trap failed"); };
    EXPECT_THROW(Run(), std::runtime_error);
    EXPECT_EQ(vm.programStack, top);
    EXPECT_EQ(vm.running, 0);
    EXPECT_EQ(vm.callDepth, 0);
    trapBody = [](intptr_t *) -> intptr_t { return 4; };
    EXPECT_EQ(Run(), 4);
}

TEST_P(VmEngine, LoadsStoresBlockCopyAndMaskedAddresses) {
    // BLOCK_COPY takes its source from the top of the stack and the destination from below it. The
    // narrow stores keep only the low bits, 0x8001 and 0xFF. At the end the command itself is used
    // as an address, which lets the test choose what is read.
    Load(R"(
        ENTER 8
        CONST $buffer
        CONST $text
        BLOCK_COPY 6
        CONST $half
        CONST 0xFFFF8001
        STORE2
        CONST $byte
        CONST 0x1FF
        STORE1
        LOCAL 16
        LOAD4
        LOAD4
        LEAVE 8
    .data
    text: .string "hello"
    .bss
    buffer: .space 8
    half: .space 4
    byte: .space 4
    )");
    const int32_t size = vm.dataMask + 1;
    auto at = [&](const char *label) {
        // bss follows the 6 data bytes: buffer 6, half 14, byte 18
        return std::string(label) == "buffer" ? 6 : std::string(label) == "half" ? 14 : 18;
    };
    // An address past the block wraps onto the block (masked).
    EXPECT_EQ(Run(size + at("half")), 0x8001);
    EXPECT_STREQ(reinterpret_cast<const char *>(vm.dataBase + at("buffer")), "hello");
    EXPECT_EQ(vm.dataBase[at("byte")], 0xFF);
    // The neighbouring byte is still 0, so STORE1 wrote one byte and did not spill the 1 of 0x1FF.
    EXPECT_EQ(vm.dataBase[at("byte") + 1], 0);
    // Zero-extended narrow loads.
    Load("ENTER 8\nCONST 0\nCONST 0xFFFFFFFF\nSTORE4\nCONST 1\nLOAD1\nCONST 2\nLOAD2\nADD\nLEAVE 8\n");
    // With sign extension the two loads would each give -1 and the sum would be -2.
    EXPECT_EQ(Run(), 0xFF + 0xFFFF);
}

TEST_P(VmEngine, FaultsEndTheCallWithTheirReason) {
    // The fault texts are matched in part. INT32_MIN / -1 has no 32-bit result, and the x86 divide
    // instruction raises an exception on it, so it needs its own check beside zero. Address -2
    // wraps to two bytes before the end of the block, where a 4-byte load no longer fits. In
    // "return outside" ARG 8 overwrites the very word from which LEAVE 8 takes the return target.
    struct {
        const char *name;
        std::string code;
        const char *text;
    } cases[] = {
        {"division by zero", Binary("DIVI", 1, 0), "division by zero"},
        {"unsigned modulo by zero", Binary("MODU", 1, 0), "division by zero"},
        {"most negative / -1", Binary("DIVI", INT32_MIN, -1), "overflow"},
        {"most negative % -1", Binary("MODI", INT32_MIN, -1), "overflow"},
        {"jump outside", "CONST 99\nJUMP\n", "jump target 99"},
        {"negative jump", "CONST -5\nJUMP\n", "jump target -5"},
        {"call outside", "ENTER 8\nCONST 50\nCALL\nLEAVE 8\n", "call target 50"},
        {"taken branch outside", "CONST 1\nCONST 1\nEQ 77\nIGNORE\n", "branch target 77"},
        {"operand stack overflow", "top:\nPUSH\nCONST @top\nJUMP\n", "operand stack overflow"},
        {"operand stack underflow", "ENTER 8\nPOP\nLEAVE 8\n", "underflow"},
        {"unknown opcode", "ENTER 8\n.raw 200\nLEAVE 8\n", "unknown opcode 200"},
        {"undefined instruction", "UNDEF\n", "undefined instruction"},
        {"running off the end", "ENTER 8\nCONST 1\n", "ran past the end"},
        {"load at the last byte", "ENTER 8\nCONST -2\nLOAD4\nLEAVE 8\n", "leaves the data block"},
        {"block copy too long", "CONST 0\nCONST 16\nBLOCK_COPY 0x7FFFFFFF\n", "block copy"},
        {"negative block copy", "CONST 0\nCONST 16\nBLOCK_COPY -4\n", "block copy"},
        {"enter below floor", "ENTER 0x100000\n", "program stack overflow"},
        {"enter above block", "ENTER -0x100000\n", "above the data block"},
        {"leave above block", "LEAVE 0x100000\n", "out of range"},
        {"return outside", "ENTER 8\nCONST 5000\nARG 8\nLEAVE 8\n", "return target 5000"},
    };
    for (const auto &c : cases) {
        Load(c.code);
        std::string text = FaultOf();
        EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": got \"" << text << "\"";
    }
}

TEST_P(VmEngine, StackFaultInsideAStraightRunComesAfterTheWorkBeforeIt) {
    // The store happens, then the POP finds the stack empty.
    Load("ENTER 8\nCONST $word\nCONST 7\nSTORE4\nPOP\nLEAVE 8\n.bss\nword: .space 4\n");
    // A mode may check the stack once for a whole run of instructions, but it must not drop the
    // store that comes before the failing one.
    EXPECT_EQ(FaultOf(), "operand stack underflow");
    EXPECT_EQ(vm.dataBase[0], 7);
    // The same for overflow: 1025 pushes in one run of code after a store.
    std::string pushes = "ENTER 8\nCONST $word\nCONST 9\nSTORE4\n";
    // STORE4 has emptied the operand stack, so these pushes start from zero and the last of them
    // is the one that does not fit.
    for (int i = 0; i < VM_OPERAND_STACK + 1; ++i) pushes += "CONST " + std::to_string(i) + "\n";
    Load(pushes + "LEAVE 8\n.bss\nword: .space 4\n");
    EXPECT_EQ(FaultOf(), "operand stack overflow");
    EXPECT_EQ(vm.dataBase[0], 9);
    // 1024 values fit; the top is the result.
    Load(pushes.substr(0, pushes.rfind("CONST")) + "LEAVE 8\n.bss\nword: .space 4\n");
    // Cutting the text at its last CONST removes one push. The values then run from 0 to
    // VM_OPERAND_STACK - 1, and the last one is on top.
    EXPECT_EQ(Run(), VM_OPERAND_STACK - 1);
}

// The entry frame lies at the very top of the block, so a frame offset a
// little past the caller's frame runs off the top: whole words past it wrap
// to the block's start (the data word 1234), a word across it faults. Each
// case first stores 7 at `mark`; that store must have happened whatever comes
// after, whichever way control reached the access.
TEST_P(VmEngine, FrameAccessesPastTheTopWrapOrFaultOnEveryPath) {
    // With no other data before them, `first` is at address 0, where a wrapped access lands, and
    // `mark` is at address 4.
    const std::string data = ".data\nfirst: .word 1234\nmark: .word 0\n";
    const std::string mark = "CONST $mark\nCONST 7\nSTORE4\n";
    // The entry frame is 76 bytes: 8 of linkage, the command and 16 arguments. Offset 76 is thus
    // the first word past the top, while 74 and 75 straddle it. Two ENTER 8 lower the frame by 16
    // and move the limit to 92; ENTER -8 raises it and moves the limit to 68. In the ARG case the
    // 9 itself wraps onto `first` and is read back from there.
    struct {
        const char *name;
        std::string code;
        int32_t result;
        const char *fault;
    } cases[] = {
        {"word past the top", mark + "LOCAL 76\nLOAD4\nLEAVE 0\n", 1234, nullptr},
        {"word across the top", mark + "LOCAL 74\nLOAD4\nLEAVE 0\n", 0, "leaves the data block"},
        {"store across the top", mark + "LOCAL 75\nCONST 1\nSTORE2\nLEAVE 0\n", 0,
         "leaves the data block"},
        {"argument past the top", mark + "CONST 9\nARG 76\nCONST $first\nLOAD4\nLEAVE 0\n", 9,
         nullptr},
        {"callee's frame past the top",
         "ENTER 8\nCONST @f\nCALL\nLEAVE 8\nf:\nENTER 8\n" + mark + "LOCAL 92\nLOAD4\nLEAVE 8\n",
         1234, nullptr},
        {"callee's frame across the top",
         "ENTER 8\nCONST @f\nCALL\nLEAVE 8\nf:\nENTER 8\n" + mark + "LOCAL 90\nLOAD4\nLEAVE 8\n",
         0, "leaves the data block"},
        {"branch not taken into a read past the top",
         mark + "CONST 1\nCONST 2\nEQ @never\nLOCAL 76\nLOAD4\nLEAVE 0\nnever:\nCONST 5\nLEAVE 0\n",
         1234, nullptr},
        {"branch taken into a read past the top",
         mark + "CONST 1\nCONST 1\nEQ @read\nCONST 5\nLEAVE 0\nread:\nLOCAL 76\nLOAD4\nLEAVE 0\n",
         1234, nullptr},
        {"frame raised by ENTER past the top", mark + "ENTER -8\nLOCAL 68\nLOAD4\nLEAVE -8\n", 1234,
         nullptr},
        {"loop that grows the operand stack",
         mark + "loop:\nPUSH\nCONST 0\nCONST 0\nEQ @loop\nLEAVE 0\n", 0, "operand stack overflow"},
    };
    for (const auto &c : cases) {
        Load(c.code + data);
        // The offsets in the table hold only if the entry frame ends exactly at the end of the
        // block.
        ASSERT_EQ(vm.programStack, vm.dataMask + 1) << "the entry frame ends at the top";
        if (c.fault) {
            const std::string text = FaultOf();
            EXPECT_NE(text.find(c.fault), std::string::npos) << c.name << ": got \"" << text << "\"";
        } else {
            EXPECT_EQ(Run(), c.result) << c.name;
        }
        // Checked after faults as well as after normal returns, so a fault may not cancel or
        // overtake the earlier store.
        int32_t marked;
        memcpy(&marked, vm.dataBase + 4, 4);
        EXPECT_EQ(marked, 7) << c.name;
    }
}

TEST_P(VmEngine, ComputedJumpIntoTheMiddleOfStraightCode) {
    // JUMP goes to the instruction number in argument 0 with 100 on the stack.
    Load(R"(
        ENTER 8         ; 0
        CONST 100       ; 1
        LOCAL 20        ; 2: argument 0
        LOAD4           ; 3
        JUMP            ; 4
        CONST 1         ; 5
        ADD             ; 6
        CONST 2         ; 7
        ADD             ; 8
        LEAVE 8         ; 9
    )");
    // Entering at 5 gives 100 + 1 + 2, entering at 7 skips the first addition, and 9 returns the
    // 100 untouched. The compiled forms therefore cannot assume that straight code is entered only
    // at its start.
    EXPECT_EQ(Run(0, {5}), 103);
    EXPECT_EQ(Run(0, {7}), 102);
    EXPECT_EQ(Run(0, {9}), 100);
    EXPECT_EQ(FaultOf(0, {6}), "operand stack underflow") << "ADD finds one value";
    // The instructions are numbered 0 to 9, so 10 is the first number outside.
    EXPECT_EQ(FaultOf(0, {10}), "jump target 10 outside the instruction table");
}

TEST_P(VmEngine, DeepExpressionsKeepEveryValue) {
    // a*1 + a*2 + ... + a*12: twelve values live at once.
    std::string code = "ENTER 8\n";
    // Each round leaves one product a * i * b on the stack. In the last round eleven products wait
    // below three operands, 14 values in all, which a compiler that keeps stack values in
    // registers has to handle without losing one.
    for (int i = 1; i <= 12; ++i) {
        code += "LOCAL 20\nLOAD4\nCONST " + std::to_string(i) + "\nLOCAL 24\nLOAD4\nMULI\nMULI\n";
    }
    // Eleven additions join the twelve products; 1 + 2 + ... + 12 is 78.
    for (int i = 1; i < 12; ++i) code += "ADD\n";
    Load(code + "LEAVE 8\n");
    EXPECT_EQ(Run(0, {3, 5}), 3 * 5 * 78);
}

TEST_P(VmEngine, UntakenBranchToNowhereIsHarmless) {
    // 1 and 2 differ, so the bad target 77 is not used. The target may be refused only when the
    // branch is taken, not while the code is being prepared.
    Load("ENTER 8\nCONST 1\nCONST 2\nEQ 77\nCONST 5\nLEAVE 8\n");
    EXPECT_EQ(Run(), 5);
}

TEST_P(VmEngine, InstructionBudgetEndsEndlessLoops) {
    Load("top:\nCONST @top\nJUMP\n");
    // Set after Load(), which replaces the whole vm_t and would discard an earlier value; the same
    // holds for the second program below.
    vm.instructionBudget = 1000;
    EXPECT_NE(FaultOf().find("budget"), std::string::npos);
    Load(factorial);
    vm.instructionBudget = 1000;
    // Factorial of 10 executes 158 instructions: 7 at the entry, 16 for each n from 10 down to 2,
    // and 7 for n = 1.
    EXPECT_EQ(Run(0, {10}), 3628800) << "a short call stays within the budget";
}

std::string ModeName(const ::testing::TestParamInfo<runMode_t> &info) {
    // GoogleTest accepts only letters, digits and underscores in these names, so there is no
    // hyphen in PreDecoded.
    static const char *const names[] = {"Interpreted", "PreDecoded", "MachineCode"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, VmEngine,
                         ::testing::Values(INTERPRETED, PRE_DECODED, MACHINE_CODE), ModeName);

TEST(VmMachineCode, CodeMemoryIsNeverWritableAndExecutable) {
    std::string image = VM_Assemble("ENTER 8\nCONST 6\nCONST 7\nMULI\nLEAVE 8\n");
    vmHeader_t header;
    const auto *bytes = reinterpret_cast<const uint8_t *>(image.data());
    ASSERT_EQ(VM_ReadHeader(bytes, static_cast<int64_t>(image.size()), &header), nullptr);
    vm_t vm{};
    vm.trapHandler = TestTrap;
    VM_LayoutData(&vm, &header, bytes, 0, ArenaAlloc);
    VM_CompileX86(&vm, &header, bytes, ArenaAlloc);
    ASSERT_NE(vm.machineCode, nullptr);
    int32_t args[VM_TRAP_SLOTS] = {};
    // Running the code before reading the map shows that the mappings checked below belong to a
    // module that can really execute.
    EXPECT_EQ(VM_RunModule(&vm, args), 42);
    // Every mapping of the process: permissions are the second field, "rwxp".
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int mappings = 0;
    while (std::getline(maps, line)) {
        const size_t at = line.find(' ');
        ASSERT_NE(at, std::string::npos);
        // With the four letters taken from just after the space, index 1 is the write flag and
        // index 2 the execute flag.
        const std::string perms = line.substr(at + 1, 4);
        EXPECT_FALSE(perms[1] == 'w' && perms[2] == 'x') << line;
        ++mappings;
    }
    // Without this an unreadable or empty map would pass, since the loop would have checked
    // nothing.
    EXPECT_GT(mappings, 0);
    VM_FreeX86(&vm);
    EXPECT_EQ(vm.machineCode, nullptr);
    // There is no fixture here to do it. The blocks are freed last because vm refers to them until
    // this point.
    for (void *p : arena) free(p);
    arena.clear();
}

TEST(VmMachineCode, ModuleOverTheInstructionCapStaysPreDecoded) {
    // One more than the cap, the smallest module that has to be turned away.
    const int32_t count = VM_MAX_MACHINE_INSTRUCTIONS + 1;
    std::string image(VM_HEADER_BYTES, '\0');
    // IGNORE has no operand, so each instruction is a single byte and the instruction count equals
    // the code length.
    image.append(static_cast<size_t>(count), static_cast<char>(OP_IGNORE));
    // In header order: magic, instruction count, code offset and length, data offset and length,
    // literal length, bss length. The data offset points to the end of the file, which is allowed
    // because the lengths after it are 0.
    const int32_t fields[] = {VM_IMAGE_MAGIC, count, VM_HEADER_BYTES, count,
                              VM_HEADER_BYTES + count, 0, 0, 0};
    for (int i = 0; i < 8; ++i) VM_PatchHeader(image, i, fields[i]);
    vmHeader_t header;
    const auto *bytes = reinterpret_cast<const uint8_t *>(image.data());
    ASSERT_EQ(VM_ReadHeader(bytes, static_cast<int64_t>(image.size()), &header), nullptr);
    vm_t vm{};
    strcpy(vm.name, "large");
    vm.trapHandler = TestTrap;
    VM_LayoutData(&vm, &header, bytes, 0, ArenaAlloc);
    // Has to exist before the compile call, which prints the warning.
    PrintCapture capture;
    VM_CompileX86(&vm, &header, bytes, ArenaAlloc);
    EXPECT_EQ(capture.take(),
              "WARNING: large has too many instructions for machine code, it runs pre-decoded\n");
    EXPECT_EQ(vm.machineCode, nullptr);
    EXPECT_STREQ(VM_FormName(&vm), "pre-decoded");
    int32_t args[VM_TRAP_SLOTS] = {};
    // The code holds no LEAVE, so a working module can only run off its end. Reaching that fault
    // shows that the fallback form is ready to run and not just reported by name.
    try {
        VM_RunModule(&vm, args);
        ADD_FAILURE() << "the code has no end";
    } catch (const vmFault_t &fault) {
        EXPECT_STREQ(fault.text, "ran past the end of the code");
    }
    for (void *p : arena) free(p);
    arena.clear();
}

// [SECTION] Image checks

TEST(VmImage, BadHeadersAreRefused) {
    const std::string good = VM_Assemble("ENTER 8\nCONST 1\nLEAVE 8\n.data\n.word 1 2\n.lit\n.string \"x\"\n");
    // The unchanged image must be accepted first; otherwise the refusals below could have another
    // cause than the patched field. A null header is allowed when only the verdict is wanted.
    ASSERT_EQ(VM_ReadHeader(reinterpret_cast<const uint8_t *>(good.data()),
                            static_cast<int64_t>(good.size()), nullptr),
              nullptr);
    // Several values lie close to INT32_MAX so that adding an offset passes it. A code length of
    // 0x7FFFFFFF plus the code offset would turn negative in 32-bit arithmetic and seem to fit in
    // the file.
    struct {
        const char *name;
        int field;
        int32_t value;
    } cases[] = {
        {"magic", 0, 0x12345678},
        {"no instruction", 1, 0},
        {"negative instruction count", 1, -1},
        {"more instructions than code bytes", 1, 100},
        {"code offset negative", 2, -4},
        {"code past the file", 2, 0x7FFFFFF0},
        {"code length 0", 3, 0},
        {"code length negative", 3, -1},
        {"code length past the file", 3, 0x7FFFFFFF},
        {"data offset negative", 4, -1},
        {"data offset past the file", 4, 0x7FFFFFFF},
        {"data length negative", 5, -8},
        {"data past the file", 5, 0x7FFFFFFF},
        {"literal length negative", 6, -1},
        {"literals past the file", 6, 0x7FFFFFF0},
        {"bss negative", 7, -1},
        {"bss over the cap", 7, 0x7FFFFFFF},
    };
    for (const auto &c : cases) {
        // A fresh copy for each case, so that one wrong field at a time is tested.
        std::string image = good;
        VM_PatchHeader(image, c.field, c.value);
        EXPECT_NE(VM_ReadHeader(reinterpret_cast<const uint8_t *>(image.data()),
                                static_cast<int64_t>(image.size()), nullptr),
                  nullptr)
            << c.name;
    }
    // The header has eight 4-byte fields, 32 bytes, and this length is one short.
    EXPECT_NE(VM_ReadHeader(reinterpret_cast<const uint8_t *>(good.data()), 31, nullptr), nullptr)
        << "shorter than the header";
}

TEST(VmImage, CodeThatDisagreesWithItsHeaderIsRefused) {
    struct {
        const char *name;
        std::string code;
        int32_t count;
        const char *text;
    } cases[] = {
        {"operand past the end", "ENTER 8\n.raw 8 1 2\n", 3, "runs past the end"},
        {"fewer instructions", "ENTER 8\nLEAVE 8\n", 3, "holds 2 instructions"},
        {"more instructions", "IGNORE\nIGNORE\nIGNORE\n", 2, "more than the 2"},
    };
    for (const auto &c : cases) {
        std::string image = VM_Assemble(c.code);
        // Only the count is changed, and it stays within the number of code bytes. VM_ReadHeader
        // therefore still accepts the image, and the mismatch shows only when the instructions are
        // walked during preparation.
        VM_PatchHeader(image, 1, c.count);
        vmHeader_t header;
        const auto *bytes = reinterpret_cast<const uint8_t *>(image.data());
        ASSERT_EQ(VM_ReadHeader(bytes, static_cast<int64_t>(image.size()), &header), nullptr) << c.name;
        vm_t vm{};
        std::string text;
        try {
            VM_PrepareInterpreter(&vm, &header, bytes, ArenaAlloc);
        } catch (const vmFault_t &fault) {
            text = fault.text;
        }
        // If nothing is thrown the text stays empty, the search fails and the case is reported.
        EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": got \"" << text << "\"";
    }
    for (void *p : arena) free(p);
    arena.clear();
}

TEST(VmImage, DataLayoutPlacesLocalAreaAndStack) {
    std::string image = VM_Assemble("ENTER 8\nLEAVE 8\n.data\n.word 5\n.lit\n.string \"ab\"\n.bss\n.space 9\n");
    vmHeader_t header;
    const auto *bytes = reinterpret_cast<const uint8_t *>(image.data());
    ASSERT_EQ(VM_ReadHeader(bytes, static_cast<int64_t>(image.size()), &header), nullptr);
    vm_t vm{};
    VM_LayoutData(&vm, &header, bytes, 1 << 20, ArenaAlloc);
    // 4 + 3 + 9 = 16 bytes of image; + 0x20003 + 1 MB -> a 2 MB block.
    EXPECT_EQ(vm.dataMask, (2 << 20) - 1);
    EXPECT_EQ(vm.dataSizeRequested, 16 + 0x20003 + (1 << 20));
    // The local area starts directly after the 16 bytes of data, literals and bss.
    EXPECT_EQ(vm.localAreaBase, 16);
    EXPECT_EQ(vm.localTail, 1 << 20);
    EXPECT_EQ(vm.programStack, 2 << 20);
    // The stack may use the top 128 KB: 0x1FFFFF - 0x1FFFF gives a floor of 0x1E0000.
    EXPECT_EQ(vm.stackFloor, vm.dataMask - 0x1FFFF);
    // Seven bytes: the word 5 with its low byte first, then "ab" and its NUL.
    EXPECT_EQ(memcmp(vm.dataBase, "\x05\0\0\0ab", 7), 0);
    // Reloading in place needs exactly the old block.
    vm.dataBase[100] = 1;
    // A null allocator means that the existing block is used again. Byte 100 lies in the local
    // area, outside the image, so its return to 0 shows that the rest of the block is cleared too.
    VM_LayoutData(&vm, &header, bytes, 1 << 20, nullptr);
    EXPECT_EQ(vm.dataBase[100], 0);
    // A local area of 4 MB cannot fit the 2 MB block, and without an allocator there is no way to
    // get another. The next size fails even with one, because adding the image and stack to
    // 0x7FFFFFFF goes beyond 32 bits.
    EXPECT_THROW(VM_LayoutData(&vm, &header, bytes, 4 << 20, nullptr), vmFault_t);
    EXPECT_THROW(VM_LayoutData(&vm, &header, bytes, 0x7FFFFFFF, ArenaAlloc), vmFault_t);
    for (void *p : arena) free(p);
    arena.clear();
}

}  // namespace
