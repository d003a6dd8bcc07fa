/*
 * Exercises the parser operations a module calls, with a checked block of bytes standing in for
 * module memory. Text goes into the block, a parse returns an integer handle, and later calls
 * trade that handle for groups, pairs and values whose names are copied back into the block and
 * read there. The fixture tests share fixed addresses and process-wide handle counts, so the
 * fixture releases everything afterwards and expects both counts to be zero. Later tests reach the
 * same operations through host pointers and through numbered calls, and the last one reads a
 * parser directly, without handles.
 */
#include "core/text_parser_traps.h"

#include "core/common_local.h"
#include "core/print.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A bytecode-style module memory: addresses are offsets into one block,
// 0 is null, and every range is checked as the module host checks it.
struct FakeModuleMemory {
    // The fill is not zero, so untouched bytes cannot pass for a terminator or a null handle. A
    // copy that left out its final zero would read back with U characters behind it.
    std::vector<char> bytes = std::vector<char>(8192, '\x55');
    // The callbacks get this object back as their context, so it must stay where it was built. A
    // copied struct would still carry the address of the original and read the wrong block.
    tpModuleMemory_t memory{Bytes, Text, 4, this};

    // Address 0 gives null before the range is looked at, whatever the length; other addresses
    // must have all the requested bytes inside the block.
    static void *Bytes(void *context, intptr_t address, size_t length) {
        auto *self = static_cast<FakeModuleMemory *>(context);
        if (address == 0) {
            return nullptr;
        }
        // The length is compared with the room left instead of being added to the address, so a
        // huge length cannot wrap round. The address test must come first to keep that subtraction
        // from going below zero. At address 8188 four bytes are left, so a request for 10 fails.
        if (address < 0 || size_t(address) > self->bytes.size() ||
            length > self->bytes.size() - size_t(address)) {
            // The error leaves by an exception, which is what EXPECT_DROP catches further down, so
            // the return below is not reached with a bad range.
            Com_RaiseError(ERR_DROP, "bad module range %ld + %zu", long(address), length);
        }
        return self->bytes.data() + address;
    }
    // Checks a text whose length is not known beforehand: the address must lie strictly inside the
    // block, because even an empty text needs one byte for its terminator.
    static const char *Text(void *context, intptr_t address) {
        auto *self = static_cast<FakeModuleMemory *>(context);
        if (address == 0) {
            return nullptr;
        }
        // The search for the terminator stops at the end of the block, so a text that runs up to
        // the last byte without a zero is an error and not a read past the vector.
        if (address < 0 || size_t(address) >= self->bytes.size() ||
            !memchr(self->bytes.data() + address, '\0', self->bytes.size() - size_t(address))) {
            Com_RaiseError(ERR_DROP, "bad module text %ld", long(address));
        }
        return self->bytes.data() + address;
    }

    // Writes the terminator as well and checks no range, so the caller must leave room. The
    // longest text used here, 2000 characters at 256, ends at 2256, well below the buffer at 4096.
    void PutText(intptr_t at, const std::string &text) {
        memcpy(bytes.data() + at, text.c_str(), text.size() + 1);
    }
    // Copying bytes avoids any demand that the address be aligned for an integer.
    void PutInt(intptr_t at, int32_t value) { memcpy(bytes.data() + at, &value, 4); }
    int32_t GetInt(intptr_t at) const {
        int32_t value;
        memcpy(&value, bytes.data() + at, 4);
        return value;
    }
    // Reads up to the first zero, so it is only valid where a text was written before.
    std::string GetText(intptr_t at) const { return std::string(bytes.data() + at); }
};

// Module addresses used by the tests.
constexpr intptr_t kVariable = 16;
constexpr intptr_t kName = 64;
constexpr intptr_t kDefault = 256;
// From here to kText there are 1104 bytes: the 1024 a copy may fill, and room behind them for the
// guard byte that the truncation test puts at 5120.
constexpr intptr_t kBuffer = 4096;
constexpr intptr_t kText = 5200;

