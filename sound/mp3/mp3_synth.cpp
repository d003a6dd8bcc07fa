// The polyphase synthesis filter bank of the MPEG-1 audio standard, with a
// fast cosine transform in place of the 64 x 32 matrixing, and its output
// variants (channel layout, rate and sample width), each its own function so
// that no per-sample loop tests any of them.
//
// The standard's matrixing V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k]
// needs only the 32-point DCT-II X[m] = sum_k S[k] cos((2k + 1) m pi / 64):
// V[i] = X[i + 16] (i < 16), V[16] = 0, V[i] = -X[48 - i] (17..48) and
// V[i] = -X[i - 48] (49..63). The ring keeps X for the last 16 rows, and the
// windowing reads what the standard's U vector would hold from it. At half and
// quarter rate only subbands 0..15 or 0..7 are transformed (16- and 8-point
// DCTs give X at every second or fourth m) and every second or fourth output
// sample is formed.

#include <cmath>

#include "sound/mp3/mp3_local.h"

namespace {

// 0.5 / cos((2i + 1) pi / (4n)) for n = 16, 8, 4, 2, 1 (31 values, in that order).
float dctCoefficients[31];
// The synthesis window D of the standard, entry i at window[i].
float window[512];
// The window per rate in the order SynthRow reads it: for each age a, n
// entries: [0..c) the coefficients of outputs 0..c-1, [c] that of output c,
// [c+1..n) those of outputs n-1 down to c+1, each with its sign.
alignas(32) float orderedWindow[3][512];
bool tablesBuilt = false;

inline const float *CoefficientsFor(int half) {
    // half = n of the table: 16 -> 0, 8 -> 16, 4 -> 24, 2 -> 28, 1 -> 30
    switch (half) {
    case 16: return dctCoefficients;
    case 8: return dctCoefficients + 16;
    case 4: return dctCoefficients + 24;
    case 2: return dctCoefficients + 28;
    default: return dctCoefficients + 30;
    }
}

// DCT-II by the even/odd split of B. G. Lee (1984):
// X[2m] = DCT(x[k] + x[N-1-k])[m], X[2m+1] = H[m] + H[m+1] with
// H = DCT((x[k] - x[N-1-k]) / (2 cos((2k + 1) pi / 2N))).
template <int N>
inline void Dct(const float *in, float *out) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        constexpr int H = N / 2;
        const float *c = CoefficientsFor(H);
        float even[H], odd[H], evenOut[H], oddOut[H];
        for (int k = 0; k < H; k++) {
            even[k] = in[k] + in[N - 1 - k];
            odd[k] = (in[k] - in[N - 1 - k]) * c[k];
        }
        Dct<H>(even, evenOut);
        Dct<H>(odd, oddOut);
        for (int m = 0; m < H; m++) {
            out[2 * m] = evenOut[m];
            out[2 * m + 1] = oddOut[m] + (m + 1 < H ? oddOut[m + 1] : 0.0f);
        }
    }
}

// Writes n PCM values at out[first + k * step]: rounded to the nearest
// integer (truncation toward zero would double the quantisation error and
// bend small signals toward 0) and clamped to 16 bits. The clamp comes first,
// so that adding and taking away 1.5 x 2^23 rounds in float without a call;
// the comparisons are written so that a NaN clamps too.
template <int n, bool Eight>
inline void Store(const float *pcm, uint8_t *out, int first, int step) {
    int16_t v[n];
    for (int k = 0; k < n; k++) {
        float x = pcm[k];
        x = x > -32768.0f ? x : -32768.0f;
        x = x < 32767.0f ? x : 32767.0f;
        v[k] = int16_t(int((x + 12582912.0f) - 12582912.0f));
    }
    if constexpr (Eight) {
        for (int k = 0; k < n; k++) out[first + k * step] = uint8_t(((v[k] >> 8) & 0xff) ^ 0x80);
    } else if (step == 1) {
        std::memcpy(out + first * 2, v, sizeof(v));
    } else {
        for (int k = 0; k < n; k++) std::memcpy(out + (first + k * step) * 2, &v[k], 2);
    }
}

