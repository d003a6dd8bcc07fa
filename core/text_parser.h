// The generic text parser: named groups in braces holding key/value pairs,
// where a value is the rest of its line or a bracketed list of lines.
//
//   Patch
//   {
//       FromVersion     1.00
//       Downloads
//       [
//           first line
//           second line
//       ]
//   }
//
// The tree's strings live in a pooled string store (zone tag TEXTPOOL) that
// belongs to the parser; every string a lookup hands out stays valid until the
// parser is cleaned or destroyed. Groups, pairs, values and pool blocks come
// from the general heap, except that a parse carves the groups, pairs and
// values it builds out of the same pool, so that a whole tree is freed with
// its pool in a few block releases; such nodes are marked `pooled`, and
// clearing or destroying skips them (pairs and groups linked in from the heap
// are still freed one by one). Main thread only: the token buffer is shared.
#pragma once

#include "core/shared.h"

// A parser's pool grows in blocks of this many bytes.
constexpr int32_t TEXT_POOL_BLOCK_SIZE = 10240;
// Longest token the tokenizer keeps; a token that reaches it becomes empty.
constexpr int TEXT_TOKEN_LIMIT = 1024;

// One block of the string pool; blocks form a singly linked chain.
struct textPoolBlock_t {
    char *data;        // capacity bytes of zone memory, zero-filled
    int32_t used;      // bytes in use
    int32_t capacity;  // block size
    textPoolBlock_t *next;
};

// One value of a pair.
struct textGroup_t;

struct textValue_t {
    char *text;
    textValue_t *next;
    textValue_t *last;  // the list's last value; kept up to date in the first value only
    int32_t spare;      // always 0
    uint8_t pooled;     // lives in a parser's pool (freed with it, never alone)
};

// One key with its values (none, one, or one per line of a bracketed list).
struct textPair_t {
    char *name;
    textPair_t *next;        // insertion order
    textPair_t *sortedNext;  // name order
    textPair_t *sortedPrev;
    textValue_t *values;
    uint8_t pooled;      // lives in a parser's pool (freed with it, never alone)
    uint8_t heapValues;  // some of its values came from the heap
    textGroup_t *group;  // the group it is linked into, or null
};

// One named group.
struct textGroup_t {
    char *name;
    textGroup_t *next;        // insertion order among its siblings
    textGroup_t *sortedNext;  // name order among its siblings
    textGroup_t *sortedPrev;
    textPair_t *pairs;        // pairs: first, sorted first, last
    textPair_t *sortedPairs;
    textPair_t *lastPair;
    textGroup_t *children;    // subgroups: first, sorted first, last
    textGroup_t *sortedChildren;
    textGroup_t *lastChild;
    textGroup_t *parent;      // null for a root
    uint8_t flag;             // carried from parser to groups; the parser never reads it
    // The last item in name order of each list, so that names arriving in
    // order (and repeated names) are linked without walking the list.
    textPair_t *sortedLastPair;
    textGroup_t *sortedLastChild;
    uint8_t pooled;            // lives in a parser's pool (freed with it, never alone)
    uint8_t heapBelow;         // some pair, value or group under it came from the heap
    textGroup_t *linkedInto;   // the group whose list holds it (kept when clearing resets parent)
};

// A parser is its own root group followed by its pool.
struct textParser_t {
    textGroup_t root;       // named "Top Level", parent null
    textPoolBlock_t *pool;  // first block of the chain, null until the first parse
    uint8_t flag;
};

// ---------------------------------------------------------------------------
// Pool
// ---------------------------------------------------------------------------

// A new empty block of `capacity` zero-filled bytes.
textPoolBlock_t *TextPool_Construct(int32_t capacity);
// Copies text into block; withTerminator keeps its own NUL, otherwise the next
// append continues it. When it does not fit: null without a cursor; with one a
// new block is chained after *cursor, *cursor moves to it and the text goes
// there (null when it does not fit an empty block either).
char *TextPool_Append(textPoolBlock_t *block, const char *text, bool withTerminator,
                      textPoolBlock_t **cursor);
// Frees every block of the chain from `block` on, with its data.
void TextPool_FreeChain(textPoolBlock_t *block);
// The last block of a chain (null for null).
textPoolBlock_t *TextPool_LastBlock(textPoolBlock_t *block);
// Copies the chain's bytes in order (a writer's output) into out, cut to
// size - 1 and terminated; returns the chain's full length.
int64_t TextPool_CopyChain(const textPoolBlock_t *block, char *out, int64_t size);

// ---------------------------------------------------------------------------
// Pairs
// ---------------------------------------------------------------------------

// A heap pair holding `name` (not copied) and, when value is given, one value
// holding `value` (not copied).
textPair_t *TextPair_Construct(const char *name, const char *value);
// Frees the pair and its values (not their texts, which the pool owns).
void TextPair_Destroy(textPair_t *pair);
// Appends a value; with a cursor the text is copied into the pool first.
// False when the copy does not fit the pool (nothing is added).
bool TextPair_AddValue(textPair_t *pair, const char *text, textPoolBlock_t **cursor);
// The pair has at least two values.
bool TextPair_IsList(const textPair_t *pair);
// Text of the first value, or null when there is none.
char *TextPair_FirstValue(const textPair_t *pair);
// A new pair with the name and values copied (into the pool with a cursor);
// sorted links are not copied. Null when the pool cannot take a copy.
textPair_t *TextPair_Clone(const textPair_t *pair, textPoolBlock_t **cursor);
// Appends the pair as text at depth tabs (nothing for a pair without values).
// False when the pool could not take a piece.
bool TextPair_Write(const textPair_t *pair, textPoolBlock_t **cursor, int depth);

