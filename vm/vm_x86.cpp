// Load mode 2: bytecode translated to x86-64 machine code.
//
// One pass over the instruction table finds the blocks (instruction 0, branch
// targets, ENTER and every instruction after a transfer of control), a second
// emits the code. Every instruction is emitted twice:
//   - the checked form keeps the operand stack in memory and tests the stack
//     before each instruction, exactly as the interpreter steps;
//   - the block form runs a whole block with the operand stack held in
//     registers; one test at the block's start shows the stack can neither
//     underflow nor overflow anywhere in the block, else the checked form
//     runs it (and faults at the same instruction the interpreter would).
//     The same test covers the frame: the farthest byte past the program
//     stack any LOCAL, ARG, CALL or LEAVE of the block touches, so those
//     accesses need no check of their own. A block form that goes straight
//     to another (a constant call, a branch, running on) and whose own test
//     already shows the other's holds jumps past it; every other way in (the
//     table, a checked form) takes the test.
// The call depth is the interpreter's, for its tracing; the machine code does
// not keep it (a run puts it back as it found it either way).
//
// Computed jumps and calls and all returns go through a table of native
// addresses, one per instruction: the block form for a block's first
// instruction, else the checked form, so every instruction start stays a
// valid target.
//
// Calls are counted for the profile only by code made for a record with a
// profile table; the symbol map comes after the code, so the first run that
// finds a table makes the code again.
//
// The checks of the interpreter all stay: data addresses are masked and the
// bytes touched must lie inside the block; targets must be instruction
// numbers; the program stack keeps between its floor and the block's top;
// division by zero and INT_MIN / -1 fault; the instruction budget is paid for
// every transfer. Faults leave the code through an exit with their kind and
// raise the same vmFault_t text as the interpreter. Trap handlers and block
// copies run in C++ helpers that catch whatever they throw, so no exception
// ever unwinds through generated code; it is thrown again after the exit.
//
// Code memory is mapped writable, filled, then made read-and-execute; it is
// never writable and executable at once.
//
// [SECTION] Assembler
// [SECTION] Run context and exits
// [SECTION] Translation
// [SECTION] Code memory
// [SECTION] Running
#include "vm/vm_x86.h"

#include "core/print.h"
#include "vm/vm_faults.h"
#include "vm/vm_run.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <new>
#include <vector>

// [SECTION] Assembler

namespace {

enum x86Reg_t : int { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };

enum x86Cond_t : int {
    CC_O, CC_NO, CC_B, CC_AE, CC_E, CC_NE, CC_BE, CC_A,
    CC_S, CC_NS, CC_P, CC_NP, CC_L, CC_GE, CC_LE, CC_G
};

// ALU operations of the 0x81/0x83 group and their register forms.
enum x86Alu_t : int { ALU_ADD = 0, ALU_OR = 1, ALU_AND = 4, ALU_SUB = 5, ALU_XOR = 6, ALU_CMP = 7 };
constexpr uint8_t aluRegOpcode[8] = {0x01, 0x09, 0, 0, 0x21, 0x29, 0x31, 0x39};

// A memory operand: [base + index * scale + disp]; index -1 for none.
struct x86Mem_t {
    int base;
    int index;
    int scale;
    int32_t disp;
};

x86Mem_t At(int base, int32_t disp) { return {base, -1, 1, disp}; }
x86Mem_t At(int base, int index, int scale, int32_t disp) { return {base, index, scale, disp}; }

bool FitsByte(int32_t v) { return v >= -128 && v <= 127; }

class x86Assembler_t {
public:
    std::vector<uint8_t> bytes;

    int NewLabel() {
        labels.push_back(-1);
        return static_cast<int>(labels.size()) - 1;
    }
    void Bind(int label) { labels[label] = static_cast<int32_t>(bytes.size()); }
    int32_t Offset(int label) const { return labels[label]; }

    // Code emitted after the main body: out-of-line fault and slow paths.
    int Cold(std::function<void()> body) {
        const int label = NewLabel();
        cold.push_back({label, std::move(body)});
        return label;
    }
    void EmitCold() {
        // Cold code may queue more cold code.
        for (size_t i = 0; i < cold.size(); ++i) {
            Bind(cold[i].label);
            std::function<void()> body = std::move(cold[i].body);
            body();
        }
        cold.clear();
    }
    // Resolves the 32-bit relative jumps.
    void Link() {
        for (const fixup_t &f : fixups) {
            const int32_t rel = labels[f.label] - (f.at + 4);
            memcpy(bytes.data() + f.at, &rel, 4);
        }
    }

    void B(uint8_t v) { bytes.push_back(v); }
    void D(uint32_t v) {
        for (int i = 0; i < 4; ++i) B(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Q(uint64_t v) {
        for (int i = 0; i < 8; ++i) B(static_cast<uint8_t>(v >> (8 * i)));
    }

    // op reg, [mem] (or the reverse, by opcode). forceRex: a byte register
    // 4..7 means SPL..DIL only with a REX prefix.
    void OpM(uint8_t prefix, bool wide, std::initializer_list<uint8_t> op, int reg, x86Mem_t m,
             bool forceRex = false) {
        if (prefix) B(prefix);
        Rex(wide, reg, m.index < 0 ? 0 : m.index, m.base, forceRex);
        for (uint8_t o : op) B(o);
        ModMem(reg, m);
    }
    void OpR(uint8_t prefix, bool wide, std::initializer_list<uint8_t> op, int reg, int rm,
             bool forceRex = false) {
        if (prefix) B(prefix);
        Rex(wide, reg, 0, rm, forceRex);
        for (uint8_t o : op) B(o);
        B(static_cast<uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7)));
    }

    void MovRI(int r, int32_t imm) {
        Rex(false, 0, 0, r);
        B(static_cast<uint8_t>(0xB8 + (r & 7)));
        D(static_cast<uint32_t>(imm));
    }
    void MovRI64(int r, uint64_t imm) {
        Rex(true, 0, 0, r);
        B(static_cast<uint8_t>(0xB8 + (r & 7)));
        Q(imm);
    }
    void MovRR(int dst, int src) { OpR(0, false, {0x89}, src, dst); }
    void MovRR64(int dst, int src) { OpR(0, true, {0x89}, src, dst); }
    void Load(int dst, x86Mem_t m) { OpM(0, false, {0x8B}, dst, m); }
    void Load64(int dst, x86Mem_t m) { OpM(0, true, {0x8B}, dst, m); }
    void Store(x86Mem_t m, int src) { OpM(0, false, {0x89}, src, m); }
    void Store64(x86Mem_t m, int src) { OpM(0, true, {0x89}, src, m); }
    void StoreImm(x86Mem_t m, int32_t imm) {
        OpM(0, false, {0xC7}, 0, m);
        D(static_cast<uint32_t>(imm));
    }
    void Store8(x86Mem_t m, int src) { OpM(0, false, {0x88}, src, m, src >= 4); }
    void Store16(x86Mem_t m, int src) { OpM(0x66, false, {0x89}, src, m); }
    void LoadU8(int dst, x86Mem_t m) { OpM(0, false, {0x0F, 0xB6}, dst, m); }
    void LoadU16(int dst, x86Mem_t m) { OpM(0, false, {0x0F, 0xB7}, dst, m); }
    void Lea(int dst, x86Mem_t m) { OpM(0, false, {0x8D}, dst, m); }

