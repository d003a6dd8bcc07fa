// The system console on a terminal.
//
// Output: every control byte (below 32 other than newline and tab, 127, and
// 0x80..0x9F raw or in UTF-8) is shown as '.', so no printed text (names and
// chat from the network included) can drive the terminal. Input: a typed line
// holds at most 1023 characters; typed lines wait whole in a backlog and are
// handed over at most 507 characters of line text at a time (a longer line
// alone), only while the command buffer has room for them, so input that
// arrives faster than it runs (a pipe, a paste) loses nothing; while the
// backlog is full stdin is left unread. Escape sequences longer than 15 bytes
// are dropped.
//
// [SECTION] State
// [SECTION] Output
// [SECTION] Terminal mode
// [SECTION] Pending input and history
// [SECTION] Line editor
// [SECTION] Reading stdin
// [SECTION] Window state, close and signals
// [SECTION] Commands and questions
#include "sys/sys_console.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "sys/sys.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// [SECTION] State

static constexpr int maxOutputChars = 16383;    // a longer print keeps its tail
static constexpr int maxConvertedChars = 32767;
static constexpr int maxLineChars = 1023;       // one typed line
static constexpr int maxPendingLineChars = 507; // line text waiting to be taken
static constexpr int historySize = 32;

static bool consoleCreated;
static int32_t visibleLevel;
static bool quitOnClose;
static char errorText[80];
static bool errorShown;

// Raw terminal input: set when stdin and stdout are terminals.
static bool terminalEdit;
static bool inputOpen;     // stdin is read at all
static termios savedTermios;
static bool termiosSaved;

// Entered lines, each with its "\n", oldest first.
static constexpr int backlogSize = 65536;
static char backlog[backlogSize];
static int backlogLength;
// Text handed over since the command buffer last ran: on its way into the
// buffer, so it counts against the buffer's room.
static int handedSinceRun;
static uint32_t handedAtRun;
static char handedOver[maxLineChars + 2];

struct consoleEditLine_t {
    char text[maxLineChars + 1];
    int length;
    int cursor;
};
static consoleEditLine_t edit;
static consoleEditLine_t history[historySize];
static int historyNext;      // counts up; the newest entry is historyNext - 1
static int historyRecalled;  // the entry shown; historyNext means a fresh line

static char escapeBytes[16];  // an escape sequence being read
static int escapeLength;
static bool inEscape;

static char plainLine[maxLineChars + 1];  // the line being read from a pipe
static int plainLength;

// A print without its line end is held while the edit line is on screen, so
// that the edit line can be redrawn below complete lines only.
static char heldOutput[4096];
static int heldLength;

static std::atomic<int> quitSignals;
static bool quitSignalTaken;  // the first signal's "quit" was handed over
static bool quitLineWanted;   // a close request asked for "quit"
static std::atomic<bool> hangupSignal;
static std::atomic<bool> resumedSignal;
static bool quitMessagePosted;

// [SECTION] Output

// The length of the well-formed UTF-8 character at p (2 to 4 bytes, no
// overlong forms), or 0.
static int Sys_Utf8Length(const char *p) {
    const auto at = [p](int i) { return static_cast<unsigned char>(p[i]); };
    const auto continues = [&](int i) { return at(i) >= 0x80 && at(i) <= 0xBF; };
    const unsigned char c = at(0);
    if (c >= 0xC2 && c <= 0xDF) {
        return continues(1) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!continues(1) || (c == 0xE0 && at(1) < 0xA0)) {
            return 0;
        }
        return continues(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!continues(1) || (c == 0xF0 && at(1) < 0x90) || (c == 0xF4 && at(1) > 0x8F)) {
            return 0;
        }
        return continues(2) && continues(3) ? 4 : 0;
    }
    return 0;
}

