// The text parser's module operations and their handle table.
//
// Everything a module passes in is outside input:
// - Handles are looked up in the table on every use; a value never handed
//   out, a freed one or the wrong kind acts as null.
// - Module addresses go through the module memory's translation with the
//   length touched: a variable's width, a text up to its terminator, a copy's
//   bytes (at most 1024, terminator included).
// - The table holds at most TP_MAX_HANDLES handles; past that a navigation
//   answers 0 and a parse leaves no parser behind.
//
// [SECTION] Handle table
// [SECTION] Module memory
// [SECTION] Operations
// [SECTION] Dispatching
// [SECTION] Host-side accessors
#include "core/text_parser_traps.h"

#include "core/print.h"

#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------------------
// [SECTION] Handle table
// ---------------------------------------------------------------------------

// A handle is a running number over the 32-bit range from TP_FIRST_HANDLE up
// (values still live are skipped when the count wraps), mapped to its slot in
// the table. A stale handle therefore names no object again until nearly 2^32
// further handles were made, and a small integer a module passes by mistake
// is never a handle. Freed slots are reused first-in-first-out, so the slot of
// an object just deleted is the last one to hold a new object.
constexpr uint32_t TP_MAX_HANDLES = 1u << 22;
constexpr uint32_t TP_FIRST_HANDLE = 1u << 22;

enum tpHandleKind_t : uint8_t {
    TPH_FREE,
    TPH_PARSER,  // also the parser's root group
    TPH_GROUP,
    TPH_PAIR,
    TPH_VALUE,
};

struct tpHandleEntry_t {
    void *object;
    textParser_t *owner;
    tpHandleKind_t kind;
};

struct tpParserRecord_t {
    int32_t self;                   // the parser's own handle
    std::vector<int32_t> handles;   // the handles into its tree
};

static std::vector<tpHandleEntry_t> tp_entries;
static std::deque<uint32_t> tp_freeSlots;
static std::unordered_map<uint32_t, uint32_t> tp_slotOfHandle;
static uint32_t tp_lastHandle;
static std::unordered_map<const void *, int32_t> tp_handleOfObject;
static std::unordered_map<const textParser_t *, tpParserRecord_t> tp_parsers;

static const tpHandleEntry_t *TP_Entry(int32_t handle) {
    const auto found = tp_slotOfHandle.find(uint32_t(handle));
    if (found == tp_slotOfHandle.end()) {
        return nullptr;
    }
    const tpHandleEntry_t &entry = tp_entries[found->second];
    return entry.kind == TPH_FREE ? nullptr : &entry;
}

// A new handle for object, or 0 when the table is full.
static int32_t TP_NewHandle(void *object, textParser_t *owner, tpHandleKind_t kind) {
    uint32_t slot;
    if (!tp_freeSlots.empty()) {
        slot = tp_freeSlots.front();
        tp_freeSlots.pop_front();
    } else {
        if (tp_entries.size() >= TP_MAX_HANDLES) {
            Com_PrintMessage("WARNING: text parser handle table is full\n");
            return 0;
        }
        tp_entries.push_back({nullptr, nullptr, TPH_FREE});
        slot = uint32_t(tp_entries.size() - 1);
    }
    // At most TP_MAX_HANDLES values are live, so the search ends at once
    // except after a wrap.
    uint32_t next = tp_lastHandle;
    do {
        ++next;
        if (next < TP_FIRST_HANDLE) {
            next = TP_FIRST_HANDLE;  // the first handle, and after a wrap
        }
    } while (tp_slotOfHandle.count(next));
    tp_lastHandle = next;
    tpHandleEntry_t &entry = tp_entries[slot];
    entry.object = object;
    entry.owner = owner;
    entry.kind = kind;
    const int32_t handle = int32_t(next);
    tp_slotOfHandle[next] = slot;
    tp_handleOfObject[object] = handle;
    return handle;
}

static void TP_FreeHandle(int32_t handle) {
    const auto found = tp_slotOfHandle.find(uint32_t(handle));
    if (found == tp_slotOfHandle.end()) {
        return;
    }
    const uint32_t slot = found->second;
    tp_slotOfHandle.erase(found);
    tpHandleEntry_t &entry = tp_entries[slot];
    tp_handleOfObject.erase(entry.object);
    entry.object = nullptr;
    entry.owner = nullptr;
    entry.kind = TPH_FREE;
    tp_freeSlots.push_back(slot);
}

