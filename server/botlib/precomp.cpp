// The script precompiler: sources, token reading, directives and macros (see
// precomp.h). Expressions live in precomp_eval.cpp, source handles and the
// global defines in precomp_handles.cpp.
//
// Limits: every token text fits MAX_TOKEN bytes (joined, pasted, stringized
// and "@" tokens longer than that are errors); at most MAX_DEFINE_NESTING
// expansions in a row without a token coming out (so defines that expand into
// each other end with an error); at most MAX_PUSHED_TOKENS tokens waiting in
// front of a source; include names of at most 63 characters, never absolute
// and never holding "..".
//
// [SECTION] Messages
// [SECTION] Tokens
// [SECTION] Defines
// [SECTION] Sources and scripts
// [SECTION] Conditions
// [SECTION] Reading source tokens
// [SECTION] Macro expansion
// [SECTION] Directives
// [SECTION] Reading
// [SECTION] Requirements
#include "server/botlib/precomp_local.h"

#include "core/print.h"
#include "core/str.h"
#include "server/botlib/botlib_imports.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <cstdlib>

// ---------------------------------------------------------------------------
// [SECTION] Messages
// ---------------------------------------------------------------------------

static void Precomp_Report(precompSource_t *source, int type, const char *fmt, va_list args) {
    // A message longer than 1023 bytes is cut to fit.
    char text[1024];
    vsnprintf(text, sizeof(text), fmt, args);
    // Names the innermost script, so an error inside an included file points at that file. The
    // line is where the reader stands now, which can be past the token complained about.
    const lexScript_t *script = source->scriptStack;
    botimport.Print(type, "file %s, line %d: %s\n", script ? script->fileName : source->fileName,
                    script ? script->line : 0, text);
}

void Precomp_ReportError(precompSource_t *source, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Precomp_Report(source, PRT_ERROR, fmt, args);
    va_end(args);
}

void Precomp_ReportWarning(precompSource_t *source, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Precomp_Report(source, PRT_WARNING, fmt, args);
    va_end(args);
}

// ---------------------------------------------------------------------------
// [SECTION] Tokens
// ---------------------------------------------------------------------------

static int precompLiveTokens;

// Every open source, linked through nextOpen.
static precompSource_t *precompOpenSources;

// Freed token records kept for the next copies while sources are open (a
// record is over a kilobyte, and a define expansion copies every token it
// pushes); they go back to the bot library's allocator when the last source
// closes.
constexpr int PRECOMP_SPARE_TOKENS = 256;
static scriptToken_t *precompSpareTokens;
static int precompSpareCount;

// Frees straight through the import record. Precomp_FreeToken would put the records back on this
// list while a source is open, and would count them as freed a second time.
static void Precomp_ReleaseSpareTokens() {
    while (scriptToken_t *spare = precompSpareTokens) {
        precompSpareTokens = spare->next;
        botimport.FreeMemory(spare);
    }
    precompSpareCount = 0;
}

// *to = *from, copying only the text bytes in use: up to the terminator, or
// for strings and literals (which may hold a zero from an escape) their
// quoted length when that is longer.
static void Precomp_AssignToken(scriptToken_t *to, const scriptToken_t *from) {
    // The length is capped one below MAX_TOKEN, so the terminator written below fits even when the
    // source text has none.
    size_t extent = strnlen(from->text, size_t(MAX_TOKEN) - 1);
    if ((from->type == TT_STRING || from->type == TT_LITERAL) && from->subtype > int(extent) &&
        from->subtype < MAX_TOKEN) {
        extent = size_t(from->subtype);
    }
    memcpy(to->text, from->text, extent);
    to->text[extent] = '\0';
    // Copies everything from the type member to the end of the record. A new member of
    // scriptToken_t has to come after type, or copies would miss it.
    memcpy(&to->type, &from->type, sizeof(scriptToken_t) - offsetof(scriptToken_t, type));
}

// Returns a record the caller owns and gives back with Precomp_FreeToken or Precomp_FreeTokenList.
// It reuses a spare record when there is one. Running out of memory raises a fatal error, so
// callers do not test for null.
scriptToken_t *Precomp_CopyToken(const scriptToken_t *token) {
    scriptToken_t *copy = precompSpareTokens;
    if (copy) {
        precompSpareTokens = copy->next;
        --precompSpareCount;
    } else {
        copy = static_cast<scriptToken_t *>(botimport.GetMemory(int(sizeof(scriptToken_t))));
        if (!copy) {
            Com_RaiseError(ERR_FATAL, "out of token space\n");
        }
    }
    Precomp_AssignToken(copy, token);
    // The copy must not lead into the list its original stands in; code that links it afterwards
    // relies on this null as the list's end.
    copy->next = nullptr;
    ++precompLiveTokens;
    return copy;
}

// Puts the record on the spare list while a source is open and the list has room, and otherwise
// returns it to the allocator. The live count drops either way, so spare records are not counted
// as live.
void Precomp_FreeToken(scriptToken_t *token) {
    --precompLiveTokens;
    if (precompOpenSources && precompSpareCount < PRECOMP_SPARE_TOKENS) {
        token->next = precompSpareTokens;
        precompSpareTokens = token;
        ++precompSpareCount;
        return;
    }
    botimport.FreeMemory(token);
}

void Precomp_FreeTokenList(scriptToken_t *first) {
    while (first) {
        // Read before the free, because freeing reuses the next member to link the spare list.
        scriptToken_t *next = first->next;
        Precomp_FreeToken(first);
        first = next;
    }
}

int Precomp_LiveTokenCount() {
    return precompLiveTokens;
}

