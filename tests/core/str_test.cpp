// Bounded strings, comparisons, paths, the tokenizer and info strings.
#include "core/str.h"

#include "core/common_local.h"
#include "core/print.h"
#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs f, expects a drop error, and returns what was printed meanwhile. The
// error storm count starts over, so drop errors in a row stay drop errors
// when the suite runs in one process.
template <typename F>
std::string DropText(F f) {
    Com_ResetErrorState();
    PrintCapture capture;
    // The macro catches the error, so the printed text can still be returned; if nothing is
    // thrown, the test fails but continues.
    EXPECT_THROW(f(), comThrownError_t);
    return capture.text();
}

}  // namespace

// [SECTION] Bounded strings

TEST(StrBounded, StrncpyzCutsTerminatesAndZeroFills) {
    char buf[8];
    // Non-zero filler makes the padding visible: after "abc", bytes 3 to 7 must all have been
    // written as zero.
    memset(buf, 'x', sizeof(buf));
    Util_strncpyz(buf, "abc", sizeof(buf));
    EXPECT_STREQ(buf, "abc");
    for (size_t i = 3; i < sizeof(buf); ++i) {
        EXPECT_EQ(buf[i], '\0') << "byte " << i << " not zero-filled";
    }
    // The size counts the terminator, so 12 characters cut to 7, and a size of 1 leaves room for
    // the terminator alone.
    Util_strncpyz(buf, "abcdefghijkl", sizeof(buf));
    EXPECT_STREQ(buf, "abcdefg");
    char one[1] = {'x'};
    Util_strncpyz(one, "abc", 1);
    EXPECT_EQ(one[0], '\0');
}

TEST(StrBounded, StrncpyzMovesOverlappingText) {
    char buf[16] = "xxhello";
    // The source starts two bytes inside the destination, so the copy has to tolerate overlap,
    // which strncpy does not promise.
    Util_strncpyz(buf, buf + 2, sizeof(buf));
    EXPECT_STREQ(buf, "hello");
}

TEST(StrBoundedDeath, StrncpyzRefusesNullAndZeroSize) {
    char buf[4];
    // EXPECT_EXIT runs the call in a child process and matches its stderr, so the fatal exit does
    // not end the suite.
    EXPECT_EXIT(Util_strncpyz(buf, "a", 0), ::testing::ExitedWithCode(1), "Util_strncpyz: destsize < 1");
    EXPECT_EXIT(Util_strncpyz(nullptr, "a", 4), ::testing::ExitedWithCode(1), "Util_strncpyz: NULL dest");
    EXPECT_EXIT(Util_strncpyz(buf, nullptr, 4), ::testing::ExitedWithCode(1), "Util_strncpyz: NULL src");
}

TEST(StrBounded, StrcatAppendsWithinBound) {
    char buf[8] = "abc";
    // The size is that of the whole buffer, not of the room left: 3 characters are present, 4 of
    // the 5 new ones fit, and the terminator takes the eighth byte.
    Util_strcat(buf, sizeof(buf), "defgh");
    EXPECT_STREQ(buf, "abcdefg");
    Util_strcat(buf, sizeof(buf), "z");  // full: nothing more fits
    EXPECT_STREQ(buf, "abcdefg");
}

TEST(StrBoundedDeath, StrcatRefusesAnOverflowedDestination) {
    char buf[4] = {'a', 'b', 'c', 'd'};  // no terminator within the size
    EXPECT_EXIT(Util_strcat(buf, sizeof(buf), "e"), ::testing::ExitedWithCode(1),
                "Util_strcat: already overflowed");
}

TEST(StrBounded, SprintfOverflowPrintsAndCuts) {
    char buf[10];
    PrintCapture capture;
    // Nine characters and the terminator fill the ten bytes exactly, the longest result that is
    // not an overflow.
    EXPECT_EQ(Com_sprintf(buf, sizeof(buf), "%s", "123456789"), 9);
    EXPECT_STREQ(buf, "123456789");
    EXPECT_EQ(capture.text(), "") << "a result that fits must not print";

    // The return value is the full length of 20, not the 9 characters kept, so a caller can detect
    // the cut.
    EXPECT_EQ(Com_sprintf(buf, sizeof(buf), "%s", "abcdefghijklmnopqrst"), 20);
    EXPECT_STREQ(buf, "abcdefghi");
    // The message counts the terminator, hence 21 for 20 characters, and quotes the format rather
    // than the formatted text.
    EXPECT_EQ(capture.text(), "Com_sprintf: overflow of 21 in 10 for '%s'\n");
}

