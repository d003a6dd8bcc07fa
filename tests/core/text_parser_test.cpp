/*
 * Drives the text parser from raw bytes to tree and back, and checks the tokenizer and the text
 * pool beneath it by direct calls. Many tests compare a tree through DumpGroup's compact string
 * and verify its links with ExpectTreeSound, while WriteOut turns a tree into text that can be
 * parsed again. Nodes built with a cursor keep their text in a pool chain that the test owns, so
 * the tree is taken down before the chain it points into.
 */
#include "core/text_parser.h"

#include "core/str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A compact picture of a tree: pairs then subgroups, each in insertion order.
//   key="value"   key=["line","line"]   key=[]   name{...}
std::string DumpGroup(const textGroup_t *group) {
    // Recurses once per level, so only trees of modest depth may be dumped; the 200000-level test
    // walks its tree in a loop instead.
    std::string out;
    auto sep = [&out]() {
        if (!out.empty()) {
            out += ' ';
        }
    };
    for (const textPair_t *pair = group->pairs; pair; pair = pair->next) {
        sep();
        out += pair->name;
        out += '=';
        // Exactly one value prints without brackets, so a one-line list and a plain pair look
        // alike here; no values at all falls through to [].
        if (pair->values && !pair->values->next) {
            out += '"' + std::string(pair->values->text) + '"';
            continue;
        }
        out += '[';
        for (const textValue_t *value = pair->values; value; value = value->next) {
            out += '"' + std::string(value->text) + '"';
            if (value->next) {
                out += ',';
            }
        }
        out += ']';
    }
    for (const textGroup_t *child = group->children; child; child = child->next) {
        sep();
        out += std::string(child->name) + '{' + DumpGroup(child) + '}';
    }
    return out;
}

std::string Dump(const textParser_t &parser) {
    return DumpGroup(&parser.root);
}

// Checks both orders of a list: insertion links end at `last`, name order is
// sorted, doubly linked, and holds the same number of items.
template <typename T>
void ExpectListSound(const T *first, const T *sortedFirst, const T *last, const char *what) {
    // The end found by walking next is compared with the stored last pointer. For an empty list
    // both are null and both counts stay 0.
    int count = 0;
    const T *end = nullptr;
    for (const T *item = first; item; item = item->next) {
        ++count;
        end = item;
    }
    EXPECT_EQ(end, last) << what;
    int sortedCount = 0;
    const T *prev = nullptr;
    for (const T *item = sortedFirst; item; item = item->sortedNext) {
        EXPECT_EQ(item->sortedPrev, prev) << what;
        if (prev) {
            EXPECT_LE(Util_CompareNoCase(prev->name, item->name), 0)
                << what << ": " << prev->name << " before " << item->name;
        }
        prev = item;
        ++sortedCount;
    }
    EXPECT_EQ(count, sortedCount) << what;
}

void ExpectTreeSound(const textGroup_t *group) {
    ExpectListSound(group->pairs, group->sortedPairs, group->lastPair, group->name);
    ExpectListSound(group->children, group->sortedChildren, group->lastChild, group->name);
    for (const textPair_t *pair = group->pairs; pair; pair = pair->next) {
        // The first value of a pair also records the end of the value list, so it is checked
        // against a full walk. A pair read from an empty list has no first value to hold it.
        if (pair->values) {
            const textValue_t *end = pair->values;
            while (end->next) {
                end = end->next;
            }
            EXPECT_EQ(pair->values->last, end) << pair->name;
        }
    }
    for (const textGroup_t *child = group->children; child; child = child->next) {
        EXPECT_EQ(child->parent, group) << child->name;
        ExpectTreeSound(child);
    }
}

// A parser that cleans up after itself.
struct ParsedText {
    textParser_t parser;
    bool ok;

    // The text may be a temporary, as in back(WriteOut(parser)), whose bytes are gone by the time
    // the tree is dumped, so the parse must copy what it keeps. The cursor is local: a test that
    // needs to know where the parse stopped calls TextParser_Parse itself.
    explicit ParsedText(const std::string &text, bool flag = false) {
        TextParser_Construct(&parser);
        const char *cursor = text.c_str();
        ok = TextParser_Parse(&parser, &cursor, true, flag);
    }
    ~ParsedText() { TextParser_Destruct(&parser); }
};

// The writer's output of a parser as one string.
std::string WriteOut(const textParser_t &parser) {
    // chain stays on the first block while cursor moves on as the writer fills blocks; copying and
    // freeing both start from chain.
    textPoolBlock_t *chain = TextPool_Construct(TEXT_POOL_BLOCK_SIZE);
    textPoolBlock_t *cursor = chain;
    EXPECT_TRUE(TextParser_Write(&parser, &cursor));
    // With no buffer the call only measures: it returns the text length without the terminator.
    // The second call is given length + 1 so that the final NUL has room, and that NUL lands on
    // the string's own terminator.
    const int64_t length = TextPool_CopyChain(chain, nullptr, 0);
    std::string out(size_t(length), '\0');
    TextPool_CopyChain(chain, out.data(), length + 1);
    TextPool_FreeChain(chain);
    return out;
}

