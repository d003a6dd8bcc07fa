// A native module for the host's tests: echoes its arguments, multiplies
// floats passed as bit patterns and forwards system calls (the host's trap
// handler decides what they do, a drop error included).
#include "modules/module_abi.h"
#include "modules/test_module.h"

namespace {
dzSyscall_t hostSyscall;
int entryCount;
}  // namespace

extern "C" __attribute__((visibility("default"))) void dllEntry(dzSyscall_t syscall) {
    hostSyscall = syscall;
    if (syscall) {
        ++entryCount;
    }
}

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(
    int command, intptr_t arg0, intptr_t arg1, intptr_t arg2, intptr_t arg3, intptr_t arg4,
    intptr_t arg5, intptr_t arg6, intptr_t arg7, intptr_t arg8, intptr_t arg9, intptr_t arg10,
    intptr_t arg11, intptr_t arg12, intptr_t arg13, intptr_t arg14, intptr_t arg15) {
    const intptr_t args[DZ_MODULE_ARGS] = {arg0, arg1, arg2,  arg3,  arg4,  arg5,  arg6,  arg7,
                                           arg8, arg9, arg10, arg11, arg12, arg13, arg14, arg15};
    if (command >= TM_ECHO_ARG0 && command < TM_ECHO_ARG0 + DZ_MODULE_ARGS) {
        return args[command - TM_ECHO_ARG0];
    }
    switch (command) {
        case TM_SYSCALL:
            return hostSyscall(arg0, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10,
                               arg11, arg12, arg13, arg14, arg15, static_cast<intptr_t>(0));
        case TM_MULTIPLY_FLOATS:
            return DZ_FloatToArg(DZ_ArgToFloat(arg0) * DZ_ArgToFloat(arg1));
        case TM_ENTRY_COUNT:
            return entryCount;
        default:
            return -1;
    }
}