TEST(StrBounded, SprintfArgumentsMayPointIntoTheDestination) {
    char buf[32] = "base";
    // The arguments are read while the result is built, so the formatting must finish elsewhere
    // before the destination is overwritten.
    Com_sprintf(buf, sizeof(buf), "%s/%s", buf, "tail");
    EXPECT_STREQ(buf, "base/tail");
}

TEST(StrBoundedDeath, SprintfBeyondTheBigBufferIsFatal) {
    // A result of 31999 characters is already fatal here, whereas Util_TempFormat still returns
    // that length.
    const std::string huge(31999, 'a');
    char buf[8];
    EXPECT_EXIT(Com_sprintf(buf, sizeof(buf), "%s", huge.c_str()), ::testing::ExitedWithCode(1),
                "Com_sprintf: overflowed bigbuffer");
}

TEST(StrBounded, TempFormatKeepsTwoResults) {
    // Both pointers are checked after the second call, so the two results must live in different
    // buffers. Callers can't count on more than two at once.
    const char *a = Util_TempFormat("%d", 1);
    const char *b = Util_TempFormat("%d", 2);
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(b, "2");
    const std::string huge(40000, 'z');
    const char *c = Util_TempFormat("%s", huge.c_str());
    EXPECT_EQ(strlen(c), 31999u) << "longer output is cut to the buffer";
}

// [SECTION] Comparisons and character classes

TEST(StrCompare, CaseFoldingAndNullRules) {
    // The three results belong to Util_CompareNoCase, Util_CompareNoCaseN and Util_CompareN; n
    // limits the last two. In the "abcX" row, X against y gives -1 without a limit, the first
    // three letters fold equal and give 0, and with case 'a' (0x61) sorts after 'A' (0x41) and
    // gives 1. The unlimited form returns -1 when either side is null, even both; the limited ones
    // sort null first and call two nulls equal.
    struct {
        const char *a, *b;
        int n;
        int noCase, noCaseN, caseN;
    } cases[] = {
        {"abc", "ABC", 99, 0, 0, 1},
        {"abc", "abd", 99, -1, -1, -1},
        {"abd", "abc", 99, 1, 1, 1},
        {"abc", "abcd", 99, -1, -1, -1},
        {"abcX", "ABCy", 3, -1, 0, 1},
        {"\x80", "a", 99, -1, -1, -1},  // bytes compare signed: 0x80 sorts first
        {"[", "a", 99, 1, 1, -1},       // 'a' folds to 'A' (0x41) below '[' (0x5B)
        {nullptr, "a", 99, -1, -1, -1},
        {"a", nullptr, 99, -1, 1, 1},
        {nullptr, nullptr, 99, -1, 0, 0},
    };
    for (const auto &c : cases) {
        // Nulls are replaced by a word because building a std::string from a null pointer is
        // undefined.
        const std::string label = std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)");
        EXPECT_EQ(Util_CompareNoCase(c.a, c.b), c.noCase) << label;
        EXPECT_EQ(Util_CompareNoCaseN(c.a, c.b, c.n), c.noCaseN) << label;
        EXPECT_EQ(Util_CompareN(c.a, c.b, c.n), c.caseN) << label;
    }
}

TEST(StrText, CaseConversionAndLastChar) {
    char text[] = "MiXeD 12!";
    // Conversion happens in the array itself, so the second call works on the lowered text;
    // digits, blanks and punctuation pass unchanged.
    EXPECT_STREQ(Util_ToLowerInPlace(text), "mixed 12!");
    EXPECT_STREQ(Util_ToUpperInPlace(text), "MIXED 12!");
    const char *path = "a/b/c";
    EXPECT_EQ(Util_FindLastChar(path, '/'), path + 3);
    EXPECT_EQ(Util_FindLastChar(path, 'x'), nullptr);
    // Searching for 0 finds the terminator, at index 5 of this five-character path, as strrchr
    // does.
    EXPECT_EQ(Util_FindLastChar(path, 0), path + 5);
    EXPECT_EQ(Util_FindLastChar(static_cast<const char *>(nullptr), 'a'), nullptr);
}