// The order of the text differs from the sorted order for both pairs and groups, so a mix-up of
// the two shows. Pairs sort as COLOUR, lines, size and groups as alpha, Beta. A plain byte
// comparison would put Beta first, so the sorting must ignore case.
const char kSample[] =
    "COLOUR red\n"
    "size 3\n"
    "lines\n[\nfirst\nsecond\n]\n"
    "Beta\n{\nk 1\n}\n"
    "alpha\n{\nk 2\n}\n";

class TextParserTraps : public ::testing::Test {
protected:
    FakeModuleMemory module;
    const tpModuleMemory_t &mem = module.memory;

    // Releasing first means a test need not delete its own parsers. The counts then show whether a
    // handle outlived its parser, and the next test starts from nothing.
    void TearDown() override {
        TP_ReleaseAll();
        EXPECT_EQ(TP_HandleCount(), 0);
        EXPECT_EQ(TP_ParserCount(), 0);
    }

    // Stores the text at kText and its address in kVariable, then parses through the variable.
    // Each call overwrites both, so kVariable afterwards tells where this parse stopped. Trees
    // from earlier calls stay usable although their text is gone.
    int32_t Parse(const std::string &text) {
        module.PutText(kText, text);
        module.PutInt(kVariable, int32_t(kText));
        return TP_ParseText(mem, kVariable, true, false);
    }
    // Goes through kBuffer like PairName does, so anything a test left there is lost.
    std::string GroupName(int32_t group) {
        TP_GroupGetName(mem, group, kBuffer);
        return module.GetText(kBuffer);
    }
    std::string PairName(int32_t pair) {
        TP_PairGetName(mem, pair, kBuffer);
        return module.GetText(kBuffer);
    }
};

TEST_F(TextParserTraps, NavigatesATreeThroughHandles) {
    const int32_t parser = Parse(kSample);
    ASSERT_NE(parser, 0);
    EXPECT_EQ(module.GetInt(kVariable), 0);  // the whole text was read
    const int32_t root = TP_GetRootGroup(parser);
    // The parser and its root group share one number, which is why the tests pass a parser handle
    // straight to the group operations.
    EXPECT_EQ(root, parser);
    EXPECT_EQ(GroupName(root), "Top Level");

    // Pairs in insertion and name order.
    const int32_t first = TP_GroupGetPairs(root);
    EXPECT_EQ(PairName(first), "COLOUR");
    EXPECT_EQ(TP_GroupGetPairs(root), first);  // one object, one handle
    EXPECT_EQ(PairName(TP_PairGetNext(first)), "size");
    const int32_t sorted = TP_GroupGetSortedPairs(root);
    EXPECT_EQ(sorted, first);
    // By name, lines comes before size, while in the text size follows COLOUR directly.
    const int32_t lines = TP_PairGetSortedNext(sorted);
    EXPECT_EQ(PairName(lines), "lines");
    EXPECT_EQ(TP_PairGetSortedPrev(lines), sorted);
    EXPECT_EQ(TP_PairIsList(lines), 1);
    EXPECT_EQ(TP_PairIsList(first), 0);

    // A value handle answers the name and next operations only.
    const int32_t value = TP_PairGetValueList(lines);
    EXPECT_EQ(PairName(value), "first");
    const int32_t second = TP_PairGetNext(value);
    EXPECT_EQ(PairName(second), "second");
    EXPECT_EQ(TP_PairGetNext(second), 0);
    EXPECT_EQ(TP_PairIsList(value), 0);
    EXPECT_EQ(TP_PairGetValueList(value), 0);

    // Copying the value of a list gives its first entry only; the others are reached through the
    // value handles above.
    TP_PairCopyValue(mem, lines, kBuffer);
    EXPECT_EQ(module.GetText(kBuffer), "first");

    // Subgroups in both orders, lookups by name.
    const int32_t beta = TP_GroupGetChildren(root);
    EXPECT_EQ(GroupName(beta), "Beta");
    const int32_t alpha = TP_GroupGetNext(beta);
    EXPECT_EQ(GroupName(alpha), "alpha");
    EXPECT_EQ(TP_GroupGetSortedChildren(root), alpha);
    EXPECT_EQ(TP_GroupGetSortedNext(alpha), beta);
    EXPECT_EQ(TP_GroupGetSortedPrev(beta), alpha);
    EXPECT_EQ(TP_GroupGetNext(alpha), 0);
    EXPECT_EQ(TP_GroupGetNext(root), 0);
    // Lookups ignore case, so BETA finds the group written as Beta.
    module.PutText(kName, "BETA");
    EXPECT_EQ(TP_GroupFindChild(mem, root, kName), beta);
    // The double bar separates alternative names. No pair is called color, so the second name is
    // tried and matches COLOUR.
    module.PutText(kName, "color||colour");
    EXPECT_EQ(TP_GroupFindPair(mem, root, kName), first);
    module.PutText(kDefault, "none");
    TP_GroupCopyPairValue(mem, root, kName, kDefault, kBuffer);
    EXPECT_EQ(module.GetText(kBuffer), "red");
    module.PutText(kName, "missing");
    // The result is 1 although the pair is missing, because the default text was copied; the
    // return value does not tell a found pair from a default.
    EXPECT_EQ(TP_GroupCopyPairValue(mem, root, kName, kDefault, kBuffer), 1);
    EXPECT_EQ(module.GetText(kBuffer), "none");
}

