// The operating-system layer: clock, exits, console output, directories,
// libraries and system information.
#pragma once

#include "core/shared.h"

// Raw timer milliseconds when the low byte of `raw` is non-zero; otherwise
// milliseconds since the first call (the first call fixes the base).
int32_t Sys_ClockMilliseconds(int32_t raw);

// Shows the text as the error, waits for the console to close and ends the
// process with a non-zero exit code. Never returns.
[[noreturn]] void Sys_ShowFatalError(const char *fmt, ...) DZ_PRINTF(1, 2);
// Normal end: input down, console restored, zone and hunk released, exit 0.
[[noreturn]] void Sys_ExitProcess();

// Passes text to the system console (the terminal).
void Sys_ConsolePrint(const char *text);
