// The command buffer, line splitting, the command table and the built-in
// commands.
//
// Text from the console, scripts, bindings and modules is outside input. The
// splitter caps a line at MAX_STRING_TOKENS tokens and CMD_TOKEN_AREA bytes of
// token text; the buffer holds at most CBUF_CAPACITY - 1 characters and drops
// text that does not fit whole; a buffered line is cut at CBUF_MAX_LINE
// characters and its remainder runs as the next line. "vstr" and "exec" expand
// at most CBUF_MAX_EXPANSIONS_PER_RUN times in one run of the buffer, so text
// that runs itself without a "wait" ends with a message.
#include "core/cmd.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/client_services.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/help.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "core/server_services.h"

// [SECTION] Command buffer

static char cbufText[CBUF_CAPACITY];
static int32_t cbufLength;
static int32_t cbufWait;  // passes left before the buffer runs again
// A variable or a script that runs itself ("set a vstr a", a script that
// execs itself) would otherwise never let the buffer empty; expansions are
// counted per outermost run, and "wait" loops, which end the run, are not
// limited.
constexpr int CBUF_MAX_EXPANSIONS_PER_RUN = 1024;
// The longest script "exec" reads.
constexpr int32_t CMD_MAX_SCRIPT_BYTES = 1 << 20;
static int cbufExpansionCount;
static int cbufRunDepth;
static uint32_t cbufRunCount;  // outermost runs started

void Cbuf_Startup() {
    cbufLength = 0;
    cbufWait = 0;
}

int32_t Cbuf_Length() {
    return cbufLength;
}

uint32_t Cbuf_RunCount() {
    return cbufRunCount;
}

void Cbuf_AddText(const char *text) {
    if (!text) {
        return;
    }
    const size_t length = strlen(text);
    if (length >= size_t(CBUF_CAPACITY - cbufLength)) {
        Com_PrintMessage("Cbuf_AddText: overflow\n");
        return;
    }
    memcpy(cbufText + cbufLength, text, length);
    cbufLength += int32_t(length);
}

void Cbuf_InsertText(const char *text) {
    if (!text) {
        text = "";
    }
    const size_t length = strlen(text);
    // The text, its newline and what is already buffered must stay within
    // CBUF_CAPACITY - 1 characters, the same bound Cbuf_AddText keeps.
    if (length + 1 >= size_t(CBUF_CAPACITY - cbufLength)) {
        Com_PrintMessage("Cbuf_InsertText overflowed\n");
        return;
    }
    memmove(cbufText + length + 1, cbufText, size_t(cbufLength));
    memcpy(cbufText, text, length);
    cbufText[length] = '\n';
    cbufLength += int32_t(length) + 1;
}

void Cbuf_ExecuteText(int32_t when, const char *text) {
    switch (when) {
    case EXEC_NOW:
        if (text && *text) {
            Cmd_RunLine(text);
        } else {
            Cbuf_RunCommands();
        }
        break;
    case EXEC_INSERT:
        Cbuf_InsertText(text);
        break;
    case EXEC_APPEND:
        Cbuf_AddText(text);
        break;
    default:
        Com_RaiseError(ERR_FATAL, "Cbuf_ExecuteText: bad exec_when");
    }
}

void Cbuf_RunCommands() {
    if (cbufRunDepth == 0) {
        cbufExpansionCount = 0;
        ++cbufRunCount;
    }
    // A drop error unwinds through here; the depth must come back with it.
    struct depthGuard_t {
        depthGuard_t() { ++cbufRunDepth; }
        ~depthGuard_t() { --cbufRunDepth; }
    } depthGuard;
    while (cbufLength > 0) {
        if (cbufWait > 0) {
            // Leave the rest for the next pass: "wait" spreads work over frames.
            --cbufWait;
            break;
        }
        // A ';' inside double quotes belongs to the quoted text (bind lines).
        int32_t end = 0;
        int quotes = 0;
        for (; end < cbufLength; ++end) {
            const char c = cbufText[end];
            if (c == '"') {
                ++quotes;
            }
            if ((c == ';' && !(quotes & 1)) || c == '\n' || c == '\r') {
                break;
            }
        }
        const bool cut = end > CBUF_MAX_LINE;
        if (cut) {
            end = CBUF_MAX_LINE;
        }
        char line[CBUF_MAX_LINE + 1];
        memcpy(line, cbufText, size_t(end));
        line[end] = '\0';
        if (end >= cbufLength) {
            cbufLength = 0;
        } else {
            // Drop the separator too, but never a character of a cut line:
            // its remainder runs whole as the next line.
            const int32_t consumed = cut ? end : end + 1;
            cbufLength -= consumed;
            memmove(cbufText, cbufText + consumed, size_t(cbufLength));
        }
        // Commands may add or insert text; the loop sees it at once.
        Cmd_RunLine(line);
    }
}