TEST(StrText, ColourCodes) {
    // In "^1Red^^x" the pair "^1" is a code, then come three letters. A caret followed by another
    // caret is plain text, and the second caret forms a code with x, so four characters show. The
    // tab row differs on purpose: the length counts control characters and 0x7f, giving 6, while
    // stripping removes them. Its literal is split so that the c is not read as part of the hex
    // escape.
    struct {
        const char *text;
        int visible;
        const char *stripped;
    } cases[] = {
        {"^1Red^^x", 4, "Red^"},
        {"plain", 5, "plain"},
        {"end^", 4, "end^"},  // a caret before the terminator is text
        {"a\tb\x7f" "c\n", 6, "abc"},
        {"\xe9t\xe9", 3, "\xe9t\xe9"},  // bytes from 128 on are kept
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Util_VisibleLength(c.text), c.visible) << c.text;
        // Stripping edits the text in place, so each case needs a writable copy.
        char buf[64];
        Util_strncpyz(buf, c.text, sizeof(buf));
        EXPECT_STREQ(Util_StripColorCodes(buf), c.stripped) << c.text;
    }
    EXPECT_EQ(Util_VisibleLength(nullptr), 0);
}

TEST(StrText, CharacterClasses) {
    // Checks sit on the edges of the ranges: 32 and 126 are the first and last printable codes,
    // and the four rejected symbols are the direct neighbours of A, Z, a and z.
    EXPECT_TRUE(Util_IsPrintable(' '));
    EXPECT_TRUE(Util_IsPrintable('~'));
    EXPECT_FALSE(Util_IsPrintable(127));
    EXPECT_FALSE(Util_IsPrintable(31));
    EXPECT_TRUE(Util_IsAlpha('q') && Util_IsAlpha('Q'));
    EXPECT_FALSE(Util_IsAlpha('@') || Util_IsAlpha('[') || Util_IsAlpha('`') || Util_IsAlpha('{'));
    EXPECT_TRUE(Util_IsLower('z') && !Util_IsLower('Z'));
    EXPECT_TRUE(Util_IsUpper('A') && !Util_IsUpper('a'));
}

TEST(StrText, NameIdTables) {
    // Names match without case and the first match wins, so "SOLID" gives 1, never 9. A table must
    // end with an empty name, since the scan relies on it.
    static const stringIdRow_t table[] = {{"solid", 1}, {"water", 4}, {"Solid", 9}, {"", 7}, {"after", 8}};
    EXPECT_EQ(Util_LookupIdByName(table, "SOLID"), 1);
    EXPECT_EQ(Util_LookupIdByName(table, "water"), 4);
    EXPECT_EQ(Util_LookupIdByName(table, "after"), -1) << "the empty name ends the table";
    EXPECT_EQ(Util_LookupIdByName(table, "lava"), -1);
    EXPECT_STREQ(Util_LookupNameById(table, 4), "water");
    // Searching by id stops at the empty name as well, so the row with id 8 is out of reach.
    EXPECT_EQ(Util_LookupNameById(table, 8), nullptr);
}

// [SECTION] Paths and byte order

TEST(StrPath, TailsAndExtensions) {
    EXPECT_STREQ(Util_PathTail("maps/sub/a.bsp"), "a.bsp");
    EXPECT_STREQ(Util_PathTail("a.bsp"), "a.bsp");
    // A path ending in a slash has an empty tail, not the directory name.
    EXPECT_STREQ(Util_PathTail("maps/"), "");

    char out[8];
    // The cut is at the first dot, so "name.tar.gz" loses both extensions.
    Util_StripExtensionCopy("name.tar.gz", out);
    EXPECT_STREQ(out, "name");
    Util_StripExtensionCopy("averylongname.x", out);
    EXPECT_STREQ(out, "averylo") << "bounded by the destination";

    struct {
        const char *path;
        const char *expected;
    } cases[] = {
        {"maps/test", "maps/test.bsp"},
        {"maps/test.map", "maps/test.map"},
        {"dir.v2/test", "dir.v2/test.bsp"},  // only the file part counts
        {"", ".bsp"},
    };
    for (const auto &c : cases) {
        char path[64];
        // The extension is appended in place, so the literal is first copied into a buffer with
        // room to grow.
        Util_strncpyz(path, c.path, sizeof(path));
        Util_AddDefaultExtension(path, sizeof(path), ".bsp");
        EXPECT_STREQ(path, c.expected) << c.path;
    }
}

