// MP3 files for the decoder's tests, made in the suite: a test signal
// written as WAV, encoded by lame or twolame, and decoded by our decoder and
// by mpg123 (the reference). A test whose encoder or reference is missing
// skips with a message.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sound/mp3/mp3_decoder.h"
#include "tests/sound/wav_file.h"
#include "tests/support/temp_dir.h"

namespace mp3test {

inline bool HaveTool(const std::string &tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// "" when every tool is there, else the message a skipped test gives.
inline std::string MissingTools(const std::vector<std::string> &tools) {
    for (const std::string &t : tools)
        if (!HaveTool(t)) return t + " is not installed (scripts/setup installs it)";
    return "";
}

// Two tones over a little noise, loud enough to use the big Huffman tables:
// the same sequence every run.
inline std::vector<int16_t> TestSignal(int rate, int channels, double seconds, double level = 0.7) {
    const size_t frames = size_t(rate * seconds);
    std::vector<int16_t> out(frames * size_t(channels));
    uint32_t seed = 12345;
    for (size_t i = 0; i < frames; i++) {
        double t = double(i) / rate;
        // a slow swell makes the encoder switch between long and short blocks
        double swell = 0.55 + 0.45 * std::sin(2 * M_PI * 1.5 * t);
        for (int c = 0; c < channels; c++) {
            seed = seed * 1664525u + 1013904223u;
            double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.3;
            double tone = 0.5 * std::sin(2 * M_PI * (440 + 110 * c) * t) + 0.3 * std::sin(2 * M_PI * 1250 * t);
            double v = (tone + noise) * swell * level;
            out[i * size_t(channels) + size_t(c)] = int16_t(std::lrint(std::clamp(v, -1.0, 1.0) * 32767));
        }
    }
    return out;
}

// Runs a shell command; true when it exits 0.
inline bool Run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string Quote(const std::string &s) { return "'" + s + "'"; }

// Writes the signal as WAV and encodes it with `encoder args`; the file's bytes, "" on failure.
inline std::string Encode(const TempDir &dir, const std::string &name, const std::string &encoderAndArgs, int rate,
                          int channels, const std::vector<int16_t> &samples) {
    dir.write(name + ".wav", wavfile::Make(rate, 16, channels, samples));
    const std::string out = dir.file(name + ".mp3");
    if (!Run(encoderAndArgs + " " + Quote(dir.file(name + ".wav")) + " " + Quote(out))) return "";
    return dir.read(name + ".mp3");
}

inline std::vector<int16_t> ToSamples(const std::string &bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// mpg123's 16-bit output of the file, with every frame it decodes (no
// gapless trimming).
inline std::vector<int16_t> ReferenceDecode(const TempDir &dir, const std::string &name, const std::string &args = "") {
    const std::string raw = dir.file(name + ".ref");
    const std::string command =
        "mpg123 -q -s --no-gapless " + args + " " + Quote(dir.file(name + ".mp3")) + " > " + Quote(raw) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return ToSamples(dir.read(name + ".ref"));
}

inline const uint8_t *Bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Our decoder over the whole file, frame after frame, in `state`.
struct Decoded {
    bool started = false;
    mp3DecoderInfo_t info{};
    std::vector<uint8_t> pcm;
    std::vector<int> frameBytes;   // output bytes of each frame
};
inline Decoded DecodeFile(const std::string &file, int outputFlags = 0, int rateDivisorCode = 0) {
    Decoded d;
    static mp3StreamState_t state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    mp3CurrentStreamScope scope(&state);
    const uint8_t *data = Bytes(file);
    const int length = int(file.size());
    mp3Header_t h;
    int bitrate, offset;
    int frameBytes = MP3_FindFirstHeader(data, length, &h, &bitrate, &offset);
    if (frameBytes <= 0) return d;
    if (!MP3_StartDecoder(h, frameBytes, rateDivisorCode, offset, outputFlags, 24000)) return d;
    d.started = true;
    MP3_DecoderInfo(&d.info);
    uint8_t out[MP3_MAX_FRAME_OUTPUT];
    int pos = offset;
    while (pos < length) {
        mp3FrameResult_t r = MP3_DecodeFrameAt(data + pos, out, data + length);
        if (r.consumed <= 0) break;
        d.pcm.insert(d.pcm.end(), out, out + r.produced);
        d.frameBytes.push_back(r.produced);
        pos += r.consumed;
    }
    return d;
}

inline std::vector<int16_t> Samples16(const Decoded &d) {
    std::vector<int16_t> s(d.pcm.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), d.pcm.data(), s.size() * 2);
    return s;
}

struct Agreement {
    size_t compared = 0;
    double withinOne = 0;   // fraction of samples that differ by at most 1
    double rms = 0;         // of the difference, in LSB
};
inline Agreement Compare(const std::vector<int16_t> &ours, const std::vector<int16_t> &reference) {
    Agreement a;
    a.compared = std::min(ours.size(), reference.size());
    if (a.compared == 0) return a;
    size_t close = 0;
    double sum = 0;
    for (size_t i = 0; i < a.compared; i++) {
        double d = double(ours[i]) - double(reference[i]);
        if (std::fabs(d) <= 1) close++;
        sum += d * d;
    }
    a.withinOne = double(close) / double(a.compared);
    a.rms = std::sqrt(sum / double(a.compared));
    return a;
}

}  // namespace mp3test
