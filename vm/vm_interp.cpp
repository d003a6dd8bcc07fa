// The bytecode engine: image checks, data layout, the plain interpreter and
// the pre-decoded form.
//
// Outside input: the whole image. Refused with a vmFault_t:
//   - a header whose code or data leave the file (64-bit sums), negative
//     counts, no instruction or no code byte, code over 16 MB, data +
//     literals + bss over 64 MB, a data block (with the local area and the
//     stack) over 1 GB;
//   - code whose last instruction runs past the code, or that holds another
//     number of instructions than the header says;
//   - at run time: jump, branch, call and return targets outside the
//     instruction table; a program stack below the stack floor or above the
//     block; operand stack overflow (1024 values) or underflow; a data access
//     whose masked address leaves the block; division by zero and
//     INT_MIN / -1; undefined and unknown opcodes; running past the end of the
//     code; a call that uses up its instruction budget.
//
// [SECTION] Helpers
// [SECTION] Image and data layout
// [SECTION] Preparation
// [SECTION] Shared operation semantics
// [SECTION] Plain interpreter
// [SECTION] Pre-decoded form
#include "vm/vm_interp.h"

#include "vm/vm_faults.h"
#include "vm/vm_run.h"

#include <array>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// [SECTION] Helpers

namespace {

// Byte after the last instruction: not an opcode, so running past the code
// lands on the unknown-opcode path, which names it.
constexpr uint8_t VM_END_OF_CODE = 0xFF;

}  // namespace

void VM_Fault(const char *fmt, ...) {
    vmFault_t fault;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(fault.text, sizeof fault.text, fmt, ap);
    va_end(ap);
    throw fault;
}