// ok and tree are checked separately, because a failed parse still leaves what it read: a group g
// holding "a 1" but never closed gives ok false and g{a="1"}.
struct ParseCase {
    const char *name;
    std::string text;
    bool ok;
    std::string tree;
    bool roundTrips;  // parse, write, parse gives the same tree
};

// The longest text that survives as a token; one byte more and it reads as empty. An empty value
// is kept, but an empty name ends the parse, which is why the 1500-byte name leaves no pairs.
const std::string kValue1023(1023, 'v');

std::vector<ParseCase> ParseCases() {
    return {
        {"empty text", "", true, "", true},
        {"blanks only", " \t\r\n  ", true, "", true},
        {"single pair", "key value", true, "key=\"value\"", true},
        {"value keeps inner blanks", "key  two words  here", true, "key=\"two words  here\"", true},
        {"patch example",
         "Patch\n{\n\tFromVersion\t\t1.00\n\tDownloads\n\t[\n\t\tfirst line\n\t\tsecond line\n\t]\n}\n",
         true, "Patch{FromVersion=\"1.00\" Downloads=[\"first line\",\"second line\"]}", true},
        {"nesting", "a\n{\n b\n {\n  c 1\n }\n d 2\n}\n", true, "a{d=\"2\" b{c=\"1\"}}", true},
        {"brace on the name line", "a {\nx 1\n}\n", true, "a{x=\"1\"}", true},
        {"empty group", "g\n{\n}\n", true, "g{}", true},
        {"empty list", "l\n[\n]\n", true, "l=[]", false},
        {"one-line list", "l\n[\nonly\n]\n", true, "l=\"only\"", true},
        {"list line opened by a quote splits", "l\n[\n\"x y\" rest\n]\n", true,
         "l=[\"x y\",\"rest\"]", true},
        {"punctuation inside a list is text", "l\n[\n{\n}\n[\n]\n", true, "l=[\"{\",\"}\",\"[\"]", true},
        {"line comment keeps the blank before it", "a 1 // note\nb 2", true, "a=\"1 \" b=\"2\"", true},
        {"block comment spanning lines", "/* one\ntwo */ a 1\n", true, "a=\"1\"", true},
        {"unterminated block comment", "a 1\n/* never closed", true, "a=\"1\"", true},
        {"comment cuts a value", "a x/*c*/ y\n", true, "a=\"x\" y=\"\"", true},
        {"slashes inside a word are text", "ab//c 1\n", true, "ab//c=\"1\"", true},
        {"single slash is text", "a /path/x\n", true, "a=\"/path/x\"", true},
        {"brace with trailing blanks is a value", "n {  \n", true, "n=\"{  \"", true},
        {"brace followed by text is a value", "n { x\n}\n", true, "n=\"{ x\"", true},
        {"name at line end takes next line", "a\n\n   value here\n", true, "a=\"value here\"", true},
        {"key on the last line takes nothing", "a 1\nlast", true, "a=\"1\" last=\"\"", true},
        {"repeated names stay apart", "a 1\na 2\ng\n{\n}\ng\n{\n}\n", true,
         "a=\"1\" a=\"2\" g{} g{}", true},
        {"CRLF lines", "a 1\r\nb 2\r\n", true, "a=\"1\" b=\"2\"", true},
        {"high bytes separate tokens", "a\x80" "b 1", true, "a=\"b 1\"", true},
        {"trailing control bytes are trimmed", "a v\x01\x02\x90\nb 2", true, "a=\"v\" b=\"2\"", true},
        {"quoted name and value", "\"my key\" \"my value\"\n", true, "my key=\"my value\"", true},
        {"unterminated quote runs to the end", "a \"open", true, "a=\"open\"", true},
        {"quoted brace opens a group", "g \"{\"\nx 1\n}\n", true, "g{x=\"1\"}", true},
        {"missing close brace", "g\n{\na 1\n", false, "g{a=\"1\"}", false},
        {"missing inner close brace", "g\n{\nh\n{\n}\n", false, "g{h{}}", false},
        {"unclosed list", "l\n[\nx\ny\n", false, "l=[\"x\",\"y\"]", false},
        {"close brace at the root ends the parse", "a 1\n}\nb 2\n", true, "a=\"1\"", true},
        {"empty quoted name ends the parse", "a 1\n\"\" x\nb 2\n", true, "a=\"1\"", true},
        {"empty quoted name fails inside a group", "g\n{\n\"\" x\n}\n", false, "g{}", false},
        {"1023-byte value survives", "k " + kValue1023 + "\n", true, "k=\"" + kValue1023 + "\"", true},
        {"1024-byte value becomes empty", "k " + std::string(1024, 'v') + "\nn 1", true,
         "k=\"\" n=\"1\"", true},
        {"1500-byte value becomes empty", "k " + std::string(1500, 'v') + "\nn 1", true,
         "k=\"\" n=\"1\"", true},
        {"1500-byte list line becomes an empty value", "l\n[\n" + std::string(1500, 'x') + "\n]\n",
         true, "l=\"\"", true},
        {"1500-byte name ends the parse", std::string(1500, 'n') + " 1\nb 2", true, "", true},
        {"1023-byte name survives", std::string(1023, 'n') + " 1", true,
         std::string(1023, 'n') + "=\"1\"", true},
    };
}

