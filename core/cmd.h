// The command buffer and the command table.
#pragma once

#include "core/shared.h"

typedef void (*commandHandler_t)();

struct commandEntry_t {
    commandEntry_t *next;      // the list, most recently added or run first
    char *name;
    commandHandler_t handler;  // nullptr: a name only (forwarded elsewhere)
    commandEntry_t *prev;      // the list backwards, for moving to the front
    commandEntry_t *hashNext;  // the chain of its case-insensitive hash
};

// When Cbuf_ExecuteText runs its text.
enum cbufExecWhen_t : int32_t {
    EXEC_NOW = 0,
    EXEC_INSERT = 1,
    EXEC_APPEND = 2,
};

// The buffer holds at most CBUF_CAPACITY - 1 characters.
constexpr int CBUF_CAPACITY = 16384;
// A buffered line longer than this is cut; the rest runs as the next line.
constexpr int CBUF_MAX_LINE = 1023;

// Empties the command buffer and its wait count.
void Cbuf_Startup();
// Appends text; text that does not fit is dropped whole with an overflow message.
void Cbuf_AddText(const char *text);
// Puts text and a newline in front of the buffer; dropped whole when it does not fit.
void Cbuf_InsertText(const char *text);
// 0 runs a line now (or the buffer for empty text), 1 inserts, 2 appends; other values are fatal.
void Cbuf_ExecuteText(int32_t when, const char *text);
// Runs buffered lines until the buffer is empty or a wait pauses it.
void Cbuf_RunCommands();
// Characters waiting in the buffer.
int32_t Cbuf_Length();
// Counts the outermost runs of the buffer (the terminal hands over typed
// text again once the buffer has run).
uint32_t Cbuf_RunCount();

// Registers the built-in commands (cmdlist, exec, vstr, echo, wait, help).
void Cmd_Startup();
// Registers a command; an existing name (case-sensitive) is left alone.
void Cmd_AddCommand(const char *name, commandHandler_t handler);
// Removes the command with exactly this name (case-sensitive), if any.
void Cmd_DeleteCommand(const char *name);
// True when a command has exactly this name (case-sensitive).
bool Cmd_Exists(const char *name);
// The handler registered under exactly this name; nullptr when there is none
// or the name is reserved without one.
commandHandler_t Cmd_HandlerOf(const char *name);
// Calls back with every command name in list order.
void Cmd_ForEachName(void (*callback)(const char *name));
// Splits text into the current command's tokens (nullptr gives no tokens).
void Cmd_SplitLine(const char *text);
// Splits and executes one line.
void Cmd_RunLine(const char *text);
// What "exec" does with a script name (".cfg" added when it has no extension):
// the script goes in front of the command buffer.
void Cmd_ExecScript(const char *name);
int32_t Cmd_ArgCount();
// The token, or "" when index is not below the count.
const char *Cmd_Arg(unsigned index);
// Copies the token (or "") into buffer, cut to size - 1 characters.
void Cmd_ArgCopy(unsigned index, char *buffer, int size);
// How Cmd_Join joins: the separator between texts, each token's text (the
// token itself when textOf is nullptr), and whether a text that does not fit
// whole ends the join (else it is cut).
struct cmdJoinRule_t {
    const char *separator = " ";
    const char *(*textOf)(const char *token) = nullptr;
    bool wholeTexts = false;
};
// Joins the texts of tokens `first` (negative counts as 0) and up into out,
// size - 1 characters at most; returns out.
const char *Cmd_Join(int first, char *out, size_t size, const cmdJoinRule_t &rule);
// Tokens 1 and up joined by blanks (1023 characters at most).
const char *Cmd_ArgsJoined();
// Tokens from `first` (negative counts as 0) joined by blanks (8191 characters at most).
const char *Cmd_ArgsJoinedFrom(int first);
// Cmd_ArgsJoined copied into buffer, cut to size - 1 characters.
void Cmd_ArgsJoinedCopy(char *buffer, int size);
// Drops the first `count` tokens (limited to the token count).
void Cmd_ShiftArgs(int count);

// Completes the first word of line (size bytes, terminated) against the
// command and cvar names (hidden cvars left out, case ignored): one match
// replaces it (a blank follows when the line had one word), several give
// their common start and are printed; no match leaves line unchanged.
void Cmd_CompleteLine(char *line, int size);
// The command and cvar names (hidden cvars left out) that begin with word,
// case ignored: their count, and their common start (the first name cut at
// each later one's first difference) in common.
int Cmd_CollectCompletions(const char *word, char *common, int size);
// Prints "    %s\n" for every command and cvar name that begins with common.
void Cmd_PrintCompletions(const char *common);