    void Alu(x86Alu_t op, int r, int32_t imm, bool wide = false) {
        if (FitsByte(imm)) {
            OpR(0, wide, {0x83}, op, r);
            B(static_cast<uint8_t>(imm));
        } else {
            OpR(0, wide, {0x81}, op, r);
            D(static_cast<uint32_t>(imm));
        }
    }
    void AluRR(x86Alu_t op, int dst, int src, bool wide = false) {
        OpR(0, wide, {aluRegOpcode[op]}, src, dst);
    }
    // op reg, [mem]: the load forms are the store forms + 2.
    void AluRM(x86Alu_t op, int dst, x86Mem_t m) {
        OpM(0, false, {static_cast<uint8_t>(aluRegOpcode[op] + 2)}, dst, m);
    }
    void ImulRM(int dst, x86Mem_t m) { OpM(0, false, {0x0F, 0xAF}, dst, m); }
    void AluM(x86Alu_t op, x86Mem_t m, int32_t imm, bool wide = false) {
        if (FitsByte(imm)) {
            OpM(0, wide, {0x83}, op, m);
            B(static_cast<uint8_t>(imm));
        } else {
            OpM(0, wide, {0x81}, op, m);
            D(static_cast<uint32_t>(imm));
        }
    }
    void IncM(x86Mem_t m) { OpM(0, false, {0xFF}, 0, m); }
    void DecM(x86Mem_t m) { OpM(0, false, {0xFF}, 1, m); }
    void Test(int a, int b) { OpR(0, false, {0x85}, b, a); }
    void Imul(int dst, int src) { OpR(0, false, {0x0F, 0xAF}, dst, src); }
    void Neg(int r) { OpR(0, false, {0xF7}, 3, r); }
    void Not(int r) { OpR(0, false, {0xF7}, 2, r); }
    void Cdq() { B(0x99); }
    void Idiv(int r) { OpR(0, false, {0xF7}, 7, r); }
    void Div(int r) { OpR(0, false, {0xF7}, 6, r); }
    void ShiftCl(int ext, int r) { OpR(0, false, {0xD3}, ext, r); }  // 4 shl, 5 shr, 7 sar
    void Movsx8(int dst, int src) { OpR(0, false, {0x0F, 0xBE}, dst, src, src >= 4); }
    void Movsx16(int dst, int src) { OpR(0, false, {0x0F, 0xBF}, dst, src); }
    void Movsxd(int dst, int src) { OpR(0, true, {0x63}, dst, src); }
    void MovdToXmm(int xmm, int r) { OpR(0x66, false, {0x0F, 0x6E}, xmm, r); }
    void MovdFromXmm(int r, int xmm) { OpR(0x66, false, {0x0F, 0x7E}, xmm, r); }
    void ScalarFloat(uint8_t op, int dst, int src) { OpR(0xF3, false, {0x0F, op}, dst, src); }
    void Ucomiss(int a, int b) { OpR(0, false, {0x0F, 0x2E}, a, b); }
    void Cvtsi2ss(int xmm, int r) { OpR(0xF3, false, {0x0F, 0x2A}, xmm, r); }
    void Cvttss2si(int r, int xmm) { OpR(0xF3, false, {0x0F, 0x2C}, r, xmm); }

    void Jmp(int label) {
        B(0xE9);
        Fixup(label);
    }
    void Jcc(int cc, int label) {
        B(0x0F);
        B(static_cast<uint8_t>(0x80 + cc));
        Fixup(label);
    }
    void JmpM(x86Mem_t m) { OpM(0, false, {0xFF}, 4, m); }
    void CallR(int r) { OpR(0, false, {0xFF}, 2, r); }
    void Push(int r) {
        Rex(false, 0, 0, r);
        B(static_cast<uint8_t>(0x50 + (r & 7)));
    }
    void Pop(int r) {
        Rex(false, 0, 0, r);
        B(static_cast<uint8_t>(0x58 + (r & 7)));
    }
    void Ret() { B(0xC3); }
    // Pads with long no-operations up to a multiple of `n` bytes.
    void Align(size_t n) {
        static const uint8_t nops[9][9] = {
            {}, {0x90}, {0x66, 0x90}, {0x0F, 0x1F, 0x00}, {0x0F, 0x1F, 0x40, 0x00},
            {0x0F, 0x1F, 0x44, 0x00, 0x00}, {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
            {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
            {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}};
        size_t pad = (n - bytes.size() % n) % n;
        while (pad > 0) {
            const size_t k = std::min<size_t>(pad, 8);
            for (size_t j = 0; j < k; ++j) B(nops[k][j]);
            pad -= k;
        }
    }
    void Ud2() {
        B(0x0F);
        B(0x0B);
    }

private:
    struct fixup_t {
        int32_t at;
        int label;
    };
    struct cold_t {
        int label;
        std::function<void()> body;
    };
    std::vector<int32_t> labels;
    std::vector<fixup_t> fixups;
    std::vector<cold_t> cold;

    void Fixup(int label) {
        fixups.push_back({static_cast<int32_t>(bytes.size()), label});
        D(0);
    }
    void Rex(bool wide, int reg, int index, int base, bool force = false) {
        const uint8_t rex = static_cast<uint8_t>(0x40 | (wide ? 8 : 0) | ((reg >> 3) & 1) << 2 |
                                                 ((index >> 3) & 1) << 1 | ((base >> 3) & 1));
        if (rex != 0x40 || force) B(rex);
    }
    void ModMem(int reg, const x86Mem_t &m) {
        const int base = m.base & 7;
        int mod;
        if (m.disp == 0 && base != RBP) {
            mod = 0;
        } else if (FitsByte(m.disp)) {
            mod = 1;
        } else {
            mod = 2;
        }
        if (m.index < 0 && base != RSP) {
            B(static_cast<uint8_t>(mod << 6 | (reg & 7) << 3 | base));
        } else {
            const int scaleBits = m.scale == 8 ? 3 : m.scale == 4 ? 2 : m.scale == 2 ? 1 : 0;
            const int index = m.index < 0 ? 4 : (m.index & 7);
            B(static_cast<uint8_t>(mod << 6 | (reg & 7) << 3 | 4));
            B(static_cast<uint8_t>(scaleBits << 6 | index << 3 | base));
        }
        if (mod == 1) {
            B(static_cast<uint8_t>(m.disp));
        } else if (mod == 2) {
            D(static_cast<uint32_t>(m.disp));
        }
    }
};

}  // namespace

// [SECTION] Run context and exits

namespace {

// How the generated code left.
enum vmExit_t : int32_t {
    EXIT_RETURN,            // a: the result
    EXIT_THROWN,            // a helper caught an exception; it waits in the run
    EXIT_DATA,              // a: bytes, b: masked offset
    EXIT_DIVIDE_BY_ZERO,
    EXIT_DIVIDE_OVERFLOW,   // a: the dividend
    EXIT_STACK_OVERFLOW,
    EXIT_STACK_ABOVE,
    EXIT_STACK_ON_RETURN,
    EXIT_BAD_TARGET,        // a: what (vmTargetKind_t), b: the target
    EXIT_BUDGET,
    EXIT_OPERAND_OVERFLOW,
    EXIT_OPERAND_UNDERFLOW,
    EXIT_UNDEFINED,         // a: instruction
    EXIT_END_OF_CODE,
    EXIT_UNKNOWN_OPCODE,    // a: opcode, b: instruction
    EXIT_COUNT
};

enum vmTargetKind_t : int32_t { TARGET_JUMP, TARGET_BRANCH, TARGET_CALL, TARGET_RETURN };
const char *const targetKindNames[] = {"jump", "branch", "call", "return"};

// One run of the machine code; r15 points at it while the code runs.
struct vmX86Run_t {
    vm_t *vm;
    const uint8_t *const *targets;  // native address per instruction
    int64_t budget;
    int32_t programStack;
    int32_t exitKind;
    int32_t exitA;
    int32_t exitB;
    std::exception_ptr *thrown;  // what a helper caught
};

// The entry: run context, operand stack, data block.
typedef void (*vmX86Entry_t)(vmX86Run_t *run, int32_t *stack, uint8_t *data);

// Helpers the code calls. They never let an exception into the code.
int32_t X86_SystemCall(vmX86Run_t *run, int32_t ps, int32_t target) noexcept {
    try {
        return VM_SystemCall(run->vm, ps, target);
    } catch (...) {
        *run->thrown = std::current_exception();
        run->exitKind = EXIT_THROWN;
        return 0;
    }
}

void X86_BlockCopy(vmX86Run_t *run, int32_t dest, int32_t source, int32_t count) noexcept {
    try {
        VM_CopyBlock(run->vm, dest, source, count);
    } catch (...) {
        *run->thrown = std::current_exception();
        run->exitKind = EXIT_THROWN;
    }
}

void X86_CountCall(vmX86Run_t *run, int32_t target) noexcept {
    VM_CountProfiledCall(run->vm, target);
}

// Raises the fault the code left with, as the interpreter words it.
[[noreturn]] void X86_RaiseExit(const vmX86Run_t &run) {
    switch (run.exitKind) {
        case EXIT_THROWN:
            std::rethrow_exception(*run.thrown);
        case EXIT_DATA:
            VM_Fault(VM_FAULT_DATA_ACCESS, static_cast<uint32_t>(run.exitA),
                      static_cast<uint32_t>(run.exitB));
        case EXIT_DIVIDE_BY_ZERO:
            VM_Fault(VM_FAULT_DIVIDE_BY_ZERO);
        case EXIT_DIVIDE_OVERFLOW:
            VM_Fault(VM_FAULT_DIVIDE_OVERFLOW, run.exitA);
        case EXIT_STACK_OVERFLOW:
            VM_Fault(VM_FAULT_STACK_OVERFLOW);
        case EXIT_STACK_ABOVE:
            VM_Fault(VM_FAULT_STACK_ABOVE);
        case EXIT_STACK_ON_RETURN:
            VM_Fault(VM_FAULT_STACK_ON_RETURN);
        case EXIT_BAD_TARGET:
            VM_Fault(VM_FAULT_BAD_TARGET, targetKindNames[run.exitA & 3], run.exitB);
        case EXIT_BUDGET:
            VM_Fault(VM_FAULT_BUDGET);
        case EXIT_OPERAND_OVERFLOW:
            VM_Fault(VM_FAULT_OPERAND_STACK, "overflow");
        case EXIT_OPERAND_UNDERFLOW:
            VM_Fault(VM_FAULT_OPERAND_STACK, "underflow");
        case EXIT_UNDEFINED:
            VM_Fault(VM_FAULT_UNDEFINED, run.exitA);
        case EXIT_END_OF_CODE:
            VM_Fault(VM_FAULT_END_OF_CODE);
        default:
            VM_Fault(VM_FAULT_UNKNOWN_OPCODE, run.exitA, run.exitB);
    }
}

}  // namespace

// [SECTION] Translation
// Registers while the code runs:
//   rbx data block, r12 operand stack, r13d operand stack depth (at the start
//   of the current block), r14d program stack, r15 run context, rbp budget;
//   rsi, rdi, r8-r11 hold operand stack values inside a block; rax, rcx, rdx,
//   xmm0 and xmm1 are scratch.

namespace {

constexpr int poolRegs[] = {RSI, RDI, R8, R9, R10, R11};

// An operand stack value while a block runs.
enum vmItemKind_t { ITEM_MEMORY, ITEM_CONST, ITEM_LOCAL, ITEM_REG };
struct vmItem_t {
    vmItemKind_t kind;
    int32_t value;  // constant, local offset, or memory position
    int reg;
};

// How many values an instruction takes from and puts on the operand stack.
struct vmStackUse_t {
    int pops;
    int pushes;
};

vmStackUse_t StackUse(uint8_t op) {
    switch (op) {
        case OP_PUSH: case OP_CONST: case OP_LOCAL:
            return {0, 1};
        case OP_POP: case OP_CALL: case OP_JUMP: case OP_ARG:
            return {1, 0};
        case OP_STORE1: case OP_STORE2: case OP_STORE4: case OP_BLOCK_COPY:
            return {2, 0};
        case OP_LOAD1: case OP_LOAD2: case OP_LOAD4:
        case OP_SEX8: case OP_SEX16: case OP_NEGI: case OP_BCOM: case OP_NEGF:
        case OP_CVIF: case OP_CVFI:
            return {1, 1};
        case OP_ADD: case OP_SUB: case OP_DIVI: case OP_DIVU: case OP_MODI: case OP_MODU:
        case OP_MULI: case OP_MULU: case OP_BAND: case OP_BOR: case OP_BXOR: case OP_LSH:
        case OP_RSHI: case OP_RSHU: case OP_ADDF: case OP_SUBF: case OP_DIVF: case OP_MULF:
            return {2, 1};
        default:
            if (op >= OP_EQ && op <= OP_GEF) return {2, 0};
            return {0, 0};
    }
}

bool IsBranch(uint8_t op) { return op >= OP_EQ && op <= OP_GEF; }

// Control does not go on to the next instruction (or only through a trap).
bool EndsBlock(uint8_t op) {
    return IsBranch(op) || op == OP_JUMP || op == OP_CALL || op == OP_LEAVE || op == OP_UNDEF ||
           op >= OP_COUNT;
}

// What a block's start checks, and what then holds all through it.
struct vmBounds_t {
    int32_t need = 0;    // operand stack depth at least this
    int32_t reach = 0;   // and at most VM_OPERAND_STACK - reach
    int32_t delta = 0;   // the depth at the end against the start
    int64_t frameReach = 0;  // bytes past the program stack accessed
    int64_t lowered = 0;     // ENTER n at the start, n >= 0: n
    int64_t startHigh = 0;   // the program stack at the start at most this
    int64_t insideHigh = 0;  // and after a first ENTER at most this
};

class vmTranslator_t {
public:
    explicit vmTranslator_t(const vm_t *v)
        : vm(v), count(v->instructionCount), mask(static_cast<uint32_t>(v->dataMask)),
          floor(v->stackFloor), top(v->dataMask + 1), profiled(v->profileTable != nullptr) {}

