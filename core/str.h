// Strings, tokens and info strings: bounded copies and comparisons, path and
// byte-order helpers, formatting into caller buffers, the whitespace tokenizer
// for script-like text and the key/value info strings (\name\Player\rate\2500).
//
// Results of the tokenizer, Info_ValueForKey and Util_TempFormat live in static
// buffers: copy them before the same operation runs again (the two-buffer
// forms keep the last two results valid). Main thread only.
#pragma once

#include "core/shared.h"

#include <cstddef>

// ---------------------------------------------------------------------------
// [SECTION] Bounded strings and comparisons
// ---------------------------------------------------------------------------

// Copies at most destSize - 1 characters, zero-fills the rest up to
// destSize - 1 and terminates. Source and destination may overlap. Fatal on a
// null destination or source and on destSize < 1.
void Util_strncpyz(char *dest, const char *src, int destSize);
// Appends src with the same bound. Fatal when dest already holds size or more
// characters (no terminator within size).
void Util_strcat(char *dest, int size, const char *src);
// Formats into dest (size bytes, always terminated when size >= 1). A result
// that does not fit prints an overflow message and is cut to size - 1
// characters; 31999 or more characters is fatal. Returns the full length.
// The arguments may point into dest.
int Com_sprintf(char *dest, int size, const char *fmt, ...) DZ_PRINTF(3, 4);
// Formats into the next of two 32000-byte buffers (longer output is cut).
char *Util_TempFormat(const char *fmt, ...) DZ_PRINTF(1, 2);

// -1, 0 or 1; 'a'..'z' compare as 'A'..'Z', other bytes as signed values.
// -1 when either text is null.
int Util_CompareNoCase(const char *a, const char *b);
// At most n characters, same folding. A null a gives -1 (0 when b is null
// too), a null b gives 1.
int Util_CompareNoCaseN(const char *a, const char *b, int n);
// At most n characters, case-sensitive; nulls are ordered as by
// Util_CompareNoCaseN rather than dereferenced.
int Util_CompareN(const char *a, const char *b, int n);

char *Util_ToLowerInPlace(char *text);
char *Util_ToUpperInPlace(char *text);

// The last occurrence of c (the terminator for 0), or nullptr.
const char *Util_FindLastChar(const char *text, int c);
inline char *Util_FindLastChar(char *text, int c) {
    return const_cast<char *>(Util_FindLastChar(static_cast<const char *>(text), c));
}

// A colour code is '^' followed by a character that is neither the terminator
// nor another '^'.
inline bool Util_IsColorCode(const char *p) {
    return p && p[0] == '^' && p[1] && p[1] != '^';
}
// Length without colour codes; 0 for null.
int Util_VisibleLength(const char *text);
// The value of one hexadecimal digit (either case), or -1 for any other character.
int Util_HexDigitValue(char c);
// Removes colour codes and every byte below 32 or equal to 127, in place.
char *Util_StripColorCodes(char *text);

// The eight RGBA colours of the colour codes, chosen by the low three bits of
// the code character: black, red, green, yellow, blue, cyan, magenta, white.
extern const vec4_t textColourTable[8];

inline bool Util_IsPrintable(int c) { return c >= 32 && c <= 126; }
inline bool Util_IsLower(int c) { return c >= 'a' && c <= 'z'; }
inline bool Util_IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
inline bool Util_IsAlpha(int c) { return Util_IsLower(c) || Util_IsUpper(c); }

// One row of a name/id table; a null or empty name ends the table.
struct stringIdRow_t {
    const char *name;
    int id;
};
// The id of the first row whose name equals name without regard to case, or -1.
int Util_LookupIdByName(const stringIdRow_t *table, const char *name);
// The name of the first row with that id, or nullptr.
const char *Util_LookupNameById(const stringIdRow_t *table, int id);

// ---------------------------------------------------------------------------
// [SECTION] Paths and byte order
// ---------------------------------------------------------------------------

