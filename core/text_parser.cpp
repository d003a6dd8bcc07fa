// The generic text parser: tokenizer, tree, lookups and writer.
//
// Input is any NUL-terminated text (data files, module texts, downloads).
// What the parser refuses and caps:
// - A token holds at most 1023 bytes; one that reaches 1024 becomes the empty
//   token (further bytes are consumed and dropped), so no stored string is
//   ever longer than 1023 characters.
// - Bytes below '!' (control characters, blanks and every byte from 0x80 up)
//   separate tokens; a line value loses trailing bytes below ' '.
// - An unclosed group or list makes the parse fail; what was built remains.
// - The writer quotes every name and value that would not read back bare, so
//   that writing and reading again gives the same tree. The syntax has no
//   escapes, so a few texts cannot be written back exactly: an empty name (it
//   ends its group), a name that needs quotes and holds a '"', a value that
//   holds a '"' and would not read back bare as the rest of its line (both
//   written without their quote characters), and a lone "{" or "[" as the
//   only value of a pair.
// - Nesting depth is not capped: parsing, clearing, cloning and writing walk
//   the tree with explicit stacks, never with recursion, so a deeply nested
//   file cannot exhaust the machine stack.
//
// [SECTION] Name order
// [SECTION] Pool
// [SECTION] Tokenizer
// [SECTION] Pairs
// [SECTION] Groups: linking, lookups, clearing, cloning
// [SECTION] Parsing
// [SECTION] Writer
// [SECTION] Parser
#include "core/text_parser.h"

#include "core/str.h"
#include "core/zone.h"

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// [SECTION] Name order
// ---------------------------------------------------------------------------

// Case-insensitive order of names; a missing name orders as the empty one so
// that the sorted lists stay consistently ordered.
static int TextName_Compare(const char *a, const char *b) {
    return Util_CompareNoCase(a ? a : "", b ? b : "");
}

// Links item at the end of insertion order and at its place in name order:
// after every item whose name orders before it or equal to it, so equal names
// keep their insertion order. Works for pairs and groups alike.
template <typename T>
static void TextList_InsertSorted(T *item, T **first, T **sortedFirst, T **last, T **sortedLast) {
    item->next = nullptr;
    item->sortedNext = nullptr;
    item->sortedPrev = nullptr;
    if (!*first) {
        *first = *sortedFirst = *last = *sortedLast = item;
        return;
    }
    (*last)->next = item;
    *last = item;

    // Names that arrive in order, and repeated names, go to the end at once.
    if (TextName_Compare(item->name, (*sortedLast)->name) >= 0) {
        item->sortedPrev = *sortedLast;
        (*sortedLast)->sortedNext = item;
        *sortedLast = item;
        return;
    }
    T *at = *sortedFirst;
    while (TextName_Compare(item->name, at->name) >= 0) {
        at = at->sortedNext;  // the check above guarantees an item that orders after
    }
    item->sortedNext = at;
    item->sortedPrev = at->sortedPrev;
    if (at->sortedPrev) {
        at->sortedPrev->sortedNext = item;
    } else {
        *sortedFirst = item;
    }
    at->sortedPrev = item;
}

// ---------------------------------------------------------------------------
// [SECTION] Pool
// ---------------------------------------------------------------------------

textPoolBlock_t *TextPool_Construct(int32_t capacity) {
    if (capacity < 1) {
        capacity = 1;
    }
    textPoolBlock_t *block = new textPoolBlock_t;
    block->data = static_cast<char *>(Z_Malloc(capacity, TAG_TEXTPOOL, true));
    block->used = 0;
    block->capacity = capacity;
    block->next = nullptr;
    return block;
}

// A new empty block of the same capacity, chained right after `block`.
static textPoolBlock_t *TextPool_ChainFresh(textPoolBlock_t *block) {
    textPoolBlock_t *fresh = TextPool_Construct(block->capacity);
    fresh->next = block->next;
    block->next = fresh;
    return fresh;
}

