// The module host: the four module records, loading (native library or
// bytecode image), calls into modules, address translation for trap
// handlers, local areas, symbol maps and the "vminfo"/"vmprofile" commands.
//
// Outside input: bytecode images and symbol maps (checked by the engine and
// below), and every module address a trap hands the host. Translation always
// takes the length the host will touch; a range that leaves the module's
// memory, a negative length or a text without its NUL inside the memory is a
// drop error. Local-area sizes are checked in 64 bits, negative ones refused.
//
// [SECTION] State
// [SECTION] Start-up and records
// [SECTION] Loading
// [SECTION] Calls
// [SECTION] Address translation
// [SECTION] Local area
// [SECTION] Symbol map and commands
#include "vm/vm.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/str.h"
#include "vm/vm_interp.h"
#include "vm/vm_x86.h"
#include "sys/sys.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <vector>

// [SECTION] State

namespace {

vm_t vmTable[MAX_VM];
vm_t *currentVM;  // the module being called now
vm_t *lastVM;     // the module called last (vmprofile reports it)
int32_t vmDebugLevel;
uint32_t vmLoadSerial;  // source of vm_t::loadSerial

// Native calls in progress, and libraries released meanwhile: a trap may
// release the module whose code is still on the stack, so the library is
// closed only when no native call is left.
int vmNativeCallDepth;
std::vector<void *> vmPendingUnloads;

int vmCallNesting;  // module calls in progress, nested through traps

void *VM_HunkAlloc(int32_t size) { return Hunk_Alloc(size, h_high); }

int64_t VM_PowerOfTwoAtLeast(int64_t size) {
    int64_t block = 1;
    while (block < size) {
        block <<= 1;
    }
    return block;
}

}  // namespace

// [SECTION] Start-up and records

static void VM_Profile_f();
static void VM_Info_f();

void VM_Startup() {
    Cvar_Get("vm_cgame", "2", CVAR_ARCHIVE);
    Cvar_Get("vm_game", "2", CVAR_ARCHIVE);
    Cvar_Get("vm_gametype", "2", CVAR_ARCHIVE);
    Cvar_Get("vm_ui", "2", CVAR_ARCHIVE);
    Cvar_Get("vm_cgame_hunk", "2", CVAR_ARCHIVE);
    Cvar_Get("vm_game_hunk", "2", CVAR_ARCHIVE);
    Cvar_Get("vm_gametype_hunk", "1", CVAR_ARCHIVE);
    Cvar_Get("vm_ui_hunk", "1", CVAR_ARCHIVE);
    Cmd_AddCommand("vmprofile", VM_Profile_f);
    Cmd_AddCommand("vminfo", VM_Info_f);
    memset(vmTable, 0, sizeof vmTable);
    currentVM = nullptr;
    lastVM = nullptr;
}

void VM_Release(vm_t *vm) {
    if (!vm) {
        return;
    }
    if (vm->dllHandle) {
        if (vmNativeCallDepth > 0) {
            vmPendingUnloads.push_back(vm->dllHandle);
        } else {
            Sys_UnloadDll(vm->dllHandle);
        }
    }
    VM_FreeX86(vm);
    FS_CloseModuleFiles(vm);  // the module's files go with it
    memset(vm, 0, sizeof *vm);
    // Only this module stops being current: released from another module's
    // trap, that caller's next system call still goes to its own handler.
    if (currentVM == vm) {
        currentVM = nullptr;
    }
    if (lastVM == vm) {
        lastVM = nullptr;
    }
}

void VM_ReleaseAll() {
    for (vm_t &vm : vmTable) {
        VM_Release(&vm);
    }
}

vm_t *VM_CurrentModule() { return currentVM; }
vm_t *VM_LastModule() { return lastVM; }

void VM_SetDebugLevel(int32_t level) { vmDebugLevel = level; }

// [SECTION] Loading

