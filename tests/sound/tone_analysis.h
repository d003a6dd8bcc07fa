// What a listener hears in a recording of 16-bit stereo output: the level
// of a stretch and the strongest frequency in it (Goertzel's algorithm over
// a Hann window, scanned in 1 Hz steps).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace spectrum {

struct stereo_t {
    std::vector<double> left, right;
};

// A raw recording of interleaved 16-bit little-endian stereo frames.
inline stereo_t FromRaw(const std::string &bytes) {
    stereo_t out;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const auto l = int16_t(uint16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
        const auto r = int16_t(uint16_t(uint8_t(bytes[i + 2]) | uint8_t(bytes[i + 3]) << 8));
        out.left.push_back(l);
        out.right.push_back(r);
    }
    return out;
}

inline double Rms(const std::vector<double> &x, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count && i < x.size(); ++i) {
        sum += x[i] * x[i];
    }
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

// Power at hz of the windowed stretch.
inline double PowerAt(const std::vector<double> &x, size_t from, size_t count, double hz, double rate) {
    const double w = 2.0 * M_PI * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count && from + i < x.size(); ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(count - 1));
        const double s = x[from + i] * hann + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The frequency of highest power between low and high hertz.
inline double PeakHz(const std::vector<double> &x, size_t from, size_t count, double rate, double low, double high) {
    double best = low, bestPower = -1;
    for (double hz = low; hz <= high; hz += 1.0) {
        const double p = PowerAt(x, from, count, hz, rate);
        if (p > bestPower) {
            bestPower = p;
            best = hz;
        }
    }
    return best;
}

// The first and one-past-last frame whose magnitude reaches `threshold`.
inline std::pair<size_t, size_t> LoudSpan(const std::vector<double> &x, double threshold) {
    size_t first = x.size(), last = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) >= threshold) {
            if (first == x.size()) {
                first = i;
            }
            last = i + 1;
        }
    }
    return {first, first == x.size() ? first : last};
}

}  // namespace spectrum