// A closing brace with no group open ends the parse successfully, and the variable moves on so
// that the module can continue with the remaining text.
TEST_F(TextParserTraps, ParseTextAdvancesTheModuleVariable) {
    const int32_t parser = Parse("a 1\n}\nleft over");
    ASSERT_NE(parser, 0);
    // The text before the brace, "a 1" and a newline, takes offsets 0 to 3 and the brace offset 4,
    // so reading resumes at 5.
    EXPECT_EQ(module.GetInt(kVariable), int32_t(kText + 5));  // just past the '}'
    EXPECT_EQ(module.GetText(module.GetInt(kVariable)), "\nleft over");
}

TEST_F(TextParserTraps, FailedParseLeavesNoParser) {
    // A group without its closing brace, and below a list without its closing bracket. Both give
    // handle 0.
    EXPECT_EQ(Parse("g\n{\na 1\n"), 0);
    EXPECT_EQ(Parse("l\n[\nx\n"), 0);
    // Checked here because TearDown releases leftovers before it counts parsers, which would hide
    // one kept by a failed parse.
    EXPECT_EQ(TP_ParserCount(), 0);
    EXPECT_EQ(TP_HandleCount(), 0);
}

// A module that keeps the handle of a deleted parser while it parses and
// deletes again and again: the old handle never names the new parser.
TEST_F(TextParserTraps, StaleHandleStaysNullThroughSlotReuse) {
    const int32_t stale = Parse("x 1\n");
    ASSERT_NE(stale, 0);
    module.PutInt(kVariable, stale);
    TP_Delete(mem, kVariable);
    // A thousand rounds exceed the 256 values that fit in the bits from 24 up, where the
    // generation sits. A counter that simply wrapped round on one slot would therefore bring the
    // old number back within this loop.
    for (int cycle = 0; cycle < 1000; ++cycle) {
        const int32_t fresh = Parse("x 1\n");
        ASSERT_NE(fresh, 0);
        ASSERT_NE(fresh, stale) << "the stale handle came back after " << cycle << " cycles";
        // Asked while the new parser is alive, when a lookup by slot alone could return the wrong
        // parser.
        ASSERT_EQ(TP_GetRootGroup(stale), 0) << "cycle " << cycle;
        module.PutInt(kVariable, fresh);
        TP_Delete(mem, kVariable);
    }
}