int Sys_ConsoleConvertOutput(const char *text, char *out, int outSize) {
    const size_t length = strlen(text);
    if (length > size_t(maxOutputChars)) {
        text += length - maxOutputChars;
    }
    const int limit = (outSize - 1 < maxConvertedChars) ? outSize - 1 : maxConvertedChars;
    int n = 0;
    for (const char *p = text; *p && n < limit; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n' && p[1] == '\r') {
            out[n++] = '\n';  // the pair is one line end
            ++p;
        } else if (c == '\n' || c == '\r') {
            out[n++] = '\n';
        } else if (c == '^' && p[1] != '\0' && p[1] != '^') {
            ++p;  // a colour code: the caret and its character vanish
        } else if ((c < 32 && c != '\t') || c == 127) {
            out[n++] = '.';
        } else if (c >= 0x80) {
            // A whole UTF-8 character goes through unless it is a C1 control
            // (U+0080..U+009F); a lone byte 0x80..0x9F is a C1 control itself.
            const int length = Sys_Utf8Length(p);
            if (length == 0) {
                out[n++] = c <= 0x9F ? '.' : char(c);
            } else if (c == 0xC2 && static_cast<unsigned char>(p[1]) <= 0x9F) {
                out[n++] = '.';
                ++p;
            } else if (n + length <= limit) {
                memcpy(out + n, p, size_t(length));
                n += length;
                p += length - 1;
            } else {
                break;
            }
        } else {
            out[n++] = char(c);
        }
    }
    out[n] = '\0';
    return n;
}

static void Sys_WriteOut(const char *bytes, size_t n) {
    if (n) {
        fwrite(bytes, 1, n, stdout);
    }
}

static void Sys_RedrawEditLine() {
    if (!terminalEdit || !inputOpen) {
        return;
    }
    char moveBack[32] = "";
    if (edit.cursor < edit.length) {
        snprintf(moveBack, sizeof(moveBack), "\033[%dD", edit.length - edit.cursor);
    }
    fputs("\r\033[K]", stdout);
    Sys_WriteOut(edit.text, size_t(edit.length));
    fputs(moveBack, stdout);
    fflush(stdout);
}

void Sys_ConsoleWindowAppend(const char *text) {
    static char converted[maxConvertedChars + 1];
    const int n = Sys_ConsoleConvertOutput(text, converted, sizeof(converted));
    if (!terminalEdit || !inputOpen) {
        Sys_WriteOut(converted, size_t(n));
        fflush(stdout);
        return;
    }
    // Write complete lines above the edit line; keep an unfinished one back.
    const char *lastEnd = static_cast<const char *>(memrchr(converted, '\n', size_t(n)));
    if (!lastEnd) {
        const int room = int(sizeof(heldOutput)) - heldLength;
        if (n <= room) {
            memcpy(heldOutput + heldLength, converted, size_t(n));
            heldLength += n;
            return;
        }
        lastEnd = converted + n - 1;  // too long to hold: write it as it is
    }
    fputs("\r\033[K", stdout);
    Sys_WriteOut(heldOutput, size_t(heldLength));
    heldLength = 0;
    size_t complete = size_t(lastEnd - converted + 1);
    if (size_t(n) - complete > sizeof(heldOutput)) {
        complete = size_t(n);  // a tail too long to hold goes out at once
    }
    Sys_WriteOut(converted, complete);
    memcpy(heldOutput, converted + complete, size_t(n) - complete);
    heldLength = int(size_t(n) - complete);
    if (converted[complete - 1] != '\n') {
        fputc('\n', stdout);
    }
    Sys_RedrawEditLine();
}

void Sys_ConsolePrint(const char *text) {
    Sys_ConsoleWindowAppend(text);
}

// [SECTION] Terminal mode

static void Sys_RestoreTerminal() {
    if (termiosSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
    }
}

// Line editing needs the keys as typed: no canonical mode, no echo. Signals
// stay on, so Ctrl+C still arrives as SIGINT.
static bool Sys_EnterRawTerminal() {
    termios raw = savedTermios;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

static void Sys_AtExitRestore() {
    if (heldLength) {
        Sys_WriteOut(heldOutput, size_t(heldLength));
        heldLength = 0;
    }
    if (terminalEdit) {
        fputs("\r\033[K", stdout);
    }
    fflush(stdout);
    Sys_RestoreTerminal();
}

// A process started in the background of a shell must not touch the
// terminal's input: reading or changing it would stop the process.
static bool Sys_TerminalInForeground() {
    return !isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) == getpgrp();
}

void Sys_CreateConsoleWindow() {
    if (consoleCreated) {
        return;
    }
    consoleCreated = true;
    visibleLevel = 1;
    inputOpen = true;
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && Sys_TerminalInForeground() &&
        tcgetattr(STDIN_FILENO, &savedTermios) == 0) {
        termiosSaved = true;
        terminalEdit = Sys_EnterRawTerminal();
    }
    atexit(Sys_AtExitRestore);
    Sys_RedrawEditLine();
}