namespace {

// The native library's system-call entry: the number and 16 argument slots
// go to the current module's trap handler.
intptr_t VM_DllSyscall(intptr_t number, ...) {
    intptr_t args[VM_TRAP_SLOTS];
    args[0] = number;
    va_list ap;
    va_start(ap, number);
    for (int i = 1; i < VM_TRAP_SLOTS; ++i) {
        args[i] = va_arg(ap, intptr_t);
    }
    va_end(ap);
    if (!currentVM || !currentVM->trapHandler) {
        Com_RaiseError(ERR_DROP, "VM_DllSyscall: system call %ld outside any module call",
                       static_cast<long>(number));
    }
    return currentVM->trapHandler(args);
}

void VM_LoadSymbols(vm_t *vm);

// Reads "vm/<name>.dzvm" and checks its header; a null buffer when missing.
// A bad header releases the record and is fatal.
void VM_ReadImage(vm_t *vm, fsFileBuffer_t *file, vmHeader_t *header) {
    char fileName[MAX_QPATH];
    Com_sprintf(fileName, sizeof fileName, "vm/%s.dzvm", vm->name);
    Com_PrintMessage("Loading vm file %s.\n", fileName);
    const int32_t length = file->read(fileName);
    if (!*file) {
        return;
    }
    if (const char *bad = VM_ReadHeader(file->bytes(), length, header)) {
        Com_PrintMessage("%s: %s\n", fileName, bad);
        VM_Release(vm);
        Com_RaiseError(ERR_FATAL, "%s has bad header", fileName);
    }
}

// Empties a record whose load did not finish, on every way out, so that no
// half-built module stays under its name.
struct vmCreateGuard_t {
    vm_t *vm;
    ~vmCreateGuard_t() {
        if (vm) {
            VM_Release(vm);
        }
    }
    vm_t *loaded() {
        vm_t *done = vm;
        done->loadSerial = ++vmLoadSerial ? vmLoadSerial : ++vmLoadSerial;
        vm = nullptr;
        return done;
    }
};

}  // namespace

vmLoadMode_t VM_LoadModeFromCvar(int32_t value) {
    if (value == VM_LOAD_NATIVE) {
        return VM_LOAD_NATIVE;
    }
    return value < VM_LOAD_COMPILED ? VM_LOAD_INTERPRETED : VM_LOAD_COMPILED;
}

vm_t *VM_Create(const char *name, vmTrapHandler_t trapHandler, vmLoadMode_t loadMode,
                const char *sizeCvarName) {
    if (!name || !name[0] || !trapHandler) {
        Com_RaiseError(ERR_FATAL, "VM_Create: bad parms");
    }
    const int32_t hunkBefore = Hunk_FreeBytes();

    for (vm_t &vm : vmTable) {
        if (vm.name[0] && Util_CompareNoCase(vm.name, name) == 0) {
            return &vm;
        }
    }
    vm_t *vm = nullptr;
    for (vm_t &slot : vmTable) {
        if (!slot.name[0]) {
            vm = &slot;
            break;
        }
    }
    if (!vm) {
        Com_RaiseError(ERR_FATAL, "VM_Create: no free vm_t");
    }
    // A longer name would be cut in "vm/<name>.dzvm", loading another file.
    if (strlen(name) > static_cast<size_t>(VM_MAX_NAME_LENGTH)) {
        Com_PrintMessage("VM_Create: module name \"%s\" is longer than %d characters\n", name,
                         VM_MAX_NAME_LENGTH);
        return nullptr;
    }
    vmCreateGuard_t guard{vm};
    Util_strncpyz(vm->name, name, sizeof vm->name);
    vm->trapHandler = trapHandler;
    vm->loadMode = loadMode;

    // The local area, in megabytes of the size cvar; checked in 64 bits so a
    // huge value is refused instead of wrapping.
    int64_t localSize = 0;
    if (sizeCvarName) {
        Util_strncpyz(vm->sizeCvarName, sizeCvarName, sizeof vm->sizeCvarName);
        const consoleVar_t *size = Cvar_Get(sizeCvarName, "2", 0);
        if (size->value > 0) {
            localSize = static_cast<int64_t>(static_cast<double>(size->value) * 1048576.0);
        }
        if (localSize > VM_MAX_BLOCK_SIZE / 2) {
            VM_Release(vm);
            Com_RaiseError(ERR_DROP, "VM_Create: %s asks for a local area of %s MB", name,
                           size->text);
        }
    }
    vm->localAreaSize = static_cast<int32_t>(localSize);
    vm->localHead = 0;
    vm->localTail = vm->localAreaSize;

    if (loadMode == VM_LOAD_NATIVE) {
        Com_PrintMessage("Loading dll file %s.\n", vm->name);
        vm->dllHandle = Sys_LoadModuleDll(vm->name, &vm->entryPoint, VM_DllSyscall);
        if (vm->dllHandle) {
            const int64_t block = VM_PowerOfTwoAtLeast(localSize);
            vm->dataBase = static_cast<uint8_t *>(Hunk_Alloc(static_cast<int32_t>(block), h_high));
            vm->dataMask = static_cast<int32_t>(block - 1);
            vm->localAreaBase = reinterpret_cast<intptr_t>(vm->dataBase);
            return guard.loaded();
        }
        Com_PrintMessage("Failed to load dll, looking for dzvm.\n");
        loadMode = VM_LOAD_COMPILED;
        vm->loadMode = VM_LOAD_COMPILED;
    }

    fsFileBuffer_t file;
    vmHeader_t header;
    VM_ReadImage(vm, &file, &header);
    if (!file) {
        Com_PrintMessage("Failed.\n");
        VM_Release(vm);
        return nullptr;
    }
    try {
        VM_LayoutData(vm, &header, file.bytes(), vm->localAreaSize, VM_HunkAlloc);
        if (loadMode < VM_LOAD_COMPILED) {
            VM_PrepareInterpreter(vm, &header, file.bytes(), VM_HunkAlloc);
        } else {
            VM_CompileX86(vm, &header, file.bytes(), VM_HunkAlloc);
        }
    } catch (const vmFault_t &fault) {
        VM_Release(vm);
        Com_RaiseError(ERR_DROP, "VM_Create: %s", fault.text);
    }
    VM_LoadSymbols(vm);
    Com_PrintMessage("%s loaded in %d bytes on the hunk\n", vm->name,
                     hunkBefore - Hunk_FreeBytes());
    return guard.loaded();
}