TEST(TextParserParse, TableOfInputsAndTrees) {
    for (const ParseCase &c : ParseCases()) {
        ParsedText parsed(c.text);
        EXPECT_EQ(parsed.ok, c.ok) << c.name;
        EXPECT_EQ(Dump(parsed.parser), c.tree) << c.name;
        // Failed rows are checked as well: a partial tree must still be linked correctly in both
        // orders.
        ExpectTreeSound(&parsed.parser.root);
    }
}

TEST(TextParserParse, WriteThenParseGivesTheSameTree) {
    for (const ParseCase &c : ParseCases()) {
        if (!c.roundTrips) {
            continue;
        }
        // Trees are compared and not source texts, because comments, blank lines and indentation
        // of the source are not kept in the tree.
        ParsedText first(c.text);
        const std::string written = WriteOut(first.parser);
        ParsedText second(written);
        EXPECT_TRUE(second.ok) << c.name << "\n" << written;
        EXPECT_EQ(Dump(second.parser), Dump(first.parser)) << c.name << "\n" << written;
        // Writing is stable from then on.
        EXPECT_EQ(WriteOut(second.parser), written) << c.name;
    }
}

TEST(TextParserParse, CursorStopsAfterTheClosingBraceAtTheRoot) {
    const std::string text = "a 1\n}\nb 2\n";
    textParser_t parser;
    TextParser_Construct(&parser);
    const char *cursor = text.c_str();
    EXPECT_TRUE(TextParser_Parse(&parser, &cursor, false, false));
    ASSERT_NE(cursor, nullptr);
    // The stray brace is consumed, and the cursor rests on the line end right after it. The next
    // call, which does not clean, goes on from there and adds b to the pair already read.
    EXPECT_STREQ(cursor, "\nb 2\n");
    // The end of the text leaves a null cursor.
    EXPECT_TRUE(TextParser_Parse(&parser, &cursor, false, false));
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(Dump(parser), "a=\"1\" b=\"2\"");
    TextParser_Destruct(&parser);
}

TEST(TextParserParse, LaterParsesAddUnlessCleaned) {
    textParser_t parser;
    TextParser_Construct(&parser);
    const char *one = "a 1\n";
    const char *two = "b 2\n";
    ASSERT_TRUE(TextParser_Parse(&parser, &one, false, false));
    ASSERT_TRUE(TextParser_Parse(&parser, &two, false, false));
    EXPECT_EQ(Dump(parser), "a=\"1\" b=\"2\"");
    const char *three = "c 3\n";
    // The third argument asks for a clean start: a and b are dropped before c is read.
    ASSERT_TRUE(TextParser_Parse(&parser, &three, true, false));
    EXPECT_EQ(Dump(parser), "c=\"3\"");
    TextParser_Clean(&parser);
    EXPECT_EQ(parser.pool, nullptr);
    EXPECT_EQ(Dump(parser), "");
    TextParser_Destruct(&parser);
}

TEST(TextParserParse, FlagReachesEveryGroup) {
    ParsedText parsed("a\n{\nb\n{\n}\n}\n", true);
    ASSERT_TRUE(parsed.ok);
    // The bool arrives as the integer 1 in the parser, in the root and in the groups at both
    // levels below it. TextGroup_Clone does not carry it over.
    EXPECT_EQ(parsed.parser.flag, 1);
    EXPECT_EQ(parsed.parser.root.flag, 1);
    ASSERT_NE(parsed.parser.root.children, nullptr);
    EXPECT_EQ(parsed.parser.root.children->flag, 1);
    EXPECT_EQ(parsed.parser.root.children->children->flag, 1);
    EXPECT_STREQ(parsed.parser.root.name, "Top Level");
}

