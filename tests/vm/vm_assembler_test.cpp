// The test assembler's own rules: operand forms, labels, sections and the
// mistakes it names, so a module written for it means what it says.
#include "tests/support/vm_assembler.h"

#include "vm/vm_interp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// The 4-byte operand of the image's first instruction.
int32_t FirstOperand(const std::string &image) {
    // The operand follows the one-byte opcode and so is not aligned; memcpy reads it without
    // needing alignment.
    int32_t v;
    memcpy(&v, image.data() + VM_HEADER_BYTES + 1, 4);
    return v;
}

// Gives the message of a failed assembly. The fallback text matches none of the expected errors,
// so input that is wrongly accepted fails its case.
std::string ErrorOf(const std::string &text) {
    try {
        VM_Assemble(text);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "<no error>";
}

TEST(VmAssembler, OperandForms) {
    // Values above INT32_MAX keep their 32 bits, so 4294967295 becomes -1. A float needs its f
    // suffix and is stored as its bit pattern, not converted to an integer.
    struct {
        const char *operand;
        int32_t value;
    } const cases[] = {
        {"5", 5},
        {"-1", -1},
        {"0x7f", 0x7f},
        {"0xff", 0xff},
        {"0xef", 0xef},  // hex digits 'e' and 'f' make no float
        {"0xdeadbeef", static_cast<int32_t>(0xdeadbeefu)},
        {"0XCAFEF00F", static_cast<int32_t>(0xcafef00fu)},
        {"4294967295", -1},
        {"-2147483648", INT32_MIN},
        {"1.5f", std::bit_cast<int32_t>(1.5f)},
        {"-2e3f", std::bit_cast<int32_t>(-2000.0f)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FirstOperand(VM_Assemble(std::string("CONST ") + c.operand + "\n")), c.value) << c.operand;
    }
}

TEST(VmAssembler, LabelsAndSections) {
    const std::string image = VM_Assemble(R"(
        start: CONST @later      ; instruction 1
        later: CONST $second+2   ; data address 4 + 2
        CONST $text              ; literals follow the data
        CONST $zeros             ; bss follows the literals
        .data
        first: .word 1
        second: .byte 2 3
        .lit
        text: .string "a;b\n"
        .bss
        zeros: .space 8
    )");
    EXPECT_EQ(VM_HeaderField(image, 1), 4);
    // One 4-byte word and two single bytes, with no padding after them.
    EXPECT_EQ(VM_HeaderField(image, 5), 6) << "data bytes";
    EXPECT_EQ(VM_HeaderField(image, 6), 5) << "literal bytes: a ; b newline NUL";
    EXPECT_EQ(VM_HeaderField(image, 7), 8);
    const char *code = image.data() + VM_HEADER_BYTES;
    int32_t operands[4];
    // Each CONST takes five bytes, one for the opcode and four for the operand, hence the stride
    // of 5 and the offset of 1.
    for (int i = 0; i < 4; ++i) memcpy(&operands[i], code + 5 * i + 1, 4);
    // A code label is an instruction number, not a byte offset: "later" is instruction 1, though
    // it lies at byte 5.
    EXPECT_EQ(operands[0], 1);
    EXPECT_EQ(operands[1], 6);
    EXPECT_EQ(operands[2], 6);
    // 6 data bytes plus 5 literal bytes put the first bss byte at address 11.
    EXPECT_EQ(operands[3], 11);
    // The bss has a length in the header but no bytes in the file, so the literals come last.
    EXPECT_EQ(image.substr(image.size() - 5), std::string("a;b\n\0", 5));
}

TEST(VmAssembler, MistakesNameTheirLine) {
    struct {
        const char *text;
        const char *error;
    } const cases[] = {
        {"FROB 1\n", "line 1: unknown opcode FROB"},
        {"\nCONST\n", "line 2: CONST needs one operand"},
        {"ADD 1\n", "line 1: ADD takes no operand"},
        {"ARG 256\n", "line 1: ARG operand is one byte"},
        {"CONST @nowhere\n", "line 1: unknown code label @nowhere"},
        {"CONST 12x\n", "line 1: bad number 12x"},
        {"CONST x.ef\n", "line 1: bad number x.ef"},
        {"a: CONST 1\na: CONST 2\n", "line 2: label twice: a"},
        {".bss\n.word 1\n", "line 2: only .space in .bss"},
        {".data\n.space -4\n", "line 2: bad .space size -4"},
        {".data\n.string \"open\n", "line 2: unterminated string"},
    };
    // The message is searched for, not compared whole, so text around it does not matter. The line
    // number counts from 1 and includes empty lines, as the "\nCONST\n" case shows.
    for (const auto &c : cases) {
        EXPECT_NE(ErrorOf(c.text).find(c.error), std::string::npos) << c.text << " gave " << ErrorOf(c.text);
    }
}

}  // namespace
