// The operating-system layer: clock, exits, console output, directories,
// libraries and system information.
#pragma once

#include <cstdio>

#include "core/shared.h"

// ---------------------------------------------------------------------------
// Clock
// ---------------------------------------------------------------------------

// Raw timer milliseconds when the low byte of `raw` is non-zero; otherwise
// milliseconds since the first call (the first call fixes the base).
int32_t Sys_ClockMilliseconds(int32_t raw);

// Replaces the monotonic millisecond source (tests); nullptr restores it.
typedef int64_t (*sysRawClock_t)();
void Sys_SetRawClockSource(sysRawClock_t source);

// ---------------------------------------------------------------------------
// Exits
// ---------------------------------------------------------------------------

// Shows the text as the error, restores the terminal and ends the process
// with exit code 1. Never returns.
[[noreturn]] void Sys_ShowFatalError(const char *fmt, ...) DZ_PRINTF(1, 2);
// Normal end: input down, console restored, zone and hunk released, exit 0.
[[noreturn]] void Sys_ExitProcess();

// Passes text to the system console (the terminal).
void Sys_ConsolePrint(const char *text);

// ---------------------------------------------------------------------------
// Services of other layers that this layer calls
// ---------------------------------------------------------------------------

// The input layer, the client's keys and console line and
// the sound output install these when they start; a null entry is skipped,
// so the system layer runs alone (dedicated server, tests).
struct sysLayerHooks_t {
    void (*inputStartup)();                      // IN_Startup
    void (*inputTeardown)();                     // IN_Teardown
    void (*inputSetAppActive)(bool active);      // IN_SetAppActive
    void (*inputMouseButtonState)(int32_t bits); // IN_MouseButtonState
    void (*inputFrame)();                        // IN_RunFrame
    void (*inputMouseMotion)(int32_t dx, int32_t dy);  // IN_MouseMotion
    void (*inputMouseWheel)(int32_t notches);          // IN_MouseWheel
    int32_t (*keyCatchers)();                    // the client's key catcher bits
    void (*releaseAllKeys)();                    // Key_ReleaseAllKeys
    void (*soundOnActivate)(bool active);        // SNDDMA_OnActivate
    // Field_AutoComplete on the client console line: completes `line` in
    // place (NUL-terminated within `size` bytes).
    void (*consoleAutoComplete)(char *line, int size);
    // The client console's history ring, which the terminal's lines share:
    // store an entered line; step back (direction -1) or forward (+1) and
    // copy the entry reached into `line` (1), or 0 when nothing is shown.
    void (*consoleHistoryStore)(const char *line);
    int (*consoleHistoryStep)(int32_t direction, char *line, int size);
};
extern sysLayerHooks_t sysLayerHooks;

// ---------------------------------------------------------------------------
// Directories and listings
// ---------------------------------------------------------------------------

constexpr int MAX_FOUND_FILES = 4095;  // names one listing returns at most

// Creates one directory (mode 0755); the result of mkdir (0 or -1).
int Sys_MakeDirectory(const char *path);
// The current directory (at most 255 characters) in a static buffer.
const char *Sys_CurrentDirectory();
// Always "".
const char *Sys_DefaultCdPath();
// The current directory.
const char *Sys_DefaultInstallPath();
// ${XDG_DATA_HOME:-~/.local/share}/zorv in a static buffer; "" when neither
// XDG_DATA_HOME nor HOME (nor the password entry) names a folder.
const char *Sys_DefaultHomePath();

// Names in `directory` (see sys_files.cpp for the rules), as a zone list
// ending with nullptr, or nullptr when nothing matched. *count gets the number.
char **Sys_ListDirectoryFiles(const char *directory, const char *extension, const char *filter,
                              int *count, bool wantSubdirectories);
// Frees every name and the list; nullptr is allowed.
void Sys_FreeDirectoryList(char **list);

// Opens path with the stdio mode only when it names a regular file; a FIFO, a
// device or a folder is never opened (and never waited on). nullptr otherwise,
// with errno from the failed open (ENOENT for a missing file, EINVAL for one
// that is not regular).
FILE *Sys_OpenRegularFile(const char *path, const char *mode);
// Matches the components of osPath after its first rootLength characters one
// by one against the folders' entries: the exact name where it exists, else the
// smallest spelling equal to it without regard to case. The path found goes to
// out; false when a component has no match or the result does not fit.
bool Sys_ResolveCaseless(const char *osPath, int rootLength, char *out, int size);
// Forgets the folder listings Sys_ResolveCaseless keeps between calls.
void Sys_ForgetFolderNames();

