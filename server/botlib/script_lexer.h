// The script lexer: cuts the text of a bot-library script into typed tokens.
// It is the bottom layer under the precompiler (precomp.h); the navigation
// loader also reads the map's entity text with it directly.
//
// Files and memory come through the bot library's imports (botlib_imports.h).
// Every token text, its terminator included, fits MAX_TOKEN bytes; longer
// strings, names and numbers are errors. Reads never pass the zero that ends
// the script's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MAX_TOKEN = 1024;  // token text with its terminator

// Token types.
enum scriptTokenType_t : int32_t {
    TT_STRING = 1,
    TT_LITERAL = 2,
    TT_NUMBER = 3,
    TT_NAME = 4,
    TT_PUNCTUATION = 5,
};

// Number subtype bits.
constexpr int TT_DECIMAL = 0x0008;
constexpr int TT_HEX = 0x0100;
constexpr int TT_OCTAL = 0x0200;
constexpr int TT_BINARY = 0x0400;
constexpr int TT_FLOAT = 0x0800;
constexpr int TT_INTEGER = 0x1000;
constexpr int TT_LONG = 0x2000;
constexpr int TT_UNSIGNED = 0x4000;

// Punctuation ids of the default table.
enum scriptPunctuationId_t : int32_t {
    P_RSHIFT_ASSIGN = 1, P_LSHIFT_ASSIGN, P_PARMS, P_PRECOMPMERGE,
    P_LOGIC_AND, P_LOGIC_OR, P_LOGIC_GEQ, P_LOGIC_LEQ, P_LOGIC_EQ, P_LOGIC_UNEQ,
    P_MUL_ASSIGN, P_DIV_ASSIGN, P_MOD_ASSIGN, P_ADD_ASSIGN, P_SUB_ASSIGN,
    P_INC, P_DEC,
    P_BIN_AND_ASSIGN, P_BIN_OR_ASSIGN, P_BIN_XOR_ASSIGN,
    P_RSHIFT, P_LSHIFT,
    P_POINTERREF, P_CPP1, P_CPP2,
    P_MUL, P_DIV, P_MOD, P_ADD, P_SUB, P_ASSIGN,
    P_BIN_AND, P_BIN_OR, P_BIN_XOR, P_BIN_NOT,
    P_LOGIC_NOT, P_LOGIC_GREATER, P_LOGIC_LESS,
    P_REF, P_COMMA, P_SEMICOLON, P_COLON, P_QUESTIONMARK,
    P_PARENTHESESOPEN, P_PARENTHESESCLOSE, P_BRACEOPEN, P_BRACECLOSE,
    P_SQBRACKETOPEN, P_SQBRACKETCLOSE, P_BACKSLASH,
    P_PRECOMP, P_DOLLAR, P_AT,  // 51 '#', 52 '$', 53 '@'
};
constexpr int SCRIPT_PUNCTUATION_COUNT = 53;

// Script flags.
constexpr int SCFL_NOERRORS = 0x1;
constexpr int SCFL_NOWARNINGS = 0x2;
constexpr int SCFL_NOSTRINGWHITESPACES = 0x4;  // no joining of adjacent strings
constexpr int SCFL_NOSTRINGESCAPECHARS = 0x8;  // backslashes are plain characters
// Adjacent strings join only within one line: the precompiler sets it while
// it reads a directive, which ends at its line end.
constexpr int SCFL_JOINSTRINGSWITHINLINE = 0x10;

struct scriptToken_t {
    char text[MAX_TOKEN];     // zero-terminated; strings and literals keep their quotes
    int type;                 // scriptTokenType_t
    int subtype;              // quoted length, name length, punctuation id or number bits
    uint32_t intValue;
    double floatValue;
    char *whiteSpaceStart;    // the white space and comments before the token
    char *whiteSpaceEnd;
    int line;                 // where the token starts
    int linesCrossed;         // line breaks in the white space before it
    scriptToken_t *next;      // the precompiler's lists
};

struct scriptPunctuation_t {
    const char *text;
    int id;
    scriptPunctuation_t *next;  // the next entry with the same first character
};

struct lexScript_t {
    char fileName[1024];        // the name it was opened with
    char *buffer;               // the text, one zero byte after it
    char *scriptPos;            // current position
    char *endPos;
    char *lastScriptPos;        // position before the last token
    char *whiteSpaceStart;
    char *whiteSpaceEnd;
    int length;
    int line;
    int lastLine;               // line before the last token
    int flags;                  // SCFL_*
    scriptPunctuation_t *punctuations;
    scriptPunctuation_t **punctuationTable;  // 256 list heads by first character
    scriptToken_t lastToken;
    size_t lastTokenExtent;     // text bytes of lastToken in use; every byte after them is zero
    lexScript_t *next;          // the precompiler's include stack
};

// A script over the file's text as it is, or null when it cannot be opened.
lexScript_t *Script_OpenFile(const char *fileName);
// A script over a copy of length bytes of text (a negative length reads as 0).
lexScript_t *Script_OpenMemory(const char *text, int length, const char *name);
// Frees the script, its buffer and punctuation table; null is ignored.
void Script_Close(lexScript_t *script);
void Script_SetFlags(lexScript_t *script, int flags);
int Script_GetFlags(const lexScript_t *script);
// The folder put in front of the names Script_OpenFile gets (63 characters at most).
void Script_SetBaseFolder(const char *folder);

// 1 and the token, or 0 at the end of the text or on an error.
int Script_NextToken(lexScript_t *script, scriptToken_t *token);
// 1 when the next token has the type (numbers: all the subtype bits;
// punctuation: that id); else an error and 0.
int Script_RequireTokenType(lexScript_t *script, int type, int subtype, scriptToken_t *token);
// 1 and the token, or "couldn't read expected token" and 0.
int Script_RequireAnyToken(lexScript_t *script, scriptToken_t *token);
// 1 when the position is at or past the end position.
int Script_AtEnd(const lexScript_t *script);

// Removes a leading, then a trailing double (single) quote, in place.
void Script_StripDoubleQuotes(char *text);
void Script_StripSingleQuotes(char *text);

// "file %s, line %d: %s\n" through the print import (error type 3, warning
// type 2) unless the script's flags silence it.
void Script_ReportError(lexScript_t *script, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Script_ReportWarning(lexScript_t *script, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The message names of token types ("string" .. "punctuation"), "unknown" otherwise.
const char *Script_TypeName(int type);
// The text a number requirement prints: "decimal"/"hex"/"octal"/"binary" and
// " long", " unsigned", " float", " integer" for the wanted bits.
void Script_NumberSubtypeText(int subtype, char *out, int size);
// The default table's text for a punctuation id, null for an unknown id.
const char *Script_PunctuationText(int id);
// A double converted to the 32-bit integer part: truncated toward zero and
// wrapped modulo 2^32; 0 for values out of 64-bit range and for NaN.
uint32_t Script_TruncateToUnsigned(double value);