namespace {

const char *const opcodeNames[OP_COUNT] = {
    "UNDEF", "IGNORE", "BREAK", "ENTER", "LEAVE", "CALL", "PUSH", "POP", "CONST", "LOCAL", "JUMP",
    "EQ", "NE", "LTI", "LEI", "GTI", "GEI", "LTU", "LEU", "GTU", "GEU",
    "EQF", "NEF", "LTF", "LEF", "GTF", "GEF",
    "LOAD1", "LOAD2", "LOAD4", "STORE1", "STORE2", "STORE4", "ARG", "BLOCK_COPY",
    "SEX8", "SEX16", "NEGI", "ADD", "SUB", "DIVI", "DIVU", "MODI", "MODU",
    "MULI", "MULU", "BAND", "BOR", "BXOR", "BCOM", "LSH", "RSHI", "RSHU",
    "NEGF", "ADDF", "SUBF", "DIVF", "MULF", "CVIF", "CVFI",
};

int32_t ReadLittle32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

// The host address of `count` bytes at a module address: masked first, then
// the bytes must lie inside the block (a load at the block's last byte would
// otherwise read past it).
inline uint8_t *DataAt(uint8_t *base, uint32_t mask, int32_t address, uint32_t count) {
    uint32_t offset = static_cast<uint32_t>(address) & mask;
    if (offset > mask + 1 - count) [[unlikely]] {
        VM_Fault(VM_FAULT_DATA_ACCESS, count, offset);
    }
    return base + offset;
}

inline int32_t Load32(uint8_t *base, uint32_t mask, int32_t address) {
    int32_t v;
    memcpy(&v, DataAt(base, mask, address, 4), 4);
    return v;
}

inline void Store32(uint8_t *base, uint32_t mask, int32_t address, int32_t value) {
    memcpy(DataAt(base, mask, address, 4), &value, 4);
}

// Module addresses wrap in 32 bits; masking happens at the access.
inline int32_t AddressPlus(int32_t address, int32_t offset) {
    return static_cast<int32_t>(static_cast<uint32_t>(address) + static_cast<uint32_t>(offset));
}

inline float AsFloat(int32_t bits) { return std::bit_cast<float>(bits); }
inline int32_t AsBits(float value) { return std::bit_cast<int32_t>(value); }

// The result of a float operation on a and b as the x86 scalar instruction
// gives it: when both are NaN the left one wins, made quiet. C++ leaves the
// choice open, and a compiler may swap the operands of + and *.
inline int32_t FloatResult(int32_t a, int32_t b, float result) {
    if (result == result) {
        return AsBits(result);
    }
    if (AsFloat(a) != AsFloat(a)) {
        return a | 0x00400000;
    }
    if (AsFloat(b) != AsFloat(b)) {
        return b | 0x00400000;
    }
    return AsBits(result);
}

// Float to integer as the x86 truncating conversion: NaN and out-of-range
// values give INT32_MIN (C++ leaves them undefined).
inline int32_t FloatToInt(float value) {
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

inline int32_t DivideSigned(int32_t a, int32_t b, bool remainder) {
    if (b == 0) [[unlikely]] {
        VM_Fault(VM_FAULT_DIVIDE_BY_ZERO);
    }
    if (b == -1 && a == INT32_MIN) [[unlikely]] {
        VM_Fault(VM_FAULT_DIVIDE_OVERFLOW, a);
    }
    return remainder ? a % b : a / b;
}

inline int32_t DivideUnsigned(int32_t a, int32_t b, bool remainder) {
    if (b == 0) [[unlikely]] {
        VM_Fault(VM_FAULT_DIVIDE_BY_ZERO);
    }
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    return static_cast<int32_t>(remainder ? ua % ub : ua / ub);
}

}  // namespace

int VM_OperandBytes(int opcode) {
    switch (opcode) {
        case OP_ENTER: case OP_LEAVE: case OP_CONST: case OP_LOCAL: case OP_BLOCK_COPY:
            return 4;
        case OP_ARG:
            return 1;
        default:
            return (opcode >= OP_EQ && opcode <= OP_GEF) ? 4 : 0;
    }
}

const char *VM_OpcodeName(int opcode) {
    return (opcode >= 0 && opcode < OP_COUNT) ? opcodeNames[opcode] : nullptr;
}

// [SECTION] Image and data layout

const char *VM_ReadHeader(const uint8_t *file, int64_t fileLength, vmHeader_t *header) {
    if (!file || fileLength < VM_HEADER_BYTES) {
        return "file shorter than its header";
    }
    int32_t words[8];
    for (int i = 0; i < 8; ++i) {
        words[i] = ReadLittle32(file + 4 * i);
    }
    vmHeader_t h;
    h.magic = words[0];
    h.instructionCount = words[1];
    h.codeOffset = words[2];
    h.codeLength = words[3];
    h.dataOffset = words[4];
    h.dataLength = words[5];
    h.literalLength = words[6];
    h.bssLength = words[7];
    if (header) {
        *header = h;
    }
    if (h.magic != VM_IMAGE_MAGIC) {
        return "wrong magic number";
    }
    if (h.codeLength < 1 || h.codeLength > VM_MAX_CODE_LENGTH) {
        return "code length out of range";
    }
    if (h.instructionCount < 1 || h.instructionCount > h.codeLength) {
        return "instruction count out of range";
    }
    if (h.dataLength < 0 || h.literalLength < 0 || h.bssLength < 0) {
        return "negative data length";
    }
    if (h.codeOffset < 0 || static_cast<int64_t>(h.codeOffset) + h.codeLength > fileLength) {
        return "code outside the file";
    }
    int64_t stored = static_cast<int64_t>(h.dataLength) + h.literalLength;
    if (h.dataOffset < 0 || h.dataOffset + stored > fileLength) {
        return "data outside the file";
    }
    if (stored + h.bssLength > VM_MAX_DATA_LENGTH) {
        return "data larger than the cap";
    }
    return nullptr;
}

void VM_LayoutData(vm_t *vm, const vmHeader_t *header, const uint8_t *file,
                   int32_t localAreaSize, vmAllocator_t alloc) {
    const int64_t image =
        static_cast<int64_t>(header->dataLength) + header->literalLength + header->bssLength;
    const int64_t requested = image + VM_STACK_RESERVE + localAreaSize;
    if (localAreaSize < 0 || requested > VM_MAX_BLOCK_SIZE) {
        VM_Fault("%s needs %lld bytes of data, more than %lld", vm->name,
                 static_cast<long long>(requested), static_cast<long long>(VM_MAX_BLOCK_SIZE));
    }
    int64_t blockSize = 1;
    while (blockSize < requested) {
        blockSize <<= 1;
    }
    if (alloc) {
        vm->dataBase = static_cast<uint8_t *>(alloc(static_cast<int32_t>(blockSize)));
    } else {
        // Reloading in place: the block stays, so the new image must need
        // exactly the block it had; anything else would write past it.
        if (!vm->dataBase || static_cast<int64_t>(vm->dataMask) + 1 != blockSize) {
            VM_Fault("%s needs a data block of %lld bytes, it has %lld", vm->name,
                     static_cast<long long>(blockSize),
                     static_cast<long long>(vm->dataBase ? vm->dataMask + 1LL : 0LL));
        }
        memset(vm->dataBase, 0, static_cast<size_t>(blockSize));
    }
    vm->dataMask = static_cast<int32_t>(blockSize - 1);
    vm->dataSizeRequested = static_cast<int32_t>(requested);
    memcpy(vm->dataBase, file + header->dataOffset,
           static_cast<size_t>(header->dataLength) + static_cast<size_t>(header->literalLength));
    vm->localAreaBase = static_cast<intptr_t>((image + 3) & ~static_cast<int64_t>(3));
    vm->localAreaSize = localAreaSize;
    vm->localHead = 0;
    vm->localTail = localAreaSize;
    vm->programStack = static_cast<int32_t>(blockSize);
    vm->stackFloor = vm->dataMask - (VM_STACK_SIZE - 1);
}

// [SECTION] Preparation

void VM_PrepareInterpreter(vm_t *vm, const vmHeader_t *header, const uint8_t *file,
                           vmAllocator_t alloc) {
    const int32_t count = header->instructionCount;
    const int32_t length = header->codeLength;
    const uint8_t *source = file + header->codeOffset;

    // The table has one entry past the last instruction: the end-of-code
    // byte, so a sequential step off the end needs no extra test.
    auto *table = static_cast<int32_t *>(alloc(4 * (count + 1)));
    int32_t n = 0;
    int32_t offset = 0;
    while (offset < length) {
        if (n == count) {
            VM_Fault("%s: code holds more than the %d instructions its header gives", vm->name,
                     count);
        }
        table[n++] = offset;
        int32_t size = 1 + VM_OperandBytes(source[offset]);
        if (size > length - offset) {
            VM_Fault("instruction %d runs past the end of the code", n - 1);
        }
        offset += size;
    }
    if (n != count) {
        VM_Fault("code holds %d instructions, its header gives %d", n, count);
    }
    table[count] = length;

    // The end-of-code byte, then zero padding so that decoding it never
    // reads past the copy.
    auto *code = static_cast<uint8_t *>(alloc(length + 1 + 4));
    memcpy(code, source, static_cast<size_t>(length));
    code[length] = VM_END_OF_CODE;

    vm->codeBase = code;
    vm->codeLength = length;
    vm->instructionPointers = table;
    vm->instructionPointersLength = 4 * count;
    vm->instructionCount = count;
    vm->compiled = 0;
}

// [SECTION] Shared operation semantics
// One list per operation shape, expanded by both the plain interpreter and
// the pre-decoded form so that the two can never disagree. `a` is the left
// operand (lower on the stack), `b` the right one (the top).

#define VM_BINARY_OPS(X)                                                              \
    X(ADD, static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b))) \
    X(SUB, static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b))) \
    X(MULI, static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)))\
    X(MULU, static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)))\
    X(DIVI, DivideSigned(a, b, false))                                                \
    X(DIVU, DivideUnsigned(a, b, false))                                              \
    X(MODI, DivideSigned(a, b, true))                                                 \
    X(MODU, DivideUnsigned(a, b, true))                                               \
    X(BAND, a & b)                                                                    \
    X(BOR, a | b)                                                                     \
    X(BXOR, a ^ b)                                                                    \
    X(LSH, static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31)))                \
    X(RSHI, a >> (b & 31))                                                            \
    X(RSHU, static_cast<int32_t>(static_cast<uint32_t>(a) >> (b & 31)))               \
    X(ADDF, FloatResult(a, b, AsFloat(a) + AsFloat(b)))                               \
    X(SUBF, FloatResult(a, b, AsFloat(a) - AsFloat(b)))                               \
    X(MULF, FloatResult(a, b, AsFloat(a) * AsFloat(b)))                               \
    X(DIVF, FloatResult(a, b, AsFloat(a) / AsFloat(b)))

