// Cut and damaged streams: every one decodes to silence, to fewer frames or
// to one of the support layer's errors, and never reads or writes outside
// its buffers (the suite runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sound/mp3/mp3_support.h"
#include "tests/sound/mp3_fixture.h"

namespace {

// Encodes a short good file, derives one broken copy from it per table entry, and sends each copy
// through the frame decoder, the size measurement, the whole-file decode and the stream interface
// in turn. The good file is measured first, because its size sets the output buffer for all the
// copies. Errors are accepted results; the checks bound what a call may report when it claims
// success.
struct Damage {
    const char *what;
    std::function<std::string(const std::string &)> apply;
};

// The seed fixes which bytes change and to what, so a failure repeats exactly. The generator
// relies on uint32_t wrapping around, and every must not be 0, as it is a divisor.
std::string Flip(const std::string &file, uint32_t seed, int every) {
    std::string s = file;
    for (size_t i = 0; i < s.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        if ((seed >> 8) % uint32_t(every) == 0) s[i] = char(seed >> 24);
    }
    return s;
}

// The side information of every frame overwritten with one byte (keeps the
// headers, so every frame is tried).
std::string SideInfo(const std::string &file, char value) {
    std::string s = file;
    // Frame starts come from the undamaged input, so overwriting cannot shift them. A frame at 417
    // loses bytes 421 to 452; its four header bytes stay.
    for (int pos : mp3test::FrameStarts(file))
        for (int i = 4; i < 36 && pos + i < int(s.size()); i++) s[size_t(pos + i)] = value;
    return s;
}

const Damage damages[] = {
    {"cut inside the first header", [](const std::string &f) { return f.substr(0, 3); }},
    {"cut inside the side information", [](const std::string &f) { return f.substr(0, 20); }},
    {"cut in the middle of a frame", [](const std::string &f) { return f.substr(0, f.size() / 2 + 77); }},
    {"last byte missing", [](const std::string &f) { return f.substr(0, f.size() - 1); }},
    {"one byte in 50 replaced", [](const std::string &f) { return Flip(f, 1, 50); }},
    {"one byte in 5 replaced", [](const std::string &f) { return Flip(f, 2, 5); }},
    {"side information all ones", [](const std::string &f) { return SideInfo(f, char(0xFF)); }},
    {"side information 0x5A", [](const std::string &f) { return SideInfo(f, char(0x5A)); }},
    {"all zero", [](const std::string &f) { return std::string(f.size(), '\0'); }},
    {"all 0xFF", [](const std::string &f) { return std::string(f.size(), char(0xFF)); }},
    {"only headers", [](const std::string &f) {
         // Repeats the first four bytes 5000 times, to 20000 bytes. An empty input would never end
         // the loop; the test asserts that the good file has content.
         std::string s;
         while (s.size() < 20000) s += f.substr(0, 4);
         return s;
     }},
};

class Mp3Damaged : public ::testing::TestWithParam<const char *> {};

TEST_P(Mp3Damaged, DecodesToSilenceFewerFramesOrAnErrorNeverACrash) {
    const std::string encoderArgs = GetParam();
    const std::string encoder = encoderArgs.substr(0, encoderArgs.find(' '));
    const std::string missing = mp3test::MissingTools({encoder});
    if (!missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string good =
        mp3test::Encode(dir, "good", encoderArgs, 44100, 2, mp3test::TestSignal(44100, 2, 1.0));
    ASSERT_FALSE(good.empty());
    int32_t goodSize = 0;
    ASSERT_EQ(MP3_MeasurePcmBytes(mp3test::Bytes(good), int32_t(good.size()), &goodSize, 1), nullptr);

    for (const Damage &damage : damages) {
        const std::string bad = damage.apply(good);
        const uint8_t *data = mp3test::Bytes(bad);
        const int32_t length = int32_t(bad.size());
        // The decoder itself, in every output variant.
        for (int flags : {0, 1, 3 | MP3_OUT_8BIT}) {
            // A copy without a usable header makes DecodeFile return early with no frames and no
            // output, which passes here as 0 == 0.
            for (int rate = 0; rate < 3; rate++) {
                const mp3test::Decoded d = mp3test::DecodeFile(bad, flags, rate);
                size_t sum = 0;
                for (int b : d.frameBytes) sum += size_t(b);
                EXPECT_EQ(sum, d.pcm.size()) << damage.what;
            }
        }
        // The support layer: an error text, or sizes no larger than the file can give.
        int32_t size = -1;
        // A null return means success. The -1 in size then exposes a call that succeeds without
        // storing a size.
        const char *measured = MP3_MeasurePcmBytes(data, length, &size, 1);
        if (measured) {
            EXPECT_EQ(std::string(measured).rfind("MP3ERR: ", 0), 0u) << damage.what;
        } else {
            EXPECT_GE(size, 0) << damage.what;
            // Widened to 64 bits so the product cannot overflow. A 20000-byte copy may claim at
            // most 1280000 bytes.
            EXPECT_LE(size, int64_t(length) * 64) << damage.what;
        }
        // Room for the good file's output and 4608 bytes more, as much as 1152 stereo samples of
        // 16 bits take.
        std::vector<uint8_t> out(size_t(std::max(goodSize, 0)) + 4608);
        int32_t unpacked = -1;
        const char *error =
            MP3_DecodeAllFrames(data, length, &unpacked, out.data(), int32_t(out.size()), 1);
        if (!error) {
            EXPECT_LE(unpacked, int32_t(out.size())) << damage.what;
        }
        mp3StreamState_t state;
        if (!MP3Stream_Start(&state, data, length, 22050, 16, 1)) {
            // The cap ends the loop if the decoder stops advancing. The check then allows one
            // frame per 20 bytes of input: none for the 3-byte cut, one for the 20-byte cut.
            int frames = 0;
            while (MP3Stream_DecodeFrame(&state) > 0 && frames < 100000) frames++;
            EXPECT_LE(frames, length / 20) << damage.what;
        }
    }
}

// The second command lacks -t, so lame puts its info frame ahead of the audio and that frame gets
// damaged too.
INSTANTIATE_TEST_SUITE_P(Streams, Mp3Damaged,
                         ::testing::Values("lame -t --quiet -b 128 -m j", "lame --quiet -V 2",
                                           "twolame --quiet -b 192 -m j"));

}  // namespace