    // The code; targetOffsets gets each instruction's entry, entryOffset the entry stub.
    std::vector<uint8_t> Translate(std::vector<int32_t> &targetOffsets, int32_t &entryOffset) {
        Decode();
        for (int e = 0; e < EXIT_COUNT; ++e) exitLabel[e] = a.NewLabel();
        leaveLabel = a.NewLabel();
        returnLabel = a.NewLabel();
        endLabel = a.NewLabel();
        bounds.resize(static_cast<size_t>(count));
        previousLeader.assign(static_cast<size_t>(count), 0);
        int32_t before = 0;
        for (int32_t i = 0; i < count; ++i) {
            fastLabel.push_back(a.NewLabel());
            checkedLabel.push_back(a.NewLabel());
            directLabel.push_back(a.NewLabel());
            if (leader[i]) {
                bounds[i] = Bounds(i, BlockEnd(i));
                previousLeader[i] = before;
                before = i;
            }
        }

        const int entry = a.NewLabel();
        a.Bind(entry);
        EmitEntry();
        for (int32_t i = 0; i < count; ++i) {
            if (leader[i]) EmitBlock(i, false);
        }
        for (int32_t i = 0; i < count; ++i) EmitBlock(i, true);
        a.Bind(endLabel);
        a.Jmp(exitLabel[EXIT_END_OF_CODE]);
        a.EmitCold();
        EmitExits();
        a.Link();

        targetOffsets.resize(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            targetOffsets[i] = a.Offset(leader[i] ? fastLabel[i] : checkedLabel[i]);
        }
        entryOffset = a.Offset(entry);
        return std::move(a.bytes);
    }

private:
    x86Assembler_t a;
    const vm_t *vm;
    const int32_t count;
    const uint32_t mask;
    const int32_t floor;
    const int32_t top;
    const bool profiled;  // every call is counted for the profile
    std::vector<uint8_t> ops;
    std::vector<int32_t> operands;
    std::vector<bool> leader;
    std::vector<int> fastLabel, checkedLabel, directLabel;
    std::vector<vmBounds_t> bounds;  // per block start
    std::vector<int32_t> previousLeader;  // per block start: the block before
    int exitLabel[EXIT_COUNT] = {};
    int leaveLabel = 0, returnLabel = 0, endLabel = 0;

    // The operand stack of the block being emitted: items[j] sits at depth
    // base + j relative to r13d.
    std::vector<vmItem_t> items;
    int32_t base = 0;
    bool regUsed[16] = {};

    // Frame accesses the block form makes without a check. The program stack
    // always lies between the floor and the top (entry, ENTER and LEAVE see to
    // it), and the block's start checked that r14d + freeReach <= top, so
    // r14d + k .. r14d + k + bytes lies inside the block for every k from
    // -floor up to freeReach - bytes; masking leaves such an address as it is.
    // r14d changes only at ENTER, a block's first instruction, and at LEAVE,
    // its last.
    bool blockForm = false;
    int32_t blockStart = 0;
    int64_t freeReach = 0;

    bool FrameFree(int64_t offset, int bytes) const {
        return blockForm && floor >= 0 && offset >= -static_cast<int64_t>(floor) &&
               offset + bytes <= freeReach;
    }
    x86Mem_t Frame(int32_t offset) const { return At(RBX, R14, 1, offset); }

