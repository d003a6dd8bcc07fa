// Huffman decoding for layer III: multi-level lookup tables built once from
// the standard's code tables (mp3_huffman_codes.cpp). A first-level table is
// indexed by the next 8 bits; codes longer than that continue in sub-tables.

#include <cmath>
#include <vector>

#include "sound/mp3/mp3_local.h"

namespace {

struct Entry {
    uint16_t symbol;   // x * 16 + y, or the count1 value
    uint8_t length;    // bits of the whole code (leaf), 0 = sub-table
    uint8_t subBits;   // index bits of the sub-table
    uint32_t next;     // sub-table offset
};

struct Code {
    uint32_t code;
    int length;
    int symbol;
};

struct Decoder {
    std::vector<Entry> entries;
    int firstBits = 0;
    bool valid = false;
};

Decoder pairDecoders[32];
Decoder quadDecoders[2];
bool built = false;

// Fills a table of 2^bits entries for the codes that share the consumed prefix.
uint32_t BuildLevel(Decoder &d, const std::vector<Code> &codes, int consumed, int bits, bool &ok) {
    uint32_t base = uint32_t(d.entries.size());
    uint32_t size = 1u << bits;
    d.entries.resize(base + size, Entry{0, 0, 0, 0});
    std::vector<bool> used(size, false);
    // Longer codes grouped by their index at this level.
    std::vector<std::vector<Code>> longer(size);
    for (const Code &c : codes) {
        int rest = c.length - consumed;
        if (rest <= bits) {
            uint32_t first = ((c.code << (bits - rest)) & (size - 1));
            uint32_t span = 1u << (bits - rest);
            for (uint32_t k = 0; k < span; k++) {
                if (used[first + k]) ok = false;
                used[first + k] = true;
                d.entries[base + first + k] = Entry{uint16_t(c.symbol), uint8_t(c.length), 0, 0};
            }
        } else {
            uint32_t index = (c.code >> (rest - bits)) & (size - 1);
            longer[index].push_back(c);
        }
    }
    for (uint32_t i = 0; i < size; i++) {
        if (longer[i].empty()) {
            if (!used[i]) {
                // A hole in the code: decode it as zero, taking the level's bits.
                ok = false;
                d.entries[base + i] = Entry{0, uint8_t(consumed + bits), 0, 0};
            }
            continue;
        }
        if (used[i]) ok = false;
        int maxRest = 0;
        for (const Code &c : longer[i]) maxRest = std::max(maxRest, c.length - consumed - bits);
        int subBits = std::min(maxRest, 8);
        uint32_t sub = BuildLevel(d, longer[i], consumed + bits, subBits, ok);
        d.entries[base + i] = Entry{0, 0, uint8_t(subBits), sub};
    }
    return base;
}

void BuildDecoder(Decoder &d, const mp3HuffmanSource_t &src, bool quad) {
    d.entries.clear();
    d.valid = false;
    if (!src.codes) return;
    int n = quad ? 16 : src.dimension * src.dimension;
    std::vector<Code> codes;
    int maxLen = 0;
    for (int i = 0; i < n; i++) {
        int symbol = quad ? i : (i / src.dimension) * 16 + (i % src.dimension);
        codes.push_back(Code{src.codes[i], src.lengths[i], symbol});
        maxLen = std::max(maxLen, int(src.lengths[i]));
    }
    d.firstBits = std::min(maxLen, 8);
    bool ok = true;
    BuildLevel(d, codes, 0, d.firstBits, ok);
    d.valid = ok;
}

// The entry of the code at the top of bits; used gets the code's length.
inline const Entry &Lookup(const Decoder &d, uint64_t bits, int &used) {
    const Entry *e = &d.entries[size_t(bits >> (64 - d.firstBits))];
    int consumed = d.firstBits;
    while (e->length == 0) {
        const uint64_t index = (bits << consumed) >> (64 - e->subBits);
        consumed += e->subBits;
        e = &d.entries[e->next + index];
    }
    used = e->length;
    return *e;
}

// Takes a sign bit for a non-zero magnitude: -v when it is set.
inline int Signed(int v, uint64_t bits, int &used) {
    const int present = v != 0;
    const int negative = int((bits << used) >> 63) & present;
    used += present;
    return (v ^ -negative) + negative;
}

// One pair's worst case is a 19-bit code, two 13-bit escapes and two signs:
// 47 bits, within the 57 one look gives.
template <bool Escapes>
int DecodePairs(const Decoder &d, int linbits, mp3BitReader_t &r, int *values, int line, int end, int last) {
    for (; line < end; line += 2) {
        const uint64_t bits = r.Peek64();
        int used;
        const Entry &e = Lookup(d, bits, used);
        int x = e.symbol >> 4, y = e.symbol & 15;
        if constexpr (Escapes) {
            if (x == 15) {
                x += int((bits << used) >> (64 - linbits));
                used += linbits;
            }
        }
        x = Signed(x, bits, used);
        if constexpr (Escapes) {
            if (y == 15) {
                y += int((bits << used) >> (64 - linbits));
                used += linbits;
            }
        }
        y = Signed(y, bits, used);
        r.Skip(used);
        values[line] = x;
        values[line + 1] = y;
        last = (x | y) ? line + 2 : last;
    }
    return last;
}

}  // namespace

void MP3_BuildHuffmanTables() {
    if (built) return;
    for (int t = 0; t < 32; t++) {
        // Tables sharing codes share nothing here but the build time.
        BuildDecoder(pairDecoders[t], mp3HuffmanSources[t], false);
    }
    BuildDecoder(quadDecoders[0], mp3Count1Sources[0], true);
    BuildDecoder(quadDecoders[1], mp3Count1Sources[1], true);
    built = true;
}

int MP3_HuffmanDecodeBigValues(int table, mp3BitReader_t &r, int *values, int line, int end, int last) {
    const Decoder &d = pairDecoders[table & 31];
    if (d.entries.empty()) {
        for (; line < end; line += 2) values[line] = values[line + 1] = 0;
        return last;
    }
    const int linbits = mp3HuffmanSources[table & 31].linbits;
    if (linbits) return DecodePairs<true>(d, linbits, r, values, line, end, last);
    return DecodePairs<false>(d, 0, r, values, line, end, last);
}

int MP3_HuffmanDecodeCount1(int table, mp3BitReader_t &r, int *values, int *linePtr, int endBit, int last) {
    const Decoder &d = quadDecoders[table & 1];
    int line = *linePtr;
    while (line + 4 <= 576 && r.position < endBit) {
        const uint64_t bits = r.Peek64();
        int used;
        const int v = Lookup(d, bits, used).symbol;
        int q[4];
        for (int i = 0; i < 4; i++) q[i] = Signed((v >> (3 - i)) & 1, bits, used);
        // A quadruple that runs past the data is not part of the granule.
        if (r.position + used > endBit) break;
        r.Skip(used);
        for (int i = 0; i < 4; i++) values[line + i] = q[i];
        last = (q[0] | q[1] | q[2] | q[3]) ? line + 4 : last;
        line += 4;
    }
    *linePtr = line;
    return last;
}

bool MP3_HuffmanTableIsComplete(const mp3HuffmanSource_t &src, double *kraftSum) {
    int n = src.dimension * src.dimension;
    double sum = 0;
    for (int i = 0; i < n; i++) sum += std::ldexp(1.0, -int(src.lengths[i]));
    if (kraftSum) *kraftSum = sum;
    Decoder d;
    BuildDecoder(d, src, false);
    return d.valid && std::fabs(sum - 1.0) < 1e-12;
}