#define VM_UNARY_OPS(X)                                               \
    X(SEX8, static_cast<int32_t>(static_cast<int8_t>(a & 0xFF)))     \
    X(SEX16, static_cast<int32_t>(static_cast<int16_t>(a & 0xFFFF))) \
    X(NEGI, static_cast<int32_t>(0u - static_cast<uint32_t>(a)))     \
    X(BCOM, ~a)                                                       \
    X(NEGF, AsBits(-AsFloat(a)))                                      \
    X(CVIF, AsBits(static_cast<float>(a)))                            \
    X(CVFI, FloatToInt(AsFloat(a)))

#define VM_BRANCH_OPS(X)                                         \
    X(EQ, a == b)                                                \
    X(NE, a != b)                                                \
    X(LTI, a < b)                                                \
    X(LEI, a <= b)                                               \
    X(GTI, a > b)                                                \
    X(GEI, a >= b)                                               \
    X(LTU, static_cast<uint32_t>(a) < static_cast<uint32_t>(b))  \
    X(LEU, static_cast<uint32_t>(a) <= static_cast<uint32_t>(b)) \
    X(GTU, static_cast<uint32_t>(a) > static_cast<uint32_t>(b))  \
    X(GEU, static_cast<uint32_t>(a) >= static_cast<uint32_t>(b)) \
    X(EQF, AsFloat(a) == AsFloat(b))                             \
    X(NEF, AsFloat(a) != AsFloat(b))                             \
    X(LTF, AsFloat(a) < AsFloat(b))                              \
    X(LEF, AsFloat(a) <= AsFloat(b))                             \
    X(GTF, AsFloat(a) > AsFloat(b))                              \
    X(GEF, AsFloat(a) >= AsFloat(b))

// Operand-stack and budget checks of both forms, over the run's `sp` and
// `budget`: NEED(n) values to take, ROOM(n) values to push, SPEND() one
// transfer of control.
#define NEED(n)                              \
    if (sp < (n)) [[unlikely]] {             \
        VM_StackFault(false);            \
    }
#define ROOM(n)                                  \
    if (sp + (n) > VM_OPERAND_STACK) [[unlikely]] { \
        VM_StackFault(true);                 \
    }
#define SPEND()                 \
    if (--budget < 0) [[unlikely]] { \
        VM_BudgetUsed();      \
    }

