// Writes bytecode module images from a small text form, for tests.
//
//   ; comment (also after an instruction)
//   .code / .data / .lit / .bss     switch section (.code is the default)
//   name:                           label: an instruction number in .code,
//                                   a data address elsewhere
//   CONST 5 | CONST -1.5f | CONST @name | CONST $name+4
//                                   an opcode and its operand: integer
//                                   (decimal or 0x hex), float ("f" suffix),
//                                   @label (instruction number), $label[+n]
//                                   (data address)
//   .raw 200                        one byte taken as an instruction (unknown opcodes)
//   .word v ...  .byte v ...        data words (little-endian) and bytes
//   .string "text"                  bytes and a NUL (\n, \", \\ escapes)
//   .space n                        n zero bytes (the only directive in .bss)
//
// The image is the 32-byte header, the code, then data and literals.
#pragma once

#include <cstdint>
#include <string>

// The whole image; throws std::runtime_error naming the line on a mistake.
std::string VM_Assemble(const std::string &text);

// Header fields by index: 0 magic, 1 instruction count, 2 code offset,
// 3 code length, 4 data offset, 5 data length, 6 literal length, 7 bss length.
void VM_PatchHeader(std::string &image, int field, int32_t value);
int32_t VM_HeaderField(const std::string &image, int field);
