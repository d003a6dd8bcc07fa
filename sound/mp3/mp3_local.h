// Shared inside the MP3 decoder: the standards' tables, the bounded bit
// reader, the Huffman decoder and the synthesis entry points.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "sound/mp3/mp3_decoder.h"

// The transforms (synthesis, long-block IMDCT) are compiled twice: for the
// base instruction set and, where the processor has them, for AVX2 with
// fused multiply-adds, chosen once when the tables are built. Their bodies
// are forced inline so that each copy is compiled whole for its instruction
// set, while what they call outside stays the one base copy.
#if defined(__x86_64__) || defined(__i386__)
#define MP3_HAVE_WIDE 1
#define MP3_WIDE __attribute__((target("avx2,fma")))
#else
#define MP3_HAVE_WIDE 0
#define MP3_WIDE
#endif
#define MP3_ALWAYS_INLINE inline __attribute__((always_inline))

// Eight lanes of float or int in the compiler's generic vector types: one or
// two registers wherever the target has vector registers. Passed by pointer
// or reference, so that builds for different vector widths agree on calls.
typedef float f32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
// The same read from any float address (no alignment, any aliasing).
typedef float f32x8u __attribute__((vector_size(32), aligned(4), may_alias));

// [SECTION] tables (mp3_tables.cpp, mp3_huffman_codes.cpp)

extern const int16_t mp3BitrateTable[2][4][16];
extern const int32_t mp3FrequencyTable[2][3];

enum { MP3_LAYER2_CLASSES = 17 };
extern const int32_t mp3Layer2Levels[MP3_LAYER2_CLASSES];
extern const uint8_t mp3Layer2CodeBits[MP3_LAYER2_CLASSES];

struct mp3AllocTable_t {
    int32_t groupCount[4];
    uint8_t groupBits[4];
    uint8_t classOf[4][16];
};
// 0..3 = the MPEG-1 tables B.2a..B.2d, 4 = the lower-frequency table.
const mp3AllocTable_t &MP3_AllocTable(int which);

struct mp3BandTable_t {
    int16_t longStart[23];
    int16_t shortStart[14];
};
extern const mp3BandTable_t mp3BandTables[9];
extern const uint8_t mp3Pretab[22];
extern const uint8_t mp3Slen[2][16];
extern const uint8_t mp3LsfPartitions[6][3][4];
extern const double mp3AliasCoefficients[8];
extern const int32_t mp3WindowHalf[257];

struct mp3HuffmanSource_t {
    const uint16_t *codes;
    const uint8_t *lengths;
    int32_t dimension;   // values per coordinate (x and y each 0 .. dimension - 1)
    int32_t linbits;
};
extern const mp3HuffmanSource_t mp3HuffmanSources[32];
extern const mp3HuffmanSource_t mp3Count1Sources[2];

// [SECTION] bounded bit reader

// Reads bits most significant first from data[0 .. bytes); bits past the end
// read as zeros, so no input can make it read outside its buffer.
struct mp3BitReader_t {
    const uint8_t *data = nullptr;
    int32_t bytes = 0;
    int32_t position = 0;   // in bits

    void Reset(const uint8_t *d, int32_t n, int32_t bitPos = 0) {
        data = d;
        bytes = n < 0 ? 0 : n;
        position = bitPos;
    }
    // At least the next 57 bits at the top, without taking them.
    uint64_t Peek64() const {
        int32_t b = position >> 3;
        uint64_t v = 0;
        if (b >= 0 && b + 8 <= bytes) {
            std::memcpy(&v, data + b, 8);
            v = __builtin_bswap64(v);   // most significant byte first
        } else {
            for (int i = 0; i < 8; i++) {
                int32_t k = b + i;
                v = (v << 8) | ((k >= 0 && k < bytes) ? data[k] : 0);
            }
        }
        return v << (position & 7);
    }
    // The next 32 bits without taking them.
    uint32_t Peek32() const { return uint32_t(Peek64() >> 32); }
    uint32_t Get(int n) {
        if (n <= 0) return 0;
        uint32_t v = Peek32() >> (32 - n);
        position += n;
        return v;
    }
    void Skip(int n) { position += n; }
};

