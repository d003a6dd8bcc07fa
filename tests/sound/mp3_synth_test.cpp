// The synthesis filter bank against the MPEG-1 audio standard's own
// formulation (64 x 32 matrixing into a 1024-value V, the U vector, the
// window D, 16-term sums) computed here in double precision, at full rate and
// at the reduced rates; and what the output stage does with loud and silent
// input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sound/mp3/mp3_local.h"

namespace {

// The standard's synthesis for one channel.
struct DirectSynthesis {
    double v[1024] = {};
    // One row of 32 subband samples to 32 PCM values (not rounded).
    void Row(const float *s, double *out) {
        std::memmove(v + 64, v, sizeof(double) * (1024 - 64));
        for (int i = 0; i < 64; i++) {
            double sum = 0;
            for (int k = 0; k < 32; k++) sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64) * s[k];
            v[i] = sum;
        }
        double u[512];
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 32; j++) {
                u[i * 64 + j] = v[i * 128 + j];
                u[i * 64 + 32 + j] = v[i * 128 + 96 + j];
            }
        for (int j = 0; j < 32; j++) {
            double sum = 0;
            for (int i = 0; i < 16; i++) sum += u[j + 32 * i] * MP3_SynthesisWindow(j + 32 * i);
            out[j] = sum;
        }
    }
};

std::vector<float> RandomRows(int rows, int bands, uint32_t seed, double amplitude) {
    std::vector<float> r(size_t(rows) * 64, 0.0f);
    for (int i = 0; i < rows; i++)
        for (int sb = 0; sb < bands; sb++) {
            seed = seed * 1664525u + 1013904223u;
            // louder in the low bands, as music is
            double x = (double(seed >> 8) / double(1u << 24) - 0.5) * amplitude / (1 + sb);
            r[size_t(i) * 64 + size_t(sb)] = float(x);
        }
    return r;
}

// Rows of 64 values as the layer I/II transforms take them: by value index,
// index i of row r at i * count + r.
std::vector<float> ByIndex(const float *rows, int count) {
    std::vector<float> v(size_t(64 * count));
    for (int r = 0; r < count; r++)
        for (int i = 0; i < 64; i++) v[size_t(i * count + r)] = rows[r * 64 + i];
    return v;
}

int16_t Rounded(double x) { return int16_t(std::clamp(std::lrint(x), -32768L, 32767L)); }

// Both builds of the transforms (the base instruction set and, where the
// processor has it, AVX2), through the layer I/II entry in the frame sizes of
// layers I and II (12 and 36 rows) and the layer III entry in granules of 18
// rows kept by subband, against the direct formulation at every rate.
TEST(Mp3Synthesis, MatchesTheStandardsFilterBankAtEveryRate) {
    MP3_BuildSynthesisTables();
    const bool hasWide = MP3_UseWideTransforms(true);
    for (bool wide : {false, true}) {
        if (wide && !hasWide) continue;
        MP3_UseWideTransforms(wide);
        for (bool layer3 : {false, true}) {
            for (int rateCode = 0; rateCode < 3; rateCode++) {
                const int bands = 32 >> rateCode;
                const int rows = layer3 ? 54 : 60;
                std::vector<float> in = RandomRows(rows, bands, 99u + uint32_t(rateCode), 40000);
                mp3Synth_t synth;
                MP3_ResetSynthesis(synth);
                std::vector<int16_t> ours(size_t(rows * bands));
                uint8_t *out = reinterpret_cast<uint8_t *>(ours.data());
                if (layer3) {
                    for (int g = 0; g < rows; g += 18) {
                        std::vector<float> bySubband(32 * 18, 0.0f);
                        for (int r = 0; r < 18; r++)
                            for (int sb = 0; sb < 32; sb++)
                                bySubband[size_t(sb * 18 + r)] = in[size_t(g + r) * 64 + size_t(sb)];
                        MP3_Layer3Transform(1, rateCode, false)(synth, bySubband.data(), out + g * bands * 2, 0);
                    }
                } else {
                    const int sizes[] = {12, 36, 12};
                    for (int r = 0, i = 0; r < rows; r += sizes[i++])
                        MP3_Layer12Transform(rateCode * 5)(synth, ByIndex(&in[size_t(r) * 64], sizes[i]).data(),
                                                           out + r * bands * 2, sizes[i]);
                }

                DirectSynthesis direct;
                int worst = 0;
                for (int r = 0; r < rows; r++) {
                    double pcm[32];
                    direct.Row(&in[size_t(r) * 64], pcm);
                    // The reduced rates are the full filter bank over the low bands, every 2nd or 4th sample.
                    for (int j = 0; j < bands; j++)
                        worst = std::max(worst, std::abs(ours[size_t(r * bands + j)] - Rounded(pcm[j << rateCode])));
                }
                EXPECT_LE(worst, 1) << "rate code " << rateCode << (layer3 ? " layer III" : " layers I/II")
                                    << (wide ? " wide" : " base");
            }
        }
    }
    MP3_UseWideTransforms(true);
}

