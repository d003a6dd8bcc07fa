// The script precompiler: expressions, conditions, macros, the eval forms,
// includes, global defines and the source handles.
#include "server/botlib/precomp.h"
#include "tests/support/botlib_fake.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fixture shared by the tests below. The file, precompile and takePrinted helpers come from
// BotlibTest. takePrinted hands over what was printed since its last call, so a test that expects
// silence must first take the messages it has already caused.
class PrecompTest : public BotlibTest {
protected:
    // The token texts of a handle read to its end, joined by blanks.
    static std::string readHandle(int handle) {
        // Stops at the first read that returns 0, whatever the cause. Tokens behind that point are
        // missing from the result, and the comparison in the caller then fails.
        std::string out;
        moduleToken_t token;
        while (Precomp_ReadTokenFromHandle(handle, &token)) {
            out += out.empty() ? "" : " ";
            out += token.text;
        }
        return out;
    }
    // The signed value of "#eval" / "#evalfloat" of the expression ("-" and
    // the number token), with the number's text in *text.
    bool eval(const std::string &expression, bool integer, double *value, std::string *text) {
        // The line break ends the directive, so the whole expression and nothing else belongs to
        // it.
        const std::string line = (integer ? "#eval " : "#evalfloat ") + expression + "\n";
        precompSource_t *source = Precomp_OpenSourceMemory(line.data(), int(line.size()), "eval.c");
        scriptToken_t token;
        bool ok = Precomp_NextToken(source, &token) != 0;
        double sign = 1;
        // A negative result arrives as two tokens. For "-7 / 2" the first read gives "-" and the
        // second gives 3, so the sign is remembered here and applied to the magnitude below.
        if (ok && !strcmp(token.text, "-")) {
            sign = -1;
            ok = Precomp_NextToken(source, &token) != 0;
        }
        if (ok) {
            *text = token.text;
            *value = sign * (integer ? double(token.intValue) : token.floatValue);
            // EXPECT is needed here because the ASSERT macros return without a value, which a
            // method returning bool does not allow. It also lets the source below be closed after
            // a mismatch.
            EXPECT_EQ(token.subtype, integer ? 0x3008 : 0x2808) << expression;
        }
        // Reached after a failed read too, so an expression that is refused does not leave its
        // source open.
        Precomp_CloseSource(source);
        return ok;
    }
};

// Each expression is evaluated by the compiler too; the expected value is its
// own. The table is about precedence, so the compiler's advice on it is off.
#define CASE(e) {#e, static_cast<long long>(e)}
#pragma GCC diagnostic ignored "-Wparentheses"

// Each row goes through #eval as text and through the compiler as code. The rows are picked so
// that a wrong grouping changes the result: 10 - 4 - 3 is 3 from the left but 9 from the right,
// and 1 || 0 && 0 is 1 but would be 0 if || bound tighter. Rows must not overflow an int, since
// C++ gives such an expression no value to compare with.
TEST_F(PrecompTest, IntegerExpressionsAgreeWithTheCompiler) {
    struct {
        const char *text;
        long long value;
    } cases[] = {
        CASE(2 + 3 * 4), CASE((2 + 3) * 4), CASE(10 - 4 - 3), CASE(100 / 7 % 4),
        CASE(2 * 3 + 4 * 5), CASE(1 + 2 * 3 - 4), CASE(2 * (3 + 4) - 1), CASE(((7))),
        CASE(1 << 4 | 3), CASE(0xF0 >> 4 & 3), CASE(7 ^ 2), CASE(6 & 3 | 8 ^ 1),
        CASE(~5 + 1), CASE(!0 + 1), CASE(1 + !0), CASE(!(1 + 2)), CASE(-3 * -4),
        CASE(!0 && 3 > 2), CASE(1 || 0 && 0), CASE(0 && 1 || 1), CASE(5 >= 5 == 1),
        CASE(3 != 4), CASE(2 < 1), CASE(4 <= 4), CASE(1 < 2 == 3 > 2),
        CASE(0 ? 5 : 6), CASE(2 > 1 ? 10 : 20), CASE((1 + 2) * (3 + 4)),
        CASE(-7 / 2), CASE(-7 % 3), CASE(0x7fffffff - 0x10), CASE(-2147483647 - 1),
        CASE(1000 * 1000 / 1000), CASE(017 + 0x1f),
    };
    for (const auto &c : cases) {
        double value = 0;
        std::string text;
        // The streamed operands run only when the assertion fails. takePrinted() therefore removes
        // nothing in a passing run, and the check after the loop sees the messages of all rows.
        ASSERT_TRUE(eval(c.text, true, &value, &text)) << c.text << ": " << takePrinted();
        EXPECT_EQ((long long)value, c.value) << c.text;
    }
    // One check for the whole table: a row that gives the right value but prints a complaint still
    // fails the test.
    EXPECT_EQ(takePrinted(), "");
}