// The handle of an object inside owner's tree, made on first use so that one
// object always answers with the same handle. 0 for a null object.
static int32_t TP_HandleFor(textParser_t *owner, void *object, tpHandleKind_t kind) {
    if (!object) {
        return 0;
    }
    const auto known = tp_handleOfObject.find(object);
    if (known != tp_handleOfObject.end()) {
        return known->second;
    }
    const auto record = tp_parsers.find(owner);
    if (record == tp_parsers.end()) {
        return 0;
    }
    const int32_t handle = TP_NewHandle(object, owner, kind);
    if (handle) {
        record->second.handles.push_back(handle);
    }
    return handle;
}

// Takes a freshly parsed heap parser under a handle; on a full table the
// parser is destroyed and 0 returned.
static int32_t TP_AdoptParser(textParser_t *parser) {
    const int32_t handle = TP_NewHandle(parser, parser, TPH_PARSER);
    if (!handle) {
        TextParser_Delete(parser);
        return 0;
    }
    tp_parsers[parser] = {handle, {}};
    return handle;
}

// Releases the handles into a parser's tree, keeping the parser's own.
static void TP_ForgetTree(textParser_t *parser) {
    const auto record = tp_parsers.find(parser);
    if (record == tp_parsers.end()) {
        return;
    }
    for (const int32_t handle : record->second.handles) {
        TP_FreeHandle(handle);
    }
    record->second.handles.clear();
}

static void TP_DestroyParser(textParser_t *parser) {
    TP_ForgetTree(parser);
    const auto record = tp_parsers.find(parser);
    TP_FreeHandle(record->second.self);
    tp_parsers.erase(record);
    TextParser_Delete(parser);
}

static textParser_t *TP_ParserOf(int32_t handle) {
    const tpHandleEntry_t *entry = TP_Entry(handle);
    return entry && entry->kind == TPH_PARSER ? static_cast<textParser_t *>(entry->object)
                                              : nullptr;
}

// A group handle (a parser names its root), with its owner.
static textGroup_t *TP_GroupOf(int32_t handle, textParser_t **owner) {
    const tpHandleEntry_t *entry = TP_Entry(handle);
    if (!entry) {
        return nullptr;
    }
    *owner = entry->owner;
    if (entry->kind == TPH_PARSER) {
        return &static_cast<textParser_t *>(entry->object)->root;
    }
    return entry->kind == TPH_GROUP ? static_cast<textGroup_t *>(entry->object) : nullptr;
}

static textPair_t *TP_PairOf(int32_t handle, textParser_t **owner) {
    const tpHandleEntry_t *entry = TP_Entry(handle);
    if (!entry || entry->kind != TPH_PAIR) {
        return nullptr;
    }
    *owner = entry->owner;
    return static_cast<textPair_t *>(entry->object);
}

void TP_ReleaseAll() {
    std::vector<textParser_t *> parsers;
    for (const auto &record : tp_parsers) {
        parsers.push_back(const_cast<textParser_t *>(record.first));
    }
    for (textParser_t *parser : parsers) {
        TP_DestroyParser(parser);
    }
}

int TP_HandleCount() {
    return int(tp_handleOfObject.size());
}

int TP_ParserCount() {
    return int(tp_parsers.size());
}

// ---------------------------------------------------------------------------
// [SECTION] Module memory
// ---------------------------------------------------------------------------

static void *TP_HostBytes(void *, intptr_t address, size_t) {
    return reinterpret_cast<void *>(address);
}

static const char *TP_HostText(void *, intptr_t address) {
    return reinterpret_cast<const char *>(address);
}

const tpModuleMemory_t &TP_HostMemory() {
    static const tpModuleMemory_t host{TP_HostBytes, TP_HostText, int(sizeof(intptr_t)), nullptr};
    return host;
}

// The module address stored at `variable` (addressSize bytes, little-endian
// as the module wrote it); 0 when the variable is null.
static intptr_t TP_ReadAddress(const tpModuleMemory_t &memory, intptr_t variable) {
    const size_t width = memory.addressSize == 4 ? 4 : sizeof(intptr_t);
    const void *at = memory.bytes(memory.context, variable, width);
    if (!at) {
        return 0;
    }
    if (width == 4) {
        uint32_t value;
        memcpy(&value, at, 4);
        return intptr_t(value);
    }
    intptr_t value;
    memcpy(&value, at, sizeof value);
    return value;
}

