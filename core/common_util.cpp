// Small common helpers: info-pair printing, wildcards, the string hash, the
// calendar time and the clamped arc functions.
#include "core/common.h"
#include "core/print.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>

// Prints info strings, matches names and paths against wildcard patterns, hashes strings, reads
// the local time and keeps arc results finite. The matcher is layered: Com_MatchPathWildcard evens
// out separators and hands over to Com_MatchWildcard, which uses Com_FindSubstring for the text
// after a '*' and Com_FoldCase for single characters. The helpers share no state of their own, so
// they need no order of calls.
void Info_PrintPairs(const char *info) {
    const char *s = info;
    if (*s == '\\') {
        ++s;
    }
    while (*s) {
        char key[512];
        int n = 0;
        while (*s && *s != '\\') {
            // Characters past 511 are skipped but still read, so s reaches the separator and the
            // pairs stay in step.
            if (n < 511) {
                key[n++] = *s;
            }
            ++s;
        }
        // Pads short keys to 20 columns so the values line up; n is at most 511 here, which leaves
        // room for the terminator.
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

// Returns the first match, or nullptr. An empty sub matches at the start, even in an empty text.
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
                return nullptr;  // the text ran out before a match
            }
            if (!caseSensitive) {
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
    return len == 0 ? text : nullptr;
}

static char Com_FoldCase(char c, bool caseSensitive) {
    return caseSensitive ? c : char(toupper(static_cast<unsigned char>(c)));
}

// Walks pattern and text together and returns 1 once the pattern is used up, whatever text is
// left: "map" accepts "maps". A '*' takes the first place its literal run fits and tries no later
// one.
int Com_MatchWildcard(const char *pattern, const char *text, bool caseSensitive) {
    while (*pattern) {
        if (*pattern == '*') {
            ++pattern;
            char run[1024];
            int n = 0;
            // A '[' does not end the run, so after a '*' it is matched as a plain character.
            while (*pattern && *pattern != '*' && *pattern != '?' && n < 1023) {
                run[n++] = *pattern++;
            }
            run[n] = '\0';
            // An empty run (a '*' at the end, or before '*' or '?') leaves text where it is.
            if (n) {
                const char *found = Com_FindSubstring(text, run, caseSensitive);
                if (!found) {
                    return 0;
                }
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
                // A '-' just before the closing ']' is no range: "[a-]" accepts 'a' or '-'.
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
            // The end of the text fails even if a range covers zero; otherwise ++text would step
            // past the terminator.
            if (!found || !*text) {
                return 0;
            }
            // An unclosed set stops at the pattern's terminator, which must not be skipped.
            if (*pattern == ']') {
                ++pattern;
            }
            ++text;
        } else {
            if (Com_FoldCase(*pattern, caseSensitive) != Com_FoldCase(*text, caseSensitive)) {
                return 0;
            }
            ++pattern;
            ++text;
        }
    }
    return 1;
}

// Compares only the first 63 characters of each side, with ':' and '\' read as '/'.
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

int32_t Com_StringHash(const char *text, int maxLength) {
    // The sum wraps like 32-bit arithmetic on both ends of the connection;
    // unsigned arithmetic gives that wrap without undefined behaviour.
    uint32_t sum = 0;
    for (int i = 0; i < maxLength && text[i]; ++i) {
        // The signed char cast gives bytes above 127 the same negative value on every platform.
        sum += uint32_t(int32_t(static_cast<signed char>(text[i])) * (i + 119));
    }
    const int32_t h = int32_t(sum);
    // Folds high bits into the low ones. "ab" sums to 97*119 + 98*120 = 23303; 23303 >> 10 is 22,
    // so the result is 23313.
    return h ^ (h >> 10) ^ (h >> 20);
}

// Returns seconds since the epoch; out may be null. The fields keep tm's conventions: mon starts
// at 0 and year counts from 1900.
int32_t Com_LocalTime(comLocalTime_t *out) {
    const time_t now = time(nullptr);
    if (out) {
        tm local;
        localtime_r(&now, &local);
        out->sec = local.tm_sec;
        out->min = local.tm_min;
        out->hour = local.tm_hour;
        out->mday = local.tm_mday;
        out->mon = local.tm_mon;
        out->year = local.tm_year;
        out->wday = local.tm_wday;
        out->yday = local.tm_yday;
        out->isdst = local.tm_isdst;
    }
    return int32_t(now);
}

static float Com_ClampArc(float r) {
    const float pi = 3.1415927f;
    // NaN fails both comparisons, so the negated test catches it where "r < -pi || r > pi" would
    // let it through.
    if (!(r >= -pi && r <= pi)) {
        return pi;  // also catches NaN from arguments outside [-1, 1]
    }
    return r;
}

float Com_ArcCos(float x) {
    return Com_ClampArc(acosf(x));
}

float Com_ArcSin(float x) {
    return Com_ClampArc(asinf(x));
}