// Shows that #evalfloat calculates in floating point throughout: 1 / 4 is 0.25, where the integer
// side would give 0. Comparisons and ! give 1 or 0 as floating point values.
TEST_F(PrecompTest, FloatExpressionsAgreeWithTheCompiler) {
    struct {
        const char *text;
        double value;
    } cases[] = {
        {"1 / 4", 1.0 / 4},          {"1.5 * 2", 1.5 * 2},
        {"(0.5 + 0.25) * 4", (0.5 + 0.25) * 4}, {"10 - 2.5 - 2.5", 10 - 2.5 - 2.5},
        {"3.0 > 2.5", 3.0 > 2.5},    {"-1.25 * 2", -1.25 * 2},
        {"0 ? 1.5 : 2.5", 0 ? 1.5 : 2.5}, {"!0.0", !0.0},
    };
    for (const auto &c : cases) {
        double value = 0;
        std::string text;
        ASSERT_TRUE(eval(c.text, false, &value, &text)) << c.text << ": " << takePrinted();
        // The value is compared at full precision, apart from the rounding of the text checked
        // below.
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        char expected[64];
        // The number's text has two decimals and no sign, because the minus is a token of its own.
        // For "-1.25 * 2" the value is -2.5 and the text is "2.50".
        snprintf(expected, sizeof(expected), "%1.2f", c.value < 0 ? -c.value : c.value);
        EXPECT_EQ(text, expected) << c.text;
    }
}

// The integer side wraps to 32 bits where C would overflow.
TEST_F(PrecompTest, IntegerSideWrapsInsteadOfOverflowing) {
    // Results are taken modulo 2^32 and read as signed: 65536 * 65536 is 2^32 and leaves 0, and
    // 2147483647 + 1 becomes -2147483648. A shift count wraps at 32, so 1 << 33 acts as 1 << 1 and
    // gives 2. A right shift keeps the sign, so -8 >> 1 is -4. The smallest int divided by -1
    // stays itself, with remainder 0.
    struct {
        const char *text;
        // Text of the number token alone, without the "-" token that stands before it for a
        // negative value.
        const char *number;
        long long value;
    } cases[] = {
        {"2147483647 + 1", "2147483648", -2147483648LL},
        {"65536 * 65536", "0", 0},
        {"(-2147483647 - 1) / -1", "2147483648", -2147483648LL},
        {"(-2147483647 - 1) % -1", "0", 0},
        {"1 << 33", "2", 2},
        {"-8 >> 1", "4", -4},
        {"4294967295 + 1", "0", 0},
    };
    for (const auto &c : cases) {
        double value = 0;
        std::string text;
        ASSERT_TRUE(eval(c.text, true, &value, &text)) << c.text << ": " << takePrinted();
        EXPECT_EQ(text, c.number) << c.text;
        EXPECT_EQ((long long)value, c.value) << c.text;
    }
}

// 64 values and 64 operators fit one expression; one more is an error.
TEST_F(PrecompTest, ExpressionSpaceIsBounded) {
    std::string sum = "1";
    // Starts at 1 because the string already holds the first value. The 63 rounds make 64 values
    // and 63 operators, so adding one more term exceeds the value limit while the 64 operators
    // still fit.
    for (int i = 1; i < 64; ++i) {
        sum += " + 1";
    }
    double value = 0;
    std::string text;
    ASSERT_TRUE(eval(sum, true, &value, &text));
    EXPECT_EQ(value, 64);
    EXPECT_FALSE(eval(sum + " + 1", true, &value, &text));
    EXPECT_NE(takePrinted().find("out of value space\n"), std::string::npos);
    std::string nots;
    // 65 operators in front of a single value, so that only the operator limit can be the one that
    // is hit.
    for (int i = 0; i < 65; ++i) {
        nots += "!";
    }
    EXPECT_FALSE(eval(nots + "1", true, &value, &text));
    EXPECT_NE(takePrinted().find("out of operator space\n"), std::string::npos);
}

TEST_F(PrecompTest, DollarFormsGiveTheSignedValue) {
    // The length is counted by hand and has to follow any change of the text: 8 for $evalint, 7
    // for its parentheses, 3 for " x ", 10 for $evalfloat and 9 for the rest make 37.
    precompSource_t *source = Precomp_OpenSourceMemory("$evalint(3 - 5) x $evalfloat((1+1)/8)", 37, "d.c");
    scriptToken_t token;
    ASSERT_EQ(Precomp_NextToken(source, &token), 1);
    EXPECT_STREQ(token.text, "-");
    EXPECT_EQ(token.subtype, P_SUB);
    ASSERT_EQ(Precomp_NextToken(source, &token), 1);
    EXPECT_STREQ(token.text, "2");
    // In the $ form the number token carries the sign in its values, although its text is just "2"
    // and a "-" token came before it. With #eval the values hold the magnitude, which is why
    // eval() multiplies by the sign.
    EXPECT_EQ(int32_t(token.intValue), -2);
    EXPECT_EQ(token.floatValue, -2.0);
    ASSERT_EQ(Precomp_NextToken(source, &token), 1);
    EXPECT_STREQ(token.text, "x");
    ASSERT_EQ(Precomp_NextToken(source, &token), 1);
    // (1+1)/8 is 2/8. The inner parentheses must not end the argument list of $evalfloat early.
    EXPECT_STREQ(token.text, "0.25");
    EXPECT_EQ(token.floatValue, 0.25);
    EXPECT_EQ(token.subtype, 0x2808);
    EXPECT_EQ(Precomp_NextToken(source, &token), 0);
    Precomp_CloseSource(source);

    int failures = 0;
    EXPECT_EQ(precompile("$evalint", &failures), "");
    EXPECT_NE(takePrinted().find("no leading ( after $evalint/$evalfloat"), std::string::npos);
    EXPECT_EQ(precompile("$evalint(", &failures), "");
    EXPECT_NE(takePrinted().find("nothing to evaluate"), std::string::npos);
    // Only the directive itself fails. Its name is then read as an ordinary token together with
    // the rest of the line, which gives one failed read and the full text behind it.
    EXPECT_EQ(precompile("$other(1) z", &failures), "other ( 1 ) z");
    EXPECT_EQ(failures, 1);
    EXPECT_NE(takePrinted().find("unknown precompiler directive other"), std::string::npos);
}

