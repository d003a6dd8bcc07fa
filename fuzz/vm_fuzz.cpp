// Image loading and running. The first byte picks the form of the rest:
// bit 0 clear - a whole image (header checks, layout, preparation, a run);
// bit 0 set   - raw code under a header made to fit it, so the runs reach
//               deep into the interpreter.
// Each image runs twice from a fresh layout, interpreted and pre-decoded;
// both must give the same result or the same fault. Every run has an
// instruction budget, so endless loops end; faults are expected, anything
// else (a crash, a sanitizer report, the two forms disagreeing) is a finding.
#include "engine/vm_interp.h"
#include "fuzz/vm_fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int64_t FUZZ_BUDGET = 20000;
constexpr int64_t FUZZ_MAX_DATA = 1 << 20;  // keep each case's memory small

intptr_t FuzzTrap(intptr_t *args) {
    intptr_t sum = 0;
    for (int i = 0; i < VM_TRAP_SLOTS; ++i) sum += args[i];
    return sum;
}

// The outcome of one load and run: "=<result>" or the fault's text.
std::string RunImage(const uint8_t *bytes, size_t size, bool compile) {
    vmHeader_t header;
    if (const char *bad = VM_ReadHeader(bytes, static_cast<int64_t>(size), &header)) return bad;
    if (static_cast<int64_t>(header.dataLength) + header.literalLength + header.bssLength > FUZZ_MAX_DATA) {
        return "too large for the fuzzer";
    }
    vm_t vm{};
    strcpy(vm.name, "fuzz");
    vm.trapHandler = FuzzTrap;
    vm.instructionBudget = FUZZ_BUDGET;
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
    const std::string interpreted = RunImage(image.data(), image.size(), false);
    const std::string compiled = RunImage(image.data(), image.size(), true);
    if (interpreted != compiled) {
        fprintf(stderr, "interpreted: %s\ncompiled:    %s\n", interpreted.c_str(), compiled.c_str());
        abort();
    }
    VM_FuzzFreeAll();
    return 0;
}
