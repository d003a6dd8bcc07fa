// The command buffer and the command table.
#pragma once

#include "core/shared.h"

typedef void (*commandHandler_t)();

struct commandEntry_t {
    commandEntry_t *next;
    char *name;
    commandHandler_t handler;  // nullptr: a name only (forwarded elsewhere)
};

// When Cbuf_ExecuteText runs its text.
enum cbufExecWhen_t : int32_t {
    EXEC_NOW = 0,
    EXEC_INSERT = 1,
    EXEC_APPEND = 2,
};

void Cbuf_Startup();
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
void Cbuf_ExecuteText(int32_t when, const char *text);
void Cbuf_RunCommands();

void Cmd_Startup();
void Cmd_AddCommand(const char *name, commandHandler_t handler);
void Cmd_DeleteCommand(const char *name);
void Cmd_ForEachName(void (*callback)(const char *name));
void Cmd_SplitLine(const char *text);
void Cmd_RunLine(const char *text);
int32_t Cmd_ArgCount();
const char *Cmd_Arg(unsigned index);
void Cmd_ArgCopy(unsigned index, char *buffer, int size);
const char *Cmd_ArgsJoined();
const char *Cmd_ArgsJoinedFrom(int first);
void Cmd_ArgsJoinedCopy(char *buffer, int size);
void Cmd_ShiftArgs(int count);
