// Two passes: the first sizes every line and places the labels, the second
// writes the bytes.
#include "tests/support/vm_assembler.h"

#include "vm/vm_interp.h"

#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// These values index sectionSize and base in VM_Assemble, so their order must stay the order in
// which base lists its start addresses.
enum section_t { SEC_CODE, SEC_DATA, SEC_LIT, SEC_BSS };

// One source line kept for the second pass, its labels already taken off. Lines left without words
// are not stored, so words[0] can be read without a check.
struct line_t {
    int number;
    section_t section;
    std::vector<std::string> words;  // mnemonic or directive first
};

[[noreturn]] void Fail(int line, const std::string &what) {
    throw std::runtime_error("vm assembler line " + std::to_string(line) + ": " + what);
}

// A quoted text becomes one word that keeps its opening quote mark and loses the closing one, so
// .string "a b" gives the words .string and "a b with the mark still in front. That mark is how
// DataSize tells a text from a bare word.
std::vector<std::string> SplitWords(const std::string &text, int line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        if (isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        if (text[i] == ';') {
            break;
        }
        if (text[i] == '"') {
            std::string word = "\"";
            ++i;
            while (i < text.size() && text[i] != '"') {
                // The character after a backslash is taken here, so an escaped quote mark does not
                // end the text. Only n is translated; any other character stands for itself.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                    word += text[i] == 'n' ? '\n' : text[i];
                } else {
                    word += text[i];
                }
                ++i;
            }
            if (i >= text.size()) {
                Fail(line, "unterminated string");
            }
            ++i;
            words.push_back(word);
            continue;
        }
        size_t start = i;
        while (i < text.size() && !isspace(static_cast<unsigned char>(text[i])) && text[i] != ';') {
            ++i;
        }
        words.push_back(text.substr(start, i - start));
    }
    return words;
}

// The index found is also the byte written for the instruction. The first pass refuses a name that
// gives -1, so the second pass uses the result unchecked.
int FindOpcode(const std::string &name) {
    for (int op = 0; op < OP_COUNT; ++op) {
        if (name == VM_OpcodeName(op)) {
            return op;
        }
    }
    return -1;
}

// Both maps are complete before Value is first called, so a line may name a label that is placed
// further down. Code and data labels are kept apart, so one name may serve in both.
struct assembler_t {
    std::map<std::string, int32_t> codeLabels;
    std::map<std::string, int32_t> dataLabels;

    // The first character picks the form: @ for a code label, $ for a data label, anything else a
    // number. The result is a 32-bit pattern, whether it came from an address, an integer or a
    // float.
    int32_t Value(const std::string &word, int line) const {
        if (word.empty()) {
            Fail(line, "missing value");
        }
        if (word[0] == '@') {
            auto it = codeLabels.find(word.substr(1));
            if (it == codeLabels.end()) {
                Fail(line, "unknown code label " + word);
            }
            return it->second;
        }
        if (word[0] == '$') {
            std::string name = word.substr(1);
            int64_t offset = 0;
            // With a label table at address 16, $table+4 gives 20. Base 0 in the conversion lets
            // the offset be written in hex too.
            size_t plus = name.find('+');
            if (plus != std::string::npos) {
                offset = std::stoll(name.substr(plus + 1), nullptr, 0);
                name = name.substr(0, plus);
            }
            auto it = dataLabels.find(name);
            if (it == dataLabels.end()) {
                Fail(line, "unknown data label " + word);
            }
            return static_cast<int32_t>(it->second + offset);
        }
        // A float has an 'f' suffix after a '.' or an exponent; a hex integer
        // (whose digits may hold 'e' and end in 'f') never is one.
        const bool hex = word.find("0x") != std::string::npos || word.find("0X") != std::string::npos;
        // Without the hex test 0x1ef would pass as a float, having an e and a final f. A word such
        // as 5f, with neither point nor exponent, falls through to the integer branch and is
        // refused there for its leftover f.
        if (!hex && word.back() == 'f' && word.find_first_of(".e") != std::string::npos) {
            float f = 0;
            try {
                f = std::stof(word.substr(0, word.size() - 1));
            } catch (const std::exception &) {
                Fail(line, "bad number " + word);
            }
            int32_t bits;
            // The bit pattern is copied, not the value converted: -1.5f becomes 0xBFC00000.
            memcpy(&bits, &f, 4);
            return bits;
        }
        size_t used = 0;
        long long v = 0;
        try {
            v = std::stoll(word, &used, 0);
        } catch (const std::exception &) {
            Fail(line, "bad number " + word);
        }
        // The range joins signed and unsigned 32-bit values, so -1 and 0xFFFFFFFF are both
        // accepted and give the same bits. Comparing the used length refuses trailing characters,
        // as in 12x.
        if (used != word.size() || v < INT32_MIN || v > UINT32_MAX) {
            Fail(line, "bad number " + word);
        }
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
};

// Shifting makes the bytes little-endian whatever the host's order: 0x12345678 is appended as 78
// 56 34 12.
void PutWord(std::string &out, int32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    }
}

