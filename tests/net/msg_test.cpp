// Bit messages: round trips through both modes, the overflow rules, the
// past-the-end values and the text rules.
#include "net/msg.h"

#include "core/cvar.h"
#include "core/print.h"
#include "net/huffman.h"
#include "tests/net/msg_test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The primed code's length for one byte value, as a writer sees it.
int CodeBits(int byteValue) {
    // The message is fresh, so its cursor starts at bit 0 and after one 8-bit write it equals the
    // code length. Value 0 gives 2, as the pinning test below asserts.
    TestMessage m;
    MSG_WriteBits(&m.msg, byteValue, 8);
    return m.msg.bitPos;
}

// 32-bit FNV-1a: each byte is XORed in before the multiply, and unsigned wrap-around is part of
// the hash. For streams of equal length, a change in a single byte changes the result, because
// multiplying by an odd number loses nothing modulo 2^32.
uint32_t Fnv1a(const std::vector<uint8_t> &bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) {
        h = (h ^ b) * 16777619u;
    }
    return h;
}

}  // namespace

// The stream carries no tags, so the reading loops must repeat the writing loops exactly: same
// widths, same values, same order. A negative width asks for a signed read of that many bits.
TEST(BitMessage, PrimitivesRoundTripEveryWidthAndSign) {
    const int32_t values[] = {0, 1, -1, 2, 5, 127, -128, 255, 256, 1000, -1000, 32767, -32768,
                              65535, 0x12345678, INT32_MAX, INT32_MIN, int32_t(0xDEADBEEF)};
    TestMessage m;
    for (int bits = 1; bits <= 32; ++bits) {
        for (int32_t v : values) {
            MSG_WriteBits(&m.msg, v, bits);
            // Width -32 is refused as a bad width (see BadWidthsAreDropErrors), so the signed
            // variants stop at 31 bits.
            if (bits < 32) {
                MSG_WriteBits(&m.msg, v, -bits);
            }
        }
    }
    ASSERT_FALSE(m.msg.hasOverflowed);
    m.Rewind();
    for (int bits = 1; bits <= 32; ++bits) {
        // Shifting a 32-bit value by 32 is undefined in C++, so the full width needs its own mask.
        const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
        for (int32_t v : values) {
            const uint32_t low = uint32_t(v) & mask;
            EXPECT_EQ(uint32_t(MSG_ReadBitValue(&m.msg, bits)), low) << bits << " bits of " << v;
            if (bits < 32) {
                const bool negative = (low >> (bits - 1)) & 1u;
                // Sign extension by hand: 5 in 3 bits is 0b101, its top bit is set, and 5 | ~7 is
                // -3. The same bits read unsigned stay 5.
                const int32_t signedValue = negative ? int32_t(low | ~mask) : int32_t(low);
                EXPECT_EQ(MSG_ReadBitValue(&m.msg, -bits), signedValue) << -bits << " bits of " << v;
            }
        }
    }
    // Equal cursors show that the reader consumed as many bytes as the writer produced; value
    // checks alone would miss unread bytes at the end.
    EXPECT_EQ(m.msg.readPos, m.msg.length);
}

