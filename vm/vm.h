// The module host: loading game modules (native or bytecode), calling their
// exports, translating their addresses and their local allocation areas.
#pragma once

#include "core/shared.h"
#include "modules/module_abi.h"

#include <type_traits>

constexpr int MAX_VM = 4;
constexpr int VM_MAX_CALL_ARGS = DZ_MODULE_ARGS;  // arguments of one VM_Call
// Module calls nested through traps (a trap that calls a module, whose trap
// calls a module, ...): one more is a drop error, long before the host's
// own stack could run out.
constexpr int VM_MAX_CALL_NESTING = 32;
// The longest module name: "vm/<name>.dzvm" must fit a game path.
constexpr int VM_MAX_NAME_LENGTH = MAX_QPATH - 1 - 8;

// How a caller asks for a module (the value of its load-mode cvar).
enum vmLoadMode_t : int32_t {
    VM_LOAD_NATIVE = 0,       // the native library first, the bytecode when it is missing
    VM_LOAD_INTERPRETED = 1,  // bytecode, run by the plain interpreter
    VM_LOAD_COMPILED = 2,     // bytecode, translated once on load
};
// A trap handler's array: [0] the trap number, [1..16] the arguments.
constexpr int VM_TRAP_SLOTS = 1 + DZ_MODULE_ARGS;

// Serves a module's system calls. Bytecode words arrive sign-extended, floats
// as their 32-bit patterns; bytecode modules keep the low 32 bits of the result.
typedef intptr_t (*vmTrapHandler_t)(intptr_t *args);

// One symbol of a module's map file: code offset and profile count.
struct vmSymbol_t {
    vmSymbol_t *next;
    int32_t value;         // code offset of the symbol
    int32_t profileCount;  // calls counted while profiling
    char name[1];          // allocated to the name's length
};

struct vmCompiledCode_t;  // the engine's pre-decoded form
struct vmMachineCode_t;   // the engine's x86-64 code

struct vm_t {
    int32_t programStack;  // module address; starts at the top of the data block
    vmTrapHandler_t trapHandler;
    char name[64];
    void *dllHandle;  // nullptr for a bytecode module
    dzModuleMain_t entryPoint;

    int32_t running;
    int32_t compiled;  // 1 compiled, 0 interpreted
    uint8_t *codeBase;
    int32_t codeLength;
    int32_t *instructionPointers;      // instruction number -> code offset
    int32_t instructionPointersLength; // bytes: 4 x instruction count

    uint8_t *dataBase;  // host address of the data block
    int32_t dataMask;   // block size - 1 (a power of two)

    intptr_t localAreaBase;  // module address (a host address for a native module)
    int32_t localAreaSize;
    int32_t localHead;  // bytes handed out from the front
    int32_t localTail;  // offset of the lowest temporary allocation
    char sizeCvarName[64];
    int32_t dataSizeRequested;  // data + literals + bss + VM_STACK_RESERVE + local area
    int32_t stackFloor;         // lowest program stack the module may reach

    int32_t symbolCount;
    vmSymbol_t *symbols;

    int32_t callDepth;
    int32_t breakFunction;
    int32_t breakCount;

    // Kept by the host.
    vmLoadMode_t loadMode;  // the mode the record was loaded in (compiled after a native fallback)
    uint32_t loadSerial;  // new for every load; 0 in an empty record
    vmSymbol_t **profileTable;  // per instruction: the symbol starting there (developer only)

    // Kept by the engine.
    int32_t instructionCount;
    vmCompiledCode_t *compiledCode;  // the pre-decoded form in load mode 2
    int64_t instructionBudget;       // control transfers one call may make; 0 unlimited
    vmMachineCode_t *machineCode;    // the x86-64 code in load mode 2, when it could be made
};

// Registers the load-mode and size cvars and "vminfo"/"vmprofile"; empties the records.
void VM_Startup();

