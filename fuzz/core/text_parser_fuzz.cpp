// Feeds arbitrary bytes to the text parser, its writer and its module
// operations. Beyond "no crash, no leak, no overflow" it checks:
// - every stored string is at most 1023 characters;
// - both orders of every list hold the same items, name order is sorted;
// - a tree whose texts the writer can express unchanged (every text but an
//   empty name, a quote inside a text that needs quoting and a lone "{" or
//   "[" value; pairs with values) reads back from the writer's output as the
//   same tree.
#include "core/str.h"
#include "core/text_parser.h"
#include "core/text_parser_traps.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The fuzz target reads no files; a linked file system replaces this.
__attribute__((weak)) textParser_t *TP_ParseFile(const char *, bool, bool) {
    return nullptr;
}

namespace {

void Fail(const char *what) {
    fprintf(stderr, "text parser fuzz: %s\n", what);
    abort();
}

template <typename T>
void CheckList(const T *first, const T *sortedFirst) {
    size_t count = 0;
    for (const T *item = first; item; item = item->next) {
        ++count;
    }
    size_t sortedCount = 0;
    for (const T *item = sortedFirst; item; item = item->sortedNext) {
        if (item->sortedNext && (item->sortedNext->sortedPrev != item ||
                                 Util_CompareNoCase(item->name, item->sortedNext->name) > 0)) {
            Fail("name order broken");
        }
        ++sortedCount;
    }
    if (count != sortedCount) {
        Fail("orders hold different items");
    }
}

// A text the writer puts out so that it reads back unchanged. The syntax has
// no escapes, so only these stay out: an empty name (it ends its group), a
// lone "{" or "[" value, and a text that holds a quote yet does not read back
// bare (the tokenizer itself is the judge of that).
bool Expressible(const char *text, bool isName) {
    if (isName && !text[0]) {
        return false;
    }
    if (!isName && (!strcmp(text, "{") || !strcmp(text, "["))) {
        return false;
    }
    if (!strchr(text, '"')) {
        return true;  // quotes keep it whole
    }
    const char *cursor = text;
    return strcmp(TP_ReadToken(&cursor, true, !isName), text) == 0;
}

void CheckLength(const char *text) {
    if (strlen(text) > 1023) {
        Fail("stored string over 1023 characters");
    }
}

// Walks the tree without recursion: checks lengths and orders, and returns a
// picture of it (lengths prefix every text, so pictures compare exactly).
std::string Picture(const textGroup_t *top, bool *expressible) {
    std::string out;
    auto text = [&out](const char *t) {
        out += std::to_string(strlen(t));
        out += ':';
        out += t;
    };
    std::vector<std::pair<const textGroup_t *, bool>> pending{{top, false}};
    while (!pending.empty()) {
        const auto [group, closing] = pending.back();
        pending.pop_back();
        if (closing) {
            out += '}';
            continue;
        }
        CheckList(group->pairs, group->sortedPairs);
        CheckList(group->children, group->sortedChildren);
        if (group != top) {
            CheckLength(group->name);
            *expressible = *expressible && Expressible(group->name, true);
            text(group->name);
        }
        out += '{';
        for (const textPair_t *pair = group->pairs; pair; pair = pair->next) {
            CheckLength(pair->name);
            *expressible = *expressible && Expressible(pair->name, true) && pair->values;
            text(pair->name);
            out += '=';
            for (const textValue_t *value = pair->values; value; value = value->next) {
                CheckLength(value->text);
                *expressible = *expressible && Expressible(value->text, false);
                text(value->text);
                out += ',';
            }
        }
        pending.push_back({group, true});
        // Children go on the stack last-first so they come off in order.
        std::vector<const textGroup_t *> children;
        for (const textGroup_t *child = group->children; child; child = child->next) {
            children.push_back(child);
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            pending.push_back({*it, false});
        }
    }
    return out;
}

std::string Written(const textParser_t &parser) {
    textPoolBlock_t *chain = TextPool_Construct(TEXT_POOL_BLOCK_SIZE);
    textPoolBlock_t *cursor = chain;
    if (!TextParser_Write(&parser, &cursor)) {
        Fail("writer lost a piece");
    }
    std::string out(size_t(TextPool_CopyChain(chain, nullptr, 0)), '\0');
    TextPool_CopyChain(chain, out.data(), int64_t(out.size()) + 1);
    TextPool_FreeChain(chain);
    return out;
}

// Walks every handle the module operations hand out, then deletes.
void ExerciseTraps(const std::string &text) {
    const tpModuleMemory_t &host = TP_HostMemory();
    const char *cursor = text.c_str();
    const int32_t parser = TP_ParseText(host, reinterpret_cast<intptr_t>(&cursor), true, false);
    if (!parser) {
        return;
    }
    char buffer[TP_MODULE_TEXT_BUFFER];
    std::vector<int32_t> groups{TP_GetRootGroup(parser)};
    size_t visited = 0;
    while (!groups.empty() && visited < 2000) {
        const int32_t group = groups.back();
        groups.pop_back();
        ++visited;
        TP_GroupGetName(host, group, reinterpret_cast<intptr_t>(buffer));
        for (int32_t pair = TP_GroupGetSortedPairs(group); pair; pair = TP_PairGetSortedNext(pair)) {
            TP_PairGetName(host, pair, reinterpret_cast<intptr_t>(buffer));
            TP_PairCopyValue(host, pair, reinterpret_cast<intptr_t>(buffer));
            for (int32_t v = TP_PairGetValueList(pair); v; v = TP_PairGetNext(v)) {
                TP_PairGetName(host, v, reinterpret_cast<intptr_t>(buffer));
            }
            TP_GroupCopyPairValue(host, group, reinterpret_cast<intptr_t>(buffer),
                                  reinterpret_cast<intptr_t>("d"), reinterpret_cast<intptr_t>(buffer));
        }
        for (int32_t child = TP_GroupGetChildren(group); child; child = TP_GroupGetNext(child)) {
            groups.push_back(child);
        }
    }
    int32_t held = parser;
    TP_Delete(host, reinterpret_cast<intptr_t>(&held));
    if (held != 0 || TP_HandleCount() != 0) {
        Fail("handles left after delete");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);  // NUL-terminated

    // The tokenizer in every mode over the whole text; every read moves on.
    for (int mode = 0; mode < 4; ++mode) {
        const char *cursor = text.c_str();
        for (size_t reads = 0; cursor && reads <= size + 1; ++reads) {
            CheckLength(TP_ReadToken(&cursor, mode & 1, mode & 2));
        }
        if (cursor) {
            Fail("tokenizer stopped moving");
        }
    }

    textParser_t parser;
    TextParser_Construct(&parser);
    const char *cursor = text.c_str();
    TextParser_Parse(&parser, &cursor, true, size & 1);
    bool expressible = true;
    const std::string picture = Picture(&parser.root, &expressible);

    // Lookups with names taken from the text itself.
    TextGroup_LookupPair(&parser.root, text.c_str());
    TextGroup_FindChildGroup(&parser.root, text.c_str());

    textGroup_t *clone = TextGroup_Clone(&parser.root, nullptr);
    bool ignored = true;
    if (Picture(clone, &ignored) != picture) {
        Fail("clone differs");
    }
    TextGroup_Destroy(clone);

    const std::string written = Written(parser);
    textParser_t again;
    TextParser_Construct(&again);
    const char *writtenCursor = written.c_str();
    const bool ok = TextParser_Parse(&again, &writtenCursor, true, false);
    if (expressible && (!ok || Picture(&again.root, &ignored) != picture)) {
        Fail("write-back did not read back as the same tree");
    }
    TextParser_Destruct(&again);
    TextParser_Destruct(&parser);

    ExerciseTraps(text);
    return 0;
}