// One row for ExpectCases. The message is looked up as a part of the printed text, so a row can
// give just the telling words, or the whole line with its prefix, file, line number and line break
// when those matter too.
struct printedCase_t {
    const char *text;
    const char *tokens;   // the token texts read, joined by blanks
    const char *message;  // a line printed, "" for none
};

// Declared ahead because the tables come before the definition. It is a free function, so it can
// use only what the fixture offers publicly.
void ExpectCases(PrecompTest &test, const printedCase_t *cases, size_t count);

TEST_F(PrecompTest, ConditionsAndTheirErrors) {
    // Reading goes on after an error, so the tokens column also fixes how much of the text an
    // error consumes. In "#ifdef 1" the refused 1 is read again as a token, and after a misplaced
    // #elif its condition is read as plain text. Some errors are only reported: with 1 / 0 or 1 ++
    // 2 in the condition the block is still read.
    const printedCase_t cases[] = {
        {"#if 1\na\n#elif 1\nb\n#endif\nc", "a b c", ""},  // a true #elif after a true #if is read too
        {"#if 0\na\n#elif 2 > 1\nb\n#else\nc\n#endif", "b", ""},
        {"#if 0\na\n#else\nb\n#endif", "b", ""},
        {"#if 0\n#else\n#else\n#endif", "", "3|file test.c, line 3: #else after #else\n"},
        {"#ifdef\nX", "X", "#ifdef without name"},
        {"#ifdef 1\n#endif", "1", "expected name after #ifdef, found 1"},
        {"#ifndef X\na\n#endif", "a", ""},
        {"#define X\n#ifdef X\na\n#endif\n#ifndef X\nb\n#endif", "a", ""},
        {"#if defined(X) || defined Y\na\n#else\nb\n#endif", "b", ""},
        {"#endif", "", "misplaced #endif"},
        {"#else", "", "misplaced #else"},
        {"#elif 1", "1", "misplaced #elif"},
        {"#if 1\na", "a", "2|file test.c, line 2: missing #endif\n"},
        {"#if 1 / 0\na\n#endif", "a", "divide by zero in #if/#elif\n"},
        {"#if 1 % 0\n#endif", "", "divide by zero in #if/#elif\n"},
        {"#if 2 + 3 * 4 == 14\na\n#endif", "a", ""},
        {"#if (2 + 3) * 4 == 20\na\n#endif", "a", ""},
        {"#if\n", "", "no value after #if/#elif"},
        {"#if X\n#endif", "", "can't evaluate X, not defined"},
        // A failed expression takes the rest of its line with it.
        {"#if X y z\na", "a", "can't evaluate X, not defined"},
        {"#if 0\n#elif \"s\" t\nb", "b", "can't evaluate \"s\""},
        {"#eval 1 + + 2 3\nc", "c", "operator + after operator in #if/#elif"},
        {"#if \"s\"\n#endif", "", "can't evaluate \"s\""},
        {"#if 1 +\n#endif", "", "trailing operator in #if/#elif"},
        {"#if (1\n#endif", "", "too many ( in #if/#elif"},
        {"#if 1)\n#endif", "", "too many ) in #if/#elsif"},
        {"#if 1 2\n#endif", "", "syntax error in #if/#elif"},
        {"#if - (1)\n#endif", "", "misplaced minus sign in #if/#elif"},
        {"#if 1 = 1\n#endif", "", "invalid operator = in #if/#elif"},
        {"#if 1 * * 2\n#endif", "", "operator * after operator in #if/#elif"},
        {"#if 1 ! 2\n#endif", "", "! or ~ after value in #if/#elif"},
        {"#if defined\n#endif", "", "defined without name in #if/#elif"},
        {"#if defined(X\n#endif", "", "defined without ) in #if/#elif"},
        {"#if 1 : 2\n#endif", "", ": without ? in #if/#elif"},
        {"#if 1 ? 1 ? 2 : 3 : 4\n#endif", "", "? after ? in #if/#elif"},
        {"#if 1 ++ 2\na\n#endif", "a", "++ or -- used in #if/#elif\n"},
        {"#evalfloat 5 % 2", "", "illigal operator % on floating point operands\n"},
        {"#line 5\nz", "5 z", "#line directive not supported"},
        {"#error boom\nz", "z", "#error directive: boom"},
        {"#pragma once\nz", "z", "2|file test.c, line 1: #pragma directive not supported\n"},
        {"#bogus\nz", "z", "unknown precompiler directive bogus"},
        {"a #", "a", "found # without name"},
        {"#\nif", "if", "found # at end of line"},
        // Inside a skipped block nothing can fail: expressions are not evaluated
        // and #error, #line and #pragma are not reached.
        {"#if 0\n#if NOT_DEFINED > 1\n#error no\n#line 3\n#pragma x\n#endif\n#endif\nz", "z", ""},
        {"#if 0\n#if 1\na\n#else\nb\n#endif\n#elif 1\nc\n#endif", "c", ""},
        // A string in a skipped block does not join the one after it.
        {"#if 0\n\"a\"\n#endif\n\"b\"", "\"b\"", ""},
    };
    // The count comes from the array, so a new row needs no other change.
    ExpectCases(*this, cases, std::size(cases));
}

