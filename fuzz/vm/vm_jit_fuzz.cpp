// Machine code against the interpreter. The first byte picks what the rest is:
//   bits 0-1 = 0  a whole image;
//   bits 0-1 = 1  raw code under a header made to fit it;
//   otherwise     choices for a program generator that writes well-formed
//                 code (expressions, stores, branches, calls, system calls,
//                 returns, block copies, now and then any byte at all).
// Each image is laid out afresh twice and run interpreted and as machine
// code; the result or fault text, the whole data block and the record's
// counters must agree. The traps add their arguments, write module memory,
// call back into the module, or fail, so those paths are compared too.
#include "vm/vm_interp.h"
#include "vm/vm_x86.h"
#include "fuzz/vm/vm_fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int64_t FUZZ_BUDGET = 20000;
constexpr int64_t FUZZ_MAX_DATA = 1 << 20;
constexpr int FUZZ_MAX_INSTRUCTIONS = 400;
constexpr int FUZZ_MAX_NESTING = 2;

struct trapFailure_t {};

vm_t *runningVm;  // the module of the run in progress
int nesting;

intptr_t FuzzTrap(intptr_t *args) {
    vm_t *vm = runningVm;
    switch (args[0] & 3) {
        case 0: {
            intptr_t sum = 0;
            for (int i = 0; i < VM_TRAP_SLOTS; ++i) sum += args[i];
            return sum;
        }
        case 1: {  // writes argument 1 at the address in argument 2, when it fits
            const uint32_t offset = static_cast<uint32_t>(args[2]) & static_cast<uint32_t>(vm->dataMask);
            if (offset <= static_cast<uint32_t>(vm->dataMask) - 3) {
                const int32_t value = static_cast<int32_t>(args[1]);
                memcpy(vm->dataBase + offset, &value, 4);
            }
            return offset;
        }
        case 2: {  // calls back into the module with argument 1 as the command
            if (nesting >= FUZZ_MAX_NESTING) return -1;
            int32_t words[VM_TRAP_SLOTS] = {static_cast<int32_t>(args[1]), 7, 8};
            ++nesting;
            struct unnest_t {
                ~unnest_t() { --nesting; }
            } unnest;
            return VM_RunModule(vm, words) + 1;
        }
        default:
            throw trapFailure_t{};
    }
}

// The input as a stream of choices; zeros once it runs out.
struct choices_t {
    const uint8_t *p;
    size_t n;
    bool Empty() const { return n == 0; }
    uint8_t Byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    int32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }
};

// Writes well-formed code from choices. Targets are taken modulo the final
// instruction count plus one, so a few point past the table; most call
// targets are ENTER instructions.
class generator_t {
public:
    explicit generator_t(choices_t c) : in(c) {}

    std::vector<uint8_t> Code() {
        Emit(OP_ENTER, 64);
        while (!in.Empty() && static_cast<int>(ops.size()) < FUZZ_MAX_INSTRUCTIONS) Statement();
        Emit(OP_LOCAL, 8);
        Emit(OP_LOAD4);
        Emit(OP_LEAVE, 64);
        const auto count = static_cast<uint32_t>(ops.size());
        std::vector<int32_t> functions;
        for (size_t i = 0; i < ops.size(); ++i) {
            if (ops[i] == OP_ENTER) functions.push_back(static_cast<int32_t>(i));
        }
        std::vector<uint8_t> code;
        for (size_t i = 0; i < ops.size(); ++i) {
            int32_t operand = operands[i];
            const auto choice = static_cast<uint32_t>(operand);
            if (isTarget[i] == CALL_TARGET && choice % 4 != 0) {
                operand = functions[(choice / 4) % functions.size()];
            } else if (isTarget[i]) {
                operand = static_cast<int32_t>(choice % (count + 1));
            }
            code.push_back(ops[i]);
            const int bytes = VM_OperandBytes(ops[i]);
            for (int k = 0; k < bytes; ++k) {
                code.push_back(static_cast<uint8_t>(static_cast<uint32_t>(operand) >> (8 * k)));
            }
        }
        return code;
    }

private:
    choices_t in;
    std::vector<uint8_t> ops;
    std::vector<int32_t> operands;
    enum target_t : uint8_t { NO_TARGET, TARGET, CALL_TARGET };
    std::vector<target_t> isTarget;