// Writes a fixed list of typed values, then reads them back, in the given mode.
static void RoundTripTypedValues(bool raw) {
    // Includes negative zero, infinity and two subnormal values, whose bit patterns a detour
    // through arithmetic or text could lose.
    const float floats[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 100.0f, -4096.0f, 3.4e38f, -1.17e-38f,
                            INFINITY, 1e-45f};
    const int32_t ints[] = {0, 1, -1, 127, -128, 255, 32767, -32768, INT32_MAX, INT32_MIN};
    std::vector<uint8_t> storage(4096);
    bitMessage_t msg;
    // The mode is chosen twice, here and again before reading. Both choices must agree, because
    // the stream itself does not say how it was written.
    if (raw) {
        MSG_InitBufferOOB(&msg, storage.data(), int(storage.size()));
    } else {
        MSG_InitBuffer(&msg, storage.data(), int(storage.size()));
    }
    // Every value goes through all four widths, so most are cut by the narrow ones: 255 comes back
    // as -1 from the signed 8-bit reader, as 255 from the unsigned one and unchanged from the
    // wider ones.
    for (int32_t v : ints) {
        MSG_WriteInt8(&msg, v);
        MSG_WriteUInt8(&msg, v);
        MSG_WriteInt16(&msg, v);
        MSG_WriteInt32(&msg, v);
    }
    for (float f : floats) {
        MSG_WriteFloatBits(&msg, f);
    }
    const float angles[] = {0.0f, 90.0f, -90.0f, 359.9f, 720.5f};
    for (float a : angles) {
        MSG_WriteAngleShort(&msg, a);
    }
    ASSERT_FALSE(msg.hasOverflowed);

    if (raw) {
        MSG_StartReadingOOB(&msg);
    } else {
        MSG_StartReading(&msg);
    }
    for (int32_t v : ints) {
        EXPECT_EQ(MSG_ReadInt8(&msg), int32_t(int8_t(v)));
        EXPECT_EQ(MSG_ReadUInt8(&msg), v & 255);
        EXPECT_EQ(MSG_ReadInt16(&msg), int32_t(int16_t(v)));
        EXPECT_EQ(MSG_ReadInt32(&msg), v);
    }
    for (float f : floats) {
        const float got = MSG_ReadFloatBits(&msg);
        // Compares the four bytes, since == treats -0.0f and 0.0f as equal and would hide a lost
        // sign.
        EXPECT_EQ(0, memcmp(&got, &f, 4)) << "pattern of " << f;
    }
    for (float a : angles) {
        // Repeats the expected coding: scale to 65536 units per turn, cut toward zero, keep 16
        // bits, read them as signed. -90 gives -16384 units and returns as -90; 720.5 gives
        // 131163, which wraps to 91 units, about 0.49988 degrees.
        const int32_t units = int32_t(int16_t(int32_t(std::trunc(a * 65536 / 360)) & 65535));
        EXPECT_FLOAT_EQ(MSG_ReadAngleShort(&msg), float(units) * 360.0f / 65536) << a;
    }
    EXPECT_EQ(msg.readPos, msg.length);
}

TEST(BitMessage, TypedValuesRoundTripInBitMode) {
    RoundTripTypedValues(false);
}

TEST(BitMessage, TypedValuesRoundTripInRawMode) {
    RoundTripTypedValues(true);
}

TEST(BitMessage, StringsRoundTripInBothModes) {
    // The longest texts the two writers accept; one character more is sent as an empty string (see
    // TextRulesOnWriting).
    const std::string longest(1023, 'x');
    const std::string longestBig(8191, 'y');
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "bit");
        std::vector<uint8_t> storage(MAX_MSGLEN);
        bitMessage_t msg;
        raw ? MSG_InitBufferOOB(&msg, storage.data(), MAX_MSGLEN) : MSG_InitBuffer(&msg, storage.data(), MAX_MSGLEN);
        MSG_WriteString(&msg, "");
        MSG_WriteString(&msg, "hello world");
        // A null pointer is sent as an empty string. It still takes a place in the stream, so it
        // needs its own read below.
        MSG_WriteString(&msg, nullptr);
        MSG_WriteString(&msg, longest.c_str());
        MSG_WriteLongString(&msg, longestBig.c_str());
        MSG_WriteString(&msg, "line one\nline two");
        ASSERT_FALSE(msg.hasOverflowed);
        raw ? MSG_StartReadingOOB(&msg) : MSG_StartReading(&msg);
        EXPECT_STREQ(MSG_ReadText(&msg), "");
        EXPECT_STREQ(MSG_ReadText(&msg), "hello world");
        EXPECT_STREQ(MSG_ReadText(&msg), "");
        EXPECT_EQ(std::string(MSG_ReadText(&msg)), longest);
        EXPECT_EQ(std::string(MSG_ReadLongText(&msg)), longestBig);
        // One written string takes two line reads: the first stops at the newline and consumes it,
        // the second ends at the string's terminator.
        EXPECT_STREQ(MSG_ReadTextLine(&msg), "line one");
        EXPECT_STREQ(MSG_ReadTextLine(&msg), "line two");
        EXPECT_EQ(msg.readPos, msg.length);
    }
}