    // The furthest frame access of the block start..end past the program
    // stack it runs with, in bytes; only accesses that can lie inside the
    // block count.
    int64_t FrameReach(int32_t start, int32_t end) const {
        constexpr int64_t NOT_LOCAL = INT64_MIN;
        int64_t reach = 0;
        const auto note = [&](int64_t offset, int bytes) {
            if (offset != NOT_LOCAL && floor >= 0 && offset >= -static_cast<int64_t>(floor) &&
                offset + bytes <= static_cast<int64_t>(top) - floor) {
                reach = std::max(reach, offset + bytes);
            }
        };
        // The block's own pushes: the frame offset of each LOCAL.
        std::vector<int64_t> locals;
        const auto pop = [&]() -> int64_t {
            if (locals.empty()) return NOT_LOCAL;
            const int64_t v = locals.back();
            locals.pop_back();
            return v;
        };
        for (int32_t i = start; i <= end; ++i) {
            const uint8_t op = ops[i];
            const int32_t operand = operands[i];
            const int bytes = op == OP_LOAD1 || op == OP_STORE1 ? 1
                            : op == OP_LOAD2 || op == OP_STORE2 ? 2 : 4;
            int64_t address = NOT_LOCAL;
            switch (op) {
                case OP_LOCAL: locals.push_back(operand); continue;
                case OP_LOAD1: case OP_LOAD2: case OP_LOAD4:
                    address = pop();
                    locals.push_back(NOT_LOCAL);
                    note(address, bytes);
                    continue;
                case OP_STORE1: case OP_STORE2: case OP_STORE4:
                    pop();
                    address = pop();
                    note(address, bytes);
                    continue;
                case OP_ARG: pop(); note(operand, 4); continue;
                case OP_CALL: pop(); note(0, 4); continue;
                case OP_LEAVE:
                    if (operand >= 0) note(operand, 4);
                    continue;
                default: {
                    const vmStackUse_t use = StackUse(op);
                    for (int k = 0; k < use.pops; ++k) pop();
                    for (int k = 0; k < use.pushes; ++k) locals.push_back(NOT_LOCAL);
                }
            }
        }
        return reach;
    }

    // Pass one: opcodes, operands and the instructions that start blocks.
    void Decode() {
        ops.resize(static_cast<size_t>(count));
        operands.resize(static_cast<size_t>(count));
        leader.assign(static_cast<size_t>(count), false);
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t *at = vm->codeBase + vm->instructionPointers[i];
            ops[i] = at[0];
            const int size = VM_OperandBytes(at[0]);
            int32_t operand = 0;
            if (size == 4) {
                uint32_t v = 0;
                for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(at[1 + k]) << (8 * k);
                operand = static_cast<int32_t>(v);
            } else if (size == 1) {
                operand = at[1];
            }
            operands[i] = operand;
        }
        leader[0] = true;
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t op = ops[i];
            if (op == OP_ENTER) leader[i] = true;
            if (EndsBlock(op) && i + 1 < count) leader[i + 1] = true;
            if (IsBranch(op) && static_cast<uint32_t>(operands[i]) < static_cast<uint32_t>(count)) {
                leader[operands[i]] = true;
            }
        }
    }

    // The last instruction of the block form starting at `start`.
    int32_t BlockEnd(int32_t start) const {
        int32_t i = start;
        while (!EndsBlock(ops[i]) && i + 1 < count && !leader[i + 1]) ++i;
        return i;
    }

    x86Mem_t Slot(int32_t position) const { return At(R12, R13, 4, 4 * position); }
    x86Mem_t RunField(size_t offset) const { return At(R15, static_cast<int32_t>(offset)); }
    x86Mem_t VmField(size_t offset) const { return At(RAX, static_cast<int32_t>(offset)); }

    void EmitEntry() {
        for (int r : {RBX, RBP, R12, R13, R14, R15}) a.Push(r);
        a.Alu(ALU_SUB, RSP, 8, true);  // calls from the code find rsp 16-aligned
        a.MovRR64(R15, RDI);
        a.MovRR64(R12, RSI);
        a.MovRR64(RBX, RDX);
        a.Load(R14, RunField(offsetof(vmX86Run_t, programStack)));
        a.AluRR(ALU_XOR, R13, R13);
        a.Load64(RBP, RunField(offsetof(vmX86Run_t, budget)));
        a.Jmp(fastLabel[0]);
    }

    void EmitExits() {
        for (int e = 0; e < EXIT_COUNT; ++e) {
            a.Bind(exitLabel[e]);
            if (e == EXIT_THROWN) {
                a.Jmp(leaveLabel);  // the helper set the kind
                continue;
            }
            a.Store(RunField(offsetof(vmX86Run_t, exitA)), RDX);
            a.Store(RunField(offsetof(vmX86Run_t, exitB)), RCX);
            a.StoreImm(RunField(offsetof(vmX86Run_t, exitKind)), e);
            a.Jmp(leaveLabel);
        }
        // LEAVE with return address -1: the top value is the result (0 on an
        // empty stack).
        a.Bind(returnLabel);
        a.AluRR(ALU_XOR, RDX, RDX);
        a.Test(R13, R13);
        const int empty = a.NewLabel();
        a.Jcc(CC_LE, empty);
        a.Load(RDX, Slot(-1));
        a.Bind(empty);
        a.Jmp(exitLabel[EXIT_RETURN]);

        a.Bind(leaveLabel);
        a.Alu(ALU_ADD, RSP, 8, true);
        for (int r : {R15, R14, R13, R12, RBP, RBX}) a.Pop(r);
        a.Ret();
    }

    // A fault exit with its two values.
    void FaultJump(vmExit_t kind, int32_t va = 0, int32_t vb = 0) {
        a.MovRI(RDX, va);
        a.MovRI(RCX, vb);
        a.Jmp(exitLabel[kind]);
    }

    // --- the block's operand stack

    int Alloc() {
        for (int r : poolRegs) {
            if (!regUsed[r]) {
                regUsed[r] = true;
                return r;
            }
        }
        // Spill the deepest value held in a register.
        for (size_t j = 0; j < items.size(); ++j) {
            if (items[j].kind == ITEM_REG) {
                const int r = items[j].reg;
                const int32_t position = base + static_cast<int32_t>(j);
                a.Store(Slot(position), r);
                items[j] = {ITEM_MEMORY, position, -1};
                return r;  // stays in use, now for the caller
            }
        }
        // Never reached: at most three popped values are held at once.
        a.Ud2();
        return RSI;
    }
    void Free(int r) { regUsed[r] = false; }

    void Push(vmItem_t item) { items.push_back(item); }
    void PushReg(int r) { items.push_back({ITEM_REG, 0, r}); }

    vmItem_t Pop() {
        if (items.empty()) {
            --base;
            return {ITEM_MEMORY, base, -1};
        }
        const vmItem_t item = items.back();
        items.pop_back();
        return item;
    }

    // The value in a register the caller owns.
    int Materialize(const vmItem_t &item) {
        if (item.kind == ITEM_REG) return item.reg;
        const int r = Alloc();
        switch (item.kind) {
            case ITEM_CONST:
                a.MovRI(r, item.value);
                break;
            case ITEM_LOCAL:
                a.Lea(r, At(R14, item.value));
                break;
            default:
                a.Load(r, Slot(item.value));
                break;
        }
        return r;
    }

    // Writes the block's values to memory and moves r13d to the real depth.
    void Flush() {
        for (size_t j = 0; j < items.size(); ++j) {
            const vmItem_t &item = items[j];
            const int32_t position = base + static_cast<int32_t>(j);
            switch (item.kind) {
                case ITEM_CONST:
                    a.StoreImm(Slot(position), item.value);
                    break;
                case ITEM_LOCAL:  // rdx: rax and rcx may hold a jump target or copy operands
                    a.Lea(RDX, At(R14, item.value));
                    a.Store(Slot(position), RDX);
                    break;
                case ITEM_REG:
                    a.Store(Slot(position), item.reg);
                    Free(item.reg);
                    break;
                case ITEM_MEMORY:
                    break;
            }
        }
        const int32_t delta = base + static_cast<int32_t>(items.size());
        if (delta != 0) a.Lea(R13, At(R13, delta));  // lea keeps the flags
        items.clear();
        base = 0;
    }

    // --- data access

    // Checks a module address in `r` for `bytes` bytes: fast when it is
    // already inside the block, else masked and checked out of line.
    void CheckAddress(int r, int bytes) {
        const int32_t limit = static_cast<int32_t>(mask + 1 - static_cast<uint32_t>(bytes));
        const int back = a.NewLabel();
        const int slow = a.Cold([this, r, limit, bytes, back] {
            a.Alu(ALU_AND, r, static_cast<int32_t>(mask));
            a.Alu(ALU_CMP, r, limit);
            a.Jcc(CC_BE, back);
            a.MovRR(RCX, r);
            a.MovRI(RDX, bytes);
            a.Jmp(exitLabel[EXIT_DATA]);
        });
        a.Alu(ALU_CMP, r, limit);
        a.Jcc(CC_A, slow);
        a.Bind(back);
    }

