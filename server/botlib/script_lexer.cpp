// The script lexer (see script_lexer.h).
//
// Limits: token texts hold at most 1023 characters (strings with their quotes
// at most 1022, numbers without a prefix at most 1022); escape values above
// 255 are cut to 255; a file is opened through a path of at most 63
// characters. The buffer always ends with a zero byte, and every reader stops
// there, so a script never reads past its text.
//
// [SECTION] Punctuation table
// [SECTION] Opening and closing
// [SECTION] Messages
// [SECTION] White space
// [SECTION] Strings and escapes
// [SECTION] Names and numbers
// [SECTION] Tokens
// [SECTION] Requirements and quotes
#include "server/botlib/script_lexer.h"

#include "core/str.h"
#include "server/botlib/botlib_imports.h"

#include <cmath>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// [SECTION] Punctuation table
// ---------------------------------------------------------------------------

// In id order; installing links the entries that share a first character.
static scriptPunctuation_t scriptDefaultPunctuations[SCRIPT_PUNCTUATION_COUNT] = {
    {">>=", P_RSHIFT_ASSIGN, nullptr}, {"<<=", P_LSHIFT_ASSIGN, nullptr},
    {"...", P_PARMS, nullptr}, {"##", P_PRECOMPMERGE, nullptr},
    {"&&", P_LOGIC_AND, nullptr}, {"||", P_LOGIC_OR, nullptr},
    {">=", P_LOGIC_GEQ, nullptr}, {"<=", P_LOGIC_LEQ, nullptr},
    {"==", P_LOGIC_EQ, nullptr}, {"!=", P_LOGIC_UNEQ, nullptr},
    {"*=", P_MUL_ASSIGN, nullptr}, {"/=", P_DIV_ASSIGN, nullptr},
    {"%=", P_MOD_ASSIGN, nullptr}, {"+=", P_ADD_ASSIGN, nullptr},
    {"-=", P_SUB_ASSIGN, nullptr}, {"++", P_INC, nullptr}, {"--", P_DEC, nullptr},
    {"&=", P_BIN_AND_ASSIGN, nullptr}, {"|=", P_BIN_OR_ASSIGN, nullptr},
    {"^=", P_BIN_XOR_ASSIGN, nullptr}, {">>", P_RSHIFT, nullptr}, {"<<", P_LSHIFT, nullptr},
    {"->", P_POINTERREF, nullptr}, {"::", P_CPP1, nullptr}, {".*", P_CPP2, nullptr},
    {"*", P_MUL, nullptr}, {"/", P_DIV, nullptr}, {"%", P_MOD, nullptr},
    {"+", P_ADD, nullptr}, {"-", P_SUB, nullptr}, {"=", P_ASSIGN, nullptr},
    {"&", P_BIN_AND, nullptr}, {"|", P_BIN_OR, nullptr}, {"^", P_BIN_XOR, nullptr},
    {"~", P_BIN_NOT, nullptr}, {"!", P_LOGIC_NOT, nullptr},
    {">", P_LOGIC_GREATER, nullptr}, {"<", P_LOGIC_LESS, nullptr},
    {".", P_REF, nullptr}, {",", P_COMMA, nullptr}, {";", P_SEMICOLON, nullptr},
    {":", P_COLON, nullptr}, {"?", P_QUESTIONMARK, nullptr},
    {"(", P_PARENTHESESOPEN, nullptr}, {")", P_PARENTHESESCLOSE, nullptr},
    {"{", P_BRACEOPEN, nullptr}, {"}", P_BRACECLOSE, nullptr},
    {"[", P_SQBRACKETOPEN, nullptr}, {"]", P_SQBRACKETCLOSE, nullptr},
    {"\\", P_BACKSLASH, nullptr}, {"#", P_PRECOMP, nullptr}, {"$", P_DOLLAR, nullptr},
    {"@", P_AT, nullptr},
};

// Ids start at 1, so id 1 is table entry 0, ">>=". The lookup works only while the table stays in
// id order and without gaps. An id outside the range gives null, which Script_RequireTokenType
// checks for before printing.
const char *Script_PunctuationText(int id) {
    if (id < 1 || id > SCRIPT_PUNCTUATION_COUNT) {
        return nullptr;
    }
    return scriptDefaultPunctuations[id - 1].text;
}