static void TP_WriteAddress(const tpModuleMemory_t &memory, intptr_t variable, intptr_t value) {
    const size_t width = memory.addressSize == 4 ? 4 : sizeof(intptr_t);
    void *at = memory.bytes(memory.context, variable, width);
    if (!at) {
        return;
    }
    if (width == 4) {
        const uint32_t narrow = uint32_t(value);
        memcpy(at, &narrow, 4);
    } else {
        memcpy(at, &value, sizeof value);
    }
}

// Copies text (null counts as "") into the module buffer, cut to 1023
// characters and terminated; a null buffer is skipped.
static void TP_CopyOut(const tpModuleMemory_t &memory, intptr_t buffer, const char *text) {
    if (!text) {
        text = "";
    }
    const size_t n = strnlen(text, TP_MODULE_TEXT_BUFFER - 1);
    char *to = static_cast<char *>(memory.bytes(memory.context, buffer, n + 1));
    if (!to) {
        return;
    }
    memmove(to, text, n);  // the default text may sit inside the buffer
    to[n] = '\0';
}

// ---------------------------------------------------------------------------
// [SECTION] Operations
// ---------------------------------------------------------------------------

int32_t TP_ParseText(const tpModuleMemory_t &memory, intptr_t textVariable, bool cleanFirst,
                     bool flag) {
    if (!memory.bytes(memory.context, textVariable, memory.addressSize == 4 ? 4 : sizeof(intptr_t))) {
        return 0;
    }
    const intptr_t textAddress = TP_ReadAddress(memory, textVariable);
    const char *text = memory.text(memory.context, textAddress);
    const char *cursor = text;
    std::unique_ptr<textParser_t, void (*)(textParser_t *)> parser(TextParser_New(),
                                                                  TextParser_Delete);
    const bool ok = TextParser_Parse(parser.get(), &cursor, cleanFirst, flag);
    // The module's variable follows the host cursor: the parse only reads up
    // to the text's terminator, so the offset stays inside the checked text.
    TP_WriteAddress(memory, textVariable, cursor ? textAddress + (cursor - text) : 0);
    return ok ? TP_AdoptParser(parser.release()) : 0;
}

int32_t TP_ParseFile(const tpModuleMemory_t &memory, intptr_t name, bool cleanFirst, bool flag) {
    const char *fileName = memory.text(memory.context, name);
    if (!fileName) {
        return 0;
    }
    textParser_t *parser = TP_ParseFile(fileName, cleanFirst, flag);
    return parser ? TP_AdoptParser(parser) : 0;
}

int32_t TP_Clean(int32_t handle) {
    if (textParser_t *parser = TP_ParserOf(handle)) {
        TP_ForgetTree(parser);
        TextParser_Clean(parser);
    }
    return 0;
}

int32_t TP_Delete(const tpModuleMemory_t &memory, intptr_t parserVariable) {
    int32_t *variable = static_cast<int32_t *>(
        memory.bytes(memory.context, parserVariable, sizeof(int32_t)));
    if (!variable) {
        return 0;
    }
    int32_t handle;
    memcpy(&handle, variable, sizeof handle);
    if (textParser_t *parser = TP_ParserOf(handle)) {
        TP_DestroyParser(parser);
        const int32_t zero = 0;
        memcpy(variable, &zero, sizeof zero);
    }
    return 0;
}

int32_t TP_GetRootGroup(int32_t parser) {
    return TP_ParserOf(parser) ? parser : 0;
}

int32_t TP_GroupGetName(const tpModuleMemory_t &memory, int32_t handle, intptr_t buffer) {
    textParser_t *owner = nullptr;
    const textGroup_t *group = TP_GroupOf(handle, &owner);
    TP_CopyOut(memory, buffer, TP_GroupNameOf(group));
    return group ? 1 : 0;
}

// One link of a group, as a group handle of the same parser.
static int32_t TP_GroupLink(int32_t handle, textGroup_t *textGroup_t::*link) {
    textParser_t *owner = nullptr;
    textGroup_t *group = TP_GroupOf(handle, &owner);
    return group ? TP_HandleFor(owner, group->*link, TPH_GROUP) : 0;
}

static int32_t TP_GroupPairLink(int32_t handle, textPair_t *textGroup_t::*link) {
    textParser_t *owner = nullptr;
    textGroup_t *group = TP_GroupOf(handle, &owner);
    return group ? TP_HandleFor(owner, group->*link, TPH_PAIR) : 0;
}