vm_t *VM_Restart(vm_t *vm) {
    if (vm->dllHandle) {
        char name[sizeof vm->name];
        Util_strncpyz(name, vm->name, sizeof name);
        const vmTrapHandler_t handler = vm->trapHandler;
        const intptr_t base = vm->localAreaBase;
        const int32_t size = vm->localAreaSize;
        uint8_t *const block = vm->dataBase;
        const int32_t mask = vm->dataMask;
        VM_Release(vm);
        vm = VM_Create(name, handler, VM_LOAD_NATIVE, nullptr);
        if (vm && vm->dllHandle) {
            vm->dataBase = block;
            vm->dataMask = mask;
            vm->localAreaBase = base;
            vm->localAreaSize = size;
            vm->localTail = size;
            vm->localHead = 0;
        }
        return vm;
    }

    Com_PrintMessage("VM_Restart()\n");
    fsFileBuffer_t file;
    vmHeader_t header;
    VM_ReadImage(vm, &file, &header);
    if (!file) {
        Com_RaiseError(ERR_DROP, "VM_Restart failed.\n");
    }
    // The code stays; data and literals are laid out again in the same block.
    try {
        VM_LayoutData(vm, &header, file.bytes(), vm->localAreaSize, nullptr);
    } catch (const vmFault_t &fault) {
        char fileName[MAX_QPATH];
        Com_sprintf(fileName, sizeof fileName, "vm/%s.dzvm", vm->name);
        Com_PrintMessage("%s\n", fault.text);
        VM_Release(vm);
        Com_RaiseError(ERR_FATAL, "%s has bad header", fileName);
    }
    return vm;
}

// [SECTION] Calls

namespace {

// Makes the called module current for the call; the outer module comes back
// afterwards, on unwind too (a call made outside any module leaves the
// called one current), unless it was released meanwhile. Counts the nesting.
struct vmCurrentScope_t {
    vm_t *outer;
    uint32_t outerSerial;
    explicit vmCurrentScope_t(vm_t *vm) : outer(currentVM), outerSerial(currentVM ? currentVM->loadSerial : 0) {
        if (vmCallNesting >= VM_MAX_CALL_NESTING) {
            Com_RaiseError(ERR_DROP, "VM_Call: module calls nested deeper than %d (calling %s)",
                           VM_MAX_CALL_NESTING, vm->name);
        }
        ++vmCallNesting;
        currentVM = vm;
        lastVM = vm;
    }
    ~vmCurrentScope_t() {
        --vmCallNesting;
        if (outer) {
            currentVM = outer->loadSerial == outerSerial ? outer : nullptr;
        }
    }
    vmCurrentScope_t(const vmCurrentScope_t &) = delete;
    vmCurrentScope_t &operator=(const vmCurrentScope_t &) = delete;
};

// Counts a native call; the last one to end closes the libraries released
// while it ran.
struct vmNativeCallScope_t {
    vmNativeCallScope_t() { ++vmNativeCallDepth; }
    ~vmNativeCallScope_t() {
        if (--vmNativeCallDepth == 0) {
            std::vector<void *> closing;
            closing.swap(vmPendingUnloads);
            for (void *handle : closing) {
                Sys_UnloadDll(handle);
            }
        }
    }
    vmNativeCallScope_t(const vmNativeCallScope_t &) = delete;
    vmNativeCallScope_t &operator=(const vmNativeCallScope_t &) = delete;
};

}  // namespace