TEST(StrPath, ByteSwaps) {
    EXPECT_EQ(Util_Swap16(int16_t(0x1234)), int16_t(0x3412));
    EXPECT_EQ(Util_Swap32(0x12345678), 0x78563412);
    EXPECT_EQ(Util_Swap64(0x0102030405060708LL), 0x0807060504030201LL);
    const uint8_t bigEndianOne[4] = {0x3F, 0x80, 0x00, 0x00};  // 1.0f
    float raw;
    memcpy(&raw, bigEndianOne, sizeof(raw));
    // The expected value holds on a little-endian host: the loaded bytes are in the wrong order
    // there, and reversing them gives 0x3F800000, which is 1.0f.
    EXPECT_EQ(Util_SwapFloat(&raw), 1.0f);
    EXPECT_EQ(Util_NoSwap32(0x12345678), 0x12345678);
}

// [SECTION] Tokenizer

TEST(StrToken, WordsQuotesAndComments) {
    const char *text = "first \"a quoted\ttoken\" // comment\n/* block\n */ last";
    const char *p = text;
    Util_ParseBegin("test");
    EXPECT_STREQ(Util_ParseNextToken(&p), "first");
    // The quotes are removed and the blank and tab between them kept, so a token may contain
    // whitespace.
    EXPECT_STREQ(Util_ParseNextToken(&p), "a quoted\ttoken");
    EXPECT_STREQ(Util_ParseNextToken(&p), "last");
    // Lines count from 0 at Util_ParseBegin. The break after the line comment and the one inside
    // the block comment make 2, so breaks within comments count too.
    EXPECT_EQ(Util_ParseCurrentLine(), 2);
    EXPECT_STREQ(Util_ParseNextToken(&p), "");
    EXPECT_EQ(p, nullptr) << "the cursor becomes null at the end";
    EXPECT_STREQ(Util_ParseNextToken(&p), "") << "a null cursor gives the empty token";
}

TEST(StrToken, LineBreaksNotAllowedStopAtTheLineEnd) {
    const char *text = "a b\nc";
    const char *p = text;
    EXPECT_STREQ(Util_ParseTokenEx(&p, false), "a");
    EXPECT_STREQ(Util_ParseTokenEx(&p, false), "b");
    // The refused break is still consumed: the call returns an empty token but moves from index 3
    // to the c at index 4. A caller therefore sees the line end once.
    EXPECT_STREQ(Util_ParseTokenEx(&p, false), "");
    EXPECT_EQ(p, text + 4) << "the cursor waits on the next line's token";
    EXPECT_STREQ(Util_ParseTokenEx(&p, true), "c");
}

TEST(StrToken, UnterminatedQuoteAndCommentStopOnTheTerminator) {
    const char *p = "\"open to the end";
    // An open quote yields all the remaining text and leaves the cursor on the terminator; only
    // the next call turns it null. An open comment yields no token, so the cursor is null at once.
    EXPECT_STREQ(Util_ParseNextToken(&p), "open to the end");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, '\0');
    EXPECT_STREQ(Util_ParseNextToken(&p), "");
    EXPECT_EQ(p, nullptr);
    p = "/* never closed";
    EXPECT_STREQ(Util_ParseNextToken(&p), "");
    EXPECT_EQ(p, nullptr);
    p = "/*/ x */y";  // "/*/" does not close itself
    EXPECT_STREQ(Util_ParseNextToken(&p), "y");
}

TEST(StrToken, LongTokens) {
    const std::string quoted = "\"" + std::string(2000, 'q') + "\" next";
    const char *p = quoted.c_str();
    // A token holds at most 1023 characters. A longer quoted one is cut, but its remainder and
    // closing quote are consumed, so the next token is unaffected.
    EXPECT_EQ(std::string(Util_ParseNextToken(&p)), std::string(1023, 'q'));
    EXPECT_STREQ(Util_ParseNextToken(&p), "next");

    const std::string fits = std::string(1023, 'w') + " next";
    p = fits.c_str();
    EXPECT_EQ(strlen(Util_ParseNextToken(&p)), 1023u);

    // Unlike quoted text, a bare word that is too long is not cut but lost whole. The empty token
    // then does not mean the end of the text, as the cursor is still valid.
    const std::string tooLong = std::string(1024, 'w') + " next";
    p = tooLong.c_str();
    EXPECT_STREQ(Util_ParseNextToken(&p), "") << "a word of 1024 characters is dropped";
    EXPECT_STREQ(Util_ParseNextToken(&p), "next") << "and its characters consumed";
}