// One row: transform n = 32 >> R subband samples into the ring, then write n
// output samples at out[first + k * step].
//
// Row of age a (0 newest) is windowed with entries 32a + (j << R). Outputs j
// and n - j read the same transformed value: X[c + j] in even ages (added to
// j, subtracted from n - j), X[c - j] in odd ages (subtracted from both),
// with c = n / 2; j = 0 reads X[c] and j = c reads X[0] in odd ages only. So
// that every age reads its values in order, a slot keeps three runs of c:
// X[c + j] (even ages), X[c - j] (odd ages, outputs 0..c-1) and X[c - j]
// with X[0] in place of X[c] (odd ages, output c and n-1 down to c+1). The
// window is stored per rate and age in the matching order with the signs
// folded in, and the sums run in float over plain arrays the compiler turns
// into vector code.
template <int R, bool Eight>
inline void SynthRow(float *ring, int32_t &position, const float *subbands, uint8_t *out, int first, int step) {
    constexpr int n = 32 >> R;
    constexpr int c = n / 2;
    constexpr int S = MP3_SYNTH_SLOT_FLOATS;
    position = (position - 1) & 15;
    float x[n];
    Dct<n>(subbands, x);
    float *slot = ring + position * S;
    for (int j = 0; j < c; j++) {
        slot[j] = x[c + j];
        slot[c + j] = x[c - j];
        slot[2 * c + j] = x[c - j];
    }
    slot[2 * c] = x[0];

    float low[c], high[c];   // outputs 0..c-1 and c, n-1 .. c+1
    for (int j = 0; j < c; j++) low[j] = high[j] = 0.0f;
    const float *w = orderedWindow[R];
    for (int a = 0; a < 16; a += 2, w += 2 * n) {
        const float *even = ring + ((position + a) & 15) * S;
        const float *odd = ring + ((position + a + 1) & 15) * S + c;
        for (int j = 0; j < c; j++) {
            low[j] += w[j] * even[j];
            high[j] += w[c + j] * even[j];
        }
        for (int j = 0; j < c; j++) {
            low[j] += w[n + j] * odd[j];
            high[j] += w[n + c + j] * odd[c + j];
        }
    }
    float pcm[n];
    for (int j = 0; j < c; j++) pcm[j] = low[j];
    pcm[c] = high[0];
    for (int j = 1; j < c; j++) pcm[n - j] = high[j];
    Store<n, Eight>(pcm, out, first, step);
}

// Layers I and II: rows of 64 values, subband sb of channel ch at 2 sb + ch
// for two-channel sources, at sb for one channel.
template <int R, bool Eight, int Variant>
void Layer12Transform(mp3Synth_t &synth, const float *rows, uint8_t *out, int count) {
    constexpr int n = 32 >> R;
    float in[32];
    for (int r = 0; r < count; r++) {
        const float *row = rows + r * 64;
        if constexpr (Variant == 0) {
            SynthRow<R, Eight>(synth.ring[0], synth.position[0], row, out, r * n, 1);
        } else if constexpr (Variant == 1) {
            for (int ch = 0; ch < 2; ch++) {
                for (int sb = 0; sb < n; sb++) in[sb] = row[2 * sb + ch];
                SynthRow<R, Eight>(synth.ring[ch], synth.position[ch], in, out, r * n * 2 + ch, 2);
            }
        } else if constexpr (Variant == 2) {
            for (int sb = 0; sb < n; sb++) in[sb] = (row[2 * sb] + row[2 * sb + 1]) * 0.5f;
            SynthRow<R, Eight>(synth.ring[0], synth.position[0], in, out, r * n, 1);
        } else {
            constexpr int ch = Variant - 3;
            for (int sb = 0; sb < n; sb++) in[sb] = row[2 * sb + ch];
            SynthRow<R, Eight>(synth.ring[0], synth.position[0], in, out, r * n, 1);
        }
    }
}