void Sys_DestroyConsoleWindow() {
    if (!consoleCreated) {
        return;
    }
    Sys_AtExitRestore();
    terminalEdit = false;
    termiosSaved = false;
    inputOpen = false;
    consoleCreated = false;
    visibleLevel = 0;
}

// [SECTION] Pending input and history

// Appends one line and its "\n" to the backlog. Reading stops while the
// backlog cannot take a whole read, so only text fed directly (tests) can
// meet a full backlog; such a line is dropped whole.
static void Sys_AddPendingLine(const char *line) {
    const int n = int(strnlen(line, maxLineChars));
    if (n + 1 > backlogSize - backlogLength) {
        return;
    }
    memcpy(backlog + backlogLength, line, size_t(n));
    backlogLength += n;
    backlog[backlogLength++] = '\n';
}

// Room for one read of stdin: every byte may end a line, and the line being
// read may complete with it.
static bool Sys_BacklogHasRoomForRead() {
    return backlogSize - backlogLength >= 2 * (maxLineChars + 2) + 512;
}

static void Sys_ShowHistoryEntry() {
    if (historyRecalled == historyNext) {
        edit = consoleEditLine_t{};  // past the newest entry: a fresh line
    } else {
        edit = history[historyRecalled % historySize];
    }
    edit.cursor = edit.length;
}

// Enter: the line goes to the pending text, is echoed as "]line" and becomes
// the newest history entry.
static void Sys_EnterLine(const char *line) {
    Sys_AddPendingLine(line);
    if (sysLayerHooks.consoleHistoryStore) {
        // A client keeps the history: its console and the terminal share it.
        sysLayerHooks.consoleHistoryStore(line);
    } else {
        consoleEditLine_t entered = {};
        snprintf(entered.text, sizeof(entered.text), "%s", line);
        entered.length = int(strlen(entered.text));
        entered.cursor = entered.length;
        history[historyNext % historySize] = entered;
        ++historyNext;
        historyRecalled = historyNext;
    }
    edit = consoleEditLine_t{};

    char echo[maxLineChars + 4];
    snprintf(echo, sizeof(echo), "]%s\n", line);
    Sys_ConsolePrint(echo);
}

// [SECTION] Line editor

static void Sys_EditInsert(char c) {
    if (edit.length >= maxLineChars) {
        return;
    }
    memmove(edit.text + edit.cursor + 1, edit.text + edit.cursor, size_t(edit.length - edit.cursor));
    edit.text[edit.cursor++] = c;
    edit.text[++edit.length] = '\0';
}

static void Sys_EditDeleteAt(int position) {
    if (position < 0 || position >= edit.length) {
        return;
    }
    memmove(edit.text + position, edit.text + position + 1, size_t(edit.length - position - 1));
    edit.text[--edit.length] = '\0';
}

// Steps through the client console's history; false when no client keeps it.
static bool Sys_EditSharedHistory(int32_t direction) {
    if (!sysLayerHooks.consoleHistoryStep) {
        return false;
    }
    char line[maxLineChars + 1];
    if (sysLayerHooks.consoleHistoryStep(direction, line, int(sizeof(line)))) {
        edit = consoleEditLine_t{};
        snprintf(edit.text, sizeof(edit.text), "%s", line);
        edit.length = int(strlen(edit.text));
        edit.cursor = edit.length;
    }
    return true;
}

static void Sys_EditHistoryBack() {
    if (Sys_EditSharedHistory(-1)) {
        return;
    }
    if (historyNext - historyRecalled < historySize && historyRecalled > 0) {
        --historyRecalled;
    }
    if (historyRecalled < historyNext) {
        Sys_ShowHistoryEntry();
    }
}

static void Sys_EditHistoryForward() {
    if (Sys_EditSharedHistory(1)) {
        return;
    }
    if (historyRecalled == historyNext) {
        return;
    }
    ++historyRecalled;
    Sys_ShowHistoryEntry();
}

// Tab: the client console's completion once a client installs it, else the
// command and cvar names straight from their tables.
static void Sys_EditComplete() {
    char line[maxLineChars + 1];
    memcpy(line, edit.text, size_t(edit.length) + 1);
    if (sysLayerHooks.consoleAutoComplete) {
        sysLayerHooks.consoleAutoComplete(line, int(sizeof(line)));
    } else {
        Cmd_CompleteLine(line, int(sizeof(line)));
    }
    line[maxLineChars] = '\0';
    snprintf(edit.text, sizeof(edit.text), "%s", line);
    edit.length = int(strlen(edit.text));
    edit.cursor = edit.length;
}