TEST_F(TextParserTraps, ForgedAndStaleHandlesActAsNull) {
    const int32_t parser = Parse(kSample);
    const int32_t pair = TP_GroupGetPairs(parser);
    // The third pair is the list called lines, so this is the handle of its first value.
    const int32_t value = TP_PairGetValueList(TP_PairGetNext(TP_PairGetNext(pair)));
    const int32_t group = TP_GroupGetChildren(parser);
    ASSERT_NE(pair, 0);
    ASSERT_NE(value, 0);
    ASSERT_NE(group, 0);

    // A second parser, deleted at once, supplies handles to a dead parser, group and pair while
    // the first parser stays alive.
    const int32_t doomed = Parse("x 1\ng\n{\n}\n");
    const int32_t doomedGroup = TP_GroupGetChildren(doomed);
    const int32_t doomedPair = TP_GroupGetPairs(doomed);
    module.PutInt(kVariable, doomed);
    TP_Delete(mem, kVariable);

    // The same slot with another generation, and slots never handed out.
    const int32_t otherGeneration = int32_t(uint32_t(group) ^ (1u << 24));
    // Two flags are needed because a handle may be valid for one kind of operation. A live pair
    // handle, for example, is only tried on the group operations.
    struct {
        const char *what;
        int32_t handle;
        bool asGroup;  // try the group operations
        bool asPair;   // try the pair operations
    } forged[] = {
        {"zero", 0, true, true},
        {"negative", -1, true, true},
        {"small integer", 3, true, true},
        {"huge slot", 0x00ffffff, true, true},
        {"max", 0x7fffffff, true, true},
        {"other generation", otherGeneration, true, true},
        {"deleted parser", doomed, true, true},
        {"group of a deleted parser", doomedGroup, true, true},
        {"pair of a deleted parser", doomedPair, true, true},
        {"pair as group", pair, true, false},
        {"value as group", value, true, false},
        {"group as pair", group, false, true},
        {"parser as pair", parser, false, true},
    };
    // The name k exists in the group Beta, so a lookup through the handle with the altered
    // generation would find a pair if the generation were ignored.
    module.PutText(kName, "k");
    module.PutText(kDefault, "dflt");
    for (const auto &f : forged) {
        if (f.asGroup) {
            EXPECT_EQ(TP_GetRootGroup(f.handle), 0) << f.what;
            EXPECT_EQ(TP_GroupGetNext(f.handle), 0) << f.what;
            EXPECT_EQ(TP_GroupGetSortedNext(f.handle), 0) << f.what;
            EXPECT_EQ(TP_GroupGetSortedPrev(f.handle), 0) << f.what;
            EXPECT_EQ(TP_GroupGetPairs(f.handle), 0) << f.what;
            EXPECT_EQ(TP_GroupGetSortedPairs(f.handle), 0) << f.what;
            EXPECT_EQ(TP_GroupGetChildren(f.handle), 0) << f.what;
            EXPECT_EQ(TP_GroupGetSortedChildren(f.handle), 0) << f.what;
            EXPECT_EQ(TP_GroupFindChild(mem, f.handle, kName), 0) << f.what;
            EXPECT_EQ(TP_GroupFindPair(mem, f.handle, kName), 0) << f.what;
            // Junk is put in first so that the empty text below proves the call wrote to the
            // buffer, even though it returned 0.
            module.PutText(kBuffer, "junk");
            EXPECT_EQ(TP_GroupGetName(mem, f.handle, kBuffer), 0) << f.what;
            EXPECT_EQ(module.GetText(kBuffer), "") << f.what;
            // Unlike the name operations, this one answers 1 for a dead group, because it treats
            // the pair as missing and copies the default.
            EXPECT_EQ(TP_GroupCopyPairValue(mem, f.handle, kName, kDefault, kBuffer), 1) << f.what;
            EXPECT_EQ(module.GetText(kBuffer), "dflt") << f.what;
            EXPECT_EQ(TP_Clean(f.handle), 0) << f.what;
        }
        if (f.asPair) {
            EXPECT_EQ(TP_PairGetNext(f.handle), 0) << f.what;
            EXPECT_EQ(TP_PairGetSortedNext(f.handle), 0) << f.what;
            EXPECT_EQ(TP_PairGetSortedPrev(f.handle), 0) << f.what;
            EXPECT_EQ(TP_PairIsList(f.handle), 0) << f.what;
            EXPECT_EQ(TP_PairGetValueList(f.handle), 0) << f.what;
            module.PutText(kBuffer, "junk");
            EXPECT_EQ(TP_PairGetName(mem, f.handle, kBuffer), 0) << f.what;
            EXPECT_EQ(module.GetText(kBuffer), "") << f.what;
            // The name call has just emptied the buffer, so it needs junk again before the next
            // check means anything.
            module.PutText(kBuffer, "junk");
            EXPECT_EQ(TP_PairCopyValue(mem, f.handle, kBuffer), 0) << f.what;
            EXPECT_EQ(module.GetText(kBuffer), "") << f.what;
        }
    }
    // The live parser is untouched by all of that.
    EXPECT_EQ(PairName(pair), "COLOUR");
    EXPECT_EQ(TP_ParserCount(), 1);
}