// Each list of a first character holds its entries longest first, and among
// equal lengths in table order, so the longest match is tried first.
static bool Script_SetPunctuations(lexScript_t *script, scriptPunctuation_t *list, int count) {
    script->punctuations = list;
    // The table has one list head per byte value. It is allocated on the first call for a script
    // and reused by later ones, so it must be null in a new record.
    if (!script->punctuationTable) {
        script->punctuationTable = static_cast<scriptPunctuation_t **>(
            botimport.GetMemory(256 * int(sizeof(scriptPunctuation_t *))));
        if (!script->punctuationTable) {
            return false;
        }
    }
    // The heads are cleared before linking, so the walk below meets only entries inserted in this
    // pass. The next links sit in the list itself, and scripts that install the same list share
    // them; each pass over it builds the same chains again.
    memset(script->punctuationTable, 0, 256 * sizeof(scriptPunctuation_t *));
    for (int i = 0; i < count; ++i) {
        scriptPunctuation_t *entry = &list[i];
        const size_t length = strlen(entry->text);
        // The cast keeps the index in 0 to 255 where char is signed.
        scriptPunctuation_t **link = &script->punctuationTable[static_cast<unsigned char>(entry->text[0])];
        // Stepping over equal lengths too is what keeps them in table order. For '>' the list
        // becomes ">>=", ">=", ">>", ">".
        while (*link && strlen((*link)->text) >= length) {
            link = &(*link)->next;
        }
        entry->next = *link;
        *link = entry;
    }
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Opening and closing
// ---------------------------------------------------------------------------

static char scriptBaseFolder[64];

// The folder is kept in one static buffer, so it applies to each file opened after this call until
// the next one sets another. Script_OpenFile puts it and a slash in front of the name.
void Script_SetBaseFolder(const char *folder) {
    Util_strncpyz(scriptBaseFolder, folder ? folder : "", sizeof(scriptBaseFolder));
}

// The record with length + 1 zero-filled buffer bytes right after it.
static lexScript_t *Script_Allocate(const char *name, int length) {
    // Record and text share one block, so a single FreeMemory releases both and the buffer must
    // not be freed by itself.
    auto *script = static_cast<lexScript_t *>(
        botimport.GetMemory(int(sizeof(lexScript_t)) + length + 1));
    if (!script) {
        return nullptr;
    }
    // Other code relies on these zeros: punctuationTable must be null for Script_SetPunctuations
    // to allocate it, and lastTokenExtent must start at 0 to match the empty lastToken text.
    memset(script, 0, sizeof(lexScript_t) + size_t(length) + 1);
    Util_strncpyz(script->fileName, name ? name : "", sizeof(script->fileName));
    script->buffer = reinterpret_cast<char *>(script + 1);
    script->buffer[length] = '\0';
    script->scriptPos = script->buffer;
    script->lastScriptPos = script->buffer;
    // endPos points at the closing zero, one past the last text byte, so for an empty script it
    // equals buffer.
    script->endPos = script->buffer + length;
    script->length = length;
    script->line = 1;
    script->lastLine = 1;
    // A failure here means the table itself was not allocated, so only the record has to be
    // released.
    if (!Script_SetPunctuations(script, scriptDefaultPunctuations, SCRIPT_PUNCTUATION_COUNT)) {
        botimport.FreeMemory(script);
        return nullptr;
    }
    return script;
}

// Returns null when the file does not open, its size is out of range or memory runs out. Otherwise
// the caller owns the script and releases it with Script_Close. The script keeps the name as
// passed in, without the base folder, and messages show it that way.
lexScript_t *Script_OpenFile(const char *fileName) {
    char path[64];
    path[0] = '\0';
    if (scriptBaseFolder[0]) {
        Util_strcat(path, sizeof(path), scriptBaseFolder);
        Util_strcat(path, sizeof(path), "/");
    }
    Util_strcat(path, sizeof(path), fileName);
    fileHandle_t file = 0;
    const int length = botimport.FS_FOpenFile(path, &file, 0);
    // The handle decides whether the open worked; the length is checked separately, because by
    // then there is a file to close.
    if (!file) {
        return nullptr;
    }
    // The limit keeps record, text and closing zero within an int, the type GetMemory is given. At
    // the largest accepted length the sum is exactly 0x7fffffff.
    if (length < 0 || length > 0x7fffffff - int(sizeof(lexScript_t)) - 1) {
        botimport.FS_FCloseFile(file);
        return nullptr;
    }
    lexScript_t *script = Script_Allocate(fileName, length);
    if (!script) {
        botimport.FS_FCloseFile(file);
        return nullptr;
    }
    botimport.FS_Read(script->buffer, length, file);
    botimport.FS_FCloseFile(file);
    script->buffer[length] = '\0';  // a short read leaves zeros, never stray bytes
    // The text is read as the file holds it: the lexer skips comments and
    // white space itself, knows the escapes inside strings, and counts the
    // file's own lines for its messages.
    return script;
}

// The text is copied, so the caller may release its own as soon as this returns. A null text or a
// negative length opens an empty script, whose first read returns 0. The name is what messages
// show in place of a file name.
lexScript_t *Script_OpenMemory(const char *text, int length, const char *name) {
    if (length < 0 || !text) {
        length = 0;
    }
    lexScript_t *script = Script_Allocate(name, length);
    if (script && length) {
        memcpy(script->buffer, text, size_t(length));
    }
    return script;
}

// Null is accepted. The table goes first because its pointer is stored in the record; the text
// goes with the record, and the punctuation entries are static and stay.
void Script_Close(lexScript_t *script) {
    if (!script) {
        return;
    }
    botimport.FreeMemory(script->punctuationTable);
    botimport.FreeMemory(script);
}

// Replaces the whole set. To change one flag, combine it with the result of Script_GetFlags. The
// readers test the flags as they go, so a change applies from the next token on.
void Script_SetFlags(lexScript_t *script, int flags) {
    script->flags = flags;
}

int Script_GetFlags(const lexScript_t *script) {
    return script->flags;
}

// Looks only at the position. With blanks or a comment left after the last token this is still 0,
// although the next read finds nothing; that read moves the position to the closing zero, and then
// this is 1.
int Script_AtEnd(const lexScript_t *script) {
    return script->scriptPos >= script->endPos;
}

// ---------------------------------------------------------------------------
// [SECTION] Messages
// ---------------------------------------------------------------------------

static void Script_Report(lexScript_t *script, int type, const char *fmt, va_list args) {
    // The message is formatted here first, cut to 1023 characters, and then printed through a
    // "%s", so a percent sign in quoted script text is not taken as a format. The line is the one
    // the script has reached at the time of the report.
    char text[1024];
    vsnprintf(text, sizeof(text), fmt, args);
    botimport.Print(type, "file %s, line %d: %s\n", script->fileName, script->line, text);
}

// SCFL_NOERRORS silences the message only; the function that found the error still returns 0.
void Script_ReportError(lexScript_t *script, const char *fmt, ...) {
    if (script->flags & SCFL_NOERRORS) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    Script_Report(script, PRT_ERROR, fmt, args);
    va_end(args);
}

// SCFL_NOWARNINGS likewise hides only the text: an escape value that is too large is still cut to
// 255.
void Script_ReportWarning(lexScript_t *script, const char *fmt, ...) {
    if (script->flags & SCFL_NOWARNINGS) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    Script_Report(script, PRT_WARNING, fmt, args);
    va_end(args);
}

// ---------------------------------------------------------------------------
// [SECTION] White space
// ---------------------------------------------------------------------------

// Skips blanks (every byte that is 32 or less as a signed character, so the
// bytes 0x80 to 0xFF too) and comments. 1 when a token follows, 0 at the zero
// that ends the text.
static int Script_ReadWhiteSpace(lexScript_t *script) {
    char *p = script->scriptPos;
    for (;;) {
        while (static_cast<signed char>(*p) <= ' ') {
            // The zero also counts as 32 or less, so it has to be tested before p moves on, or the
            // scan would leave the buffer.
            if (!*p) {
                script->scriptPos = p;
                return 0;
            }
            if (*p == '\n') {
                ++script->line;
            }
            ++p;
        }
        if (p[0] == '/' && p[1] == '/') {
            p += 2;
            while (*p && *p != '\n') {
                ++p;
            }
            continue;  // the line break is counted above
        }
        if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) {
                // Breaks inside a comment count too, or the lines of all later tokens and messages
                // would be too low.
                if (*p == '\n') {
                    ++script->line;
                }
                ++p;
            }
            // A comment that is never closed runs to the end of the text and counts as a normal
            // end, without a message.
            if (!*p) {
                script->scriptPos = p;
                return 0;
            }
            p += 2;
            continue;
        }
        break;
    }
    script->scriptPos = p;
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Strings and escapes
// ---------------------------------------------------------------------------