// A tree deeper than any machine stack would allow by recursion.
TEST(TextParserParse, DeepNestingParsesClonesAndFreesWithoutRecursion) {
    const int depth = 200000;
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "g\n{\n";
    }
    text += "leaf 1\n";
    for (int i = 0; i < depth; ++i) {
        text += "}\n";
    }
    ParsedText parsed(text);
    ASSERT_TRUE(parsed.ok);
    int levels = 0;
    const textGroup_t *g = &parsed.parser.root;
    while (g->children) {
        g = g->children;
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_STREQ(TextGroup_LookupValue(g, "leaf", nullptr), "1");

    // Without a cursor the clone has no chain for the test to free: TextGroup_Destroy is all it
    // needs.
    textGroup_t *copy = TextGroup_Clone(&parsed.parser.root, nullptr);
    ASSERT_NE(copy, nullptr);
    levels = 0;
    for (g = copy; g->children; g = g->children) {
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    TextGroup_Destroy(copy);

    // Unclosed, the same depth fails and its partial tree is freed cleanly.
    ParsedText unclosed(text.substr(0, text.size() / 2));
    // The text is 800000 bytes of openings, 7 of leaf and 400000 of closings. Its first half,
    // 600003 bytes, ends inside the openings, after 150000 full ones and the brace of the next, so
    // more than 150000 groups are open when the text runs out.
    EXPECT_FALSE(unclosed.ok);
}

TEST(TextParserParse, DeepNestingWritesBack) {
    // Shallow enough for Dump, which recurses, and deep enough for the output to fill more than
    // one pool block. Each level has its own name and value, so a lost or swapped level changes
    // the dump.
    const int depth = 1500;
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "g" + std::to_string(i) + "\n{\nk v" + std::to_string(i) + "\n";
    }
    for (int i = 0; i < depth; ++i) {
        text += "}\n";
    }
    ParsedText first(text);
    ASSERT_TRUE(first.ok);
    const std::string written = WriteOut(first.parser);
    EXPECT_GT(written.size(), size_t(TEXT_POOL_BLOCK_SIZE));  // the output spans blocks
    ParsedText second(written);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(Dump(second.parser), Dump(first.parser));
}

// ---------------------------------------------------------------------------
// Tokenizer
// ---------------------------------------------------------------------------

TEST(TextParserToken, WordModeStopsAtALineEndWhenAsked) {
    // The second argument lets the reader cross line ends, the third makes it take the rest of the
    // line as one token.
    const char *text = "one two\n   three";
    EXPECT_STREQ(TP_ReadToken(&text, false, false), "one");
    EXPECT_STREQ(TP_ReadToken(&text, false, false), "two");
    // An empty token alone does not tell a line end from the end of the text. The cursor does:
    // here it waits on the next line's word, at the end it is null.
    EXPECT_STREQ(TP_ReadToken(&text, false, false), "");
    EXPECT_STREQ(text, "three");  // at the next non-blank byte
    EXPECT_STREQ(TP_ReadToken(&text, false, false), "three");
    EXPECT_STREQ(TP_ReadToken(&text, false, false), "");
    EXPECT_EQ(text, nullptr);
    EXPECT_STREQ(TP_ReadToken(&text, true, false), "");  // a null cursor stays null
    EXPECT_STREQ(TP_ReadToken(nullptr, true, false), "");
}

TEST(TextParserToken, QuotedTokenInRestOfLineLeavesTheRest) {
    const char *text = "\"a b\" c d\n";
    // A closing quote ends the token even when the rest of the line is asked for. That is why the
    // list line "x y" rest in the parse table becomes two values.
    EXPECT_STREQ(TP_ReadToken(&text, true, true), "a b");
    EXPECT_STREQ(TP_ReadToken(&text, true, true), "c d");
}

TEST(TextParserToken, RestOfLineKeepsTrailingBlanksAndStopsAtComments) {
    const char *text = "x y  /* c */\r\nnext";
    // The two blanks before the comment belong to the token. The comment and the CRLF are skipped
    // by the next call, not returned as an empty token.
    EXPECT_STREQ(TP_ReadToken(&text, true, true), "x y  ");
    EXPECT_STREQ(TP_ReadToken(&text, true, true), "next");
}

// ---------------------------------------------------------------------------
// Lookups and order
// ---------------------------------------------------------------------------

TEST(TextParserLookup, NameOrderKeepsInsertionOrderForEqualNames) {
    // A and a compare equal, so A2 stays ahead of a3 as in the text, and b1 moves from first to
    // last.
    ParsedText parsed("b 1\nA 2\na 3\n");
    std::string order;
    for (const textPair_t *p = parsed.parser.root.sortedPairs; p; p = p->sortedNext) {
        order += std::string(p->name) + TextPair_FirstValue(p);
    }
    EXPECT_EQ(order, "A2a3b1");
}