// ---------------------------------------------------------------------------
// Groups
// ---------------------------------------------------------------------------

// Fills a group in place: all lists empty, flag 0.
void TextGroup_Construct(textGroup_t *group, const char *name, textGroup_t *parent);
// A new heap group (TextGroup_Construct).
textGroup_t *TextGroup_New(const char *name, textGroup_t *parent);
// Creates and links a pair; with a cursor name and value are copied into the
// pool first. Null when a copy does not fit (nothing is added).
textPair_t *TextGroup_AddPair(textGroup_t *group, const char *name, const char *value,
                              textPoolBlock_t **cursor);
// Creates and links a subgroup (parent set, flag 0); with a cursor the name is
// copied into the pool. Null when the copy does not fit.
textGroup_t *TextGroup_AddChild(textGroup_t *group, const char *name, textPoolBlock_t **cursor);
// Links an existing pair or subgroup at the end of insertion order and at its
// place in name order; the group takes ownership.
void TextGroup_LinkPair(textGroup_t *group, textPair_t *pair);
void TextGroup_LinkChild(textGroup_t *group, textGroup_t *child);
// First subgroup in insertion order whose name equals `name` without regard
// to case, or null.
textGroup_t *TextGroup_FindChildGroup(const textGroup_t *group, const char *name);
// First pair in insertion order named like one of the "||"-separated
// alternatives of `name` (tried left to right, case-insensitive), or null.
textPair_t *TextGroup_LookupPair(const textGroup_t *group, const char *name);
// First value of the pair found: `defaultText` when no pair is found, null
// when the pair has no value.
char *TextGroup_LookupValue(const textGroup_t *group, const char *name, char *defaultText);
// Frees every pair and every subgroup (at any depth); empties both lists and
// resets parent and flag. The group itself stays, in its place among its
// siblings.
void TextGroup_Clear(textGroup_t *group);
// Clears and frees a heap group made by TextGroup_New.
void TextGroup_Destroy(textGroup_t *group);
// A deep copy (subgroups first, then pairs, each in insertion order); its
// parent is null and its flag 0. Null when the pool cannot take a copy.
textGroup_t *TextGroup_Clone(const textGroup_t *group, textPoolBlock_t **cursor);
// Parses group bodies from *text (advanced; null at the end of the text) into
// group; false for an unclosed group or list. What was built stays.
bool TextGroup_ParseBody(textGroup_t *group, const char **text, textPoolBlock_t **cursor);
// Appends the group as text at depth tabs (depth -1: contents only, no name
// line and no braces). False when the pool could not take a piece.
bool TextGroup_Write(const textGroup_t *group, textPoolBlock_t **cursor, int depth);

// ---------------------------------------------------------------------------
// Parser
// ---------------------------------------------------------------------------

// An empty parser: root named "Top Level", no pool, flag 0.
void TextParser_Construct(textParser_t *parser);
// Clears the tree and frees the pool.
void TextParser_Destruct(textParser_t *parser);
// A constructed heap parser, and its release (destructs first; null is ignored).
// Every parser handed between owners (file loaders, module traps) comes from these.
textParser_t *TextParser_New();
void TextParser_Delete(textParser_t *parser);
// Parses *text (advanced past what was read; null at the end of the text)
// into the tree, after clearing it when cleanFirst. False for unbalanced
// braces or an unclosed list; the partial tree remains.
bool TextParser_Parse(textParser_t *parser, const char **text, bool cleanFirst, bool flag);
inline bool TextParser_Parse(textParser_t *parser, char **text, bool cleanFirst, bool flag) {
    const char *cursor = *text;
    const bool ok = TextParser_Parse(parser, &cursor, cleanFirst, flag);
    *text = const_cast<char *>(cursor);
    return ok;
}
// Clears the tree and frees the pool; the parser stays usable.
void TextParser_Clean(textParser_t *parser);
// Appends the root's contents as text at the cursor. False when the pool
// could not take a piece.
bool TextParser_Write(const textParser_t *parser, textPoolBlock_t **cursor);

// ---------------------------------------------------------------------------
// Tokenizer
// ---------------------------------------------------------------------------

// The next token of *text in a static buffer valid until the next call; *text
// is advanced, and becomes null at the end of the text. Without
// allowLineBreaks a line end gives the empty token; restOfLine reads to the
// end of the line (or a comment) instead of to the next blank.
const char *TP_ReadToken(const char **text, bool allowLineBreaks, bool restOfLine);

// ---------------------------------------------------------------------------
// File loaders (they belong to the file system, which reads the file)
// ---------------------------------------------------------------------------

// Reads the whole file and parses it into parser; true when the file was
// read, whatever the parse gave; false for a missing or empty file.
bool TP_LoadFileInto(const char *name, textParser_t *parser, bool cleanFirst);
// TextParser_Clean of a parser filled by TP_LoadFileInto.
void TP_CleanLoaded(textParser_t *parser);
// Reads the file into a new heap parser; null for a missing or empty file or
// a failed parse.
textParser_t *TP_ParseFile(const char *name, bool cleanFirst, bool flag);