namespace {

// Restores what one run changes, on return and on unwind alike, so a module
// stays callable after a fault or a trap's drop error.
// A record that a trap emptied or refilled is left as its new owner set it.
struct vmRunScope_t {
    vm_t *vm;
    uint32_t loadSerial;
    int32_t programStack;
    int32_t callDepth;
    int32_t running;
    explicit vmRunScope_t(vm_t *v)
        : vm(v), loadSerial(v->loadSerial), programStack(v->programStack),
          callDepth(v->callDepth), running(v->running) {
        vm->running = 1;
    }
    ~vmRunScope_t() {
        if (vm->loadSerial != loadSerial || !vm->codeBase) {
            return;
        }
        vm->programStack = programStack;
        vm->callDepth = callDepth;
        vm->running = running;
    }
    vmRunScope_t(const vmRunScope_t &) = delete;
    vmRunScope_t &operator=(const vmRunScope_t &) = delete;
};

// Lays the entry frame below the current program stack: return address -1
// (ends the call), a zero word, the command and its 16 arguments; the entry
// function then finds them where a callee finds its caller's ARG values.
int32_t VM_LayCallFrame(vm_t *vm, const int32_t *args) {
    if (!vm->codeBase || !vm->dataBase) {
        VM_Fault(VM_FAULT_NO_CODE);
    }
    const int64_t top = static_cast<int64_t>(vm->dataMask) + 1;
    const int64_t ps = static_cast<int64_t>(vm->programStack) - VM_CALL_FRAME;
    if (ps < vm->stackFloor || vm->programStack > top) {
        VM_Fault(VM_FAULT_STACK_OVERFLOW);
    }
    uint8_t *data = vm->dataBase;
    const uint32_t mask = static_cast<uint32_t>(vm->dataMask);
    const int32_t frame = static_cast<int32_t>(ps);
    Store32(data, mask, frame, -1);
    Store32(data, mask, frame + 4, 0);
    for (int i = 0; i < VM_TRAP_SLOTS; ++i) {
        Store32(data, mask, frame + 8 + 4 * i, args[i]);
    }
    return frame;
}

// ENTER n: the new program stack must stay between the floor and the top.
inline int32_t VM_EnterFrame(const vm_t *vm, int32_t ps, int32_t size) {
    int64_t next = static_cast<int64_t>(ps) - size;
    if (next < vm->stackFloor) [[unlikely]] {
        VM_Fault(VM_FAULT_STACK_OVERFLOW);
    }
    if (next > static_cast<int64_t>(vm->dataMask) + 1) [[unlikely]] {
        VM_Fault(VM_FAULT_STACK_ABOVE);
    }
    return static_cast<int32_t>(next);
}

// LEAVE n: the new program stack must hold a return address inside the block.
inline int32_t VM_LeaveFrame(const vm_t *vm, int32_t ps, int32_t size) {
    int64_t next = static_cast<int64_t>(ps) + size;
    if (next < vm->stackFloor || next > static_cast<int64_t>(vm->dataMask) + 1 - 4) [[unlikely]] {
        VM_Fault(VM_FAULT_STACK_ON_RETURN);
    }
    return static_cast<int32_t>(next);
}

// A system call: trap number -1 - target, the arguments the code stored at
// program stack + 8 onwards. The program stack is published first so a trap
// that calls back into this module builds its frame below ours.
int32_t VM_CallTrap(vm_t *vm, int32_t ps, int32_t target) {
    intptr_t args[VM_TRAP_SLOTS];
    args[0] = -1 - static_cast<intptr_t>(target);
    uint8_t *data = vm->dataBase;
    const uint32_t mask = static_cast<uint32_t>(vm->dataMask);
    for (int i = 1; i < VM_TRAP_SLOTS; ++i) {
        args[i] = Load32(data, mask, ps + 4 + 4 * i);
    }
    vm->programStack = ps;
    const uint32_t serial = vm->loadSerial;
    const auto result = static_cast<int32_t>(vm->trapHandler(args));
    // A trap may release the module (or release it and load another in its
    // record); the code and data this run holds are then gone.
    if (vm->loadSerial != serial || !vm->codeBase) [[unlikely]] {
        VM_Fault(VM_FAULT_RELEASED);
    }
    return result;
}

[[noreturn]] void VM_BadTarget(const char *what, int32_t target) {
    VM_Fault(VM_FAULT_BAD_TARGET, what, target);
}

[[noreturn]] void VM_BudgetUsed() {
    VM_Fault(VM_FAULT_BUDGET);
}

[[noreturn]] void VM_StackFault(bool overflow) {
    VM_Fault(VM_FAULT_OPERAND_STACK, overflow ? "overflow" : "underflow");
}

inline void VM_CountCall(vm_t *vm, int32_t target) {
    if (vm->profileTable) [[unlikely]] {
        if (vmSymbol_t *symbol = vm->profileTable[target]) {
            symbol->profileCount++;
        }
    }
}

inline int64_t VM_BudgetFor(const vm_t *vm) {
    return vm->instructionBudget > 0 ? vm->instructionBudget : INT64_MAX;
}

// A transfer of control to an instruction number: checked against the table
// and paid for from the budget.
inline int32_t VM_Transfer(const char *what, int32_t target, int32_t count,
                           int64_t &budget) {
    if (static_cast<uint32_t>(target) >= static_cast<uint32_t>(count)) [[unlikely]] {
        VM_BadTarget(what, target);
    }
    if (--budget < 0) [[unlikely]] {
        VM_BudgetUsed();
    }
    return target;
}

// LEAVE n: the instruction to return to, or -1 when the call ends.
inline int32_t VM_Leave(vm_t *vm, int32_t &ps, int32_t size, int32_t count, int64_t &budget) {
    ps = VM_LeaveFrame(vm, ps, size);
    const int32_t back =
        Load32(vm->dataBase, static_cast<uint32_t>(vm->dataMask), ps);
    if (back == -1) {
        return -1;
    }
    VM_Transfer("return", back, count, budget);
    vm->callDepth--;
    return back;
}

// CALL with the popped target: stores the return instruction at the program
// stack; a negative target is a system call (-1 is returned with its result
// in *trapResult: push it and go on with the next instruction), else the
// callee's number.
inline int32_t VM_StepCall(vm_t *vm, int32_t ps, int32_t target, int32_t returnTo, int32_t count,
                           int64_t &budget, int32_t *trapResult) {
    Store32(vm->dataBase, static_cast<uint32_t>(vm->dataMask), ps, returnTo);
    if (target < 0) {
        *trapResult = VM_CallTrap(vm, ps, target);
        return -1;
    }
    VM_Transfer("call", target, count, budget);
    VM_CountCall(vm, target);
    vm->callDepth++;
    return target;
}

void VM_BlockCopy(uint8_t *data, uint32_t mask, int32_t dest, int32_t source, int32_t count) {
    if (count < 0 || static_cast<int64_t>(count) > static_cast<int64_t>(mask) + 1) {
        VM_Fault(VM_FAULT_BLOCK_COPY, count);
    }
    uint8_t *to = DataAt(data, mask, dest, static_cast<uint32_t>(count));
    uint8_t *from = DataAt(data, mask, source, static_cast<uint32_t>(count));
    memmove(to, from, static_cast<size_t>(count));
}

}  // namespace

