// The MP3 support layer: what the game accepts, the trailing tag's two
// fields, measuring and unpacking, and streams decoded per channel through
// their PCM window.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sound/mp3/mp3_support.h"
#include "sound/snd_local.h"
#include "tests/sound/mp3_fixture.h"

namespace {

// Encodes a made-up signal with lame and hands the file's bytes to the MP3 layer, checking its
// answers from the format check down to single samples. A file is a plain std::string here, so a
// tag is added by appending it. The checking, measuring and unpacking calls return null for
// success and otherwise the error text. Streams take another path: MP3Stream_Start fills a state,
// MP3Stream_CopyState gives each TestChannel its own, and MP3Stream_FetchSamples decodes as
// positions are asked for.
class Mp3Support : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so a machine without lame reports
    // skipped tests instead of failed ones.
    void SetUp() override {
        const std::string missing = mp3test::MissingTools({"lame"});
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
    // An MP3 of the test signal.
    std::string Mp3(const std::string &name, int rate, int channels, double seconds, const std::string &args = "") {
        // With -t lame leaves out its info frame, which would otherwise stand before the audio.
        std::string f = mp3test::Encode(dir, name, "lame -t --quiet " + args, rate, channels,
                                        mp3test::TestSignal(rate, channels, seconds));
        EXPECT_FALSE(f.empty()) << name;
        return f;
    }
    static const uint8_t *B(const std::string &s) { return mp3test::Bytes(s); }
    static int32_t L(const std::string &s) { return int32_t(s.size()); }

    // A 128-byte tag with the album and comment fields.
    static std::string Tag(const std::string &album, const std::string &comment) {
        // Zero bytes leave the unused fields empty. Album starts at byte 63 and comment at byte
        // 97, as in an ID3v1 tag, and longer texts are cut so that they cannot run into the next
        // field.
        std::string tag(128, '\0');
        std::memcpy(&tag[0], "TAG", 3);
        std::memcpy(&tag[63], album.data(), std::min<size_t>(album.size(), 30));
        std::memcpy(&tag[97], comment.data(), std::min<size_t>(comment.size(), 28));
        return tag;
    }

    TempDir dir;
};

TEST_F(Mp3Support, ChecksWhatTheGameAccepts) {
    const std::string mono = Mp3("mono", 44100, 1, 0.5), stereo = Mp3("stereo", 44100, 2, 0.5);
    const std::string at48 = Mp3("at48", 48000, 1, 0.5), at22 = Mp3("at22", 22050, 2, 0.5);
    struct {
        const char *what;
        const std::string &file;
        int stereoRequired;
        const char *error;   // null: accepted
    } cases[] = {
        {"44.1 kHz mono sound", mono, 0, nullptr},
        {"44.1 kHz stereo sound (mixed to mono)", stereo, 0, nullptr},
        {"44.1 kHz stereo music", stereo, 1, nullptr},
        {"mono music", mono, 1, "MP3ERR: Source file is not stereo!"},
        {"48 kHz", at48, 0, "MP3ERR: Source file is not sampled @ 44100!"},
        {"22.05 kHz", at22, 1, "MP3ERR: Source file is not sampled @ 44100!"},
    };
    for (const auto &c : cases) {
        const char *error = MP3_CheckFormat(B(c.file), L(c.file), c.stereoRequired);
        // EXPECT_STREQ takes two null pointers as equal, so a null in the table demands
        // acceptance, not merely an empty message.
        EXPECT_STREQ(error, c.error) << c.what;
    }
    const std::string junk(5000, 'x');
    EXPECT_STREQ(MP3_CheckFormat(B(junk), L(junk), 0), "MP3ERR: Bad or unsupported file!");
    // A header only in the second half of the file is not searched for.
    const std::string late = std::string(L(mono) + 100, '\0') + mono;
    // The file is 2 * L(mono) + 100 bytes long, so its middle is at L(mono) + 50 and the first
    // header, at L(mono) + 100, lies just behind it.
    EXPECT_STREQ(MP3_CheckFormat(B(late), L(late), 0), "MP3ERR: Bad or unsupported file!");
}

TEST_F(Mp3Support, FormatInfoGivesRateWidthAndChannels) {
    const std::string stereo = Mp3("stereo", 44100, 2, 0.5);
    int32_t rate = 0, width = 0, channels = 0;
    ASSERT_EQ(MP3_ReadFormatInfo(B(stereo), L(stereo), &rate, &width, &channels, 1), nullptr);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(channels, 2);
    ASSERT_EQ(MP3_ReadFormatInfo(B(stereo), L(stereo), &rate, &width, &channels, 0), nullptr);
    EXPECT_EQ(channels, 1);
    mp3LoaderFormat_t f{};
    // 88200 is an unpacked size in bytes chosen by the caller, about twice what this half-second
    // file holds as mono. The 44100 samples are 88200 / 2, so the count comes from the argument.
    ASSERT_EQ(MP3_LoaderFormatInfo("stereo", B(stereo), L(stereo), 88200, &f), 1);
    EXPECT_EQ(f.format, 1);
    EXPECT_EQ(f.dataOffset, 0);
    EXPECT_EQ(f.rate, 44100);
    EXPECT_EQ(f.samples, 44100);
}

TEST_F(Mp3Support, MeasureAndUnpackAgreeAndTheTagChangesNothing) {
    const std::string plain = Mp3("plain", 44100, 1, 1.0);
    const std::string tagged = plain + Tag("an album", "a comment");
    int32_t measured = 0, measuredTagged = 0;
    ASSERT_EQ(MP3_MeasurePcmBytes(B(plain), L(plain), &measured, 0), nullptr);
    ASSERT_EQ(MP3_MeasurePcmBytes(B(tagged), L(tagged), &measuredTagged, 0), nullptr);
    EXPECT_EQ(measured, measuredTagged);
    // 2304 bytes for each frame of 1152 samples.
    const mp3test::Decoded frames = mp3test::DecodeFile(plain);
    EXPECT_EQ(measured, int32_t(frames.frameBytes.size()) * 2304);

    // The 64 spare bytes are part of the size given to the decoder, so the end of the stream is
    // what has to stop it at measured. Comparing whole buffers covers b's spare bytes too.
    std::vector<uint8_t> a(size_t(measured) + 64, 0xEE), b(size_t(measured) + 64, 0xEE);
    int32_t sizeA = 0, sizeB = 0;
    ASSERT_EQ(MP3_DecodeAllFrames(B(plain), L(plain), &sizeA, a.data(), int32_t(a.size()), 0), nullptr);
    ASSERT_EQ(MP3_DecodeAllFrames(B(tagged), L(tagged), &sizeB, b.data(), int32_t(b.size()), 0), nullptr);
    EXPECT_EQ(sizeA, measured);
    EXPECT_EQ(sizeB, measured);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a[size_t(measured)], 0xEE);