TEST(StrToken, SkipBlanksCountsLines) {
    Util_ParseBegin("blanks");
    bool sawLineBreak = false;
    const char *text = " \t\n\r\n x";
    // The x is at index 6. Only the two '\n' characters raise the line count; the '\r' is a mere
    // blank.
    EXPECT_EQ(Util_ParseSkipBlanks(text, &sawLineBreak), text + 6);
    EXPECT_TRUE(sawLineBreak);
    EXPECT_EQ(Util_ParseCurrentLine(), 2);
    // Reset by hand, so the true from the first call cannot pass for a result of the second.
    sawLineBreak = false;
    EXPECT_EQ(Util_ParseSkipBlanks("  ", &sawLineBreak), nullptr);
    EXPECT_FALSE(sawLineBreak);
}

TEST(StrToken, CompactText) {
    // A run of blanks and comments shrinks to one separator: a newline if it held a line break,
    // otherwise a space. Thus "b\n\n  c" becomes "b\nc". Quoted text is copied unchanged, slashes
    // and double blanks included, and a run at the end leaves nothing behind.
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a  b\n\n  c // comment\n/* */d", "a b\nc\nd"},
        {"keep \"  quoted // text \"  x", "keep \"  quoted // text \" x"},
        {"  lead\r\n", " lead"},  // a leading run still gives its separator
        {"open \"quote", "open \"quote"},
        {"x/* unterminated", "x"},
    };
    for (const auto &c : cases) {
        char buf[128];
        Util_strncpyz(buf, c.in, sizeof(buf));
        // The text shrinks in its own buffer and the return value is its new length without the
        // terminator.
        EXPECT_EQ(Util_CompactText(buf), int(strlen(c.out))) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(StrToken, MatchTokenDropsOnMismatch) {
    const char *p = "{ x";
    MatchToken(&p, "{");
    // The opening brace was consumed above, so the next token is x; the message puts the token
    // found before the one expected.
    const std::string printed = DropText([&] { MatchToken(&p, "}"); });
    EXPECT_NE(printed.find("MatchToken: x != }"), std::string::npos) << printed;
}

TEST(StrToken, SkipBlockAndLine) {
    const char *p = "{ a { b } } after";
    // The depth goes 1, 2, 1, 0 over the four braces, and the cursor stops just behind the last
    // one.
    Util_ParseSkipBlock(&p);
    EXPECT_STREQ(Util_ParseNextToken(&p), "after");
    p = "{ \"}\" c }";  // a quoted "}" is a one-character token too
    Util_ParseSkipBlock(&p);
    EXPECT_STREQ(Util_ParseNextToken(&p), "c");
    p = "{ { never closed";
    // Both braces are still open when the text runs out, so the cursor ends null and the caller
    // can tell that no closing brace was found.
    Util_ParseSkipBlock(&p);
    EXPECT_EQ(p, nullptr);

    Util_ParseBegin("lines");
    p = "rest of line\nnext";
    // The line break itself is consumed and counted, which leaves the cursor on the first
    // character of the next line.
    Util_ParseSkipLine(&p);
    EXPECT_STREQ(p, "next");
    EXPECT_EQ(Util_ParseCurrentLine(), 1);
    Util_ParseSkipLine(&p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, '\0') << "stops on the terminator";
}

TEST(StrToken, VectorsAndMatrices) {
    // One cursor passes through all three parsers, so each must consume exactly its own
    // parentheses for the next to start correctly.
    const char *p = "( 1 2.5 -3 ) ( ( 1 2 ) ( 3 4 ) ) ( ( ( 1 ) ) ( ( 2 ) ) )";
    float v[3];
    Util_ParseVector(&p, 3, v);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 2.5f);
    EXPECT_EQ(v[2], -3.0f);
    float m[4];
    Util_ParseMatrix2D(&p, 2, 2, m);
    EXPECT_EQ(m[3], 4.0f);
    float cube[2];
    // The dimensions 2, 1 and 1 multiply to two floats; the output array must hold that product.
    Util_ParseMatrix3D(&p, 2, 1, 1, cube);
    EXPECT_EQ(cube[0], 1.0f);
    EXPECT_EQ(cube[1], 2.0f);

    p = "( 1 2 3";
    const std::string printed = DropText([&] { Util_ParseVector(&p, 3, v); });
    // At the end of the text the token found is empty, which leaves two spaces before "!=" in the
    // message.
    EXPECT_NE(printed.find("MatchToken:  != )"), std::string::npos) << printed;
}