// [SECTION] Plain interpreter
// Decodes the code bytes on every step; instruction numbers go through the
// instruction table.

// The interpreter's step bodies, one per operation shape: the list macros
// above expand them into the cases of its switch.
#define PLAIN_BRANCH(name, cond)                                                   \
    case OP_##name: {                                                              \
        NEED(2);                                                                   \
        const int32_t b = stack[sp - 1], a = stack[sp - 2];                        \
        sp -= 2;                                                                   \
        if (cond) {                                                                \
            ip = VM_Transfer("branch", operand, count, budget);                \
        }                                                                          \
        break;                                                                     \
    }
#define PLAIN_UNARY(name, expr)            \
    case OP_##name: {                      \
        NEED(1);                           \
        const int32_t a = stack[sp - 1];   \
        stack[sp - 1] = (expr);            \
        break;                             \
    }
#define PLAIN_BINARY(name, expr)                                \
    case OP_##name: {                                           \
        NEED(2);                                                \
        const int32_t b = stack[sp - 1], a = stack[sp - 2];     \
        stack[sp - 2] = (expr);                                 \
        --sp;                                                   \
        break;                                                  \
    }

intptr_t VM_RunInterpreted(vm_t *vm, const int32_t *args) {
    vmRunScope_t scope(vm);
    int32_t ps = VM_LayCallFrame(vm, args);

    const uint8_t *code = vm->codeBase;
    const int32_t *table = vm->instructionPointers;
    const int32_t count = vm->instructionCount;
    uint8_t *data = vm->dataBase;
    const uint32_t mask = static_cast<uint32_t>(vm->dataMask);
    int64_t budget = VM_BudgetFor(vm);

    int32_t stack[VM_OPERAND_STACK];
    int sp = 0;
    int32_t ip = 0;  // instruction number

    static const auto operandBytes = [] {
        std::array<uint8_t, 256> sizes{};
        for (int i = 0; i < 256; ++i) {
            sizes[i] = static_cast<uint8_t>(VM_OperandBytes(i));
        }
        return sizes;
    }();


    for (;;) {
        const uint8_t *at = code + table[ip];
        const uint8_t op = at[0];
        const int32_t operand = operandBytes[op] == 4 ? ReadLittle32(at + 1) : at[1];
        ++ip;
        switch (op) {
            case OP_IGNORE:
                break;
            case OP_BREAK:
                vm->breakCount++;
                break;
            case OP_ENTER:
                ps = VM_EnterFrame(vm, ps, operand);
                break;
            case OP_LEAVE: {
                const int32_t back = VM_Leave(vm, ps, operand, count, budget);
                if (back < 0) {
                    return sp > 0 ? stack[sp - 1] : 0;
                }
                ip = back;
                break;
            }
            case OP_CALL: {
                NEED(1);
                const int32_t target = stack[--sp];
                int32_t result;
                const int32_t callee = VM_StepCall(vm, ps, target, ip, count, budget, &result);
                if (callee < 0) {
                    stack[sp++] = result;
                } else {
                    ip = callee;
                }
                break;
            }
            case OP_PUSH:
                ROOM(1);
                stack[sp++] = 0;
                break;
            case OP_POP:
                NEED(1);
                --sp;
                break;
            case OP_CONST:
                ROOM(1);
                stack[sp++] = operand;
                break;
            case OP_LOCAL:
                ROOM(1);
                stack[sp++] = AddressPlus(ps, operand);
                break;
            case OP_JUMP:
                NEED(1);
                --sp;
                ip = VM_Transfer("jump", stack[sp], count, budget);
                break;
                VM_BRANCH_OPS(PLAIN_BRANCH)
            case OP_LOAD1:
                NEED(1);
                stack[sp - 1] = *DataAt(data, mask, stack[sp - 1], 1);
                break;
            case OP_LOAD2: {
                NEED(1);
                uint16_t v;
                memcpy(&v, DataAt(data, mask, stack[sp - 1], 2), 2);
                stack[sp - 1] = v;
                break;
            }
            case OP_LOAD4:
                NEED(1);
                stack[sp - 1] = Load32(data, mask, stack[sp - 1]);
                break;
            case OP_STORE1:
                NEED(2);
                *DataAt(data, mask, stack[sp - 2], 1) = static_cast<uint8_t>(stack[sp - 1]);
                sp -= 2;
                break;
            case OP_STORE2: {
                NEED(2);
                uint16_t v = static_cast<uint16_t>(stack[sp - 1]);
                memcpy(DataAt(data, mask, stack[sp - 2], 2), &v, 2);
                sp -= 2;
                break;
            }
            case OP_STORE4:
                NEED(2);
                Store32(data, mask, stack[sp - 2], stack[sp - 1]);
                sp -= 2;
                break;
            case OP_ARG:
                NEED(1);
                Store32(data, mask, AddressPlus(ps, operand), stack[--sp]);
                break;
            case OP_BLOCK_COPY:
                NEED(2);
                VM_BlockCopy(data, mask, stack[sp - 2], stack[sp - 1], operand);
                sp -= 2;
                break;
                VM_UNARY_OPS(PLAIN_UNARY)
                VM_BINARY_OPS(PLAIN_BINARY)
            case OP_UNDEF:
                VM_Fault(VM_FAULT_UNDEFINED, ip - 1);
            default:
                if (ip - 1 == count) {
                    VM_Fault(VM_FAULT_END_OF_CODE);
                }
                VM_Fault(VM_FAULT_UNKNOWN_OPCODE, op, ip - 1);
        }
    }
}
#undef PLAIN_BRANCH
#undef PLAIN_UNARY
#undef PLAIN_BINARY

