// Layer III: the bit reservoir (starts in mid-stream, a frame that does not
// fit), count-only frames, mono mixes and reduced rates, and the Huffman code
// tables themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/mp3/mp3_local.h"
#include "tests/sound/mp3_fixture.h"

namespace {

// main_data_begin of the layer III frame at pos (MPEG-1, no CRC).
int MainDataBegin(const std::string &file, int pos) {
    const uint8_t *d = mp3test::Bytes(file) + pos + 4;
    return (d[0] << 1) | (d[1] >> 7);
}

class Mp3Layer3File : public ::testing::Test {
protected:
    void Make(const std::string &args, int channels) {
        const std::string missing = mp3test::MissingTools({"lame"});
        if (!missing.empty()) GTEST_SKIP() << missing;
        file = mp3test::Encode(dir, "f", "lame -t --quiet " + args, 44100, channels,
                               mp3test::TestSignal(44100, channels, 2.0));
        ASSERT_FALSE(file.empty());
        starts = mp3test::FrameStarts(file);
        ASSERT_GT(starts.size(), 20u);
    }
    TempDir dir;
    std::string file;
    std::vector<int> starts;
};

TEST_F(Mp3Layer3File, StartInMidStreamGivesOneFrameOfSilenceThenTheStream) {
    Make("-b 128 -m j", 2);
    // A frame that refers back, followed by one whose data the first frame holds.
    size_t k = 10;
    auto mainBytes = [&](size_t f) { return starts[f + 1] - starts[f] - 4 - 32; };
    while (k + 2 < starts.size() &&
           (MainDataBegin(file, starts[k]) == 0 || MainDataBegin(file, starts[k + 1]) > mainBytes(k)))
        k++;
    ASSERT_LT(k + 2, starts.size()) << "no frame refers back into the reservoir";
    const mp3test::Decoded whole = mp3test::DecodeFile(file);
    const mp3test::Decoded cut = mp3test::DecodeFile(file.substr(size_t(starts[k])));
    ASSERT_EQ(cut.frameBytes.size(), starts.size() - k);
    const size_t frame = 4608;
    // The first frame is silence: its main data lies before the cut.
    for (size_t i = 0; i < frame; i++) ASSERT_EQ(cut.pcm[i], 0) << i;
    // The next one sounds; from the one after it, the output is the stream's own.
    bool sounds = false;
    for (size_t i = frame; i < 2 * frame; i++) sounds = sounds || cut.pcm[i] != 0;
    EXPECT_TRUE(sounds);
    for (size_t i = 2 * frame; i < cut.pcm.size(); i++)
        ASSERT_EQ(cut.pcm[i], whole.pcm[k * frame + i]) << "byte " << i;
    // Unsigned 8-bit output fills the silent frame with its silence, 128.
    const mp3test::Decoded eight = mp3test::DecodeFile(file.substr(size_t(starts[k])), MP3_OUT_8BIT | 1, 1);
    ASSERT_FALSE(eight.frameBytes.empty());
    ASSERT_EQ(eight.frameBytes[0], 576);
    for (int i = 0; i < 576; i++) ASSERT_EQ(eight.pcm[size_t(i)], 128) << i;
}

TEST_F(Mp3Layer3File, CountOnlyGivesSizesWithoutTouchingTheOutput) {
    Make("-b 96 -m m", 1);
    mp3StreamState_t state{};
    mp3CurrentStreamScope scope(&state);
    mp3Header_t h;
    const uint8_t *d = mp3test::Bytes(file);
    const int bytes = MP3_ParseHeaderAt(d, int(file.size()), &h);
    ASSERT_EQ(MP3_StartDecoder(h, bytes, 0, 0, 0, 24000), 1);
    MP3_SetCountOnly(true);
    std::vector<uint8_t> out(MP3_MAX_FRAME_OUTPUT, 0xAB);
    for (size_t f = 0; f + 1 < starts.size(); f++) {
        mp3FrameResult_t r = MP3_DecodeFrameAt(d + starts[f], out.data(), d + file.size());
        EXPECT_EQ(r.consumed, starts[f + 1] - starts[f]);
        EXPECT_EQ(r.produced, 2304);
    }
    MP3_SetCountOnly(false);
    for (uint8_t b : out) ASSERT_EQ(b, 0xAB);
}

TEST_F(Mp3Layer3File, StereoMixedToMonoAtHalfRate) {
    // 44100 Hz stereo at rate divisor 1, mixed: 576 values a frame at
    // 22050 Hz, the low half of the full-rate mono mix.
    Make("-b 160 -m j --lowpass 20", 2);
    const mp3test::Decoded half = mp3test::DecodeFile(file, 1, 1);
    ASSERT_TRUE(half.started);
    EXPECT_EQ(half.info.rate, 22050);
    EXPECT_EQ(half.info.valuesPerFrame, 576);
    ASSERT_FALSE(half.frameBytes.empty());
    EXPECT_EQ(half.frameBytes[0], 1152);
    const std::vector<int16_t> h = mp3test::Samples16(half);
    const std::vector<int16_t> full = mp3test::Samples16(mp3test::DecodeFile(file, 1, 0));
    ASSERT_EQ(full.size(), 2 * h.size());
    // What the full rate carries above 11 kHz is all that differs.
    EXPECT_LT(mp3test::HalfRateError(full, h, 2000), 0.02);
}

TEST_F(Mp3Layer3File, MonoMixAndSingleChannelsMatchTheReference) {
    // The mix against mpg123's own mono mix; one channel against that
    // channel of mpg123's stereo output.
    Make("-b 192 -m s --lowpass 20", 2);
    const std::string missing = mp3test::MissingTools({"mpg123"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::vector<int16_t> stereo = mp3test::ReferenceDecode(dir, "f");
    const std::vector<int16_t> mix = mp3test::ReferenceDecode(dir, "f", "-m");
    ASSERT_EQ(stereo.size(), 2 * mix.size());
    std::vector<int16_t> channel[2];
    for (size_t i = 0; i < mix.size(); i++) {
        channel[0].push_back(stereo[2 * i]);
        channel[1].push_back(stereo[2 * i + 1]);
    }
    struct {
        int outputFlags;
        const std::vector<int16_t> &reference;
    } cases[] = {{1, mix}, {2, channel[0]}, {3, channel[1]}};
    for (const auto &c : cases) {
        const std::vector<int16_t> ours = mp3test::Samples16(mp3test::DecodeFile(file, c.outputFlags));
        ASSERT_EQ(ours.size(), c.reference.size()) << "flags " << c.outputFlags;
        const mp3test::Agreement a = mp3test::Compare(ours, c.reference);
        EXPECT_GE(a.withinOne, 0.999) << "flags " << c.outputFlags << " rms " << a.rms;
        EXPECT_LT(a.rms, 0.3) << "flags " << c.outputFlags;
    }
}

// Free-format mono layer III frames at 48 kHz whose main_data_begin is always
// 511: each appends 1978 bytes to the reservoir, until one no longer fits.
TEST(Mp3Layer3, FrameThatDoesNotFitTheReservoirEndsTheStream) {
    const int frameBytes = 1999;
    std::string file;
    for (int f = 0; f < 12; f++) {
        std::string frame(size_t(frameBytes), '\0');
        frame[0] = char(0xFF);
        frame[1] = char(0xFB);   // MPEG-1 layer III, no CRC
        frame[2] = char(0x04);   // free format, 48000 Hz
        frame[3] = char(0xC0);   // single channel
        frame[4] = char(0xFF);   // main_data_begin 511
        frame[5] = char(0x80);
        file += frame;
    }
    const mp3test::Decoded d = mp3test::DecodeFile(file);
    ASSERT_TRUE(d.started);
    EXPECT_EQ(d.info.frameBytes, frameBytes);
    // Reservoir ends: 1978, 3956, 5934, 7912, then moved down to 511: 2489,
    // 4467, 6445; the eighth frame's 1978 bytes no longer fit.
    EXPECT_EQ(d.frameBytes.size(), 7u);
    for (uint8_t b : d.pcm) ASSERT_EQ(b, 0);
}

TEST(Mp3Huffman, EveryCodeTableIsACompletePrefixCode) {
    // A table that is not complete, or whose codes overlap, decodes some bit
    // strings as the wrong pair and loses its place in the bit stream.
    for (int t = 0; t < 32; t++) {
        const mp3HuffmanSource_t &src = mp3HuffmanSources[t];
        if (!src.codes) continue;
        double kraft = 0;
        EXPECT_TRUE(MP3_HuffmanTableIsComplete(src, &kraft)) << "table " << t << " sums to " << kraft;
    }
    for (int t = 0; t < 2; t++)
        EXPECT_TRUE(MP3_HuffmanTableIsComplete(mp3Count1Sources[t], nullptr)) << "count1 table " << t;
}

}  // namespace
