// Layers I and II. No encoder at hand writes layer I, so the suite writes
// its own frames: random allocations, scale factors and sample codes, a valid
// bit stream that mpg123 decodes too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sound/mp3_fixture.h"

namespace {

struct BitWriter {
    std::vector<uint8_t> bytes;
    int bit = 0;
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) {
            if (bit == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> bit);
            bit = (bit + 1) & 7;
        }
    }
};

// Layer I frames at 448 kbit/s, 44100 Hz (484 bytes each); mode 1 uses the
// joint-stereo bound of 8 subbands.
std::string Layer1File(int mode, int frames, uint32_t seed) {
    std::string file;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const int channels = mode == 3 ? 1 : 2;
    const int bound = mode == 1 ? 8 : 32;
    for (int f = 0; f < frames; f++) {
        BitWriter w;
        w.Put(0xFFF, 12);
        w.Put(1, 1);      // MPEG-1
        w.Put(3, 2);      // layer I
        w.Put(1, 1);      // no CRC
        w.Put(14, 4);     // 448 kbit/s
        w.Put(0, 2);      // 44100 Hz
        w.Put(0, 1);
        w.Put(0, 1);
        w.Put(uint32_t(mode), 2);
        w.Put(1, 2);      // mode extension 1: bound at 8 subbands
        w.Put(0, 4);
        int alloc[32][2] = {};
        for (int sb = 0; sb < 32; sb++)
            for (int ch = 0; ch < channels; ch++) {
                if (ch == 1 && sb >= bound) {
                    alloc[sb][1] = alloc[sb][0];
                    continue;
                }
                alloc[sb][ch] = sb < 20 ? int(next(6)) : 0;
                w.Put(uint32_t(alloc[sb][ch]), 4);
            }
        for (int sb = 0; sb < 32; sb++)
            for (int ch = 0; ch < channels; ch++)
                if (alloc[sb][ch]) w.Put(8 + next(40), 6);
        for (int s = 0; s < 12; s++)
            for (int sb = 0; sb < 32; sb++)
                for (int ch = 0; ch < channels; ch++) {
                    if ((ch == 1 && sb >= bound) || !alloc[sb][ch]) continue;
                    int n = alloc[sb][ch] + 1;
                    w.Put(next((1u << n) - 1), n);   // the all-ones code is not allowed
                }
        const size_t frameBytes = 4 * (12 * 448000 / 44100);
        EXPECT_LE(w.bytes.size(), frameBytes);
        w.bytes.resize(frameBytes, 0);
        file.append(reinterpret_cast<const char *>(w.bytes.data()), w.bytes.size());
    }
    return file;
}

TEST(Mp3Layer1, DecodesLikeTheReference) {
    const std::string missing = mp3test::MissingTools({"mpg123"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (int mode : {0, 1, 3}) {
        TempDir dir;
        const std::string file = Layer1File(mode, 30, uint32_t(77 + mode));
        dir.write("l1.mp3", file);
        const std::vector<int16_t> reference = mp3test::ReferenceDecode(dir, "l1");
        const mp3test::Decoded ours = mp3test::DecodeFile(file);
        ASSERT_TRUE(ours.started) << "mode " << mode;
        EXPECT_EQ(ours.frameBytes.size(), 30u);
        EXPECT_EQ(mp3test::Samples16(ours).size(), reference.size()) << "mode " << mode;
        const mp3test::Agreement a = mp3test::Compare(mp3test::Samples16(ours), reference);
        EXPECT_GE(a.withinOne, 0.999) << "mode " << mode << " rms " << a.rms;
        EXPECT_LT(a.rms, 0.3) << "mode " << mode;
    }
}

TEST(Mp3Layer1, ForbiddenAllocationRefusesTheFrame) {
    std::string file = Layer1File(3, 2, 5);
    // The first allocation field (4 bits right after the header) set to 15.
    file[4] = char((uint8_t(file[4]) & 0x0F) | 0xF0);
    const mp3test::Decoded d = mp3test::DecodeFile(file);
    ASSERT_TRUE(d.started);
    EXPECT_TRUE(d.frameBytes.empty());
}

// Layer II through twolame: frame sizes with padding, and the output sizes
// of the reduced rates and widths.
class Mp3Layer2 : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = mp3test::MissingTools({"twolame"});
        if (!missing.empty()) GTEST_SKIP() << missing;
        file = mp3test::Encode(dir, "l2", "twolame --quiet -d -b 128 -m s", 44100, 2,
                               mp3test::TestSignal(44100, 2, 1.0));
        ASSERT_FALSE(file.empty());
    }
    TempDir dir;
    std::string file;
};

