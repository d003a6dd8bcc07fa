// Loading sounds: WAV parsing and its refusals, resampling to the output
// rate, an MP3 file that is not MPEG audio, and the pool trim at a level's end.
#include "tests/sound/sound_fixture.h"

#include "renderer/tr_public.h"
#include "sound/snd_wav.h"

namespace {

using namespace wavfile;
using LoadTest = SoundTest;

TEST_F(LoadTest, WavIsPreferredToMp3OfTheSameName) {
    file("sound/both.wav", Make(22050, 16, 1, Ramp(300)));
    // These 0xff bytes are no MPEG audio, as the next test shows, so a positive handle with 300
    // samples must come from the WAV.
    file("sound/both.mp3", std::string(400, '\xff'));
    const int32_t h = S_RegisterSound("sound/both");
    ASSERT_GT(h, 0);
    EXPECT_EQ(sfxTable[h].format, SFX_PCM16);
    EXPECT_EQ(sfxTable[h].sampleCount, 300);
}

TEST_F(LoadTest, Mp3ThatIsNotMpegAudioIsNotFound) {
    file("sound/only.mp3", std::string(400, '\xff'));
    // Handle 0 belongs to the default sound, which stands in when a registration fails. The call
    // runs inside the lambda so that its printed text is captured.
    const std::string out = printed([] { EXPECT_EQ(S_RegisterSound("sound/only"), 0); });
    EXPECT_NE(out.find("^1MP3ERR: Bad or unsupported file!\n(File: sound/only)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("^3WARNING: could not find sound/only - using default\n"), std::string::npos) << out;
}

TEST_F(LoadTest, EightBitHalfRateWavWarnsAndDoublesItsSamples) {
    // Each value is a multiple of 256, so 8 bits lose nothing and the result can be compared with
    // the source itself: 25600 >> 8 is 100, stored as 228, and (228 - 128) << 8 is 25600 again.
    const std::vector<int16_t> source = {-12800, 0, 25600, 3072};  // stored as (s >> 8) + 128
    file("sound/low.wav", Make(11025, 8, 1, source));
    int32_t h = 0;
    const std::string out = printed([&] { h = S_RegisterSound("sound/low"); });
    EXPECT_NE(out.find("^3WARNING: sound/low is an 8 bit wav file\n"), std::string::npos) << out;
    EXPECT_NE(out.find("^3WARNING: sound/low is not a 22kHz wav file\n"), std::string::npos) << out;
    // Going from 11025 to 22050 Hz turns 4 samples into 8. Asserted, since the loop below reads
    // sampleData up to index 7.
    ASSERT_EQ(sfxTable[h].sampleCount, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sfxTable[h].sampleData[i], source[size_t(i / 2)]) << i;
    }
    // The peak is the largest magnitude in units of 256: 25600 / 256 = 100.
    EXPECT_EQ(sfxTable[h].peakVolume, 100.0f);
}

TEST_F(LoadTest, MalformedWavsFailOrLoadEmpty) {
    const std::string pcm = SampleBytes(Ramp(100), 16);
    const std::string fmt = Chunk("fmt ", FmtFields(1, 1, 22050, 16));
    // A refused file gives handle 0. A missing data chunk or a format tag of 3 still gives a
    // handle above 0, with no samples behind it. The data chunk claiming 100000 bytes yields the
    // 100 samples that the file really holds.
    const struct {
        const char *scenario;
        std::string bytes;
        bool loads;
        int32_t samples;
        const char *message;
    } cases[] = {
        {"stereo", Make(22050, 16, 2, Ramp(100)), false, 0, "sound/bad is a stereo wav file"},
        {"no RIFF", std::string("JUNK") + std::string(40, 'x'), false, 0, "Missing RIFF/WAVE chunks"},
        {"no fmt chunk", Riff(Chunk("data", pcm)), false, 0, "Missing fmt chunk"},
        {"no data chunk", Riff(fmt), true, 0, "Missing data chunk"},
        {"not PCM", Riff(Chunk("fmt ", FmtFields(3, 1, 22050, 16)) + Chunk("data", pcm)), true, 0,
         "Microsoft PCM format only"},
        {"data longer than the file", Riff(fmt + Chunk("data", pcm, 100000)), true, 100, ""},
        {"an odd chunk before fmt", Riff(Chunk("LIST", "abc") + fmt + Chunk("data", pcm)), true, 100, ""},
        {"a short fmt chunk", Riff(Chunk("fmt ", FmtFields(1, 1, 22050, 16).substr(0, 12)) + Chunk("data", pcm)),
         false, 0, "fmt chunk of 12 bytes is too short"},
        {"24-bit samples", Riff(Chunk("fmt ", FmtFields(1, 1, 22050, 24)) + Chunk("data", pcm)), false, 0,
         "24-bit samples are not supported"},
        {"4-bit samples", Riff(Chunk("fmt ", FmtFields(1, 1, 22050, 4)) + Chunk("data", pcm)), false, 0,
         "4-bit samples are not supported"},
        {"rate 0", Riff(Chunk("fmt ", FmtFields(1, 1, 0, 16)) + Chunk("data", pcm)), false, 0,
         "a rate of 0 Hz is not supported"},
        {"a negative chunk length", Riff(Chunk("JUNK", "", 0x80000000u) + fmt + Chunk("data", pcm)), false, 0,
         "Missing fmt chunk"},
        {"a fmt chunk cut by the file's end", Riff("") + "fmt " + std::string("\x10\0\0\0\1\0", 6), false, 0,
         "too short"},
    };
    for (const auto &c : cases) {
        // The rows share one sound name, so the table is cleared first; an entry kept from the row
        // before would stand for other bytes.
        S_ClearSoundTable();
        S_BeginSoundRegistration();
        file("sound/bad.wav", c.bytes);
        int32_t h = -1;
        const std::string out = printed([&] { h = S_RegisterSound("sound/bad"); });
        EXPECT_EQ(h > 0, c.loads) << c.scenario << "\n" << out;
        if (h > 0) {
            EXPECT_EQ(sfxTable[h].sampleCount, c.samples) << c.scenario;
        }
        EXPECT_NE(out.find(c.message), std::string::npos) << c.scenario << "\n" << out;
    }
}

TEST_F(LoadTest, LevelEndDumpsWhatTheNewLevelDidNotUseOverThePool) {
    const int32_t old = sound("sound/oldlevel", Ramp(2000));
    const int32_t playing = sound("sound/playing", Ramp(2000));
    S_StartLocalSound(playing, 1);
    // Raising the level makes the two sounds above older than the one registered next, which is
    // what decides who is dumped.
    RE_RegisterMedia_SetLevel(RE_RegisterMedia_GetLevel() + 1);
    const int32_t fresh = sound("sound/newlevel", Ramp(2000));
    // With 0 megabytes allowed, any loaded sound is over the limit, so the outcome does not hang
    // on sample sizes.
    Cvar_Set2("s_soundpoolmegs", "0", true);
    SND_RegisterAudio_LevelLoadEnd();
    EXPECT_EQ(sfxTable[old].sampleData, nullptr);
    // The table entry outlives its data, which is why registering the name again below returns the
    // same handle.
    EXPECT_EQ(sfxTable[old].loadAttempted, 0);
    EXPECT_EQ(sfxTable[playing].sampleData, nullptr);
    EXPECT_EQ(soundChannels[0].sfx, nullptr) << "a dumped sound stops playing first";
    EXPECT_NE(sfxTable[fresh].sampleData, nullptr);
    EXPECT_NE(sfxTable[0].sampleData, nullptr) << "the default sound is never dumped";
    EXPECT_EQ(S_RegisterSound("sound/oldlevel"), old) << "a dumped sound loads again";
    EXPECT_EQ(sfxTable[old].sampleCount, 2000);
}

TEST_F(LoadTest, ParserCutsSamplesToTheFile) {
    const std::string bytes = Riff(Chunk("fmt ", FmtFields(1, 1, 22050, 16)) + Chunk("data", "abcdef", 1000));
    wavInfo_t info;
    ASSERT_TRUE(S_ParseWavInfo("cut", reinterpret_cast<const uint8_t *>(bytes.data()), int32_t(bytes.size()), &info));
    EXPECT_EQ(info.samples, 3);
    // The 6 bytes present make 3 samples, and the data chunk is last in the file, so the samples
    // must end exactly at its end; one more would read past the buffer.
    EXPECT_EQ(info.dataOffset + info.samples * 2, int32_t(bytes.size()));
}

}  // namespace