// Bytes one data line takes.
int64_t DataSize(const line_t &l) {
    // Each size must equal what the second pass writes for the same line, because label addresses
    // are sums of these sizes. Nothing is aligned: a .word after a single .byte starts at offset
    // 1.
    const std::string &d = l.words[0];
    const int64_t args = static_cast<int64_t>(l.words.size()) - 1;
    if (d == ".word") return 4 * args;
    if (d == ".byte") return args;
    if (d == ".string") {
        if (args != 1 || l.words[1].empty() || l.words[1][0] != '"') Fail(l.number, ".string needs one text");
        return static_cast<int64_t>(l.words[1].size());  // the quote mark counts for the NUL
    }
    if (d == ".space") {
        if (args != 1) Fail(l.number, ".space needs a size");
        size_t used = 0;
        // Stays -1 when the conversion throws, so the one check below refuses unreadable and
        // negative sizes alike.
        long long size = -1;
        try {
            size = std::stoll(l.words[1], &used, 0);
        } catch (const std::exception &) {
        }
        if (size < 0 || used != l.words[1].size()) Fail(l.number, "bad .space size " + l.words[1]);
        return size;
    }
    Fail(l.number, "unknown directive " + d);
}

}  // namespace

std::string VM_Assemble(const std::string &text) {
    std::vector<line_t> lines;
    assembler_t as;
    section_t section = SEC_CODE;
    int32_t instructions = 0;
    int64_t sectionSize[4] = {0, 0, 0, 0};
    // Data labels wait here as section and offset, because literal and bss addresses depend on the
    // final sizes of the sections before them.
    std::vector<std::pair<std::string, std::pair<section_t, int64_t>>> pendingData;

    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        std::vector<std::string> words = SplitWords(raw, number);
        // A loop, since several labels may share a line. A lone colon is too short to be a label
        // and is refused later as an unknown word.
        while (!words.empty() && words[0].size() > 1 && words[0].back() == ':') {
            std::string name = words[0].substr(0, words[0].size() - 1);
            if (section == SEC_CODE) {
                // The label takes the number of the next instruction, a count and not a byte
                // offset. A failed emplace means the name is already in use.
                if (!as.codeLabels.emplace(name, instructions).second) Fail(number, "label twice: " + name);
            } else {
                pendingData.push_back({name, {section, sectionSize[section]}});
            }
            words.erase(words.begin());
        }
        if (words.empty()) {
            continue;
        }
        const std::string &w = words[0];
        if (w == ".code" || w == ".data" || w == ".lit" || w == ".bss") {
            section = w == ".code" ? SEC_CODE : w == ".data" ? SEC_DATA : w == ".lit" ? SEC_LIT : SEC_BSS;
            continue;
        }
        line_t l{number, section, words};
        if (section == SEC_CODE) {
            if (w == ".raw") {
                instructions += static_cast<int32_t>(words.size()) - 1;
                sectionSize[SEC_CODE] += static_cast<int64_t>(words.size()) - 1;
            } else {
                int op = FindOpcode(w);
                if (op < 0) Fail(number, "unknown opcode " + w);
                int operand = VM_OperandBytes(op);
                // One operand must be present exactly when the opcode has operand bytes; a third
                // word is refused in both cases.
                if ((operand > 0) != (words.size() == 2) || words.size() > 2) {
                    Fail(number, std::string(w) + (operand ? " needs one operand" : " takes no operand"));
                }
                instructions += 1;
                sectionSize[SEC_CODE] += 1 + operand;
            }
        } else {
            if (section == SEC_BSS && w != ".space") Fail(number, "only .space in .bss");
            sectionSize[section] += DataSize(l);
        }
        lines.push_back(l);
    }
    // Data addresses: data, literals right after, then bss.
    const int64_t base[4] = {0, 0, sectionSize[SEC_DATA], sectionSize[SEC_DATA] + sectionSize[SEC_LIT]};
    // With 8 data bytes and 5 literal bytes, literals start at 8 and bss at 13, so a bss label at
    // offset 4 gets address 17. The three sections share one map, so a name may appear only once
    // across them.
    for (auto &[name, place] : pendingData) {
        if (!as.dataLabels.emplace(name, static_cast<int32_t>(base[place.first] + place.second)).second) {
            Fail(0, "data label twice: " + name);
        }
    }

    std::string code, data, lit;
    for (const line_t &l : lines) {
        const std::string &w = l.words[0];
        if (l.section == SEC_CODE) {
            if (w == ".raw") {
                // Each value gives one byte, its low eight bits, matching the one instruction per
                // word counted in the first pass.
                for (size_t i = 1; i < l.words.size(); ++i) code += static_cast<char>(as.Value(l.words[i], l.number));
                continue;
            }
            int op = FindOpcode(w);
            code += static_cast<char>(op);
            int operand = VM_OperandBytes(op);
            if (operand == 4) {
                PutWord(code, as.Value(l.words[1], l.number));
            } else if (operand == 1) {
                int32_t v = as.Value(l.words[1], l.number);
                if (v < 0 || v > 255) Fail(l.number, "ARG operand is one byte");
                code += static_cast<char>(v);
            }
            continue;
        }
        if (l.section == SEC_BSS) {
            continue;
        }
        std::string &out = l.section == SEC_DATA ? data : lit;
        if (w == ".word") {
            for (size_t i = 1; i < l.words.size(); ++i) PutWord(out, as.Value(l.words[i], l.number));
        } else if (w == ".byte") {
            for (size_t i = 1; i < l.words.size(); ++i) out += static_cast<char>(as.Value(l.words[i], l.number));
        } else if (w == ".string") {
            // Dropping the quote mark and adding the NUL leaves the length that DataSize counted.
            out += l.words[1].substr(1);
            out += '\0';
        } else {
            out.append(static_cast<size_t>(DataSize(l)), '\0');
        }
    }

    std::string image;
    // The eight words go out in the index order that VM_PatchHeader and VM_HeaderField use. Data
    // follows the code without padding, so 10 code bytes put it at offset 42.
    PutWord(image, VM_IMAGE_MAGIC);
    PutWord(image, instructions);
    PutWord(image, VM_HEADER_BYTES);
    PutWord(image, static_cast<int32_t>(code.size()));
    PutWord(image, static_cast<int32_t>(VM_HEADER_BYTES + code.size()));
    PutWord(image, static_cast<int32_t>(data.size()));
    PutWord(image, static_cast<int32_t>(lit.size()));
    PutWord(image, static_cast<int32_t>(sectionSize[SEC_BSS]));
    return image + code + data + lit;
}

// Overwrites four bytes in place and leaves the image length alone. The value is not compared with
// the contents, so a test can make a header that disagrees with its image.
void VM_PatchHeader(std::string &image, int field, int32_t value) {
    std::string word;
    PutWord(word, value);
    image.replace(static_cast<size_t>(4 * field), 4, word);
}

// Reads back what PutWord writes. The cast to uint8_t keeps a byte of 0x80 or more from being
// sign-extended over the higher bits.
int32_t VM_HeaderField(const std::string &image, int field) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<uint32_t>(static_cast<uint8_t>(image[static_cast<size_t>(4 * field + i)])) << (8 * i);
    }
    return static_cast<int32_t>(v);
}