// The part after the last '/', or the whole path.
const char *Util_PathTail(const char *path);
inline char *Util_PathTail(char *path) {
    return const_cast<char *>(Util_PathTail(static_cast<const char *>(path)));
}
// Copies name up to its first '.' into out (outSize bytes, always terminated).
void Util_StripExtensionCopy(const char *name, char *out, int outSize);
template <size_t N>
inline void Util_StripExtensionCopy(const char *name, char (&out)[N]) {
    Util_StripExtensionCopy(name, out, int(N));
}
// Appends extension when the part after the last '/' has no '.'.
void Util_AddDefaultExtension(char *path, int size, const char *extension);

int16_t Util_Swap16(int16_t v);
int32_t Util_Swap32(int32_t v);
int64_t Util_Swap64(int64_t v);
float Util_SwapFloat(const float *v);
inline int16_t Util_NoSwap16(int16_t v) { return v; }
inline int32_t Util_NoSwap32(int32_t v) { return v; }
inline int64_t Util_NoSwap64(int64_t v) { return v; }
inline float Util_NoSwapFloat(const float *v) { return *v; }

// ---------------------------------------------------------------------------
// [SECTION] Token parser
// ---------------------------------------------------------------------------
// Every operation takes a pointer to the text cursor and moves it; the cursor
// becomes null at the end of the text. Tokens are at most 1023 characters.

// The next token: blanks and comments ("//", "/* */") are skipped, a
// double-quoted text is one token, a word ends at a blank. Without
// allowLineBreaks a line break before the next token gives "" and leaves the
// cursor on that token. Words of 1024 or more characters give "".
char *Util_ParseTokenEx(const char **cursor, bool allowLineBreaks);
// Util_ParseTokenEx with line breaks allowed.
char *Util_ParseNextToken(const char **cursor);
// Skips bytes below '!'; the first other byte, or nullptr at the end. Each
// line break counts a line and sets *sawLineBreak.
const char *Util_ParseSkipBlanks(const char *text, bool *sawLineBreak);
// Removes comments and folds blank runs to one ' ' (or one '\n' when the run
// held a line break) in place, keeping quoted text. Returns the new length.
int Util_CompactText(char *text);
// Reads the next token; drop error "MatchToken: %s != %s" when it differs.
void MatchToken(const char **cursor, const char *expected);
// Reads tokens until the "{" / "}" count returns to 0 or the text ends.
void Util_ParseSkipBlock(const char **cursor);
// Moves past the next line break (counting it), or to the terminator.
void Util_ParseSkipLine(const char **cursor);
// "(" n numbers ")".
void Util_ParseVector(const char **cursor, int n, float *out);
// "(" rows vectors of columns numbers ")".
void Util_ParseMatrix2D(const char **cursor, int rows, int columns, float *out);
// "(" layers 2D matrices ")".
void Util_ParseMatrix3D(const char **cursor, int layers, int rows, int columns, float *out);

// Callers that parse a writable buffer keep a char* cursor.
inline char *Util_ParseTokenEx(char **cursor, bool allowLineBreaks) {
    return Util_ParseTokenEx(const_cast<const char **>(cursor), allowLineBreaks);
}
inline char *Util_ParseNextToken(char **cursor) {
    return Util_ParseNextToken(const_cast<const char **>(cursor));
}
// The form with the line-break flag, for readers that pass it along.
inline char *Util_ParseNextToken(const char **cursor, bool allowLineBreaks) {
    return Util_ParseTokenEx(cursor, allowLineBreaks);
}
inline char *Util_ParseNextToken(char **cursor, bool allowLineBreaks) {
    return Util_ParseTokenEx(cursor, allowLineBreaks);
}
inline char *Util_ParseSkipBlanks(char *text, bool *sawLineBreak) {
    return const_cast<char *>(Util_ParseSkipBlanks(static_cast<const char *>(text), sawLineBreak));
}
inline void MatchToken(char **cursor, const char *expected) {
    MatchToken(const_cast<const char **>(cursor), expected);
}
inline void Util_ParseSkipBlock(char **cursor) {
    Util_ParseSkipBlock(const_cast<const char **>(cursor));
}
inline void Util_ParseSkipLine(char **cursor) {
    Util_ParseSkipLine(const_cast<const char **>(cursor));
}
inline void Util_ParseVector(char **cursor, int n, float *out) {
    Util_ParseVector(const_cast<const char **>(cursor), n, out);
}