// "wait 3 x" waits three passes as "wait 3" does: words after the count are
// ignored.
static void Cbuf_WaitCommand() {
    cbufWait = Cmd_ArgCount() >= 2 ? atoi(Cmd_Arg(1)) : 1;
}

// Counts one "vstr" or "exec" expansion; false (with a message) past the
// limit of one run.
static bool Cbuf_CountExpansion(const char *command) {
    if (++cbufExpansionCount <= CBUF_MAX_EXPANSIONS_PER_RUN) {
        return true;
    }
    Com_PrintMessage("%s %s: more than %i expansions without a wait, stopped\n", command, Cmd_Arg(1),
                     CBUF_MAX_EXPANSIONS_PER_RUN);
    return false;
}

// A script too long to stand in front of what is buffered (a large
// configuration the program wrote) runs now, in pieces of whole lines that
// fit, with the buffered text set aside meanwhile: it still runs before what
// was queued after it, and nothing is dropped. A "wait" inside it leaves the
// rest of the script queued in front of the text set aside.
static void Cbuf_RunLongScript(const char *script) {
    std::string setAside(cbufText, size_t(cbufLength));
    cbufLength = 0;
    const char *rest = script;
    while (*rest) {
        // Whole lines up to the room the buffer has; a single line longer than
        // the room goes as it fits (the buffer cuts such a line anyway).
        const size_t room = size_t(CBUF_CAPACITY - 2 - cbufLength);
        size_t piece = strnlen(rest, room);
        if (rest[piece] != '\0') {
            size_t lineEnd = piece;
            while (lineEnd > 0 && rest[lineEnd - 1] != '\n') {
                --lineEnd;
            }
            if (lineEnd > 0) {
                piece = lineEnd;
            }
        }
        std::string text(rest, piece);
        rest += piece;
        text += '\n';
        Cbuf_AddText(text.c_str());
        Cbuf_RunCommands();
        if (cbufLength > 0) {
            // Paused by a wait, which that run already counted once: the
            // caller's loop counts it again.
            ++cbufWait;
            break;
        }
        if (cbufWait > 0) {
            break;
        }
    }
    std::string queued(cbufText, size_t(cbufLength));
    if (*rest) {
        queued += rest;
        queued += '\n';
    }
    queued += setAside;
    cbufLength = 0;
    if (queued.size() > size_t(CBUF_CAPACITY - 1)) {
        Com_PrintMessage("Cbuf_InsertText overflowed\n");
        queued.resize(size_t(CBUF_CAPACITY - 1));
    }
    memcpy(cbufText, queued.data(), queued.size());
    cbufLength = int32_t(queued.size());
}

// [SECTION] Splitting a line into tokens

constexpr int CMD_TOKEN_AREA = 9216;

static int32_t cmdArgCount;
static const char *cmdArgs[MAX_STRING_TOKENS];
static char cmdTokenText[CMD_TOKEN_AREA];
static char cmdJoined[MAX_STRING_CHARS];
static char cmdJoinedFrom[BIG_INFO_STRING];

// Every byte that is at most 32 as a signed char separates tokens: control
// characters, the blank and every byte from 128 up.
static bool Cmd_IsSeparator(char c) {
    return static_cast<signed char>(c) <= 32;
}

void Cmd_SplitLine(const char *text) {
    cmdArgCount = 0;
    if (!text) {
        return;
    }
    int used = 0;
    const char *p = text;
    while (cmdArgCount < MAX_STRING_TOKENS) {
        while (*p && Cmd_IsSeparator(*p)) {
            ++p;
        }
        if (!*p) {
            return;
        }
        if (p[0] == '/' && p[1] == '/') {
            return;
        }
        if (p[0] == '/' && p[1] == '*') {
            const char *close = strstr(p + 2, "*/");
            if (!close) {
                return;
            }
            p = close + 2;
            continue;
        }
        const char *start;
        size_t length;
        if (*p == '"') {
            start = ++p;
            while (*p && *p != '"') {
                ++p;
            }
            length = size_t(p - start);
            if (*p == '"') {
                ++p;
            }
        } else {
            start = p;
            while (*p && !Cmd_IsSeparator(*p) && *p != '"' &&
                   !(p[0] == '/' && (p[1] == '/' || p[1] == '*'))) {
                ++p;
            }
            length = size_t(p - start);
        }
        if (length + 1 > size_t(CMD_TOKEN_AREA - used)) {
            return;
        }
        memcpy(cmdTokenText + used, start, length);
        cmdTokenText[used + length] = '\0';
        cmdArgs[cmdArgCount++] = cmdTokenText + used;
        used += int(length) + 1;
    }
}