TEST(TextParserLookup, SortedOrderFoldsCaseAndPutsHighBytesFirst) {
    // Names arrive out of order, in order and repeated, to take every path.
    textGroup_t group;
    TextGroup_Construct(&group, "g", nullptr);
    // The bytes of the accented name rank below 'A', as negative values of a signed char do. Equal
    // names keep their order of arrival: apple before Apple.
    const char *names[] = {"m", "Zed", "\xc3\xa9t\xc3\xa9", "apple", "m", "B", "zz", "_x", "Apple"};
    for (const char *n : names) {
        TextGroup_AddPair(&group, n, "v", nullptr);
        TextGroup_AddChild(&group, n, nullptr);
    }
    std::string order;
    for (const textPair_t *p = group.sortedPairs; p; p = p->sortedNext) {
        order += std::string(p->name) + ",";
    }
    // '_' (0x5F) sorts after the folded letters 'A'..'Z' (0x41..0x5A).
    EXPECT_EQ(order, "\xc3\xa9t\xc3\xa9,apple,Apple,B,m,m,Zed,zz,_x,");
    std::string childOrder;
    for (const textGroup_t *c = group.sortedChildren; c; c = c->sortedNext) {
        childOrder += std::string(c->name) + ",";
    }
    EXPECT_EQ(childOrder, order);
    ExpectListSound(group.pairs, group.sortedPairs, group.lastPair, "pairs");
    std::string reverse;
    // Walks the name order backwards and puts each name in front, so the result equals the forward
    // string only when the sortedPrev links and the stored last pair are right.
    for (const textPair_t *p = group.sortedLastPair; p; p = p->sortedPrev) {
        reverse = std::string(p->name) + "," + reverse;
    }
    EXPECT_EQ(reverse, order);
    TextGroup_Clear(&group);
}

TEST(TextParserLookup, PairLookupTriesAlternativesInOrder) {
    ParsedText parsed("COLOUR red\nsize 3\nsizeable no\nshade dark\n");
    const textGroup_t *root = &parsed.parser.root;
    // Alternatives are split at || and tried from left to right, so their order decides and not
    // that of the text: sizeable||size gives no, although size comes first in the source.
    // color||colour misses on color and then finds COLOUR.
    struct {
        const char *name;
        const char *expected;  // value of the pair found, or null for none
    } cases[] = {
        {"color||colour", "red"},
        {"colour||color", "red"},
        {"SIZE", "3"},
        {"siz", nullptr},          // lengths must match
        {"sizeable||size", "no"},
        {"nothing||shade", "dark"},
        {"a||||b", nullptr},       // an empty alternative matches only an empty name
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const textPair_t *pair = TextGroup_LookupPair(root, c.name);
        if (!c.expected) {
            EXPECT_EQ(pair, nullptr) << c.name;
        } else {
            ASSERT_NE(pair, nullptr) << c.name;
            EXPECT_STREQ(TextPair_FirstValue(pair), c.expected) << c.name;
        }
    }
    // A null group or name counts as not found, which lets a caller pass on the result of a failed
    // group lookup.
    EXPECT_EQ(TextGroup_LookupPair(nullptr, "size"), nullptr);
    EXPECT_EQ(TextGroup_LookupPair(root, nullptr), nullptr);
}

TEST(TextParserLookup, EmptyAlternativeFindsAnEmptyName) {
    textGroup_t group;
    TextGroup_Construct(&group, "g", nullptr);
    TextGroup_AddPair(&group, "", "blank", nullptr);
    // x||||y splits into x, an empty text and y; x finds nothing, and the empty one matches the
    // pair without a name.
    EXPECT_STREQ(TextGroup_LookupValue(&group, "x||||y", nullptr), "blank");
    EXPECT_STREQ(TextGroup_LookupValue(&group, "", nullptr), "blank");
    TextGroup_Clear(&group);
}

TEST(TextParserLookup, LookupValueDefaultsAndEmptyPairs) {
    ParsedText parsed("list\n[\n]\nkey v\n");
    char fallback[] = "fallback";
    EXPECT_STREQ(TextGroup_LookupValue(&parsed.parser.root, "KEY", fallback), "v");
    EXPECT_EQ(TextGroup_LookupValue(&parsed.parser.root, "missing", fallback), fallback);
    // The default stands in for a missing pair only. A pair that exists but has no values gives
    // null, so a caller that passes a default still has to handle null.
    EXPECT_EQ(TextGroup_LookupValue(&parsed.parser.root, "list", fallback), nullptr);
    EXPECT_EQ(TextGroup_LookupValue(nullptr, "key", fallback), fallback);
    EXPECT_FALSE(TextPair_IsList(parsed.parser.root.pairs));
    EXPECT_EQ(TextPair_FirstValue(parsed.parser.root.pairs), nullptr);
}

TEST(TextParserLookup, FindChildGroupIgnoresCaseAndTakesTheFirst) {
    ParsedText parsed("Teams\n{\nid 1\n}\nteams\n{\nid 2\n}\n");
    const textGroup_t *found = TextGroup_FindChildGroup(&parsed.parser.root, "TEAMS");
    ASSERT_NE(found, nullptr);
    // Both groups match without regard to case; id 1 shows that the earlier one is taken. The
    // shorter name below does not match as a prefix.
    EXPECT_STREQ(TextGroup_LookupValue(found, "id", nullptr), "1");
    EXPECT_EQ(TextGroup_FindChildGroup(&parsed.parser.root, "team"), nullptr);
    EXPECT_EQ(TextGroup_FindChildGroup(nullptr, "teams"), nullptr);
}

// ---------------------------------------------------------------------------
// Building, cloning and clearing
// ---------------------------------------------------------------------------