static int Script_DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Letters past F get values too, up to 35 for Z, so a caller that wants hexadecimal digits has
    // to filter them first, as Script_ReadNumber does.
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return -1;
}

// The position is on the backslash; afterwards it is past the escape (or, for
// an unknown escape, on the character after the backslash, which is then read
// as an ordinary character). Values saturate above 255 before the warning.
static char Script_ReadEscape(lexScript_t *script) {
    char *p = script->scriptPos + 1;
    int value = 0;
    switch (*p) {
    case '\\': value = '\\'; break;
    case 'n': value = '\n'; break;
    case 'r': value = '\r'; break;
    case 't': value = '\t'; break;
    case 'v': value = '\v'; break;
    case 'b': value = '\b'; break;
    case 'f': value = '\f'; break;
    case 'a': value = '\a'; break;
    case '\'':
    case '"':
    case '?':
        value = *p;
        break;
    case 'x':
        ++p;
        // The loop takes as many digits as follow, not just two: "\x41" gives 4, then 4 * 16 + 1 =
        // 65. It stops one past the last digit, and the step back makes up for the common p + 1
        // below.
        for (int digit; (digit = Script_DigitValue(*p)) >= 0; ++p) {
            // Once past 255 the value is held at 256, so a long run of digits cannot overflow the
            // int. "\x1FF" goes 1, 31, 511 and ends as 255 with a warning.
            value = value > 255 ? 256 : value * 16 + digit;
        }
        --p;
        break;
    default:
        if (*p < '0' || *p > '9') {
            Script_ReportError(script, "unknown escape char");
        }
        // Numeric escapes are decimal, not octal as in C: "\065" is 65, the letter A. With no
        // digit the loop does not run, and the step back leaves p on the backslash, so only that
        // is consumed.
        for (; *p >= '0' && *p <= '9'; ++p) {
            value = value > 255 ? 256 : value * 10 + (*p - '0');
        }
        --p;
        break;
    }
    script->scriptPos = p + 1;
    if (value > 0xff) {
        Script_ReportWarning(script, "too large value in escape character");
        value = 0xff;
    }
    return char(value);
}