int32_t Cmd_ArgCount() {
    return cmdArgCount;
}

const char *Cmd_Arg(unsigned index) {
    return index < unsigned(cmdArgCount) ? cmdArgs[index] : "";
}

static void Cmd_CopyBounded(char *buffer, int size, const char *text) {
    if (buffer && size > 0) {
        Util_strncpyz(buffer, text, size);
    }
}

void Cmd_ArgCopy(unsigned index, char *buffer, int size) {
    Cmd_CopyBounded(buffer, size, Cmd_Arg(index));
}

const char *Cmd_Join(int first, char *out, size_t size, const cmdJoinRule_t &rule) {
    size_t used = 0;
    out[0] = '\0';
    for (int i = first < 0 ? 0 : first; i < cmdArgCount; ++i) {
        const char *text = rule.textOf ? rule.textOf(cmdArgs[i]) : cmdArgs[i];
        const char *separator = i > first ? rule.separator : "";
        if (rule.wholeTexts && used + strlen(separator) + strlen(text) + 1 > size) {
            break;
        }
        for (const char *piece : {separator, text}) {
            for (; *piece && used + 1 < size; ++piece) {
                out[used++] = *piece;
            }
        }
    }
    out[used] = '\0';
    return out;
}

const char *Cmd_ArgsJoined() {
    return Cmd_Join(1, cmdJoined, sizeof(cmdJoined), cmdJoinRule_t{});
}

const char *Cmd_ArgsJoinedFrom(int first) {
    return Cmd_Join(first < 0 ? 0 : first, cmdJoinedFrom, sizeof(cmdJoinedFrom), cmdJoinRule_t{});
}

void Cmd_ArgsJoinedCopy(char *buffer, int size) {
    Cmd_CopyBounded(buffer, size, Cmd_ArgsJoined());
}

void Cmd_ShiftArgs(int count) {
    if (count <= 0) {
        return;
    }
    if (count > cmdArgCount) {
        count = cmdArgCount;
    }
    cmdArgCount -= count;
    memmove(cmdArgs, cmdArgs + count, sizeof(cmdArgs[0]) * size_t(cmdArgCount));
}

// [SECTION] Command table

// All commands form one list, newest or most recently run first; its head is
// a static record so that moving an entry to the front needs no special case.
// A case-insensitive hash of 256 chains finds a typed name without walking
// the list. Every chain changes by the same steps as the list (insert at the
// head, move to the head, unlink), so two names that differ only in case
// keep the same order in both and the chain's first match is the list's.
static commandEntry_t cmdHead;
static commandEntry_t *cmdHash[NAME_BUCKETS_256];

static void Cmd_LinkAtHeads(commandEntry_t *cmd) {
    cmd->prev = &cmdHead;
    cmd->next = cmdHead.next;
    if (cmd->next) {
        cmd->next->prev = cmd;
    }
    cmdHead.next = cmd;
    commandEntry_t **chain = &cmdHash[Cvar_NameBucket(cmd->name)];
    cmd->hashNext = *chain;
    *chain = cmd;
}

static void Cmd_Unlink(commandEntry_t *cmd) {
    cmd->prev->next = cmd->next;
    if (cmd->next) {
        cmd->next->prev = cmd->prev;
    }
    for (commandEntry_t **link = &cmdHash[Cvar_NameBucket(cmd->name)]; *link; link = &(*link)->hashNext) {
        if (*link == cmd) {
            *link = cmd->hashNext;
            break;
        }
    }
}

static commandEntry_t *Cmd_FindExact(const char *name) {
    for (commandEntry_t *cmd = cmdHash[Cvar_NameBucket(name)]; cmd; cmd = cmd->hashNext) {
        if (!strcmp(cmd->name, name)) {
            return cmd;
        }
    }
    return nullptr;
}

