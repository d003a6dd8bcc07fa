// Bit messages over caller buffers, in Huffman bit mode or raw mode.
//
// Messages arrive from the network and from demo files, so reading refuses to
// touch any byte at or past min(length, capacity): such bytes read as 0 while
// the cursor still advances, and the typed readers turn "readPos > length"
// into their past-the-end values. Writing keeps a 4-byte reserve before every
// write and also refuses a bit-mode write whose codes would reach the last
// byte, so no byte at or past the capacity is ever stored and length never
// exceeds the capacity. Text readers cap at their static buffers (1023 or 8191
// characters) and drop the byte after a text that fills one.
//
// [SECTION] Shared coder
// [SECTION] Set-up
// [SECTION] Primitives
// [SECTION] Typed writers
// [SECTION] Typed readers
// [SECTION] One-field deltas
#include "net/msg.h"

#include "core/print.h"
#include "net/huffman.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

// [SECTION] Shared coder

// Occurrences of each byte value in typical game traffic; they prime the one
// code all bit messages use. Both ends build it from the same table.
static const int32_t msgPrimingCounts[256] = {
    250315, 41193, 6292, 7106, 3730, 3750, 6110, 23283, 33317, 6950, 7838, 9714, 9257, 17259, 3949, 1778,
    8288, 1604, 1590, 1663, 1100, 1213, 1238, 1134, 1749, 1059, 1246, 1149, 1273, 4486, 2805, 3472,
    21819, 1159, 1670, 1066, 1043, 1012, 1053, 1070, 1726, 888, 1180, 850, 960, 780, 1752, 3296,
    10630, 4514, 5881, 2685, 4650, 3837, 2093, 1867, 2584, 1949, 1972, 940, 1134, 1788, 1670, 1206,
    5719, 6128, 7222, 6654, 3710, 3795, 1492, 1524, 2215, 1140, 1355, 971, 2180, 1248, 1328, 1195,
    1770, 1078, 1264, 1266, 1168, 965, 1155, 1186, 1347, 1228, 1529, 1600, 2617, 2048, 2546, 3275,
    2410, 3585, 2504, 2800, 2675, 6146, 3663, 2840, 14253, 3164, 2221, 1687, 3208, 2739, 3512, 4796,
    4091, 3515, 5288, 4016, 7937, 6031, 5360, 3924, 4892, 3743, 4566, 4807, 5852, 6400, 6225, 8291,
    23243, 7838, 7073, 8935, 5437, 4483, 3641, 5256, 5312, 5328, 5370, 3492, 2458, 1694, 1821, 2121,
    1916, 1149, 1516, 1367, 1236, 1029, 1258, 1104, 1245, 1006, 1149, 1025, 1241, 952, 1287, 997,
    1713, 1009, 1187, 879, 1099, 929, 1078, 951, 1656, 930, 1153, 1030, 1262, 1062, 1214, 1060,
    1621, 930, 1106, 912, 1034, 892, 1158, 990, 1175, 850, 1121, 903, 1087, 920, 1144, 1056,
    3462, 2240, 4397, 12136, 7758, 1345, 1307, 3278, 1950, 886, 1023, 1112, 1077, 1042, 1061, 1071,
    1484, 1001, 1096, 915, 1052, 995, 1070, 876, 1111, 851, 1059, 805, 1112, 923, 1103, 817,
    1899, 1872, 976, 841, 1127, 956, 1159, 950, 7791, 954, 1289, 933, 1127, 3207, 1020, 927,
    1355, 768, 1040, 745, 952, 805, 1073, 740, 1013, 805, 1008, 796, 996, 1057, 11457, 13504,
};

static huffmanCoder_t msgHuffman;
static bool msgHuffmanBuilt = false;
static int32_t msgCodeBits[256];  // code length of each byte value in the primed code
// The code never changes after priming, so both directions go through tables.
static huffmanFastTable_t msgCompressTable;
static huffmanFastTable_t msgDecompressTable;

void MSG_BuildHuffmanTables() {
    if (msgHuffmanBuilt) {
        return;
    }
    msgHuffmanBuilt = true;
    // Both trees see the same occurrences in the same order from the same
    // empty state, so the decompressor is a copy of the compressor.
    Huffman_InitCoder(&msgHuffman);
    for (int v = 0; v < 256; ++v) {
        Huffman_AddSymbolCount(&msgHuffman.compressor, v, msgPrimingCounts[v]);
    }
    msgHuffman.decompressor = msgHuffman.compressor;
    for (int v = 0; v < 256; ++v) {
        msgCodeBits[v] = Huffman_SymbolBits(&msgHuffman.compressor, v);
    }
    Huffman_BuildFastTable(&msgHuffman.compressor, &msgCompressTable);
    Huffman_BuildFastTable(&msgHuffman.decompressor, &msgDecompressTable);
}

