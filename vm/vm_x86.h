// Load mode 2: bytecode translated to x86-64 machine code.
#pragma once

#include "vm/vm_interp.h"

// Modules with more instructions stay pre-decoded.
constexpr int32_t VM_MAX_MACHINE_INSTRUCTIONS = 1 << 22;

// Prepares the module as VM_PrepareInterpreter does, then translates its code
// into machine code. Where the system refuses executable memory (or the
// module is over the cap) it prints one warning and builds the pre-decoded
// form instead (VM_Compile).
void VM_CompileX86(vm_t *vm, const vmHeader_t *header, const uint8_t *file, vmAllocator_t alloc);

// Runs the machine code as VM_RunInterpreted runs the bytecode: the same
// results, memory effects and faults (vmFault_t with the same texts).
intptr_t VM_RunX86(vm_t *vm, const int32_t *args);

// Runs a prepared module in whichever form it holds.
intptr_t VM_RunModule(vm_t *vm, const int32_t *args);

// Unmaps the module's machine code (later, when a run of it is still on the
// stack) and clears vm->machineCode. Nothing without machine code.
void VM_FreeX86(vm_t *vm);

// The form that runs the module: "x86-64 code", "pre-decoded" or "interpreted".
const char *VM_FormName(const vm_t *vm);

// Tests: refuse executable memory as a hardened kernel does.
void VM_RefuseExecutableMemory(bool refuse);
