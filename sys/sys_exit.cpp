// The two ways the process ends: the fatal error and the normal exit.
#include "sys/sys.h"

#include "core/hunk.h"
#include "core/zone.h"
#include "sys/sys_console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

sysLayerHooks_t sysLayerHooks;

[[noreturn]] void Sys_ShowFatalError(const char *fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);

    // The console gets the text like any other line; the error box of a
    // windowed system is the text on standard error, and the user's closing
    // of that window is the end of the process with a failure code.
    Sys_ConsoleWindowAppend(text);
    Sys_ConsoleWindowAppend("\n");
    Sys_SetConsoleErrorText(text);
    Sys_ShowConsole(1, true);
    if (sysLayerHooks.inputTeardown) {
        sysLayerHooks.inputTeardown();
    }
    char shown[4096];
    Sys_ConsoleConvertOutput(text, shown, sizeof(shown));
    fprintf(stderr, "%s\n", shown);
    fflush(stderr);
    Sys_DestroyConsoleWindow();
    exit(1);
}

[[noreturn]] void Sys_ExitProcess() {
    if (sysLayerHooks.inputTeardown) {
        sysLayerHooks.inputTeardown();
    }
    Sys_DestroyConsoleWindow();
    Z_ReleaseAll();
    Hunk_Release();
    fflush(stdout);
    exit(0);
}