    // The host operand for `bytes` bytes at the address an item holds; sets
    // *reg to the register it uses (-1 for a constant address).
    x86Mem_t DataOperand(const vmItem_t &address, int bytes, int *reg) {
        if (address.kind == ITEM_CONST) {
            *reg = -1;
            const uint32_t offset = static_cast<uint32_t>(address.value) & mask;
            if (offset > mask + 1 - static_cast<uint32_t>(bytes)) {
                FaultJump(EXIT_DATA, bytes, static_cast<int32_t>(offset));
                return At(RBX, 0);  // not reached
            }
            return At(RBX, static_cast<int32_t>(offset));
        }
        if (address.kind == ITEM_LOCAL && FrameFree(address.value, bytes)) {
            *reg = -1;
            return Frame(address.value);
        }
        const int r = Materialize(address);
        CheckAddress(r, bytes);
        *reg = r;
        return At(RBX, r, 1, 0);
    }

    void EmitLoad(int bytes) {
        const vmItem_t address = Pop();
        int r;
        const x86Mem_t m = DataOperand(address, bytes, &r);
        if (r < 0) r = Alloc();
        if (bytes == 1) {
            a.LoadU8(r, m);
        } else if (bytes == 2) {
            a.LoadU16(r, m);
        } else {
            a.Load(r, m);
        }
        PushReg(r);
    }

    // Stores an item's value to a host operand.
    void StoreItem(x86Mem_t m, const vmItem_t &value, int bytes) {
        int r;
        if (value.kind == ITEM_CONST && bytes == 4) {
            a.StoreImm(m, value.value);
            return;
        }
        if (value.kind == ITEM_CONST) {
            r = RAX;
            a.MovRI(RAX, value.value);
        } else if (value.kind == ITEM_LOCAL) {
            r = RAX;
            a.Lea(RAX, At(R14, value.value));
        } else if (value.kind == ITEM_MEMORY) {
            r = RAX;
            a.Load(RAX, Slot(value.value));
        } else {
            r = value.reg;
        }
        if (bytes == 1) {
            a.Store8(m, r);
        } else if (bytes == 2) {
            a.Store16(m, r);
        } else {
            a.Store(m, r);
        }
    }

    void EmitStore(int bytes) {
        const vmItem_t value = Pop();
        const vmItem_t address = Pop();
        int r;
        const x86Mem_t m = DataOperand(address, bytes, &r);
        StoreItem(m, value, bytes);
        if (r >= 0) Free(r);
        if (value.kind == ITEM_REG) Free(value.reg);
    }

    void EmitArg(int32_t offset) {
        const vmItem_t value = Pop();
        if (FrameFree(offset, 4)) {
            StoreItem(Frame(offset), value, 4);
        } else {
            a.Lea(RCX, At(R14, offset));
            CheckAddress(RCX, 4);
            StoreItem(At(RBX, RCX, 1, 0), value, 4);
        }
        if (value.kind == ITEM_REG) Free(value.reg);
    }

    // --- arithmetic

    void EmitUnary(uint8_t op) {
        const int r = Materialize(Pop());
        switch (op) {
            case OP_SEX8: a.Movsx8(r, r); break;
            case OP_SEX16: a.Movsx16(r, r); break;
            case OP_NEGI: a.Neg(r); break;
            case OP_BCOM: a.Not(r); break;
            case OP_NEGF: a.Alu(ALU_XOR, r, INT32_MIN); break;
            case OP_CVIF:
                a.Cvtsi2ss(0, r);
                a.MovdFromXmm(r, 0);
                break;
            default:  // CVFI: NaN and out-of-range values give INT32_MIN, as interpreted
                a.MovdToXmm(0, r);
                a.Cvttss2si(r, 0);
                break;
        }
        PushReg(r);
    }

    void EmitDivide(uint8_t op, int ra, int rb) {
        a.Test(rb, rb);
        a.Jcc(CC_E, exitLabel[EXIT_DIVIDE_BY_ZERO]);
        a.MovRR(RAX, ra);
        if (op == OP_DIVI || op == OP_MODI) {
            const int back = a.NewLabel();
            const int minusOne = a.Cold([this, back] {
                a.Alu(ALU_CMP, RAX, INT32_MIN);
                a.Jcc(CC_NE, back);
                a.MovRR(RDX, RAX);
                a.Jmp(exitLabel[EXIT_DIVIDE_OVERFLOW]);
            });
            a.Alu(ALU_CMP, rb, -1);
            a.Jcc(CC_E, minusOne);
            a.Bind(back);
            a.Cdq();
            a.Idiv(rb);
        } else {
            a.AluRR(ALU_XOR, RDX, RDX);
            a.Div(rb);
        }
        a.MovRR(ra, (op == OP_DIVI || op == OP_DIVU) ? RAX : RDX);
    }

    // inPlace: the result goes to memory next anyway (the checked form, or a
    // result LEAVE returns), so a left operand still in memory is worked on
    // there.
    void EmitBinary(uint8_t op, bool inPlace) {
        const vmItem_t b = Pop();
        const vmItem_t av = Pop();
        static const x86Alu_t inPlaceOps[] = {ALU_ADD, ALU_SUB, ALU_AND, ALU_OR, ALU_XOR};
        const int which = op == OP_ADD ? 0 : op == OP_SUB ? 1 : op == OP_BAND ? 2
                        : op == OP_BOR ? 3 : op == OP_BXOR ? 4 : -1;
        if (inPlace && av.kind == ITEM_MEMORY && which >= 0) {
            const x86Mem_t m = Slot(av.value);
            if (b.kind == ITEM_CONST) {
                a.AluM(inPlaceOps[which], m, b.value);
            } else {
                const int rb = Materialize(b);
                a.OpM(0, false, {aluRegOpcode[inPlaceOps[which]]}, rb, m);
                Free(rb);
            }
            Push({ITEM_MEMORY, av.value, -1});  // the same slot it came from
            return;
        }
        const int ra = Materialize(av);
        // Integer operations with a constant right operand take it directly.
        if (b.kind == ITEM_CONST) {
            const int32_t k = b.value;
            switch (op) {
                case OP_ADD: a.Alu(ALU_ADD, ra, k); PushReg(ra); return;
                case OP_SUB: a.Alu(ALU_SUB, ra, k); PushReg(ra); return;
                case OP_BAND: a.Alu(ALU_AND, ra, k); PushReg(ra); return;
                case OP_BOR: a.Alu(ALU_OR, ra, k); PushReg(ra); return;
                case OP_BXOR: a.Alu(ALU_XOR, ra, k); PushReg(ra); return;
                case OP_MULI: case OP_MULU:
                    a.OpR(0, false, {0x69}, ra, ra);
                    a.D(static_cast<uint32_t>(k));
                    PushReg(ra);
                    return;
                case OP_LSH: case OP_RSHI: case OP_RSHU: {
                    const int ext = op == OP_LSH ? 4 : op == OP_RSHI ? 7 : 5;
                    a.OpR(0, false, {0xC1}, ext, ra);
                    a.B(static_cast<uint8_t>(k & 31));
                    PushReg(ra);
                    return;
                }
                default:
                    break;
            }
        }
        // A right operand still in memory is used from there.
        if (b.kind == ITEM_MEMORY) {
            const x86Mem_t m = Slot(b.value);
            switch (op) {
                case OP_ADD: a.AluRM(ALU_ADD, ra, m); PushReg(ra); return;
                case OP_SUB: a.AluRM(ALU_SUB, ra, m); PushReg(ra); return;
                case OP_BAND: a.AluRM(ALU_AND, ra, m); PushReg(ra); return;
                case OP_BOR: a.AluRM(ALU_OR, ra, m); PushReg(ra); return;
                case OP_BXOR: a.AluRM(ALU_XOR, ra, m); PushReg(ra); return;
                case OP_MULI: case OP_MULU: a.ImulRM(ra, m); PushReg(ra); return;
                default:
                    break;
            }
        }
        const int rb = Materialize(b);
        switch (op) {
            case OP_ADD: a.AluRR(ALU_ADD, ra, rb); break;
            case OP_SUB: a.AluRR(ALU_SUB, ra, rb); break;
            case OP_BAND: a.AluRR(ALU_AND, ra, rb); break;
            case OP_BOR: a.AluRR(ALU_OR, ra, rb); break;
            case OP_BXOR: a.AluRR(ALU_XOR, ra, rb); break;
            case OP_MULI: case OP_MULU: a.Imul(ra, rb); break;
            case OP_LSH: case OP_RSHI: case OP_RSHU:
                a.MovRR(RCX, rb);
                a.ShiftCl(op == OP_LSH ? 4 : op == OP_RSHI ? 7 : 5, ra);
                break;
            case OP_DIVI: case OP_DIVU: case OP_MODI: case OP_MODU:
                EmitDivide(op, ra, rb);
                break;
            default: {  // ADDF SUBF MULF DIVF
                const uint8_t sse = op == OP_ADDF ? 0x58 : op == OP_SUBF ? 0x5C
                                  : op == OP_MULF ? 0x59 : 0x5E;
                a.MovdToXmm(0, ra);
                a.MovdToXmm(1, rb);
                a.ScalarFloat(sse, 0, 1);
                a.MovdFromXmm(ra, 0);
                break;
            }
        }
        Free(rb);
        PushReg(ra);
    }