char *TextPool_Append(textPoolBlock_t *block, const char *text, bool withTerminator,
                      textPoolBlock_t **cursor) {
    if (!block || !text) {
        return nullptr;
    }
    const size_t length = strlen(text);
    const int64_t n = int64_t(length) + (withTerminator ? 1 : 0);
    if (int64_t(block->used) + n + 1 > block->capacity) {
        if (!cursor) {
            return nullptr;
        }
        textPoolBlock_t *fresh = TextPool_ChainFresh(block);
        *cursor = fresh;
        return TextPool_Append(fresh, text, withTerminator, nullptr);
    }
    char *copy = block->data + block->used;
    memcpy(copy, text, length + 1);
    block->used += int32_t(n);
    block->data[block->used] = '\0';
    return copy;
}

// Room for `size` bytes at 8-byte alignment in the block at *cursor, or in a
// new block chained after it (the cursor moves there); the bytes are zero.
// Null only for a request larger than a whole block.
static void *TextPool_Carve(textPoolBlock_t **cursor, int64_t size) {
    textPoolBlock_t *block = *cursor;
    int64_t at = (int64_t(block->used) + 7) & ~int64_t(7);
    // One byte stays free past the end, as after every append.
    if (at + size + 1 > block->capacity) {
        if (size + 1 > block->capacity) {
            return nullptr;
        }
        *cursor = block = TextPool_ChainFresh(block);
        at = 0;
    }
    block->used = int32_t(at + size);
    return block->data + at;
}

// Copies `length` bytes and a terminator into the pool at the cursor (a new
// block when they do not fit); null when they do not fit an empty block.
static char *TextPool_AppendSpan(textPoolBlock_t **cursor, const char *start, int64_t length) {
    textPoolBlock_t *block = *cursor;
    if (int64_t(block->used) + length + 2 > block->capacity) {
        if (length + 2 > block->capacity) {
            return nullptr;
        }
        *cursor = block = TextPool_ChainFresh(block);
    }
    char *copy = block->data + block->used;
    memcpy(copy, start, size_t(length));
    copy[length] = '\0';
    block->used += int32_t(length + 1);
    block->data[block->used] = '\0';
    return copy;
}

// A node of type T carved from the pool at the cursor, or from the heap
// without one.
template <typename T>
static T *TextNode_Allocate(textPoolBlock_t **arena) {
    if (arena && *arena) {
        if (void *room = TextPool_Carve(arena, int64_t(sizeof(T)))) {
            T *node = new (room) T{};
            node->pooled = 1;
            return node;
        }
    }
    return new T{};
}

template <typename T>
static void TextNode_Free(T *node) {
    if (!node->pooled) {
        delete node;
    }
}

void TextPool_FreeChain(textPoolBlock_t *block) {
    while (block) {
        textPoolBlock_t *next = block->next;
        Z_Free(block->data);
        delete block;
        block = next;
    }
}

textPoolBlock_t *TextPool_LastBlock(textPoolBlock_t *block) {
    while (block && block->next) {
        block = block->next;
    }
    return block;
}

int64_t TextPool_CopyChain(const textPoolBlock_t *block, char *out, int64_t size) {
    if (!out) {
        size = 0;  // only the length is wanted
    }
    int64_t total = 0;
    for (; block; block = block->next) {
        const int64_t room = size - 1 - total;  // bytes out can still take
        if (room > 0) {
            memcpy(out + total, block->data, size_t(room < block->used ? room : block->used));
        }
        total += block->used;
    }
    if (size > 0) {
        out[total < size ? total : size - 1] = '\0';
    }
    return total;
}

// A text copied into the pool at the cursor, or the text itself without one.
static char *TextPool_CopyAtCursor(const char *text, textPoolBlock_t **cursor) {
    if (!cursor || !text) {
        return const_cast<char *>(text);
    }
    return TextPool_Append(*cursor, text, true, cursor);
}