// A complete escape sequence: ESC '[' or ESC 'O', then parameters, then the
// final byte.
static void Sys_EditEscape(const char *seq, int length) {
    if (length < 2 || (seq[0] != '[' && seq[0] != 'O')) {
        return;
    }
    const char final = seq[length - 1];
    const int number = (final == '~') ? atoi(seq + 1) : 0;
    if (final == 'A') {
        Sys_EditHistoryBack();
    } else if (final == 'B') {
        Sys_EditHistoryForward();
    } else if (final == 'C') {
        if (edit.cursor < edit.length) {
            ++edit.cursor;
        }
    } else if (final == 'D') {
        if (edit.cursor > 0) {
            --edit.cursor;
        }
    } else if (final == 'H' || number == 1 || number == 7) {
        edit.cursor = 0;
    } else if (final == 'F' || number == 4 || number == 8) {
        edit.cursor = edit.length;
    } else if (number == 3) {
        Sys_EditDeleteAt(edit.cursor);
    }
}

static void Sys_EditKey(unsigned char c) {
    if (inEscape) {
        if (escapeLength < int(sizeof(escapeBytes)) - 1) {
            escapeBytes[escapeLength++] = char(c);
        }
        // The first byte picks the kind; a CSI sequence ends with a byte in
        // 0x40..0x7E, an SS3 one with the byte after 'O'.
        const bool done = escapeLength >= int(sizeof(escapeBytes)) - 1 ||
                          (escapeLength == 1 && c != '[' && c != 'O') ||
                          (escapeLength >= 2 && escapeBytes[0] == 'O') ||
                          (escapeLength >= 2 && c >= 0x40 && c <= 0x7E);
        if (done) {
            inEscape = false;
            Sys_EditEscape(escapeBytes, escapeLength);
            escapeLength = 0;
        }
        return;
    }
    switch (c) {
    case 27:
        inEscape = true;
        escapeLength = 0;
        return;
    case '\r':
    case '\n': {
        char line[maxLineChars + 1];
        memcpy(line, edit.text, size_t(edit.length) + 1);
        edit = consoleEditLine_t{};
        Sys_EnterLine(line);
        return;
    }
    case 127:
    case 8:
        if (edit.cursor > 0) {
            Sys_EditDeleteAt(--edit.cursor);
        }
        return;
    case '\t':
        Sys_EditComplete();
        return;
    case 1:  // Ctrl+A
        edit.cursor = 0;
        return;
    case 5:  // Ctrl+E
        edit.cursor = edit.length;
        return;
    case 2:  // Ctrl+B
        if (edit.cursor > 0) {
            --edit.cursor;
        }
        return;
    case 6:  // Ctrl+F
        if (edit.cursor < edit.length) {
            ++edit.cursor;
        }
        return;
    case 4:  // Ctrl+D
        Sys_EditDeleteAt(edit.cursor);
        return;
    case 11:  // Ctrl+K: to the end of the line
        edit.length = edit.cursor;
        edit.text[edit.length] = '\0';
        return;
    case 21:  // Ctrl+U: the whole line
        edit = consoleEditLine_t{};
        return;
    case 16:  // Ctrl+P
        Sys_EditHistoryBack();
        return;
    case 14:  // Ctrl+N
        Sys_EditHistoryForward();
        return;
    default:
        if (c >= 32) {
            Sys_EditInsert(char(c));
        }
        return;
    }
}

// A pipe or file: lines end with '\n'; a '\r' before it is dropped; a line
// longer than 1023 characters keeps its first 1023.
static void Sys_PlainByte(unsigned char c) {
    if (c == '\n') {
        plainLine[plainLength] = '\0';
        if (plainLength > 0 && plainLine[plainLength - 1] == '\r') {
            plainLine[plainLength - 1] = '\0';
        }
        plainLength = 0;
        Sys_EnterLine(plainLine);
        return;
    }
    if (plainLength < maxLineChars) {
        plainLine[plainLength++] = char(c);
    }
}

void Sys_ConsoleFeedInput(const char *bytes, size_t count, bool terminal) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (terminal) {
            Sys_EditKey(c);
        } else {
            Sys_PlainByte(c);
        }
    }
    if (terminal) {
        Sys_RedrawEditLine();
    }
}

// [SECTION] Reading stdin

