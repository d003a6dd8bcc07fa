// The MP3 tests' signal and the encoders they run, header-only for the
// tests and the benchmark alike.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace mp3test
