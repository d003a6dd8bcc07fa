// Bounded strings, comparisons, colour codes, paths, byte order and the
// 512-bucket name table.
#include "core/str.h"

#include "core/mathlib.h"
#include "core/print.h"

#include <climits>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

// [SECTION] Bounded strings

void Util_strncpyz(char *dest, const char *src, int destSize) {
    if (!dest) {
        Com_RaiseError(ERR_FATAL, "Util_strncpyz: NULL dest");
    }
    if (!src) {
        Com_RaiseError(ERR_FATAL, "Util_strncpyz: NULL src");
    }
    if (destSize < 1) {
        Com_RaiseError(ERR_FATAL, "Util_strncpyz: destsize < 1");
    }
    // memmove first, then the fill: a source that overlaps the destination
    // (a text shifted within its own buffer) is read before it is cleared.
    const size_t n = strnlen(src, size_t(destSize - 1));
    memmove(dest, src, n);
    // n is at most destSize - 1, so the fill writes at least one zero, the terminator. "abc" into
    // 8 bytes gives n = 3 and five zeros.
    memset(dest + n, 0, size_t(destSize) - n);
}

void Util_strcat(char *dest, int size, const char *src) {
    // A null dest falls through to Util_strncpyz, which names it.
    const size_t used = (dest && size > 0) ? strnlen(dest, size_t(size)) : 0;
    // strnlen returns size when it meets no terminator, so used equal to size means dest is not a
    // terminated text of that buffer.
    if (dest && (size < 1 || used >= size_t(size))) {
        Com_RaiseError(ERR_FATAL, "Util_strcat: already overflowed");
    }
    // used is below size here, so the remaining size is at least 1. With "abc" in an 8-byte
    // buffer, Util_strncpyz gets 5 bytes: four more characters and the terminator.
    Util_strncpyz(dest + used, src, size - int(used));
}

// The formatting buffer of Com_sprintf and Util_TempFormat.
constexpr int FORMAT_BUFFER_SIZE = 32000;

int Com_sprintf(char *dest, int size, const char *fmt, ...) {
    // A separate buffer, so arguments that point into dest stay intact; on
    // the stack, so a print from inside (or another thread) cannot reuse it.
    char bigBuffer[FORMAT_BUFFER_SIZE];
    va_list args;
    va_start(args, fmt);
    const int len = vsnprintf(bigBuffer, sizeof(bigBuffer), fmt, args);
    va_end(args);
    // vsnprintf returns the length the full text would need, or a negative value on a format
    // failure. Both end here before the buffer is used.
    if (len < 0 || len >= FORMAT_BUFFER_SIZE - 1) {
        Com_RaiseError(ERR_FATAL, "Com_sprintf: overflowed bigbuffer");
    }
    // A null dest or a size below 1 skips the copy, but the length is still returned.
    if (dest && size >= 1) {
        Util_strncpyz(dest, bigBuffer, size);
    }
    // A length equal to size already leaves no room for the terminator: 8 characters in 8 bytes
    // report an overflow of 9 in 8.
    if (len >= size) {
        Com_PrintMessage("Com_sprintf: overflow of %i in %i for '%s'\n", len + 1, size, fmt);
    }
    return len;
}

// The buffers alternate, so a result survives one further call and is overwritten by the second.
// The previous result may therefore be an argument of the next call, but not the one before it.
char *Util_TempFormat(const char *fmt, ...) {
    static char buffers[2][FORMAT_BUFFER_SIZE];
    static int index;
    char *buf = buffers[index];
    index ^= 1;
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, FORMAT_BUFFER_SIZE, fmt, args);
    va_end(args);
    return buf;
}

// [SECTION] Comparisons