// ---------------------------------------------------------------------------
// [SECTION] Tokenizer
// ---------------------------------------------------------------------------

// Shared by every parser: one token at a time, main thread only.
static char tp_token[TEXT_TOKEN_LIMIT + 1];

// A byte that separates tokens: below '!' when read as a signed value, so
// blanks, control characters and 0x80..0xFF alike.
static bool TP_IsSeparator(char c) {
    return static_cast<signed char>(c) < '!';
}

// Where the next token lies in the text, without copying it: the token's
// bytes are [start, start + length) (a quoted token without its quotes, a
// line value without its trailing control bytes). *text is advanced past it,
// and becomes null at the end of the text (length 0 then).
struct tpSpan_t {
    const char *start;
    int64_t length;
};

// The bytes that may end a line value: the terminator, a line end and the
// '/' that may open a comment.
static constexpr auto tp_endsLine = [] {
    std::array<bool, 256> table{};
    table['\0'] = table['\r'] = table['\n'] = table['/'] = true;
    return table;
}();

static tpSpan_t TP_ReadSpan(const char **text, bool allowLineBreaks, bool restOfLine) {
    tpSpan_t span{"", 0};
    if (!text || !*text) {
        return span;
    }
    const char *p = *text;
    bool passedLineFeed = false;
    for (;;) {
        while (TP_IsSeparator(*p)) {
            if (*p == '\0') {
                *text = nullptr;
                return span;
            }
            if (*p == '\n') {
                passedLineFeed = true;
            }
            ++p;
        }
        if (passedLineFeed && !allowLineBreaks) {
            *text = p;
            return span;
        }
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n') {
                ++p;
            }
            continue;
        }
        if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) {
                ++p;
            }
            if (*p) {
                p += 2;
            }
            continue;
        }
        break;
    }

    if (*p == '"') {
        span.start = ++p;
        while (*p && *p != '"') {
            ++p;
        }
        span.length = p - span.start;
        if (*p == '"') {
            ++p;
        }
    } else if (!restOfLine) {
        span.start = p;
        while (!TP_IsSeparator(*p)) {
            ++p;
        }
        span.length = p - span.start;
    } else {
        span.start = p;
        for (;; ++p) {
            // Most bytes are none of the four that can end a line value.
            while (!tp_endsLine[static_cast<unsigned char>(*p)]) {
                ++p;
            }
            if (*p != '/' || (p[1] == '/' || p[1] == '*')) {
                break;
            }
        }
        span.length = p - span.start;
        // Trailing control bytes are cut, but only from a token that fits:
        // one that reached the limit is dropped below whatever it ends with.
        if (span.length < TEXT_TOKEN_LIMIT) {
            while (span.length > 0 && static_cast<signed char>(span.start[span.length - 1]) < ' ') {
                --span.length;
            }
        }
    }
    *text = p;
    // A token that reached the limit was cut; it is dropped rather than kept
    // as a misleading prefix.
    if (span.length >= TEXT_TOKEN_LIMIT) {
        span.length = 0;
    }
    return span;
}

const char *TP_ReadToken(const char **text, bool allowLineBreaks, bool restOfLine) {
    const tpSpan_t span = TP_ReadSpan(text, allowLineBreaks, restOfLine);
    memcpy(tp_token, span.start, size_t(span.length));
    tp_token[span.length] = '\0';
    return tp_token;
}

// ---------------------------------------------------------------------------
// [SECTION] Pairs
// ---------------------------------------------------------------------------

// A value holding `text`, from the pool at the arena cursor or the heap.
static textValue_t *TextValue_New(char *text, textPoolBlock_t **arena = nullptr) {
    textValue_t *value = TextNode_Allocate<textValue_t>(arena);
    value->text = text;
    return value;
}