intptr_t VM_CallArgs(vm_t *vm, int32_t command, const intptr_t *args, int count) {
    if (!vm) {
        Com_RaiseError(ERR_FATAL, "VM_Call with NULL vm on call %d", command);
    }
    intptr_t slots[VM_MAX_CALL_ARGS] = {};
    for (int i = 0; i < count && i < VM_MAX_CALL_ARGS; ++i) {
        slots[i] = args[i];
    }
    vmCurrentScope_t scope(vm);
    if (vmDebugLevel) {
        Com_PrintMessage("VM_Call( %i )\n", command);
    }
    if (vm->dllHandle) {
        vmNativeCallScope_t native;
        return vm->entryPoint(command, slots[0], slots[1], slots[2], slots[3], slots[4], slots[5],
                              slots[6], slots[7], slots[8], slots[9], slots[10], slots[11],
                              slots[12], slots[13], slots[14], slots[15]);
    }
    // Bytecode sees 32-bit words.
    int32_t words[VM_TRAP_SLOTS];
    words[0] = command;
    for (int i = 0; i < VM_MAX_CALL_ARGS; ++i) {
        words[i + 1] = static_cast<int32_t>(slots[i]);
    }
    // The name is kept for the message: a trap may have emptied the record.
    char name[sizeof vm->name];
    memcpy(name, vm->name, sizeof name);
    try {
        return VM_RunModule(vm, words);
    } catch (const vmFault_t &fault) {
        Com_RaiseError(ERR_DROP, "%s: %s", name, fault.text);
    }
}

// [SECTION] Address translation

namespace {

// The host address of `length` bytes at a module address of `vm`.
void *VM_HostAddress(vm_t *vm, intptr_t address, int32_t length) {
    if (length < 0) {
        Com_RaiseError(ERR_DROP, "VM_PointerFromArg: negative length %d", length);
    }
    if (vm->dllHandle) {
        return reinterpret_cast<void *>(address);
    }
    if (!vm->dataBase) {
        return nullptr;
    }
    const uint32_t offset = static_cast<uint32_t>(address) & static_cast<uint32_t>(vm->dataMask);
    if (static_cast<int64_t>(offset) + length > static_cast<int64_t>(vm->dataMask) + 1) {
        Com_RaiseError(ERR_DROP, "VM_PointerFromArg: %d bytes at 0x%x leave the memory of %s",
                       length, offset, vm->name);
    }
    return vm->dataBase + offset;
}

}  // namespace

void *VM_PointerFromArgFor(vm_t *vm, intptr_t address, int32_t length) {
    if (!address || !vm || !currentVM) {
        return nullptr;
    }
    return VM_HostAddress(vm, address, length);
}

void *VM_PointerFromArg(intptr_t address, int32_t length) {
    return VM_PointerFromArgFor(currentVM, address, length);
}

const char *VM_StringFromArgFor(vm_t *vm, intptr_t address) {
    if (!address || !vm) {
        return nullptr;
    }
    if (vm->dllHandle) {
        return reinterpret_cast<const char *>(address);
    }
    const auto *text = static_cast<const char *>(VM_HostAddress(vm, address, 0));
    if (!text) {
        return nullptr;
    }
    const size_t room = static_cast<size_t>(vm->dataBase + vm->dataMask + 1 -
                                            reinterpret_cast<const uint8_t *>(text));
    if (!memchr(text, 0, room)) {
        Com_RaiseError(ERR_DROP, "VM_StringFromArg: text at 0x%x runs out of the memory of %s",
                       static_cast<uint32_t>(address) & static_cast<uint32_t>(vm->dataMask),
                       vm->name);
    }
    return text;
}

const char *VM_StringFromArg(intptr_t address) { return VM_StringFromArgFor(currentVM, address); }

// [SECTION] Local area
// A bump allocator from the front (head) and a stack of temporary blocks
// from the back (tail); all arithmetic in 64 bits so no size can wrap.

