/* A native module for the library loading tests: dllEntry keeps the system
   call function; vmMain(command, a, b) returns syscall(command, a + b). */
#include <stdint.h>

typedef intptr_t (*syscall_t)(intptr_t number, ...);

static syscall_t hostSyscall;

__attribute__((visibility("default"))) void dllEntry(syscall_t syscall) {
    hostSyscall = syscall;
}

#ifndef TEST_MODULE_NO_VMMAIN
__attribute__((visibility("default"))) intptr_t vmMain(int command, intptr_t a, intptr_t b,
                                                       intptr_t c, intptr_t d, intptr_t e,
                                                       intptr_t f, intptr_t g, intptr_t h,
                                                       intptr_t i, intptr_t j, intptr_t k,
                                                       intptr_t l, intptr_t m, intptr_t n,
                                                       intptr_t o, intptr_t p) {
    (void)c; (void)d; (void)e; (void)f; (void)g; (void)h; (void)i; (void)j;
    (void)k; (void)l; (void)m; (void)n; (void)o; (void)p;
    return hostSyscall(command, a + b);
}
#endif
