// The text parser as the game modules see it: flat operations behind the
// server-game, client-game and user-interface traps.
//
// Modules never hold host addresses. A parser, group, pair or value reaches a
// module as a 32-bit handle from a host-side table, checked on every use: an
// unknown, stale or wrong-kind handle acts as null (0, false or the empty
// text, never an error). Handles into a parser die when it is cleaned or
// deleted. Every other pointer argument is a module address, translated with
// the length it touches through a tpModuleMemory_t; a bad one is the drop
// error the module host raises.
#pragma once

#include "core/text_parser.h"

// How the traps reach one module's memory.
struct tpModuleMemory_t {
    // Host address of `length` bytes at module address `address`; null for
    // address 0; a range outside the module's memory raises a drop error.
    void *(*bytes)(void *context, intptr_t address, size_t length);
    // Host address of the NUL-terminated text at `address`, its terminator
    // inside the module's memory; null for 0; drop error otherwise.
    const char *(*text)(void *context, intptr_t address);
    // Bytes of a module address stored in module memory (4 for bytecode).
    int addressSize;
    void *context;
};

// Module addresses that are host addresses (native modules, tests).
const tpModuleMemory_t &TP_HostMemory();
// The memory of the module being called now, through the module host's
// length-checked translation (VM_PointerFromArg, VM_StringFromArg); what
// the dispatchers pass to TP_RunTrap.
tpModuleMemory_t TP_CurrentModuleMemory();

// Module buffers of the copy operations hold this many bytes; a copy writes at
// most this many, terminator included.
constexpr int TP_MODULE_TEXT_BUFFER = 1024;

// ---------------------------------------------------------------------------
// The 23 operations, in trap order. Handles are int32; 0 is null.
// ---------------------------------------------------------------------------

// Parses the text whose module address is held by the module variable at
// `textVariable` into a new parser, advancing the variable past what was read.
// The parser's handle, or 0 when the parse failed (no parser is left behind).
int32_t TP_ParseText(const tpModuleMemory_t &memory, intptr_t textVariable, bool cleanFirst,
                     bool flag);
// Reads and parses the file named by the module text at `name`; handle or 0.
int32_t TP_ParseFile(const tpModuleMemory_t &memory, intptr_t name, bool cleanFirst, bool flag);
// Empties the parser (its group, pair and value handles die); 0.
int32_t TP_Clean(int32_t parser);
// Destroys the parser held by the module int32 at `parserVariable` and sets
// the variable to 0; a variable holding no parser is left alone. 0.
int32_t TP_Delete(const tpModuleMemory_t &memory, intptr_t parserVariable);
// The parser's root group (the parser's own handle), or 0.
int32_t TP_GetRootGroup(int32_t parser);
// Copies the group's name into the 1024-byte buffer; 1, or 0 and "" for null.
int32_t TP_GroupGetName(const tpModuleMemory_t &memory, int32_t group, intptr_t buffer);
int32_t TP_GroupGetNext(int32_t group);
int32_t TP_GroupGetSortedNext(int32_t group);
int32_t TP_GroupGetSortedPrev(int32_t group);
int32_t TP_GroupGetPairs(int32_t group);
int32_t TP_GroupGetSortedPairs(int32_t group);
int32_t TP_GroupGetChildren(int32_t group);
int32_t TP_GroupGetSortedChildren(int32_t group);
// First subgroup named `name` (case-insensitive), or 0.
int32_t TP_GroupFindChild(const tpModuleMemory_t &memory, int32_t group, intptr_t name);
// The pair TextGroup_LookupPair finds ("||" alternatives), or 0.
int32_t TP_GroupFindPair(const tpModuleMemory_t &memory, int32_t group, intptr_t name);
// 1; the buffer gets the first value of the pair found ("" when it has none),
// or the default text when the group is null or no pair is found.
int32_t TP_GroupCopyPairValue(const tpModuleMemory_t &memory, int32_t group, intptr_t name,
                              intptr_t defaultText, intptr_t buffer);
// Copies a pair's name or a value's text; 1, or 0 and "" for null.
int32_t TP_PairGetName(const tpModuleMemory_t &memory, int32_t pairOrValue, intptr_t buffer);
// The next pair, or the next value for a value handle; 0 at the end.
int32_t TP_PairGetNext(int32_t pairOrValue);
int32_t TP_PairGetSortedNext(int32_t pair);
int32_t TP_PairGetSortedPrev(int32_t pair);
// 1 when the pair holds two or more values.
int32_t TP_PairIsList(int32_t pair);
// 1 with the first value ("" when none) in the buffer; 0 and "" for null.
int32_t TP_PairCopyValue(const tpModuleMemory_t &memory, int32_t pair, intptr_t buffer);
// The first value's handle, or 0.
int32_t TP_PairGetValueList(int32_t pair);

// ---------------------------------------------------------------------------
// Dispatching
// ---------------------------------------------------------------------------

enum tpDispatcher_t : int32_t {
    TP_DISPATCH_GAME,   // traps 600..622
    TP_DISPATCH_CGAME,  // traps 204..226
    TP_DISPATCH_UI,     // traps 133..137 and 142..159
};

// Number of parser operations, and the operation (0..22, in the order above)
// that a dispatcher's trap number names, or -1 for any other trap.
constexpr int TP_TRAP_OPERATIONS = 23;
int TP_TrapOperation(tpDispatcher_t dispatcher, intptr_t trap);

// Serves a parser trap: args[0] is the trap number, args[1..] its arguments,
// of which each operation reads only those it takes (the UI's copy-pair-value
// trap passes its buffer before its default text).
// True with *result set when the trap is a parser trap, else false.
bool TP_RunTrap(tpDispatcher_t dispatcher, const tpModuleMemory_t &memory, const intptr_t *args,
                intptr_t *result);

// Destroys every parser the modules still hold (host shutdown).
void TP_ReleaseAll();
// Live module handles of all kinds, and live module parsers.
int TP_HandleCount();
int TP_ParserCount();

// ---------------------------------------------------------------------------
// Host-side accessors: pointers into the tree, no copies, no handles
// ---------------------------------------------------------------------------

// The group's name; "" for a null group.
const char *TP_GroupNameOf(const textGroup_t *group);
// First value of the pair found; defaultText for a null group or no pair,
// null when the pair has no value.
const char *TP_GroupValueOf(const textGroup_t *group, const char *name, const char *defaultText);
// The pair's name; "" for a null pair.
const char *TP_PairNameOf(const textPair_t *pair);
// The pair's first value; "" for a null pair, null when it has no value.
const char *TP_PairValueOf(const textPair_t *pair);