// Strings (double quotes) and literals (single quotes); adjacent ones join
// unless the script's flags say otherwise.
static int Script_ReadString(lexScript_t *script, scriptToken_t *token, char quote) {
    token->type = quote == '"' ? TT_STRING : TT_LITERAL;
    int length = 0;
    // The opening quote stays in the text and the closing one is added after the loop. The quotes
    // between joined parts are dropped: "ab" followed by "cd" is stored as "abcd" in one pair of
    // quotes, with length 6.
    token->text[length++] = *script->scriptPos++;
    for (;;) {
        token->text[length] = '\0';  // what is read so far, for the messages
        // Two bytes are held back for the closing quote and the zero. The test comes before the
        // next character is looked at, so at the limit even a closing quote is refused.
        if (length >= MAX_TOKEN - 2) {
            Script_ReportError(script, "string longer than MAX_TOKEN = %d", MAX_TOKEN);
            return 0;
        }
        const char c = *script->scriptPos;
        // An escaped quote is consumed here and does not end the string. With
        // SCFL_NOSTRINGESCAPECHARS the backslash is an ordinary character, and a quote after it
        // does end the string.
        if (c == '\\' && !(script->flags & SCFL_NOSTRINGESCAPECHARS)) {
            token->text[length++] = Script_ReadEscape(script);
        } else if (c == quote) {
            ++script->scriptPos;
            if (script->flags & SCFL_NOSTRINGWHITESPACES) {
                break;
            }
            // Looking for another part moves both position and line. If none follows, both go back
            // to just after the quote, so that the next Script_NextToken reports the white space
            // and the lines crossed in front of its own token.
            char *const after = script->scriptPos;
            const int line = script->line;
            // Only a part with the same kind of quote joins, and with SCFL_JOINSTRINGSWITHINLINE
            // only one on the same line.
            if (!Script_ReadWhiteSpace(script) || *script->scriptPos != quote ||
                ((script->flags & SCFL_JOINSTRINGSWITHINLINE) && script->line != line)) {
                script->scriptPos = after;
                script->line = line;
                break;
            }
            ++script->scriptPos;
        } else if (c == '\0') {
            Script_ReportError(script, "missing trailing quote");
            return 0;
        } else if (c == '\n') {
            // The position stays on the line break, so the next read skips it as white space and
            // counts the line then.
            Script_ReportError(script, "newline inside string %s", token->text);
            return 0;
        } else {
            token->text[length++] = c;
            ++script->scriptPos;
        }
    }
    token->text[length++] = quote;
    token->text[length] = '\0';
    // The length includes both quotes. Script_TokenExtent depends on it, since strlen would stop
    // at a zero written by an escape.
    token->subtype = length;
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Names and numbers
// ---------------------------------------------------------------------------

static bool Script_IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static bool Script_IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The caller has already seen a letter or underscore, so the first character is taken unchecked;
// digits are allowed only after it. The subtype of a name is its length.
static int Script_ReadName(lexScript_t *script, scriptToken_t *token) {
    token->type = TT_NAME;
    int length = 0;
    char *p = script->scriptPos;
    do {
        // Leaves room for the closing zero. On failure the position is moved past the part already
        // read, so the next read starts in the middle of the name.
        if (length >= MAX_TOKEN - 1) {
            script->scriptPos = p;
            token->text[length] = '\0';
            Script_ReportError(script, "name longer than MAX_TOKEN = %d", MAX_TOKEN);
            return 0;
        }
        token->text[length++] = *p++;
    } while (Script_IsLetter(*p) || Script_IsDigit(*p));
    script->scriptPos = p;
    token->text[length] = '\0';
    token->subtype = length;
    return 1;
}

// Drops the fraction and keeps the low 32 bits: 4294967297.0 gives 1 and -1.5 gives 4294967295.
// Converting a double that does not fit in 64 bits is undefined, so such values give 0; the
// negated test catches NaN as well.
uint32_t Script_TruncateToUnsigned(double value) {
    if (!(value > -9.2e18 && value < 9.2e18)) {
        return 0;
    }
    return uint32_t(uint64_t(int64_t(value)));
}

// Values from the stored text: doubles for floating point, else 32-bit
// unsigned arithmetic that wraps.
static void Script_NumberValue(scriptToken_t *token) {
    const char *p = token->text;
    // Must be tested before the bases, because "0.5" is marked both octal and float.
    if (token->subtype & TT_FLOAT) {
        double value = 0;
        while (Script_IsDigit(*p)) {
            value = value * 10 + (*p++ - '0');
        }
        // The reader accepts more than one point. In "1.2.3" parsing stops at the second: the
        // float value is 1.2 and the integer value is 0.
        bool secondPoint = false;
        if (*p == '.') {
            ++p;
            double divisor = 10;
            while (Script_IsDigit(*p)) {
                value += (*p++ - '0') / divisor;
                divisor *= 10;
            }
            secondPoint = *p == '.';
        }
        token->floatValue = value;
        token->intValue = secondPoint ? 0 : Script_TruncateToUnsigned(value);
        return;
    }
    // Large numbers wrap without a message: 4294967296 becomes 0. The float value is taken from
    // the wrapped result, so both fields agree.
    uint32_t value = 0;
    if (token->subtype & TT_HEX) {
        // Starts after the "0x"; "0x1F" goes 1, then 1 * 16 + 15 = 31. The text must hold digits
        // only, which is why Script_ReadNumber leaves suffix letters out of it.
        for (p += 2; *p; ++p) {
            value = value * 16 + uint32_t(Script_DigitValue(*p));
        }
    } else if (token->subtype & TT_BINARY) {
        for (p += 2; *p; ++p) {
            value = value * 2 + uint32_t(*p - '0');
        }
    } else if (token->subtype & TT_OCTAL) {
        // Skips the leading zero: "017" is 1 * 8 + 7 = 15. A plain "0" is octal as well, and with
        // nothing left to read it gives 0.
        for (++p; *p; ++p) {
            value = value * 8 + uint32_t(*p - '0');
        }
    } else {
        for (; *p; ++p) {
            value = value * 10 + uint32_t(*p - '0');
        }
    }
    token->intValue = value;
    token->floatValue = value;
}

// Appends the run of characters `accept` takes; an error once the text would
// reach `limit` characters.
template <typename Accept>
static int Script_ReadNumberRun(lexScript_t *script, scriptToken_t *token, int *length, int limit,
                                const char *what, Accept accept) {
    while (accept(*script->scriptPos)) {
        // Keeps one byte for the closing zero. The characters already taken stay consumed, so
        // after an error the next read begins at the rest of the number.
        if (*length + 1 >= limit) {
            token->text[*length] = '\0';
            Script_ReportError(script, "%s longer than MAX_TOKEN = %d", what, MAX_TOKEN);
            return 0;
        }
        token->text[(*length)++] = *script->scriptPos++;
    }
    return 1;
}

static int Script_ReadNumber(lexScript_t *script, scriptToken_t *token) {
    token->type = TT_NUMBER;
    int length = 0;
    // p keeps pointing at the first character while scriptPos advances, so the prefix tests all
    // look at the start of the number.
    const char *p = script->scriptPos;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        token->text[length++] = *script->scriptPos++;
        token->text[length++] = *script->scriptPos++;
        if (!Script_ReadNumberRun(script, token, &length, MAX_TOKEN, "hexadecimal number",
                                  [](char c) { return Script_IsDigit(c) || (c >= 'a' && c <= 'f') ||
                                                      (c >= 'A' && c <= 'F'); })) {
            return 0;
        }
        token->subtype = TT_HEX;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        token->text[length++] = *script->scriptPos++;
        token->text[length++] = *script->scriptPos++;
        if (!Script_ReadNumberRun(script, token, &length, MAX_TOKEN, "binary number",
                                  [](char c) { return c == '0' || c == '1'; })) {
            return 0;
        }
        token->subtype = TT_BINARY;
    } else {
        if (!Script_ReadNumberRun(script, token, &length, MAX_TOKEN - 1, "number",
                                  [](char c) { return Script_IsDigit(c) || c == '.'; })) {
            return 0;
        }
        // strchr and strpbrk below need the text terminated here already.
        token->text[length] = '\0';
        const bool point = strchr(token->text, '.') != nullptr;
        // A leading zero means octal unless an 8 or 9 occurs: "010" is 8, while "089" is decimal
        // 89.
        const bool octal = token->text[0] == '0' && !strpbrk(token->text, "89");
        token->subtype = (octal ? TT_OCTAL : TT_DECIMAL) | (point ? TT_FLOAT : 0);
    }
    token->text[length] = '\0';
    // Takes at most one L and one U, in either order and either case. What does not fit is left
    // for the next token: in "10uu" the second u becomes a name, and so does the u of "1.5u", as
    // floats take no U.
    for (int i = 0; i < 2; ++i) {
        const char c = *script->scriptPos;
        if ((c == 'l' || c == 'L') && !(token->subtype & TT_LONG)) {
            token->subtype |= TT_LONG;
        } else if ((c == 'u' || c == 'U') && !(token->subtype & (TT_UNSIGNED | TT_FLOAT))) {
            token->subtype |= TT_UNSIGNED;
        } else {
            break;
        }
        ++script->scriptPos;
    }
    // Needs the terminated text and the base and float bits, so it comes after both are set.
    Script_NumberValue(token);
    if (!(token->subtype & TT_FLOAT)) {
        token->subtype |= TT_INTEGER;
    }
    return 1;
}