// Layer III: 18 rows of 32 values for one channel.
template <int R, bool Eight, int Channels>
void Layer3Transform(mp3Synth_t &synth, const float *rows, uint8_t *out, int channel) {
    constexpr int n = 32 >> R;
    for (int r = 0; r < 18; r++) {
        if constexpr (Channels == 1) {
            SynthRow<R, Eight>(synth.ring[0], synth.position[0], rows + r * 32, out, r * n, 1);
        } else {
            SynthRow<R, Eight>(synth.ring[channel], synth.position[channel], rows + r * 32, out,
                               r * n * 2 + channel, 2);
        }
    }
}

#define L12_RATE(R, E) \
    Layer12Transform<R, E, 0>, Layer12Transform<R, E, 1>, Layer12Transform<R, E, 2>, \
    Layer12Transform<R, E, 3>, Layer12Transform<R, E, 4>

const mp3SubbandTransform_t layer12Table[30] = {
    L12_RATE(0, false), L12_RATE(1, false), L12_RATE(2, false),
    L12_RATE(0, true),  L12_RATE(1, true),  L12_RATE(2, true),
};

// [channels - 1][rateDivisorCode][8-bit]
const mp3SubbandTransform_t layer3Table[2][3][2] = {
    {{Layer3Transform<0, false, 1>, Layer3Transform<0, true, 1>},
     {Layer3Transform<1, false, 1>, Layer3Transform<1, true, 1>},
     {Layer3Transform<2, false, 1>, Layer3Transform<2, true, 1>}},
    {{Layer3Transform<0, false, 2>, Layer3Transform<0, true, 2>},
     {Layer3Transform<1, false, 2>, Layer3Transform<1, true, 2>},
     {Layer3Transform<2, false, 2>, Layer3Transform<2, true, 2>}},
};

}  // namespace

double MP3_SynthesisWindow(int i) {
    // The prototype h (mp3WindowHalf) is symmetric about 256; D flips its
    // sign in every second block of 64 entries.
    int k = i <= 256 ? i : 512 - i;
    double h = mp3WindowHalf[k] / 65536.0;
    return ((i >> 6) & 1) ? -h : h;
}

void MP3_BuildSynthesisTables() {
    if (tablesBuilt) return;
    int k = 0;
    for (int n = 16; n >= 1; n >>= 1)
        for (int i = 0; i < n; i++) dctCoefficients[k++] = float(0.5 / std::cos((2 * i + 1) * M_PI / (4.0 * n)));
    for (int i = 0; i < 512; i++) window[i] = float(MP3_SynthesisWindow(i));
    for (int r = 0; r < 3; r++) {
        const int n = 32 >> r, c = n / 2;
        float *o = orderedWindow[r];
        for (int a = 0; a < 16; a++, o += n) {
            const float *w = window + 32 * a;
            const bool even = (a & 1) == 0;
            // output 0: +X[c] in even ages, -X[c] in odd ones
            o[0] = even ? w[0] : -w[0];
            // output c: nothing in even ages, -X[0] in odd ones
            o[c] = even ? 0.0f : -w[c << r];
            for (int j = 1; j < c; j++) {
                o[j] = even ? w[j << r] : -w[j << r];
                o[c + j] = -w[(n - j) << r];
            }
        }
    }
    tablesBuilt = true;
}

void MP3_ResetSynthesis(mp3Synth_t &synth) {
    std::memset(synth.ring, 0, sizeof(synth.ring));
    synth.position[0] = synth.position[1] = 0;
}

mp3SubbandTransform_t MP3_Layer12Transform(int index) {
    if (index < 0 || index >= 30) return nullptr;
    return layer12Table[index];
}

mp3SubbandTransform_t MP3_Layer3Transform(int channels, int rateDivisorCode, bool eightBit) {
    if (channels < 1 || channels > 2 || rateDivisorCode < 0 || rateDivisorCode > 2) return nullptr;
    return layer3Table[channels - 1][rateDivisorCode][eightBit ? 1 : 0];
}
