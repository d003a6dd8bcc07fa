/* Exports the test server game and test game type add for the suite, beyond
 * the module interface's own. */
#ifndef DOZIVE_TEST_GAME_EXPORTS_H
#define DOZIVE_TEST_GAME_EXPORTS_H

/* syscall(arg0, arg1, ..., arg15): the suite's way into the dispatchers. */
#define TGM_SYSCALL 100
/* The address of entity record arg0 in the module's table. */
#define TGM_ENTITY 101
/* The test client game's way in: syscall(arg0, arg1, ..., arg15). */
#define CGT_SYSCALL 100

#ifdef __cplusplus
#include "modules/module_abi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

/* "<prefix> <text>\n" into line, cut to its size: the test modules' report lines. */
inline void TestFormatReport(char *line, size_t size, const char *prefix, const char *format, va_list ap) {
    const int n = snprintf(line, size, "%s ", prefix);
    vsnprintf(line + n, size - size_t(n), format, ap);
    strncat(line, "\n", size - strlen(line) - 1);
}

/* A system call with every one of the 16 argument slots passed, as the host reads them. */
template <typename... Args>
inline intptr_t TestSyscall(dzSyscall_t sys, intptr_t number, Args... args) {
    static_assert(sizeof...(Args) <= DZ_MODULE_ARGS, "at most 16 arguments");
    const intptr_t v[DZ_MODULE_ARGS] = {(intptr_t)(args)...};
    return sys(number, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
               v[13], v[14], v[15]);
}

/* What every test module starts with, inside its unnamed namespace: the
 * host's system-call entry `sys` (set by dllEntry), `Call(number, args...)`
 * and `Report(format, ...)`, which prints "<prefix> <text>\n" through the
 * module's print trap. */
#define DZ_TEST_MODULE_BASICS(prefix, printTrap)                                        \
    dzSyscall_t sys;                                                                    \
    template <typename... Args>                                                         \
    intptr_t Call(int number, Args... args) {                                           \
        return TestSyscall(sys, number, args...);                                       \
    }                                                                                   \
    __attribute__((format(printf, 1, 2))) void Report(const char *format, ...) {        \
        char line[1100];                                                                \
        va_list ap;                                                                     \
        va_start(ap, format);                                                           \
        TestFormatReport(line, sizeof line, prefix, format, ap);                        \
        va_end(ap);                                                                     \
        Call(printTrap, line);                                                          \
    }

/* The module's entry point that takes the host's system-call function. */
#define DZ_TEST_MODULE_ENTRY()                                                          \
    extern "C" __attribute__((visibility("default"))) void dllEntry(dzSyscall_t syscall) { \
        sys = syscall;                                                                  \
    }
#endif

#endif
