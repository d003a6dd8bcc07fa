// The common layer: the frame spine, start-up and small common helpers.
// Printing and errors live in core/print.h.
#pragma once

#include "core/shared.h"
#include "core/print.h"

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
// Milliseconds the last server frame spent in the server-game module (com_speeds' "gm").
extern int32_t comGameMsec;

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