TEST_F(PrecompTest, MacrosExpandStringizeAndPaste) {
    // A comma inside nested parentheses does not split arguments, so F((1,2)) passes a single one.
    // Stringizing joins the argument's tokens without blanks, which makes "abc" from a b  c. Wrong
    // argument counts differ in effect: with too few, or an empty one, the define still expands
    // after the message, while with too many the use is dropped and reading resumes behind the
    // extra comma.
    const printedCase_t cases[] = {
        {"#define F(a,b) a+b\nF(1,2)", "1 + 2", ""},
        {"#define F(a) [a]\nF((1,2))", "[ ( 1 , 2 ) ]", ""},
        {"#define S(x) #x\nS(a b  c)", "\"abc\"", ""},
        {"#define P(a,b) a##b\nP(x,y) P(x,1)", "xy x1", ""},
        {"#define P3(a,b,c) a##b##c\nP3(x,y,z)", "xyz", ""},
        {"#define Q(a,b) a##b\nQ(\"x\",\"y\")", "\"xy\"", ""},
        {"#define P(a,b) a##b\nP(1,x) z", "z", "can't merge 1 with x"},
        {"#define A\nA z", "z", ""},  // an empty expansion fails the read, quietly
        {"#define R R+1\nR", "+ 1", "3|file test.c, line 1: recursive define (removed recursion)\n"},
        {"#define F(a) a\nF z", "z", "define F missing parms"},
        {"#define F(a) a\nF(1,2) z", "2 ) z", "define F has too many parms"},
        {"#define F(a) a\nF(1", "", "define F incomplete"},
        {"#define F(a,b) a b\nF(,2)", "2", "too many comma's"},
        {"#define F(a,b) a b\nF(1)", "1", "too few define parms"},
        {"#define X 1\n#define X 2\nX", "2", "redefinition of X"},
        {"#define X 1\n#undef X\nX #undef Y", "X", ""},
        {"#undef\nz", "z", "undef without name"},
        {"#undef 1", "1", "expected name, found 1"},
        {"#define F(a,a) a", ") a", "two the same define parameters"},
        {"#define F(1) a", ") a", "invalid define parameter"},
        {"#define F(a\nz", "z", "define parameters not terminated"},
        {"#define F(a b) x", ") x", "define not terminated"},
        {"#define F(\nz", "z", "expected define parameter"},
        {"#define ## x", "## x", "expected name after #define, found ##"},
        {"#define M ## x\nM", "## x", "define with misplaced ##"},
        {"#define\nz", "z", "#define without name"},
        {"#define S(x) #y\nS(1)", "y", "stringizing operator without define parameter"},
        {"#define F (a) a\nF", "( a ) a", ""},  // a blank before "(" starts the body
        {"#define X 1 \\\n + 2\nX", "1 + 2", ""},
        {"#define TWO 2\n#define F(a) a*TWO\nF(TWO)", "2 * 2", ""},
        {"#define F() x\nF()", "x ( )", ""},  // "()" declares no parameters
        // Defines that expand into each other stop with an error.
        {"#define A B\n#define B A\nA z", "z", "define A nested deeper than 1024 expansions"},
        {"#define S \"\" T\n#define T \"\" S\nS z", "\"\" z", "nested deeper than 1024 expansions"},
    };
    ExpectCases(*this, cases, std::size(cases));
}

// One expansion may not put more than MAX_PUSHED_TOKENS tokens in front of the stream.
TEST_F(PrecompTest, HugeExpansionsAreRefused) {
    // The body names its parameter 16 times and the argument has 4100 tokens, so the expansion
    // would need 65600, just above the limit of 65536. An argument of 4096 tokens would meet the
    // limit exactly.
    std::string text = "#define E(x) x x x x x x x x x x x x x x x x\nE(";
    for (int i = 0; i < 4100; ++i) {
        text += "1 ";
    }
    text += ") z";
    int failures = 0;
    // The refused use disappears as a whole, including its argument, and costs one failed read.
    // None of its tokens may reach the reader.
    EXPECT_EQ(precompile(text, &failures), "z");
    EXPECT_EQ(failures, 1);
    EXPECT_NE(takePrinted().find("define E expands to more than 65536 tokens"), std::string::npos);
}

// Nested defines multiply: eight levels of ten are 10^8 tokens from a few
// hundred bytes. A source's expansions stop at a total, and the reads after
// the refusal still reach the text behind the use.
TEST_F(PrecompTest, NestedExpansionsStopAtATotalPerSource) {
    std::string text = "#define A0 x x x x x x x x x x\n";
    // Each level names the one below it ten times, so A1 stands for 100 tokens and A7 for 10^8.
    for (int level = 1; level < 8; ++level) {
        text += "#define A" + std::to_string(level);
        for (int i = 0; i < 10; ++i) {
            text += " A" + std::to_string(level - 1);
        }
        text += "\n";
    }
    text += "A7 z";
    precompSource_t *source = Precomp_OpenSourceMemory(text.data(), int(text.size()), "nested.c");
    ASSERT_NE(source, nullptr);
    long tokens = 0;
    int failures = 0;
    std::string last;
    scriptToken_t token;
    // The read count is capped so that the test ends even if the total is not enforced. With the
    // total of 2097152 named in the message below, that is about 6.3 million reads instead of
    // 10^8.
    for (long reads = 0; reads < 3 * long(MAX_SOURCE_EXPANSION_TOKENS); ++reads) {
        if (Precomp_NextToken(source, &token)) {
            ++tokens;
            last = token.text;
            if (last == "z") {
                break;
            }
        } else if (++failures > 1000) {
            break;
        }
    }
    Precomp_CloseSource(source);
    EXPECT_EQ(last, "z") << "the text after the refused use is read";
    // The extra one is the z, which comes from the source text and not from an expansion.
    EXPECT_LE(tokens, long(MAX_SOURCE_EXPANSION_TOKENS) + 1);
    EXPECT_GE(failures, 1);
    const std::string printed = takePrinted();
    // Only the start of the output is shown on failure, as it can be long.
    EXPECT_NE(printed.find("define A0: the source's expansions pass 2097152 tokens"), std::string::npos)
        << printed.substr(0, 200);
}

