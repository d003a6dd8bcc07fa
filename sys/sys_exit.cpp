// The two ways the process ends: the fatal error and the normal exit.
#include "sys/sys.h"

#include "core/hunk.h"
#include "core/zone.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

[[noreturn]] void Sys_ShowFatalError(const char *fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);

    // The console gets the text like any other line; the error box of a
    // windowed system is the text on standard error here.
    Sys_ConsolePrint(text);
    Sys_ConsolePrint("\n");
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
    exit(1);
}

[[noreturn]] void Sys_ExitProcess() {
    Z_ReleaseAll();
    Hunk_Release();
    fflush(stdout);
    exit(0);
}
