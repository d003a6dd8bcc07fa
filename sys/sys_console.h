// The system console on a terminal: output to stdout, typed lines from stdin
// (edited, with a 32-entry history, when stdin is a terminal), the visible
// level and quit-on-close kept as state, the error text for stderr.
#pragma once

#include "core/shared.h"

// Takes the terminal (raw input when stdin and stdout are terminals) and
// restores it at exit; the visible level becomes 1. Called first by main.
void Sys_CreateConsoleWindow();
// Restores the terminal, flushes pending output; nothing when not created.
void Sys_DestroyConsoleWindow();
// Stores quit-on-close and the level (0 hidden, 1 shown, 2 minimised); any
// other level is fatal. Nothing when the console was not created.
void Sys_ShowConsole(int32_t level, bool quitOnClose);
// Writes text: the last 16383 characters, line ends unified, "^x" colour
// codes dropped, control bytes (C0, DEL and C1, raw or in UTF-8) shown as '.'.
void Sys_ConsoleWindowAppend(const char *text);
// Typed lines, each followed by "\n", handed over once (static buffer, valid
// until the next call): "quit\n" first when a quit signal or a close request
// asks for it, else whole lines from the backlog, 507 characters of line text
// at most (a longer line alone) and only while the command buffer has room.
// nullptr when nothing is handed over.
const char *Sys_ConsoleInput();
// Keeps the error text (79 characters at most) and ends console input; a
// second call changes nothing.
void Sys_SetConsoleErrorText(const char *text);
// A terminal cannot be raised by the program: nothing to do.
void Sys_BringConsoleToFront();
// Registers "sys_consoletitle" (needs the command table).
void Sys_RegisterConsoleCommands();

// The console's close request (the terminal hung up): quits a dedicated
// server, posts the quit message with quit-on-close, otherwise hides the
// console and sets `viewlog` to 0.
void Sys_ConsoleCloseRequest();
// True once after the quit message was posted (the event pump then quits).
bool Sys_ConsoleTakeQuitMessage();

// Installs SIGINT/SIGTERM (hand over "quit"), SIGHUP (close request) and
// ignores SIGPIPE. A second SIGINT/SIGTERM ends the process at once.
void Sys_InstallConsoleSignals();

// A SIGINT or SIGTERM arrived (the quit it asks for may still be pending).
bool Sys_ConsoleQuitSignalled();

// Asks a yes/no question at the terminal; No without a terminal or on any
// answer other than one starting with 'y'.
bool Sys_ConsoleAskYesNo(const char *title, const char *text);

// Converts console text for the terminal into out (size > 0, always
// terminated); returns the converted length.
int Sys_ConsoleConvertOutput(const char *text, char *out, int outSize);

// Feeds bytes as read from stdin: `terminal` true goes through the line
// editor (keys and escape sequences), false splits plain lines.
void Sys_ConsoleFeedInput(const char *bytes, size_t count, bool terminal);

// State for the system layer's own use and for tests.
int32_t Sys_ConsoleVisibleLevel();
bool Sys_ConsoleQuitOnClose();
const char *Sys_ConsoleErrorText();  // "" until an error was shown
// The edit line as the user sees it (terminal input only).
const char *Sys_ConsoleEditLine();
// Forgets typed input, history and state (tests).
void Sys_ConsoleResetForTests();