    // A destination too small for the file takes the frames that fit, and
    // nothing past its end.
    std::vector<uint8_t> small(10000 + 16, 0xEE);
    int32_t got = 0;
    ASSERT_EQ(MP3_DecodeAllFrames(B(plain), L(plain), &got, small.data(), 10000, 0), nullptr);
    // 10000 / 2304 is 4.34, so four whole frames, 9216 bytes, are reported. The loop below starts
    // at 10000 and leaves the bytes between unchecked.
    EXPECT_EQ(got, 4 * 2304);
    for (size_t i = 10000; i < small.size(); i++) ASSERT_EQ(small[i], 0xEE);
    EXPECT_EQ(0, std::memcmp(small.data(), a.data(), size_t(got)));

    // Three bytes cannot even hold the four-byte frame header.
    EXPECT_STREQ(MP3_MeasurePcmBytes(B(plain), 3, &got, 0), "MP3ERR: Bad or Unsupported MP3 file!");
}

TEST_F(Mp3Support, TagFieldsGiveTheSizeOnlyWithBoth) {
    const std::string mp3 = Mp3("t", 44100, 1, 0.5);
    int32_t measured = 0;
    ASSERT_EQ(MP3_MeasurePcmBytes(B(mp3), L(mp3), &measured, 0), nullptr);
    struct {
        const char *what;
        std::string album, comment;
        int32_t loaderBytes;   // -1: measured
        float peak;            // -1: not read
        int both;
    } cases[] = {
        {"both fields", "#UNCOMP 441000", "#MAXVOL 0.75", 441000, 0.75f, 1},
        {"size without peak", "#UNCOMP 441000", "a comment", -1, -1, 0},
        {"peak without size", "an album", "#MAXVOL 96", -1, 96, 0},
        {"negative size", "#UNCOMP -5", "#MAXVOL 1", -1, 1, 0},
        {"not a number", "#UNCOMP lots", "#MAXVOL 1", -1, 1, 0},
        {"fields filling their whole width, a size past 32 bits", "#UNCOMP 123456789012345678901",
         "#MAXVOL 2.5xxxxxxxxxxxxxxxxx", -1, 2.5f, 0},
        {"another word", "#UNCOMPX 10", "#MAXVOL 1", -1, 1, 0},
    };
    for (const auto &c : cases) {
        const std::string file = mp3 + Tag(c.album, c.comment);
        int32_t size = -7;
        // No case has a negative peak, so -1 left here means nothing was written. The peak is
        // delivered even when the size is refused: "#UNCOMP -5" with "#MAXVOL 1" gives peak 1 but
        // returns 0.
        float peak = -1;
        EXPECT_EQ(MP3_ReadTagFields(B(file), L(file), &size, &peak), c.both) << c.what;
        if (c.peak >= 0) EXPECT_FLOAT_EQ(peak, c.peak) << c.what;
        else EXPECT_EQ(peak, -1) << c.what;
        // Half a second of mono is roughly 44100 bytes, so 441000 can only have come from the tag.
        const int32_t loader = MP3_LoaderPcmBytes("t", B(file), L(file));
        EXPECT_EQ(loader, c.loaderBytes >= 0 ? c.loaderBytes : measured) << c.what;
    }
    // No "TAG": no fields.
    std::string untagged = mp3 + Tag("#UNCOMP 5", "#MAXVOL 1");
    // The tag is the last 128 bytes, so this overwrites the T of "TAG" and leaves both fields
    // intact.
    untagged[untagged.size() - 128] = 'X';
    int32_t size = -7;
    EXPECT_EQ(MP3_ReadTagFields(B(untagged), L(untagged), &size, nullptr), 0);
    EXPECT_EQ(size, -7);
}