// Marks a group and those above it as holding heap nodes that clearing must
// free one by one. A marked group's ancestors are always marked too.
static void TextGroup_MarkHeapBelow(textGroup_t *group) {
    for (; group && !group->heapBelow; group = group->linkedInto) {
        group->heapBelow = 1;
    }
}

static void TextPair_LinkValue(textPair_t *pair, textValue_t *value) {
    if (!value->pooled) {
        pair->heapValues = 1;
        TextGroup_MarkHeapBelow(pair->group);
    }
    if (!pair->values) {
        pair->values = value;
    } else {
        pair->values->last->next = value;
    }
    pair->values->last = value;
}

// TextPair_Construct with the nodes from the pool at the arena cursor.
static textPair_t *TextPair_Make(const char *name, const char *value, textPoolBlock_t **arena) {
    textPair_t *pair = TextNode_Allocate<textPair_t>(arena);
    pair->name = const_cast<char *>(name);
    if (value) {
        TextPair_LinkValue(pair, TextValue_New(const_cast<char *>(value), arena));
    }
    return pair;
}

textPair_t *TextPair_Construct(const char *name, const char *value) {
    return TextPair_Make(name, value, nullptr);
}

void TextPair_Destroy(textPair_t *pair) {
    if (!pair || (pair->pooled && !pair->heapValues)) {
        return;  // nothing in it to free one by one
    }
    textValue_t *value = pair->values;
    while (value) {
        textValue_t *next = value->next;
        TextNode_Free(value);
        value = next;
    }
    TextNode_Free(pair);
}

bool TextPair_AddValue(textPair_t *pair, const char *text, textPoolBlock_t **cursor) {
    if (!pair) {
        return false;
    }
    char *copy = TextPool_CopyAtCursor(text, cursor);
    if (text && !copy) {
        return false;
    }
    TextPair_LinkValue(pair, TextValue_New(copy));
    return true;
}

bool TextPair_IsList(const textPair_t *pair) {
    return pair && pair->values && pair->values->next;
}

char *TextPair_FirstValue(const textPair_t *pair) {
    return pair && pair->values ? pair->values->text : nullptr;
}

textPair_t *TextPair_Clone(const textPair_t *pair, textPoolBlock_t **cursor) {
    if (!pair) {
        return nullptr;
    }
    char *name = TextPool_CopyAtCursor(pair->name, cursor);
    if (pair->name && !name) {
        return nullptr;
    }
    textPair_t *copy = TextPair_Construct(name, nullptr);
    for (const textValue_t *value = pair->values; value; value = value->next) {
        if (!TextPair_AddValue(copy, value->text, cursor)) {
            TextPair_Destroy(copy);
            return nullptr;
        }
    }
    return copy;
}

// ---------------------------------------------------------------------------
// [SECTION] Groups: linking, lookups, clearing, cloning
// ---------------------------------------------------------------------------

void TextGroup_Construct(textGroup_t *group, const char *name, textGroup_t *parent) {
    group->name = const_cast<char *>(name);
    group->next = nullptr;
    group->sortedNext = nullptr;
    group->sortedPrev = nullptr;
    group->pairs = nullptr;
    group->sortedPairs = nullptr;
    group->lastPair = nullptr;
    group->children = nullptr;
    group->sortedChildren = nullptr;
    group->lastChild = nullptr;
    group->parent = parent;
    group->flag = 0;
    group->sortedLastPair = nullptr;
    group->sortedLastChild = nullptr;
    group->pooled = 0;
    group->heapBelow = 0;
    group->linkedInto = nullptr;
}

// TextGroup_New from the pool at the arena cursor.
static textGroup_t *TextGroup_Make(const char *name, textGroup_t *parent, textPoolBlock_t **arena) {
    textGroup_t *group = TextNode_Allocate<textGroup_t>(arena);
    const uint8_t pooled = group->pooled;
    TextGroup_Construct(group, name, parent);
    group->pooled = pooled;
    return group;
}

textGroup_t *TextGroup_New(const char *name, textGroup_t *parent) {
    return TextGroup_Make(name, parent, nullptr);
}

