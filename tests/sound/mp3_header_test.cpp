// Frame headers: sizes for every layer and version, the reserved values that
// no header may carry, the free-format size search, and what the header scan
// finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/mp3/mp3_decoder.h"

namespace {

// A header from its fields: id 1 = MPEG-1, 0 = lower rates; mpeg25 gives the 11-bit sync.
std::vector<uint8_t> Header(int id, int layerCode, int bitrateIndex, int frequencyIndex, int padding, int mode,
                            bool mpeg25 = false) {
    // The low bit set means no CRC follows. MPEG-1 layer III gives 0xF0 | 8 | 2 | 1 = 0xFB; mpeg25
    // clears bit 4, which leaves eleven sync bits instead of twelve.
    uint8_t b1 = uint8_t((mpeg25 ? 0xE0 : 0xF0) | (id << 3) | (layerCode << 1) | 1);
    // Bit-rate index 9 with frequency index 0 and no padding gives 0x90. The lowest bit, the
    // private bit, stays clear.
    uint8_t b2 = uint8_t((bitrateIndex << 4) | (frequencyIndex << 2) | (padding << 1));
    uint8_t b3 = uint8_t(mode << 6);
    return {0xFF, b1, b2, b3};
}

// One header and the size expected for it. Layer codes run backwards: 3 is layer I, 2 is layer II
// and 1 is layer III.
struct SizeCase {
    const char *what;
    int id, layerCode, bitrateIndex, frequencyIndex, padding;
    bool mpeg25;
    int frameBytes;
};

TEST(Mp3Header, FrameSizesFollowTheBitRateTables) {
    const SizeCase cases[] = {
        {"layer II 128k 44.1k", 1, 2, 8, 0, 0, false, 417},
        {"layer II 128k 44.1k, padded", 1, 2, 8, 0, 1, false, 417},   // padding is added by the decoder
        {"layer II 384k 32k", 1, 2, 14, 2, 0, false, 1728},
        {"layer III 128k 44.1k", 1, 1, 9, 0, 0, false, 417},
        {"layer III 320k 48k", 1, 1, 14, 1, 0, false, 960},
        {"layer III 32k 32k", 1, 1, 1, 2, 0, false, 144},
        {"layer I 448k 44.1k", 1, 3, 14, 0, 0, false, 4 * (12 * 448000 / 44100)},
        {"layer I 32k 48k", 1, 3, 1, 1, 0, false, 32},
        {"layer III 64k 22.05k (MPEG-2)", 0, 1, 8, 0, 0, false, 72 * 64000 / 22050},
        {"layer II 160k 16k (MPEG-2)", 0, 2, 14, 2, 0, false, 144 * 160000 / 16000},
        {"layer I 256k 24k (MPEG-2)", 0, 3, 14, 1, 0, false, 4 * (12 * 256000 / 24000)},
        {"layer III 32k 11.025k (MPEG 2.5)", 0, 1, 4, 0, 0, true, 72 * 32000 / 11025},
        {"layer III 8k 8k (MPEG 2.5)", 0, 1, 1, 2, 0, true, 72 * 8000 / 8000},
    };
    for (const SizeCase &c : cases) {
        std::vector<uint8_t> h = Header(c.id, c.layerCode, c.bitrateIndex, c.frequencyIndex, c.padding, 0, c.mpeg25);
        mp3Header_t header;
        // A negative start value shows below that the parse really stored a remainder.
        int remainder = -1;
        // Only the four header bytes are passed, so the size has to come from the header fields
        // alone.
        EXPECT_EQ(MP3_ParseHeaderAt(h.data(), int(h.size()), &header, &remainder), c.frameBytes) << c.what;
        EXPECT_EQ(header.padding, c.padding) << c.what;
        EXPECT_EQ(header.syncKind, c.mpeg25 ? 2 : 1) << c.what;
        EXPECT_GE(remainder, 0) << c.what;
    }
}

TEST(Mp3Header, ReservedValuesAndBadSyncsAreRefused) {
    struct {
        const char *what;
        // A vector rather than a four-byte array, so that a case can be shorter than a header; its
        // true length is passed to the parse.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"layer code 0", Header(1, 0, 8, 0, 0, 0)},
        {"bit-rate index 15", Header(1, 1, 15, 0, 0, 0)},
        {"sampling-frequency index 3", Header(1, 1, 9, 3, 0, 0)},
        {"11-bit sync with the MPEG-1 id", Header(1, 1, 9, 0, 0, 0, true)},
        {"no sync", {0xFE, 0xFB, 0x90, 0x00}},
        {"second byte below 0xE0", {0xFF, 0xDB, 0x90, 0x00}},
        {"fewer than four bytes", {0xFF, 0xFB, 0x90}},
    };
    for (const auto &c : cases) {
        mp3Header_t header;
        // A return of 0 means no valid header. The remainder argument is left out here, as it is
        // optional.
        EXPECT_EQ(MP3_ParseHeaderAt(c.bytes.data(), int(c.bytes.size()), &header), 0) << c.what;
    }
}

// Free-format layer II frames `spacing` bytes apart; the second header's
// second byte can be changed.
std::vector<uint8_t> FreeFormat(int spacing, int frames, uint8_t secondByteOfFrame2) {
    // Zero filling keeps the space between headers free of bytes that could pass for a sync.
    std::vector<uint8_t> data(size_t(spacing * frames), 0);
    // Bit-rate index 0 marks free format: the header is FF FD 00 00 and says nothing about the
    // frame's size.
    std::vector<uint8_t> h = Header(1, 2, 0, 0, 0, 0);
    for (int f = 0; f < frames; f++) {
        std::copy(h.begin(), h.end(), data.begin() + f * spacing);
    }
    // This writes into the second frame, so frames must be at least 2 or the index runs past the
    // end.
    data[size_t(spacing + 1)] = secondByteOfFrame2;
    return data;
}

TEST(Mp3Header, FreeFormatSizeIsFoundFromTheNextHeaders) {
    const uint8_t same = Header(1, 2, 0, 0, 0, 0)[1];
    std::vector<uint8_t> good = FreeFormat(600, 4, same);
    mp3Header_t header;
    // The whole buffer is passed because the size can only be measured as the distance to the next
    // matching header.
    EXPECT_EQ(MP3_ParseHeaderAt(good.data(), int(good.size()), &header), 600);
    EXPECT_EQ(header.bitrateIndex, 0);

    // The header scan gives the free format's bit rate from the size found.
    int bitrate = 0, offset = -1;
    std::vector<uint8_t> shifted(7, 0);
    shifted.insert(shifted.end(), good.begin(), good.end());
    // The return value is the frame size; the header's position comes back separately in offset.
    EXPECT_EQ(MP3_FindFirstHeader(shifted.data(), int(shifted.size()), &header, &bitrate, &offset), 600);
    EXPECT_EQ(offset, 7);
    // The layer II size formula turned round: 600 * 44100 / 144 = 183750 bit/s.
    EXPECT_EQ(bitrate, 600 * 44100 / 144);

    // A second header that does not repeat the first's bytes: no size.
    std::vector<uint8_t> broken = FreeFormat(600, 2, 0xF3);
    // 0xF3 in place of 0xFD still completes a sync, but it names the lower-rate id and layer III,
    // so a search that looked only for sync bits would wrongly accept 600.
    EXPECT_EQ(MP3_ParseHeaderAt(broken.data(), int(broken.size()), &header), 0);
}

TEST(Mp3Header, ScanSkipsFalseSyncsAndStopsBeforeTheLastFourBytes) {
    std::vector<uint8_t> data = {0x00, 0xFF, 0x00, 0xFF, 0xF9, 0x90, 0x00};   // a sync with the reserved layer 0
    std::vector<uint8_t> h = Header(1, 1, 9, 0, 0, 3);
    // The real header fills bytes 7 to 10 of 11, so the scan must still try the last offset that
    // has four bytes left.
    data.insert(data.end(), h.begin(), h.end());
    mp3Header_t header;
    int bitrate = 0, offset = 0;
    EXPECT_EQ(MP3_FindFirstHeader(data.data(), int(data.size()), &header, &bitrate, &offset), 417);
    EXPECT_EQ(offset, 7);
    EXPECT_EQ(bitrate, 128000);
    EXPECT_EQ(header.mode, 3);
    // A sync in the last three bytes is never parsed (it would read past the end).
    std::vector<uint8_t> tail = {0x00, 0x00, 0xFF, 0xFB, 0x90};
    // The sync sits at offset 2 of 5 bytes, one byte short of a full header.
    EXPECT_EQ(MP3_FindFirstHeader(tail.data(), int(tail.size()), &header, &bitrate, &offset), 0);
}

// In layer II some low bit rates are allowed only for a single channel and some high ones only for
// two. The parse accepts these headers, and it is the start that refuses them.
TEST(Mp3Header, StartRefusesForbiddenLayer2Combinations) {
    struct {
        const char *what;
        int bitrateIndex, mode;
        bool starts;
    } cases[] = {
        {"stereo at 32 kbit/s", 1, 0, false},
        {"joint stereo at 56 kbit/s", 3, 1, false},
        {"stereo at 80 kbit/s", 5, 0, false},
        {"mono at 224 kbit/s", 11, 3, false},
        {"mono at 384 kbit/s", 14, 3, false},
        {"stereo at 64 kbit/s", 4, 0, true},
        {"mono at 192 kbit/s", 10, 3, true},
        {"dual channel at 384 kbit/s", 14, 2, true},
    };
    mp3StreamState_t state{};
    // MP3_StartDecoder takes no state argument; it works on the state this scope makes current, so
    // the scope has to live through the whole loop.
    mp3CurrentStreamScope scope(&state);
    // The same state serves every case, so the accepted starts at the end also show that earlier
    // refusals do not block a later start.
    for (const auto &c : cases) {
        std::vector<uint8_t> h = Header(1, 2, c.bitrateIndex, 0, 0, c.mode);
        mp3Header_t header;
        int bytes = MP3_ParseHeaderAt(h.data(), 4, &header);
        ASSERT_GT(bytes, 0) << c.what;
        EXPECT_EQ(MP3_StartDecoder(header, bytes, 0, 0, 0, 24000), c.starts ? 1 : 0) << c.what;
    }
}

TEST(Mp3Header, StartSetsTheOutputByRateWidthAndChannels) {
    struct {
        // In outputFlags, 0 keeps the source's channels, 1 mixes to mono and 2 takes the left
        // channel; MP3_OUT_8BIT is combined with these.
        int layerCode, mode, rateDivisorCode, outputFlags;
        // A frame has 1152 samples per channel, or 384 in layer I. The divisor code halves samples
        // and rate once per step, values counts across the channels, and bytes is values * bits /
        // 8. Half rate in 8-bit mono gives 1152 / 2 * 1 = 576 values and 576 bytes.
        int channels, values, rate, bits, bytes;
    } cases[] = {
        {2, 0, 0, 0, 2, 2304, 44100, 16, 4608},                  // stereo
        {2, 0, 1, MP3_OUT_8BIT | 1, 1, 576, 22050, 8, 576},      // half rate, 8-bit, mixed to mono
        {2, 0, 2, 2, 1, 288, 11025, 16, 576},                    // quarter rate, left only
        {2, 3, 1, 0, 1, 576, 22050, 16, 1152},                   // mono source
        {1, 0, 1, 1, 1, 576, 22050, 16, 1152},                   // layer III mixed to mono at half rate
        {1, 0, 0, 0, 2, 2304, 44100, 16, 4608},
        {3, 1, 0, 0, 2, 768, 44100, 16, 1536},                   // layer I, joint stereo
        {2, 0, 7, 0, 2, 2304 / 4, 11025, 16, 1152},              // the divisor code is held to 2
    };
    mp3StreamState_t state{};
    mp3CurrentStreamScope scope(&state);
    for (const auto &c : cases) {
        // Bit-rate index 10 is one that layer II allows for mono and stereo alike, so no row is
        // refused for its mode.
        std::vector<uint8_t> h = Header(1, c.layerCode, 10, 0, 0, c.mode);
        mp3Header_t header;
        int bytes = MP3_ParseHeaderAt(h.data(), 4, &header);
        ASSERT_EQ(MP3_StartDecoder(header, bytes, c.rateDivisorCode, 0, c.outputFlags, 24000), 1);
        mp3DecoderInfo_t info;
        MP3_DecoderInfo(&info);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.valuesPerFrame, c.values);
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.bits, c.bits);
        // Checked on the state itself, which also shows that the start wrote to the state the
        // scope selected.
        EXPECT_EQ(state.outputBytes, c.bytes);
        // This is the compressed size from the parse, unaffected by output width, channels or
        // rate.
        EXPECT_EQ(info.frameBytes, bytes);
    }
}

}  // namespace
