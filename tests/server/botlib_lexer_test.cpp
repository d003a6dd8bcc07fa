// The script lexer: numbers, strings, punctuation, white space, requirements
// and the file and memory scripts.
#include "server/botlib/script_lexer.h"
#include "tests/support/botlib_fake.h"
#include "tests/support/game_roots.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the lexer over the fake imports, so files come from the test and messages can be taken back
// as text. Scripts opened by lex() are named "mem", which is the name the expected messages carry.
class LexerTest : public BotlibTest {
protected:
    // Every token of the text, in a memory script with the given flags.
    std::vector<scriptToken_t> lex(const std::string &text, int flags = 0) {
        // The length is passed along with the data, so a zero byte inside the text reaches the
        // lexer, which decides for itself what to do with it.
        lexScript_t *script = Script_OpenMemory(text.data(), int(text.size()), "mem");
        // Flags belong to the open script and have to be set before the first token is read.
        Script_SetFlags(script, flags);
        std::vector<scriptToken_t> tokens;
        scriptToken_t token;
        // A 0 ends the loop both at the end of the text and on an error, so a broken token shows
        // up as a shorter list.
        while (Script_NextToken(script, &token)) {
            tokens.push_back(token);
        }
        Script_Close(script);
        return tokens;
    }
    std::string texts(const std::vector<scriptToken_t> &tokens) {
        std::string out;
        for (const scriptToken_t &t : tokens) {
            // Tokens are joined by one blank, so "1 e5" in an expectation means two tokens.
            out += out.empty() ? "" : " ";
            out += t.text;
        }
        return out;
    }
};

// Integer values follow strtoul over the digits (wrapped to 32 bits), float
// values strtod; the suffixes are consumed but not stored.
TEST_F(LexerTest, NumbersMatchTheLibraryConversions) {
    struct {
        const char *input;
        const char *text;
        // The base follows the spelling. A leading 0 followed by octal digits alone gives
        // TT_OCTAL, even for "0" and "0.5"; the 8 in "08" or the 9 in "0.9" turns the number
        // decimal.
        int subtype;
        int base;  // 0: floating point
    } cases[] = {
        {"0x1F", "0x1F", TT_HEX | TT_INTEGER, 16},
        {"0XfFfF", "0XfFfF", TT_HEX | TT_INTEGER, 16},
        {"0x123456789", "0x123456789", TT_HEX | TT_INTEGER, 16},
        {"0b1011", "0b1011", TT_BINARY | TT_INTEGER, 2},
        {"0B1", "0B1", TT_BINARY | TT_INTEGER, 2},
        {"017", "017", TT_OCTAL | TT_INTEGER, 8},
        {"0", "0", TT_OCTAL | TT_INTEGER, 8},
        {"08", "08", TT_DECIMAL | TT_INTEGER, 10},
        {"1234567", "1234567", TT_DECIMAL | TT_INTEGER, 10},
        {"4294967297", "4294967297", TT_DECIMAL | TT_INTEGER, 10},
        {"10ul", "10", TT_DECIMAL | TT_INTEGER | TT_LONG | TT_UNSIGNED, 10},
        {"10LU", "10", TT_DECIMAL | TT_INTEGER | TT_LONG | TT_UNSIGNED, 10},
        {"0x10u", "0x10", TT_HEX | TT_INTEGER | TT_UNSIGNED, 16},
        {"0.5", "0.5", TT_OCTAL | TT_FLOAT, 0},
        {"0.9", "0.9", TT_DECIMAL | TT_FLOAT, 0},
        {".25", ".25", TT_DECIMAL | TT_FLOAT, 0},
        {"3.75", "3.75", TT_DECIMAL | TT_FLOAT, 0},
        {"123.456", "123.456", TT_DECIMAL | TT_FLOAT, 0},
        {"1.", "1.", TT_DECIMAL | TT_FLOAT, 0},
        {"2.5l", "2.5", TT_DECIMAL | TT_FLOAT | TT_LONG, 0},
    };
    for (const auto &c : cases) {
        const auto tokens = lex(c.input);
        ASSERT_EQ(tokens.size(), 1u) << c.input;
        const scriptToken_t &t = tokens[0];
        EXPECT_EQ(t.type, TT_NUMBER) << c.input;
        EXPECT_STREQ(t.text, c.text) << c.input;
        EXPECT_EQ(t.subtype, c.subtype) << c.input << ": got 0x" << std::hex << t.subtype;
        if (c.base) {
            // Skips the two-character prefix of hexadecimal and binary numbers, since strtoull is
            // not relied on to accept "0b".
            const char *digits = c.base == 2 || c.base == 16 ? t.text + 2 : t.text;
            // The 64-bit conversion is cut to 32 bits, as the lexer does: 4294967297 is 2^32 + 1
            // and gives 1, and 0x123456789 gives 0x23456789.
            const uint32_t expected = uint32_t(strtoull(digits, nullptr, c.base));
            EXPECT_EQ(t.intValue, expected) << c.input;
            EXPECT_EQ(t.floatValue, double(expected)) << c.input;
        } else {
            // The token's text has already lost its suffix, so "2.5l" is converted from "2.5". The
            // integer value is the float cut towards zero: 123.456 gives 123.
            const double expected = strtod(t.text, nullptr);
            EXPECT_DOUBLE_EQ(t.floatValue, expected) << c.input;
            EXPECT_EQ(t.intValue, uint32_t(expected)) << c.input;
        }
    }
}