void TextGroup_LinkPair(textGroup_t *group, textPair_t *pair) {
    pair->group = group;
    if (!pair->pooled || pair->heapValues) {
        TextGroup_MarkHeapBelow(group);
    }
    TextList_InsertSorted(pair, &group->pairs, &group->sortedPairs, &group->lastPair,
                          &group->sortedLastPair);
}

void TextGroup_LinkChild(textGroup_t *group, textGroup_t *child) {
    // A linked group always knows its parent: the parser tells a root from a
    // subgroup by it.
    child->parent = group;
    child->linkedInto = group;
    if (!child->pooled || child->heapBelow) {
        TextGroup_MarkHeapBelow(group);
    }
    TextList_InsertSorted(child, &group->children, &group->sortedChildren, &group->lastChild,
                          &group->sortedLastChild);
}

textPair_t *TextGroup_AddPair(textGroup_t *group, const char *name, const char *value,
                              textPoolBlock_t **cursor) {
    if (!group) {
        return nullptr;
    }
    char *nameCopy = TextPool_CopyAtCursor(name, cursor);
    char *valueCopy = TextPool_CopyAtCursor(value, cursor);
    if ((name && !nameCopy) || (value && !valueCopy)) {
        return nullptr;
    }
    textPair_t *pair = TextPair_Construct(nameCopy, valueCopy);
    TextGroup_LinkPair(group, pair);
    return pair;
}

textGroup_t *TextGroup_AddChild(textGroup_t *group, const char *name, textPoolBlock_t **cursor) {
    if (!group) {
        return nullptr;
    }
    char *nameCopy = TextPool_CopyAtCursor(name, cursor);
    if (name && !nameCopy) {
        return nullptr;
    }
    textGroup_t *child = TextGroup_New(nameCopy, group);
    TextGroup_LinkChild(group, child);
    return child;
}

textGroup_t *TextGroup_FindChildGroup(const textGroup_t *group, const char *name) {
    if (!group || !name) {
        return nullptr;
    }
    for (textGroup_t *child = group->children; child; child = child->next) {
        if (TextName_Compare(child->name, name) == 0) {
            return child;
        }
    }
    return nullptr;
}

textPair_t *TextGroup_LookupPair(const textGroup_t *group, const char *name) {
    if (!group || !name) {
        return nullptr;
    }
    const char *alternative = name;
    for (;;) {
        const char *separator = strstr(alternative, "||");
        const size_t n = separator ? size_t(separator - alternative) : strlen(alternative);
        for (textPair_t *pair = group->pairs; pair; pair = pair->next) {
            const char *pairName = pair->name ? pair->name : "";
            if (strnlen(pairName, n + 1) == n &&
                Util_CompareNoCaseN(pairName, alternative, int(n)) == 0) {
                return pair;
            }
        }
        if (!separator) {
            return nullptr;
        }
        alternative = separator + 2;
    }
}

char *TextGroup_LookupValue(const textGroup_t *group, const char *name, char *defaultText) {
    const textPair_t *pair = TextGroup_LookupPair(group, name);
    return pair ? TextPair_FirstValue(pair) : defaultText;
}

// Frees the heap pairs of one group and hands the subgroups that hold or are
// heap nodes to the caller's stack. Pool nodes are left to their pool.
static void TextGroup_ReleaseContents(textGroup_t *group, std::vector<textGroup_t *> &pending) {
    if (!group->heapBelow) {
        return;
    }
    textPair_t *pair = group->pairs;
    while (pair) {
        textPair_t *next = pair->next;
        TextPair_Destroy(pair);
        pair = next;
    }
    for (textGroup_t *child = group->children; child; child = child->next) {
        if (!child->pooled || child->heapBelow) {
            pending.push_back(child);
        }
    }
}