void Cmd_AddCommand(const char *name, commandHandler_t handler) {
    if (!name) {
        return;
    }
    if (Cmd_FindExact(name)) {
        // A name-only registration of an existing command is a quiet no-op.
        if (handler) {
            Com_PrintMessage("Cmd_AddCommand: %s already defined\n", name);
        }
        return;
    }
    commandEntry_t *cmd = static_cast<commandEntry_t *>(Z_MallocSmall(sizeof(commandEntry_t)));
    cmd->name = Z_CopyText(name);
    cmd->handler = handler;
    Cmd_LinkAtHeads(cmd);
}

void Cmd_DeleteCommand(const char *name) {
    if (!name) {
        return;
    }
    commandEntry_t *cmd = Cmd_FindExact(name);
    if (!cmd) {
        return;
    }
    Cmd_Unlink(cmd);
    Z_Free(cmd->name);
    Z_Free(cmd);
}

bool Cmd_Exists(const char *name) {
    return name && Cmd_FindExact(name);
}

commandHandler_t Cmd_HandlerOf(const char *name) {
    const commandEntry_t *cmd = name ? Cmd_FindExact(name) : nullptr;
    return cmd ? cmd->handler : nullptr;
}

void Cmd_ForEachName(void (*callback)(const char *name)) {
    for (commandEntry_t *cmd = cmdHead.next; cmd; cmd = cmd->next) {
        callback(cmd->name);
    }
}

// [SECTION] Executing a line

void Cmd_RunLine(const char *text) {
    Cmd_SplitLine(text);
    if (!cmdArgCount) {
        return;
    }
    for (commandEntry_t *cmd = cmdHash[Cvar_NameBucket(cmdArgs[0])]; cmd; cmd = cmd->hashNext) {
        if (Util_CompareNoCase(cmdArgs[0], cmd->name)) {
            continue;
        }
        // Commands that run often (bound movement keys) stay near the front,
        // where console completion lists them first.
        Cmd_Unlink(cmd);
        Cmd_LinkAtHeads(cmd);
        if (cmd->handler) {
            cmd->handler();
            return;
        }
        break;  // a reserved name: offered to the modules and the server below
    }
    if (Cvar_HandleCommand()) {
        return;
    }
    if (CL_Running() && CL_ForwardCommandToCGame()) {
        return;
    }
    const consoleVar_t *svRunning = Cvar_Find("sv_running");
    if (svRunning && svRunning->integer && SV_GameConsoleCommand()) {
        return;
    }
    // After the user-interface module the line goes to the server, which
    // reports an unknown command when not connected. Without a client
    // nothing else can take the line, so it is reported here.
    if (CL_Running() && CL_ForwardCommandToUI()) {
        return;
    }
    if (CL_Running()) {
        CL_SendCommandToServer(text);
        return;
    }
    Com_PrintMessage("Unknown command \"%s\"\n", cmdArgs[0]);
}

// [SECTION] Built-in commands

static void Cmd_ListCommand() {
    const char *pattern = Cmd_ArgCount() > 1 ? Cmd_Arg(1) : nullptr;
    int printed = 0;
    for (commandEntry_t *cmd = cmdHead.next; cmd; cmd = cmd->next) {
        if (pattern && !Com_MatchWildcard(pattern, cmd->name, false)) {
            continue;
        }
        Com_PrintMessage("%s\n", cmd->name);
        ++printed;
    }
    Com_PrintMessage("%i commands\n", printed);
}

void Cmd_ExecScript(const char *given) {
    char shown[MAX_QPATH];
    Util_strncpyz(shown, given, sizeof(shown));
    char name[MAX_QPATH];
    Util_strncpyz(name, given, sizeof(name));
    Util_AddDefaultExtension(name, sizeof(name), ".cfg");
    // A script longer than its cap is refused before it is read (a small
    // archive may declare a huge one).
    fsFileBuffer_t text;
    if (text.read(name, CMD_MAX_SCRIPT_BYTES) < 0) {
        Com_PrintMessage("couldn't exec %s\n", shown);
        return;
    }
    if (!Cbuf_CountExpansion("exec")) {
        return;
    }
    Com_PrintMessage("execing %s\n", shown);
    // In front of the buffer: the script runs before what was queued after it.
    const char *script = text.text();
    if (strlen(script) + 1 < size_t(CBUF_CAPACITY - cbufLength)) {
        Cbuf_InsertText(script);
    } else {
        Cbuf_RunLongScript(script);
    }
}