    void Emit(uint8_t op, int32_t operand = 0, target_t target = NO_TARGET) {
        ops.push_back(op);
        operands.push_back(op == OP_ARG ? (operand & 0xFF) : operand);
        isTarget.push_back(target);
    }
    int32_t DataAddress() { return (in.Byte() * 5) % 360; }  // data, bss and a little past
    int32_t LocalOffset() { return 4 * (in.Byte() % 26) - 8; }
    // Frame sizes, now and then negative: ENTER may raise the stack and LEAVE
    // lower it, towards the top of the block and past it.
    int32_t FrameSize() { return 4 * (in.Byte() % 24) - 16; }

    void Expression(int depth) {
        const uint8_t c = in.Byte();
        switch (depth >= 4 ? c % 4 : c % 8) {
            case 0: Emit(OP_CONST, static_cast<int8_t>(in.Byte())); break;
            case 1: Emit(OP_CONST, in.Word()); break;
            case 2:
                Emit(OP_LOCAL, LocalOffset());
                Emit(OP_LOAD4);
                break;
            case 3:
                Emit(OP_CONST, DataAddress());
                Emit(static_cast<uint8_t>(OP_LOAD1 + in.Byte() % 3));
                break;
            case 4: case 5: {
                Expression(depth + 1);
                Expression(depth + 1);
                static const uint8_t binary[] = {OP_ADD, OP_SUB, OP_DIVI, OP_DIVU, OP_MODI,
                                                 OP_MODU, OP_MULI, OP_MULU, OP_BAND, OP_BOR,
                                                 OP_BXOR, OP_LSH, OP_RSHI, OP_RSHU, OP_ADDF,
                                                 OP_SUBF, OP_DIVF, OP_MULF};
                Emit(binary[in.Byte() % sizeof binary]);
                break;
            }
            case 6: {
                Expression(depth + 1);
                static const uint8_t unary[] = {OP_SEX8, OP_SEX16, OP_NEGI, OP_BCOM,
                                                OP_NEGF, OP_CVIF, OP_CVFI, OP_LOAD4};
                Emit(unary[in.Byte() % sizeof unary]);
                break;
            }
            default:
                Emit(OP_LOCAL, LocalOffset());
                break;
        }
    }

    void Statement() {
        switch (in.Byte() % 13) {
            case 0:
                Emit(OP_LOCAL, LocalOffset());
                Expression(0);
                Emit(OP_STORE4);
                break;
            case 1:
                Emit(OP_CONST, DataAddress());
                Expression(0);
                Emit(static_cast<uint8_t>(OP_STORE1 + in.Byte() % 3));
                break;
            case 2: case 3:
                Expression(0);
                Expression(0);
                Emit(static_cast<uint8_t>(OP_EQ + in.Byte() % 16), in.Word(), TARGET);
                break;
            case 4:  // a system call with two arguments
                Expression(0);
                Emit(OP_ARG, 8);
                Expression(0);
                Emit(OP_ARG, 12);
                Emit(OP_CONST, -1 - in.Byte() % 6);
                Emit(OP_CALL);
                Emit(OP_POP);
                break;
            case 5:
                Emit(OP_CONST, in.Word(), CALL_TARGET);
                Emit(OP_CALL);
                Emit(OP_POP);
                break;
            case 6:
                Emit(OP_ENTER, FrameSize());
                break;
            case 7:
                Expression(0);
                Emit(OP_LEAVE, FrameSize());
                break;
            case 8: {  // any byte as an opcode, with any operand
                const uint8_t op = in.Byte();
                Emit(op, in.Word());
                break;
            }
            case 9:
                Emit(OP_CONST, in.Word(), TARGET);
                Emit(OP_JUMP);
                break;
            case 10:
                Emit(OP_CONST, DataAddress());
                Emit(OP_CONST, DataAddress());
                Emit(OP_BLOCK_COPY, in.Byte() % 80);
                break;
            case 11:
                Expression(0);
                Emit(OP_POP);
                break;
            default: {
                static const uint8_t plain[] = {OP_BREAK, OP_IGNORE, OP_PUSH, OP_POP};
                Emit(plain[in.Byte() % sizeof plain]);
                break;
            }
        }
    }
};