// [SECTION] Set-up

void MSG_InitBuffer(bitMessage_t *msg, uint8_t *buffer, int32_t capacity) {
    MSG_BuildHuffmanTables();
    memset(msg, 0, sizeof(*msg));
    msg->buffer = buffer;
    msg->capacity = capacity;
}

void MSG_InitBufferOOB(bitMessage_t *msg, uint8_t *buffer, int32_t capacity) {
    MSG_InitBuffer(msg, buffer, capacity);
    msg->rawBytes = 1;
}

void MSG_ResetBuffer(bitMessage_t *msg) {
    msg->length = 0;
    msg->hasOverflowed = 0;
    msg->bitPos = 0;
}

void MSG_UseBitStream(bitMessage_t *msg) {
    msg->rawBytes = 0;
}

void MSG_StartReading(bitMessage_t *msg) {
    msg->readPos = 0;
    msg->bitPos = 0;
    msg->rawBytes = 0;
}

void MSG_StartReadingOOB(bitMessage_t *msg) {
    MSG_StartReading(msg);
    msg->rawBytes = 1;
}

// [SECTION] Primitives

// Bytes that may be read: what was written (or received), never past the buffer.
static int32_t MSG_ReadableBytes(const bitMessage_t *msg) {
    int32_t limit = msg->length < msg->capacity ? msg->length : msg->capacity;
    return (limit < 0 || !msg->buffer) ? 0 : limit;
}

void MSG_WriteBits(bitMessage_t *msg, int32_t value, int32_t bits) {
    if (msg->length < 0 || msg->capacity - msg->length < 4) {
        msg->hasOverflowed = 1;
        return;
    }
    if (bits == 0 || bits < -31 || bits > 32) {
        Com_RaiseError(ERR_DROP, "MSG_WriteBits: bad bits %i", bits);
    }
    const int n = bits < 0 ? -bits : bits;
    if (msg->rawBytes) {
        // The reserve above leaves room for all four bytes.
        const uint32_t v = uint32_t(value);
        uint8_t *out = msg->buffer + msg->length;
        if (n == 8) {
            out[0] = uint8_t(v);
        } else if (n == 16) {
            out[0] = uint8_t(v);
            out[1] = uint8_t(v >> 8);
        } else if (n == 32) {
            out[0] = uint8_t(v);
            out[1] = uint8_t(v >> 8);
            out[2] = uint8_t(v >> 16);
            out[3] = uint8_t(v >> 24);
        } else {
            Com_RaiseError(ERR_DROP, "can't read %d bits\n", n);
        }
        msg->length += n / 8;
        // The bit cursor follows, so a switch to bit mode continues after these bytes.
        msg->bitPos += n;
        return;
    }

    if (!msgHuffmanBuilt) {
        MSG_BuildHuffmanTables();  // a record filled in by hand, without a set-up call
    }
    uint32_t v = n == 32 ? uint32_t(value) : uint32_t(value) & ((1u << n) - 1u);
    const int rawBits = n & 7;
    // A coded byte may take more bits than 8: the whole write must end before
    // the last byte of the buffer, so that length stays within the capacity.
    int need = rawBits;
    for (int shift = rawBits; shift < n; shift += 8) {
        need += msgCodeBits[(v >> shift) & 255];
    }
    if (msg->bitPos < 0 || int64_t(msg->bitPos) + need >= int64_t(msg->capacity) * 8) {
        msg->hasOverflowed = 1;
        return;
    }
    Huffman_PutBits(v, rawBits, msg->buffer, &msg->bitPos);
    v = rawBits ? v >> rawBits : v;
    for (int shift = rawBits; shift < n; shift += 8) {
        Huffman_WriteSymbolFast(&msgHuffman.compressor, &msgCompressTable, int(v & 255u), msg->buffer,
                                &msg->bitPos);
        v >>= 8;
    }
    msg->length = (msg->bitPos >> 3) + 1;
}

