// Printing and errors: the calls every subsystem makes to report.
#pragma once

#include "core/shared.h"

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// Levels of Com_RaiseError. Any other value is handled as fatal.
enum errorLevel_t : int32_t {
    ERR_FATAL = 0,       // shut everything down and end the process
    ERR_DROP = 1,        // print the banner, stop the server, disconnect; throws "DROPPED\n"
    ERR_DISCONNECT = 2,  // disconnect the client, keep the server; throws "DISCONNECTED\n"
    ERR_QUIET_DROP = 3,  // as ERR_DROP, leaves com_errorMessage alone
};

// The one exception a non-fatal error throws. Only Com_Startup and
// Com_RunFrame catch it; everything between unwinds (RAII restores state).
struct comThrownError_t {
    const char *text;  // "DROPPED\n" or "DISCONNECTED\n"
};

// Never returns: ends the process (fatal) or throws comThrownError_t.
[[noreturn]] void Com_RaiseError(int32_t level, const char *fmt, ...) DZ_PRINTF(2, 3);

// True while an error is being raised (between entry and the throw).
bool Com_ErrorEntered();

// ---------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------

// Prints to the client console, the system console and "dzconsole.log", or
// into the active capture buffer. Text beyond 4095 characters is cut. The
// log (mode 0600) opens while `logfile` is set; a write to it that fails
// closes it and sets `logfile` to 0, with one warning on the terminal.
void Com_PrintMessage(const char *fmt, ...) DZ_PRINTF(1, 2);
// One kind of line that outside input can cause at any rate (a packet from
// anyone): at most `perSecond` of them a second are printed, and the first
// one printed after some were left out says how many.
struct printLimit_t {
    int32_t perSecond;
    int32_t windowStart;  // event clock milliseconds
    int32_t printed;      // in the window
    int32_t suppressed;   // since the last printed line
    bool started;
};
void Com_PrintLimited(printLimit_t *limit, const char *fmt, ...) DZ_PRINTF(2, 3);
// Prints only while the cvar `developer` exists and is non-zero.
void Com_DevPrint(const char *fmt, ...) DZ_PRINTF(1, 2);
// Debugger output: standard error on this platform.
void Com_DebugOutput(const char *fmt, ...) DZ_PRINTF(1, 2);

typedef void (*printFlush_t)(const char *text);
// Starts capturing prints when buffer, size and flush are all given. One
// capture may run inside another: the outer one is flushed and resumes when
// the inner one stops.
void Com_StartPrintCapture(char *buffer, unsigned size, printFlush_t flush);
void Com_StopPrintCapture();

// Closes "dzconsole.log" (quit, fatal and teardown paths).
void Com_CloseLogFile();
