// What the whole program plays, heard through SDL's disk audio driver: the
// output file is the 22050 Hz 16-bit stereo stream a listener would hear.
// Needs a display (the suite gives it Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/sound/heard.h"
#include "tests/sound/tone_analysis.h"
#include "tests/sound/wav_file.h"
#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"

#include <cstdio>

namespace {

using namespace heard;

}  // namespace

// "play" of a 440 Hz tone, after a "snd_restart" has closed and opened the
// output again: the output peaks at 440 Hz, at the level of the default
// volume (240 of 255) times s_volume 0.8 (a gain of 204 of 256), in both
// channels alike.
TEST(SoundProgram, PlayedToneIsHeardAt440HzAtItsLevel) {
    if (!HaveDisplay()) {
        GTEST_SKIP() << "no display";
    }
    TempDir home;
    const double amplitude = 16000;
    home.write("base/sound/tone.wav", wavfile::Make(22050, 16, 1, wavfile::Tone(440, 1.0, amplitude, 22050)));
    std::string output;
    const spectrum::stereo_t heard =
        Hear(home, {"+wait", "20", "+snd_restart", "+wait", "5", "+play", "sound/tone", "+wait", "200", "+quit"}, &output);
    const auto [first, last] = spectrum::LoudSpan(heard.left, 2000);
    ASSERT_GT(last - first, size_t(0.9 * RATE)) << "no tone heard; " << heard.left.size() << " frames\n" << output;
    EXPECT_LT(last - first, size_t(1.1 * RATE));
    const size_t from = first + size_t(0.25 * RATE);
    const size_t count = size_t(0.5 * RATE);
    EXPECT_NEAR(spectrum::PeakHz(heard.left, from, count, RATE, 300, 600), 440, 5);
    EXPECT_NEAR(spectrum::PeakHz(heard.right, from, count, RATE, 300, 600), 440, 5);
    const double expected = amplitude * 240.0 * 204.0 / 65536.0 / std::sqrt(2.0);
    EXPECT_NEAR(spectrum::Rms(heard.left, from, count), expected, expected * 0.05);
    EXPECT_NEAR(spectrum::Rms(heard.right, from, count), expected, expected * 0.05);
}

// "music" with an intro and a loop: the intro's 300 Hz is heard once, for
// its length, then the loop's 600 Hz over and over until the end.
TEST(SoundProgram, MusicPlaysTheIntroOnceThenRepeatsTheLoop) {
    if (!HaveDisplay()) {
        GTEST_SKIP() << "no display";
    }
    TempDir home;
    home.write("base/music/intro.wav", wavfile::Make(22050, 16, 2, wavfile::Tone(300, 0.6, 20000, 22050, 2)));
    home.write("base/music/loop.wav", wavfile::Make(22050, 16, 2, wavfile::Tone(600, 0.3, 20000, 22050, 2)));
    std::string output;
    const spectrum::stereo_t heard = Hear(
        home, {"+set", "s_musicvolume", "1", "+wait", "20", "+music", "music/intro.wav", "music/loop", "+wait", "400",
               "+quit"},
        &output);
    // Each 50 ms block is the intro, the loop or silence by its stronger tone.
    const std::string blocks = ToneBlocks(heard.left, 300, 600);
    const size_t introStart = blocks.find('i');
    ASSERT_NE(introStart, std::string::npos) << blocks << "\n" << output;
    const size_t loopStart = blocks.find('l', introStart);
    ASSERT_NE(loopStart, std::string::npos) << blocks;
    // 0.6 s of intro is 12 blocks; the blocks at either edge may hold both,
    // and on a machine busy with other programs the output can skip a block
    // or two (a replayed intro would be 12 more).
    EXPECT_NEAR(double(loopStart - introStart), 12.0, 3.0) << blocks;
    // A played-again intro is a run of its blocks; one odd block where the
    // output stalled on a busy machine is not.
    EXPECT_EQ(blocks.find("iii", loopStart), std::string::npos) << "the intro came back: " << blocks;
    const size_t loopEnd = blocks.find_first_not_of('l', loopStart);
    const size_t loopBlocks = (loopEnd == std::string::npos ? blocks.size() : loopEnd) - loopStart;
    // 12 blocks are two passes of the loop.
    EXPECT_GE(loopBlocks, 12u) << "the 0.3 s loop did not repeat: " << blocks;
}

// The test client game starts the tone 150 units to the listener's left
// (cgt_sound, cgt_soundpos): it is heard in the left channel only.
TEST(SoundProgram, SoundLeftOfTheListenerIsHeardOnTheLeft) {
    if (!HaveDisplay()) {
        GTEST_SKIP() << "no display for the client's window";
    }
    TempDir root;
    ServerRoot_Write(root);
    root.write("base/sound/tone.wav", wavfile::Make(22050, 16, 1, wavfile::Tone(440, 1.0, 16000, 22050)));
    const DiskAudio audio(root);
    const ChildLeakCheckOff leakCheckOff;
    const int port = FreeUdpPort();
    auto server = ServerRoot_StartDedicated(root, port);
    ASSERT_TRUE(server->waitFor("TGM export=8 time=300 frame=4", 30000)) << server->output();
    auto client = ServerRoot_StartClient(root, port, FreeUdpPort(), {"+set", "vm_cgame", "0"});
    ASSERT_TRUE(client->waitFor("CGT listener=", 30000)) << client->output();
    // The listener once the player stands still: its last report.
    ASSERT_TRUE(client->waitFor("CGT snapshot=", 10000));
    client->readFor(500);
    const std::string &out = client->output();
    const size_t at = out.rfind("CGT listener=");
    float origin[3], left[3];
    ASSERT_EQ(sscanf(out.c_str() + at, "CGT listener=%f %f %f left=%f %f %f", &origin[0], &origin[1], &origin[2],
                     &left[0], &left[1], &left[2]),
              6)
        << out.substr(at, 80);
    char position[96];
    snprintf(position, sizeof position, "%g %g %g", double(origin[0] + 150 * left[0]),
             double(origin[1] + 150 * left[1]), double(origin[2] + 150 * left[2]));
    const size_t mark = out.size();
    client->send("set cgt_soundms 500\nset cgt_soundpos " + std::string(position) + "\nset cgt_sound sound/tone\n");
    ASSERT_TRUE(client->waitFor("CGT sound=sound/tone at=", 10000, mark)) << client->output().substr(mark);
    client->readFor(2000);
    EXPECT_EQ(client->stop(), 0);
    EXPECT_EQ(server->stop(), 0);
    const spectrum::stereo_t heard = spectrum::FromRaw(root.read("heard.raw"));
    const auto [first, last] = spectrum::LoudSpan(heard.left, 2000);
    ASSERT_GT(last - first, size_t(RATE)) << "no tone heard";
    const double leftLevel = spectrum::Rms(heard.left, first, last - first);
    const double rightLevel = spectrum::Rms(heard.right, first, last - first);
    EXPECT_GT(leftLevel, 3000);
    EXPECT_LT(rightLevel, leftLevel / 20) << "left " << leftLevel << " right " << rightLevel;
    EXPECT_NEAR(spectrum::PeakHz(heard.left, first, size_t(0.5 * RATE), RATE, 300, 600), 440, 5);
}