void TextGroup_Clear(textGroup_t *group) {
    if (!group) {
        return;
    }
    std::vector<textGroup_t *> pending;
    TextGroup_ReleaseContents(group, pending);
    while (!pending.empty()) {
        textGroup_t *child = pending.back();
        pending.pop_back();
        TextGroup_ReleaseContents(child, pending);
        TextNode_Free(child);
    }
    // What places the group among its siblings stays as it is, so that
    // clearing a subgroup keeps the siblings after it.
    const textGroup_t kept = *group;
    TextGroup_Construct(group, group->name, nullptr);
    group->next = kept.next;
    group->sortedNext = kept.sortedNext;
    group->sortedPrev = kept.sortedPrev;
    group->pooled = kept.pooled;
    group->linkedInto = kept.linkedInto;
}

void TextGroup_Destroy(textGroup_t *group) {
    if (group) {
        TextGroup_Clear(group);
        TextNode_Free(group);
    }
}

// Copies the pairs of `from` into `to`, in insertion order.
static bool TextGroup_ClonePairs(const textGroup_t *from, textGroup_t *to, textPoolBlock_t **cursor) {
    for (const textPair_t *pair = from->pairs; pair; pair = pair->next) {
        textPair_t *copy = TextPair_Clone(pair, cursor);
        if (!copy) {
            return false;
        }
        TextGroup_LinkPair(to, copy);
    }
    return true;
}

textGroup_t *TextGroup_Clone(const textGroup_t *group, textPoolBlock_t **cursor) {
    if (!group) {
        return nullptr;
    }
    char *name = TextPool_CopyAtCursor(group->name, cursor);
    if (group->name && !name) {
        return nullptr;
    }
    textGroup_t *top = TextGroup_New(name, nullptr);
    // Each entry is a source group and its copy, whose subgroups and pairs are
    // still to be made: subgroups first, then pairs.
    std::vector<std::pair<const textGroup_t *, textGroup_t *>> pending{{group, top}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        for (const textGroup_t *child = from->children; child; child = child->next) {
            char *childName = TextPool_CopyAtCursor(child->name, cursor);
            if (child->name && !childName) {
                TextGroup_Destroy(top);
                return nullptr;
            }
            textGroup_t *copy = TextGroup_New(childName, to);
            TextGroup_LinkChild(to, copy);
            pending.emplace_back(child, copy);
        }
        if (!TextGroup_ClonePairs(from, to, cursor)) {
            TextGroup_Destroy(top);
            return nullptr;
        }
    }
    return top;
}

// ---------------------------------------------------------------------------
// [SECTION] Parsing
// ---------------------------------------------------------------------------

static bool TP_IsSpan(const tpSpan_t &span, char punctuation) {
    return span.length == 1 && span.start[0] == punctuation;
}