// Joins the string `second` onto the string `first` (the closing quote of one
// and the opening quote of the other go); 0 when the result would not fit.
static int Precomp_JoinStrings(scriptToken_t *first, const scriptToken_t *second) {
    const size_t a = strlen(first->text);
    const size_t b = strlen(second->text);
    // The first test keeps a - 1 and b - 1 from wrapping on an empty text. The joined text has a +
    // b - 2 bytes, which must leave room for a terminator.
    if (a < 1 || b < 1 || a - 1 + b - 1 >= size_t(MAX_TOKEN) - 1) {
        return 0;
    }
    // Overwrites the closing quote of the first string and skips the opening one of the second.
    // Joining "ab" and "cd", each 4 bytes with quotes, writes 4 bytes from offset 3 and gives
    // "abcd" with 6.
    memcpy(first->text + a - 1, second->text + 1, b);  // with the terminator
    // For strings the subtype holds the quoted length, which Precomp_AssignToken uses to decide
    // how much to copy.
    first->subtype = int(strlen(first->text));
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Defines
// ---------------------------------------------------------------------------

int Precomp_NameHash(const char *name) {
    int32_t hash = 0;
    for (int i = 0; name[i]; ++i) {
        // The cast gives bytes above 127 the same negative value on platforms where plain char is
        // unsigned, so a name lands in the same bucket everywhere.
        hash += (i + 119) * static_cast<signed char>(name[i]);
    }
    // Folds higher bits into the low ones that the mask keeps. For "a" the sum is 119 * 97 =
    // 11543; 11543 >> 10 is 11 and the second shift gives 0, so the result is 11548 before
    // masking. The mask reaches all buckets only if DEFINE_HASH_SIZE is a power of two, and it
    // makes a negative hash a valid index.
    hash = hash ^ (hash >> 10) ^ (hash >> 20);
    return hash & (DEFINE_HASH_SIZE - 1);
}

// Allocates the record and its name as one block, with the name right behind the record, so a
// single free releases both. The define starts with no parameters, no body and no links.
static precompDefine_t *Precomp_NewDefine(const char *name) {
    const size_t length = strlen(name);
    auto *define = static_cast<precompDefine_t *>(
        botimport.GetMemory(int(sizeof(precompDefine_t) + length + 1)));
    if (!define) {
        Com_RaiseError(ERR_FATAL, "out of token space\n");
    }
    memset(define, 0, sizeof(*define));
    define->name = reinterpret_cast<char *>(define + 1);
    memcpy(define->name, name, length + 1);
    return define;
}

// Does not unlink the define: the caller must have taken it out of its hash chain first. The name
// needs no free of its own.
void Precomp_FreeDefine(precompDefine_t *define) {
    Precomp_FreeTokenList(define->parms);
    Precomp_FreeTokenList(define->tokens);
    botimport.FreeMemory(define);
}

static bool Precomp_GlobalHidden(const precompSource_t *source, const char *name) {
    for (const precompHidden_t *h = source->hiddenGlobals; h; h = h->next) {
        if (!strcmp(h->name, name)) {
            return true;
        }
    }
    return false;
}

// The global define of that name the source sees, newest first.
static precompDefine_t *Precomp_FindGlobal(const precompSource_t *source, const char *name) {
    if (Precomp_GlobalHidden(source, name)) {
        return nullptr;
    }
    for (precompDefine_t *d = Precomp_GlobalDefines()[Precomp_NameHash(name)]; d; d = d->globalNext) {
        // The visibility test compares the define with the generation the source noted when it was
        // opened, so a global added later does not appear halfway through a source.
        if (Precomp_GlobalVisible(d, source->globalGeneration) && !strcmp(d->name, name)) {
            return d;
        }
    }
    return nullptr;
}

// The source's own define of the name, else the global one it sees.
precompDefine_t *Precomp_FindDefine(precompSource_t *source, const char *name) {
    // The source's own chain is searched first, so a local define covers a global one of the same
    // name.
    for (precompDefine_t *d = source->defineHash[Precomp_NameHash(name)]; d; d = d->hashNext) {
        if (!strcmp(d->name, name)) {
            return d;
        }
    }
    return Precomp_FindGlobal(source, name);
}

// Puts the define at the front of its bucket without looking for an older one;
// Precomp_Directive_define removes that beforehand.
static void Precomp_AddDefine(precompSource_t *source, precompDefine_t *define) {
    const int hash = Precomp_NameHash(define->name);
    define->hashNext = source->defineHash[hash];
    source->defineHash[hash] = define;
}

// Unlinks and frees the source's define of that name, or hides the global
// one it sees from it (the global stays for the others); 0 when there is none.
static int Precomp_RemoveDefine(precompSource_t *source, const char *name) {
    // Walks the links instead of the defines, so taking out the first one of a bucket needs no
    // special case.
    for (precompDefine_t **link = &source->defineHash[Precomp_NameHash(name)]; *link;
         link = &(*link)->hashNext) {
        if (!strcmp((*link)->name, name)) {
            precompDefine_t *define = *link;
            *link = define->hashNext;
            Precomp_FreeDefine(define);
            return 1;
        }
    }
    if (!Precomp_FindGlobal(source, name)) {
        return 0;
    }
    const size_t length = strlen(name);
    // Allocates the record plus the name's length without its terminator, and then copies the
    // terminator as well. This relies on the record itself holding at least one byte of name.
    auto *hidden = static_cast<precompHidden_t *>(botimport.GetMemory(int(sizeof(precompHidden_t) + length)));
    if (!hidden) {
        Com_RaiseError(ERR_FATAL, "out of token space\n");
    }
    memcpy(hidden->name, name, length + 1);
    hidden->next = source->hiddenGlobals;
    // The entry stays until the source closes. If a source redefines a global and later undefines
    // its own version, the global therefore does not come back.
    source->hiddenGlobals = hidden;
    return 1;
}

// The index found here is also the index into the argument array of a call, so the parameter list
// must keep its declared order.
static int Precomp_FindParm(const precompDefine_t *define, const char *name) {
    int i = 0;
    for (const scriptToken_t *p = define->parms; p; p = p->next, ++i) {
        if (!strcmp(p->text, name)) {
            return i;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// [SECTION] Sources and scripts
// ---------------------------------------------------------------------------

void Precomp_SetSourceFolder(const char *folder) {
    Script_SetBaseFolder(folder);
}


precompSource_t *Precomp_OpenSources() {
    return precompOpenSources;
}

// Takes over the script: on failure it is closed here, so callers must not close it again. On
// success it is the bottom of the stack, and the source joins the list of open ones.
static precompSource_t *Precomp_NewSource(lexScript_t *script, const char *fileName) {
    auto *source = static_cast<precompSource_t *>(botimport.GetMemory(int(sizeof(precompSource_t))));
    if (!source) {
        Script_Close(script);
        return nullptr;
    }
    memset(source, 0, sizeof(*source));
    Util_strncpyz(source->fileName, fileName, 65);
    source->scriptStack = script;
    source->defineHash = static_cast<precompDefine_t **>(
        botimport.GetMemory(DEFINE_HASH_SIZE * int(sizeof(precompDefine_t *))));
    if (!source->defineHash) {
        Script_Close(script);
        botimport.FreeMemory(source);
        return nullptr;
    }
    memset(source->defineHash, 0, DEFINE_HASH_SIZE * sizeof(precompDefine_t *));
    // Fixes the set of globals this source sees for its whole life, since Precomp_FindGlobal
    // compares against this number.
    source->globalGeneration = precompGlobalGeneration;  // the global defines of now
    source->nextOpen = precompOpenSources;
    precompOpenSources = source;
    return source;
}

precompSource_t *Precomp_OpenSourceFile(const char *fileName) {
    Precomp_GlobalDefines();
    lexScript_t *script = Script_OpenFile(fileName);
    if (!script) {
        return nullptr;
    }
    return Precomp_NewSource(script, fileName);
}

precompSource_t *Precomp_OpenSourceMemory(const char *text, int length, const char *name) {
    Precomp_GlobalDefines();
    lexScript_t *script = Script_OpenMemory(text, length, name);
    if (!script) {
        return nullptr;
    }
    return Precomp_NewSource(script, name);
}

// Accepts null. Releases what the source owns, namely its scripts, waiting tokens, defines,
// conditions and hidden names, and then unlinks the source and frees it.
void Precomp_CloseSource(precompSource_t *source) {
    if (!source) {
        return;
    }
    while (source->scriptStack) {
        lexScript_t *script = source->scriptStack;
        source->scriptStack = script->next;
        Script_Close(script);
    }
    // The source is still on the open list here, so these records can go to the spare list; the
    // end of this function empties that list if no other source is open.
    Precomp_FreeTokenList(source->tokens);
    for (int i = 0; i < DEFINE_HASH_SIZE; ++i) {
        while (precompDefine_t *define = source->defineHash[i]) {
            source->defineHash[i] = define->hashNext;
            Precomp_FreeDefine(define);
        }
    }
    while (precompIndent_t *indent = source->indentStack) {
        source->indentStack = indent->next;
        botimport.FreeMemory(indent);
    }
    while (precompHidden_t *hidden = source->hiddenGlobals) {
        source->hiddenGlobals = hidden->next;
        botimport.FreeMemory(hidden);
    }
    for (precompSource_t **link = &precompOpenSources; *link; link = &(*link)->nextOpen) {
        if (*link == source) {
            *link = source->nextOpen;
            break;
        }
    }
    botimport.FreeMemory(source->defineHash);
    botimport.FreeMemory(source);
    // Called after the unlinking, so the open list no longer holds this source. The spare tokens
    // are released last because the frees above may have added to them.
    Precomp_FreeUnseenGlobals();
    if (!precompOpenSources) {
        Precomp_ReleaseSpareTokens();
    }
}

// Pushes an included script, unless a script of the same name is already on
// the stack (then the script is closed and the read goes on).
static void Precomp_PushScript(precompSource_t *source, lexScript_t *script) {
    for (const lexScript_t *s = source->scriptStack; s; s = s->next) {
        // Names are compared without regard to case. Just the scripts now on the stack count, so a
        // file may be included twice in a row but not from within itself.
        if (!Util_CompareNoCase(s->fileName, script->fileName)) {
            Precomp_ReportError(source, "%s recursively included", script->fileName);
            Script_Close(script);
            return;
        }
    }
    script->next = source->scriptStack;
    source->scriptStack = script;
}

// ---------------------------------------------------------------------------
// [SECTION] Conditions
// [SECTION] Reading source tokens
// ---------------------------------------------------------------------------

static void Precomp_PushIndent(precompSource_t *source, int type, int skip) {
    auto *indent = static_cast<precompIndent_t *>(botimport.GetMemory(int(sizeof(precompIndent_t))));
    if (!indent) {
        Com_RaiseError(ERR_FATAL, "out of token space\n");
    }
    indent->type = type;
    // Stored as exactly 0 or 1, because this value is added to source->skip here and taken off
    // again by Precomp_PopIndent.
    indent->skip = skip != 0;
    // Remembers which script opened the condition, so that an included file cannot close or
    // continue a condition of the file that includes it.
    indent->script = source->scriptStack;
    indent->next = source->indentStack;
    source->indentStack = indent;
    // source->skip counts the open conditions that are being skipped, and text is read only at 0.
    // Two nested skipped blocks make it 2; leaving the inner one gives 1, so the outer one still
    // hides its text.
    source->skip += indent->skip;
}

// Pops the top condition when the current script opened it: its type and
// skip, or type 0 when there is none to pop.
static void Precomp_PopIndent(precompSource_t *source, int *type, int *skip) {
    *type = 0;
    *skip = 0;
    precompIndent_t *indent = source->indentStack;
    // A condition opened by another script counts as none, so callers report a misplaced directive
    // instead of closing it.
    if (!indent || indent->script != source->scriptStack) {
        return;
    }
    *type = indent->type;
    *skip = indent->skip;
    source->indentStack = indent->next;
    source->skip -= indent->skip;
    botimport.FreeMemory(indent);
}

// Leaves the conditions a script opened when the reader leaves it; they are
// reported only when the script ended at its end position.
static void Precomp_DropScriptIndents(precompSource_t *source, bool report) {
    // Must run before the script leaves the stack, since a condition is matched against the script
    // on top. Each pass pops one entry, so the loop ends at the first one that belongs to another
    // script.
    while (source->indentStack && source->indentStack->script == source->scriptStack) {
        if (report) {
            Precomp_ReportWarning(source, "missing #endif");
        }
        int type;
        int skip;
        Precomp_PopIndent(source, &type, &skip);
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Reading source tokens
// ---------------------------------------------------------------------------

int Precomp_ReadSourceToken(precompSource_t *source, scriptToken_t *token) {
    // Tokens pushed back or expanded from a define come before the script text. numPushed has to
    // match the length of this list, because the expansion limit is checked against it.
    if (source->tokens) {
        scriptToken_t *t = source->tokens;
        Precomp_AssignToken(token, t);
        token->next = nullptr;
        source->tokens = t->next;
        --source->numPushed;
        Precomp_FreeToken(t);
        return 1;
    }
    // Goes on with the including script when an included one has no more tokens, so callers do not
    // notice the border. An included script that fails before its end is left in the same way, but
    // without warnings about its open conditions.
    while (!Script_NextToken(source->scriptStack, token)) {
        const bool atEnd = Script_AtEnd(source->scriptStack);
        if (atEnd || source->scriptStack->next) {
            Precomp_DropScriptIndents(source, atEnd);
        }
        // The bottom script stays on the stack even when it is used up. Code that reads
        // source->scriptStack without a null test depends on this; Precomp_CloseSource is what
        // finally removes it.
        if (!source->scriptStack->next) {
            return 0;
        }
        lexScript_t *script = source->scriptStack;
        source->scriptStack = script->next;
        Script_Close(script);
    }
    return 1;
}

// True when no token waits, no include is open and the reader stands on the terminator. White
// space left behind the last token still makes it false.
bool Precomp_SourceAtEnd(const precompSource_t *source) {
    const lexScript_t *script = source->scriptStack;
    return !source->tokens && !script->next && !*script->scriptPos;
}

// Pushes a copy, so the caller keeps its own token. The last token pushed is read first, so a
// sequence has to be pushed in reverse order.
void Precomp_UnreadSourceToken(precompSource_t *source, const scriptToken_t *token) {
    scriptToken_t *t = Precomp_CopyToken(token);
    t->next = source->tokens;
    source->tokens = t;
    ++source->numPushed;
}

// Reads a token of the current line, returning 0 at the line's end. A backslash is swallowed and
// lets the line go on: after "a \" a token on the next line is accepted, since it crossed one line
// and crossLine is now 1. A blank line after the backslash makes that two, which ends the line.
int Precomp_ReadLine(precompSource_t *source, scriptToken_t *token) {
    int crossLine = 0;
    do {
        if (!Precomp_ReadSourceToken(source, token)) {
            return 0;
        }
        if (token->linesCrossed > crossLine) {
            // The token belongs to the next line and must stay available for the reader that
            // follows the directive.
            Precomp_UnreadSourceToken(source, token);
            return 0;
        }
        crossLine = 1;
    } while (Precomp_IsPunctuation(token, P_BACKSLASH));
    return 1;
}

// Reads a token of the line: 1 when its text is `text`, otherwise it is
// pushed back.
static int Precomp_CheckLineString(precompSource_t *source, const char *text) {
    scriptToken_t token;
    if (!Precomp_ReadLine(source, &token)) {
        return 0;
    }
    if (!strcmp(token.text, text)) {
        return 1;
    }
    Precomp_UnreadSourceToken(source, &token);
    return 0;
}

// Drops the rest of the line.
static void Precomp_SkipRestOfLine(precompSource_t *source) {
    scriptToken_t token;
    // Leaves the first token of the next line pushed back. Lines continued with a backslash are
    // dropped as part of this one.
    while (Precomp_ReadLine(source, &token)) {
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Macro expansion
// ---------------------------------------------------------------------------

// Reads the arguments of a call: raw source tokens separated by "," outside
// nested parentheses, up to the ")" that closes the list.
static int Precomp_ReadDefineParms(precompSource_t *source, precompDefine_t *define,
                                   scriptToken_t **parms) {
    scriptToken_t token;
    if (!Precomp_ReadSourceToken(source, &token)) {
        Precomp_ReportError(source, "define %s missing parms", define->name);
        return 0;
    }
    // The argument array of the caller has MAX_DEFINE_PARMS entries. Reading the parameter names
    // sets no such limit, so this test is what keeps the writes below inside the array.
    if (define->numParms > MAX_DEFINE_PARMS) {
        Precomp_ReportError(source, "define with more than %d parameters", MAX_DEFINE_PARMS);
        return 0;
    }
    for (int i = 0; i < define->numParms; ++i) {
        parms[i] = nullptr;
    }
    if (!Precomp_IsPunctuation(&token, P_PARENTHESESOPEN)) {
        Precomp_UnreadSourceToken(source, &token);
        Precomp_ReportError(source, "define %s missing parms", define->name);
        return 0;
    }
    int depth = 0;
    bool done = false;
    for (int i = 0; !done; ++i) {
        // Reached when a comma ends the last declared argument and another would begin, as in a
        // call with three arguments to a define of two.
        if (i >= define->numParms) {
            Precomp_ReportWarning(source, "define %s has too many parms", define->name);
            return 0;
        }
        scriptToken_t **tail = &parms[i];
        bool lastComma = true;
        for (;;) {
            if (!Precomp_ReadSourceToken(source, &token)) {
                Precomp_ReportError(source, "define %s incomplete", define->name);
                return 0;
            }
            // Only a comma outside nested parentheses separates arguments. In MAX(f(a, b), c) the
            // comma after a is met at depth 1 and kept, so the first argument is the six tokens f
            // ( a , b ) and the second is c.
            if (Precomp_IsPunctuation(&token, P_COMMA) && depth == 0) {
                if (lastComma) {
                    Precomp_ReportWarning(source, "too many comma's");
                }
                break;
            }
            lastComma = false;
            if (Precomp_IsPunctuation(&token, P_PARENTHESESOPEN)) {
                ++depth;
            } else if (Precomp_IsPunctuation(&token, P_PARENTHESESCLOSE)) {
                // The opening parenthesis of the call was read before the loop and never counted,
                // so a closing one at depth 0 ends the whole list.
                if (depth == 0) {
                    // A warning and no failure: arguments left out stay null and expand to
                    // nothing. The index is valid because this function is called just for defines
                    // with parameters.
                    if (!parms[define->numParms - 1]) {
                        Precomp_ReportWarning(source, "too few define parms");
                    }
                    done = true;
                    break;
                }
                --depth;
            }
            *tail = Precomp_CopyToken(&token);
            tail = &(*tail)->next;
        }
    }
    return 1;
}

// The argument's token texts joined without separators, in double quotes.
static int Precomp_Stringize(precompSource_t *source, const scriptToken_t *arg, scriptToken_t *out) {
    // Clearing the token also leaves its line data and white space pointers empty. An argument
    // with no tokens gives the two quotes alone.
    memset(out, 0, sizeof(*out));
    out->type = TT_STRING;
    size_t length = 0;
    out->text[length++] = '"';
    for (const scriptToken_t *t = arg; t; t = t->next) {
        const size_t n = strlen(t->text);
        // Besides the n bytes there must be room for the closing quote and the terminator. White
        // space between tokens is not kept: the argument a + b becomes "a+b".
        if (length + n + 1 >= size_t(MAX_TOKEN)) {
            Precomp_ReportError(source, "stringized define parameter longer than MAX_TOKEN %d",
                                MAX_TOKEN);
            return 0;
        }
        memcpy(out->text + length, t->text, n);
        length += n;
    }
    out->text[length++] = '"';
    out->text[length] = '\0';
    out->subtype = int(length);
    return 1;
}

// Pastes `second` onto `first` for "##": names take names and numbers,
// strings take strings.
static int Precomp_MergeTokens(precompSource_t *source, scriptToken_t *first, const scriptToken_t *second) {
    // A name followed by a number stays a name, so gun ## 1 gives the name gun1 with subtype 4,
    // its length. A number in front is refused.
    if (first->type == TT_NAME && (second->type == TT_NAME || second->type == TT_NUMBER)) {
        const size_t a = strlen(first->text);
        const size_t b = strlen(second->text);
        if (a + b >= size_t(MAX_TOKEN)) {
            Precomp_ReportError(source, "pasted token longer than MAX_TOKEN %d", MAX_TOKEN);
            return 0;
        }
        memcpy(first->text + a, second->text, b + 1);
        first->subtype = int(a + b);
        return 1;
    }
    if (first->type == TT_STRING && second->type == TT_STRING) {
        if (!Precomp_JoinStrings(first, second)) {
            Precomp_ReportError(source, "pasted token longer than MAX_TOKEN %d", MAX_TOKEN);
            return 0;
        }
        return 1;
    }
    Precomp_ReportError(source, "can't merge %s with %s", first->text, second->text);
    return 0;
}

// The define's body with the arguments in place, stringized and pasted: a
// new list in *first (possibly empty).
static int Precomp_ExpandDefine(precompSource_t *source, const scriptToken_t *nameToken,
                                precompDefine_t *define, scriptToken_t **first) {
    *first = nullptr;
    // Starts as all null, so the clean-up after a failed read can free the whole array however far
    // the reading got.
    scriptToken_t *parms[MAX_DEFINE_PARMS] = {};
    if (define->numParms && !Precomp_ReadDefineParms(source, define, parms)) {
        for (int i = 0; i < define->numParms && i < MAX_DEFINE_PARMS; ++i) {
            Precomp_FreeTokenList(parms[i]);
        }
        return 0;
    }
    bool ok = true;
    int count = 0;
    scriptToken_t **tail = first;
    auto append = [&](const scriptToken_t *t) {
        // Counts the tokens already waiting as well as those of this expansion, before any pasting
        // shortens the list.
        if (source->numPushed + ++count > MAX_PUSHED_TOKENS) {
            if (ok) {
                Precomp_ReportError(source, "define %s expands to more than %d tokens", define->name,
                                    MAX_PUSHED_TOKENS);
            }
            ok = false;
            return;
        }
        *tail = Precomp_CopyToken(t);
        (*tail)->line = nameToken->line;
        (*tail)->linesCrossed = 0;
        tail = &(*tail)->next;
    };
    for (const scriptToken_t *dt = define->tokens; dt && ok; dt = dt->next) {
        const int parm = dt->type == TT_NAME ? Precomp_FindParm(define, dt->text) : -1;
        if (parm >= 0) {
            // Copies the argument anew at each use, because a parameter can stand in the body
            // several times. The argument lists themselves are freed after the body is done.
            for (const scriptToken_t *pt = parms[parm]; pt && ok; pt = pt->next) {
                append(pt);
            }
        } else if (Precomp_IsPunctuation(dt, P_PRECOMP)) {
            const int next = dt->next && dt->next->type == TT_NAME
                                 ? Precomp_FindParm(define, dt->next->text) : -1;
            // The lone operator is dropped, and the token behind it is handled as usual in the
            // next round.
            if (next < 0) {
                Precomp_ReportWarning(source, "stringizing operator without define parameter");
                continue;
            }
            // Steps onto the parameter name, so the loop's own step moves past it and it is not
            // also inserted as plain tokens.
            dt = dt->next;
            scriptToken_t text;
            if (!Precomp_Stringize(source, parms[next], &text)) {
                ok = false;
                break;
            }
            append(&text);
        } else {
            append(dt);
        }
    }
    for (int i = 0; i < define->numParms && i < MAX_DEFINE_PARMS; ++i) {
        Precomp_FreeTokenList(parms[i]);
    }
    // Paste pass: "a ## b ## c" becomes one token.
    for (scriptToken_t *t = *first; t && ok;) {
        // Pasting waits until the arguments are in place, so that it joins their tokens and not
        // the parameter names.
        scriptToken_t *merge = t->next;
        if (merge && Precomp_IsPunctuation(merge, P_PRECOMPMERGE) && merge->next) {
            scriptToken_t *second = merge->next;
            if (!Precomp_MergeTokens(source, t, second)) {
                ok = false;
                break;
            }
            // Unlinks the operator and the second token before both are freed. For a ## b ## c the
            // list becomes ab ## c, and the next round turns the same token into abc.
            t->next = second->next;
            Precomp_FreeToken(merge);
            Precomp_FreeToken(second);
            continue;  // the same token may paste again
        }
        t = t->next;
    }
    if (!ok) {
        // Works at whatever point the expansion failed, because each appended copy ends the list
        // with a null link.
        Precomp_FreeTokenList(*first);
        *first = nullptr;
        return 0;
    }
    return 1;
}

int Precomp_ExpandDefineIntoSource(precompSource_t *source, const scriptToken_t *nameToken,
                                   precompDefine_t *define, int *expansions) {
    // The counter belongs to the read in progress, not to one define. With A defined as B and B as
    // A, each round adds one without producing a token, until this limit ends the read.
    if (++*expansions > MAX_DEFINE_NESTING) {
        Precomp_ReportError(source, "define %s nested deeper than %d expansions", define->name,
                            MAX_DEFINE_NESTING);
        return 0;
    }
    scriptToken_t *first;
    if (!Precomp_ExpandDefine(source, nameToken, define, &first) || !first) {
        return 0;
    }
    scriptToken_t *last = first;
    int count = 1;
    while (last->next) {
        last = last->next;
        ++count;
    }
    // Written as a subtraction from the limit, so the running total cannot overflow. This budget
    // covers the whole life of the source, unlike the nesting count, which starts again for each
    // token read.
    if (count > MAX_SOURCE_EXPANSION_TOKENS - source->expandedTokens) {
        Precomp_ReportError(source, "define %s: the source's expansions pass %d tokens", define->name,
                            MAX_SOURCE_EXPANSION_TOKENS);
        Precomp_FreeTokenList(first);
        // Uses up the budget for good: the rest is then 0, so later expansions of this source fail
        // here too, even one of a single token.
        source->expandedTokens = MAX_SOURCE_EXPANSION_TOKENS;
        return 0;
    }
    source->expandedTokens += count;
    // Puts the expansion in front of the waiting tokens, so it is read next and defines within it
    // are expanded in turn.
    last->next = source->tokens;
    source->tokens = first;
    source->numPushed += count;
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Directives
// ---------------------------------------------------------------------------

// A path with single separators, each one a backslash.
static void Precomp_ConvertPath(char *path) {
    // Rewrites in place, which works because the result is never longer than the input. A run of
    // separators keeps its last one: scripts//ai/x.h becomes scripts\ai\x.h.
    char *out = path;
    for (const char *in = path; *in; ++in) {
        const bool separator = *in == '/' || *in == '\\';
        if (separator && (in[1] == '/' || in[1] == '\\')) {
            continue;
        }
        *out++ = separator ? '\\' : *in;
    }
    *out = '\0';
}

// Includes come from the game's own folders: no absolute paths, no "..".
static bool Precomp_IncludeRefused(const char *path) {
    // Expects a path that Precomp_ConvertPath has been through. The colon test covers drive
    // letters, and ".." is refused anywhere, even within a name such as a..b.
    return path[0] == '\\' || path[0] == '/' || strstr(path, "..") || strchr(path, ':');
}

static int Precomp_Directive_include(precompSource_t *source) {
    if (source->skip > 0) {
        return 1;
    }
    scriptToken_t token;
    if (!Precomp_ReadLine(source, &token)) {
        Precomp_ReportError(source, "#include without file name");
        return 0;
    }
    char path[64];
    if (token.type == TT_STRING) {
        Script_StripDoubleQuotes(token.text);
        Util_strncpyz(path, token.text, sizeof(path));
    } else if (Precomp_IsPunctuation(&token, P_LOGIC_LESS)) {
        path[0] = '\0';
        bool closed = false;
        // The name arrives as separate tokens and their texts are joined without spaces.
        // Precomp_ReadLine stops at the line's end, so a missing > cannot swallow the lines below.
        while (Precomp_ReadLine(source, &token)) {
            if (Precomp_IsPunctuation(&token, P_LOGIC_GREATER)) {
                closed = true;
                break;
            }
            Util_strcat(path, sizeof(path), token.text);
        }
        if (!closed) {
            Precomp_ReportWarning(source, "#include missing trailing >");
        }
        if (!path[0]) {
            Precomp_ReportError(source, "#include without file name between < >");
            return 0;
        }
    } else {
        Precomp_ReportError(source, "#include without file name");
        return 0;
    }
    Precomp_ConvertPath(path);
    // Tested before the first open, so a refused path reaches neither of the two attempts below.
    if (Precomp_IncludeRefused(path)) {
        Precomp_ReportError(source, "#include of %s refused: absolute path or ..", path);
        return 0;
    }
    lexScript_t *script = Script_OpenFile(path);
    if (!script) {
        char withInclude[64];
        // Second try, with the source's include path in front. No separator is added between the
        // two, so includePath has to end with one.
        Util_strncpyz(withInclude, source->includePath, sizeof(withInclude));
        Util_strcat(withInclude, sizeof(withInclude), path);
        script = Script_OpenFile(withInclude);
    }
    if (!script) {
        Precomp_ReportError(source, "file %s not found", path);
        return 0;
    }
    // Reading goes on in the included script with the next token. This counts as success even if
    // the push was refused as recursive; the file is then passed over.
    Precomp_PushScript(source, script);
    return 1;
}

static int Precomp_Directive_undef(precompSource_t *source) {
    if (source->skip > 0) {
        return 1;
    }
    scriptToken_t token;
    if (!Precomp_ReadLine(source, &token)) {
        Precomp_ReportError(source, "undef without name");
        return 0;
    }
    if (token.type != TT_NAME) {
        Precomp_UnreadSourceToken(source, &token);
        Precomp_ReportError(source, "expected name, found %s", token.text);
        return 0;
    }
    const precompDefine_t *define = Precomp_FindDefine(source, token.text);
    // A fixed define stays in place with a warning, and the directive still succeeds, so reading
    // goes on. An unknown name is no error either.
    if (define && (define->flags & DEFINE_FIXED)) {
        Precomp_ReportWarning(source, "can't undef %s", token.text);
        return 1;
    }
    Precomp_RemoveDefine(source, token.text);
    return 1;
}

// The parameter list after "(": distinct names separated by ",", then ")".
static int Precomp_ReadDefineParmNames(precompSource_t *source, precompDefine_t *define) {
    if (Precomp_CheckLineString(source, ")")) {
        return 1;
    }
    scriptToken_t **tail = &define->parms;
    for (;;) {
        scriptToken_t token;
        if (!Precomp_ReadLine(source, &token)) {
            Precomp_ReportError(source, "expected define parameter");
            return 0;
        }
        if (token.type != TT_NAME) {
            Precomp_ReportError(source, "invalid define parameter");
            return 0;
        }
        if (Precomp_FindParm(define, token.text) >= 0) {
            Precomp_ReportError(source, "two the same define parameters");
            return 0;
        }
        *tail = Precomp_CopyToken(&token);
        (*tail)->whiteSpaceStart = (*tail)->whiteSpaceEnd = nullptr;
        tail = &(*tail)->next;
        ++define->numParms;
        if (!Precomp_ReadLine(source, &token)) {
            Precomp_ReportError(source, "define parameters not terminated");
            return 0;
        }
        if (Precomp_IsPunctuation(&token, P_PARENTHESESCLOSE)) {
            return 1;
        }
        if (!Precomp_IsPunctuation(&token, P_COMMA)) {
            Precomp_ReportError(source, "define not terminated");
            return 0;
        }
    }
}

static int Precomp_Directive_define(precompSource_t *source) {
    if (source->skip > 0) {
        return 1;
    }
    scriptToken_t token;
    if (!Precomp_ReadLine(source, &token)) {
        Precomp_ReportError(source, "#define without name");
        return 0;
    }
    if (token.type != TT_NAME) {
        Precomp_UnreadSourceToken(source, &token);
        Precomp_ReportError(source, "expected name after #define, found %s", token.text);
        return 0;
    }
    // This lookup finds global defines too. Redefining one hides it from this source through
    // Precomp_RemoveDefine, and other sources keep it.
    if (const precompDefine_t *old = Precomp_FindDefine(source, token.text)) {
        if (old->flags & DEFINE_FIXED) {
            Precomp_ReportError(source, "can't redefine %s", token.text);
            return 0;
        }
        Precomp_ReportWarning(source, "redefinition of %s", token.text);
        Precomp_RemoveDefine(source, token.text);
    }
    precompDefine_t *define = Precomp_NewDefine(token.text);
    if (precompGlobalMode) {
        // A define of a global defines file goes to the global table only.
        precompDefine_t **globals = Precomp_GlobalDefines();
        const int hash = Precomp_NameHash(define->name);
        define->flags |= DEFINE_GLOBAL;
        define->born = ++precompGlobalGeneration;  // sources opened from now on see it
        define->removedAt = INT32_MAX;
        define->globalNext = globals[hash];
        globals[hash] = define;
    } else {
        Precomp_AddDefine(source, define);
    }
    if (!Precomp_ReadLine(source, &token)) {
        return 1;
    }
    // A parameter list must follow the name with no white space, which shows as two equal
    // pointers. In #define A (1) the space makes the parenthesis part of the body, so A expands to
    // (1).
    if (Precomp_IsPunctuation(&token, P_PARENTHESESOPEN) &&
        token.whiteSpaceStart == token.whiteSpaceEnd) {
        if (!Precomp_ReadDefineParmNames(source, define)) {
            return 0;
        }
        if (!Precomp_ReadLine(source, &token)) {
            return 1;
        }
    }
    scriptToken_t **tail = &define->tokens;
    scriptToken_t *last = nullptr;
    do {
        // Leaves the define's own name out of its body, because an expansion is read again and
        // would meet itself forever. The continue jumps to the loop condition, which reads the
        // next token: #define X X 1 keeps just 1.
        if (token.type == TT_NAME && !strcmp(token.text, define->name)) {
            Precomp_ReportError(source, "recursive define (removed recursion)");
            continue;
        }
        token.whiteSpaceStart = token.whiteSpaceEnd = nullptr;
        // Expanded tokens have to look as if they stand on one line; otherwise a body written over
        // several lines would end a directive that uses it.
        token.linesCrossed = 0;
        last = *tail = Precomp_CopyToken(&token);
        tail = &(*tail)->next;
    } while (Precomp_ReadLine(source, &token));
    // last is set whenever the body has a token, so testing the list first also guards the second
    // check. An operator at either end would have nothing to join on that side.
    if (define->tokens && (Precomp_IsPunctuation(define->tokens, P_PRECOMPMERGE) ||
                           Precomp_IsPunctuation(last, P_PRECOMPMERGE))) {
        Precomp_ReportError(source, "define with misplaced ##");
        return 0;
    }
    return 1;
}

static int Precomp_Directive_ifdefOrNot(precompSource_t *source, int type) {
    const char *name = type == INDENT_IFDEF ? "ifdef" : "ifndef";
    scriptToken_t token;
    if (!Precomp_ReadLine(source, &token)) {
        Precomp_ReportError(source, "#%s without name", name);
        return 0;
    }
    if (token.type != TT_NAME) {
        Precomp_UnreadSourceToken(source, &token);
        Precomp_ReportError(source, "expected name after #%s, found %s", name, token.text);
        return 0;
    }
    const bool defined = Precomp_FindDefine(source, token.text) != nullptr;
    // Pushed inside skipped blocks as well, so that the matching #endif finds its entry. The
    // result does not matter there, since the enclosing block keeps source->skip above 0.
    Precomp_PushIndent(source, type, type == INDENT_IFDEF ? !defined : defined);
    return 1;
}

static int Precomp_Directive_if(precompSource_t *source) {
    if (source->skip > 0) {
        // Inside a skipped block the value cannot matter: nest without evaluating.
        Precomp_SkipRestOfLine(source);
        Precomp_PushIndent(source, INDENT_IF, 1);
        return 1;
    }
    int32_t value;
    double unused;
    if (!Precomp_Evaluate(source, &value, &unused, true)) {
        Precomp_SkipRestOfLine(source);  // what the failed expression left of its line is no text
        return 0;
    }
    Precomp_PushIndent(source, INDENT_IF, value == 0);
    return 1;
}

static int Precomp_Directive_elif(precompSource_t *source) {
    int type;
    int skip;
    Precomp_PopIndent(source, &type, &skip);
    // Type 0 also means that the open condition belongs to another script. After an #else no
    // further branch is accepted.
    if (!type || type == INDENT_ELSE) {
        Precomp_ReportError(source, "misplaced #elif");
        return 0;
    }
    // With its own entry popped, the count shows the enclosing blocks alone. Above 0 the whole
    // chain lies in skipped text, so the expression is not evaluated and cannot raise errors.
    if (source->skip > 0) {
        Precomp_SkipRestOfLine(source);
        Precomp_PushIndent(source, INDENT_ELIF, 1);
        return 1;
    }
    int32_t value;
    double unused;
    if (!Precomp_Evaluate(source, &value, &unused, true)) {
        Precomp_SkipRestOfLine(source);
        return 0;
    }
    Precomp_PushIndent(source, INDENT_ELIF, value == 0);
    return 1;
}

static int Precomp_Directive_else(precompSource_t *source) {
    int type;
    int skip;
    Precomp_PopIndent(source, &type, &skip);
    if (!type) {
        Precomp_ReportError(source, "misplaced #else");
        return 0;
    }
    if (type == INDENT_ELSE) {
        Precomp_ReportError(source, "#else after #else");
        return 0;
    }
    // Turns the popped state round: after an #ifdef of an unknown name skip was 1, so the text now
    // counts. Inside an outer skipped block the total just drops from 2 to 1, and the text stays
    // hidden.
    Precomp_PushIndent(source, INDENT_ELSE, !skip);
    return 1;
}

static int Precomp_Directive_endif(precompSource_t *source) {
    int type;
    int skip;
    Precomp_PopIndent(source, &type, &skip);
    // Happens for an #endif without a condition, or for one in an included file that tries to end
    // a condition of its includer.
    if (!type) {
        Precomp_ReportError(source, "misplaced #endif");
        return 0;
    }
    return 1;
}

// The result of an evaluation as tokens in front of the stream: the absolute
// value, with a "-" before it when negative.
static void Precomp_UnreadNumber(precompSource_t *source, int32_t intValue, double floatValue,
                                 bool integer, bool signedValues) {
    const lexScript_t *script = source->scriptStack;
    scriptToken_t token;
    // Clearing also sets linesCrossed to 0, so the number counts as part of the current line.
    memset(&token, 0, sizeof(token));
    token.type = TT_NUMBER;
    token.line = script->line;
    token.whiteSpaceStart = token.whiteSpaceEnd = script->scriptPos;
    bool negative;
    if (integer) {
        const int64_t magnitude = std::llabs(int64_t(intValue));  // no overflow for the minimum
        negative = intValue < 0;
        snprintf(token.text, sizeof(token.text), "%" PRId64, magnitude);
        token.subtype = TT_DECIMAL | TT_INTEGER | TT_LONG;
        // The text never carries a sign. For -5 it is "5", and the stored value is 5, or with
        // signedValues the bit pattern 4294967291.
        token.intValue = signedValues ? uint32_t(intValue) : uint32_t(magnitude);
        token.floatValue = signedValues ? double(intValue) : double(magnitude);
    } else {
        negative = floatValue < 0;
        // The text is rounded to two decimals while floatValue keeps the full precision: two
        // thirds reads as "0.67" but is stored as 0.666...
        snprintf(token.text, sizeof(token.text), "%1.2f", std::fabs(floatValue));
        token.subtype = TT_DECIMAL | TT_FLOAT | TT_LONG;
        token.floatValue = signedValues ? floatValue : std::fabs(floatValue);
        token.intValue = Script_TruncateToUnsigned(token.floatValue);
    }
    Precomp_UnreadSourceToken(source, &token);
    // Pushed after the number, and therefore read before it: -5 comes back as the token "-"
    // followed by 5.
    if (negative) {
        memset(token.text, 0, sizeof(token.text));
        strcpy(token.text, "-");
        token.type = TT_PUNCTUATION;
        token.subtype = P_SUB;
        token.intValue = 0;
        token.floatValue = 0;
        Precomp_UnreadSourceToken(source, &token);
    }
}

static int Precomp_Directive_eval(precompSource_t *source, bool integer) {
    int32_t intValue;
    double floatValue;
    if (!Precomp_Evaluate(source, &intValue, &floatValue, integer)) {
        Precomp_SkipRestOfLine(source);
        return 0;
    }
    Precomp_UnreadNumber(source, intValue, floatValue, integer, false);
    return 1;
}

static int Precomp_Directive(precompSource_t *source, const char *name) {
    // The condition directives are handled in skipped text too, or nesting would be lost there;
    // each looks at source->skip itself or relies on it being a sum.
    if (!strcmp(name, "if")) return Precomp_Directive_if(source);
    if (!strcmp(name, "ifdef")) return Precomp_Directive_ifdefOrNot(source, INDENT_IFDEF);
    if (!strcmp(name, "ifndef")) return Precomp_Directive_ifdefOrNot(source, INDENT_IFNDEF);
    if (!strcmp(name, "elif")) return Precomp_Directive_elif(source);
    if (!strcmp(name, "else")) return Precomp_Directive_else(source);
    if (!strcmp(name, "endif")) return Precomp_Directive_endif(source);
    if (!strcmp(name, "include")) return Precomp_Directive_include(source);
    if (!strcmp(name, "define")) return Precomp_Directive_define(source);
    if (!strcmp(name, "undef")) return Precomp_Directive_undef(source);
    if (source->skip > 0 && (!strcmp(name, "line") || !strcmp(name, "error") ||
                             !strcmp(name, "pragma"))) {
        Precomp_SkipRestOfLine(source);  // not reached in a skipped block
        return 1;
    }
    if (!strcmp(name, "line")) {
        Precomp_ReportError(source, "#line directive not supported");
        return 0;
    }
    if (!strcmp(name, "error")) {
        scriptToken_t token;
        // Leaves an empty text to print when nothing follows on the line. Just the first token of
        // the line goes into the message.
        memset(&token, 0, sizeof(token));
        Precomp_ReadLine(source, &token);
        Precomp_ReportError(source, "#error directive: %s", token.text);
        return 0;
    }
    if (!strcmp(name, "pragma")) {
        Precomp_ReportWarning(source, "#pragma directive not supported");
        Precomp_SkipRestOfLine(source);
        return 1;
    }
    if (!strcmp(name, "eval")) return Precomp_Directive_eval(source, true);
    if (!strcmp(name, "evalfloat")) return Precomp_Directive_eval(source, false);
    // Tells an unknown name apart from a directive that failed with 0 and has printed its own
    // error, so Precomp_ReadDirective does not report that one twice.
    return -1;
}

// The directive after "#" (punctuation P_PRECOMP) or "$" (P_DOLLAR).
static int Precomp_ReadDirective(precompSource_t *source, bool dollar) {
    const char mark = dollar ? '$' : '#';
    scriptToken_t token;
    if (!Precomp_ReadSourceToken(source, &token)) {
        Precomp_ReportError(source, "found %c without name", mark);
        return 0;
    }
    // The name must stand on the same line as the mark. The token goes back because it belongs to
    // the next line.
    if (token.linesCrossed > 0) {
        Precomp_UnreadSourceToken(source, &token);
        Precomp_ReportError(source, "found %c at end of line", mark);
        return 0;
    }
    if (token.type == TT_NAME) {
        if (!dollar) {
            const int result = Precomp_Directive(source, token.text);
            if (result >= 0) {
                return result;
            }
        } else if (!strcmp(token.text, "evalint") || !strcmp(token.text, "evalfloat")) {
            // Index 4 is the first letter after "eval": 'i' in evalint, 'f' in evalfloat.
            const bool integer = token.text[4] == 'i';
            int32_t intValue;
            double floatValue;
            if (!Precomp_DollarEvaluate(source, &intValue, &floatValue, integer)) {
                return 0;
            }
            Precomp_UnreadNumber(source, intValue, floatValue, integer, true);
            return 1;
        }
    }
    if (dollar) {
        Precomp_UnreadSourceToken(source, &token);
    }
    Precomp_ReportError(source, "unknown precompiler directive %s", token.text);
    return 0;
}

// A "#" directive ends at its line end: while it reads, a string on its line
// does not join one that begins the next line. The flag is cleared on every
// script of the stack afterwards, as an include may have pushed or a line's
// end popped one meanwhile.
static int Precomp_ReadDirectiveOfLine(precompSource_t *source, bool dollar) {
    if (dollar) {
        return Precomp_ReadDirective(source, true);
    }
    // Set on the script on top now, before the directive's first token is read.
    source->scriptStack->flags |= SCFL_JOINSTRINGSWITHINLINE;
    const int result = Precomp_ReadDirective(source, false);
    for (lexScript_t *script = source->scriptStack; script; script = script->next) {
        script->flags &= ~SCFL_JOINSTRINGSWITHINLINE;
    }
    return result;
}

// ---------------------------------------------------------------------------
// [SECTION] Reading
// ---------------------------------------------------------------------------

// One processed token. Strings are not joined here: Precomp_NextToken joins
// runs of them without recursion.
static int Precomp_ReadProcessedToken(precompSource_t *source, scriptToken_t *token, int *expansions) {
    // Loops until a token is ready for the caller: directives act and vanish, skipped text is
    // dropped, and a define is replaced by its expansion. It gives 0 at the end of the text and
    // after an error, 2 for an "@" token and 1 for others.
    for (;;) {
        if (!Precomp_ReadSourceToken(source, token)) {
            return 0;
        }
        // Tested before the define lookup, and the token behind the mark is read raw, so a name
        // after "@" is not expanded.
        if (Precomp_IsPunctuation(token, P_AT)) {
            if (source->skip > 0) {
                continue;
            }
            scriptToken_t next;
            if (!Precomp_ReadSourceToken(source, &next)) {
                return 1;  // a lone "@" at the end stays itself
            }
            if (strlen(next.text) + 1 >= size_t(MAX_TOKEN)) {
                Precomp_ReportError(source, "@%s longer than MAX_TOKEN %d", next.text, MAX_TOKEN);
                return 0;
            }
            token->text[0] = '@';
            memcpy(token->text + 1, next.text, strlen(next.text) + 1);
            token->type = next.type;
            token->subtype = next.subtype;
            token->intValue = next.intValue;
            token->floatValue = next.floatValue;
            return 2;  // not stored as the last token
        }
        if (Precomp_IsPunctuation(token, P_PRECOMP) || Precomp_IsPunctuation(token, P_DOLLAR)) {
            // Comes before the skip test below, because #else and #endif have to be seen in
            // skipped text to end it. A failed directive ends this read.
            if (!Precomp_ReadDirectiveOfLine(source, token->subtype == P_DOLLAR)) {
                return 0;
            }
            continue;
        }
        if (source->skip > 0) {
            continue;
        }
        if (token->type == TT_NAME) {
            if (precompDefine_t *define = Precomp_FindDefine(source, token->text)) {
                if (!Precomp_ExpandDefineIntoSource(source, token, define, expansions)) {
                    return 0;
                }
                // The expansion now waits in front of the source and passes through this loop
                // itself, so defines and "$" evaluations in a body are handled too.
                continue;
            }
        }
        return 1;
    }
}

int Precomp_NextToken(precompSource_t *source, scriptToken_t *token) {
    // Starts at 0 for each call, so the nesting limit applies to one returned token and not to the
    // source as a whole.
    int expansions = 0;
    const int result = Precomp_ReadProcessedToken(source, token, &expansions);
    if (!result) {
        return 0;
    }
    if (result == 2) {
        return 1;
    }
    if (token->type == TT_STRING) {
        // A run of adjacent strings, each processed on its own, joins into one.
        // The expansions of the whole run count together, so defines that
        // expand into empty strings and each other still end.
        for (;;) {
            scriptToken_t next;
            // Looking for a further string reads ahead, so directives behind the last string have
            // already taken effect when that string is returned.
            const int joined = Precomp_ReadProcessedToken(source, &next, &expansions);
            if (!joined) {
                break;
            }
            if (next.type != TT_STRING || joined == 2) {
                // The token that ended the run goes back unharmed and is the next one read.
                Precomp_UnreadSourceToken(source, &next);
                break;
            }
            if (!Precomp_JoinStrings(token, &next)) {
                Precomp_ReportError(source, "string longer than MAX_TOKEN %d\n", MAX_TOKEN);
                return 0;
            }
        }
    }
    // Stored after the joining, so Precomp_PushBackLastToken returns the whole joined string and
    // not its last piece.
    Precomp_AssignToken(&source->token, token);
    source->token.next = nullptr;
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Requirements
// ---------------------------------------------------------------------------

int Precomp_RequireString(precompSource_t *source, const char *text) {
    scriptToken_t token;
    if (!Precomp_NextToken(source, &token)) {
        Precomp_ReportError(source, "couldn't find expected %s", text);
        return 0;
    }
    // Compares the raw text, so a string token matches only if the expected text includes its
    // quotes. The wrong token is used up, unlike in Precomp_AcceptString.
    if (strcmp(token.text, text)) {
        Precomp_ReportError(source, "expected %s, found %s", text, token.text);
        return 0;
    }
    return 1;
}

int Precomp_RequireTokenType(precompSource_t *source, int type, int subtype, scriptToken_t *token) {
    if (!Precomp_NextToken(source, token)) {
        Precomp_ReportError(source, "couldn't read expected token");
        return 0;
    }
    if (token->type != type) {
        Precomp_ReportError(source, "expected a %s, found %s", Script_TypeName(type), token->text);
        return 0;
    }
    if (token->type == TT_NUMBER) {
        // The number must have all the bits asked for and may have more: asking for TT_INTEGER
        // accepts a token with TT_DECIMAL | TT_INTEGER | TT_LONG, and 0 accepts any number.
        // Punctuation below must match exactly, and other types ignore the subtype.
        if ((token->subtype & subtype) != subtype) {
            char wanted[128];
            Script_NumberSubtypeText(subtype, wanted, sizeof(wanted));
            Precomp_ReportError(source, "expected %s, found %s", wanted, token->text);
            return 0;
        }
    } else if (token->type == TT_PUNCTUATION) {
        if (token->subtype != subtype) {
            Precomp_ReportError(source, "found %s", token->text);
            return 0;
        }
    }
    return 1;
}

int Precomp_RequireAnyToken(precompSource_t *source, scriptToken_t *token) {
    if (!Precomp_NextToken(source, token)) {
        Precomp_ReportError(source, "couldn't read expected token");
        return 0;
    }
    return 1;
}

// For optional syntax: a matching token is used up, any other goes back to be read again, and
// neither case prints an error here. The end of the source gives 0 as well.
int Precomp_AcceptString(precompSource_t *source, const char *text) {
    scriptToken_t token;
    if (Precomp_NextToken(source, &token)) {
        if (!strcmp(token.text, text)) {
            return 1;
        }
        Precomp_UnreadSourceToken(source, &token);
    }
    return 0;
}

void Precomp_PushBackLastToken(precompSource_t *source) {
    // The stored token is kept after the push, so a second call without a read between them would
    // put the same token back twice.
    Precomp_UnreadSourceToken(source, &source->token);
}