TEST(StrToken, ReportsNameTheContextAndLine) {
    Util_ParseBegin("scripts/test.shader");
    const char *p = "a\nb\nc";
    Util_ParseNextToken(&p);
    Util_ParseNextToken(&p);
    PrintCapture capture;
    Util_ParseReportError("bad %s", "thing");
    Util_ParseReportWarning("odd");
    EXPECT_EQ(capture.text(),
              "ERROR: scripts/test.shader, line 1: bad thing\n"
              "WARNING: scripts/test.shader, line 1: odd\n");
}

// [SECTION] Info strings

TEST(StrInfo, ValueForKey) {
    // Keys match whole and without case, and the first match wins: "NAME" finds x under "Name"
    // before y, while "nam" finds nothing. A missing key and an empty value both give an empty
    // string, so callers cannot tell them apart.
    struct {
        const char *text;
        const char *key;
        const char *value;
    } cases[] = {
        {"\\Name\\x\\name\\y", "NAME", "x"},
        {"\\name\\x", "nam", ""},
        {"name\\x\\rate\\25", "rate", "25"},  // the leading '\' is optional
        {"\\a\\1\\b", "b", ""},                // a key without a value
        {"\\a\\\\b\\2", "b", "2"},             // an empty value
        {"", "a", ""},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(Info_ValueForKey(c.text, c.key), c.value) << c.text << " key " << c.key;
    }
    EXPECT_STREQ(Info_ValueForKey(nullptr, "a"), "");
    EXPECT_STREQ(Info_ValueForKey("\\a\\1", nullptr), "");
    const char *first = Info_ValueForKey("\\a\\1\\b\\2", "a");
    const char *second = Info_ValueForKey("\\a\\1\\b\\2", "b");
    EXPECT_STREQ(first, "1") << "two consecutive results stay valid";
    EXPECT_STREQ(second, "2");
}

TEST(StrInfo, ValueForKeyDropsOnOversize) {
    // The whole text is limited, not only the value: 8203 characters drop, while 8191, made of 3
    // for the key part and 8188 of value, still pass.
    const std::string big = "\\k\\" + std::string(8200, 'v');
    const std::string printed = DropText([&] { Info_ValueForKey(big.c_str(), "k"); });
    EXPECT_NE(printed.find("Info_ValueForKey: oversize infostring"), std::string::npos);
    const std::string longest = "\\k\\" + std::string(8191 - 3, 'v');
    EXPECT_EQ(strlen(Info_ValueForKey(longest.c_str(), "k")), 8188u);
}

TEST(StrInfo, NextKeyValueWalksThePairs) {
    const char *p = "\\a\\1\\bb\\22\\c";
    // Deliberately tight buffers: the value array has room for one character and the terminator.
    char key[4];
    char value[2];
    Info_NextKeyValue(&p, key, value);
    EXPECT_STREQ(key, "a");
    EXPECT_STREQ(value, "1");
    Info_NextKeyValue(&p, key, value);
    EXPECT_STREQ(key, "bb");
    EXPECT_STREQ(value, "2") << "cut to the value buffer";
    // The cursor moves past the full "22" although only "2" was stored, so a cut value does not
    // disturb the walk.
    EXPECT_STREQ(p, "\\c");
    Info_NextKeyValue(&p, key, value);
    EXPECT_STREQ(key, "c");
    EXPECT_STREQ(value, "");
    Info_NextKeyValue(&p, key, value);
    EXPECT_STREQ(key, "") << "an empty key marks the end";
}