// [SECTION] Pre-decoded form
// Each instruction becomes one record with its kind and decoded operands;
// instruction numbers index the records directly, branch targets are checked
// once here, and a few common pairs are fused into one record. A fused record
// sits in the first instruction's slot and the second slot keeps its own
// record, so a jump into the middle of a pair still works.

namespace {

enum vmCompiledKind_t : int {
    // OP_UNDEF .. OP_CVFI keep their numbers.
    K_LOCAL_LOAD4 = static_cast<int>(OP_COUNT),  // push *(ps + a)
    K_CONST_LOAD4,             // push *(a)
    K_CONST_ADD,               // top += a
    K_LOCAL_LOCAL_LOAD4,       // push ps + a; push *(ps + b)
#define KIND_CONST_BRANCH(name, cond) K_CONST_##name,
    VM_BRANCH_OPS(KIND_CONST_BRANCH)  // compare top with a, jump to b
#undef KIND_CONST_BRANCH
    K_BAD_TARGET,  // a branch whose target was outside the table
    K_KIND_COUNT
};

struct vmCompiledOp_t {
    const void *handler;  // where the dispatch jumps; filled on the first run
    uint16_t kind;
    int32_t a;  // operand (branch: checked target, or the bad target's value)
    int32_t b;  // second operand of fused records
};

bool VM_IsBranch(uint8_t op) { return op >= OP_EQ && op <= OP_GEF; }

}  // namespace

struct vmCompiledCode_t {
    vmCompiledOp_t *ops;  // instructionCount + 1 records; the last ends the code
    int32_t count;
    bool threaded;  // handlers filled in
};

void VM_Compile(vm_t *vm, const vmHeader_t *header, const uint8_t *file, vmAllocator_t alloc) {
    VM_PrepareInterpreter(vm, header, file, alloc);
    const int32_t count = vm->instructionCount;
    auto *compiled = static_cast<vmCompiledCode_t *>(alloc(sizeof(vmCompiledCode_t)));
    auto *ops = static_cast<vmCompiledOp_t *>(
        alloc(static_cast<int32_t>(sizeof(vmCompiledOp_t)) * (count + 1)));

    auto opAt = [&](int32_t i) { return vm->codeBase[vm->instructionPointers[i]]; };
    auto operandAt = [&](int32_t i) {
        const uint8_t *at = vm->codeBase + vm->instructionPointers[i];
        return VM_OperandBytes(at[0]) == 4 ? ReadLittle32(at + 1) : at[1];
    };

    for (int32_t i = 0; i < count; ++i) {
        const uint8_t op = opAt(i);
        vmCompiledOp_t &out = ops[i];
        out.kind = op < OP_COUNT ? op : static_cast<uint16_t>(K_KIND_COUNT);
        out.a = operandAt(i);
        out.b = 0;
        if (VM_IsBranch(op) && static_cast<uint32_t>(out.a) >= static_cast<uint32_t>(count)) {
            // Stays a fault only when the branch is taken, as when interpreted.
            out.b = op;
            out.kind = K_BAD_TARGET;
            continue;
        }
        if (i + 1 >= count) {
            continue;
        }
        const uint8_t next = opAt(i + 1);
        const int32_t nextOperand = operandAt(i + 1);
        if (op == OP_LOCAL && next == OP_LOAD4) {
            out.kind = K_LOCAL_LOAD4;
        } else if (op == OP_LOCAL && next == OP_LOCAL && i + 2 < count &&
                   opAt(i + 2) == OP_LOAD4) {
            out.kind = K_LOCAL_LOCAL_LOAD4;
            out.b = nextOperand;
        } else if (op == OP_CONST && next == OP_LOAD4) {
            out.kind = K_CONST_LOAD4;
        } else if (op == OP_CONST && next == OP_ADD) {
            out.kind = K_CONST_ADD;
        } else if (op == OP_CONST && VM_IsBranch(next) &&
                   static_cast<uint32_t>(nextOperand) < static_cast<uint32_t>(count)) {
            out.kind = static_cast<uint16_t>(K_CONST_EQ + (next - static_cast<int>(OP_EQ)));
            out.b = nextOperand;
        }
    }
    // Past the last instruction: the end-of-code record (an unknown kind).
    ops[count].kind = static_cast<uint16_t>(K_KIND_COUNT);
    ops[count].a = 0;
    ops[count].b = 0;

    compiled->ops = ops;
    compiled->count = count;
    vm->compiledCode = compiled;
    vm->compiled = 1;
    vm->codeLength = static_cast<int32_t>(sizeof(vmCompiledOp_t)) * (count + 1);
}

// The pre-decoded form's dispatch: jump to a record's handler, step over n
// records, go to an instruction number; push and drop over `tos`.
#define LABEL_OF(name, expr) &&op_##name,
#define CONST_LABEL_OF(name, expr) &&op_CONST_##name,
#define DISPATCH() goto *pc->handler
#define NEXT(n)  \
    pc += (n);   \
    DISPATCH()