namespace {

int64_t VM_RoundUp4(int64_t size) { return (size + 3) & ~static_cast<int64_t>(3); }

intptr_t VM_LocalTake(vm_t *vm, int32_t size, bool aligned, const char *errorText) {
    const int64_t head = aligned ? VM_RoundUp4(vm->localHead) : vm->localHead;
    const int64_t end = head + size;
    if (size < 0 || end > vm->localTail) {
        Com_RaiseError(ERR_DROP, errorText, static_cast<int>(end), vm->localTail);
    }
    vm->localHead = static_cast<int32_t>(end);
    return vm->localAreaBase + static_cast<intptr_t>(head);
}

}  // namespace

intptr_t VM_LocalAlloc(vm_t *vm, int32_t size) {
    return VM_LocalTake(vm, size, true, "VM_LocalAlloc: buffer exceeded tail (%d > %d)");
}

intptr_t VM_LocalAllocUnaligned(vm_t *vm, int32_t size) {
    return VM_LocalTake(vm, size, false, "VM_LocalAllocUnaligned : buffer exceeded tail (%d > %d)");
}

intptr_t VM_LocalTempAlloc(vm_t *vm, int32_t size) {
    const int64_t tail = static_cast<int64_t>(vm->localTail) - VM_RoundUp4(size);
    if (size < 0 || tail < vm->localHead) {
        Com_RaiseError(ERR_DROP, "VM_LocalTempAlloc: buffer exceeded head (%d > %d)",
                       static_cast<int>(tail), vm->localHead);
    }
    vm->localTail = static_cast<int32_t>(tail);
    return vm->localAreaBase + static_cast<intptr_t>(tail);
}

void VM_LocalTempFree(vm_t *vm, int32_t size) {
    const int64_t tail = static_cast<int64_t>(vm->localTail) + VM_RoundUp4(size);
    if (size < 0 || tail > vm->localAreaSize) {
        Com_RaiseError(ERR_DROP, "VM_LocalTempFree: tail greater than size (%d > %d)",
                       static_cast<int>(tail), vm->localAreaSize);
    }
    vm->localTail = static_cast<int32_t>(tail);
}

intptr_t VM_LocalStringAlloc(vm_t *vm, const char *text) {
    if (!text) {
        Com_RaiseError(ERR_DROP, "VM_LocalStringAlloc: no text");
    }
    const size_t length = strlen(text);
    if (length >= static_cast<size_t>(INT32_MAX)) {
        Com_RaiseError(ERR_DROP, "VM_LocalAlloc: buffer exceeded tail (%d > %d)", INT32_MAX,
                       vm->localTail);
    }
    const int32_t size = static_cast<int32_t>(length) + 1;
    const intptr_t address = VM_LocalAlloc(vm, size);
    // memmove: a module may pass a text that lies in its own free local area.
    if (void *to = VM_HostAddress(vm, address, size)) {
        memmove(to, text, static_cast<size_t>(size));
    }
    return address;
}

intptr_t VM_LocalAreaTrap(vm_t *vm, int32_t operation, intptr_t argument) {
    const auto size = static_cast<int32_t>(argument);
    switch (operation) {
        case VM_TRAP_LOCAL_ALLOC:
            return VM_LocalAlloc(vm, size);
        case VM_TRAP_LOCAL_ALLOC_UNALIGNED:
            return VM_LocalAllocUnaligned(vm, size);
        case VM_TRAP_LOCAL_TEMP_ALLOC:
            return VM_LocalTempAlloc(vm, size);
        case VM_TRAP_LOCAL_TEMP_FREE:
            VM_LocalTempFree(vm, size);
            return 0;
        case VM_TRAP_LOCAL_STRING_ALLOC: {
            const char *text = VM_StringFromArgFor(vm, argument);
            if (!text) {
                Com_RaiseError(ERR_DROP, "VM_LocalStringAlloc: no text");
            }
            return VM_LocalStringAlloc(vm, text);
        }
        default:
            Com_RaiseError(ERR_DROP, "VM_LocalAreaTrap: bad operation %d", operation);
    }
}

// [SECTION] Symbol map and commands