TEST_F(TextParserTraps, CleanKillsHandlesIntoTheTree) {
    const int32_t parser = Parse(kSample);
    const int32_t pair = TP_GroupGetPairs(parser);
    const int32_t group = TP_GroupGetChildren(parser);
    // Cleaning drops the tree but keeps the parser: handles to its pairs and groups die, while the
    // parser handle still works as an empty root.
    TP_Clean(parser);
    EXPECT_EQ(TP_PairGetNext(pair), 0);
    EXPECT_EQ(TP_GroupGetNext(group), 0);
    EXPECT_EQ(TP_GroupGetPairs(parser), 0);  // empty now
    EXPECT_EQ(TP_GetRootGroup(parser), parser);
    // The one handle left is the parser's own.
    EXPECT_EQ(TP_HandleCount(), 1);
}

TEST_F(TextParserTraps, DeleteClearsTheVariableOnlyForAParser) {
    module.PutInt(kVariable, 0);
    EXPECT_EQ(TP_Delete(mem, kVariable), 0);
    EXPECT_EQ(module.GetInt(kVariable), 0);

    module.PutInt(kVariable, 0x01000005);  // a forged handle is left alone
    TP_Delete(mem, kVariable);
    EXPECT_EQ(module.GetInt(kVariable), 0x01000005);

    const int32_t parser = Parse("a 1");
    const int32_t pair = TP_GroupGetPairs(parser);
    // The pair handle is live but of the wrong kind, so deleting through it must leave the parser
    // alone.
    module.PutInt(kVariable, pair);  // not a parser
    TP_Delete(mem, kVariable);
    EXPECT_EQ(TP_ParserCount(), 1);

    module.PutInt(kVariable, parser);
    TP_Delete(mem, kVariable);
    EXPECT_EQ(module.GetInt(kVariable), 0);
    EXPECT_EQ(TP_ParserCount(), 0);
    EXPECT_EQ(TP_HandleCount(), 0);
    EXPECT_EQ(TP_Delete(mem, 0), 0);  // a null variable is ignored
}

TEST_F(TextParserTraps, CopiesAreCutTo1023CharactersAndATerminator) {
    const std::string longDefault(2000, 'd');
    module.PutText(kDefault, longDefault);
    // A guard byte directly behind the 1024 bytes a copy may use, at 5120 and so still below
    // kText.
    module.bytes[kBuffer + 1024] = '#';
    // Group 0 leads straight to the default text, here 2000 characters long.
    EXPECT_EQ(TP_GroupCopyPairValue(mem, 0, kName, kDefault, kBuffer), 1);
    EXPECT_EQ(module.GetText(kBuffer), longDefault.substr(0, 1023));
    EXPECT_EQ(module.bytes[kBuffer + 1024], '#');  // nothing past the 1024 bytes

    // A pair without values copies the empty text.
    const int32_t parser = Parse("empty\n[\n]\n");
    module.PutText(kName, "EMPTY");
    // The pair is found but has no value, so the empty text is copied and not the long default
    // still stored at kDefault.
    EXPECT_EQ(TP_GroupCopyPairValue(mem, parser, kName, kDefault, kBuffer), 1);
    EXPECT_EQ(module.GetText(kBuffer), "");
    EXPECT_EQ(TP_PairCopyValue(mem, TP_GroupGetPairs(parser), kBuffer), 1);
    EXPECT_EQ(module.GetText(kBuffer), "");
}