static void Sys_PollStdin() {
    if (!consoleCreated || !inputOpen || !Sys_TerminalInForeground()) {
        return;
    }
    for (int rounds = 0; rounds < 16 && Sys_BacklogHasRoomForRead(); ++rounds) {
        pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) {
            return;
        }
        char bytes[512];
        const ssize_t n = read(STDIN_FILENO, bytes, sizeof(bytes));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        if (n <= 0) {
            // End of input: a closed pipe types nothing more; the program
            // goes on (a server started with </dev/null keeps running).
            if (!terminalEdit && plainLength > 0) {
                Sys_PlainByte('\n');
            }
            inputOpen = false;
            return;
        }
        Sys_ConsoleFeedInput(bytes, size_t(n), terminalEdit);
    }
}

// Whole lines from the front of the backlog: as many as keep the line text
// within 507 characters (a longer line goes alone), when the command buffer
// has room for them besides what was handed over since it last ran.
static const char *Sys_TakeBacklog() {
    if (backlogLength == 0) {
        return nullptr;
    }
    if (Cbuf_RunCount() != handedAtRun) {
        handedAtRun = Cbuf_RunCount();
        handedSinceRun = 0;
    }
    // The bound counts the line ends too, but the last one.
    int take = 0;
    while (take < backlogLength) {
        const char *end = static_cast<const char *>(memchr(backlog + take, '\n', size_t(backlogLength - take)));
        const int lineLength = int(end - (backlog + take));
        if (take > 0 && take + lineLength > maxPendingLineChars) {
            break;
        }
        take += lineLength + 1;
    }
    // The console event adds a "\n" of its own.
    if (Cbuf_Length() + handedSinceRun + take + 1 >= CBUF_CAPACITY) {
        return nullptr;
    }
    memcpy(handedOver, backlog, size_t(take));
    handedOver[take] = '\0';
    backlogLength -= take;
    memmove(backlog, backlog + take, size_t(backlogLength));
    handedSinceRun += take + 1;
    return handedOver;
}

const char *Sys_ConsoleInput() {
    if (resumedSignal.exchange(false) && terminalEdit && Sys_TerminalInForeground()) {
        Sys_EnterRawTerminal();  // the shell had the terminal while we were stopped
        Sys_RedrawEditLine();
    }
    if (hangupSignal.exchange(false)) {
        inputOpen = false;  // the terminal is gone
        terminalEdit = false;
        Sys_ConsoleCloseRequest();
    }
    Sys_PollStdin();
    // A quit request goes ahead of everything typed: the common layer ends
    // the program with it whatever the command buffer holds. The signal
    // count stays, so that another signal ends the process at once.
    if ((quitSignals.load() > 0 && !quitSignalTaken) || quitLineWanted) {
        quitSignalTaken = quitSignalTaken || quitSignals.load() > 0;
        quitLineWanted = false;
        memcpy(handedOver, "quit\n", 6);
        return handedOver;
    }
    return Sys_TakeBacklog();
}

// [SECTION] Window state, close and signals

void Sys_ShowConsole(int32_t level, bool quitOnCloseFlag) {
    if (!consoleCreated) {
        return;
    }
    quitOnClose = quitOnCloseFlag;
    if (level == visibleLevel) {
        return;
    }
    if (level < 0 || level > 2) {
        Sys_ShowFatalError("Invalid visLevel %d sent to Sys_ShowConsole\n", level);
    }
    // A terminal stays where it is; the level is what the rest of the program
    // asked for and reads back.
    visibleLevel = level;
}

void Sys_SetConsoleErrorText(const char *text) {
    if (errorShown) {
        return;
    }
    snprintf(errorText, sizeof(errorText), "%s", text);
    errorShown = true;
    // No more input once an error is shown.
    inputOpen = false;
    if (terminalEdit) {
        fputs("\r\033[K", stdout);
        fflush(stdout);
        Sys_RestoreTerminal();
        terminalEdit = false;
    }
}

void Sys_BringConsoleToFront() {
}

void Sys_ConsoleCloseRequest() {
    const consoleVar_t *dedicated = Cvar_Find("dedicated");
    if (dedicated && dedicated->integer) {
        quitLineWanted = true;
    } else if (quitOnClose) {
        quitMessagePosted = true;
    } else {
        visibleLevel = 0;
        if (Cvar_Find("viewlog")) {
            Cvar_SetForced("viewlog", "0");
        }
    }
}