// [SECTION] Huffman decoding (mp3_huffman.cpp)

// Layer III Huffman decoding, whole runs at a time (one 64-bit look at the
// stream per pair or quadruple, signs taken without branching).
void MP3_BuildHuffmanTables();
// Big values of table t into values[line .. end) (pairs; end rounded up to
// even), signs and escapes applied; tables without codes give zeros. Returns
// the line past the last non-zero value, or last when none is.
int MP3_HuffmanDecodeBigValues(int table, mp3BitReader_t &r, int *values, int line, int end, int last);
// Count1 quadruples of table A (0) or B (1) from values[*line] on, while
// there is room below 576 and bits before endBit; a quadruple that would run
// past endBit is left unread. Advances *line; returns the new last as above.
int MP3_HuffmanDecodeCount1(int table, mp3BitReader_t &r, int *values, int *line, int endBit, int last);
// Checks of the code tables for the tests: 1 when table t is a complete prefix code.
bool MP3_HuffmanTableIsComplete(const mp3HuffmanSource_t &src, double *kraftSum);

// [SECTION] synthesis (mp3_synth.cpp)

void MP3_BuildSynthesisTables();
void MP3_ResetSynthesis(mp3Synth_t &synth);
// Layers I/II: index = rateDivisorCode * 5 + (15 for 8-bit) + variant.
mp3SubbandTransform_t MP3_Layer12Transform(int index);
// Layer III: by output channels (1 or 2), rateDivisorCode, 8-bit.
mp3SubbandTransform_t MP3_Layer3Transform(int channels, int rateDivisorCode, bool eightBit);
// Whether the processor runs the AVX2 and FMA builds.
bool MP3_WideAvailable();
// Chooses the transforms built for AVX2 and FMA (on by default where the
// processor has them) or the base ones: the synthesis for streams started
// after, the IMDCT from the next granule; returns whether the wide ones are
// in use.
bool MP3_UseWideTransforms(bool on);
bool MP3_WideTransforms();
// The synthesis window entry i (0..511), as the standard's table D.
double MP3_SynthesisWindow(int i);

// [SECTION] layer entry points

int MP3_StartLayer12(mp3StreamState_t &st, const mp3Header_t &h, int rateDivisorCode, int outputFlags,
                     int bandwidthLimitHz);
int MP3_StartLayer3(mp3StreamState_t &st, const mp3Header_t &h, int rateDivisorCode, int outputFlags,
                    int bandwidthLimitHz);
mp3FrameResult_t MP3_DecodeLayer1Frame(const uint8_t *source, uint8_t *output, const uint8_t *sourceEnd);
mp3FrameResult_t MP3_DecodeLayer2Frame(const uint8_t *source, uint8_t *output, const uint8_t *sourceEnd);
mp3FrameResult_t MP3_DecodeLayer3Frame(const uint8_t *source, uint8_t *output, const uint8_t *sourceEnd);
mp3FrameResult_t MP3_DecodeLayer3LsfFrame(const uint8_t *source, uint8_t *output, const uint8_t *sourceEnd);

bool MP3_CountOnly();
// The header fields at data[0], without the free-format size search; false
// for no sync or reserved values.
bool MP3_ReadHeaderFields(const uint8_t *data, int length, mp3Header_t *header);
// Frame bytes (without padding) of a header; free-format frames have the size
// found when the stream started.
int MP3_FrameBytesOf(const mp3Header_t &h, int freeFormatBytes);
// Band limit in subbands for a frequency, rate divisor and bandwidth limit.
int MP3_BandLimit(int frequency, int rateDivisorCode, int bandwidthLimitHz);
// Sampling frequency of a header (MPEG 2.5 halved); 0 when reserved.
int MP3_HeaderFrequency(const mp3Header_t &h);
// Frame bytes of the current frame including padding.
int MP3_FrameBytesWithPadding(const mp3StreamState_t &st, const mp3Header_t &h);