    // --- control

    // Pays for one transfer from the budget.
    void Spend() {
        a.Alu(ALU_SUB, RBP, 1, true);
        a.Jcc(CC_L, exitLabel[EXIT_BUDGET]);
    }

    // Checks the instruction number in eax as a target of kind `what`; -1
    // goes to `minusOne` when there is one.
    void CheckTarget(vmTargetKind_t what, int minusOne = -1) {
        const int bad = a.Cold([this, what, minusOne] {
            if (minusOne >= 0) {
                a.Alu(ALU_CMP, RAX, -1);
                a.Jcc(CC_E, minusOne);
            }
            a.MovRR(RCX, RAX);
            a.MovRI(RDX, what);
            a.Jmp(exitLabel[EXIT_BAD_TARGET]);
        });
        a.Alu(ALU_CMP, RAX, count);
        a.Jcc(CC_AE, bad);
    }

    // Jumps to the instruction number in eax through the table.
    void Dispatch() {
        a.Load64(RDX, RunField(offsetof(vmX86Run_t, targets)));
        a.JmpM(At(RDX, RAX, 8, 0));
    }

    // Emits a jump to `label` when the comparison of ra with b holds
    // (`negate`: when it fails).
    void EmitCompare(uint8_t op, int ra, const vmItem_t &b, bool negate, int label) {
        static const int intCond[] = {CC_E, CC_NE, CC_L, CC_LE, CC_G, CC_GE,
                                      CC_B, CC_BE, CC_A, CC_AE};
        if (op <= OP_GEU) {
            if (b.kind == ITEM_CONST) {
                a.Alu(ALU_CMP, ra, b.value);
            } else {
                const int rb = Materialize(b);
                a.AluRR(ALU_CMP, ra, rb);
                Free(rb);
            }
            const int cc = intCond[op - OP_EQ];
            a.Jcc(negate ? (cc ^ 1) : cc, label);
            return;
        }
        const int rb = Materialize(b);
        a.MovdToXmm(0, ra);
        a.MovdToXmm(1, rb);
        Free(rb);
        // ucomiss x, y: CF when x < y, ZF when equal, all three when unordered.
        bool wantEqual = false;
        switch (op) {
            case OP_EQF: wantEqual = !negate; break;
            case OP_NEF: wantEqual = negate; break;
            case OP_GTF: a.Ucomiss(0, 1); a.Jcc(negate ? CC_BE : CC_A, label); return;
            case OP_GEF: a.Ucomiss(0, 1); a.Jcc(negate ? CC_B : CC_AE, label); return;
            case OP_LTF: a.Ucomiss(1, 0); a.Jcc(negate ? CC_BE : CC_A, label); return;
            default:  // LEF
                a.Ucomiss(1, 0);
                a.Jcc(negate ? CC_B : CC_AE, label);
                return;
        }
        a.Ucomiss(0, 1);
        if (wantEqual) {  // equal and ordered
            const int skip = a.NewLabel();
            a.Jcc(CC_P, skip);
            a.Jcc(CC_E, label);
            a.Bind(skip);
        } else {  // unequal or unordered
            a.Jcc(CC_P, label);
            a.Jcc(CC_NE, label);
        }
    }

    void EmitBranch(uint8_t op, int32_t target) {
        const vmItem_t b = Pop();
        const int ra = Materialize(Pop());
        int rb = -1;
        vmItem_t right = b;
        if (b.kind != ITEM_CONST) {
            rb = Materialize(b);
            right = {ITEM_REG, 0, rb};
        }
        Flush();
        const int next = a.NewLabel();
        EmitCompare(op, ra, right, true, next);
        Free(ra);
        if (rb >= 0) Free(rb);
        if (static_cast<uint32_t>(target) >= static_cast<uint32_t>(count)) {
            FaultJump(EXIT_BAD_TARGET, TARGET_BRANCH, target);
        } else {
            Spend();
            a.Jmp(BlockTarget(target));
        }
        a.Bind(next);
    }

    void EmitJump() {
        const int r = Materialize(Pop());
        a.MovRR(RAX, r);
        Free(r);
        Flush();
        CheckTarget(TARGET_JUMP);
        Spend();
        Dispatch();
    }

    // A system call with the target in eax; the result is pushed and the
    // code goes on with instruction i + 1.
    void EmitSystemCall(int32_t i) {
        a.MovRR64(RDI, R15);
        a.MovRR(RSI, R14);
        a.MovRR(RDX, RAX);
        a.MovRI64(RAX, reinterpret_cast<uint64_t>(&X86_SystemCall));
        a.CallR(RAX);
        a.AluM(ALU_CMP, RunField(offsetof(vmX86Run_t, exitKind)), EXIT_THROWN);
        a.Jcc(CC_E, exitLabel[EXIT_THROWN]);
        a.Store(Slot(0), RAX);
        a.Lea(R13, At(R13, 1));
        a.Jmp(i + 1 < count ? fastLabel[i + 1] : endLabel);
    }

    // CALL. A constant target (CONST n; CALL) is checked here and jumped to
    // directly; any other goes through the checks and the table.
    void EmitCall(int32_t i) {
        const vmItem_t target = Pop();
        const bool known = target.kind == ITEM_CONST;
        if (!known) {
            const int r = Materialize(target);
            a.MovRR(RAX, r);
            Free(r);
        }
        Flush();
        // The return instruction is stored at the program stack first.
        if (FrameFree(0, 4)) {
            a.StoreImm(Frame(0), i + 1);
        } else {
            a.MovRR(RCX, R14);
            CheckAddress(RCX, 4);
            a.StoreImm(At(RBX, RCX, 1, 0), i + 1);
        }
        if (known && target.value < 0) {
            a.MovRI(RAX, target.value);
            EmitSystemCall(i);
            return;
        }
        if (known && target.value >= count) {
            FaultJump(EXIT_BAD_TARGET, TARGET_CALL, target.value);
            return;
        }
        if (!known) {
            const int trap = a.Cold([this, i] { EmitSystemCall(i); });
            a.Test(RAX, RAX);
            a.Jcc(CC_S, trap);
            CheckTarget(TARGET_CALL);
        }
        Spend();
        if (profiled) {
            if (known) {
                a.MovRI(RCX, target.value);
            } else {
                a.MovRR(RCX, RAX);
            }
            a.Push(RCX);  // the target; with the alignment slot rsp stays 16-aligned
            a.Alu(ALU_SUB, RSP, 8, true);
            a.MovRR64(RDI, R15);
            a.MovRR(RSI, RCX);
            a.MovRI64(RAX, reinterpret_cast<uint64_t>(&X86_CountCall));
            a.CallR(RAX);
            a.Alu(ALU_ADD, RSP, 8, true);
            a.Pop(RCX);
            if (!known) a.MovRR(RAX, RCX);
        }
        if (known) {
            const int32_t n = target.value;
            a.Jmp(leader[n] ? BlockTarget(n) : checkedLabel[n]);
        } else {
            Dispatch();
        }
    }

