// Image loading and running. The first byte picks the form of the rest:
// bit 0 clear - a whole image (header checks, layout, preparation, a run);
// bit 0 set   - raw code under a header made to fit it, so the runs reach
//               deep into the interpreter.
// Each image runs twice from a fresh layout, interpreted and pre-decoded;
// both must give the same result or the same fault, make the same system
// calls with the same arguments, and leave the same data block. Every run has an
// instruction budget, so endless loops end; faults are expected, anything
// else (a crash, a sanitizer report, the two forms disagreeing) is a finding.
#include "vm/vm_interp.h"
#include "fuzz/vm/vm_fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int64_t FUZZ_BUDGET = 20000;
constexpr int64_t FUZZ_MAX_DATA = 1 << 20;  // keep each case's memory small

// The system calls of the current run, every argument slot of each.
std::vector<intptr_t> trapCalls;

intptr_t FuzzTrap(intptr_t *args) {
    intptr_t sum = 0;
    for (int i = 0; i < VM_TRAP_SLOTS; ++i) {
        sum += args[i];
        trapCalls.push_back(args[i]);
    }
    return sum;
}

// The outcome of one load and run: "=<result>" or the fault's text, the
// system calls made and the data block as the run left it.
struct runOutcome_t {
    std::string result;
    std::vector<intptr_t> traps;
    std::vector<uint8_t> data;
    bool operator==(const runOutcome_t &) const = default;
};

std::string RunImageInto(const uint8_t *bytes, size_t size, bool compile, std::vector<uint8_t> *data);

runOutcome_t RunImage(const uint8_t *bytes, size_t size, bool compile) {
    trapCalls.clear();
    runOutcome_t outcome;
    outcome.result = RunImageInto(bytes, size, compile, &outcome.data);
    outcome.traps.swap(trapCalls);
    return outcome;
}

std::string RunImageInto(const uint8_t *bytes, size_t size, bool compile, std::vector<uint8_t> *data) {
    vmHeader_t header;
    if (const char *bad = VM_ReadHeader(bytes, static_cast<int64_t>(size), &header)) return bad;
    if (static_cast<int64_t>(header.dataLength) + header.literalLength + header.bssLength > FUZZ_MAX_DATA) {
        return "too large for the fuzzer";
    }
    vm_t vm{};
    strcpy(vm.name, "fuzz");
    vm.trapHandler = FuzzTrap;
    vm.instructionBudget = FUZZ_BUDGET;
    // Whatever way the run ends, the data block it leaves is compared.
    struct keepData_t {
        const vm_t &vm;
        std::vector<uint8_t> *data;
        ~keepData_t() {
            if (vm.dataBase) data->assign(vm.dataBase, vm.dataBase + static_cast<size_t>(vm.dataMask) + 1);
        }
    } keep{vm, data};
    try {
        VM_LayoutData(&vm, &header, bytes, 4096, VM_FuzzAlloc);
        if (compile) {
            VM_Compile(&vm, &header, bytes, VM_FuzzAlloc);
        } else {
            VM_PrepareInterpreter(&vm, &header, bytes, VM_FuzzAlloc);
        }
        int32_t args[VM_TRAP_SLOTS] = {3, 1, 2, 3};
        const intptr_t result = compile ? VM_RunCompiled(&vm, args) : VM_RunInterpreted(&vm, args);
        return "=" + std::to_string(result);
    } catch (const vmFault_t &fault) {
        return fault.text;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> image = (mode & 1) ? VM_FuzzImageFromCode(data + 1, size - 1)
                                            : std::vector<uint8_t>(data + 1, data + size);
    const runOutcome_t interpreted = RunImage(image.data(), image.size(), false);
    const runOutcome_t compiled = RunImage(image.data(), image.size(), true);
    if (!(interpreted == compiled)) {
        fprintf(stderr, "interpreted: %s, %zu trap words, %zu data bytes\ncompiled:    %s, %zu trap words, %zu data bytes\n",
                interpreted.result.c_str(), interpreted.traps.size(), interpreted.data.size(), compiled.result.c_str(),
                compiled.traps.size(), compiled.data.size());
        if (interpreted.traps != compiled.traps) fprintf(stderr, "the system calls differ\n");
        if (interpreted.data != compiled.data) fprintf(stderr, "the data blocks differ\n");
        abort();
    }
    VM_FuzzFreeAll();
    return 0;
}