// ---------------------------------------------------------------------------
// Clipboard
// ---------------------------------------------------------------------------

// The clipboard's text up to the first line end (zone, TAG_CLIPBOARD), or
// nullptr when the clipboard holds no text or is unavailable.
char *Sys_ReadClipboardText();

// Where the clipboard text comes from: fills *out and returns true when there
// is text. The default reads the SDL clipboard while SDL video runs.
typedef bool (*sysClipboardSource_t)(char **out /* malloc'ed, caller frees */);
void Sys_SetClipboardSource(sysClipboardSource_t source);  // nullptr: SDL

// ---------------------------------------------------------------------------
// Module libraries
// ---------------------------------------------------------------------------

// A native module's two exports (see modules/module_abi.h).
typedef intptr_t (*sysModuleSyscall_t)(intptr_t number, ...);
typedef intptr_t (*sysModuleEntry_t)(int command, intptr_t, intptr_t, intptr_t, intptr_t,
                                     intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                     intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

// Loads "<name>x86_64.so" from fs_basepath/fs_game, then fs_cdpath/fs_game,
// by absolute path only, after the user's consent unless dedicated or
// com_blindlyLoadDLLs. Calls dllEntry(syscall), stores vmMain in *entry and
// returns the library handle; nullptr when refused, missing or incomplete.
void *Sys_LoadModuleDll(const char *name, sysModuleEntry_t *entry, sysModuleSyscall_t syscall);
// Closes the library (nullptr allowed); a failure is fatal.
void Sys_UnloadDll(void *handle);

// Asks the user whether to go on; true means yes. The default shows an SDL
// message box while SDL video runs, else asks at the terminal (default No).
typedef bool (*sysConsentPrompt_t)(const char *title, const char *text);
// Setting a prompt (nullptr: the default) also forgets an earlier consent.
void Sys_SetConsentPrompt(sysConsentPrompt_t prompt);

// ---------------------------------------------------------------------------
// Streaming pass-throughs
// ---------------------------------------------------------------------------

void Sys_StreamFileBegin(fileHandle_t f, int readAhead);  // does nothing
void Sys_StreamFileEnd(fileHandle_t f);                   // does nothing
// FS_Read of size x count bytes; the bytes read.
int Sys_StreamFileRead(void *buffer, int size, int count, fileHandle_t f);
// FS_Seek.
void Sys_StreamFileSeek(fileHandle_t f, int offset, int origin);

// ---------------------------------------------------------------------------
// System information
// ---------------------------------------------------------------------------

// Step 26 of the common start-up: commands, `arch`, processor, user, memory,
// processor speed, then the input layer.
void Sys_StartupSystemInfo();
// The `arch` text: "<sysname> <release> <machine>" from uname, or "unknown".
void Sys_ArchitectureText(char *buffer, int size);
// True when physical memory is at most 192 MB.
bool Sys_IsLowMemorySystem();
// Physical memory in whole megabytes plus 1.
int32_t Sys_PhysicalMemoryMB();
// Processor clock in MHz to the nearest ten, as stated or measured (CPU_SpeedMHz).
int32_t Sys_MeasureCpuMHz();
// The user's name from the password entry, or "player".
const char *Sys_UserName();
// Each component to its nearest integer, ties to even, in place.
void Sys_RoundVector(vec3_t v);

// Broken-down local time: the nine int32 fields in the standard order.
struct comLocalTime_t {
    int32_t sec, min, hour, mday, mon, year, wday, yday, isdst;
};
// The calendar time in seconds; fills `out` with the local time when given.
int32_t Com_LocalTime(comLocalTime_t *out);

// The NT other-tasks probe: counts idle-priority iterations for a second.
struct otherTasksProbe_t {
    uint32_t userTime100ns;  // low 32 bits of the probe thread's user time
    bool busy;               // the time stayed below 0.75 s
};
otherTasksProbe_t Sys_OtherTasksProbe();