TEST_F(Mp3Support, StreamStartsForTheGamesOutputFormat) {
    const std::string mono = Mp3("mono", 44100, 1, 0.5);
    // One state serves the whole table without being cleared, so each start has to set up whatever
    // the next decode reads.
    mp3StreamState_t state;
    struct {
        int rate, bits;
        const char *error;
        // The code shifts the rate down: 44100 >> 2 is 11025. A frame's 1152 samples then become
        // 1152 / 4 = 288, one byte each at 8 bits.
        int rateDivisorCode, outputFlags, frameBytes;
    } cases[] = {
        {44100, 16, nullptr, 0, 1, 2304},
        {22050, 16, nullptr, 1, 1, 1152},
        {11025, 8, nullptr, 2, 1 | MP3_OUT_8BIT, 288},
        {32000, 16, "MP3ERR: Decoder unable to convert to current game audio settings", 0, 1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(MP3Stream_Start(&state, B(mono), L(mono), c.rate, c.bits, 0), c.error) << c.rate;
        if (c.error) continue;
        EXPECT_EQ(state.rateDivisorCode, c.rateDivisorCode);
        EXPECT_EQ(state.outputFlags, c.outputFlags);
        EXPECT_EQ(MP3Stream_DecodeFrame(&state), c.frameBytes);
        EXPECT_EQ(state.totalOut, c.frameBytes);
    }
    // Work on a caller's own state must leave the default stream current.
    EXPECT_EQ(MP3_CurrentStream(), MP3_DefaultStream());
    const std::string junk(3000, '\0');
    EXPECT_STREQ(MP3Stream_Start(&state, B(junk), L(junk), 22050, 16, 0),
                 "MP3ERR: Errr.... something's broken with this MP3 file");
    // After a failed start the state yields no data, although it held a playable stream earlier.
    EXPECT_EQ(MP3Stream_DecodeFrame(&state), 0);
}

// A channel with its own decoder state, as the sound system keeps one.
struct TestChannel {
    std::unique_ptr<sndChannel_t> channel = std::make_unique<sndChannel_t>();
    std::unique_ptr<mp3StreamState_t> state = std::make_unique<mp3StreamState_t>();
    explicit TestChannel(const mp3StreamState_t &start) {
        // Clearing comes first because it would wipe the mp3State pointer set next. That pointer
        // does not own the state, so both objects live in this struct.
        std::memset(static_cast<void *>(channel.get()), 0, sizeof(sndChannel_t));
        channel->mp3State = state.get();
        MP3Stream_CopyState(state.get(), &start);
    }
    std::vector<int16_t> Fetch(int32_t position, int32_t count, int32_t *result = nullptr) {
        // The filler makes samples that the fetch leaves unwritten stand out from silence, which
        // is zero.
        std::vector<int16_t> out(size_t(count), 12345);
        int32_t r = MP3Stream_FetchSamples(channel.get(), position, count, out.data(), 0);
        if (result) *result = r;
        return out;
    }
};

TEST_F(Mp3Support, ChannelsPlayingOneSoundEachDecodeFromTheStart) {
    const std::string mp3 = Mp3("s", 44100, 1, 4.0);
    mp3StreamState_t start;
    ASSERT_EQ(MP3Stream_Start(&start, B(mp3), L(mp3), 22050, 16, 0), nullptr);
    // The whole decoded stream, frame after frame.
    std::vector<int16_t> whole;
    {
        mp3StreamState_t s;
        MP3Stream_CopyState(&s, &start);
        // A return of 0 ends the stream; n counts bytes, so n / 2 is the number of 16-bit samples.
        while (int32_t n = MP3Stream_DecodeFrame(&s)) {
            const int16_t *p = reinterpret_cast<const int16_t *>(s.frameOutput);
            whole.insert(whole.end(), p, p + n / 2);
        }
    }
    ASSERT_GT(whole.size(), size_t(3 * 22050));
    // Channel b starts 1 s after a; both read in mixer-sized spans.
    TestChannel a(start), b(start);
    const int32_t span = 1024, second = 22050;
    for (int32_t t = 0; t + span <= int32_t(whole.size()); t += span) {
        std::vector<int16_t> got = a.Fetch(t, span);
        ASSERT_EQ(0, std::memcmp(got.data(), &whole[size_t(t)], size_t(span) * 2)) << "a at " << t;
        // The first t to pass is 22528, so b begins at sample 478, not 0. Reading both channels in
        // turn would expose decoder state shared between them.
        if (t >= second) {
            const int32_t tb = t - second;
            got = b.Fetch(tb, span);
            ASSERT_EQ(0, std::memcmp(got.data(), &whole[size_t(tb)], size_t(span) * 2)) << "b at " << tb;
        }
    }
    // The window moved on: a span before it is gone and reads as silence.
    ASSERT_GT(a.channel->mp3BufferStart, 0);
    int32_t result = -1;
    // mp3BufferStart counts bytes, so this position is 50 samples before the window. The span runs
    // on past the window's start, yet all of it has to be zero.
    std::vector<int16_t> gone = a.Fetch((a.channel->mp3BufferStart - 100) / 2, span, &result);
    EXPECT_EQ(result, 0);
    for (int16_t v : gone) ASSERT_EQ(v, 0);
    // Past the end of the stream: what is left, then silence.
    TestChannel c(start);
    const int32_t tail = int32_t(whole.size()) - 10;
    std::vector<int16_t> end = c.Fetch(tail, span, &result);
    EXPECT_EQ(result, 0);
    // These 20 bytes are the ten samples left; the result is 0 although they are real sound.
    EXPECT_EQ(0, std::memcmp(end.data(), &whole[size_t(tail)], 20));
    for (size_t i = 10; i < end.size(); i++) ASSERT_EQ(end[i], 0) << i;
}

}  // namespace