TEST(BitMessage, FreshMessageCursorsFollowTheCode) {
    // 8 bits are one coded byte; 3 bits are stored as they are.
    TestMessage a;
    MSG_WriteBits(&a.msg, 'a', 8);
    EXPECT_EQ(a.msg.bitPos, CodeBits('a'));
    // length counts the byte the cursor stands in, even when no bit of it is used yet: 3 bits give
    // 1, and exactly 8 bits would give 2.
    EXPECT_EQ(a.msg.length, (a.msg.bitPos >> 3) + 1);

    TestMessage b;
    MSG_WriteBits(&b.msg, 5, 3);
    EXPECT_EQ(b.msg.bitPos, 3);
    EXPECT_EQ(b.msg.length, 1);
    // Bits fill a byte from its low end, so 0b101 in a fresh zeroed buffer makes the byte 5.
    EXPECT_EQ(b.bytes[0], 5);

    // 10 bits: 2 raw bits, then the low byte coded; read signed, bit 9 set is negative.
    TestMessage c;
    MSG_WriteBits(&c.msg, 0x3FE, 10);  // raw bits 0b10, coded byte 0xFF
    EXPECT_EQ(c.msg.bitPos, 2 + CodeBits(0xFF));
    // The raw bits are the value's lowest two: 0x3FE ends in 0b10, and the eight bits above them
    // are the coded 0xFF.
    EXPECT_EQ(c.bytes[0] & 3, 2);
    c.Rewind();
    // As a signed 10-bit number, 0x3FE is 1022 - 1024 = -2.
    EXPECT_EQ(MSG_ReadBitValue(&c.msg, -10), -2);
}

TEST(BitMessage, PrimedCodeIsPinned) {
    // Demos and peers depend on this code never changing.
    TestMessage m;
    // Writing each byte value once puts all 256 codes into the hashed stream, so a change to even
    // a rarely used code shows up.
    for (int v = 0; v < 256; ++v) {
        MSG_WriteBits(&m.msg, v, 8);
    }
    MSG_WriteString(&m.msg, "\\name\\player\\rate\\25000");
    MSG_WriteInt32(&m.msg, 123456789);
    EXPECT_EQ(CodeBits(0), 2);
    EXPECT_EQ(m.msg.length, 316);
    // The hash covers the bytes up to length, so it pins the bit order and the last partly filled
    // byte as well as the code lengths.
    EXPECT_EQ(Fnv1a(m.Written()), 754619813u);
}

// The room test asks for four free bytes whatever the width of the write, and once it has failed,
// writes are skipped until the buffer is reset.
TEST(BitMessage, WritesNeedFourFreeBytesAndOverflowSticks) {
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "bit");
        std::vector<uint8_t> storage(16);
        bitMessage_t msg;
        raw ? MSG_InitBufferOOB(&msg, storage.data(), 16) : MSG_InitBuffer(&msg, storage.data(), 16);
        // The cursors are set by hand to reach the limit directly. They are kept consistent: bit
        // 88 lies in byte 11, which makes length 12.
        msg.length = 12;  // 4 bytes free
        msg.bitPos = 11 * 8;
        MSG_WriteBits(&msg, 0, 8);
        EXPECT_FALSE(msg.hasOverflowed);
        msg.length = 13;  // 3 bytes free
        msg.bitPos = 12 * 8;
        // A single bit would fit into the 3 free bytes, but the fixed four-byte rule still refuses
        // it.
        MSG_WriteBits(&msg, 0, 1);
        EXPECT_TRUE(msg.hasOverflowed);
        EXPECT_EQ(msg.length, 13);
        MSG_WriteBits(&msg, 0, 8);
        EXPECT_EQ(msg.length, 13) << "later writes are skipped too";
        // Resetting clears the sticky flag and the length together, which makes the message
        // writable again.
        MSG_ResetBuffer(&msg);
        EXPECT_FALSE(msg.hasOverflowed);
        EXPECT_EQ(msg.length, 0);
    }
}