TEST(StrInfo, SetAndRemove) {
    // Setting removes the old pair, then adds the new one: the short form puts it in front, the
    // long form at the end. An empty or null value only removes. In the "\\A\\1" row both pairs
    // remain, and since lookup ignores case and takes the first match, the new one in front is the
    // one found.
    struct {
        const char *before;
        const char *key;
        const char *value;
        bool big;
        const char *after;
        const char *printed;
    } cases[] = {
        {"\\a\\1\\b\\2", "b", "3", false, "\\b\\3\\a\\1", ""},
        {"\\a\\1\\b\\2", "b", "", false, "\\a\\1", ""},
        {"\\a\\1\\b\\2", "b", nullptr, false, "\\a\\1", ""},
        {"\\a\\1\\b\\2", "a", "5", true, "\\b\\2\\a\\5", ""},
        {"", "k", "v", false, "\\k\\v", ""},
        {"\\A\\1", "a", "2", false, "\\a\\2\\A\\1", ""},  // removal is case-sensitive
        {"\\a\\1", "b\\c", "2", false, "\\a\\1", "Can't use keys or values with a \\\n"},
        {"\\a\\1", "b", "x;y", false, "\\a\\1", "Can't use keys or values with a semicolon\n"},
        {"\\a\\1", "b", "\"q", true, "\\a\\1", "Can't use keys or values with a \"\n"},
        // the checks run character by character, each on key then value
        {"\\a\\1", "b;", "x\\", false, "\\a\\1", "Can't use keys or values with a \\\n"},
        {"\\a\\1", "", "v", false, "\\a\\1", ""},  // an empty key would hide every pair
    };
    for (const auto &c : cases) {
        char text[BIG_INFO_STRING];
        Util_strncpyz(text, c.before, sizeof(text));
        PrintCapture capture;
        if (c.big) {
            Info_SetValueForKeyLong(text, c.key, c.value);
        } else {
            Info_SetValueForKey(text, c.key, c.value);
        }
        EXPECT_STREQ(text, c.after) << c.before << " set " << c.key;
        // A refused key or value leaves the text as it was and prints its reason; an empty key is
        // ignored without a message.
        EXPECT_EQ(capture.text(), c.printed) << c.before << " set " << c.key;
    }
}

TEST(StrInfo, RemoveKey) {
    struct {
        const char *before;
        const char *key;
        const char *after;
    } cases[] = {
        {"\\a\\1\\b\\2\\c\\3", "b", "\\a\\1\\c\\3"},
        {"\\a\\1\\b\\2", "a", "\\b\\2"},
        {"\\a\\1\\a\\2", "a", "\\a\\2"},  // only the first
        {"\\a\\1", "A", "\\a\\1"},
        {"\\a\\1\\b\\2", "a\\1", "\\a\\1\\b\\2"},  // a key holding '\' changes nothing
        {"\\a\\1\\b", "b", "\\a\\1\\b"},  // a key without a value is not a pair
    };
    for (const auto &c : cases) {
        char text[MAX_INFO_STRING];
        Util_strncpyz(text, c.before, sizeof(text));
        Info_RemoveKey(text, c.key);
        EXPECT_STREQ(text, c.after) << c.before << " remove " << c.key;
        // The first removal changed the text, so it is restored before the long form must give the
        // same result.
        Util_strncpyz(text, c.before, sizeof(text));
        Info_RemoveKey_Big(text, c.key);
        EXPECT_STREQ(text, c.after) << c.before << " remove big " << c.key;
    }
}

TEST(StrInfo, LengthLimits) {
    // 1020 characters: "\k\" and 1017 value characters.
    char text[MAX_INFO_STRING];
    const std::string value(1017, 'v');
    text[0] = '\0';
    Info_SetValueForKey(text, "k", value.c_str());
    EXPECT_EQ(strlen(text), 1020u);
    {
        PrintCapture capture;
        // The new pair takes 4 characters, and 1020 + 4 = 1024 leaves no room for the terminator.
        Info_SetValueForKey(text, "x", "1");  // 1024 would not fit
        EXPECT_EQ(capture.text(), "Info string length exceeded\n");
        EXPECT_EQ(strlen(text), 1020u);
    }
    {
        PrintCapture capture;
        // The value now has 1024 characters and its pair 1027. The old pair is removed before the
        // length is checked, so a failed replacement loses the old value as well.
        Info_SetValueForKey(text, "k", (value + "vvvvvvv").c_str());  // replacing: too long
        EXPECT_EQ(capture.text(), "Info string length exceeded\n");
        EXPECT_STREQ(text, "") << "the key stays removed";
    }
    text[0] = '\0';
    Info_SetValueForKey(text, "k", (value + "vv").c_str());  // exactly 1022: fits
    EXPECT_EQ(strlen(text), 1022u);

    static char big[BIG_INFO_STRING];
    big[0] = '\0';
    // Three characters of key part and 8188 of value give 8191, which the long form still accepts;
    // four more do not fit.
    Info_SetValueForKeyLong(big, "k", std::string(8188, 'v').c_str());  // 8191
    EXPECT_EQ(strlen(big), 8191u);
    PrintCapture capture;
    Info_SetValueForKeyLong(big, "x", "1");
    EXPECT_EQ(capture.text(), "BIG Info string length exceeded\n");
}