TEST(Mp3Synthesis, StereoVariantKeepsTheChannelsApartAndInterleaves) {
    MP3_BuildSynthesisTables();
    const int rows = 12;
    std::vector<float> left = RandomRows(rows, 32, 1, 20000), right = RandomRows(rows, 32, 2, 20000);
    std::vector<float> both(size_t(rows) * 64);
    for (int r = 0; r < rows; r++)
        for (int sb = 0; sb < 32; sb++) {
            both[size_t(r) * 64 + size_t(2 * sb)] = left[size_t(r) * 64 + size_t(sb)];
            both[size_t(r) * 64 + size_t(2 * sb + 1)] = right[size_t(r) * 64 + size_t(sb)];
        }
    mp3Synth_t s1, s2, s3;
    MP3_ResetSynthesis(s1);
    MP3_ResetSynthesis(s2);
    MP3_ResetSynthesis(s3);
    std::vector<int16_t> l(rows * 32), r(rows * 32), lr(rows * 64);
    MP3_Layer12Transform(0)(s1, ByIndex(left.data(), rows).data(), reinterpret_cast<uint8_t *>(l.data()), rows);
    MP3_Layer12Transform(0)(s2, ByIndex(right.data(), rows).data(), reinterpret_cast<uint8_t *>(r.data()), rows);
    MP3_Layer12Transform(1)(s3, ByIndex(both.data(), rows).data(), reinterpret_cast<uint8_t *>(lr.data()), rows);
    for (size_t i = 0; i < l.size(); i++) {
        ASSERT_EQ(lr[2 * i], l[i]) << i;
        ASSERT_EQ(lr[2 * i + 1], r[i]) << i;
    }
}

TEST(Mp3Synthesis, LoudInputClampsInsteadOfWrapping) {
    MP3_BuildSynthesisTables();
    // A full-scale low tone pushed 4x over the top, through 16-bit and 8-bit outputs.
    const int rows = 36;
    std::vector<float> in(size_t(rows) * 64, 0.0f);
    for (int r = 0; r < rows; r++) in[size_t(r) * 64] = float(4 * 32768 * std::cos(2 * M_PI * r / 36));
    for (bool eight : {false, true}) {
        mp3Synth_t synth;
        MP3_ResetSynthesis(synth);
        std::vector<uint8_t> out(size_t(rows) * 32 * 2);
        MP3_Layer12Transform(eight ? 15 : 0)(synth, ByIndex(in.data(), rows).data(), out.data(), rows);
        int top = 0, bottom = 0, flips = 0, previous = 0;
        for (int i = 0; i < rows * 32; i++) {
            int v;
            if (eight) {
                v = (int(out[size_t(i)]) - 128) * 256;
            } else {
                int16_t s;
                std::memcpy(&s, &out[size_t(i) * 2], 2);
                v = s;
            }
            top = std::max(top, v);
            bottom = std::min(bottom, v);
            // a wrap shows as a jump from near one rail to near the other
            if (i > 0 && std::abs(v - previous) > 40000) flips++;
            previous = v;
        }
        EXPECT_EQ(top, eight ? 127 * 256 : 32767) << "8-bit " << eight;
        EXPECT_EQ(bottom, -32768) << "8-bit " << eight;
        EXPECT_EQ(flips, 0) << "8-bit " << eight;
    }
}

TEST(Mp3Synthesis, EightBitSilenceIsARunOf128) {
    MP3_BuildSynthesisTables();
    std::vector<float> zero(size_t(18) * 64, 0.0f);
    for (int rateCode = 0; rateCode < 3; rateCode++) {
        mp3Synth_t synth;
        MP3_ResetSynthesis(synth);
        std::vector<uint8_t> out(18 * 32 * 2, 0);
        MP3_Layer3Transform(2, rateCode, true)(synth, zero.data(), out.data(), 0);
        MP3_Layer3Transform(2, rateCode, true)(synth, zero.data(), out.data(), 1);
        const size_t n = size_t(18 * (32 >> rateCode) * 2);
        for (size_t i = 0; i < n; i++) ASSERT_EQ(out[i], 128) << "rate " << rateCode << " byte " << i;
        for (size_t i = n; i < out.size(); i++) ASSERT_EQ(out[i], 0) << "written past the output";
    }
}

}  // namespace