// Each bad address is its own error, not a run of them that turns fatal.
#define EXPECT_DROP(call)                                \
    do {                                                 \
        Com_ResetErrorState();                           \
        EXPECT_THROW(call, comThrownError_t) << #call;   \
    } while (0)

TEST_F(TextParserTraps, BadModuleAddressesAreDropErrorsAndLeakNothing) {
    const int32_t parser = Parse("name value");
    const intptr_t end = intptr_t(module.bytes.size());
    // A copy that would pass the end of module memory.
    EXPECT_DROP(TP_GroupGetName(mem, parser, end - 4));
    // A variable outside module memory.
    EXPECT_DROP(TP_ParseText(mem, end + 100, true, false));
    // The address itself is inside, but a four byte variable starting two bytes before the end is
    // not.
    EXPECT_DROP(TP_Delete(mem, end - 2));
    // A text variable pointing at a text without a terminator in memory.
    memset(module.bytes.data() + end - 16, 'x', 16);
    // Address 8176 is valid; only the missing terminator in the last 16 bytes makes it fail. The
    // same text then serves as a lookup name.
    module.PutInt(kVariable, int32_t(end - 16));
    EXPECT_DROP(TP_ParseText(mem, kVariable, true, false));
    EXPECT_DROP(TP_GroupFindPair(mem, parser, end - 16));
    Com_ResetErrorState();
    // Only the parser made at the start remains, so the parses that failed halfway left none
    // behind.
    EXPECT_EQ(TP_ParserCount(), 1);
    // A null buffer is skipped, a null name finds nothing.
    EXPECT_EQ(TP_GroupGetName(mem, parser, 0), 1);
    EXPECT_EQ(TP_GroupFindPair(mem, parser, 0), 0);
}

// With host memory an address is an ordinary pointer and the text variable is a full pointer
// rather than four bytes.
TEST_F(TextParserTraps, HostMemoryTakesHostAddresses) {
    const tpModuleMemory_t &host = TP_HostMemory();
    const char *text = "k v\n}\nrest";
    const char *variable = text;
    const int32_t parser =
        TP_ParseText(host, reinterpret_cast<intptr_t>(&variable), false, true);
    ASSERT_NE(parser, 0);
    EXPECT_STREQ(variable, "\nrest");
    char buffer[TP_MODULE_TEXT_BUFFER];
    TP_PairCopyValue(host, TP_GroupGetPairs(parser), reinterpret_cast<intptr_t>(buffer));
    EXPECT_STREQ(buffer, "v");
    // Handles stay 32 bits wide even here; only the text variable has the width of a pointer.
    int32_t held = parser;
    TP_Delete(host, reinterpret_cast<intptr_t>(&held));
    EXPECT_EQ(held, 0);
}

TEST_F(TextParserTraps, TrapNumbersMapToOperations) {
    // The game numbers 600 to 622 and the cgame numbers 204 to 226 map straight to operations 0 to
    // 22. The user interface splits them: 133 to 137 give 0 to 4, and 142 to 159 give 5 to 22, so
    // 152 is 152 - 142 + 5 = 15. The rows test both sides of each edge.
    struct {
        tpDispatcher_t dispatcher;
        intptr_t trap;
        int operation;
    } cases[] = {
        {TP_DISPATCH_GAME, 599, -1},  {TP_DISPATCH_GAME, 600, 0},   {TP_DISPATCH_GAME, 615, 15},
        {TP_DISPATCH_GAME, 622, 22},  {TP_DISPATCH_GAME, 623, -1},  {TP_DISPATCH_CGAME, 203, -1},
        {TP_DISPATCH_CGAME, 204, 0},  {TP_DISPATCH_CGAME, 226, 22}, {TP_DISPATCH_CGAME, 227, -1},
        {TP_DISPATCH_UI, 132, -1},    {TP_DISPATCH_UI, 133, 0},     {TP_DISPATCH_UI, 137, 4},
        {TP_DISPATCH_UI, 138, -1},    {TP_DISPATCH_UI, 141, -1},    {TP_DISPATCH_UI, 142, 5},
        {TP_DISPATCH_UI, 152, 15},    {TP_DISPATCH_UI, 159, 22},    {TP_DISPATCH_UI, 160, -1},
        {TP_DISPATCH_GAME, -600, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TP_TrapOperation(c.dispatcher, c.trap), c.operation)
            << int(c.dispatcher) << " trap " << c.trap;
    }
}