TEST_F(Mp3Layer2, PaddedFramesAre418Bytes) {
    // 128 kbit/s at 44100 Hz: 417.96 bytes a frame, so most frames are padded.
    const uint8_t *data = mp3test::Bytes(file);
    int pos = 0, padded = 0, plain = 0;
    while (pos + 4 <= int(file.size())) {
        mp3Header_t h;
        int bytes = MP3_ParseHeaderAt(data + pos, int(file.size()) - pos, &h);
        ASSERT_EQ(bytes, 417);
        (h.padding ? padded : plain)++;
        pos += bytes + h.padding;
    }
    EXPECT_EQ(pos, int(file.size()));
    EXPECT_GT(padded, plain);
    EXPECT_GT(plain, 0);
    const mp3test::Decoded d = mp3test::DecodeFile(file);
    EXPECT_EQ(int(d.frameBytes.size()), padded + plain);
}

TEST(Mp3Layer2FreeFormat, DecodesLikeTheSameFramesWithTheirBitRate) {
    // 192 kbit/s without padding: every frame is 626 bytes. With the bit-rate
    // index cleared in every header the stream is free format, and the size
    // search must find 626 and decode the same samples.
    const std::string missing = mp3test::MissingTools({"twolame"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string cbr =
        mp3test::Encode(dir, "cbr", "twolame --quiet -b 192 -m s", 44100, 2, mp3test::TestSignal(44100, 2, 1.0));
    ASSERT_FALSE(cbr.empty());
    std::string free = cbr;
    ASSERT_EQ(free.size() % 626, 0u);
    for (size_t pos = 0; pos < free.size(); pos += 626) {
        ASSERT_EQ(uint8_t(free[pos]), 0xFF);
        free[pos + 2] = char(uint8_t(free[pos + 2]) & 0x0F);
    }
    const mp3test::Decoded a = mp3test::DecodeFile(cbr), b = mp3test::DecodeFile(free);
    ASSERT_TRUE(b.started);
    EXPECT_EQ(b.info.frameBytes, 626);
    EXPECT_EQ(b.frameBytes.size(), cbr.size() / 626);
    EXPECT_TRUE(a.pcm == b.pcm);
}

TEST_F(Mp3Layer2, ReducedRatesAndWidthsGiveTheirFrameSizes) {
    struct {
        int outputFlags, rateDivisorCode, bytesPerFrame;
    } cases[] = {
        {0, 0, 4 * 1152},                // full rate, 16-bit, stereo
        {MP3_OUT_8BIT | 1, 1, 576},      // half rate, 8-bit, mono
        {0, 1, 2 * 2 * 576},             // half rate: 576 values per channel
        {3, 2, 2 * 288},                 // quarter rate, right channel only
    };
    const mp3test::Decoded full = mp3test::DecodeFile(file);
    for (const auto &c : cases) {
        const mp3test::Decoded d = mp3test::DecodeFile(file, c.outputFlags, c.rateDivisorCode);
        ASSERT_FALSE(d.frameBytes.empty());
        EXPECT_EQ(d.frameBytes.front(), c.bytesPerFrame);
        EXPECT_EQ(d.frameBytes.size(), full.frameBytes.size());
    }
}

TEST_F(Mp3Layer2, HalfRateIsTheFullRateLowBandAtHalfTheSampleRate) {
    // The 440 Hz and 550 Hz tones survive at half rate with the same level.
    const mp3test::Decoded full = mp3test::DecodeFile(file, 2, 0);   // left only
    const mp3test::Decoded half = mp3test::DecodeFile(file, 2, 1);
    std::vector<int16_t> f = mp3test::Samples16(full), h = mp3test::Samples16(half);
    ASSERT_EQ(f.size(), 2 * h.size());
    EXPECT_LT(mp3test::HalfRateError(f, h, 4000), 0.01);
}

TEST_F(Mp3Layer2, StereoMixToMonoIsTheChannelsAverage) {
    const std::vector<int16_t> stereo = mp3test::Samples16(mp3test::DecodeFile(file, 0));
    const std::vector<int16_t> mono = mp3test::Samples16(mp3test::DecodeFile(file, 1));
    const std::vector<int16_t> right = mp3test::Samples16(mp3test::DecodeFile(file, 3));
    ASSERT_EQ(stereo.size(), 2 * mono.size());
    ASSERT_EQ(right.size(), mono.size());
    for (size_t i = 0; i < mono.size(); i++) {
        ASSERT_NEAR(mono[i], (stereo[2 * i] + stereo[2 * i + 1]) / 2.0, 1.0) << i;
        ASSERT_NEAR(right[i], stereo[2 * i + 1], 1.0) << i;
    }
}

}  // namespace