TEST(TextParserTree, CloneWithACursorOutlivesTheSource) {
    textPoolBlock_t *pool = TextPool_Construct(16);  // small blocks force chaining
    textPoolBlock_t *cursor = pool;
    textGroup_t *copy;
    std::string before;
    {
        ParsedText parsed("a 1\nl\n[\nx\ny\n]\ng\n{\nh\n{\nk deep value\n}\n}\n", true);
        ASSERT_TRUE(parsed.ok);
        before = Dump(parsed.parser);
        // The source parser is destroyed at the end of this scope, so the dump below would read
        // freed memory if the clone had kept a pointer into it.
        copy = TextGroup_Clone(&parsed.parser.root, &cursor);
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(DumpGroup(copy), before);
    // The clone stands alone: it has no parent, and its flag is 0 although the source was parsed
    // with the flag set.
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copy->flag, 0);
    ExpectTreeSound(copy);
    EXPECT_NE(pool->next, nullptr);
    TextGroup_Destroy(copy);
    TextPool_FreeChain(pool);
}

TEST(TextParserTree, AddAndLinkBuildATree) {
    textPoolBlock_t *pool = TextPool_Construct(TEXT_POOL_BLOCK_SIZE);
    textPoolBlock_t *cursor = pool;
    textGroup_t *top = TextGroup_New("top", nullptr);
    char name[] = "volatile";
    textPair_t *pair = TextGroup_AddPair(top, name, "one", &cursor);
    ASSERT_NE(pair, nullptr);
    name[0] = 'V';  // the pool holds its own copy
    EXPECT_TRUE(TextPair_AddValue(pair, "two", &cursor));
    EXPECT_TRUE(TextPair_IsList(pair));
    textGroup_t *child = TextGroup_AddChild(top, "child", &cursor);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, top);
    TextGroup_LinkPair(child, TextPair_Construct("k", "v"));
    // A pair has a single next link and so can sit in one group only; to appear in child as well
    // it must be cloned.
    textPair_t *cloned = TextPair_Clone(pair, &cursor);
    TextGroup_LinkPair(child, cloned);
    EXPECT_EQ(DumpGroup(top), "volatile=[\"one\",\"two\"] child{k=\"v\" volatile=[\"one\",\"two\"]}");
    ExpectTreeSound(top);

    // Clearing empties everything and forgets parent and flag.
    child->flag = 1;
    // The child loses its contents and its parent pointer but stays in top's list, so destroying
    // top still frees it.
    TextGroup_Clear(child);
    EXPECT_EQ(DumpGroup(child), "");
    EXPECT_EQ(child->parent, nullptr);
    EXPECT_EQ(child->flag, 0);
    TextGroup_Destroy(top);
    TextPool_FreeChain(pool);
}

TEST(TextParserTree, TextTooLongForAPoolBlockAddsNothing) {
    textPoolBlock_t *pool = TextPool_Construct(16);
    textPoolBlock_t *cursor = pool;
    textGroup_t group;
    TextGroup_Construct(&group, "g", nullptr);
    // The name is 33 bytes and a block here holds 16. A new block would be no larger, so nothing
    // can take it: the call returns null and links nothing.
    EXPECT_EQ(TextGroup_AddPair(&group, "a name far too long for the block", "v", &cursor), nullptr);
    EXPECT_EQ(TextGroup_AddChild(&group, "another name too long here", &cursor), nullptr);
    EXPECT_EQ(group.pairs, nullptr);
    EXPECT_EQ(group.children, nullptr);
    TextGroup_Clear(&group);
    TextPool_FreeChain(pool);
}

// ---------------------------------------------------------------------------
// Pool
// ---------------------------------------------------------------------------

TEST(TextParserPool, AppendChainsBlocksAtTheCursor) {
    // A block takes a text when the bytes used, the text with its terminator and one spare byte
    // stay within its size: 0 + 5 + 1 fits in 10.
    textPoolBlock_t *pool = TextPool_Construct(10);
    textPoolBlock_t *cursor = pool;
    char *a = TextPool_Append(pool, "abcd", true, &cursor);  // 5 bytes, NUL kept
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool->used, 5);
    // Without a cursor the call does not start a new block and gives null instead.
    EXPECT_EQ(TextPool_Append(pool, "efgh", true, nullptr), nullptr);  // 5 + 5 + 1 > 10
    char *b = TextPool_Append(pool, "efgh", true, &cursor);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(cursor, pool);
    // The new block is linked behind the full one and the cursor moves to it. Text already stored
    // stays where it is, so a remains valid.
    EXPECT_EQ(pool->next, cursor);
    EXPECT_STREQ(a, "abcd");
    EXPECT_STREQ(b, "efgh");
    // Ten bytes, a terminator and the spare byte make 12, too many even for an empty block of 10.
    EXPECT_EQ(TextPool_Append(cursor, "0123456789", true, &cursor), nullptr);  // fits no block
    EXPECT_EQ(TextPool_LastBlock(pool), cursor);
    TextPool_FreeChain(pool);
}