TEST(BitMessage, NoWriteStoresAtOrPastTheCapacity) {
    // Bytes with the longest codes (the rarest values) written until overflow:
    // the guard bytes behind the capacity stay untouched and length stays inside.
    for (int capacity : {4, 5, 9, 64, 301}) {
        SCOPED_TRACE(capacity);
        // The 16 extra bytes are guards. MSG_InitBuffer is told only the capacity, so a changed
        // guard means a write ran past it.
        std::vector<uint8_t> storage(size_t(capacity) + 16, 0xA5);
        bitMessage_t msg;
        MSG_InitBuffer(&msg, storage.data(), capacity);
        std::vector<int32_t> written;
        // The bound keeps the loop finite should overflow never be reported; the check after the
        // loop then fails.
        for (int i = 0; i < 4 * capacity && !msg.hasOverflowed; ++i) {
            const int32_t v = int32_t(0xF7F7F7F7u ^ uint32_t(i));
            MSG_WriteBits(&msg, v, 32);
            // The write that overflows is not recorded, because its value need not be complete in
            // the buffer. The earlier ones must all read back.
            if (!msg.hasOverflowed) {
                written.push_back(v);
            }
        }
        EXPECT_TRUE(msg.hasOverflowed);
        EXPECT_LE(msg.length, capacity);
        for (size_t i = size_t(capacity); i < storage.size(); ++i) {
            ASSERT_EQ(storage[i], 0xA5) << "byte " << i << " past the capacity was written";
        }
        // Overflow must not damage what was stored before it, so the message is read even though
        // its flag is set.
        MSG_StartReading(&msg);
        for (int32_t v : written) {
            EXPECT_EQ(MSG_ReadInt32(&msg), v);
        }
    }
}

// Past the end the numeric readers give -1. The unsigned byte reader does so too, which lets a
// caller tell the end from a real 255.
TEST(BitMessage, ReadsPastTheEndGiveTheirValues) {
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "bit");
        // The non-zero fill makes the unread part of the buffer look like data, so a reader that
        // ignored length would return something other than -1.
        std::vector<uint8_t> storage(64, 0x77);
        bitMessage_t msg;
        raw ? MSG_InitBufferOOB(&msg, storage.data(), 64) : MSG_InitBuffer(&msg, storage.data(), 64);
        MSG_WriteUInt8(&msg, 9);
        raw ? MSG_StartReadingOOB(&msg) : MSG_StartReading(&msg);
        EXPECT_EQ(MSG_ReadUInt8(&msg), 9);
        EXPECT_EQ(MSG_ReadInt32(&msg), -1);
        EXPECT_EQ(MSG_ReadInt8(&msg), -1);
        EXPECT_EQ(MSG_ReadUInt8(&msg), -1);
        EXPECT_EQ(MSG_ReadInt16(&msg), -1);
        // This is the number -1.0, not the pattern of an integer -1: a float with all bits set is
        // a NaN and would equal nothing.
        EXPECT_EQ(MSG_ReadFloatBits(&msg), -1.0f);
        // The 16-bit value behind an angle is -1 here, which is one unit below zero and not -1
        // degree.
        EXPECT_FLOAT_EQ(MSG_ReadAngleShort(&msg), -360.0f / 65536);
        uint8_t block[5] = {};
        MSG_ReadBlock(&msg, block, 5);
        for (uint8_t b : block) {
            EXPECT_EQ(b, 255);
        }
        EXPECT_STREQ(MSG_ReadText(&msg), "");
        EXPECT_STREQ(MSG_ReadLongText(&msg), "");
        EXPECT_STREQ(MSG_ReadTextLine(&msg), "");
    }
}

TEST(BitMessage, ReadsNeverTouchBytesBeyondLengthOrCapacity) {
    // A length that claims more than the 8-byte heap buffer holds: the bytes
    // behind the buffer read as 0 instead of whatever memory follows it.
    std::vector<uint8_t> storage(8, 0xFF);
    bitMessage_t msg;
    MSG_InitBufferOOB(&msg, storage.data(), 8);
    msg.length = 1 << 20;
    // These three reads take 4 + 2 + 2 bytes, exactly the 8 that exist. The next read is still
    // inside the claimed length, so it gives 0 and not the past-the-end -1.
    EXPECT_EQ(MSG_ReadInt32(&msg), -1);
    EXPECT_EQ(MSG_ReadInt16(&msg), -1);
    EXPECT_EQ(MSG_ReadInt16(&msg), -1);
    EXPECT_EQ(MSG_ReadInt32(&msg), 0);
    // Cursors before the start read as 0 too.
    msg.readPos = -2;
    // Bytes -2 and -1 count as 0 and bytes 0 and 1 are 0xFF, so the little-endian value is
    // 0xFFFF0000. Subtracting 2^32 writes it as the signed number -65536.
    EXPECT_EQ(MSG_ReadInt32(&msg), 0xFFFF0000 - 0x100000000LL);

    // Bit mode: a run of reads over the claimed length stays inside the buffer.
    MSG_InitBuffer(&msg, storage.data(), 8);
    msg.length = 1 << 20;
    // The values do not matter here. The loop drives the cursor far past the 8 real bytes, where a
    // memory checker would report a stray read.
    for (int i = 0; i < 64; ++i) {
        MSG_ReadInt32(&msg);
    }
    EXPECT_GT(msg.readPos, 8);
}