int32_t MSG_ReadBitValue(bitMessage_t *msg, int32_t bits) {
    const bool signExtend = bits < 0;
    const int n = bits < 0 ? -bits : bits;
    if (n > 32) {
        Com_RaiseError(ERR_DROP, "MSG_ReadBitValue: bad bits %i", bits);
    }
    const int32_t readable = MSG_ReadableBytes(msg);
    uint32_t value = 0;
    if (msg->rawBytes) {
        if (n != 8 && n != 16 && n != 32) {
            Com_RaiseError(ERR_DROP, "can't read %d bits\n", n);
        }
        for (int i = 0; i < n / 8; ++i) {
            const int64_t at = int64_t(msg->readPos) + i;
            if (at >= 0 && at < readable) {
                value |= uint32_t(msg->buffer[at]) << (8 * i);
            }
        }
        msg->readPos += n / 8;
        msg->bitPos += n;
    } else {
        if (!msgHuffmanBuilt) {
            MSG_BuildHuffmanTables();
        }
        const int bitLimit = readable > INT32_MAX / 8 ? INT32_MAX : readable * 8;
        const int rawBits = n & 7;
        for (int i = 0; i < rawBits; ++i) {
            value |= uint32_t(Huffman_GetBit(msg->buffer, bitLimit, &msg->bitPos)) << i;
        }
        for (int shift = rawBits; shift < n; shift += 8) {
            int symbol = 0;
            Huffman_ReadSymbolFast(&msgHuffman.decompressor, &msgDecompressTable, &symbol, msg->buffer, bitLimit,
                                   &msg->bitPos);
            value |= uint32_t(symbol) << shift;
        }
        msg->readPos = (msg->bitPos >> 3) + 1;
    }
    if (signExtend && n > 0 && n < 32 && (value & (1u << (n - 1)))) {
        value |= ~((1u << n) - 1u);
    }
    return int32_t(value);
}

// [SECTION] Typed writers

void MSG_WriteInt8(bitMessage_t *msg, int32_t value) {
    MSG_WriteBits(msg, value, 8);
}

void MSG_WriteUInt8(bitMessage_t *msg, int32_t value) {
    MSG_WriteBits(msg, value, 8);
}

void MSG_WriteInt16(bitMessage_t *msg, int32_t value) {
    MSG_WriteBits(msg, value, 16);
}

void MSG_WriteInt32(bitMessage_t *msg, int32_t value) {
    MSG_WriteBits(msg, value, 32);
}

void MSG_WriteFloatBits(bitMessage_t *msg, float value) {
    MSG_WriteBits(msg, std::bit_cast<int32_t>(value), 32);
}

void MSG_WriteBlock(bitMessage_t *msg, const void *data, int32_t count) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (int32_t i = 0; i < count; ++i) {
        MSG_WriteBits(msg, bytes[i], 8);
    }
}

static void MSG_WriteText(bitMessage_t *msg, const char *text, size_t limit, const char *tooLong) {
    if (!text) {
        MSG_WriteBits(msg, 0, 8);
        return;
    }
    const size_t length = strnlen(text, limit);
    if (length >= limit) {
        Com_PrintMessage("%s", tooLong);
        MSG_WriteBits(msg, 0, 8);
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = uint8_t(text[i]);
        MSG_WriteBits(msg, c >= 128 ? '.' : c, 8);
    }
    MSG_WriteBits(msg, 0, 8);
}