TEST(TextParserPool, AppendWithoutTerminatorRunsTextsTogether) {
    textPoolBlock_t *pool = TextPool_Construct(32);
    char *first = TextPool_Append(pool, "ab", false, nullptr);
    TextPool_Append(pool, "cd", false, nullptr);
    // Four bytes are used, yet first reads as abcd: a NUL follows the used bytes without being
    // counted.
    EXPECT_STREQ(first, "abcd");
    EXPECT_EQ(pool->used, 4);
    // Three bytes hold ab and the NUL. The result is the full length, 4, and not the number
    // copied, so a caller can detect a cut by comparing it with its buffer size.
    char out[3];
    EXPECT_EQ(TextPool_CopyChain(pool, out, sizeof out), 4);
    EXPECT_STREQ(out, "ab");
    TextPool_FreeChain(pool);
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

TEST(TextParserWrite, ExactLayout) {
    ParsedText parsed(
        "Patch\n{\n"
        "\tsub\n\t{\n\t\tdeep 1\n\t}\n"  // a subgroup before a pair: pairs are written first
        "\tFromVersion\t\t1.00\n"
        "\tDownloads\n\t[\n\t\tfirst line\n\t\tsecond\n\t]\n"
        "\tnone\n\t[\n\t]\n"
        "}\n"
        "top \"\"\n");
    ASSERT_TRUE(parsed.ok);
    // top leads although it is last in the source, as the root too writes pairs before groups. Its
    // empty value is written as two quotes, because a bare name would take the next line as its
    // value. none has no values and is left out, and the list line with a blank in it gets quotes.
    EXPECT_EQ(WriteOut(parsed.parser),
              "top\t\t\"\"\r\n"
              "Patch\r\n{\r\n"
              "\tFromVersion\t\t1.00\r\n"
              "\tDownloads\r\n\t[\r\n\t\t\"first line\"\r\n\t\tsecond\r\n\t]\r\n"
              "\tsub\r\n\t{\r\n\t\tdeep\t\t1\r\n\t}\r\n"
              "}\r\n");
}

TEST(TextParserWrite, EmptyNameIsQuotedAndEndsTheReadBack) {
    textParser_t parser;
    TextParser_Construct(&parser);
    TextGroup_AddPair(&parser.root, "a", "1", nullptr);
    // The writer puts out all three pairs, but on reading an empty name ends the parse. b is lost
    // without an error, so ok stays true.
    TextGroup_AddPair(&parser.root, "", "x", nullptr);
    TextGroup_AddPair(&parser.root, "b", "2", nullptr);
    const std::string written = WriteOut(parser);
    EXPECT_EQ(written, "a\t\t1\r\n\"\"\t\tx\r\nb\t\t2\r\n");
    ParsedText back(written);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(Dump(back.parser), "a=\"1\"");
    TextGroup_Clear(&parser.root);
}

// Names and values that bare would read back cut, split or as comments:
// written and read again, each comes back as it was, alone or in a list.
TEST(TextParserWrite, EveryTextThatNeedsQuotesReadsBackUnchanged) {
    const struct {
        const char *what;
        const char *name;
        const char *value;
    } cases[] = {
        {"value opening a line comment", "k", "//not a comment"},
        {"value opening a block comment", "k", "/*x*/"},
        {"comment opener inside a value", "k", "a // b"},
        {"value with a tab inside", "k", "a\tb"},
        {"value with a leading blank", "k", " lead"},
        {"value with a trailing tab", "k", "trail\t"},
        {"value with a line end", "k", "two\r\nlines"},
        {"value with a high byte", "k", "caf\xc3\xa9"},
        {"value with a control byte", "k", "a\x01" "b"},
        {"quote inside a bare value", "k", "say \"hi\"x"},
        {"quote inside a word value", "k", "a\"b"},
        {"empty value", "k", ""},
        {"name with a tab", "my\tkey", "v"},
        {"name with a blank", "my key", "v"},
        {"name opening a comment", "//k", "v"},
        {"name with a high byte", "k\xe9", "v"},
        {"name with a quote inside", "k\"q", "v"},
    };
    for (const auto &c : cases) {
        for (const bool inList : {false, true}) {
            textParser_t parser;
            TextParser_Construct(&parser);
            textPair_t *pair = TextGroup_AddPair(&parser.root, c.name, c.value, nullptr);
            // Adding the value a second time turns the pair into a list, so the text is also tried
            // as a list line.
            if (inList) {
                TextPair_AddValue(pair, c.value, nullptr);
            }
            // A quote or comment that runs on past its text would swallow this pair, and the dump
            // would show it.
            TextGroup_AddPair(&parser.root, "after", "1", nullptr);
            const std::string written = WriteOut(parser);
            ParsedText back(written);
            EXPECT_TRUE(back.ok) << c.what;
            EXPECT_EQ(Dump(back.parser), Dump(parser))
                << c.what << (inList ? " (in a list)" : "") << "; written as:\n" << written;
            TextGroup_Clear(&parser.root);
        }
    }
}

// Without escapes a quote cannot sit inside quotes: a text that needs them
// anyway loses its quote characters and stays one token, so the rest of the
// file is read as written.
TEST(TextParserWrite, QuoteInsideAQuotedTextIsDroppedNotSplit) {
    textParser_t parser;
    TextParser_Construct(&parser);
    // The trailing blank of this value and the blank in the next name force quotes, so the inner
    // quote characters are dropped: the value keeps its last blank, and the name reads back as my
    // key.
    TextGroup_AddPair(&parser.root, "k", "\"quoted\" and more ", nullptr);
    TextGroup_AddPair(&parser.root, "my \"key\"", "v", nullptr);
    TextGroup_AddPair(&parser.root, "after", "1", nullptr);
    ParsedText back(WriteOut(parser));
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(Dump(back.parser), "k=\"quoted and more \" my key=\"v\" after=\"1\"");
    TextGroup_Clear(&parser.root);
}

TEST(TextParserWrite, TextTooLongForTheWriterPoolReportsFailure) {
    textParser_t parser;
    TextParser_Construct(&parser);
    // 100 bytes do not fit a block of 64, and chaining only gives more blocks of that size, so the
    // write has to fail and not cut the value.
    const std::string big(100, 'x');
    TextGroup_AddPair(&parser.root, "k", big.c_str(), nullptr);
    textPoolBlock_t *pool = TextPool_Construct(64);
    textPoolBlock_t *cursor = pool;
    EXPECT_FALSE(TextParser_Write(&parser, &cursor));
    TextPool_FreeChain(pool);
    TextGroup_Clear(&parser.root);
}

}  // namespace