int32_t TP_GroupGetNext(int32_t group) {
    return TP_GroupLink(group, &textGroup_t::next);
}

int32_t TP_GroupGetSortedNext(int32_t group) {
    return TP_GroupLink(group, &textGroup_t::sortedNext);
}

int32_t TP_GroupGetSortedPrev(int32_t group) {
    return TP_GroupLink(group, &textGroup_t::sortedPrev);
}

int32_t TP_GroupGetPairs(int32_t group) {
    return TP_GroupPairLink(group, &textGroup_t::pairs);
}

int32_t TP_GroupGetSortedPairs(int32_t group) {
    return TP_GroupPairLink(group, &textGroup_t::sortedPairs);
}

int32_t TP_GroupGetChildren(int32_t group) {
    return TP_GroupLink(group, &textGroup_t::children);
}

int32_t TP_GroupGetSortedChildren(int32_t group) {
    return TP_GroupLink(group, &textGroup_t::sortedChildren);
}

int32_t TP_GroupFindChild(const tpModuleMemory_t &memory, int32_t handle, intptr_t name) {
    textParser_t *owner = nullptr;
    textGroup_t *group = TP_GroupOf(handle, &owner);
    if (!group) {
        return 0;
    }
    const char *wanted = memory.text(memory.context, name);
    return TP_HandleFor(owner, TextGroup_FindChildGroup(group, wanted), TPH_GROUP);
}

int32_t TP_GroupFindPair(const tpModuleMemory_t &memory, int32_t handle, intptr_t name) {
    textParser_t *owner = nullptr;
    textGroup_t *group = TP_GroupOf(handle, &owner);
    if (!group) {
        return 0;
    }
    const char *wanted = memory.text(memory.context, name);
    return TP_HandleFor(owner, TextGroup_LookupPair(group, wanted), TPH_PAIR);
}

int32_t TP_GroupCopyPairValue(const tpModuleMemory_t &memory, int32_t handle, intptr_t name,
                              intptr_t defaultText, intptr_t buffer) {
    textParser_t *owner = nullptr;
    const textGroup_t *group = TP_GroupOf(handle, &owner);
    const char *fallback = memory.text(memory.context, defaultText);
    const char *wanted = group ? memory.text(memory.context, name) : nullptr;
    const textPair_t *pair = TextGroup_LookupPair(group, wanted);
    TP_CopyOut(memory, buffer, pair ? TextPair_FirstValue(pair) : fallback);
    return 1;
}

int32_t TP_PairGetName(const tpModuleMemory_t &memory, int32_t handle, intptr_t buffer) {
    const tpHandleEntry_t *entry = TP_Entry(handle);
    const char *text = nullptr;
    if (entry && entry->kind == TPH_PAIR) {
        text = TP_PairNameOf(static_cast<const textPair_t *>(entry->object));
    } else if (entry && entry->kind == TPH_VALUE) {
        text = static_cast<const textValue_t *>(entry->object)->text;
    } else {
        entry = nullptr;
    }
    TP_CopyOut(memory, buffer, text);
    return entry ? 1 : 0;
}

int32_t TP_PairGetNext(int32_t handle) {
    const tpHandleEntry_t *entry = TP_Entry(handle);
    if (entry && entry->kind == TPH_PAIR) {
        return TP_HandleFor(entry->owner, static_cast<textPair_t *>(entry->object)->next, TPH_PAIR);
    }
    if (entry && entry->kind == TPH_VALUE) {
        return TP_HandleFor(entry->owner, static_cast<textValue_t *>(entry->object)->next, TPH_VALUE);
    }
    return 0;
}

int32_t TP_PairGetSortedNext(int32_t handle) {
    textParser_t *owner = nullptr;
    const textPair_t *pair = TP_PairOf(handle, &owner);
    return pair ? TP_HandleFor(owner, pair->sortedNext, TPH_PAIR) : 0;
}

int32_t TP_PairGetSortedPrev(int32_t handle) {
    textParser_t *owner = nullptr;
    const textPair_t *pair = TP_PairOf(handle, &owner);
    return pair ? TP_HandleFor(owner, pair->sortedPrev, TPH_PAIR) : 0;
}

int32_t TP_PairIsList(int32_t handle) {
    textParser_t *owner = nullptr;
    return TextPair_IsList(TP_PairOf(handle, &owner)) ? 1 : 0;
}

