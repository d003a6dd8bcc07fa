// The bytecode engine: image header checks, data layout, the plain
// interpreter and the pre-decoded ("compiled") form.
#pragma once

#include "vm/vm.h"

// [SECTION] Opcodes
// Code is a stream of instructions: a 1-byte opcode, then a 4-byte
// little-endian operand (ENTER, LEAVE, CONST, LOCAL, the branches,
// BLOCK_COPY), a 1-byte operand (ARG) or none.
enum vmOpcode_t : uint8_t {
    OP_UNDEF, OP_IGNORE, OP_BREAK, OP_ENTER, OP_LEAVE, OP_CALL, OP_PUSH, OP_POP,
    OP_CONST, OP_LOCAL, OP_JUMP,
    OP_EQ, OP_NE, OP_LTI, OP_LEI, OP_GTI, OP_GEI, OP_LTU, OP_LEU, OP_GTU, OP_GEU,
    OP_EQF, OP_NEF, OP_LTF, OP_LEF, OP_GTF, OP_GEF,
    OP_LOAD1, OP_LOAD2, OP_LOAD4, OP_STORE1, OP_STORE2, OP_STORE4, OP_ARG, OP_BLOCK_COPY,
    OP_SEX8, OP_SEX16, OP_NEGI, OP_ADD, OP_SUB, OP_DIVI, OP_DIVU, OP_MODI, OP_MODU,
    OP_MULI, OP_MULU, OP_BAND, OP_BOR, OP_BXOR, OP_BCOM, OP_LSH, OP_RSHI, OP_RSHU,
    OP_NEGF, OP_ADDF, OP_SUBF, OP_DIVF, OP_MULF, OP_CVIF, OP_CVFI,
    OP_COUNT
};

// Bytes after the opcode byte: 4, 1 or 0 (0 also for unknown opcodes).
int VM_OperandBytes(int opcode);
// The opcode's name ("CONST"), or nullptr for an unknown opcode.
const char *VM_OpcodeName(int opcode);

// [SECTION] Faults
// A module fault (bad image, bad target, stack, division, opcode). The module
// host turns it into a drop error; trap handlers' own errors pass untouched.
struct vmFault_t {
    char text[192];
};

// [SECTION] Image
constexpr int32_t VM_IMAGE_MAGIC = 0x12721444;
constexpr int VM_HEADER_BYTES = 32;
constexpr int64_t VM_MAX_CODE_LENGTH = 16 << 20;  // bytes of code
constexpr int64_t VM_MAX_DATA_LENGTH = 64 << 20;  // data + literals + bss
constexpr int64_t VM_MAX_BLOCK_SIZE = 1 << 30;     // the data block with the local area
constexpr int32_t VM_STACK_SIZE = 0x20000;         // program stack below the block's top
// What the data block holds beyond the image and the local area: the program
// stack and the 3 bytes the local area's base may be raised by to align it.
constexpr int32_t VM_STACK_RESERVE = VM_STACK_SIZE + 3;
constexpr int VM_OPERAND_STACK = 1024;             // 32-bit values
constexpr int32_t VM_CALL_FRAME = 19 * 4;          // -1, 0, command, 16 arguments

struct vmHeader_t {
    int32_t magic;
    int32_t instructionCount;
    int32_t codeOffset;
    int32_t codeLength;
    int32_t dataOffset;
    int32_t dataLength;
    int32_t literalLength;
    int32_t bssLength;
};

// Reads the header of an image of `fileLength` bytes; nullptr when it is sound,
// else what is wrong. Checks in 64 bits: code and data inside the file,
// non-negative counts, at least one instruction and one code byte, caps.
const char *VM_ReadHeader(const uint8_t *file, int64_t fileLength, vmHeader_t *header);

// Zero-filled memory that lives as long as the module.
typedef void *(*vmAllocator_t)(int32_t size);

// Lays out the data block: data, literals, zeroed bss, the local area after
// the bss and the program stack at the top. With an allocator a new block is
// made; without one the existing block is reused (it must be the same size,
// else a fault). Sets data base/mask, data size requested, local area base,
// stack floor and program stack. Faults when the block would pass the cap.
void VM_LayoutData(vm_t *vm, const vmHeader_t *header, const uint8_t *file,
                   int32_t localAreaSize, vmAllocator_t alloc);

// Copies the code and builds the instruction table. Faults when an
// instruction runs past the code or the count differs from the header's.
void VM_PrepareInterpreter(vm_t *vm, const vmHeader_t *header, const uint8_t *file,
                           vmAllocator_t alloc);
// VM_PrepareInterpreter, then translates the code once into the pre-decoded
// form VM_RunCompiled runs.
void VM_Compile(vm_t *vm, const vmHeader_t *header, const uint8_t *file, vmAllocator_t alloc);

// Runs the module's instruction 0 with args[0] the command and args[1..16]
// the arguments; returns the module's result. Faults raise vmFault_t.
intptr_t VM_RunInterpreted(vm_t *vm, const int32_t *args);
intptr_t VM_RunCompiled(vm_t *vm, const int32_t *args);