#define GOTO_INSTRUCTION(n) \
    pc = ops + (n);         \
    DISPATCH()
#define PUSH_VALUE(expr)        \
    {                           \
        const int32_t v = (expr); \
        stack[sp - 1] = tos;    \
        tos = v;                \
        ++sp;                   \
    }
#define DROP(n)               \
    tos = stack[sp - 1 - (n)]; \
    sp -= (n)
// The step bodies, one per operation shape (a branch also gets its fused
// compare-with-constant form).
#define COMPILED_BRANCH(name, cond)                   \
    op_##name : {                                     \
        NEED(2);                                      \
        const int32_t b = tos, a = stack[sp - 2];     \
        DROP(2);                                      \
        if (cond) {                                   \
            SPEND();                                  \
            GOTO_INSTRUCTION(pc->a);                  \
        }                                             \
        NEXT(1);                                      \
    }                                                 \
    op_CONST_##name : {                               \
        NEED(1);                                      \
        ROOM(1);                                      \
        const int32_t b = pc->a, a = tos;             \
        DROP(1);                                      \
        if (cond) {                                   \
            SPEND();                                  \
            GOTO_INSTRUCTION(pc->b);                  \
        }                                             \
        NEXT(2);                                      \
    }
#define BAD_BRANCH_CASE(name, cond) \
    case OP_##name:                 \
        taken = (cond);             \
        break;
#define COMPILED_UNARY(name, expr) \
    op_##name : {                  \
        NEED(1);                   \
        const int32_t a = tos;     \
        tos = (expr);              \
        NEXT(1);                   \
    }
#define COMPILED_BINARY(name, expr)               \
    op_##name : {                                 \
        NEED(2);                                  \
        const int32_t b = tos, a = stack[sp - 2]; \
        tos = (expr);                             \
        --sp;                                     \
        NEXT(1);                                  \
    }