// The module of that name (existing or newly loaded), or nullptr when no
// form of it could be read or the name is longer than VM_MAX_NAME_LENGTH.
// A null or empty name, a null handler, no free record and a bad header are
// fatal. A load that fails half-way (a drop error) leaves the record empty.
vm_t *VM_Create(const char *name, vmTrapHandler_t trapHandler, vmLoadMode_t loadMode,
                const char *sizeCvarName);
// A load-mode cvar's value as a load mode: 0 native, below 2 interpreted, else compiled.
vmLoadMode_t VM_LoadModeFromCvar(int32_t value);
// Reloads the module in place, keeping its local area; returns the record.
vm_t *VM_Restart(vm_t *vm);
// Unloads the module and empties its record. It stops being the current or
// last module; a module released from another module's trap leaves that
// caller current.
void VM_Release(vm_t *vm);
// Releases all four records (the hunk is being cleared).
void VM_ReleaseAll();

// Runs export `command` with up to 16 arguments; returns the module's result.
// A null module is fatal; a module fault and a call nested deeper than
// VM_MAX_CALL_NESTING are drop errors.
intptr_t VM_CallArgs(vm_t *vm, int32_t command, const intptr_t *args, int count);

// VM_Call(vm, command, a0, ..., a15): integer (or enum) arguments only; a
// float goes as its bit pattern (DZ_FloatToArg).
template <typename... Args>
intptr_t VM_Call(vm_t *vm, int32_t command, Args... args) {
    static_assert(sizeof...(Args) <= VM_MAX_CALL_ARGS, "VM_Call takes at most 16 arguments");
    static_assert(((std::is_integral_v<Args> || std::is_enum_v<Args>) && ...),
                  "VM_Call arguments are integers; pass floats as DZ_FloatToArg");
    const intptr_t list[] = {static_cast<intptr_t>(args)..., 0};
    return VM_CallArgs(vm, command, list, static_cast<int>(sizeof...(Args)));
}

// The module being called now (nullptr outside any call) and the one called last.
vm_t *VM_CurrentModule();
vm_t *VM_LastModule();

// Host pointer for `length` bytes at a module address of the current module:
// nullptr for address 0 or without a current module; a drop error when the
// bytes leave the module's memory or the length is negative.
void *VM_PointerFromArg(intptr_t address, int32_t length);
// The same for an explicit module (nullptr also when no call is in progress).
void *VM_PointerFromArgFor(vm_t *vm, intptr_t address, int32_t length);
// A NUL-terminated text at a module address of the current module: nullptr
// for 0; a drop error when the text runs out of the module's memory.
const char *VM_StringFromArg(intptr_t address);
// The same for an explicit module, also outside its calls (a text an export
// returned, read after the call).
const char *VM_StringFromArgFor(vm_t *vm, intptr_t address);

// Local area of a module; results are module addresses (drop errors on exhaustion).
intptr_t VM_LocalAlloc(vm_t *vm, int32_t size);
intptr_t VM_LocalAllocUnaligned(vm_t *vm, int32_t size);
intptr_t VM_LocalTempAlloc(vm_t *vm, int32_t size);
void VM_LocalTempFree(vm_t *vm, int32_t size);
intptr_t VM_LocalStringAlloc(vm_t *vm, const char *text);

// The five local-area traps of each dispatcher (server game 625-629, client
// game 230-234, user interface 167-171), by offset from the first of them.
enum vmLocalTrap_t : int32_t {
    VM_TRAP_LOCAL_ALLOC = 0,
    VM_TRAP_LOCAL_ALLOC_UNALIGNED = 1,
    VM_TRAP_LOCAL_TEMP_ALLOC = 2,
    VM_TRAP_LOCAL_TEMP_FREE = 3,   // returns 0
    VM_TRAP_LOCAL_STRING_ALLOC = 4,  // the argument is a module address of the text
};
// Serves local-area trap `operation` for `vm` with the trap's argument.
intptr_t VM_LocalAreaTrap(vm_t *vm, int32_t operation, intptr_t argument);

// Non-zero: every VM_Call prints "VM_Call( %i )\n".
void VM_SetDebugLevel(int32_t level);
