// MP3 sounds and music in the whole program, heard through SDL's disk audio
// driver. Needs a display (the suite gives it Xvfb) and lame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sound/heard.h"
#include "tests/sound/mp3_fixture.h"
#include "tests/sound/tone_analysis.h"
#include "tests/sound/wav_file.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace heard;

// A 44.1 kHz MP3 of a tone, written below the game root.
bool WriteToneMp3(const TempDir &home, const std::string &path, double hz, double seconds, int channels) {
    TempDir work;
    const std::string file =
        mp3test::Encode(work, "tone", "lame -t --quiet -b 128", 44100, channels,
                        wavfile::Tone(hz, seconds, 16000, 44100, channels));
    if (file.empty()) return false;
    home.write(path, file);
    return true;
}

// "play sound/tone" of a 440 Hz MP3: heard at 440 Hz for its second, both
// when the sound is kept compressed and decoded while mixing (the default
// s_mp3overhead) and when it is unpacked at load (a large one).
TEST(Mp3Program, PlayedMp3ToneIsHeardAt440Hz) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    const std::string missing = mp3test::MissingTools({"lame"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const char *overhead : {"31756", "10000000"}) {
        TempDir home;
        ASSERT_TRUE(WriteToneMp3(home, "base/sound/tone.mp3", 440, 1.0, 1));
        std::string output;
        const spectrum::stereo_t heard = Hear(
            home, {"+set", "s_mp3overhead", overhead, "+wait", "20", "+play", "sound/tone.mp3", "+wait", "200", "+quit"},
            &output);
        const auto [first, last] = spectrum::LoudSpan(heard.left, 2000);
        ASSERT_GT(last - first, size_t(0.85 * RATE)) << "s_mp3overhead " << overhead << ": no tone heard\n" << output;
        EXPECT_LT(last - first, size_t(1.15 * RATE)) << overhead;
        const size_t from = first + size_t(0.25 * RATE);
        const size_t count = size_t(0.5 * RATE);
        EXPECT_NEAR(spectrum::PeakHz(heard.left, from, count, RATE, 300, 600), 440, 5) << overhead;
        EXPECT_NEAR(spectrum::PeakHz(heard.right, from, count, RATE, 300, 600), 440, 5) << overhead;
        // The same level as the WAV tone of the same amplitude would give.
        const double expected = 16000 * 240.0 * 204.0 / 65536.0 / std::sqrt(2.0);
        EXPECT_NEAR(spectrum::Rms(heard.left, from, count), expected, expected * 0.1) << overhead;
    }
}

// "music" with an MP3 intro and loop: the 44.1 kHz stereo tracks are decoded
// at half rate; the intro's 300 Hz plays once, then the loop's 600 Hz repeats.
TEST(Mp3Program, Mp3MusicPlaysTheIntroThenTheLoop) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    const std::string missing = mp3test::MissingTools({"lame"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    TempDir home;
    ASSERT_TRUE(WriteToneMp3(home, "base/music/intro.mp3", 300, 1.0, 2));
    ASSERT_TRUE(WriteToneMp3(home, "base/music/loop.mp3", 600, 0.6, 2));
    std::string output;
    const spectrum::stereo_t heard = Hear(
        home, {"+set", "s_musicvolume", "1", "+wait", "20", "+music", "music/intro", "music/loop.mp3", "+wait", "500",
               "+quit"},
        &output);
    // Each 50 ms block is the intro, the loop or silence by its stronger tone.
    const std::string blocks = ToneBlocks(heard.left, 300, 600);
    const size_t block = size_t(0.05 * RATE);
    const size_t introStart = blocks.find('i');
    ASSERT_NE(introStart, std::string::npos) << blocks << "\n" << output;
    const size_t loopStart = blocks.find('l', introStart);
    ASSERT_NE(loopStart, std::string::npos) << blocks;
    // 1 s of intro is 20 blocks; the encoder's start and end padding adds about one.
    EXPECT_NEAR(double(loopStart - introStart), 20.0, 3.0) << blocks;
    // A played-again intro is a run of its blocks; one odd block where the
    // output stalled on a busy machine is not.
    EXPECT_EQ(blocks.find("iii", loopStart), std::string::npos) << "the intro came back: " << blocks;
    // The loop plays more than once: more 'l' blocks than one pass holds.
    size_t loopBlocks = 0;
    for (size_t i = loopStart; i < blocks.size(); i++) loopBlocks += blocks[i] == 'l';
    EXPECT_GT(loopBlocks, 14u) << "the 0.6 s loop did not repeat: " << blocks;
    const size_t from = (introStart + 5) * block;
    EXPECT_NEAR(spectrum::PeakHz(heard.left, from, 8 * block, RATE, 200, 800), 300, 5) << blocks;
    EXPECT_NEAR(spectrum::PeakHz(heard.right, (loopStart + 3) * block, 6 * block, RATE, 200, 800), 600, 5) << blocks;
}

}  // namespace
