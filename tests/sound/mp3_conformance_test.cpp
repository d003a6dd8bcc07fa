// The decoder against mpg123 on files encoded in the suite: the same samples
// within 1 LSB on 99.9% of them and an RMS difference below 0.3 LSB.
//
// Our decoder never decodes the top subband at full rate (above 21.3 kHz at
// 44.1 kHz), so the layer III files are encoded with a low-pass below it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/mp3/mp3_local.h"
#include "tests/sound/mp3_fixture.h"

namespace {

// Encodes one test signal with each listed encoder setting, decodes the file with mpg123 and with
// the program's own decoder, and compares the 16-bit samples. The test takes the reference once,
// then repeats its own decode for each transform variant the processor can run. Both tables feed
// the same test body, so a machine without twolame still runs the lame rows.
struct ConformanceCase {
    const char *name;
    const char *encoder;   // program and arguments, before the input and output files
    int rate;
    int channels;
};

// googletest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would show as raw bytes.
void PrintTo(const ConformanceCase &c, std::ostream *os) { *os << c.name; }

class Mp3Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(Mp3Conformance, DecodesLikeTheReference) {
    const ConformanceCase &c = GetParam();
    const std::string encoder = std::string(c.encoder).substr(0, std::string(c.encoder).find(' '));
    const std::string missing = mp3test::MissingTools({encoder, "mpg123"});
    if (!missing.empty()) GTEST_SKIP() << missing;

    TempDir dir;
    // Encode also leaves the .mp3 in dir under c.name, where ReferenceDecode looks for it, so it
    // has to run first.
    const std::string file =
        mp3test::Encode(dir, c.name, c.encoder, c.rate, c.channels, mp3test::TestSignal(c.rate, c.channels, 3.0));
    ASSERT_FALSE(file.empty()) << "encoding failed: " << c.encoder;
    const std::vector<int16_t> reference = mp3test::ReferenceDecode(dir, c.name);
    ASSERT_FALSE(reference.empty());

    // Both builds of the transforms, where the processor runs the AVX2 one.
    const bool hasWide = MP3_WideAvailable();
    for (bool wide : {true, false}) {
        if (wide && !hasWide) continue;
        MP3_UseWideTransforms(wide);
        const mp3test::Decoded ours = mp3test::DecodeFile(file);
        // Set back before the first assertion: a failing ASSERT leaves the test at once, and later
        // tests would run with the base transforms.
        MP3_UseWideTransforms(true);
        ASSERT_TRUE(ours.started);
        EXPECT_EQ(ours.info.channels, c.channels);
        const std::vector<int16_t> samples = mp3test::Samples16(ours);
        EXPECT_EQ(samples.size(), reference.size());
        const mp3test::Agreement a = mp3test::Compare(samples, reference);
        // Compare stops at the shorter output, so a short match must not pass. Channels count
        // separately: 44100 values are one second of mono but half a second of stereo.
        ASSERT_GT(a.compared, size_t(c.rate));
        // Of 100000 values at most 100 may be off by more than one. The RMS bound limits how far:
        // 100 values off by 10 give sqrt(10000 / 100000) = 0.316 and fail, even with the rest
        // exact.
        EXPECT_GE(a.withinOne, 0.999) << "rms " << a.rms << (wide ? " wide" : " base");
        EXPECT_LT(a.rms, 0.3) << (wide ? "wide" : "base");
    }
}

// Each --lowpass is in kHz and stays below the top one of the 32 subbands: at 8000 Hz that band
// starts at 3875 Hz, above the 3.5 given. The vbr5 row leaves the cutoff to lame.
const ConformanceCase layer3Cases[] = {
    {"cbr32_joint", "lame -t --quiet -b 32 --lowpass 20", 44100, 2},
    {"cbr64_mono", "lame -t --quiet -b 64 -m m --lowpass 20", 44100, 1},
    {"cbr128_joint", "lame -t --quiet -b 128 -m j --lowpass 20", 44100, 2},
    {"cbr192_stereo", "lame -t --quiet -b 192 -m s --lowpass 20", 44100, 2},
    {"cbr320_stereo", "lame -t --quiet -b 320 -m s --lowpass 20", 44100, 2},
    {"cbr320_joint", "lame -t --quiet -b 320 -m j --lowpass 20", 44100, 2},
    {"vbr0_joint", "lame -t --quiet -V 0 --lowpass 20", 44100, 2},
    {"vbr5_joint", "lame -t --quiet -V 5", 44100, 2},
    {"vbr2_mono", "lame -t --quiet -V 2 --lowpass 20", 44100, 1},
    {"cbr256_48k", "lame -t --quiet -b 256 --lowpass 22", 48000, 2},
    {"cbr128_32k", "lame -t --quiet -b 128 --lowpass 15", 32000, 2},
    {"lsf64_22k", "lame -t --quiet -b 64 --lowpass 10", 22050, 2},
    {"lsf32_22k_mono", "lame -t --quiet -b 32 --lowpass 10", 22050, 1},
    {"lsf_vbr_22k", "lame -t --quiet -V 4 --lowpass 10", 22050, 2},
    {"lsf96_24k_stereo", "lame -t --quiet -b 96 -m s --lowpass 11", 24000, 2},
    {"lsf48_16k", "lame -t --quiet -b 48 --lowpass 7.5", 16000, 2},
    {"mpeg25_32_11k", "lame -t --quiet -b 32 --lowpass 5", 11025, 2},
    {"mpeg25_16_8k_mono", "lame -t --quiet -b 16 --lowpass 3.5", 8000, 1},
};
// The row's name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Layer3, Mp3Conformance, ::testing::ValuesIn(layer3Cases),
                         [](const auto &info) { return std::string(info.param.name); });

const ConformanceCase layer2Cases[] = {
    {"l2_64_mono", "twolame --quiet -b 64 -m m", 44100, 1},
    {"l2_128_joint", "twolame --quiet -b 128 -m j", 44100, 2},
    {"l2_192_stereo", "twolame --quiet -b 192 -m s", 44100, 2},
    {"l2_384_stereo", "twolame --quiet -b 384 -m s", 44100, 2},
    {"l2_256_dual", "twolame --quiet -b 256 -m d", 44100, 2},
    {"l2_48k_joint", "twolame --quiet -b 160 -m j", 48000, 2},
    {"l2_32k_mono", "twolame --quiet -b 48 -m m", 32000, 1},
    {"l2_lsf_22k", "twolame --quiet -b 64", 22050, 2},
};
INSTANTIATE_TEST_SUITE_P(Layer2, Mp3Conformance, ::testing::ValuesIn(layer2Cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