bool TextGroup_ParseBody(textGroup_t *group, const char **text, textPoolBlock_t **cursor) {
    if (!group || !cursor || !*cursor) {
        return false;
    }
    const char *noText = nullptr;
    if (!text) {
        text = &noText;
    }
    // Names, values and the nodes holding them all go to the pool at the
    // cursor, straight from the text.
    //
    // The group being filled and how far below `group` it is; a subgroup is
    // parsed in this loop, not by recursion.
    textGroup_t *current = group;
    int depth = 0;
    for (;;) {
        const tpSpan_t word = TP_ReadSpan(text, true, false);
        if (!word.length) {
            // Only the outermost body of a root may end with the text.
            return depth == 0 && !group->parent;
        }
        if (TP_IsSpan(word, '}')) {
            if (depth == 0) {
                return true;
            }
            current = current->parent;
            --depth;
            continue;
        }
        char *name = TextPool_AppendSpan(cursor, word.start, word.length);
        if (!name) {
            return false;
        }
        const tpSpan_t rest = TP_ReadSpan(text, true, true);
        if (TP_IsSpan(rest, '{')) {
            textGroup_t *child = TextGroup_Make(name, current, cursor);
            TextGroup_LinkChild(current, child);
            child->flag = current->flag;
            current = child;
            ++depth;
        } else if (TP_IsSpan(rest, '[')) {
            textPair_t *pair = TextPair_Make(name, nullptr, cursor);
            TextGroup_LinkPair(current, pair);
            for (;;) {
                const tpSpan_t line = TP_ReadSpan(text, true, true);
                if (!*text) {
                    return false;  // the text ended inside the list
                }
                if (TP_IsSpan(line, ']')) {
                    break;
                }
                char *copy = TextPool_AppendSpan(cursor, line.start, line.length);
                if (!copy) {
                    return false;
                }
                TextPair_LinkValue(pair, TextValue_New(copy, cursor));
            }
        } else {
            char *value = TextPool_AppendSpan(cursor, rest.start, rest.length);
            if (!value) {
                return false;
            }
            TextGroup_LinkPair(current, TextPair_Make(name, value, cursor));
        }
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Writer
// ---------------------------------------------------------------------------

static bool TP_OpensComment(const char *p) {
    return p[0] == '/' && (p[1] == '/' || p[1] == '*');
}

// True when a name written bare reads back whole as one word: not empty, no
// opening quote or comment, no separator (a blank, a tab, a line end, a
// control byte or a byte from 0x80 up) anywhere.
static bool TextWriter_ReadsBackAsWord(const char *text) {
    if (!text[0] || text[0] == '"' || TP_OpensComment(text)) {
        return false;
    }
    for (const char *p = text; *p; ++p) {
        if (TP_IsSeparator(*p)) {
            return false;
        }
    }
    return true;
}

// True when a value written bare reads back whole as the rest of its line:
// no separator at either end (they are skipped or cut there), no line end,
// no comment opener, no opening quote.
static bool TextWriter_ReadsBackAsLine(const char *text) {
    const size_t length = strlen(text);
    if (!length || text[0] == '"' || TP_IsSeparator(text[0]) ||
        static_cast<signed char>(text[length - 1]) < ' ') {
        return false;
    }
    for (const char *p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n' || TP_OpensComment(p)) {
            return false;
        }
    }
    return true;
}

// Appends pieces to the pool at a cursor, remembering whether one was lost.
struct textWriter_t {
    textPoolBlock_t **cursor;
    bool ok;

    void put(const char *text) {
        if (!cursor || !*cursor || !TextPool_Append(*cursor, text, false, cursor)) {
            ok = false;
        }
    }
    void tabs(int depth) {
        static const char run[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
        const int runLength = int(sizeof(run)) - 1;
        while (depth > 0) {
            const int n = depth < runLength ? depth : runLength;
            put(run + runLength - n);
            depth -= n;
        }
    }
    // A name or value. Quoted when it is empty or holds a blank (the usual
    // layout) and whenever it would not read back bare. The syntax has no
    // escapes, so a text holding a '"' goes bare where it reads back bare,
    // and otherwise loses its quote characters, so that it still reads back
    // as one token in its place.
    void item(const char *text, bool isValue) {
        if (!text) {
            text = "";
        }
        const bool bare = isValue ? TextWriter_ReadsBackAsLine(text) : TextWriter_ReadsBackAsWord(text);
        const bool quote = !bare || !text[0] || strchr(text, ' ');
        if (!quote || (bare && strchr(text, '"'))) {
            put(text);
            return;
        }
        put("\"");
        if (!strchr(text, '"')) {
            put(text);
        } else {
            std::string stripped;
            for (const char *p = text; *p; ++p) {
                if (*p != '"') {
                    stripped += *p;
                }
            }
            put(stripped.c_str());
        }
        put("\"");
    }
};

static void TextPair_WriteTo(const textPair_t *pair, textWriter_t &out, int depth) {
    if (!pair->values) {
        return;
    }
    out.tabs(depth);
    out.item(pair->name, false);
    if (!pair->values->next) {
        out.put("\t\t");
        out.item(pair->values->text, true);
        out.put("\r\n");
        return;
    }
    out.put("\r\n");
    out.tabs(depth);
    out.put("[\r\n");
    for (const textValue_t *value = pair->values; value; value = value->next) {
        out.tabs(depth + 1);
        out.item(value->text, true);
        out.put("\r\n");
    }
    out.tabs(depth);
    out.put("]\r\n");
}

bool TextPair_Write(const textPair_t *pair, textPoolBlock_t **cursor, int depth) {
    if (!pair) {
        return true;
    }
    textWriter_t out{cursor, true};
    TextPair_WriteTo(pair, out, depth);
    return out.ok;
}

// Writes a group's opening (name line and brace, when depth >= 0) and its
// pairs; the caller then writes its subgroups and its closing brace.
static void TextGroup_WriteOpening(const textGroup_t *group, textWriter_t &out, int depth) {
    if (depth >= 0) {
        out.tabs(depth);
        out.item(group->name, false);
        out.put("\r\n");
        out.tabs(depth);
        out.put("{\r\n");
    }
    for (const textPair_t *pair = group->pairs; pair; pair = pair->next) {
        TextPair_WriteTo(pair, out, depth + 1);
    }
}

bool TextGroup_Write(const textGroup_t *group, textPoolBlock_t **cursor, int depth) {
    if (!group) {
        return true;
    }
    textWriter_t out{cursor, true};
    struct frame_t {
        const textGroup_t *group;
        int depth;
        const textGroup_t *nextChild;
    };
    std::vector<frame_t> open;
    TextGroup_WriteOpening(group, out, depth);
    open.push_back({group, depth, group->children});
    while (!open.empty()) {
        frame_t &top = open.back();
        if (const textGroup_t *child = top.nextChild) {
            top.nextChild = child->next;
            const int childDepth = top.depth + 1;
            TextGroup_WriteOpening(child, out, childDepth);
            open.push_back({child, childDepth, child->children});  // `top` is not used after this
            continue;
        }
        if (top.depth >= 0) {
            out.tabs(top.depth);
            out.put("}\r\n");
        }
        open.pop_back();
    }
    return out.ok;
}

// ---------------------------------------------------------------------------
// [SECTION] Parser
// ---------------------------------------------------------------------------

static const char TP_ROOT_NAME[] = "Top Level";

void TextParser_Construct(textParser_t *parser) {
    TextGroup_Construct(&parser->root, TP_ROOT_NAME, nullptr);
    parser->pool = nullptr;
    parser->flag = 0;
}

void TextParser_Clean(textParser_t *parser) {
    if (!parser) {
        return;
    }
    TextGroup_Clear(&parser->root);
    TextPool_FreeChain(parser->pool);
    parser->pool = nullptr;
}

void TextParser_Destruct(textParser_t *parser) {
    TextParser_Clean(parser);
}

textParser_t *TextParser_New() {
    textParser_t *parser = new textParser_t;
    TextParser_Construct(parser);
    return parser;
}

void TextParser_Delete(textParser_t *parser) {
    if (parser) {
        TextParser_Destruct(parser);
        delete parser;
    }
}

bool TextParser_Parse(textParser_t *parser, const char **text, bool cleanFirst, bool flag) {
    if (!parser) {
        return false;
    }
    if (cleanFirst) {
        TextParser_Clean(parser);
    }
    if (!parser->pool) {
        parser->pool = TextPool_Construct(TEXT_POOL_BLOCK_SIZE);
    }
    parser->flag = flag ? 1 : 0;
    parser->root.flag = parser->flag;
    textPoolBlock_t *cursor = TextPool_LastBlock(parser->pool);
    return TextGroup_ParseBody(&parser->root, text, &cursor);
}

bool TextParser_Write(const textParser_t *parser, textPoolBlock_t **cursor) {
    return parser && TextGroup_Write(&parser->root, cursor, -1);
}
