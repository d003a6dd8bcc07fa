/*
 * The native game-module interface on a 64-bit host.
 *
 * A native module is a shared object "<name>x86_64.so" that the host opens by
 * absolute path and that exports two C functions:
 *
 *   void     dllEntry(dzSyscall_t syscall);
 *   intptr_t vmMain(int command, intptr_t arg0, ..., intptr_t arg15);
 *
 * dllEntry runs once after the library is opened and hands the module the
 * host's system-call function. vmMain is called for every export the host
 * drives: the command number and always 16 argument slots (slots past those
 * the command uses carry no meaning).
 *
 * System calls: syscall(number, arg0, ...) with every argument passed as an
 * intptr_t (cast ints, addresses and float bits to intptr_t before the call).
 * The host reads the number and 16 argument slots.
 *
 * Argument rules, the same as for bytecode modules:
 *   - integers are 32-bit values widened to intptr_t;
 *   - a float travels as its 32-bit pattern in the low 32 bits
 *     (DZ_FloatToArg / DZ_ArgToFloat);
 *   - a module address is a host address for a native module (for a bytecode
 *     module it is a 32-bit offset into its data block); the host checks the
 *     length it touches before reading or writing;
 *   - handles the host gives out (models, shaders, parser objects, memory
 *     blocks) are 32-bit values from host-side tables, never host addresses.
 *
 * A system call may not return: when the host raises a drop error inside it,
 * the error unwinds through the module's frames back to the host. Build
 * modules with unwind tables (the x86-64 default) and do not rely on code
 * after a system call running in that case.
 *
 * The header is plain C so that a module may be written in C or C++.
 */
#ifndef DOZIVE_MODULE_ABI_H
#define DOZIVE_MODULE_ABI_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Arguments of one export call and of one system call after its number. */
#define DZ_MODULE_ARGS 16

typedef intptr_t (*dzSyscall_t)(intptr_t number, ...);
typedef intptr_t (*dzModuleMain_t)(int command, intptr_t arg0, intptr_t arg1, intptr_t arg2,
                                   intptr_t arg3, intptr_t arg4, intptr_t arg5, intptr_t arg6,
                                   intptr_t arg7, intptr_t arg8, intptr_t arg9, intptr_t arg10,
                                   intptr_t arg11, intptr_t arg12, intptr_t arg13,
                                   intptr_t arg14, intptr_t arg15);
typedef void (*dzDllEntry_t)(dzSyscall_t syscall);

/* A float as an argument or result: its bit pattern in the low 32 bits. */
static inline intptr_t DZ_FloatToArg(float value) {
    int32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return (intptr_t)bits;
}

/* The float whose bit pattern is the low 32 bits of an argument. */
static inline float DZ_ArgToFloat(intptr_t arg) {
    int32_t bits = (int32_t)arg;
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

#ifdef __cplusplus
}
#endif

#endif
