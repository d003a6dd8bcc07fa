// The common layer: the frame spine, start-up, the command line and quitting.
// Printing and errors live in core/print.h.
#pragma once

#include "core/shared.h"

// Milliseconds the last server frame spent in the server-game module (com_speeds' "gm").
extern int32_t comGameMsec;

// ---------------------------------------------------------------------------
// Start-up, frame and shutdown
// ---------------------------------------------------------------------------

void Com_Startup(char *commandLine);
void Com_RunFrame();
int32_t Com_AdjustFrameMsec(int32_t msec);
[[noreturn]] void Com_QuitCommand();
void Com_Teardown();

// Asks for a quit with the given "quit" line; the frame runs it right after
// the command buffer, whatever the buffer still holds.
void Com_RequestQuit(const char *line);

// Command-line handling (also used by the file system's first start-up).
// Joins argv[1..] with blanks into out (cut to size - 1 characters), quoting
// every argument that would not read back as the same one token.
void Com_JoinArguments(int argc, const char *const *argv, char *out, size_t size);
void Com_SplitCommandLine(char *text);
bool Com_CheckSafeMode();
void Com_ApplyStartupSet(const char *cvarName);  // nullptr applies every "set" line
bool Com_QueueStartupCommands();
int Com_ConsoleLineCount();
const char *Com_ConsoleLine(int index);

// Frame state read by other subsystems.
int32_t Com_FrameCount();
int32_t Com_FrameTime();
bool Com_FullyInitialised();
