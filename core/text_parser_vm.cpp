// The module operations' view of the module being called now, through the
// module host's length-checked address translation.
#include "core/text_parser_traps.h"

#include "vm/vm.h"

static void *TP_VmBytes(void *, intptr_t address, size_t length) {
    // The operations touch at most a 1024-byte buffer or one address.
    return VM_PointerFromArg(address, int32_t(length));
}

static const char *TP_VmText(void *, intptr_t address) {
    return VM_StringFromArg(address);
}

tpModuleMemory_t TP_CurrentModuleMemory() {
    const vm_t *vm = VM_CurrentModule();
    // A bytecode module stores 32-bit addresses; a native one host pointers.
    const int addressSize = vm && vm->dllHandle ? int(sizeof(intptr_t)) : 4;
    return {TP_VmBytes, TP_VmText, addressSize, nullptr};
}