bool Sys_ConsoleTakeQuitMessage() {
    const bool posted = quitMessagePosted;
    quitMessagePosted = false;
    return posted;
}

static void Sys_QuitSignal(int) {
    if (quitSignals.fetch_add(1) > 0) {
        // Asked twice: whatever holds the program up, it ends now.
        if (termiosSaved) {
            tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
        }
        _exit(1);
    }
}

bool Sys_ConsoleQuitSignalled() {
    return quitSignals.load() > 0;
}

static void Sys_HangupSignal(int) {
    hangupSignal.store(true);
}

// Ctrl+Z: the shell gets its terminal back as it gave it; raw input returns
// with the next console read after the program continues.
static void Sys_StopSignal(int) {
    const int savedErrno = errno;
    if (termiosSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
    }
    raise(SIGSTOP);
    resumedSignal.store(true);
    errno = savedErrno;
}

void Sys_InstallConsoleSignals() {
    struct sigaction action = {};
    action.sa_handler = Sys_QuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = Sys_HangupSignal;
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = Sys_StopSignal;
    sigaction(SIGTSTP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// [SECTION] Commands and questions

// Terminal title: the one argument, control bytes left out.
static void Sys_ConsoleTitleCommand() {
    if (!consoleCreated || visibleLevel == 0 || Cmd_ArgCount() != 2 || !isatty(STDOUT_FILENO)) {
        return;
    }
    char title[256];
    int n = 0;
    for (const char *p = Cmd_Arg(1); *p && n < int(sizeof(title)) - 1; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 32 && c != 127) {
            title[n++] = char(c);
        }
    }
    title[n] = '\0';
    fprintf(stdout, "\033]0;%s\007", title);
    fflush(stdout);
}

void Sys_RegisterConsoleCommands() {
    Cmd_AddCommand("sys_consoletitle", Sys_ConsoleTitleCommand);
}

bool Sys_ConsoleAskYesNo(const char *title, const char *text) {
    char question[2048];
    snprintf(question, sizeof(question), "%s\n%s\n", title, text);
    Sys_ConsolePrint(question);
    // A terminal of which this process is not the foreground (a run under
    // "timeout", or with "&") would stop the process at its first read, out
    // of reach of the signal meant to end it.
    if (!inputOpen || !isatty(STDIN_FILENO) || !Sys_TerminalInForeground()) {
        Sys_ConsolePrint("No terminal to answer: no.\n");
        return false;
    }
    // Cooked mode for the answer, then back to line editing.
    if (terminalEdit) {
        fputs("\r\033[K", stdout);
        Sys_RestoreTerminal();
    }
    fputs("Load it anyway? [y/N] ", stdout);
    fflush(stdout);
    char answer[64] = "";
    int n = 0;
    for (;;) {
        // Waits in short steps, so a quit signal ends the question as No
        // however the read would be restarted.
        if (quitSignals.load() > 0) {
            break;
        }
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        const int polled = poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) {
            break;
        }
        if (polled <= 0) {
            continue;
        }
        char c;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || c == '\n') {
            break;
        }
        if (n < int(sizeof(answer)) - 1) {
            answer[n++] = c;
        }
    }
    answer[n] = '\0';
    if (terminalEdit) {
        Sys_EnterRawTerminal();
        Sys_RedrawEditLine();
    }
    const char *p = answer + strspn(answer, " \t");
    return *p == 'y' || *p == 'Y';
}

int32_t Sys_ConsoleVisibleLevel() {
    return visibleLevel;
}

bool Sys_ConsoleQuitOnClose() {
    return quitOnClose;
}

const char *Sys_ConsoleErrorText() {
    return errorText;
}

const char *Sys_ConsoleEditLine() {
    return edit.text;
}

void Sys_ConsoleResetForTests() {
    backlogLength = 0;
    handedSinceRun = 0;
    edit = consoleEditLine_t{};
    for (consoleEditLine_t &h : history) {
        h = consoleEditLine_t{};
    }
    historyNext = historyRecalled = 0;
    inEscape = false;
    escapeLength = 0;
    plainLength = 0;
    quitMessagePosted = false;
    quitSignals.store(0);
    quitSignalTaken = false;
    quitLineWanted = false;
    errorShown = false;
    errorText[0] = '\0';
    // A created console that reads no stdin: tests type through
    // Sys_ConsoleFeedInput.
    consoleCreated = true;
    inputOpen = false;
    visibleLevel = 1;
    quitOnClose = false;
}