    void EmitEnter(int32_t size) {
        Flush();
        if (blockForm && size >= 0) {
            // The block's first instruction, and the stack only goes down:
            // it stays below the top. In 32 bits r14d - size cannot wrap.
            a.Alu(ALU_SUB, R14, size);
            a.Alu(ALU_CMP, R14, floor);
            a.Jcc(CC_L, exitLabel[EXIT_STACK_OVERFLOW]);
            return;
        }
        a.MovRR(RAX, R14);
        a.Alu(ALU_SUB, RAX, size, true);
        a.Alu(ALU_CMP, RAX, floor, true);
        a.Jcc(CC_L, exitLabel[EXIT_STACK_OVERFLOW]);
        a.Alu(ALU_CMP, RAX, top, true);
        a.Jcc(CC_G, exitLabel[EXIT_STACK_ABOVE]);
        a.MovRR(R14, RAX);
    }

    void EmitLeave(int32_t size) {
        Flush();
        if (size >= 0 && FrameFree(size, 4)) {
            // The block's start showed the return slot lies inside.
            a.Load(RAX, Frame(size));
            a.Alu(ALU_ADD, R14, size);
        } else {
            a.MovRR(RAX, R14);
            a.Alu(ALU_ADD, RAX, size, true);
            a.Alu(ALU_CMP, RAX, floor, true);
            a.Jcc(CC_L, exitLabel[EXIT_STACK_ON_RETURN]);
            a.Alu(ALU_CMP, RAX, top - 4, true);
            a.Jcc(CC_G, exitLabel[EXIT_STACK_ON_RETURN]);
            a.MovRR(R14, RAX);
            a.Load(RAX, Frame(0));
        }
        // -1 (the end of the run) is no instruction number either: one
        // compare sends both out of line.
        CheckTarget(TARGET_RETURN, returnLabel);
        Spend();
        Dispatch();
    }

    void EmitBlockCopy(int32_t size) {
        const int source = Materialize(Pop());
        const int dest = Materialize(Pop());
        a.MovRR(RAX, source);
        a.MovRR(RCX, dest);
        Free(source);
        Free(dest);
        Flush();
        a.MovRR64(RDI, R15);
        a.MovRR(RSI, RCX);
        a.MovRR(RDX, RAX);
        a.MovRI(RCX, size);
        a.MovRI64(RAX, reinterpret_cast<uint64_t>(&X86_BlockCopy));
        a.CallR(RAX);
        a.AluM(ALU_CMP, RunField(offsetof(vmX86Run_t, exitKind)), EXIT_THROWN);
        a.Jcc(CC_E, exitLabel[EXIT_THROWN]);
    }

    // One instruction on the block's operand stack.
    void EmitInstruction(int32_t i) {
        const uint8_t op = ops[i];
        const int32_t operand = operands[i];
        switch (op) {
            case OP_UNDEF: FaultJump(EXIT_UNDEFINED, i); return;
            case OP_IGNORE: return;
            case OP_BREAK:
                a.Load64(RAX, RunField(offsetof(vmX86Run_t, vm)));
                a.IncM(VmField(offsetof(vm_t, breakCount)));
                return;
            case OP_ENTER: EmitEnter(operand); return;
            case OP_LEAVE: EmitLeave(operand); return;
            case OP_CALL: EmitCall(i); return;
            case OP_PUSH: Push({ITEM_CONST, 0, -1}); return;
            case OP_POP: {
                const vmItem_t item = Pop();
                if (item.kind == ITEM_REG) Free(item.reg);
                return;
            }
            case OP_CONST: Push({ITEM_CONST, operand, -1}); return;
            case OP_LOCAL: Push({ITEM_LOCAL, operand, -1}); return;
            case OP_JUMP: EmitJump(); return;
            case OP_LOAD1: EmitLoad(1); return;
            case OP_LOAD2: EmitLoad(2); return;
            case OP_LOAD4: EmitLoad(4); return;
            case OP_STORE1: EmitStore(1); return;
            case OP_STORE2: EmitStore(2); return;
            case OP_STORE4: EmitStore(4); return;
            case OP_ARG: EmitArg(operand); return;
            case OP_BLOCK_COPY: EmitBlockCopy(operand); return;
            default:
                break;
        }
        if (IsBranch(op)) {
            EmitBranch(op, operand);
        } else if (op >= OP_COUNT) {
            FaultJump(EXIT_UNKNOWN_OPCODE, op, i);
        } else if (StackUse(op).pops == 1) {
            EmitUnary(op);
        } else {
            EmitBinary(op, !blockForm || (i + 1 < count && ops[i + 1] == OP_LEAVE));
        }
    }

    // The block form of the block at `start`, or the checked form of the one
    // instruction `start`.
    vmBounds_t Bounds(int32_t start, int32_t end) const {
        vmBounds_t b;
        int32_t depth = 0;
        for (int32_t i = start; i <= end; ++i) {
            const vmStackUse_t use = StackUse(ops[i]);
            b.need = std::max(b.need, use.pops - depth);
            depth -= use.pops;
            depth += use.pushes;
            b.reach = std::max(b.reach, depth);
        }
        b.delta = depth;
        const bool enter = ops[start] == OP_ENTER;
        if (enter && operands[start] < 0) {
            // The stack goes up, at most to the top: a check of the program
            // stack it starts with would show nothing about the frame, so
            // each access checks itself.
            b.startHigh = top;
            b.insideHigh = top;
            return b;
        }
        b.frameReach = FrameReach(start, end);
        b.lowered = enter ? operands[start] : 0;
        b.startHigh = b.frameReach > b.lowered ? top - b.frameReach + b.lowered : top;
        b.insideHigh = b.startHigh - b.lowered;
        return b;
    }

    // Whether the block form at `from`, once its start's checks held, shows
    // the checks of the block form at `to` hold where it goes there.
    bool Implies(int32_t from, int32_t to) const {
        const vmBounds_t &s = bounds[from];
        const vmBounds_t &t = bounds[to];
        const bool low = t.need == 0 || t.need <= s.need + s.delta;
        const bool high = t.reach == 0 || t.reach + s.delta <= s.reach;
        const bool frame = t.startHigh >= top || s.insideHigh <= t.startHigh;
        return low && high && frame;
    }

    // Where the block form going to block `to` jumps: past its checks when
    // they are known to hold.
    int BlockTarget(int32_t to) const {
        return blockForm && leader[to] && Implies(blockStart, to) ? directLabel[to] : fastLabel[to];
    }

    // The checks of the block form at `start`: else its checked form runs.
    void EmitBlockChecks(int32_t start, const vmBounds_t &b) {
        const int32_t need = b.need, reach = b.reach;
        if (need > 0 && reach > 0 && VM_OPERAND_STACK - reach - need >= 0) {
            // One unsigned compare for both.
            a.Lea(RAX, At(R13, -need));
            a.Alu(ALU_CMP, RAX, VM_OPERAND_STACK - reach - need);
            a.Jcc(CC_A, checkedLabel[start]);
        } else if (need > 0) {
            a.Alu(ALU_CMP, R13, need);
            a.Jcc(CC_L, checkedLabel[start]);
        } else if (reach > 0) {
            a.Alu(ALU_CMP, R13, VM_OPERAND_STACK - reach);
            a.Jcc(CC_G, checkedLabel[start]);
        }
        // The frame check for the whole block, made on the program stack it
        // starts with: ENTER n lowers it by n, which leaves n bytes above it
        // inside the block already.
        if (b.startHigh < top) {
            a.Alu(ALU_CMP, R14, static_cast<int32_t>(b.startHigh));
            a.Jcc(CC_A, checkedLabel[start]);
        }
    }

    // Whether the block form before the one at `start` runs straight into
    // it (a branch not taken, or no transfer at all) past its checks.
    bool EnteredDirectlyInLine(int32_t start) const {
        if (start <= 0 || start >= count || !leader[start]) return false;
        const int32_t before = previousLeader[start];
        const uint8_t last = ops[start - 1];
        return (IsBranch(last) || !EndsBlock(last)) && Implies(before, start);
    }