TEST_F(PrecompTest, PastedAndStringizedResultsAreBounded) {
    const std::string longArg(1100, 'a');
    // The text is left null because these inputs are built at run time. Row i belongs to texts[i]
    // below, so both arrays must keep the same order.
    const printedCase_t cases[] = {
        {nullptr, "z", "stringized define parameter longer than MAX_TOKEN 1024"},
        {nullptr, "z", "pasted token longer than MAX_TOKEN 1024"},
        {nullptr, "z", "string longer than MAX_TOKEN 1024\n"},
    };
    // 600 characters fit into a token, while two such pieces make 1200 and exceed 1024. The error
    // therefore has to come from the joining step and not from reading a single token.
    const std::string half(600, 'a');
    const std::string texts[] = {
        "#define S(x) #x\nS(" + std::string(600, 'a') + " " + std::string(600, 'b') + ") z",
        "#define P(a,b) a##b\nP(" + half + "," + half + ") z",
        "#define A \"" + half + "\"\nA A z",
    };
    // ExpectCases does not fit here: the input is in another array, and the number of failed reads
    // is checked as well.
    for (size_t i = 0; i < std::size(texts); ++i) {
        int failures = 0;
        EXPECT_EQ(precompile(texts[i], &failures), cases[i].tokens) << i;
        EXPECT_EQ(failures, 1) << i;
        EXPECT_NE(takePrinted().find(cases[i].message), std::string::npos) << cases[i].message;
    }
}

TEST_F(PrecompTest, StringsJoinAndAtTokensMerge) {
    // Strings join wherever they meet in the token stream, across blank lines and out of
    // expansions: S S "t" becomes "s", "s" and "t" and so "sst". An "@" is glued to the token
    // behind it, and one at the end of the text stays alone.
    const printedCase_t cases[] = {
        {"\"a\"\n\n\"b\" x", "\"ab\" x", ""},
        {"#define S \"s\"\nS S \"t\" 1", "\"sst\" 1", ""},
        {"@x @\"str\" @12", "@x @\"str\" @12", ""},
        {"a @", "a @", ""},
        {"#if 0\n@x\n#endif\ny", "y", ""},  // "@" tokens of a skipped block are dropped too
    };
    ExpectCases(*this, cases, std::size(cases));

    precompSource_t *source = Precomp_OpenSourceMemory("@12 \"a\"", 7, "at.c");
    scriptToken_t token;
    ASSERT_EQ(Precomp_NextToken(source, &token), 1);
    // The merged token keeps the type and value of what follows the "@"; only its text gains the
    // sign.
    EXPECT_EQ(token.type, TT_NUMBER);
    EXPECT_EQ(token.intValue, 12u);
    ASSERT_EQ(Precomp_NextToken(source, &token), 1);
    // Looks at the source's own copy of the last token, which still has its quotes. Tokens read
    // through a handle lose them.
    EXPECT_STREQ(source->token.text, "\"a\"");
    Precomp_CloseSource(source);
}

// A directive ends at its line end: its string does not join a string that
// begins the next line, which is read as a line of its own.
TEST_F(PrecompTest, DirectiveStringsDoNotJoinTheNextLine) {
    file("a.h", "inc");
    // The first row joins "hello" with the "bot" that NAME expands to, but must leave the "bot" in
    // the #define line alone. If the directive's string took in the next line, NAME would hold
    // both and the text line would lose its string.
    const printedCase_t cases[] = {
        {"#define NAME \"bot\"\n\"hello\" NAME", "\"hellobot\"", ""},
        {"#include \"a.h\"\n\"text\" after", "inc \"text\" after", ""},
        {"#define TWO \"a\" \"b\"\nTWO", "\"ab\"", ""},  // within the line they still join
        {"x \"c\"\n\"d\"", "x \"cd\"", ""},             // outside directives across lines too
    };
    ExpectCases(*this, cases, std::size(cases));
}

// Runs each row on its own and uses EXPECT throughout, so one wrong row does not hide those after
// it.
void ExpectCases(PrecompTest &test, const printedCase_t *cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const printedCase_t &c = cases[i];
        const std::string got = test.precompile(c.text);
        // The cut keeps a runaway result from flooding the log. It also means that a row's
        // expected tokens may not be longer than 200 characters.
        EXPECT_EQ(got.substr(0, 200), c.tokens) << c.text;
        // Taken once per row, even if the tokens were wrong, so that no message counts for the
        // next row.
        const std::string printed = test.takePrinted();
        // The message is dereferenced without a check, so a row without one needs "" and not a
        // null pointer.
        if (*c.message) {
            EXPECT_NE(printed.find(c.message), std::string::npos)
                << c.text << "\nwanted: " << c.message << "\nprinted: " << printed;
        } else {
            EXPECT_EQ(printed, "") << c.text;
        }
    }
}

