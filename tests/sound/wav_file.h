// WAV files made by the tests: PCM of any shape, single chunks to build
// broken files from, and sine tones. Header-only, for the tests, the fuzz
// target's corpus and the benchmark alike.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace wavfile {

inline void PutLittle(std::string &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += char((value >> (8 * i)) & 0xff);
    }
}

// One chunk: name, little-endian length (the payload's unless given), payload
// padded to even.
inline std::string Chunk(const std::string &id, const std::string &payload, int64_t length = -1) {
    std::string out = id.substr(0, 4);
    PutLittle(out, uint32_t(length < 0 ? payload.size() : uint64_t(length)), 4);
    out += payload;
    if (payload.size() % 2) {
        out += '\0';
    }
    return out;
}

// The 16 bytes of a fmt chunk.
inline std::string FmtFields(int format, int channels, int rate, int bits) {
    std::string f;
    PutLittle(f, uint32_t(format), 2);
    PutLittle(f, uint32_t(channels), 2);
    PutLittle(f, uint32_t(rate), 4);
    PutLittle(f, uint32_t(rate * channels * bits / 8), 4);
    PutLittle(f, uint32_t(channels * bits / 8), 2);
    PutLittle(f, uint32_t(bits), 2);
    return f;
}

// "RIFF" + length + "WAVE" + the chunks.
inline std::string Riff(const std::string &chunks) {
    std::string out = "RIFF";
    PutLittle(out, uint32_t(4 + chunks.size()), 4);
    return out + "WAVE" + chunks;
}

// Samples as stored: 16-bit values, or 8-bit (value >> 8) + 128.
inline std::string SampleBytes(const std::vector<int16_t> &samples, int bits) {
    std::string out;
    for (int16_t s : samples) {
        if (bits == 8) {
            out += char(uint8_t((s >> 8) + 128));
        } else {
            PutLittle(out, uint16_t(s), 2);
        }
    }
    return out;
}

// A PCM file; stereo samples are interleaved left, right.
inline std::string Make(int rate, int bits, int channels, const std::vector<int16_t> &samples) {
    return Riff(Chunk("fmt ", FmtFields(1, channels, rate, bits)) + Chunk("data", SampleBytes(samples, bits)));
}

// A sine of `hz` for `seconds`, the same in every channel.
inline std::vector<int16_t> Tone(double hz, double seconds, double amplitude, int rate, int channels = 1) {
    std::vector<int16_t> out;
    const int frames = int(seconds * rate);
    for (int i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * hz * i / rate)));
        for (int c = 0; c < channels; ++c) {
            out.push_back(v);
        }
    }
    return out;
}

}  // namespace wavfile
