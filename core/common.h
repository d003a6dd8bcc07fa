// The common layer: printing, errors and the frame spine.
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
// into the active capture buffer. Text beyond 4095 characters is cut.
void Com_PrintMessage(const char *fmt, ...) DZ_PRINTF(1, 2);
// Prints only while the cvar `developer` exists and is non-zero.
void Com_DevPrint(const char *fmt, ...) DZ_PRINTF(1, 2);
// Debugger output: standard error on this platform.
void Com_DebugOutput(const char *fmt, ...) DZ_PRINTF(1, 2);

typedef void (*printFlush_t)(const char *text);
// Starts capturing prints when buffer, size and flush are all given.
void Com_StartPrintCapture(char *buffer, unsigned size, printFlush_t flush);
void Com_StopPrintCapture();

// Closes "dzconsole.log" (quit, fatal and teardown paths).
void Com_CloseLogFile();

// ---------------------------------------------------------------------------
// Small common helpers
// ---------------------------------------------------------------------------

void Info_PrintPairs(const char *info);
// First occurrence of sub in text, or nullptr.
const char *Com_FindSubstring(const char *text, const char *sub, bool caseSensitive);
// 1 when text matches pattern ('*', '?', '[set]'); a used-up pattern matches.
int Com_MatchWildcard(const char *pattern, const char *text, bool caseSensitive);
// As Com_MatchWildcard after ':' and '\' become '/' (63 characters at most).
int Com_MatchPathWildcard(const char *pattern, const char *path, bool caseSensitive);
int32_t Com_StringHash(const char *text, int maxLength);

// Broken-down local time: the nine int32 fields in the standard order.
struct comLocalTime_t {
    int32_t sec, min, hour, mday, mon, year, wday, yday, isdst;
};
// The calendar time in seconds; fills `out` with the local time when given.
int32_t Com_LocalTime(comLocalTime_t *out);
float Com_ArcCos(float x);
float Com_ArcSin(float x);

// ---------------------------------------------------------------------------
// Start-up, frame and shutdown
// ---------------------------------------------------------------------------

void Com_Startup(char *commandLine);
void Com_RunFrame();
int32_t Com_AdjustFrameMsec(int32_t msec);
[[noreturn]] void Com_QuitCommand();
void Com_Teardown();

// Command-line handling (also used by the file system's first start-up).
void Com_SplitCommandLine(char *text);
bool Com_CheckSafeMode();
void Com_ApplyStartupSet(const char *cvarName);  // nullptr applies every "set" line
bool Com_QueueStartupCommands();
int Com_ConsoleLineCount();
const char *Com_ConsoleLine(int index);

// The NT other-tasks probe: counts idle-priority iterations for a second.
struct otherTasksProbe_t {
    uint32_t userTime100ns;  // low 32 bits of the probe thread's user time
    bool busy;               // the time stayed below 0.75 s
};
otherTasksProbe_t Sys_OtherTasksProbe();

// Frame state read by other subsystems.
int32_t Com_FrameCount();
int32_t Com_FrameTime();
bool Com_FullyInitialised();
