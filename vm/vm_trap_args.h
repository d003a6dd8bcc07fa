// The argument words of the module system calls, shared by every dispatcher:
// module addresses translated with the length the service touches (a bad one
// is a drop error of the module host), texts, and floats carried in the low
// 32 bits. The errors these raise name the dispatcher that asked.
#pragma once

#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "vm/vm.h"
#include "core/zone.h"
#include "modules/module_abi.h"
#include "sys/sys.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The printing, cvar, memory and maths traps that every dispatcher answers
// alike; the arguments are the trap's own (args[1] on).
enum vmCommonTrap_t : int32_t {
    VM_TRAP_PRINT,         // text, printed as it stands
    VM_TRAP_ERROR,         // text: a drop error
    VM_TRAP_MILLISECONDS,  // Sys_ClockMilliseconds
    VM_TRAP_CVAR_REGISTER, // mirror or none, name, default, flags, range minimum, range maximum
    VM_TRAP_CVAR_UPDATE,   // mirror or none
    VM_TRAP_MEMSET,   // address, value, count: Com_FillBytes
    VM_TRAP_MEMCPY,   // destination, source, count: the ranges may overlap
    VM_TRAP_STRNCPY,  // destination, source text, count: returns the destination
    VM_TRAP_SIN,
    VM_TRAP_COS,
    VM_TRAP_ATAN2,    // y, x
    VM_TRAP_SQRT,
    VM_TRAP_FLOOR,
    VM_TRAP_CEIL,
    VM_TRAP_ACOS,     // Com_ArcCos
    VM_TRAP_ASIN,     // Com_ArcSin
};

namespace vmTrapArgs {

// A module record the host reads or writes in place: translated with its
// length and aligned as the host's type needs (else a drop error).
template <typename T>
inline T *Ptr(const char *dispatcher, intptr_t address, int32_t count = 1) {
    T *pointer = static_cast<T *>(VM_PointerFromArg(address, int32_t(sizeof(T)) * count));
    if (reinterpret_cast<uintptr_t>(pointer) % alignof(T) != 0) {
        Com_RaiseError(ERR_DROP, "%s: misaligned address 0x%lx", dispatcher, static_cast<unsigned long>(address));
    }
    return pointer;
}

inline void *Bytes(const char *dispatcher, intptr_t address, intptr_t length) {
    if (length < 0 || length > INT32_MAX) {
        Com_RaiseError(ERR_DROP, "VM_PointerFromArg: bad length %ld", static_cast<long>(length));
    }
    void *pointer = VM_PointerFromArg(address, int32_t(length));
    if (!pointer && length > 0) {
        Com_RaiseError(ERR_DROP, "%s: null address", dispatcher);
    }
    return pointer;
}

// A module address the service cannot do without.
template <typename T>
inline T *Req(const char *dispatcher, intptr_t address, int32_t count = 1) {
    T *pointer = Ptr<T>(dispatcher, address, count);
    if (!pointer) {
        Com_RaiseError(ERR_DROP, "%s: null address", dispatcher);
    }
    return pointer;
}

// A module text; "" for address 0.
inline const char *Text(intptr_t address) {
    const char *text = VM_StringFromArg(address);
    return text ? text : "";
}

inline const char *CvarName(const char *dispatcher, intptr_t address) {
    const char *name = Text(address);
    if (!name[0]) {
        Com_RaiseError(ERR_DROP, "%s: empty cvar name", dispatcher);
    }
    return name;
}

inline float Float(intptr_t arg) {
    return DZ_ArgToFloat(arg);
}

inline intptr_t FloatResult(float value) {
    return DZ_FloatToArg(value);
}

// Copies and fills of a count below 1 write nothing.
inline intptr_t CommonTrap(const char *dispatcher, vmCommonTrap_t trap, const intptr_t *a) {
    switch (trap) {
        case VM_TRAP_PRINT:
            Com_PrintMessage("%s", Text(a[1]));
            return 0;
        case VM_TRAP_ERROR:
            Com_RaiseError(ERR_DROP, "%s", Text(a[1]));
        case VM_TRAP_MILLISECONDS:
            return Sys_ClockMilliseconds(0);
        case VM_TRAP_CVAR_REGISTER:
            Cvar_RegisterModuleVar(Ptr<moduleCvar_t>(dispatcher, a[1]), CvarName(dispatcher, a[2]), Text(a[3]),
                                   int32_t(a[4]), Float(a[5]), Float(a[6]));
            return 0;
        case VM_TRAP_CVAR_UPDATE:
            if (moduleCvar_t *mirror = Ptr<moduleCvar_t>(dispatcher, a[1])) {
                Cvar_Update(mirror);
            }
            return 0;
        case VM_TRAP_MEMSET:
            if (a[3] > 0) {
                Com_FillBytes(Bytes(dispatcher, a[1], a[3]), int32_t(a[2]), size_t(a[3]));
            }
            return 0;
        case VM_TRAP_MEMCPY:
            if (a[3] > 0) {
                // Both ranges lie in module memory and may overlap.
                memmove(Bytes(dispatcher, a[1], a[3]), Bytes(dispatcher, a[2], a[3]), size_t(a[3]));
            }
            return 0;
        case VM_TRAP_STRNCPY:
            if (a[3] > 0) {
                char *dest = static_cast<char *>(Bytes(dispatcher, a[1], a[3]));
                const char *source = Text(a[2]);
                // Both ends lie in module memory and may overlap: move, then pad.
                const size_t n = size_t(a[3]);
                const size_t length = strnlen(source, n);
                memmove(dest, source, length);
                memset(dest + length, 0, n - length);
            }
            return a[1];
        case VM_TRAP_SIN:
            return FloatResult(sinf(Float(a[1])));
        case VM_TRAP_COS:
            return FloatResult(cosf(Float(a[1])));
        case VM_TRAP_ATAN2:
            return FloatResult(atan2f(Float(a[1]), Float(a[2])));
        case VM_TRAP_SQRT:
            return FloatResult(sqrtf(Float(a[1])));
        case VM_TRAP_FLOOR:
            return FloatResult(floorf(Float(a[1])));
        case VM_TRAP_CEIL:
            return FloatResult(ceilf(Float(a[1])));
        case VM_TRAP_ACOS:
            return FloatResult(Com_ArcCos(Float(a[1])));
        case VM_TRAP_ASIN:
            return FloatResult(Com_ArcSin(Float(a[1])));
    }
    return 0;
}

}  // namespace vmTrapArgs