namespace {

// A parse builds its nodes in the parser's pool; heap nodes that callers link
// in anywhere below must still be freed one by one when the tree goes (the
// leak checker of the test build fails the program otherwise), and pool nodes
// must never be handed to delete (AddressSanitizer would report it).
TEST(TextParserTree, HeapNodesLinkedIntoAParsedTreeAreFreedWithIt) {
    const char *source = "outer\n{\n\tkey value\n\tinner\n\t{\n\t\tdeep one\n\t}\n}\nlast\n{\n}\n";
    // The dump of one fresh parse of source; cleared is the state at the end of round 0, which
    // round 1 adds to.
    const std::string parsed = "outer{key=\"value\" inner{deep=\"one\"}} last{}";
    const std::string cleared = "outer{key=\"value\" inner{} extra{k=\"v\"}} last{}";
    textParser_t parser;
    TextParser_Construct(&parser);
    // Round 0 links heap nodes into a parsed tree and clears one subgroup, round 1 parses on top
    // of what remains, and round 2 cleans that mixture, parses afresh, links heap nodes again and
    // clears the root.
    for (int round = 0; round < 3; ++round) {
        const char *text = source;
        ASSERT_TRUE(TextParser_Parse(&parser, &text, round != 1, false));
        if (round == 1) {
            // Parsing again without cleaning first adds a second tree.
            EXPECT_EQ(DumpGroup(&parser.root), cleared + " " + parsed);
            continue;
        }
        textGroup_t *outer = TextGroup_FindChildGroup(&parser.root, "outer");
        textGroup_t *inner = TextGroup_FindChildGroup(outer, "inner");
        // Finding a child in a null group gives null, so this check covers outer as well.
        ASSERT_NE(inner, nullptr);
        // A heap value on a parsed pair, a heap pair in a parsed subgroup, a
        // heap group holding a heap pair under a parsed group.
        ASSERT_TRUE(TextPair_AddValue(TextGroup_LookupPair(inner, "deep"), "two", nullptr));
        TextGroup_LinkPair(inner, TextPair_Construct("added", "pair"));
        textGroup_t *extra = TextGroup_New("extra", nullptr);
        TextGroup_LinkPair(extra, TextPair_Construct("k", "v"));
        // From here extra and the pair in it belong to the tree, so the test must not free them
        // itself.
        TextGroup_LinkChild(outer, extra);
        EXPECT_EQ(DumpGroup(outer),
                  "key=\"value\" inner{deep=[\"one\",\"two\"] added=\"pair\"} extra{k=\"v\"}");
        ExpectTreeSound(&parser.root);
        if (round == 0) {
            // Clearing a subgroup frees what was under it and keeps the
            // siblings after it; a heap pair linked into it afterwards is
            // freed with the tree.
            TextGroup_Clear(inner);
            EXPECT_EQ(DumpGroup(&parser.root), cleared);
            EXPECT_EQ(inner->parent, nullptr);
            TextGroup_LinkPair(inner, TextPair_Construct("later", "pair"));
            // Empties inner again, so that it still shows as inner{} when round 1 compares with
            // cleared.
            TextGroup_Clear(inner);
        } else {
            TextGroup_Clear(&parser.root);
            EXPECT_EQ(DumpGroup(&parser.root), "");
        }
    }
    TextParser_Destruct(&parser);
}

}  // namespace
