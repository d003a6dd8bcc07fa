// The test game type: asks the server game for a client name through the
// game-type system calls at its start and reports with "TGT key=value" lines.
//
// Switch (cvar): tgt_namesize N, the buffer size it passes (default 16).
#include "modules/game_shared.h"
#include "modules/module_abi.h"
#include "modules/test/test_game_exports.h"

#include <cstdio>
#include <cstring>

namespace {

dzSyscall_t sys;

void Report(const char *line) {
    char text[1024];
    snprintf(text, sizeof text, "TGT %s\n", line);
    TestSyscall(sys, G_PRINT, text);
}

void Init(int time) {
    char line[256];
    snprintf(line, sizeof line, "export=0 time=%d", time);
    Report(line);
    int size = int(TestSyscall(sys, G_CVAR_INTEGER_VALUE, "tgt_namesize"));
    if (size <= 0 || size > 64) {
        size = 16;
    }
    char name[80];
    memset(name, '#', sizeof name);
    TestSyscall(sys, GTT_GET_CLIENT_NAME, 3, name, size);
    name[sizeof name - 1] = '\0';
    snprintf(line, sizeof line, "name=%s length=%zu", name, strlen(name));
    Report(line);
}

}  // namespace

DZ_TEST_MODULE_ENTRY()

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(
    int command, intptr_t arg0, intptr_t arg1, intptr_t arg2, intptr_t arg3, intptr_t arg4, intptr_t arg5,
    intptr_t arg6, intptr_t arg7, intptr_t arg8, intptr_t arg9, intptr_t arg10, intptr_t arg11,
    intptr_t arg12, intptr_t arg13, intptr_t arg14, intptr_t arg15) {
    char line[256];
    switch (command) {
        case GT_INIT:
            Init(int(arg0));
            return 0;
        case GT_RUN_FRAME:
        case GT_EVENT:
            snprintf(line, sizeof line, "export=%d arg=%ld", command, long(arg0));
            Report(line);
            return 0;
        case GT_COMMAND:
            return arg0 + arg1 + arg2 + arg3 + arg4 + arg5 + arg6;  // the seven arguments summed
        case TGM_SYSCALL:
            return sys(arg0, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10, arg11, arg12, arg13,
                       arg14, arg15, intptr_t(0));
        default:
            return -1;
    }
}