TEST_F(PrecompTest, IncludesNormaliseRefuseAndStopRecursion) {
    file("inc.h", "x y");
    file("sub/deep.h", "deep");
    // Includes itself between two tokens. The inner include must be refused, yet both s and t are
    // read, so the refusal does not end the script around it.
    file("self.h", "s\n#include \"self.h\"\nt");
    file("openif.h", "#if 1\nq");
    // Repeated slashes and blanks between < and > are dropped from a path. Names with a leading
    // slash, a ".." part or a drive colon are refused even when, as with sub/../inc.h, the path
    // would lead to a file that exists. An include in a skipped block is not looked up at all.
    const printedCase_t cases[] = {
        {"a\n#include \"inc.h\"\nb", "a x y b", ""},
        {"#include <inc.h>\nb", "x y b", ""},
        {"#include \"sub//deep.h\"", "deep", ""},
        {"#include <sub / deep.h>", "deep", ""},
        {"#include \"self.h\"\nz", "s t z", "self.h recursively included"},
        {"#include \"nope.h\"\nz", "z", "file nope.h not found"},
        {"#include <inc.h\nz", "z x y", "#include missing trailing >"},  // z was read ahead
        {"#include <>\nz", "z", "#include without file name between < >"},
        {"#include\nz", "z", "#include without file name"},
        {"#include 12\nz", "z", "#include without file name"},
        {"#include \"/etc/passwd\"\nz", "z", "refused"},
        {"#include \"../secret.h\"\nz", "z", "refused"},
        {"#include \"sub/../inc.h\"\nz", "z", "refused"},
        {"#include \"c:x.h\"\nz", "z", "refused"},
        {"#if 0\n#include \"nope.h\"\n#endif\nz", "z", ""},
        // Conditions opened by an included script end with it.
        {"#include \"openif.h\"\nz", "q z", "2|file openif.h, line 2: missing #endif\n"},
    };
    ExpectCases(*this, cases, std::size(cases));
    // Index 2 is the third file opened: the first two rows open inc.h, and the third opens this
    // one. A new row with an include ahead of them shifts the index. The slashes arrive at the
    // file system as one backslash.
    EXPECT_EQ(botlibFake.opened[2], "sub\\deep.h");
}

TEST_F(PrecompTest, LineAfterLeavingIncludesIsTheIncludingScripts) {
    file("main.c", "a\n#include \"inc.h\"\nb\nc");
    file("inc.h", "x\ny\nz");
    const int handle = Precomp_OpenSourceHandle("main.c");
    ASSERT_NE(handle, 0);
    moduleToken_t token;
    char name[PRECOMP_SOURCE_NAME_SIZE];
    int line = -1;
    const struct {
        const char *text;
        int line;
    } expected[] = {{"a", 1}, {"x", 1}, {"y", 2}, {"z", 3}, {"b", 3}, {"c", 4}};
    for (const auto &e : expected) {
        ASSERT_EQ(Precomp_ReadTokenFromHandle(handle, &token), 1);
        EXPECT_STREQ(token.text, e.text);
        ASSERT_EQ(Precomp_SourceFileAndLine(handle, name, &line), 1);
        EXPECT_EQ(line, e.line) << e.text;
        EXPECT_STREQ(name, "main.c");
    }
    EXPECT_EQ(Precomp_ReadTokenFromHandle(handle, &token), 0);
    // The position can still be asked for after the last token, and it stays on the last line.
    ASSERT_EQ(Precomp_SourceFileAndLine(handle, name, &line), 1);
    EXPECT_EQ(line, 4);
    EXPECT_EQ(takePrinted(), "");
}

// File scripts keep their text: an open condition at the end is reported
// whatever the file ends with, and messages name the file's own lines.
TEST_F(PrecompTest, FileMessagesNameTheFilesLinesAndOpenConditions) {
    const struct {
        const char *name;
        const char *text;
        const char *printed;
    } cases[] = {
        {"newline.c", "#if 1\na   // a comment\n", "2|file newline.c, line 3: missing #endif\n"},
        {"whole.c", "#if 1\na", "2|file whole.c, line 2: missing #endif\n"},
        {"lines.c", "// one\n\n/* three\n four */\n\n\n  \n#error eight\n",
         "3|file lines.c, line 8: #error directive: eight\n"},
    };
    for (const auto &c : cases) {
        file(c.name, c.text);
        const int handle = Precomp_OpenSourceHandle(c.name);
        ASSERT_NE(handle, 0) << c.name;
        moduleToken_t token;
        // Reads up to the end or the first failure. The cap of 10 keeps a reader that never
        // returns 0 from hanging the test.
        for (int reads = 0; reads < 10 && Precomp_ReadTokenFromHandle(handle, &token); ++reads) {
        }
        // Compared as a whole, so a second message or a missing line break fails as well.
        EXPECT_EQ(takePrinted(), c.printed) << c.name;
        Precomp_CloseSourceHandle(handle);
    }
}

