// Info strings: "\key\value" pairs carrying server and user settings.
//
// Info strings arrive from the network and from modules. Refused: texts of
// MAX_INFO_STRING (long form BIG_INFO_STRING) or more characters (drop
// error), keys or values holding '\', ';' or '"', empty keys (they would end
// every walk over the pairs early), and sets that would overflow the buffer.
// Reads never pass the terminator; copies out are bounded by their buffers.
#include "core/str.h"

#include "core/print.h"

#include <cstring>
#include <string>

// One "\key\value" pair located in a text.
struct infoPair_t {
    const char *start;  // the pair's leading '\' (or its key when there is none)
    const char *key;
    size_t keyLength;
    const char *value;  // nullptr when the text ends inside the key
    size_t valueLength;
    const char *end;    // the '\' or terminator after the value
};

// Reads the pair at s; false at the end of the text (nothing left, or a key
// without a value).
static bool Info_ReadPair(const char *s, infoPair_t *pair) {
    pair->start = s;
    if (*s == '\\') {
        ++s;
    }
    pair->key = s;
    while (*s && *s != '\\') {
        ++s;
    }
    pair->keyLength = size_t(s - pair->key);
    if (!*s) {
        pair->value = nullptr;
        pair->valueLength = 0;
        pair->end = s;
        return false;
    }
    ++s;
    pair->value = s;
    while (*s && *s != '\\') {
        ++s;
    }
    pair->valueLength = size_t(s - pair->value);
    pair->end = s;
    return true;
}

static bool Info_KeyIs(const infoPair_t &pair, const char *key, bool foldCase) {
    if (strlen(key) != pair.keyLength) {
        return false;
    }
    const int n = int(pair.keyLength);
    return foldCase ? Util_CompareNoCaseN(pair.key, key, n) == 0
                    : Util_CompareN(pair.key, key, n) == 0;
}

char *Info_ValueForKey(const char *text, const char *key) {
    // Two buffers used in turn, so two consecutive results are both valid.
    static char values[2][BIG_INFO_STRING];
    static int index;
    char *out = values[index];
    index ^= 1;
    out[0] = '\0';
    if (!text || !key) {
        return out;
    }
    if (strnlen(text, BIG_INFO_STRING) >= size_t(BIG_INFO_STRING)) {
        Com_RaiseError(ERR_DROP, "Info_ValueForKey: oversize infostring");
    }
    infoPair_t pair;
    for (const char *s = text; Info_ReadPair(s, &pair); s = pair.end) {
        if (Info_KeyIs(pair, key, true)) {
            memcpy(out, pair.value, pair.valueLength);  // < BIG_INFO_STRING: checked above
            out[pair.valueLength] = '\0';
            return out;
        }
        if (!*pair.end) {
            break;
        }
    }
    return out;
}

static void Info_CopyBounded(char *out, int outSize, const char *from, size_t length) {
    if (!out || outSize < 1) {
        return;
    }
    if (length > size_t(outSize - 1)) {
        length = size_t(outSize - 1);
    }
    memcpy(out, from, length);
    out[length] = '\0';
}

void Info_NextKeyValue(const char **cursor, char *key, int keySize, char *value, int valueSize) {
    Info_CopyBounded(key, keySize, "", 0);
    Info_CopyBounded(value, valueSize, "", 0);
    if (!cursor || !*cursor) {
        return;
    }
    infoPair_t pair;
    Info_ReadPair(*cursor, &pair);
    Info_CopyBounded(key, keySize, pair.key, pair.keyLength);
    if (pair.value) {
        Info_CopyBounded(value, valueSize, pair.value, pair.valueLength);
    }
    *cursor = pair.end;
}

static void Info_RemoveKeyWithin(char *text, const char *key, size_t limit, const char *caller) {
    if (!text || !key) {
        return;
    }
    if (strnlen(text, limit) >= limit) {
        Com_RaiseError(ERR_DROP, "%s: oversize infostring", caller);
    }
    if (strchr(key, '\\')) {
        return;
    }
    infoPair_t pair;
    for (const char *s = text; Info_ReadPair(s, &pair); s = pair.end) {
        if (Info_KeyIs(pair, key, false)) {
            char *start = text + (pair.start - text);
            memmove(start, pair.end, strlen(pair.end) + 1);
            return;
        }
        if (!*pair.end) {
            return;
        }
    }
}

