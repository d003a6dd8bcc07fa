// The argument words of the module system calls: module addresses
// translated with the length the service touches (a bad one is a drop error of
// the module host), texts, and floats carried in the low 32 bits.
#pragma once

#include "core/print.h"
#include "core/vm.h"
#include "modules/module_abi.h"

#include <cstdint>

namespace svTrapArgs {

// A module record the host reads or writes in place: translated with its
// length and aligned as the host's type needs (else a drop error).
template <typename T>
inline T *Ptr(intptr_t address, int32_t count = 1) {
    T *pointer = static_cast<T *>(VM_PointerFromArg(address, int32_t(sizeof(T)) * count));
    if (reinterpret_cast<uintptr_t>(pointer) % alignof(T) != 0) {
        Com_RaiseError(ERR_DROP, "SV_DispatchGameTrap: misaligned address 0x%lx", static_cast<unsigned long>(address));
    }
    return pointer;
}

inline void *Bytes(intptr_t address, intptr_t length) {
    if (length < 0 || length > INT32_MAX) {
        Com_RaiseError(ERR_DROP, "VM_PointerFromArg: bad length %ld", static_cast<long>(length));
    }
    void *pointer = VM_PointerFromArg(address, int32_t(length));
    if (!pointer && length > 0) {
        Com_RaiseError(ERR_DROP, "SV_DispatchGameTrap: null address");
    }
    return pointer;
}

// A module address the service cannot do without.
template <typename T>
inline T *Req(intptr_t address, int32_t count = 1) {
    T *pointer = Ptr<T>(address, count);
    if (!pointer) {
        Com_RaiseError(ERR_DROP, "SV_DispatchGameTrap: null address");
    }
    return pointer;
}

// A module text; "" for address 0.
inline const char *Text(intptr_t address) {
    const char *text = VM_StringFromArg(address);
    return text ? text : "";
}

inline const char *CvarName(intptr_t address) {
    const char *name = Text(address);
    if (!name[0]) {
        Com_RaiseError(ERR_DROP, "SV_DispatchGameTrap: empty cvar name");
    }
    return name;
}

inline float Float(intptr_t arg) {
    return DZ_ArgToFloat(arg);
}

inline intptr_t FloatResult(float value) {
    return DZ_FloatToArg(value);
}

}  // namespace svTrapArgs