TEST_F(PrecompTest, GlobalDefinesReachLaterSourcesOnly) {
    file("globals.h", "#define G 42\n#define H(a) a+G\nG\n");
    file("globals2.h", "#define G 43\n");
    file("use.c", "G H(1)");
    // Opened before the load but read after it, which shows that the table is fixed when a source
    // is opened and not when it is read.
    const int before = Precomp_OpenSourceHandle("use.c");
    EXPECT_EQ(Precomp_LoadGlobalDefines("globals.h"), 1);
    EXPECT_EQ(takePrinted(), "");  // G is not defined in its own file
    const int after = Precomp_OpenSourceHandle("use.c");
    EXPECT_EQ(readHandle(before), "G H ( 1 )");
    // H(1) gives 1 + G, and the G in the body is then expanded to 42.
    EXPECT_EQ(readHandle(after), "42 1 + 42");

    // A later file redefines G: reported, and later sources see the new one.
    EXPECT_EQ(Precomp_LoadGlobalDefines("globals2.h"), 1);
    EXPECT_NE(takePrinted().find("redefinition of G"), std::string::npos);
    const int third = Precomp_OpenSourceHandle("use.c");
    // The body of H was not loaded again, yet it now yields 43: a name in a body is looked up when
    // the define is used.
    EXPECT_EQ(readHandle(third), "43 1 + 43");

    // Removing them all leaves open sources working.
    const int open = Precomp_OpenSourceHandle("use.c");
    // The source opened just before has not been read yet. The defines it saw at opening have to
    // remain usable until it is done with them.
    Precomp_RemoveAllGlobalDefines();
    EXPECT_EQ(readHandle(open), "43 1 + 43");
    const int fresh = Precomp_OpenSourceHandle("use.c");
    EXPECT_EQ(readHandle(fresh), "G H ( 1 )");
    EXPECT_EQ(Precomp_LoadGlobalDefines("missing.h"), 0);
    // Adding a define brings nothing of the removed table back; the source opened next still reads
    // G and H as plain names.
    EXPECT_EQ(Precomp_DefineGlobal("#define X 1"), 1);
    const int again = Precomp_OpenSourceHandle("use.c");
    EXPECT_EQ(readHandle(again), "G H ( 1 )");
}

// A failing directive in a global defines file neither ends the file nor
// passes for a clean load.
TEST_F(PrecompTest, AGlobalDefinesFileReadsOnPastItsErrors) {
    file("broken.h", "#define A 1\n#bogus\n#if X\n#endif\n#define B 2\n");
    file("use.c", "A B");
    // A result of 0 means that the load was not clean, not that nothing was loaded: both A and B
    // are in use below.
    EXPECT_EQ(Precomp_LoadGlobalDefines("broken.h"), 0);
    const std::string printed = takePrinted();
    EXPECT_NE(printed.find("unknown precompiler directive bogus"), std::string::npos) << printed;
    EXPECT_NE(printed.find("can't evaluate X, not defined"), std::string::npos) << printed;
    EXPECT_EQ(readHandle(Precomp_OpenSourceHandle("use.c")), "1 2") << "the define after the errors is loaded too";
}

// Global defines are shared by the sources, not copied into each: opening
// many sources over thousands of them costs little, and each source still
// sees the table as it stood at its opening, less what it undefines.
TEST_F(PrecompTest, GlobalDefinesAreSharedNotCopied) {
    std::string globals;
    for (int i = 0; i < 5000; ++i) {
        globals += "#define G" + std::to_string(i) + " " + std::to_string(i) + "\n";
    }
    file("many.h", globals);
    // Traced: G1 and G4999 first give 1 and 4999. After #undef G1 the name stays as it is, and the
    // source's own define turns G4999 into x. The last #undef removes that define without bringing
    // the global one back, so G4999 ends as a plain name.
    file("use.c", "G1 G4999\n#undef G1\n#define G4999 x\nG1 G4999\n#undef G4999\nG4999");
    ASSERT_EQ(Precomp_LoadGlobalDefines("many.h"), 1);
    // Counted after the load, so the blocks of the table itself are left out and only what the
    // sources add is measured.
    const int before = botlibFake.liveBlocks;
    std::vector<int> handles;
    for (int i = 0; i < 60; ++i) {
        handles.push_back(Precomp_OpenSourceHandle("use.c"));
        ASSERT_NE(handles.back(), 0);
    }
    // The limit is 600 blocks for 60 sources. One block per define and source would be 300000.
    EXPECT_LT(botlibFake.liveBlocks - before, 60 * 10) << "a few blocks per source, none per define";
    EXPECT_EQ(readHandle(handles[0]), "1 4999 G1 x G4999");
    EXPECT_NE(takePrinted().find("redefinition of G4999"), std::string::npos);
    // The first source has undefined and redefined names by now. The same result here shows that
    // those changes stayed private to it.
    EXPECT_EQ(readHandle(handles[1]), "1 4999 G1 x G4999") << "another source still sees them all";
    // Drops the redefinition message that the second source has just caused.
    takePrinted();
    for (const int handle : handles) {
        Precomp_CloseSourceHandle(handle);
    }
}

TEST_F(PrecompTest, HandlesRunOutAt63) {
    file("f.c", "t");
    for (int i = 1; i <= 63; ++i) {
        // Handles are given out in order from 1, which leaves 0 free to mean failure.
        ASSERT_EQ(Precomp_OpenSourceHandle("f.c"), i);
    }
    EXPECT_EQ(Precomp_OpenSourceHandle("f.c"), 0);
    // With all handles in use, loading global defines fails too, although the file exists.
    EXPECT_EQ(Precomp_LoadGlobalDefines("f.c"), 0);
    EXPECT_EQ(Precomp_CloseSourceHandle(17), 1);
    EXPECT_EQ(Precomp_CloseSourceHandle(17), 0);
    // A closed slot is used again, and since 17 is the only free one it has to come back.
    EXPECT_EQ(Precomp_OpenSourceHandle("f.c"), 17);
    EXPECT_EQ(Precomp_OpenSourceHandle("missing.c"), 0);

    moduleToken_t token;
    char name[PRECOMP_SOURCE_NAME_SIZE];
    int line;
    // The values on both sides of the valid range 1 to 63, and two further out. Each call must
    // answer 0 for them.
    for (int bad : {0, -1, 64, 1000}) {
        EXPECT_EQ(Precomp_CloseSourceHandle(bad), 0);
        EXPECT_EQ(Precomp_ReadTokenFromHandle(bad, &token), 0);
        EXPECT_EQ(Precomp_SourceFileAndLine(bad, name, &line), 0);
    }
    Precomp_ReportOpenHandles();
    const std::string printed = takePrinted();
    size_t count = 0;
    // Moving on by one character steps past the start of the last match, so the next search cannot
    // find it again.
    for (size_t at = 0; (at = printed.find("3|file f.c still open in precompiler\n", at)) != std::string::npos; ++at) {
        ++count;
    }
    // Handle 17 was closed and opened again, so all 63 are open and each is reported once.
    EXPECT_EQ(count, 63u);
}

