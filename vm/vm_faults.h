// Texts of the faults a running module can raise. The interpreter, the
// pre-decoded form and the machine code all raise them from this one list,
// so a fault reads the same whichever form runs.
#pragma once

inline constexpr char VM_FAULT_DATA_ACCESS[] =
    "data access of %u bytes at 0x%x leaves the data block";  // bytes, masked offset
inline constexpr char VM_FAULT_DIVIDE_BY_ZERO[] = "integer division by zero";
inline constexpr char VM_FAULT_DIVIDE_OVERFLOW[] = "integer division overflow (%d / -1)";
inline constexpr char VM_FAULT_NO_CODE[] = "no code loaded";
inline constexpr char VM_FAULT_STACK_OVERFLOW[] = "program stack overflow";
inline constexpr char VM_FAULT_STACK_ABOVE[] = "program stack above the data block";
inline constexpr char VM_FAULT_STACK_ON_RETURN[] = "program stack out of range on return";
inline constexpr char VM_FAULT_RELEASED[] = "module released during a system call";
inline constexpr char VM_FAULT_BAD_TARGET[] =
    "%s target %d outside the instruction table";  // "jump", "branch", "call" or "return"
inline constexpr char VM_FAULT_BUDGET[] = "instruction budget used up";
inline constexpr char VM_FAULT_OPERAND_STACK[] = "operand stack %s";  // "overflow", "underflow"
inline constexpr char VM_FAULT_BLOCK_COPY[] = "block copy of %d bytes";
inline constexpr char VM_FAULT_UNDEFINED[] = "undefined instruction %d";
inline constexpr char VM_FAULT_END_OF_CODE[] = "ran past the end of the code";
inline constexpr char VM_FAULT_UNKNOWN_OPCODE[] = "unknown opcode %d at instruction %d";