TEST_F(TextParserTraps, RunTrapServesEachDispatcher) {
    module.PutText(kText, kSample);
    module.PutInt(kVariable, int32_t(kText));
    intptr_t result = -1;
    // The first element is the call number and its arguments follow, the layout a module call
    // arrives in.
    const intptr_t parse[] = {204, kVariable, 7, 0, 0, 0};  // any non-zero is true
    ASSERT_TRUE(TP_RunTrap(TP_DISPATCH_CGAME, mem, parse, &result));
    const int32_t parser = int32_t(result);
    ASSERT_NE(parser, 0);

    module.PutText(kName, "size");
    module.PutText(kDefault, "dflt");
    // The same operation as 152 of the user interface below, but with the default text before the
    // buffer. Mixing up the two orders would write over the default.
    const intptr_t gameCopy[] = {615, parser, kName, kDefault, kBuffer, 0};
    ASSERT_TRUE(TP_RunTrap(TP_DISPATCH_GAME, mem, gameCopy, &result));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(module.GetText(kBuffer), "3");
    // The user interface passes the buffer before the default text.
    module.PutText(kName, "missing");
    const intptr_t uiCopy[] = {152, parser, kName, kBuffer, kDefault, 0};
    ASSERT_TRUE(TP_RunTrap(TP_DISPATCH_UI, mem, uiCopy, &result));
    EXPECT_EQ(module.GetText(kBuffer), "dflt");

    // Number 157 is operation 20, the list question, asked here about the third pair.
    const intptr_t list[] = {157, TP_PairGetNext(TP_PairGetNext(TP_GroupGetPairs(parser))), 0};
    ASSERT_TRUE(TP_RunTrap(TP_DISPATCH_UI, mem, list, &result));
    EXPECT_EQ(result, 1);

    // 140 lies in the gap between the two runs of the user interface, so the call is refused and
    // the caller can handle the number otherwise.
    const intptr_t other[] = {140, 0, 0};
    EXPECT_FALSE(TP_RunTrap(TP_DISPATCH_UI, mem, other, &result));

    module.PutInt(kVariable, parser);
    const intptr_t del[] = {603, kVariable, 0};
    ASSERT_TRUE(TP_RunTrap(TP_DISPATCH_GAME, mem, del, &result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(module.GetInt(kVariable), 0);
    EXPECT_EQ(TP_ParserCount(), 0);
}

// These accessors take pointers to groups and pairs directly and do not need the handle fixture.
TEST(TextParserHostAccessors, NullAndEmptyRules) {
    textParser_t parser;
    TextParser_Construct(&parser);
    const char *text = "k v\nnone\n[\n]\n";
    ASSERT_TRUE(TextParser_Parse(&parser, &text, true, false));
    EXPECT_STREQ(TP_GroupNameOf(nullptr), "");
    EXPECT_STREQ(TP_GroupNameOf(&parser.root), "Top Level");
    EXPECT_STREQ(TP_GroupValueOf(nullptr, "k", "d"), "d");
    EXPECT_STREQ(TP_GroupValueOf(&parser.root, "missing", "d"), "d");
    EXPECT_STREQ(TP_GroupValueOf(&parser.root, "K", "d"), "v");
    // A pair that exists without a value gives null and not the default, so host callers must tell
    // a missing pair from an empty one. The copying operation gives an empty text in this case.
    EXPECT_EQ(TP_GroupValueOf(&parser.root, "none", "d"), nullptr);
    EXPECT_STREQ(TP_PairNameOf(nullptr), "");
    EXPECT_STREQ(TP_PairValueOf(nullptr), "");
    EXPECT_STREQ(TP_PairValueOf(parser.root.pairs), "v");
    EXPECT_EQ(TP_PairValueOf(parser.root.pairs->next), nullptr);
    TextParser_Destruct(&parser);
}

}  // namespace