static void Cmd_ExecCommand() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("exec <filename> : execute a script file\n");
        return;
    }
    Cmd_ExecScript(Cmd_Arg(1));
}

static void Cmd_VstrCommand() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("vstr <variablename> : execute a variable command\n");
        return;
    }
    if (!Cbuf_CountExpansion("vstr")) {
        return;
    }
    Cbuf_InsertText(Cvar_TextOf(Cmd_Arg(1)));
}

static void Cmd_EchoCommand() {
    for (int i = 1; i < cmdArgCount; ++i) {
        Com_PrintMessage("%s ", cmdArgs[i]);
    }
    Com_PrintMessage("\n");
}

void Cmd_Startup() {
    Cmd_AddCommand("cmdlist", Cmd_ListCommand);
    Cmd_AddCommand("exec", Cmd_ExecCommand);
    Cmd_AddCommand("vstr", Cmd_VstrCommand);
    Cmd_AddCommand("echo", Cmd_EchoCommand);
    Cmd_AddCommand("wait", Cbuf_WaitCommand);
    Cmd_AddCommand("help", Cmd_HelpCommand);
}

// [SECTION] Completion

namespace {

struct cmdCompletion_t {
    const char *word;
    size_t wordLength;
    int matches;
    char common[MAX_STRING_CHARS];
};
cmdCompletion_t *cmdCompleting;

void Cmd_OfferName(const char *name) {
    cmdCompletion_t &c = *cmdCompleting;
    if (Util_CompareNoCaseN(name, c.word, int(c.wordLength)) != 0) {
        return;
    }
    if (c.matches++ == 0) {
        Util_strncpyz(c.common, name, sizeof(c.common));
        return;
    }
    size_t i = 0;
    while (c.common[i] && tolower(static_cast<unsigned char>(c.common[i])) ==
                              tolower(static_cast<unsigned char>(name[i]))) {
        ++i;
    }
    c.common[i] = '\0';
}

void Cmd_PrintIfCompletes(const char *name) {
    const cmdCompletion_t &c = *cmdCompleting;
    if (!Util_CompareNoCaseN(name, c.common, int(strlen(c.common)))) {
        Com_PrintMessage("    %s\n", name);
    }
}

void Cmd_OfferEveryName(void (*offer)(const char *name)) {
    Cmd_ForEachName(offer);
    for (const consoleVar_t *var = Cvar_First(); var; var = var->next) {
        if (var->name && !(var->flags & CVAR_HIDDEN)) {
            offer(var->name);
        }
    }
}

}  // namespace

int Cmd_CollectCompletions(const char *word, char *common, int size) {
    cmdCompletion_t completion = {};
    completion.word = word;
    completion.wordLength = strlen(word);
    cmdCompleting = &completion;
    Cmd_OfferEveryName(Cmd_OfferName);
    cmdCompleting = nullptr;
    Util_strncpyz(common, completion.common, size);
    return completion.matches;
}

void Cmd_PrintCompletions(const char *common) {
    cmdCompletion_t completion = {};
    Util_strncpyz(completion.common, common, sizeof(completion.common));
    cmdCompleting = &completion;
    Cmd_OfferEveryName(Cmd_PrintIfCompletes);
    cmdCompleting = nullptr;
}

void Cmd_CompleteLine(char *line, int size) {
    if (!line || size <= 0) {
        return;
    }
    // The word is the first run of non-blanks after one leading '\' or '/'.
    const char *start = line;
    while (*start == ' ' || *start == '\t') {
        ++start;
    }
    if (*start == '\\' || *start == '/') {
        ++start;
    }
    const char *wordEnd = start;
    while (*wordEnd && !Cmd_IsSeparator(*wordEnd)) {
        ++wordEnd;
    }
    if (wordEnd == start) {
        return;
    }
    const std::string word(start, wordEnd);
    char common[MAX_STRING_CHARS];
    const int matches = Cmd_CollectCompletions(word.c_str(), common, sizeof(common));
    if (matches == 0) {
        return;
    }
    std::string result(line, size_t(start - line));
    result += common;
    if (matches == 1 && !*wordEnd) {
        result += ' ';
    }
    result += wordEnd;
    Util_strncpyz(line, result.c_str(), size);
    if (matches > 1) {
        Com_PrintMessage("]%s\n", line);
        Cmd_PrintCompletions(common);
    }
}