// An overlong text is replaced by an empty string and reported on the console. Its terminator is
// still sent, so the reads below stay in step with the writes.
TEST(BitMessage, TextRulesOnWriting) {
    TestMessage m;
    PrintCapture capture;
    // 1024 characters leave no room for the terminator in a 1024-byte string, and 8192 are one too
    // many for the long writer in the same way.
    const std::string tooLong(1024, 'z');
    const std::string tooLongBig(8192, 'z');
    MSG_WriteString(&m.msg, tooLong.c_str());
    EXPECT_NE(capture.text().find("MSG_WriteString: MAX_STRING_CHARS"), std::string::npos);
    MSG_WriteLongString(&m.msg, tooLongBig.c_str());
    EXPECT_NE(capture.text().find("MSG_WriteString: BIG_INFO_STRING"), std::string::npos);
    // The letter after \xC8 is a z because a hex escape swallows every hex digit that follows it;
    // a letter from a to f would become part of the number.
    MSG_WriteString(&m.msg, "a\xC8z%d");
    m.Rewind();
    EXPECT_STREQ(MSG_ReadText(&m.msg), "");
    EXPECT_STREQ(MSG_ReadLongText(&m.msg), "");
    EXPECT_STREQ(MSG_ReadText(&m.msg), "a.z.d") << "byte 200 is sent as '.', '%' arrives as '.'";
    EXPECT_EQ(m.msg.readPos, m.msg.length);
}

TEST(BitMessage, TextReadersCapAndCleanIncomingBytes) {
    // Incoming bytes are raw: build them with 8-bit writes, not the string writer.
    TestMessage m;
    for (int i = 0; i < 2000; ++i) {
        MSG_WriteBits(&m.msg, 'q', 8);
    }
    MSG_WriteBits(&m.msg, 0, 8);
    m.Rewind();
    // The reader keeps 1023 characters and then stops; it does not skip to the terminator. What is
    // left of the text is what the next read sees.
    EXPECT_EQ(strlen(MSG_ReadText(&m.msg)), 1023u);
    // 1024 bytes were consumed: the 1024th was read and dropped.
    int rest = 0;
    // Ends at the written 0 after the remaining 976 bytes.
    while (MSG_ReadUInt8(&m.msg) == 'q') {
        ++rest;
    }
    EXPECT_EQ(rest, 2000 - 1024);

    TestMessage big;
    // No terminator is written, so the counting loop below ends on the past-the-end value -1
    // instead.
    for (int i = 0; i < 9000; ++i) {
        MSG_WriteBits(&big.msg, 200, 8);
    }
    big.Rewind();
    const char *text = MSG_ReadLongText(&big.msg);
    EXPECT_EQ(strlen(text), 8191u);
    EXPECT_EQ(uint8_t(text[0]), 200) << "the long reader keeps bytes above 127";
    int bigRest = 0;
    while (MSG_ReadUInt8(&big.msg) == 200) {
        ++bigRest;
    }
    EXPECT_EQ(bigRest, 9000 - 8192) << "the 8192nd byte is read and dropped";

    TestMessage lines;
    for (int c : {int('a'), int('%'), 200, int('\n'), int('b'), 0}) {
        MSG_WriteBits(&lines.msg, c, 8);
    }
    lines.Rewind();
    // The line reader turns '%' into '.' but keeps byte 200, unlike MSG_ReadText, which replaces
    // bytes above 127.
    EXPECT_STREQ(MSG_ReadTextLine(&lines.msg), "a.\xC8");
    EXPECT_STREQ(MSG_ReadTextLine(&lines.msg), "b");

    TestMessage high;
    // 128 is the lowest byte that gets replaced. 255 has the same 8 bits as -1, yet it must arrive
    // as a character and not end the text.
    for (int c : {int('x'), 255, 128, 0}) {
        MSG_WriteBits(&high.msg, c, 8);
    }
    high.Rewind();
    EXPECT_STREQ(MSG_ReadText(&high.msg), "x..");
}