void MSG_WriteString(bitMessage_t *msg, const char *text) {
    MSG_WriteText(msg, text, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS");
}

void MSG_WriteLongString(bitMessage_t *msg, const char *text) {
    MSG_WriteText(msg, text, BIG_INFO_STRING, "MSG_WriteString: BIG_INFO_STRING");
}

// The low bits of the integer part of a float, without the undefined
// conversion of values outside int32 (NaN and infinities give 0).
static int32_t MSG_TruncatedLowBits(float scaled, double modulus) {
    if (!std::isfinite(scaled)) {
        return 0;
    }
    const double whole = std::fmod(std::trunc(double(scaled)), modulus);
    return int32_t(whole) & int32_t(modulus - 1);
}

void MSG_WriteAngle8(bitMessage_t *msg, float degrees) {
    MSG_WriteBits(msg, MSG_TruncatedLowBits(degrees * 256 / 360, 256.0), 8);
}

void MSG_WriteAngleShort(bitMessage_t *msg, float degrees) {
    MSG_WriteBits(msg, MSG_TruncatedLowBits(degrees * 65536 / 360, 65536.0), 16);
}

// [SECTION] Typed readers

static bool MSG_ReadPastEnd(const bitMessage_t *msg) {
    return msg->readPos > msg->length;
}

int32_t MSG_ReadInt8(bitMessage_t *msg) {
    const int32_t c = int8_t(uint8_t(MSG_ReadBitValue(msg, 8)));
    return MSG_ReadPastEnd(msg) ? -1 : c;
}

int32_t MSG_ReadUInt8(bitMessage_t *msg) {
    const int32_t c = MSG_ReadBitValue(msg, 8) & 255;
    return MSG_ReadPastEnd(msg) ? -1 : c;
}

int32_t MSG_ReadInt16(bitMessage_t *msg) {
    const int32_t c = int16_t(uint16_t(MSG_ReadBitValue(msg, 16)));
    return MSG_ReadPastEnd(msg) ? -1 : c;
}

int32_t MSG_ReadInt32(bitMessage_t *msg) {
    const int32_t c = MSG_ReadBitValue(msg, 32);
    return MSG_ReadPastEnd(msg) ? -1 : c;
}

float MSG_ReadFloatBits(bitMessage_t *msg) {
    const float f = std::bit_cast<float>(MSG_ReadBitValue(msg, 32));
    return MSG_ReadPastEnd(msg) ? -1.0f : f;
}

float MSG_ReadAngleShort(bitMessage_t *msg) {
    return float(MSG_ReadInt16(msg)) * (360.0f / 65536);
}

void MSG_ReadBlock(bitMessage_t *msg, void *destination, int32_t count) {
    uint8_t *out = static_cast<uint8_t *>(destination);
    for (int32_t i = 0; i < count; ++i) {
        out[i] = uint8_t(MSG_ReadUInt8(msg));  // -1 past the end stores 255
    }
}

// Reads into text[capacity] up to a 0 byte, the end of the message or (when
// stopAtNewline) a newline, which is consumed and not kept. After capacity - 1
// characters one more byte is read and dropped, so that a string of the
// longest length the writers allow is consumed with its terminator.
static char *MSG_ReadBoundedText(bitMessage_t *msg, char *text, int capacity, bool cleanHighBytes,
                                 bool stopAtNewline) {
    int length = 0;
    for (;;) {
        int c = MSG_ReadUInt8(msg);
        if (c == -1 || c == 0 || (stopAtNewline && c == '\n')) {
            break;
        }
        if (length == capacity - 1) {
            break;
        }
        if (c == '%' || (cleanHighBytes && c > 127)) {
            c = '.';
        }
        text[length++] = char(c);
    }
    text[length] = '\0';
    return text;
}

void MSG_TextAsRead(const char *text, char *out, int size) {
    int i = 0;
    for (; text[i] && i < size - 1; ++i) {
        const uint8_t c = uint8_t(text[i]);
        out[i] = (c == '%' || c > 127) ? '.' : char(c);
    }
    out[i] = '\0';
}

char *MSG_ReadText(bitMessage_t *msg) {
    static char text[MAX_STRING_CHARS];
    return MSG_ReadBoundedText(msg, text, MAX_STRING_CHARS, true, false);
}

char *MSG_ReadLongText(bitMessage_t *msg) {
    static char text[BIG_INFO_STRING];
    return MSG_ReadBoundedText(msg, text, BIG_INFO_STRING, false, false);
}

char *MSG_ReadTextLine(bitMessage_t *msg) {
    static char text[MAX_STRING_CHARS];
    return MSG_ReadBoundedText(msg, text, MAX_STRING_CHARS, false, true);
}

// [SECTION] One-field deltas

static uint32_t MSG_LowBitsMask(int32_t bits) {
    const int n = bits < 0 ? -bits : bits;
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}

void MSG_WriteDeltaValue(bitMessage_t *msg, int32_t oldValue, int32_t newValue, int32_t bits) {
    if (oldValue == newValue) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, newValue, bits);
}

int32_t MSG_ReadDeltaValue(bitMessage_t *msg, int32_t oldValue, int32_t bits) {
    if (MSG_ReadBitValue(msg, 1)) {
        return MSG_ReadBitValue(msg, bits);
    }
    return oldValue;
}

void MSG_WriteDeltaFloatValue(bitMessage_t *msg, float oldValue, float newValue) {
    MSG_WriteDeltaValue(msg, std::bit_cast<int32_t>(oldValue), std::bit_cast<int32_t>(newValue), 32);
}

float MSG_ReadDeltaFloatValue(bitMessage_t *msg, float oldValue) {
    return std::bit_cast<float>(MSG_ReadDeltaValue(msg, std::bit_cast<int32_t>(oldValue), 32));
}

void MSG_WriteKeyedDelta(bitMessage_t *msg, int32_t key, int32_t oldValue, int32_t newValue, int32_t bits) {
    if (oldValue == newValue) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, newValue ^ key, bits);
}

int32_t MSG_ReadKeyedDelta(bitMessage_t *msg, int32_t key, int32_t oldValue, int32_t bits) {
    if (MSG_ReadBitValue(msg, 1)) {
        return MSG_ReadBitValue(msg, bits) ^ int32_t(uint32_t(key) & MSG_LowBitsMask(bits));
    }
    return oldValue;
}

void MSG_WriteKeyedDeltaFloat(bitMessage_t *msg, int32_t key, float oldValue, float newValue) {
    MSG_WriteKeyedDelta(msg, key, std::bit_cast<int32_t>(oldValue), std::bit_cast<int32_t>(newValue), 32);
}

float MSG_ReadKeyedDeltaFloat(bitMessage_t *msg, int32_t key, float oldValue) {
    return std::bit_cast<float>(MSG_ReadKeyedDelta(msg, key, std::bit_cast<int32_t>(oldValue), 32));
}