int32_t TP_PairCopyValue(const tpModuleMemory_t &memory, int32_t handle, intptr_t buffer) {
    textParser_t *owner = nullptr;
    const textPair_t *pair = TP_PairOf(handle, &owner);
    TP_CopyOut(memory, buffer, TextPair_FirstValue(pair));
    return pair ? 1 : 0;
}

int32_t TP_PairGetValueList(int32_t handle) {
    textParser_t *owner = nullptr;
    const textPair_t *pair = TP_PairOf(handle, &owner);
    return pair ? TP_HandleFor(owner, pair->values, TPH_VALUE) : 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Dispatching
// ---------------------------------------------------------------------------

int TP_TrapOperation(tpDispatcher_t dispatcher, intptr_t trap) {
    switch (dispatcher) {
    case TP_DISPATCH_GAME:
        return trap >= 600 && trap <= 622 ? int(trap - 600) : -1;
    case TP_DISPATCH_CGAME:
        return trap >= 204 && trap <= 226 ? int(trap - 204) : -1;
    case TP_DISPATCH_UI:
        // 138..141 belong to other user-interface services.
        if (trap >= 133 && trap <= 137) {
            return int(trap - 133);
        }
        return trap >= 142 && trap <= 159 ? int(trap - 142 + 5) : -1;
    }
    return -1;
}

bool TP_RunTrap(tpDispatcher_t dispatcher, const tpModuleMemory_t &memory, const intptr_t *args,
                intptr_t *result) {
    const int operation = TP_TrapOperation(dispatcher, args[0]);
    if (operation < 0) {
        return false;
    }
    // Each operation reads only the arguments it takes.
    const auto a = [args]() { return args[1]; };
    const auto handle = [args]() { return int32_t(args[1]); };  // handles travel in the low 32 bits
    const auto b = [args]() { return args[2]; };
    const auto c = [args]() { return args[3]; };
    const auto d = [args]() { return args[4]; };
    intptr_t r = 0;
    switch (operation) {
    case 0: r = TP_ParseText(memory, a(), b() != 0, c() != 0); break;
    case 1: r = TP_ParseFile(memory, a(), b() != 0, c() != 0); break;
    case 2: r = TP_Clean(handle()); break;
    case 3: r = TP_Delete(memory, a()); break;
    case 4: r = TP_GetRootGroup(handle()); break;
    case 5: r = TP_GroupGetName(memory, handle(), b()); break;
    case 6: r = TP_GroupGetNext(handle()); break;
    case 7: r = TP_GroupGetSortedNext(handle()); break;
    case 8: r = TP_GroupGetSortedPrev(handle()); break;
    case 9: r = TP_GroupGetPairs(handle()); break;
    case 10: r = TP_GroupGetSortedPairs(handle()); break;
    case 11: r = TP_GroupGetChildren(handle()); break;
    case 12: r = TP_GroupGetSortedChildren(handle()); break;
    case 13: r = TP_GroupFindChild(memory, handle(), b()); break;
    case 14: r = TP_GroupFindPair(memory, handle(), b()); break;
    case 15:
        // The user interface passes the buffer before the default text.
        r = dispatcher == TP_DISPATCH_UI ? TP_GroupCopyPairValue(memory, handle(), b(), d(), c())
                                         : TP_GroupCopyPairValue(memory, handle(), b(), c(), d());
        break;
    case 16: r = TP_PairGetName(memory, handle(), b()); break;
    case 17: r = TP_PairGetNext(handle()); break;
    case 18: r = TP_PairGetSortedNext(handle()); break;
    case 19: r = TP_PairGetSortedPrev(handle()); break;
    case 20: r = TP_PairIsList(handle()); break;
    case 21: r = TP_PairCopyValue(memory, handle(), b()); break;
    case 22: r = TP_PairGetValueList(handle()); break;
    }
    *result = r;
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Host-side accessors
// ---------------------------------------------------------------------------

const char *TP_GroupNameOf(const textGroup_t *group) {
    return group && group->name ? group->name : "";
}

const char *TP_GroupValueOf(const textGroup_t *group, const char *name, const char *defaultText) {
    return TextGroup_LookupValue(group, name, const_cast<char *>(defaultText));
}

const char *TP_PairNameOf(const textPair_t *pair) {
    return pair && pair->name ? pair->name : "";
}

const char *TP_PairValueOf(const textPair_t *pair) {
    return pair ? TextPair_FirstValue(pair) : "";
}