TEST_F(PrecompTest, HandleTokensLoseQuotesExceptAtTokens) {
    file("t.c", "\"quoted\" @\"kept\" 2.5 0x10 name");
    const int handle = Precomp_OpenSourceHandle("t.c");
    moduleToken_t token;
    // Numbers fill both value fields, with 2.5 cut to 2 in the integer one. Names and strings must
    // have 0 in both, so nothing may remain from an earlier token.
    const struct {
        const char *text;
        int type;
        int intValue;
        float floatValue;
    } expected[] = {
        {"quoted", TT_STRING, 0, 0},
        {"@\"kept\"", TT_STRING, 0, 0},
        {"2.5", TT_NUMBER, 2, 2.5f},
        {"0x10", TT_NUMBER, 16, 16.0f},
        {"name", TT_NAME, 0, 0},
    };
    for (const auto &e : expected) {
        ASSERT_EQ(Precomp_ReadTokenFromHandle(handle, &token), 1);
        EXPECT_STREQ(token.text, e.text);
        EXPECT_EQ(token.type, e.type) << e.text;
        EXPECT_EQ(token.intValue, e.intValue) << e.text;
        EXPECT_EQ(token.floatValue, e.floatValue) << e.text;
    }
    // A long source name is cut to 64 characters.
    const std::string longName(100, 'n');
    // The file stands under the first 63 characters of the name and must be found when opened by
    // all 100, while the name reported back has 64. The two cuts differ by one.
    file(longName.substr(0, 63), "t");
    const int named = Precomp_OpenSourceHandle(longName.c_str());
    ASSERT_NE(named, 0);
    char name[PRECOMP_SOURCE_NAME_SIZE];
    int line;
    ASSERT_EQ(Precomp_SourceFileAndLine(named, name, &line), 1);
    EXPECT_EQ(std::string(name), longName.substr(0, 64));
}

TEST_F(PrecompTest, RequirementsOfTheLoaders) {
    // The calls depend on each other, since they use up one line token by token. A Require call
    // that fails has still consumed the token it complains about, so 12, ( and x go one after the
    // other.
    precompSource_t *source = Precomp_OpenSourceMemory("name 12 ( x y z", 15, "r.c");
    scriptToken_t token;
    // An Accept call that does not match leaves the token in place and prints nothing: "name" is
    // still next, and the first message taken below is the one about 12.
    EXPECT_EQ(Precomp_AcceptString(source, "other"), 0);
    EXPECT_EQ(Precomp_RequireString(source, "name"), 1);
    EXPECT_EQ(Precomp_RequireTokenType(source, TT_NUMBER, TT_HEX, &token), 0);
    EXPECT_EQ(takePrinted(), "3|file r.c, line 1: expected hex, found 12\n");
    EXPECT_EQ(Precomp_RequireTokenType(source, TT_PUNCTUATION, P_PARENTHESESCLOSE, &token), 0);
    EXPECT_EQ(takePrinted(), "3|file r.c, line 1: found (\n");
    // With 0 as the subtype any number would do, so the message asks for a number in general and
    // not for a kind such as hex.
    EXPECT_EQ(Precomp_RequireTokenType(source, TT_NUMBER, 0, &token), 0);
    EXPECT_EQ(takePrinted(), "3|file r.c, line 1: expected a number, found x\n");
    // Returns the x that the failed call had taken, so the next read gets it again.
    Precomp_PushBackLastToken(source);
    EXPECT_EQ(Precomp_RequireAnyToken(source, &token), 1);
    EXPECT_STREQ(token.text, "x");
    EXPECT_EQ(Precomp_RequireString(source, "q"), 0);
    EXPECT_EQ(takePrinted(), "3|file r.c, line 1: expected q, found y\n");
    EXPECT_EQ(Precomp_AcceptString(source, "z"), 1);
    // The z was the last token. At the end of the text the wording changes, because there is no
    // found token to name.
    EXPECT_EQ(Precomp_RequireString(source, "w"), 0);
    EXPECT_EQ(takePrinted(), "3|file r.c, line 1: couldn't find expected w\n");
    EXPECT_EQ(Precomp_RequireAnyToken(source, &token), 0);
    EXPECT_EQ(takePrinted(), "3|file r.c, line 1: couldn't read expected token\n");
    Precomp_CloseSource(source);
}

TEST_F(PrecompTest, NameHashFoldsToTenBits) {
    // h = 119 * 'a' = 11543; 11543 ^ (11543 >> 10) ^ 0 = 11548; & 1023 = 284.
    EXPECT_EQ(Precomp_NameHash("a"), 284);
    EXPECT_EQ(Precomp_NameHash(""), 0);
    // These bytes are negative where char is signed. The result must still lie between 0 and
    // DEFINE_HASH_SIZE - 1; the exact value is left open.
    EXPECT_GE(Precomp_NameHash("\xff\xfe\xfd"), 0);
    EXPECT_LT(Precomp_NameHash("\xff\xfe\xfd"), DEFINE_HASH_SIZE);
}

}  // namespace