// Starts a parse context: line counter 0, name kept for the reports (1023
// characters at most).
void Util_ParseBegin(const char *name);
int Util_ParseCurrentLine();
// "ERROR: %s, line %d: %s\n" / "WARNING: ..." with the context name, the line
// counter and the message (cut at 4095 characters).
void Util_ParseReportError(const char *fmt, ...) DZ_PRINTF(1, 2);
void Util_ParseReportWarning(const char *fmt, ...) DZ_PRINTF(1, 2);

// ---------------------------------------------------------------------------
// [SECTION] Info strings
// ---------------------------------------------------------------------------
// Pairs of "\key\value"; keys and values never hold '\', ';' or '"'. Normal
// info strings live in MAX_INFO_STRING buffers, long ones in BIG_INFO_STRING.

// The value of the first key equal to key without regard to case, in the
// next of two static buffers; "" when missing or either argument is null.
// Drop error for a text of more than 8191 characters.
char *Info_ValueForKey(const char *text, const char *key);
// The next pair: key and value copied (cut to their sizes), the cursor left on
// the '\' or terminator after the value. An empty key marks the end.
void Info_NextKeyValue(const char **cursor, char *key, int keySize, char *value, int valueSize);
// Prints each key padded to 20 characters and its value; a key without one
// prints "MISSING VALUE" and ends the walk.
void Info_PrintPairs(const char *info);
template <size_t K, size_t V>
inline void Info_NextKeyValue(const char **cursor, char (&key)[K], char (&value)[V]) {
    Info_NextKeyValue(cursor, key, int(K), value, int(V));
}
// Removes the first pair whose key equals key exactly. Drop error for a text
// of MAX_INFO_STRING or more characters.
void Info_RemoveKey(char *text, const char *key);
// The same for long info strings (BIG_INFO_STRING).
void Info_RemoveKey_Big(char *text, const char *key);
// Sets key in a MAX_INFO_STRING buffer: the pair moves to the front; an empty
// value removes the key; bad characters or a full text print a message.
void Info_SetValueForKey(char *text, const char *key, const char *value);
// The same in a BIG_INFO_STRING buffer; the pair is appended at the end.
void Info_SetValueForKeyLong(char *text, const char *key, const char *value);
// 1 when the text holds neither '"' nor ';'.
int Info_IsValidText(const char *text);

// ---------------------------------------------------------------------------
// [SECTION] Name hashing
// ---------------------------------------------------------------------------

// Offset base + (the runtime generator modulo n); base when n < 1.
int Util_RandomOffset(int base, int n);

constexpr int NAME_HASH_BUCKETS = 512;
// Bucket 0..511 of a name, case-insensitive.
int Util_NameHash512(const char *name);

// A node of a 512-bucket name table; embed it first in the record.
struct nameTableNode_t {
    const char *name;
    nameTableNode_t *hashNext;
};
// Puts node at the head of its bucket's list.
void Util_NameTableInsert(nameTableNode_t **buckets, nameTableNode_t *node);
// The first node whose name equals name without regard to case, or nullptr.
nameTableNode_t *Util_NameTableFind(nameTableNode_t *const *buckets, const char *name);

// ---------------------------------------------------------------------------
// [SECTION] Searching, wildcards and the string hash
// ---------------------------------------------------------------------------

// First occurrence of sub in text, or nullptr.
const char *Com_FindSubstring(const char *text, const char *sub, bool caseSensitive);
// 1 when text matches pattern ('*', '?', '[set]'); a used-up pattern matches.
int Com_MatchWildcard(const char *pattern, const char *text, bool caseSensitive);
// As Com_MatchWildcard after ':' and '\' become '/' (63 characters at most).
int Com_MatchPathWildcard(const char *pattern, const char *path, bool caseSensitive);
// Sum of the signed characters times (index + 119) over at most maxLength of
// them, folded as h ^ (h >> 10) ^ (h >> 20).
int32_t Com_StringHash(const char *text, int maxLength);