TEST(BitMessage, RawModeIsLittleEndianAndHandsOverToBitMode) {
    std::vector<uint8_t> storage(64);
    bitMessage_t msg;
    MSG_InitBufferOOB(&msg, storage.data(), 64);
    MSG_WriteBits(&msg, 0x1234, 16);
    MSG_WriteInt32(&msg, -1);
    // Low byte first: 0x1234 is stored as 0x34, 0x12. With the 4 bytes of the integer that makes
    // length 6.
    EXPECT_EQ(storage[0], 0x34);
    EXPECT_EQ(storage[1], 0x12);
    EXPECT_EQ(msg.length, 6);
    // The writer switches to bits after its raw header; they continue behind it.
    MSG_UseBitStream(&msg);
    MSG_WriteBits(&msg, 0xABCD, 16);
    MSG_WriteString(&msg, "after");
    EXPECT_EQ(storage[0], 0x34) << "the raw header stays";

    // The reader has to change mode at the same place as the writer, after the 6 header bytes;
    // changing earlier or later would decode coded bits as raw bytes or the reverse.
    MSG_StartReadingOOB(&msg);
    EXPECT_EQ(MSG_ReadBitValue(&msg, 16), 0x1234);
    EXPECT_EQ(MSG_ReadInt32(&msg), -1);
    MSG_UseBitStream(&msg);
    EXPECT_EQ(MSG_ReadBitValue(&msg, 16), 0xABCD);
    EXPECT_STREQ(MSG_ReadText(&msg), "after");
    EXPECT_EQ(msg.readPos, msg.length);
}

TEST(BitMessage, BadWidthsAreDropErrors) {
    TestMessage m;
    for (int bits : {0, -32, 33, 100}) {
        // Reset before each error, since the loop alone raises four and a fifth close behind them
        // would turn fatal.
        MsgTest_ExpectDropError();
        EXPECT_THROW(MSG_WriteBits(&m.msg, 1, bits), comThrownError_t) << bits;
        EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), ("MSG_WriteBits: bad bits " + std::to_string(bits)).c_str());
    }
    std::vector<uint8_t> storage(16);
    bitMessage_t raw;
    MSG_InitBufferOOB(&raw, storage.data(), 16);
    // One reset is enough for the next three errors, which stay below the fatal fifth.
    MsgTest_ExpectDropError();
    // Bit mode takes a width of 10, raw mode does not.
    EXPECT_THROW(MSG_WriteBits(&raw, 1, 10), comThrownError_t);
    EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), "can't read 10 bits\n");
    EXPECT_THROW(MSG_ReadBitValue(&raw, 7), comThrownError_t);
    EXPECT_THROW(MSG_ReadBitValue(&m.msg, 40), comThrownError_t);
    // A full message skips even a bad width: the room test comes first.
    raw.length = 14;
    EXPECT_NO_THROW(MSG_WriteBits(&raw, 1, 10));
    EXPECT_TRUE(raw.hasOverflowed);
}

// Each angle is written as 256 and as 65536 units per turn. -90 gives -64, kept as 192 in 8 bits.
// -1 gives -0.71, which truncates to 0 where rounding down would give 255. 1e20 and NaN fit no
// integer, and a plain cast of them is undefined, so the writers must produce 0.
TEST(BitMessage, AnglesTruncateTowardZeroAndWrap) {
    const struct {
        float degrees;
        int32_t angle8;
        int32_t angle16;
    } cases[] = {
        {0.0f, 0, 0},       {90.0f, 64, 16384},       {-90.0f, 192, 49152},
        {359.0f, 255, 65353}, {360.0f, 0, 0},         {1.0f, 0, 182},
        {-1.0f, 0, 65354},  {1e20f, 0, 0},            {NAN, 0, 0},
    };
    for (const auto &c : cases) {
        TestMessage m;
        MSG_WriteAngle8(&m.msg, c.degrees);
        MSG_WriteAngleShort(&m.msg, c.degrees);
        m.Rewind();
        EXPECT_EQ(MSG_ReadUInt8(&m.msg), c.angle8) << c.degrees;
        // Read as a plain 16-bit value, because MSG_ReadAngleShort would return signed degrees and
        // hide the stored units.
        EXPECT_EQ(MSG_ReadBitValue(&m.msg, 16), c.angle16) << c.degrees;
    }
}

