// The same programs run as native code, by the plain interpreter, in the
// pre-decoded form and as machine code, in one run: a checksum loop over 1 MB
// of module memory, and recursive calls (Fibonacci). Compare the Interpreted,
// PreDecoded and MachineCode times with Native.
#include "vm/vm_interp.h"
#include "vm/vm_x86.h"

// The test assembler writes the image; it is one file with no other needs.
#include "tests/support/vm_assembler.cpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// Assembles two small VM programs and times each in three execution forms beside a C++ twin. A
// benchModule_t lays out the program's data and prepares one form, which VM_RunModule then runs
// once per iteration. The expected result is computed natively before the timed loop and compared
// on each iteration, so a wrong answer ends the benchmark with an error. Pattern supplies the same
// words to the native vector and to the module's buffer, which must be filled before the first
// run.
constexpr int32_t CHECKSUM_BYTES = 1 << 20;

// sum = sum * 31 + word, over the 1 MB buffer in the bss.
const char *const checksumLoop = R"(
    ENTER 16
    LOCAL 8         ; sum = 0
    CONST 0
    STORE4
    LOCAL 12        ; p = buffer
    CONST $buffer
    STORE4
loop:
    LOCAL 8         ; sum = sum * 31 + *p
    LOCAL 8
    LOAD4
    CONST 31
    MULU
    LOCAL 12
    LOAD4
    LOAD4
    ADD
    STORE4
    LOCAL 12        ; p += 4
    LOCAL 12
    LOAD4
    CONST 4
    ADD
    STORE4
    LOCAL 12        ; while p < end
    LOAD4
    CONST $buffer+1048576
    LTU @loop
    LOCAL 8
    LOAD4
    LEAVE 16
.bss
buffer: .space 1048576
)";

// fib(24) is 46368 and takes 150049 calls, so call overhead dominates the time.
constexpr int32_t FIBONACCI_OF = 24;

// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2), for argument 0.
const char *const fibonacci = R"(
    ENTER 16
    LOCAL 28        ; argument 0
    LOAD4
    ARG 8
    CONST @fib
    CALL
    LEAVE 16
fib:
    ENTER 16
    LOCAL 24        ; n
    LOAD4
    CONST 2
    LTI @small
    LOCAL 24
    LOAD4
    CONST 1
    SUB
    ARG 8
    CONST @fib
    CALL
    LOCAL 24
    LOAD4
    CONST 2
    SUB
    ARG 8
    CONST @fib
    CALL
    ADD
    LEAVE 16
small:
    LOCAL 24
    LOAD4
    LEAVE 16
)";

std::vector<void *> blocks;
void *BenchAlloc(int32_t size) {
    void *p = calloc(1, static_cast<size_t>(size));
    blocks.push_back(p);
    return p;
}

// Neither program calls anything but @fib, so this only fills the handler slot.
intptr_t NoTraps(intptr_t *) { return 0; }

// The product wraps modulo 2^32: Pattern(2) is 5308871522 - 4294967296 = 1013904226.
uint32_t Pattern(uint32_t i) { return i * 2654435761u; }

enum benchForm_t { INTERPRETED, PRE_DECODED, MACHINE_CODE };

struct benchModule_t {
    vm_t vm{};
    benchModule_t(const char *program, benchForm_t form) {
        const std::string image = VM_Assemble(program);
        const auto *bytes = reinterpret_cast<const uint8_t *>(image.data());
        vmHeader_t header;
        VM_ReadHeader(bytes, static_cast<int64_t>(image.size()), &header);
        vm.trapHandler = NoTraps;
        VM_LayoutData(&vm, &header, bytes, 0, BenchAlloc);
        // Image, header and data layout are the same for every form; only this last step differs.
        switch (form) {
            case INTERPRETED: VM_PrepareInterpreter(&vm, &header, bytes, BenchAlloc); break;
            case PRE_DECODED: VM_Compile(&vm, &header, bytes, BenchAlloc); break;
            case MACHINE_CODE: VM_CompileX86(&vm, &header, bytes, BenchAlloc); break;
        }
    }
    // Runs for every form, so VM_FreeX86 also gets modules that never went through VM_CompileX86.
    ~benchModule_t() { VM_FreeX86(&vm); }
    // The checksum's buffer, at address 0 of the bss.
    void FillBuffer() {
        // Writes 262144 words, which must match the 1048576 bytes spelled out in the program text.
        // The program only reads them, so one fill serves all iterations.
        for (uint32_t i = 0; i < CHECKSUM_BYTES / 4; ++i) {
            const uint32_t word = Pattern(i);
            memcpy(vm.dataBase + 4 * i, &word, 4);
        }
    }
};

