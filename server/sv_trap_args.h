// The server-game dispatcher's view of the shared trap-argument helpers
// (core/vm_trap_args.h): their errors name "SV_DispatchGameTrap".
#pragma once

#include "vm/vm_trap_args.h"

namespace svTrapArgs {

// Forwards pointer, cvar-name and common-trap calls with one fixed name in front, so a call
// through this namespace cannot report under another dispatcher's name; addresses, counts and
// lengths pass through untouched.
inline constexpr const char *svDispatcherName = "SV_DispatchGameTrap";

// T appears only in the return type and cannot be deduced, so the caller has to spell it out, as
// in Ptr<int32_t>(args[1]).
template <typename T>
inline T *Ptr(intptr_t address, int32_t count = 1) {
    return vmTrapArgs::Ptr<T>(svDispatcherName, address, count);
}
inline void *Bytes(intptr_t address, intptr_t length) {
    return vmTrapArgs::Bytes(svDispatcherName, address, length);
}
template <typename T>
inline T *Req(intptr_t address, int32_t count = 1) {
    return vmTrapArgs::Req<T>(svDispatcherName, address, count);
}
inline const char *CvarName(intptr_t address) {
    return vmTrapArgs::CvarName(svDispatcherName, address);
}
inline intptr_t CommonTrap(vmCommonTrap_t trap, const intptr_t *args) {
    return vmTrapArgs::CommonTrap(svDispatcherName, trap, args);
}
using vmTrapArgs::Float;
using vmTrapArgs::FloatResult;
using vmTrapArgs::Text;

}  // namespace svTrapArgs