TEST(BitMessage, BlocksRoundTrip) {
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) {
        // 7 is odd, so the first 256 entries hold every byte value once, in scattered order.
        data[i] = uint8_t(i * 7);
    }
    TestMessage m;
    MSG_WriteBlock(&m.msg, data.data(), int(data.size()));
    m.Rewind();
    std::vector<uint8_t> back(data.size());
    MSG_ReadBlock(&m.msg, back.data(), int(back.size()));
    EXPECT_EQ(back, data);
}

// A delta is one flag bit, followed by the value only if it changed. The reader must pass the same
// old value, width and key as the writer, since an unchanged field is answered from that old
// value.
TEST(BitMessage, OneFieldDeltasCostOneBitWhenUnchanged) {
    const int32_t key = 0x5A5A1234;
    TestMessage m;
    MSG_WriteDeltaValue(&m.msg, 7, 7, 16);
    EXPECT_EQ(m.msg.bitPos, 1);
    MSG_WriteDeltaValue(&m.msg, 7, -3, -12);
    MSG_WriteDeltaFloatValue(&m.msg, 1.5f, 1.5f);
    MSG_WriteDeltaFloatValue(&m.msg, 1.5f, -2.25f);
    MSG_WriteKeyedDelta(&m.msg, key, 9, 9, 8);
    MSG_WriteKeyedDelta(&m.msg, key, 9, 200, 8);
    MSG_WriteKeyedDeltaFloat(&m.msg, key, 0.25f, 0.25f);
    MSG_WriteKeyedDeltaFloat(&m.msg, key, 0.25f, 1e10f);
    m.Rewind();
    EXPECT_EQ(MSG_ReadDeltaValue(&m.msg, 7, 16), 7);
    EXPECT_EQ(MSG_ReadDeltaValue(&m.msg, 7, -12), -3);
    EXPECT_EQ(MSG_ReadDeltaFloatValue(&m.msg, 1.5f), 1.5f);
    EXPECT_EQ(MSG_ReadDeltaFloatValue(&m.msg, 1.5f), -2.25f);
    EXPECT_EQ(MSG_ReadKeyedDelta(&m.msg, key, 9, 8), 9);
    EXPECT_EQ(MSG_ReadKeyedDelta(&m.msg, key, 9, 8), 200);
    EXPECT_EQ(MSG_ReadKeyedDeltaFloat(&m.msg, key, 0.25f), 0.25f);
    EXPECT_EQ(MSG_ReadKeyedDeltaFloat(&m.msg, key, 0.25f), 1e10f);
    EXPECT_EQ(m.msg.readPos, m.msg.length);

    // The wrong key scrambles a changed value.
    TestMessage k;
    MSG_WriteKeyedDelta(&k.msg, key, 9, 200, 8);
    k.Rewind();
    // The value is XORed with the key, and at width 8 only the key's low eight bits count.
    // Flipping all eight flips the whole result: 200 becomes 55.
    EXPECT_EQ(MSG_ReadKeyedDelta(&k.msg, key ^ 0xFF, 9, 8), 200 ^ 0xFF);
}

TEST(BitMessage, CoderIsBuiltOnceAndSharedByBothSetUps) {
    // An explicit build must be harmless next to the ones the set-up calls need; a second priming
    // would change the codes.
    MSG_BuildHuffmanTables();
    TestMessage a;
    MSG_WriteString(&a.msg, "same code");
    std::vector<uint8_t> storage(64);
    bitMessage_t b;
    MSG_InitBufferOOB(&b, storage.data(), 64);
    // Switching at once, with no raw header written, has to give the same stream as
    // MSG_InitBuffer, which TestMessage uses.
    MSG_UseBitStream(&b);
    MSG_WriteString(&b, "same code");
    ASSERT_EQ(a.msg.length, b.length);
    EXPECT_EQ(0, memcmp(a.bytes.data(), storage.data(), size_t(b.length)));
}

TEST(BitMessage, RecordFilledInByHandStillCodes) {
    // No set-up call: the first bit-mode write or read builds the coder itself.
    std::vector<uint8_t> storage(64);
    // All-zero fields mean an empty message in bit mode with its cursors at the start, so only the
    // buffer and its capacity need filling in.
    bitMessage_t msg = {};
    msg.buffer = storage.data();
    msg.capacity = 64;
    MSG_WriteString(&msg, "by hand");
    MSG_StartReading(&msg);
    EXPECT_STREQ(MSG_ReadText(&msg), "by hand");
}
