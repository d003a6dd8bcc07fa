// The whitespace tokenizer for script-like text (shaders, skins, entity text,
// symbol files) and its parse context.
//
// Input is outside text. Limits: a token holds at most 1023 characters (a
// longer quoted text is cut, a word of 1024 or more becomes the empty token),
// the context name 1023 characters, a report message 4095. The cursor never
// moves past the terminator, so a caller can keep calling at the end.
#include "core/str.h"

#include "core/print.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static char parseToken[MAX_TOKEN_CHARS];
static char parseName[MAX_TOKEN_CHARS];
static int parseLines;

void Util_ParseBegin(const char *name) {
    parseLines = 0;
    Util_strncpyz(parseName, name ? name : "", sizeof(parseName));
}

int Util_ParseCurrentLine() {
    return parseLines;
}

static void Util_ParseReport(const char *kind, const char *fmt, va_list args) {
    char message[4096];
    vsnprintf(message, sizeof(message), fmt, args);
    Com_PrintMessage("%s: %s, line %d: %s\n", kind, parseName, parseLines, message);
}

void Util_ParseReportError(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Util_ParseReport("ERROR", fmt, args);
    va_end(args);
}

void Util_ParseReportWarning(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Util_ParseReport("WARNING", fmt, args);
    va_end(args);
}

// Bytes are read unsigned: only control bytes and the blank separate tokens,
// bytes from 0x80 on belong to words.
static inline unsigned char Util_Byte(const char *p) {
    return static_cast<unsigned char>(*p);
}

const char *Util_ParseSkipBlanks(const char *text, bool *sawLineBreak) {
    unsigned char c;
    while ((c = Util_Byte(text)) <= ' ') {
        if (!c) {
            return nullptr;
        }
        if (c == '\n') {
            ++parseLines;
            if (sawLineBreak) {
                *sawLineBreak = true;
            }
        }
        ++text;
    }
    return text;
}

// Past the "*/" that closes a comment opened at text (which points at "/*"),
// or on the terminator.
static const char *Util_SkipBlockComment(const char *text, bool countLines) {
    text += 2;
    while (*text && !(text[0] == '*' && text[1] == '/')) {
        if (countLines && *text == '\n') {
            ++parseLines;
        }
        ++text;
    }
    return *text ? text + 2 : text;
}

char *Util_ParseTokenEx(const char **cursor, bool allowLineBreaks) {
    parseToken[0] = '\0';
    if (!cursor || !*cursor) {
        return parseToken;
    }
    const char *data = *cursor;
    bool sawLineBreak = false;
    for (;;) {
        data = Util_ParseSkipBlanks(data, &sawLineBreak);
        if (!data) {
            *cursor = nullptr;
            return parseToken;
        }
        if (sawLineBreak && !allowLineBreaks) {
            *cursor = data;  // on the next token: one line per run of calls
            return parseToken;
        }
        if (data[0] == '/' && data[1] == '/') {
            // the line break itself is read (and counted) by the skip above
            while (*data && *data != '\n') {
                ++data;
            }
        } else if (data[0] == '/' && data[1] == '*') {
            data = Util_SkipBlockComment(data, true);
        } else {
            break;
        }
    }

    int len = 0;
    if (*data == '"') {
        ++data;
        while (*data && *data != '"') {
            if (*data == '\n') {
                ++parseLines;
            }
            if (len < MAX_TOKEN_CHARS - 1) {
                parseToken[len++] = *data;
            }
            ++data;
        }
        if (*data == '"') {
            ++data;
        }
        parseToken[len] = '\0';
        *cursor = data;
        return parseToken;
    }

    int wordLength = 0;
    while (Util_Byte(data) > ' ') {
        if (len < MAX_TOKEN_CHARS - 1) {
            parseToken[len++] = *data;
        }
        ++wordLength;
        ++data;
    }
    // A word that does not fit is dropped whole rather than cut, so a cut
    // word can never pass for a shorter valid one.
    parseToken[wordLength >= MAX_TOKEN_CHARS ? 0 : len] = '\0';
    *cursor = data;
    return parseToken;
}

char *Util_ParseNextToken(const char **cursor) {
    return Util_ParseTokenEx(cursor, true);
}

int Util_CompactText(char *text) {
    if (!text) {
        return 0;
    }
    const char *in = text;
    char *out = text;
    bool pendingLineBreak = false;
    bool pendingBlank = false;
    while (*in) {
        const char c = *in;
        if (c == '/' && in[1] == '/') {
            while (*in && *in != '\n') {
                ++in;
            }
        } else if (c == '/' && in[1] == '*') {
            in = Util_SkipBlockComment(in, false);
        } else if (c == '\n' || c == '\r') {
            pendingLineBreak = true;
            ++in;
        } else if (c == ' ' || c == '\t') {
            pendingBlank = true;
            ++in;
        } else {
            if (pendingLineBreak) {
                *out++ = '\n';
            } else if (pendingBlank) {
                *out++ = ' ';
            }
            pendingLineBreak = pendingBlank = false;
            if (c == '"') {
                *out++ = *in++;
                while (*in && *in != '"') {
                    *out++ = *in++;
                }
                if (*in == '"') {
                    *out++ = *in++;
                }
            } else {
                *out++ = *in++;
            }
        }
    }
    *out = '\0';
    return int(out - text);
}

void MatchToken(const char **cursor, const char *expected) {
    const char *token = Util_ParseTokenEx(cursor, true);
    if (strcmp(token, expected) != 0) {
        Com_RaiseError(ERR_DROP, "MatchToken: %s != %s", token, expected);
    }
}

void Util_ParseSkipBlock(const char **cursor) {
    int depth = 0;
    do {
        const char *token = Util_ParseTokenEx(cursor, true);
        if (token[0] && !token[1]) {
            if (token[0] == '{') {
                ++depth;
            } else if (token[0] == '}') {
                --depth;
            }
        }
    } while (depth && cursor && *cursor);
}

void Util_ParseSkipLine(const char **cursor) {
    if (!cursor || !*cursor) {
        return;
    }
    const char *p = *cursor;
    while (*p) {
        if (*p++ == '\n') {
            ++parseLines;
            break;
        }
    }
    *cursor = p;
}

void Util_ParseVector(const char **cursor, int n, float *out) {
    MatchToken(cursor, "(");
    for (int i = 0; i < n; ++i) {
        out[i] = strtof(Util_ParseTokenEx(cursor, true), nullptr);
    }
    MatchToken(cursor, ")");
}

void Util_ParseMatrix2D(const char **cursor, int rows, int columns, float *out) {
    MatchToken(cursor, "(");
    for (int i = 0; i < rows; ++i) {
        Util_ParseVector(cursor, columns, out + i * columns);
    }
    MatchToken(cursor, ")");
}

void Util_ParseMatrix3D(const char **cursor, int layers, int rows, int columns, float *out) {
    MatchToken(cursor, "(");
    for (int i = 0; i < layers; ++i) {
        Util_ParseMatrix2D(cursor, rows, columns, out + i * rows * columns);
    }
    MatchToken(cursor, ")");
}
