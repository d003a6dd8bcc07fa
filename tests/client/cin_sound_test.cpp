// A video's Vorbis sound track heard through the sound system's raw samples.
#include "client/cl_cin.h"
#include "tests/client/theora_writer.h"
#include "tests/sound/sound_fixture.h"
#include "tests/sound/tone_analysis.h"

namespace {

int32_t videoNow;

// The fixture drives a video from a clock that moves only in playToEnd, so how much sound is
// queued depends on the steps and not on the machine's speed.
class VideoSoundTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        videoNow = 0;
        CIN_SetClock([] { return videoNow; });
    }
    void TearDown() override {
        // Videos close while the test clock and the sound system are still there.
        CIN_CloseAllVideos();
        CIN_SetClock(nullptr);
        SoundTest::TearDown();
    }
    // Plays the video to its end, 50 ms a step.
    void playToEnd(const std::string &video, int32_t flags) {
        const int32_t handle = CIN_PlayFromBytes("video/tone.ogv", reinterpret_cast<const uint8_t *>(video.data()),
                                                 int32_t(video.size()), 0, 0, 64, 48, flags);
        ASSERT_GE(handle, 0);
        // The first run comes before the clock moves. The cap of 100 steps (5 seconds) ends the
        // loop if FMV_EOF never comes.
        for (int step = 0; step < 100 && CIN_RunCinematic(handle) != FMV_EOF; ++step) {
            videoNow += 50;
        }
    }
};

TEST_F(VideoSoundTest, SoundTrackPlaysThroughTheRawSamples) {
    const std::string video = TheoraWriter_MakeWithTone(64, 48, 10, {50, 90, 130, 170, 210}, 440, 22050);
    playToEnd(video, 0);
    // Half a second of sound queued from sound time 0.
    EXPECT_NEAR(snd.rawEnd, 11025, 1100);
    // Five frames at 10 a second last 0.5 s, and 0.5 * 22050 = 11025 samples.
    std::vector<double> left;
    for (int32_t t = 0; t < snd.rawEnd; ++t) {
        left.push_back(double(rawSamples[t].left) / 256.0);
        ASSERT_EQ(rawSamples[t].left, rawSamples[t].right) << "a mono track is the same on both sides";
    }
    EXPECT_NEAR(spectrum::PeakHz(left, 1000, 8192, 22050, 300, 600), 440, 5);
    // A sine of amplitude 0.5 has an RMS of 0.5 * 32767 / sqrt(2), about 11585.
    EXPECT_NEAR(spectrum::Rms(left, 1000, 8192), 0.5 * 32767 / std::sqrt(2.0), 2000);
}

TEST_F(VideoSoundTest, SilentVideoLeavesItsSoundTrackAlone) {
    const std::string video = TheoraWriter_MakeWithTone(64, 48, 10, {50, 90, 130}, 440, 22050);
    playToEnd(video, CIN_silent);
    EXPECT_EQ(snd.rawEnd, 0);
}

}  // namespace
