// The script precompiler: the lexer's token stream with C-like directives
// applied (conditional blocks, macros with parameters, stringizing and token
// pasting, includes, expression evaluation, "@" tokens), and a process-wide
// table of global defines copied into every source opened after it was loaded.
//
// The engine's loaders open sources directly; the game, client-game and
// user-interface modules reach them through source handles 1..63 (the
// Precomp_*Handle operations).
#pragma once

#include "server/botlib/script_lexer.h"

constexpr int MAX_SOURCE_HANDLES = 64;     // handles 1..63
constexpr int DEFINE_HASH_SIZE = 1024;
constexpr int MAX_DEFINE_PARMS = 128;
constexpr int MAX_EVAL_VALUES = 64;        // values and operators of one expression
constexpr int MAX_DEFINE_NESTING = 1024;   // expansions in a row before a token comes out
constexpr int MAX_PUSHED_TOKENS = 65536;   // tokens waiting in front of a source's stream
// Tokens all define expansions of one source may produce together: nested
// defines multiply, so a few hundred bytes could otherwise expand for hours.
constexpr int MAX_SOURCE_EXPANSION_TOKENS = 1 << 21;
constexpr int PRECOMP_SOURCE_NAME_SIZE = 65;  // source name bytes Precomp_SourceFileAndLine writes

// Define flags.
constexpr int DEFINE_FIXED = 0x1;   // built-in: cannot be redefined or undefined
constexpr int DEFINE_GLOBAL = 0x2;  // a global define, or a source's own copy of one

// Condition types.
enum precompIndentType_t : int32_t {
    INDENT_IF = 1,
    INDENT_ELSE = 2,
    INDENT_ELIF = 4,
    INDENT_IFDEF = 8,
    INDENT_IFNDEF = 16,
};

struct precompDefine_t {
    char *name;                  // stored right after the record
    int flags;                   // DEFINE_*
    int builtin;                 // always 0: there are no built-in defines
    int numParms;
    scriptToken_t *parms;        // parameter names
    scriptToken_t *tokens;       // body
    precompDefine_t *next;       // unused
    precompDefine_t *hashNext;   // chain of a source's bucket
    precompDefine_t *globalNext; // chain of the global table's bucket
    // Global defines: the generation of the global table they were made in,
    // and the one whose removal retired them (INT32_MAX while they live).
    int born;
    int removedAt;
};

// A global define's name that one source no longer sees (its #undef, or its
// own define of the name).
struct precompHidden_t {
    precompHidden_t *next;
    char name[1];                // stored with the record
};

struct precompIndent_t {
    int type;                    // precompIndentType_t
    int skip;
    lexScript_t *script;         // the script that opened it
    precompIndent_t *next;
};

struct precompSource_t {
    char fileName[1024];         // at most 64 characters stored
    char includePath[1024];      // always empty
    scriptPunctuation_t *punctuations;  // null: the lexer's table
    lexScript_t *scriptStack;    // current script; next leads to the including ones
    scriptToken_t *tokens;       // pushed back, read before the script
    int numPushed;               // length of that list
    precompDefine_t **defineHash;
    precompIndent_t *indentStack;
    int skip;                    // open conditional blocks being skipped
    int expandedTokens;          // produced by define expansions so far
    // The global defines are shared, not copied: a source sees those of the
    // global table's generation at its opening, less the names it hid.
    int globalGeneration;
    precompHidden_t *hiddenGlobals;
    precompSource_t *nextOpen;   // every open source, for the retired globals still seen
    scriptToken_t token;         // the last token returned
};

// The record the handle token read fills in module memory.
struct moduleToken_t {
    int32_t type;
    int32_t subtype;
    int32_t intValue;
    float floatValue;
    char text[MAX_TOKEN];
};
static_assert(sizeof(moduleToken_t) == 1040, "moduleToken_t is a module interface");

// Bucket of a define name: sum of (index + 119) x character, folded to 10 bits.
int Precomp_NameHash(const char *name);

// Sets the lexer's base folder (the loaders pass "botfiles").
void Precomp_SetSourceFolder(const char *folder);
// A new source over the file, with the global defines; null when it cannot be opened.
precompSource_t *Precomp_OpenSourceFile(const char *fileName);
// A new source over length bytes of text, with the global defines (never null).
precompSource_t *Precomp_OpenSourceMemory(const char *text, int length, const char *name);
// Frees the source with its scripts, pushed-back tokens, defines and conditions.
void Precomp_CloseSource(precompSource_t *source);

// 1 and the next token after all processing, 0 at the end or on an error.
int Precomp_NextToken(precompSource_t *source, scriptToken_t *token);
int Precomp_RequireString(precompSource_t *source, const char *text);
int Precomp_RequireTokenType(precompSource_t *source, int type, int subtype, scriptToken_t *token);
int Precomp_RequireAnyToken(precompSource_t *source, scriptToken_t *token);
// Reads a token: 1 when its text is `text`; otherwise pushes it back, 0.
int Precomp_AcceptString(precompSource_t *source, const char *text);
void Precomp_PushBackLastToken(precompSource_t *source);
// The define of that name in the source's table, or null.
precompDefine_t *Precomp_FindDefine(precompSource_t *source, const char *name);

// "file %s, line %d: %s\n" with the current script's name and line, through
// the print import (error type 3, warning type 2).
void Precomp_ReportError(precompSource_t *source, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Precomp_ReportWarning(precompSource_t *source, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Handle operations (the bot library's top-level slots 4 to 10).
int Precomp_DefineGlobal(const char *definition);
int Precomp_OpenSourceHandle(const char *fileName);
int Precomp_CloseSourceHandle(int handle);
int Precomp_ReadTokenFromHandle(int handle, moduleToken_t *token);
// Writes at most PRECOMP_SOURCE_NAME_SIZE bytes to fileName.
int Precomp_SourceFileAndLine(int handle, char *fileName, int *line);
// Reads the whole file in global mode: 1, or 0 when it cannot be opened or a
// directive in it failed (the defines around the failure are kept).
int Precomp_LoadGlobalDefines(const char *fileName);
void Precomp_RemoveAllGlobalDefines();
// "file %s still open in precompiler\n" (type 3) for every open handle.
void Precomp_ReportOpenHandles();
// Token copies alive now (statistics).
int Precomp_LiveTokenCount();