TEST(StrInfo, OversizeTextsDrop) {
    // The extra bytes leave room for a terminator at index BIG_INFO_STRING, just beyond the
    // longest text the long form takes.
    static char text[BIG_INFO_STRING + 16];
    memset(text, 'a', MAX_INFO_STRING);
    text[MAX_INFO_STRING] = '\0';
    // The length is checked before the content, so a text without a single separator serves; a
    // text as long as the limit already drops, because its terminator would not fit.
    EXPECT_NE(DropText([&] { Info_SetValueForKey(text, "k", "v"); }).find("Info_SetValueForKey: oversize infostring"),
              std::string::npos);
    EXPECT_NE(DropText([&] { Info_RemoveKey(text, "k"); }).find("Info_RemoveKey: oversize infostring"),
              std::string::npos);
    Info_RemoveKey_Big(text, "k");  // 1024 characters are fine for the long form
    memset(text, 'a', BIG_INFO_STRING);
    text[BIG_INFO_STRING] = '\0';
    EXPECT_NE(DropText([&] { Info_RemoveKey_Big(text, "k"); }).find("Info_RemoveKey_Big: oversize infostring"),
              std::string::npos);
    EXPECT_NE(DropText([&] { Info_SetValueForKeyLong(text, "k", "v"); })
                  .find("Info_SetValueForKey: oversize infostring"),
              std::string::npos);
}

// The value points into the text that the removal moves.
TEST(StrInfo, SetWithAValueFromTheSameText) {
    char text[MAX_INFO_STRING] = "\\z\\9\\b\\22";
    // The pointer refers to "22", the value of b. Removing "\\z\\9" moves that value from index 7
    // to index 3, so the setter must not depend on the pointer after the removal.
    Info_SetValueForKey(text, "z", text + 7);
    EXPECT_STREQ(text, "\\z\\22\\b\\22");
}

TEST(StrInfo, IsValidText) {
    // Only semicolons and double quotes make a text invalid; the backslash is the separator and
    // has to be allowed.
    EXPECT_EQ(Info_IsValidText("\\name\\bob"), 1);
    EXPECT_EQ(Info_IsValidText("a;b"), 0);
    EXPECT_EQ(Info_IsValidText("a\"b"), 0);
}

// [SECTION] Name hashing

TEST(StrHash, NameHashFoldsCaseAndStaysInRange) {
    EXPECT_EQ(Util_NameHash512("Textures/Wall"), Util_NameHash512("textures/wall"));
    // "ab": 'a' * 119 + 'b' * 120 = 11543 + 11760 = 23303; ^ (>> 10) ^ (>> 20) = 23303 ^ 22 = 23313.
    EXPECT_EQ(Util_NameHash512("ab"), 23313 & 511);
    // The last name has bytes above 127, which are negative where char is signed; the index must
    // still not be negative.
    for (const char *name : {"", "x", "a/very/long/name/that/overflows/nothing.tga", "\xff\xfe"}) {
        const int h = Util_NameHash512(name);
        EXPECT_GE(h, 0);
        EXPECT_LT(h, NAME_HASH_BUCKETS);
    }
}

TEST(StrHash, NameTableFindsWithoutCase) {
    // Every bucket must start null, since that is what ends a search in an empty one.
    nameTableNode_t *buckets[NAME_HASH_BUCKETS] = {};
    nameTableNode_t first{"sound/a.wav", nullptr};
    nameTableNode_t second{"Sound/A.wav", nullptr};
    nameTableNode_t other{"sound/b.wav", nullptr};
    // The table links the caller's own nodes, as the returned addresses show, so they must outlive
    // it.
    Util_NameTableInsert(buckets, &first);
    Util_NameTableInsert(buckets, &other);
    EXPECT_EQ(Util_NameTableFind(buckets, "SOUND/A.WAV"), &first);
    // Its name differs only in case, so it falls into the same bucket as the first node and hides
    // it without replacing it.
    Util_NameTableInsert(buckets, &second);
    EXPECT_EQ(Util_NameTableFind(buckets, "sound/a.wav"), &second) << "the newest node heads its bucket";
    EXPECT_EQ(Util_NameTableFind(buckets, "sound/b.wav"), &other);
    EXPECT_EQ(Util_NameTableFind(buckets, "sound/c.wav"), nullptr);
}