    // The block form of the block at `start`, or the checked form of the one
    // instruction `start`.
    void EmitBlock(int32_t start, bool checked) {
        const int32_t end = checked ? start : BlockEnd(start);
        for (bool &used : regUsed) used = false;
        const vmBounds_t b = checked ? Bounds(start, end) : bounds[start];
        const int32_t need = b.need, reach = b.reach;
        blockForm = !checked;
        blockStart = start;
        freeReach = 0;
        if (checked) {
            a.Bind(checkedLabel[start]);
            if (need > 0) {
                a.Alu(ALU_CMP, R13, need);
                a.Jcc(CC_L, exitLabel[EXIT_OPERAND_UNDERFLOW]);
            }
            if (reach > 0) {
                a.Alu(ALU_CMP, R13, VM_OPERAND_STACK - reach);
                a.Jcc(CC_G, exitLabel[EXIT_OPERAND_OVERFLOW]);
            }
        } else {
            // A block the one before runs straight into, knowing its checks
            // hold, has them out of line for the other ways in.
            if (EnteredDirectlyInLine(start)) {
                a.Cold([this, start, b] {
                    a.Bind(fastLabel[start]);
                    EmitBlockChecks(start, b);
                    a.Jmp(directLabel[start]);
                });
            } else {
                // Blocks reached by jumps start on 16 bytes, as compilers
                // place jump targets: packed tighter, the calls and returns
                // measured up to a fifth slower.
                a.Align(16);
                a.Bind(fastLabel[start]);
                EmitBlockChecks(start, b);
            }
            freeReach = std::max(b.frameReach, b.lowered);
            // Block forms that know these checks hold come in here.
            a.Bind(directLabel[start]);
        }
        for (int32_t i = start; i <= end; ++i) EmitInstruction(i);
        const uint8_t last = ops[end];
        if (EndsBlock(last) && !IsBranch(last)) {
            blockForm = false;
            items.clear();  // never left: LEAVE, JUMP, CALL and faults flush themselves
            base = 0;
            for (bool &used : regUsed) used = false;
            return;
        }
        Flush();
        // Straight on: the next instruction's form (a conditional branch
        // comes here when not taken).
        // The block forms are laid out in order, so the next block's form
        // follows this one; a checked form goes on into the next checked
        // form, or back to the block form at a block's start.
        const int32_t next = end + 1;
        if (next >= count) {
            a.Jmp(endLabel);
        } else if (checked && leader[next]) {
            a.Jmp(fastLabel[next]);
        } else if (!checked && !EnteredDirectlyInLine(next) &&
                   BlockTarget(next) != fastLabel[next]) {
            a.Jmp(directLabel[next]);
        }
        blockForm = false;
    }
};

}  // namespace

// [SECTION] Code memory

struct vmMachineCode_t {
    uint8_t *memory;  // the mapping: target table, then code
    size_t size;
    vmX86Entry_t entry;
    const uint8_t *const *targets;
    int32_t codeBytes;
    int32_t dataMask;    // the layout the code was made for: its checks
    int32_t stackFloor;  // hold these as constants
    int runs;       // runs of this code on the stack
    bool released;  // unmap when the last run ends
    bool profiled;  // made for a record with a profile table: counts calls
};

namespace {

bool executableMemoryRefused;

void X86_Unmap(vmMachineCode_t *code) {
    munmap(code->memory, code->size);
    delete code;
}

// Maps the code writable, fills it, then makes it read-and-execute; nullptr
// when the system refuses.
vmMachineCode_t *X86_Map(const std::vector<uint8_t> &bytes, const std::vector<int32_t> &offsets,
                         int32_t entryOffset) {
    if (executableMemoryRefused) {
        return nullptr;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t tableBytes = (offsets.size() * sizeof(void *) + 15) & ~static_cast<size_t>(15);
    const size_t size = (tableBytes + bytes.size() + page - 1) / page * page;
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    auto *start = static_cast<uint8_t *>(memory);
    uint8_t *code = start + tableBytes;
    memcpy(code, bytes.data(), bytes.size());
    auto **table = reinterpret_cast<const uint8_t **>(start);
    for (size_t i = 0; i < offsets.size(); ++i) {
        table[i] = code + offsets[i];
    }
    if (mprotect(memory, size, PROT_READ | PROT_EXEC) != 0) {
        munmap(memory, size);
        return nullptr;
    }
    auto *machine = new vmMachineCode_t{};
    machine->memory = start;
    machine->size = size;
    machine->entry = reinterpret_cast<vmX86Entry_t>(code + entryOffset);
    machine->targets = table;
    machine->codeBytes = static_cast<int32_t>(bytes.size());
    return machine;
}

// Translates the prepared module; nullptr when the system refuses the memory.
vmMachineCode_t *X86_Build(const vm_t *vm) {
    vmMachineCode_t *code = nullptr;
    try {
        vmTranslator_t translator(vm);
        std::vector<int32_t> offsets;
        int32_t entryOffset = 0;
        const std::vector<uint8_t> bytes = translator.Translate(offsets, entryOffset);
        code = X86_Map(bytes, offsets, entryOffset);
    } catch (const std::bad_alloc &) {
        code = nullptr;
    }
    if (code) {
        code->dataMask = vm->dataMask;
        code->stackFloor = vm->stackFloor;
        code->profiled = vm->profileTable != nullptr;
    }
    return code;
}

}  // namespace

void VM_CompileX86(vm_t *vm, const vmHeader_t *header, const uint8_t *file, vmAllocator_t alloc) {
    VM_FreeX86(vm);  // code made before for this record
    VM_PrepareInterpreter(vm, header, file, alloc);
    // About 30 bytes of machine code per instruction: a module of more
    // instructions than any real one has stays pre-decoded rather than
    // taking gigabytes.
    if (vm->instructionCount > VM_MAX_MACHINE_INSTRUCTIONS) {
        Com_PrintMessage("WARNING: %s has too many instructions for machine code, it runs "
                         "pre-decoded\n", vm->name);
        VM_Compile(vm, header, file, alloc);
        return;
    }
    vmMachineCode_t *code = X86_Build(vm);
    if (!code) {
        Com_PrintMessage("WARNING: no executable memory for %s, it runs pre-decoded\n", vm->name);
        VM_Compile(vm, header, file, alloc);
        return;
    }
    vm->machineCode = code;
    vm->compiled = 1;
    vm->codeLength = code->codeBytes;
}

void VM_FreeX86(vm_t *vm) {
    vmMachineCode_t *code = vm->machineCode;
    if (!code) {
        return;
    }
    vm->machineCode = nullptr;
    if (code->runs > 0) {
        code->released = true;
    } else {
        X86_Unmap(code);
    }
}

void VM_RefuseExecutableMemory(bool refuse) { executableMemoryRefused = refuse; }

const char *VM_FormName(const vm_t *vm) {
    if (vm->machineCode) return "x86-64 code";
    if (vm->compiledCode) return "pre-decoded";
    return "interpreted";
}

// [SECTION] Running

namespace {

// Keeps the code mapped while it runs: a trap may release the module.
struct vmCodeHold_t {
    vmMachineCode_t *code;
    explicit vmCodeHold_t(vmMachineCode_t *c) : code(c) { ++code->runs; }
    ~vmCodeHold_t() {
        if (--code->runs == 0 && code->released) {
            X86_Unmap(code);
        }
    }
    vmCodeHold_t(const vmCodeHold_t &) = delete;
    vmCodeHold_t &operator=(const vmCodeHold_t &) = delete;
};

intptr_t X86_RunBody(vm_t *vm, int32_t ps, int64_t budget, void *context) {
    auto *code = static_cast<vmMachineCode_t *>(context);
    vmCodeHold_t hold(code);
    int32_t stack[VM_OPERAND_STACK];
    std::exception_ptr thrown;
    vmX86Run_t run{vm, code->targets, budget, ps, EXIT_RETURN, 0, 0, &thrown};
    code->entry(&run, stack, vm->dataBase);
    if (run.exitKind == EXIT_RETURN) {
        return run.exitA;
    }
    X86_RaiseExit(run);
}

}  // namespace

intptr_t VM_RunX86(vm_t *vm, const int32_t *args) {
    // Code made for another data block would check against the wrong size.
    const vmMachineCode_t *code = vm->machineCode;
    if (!code || code->dataMask != vm->dataMask || code->stackFloor != vm->stackFloor) {
        VM_Fault(VM_FAULT_NO_CODE);
    }
    // The symbol map, and with it the profile table, comes after the code:
    // the first run with a table makes the code again, counting calls.
    if (vm->profileTable && !code->profiled) {
        vmMachineCode_t *counting = X86_Build(vm);
        if (!counting) {
            return VM_RunInterpreted(vm, args);  // counts calls as well
        }
        VM_FreeX86(vm);
        vm->machineCode = counting;
        vm->codeLength = counting->codeBytes;
    }
    return VM_RunFramed(vm, args, X86_RunBody, vm->machineCode);
}

intptr_t VM_RunModule(vm_t *vm, const int32_t *args) {
    if (vm->machineCode) return VM_RunX86(vm, args);
    if (vm->compiled) return VM_RunCompiled(vm, args);
    return VM_RunInterpreted(vm, args);
}