// What one load and run left behind.
struct outcome_t {
    std::string result;  // "=<value>", the fault text, or another failure
    std::string memory;  // the data block afterwards
    int32_t callDepth = 0, breakCount = 0, programStack = 0;
    bool operator==(const outcome_t &) const = default;
};

outcome_t RunImage(const std::vector<uint8_t> &image, bool machineCode) {
    outcome_t out;
    vmHeader_t header;
    const uint8_t *bytes = image.data();
    if (const char *bad = VM_ReadHeader(bytes, static_cast<int64_t>(image.size()), &header)) {
        out.result = bad;
        return out;
    }
    if (static_cast<int64_t>(header.dataLength) + header.literalLength + header.bssLength >
        FUZZ_MAX_DATA) {
        out.result = "too large for the fuzzer";
        return out;
    }
    vm_t vm{};
    strcpy(vm.name, "fuzz");
    vm.trapHandler = FuzzTrap;
    vm.instructionBudget = FUZZ_BUDGET;
    runningVm = &vm;
    try {
        VM_LayoutData(&vm, &header, bytes, 4096, VM_FuzzAlloc);
        if (machineCode) {
            VM_CompileX86(&vm, &header, bytes, VM_FuzzAlloc);
            if (!vm.machineCode) abort();  // this machine gives executable memory
        } else {
            VM_PrepareInterpreter(&vm, &header, bytes, VM_FuzzAlloc);
        }
        int32_t args[VM_TRAP_SLOTS] = {3, 1, 2, 3};
        out.result = "=" + std::to_string(VM_RunModule(&vm, args));
    } catch (const vmFault_t &fault) {
        out.result = fault.text;
    } catch (const trapFailure_t &) {
        out.result = "trap failed";
    }
    if (vm.dataBase) {
        out.memory.assign(reinterpret_cast<const char *>(vm.dataBase),
                          static_cast<size_t>(vm.dataMask) + 1);
    }
    out.callDepth = vm.callDepth;
    out.breakCount = vm.breakCount;
    out.programStack = vm.programStack;
    VM_FreeX86(&vm);
    runningVm = nullptr;
    return out;
}

// Lists the instructions of an image (VM_JIT_FUZZ_LIST set), to read a finding.
void ListCode(const std::vector<uint8_t> &image) {
    vmHeader_t header;
    if (VM_ReadHeader(image.data(), static_cast<int64_t>(image.size()), &header)) return;
    const uint8_t *code = image.data() + header.codeOffset;
    int32_t offset = 0;
    for (int32_t i = 0; i < header.instructionCount && offset < header.codeLength; ++i) {
        const uint8_t op = code[offset];
        const int bytes = VM_OperandBytes(op);
        int32_t operand = 0;
        if (bytes == 1) operand = code[offset + 1];
        if (bytes == 4) memcpy(&operand, code + offset + 1, 4);
        const char *name = VM_OpcodeName(op);
        fprintf(stderr, "%4d  %s %d\n", i, name ? name : "?", operand);
        offset += 1 + bytes;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] & 3;
    std::vector<uint8_t> image;
    if (mode == 0) {
        image.assign(data + 1, data + size);
    } else if (mode == 1) {
        image = VM_FuzzImageFromCode(data + 1, size - 1);
    } else {
        const std::vector<uint8_t> code = generator_t(choices_t{data + 1, size - 1}).Code();
        image = VM_FuzzImageFromCode(code.data(), code.size());
    }
    if (getenv("VM_JIT_FUZZ_LIST")) ListCode(image);
    const outcome_t interpreted = RunImage(image, false);
    const outcome_t compiled = RunImage(image, true);
    if (!(interpreted == compiled)) {
        size_t at = 0;
        while (at < interpreted.memory.size() && at < compiled.memory.size() &&
               interpreted.memory[at] == compiled.memory[at]) {
            ++at;
        }
        fprintf(stderr,
                "interpreted: %s (depth %d, breaks %d, stack %d)\n"
                "machine code: %s (depth %d, breaks %d, stack %d)\nmemory differs from %zu\n",
                interpreted.result.c_str(), interpreted.callDepth, interpreted.breakCount,
                interpreted.programStack, compiled.result.c_str(), compiled.callDepth,
                compiled.breakCount, compiled.programStack, at);
        abort();
    }
    VM_FuzzFreeAll();
    return 0;
}
