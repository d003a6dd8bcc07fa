// MP3 files for the decoder's tests, made in the suite: a test signal
// written as WAV, encoded by lame or twolame, and decoded by our decoder and
// by mpg123 (the reference). A test whose encoder or reference is missing
// skips with a message.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sound/mp3/mp3_decoder.h"
#include "tests/sound/mp3_signal.h"
#include "tests/sound/wav_file.h"
#include "tests/support/temp_dir.h"

namespace mp3test {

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

// Frame starts of a stream without free format, from its headers.
inline std::vector<int> FrameStarts(const std::string &file) {
    std::vector<int> starts;
    const uint8_t *d = Bytes(file);
    int pos = 0;
    while (pos + 4 <= int(file.size())) {
        mp3Header_t h;
        int bytes = MP3_ParseHeaderAt(d + pos, int(file.size()) - pos, &h);
        if (bytes <= 0) break;
        starts.push_back(pos);
        pos += bytes + (h.padding ? (h.layerCode == 3 ? 4 : 1) : 0);
    }
    return starts;
}

// How far a half-rate decode is from every second sample of the full-rate
// one, past the first `skip` samples: the squared difference over the
// full-rate signal's energy.
inline double HalfRateError(const std::vector<int16_t> &full, const std::vector<int16_t> &half, size_t skip) {
    double diff = 0, level = 0;
    for (size_t i = skip; i < half.size() && 2 * i < full.size(); i++) {
        double a = full[2 * i], b = half[i];
        diff += (a - b) * (a - b);
        level += a * a;
    }
    return level > 0 ? diff / level : 1.0;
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