// Unsigned arithmetic wraps like the module's 32-bit MULU and ADD. Words 5 and 7 give 0 * 31 + 5 =
// 5, then 5 * 31 + 7 = 162.
uint32_t NativeChecksum(const uint32_t *words, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum = sum * 31 + words[i];
    }
    return sum;
}

void Native(benchmark::State &state) {
    std::vector<uint32_t> words(CHECKSUM_BYTES / 4);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = Pattern(i);
    for (auto _ : state) {
        // Makes the compiler assume the words may have changed; without it the checksum could be
        // computed once and moved out of the loop.
        benchmark::DoNotOptimize(words.data());
        benchmark::DoNotOptimize(NativeChecksum(words.data(), words.size()));
    }
    state.SetBytesProcessed(state.iterations() * CHECKSUM_BYTES);
}

void RunModule(benchmark::State &state, benchForm_t form) {
    benchModule_t module(checksumLoop, form);
    if (form == MACHINE_CODE && !module.vm.machineCode) {
        state.SkipWithError("no executable memory");
        return;
    }
    module.FillBuffer();
    int32_t args[VM_TRAP_SLOTS] = {};
    std::vector<uint32_t> words(CHECKSUM_BYTES / 4);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = Pattern(i);
    const uint32_t expected = NativeChecksum(words.data(), words.size());
    for (auto _ : state) {
        // The cast compares bit patterns: a sum of 2^31 or more would be negative as a signed
        // 32-bit result.
        const auto sum = static_cast<uint32_t>(VM_RunModule(&module.vm, args));
        if (sum != expected) {
            state.SkipWithError("module checksum differs from the native one");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * CHECKSUM_BYTES);
}

void Interpreted(benchmark::State &state) { RunModule(state, INTERPRETED); }
void PreDecoded(benchmark::State &state) { RunModule(state, PRE_DECODED); }
void MachineCode(benchmark::State &state) { RunModule(state, MACHINE_CODE); }

// Without noinline the compiler could unfold levels of the recursion into their callers, and fewer
// real calls would be timed.
[[gnu::noinline]] int32_t NativeFibonacci(int32_t n) {
    return n < 2 ? n : NativeFibonacci(n - 1) + NativeFibonacci(n - 2);
}

void CallsNative(benchmark::State &state) {
    int32_t n = FIBONACCI_OF;
    for (auto _ : state) {
        // Hides the value of n, so the result for 24 cannot be folded into a constant.
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(NativeFibonacci(n));
    }
}

void RunCalls(benchmark::State &state, benchForm_t form) {
    benchModule_t module(fibonacci, form);
    if (form == MACHINE_CODE && !module.vm.machineCode) {
        state.SkipWithError("no executable memory");
        return;
    }
    // ARG 8 in a caller is LOCAL 24 in a callee that did ENTER 16 (8 + 16). The entry code reads
    // LOCAL 28, one 4-byte slot further, so n goes in args[1].
    int32_t args[VM_TRAP_SLOTS] = {0, FIBONACCI_OF};
    const int32_t expected = NativeFibonacci(FIBONACCI_OF);
    for (auto _ : state) {
        if (VM_RunModule(&module.vm, args) != expected) {
            state.SkipWithError("module result differs from the native one");
            break;
        }
    }
}

void CallsInterpreted(benchmark::State &state) { RunCalls(state, INTERPRETED); }
void CallsPreDecoded(benchmark::State &state) { RunCalls(state, PRE_DECODED); }
void CallsMachineCode(benchmark::State &state) { RunCalls(state, MACHINE_CODE); }

}  // namespace

BENCHMARK(Native)->Unit(benchmark::kMicrosecond);
BENCHMARK(Interpreted)->Unit(benchmark::kMicrosecond);
BENCHMARK(PreDecoded)->Unit(benchmark::kMicrosecond);
BENCHMARK(MachineCode)->Unit(benchmark::kMicrosecond);
// An iteration here is one whole fib(24), not a pass over the buffer, so these four times compare
// only with each other.
BENCHMARK(CallsNative)->Unit(benchmark::kMicrosecond);
BENCHMARK(CallsInterpreted)->Unit(benchmark::kMicrosecond);
BENCHMARK(CallsPreDecoded)->Unit(benchmark::kMicrosecond);
BENCHMARK(CallsMachineCode)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