// Direct-threaded dispatch over the records (computed goto). The top of the
// operand stack lives in `tos` (valid while sp >= 1); stack[0 .. sp-2] hold
// the values below it. stack[-1] is a spare slot, so pushing onto an empty
// stack and popping its last value need no special case.
intptr_t VM_RunCompiled(vm_t *vm, const int32_t *args) {
    if (!vm->compiledCode) {
        VM_Fault("not compiled");
    }
    vmRunScope_t scope(vm);
    int32_t ps = VM_LayCallFrame(vm, args);

    vmCompiledOp_t *const ops = vm->compiledCode->ops;
    const int32_t count = vm->compiledCode->count;
    uint8_t *const data = vm->dataBase;
    const uint32_t mask = static_cast<uint32_t>(vm->dataMask);
    int64_t budget = VM_BudgetFor(vm);

    int32_t storage[VM_OPERAND_STACK + 1];
    int32_t *const stack = storage + 1;
    storage[0] = 0;
    int32_t tos = 0;
    int sp = 0;
    const vmCompiledOp_t *pc = ops;

    static const void *const labels[K_KIND_COUNT + 1] = {
        &&op_UNDEF, &&op_IGNORE, &&op_BREAK, &&op_ENTER, &&op_LEAVE, &&op_CALL, &&op_PUSH,
        &&op_POP, &&op_CONST, &&op_LOCAL, &&op_JUMP,
        VM_BRANCH_OPS(LABEL_OF)
        &&op_LOAD1, &&op_LOAD2, &&op_LOAD4, &&op_STORE1, &&op_STORE2, &&op_STORE4, &&op_ARG,
        &&op_BLOCK_COPY,
        &&op_SEX8, &&op_SEX16, &&op_NEGI, &&op_ADD, &&op_SUB, &&op_DIVI, &&op_DIVU, &&op_MODI,
        &&op_MODU, &&op_MULI, &&op_MULU, &&op_BAND, &&op_BOR, &&op_BXOR, &&op_BCOM, &&op_LSH,
        &&op_RSHI, &&op_RSHU, &&op_NEGF, &&op_ADDF, &&op_SUBF, &&op_DIVF, &&op_MULF, &&op_CVIF,
        &&op_CVFI,
        &&op_LOCAL_LOAD4, &&op_CONST_LOAD4, &&op_CONST_ADD, &&op_LOCAL_LOCAL_LOAD4,
        VM_BRANCH_OPS(CONST_LABEL_OF)
        &&op_BAD_TARGET,
        &&op_UNKNOWN,
    };
    static_assert(sizeof labels / sizeof labels[0] == K_KIND_COUNT + 1);

    // The handlers' addresses exist only inside this function, so the first
    // run turns kinds into them. Kinds at or above K_KIND_COUNT all mean
    // "not an opcode".
    if (!vm->compiledCode->threaded) {
        for (int32_t i = 0; i <= count; ++i) {
            const int kind = ops[i].kind;
            ops[i].handler = labels[kind < K_KIND_COUNT ? kind : static_cast<int>(K_KIND_COUNT)];
        }
        vm->compiledCode->threaded = true;
    }

// Pushes a value computed before the stack changes (it may fault).

    DISPATCH();

op_UNDEF:
    VM_Fault(VM_FAULT_UNDEFINED, static_cast<int>(pc - ops));
op_UNKNOWN:
    if (pc - ops == count) {
        VM_Fault(VM_FAULT_END_OF_CODE);
    }
    VM_Fault(VM_FAULT_UNKNOWN_OPCODE,
             vm->codeBase[vm->instructionPointers[pc - ops]], static_cast<int>(pc - ops));
op_IGNORE:
    NEXT(1);
op_BREAK:
    vm->breakCount++;
    NEXT(1);
op_ENTER:
    ps = VM_EnterFrame(vm, ps, pc->a);
    NEXT(1);
op_LEAVE: {
    const int32_t back = VM_Leave(vm, ps, pc->a, count, budget);
    if (back < 0) {
        return sp > 0 ? tos : 0;
    }
    GOTO_INSTRUCTION(back);
}
op_CALL: {
    NEED(1);
    const int32_t target = tos;
    DROP(1);
    int32_t result;
    const int32_t callee =
        VM_StepCall(vm, ps, target, static_cast<int32_t>(pc - ops) + 1, count, budget, &result);
    if (callee < 0) {
        PUSH_VALUE(result);
        NEXT(1);
    }
    GOTO_INSTRUCTION(callee);
}
op_PUSH:
    ROOM(1);
    PUSH_VALUE(0);
    NEXT(1);
op_POP:
    NEED(1);
    DROP(1);
    NEXT(1);
op_CONST:
    ROOM(1);
    PUSH_VALUE(pc->a);
    NEXT(1);
op_LOCAL:
    ROOM(1);
    PUSH_VALUE(AddressPlus(ps, pc->a));
    NEXT(1);
op_JUMP: {
    NEED(1);
    const int32_t target = tos;
    DROP(1);
    GOTO_INSTRUCTION(VM_Transfer("jump", target, count, budget));
}
    VM_BRANCH_OPS(COMPILED_BRANCH)
op_BAD_TARGET: {
    // The comparison still decides: an untaken branch to nowhere is harmless.
    NEED(2);
    const int32_t b = tos, a = stack[sp - 2];
    DROP(2);
    bool taken = false;
    switch (pc->b) {
        VM_BRANCH_OPS(BAD_BRANCH_CASE)
    }
    if (taken) {
        VM_BadTarget("branch", pc->a);
    }
    NEXT(1);
}
op_LOAD1:
    NEED(1);
    tos = *DataAt(data, mask, tos, 1);
    NEXT(1);
op_LOAD2: {
    NEED(1);
    uint16_t v;
    memcpy(&v, DataAt(data, mask, tos, 2), 2);
    tos = v;
    NEXT(1);
}
op_LOAD4:
    NEED(1);
    tos = Load32(data, mask, tos);
    NEXT(1);
op_STORE1:
    NEED(2);
    *DataAt(data, mask, stack[sp - 2], 1) = static_cast<uint8_t>(tos);
    DROP(2);
    NEXT(1);
op_STORE2: {
    NEED(2);
    const uint16_t v = static_cast<uint16_t>(tos);
    memcpy(DataAt(data, mask, stack[sp - 2], 2), &v, 2);
    DROP(2);
    NEXT(1);
}
op_STORE4:
    NEED(2);
    Store32(data, mask, stack[sp - 2], tos);
    DROP(2);
    NEXT(1);
op_ARG:
    NEED(1);
    Store32(data, mask, AddressPlus(ps, pc->a), tos);
    DROP(1);
    NEXT(1);
op_BLOCK_COPY:
    NEED(2);
    VM_BlockCopy(data, mask, stack[sp - 2], tos, pc->a);
    DROP(2);
    NEXT(1);
    VM_UNARY_OPS(COMPILED_UNARY)
    VM_BINARY_OPS(COMPILED_BINARY)
op_LOCAL_LOAD4:
    ROOM(1);
    PUSH_VALUE(Load32(data, mask, AddressPlus(ps, pc->a)));
    NEXT(2);
op_LOCAL_LOCAL_LOAD4: {
    ROOM(2);
    const int32_t v = Load32(data, mask, AddressPlus(ps, pc->b));
    stack[sp - 1] = tos;
    stack[sp] = AddressPlus(ps, pc->a);
    tos = v;
    sp += 2;
    NEXT(3);
}
op_CONST_LOAD4:
    ROOM(1);
    PUSH_VALUE(Load32(data, mask, pc->a));
    NEXT(2);
op_CONST_ADD:
    NEED(1);
    ROOM(1);
    tos = AddressPlus(tos, pc->a);
    NEXT(2);
}
#undef LABEL_OF
#undef CONST_LABEL_OF
#undef COMPILED_BRANCH
#undef BAD_BRANCH_CASE
#undef COMPILED_UNARY
#undef COMPILED_BINARY
#undef DISPATCH
#undef NEXT
#undef GOTO_INSTRUCTION
#undef PUSH_VALUE
#undef DROP
#undef NEED
#undef ROOM
#undef SPEND

// [SECTION] Run support for the machine-code form
// The machine code shares the run scope, the entry frame, system calls, block
// copies and call counting with the two interpreters.

intptr_t VM_RunFramed(vm_t *vm, const int32_t *args, vmRunBody_t body, void *context) {
    vmRunScope_t scope(vm);
    const int32_t ps = VM_LayCallFrame(vm, args);
    return body(vm, ps, VM_BudgetFor(vm), context);
}

int32_t VM_SystemCall(vm_t *vm, int32_t ps, int32_t target) { return VM_CallTrap(vm, ps, target); }

void VM_CopyBlock(vm_t *vm, int32_t dest, int32_t source, int32_t count) {
    VM_BlockCopy(vm->dataBase, static_cast<uint32_t>(vm->dataMask), dest, source, count);
}

void VM_CountProfiledCall(vm_t *vm, int32_t target) { VM_CountCall(vm, target); }