TEST_F(LexerTest, NumberEdgesSplitWhereTheRulesSay) {
    // Whatever a number cannot take in starts the next token: "0b12" ends before the 2, and the
    // rest is read as a number of its own.
    struct {
        const char *input;
        const char *texts;
    } cases[] = {
        {"1e5", "1 e5"},       // no exponents
        {"1.5u", "1.5 u"},     // floats take no unsigned suffix
        {"10ll", "10 l"},      // one long suffix
        {"10uu", "10 u"},
        {"0x", "0x"},
        {"0xg", "0x g"},
        {"0b12", "0b1 2"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(texts(lex(c.input)), c.texts) << c.input;
    }
    // A second point does not split the number. The float value stops at 1.2, and the integer
    // value stays 0 and not 1.
    const auto points = lex("1.2.3");
    ASSERT_EQ(points.size(), 1u);
    EXPECT_DOUBLE_EQ(points[0].floatValue, 1.2);
    EXPECT_EQ(points[0].intValue, 0u);
    // A float beyond 32 bits keeps its integer part wrapped, never undefined.
    const auto big = lex("8589934593.5");
    ASSERT_EQ(big.size(), 1u);
    // 8589934593 is 2 * 2^32 + 1, so 1 is left after the wrap.
    EXPECT_EQ(big[0].intValue, 1u);
}

TEST_F(LexerTest, OverlongTokensAreErrors) {
    // The longest accepted token differs by kind. Names and hexadecimal numbers may fill 1023
    // characters, which leaves one byte for the terminator, while decimal numbers and strings with
    // their quotes stop at 1022.
    struct {
        std::string input;
        bool ok;
        const char *message;
    } cases[] = {
        {std::string(1023, 'n'), true, ""},
        {std::string(1024, 'n'), false, "name longer than MAX_TOKEN = 1024"},
        {std::string(1022, '7'), true, ""},
        {std::string(1023, '7'), false, "number longer than MAX_TOKEN = 1024"},
        {"0x" + std::string(1021, 'f'), true, ""},
        {"0x" + std::string(1022, 'f'), false, "hexadecimal number longer than MAX_TOKEN = 1024"},
        {"0b" + std::string(1022, '1'), false, "binary number longer than MAX_TOKEN = 1024"},
        {"\"" + std::string(1020, 's') + "\"", true, ""},
        {"\"" + std::string(1021, 's') + "\"", false, "string longer than MAX_TOKEN = 1024"},
    };
    for (const auto &c : cases) {
        lexScript_t *script = Script_OpenMemory(c.input.data(), int(c.input.size()), "long");
        scriptToken_t token;
        EXPECT_EQ(Script_NextToken(script, &token), c.ok ? 1 : 0) << c.input.size();
        if (c.ok) {
            // The accepted tokens must come back whole, not cut to the limit.
            EXPECT_EQ(strlen(token.text), c.input.size());
        }
        EXPECT_NE(takePrinted().find(c.message), std::string::npos) << c.message;
        Script_Close(script);
    }
}

TEST_F(LexerTest, StringEscapesYieldOneCharacter) {
    // Digits after a backslash are decimal: \65 is 'A', where octal would give '5'. Values above
    // 255, such as \400, are held at 0xff with a warning, and the token is still delivered.
    struct {
        const char *input;
        // A std::string because the last row holds a zero byte in the middle, which a plain C
        // string would end at.
        std::string text;
        const char *message;
    } cases[] = {
        {R"("\x41\65")", "\"AA\"", ""},
        {R"("\n\r\t\v\b\f\a")", "\"\n\r\t\v\b\f\a\"", ""},
        {R"("\\\'\"\?")", "\"\\'\"?\"", ""},
        {R"("\400")", "\"\xff\"", "2|file mem, line 1: too large value in escape character\n"},
        {R"("\xfffffffffff")", "\"\xff\"", "too large value in escape character"},
        {R"('\x7a')", "'z'", ""},
        // An unknown escape gives 0, which ends the text, and the character is read again.
        {R"("\qr")", std::string("\"\0qr\"", 5), "3|file mem, line 1: unknown escape char\n"},
    };
    for (const auto &c : cases) {
        const auto tokens = lex(c.input);
        ASSERT_EQ(tokens.size(), 1u) << c.input;
        // Built with an explicit length for the same reason: the token's text may go on after a
        // zero.
        EXPECT_EQ(std::string(tokens[0].text, c.text.size()), c.text) << c.input;
        // The subtype of a string is its length with the quotes, counted after the escapes are
        // resolved: "AA" gives 4.
        EXPECT_EQ(tokens[0].subtype, int(c.text.size())) << c.input;
        const std::string printed = takePrinted();
        EXPECT_EQ(printed.find(c.message) != std::string::npos, true) << c.input << ": " << printed;
        // An empty message is found in any output, so rows that expect silence need this second
        // check.
        if (!*c.message) {
            EXPECT_EQ(printed, "") << c.input;
        }
    }
    // With escapes switched off, the backslash and the n stay two separate characters.
    const auto raw = lex(R"("a\n")", SCFL_NOSTRINGESCAPECHARS);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_STREQ(raw[0].text, R"("a\n")");
}

TEST_F(LexerTest, AdjacentStringsJoinAcrossCommentsAndLines) {
    const auto joined = lex("\"a\" /* c */ \"b\"\n\n  \"c\" x");
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_STREQ(joined[0].text, "\"abc\"");
    EXPECT_EQ(joined[0].subtype, 5);
    EXPECT_STREQ(joined[1].text, "x");
    EXPECT_EQ(joined[1].line, 3);
    EXPECT_EQ(joined[1].linesCrossed, 0);  // the join already counted them

    // With this flag each string ends at its own closing quote and becomes its own token.
    EXPECT_EQ(texts(lex("\"a\" /* c */ \"b\"", SCFL_NOSTRINGWHITESPACES)), "\"a\" \"b\"");
    // A string and a literal never join; the lines after an unjoined string are given back.
    const auto apart = lex("\"a\"\n'b'");
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_EQ(apart[1].type, TT_LITERAL);
    EXPECT_EQ(apart[1].line, 2);
    EXPECT_EQ(apart[1].linesCrossed, 1);
}

TEST_F(LexerTest, BrokenStringsAreErrors) {
    // No token is delivered for a broken string; the message quotes what had been read up to the
    // line end.
    EXPECT_EQ(texts(lex("\"ab\ncd\"")), "");
    EXPECT_EQ(takePrinted(), "3|file mem, line 1: newline inside string \"ab\n");
    EXPECT_EQ(texts(lex("\"abc")), "");
    EXPECT_EQ(takePrinted(), "3|file mem, line 1: missing trailing quote\n");
    // Flags silence errors and warnings.
    lex("\"abc", SCFL_NOERRORS);
    lex("\"\\400\"", SCFL_NOWARNINGS);
    EXPECT_EQ(takePrinted(), "");
}

// Every entry of the table reads as its own id, longest match first.
TEST_F(LexerTest, PunctuationIdsFollowTheTable) {
    // The blanks keep neighbouring entries apart; without them two short ones could be read as a
    // longer one.
    std::string all;
    for (int id = 1; id <= SCRIPT_PUNCTUATION_COUNT; ++id) {
        all += Script_PunctuationText(id);
        all += ' ';
    }
    const auto tokens = lex(all);
    ASSERT_EQ(tokens.size(), size_t(SCRIPT_PUNCTUATION_COUNT));
    for (int id = 1; id <= SCRIPT_PUNCTUATION_COUNT; ++id) {
        EXPECT_EQ(tokens[id - 1].type, TT_PUNCTUATION);
        EXPECT_EQ(tokens[id - 1].subtype, id) << tokens[id - 1].text;
    }
    // The loop above takes its texts from the same table as the lexer, so a reordered table would
    // still pass it. These two lines tie fixed numbers to fixed texts.
    EXPECT_STREQ(Script_PunctuationText(53), "@");
    EXPECT_STREQ(Script_PunctuationText(50), "\\");

    struct {
        const char *input;
        // An id of 0 means that the token is not punctuation and its subtype is not compared, as
        // for the names around "->".
        std::vector<int> ids;
    } runs[] = {
        {">>==", {P_RSHIFT_ASSIGN, P_ASSIGN}},
        {"....", {P_PARMS, P_REF}},
        {"a->b", {0, P_POINTERREF, 0}},
        {"###", {P_PRECOMPMERGE, P_PRECOMP}},
        {"<<<", {P_LSHIFT, P_LOGIC_LESS}},
        {"-->", {P_DEC, P_LOGIC_GREATER}},
    };
    for (const auto &r : runs) {
        const auto got = lex(r.input);
        ASSERT_EQ(got.size(), r.ids.size()) << r.input;
        for (size_t i = 0; i < got.size(); ++i) {
            // The longest match is taken from the left: ">>==" gives ">>=" and then "=", not ">>"
            // and "==".
            if (r.ids[i]) {
                EXPECT_EQ(got[i].subtype, r.ids[i]) << r.input << " token " << i;
            }
        }
    }
    // "`" matches nothing: an error, and the next read stops at the same place.
    lexScript_t *script = Script_OpenMemory("`", 1, "mem");
    scriptToken_t token;
    // A failed read does not move forward, so a caller cannot get past the bad character by asking
    // again and has to stop at the first 0.
    EXPECT_EQ(Script_NextToken(script, &token), 0);
    EXPECT_EQ(Script_NextToken(script, &token), 0);
    EXPECT_EQ(takePrinted(), "3|file mem, line 1: can't read token\n3|file mem, line 1: can't read token\n");
    Script_Close(script);
}

TEST_F(LexerTest, WhiteSpaceCommentsAndLines) {
    // Bytes from 0x80 up, like 0xA0 here, and control characters such as 0x01 count as white
    // space, the same as blanks.
    const std::string text = "a\xA0\x01 b // one\n/* two\nthree */ c\n\n\x80 d /* open";
    lexScript_t *script = Script_OpenMemory(text.data(), int(text.size()), "mem");
    struct {
        const char *text;
        int line;
        int crossed;
        int whiteSpace;  // bytes skipped before the token
    } expected[] = {
        {"a", 1, 0, 0}, {"b", 1, 0, 3}, {"c", 3, 2, 24}, {"d", 5, 2, 4},
    };
    scriptToken_t token;
    for (const auto &e : expected) {
        ASSERT_EQ(Script_NextToken(script, &token), 1) << e.text;
        EXPECT_STREQ(token.text, e.text);
        EXPECT_EQ(token.line, e.line) << e.text;
        EXPECT_EQ(token.linesCrossed, e.crossed) << e.text;
        // Both pointers lead into the script's text, so their difference counts comments as well
        // as blanks.
        EXPECT_EQ(token.whiteSpaceEnd - token.whiteSpaceStart, e.whiteSpace) << e.text;
    }
    // The open comment ends the text quietly.
    EXPECT_EQ(Script_NextToken(script, &token), 0);
    EXPECT_EQ(takePrinted(), "");
    EXPECT_TRUE(Script_AtEnd(script));
    Script_Close(script);
    // A zero byte ends a memory script.
    EXPECT_EQ(texts(lex(std::string("a\0b", 3))), "a");
}

TEST_F(LexerTest, FileScriptsKeepTheirTextLinesAndEnd) {
    const std::string text = "name  /* a long comment */  \"x  y\"\n\n\nvalue // tail\n";
    file("botfiles/chars.c", text);
    // The base folder is shared by all scripts and not tied to one, so it is set before the open
    // and emptied again at the end of the test.
    Script_SetBaseFolder("botfiles");
    lexScript_t *script = Script_OpenFile("chars.c");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(botlibFake.opened.back(), "botfiles/chars.c");
    // The script keeps the name it was asked for, without the base folder, and the file opened has
    // the full path.
    EXPECT_STREQ(script->fileName, "chars.c");
    EXPECT_EQ(std::string(script->buffer), text);
    EXPECT_EQ(script->length, int(text.size()));
    scriptToken_t token;
    std::vector<std::pair<std::string, int>> read;
    while (Script_NextToken(script, &token)) {
        read.emplace_back(token.text, token.line);
    }
    const std::vector<std::pair<std::string, int>> expected = {{"name", 1}, {"\"x  y\"", 1}, {"value", 4}};
    EXPECT_EQ(read, expected) << "the file's own lines; blanks inside a string stay";
    EXPECT_TRUE(Script_AtEnd(script));
    Script_Close(script);

    // An escaped quote does not end a string, and what follows it is no comment.
    file("botfiles/said.c", "\"He said \\\"see http://example.com\\\" today\", 1;\n");
    script = Script_OpenFile("said.c");
    ASSERT_NE(script, nullptr);
    read.clear();
    while (Script_NextToken(script, &token)) {
        read.emplace_back(token.text, token.line);
    }
    // The text holds plain quotes where the source had escaped ones, so inner and outer quotes
    // look alike in the token.
    const std::vector<std::pair<std::string, int>> said = {
        {"\"He said \"see http://example.com\" today\"", 1}, {",", 1}, {"1", 1}, {";", 1}};
    EXPECT_EQ(read, said);
    EXPECT_EQ(takePrinted(), "");
    Script_Close(script);

    // A missing file prints nothing; the null return is the caller's only sign of it.
    EXPECT_EQ(Script_OpenFile("missing.c"), nullptr);
    EXPECT_EQ(takePrinted(), "");
    // The path is cut to 63 characters; the base folder to 63 too.
    Script_SetBaseFolder(std::string(80, 'f').c_str());
    Script_OpenFile("x");
    // The base folder of 80 characters is cut to 63 and already fills the whole path, so the slash
    // and the "x" are lost.
    EXPECT_EQ(botlibFake.opened.back(), std::string(63, 'f'));
    Script_SetBaseFolder("");
}

TEST_F(LexerTest, RequirementsReportWhatWasWanted) {
    // For numbers the subtype is a set of bits, and the message spells them out. The double blank
    // in "expected  float" belongs to the text: no base is asked for, so no base word stands
    // there.
    struct {
        const char *input;
        int type;
        // For a string the subtype is not compared: "s" has length 3 and still passes with 99. For
        // punctuation it has to be a table id, and -1 is reported as a mistake of the caller.
        int subtype;
        int result;
        const char *message;
    } cases[] = {
        {"12", TT_NUMBER, TT_DECIMAL | TT_INTEGER, 1, ""},
        {"12", TT_NUMBER, TT_HEX | TT_INTEGER, 0, "expected hex integer, found 12"},
        {"1.5", TT_NUMBER, TT_DECIMAL | TT_LONG | TT_UNSIGNED | TT_INTEGER, 0,
         "expected decimal long unsigned integer, found 1.5"},
        {"0x1", TT_NUMBER, TT_FLOAT, 0, "expected  float, found 0x1"},
        {"12", TT_NAME, 0, 0, "expected a name, found 12"},
        {")", TT_PUNCTUATION, P_PARENTHESESOPEN, 0, "expected (, found )"},
        {")", TT_PUNCTUATION, -1, 0, "BUG: wrong punctuation subtype"},
        {"\"s\"", TT_STRING, 99, 1, ""},
        {"", TT_STRING, 0, 0, "couldn't read expected token"},
    };
    for (const auto &c : cases) {
        lexScript_t *script = Script_OpenMemory(c.input, int(strlen(c.input)), "req");
        scriptToken_t token;
        EXPECT_EQ(Script_RequireTokenType(script, c.type, c.subtype, &token), c.result) << c.input;
        const std::string printed = takePrinted();
        if (*c.message) {
            EXPECT_EQ(printed, std::string("3|file req, line 1: ") + c.message + "\n");
        } else {
            EXPECT_EQ(printed, "");
        }
        Script_Close(script);
    }
    lexScript_t *script = Script_OpenMemory("x", 1, "req");
    scriptToken_t token;
    EXPECT_EQ(Script_RequireAnyToken(script, &token), 1);
    // Script_NextToken ends quietly at the end of a text; the requiring calls turn the same end
    // into an error.
    EXPECT_EQ(Script_RequireAnyToken(script, &token), 0);
    EXPECT_EQ(takePrinted(), "3|file req, line 1: couldn't read expected token\n");
    Script_Close(script);
}

// The script keeps a copy of the last token, zero after its text like the token itself.
TEST_F(LexerTest, LastTokenIsAWholeCopy) {
    // Long tokens come before short ones, so bytes left over from an earlier copy would show. The
    // \q puts a zero inside a string, and the empty string is the shortest case.
    const std::string text = "\"" + std::string(300, 's') + "\" x \"a\\qbcdef\" 12 " +
                             std::string(40, 'n') + " ; \"\"";
    lexScript_t *script = Script_OpenMemory(text.data(), int(text.size()), "mem");
    scriptToken_t token;
    int count = 0;
    while (Script_NextToken(script, &token)) {
        // The text with its terminator (a string by its quoted length, since
        // an escape may put a zero in it) and every field after the text.
        const size_t extent = token.type == TT_STRING ? size_t(token.subtype) : strlen(token.text);
        EXPECT_EQ(memcmp(script->lastToken.text, token.text, extent + 1), 0) << token.text;
        // Compares everything from the type field to the end of the structure in one go, so a
        // field added after it is covered as well.
        EXPECT_EQ(memcmp(&script->lastToken.type, &token.type,
                         sizeof(token) - offsetof(scriptToken_t, type)), 0) << token.text;
        // Nothing of a longer earlier token is left behind the terminator.
        const char *tail = script->lastToken.text + extent + 1;
        // After the string of 302 characters comes "x": all bytes from index 2 up to MAX_TOKEN
        // must be zero again.
        EXPECT_TRUE(std::all_of(tail, static_cast<const char *>(script->lastToken.text) + MAX_TOKEN, [](char c) { return c == 0; }))
            << token.text;
        ++count;
    }
    // Guards the checks inside the loop, which would pass unnoticed if an error ended the reading
    // early.
    EXPECT_EQ(count, 7);
    Script_Close(script);
}

TEST_F(LexerTest, QuoteStrippers) {
    // Each end is treated on its own, so a missing opening quote does not stop the closing one
    // from being removed, and a lone quote leaves an empty text. Quotes of the other kind stay.
    struct {
        const char *input;
        const char *doubleStripped;
        const char *singleStripped;
    } cases[] = {
        {"\"abc\"", "abc", "\"abc\""}, {"'abc'", "'abc'", "abc"}, {"\"", "", "\""},
        {"abc\"", "abc", "abc\""},     {"", "", ""},
    };
    for (const auto &c : cases) {
        char a[16];
        char b[16];
        // The strippers change the text in place, so each gets its own writable copy; 16 bytes are
        // enough for the longest input.
        strcpy(a, c.input);
        strcpy(b, c.input);
        Script_StripDoubleQuotes(a);
        Script_StripSingleQuotes(b);
        EXPECT_STREQ(a, c.doubleStripped) << c.input;
        EXPECT_STREQ(b, c.singleStripped) << c.input;
    }
}

// The default imports read through the file system and print to the console.
class LexerDefaultImportsTest : public GameRootsTest {};

TEST_F(LexerDefaultImportsTest, OpensFilesAlongTheSearchPath) {
    put("base", "base/botfiles/items.c", "weapon  \"rail\" /* why */ 3");
    start();
    // Null selects the default imports in place of a test's table. The calls after this need the
    // file system, so start() has to run first.
    BotImport_Set(nullptr);
    Script_SetBaseFolder("botfiles");
    lexScript_t *script = Script_OpenFile("items.c");
    ASSERT_NE(script, nullptr);
    scriptToken_t token;
    std::string texts;
    while (Script_NextToken(script, &token)) {
        texts += token.text;
        texts += '|';
    }
    EXPECT_EQ(texts, "weapon|\"rail\"|3|");
    // The local string hides the fixture's method of the same name even within its own
    // initializer, so the call needs "this->".
    const std::string printed = this->printed([&] { Script_ReportWarning(script, "odd %d", 7); });
    EXPECT_NE(printed.find("Warning: file items.c, line 1: odd 7"), std::string::npos) << printed;
    Script_Close(script);
    EXPECT_EQ(Script_OpenFile("none.c"), nullptr);
    // The base folder would outlast this test and prefix the paths of later ones.
    Script_SetBaseFolder("");
    stop();
}

}  // namespace