// The first full match is the longest one, thanks to the order of the list. With no match the
// position does not move, so reading again fails on the same character; Precomp_LoadGlobalDefines
// watches for such a standstill to end its loop.
static int Script_ReadPunctuation(lexScript_t *script, scriptToken_t *token) {
    const char *p = script->scriptPos;
    for (const scriptPunctuation_t *entry =
             script->punctuationTable[static_cast<unsigned char>(*p)];
         entry; entry = entry->next) {
        // Matching bytes are never the zero at the buffer's end, so a whole
        // match lies inside the text.
        const char *text = entry->text;
        size_t length = 0;
        // For ">>1" the entry ">>=" fails at its third character and ">=" at its second; then ">>"
        // matches whole and is taken.
        while (text[length] && p[length] == text[length]) {
            ++length;
        }
        if (!text[length]) {
            memcpy(token->text, text, length + 1);
            script->scriptPos += length;
            token->type = TT_PUNCTUATION;
            token->subtype = entry->id;
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Tokens
// ---------------------------------------------------------------------------

// The text bytes of a token in use: every byte after them is zero. Strings
// may hold a zero from an escape, so their length is the subtype.
static size_t Script_TokenExtent(const scriptToken_t *token) {
    if (token->type == TT_STRING || token->type == TT_LITERAL || token->type == TT_NAME) {
        return size_t(token->subtype);
    }
    // Numbers and punctuation keep flags or an id in the subtype, so their length has to be
    // measured.
    return strlen(token->text);
}

// lastToken = *token, touching only the text bytes either of them uses (a
// whole copy per token was most of the lexer's time).
static void Script_CopyToLastToken(lexScript_t *script, const scriptToken_t *token) {
    scriptToken_t *last = &script->lastToken;
    const size_t previous = script->lastTokenExtent;
    const size_t extent = Script_TokenExtent(token);
    script->lastTokenExtent = extent;
    memcpy(last->text, token->text, extent);
    // Keeps the rule that the bytes of lastToken's text from lastTokenExtent on are zero. After a
    // 6 character name a 2 character one clears the 4 bytes left over.
    if (previous > extent) {
        memset(last->text + extent, 0, previous - extent);
    }
    // Copies type and what follows it, so the text must stay in front of type in scriptToken_t,
    // and a new field has to go after type to be copied here and cleared in Script_NextToken.
    memcpy(&last->type, &token->type, sizeof(scriptToken_t) - offsetof(scriptToken_t, type));
}

// Returns 0 both at the end of the text and on an error; only the error prints a message. Position
// and line from before the white space are saved first, and lastToken changes only when a token
// was read.
int Script_NextToken(lexScript_t *script, scriptToken_t *token) {
    script->lastScriptPos = script->scriptPos;
    script->lastLine = script->line;
    // Every reader terminates the text it writes, so only the fields after
    // the text need clearing (the whole 1 KB text per token cost more than
    // the reading).
    token->text[0] = '\0';
    memset(&token->type, 0, sizeof(scriptToken_t) - offsetof(scriptToken_t, type));
    script->whiteSpaceStart = script->scriptPos;
    token->whiteSpaceStart = script->scriptPos;
    if (!Script_ReadWhiteSpace(script)) {
        return 0;
    }
    script->whiteSpaceEnd = script->scriptPos;
    token->whiteSpaceEnd = script->scriptPos;
    // Taken before the token is read, so this is the line it starts on, even if joined strings run
    // over several lines.
    token->line = script->line;
    token->linesCrossed = script->line - script->lastLine;

    const char *p = script->scriptPos;
    int ok;
    if (*p == '"' || *p == '\'') {
        ok = Script_ReadString(script, token, *p);
    } else if (Script_IsDigit(*p) || (*p == '.' && Script_IsDigit(p[1]))) {
        ok = Script_ReadNumber(script, token);
    } else if (Script_IsLetter(*p)) {
        ok = Script_ReadName(script, token);
    } else {
        ok = Script_ReadPunctuation(script, token);
        if (!ok) {
            Script_ReportError(script, "can't read token");
        }
    }
    if (!ok) {
        return 0;
    }
    Script_CopyToLastToken(script, token);
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Requirements and quotes
// ---------------------------------------------------------------------------

const char *Script_TypeName(int type) {
    switch (type) {
    case TT_STRING: return "string";
    case TT_LITERAL: return "literal";
    case TT_NUMBER: return "number";
    case TT_NAME: return "name";
    case TT_PUNCTUATION: return "punctuation";
    default: return "unknown";
    }
}

// Writes, for example, "octal integer" for TT_OCTAL with TT_INTEGER. If several base bits are set,
// the last one tested gives the name. out must have room for at least the closing zero.
void Script_NumberSubtypeText(int subtype, char *out, int size) {
    out[0] = '\0';
    const char *base = "";
    if (subtype & TT_DECIMAL) base = "decimal";
    if (subtype & TT_HEX) base = "hex";
    if (subtype & TT_OCTAL) base = "octal";
    if (subtype & TT_BINARY) base = "binary";
    Util_strcat(out, size, base);
    if (subtype & TT_LONG) Util_strcat(out, size, " long");
    if (subtype & TT_UNSIGNED) Util_strcat(out, size, " unsigned");
    if (subtype & TT_FLOAT) Util_strcat(out, size, " float");
    if (subtype & TT_INTEGER) Util_strcat(out, size, " integer");
}

// At the end of the script this is the only message. After text that cannot be read it is the
// second, as the reader has reported its own error already.
int Script_RequireAnyToken(lexScript_t *script, scriptToken_t *token) {
    if (!Script_NextToken(script, token)) {
        Script_ReportError(script, "couldn't read expected token");
        return 0;
    }
    return 1;
}

// The token is consumed even when it does not fit, and is left in *token. What subtype means
// depends on the type: bits that must be set for a number, the exact id for punctuation, and
// nothing for strings, literals and names, whose own subtype is a length.
int Script_RequireTokenType(lexScript_t *script, int type, int subtype, scriptToken_t *token) {
    if (!Script_NextToken(script, token)) {
        Script_ReportError(script, "couldn't read expected token");
        return 0;
    }
    if (token->type != type) {
        Script_ReportError(script, "expected a %s, found %s", Script_TypeName(type), token->text);
        return 0;
    }
    if (token->type == TT_NUMBER) {
        // Extra bits are allowed: asking for TT_INTEGER accepts "10", "0x10" and "10L" but not
        // "1.5", and asking for 0 accepts any number.
        if ((token->subtype & subtype) != subtype) {
            char wanted[128];
            Script_NumberSubtypeText(subtype, wanted, sizeof(wanted));
            Script_ReportError(script, "expected %s, found %s", wanted, token->text);
            return 0;
        }
    } else if (token->type == TT_PUNCTUATION) {
        if (subtype < 0) {
            Script_ReportError(script, "BUG: wrong punctuation subtype");
            return 0;
        }
        if (token->subtype != subtype) {
            // An id without a table entry gives null, which must not reach the "%s" below.
            const char *wanted = Script_PunctuationText(subtype);
            Script_ReportError(script, "expected %s, found %s", wanted ? wanted : "", token->text);
            return 0;
        }
    }
    return 1;
}

// Works in place and takes at most one quote from each end, each by itself, so text with a quote
// at just one end is handled too.
void Script_StripDoubleQuotes(char *text) {
    if (*text == '"') {
        // strlen counts the quote being dropped, so this many bytes from text + 1 cover the rest
        // and its closing zero. The areas overlap, hence memmove.
        memmove(text, text + 1, strlen(text));
    }
    const size_t length = strlen(text);
    // A lone quote is already empty after the step above; without the length test the index would
    // be in front of the text.
    if (length && text[length - 1] == '"') {
        text[length - 1] = '\0';
    }
}

// The same for the single quotes that Script_ReadString keeps around literals; double quotes are
// left in place.
void Script_StripSingleQuotes(char *text) {
    if (*text == '\'') {
        memmove(text, text + 1, strlen(text));
    }
    const size_t length = strlen(text);
    if (length && text[length - 1] == '\'') {
        text[length - 1] = '\0';
    }
}
