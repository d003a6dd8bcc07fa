// MP3 sounds in the sound system: short ones are unpacked when loaded, long
// ones stay compressed and are decoded per channel while mixing, and both
// play what the file holds.
#include "tests/sound/mp3_fixture.h"
#include "tests/sound/sound_fixture.h"

#include "sound/mp3/mp3_support.h"

namespace {

using Mp3LoadTest = SoundTest;

// A 44.1 kHz mono MP3 of a 440 Hz tone.
std::string ToneMp3(double seconds) {
    TempDir work;
    return mp3test::Encode(work, "tone", "lame -t --quiet -b 64", 44100, 1,
                           wavfile::Tone(440, seconds, 12000, 44100));
}

TEST_F(Mp3LoadTest, ShortSoundsAreUnpackedAndLongOnesKeptCompressed) {
    const std::string missing = mp3test::MissingTools({"lame"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    // With s_mp3overhead 31756: 0.2 s unpacks to 17,640 bytes, well under
    // its file plus the overhead; 5 s (441,000 bytes) is far over.
    const std::string shortFile = ToneMp3(0.2), longFile = ToneMp3(5.0);
    ASSERT_FALSE(shortFile.empty());
    ASSERT_FALSE(longFile.empty());
    file("sound/short.mp3", shortFile);
    file("sound/long.mp3", longFile);
    const int32_t s = S_RegisterSound("sound/short");
    const int32_t l = S_RegisterSound("sound/long");
    ASSERT_GT(s, 0);
    ASSERT_GT(l, 0);
    EXPECT_EQ(sfxTable[s].format, SFX_PCM16);
    EXPECT_EQ(sfxTable[s].mp3StartState, nullptr);
    // 22050 Hz after resampling the unpacked 44.1 kHz frames.
    int32_t measured = 0;
    ASSERT_EQ(MP3_MeasurePcmBytes(mp3test::Bytes(shortFile), int32_t(shortFile.size()), &measured, 0), nullptr);
    EXPECT_NEAR(sfxTable[s].sampleCount, measured / 4, 2);
    EXPECT_EQ(sfxTable[l].format, SFX_MP3);
    ASSERT_NE(sfxTable[l].mp3StartState, nullptr);
    ASSERT_EQ(MP3_MeasurePcmBytes(mp3test::Bytes(longFile), int32_t(longFile.size()), &measured, 0), nullptr);
    EXPECT_EQ(sfxTable[l].sampleCount, (measured + 2304) / 2 / 2);
}

TEST_F(Mp3LoadTest, ACompressedSoundPlaysItsDecodedSamples) {
    const std::string missing = mp3test::MissingTools({"lame"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string mp3 = ToneMp3(5.0);
    ASSERT_FALSE(mp3.empty());
    file("sound/long.mp3", mp3);
    const int32_t h = S_RegisterSound("sound/long");
    ASSERT_EQ(sfxTable[h].format, SFX_MP3);
    // What the mixer must add: the stream decoded at 22050 Hz.
    mp3StreamState_t state;
    ASSERT_EQ(MP3Stream_Start(&state, mp3test::Bytes(mp3), int32_t(mp3.size()), 22050, 16, 0), nullptr);
    std::vector<int16_t> decoded;
    while (int32_t n = MP3Stream_DecodeFrame(&state)) {
        const int16_t *p = reinterpret_cast<const int16_t *>(state.frameOutput);
        decoded.insert(decoded.end(), p, p + n / 2);
    }
    S_StartSound(nullptr, 0, 1, h, 255, 0);
    frameAt(0);
    // The first mix paints sound times 1102 .. 2204 with the sound's first
    // samples, at volume 255 and s_volume 0.8 (a gain of 204 of 256), alike
    // in both channels.
    const double gain = 255.0 * 204.0 / 65536.0;
    int loud = 0;
    for (int32_t t = 1102; t < 2205; t++) {
        const int16_t d = decoded[size_t(t - 1102)];
        ASSERT_NEAR(left(t), d * gain, 2.0) << t;
        ASSERT_EQ(right(t), left(t)) << t;
        loud += std::abs(d) > 4000;
    }
    EXPECT_GT(loud, 200) << "the tone's start was not in the span";
}

}  // namespace