static inline int Util_FoldUpper(int c) {
    // Folding upward decides the order against the characters between 'Z' and 'a': "a" compares as
    // 65 and sorts before "_" (95).
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

// Bytes compare as signed values, so 0x80 and above sort before ASCII.
static int Util_CompareBounded(const char *a, const char *b, int n, bool foldCase) {
    // Null sorts before any text and equals another null, so neither pointer is read below unless
    // both are valid.
    if (!a) {
        return b ? -1 : 0;
    }
    if (!b) {
        return 1;
    }
    for (int i = 0; i < n; ++i) {
        int ca = static_cast<signed char>(a[i]);
        int cb = static_cast<signed char>(b[i]);
        if (ca != cb && foldCase) {
            ca = Util_FoldUpper(ca);
            cb = Util_FoldUpper(cb);
        }
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        // Both bytes are equal at this point, so one test finds the end of both texts.
        if (!ca) {
            return 0;
        }
    }
    return 0;
}

// Two nulls give -1 here, not 0, so a null never counts as a match. INT_MAX leaves the terminator
// as the only end of the comparison.
int Util_CompareNoCase(const char *a, const char *b) {
    if (!a || !b) {
        return -1;
    }
    return Util_CompareBounded(a, b, INT_MAX, true);
}

int Util_CompareNoCaseN(const char *a, const char *b, int n) {
    return Util_CompareBounded(a, b, n, true);
}

int Util_CompareN(const char *a, const char *b, int n) {
    return Util_CompareBounded(a, b, n, false);
}

char *Util_ToLowerInPlace(char *text) {
    for (char *p = text; p && *p; ++p) {
        if (Util_IsUpper(*p)) {
            *p = char(*p + ('a' - 'A'));
        }
    }
    return text;
}

char *Util_ToUpperInPlace(char *text) {
    for (char *p = text; p && *p; ++p) {
        if (Util_IsLower(*p)) {
            *p = char(*p - ('a' - 'A'));
        }
    }
    return text;
}

const char *Util_FindLastChar(const char *text, int c) {
    if (!text) {
        return nullptr;
    }
    const char ch = char(c);
    const char *last = nullptr;
    for (const char *p = text;; ++p) {
        // The match is tested before the terminator so that a search for 0 finds the terminator
        // itself.
        if (*p == ch) {
            last = p;
        }
        if (!*p) {
            return last;
        }
    }
}

// [SECTION] Colour codes

int Util_HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A '^' before another '^' or at the end is visible text: "^1Red^^" counts 5, three letters and
// two carets. Control bytes count too, although Util_StripColorCodes drops them.
int Util_VisibleLength(const char *text) {
    if (!text) {
        return 0;
    }
    int len = 0;
    for (const char *p = text; *p;) {
        if (Util_IsColorCode(p)) {
            p += 2;
            continue;
        }
        ++p;
        ++len;
    }
    return len;
}

// out never gets ahead of p, so the text can be rewritten in its own buffer.
char *Util_StripColorCodes(char *text) {
    if (!text) {
        return text;
    }
    char *out = text;
    for (const char *p = text; *p;) {
        if (Util_IsColorCode(p)) {
            p += 2;
            continue;
        }
        // Taken as unsigned so that bytes from 0x80 up pass the test against 32; as negative
        // values they would be dropped.
        const unsigned char c = static_cast<unsigned char>(*p++);
        if (c >= 32 && c != 127) {
            *out++ = char(c);
        }
    }
    *out = '\0';
    return text;
}

// The row order must follow the low three bits of the code character: '1' is 49, and 49 & 7 picks
// row 1, while '8' (56) wraps to row 0.
const vec4_t textColourTable[8] = {
    {0.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 0.1f, 0.1f, 1.0f},
    {169.0f / 255.0f, 194.0f / 255.0f, 116.0f / 255.0f, 1.0f},
    {1.0f, 1.0f, 0.0f, 1.0f},
    {0.3f, 0.3f, 1.0f, 1.0f},
    {0.0f, 1.0f, 1.0f, 1.0f},
    {1.0f, 0.0f, 1.0f, 1.0f},
    {1.0f, 1.0f, 1.0f, 1.0f},
};

// [SECTION] Name/id tables

int Util_LookupIdByName(const stringIdRow_t *table, const char *name) {
    if (!table || !name) {
        return -1;
    }
    // There is no row count, so the walk depends on the closing row with a null or empty name.
    for (; table->name && table->name[0]; ++table) {
        if (!Util_CompareNoCase(table->name, name)) {
            return table->id;
        }
    }
    return -1;
}

const char *Util_LookupNameById(const stringIdRow_t *table, int id) {
    if (!table) {
        return nullptr;
    }
    for (; table->name && table->name[0]; ++table) {
        if (table->id == id) {
            return table->name;
        }
    }
    return nullptr;
}

// [SECTION] Paths

const char *Util_PathTail(const char *path) {
    const char *slash = Util_FindLastChar(path, '/');
    // A path ending in '/' gives "", and a null path comes back as null.
    return slash ? slash + 1 : path;
}

// The copy ends at the first '.', wherever it stands: "town.old.bsp" gives "town". A null name
// gives "".
void Util_StripExtensionCopy(const char *name, char *out, int outSize) {
    if (!out || outSize < 1) {
        return;
    }
    int n = 0;
    while (name && name[n] && name[n] != '.' && n < outSize - 1) {
        out[n] = name[n];
        ++n;
    }
    out[n] = '\0';
}

void Util_AddDefaultExtension(char *path, int size, const char *extension) {
    if (!path || !extension) {
        return;
    }
    // Only the tail is searched, so a '.' in a folder name does not count: "maps.v2/town" still
    // gets the extension.
    if (strchr(Util_PathTail(path), '.')) {
        return;  // already has one
    }
    // A path of more than 255 characters is cut here before the extension is added.
    char oldPath[MAX_OSPATH];
    Util_strncpyz(oldPath, path, sizeof(oldPath));
    Com_sprintf(path, size, "%s%s", oldPath, extension);
}

// [SECTION] Byte order

int16_t Util_Swap16(int16_t v) {
    return int16_t(__builtin_bswap16(uint16_t(v)));
}

int32_t Util_Swap32(int32_t v) {
    return int32_t(__builtin_bswap32(uint32_t(v)));
}

int64_t Util_Swap64(int64_t v) {
    return int64_t(__builtin_bswap64(uint64_t(v)));
}

// The bytes are swapped as an integer and moved with memcpy, which keeps the reinterpretation
// defined and never treats the swapped input as a float value.
float Util_SwapFloat(const float *v) {
    uint32_t bits;
    memcpy(&bits, v, sizeof(bits));
    bits = __builtin_bswap32(bits);
    float out;
    memcpy(&out, &bits, sizeof(out));
    return out;
}

// [SECTION] Name hashing

int Util_RandomOffset(int base, int n) {
    if (n < 1) {
        return base;  // an empty range has no offset to draw
    }
    // Com_Rand gives 0..32767, so the offset stays within that range even for a larger n. Each
    // draw also advances the runtime generator.
    return base + Com_Rand() % n;
}

// The position weight separates texts with the same letters. "ab" sums 97 * 119 + 98 * 120 =
// 23303; folding in 23303 >> 10 = 22 gives 23313, and the low nine bits give bucket 273. "AB"
// lands there too.
int Util_NameHash512(const char *name) {
    int32_t h = 0;
    for (int i = 0; name && name[i]; ++i) {
        int c = static_cast<signed char>(name[i]);
        if (Util_IsUpper(c)) {
            c += 'a' - 'A';
        }
        // Unsigned arithmetic: the same bits as the signed sum, without overflow.
        h = int32_t(uint32_t(h) + uint32_t(c) * uint32_t(i + 119));
    }
    // The mask below keeps only nine bits, so the shifts bring higher bits of the sum into them.
    // The mask also makes a negative h a valid index.
    h = h ^ (h >> 10) ^ (h >> 20);
    return h & (NAME_HASH_BUCKETS - 1);
}

// The table links the caller's node and copies nothing, so node and name must outlive their use,
// and the name must keep its hash. Duplicates are not checked: the newest node hides an older one
// of the same name.
void Util_NameTableInsert(nameTableNode_t **buckets, nameTableNode_t *node) {
    const int b = Util_NameHash512(node->name);
    node->hashNext = buckets[b];
    buckets[b] = node;
}

nameTableNode_t *Util_NameTableFind(nameTableNode_t *const *buckets, const char *name) {
    if (!name) {
        return nullptr;
    }
    for (nameTableNode_t *n = buckets[Util_NameHash512(name)]; n; n = n->hashNext) {
        // Different names can share a bucket, so each node's name is compared. The hash and this
        // comparison both ignore ASCII case, so equal names always meet in one bucket.
        if (!Util_CompareNoCase(n->name, name)) {
            return n;
        }
    }
    return nullptr;
}

// [SECTION] Searching, wildcards and the string hash

const char *Com_FindSubstring(const char *text, const char *sub, bool caseSensitive) {
    if (!text || !sub) {
        return nullptr;
    }
    const size_t len = strlen(sub);
    for (const char *p = text; *p; ++p) {
        size_t i = 0;
        for (; i < len; ++i) {
            char a = p[i];
            char b = sub[i];
            if (!a) {
                // Any later start would have even fewer characters left, so the search can end
                // here.
                return nullptr;  // the text ran out before a match
            }
            if (!caseSensitive) {
                // toupper is defined only for unsigned char values and EOF, hence the cast.
                a = char(toupper(static_cast<unsigned char>(a)));
                b = char(toupper(static_cast<unsigned char>(b)));
            }
            if (a != b) {
                break;
            }
        }
        if (i == len) {
            return p;
        }
    }
    // Reached with an empty sub only when text is empty as well; otherwise the first pass has
    // already returned text.
    return len == 0 ? text : nullptr;
}

static char Com_FoldCase(char c, bool caseSensitive) {
    return caseSensitive ? c : char(toupper(static_cast<unsigned char>(c)));
}

int Com_MatchWildcard(const char *pattern, const char *text, bool caseSensitive) {
    while (*pattern) {
        if (*pattern == '*') {
            ++pattern;
            char run[1024];
            int n = 0;
            // The run is the plain text after the '*'. A '[' does not end it and is searched for
            // as an ordinary character.
            while (*pattern && *pattern != '*' && *pattern != '?' && n < 1023) {
                run[n++] = *pattern++;
            }
            run[n] = '\0';
            // An empty run leaves text where it is: a closing '*' accepts whatever remains, and in
            // "*?" the '?' still needs one character.
            if (n) {
                const char *found = Com_FindSubstring(text, run, caseSensitive);
                if (!found) {
                    return 0;
                }
                // The first occurrence of the run settles the '*'; later ones are not tried.
                text = found + n;
            }
        } else if (*pattern == '?') {
            if (!*text) {
                return 0;
            }
            ++pattern;
            ++text;
        } else if (*pattern == '[') {
            ++pattern;
            if (*pattern == '[') {
                // "[[": the second bracket opens the set
                ++pattern;
            }
            const char t = Com_FoldCase(*text, caseSensitive);
            bool found = false;
            // The walk goes on after a hit, because pattern must reach the closing ']' before
            // matching can continue.
            while (*pattern) {
                if (*pattern == ']') {
                    if (pattern[1] == ']') {
                        // "]]" is a literal ']'
                        if (t == ']') {
                            found = true;
                        }
                        pattern += 2;
                        continue;
                    }
                    break;  // the set ends
                }
                // A '-' just before the closing ']' forms no range: "[a-]" accepts 'a' or '-'.
                if (pattern[1] == '-' && pattern[2] && pattern[2] != ']') {
                    const char lo = Com_FoldCase(pattern[0], caseSensitive);
                    const char hi = Com_FoldCase(pattern[2], caseSensitive);
                    if (t >= lo && t <= hi) {
                        found = true;
                    }
                    pattern += 3;
                } else {
                    if (Com_FoldCase(*pattern, caseSensitive) == t) {
                        found = true;
                    }
                    ++pattern;
                }
            }
            // At the end of the text t is 0, and a set must use up one character, so the
            // terminator is refused whatever the set held.
            if (!found || !*text) {
                return 0;
            }
            // A set without its ']' stops at the pattern's terminator, which must not be stepped
            // over.
            if (*pattern == ']') {
                ++pattern;
            }
            ++text;
        } else {
            // At the end of the text the terminator differs from any literal, so text never moves
            // past it.
            if (Com_FoldCase(*pattern, caseSensitive) != Com_FoldCase(*text, caseSensitive)) {
                return 0;
            }
            ++pattern;
            ++text;
        }
    }
    return 1;
}

// Works on copies, so the caller's texts keep their separators. Characters after the 63rd of
// either text take no part in the match.
int Com_MatchPathWildcard(const char *pattern, const char *path, bool caseSensitive) {
    char p[64];
    char t[64];
    auto copyPath = [](char *dst, const char *src) {
        int n = 0;
        for (; src[n] && n < 63; ++n) {
            dst[n] = (src[n] == ':' || src[n] == '\\') ? '/' : src[n];
        }
        dst[n] = '\0';
    };
    copyPath(p, pattern);
    copyPath(t, path);
    return Com_MatchWildcard(p, t, caseSensitive);
}

// Unlike Util_NameHash512 this keeps case and returns all 32 bits, possibly negative: "ab" gives
// 23313, and "AB" a different value. text must not be null.
int32_t Com_StringHash(const char *text, int maxLength) {
    // The sum wraps like 32-bit arithmetic on both ends of the connection;
    // unsigned arithmetic gives that wrap without undefined behaviour.
    uint32_t sum = 0;
    // The bound is tested first, so a text of exactly maxLength characters needs no terminator.
    for (int i = 0; i < maxLength && text[i]; ++i) {
        sum += uint32_t(int32_t(static_cast<signed char>(text[i])) * (i + 119));
    }
    const int32_t h = int32_t(sum);
    return h ^ (h >> 10) ^ (h >> 20);
}