void Info_RemoveKey(char *text, const char *key) {
    Info_RemoveKeyWithin(text, key, MAX_INFO_STRING, "Info_RemoveKey");
}

void Info_RemoveKey_Big(char *text, const char *key) {
    Info_RemoveKeyWithin(text, key, BIG_INFO_STRING, "Info_RemoveKey_Big");
}

// The character checks of a set, in their order: each on the key, then the value.
static bool Info_PairIsClean(const char *key, const char *value) {
    static const struct {
        char c;
        const char *message;
    } refused[] = {
        {'\\', "Can't use keys or values with a \\\n"},
        {';', "Can't use keys or values with a semicolon\n"},
        {'"', "Can't use keys or values with a \"\n"},
    };
    for (const auto &r : refused) {
        if (strchr(key, r.c) || (value && strchr(value, r.c))) {
            Com_PrintMessage("%s", r.message);
            return false;
        }
    }
    return true;
}

static void Info_SetWithin(char *text, const char *key, const char *value, size_t limit,
                           bool big) {
    if (!text) {
        return;
    }
    if (strnlen(text, limit) >= limit) {
        Com_RaiseError(ERR_DROP, "Info_SetValueForKey: oversize infostring");
    }
    if (!key || !Info_PairIsClean(key, value)) {
        return;
    }
    if (!key[0]) {
        return;  // an empty key would read as the end of the pairs
    }
    // Key and value may point into the text that the removal below moves.
    const std::string keyCopy(key);
    const std::string valueCopy(value ? value : "");
    key = keyCopy.c_str();
    value = valueCopy.c_str();
    if (big) {
        Info_RemoveKey_Big(text, key);
    } else {
        Info_RemoveKey(text, key);
    }
    if (!value[0]) {
        return;
    }
    const size_t keyLength = strlen(key);
    const size_t valueLength = strlen(value);
    const size_t pairLength = 2 + keyLength + valueLength;
    const size_t textLength = strlen(text);
    if (pairLength + textLength > limit - 1) {
        Com_PrintMessage(big ? "BIG Info string length exceeded\n" : "Info string length exceeded\n");
        return;
    }
    // A normal set puts the pair in front, a long set appends it.
    char *pair = text;
    if (big) {
        pair = text + textLength;
    } else {
        memmove(text + pairLength, text, textLength + 1);
    }
    pair[0] = '\\';
    memcpy(pair + 1, key, keyLength);
    pair[1 + keyLength] = '\\';
    memcpy(pair + 2 + keyLength, value, valueLength);
    if (big) {
        pair[pairLength] = '\0';
    }
}

void Info_SetValueForKey(char *text, const char *key, const char *value) {
    Info_SetWithin(text, key, value, MAX_INFO_STRING, false);
}

void Info_SetValueForKeyLong(char *text, const char *key, const char *value) {
    Info_SetWithin(text, key, value, BIG_INFO_STRING, true);
}

int Info_IsValidText(const char *text) {
    if (!text) {
        return 0;
    }
    return (strchr(text, '"') || strchr(text, ';')) ? 0 : 1;
}

// [SECTION] Printing

void Info_PrintPairs(const char *info) {
    const char *s = info;
    if (*s == '\\') {
        ++s;
    }
    while (*s) {
        char key[512];
        int n = 0;
        while (*s && *s != '\\') {
            if (n < 511) {
                key[n++] = *s;
            }
            ++s;
        }
        while (n < 20) {
            key[n++] = ' ';
        }
        key[n] = '\0';
        Com_PrintMessage("%s", key);
        if (!*s) {
            Com_PrintMessage("MISSING VALUE\n");
            return;
        }
        ++s;  // the separator before the value
        char value[512];
        n = 0;
        while (*s && *s != '\\') {
            if (n < 511) {
                value[n++] = *s;
            }
            ++s;
        }
        value[n] = '\0';
        Com_PrintMessage("%s\n", value);
        if (*s) {
            ++s;
        }
    }
}
