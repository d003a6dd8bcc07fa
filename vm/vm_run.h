// What the engine's run forms share: the run scope with its entry frame,
// system calls, block copies and call counting. Each raises vmFault_t (or
// lets a trap handler's own error pass).
#pragma once

#include "vm/vm.h"

// The body of a run: the program stack after the entry frame and the
// instruction budget of the call (INT64_MAX when unlimited).
typedef intptr_t (*vmRunBody_t)(vm_t *vm, int32_t programStack, int64_t budget, void *context);

// Lays the entry frame for args[0] (the command) and args[1..16], runs
// `body` and restores what the run changed in the record, on unwind too.
intptr_t VM_RunFramed(vm_t *vm, const int32_t *args, vmRunBody_t body, void *context);

// Raises vmFault_t with the formatted text (the texts are in vm_faults.h).
[[noreturn]] void VM_Fault(const char *fmt, ...) DZ_PRINTF(1, 2);

// System call `target` (negative: trap -1 - target) from program stack `ps`.
int32_t VM_SystemCall(vm_t *vm, int32_t ps, int32_t target);
// BLOCK_COPY of `count` bytes from `source` to `dest`, both module addresses.
void VM_CopyBlock(vm_t *vm, int32_t dest, int32_t source, int32_t count);
// Counts a call to instruction `target` for vmprofile.
void VM_CountProfiledCall(vm_t *vm, int32_t target);