namespace {

// Hexadecimal digits of a token; other characters are skipped.
int32_t VM_ParseHex(const char *token) {
    uint32_t value = 0;
    for (const char *p = token; *p; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') {
            digit = *p - '0';
        } else if (*p >= 'a' && *p <= 'f') {
            digit = *p - 'a' + 10;
        } else if (*p >= 'A' && *p <= 'F') {
            digit = *p - 'A' + 10;
        } else {
            continue;
        }
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
}

// "vm/<name up to its first '.'>.map": lines of segment, value, name. Only
// segment 0 counts; a value that is an instruction number becomes that
// instruction's code offset, and calls to it are counted for vmprofile.
void VM_LoadSymbols(vm_t *vm) {
    const consoleVar_t *developer = Cvar_Find("developer");
    if (!developer || !developer->integer) {
        return;
    }
    char base[MAX_QPATH];
    Util_strncpyz(base, vm->name, sizeof base);
    if (char *dot = strchr(base, '.')) {
        *dot = '\0';
    }
    char fileName[MAX_QPATH];
    Com_sprintf(fileName, sizeof fileName, "vm/%s.map", base);
    fsFileBuffer_t file;
    file.read(fileName);
    if (!file) {
        Com_PrintMessage("Couldn't load symbol file: %s\n", fileName);
        return;
    }
    if (vm->instructionCount > 0) {
        vm->profileTable = static_cast<vmSymbol_t **>(Hunk_Alloc(
            static_cast<int32_t>(sizeof(vmSymbol_t *)) * vm->instructionCount, h_high));
    }
    vmSymbol_t **tail = &vm->symbols;
    int32_t count = 0;
    const char *cursor = file.text();
    for (;;) {
        const char *token = Util_ParseNextToken(&cursor);
        if (!token[0]) {
            break;
        }
        const int32_t segment = VM_ParseHex(token);
        token = Util_ParseNextToken(&cursor);
        if (!token[0]) {
            Com_PrintMessage("WARNING: incomplete line at end of file\n");
            break;
        }
        int32_t value = VM_ParseHex(token);
        token = Util_ParseNextToken(&cursor);
        if (!token[0]) {
            Com_PrintMessage("WARNING: incomplete line at end of file\n");
            break;
        }
        if (segment != 0) {
            continue;
        }
        const size_t nameLength = strlen(token);
        auto *symbol = static_cast<vmSymbol_t *>(Hunk_Alloc(
            static_cast<int32_t>(offsetof(vmSymbol_t, name) + nameLength + 1), h_high));
        const bool isInstruction = value >= 0 && value < vm->instructionCount;
        if (isInstruction) {
            if (vm->profileTable && !vm->profileTable[value]) {
                vm->profileTable[value] = symbol;
            }
            value = vm->instructionPointers[value];
        }
        symbol->value = value;
        memcpy(symbol->name, token, nameLength + 1);
        *tail = symbol;
        tail = &symbol->next;
        ++count;
    }
    vm->symbolCount = count;
    Com_PrintMessage("%i symbols parsed from %s\n", count, fileName);
}

}  // namespace

static void VM_Profile_f() {
    vm_t *vm = lastVM;
    if (!vm || !vm->symbols) {
        return;
    }
    std::vector<vmSymbol_t *> sorted;
    double total = 0;
    for (vmSymbol_t *s = vm->symbols; s; s = s->next) {
        sorted.push_back(s);
        total += s->profileCount;
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const vmSymbol_t *a, const vmSymbol_t *b) {
        return a->profileCount < b->profileCount;
    });
    for (vmSymbol_t *s : sorted) {
        const int percent = total > 0 ? static_cast<int>(s->profileCount * 100.0 / total) : 0;
        Com_PrintMessage("%2i%% %9i %s\n", percent, s->profileCount, s->name);
        s->profileCount = 0;
    }
    Com_PrintMessage("    %9.0f total\n", total);
}

static void VM_Info_f() {
    Com_PrintMessage("Registered virtual machines:\n");
    for (const vm_t &vm : vmTable) {
        if (!vm.name[0]) {
            break;
        }
        Com_PrintMessage("%s : ", vm.name);
        if (vm.dllHandle) {
            Com_PrintMessage("native\n");
            continue;
        }
        Com_PrintMessage(vm.compiled ? "compiled on load\n" : "interpreted\n");
        Com_PrintMessage("    runs as       : %s\n", VM_FormName(&vm));
        Com_PrintMessage("    code length   : %7i\n", vm.codeLength);
        Com_PrintMessage("    table length  : %7i\n", vm.instructionPointersLength);
        Com_PrintMessage("    hunk length   : %7i\n", vm.localAreaSize);
        const int64_t block = static_cast<int64_t>(vm.dataMask) + 1;
        Com_PrintMessage("    data length   : %7i (%i unused)\n", static_cast<int>(block),
                         static_cast<int>(block - vm.dataSizeRequested));
    }
}
