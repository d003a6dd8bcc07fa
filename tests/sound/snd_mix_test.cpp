// The mixer: volumes and gain, clamping, loop phase, raw samples under the
// channels, and the packed conversion against the plain one.
#include "tests/sound/sound_fixture.h"

namespace {

using MixTest = SoundTest;

TEST_F(MixTest, TwoSoundsMixToTheSumOfTheirScaledSamples) {
    const std::vector<int16_t> a = Ramp(4000, -20000, 10);
    const std::vector<int16_t> b = Constant(4000, 12000);
    const int32_t ha = sound("sound/a", a);
    const int32_t hb = sound("sound/b", b);
    S_StartSound(nullptr, 0, 1, ha, 200, 0);
    S_StartSound(nullptr, 0, 2, hb, 100, 0);
    frameAt(0);
    // 0.8 x 256 = 204.8, cut to 204.
    EXPECT_EQ(S_MixerGain(), 204) << "s_volume 0.8";
    // With the cursor at 0 the mix covers frames 1102 to 2204, and a newly started sound begins at
    // the first of them, so frame t holds sample t - 1102.
    for (int32_t t = 1102; t < 2205; t += 37) {
        const size_t i = size_t(t - 1102);
        // The channels are summed before the final shift, so rounding happens once. At t = 1102,
        // -20000 at volume 200 gives -3187500 and 12000 at volume 100 gives 956250; their sum
        // shifted right by 8 is -8716.
        ASSERT_EQ(left(t), ToRing(Mixed(a[i], 200) + Mixed(b[i], 100))) << t;
        ASSERT_EQ(right(t), left(t));
    }
}

TEST_F(MixTest, LoudSumsClampInsteadOfWrapping) {
    Cvar_Set2("s_volume", "1", true);
    const int32_t hi = sound("sound/high", Constant(3000, 32767));
    const int32_t lo = sound("sound/low", Constant(3000, -32768));
    // One such sound reaches just 32767 x 255 / 256 = 32639, below the clamp, so it takes several
    // playing together to pass it.
    for (int c = 1; c <= 3; ++c) {
        S_StartSound(nullptr, 0, c, hi, 255, 0);
    }
    frameAt(0);
    EXPECT_EQ(left(1500), 32767);
    // The high sounds must end here, or they would cancel the low ones in the next sum.
    S_StopAllChannels();
    for (int c = 1; c <= 3; ++c) {
        S_StartSound(nullptr, 0, c, lo, 255, 0);
    }
    // The cursor moves on because a sound time already mixed is not mixed again. Frame 1500 lies
    // in both spans.
    frameAt(100);
    EXPECT_EQ(left(1500), -32768);
    EXPECT_EQ(S_MixerGain(), 256);
    Cvar_Set2("s_volume", "40", true);
    EXPECT_EQ(S_MixerGain(), 256) << "the gain stays within what the sums can hold";
}

TEST_F(MixTest, LoopPhaseFollowsTheSoundTime) {
    // Sample i has the value 20 x i, so a ring value tells which position of the loop was played.
    const int32_t h = sound("sound/loop", Ramp(1000, 0, 20));
    const vec3_t here = {0, 0, 0};
    const vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    S_AddLoopingSound(4, here, here, 1000, h);
    S_SetListener(0, here, axis);
    ASSERT_EQ(snd.loopChannelCount, 1);
    const int32_t volume = loopChannels[0].leftVolume;  // at the listener: half on each side
    EXPECT_EQ(volume, 120);
    frameAt(2500 - 1102);  // the mix starts at sound time 2500
    // The phase is the sound time modulo the length of 1000: 2500 gives sample 500, and 3000 wraps
    // to sample 0.
    for (const auto &[t, sample] : std::vector<std::pair<int32_t, int32_t>>{{2500, 500}, {2999, 999}, {3000, 0}}) {
        EXPECT_EQ(left(t), ToRing(Mixed(sample * 20, volume))) << t;
    }
}

TEST_F(MixTest, RawSamplesLieUnderTheSpanUpToTheirEnd) {
    // 1202 frames queued from sound time 0: the mix from 1102 has 100 of them.
    std::vector<int16_t> stereo;
    for (int i = 0; i < 1202; ++i) {
        stereo.push_back(int16_t(1000 + i));
        stereo.push_back(int16_t(-1000 - i));
    }
    S_RawSamples(1202, 22050, 2, 2, stereo.data(), 1.0f);
    EXPECT_EQ(snd.rawEnd, 1202);
    frameAt(0);
    // Raw samples come out as queued at volume 1.0, although s_volume is 0.8: the mixer gain
    // applies to channels and not to them.
    EXPECT_EQ(left(1102), 1000 + 1102);
    EXPECT_EQ(right(1102), -1000 - 1102);
    EXPECT_EQ(left(1201), 1000 + 1201);
    EXPECT_EQ(left(1202), 0);
    EXPECT_EQ(left(2000), 0);
}

TEST_F(MixTest, RawSampleFormatsConvertToTheRing) {
    const int16_t stereo16[] = {1000, -2000};
    const int16_t mono16[] = {3000};
    // In 8 bits, stereo data is signed while mono data is unsigned around 128, so the byte 158
    // below means 30.
    const int8_t stereo8[] = {10, -20};
    const uint8_t mono8[] = {128 + 30};
    const struct {
        int32_t width, channels;
        const void *data;
        int32_t left, right;
    } cases[] = {
        {2, 2, stereo16, 1000, -2000},
        {2, 1, mono16, 3000, 3000},
        {1, 2, stereo8, 10 << 8, -20 << 8},
        {1, 1, mono8, 30 << 8, 30 << 8},
    };
    for (const auto &c : cases) {
        // New frames are queued at rawEnd, so resetting it makes each case land in rawSamples[0].
        snd.rawEnd = 0;
        S_RawSamples(1, 22050, c.width, c.channels, c.data, 0.5f);
        // Raw samples are stored times volume x 256, here 0.5 x 256 = 128.
        EXPECT_EQ(rawSamples[0].left, c.left * 128) << c.width << " bytes, " << c.channels << " channels";
        EXPECT_EQ(rawSamples[0].right, c.right * 128);
    }
    // Half the output rate: every source frame twice.
    const int16_t two[] = {100, 100, 200, 200};
    snd.rawEnd = 0;
    S_RawSamples(2, 11025, 2, 2, two, 1.0f);
    EXPECT_EQ(snd.rawEnd, 4);
    // Frames 1 and 2 sit on either side of the step from the first source frame to the second.
    EXPECT_EQ(rawSamples[1].left, 100 * 256);
    EXPECT_EQ(rawSamples[2].left, 200 * 256);
}

TEST_F(MixTest, PackedConversionEqualsThePlainOne) {
    // Raw values across and beyond the 16-bit range, and a channel over them.
    std::vector<int16_t> stereo;
    for (int i = 0; i < 3000; ++i) {
        stereo.push_back(int16_t((i * 7919) % 65536 - 32768));
        stereo.push_back(int16_t(32767 - (i * 104729) % 65536));
    }
    const int32_t h = sound("sound/over", Ramp(3000, 30000, -50));
    std::vector<int16_t> plain;
    for (const bool packed : {false, true}) {
        S_StopAllChannels();
        // Without clearing, a packed pass that wrote nothing would still match, on the plain
        // pass's leftovers.
        std::fill(ring.begin(), ring.end(), int16_t(0));
        snd.packedIntegers = packed;
        snd.lastMixSoundTime = -1;  // the same sound time mixes again
        S_RawSamples(3000, 22050, 2, 2, stereo.data(), 1.0f);
        S_StartSound(nullptr, 0, 1, h, 255, 0);
        frameAt(0);
        if (!packed) {
            plain = ring;
        }
    }
    // Comparing the whole ring also catches writes outside the mixed span.
    EXPECT_EQ(ring, plain);
    EXPECT_NE(std::count(ring.begin(), ring.end(), int16_t(32767)), 0) << "the case reaches the clamp";
    EXPECT_NE(std::count(ring.begin(), ring.end(), int16_t(-32768)), 0);
}

TEST_F(MixTest, ChannelNotYetBegunAtTheSpanStartBeginsPartWay) {
    const int32_t h = sound("sound/late", Constant(2000, 10000));
    S_StartSound(nullptr, 0, 1, h, 240, 0);
    frameAt(0);
    soundChannels[0].firstSample = 1500;  // as after a play cursor that stepped back
    snd.lastMixSoundTime = -1;
    frameAt(0);
    // The first update had already put the sound at frame 1400, so the second must write silence
    // ahead of the channel's start and not just skip those frames.
    EXPECT_EQ(left(1400), 0);
    EXPECT_EQ(left(1500), ToRing(Mixed(10000, 240)));
}

}  // namespace
