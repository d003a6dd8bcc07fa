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

MP3_ALWAYS_INLINE const float *CoefficientsFor(int half) {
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
// H = DCT((x[k] - x[N-1-k]) / (2 cos((2k + 1) pi / 2N))). T is a float or
// a vector of floats holding the same subband of several rows.
template <int N, typename T>
MP3_ALWAYS_INLINE void Dct(const T *in, T *out) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        constexpr int H = N / 2;
        const float *c = CoefficientsFor(H);
        T even[H], odd[H], evenOut[H], oddOut[H];
        for (int k = 0; k < H; k++) {
            even[k] = in[k] + in[N - 1 - k];
            odd[k] = (in[k] - in[N - 1 - k]) * c[k];
        }
        Dct<H>(even, evenOut);
        Dct<H>(odd, oddOut);
        for (int m = 0; m < H; m++) {
            out[2 * m] = evenOut[m];
            out[2 * m + 1] = m + 1 < H ? oddOut[m] + oddOut[m + 1] : oddOut[m];
        }
    }
}

// Writes n PCM values at out[first + k * step]: rounded to the nearest
// integer (truncation toward zero would double the quantisation error and
// bend small signals toward 0) and clamped to 16 bits. The clamp comes first,
// so that adding and taking away 1.5 x 2^23 rounds in float without a call;
// the comparisons are written so that a NaN clamps too.
template <int n, bool Eight>
MP3_ALWAYS_INLINE void Store(const float *pcm, uint8_t *out, int first, int step) {
    int16_t v[n];
    const f32x8 low = f32x8{} - 32768.0f, high = f32x8{} + 32767.0f, magic = f32x8{} + 12582912.0f;
    for (int k = 0; k < n; k += 8) {
        f32x8 x;
        std::memcpy(&x, pcm + k, sizeof(x));
        x = x > low ? x : low;
        x = x < high ? x : high;
        const i32x8 r = __builtin_convertvector((x + magic) - magic, i32x8);
        for (int j = 0; j < 8; j++) v[k + j] = int16_t(r[j]);
    }
    if constexpr (Eight) {
        for (int k = 0; k < n; k++) out[first + k * step] = uint8_t(((v[k] >> 8) & 0xff) ^ 0x80);
    } else if (step == 1) {
        std::memcpy(out + first * 2, v, sizeof(v));
    } else {
        for (int k = 0; k < n; k++) std::memcpy(out + (first + k * step) * 2, &v[k], 2);
    }
}

// One row: put its transform x (n = 32 >> R values) into the ring, then
// write n output samples at out[first + k * step].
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
MP3_ALWAYS_INLINE void WindowRow(float *ring, int32_t &position, const float *x, uint8_t *out, int first, int step) {
    constexpr int n = 32 >> R;
    constexpr int c = n / 2;
    constexpr int S = MP3_SYNTH_SLOT_FLOATS;
    position = (position - 1) & 15;
    float *slot = ring + position * S;
    for (int j = 0; j < c; j++) {
        slot[j] = x[c + j];
        slot[c + j] = x[c - j];
        slot[2 * c + j] = x[c - j];
    }
    slot[2 * c] = x[0];

    float low[c], high[c];   // outputs 0..c-1 and c, n-1 .. c+1
    const float *w = orderedWindow[R];
    if constexpr (c >= 8) {
        // Whole vectors of eight outputs.
        constexpr int V = c / 8;
        auto at = [](const float *p) -> const f32x8u & { return *reinterpret_cast<const f32x8u *>(p); };
        f32x8 lowSum[V], highSum[V];
        for (int v = 0; v < V; v++) lowSum[v] = highSum[v] = f32x8{};
        for (int a = 0; a < 16; a += 2, w += 2 * n) {
            const float *even = ring + ((position + a) & 15) * S;
            const float *odd = ring + ((position + a + 1) & 15) * S + c;
            for (int v = 0; v < V; v++) {
                const f32x8 e = at(even + 8 * v);
                lowSum[v] += at(w + 8 * v) * e;
                highSum[v] += at(w + c + 8 * v) * e;
                lowSum[v] += at(w + n + 8 * v) * at(odd + 8 * v);
                highSum[v] += at(w + n + c + 8 * v) * at(odd + c + 8 * v);
            }
        }
        std::memcpy(low, lowSum, sizeof(low));
        std::memcpy(high, highSum, sizeof(high));
    } else {
        for (int j = 0; j < c; j++) low[j] = high[j] = 0.0f;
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
    }
    float pcm[n];
    for (int j = 0; j < c; j++) pcm[j] = low[j];
    pcm[c] = high[0];
    for (int j = 1; j < c; j++) pcm[n - j] = high[j];
    Store<n, Eight>(pcm, out, first, step);
}

// Rows 0..count-1 (count at least 8) of one channel: the cosine transforms
// run on eight rows at once, each lane of a vector one row, with load(k, r, v)
// putting subband k of rows r..r+7 in v; then the rows are windowed in order, row
// r's output at out[first + r * rowStep + k * step]. The last group of eight
// may overlap the one before; its repeated rows are not windowed again.
template <int R, bool Eight, typename Load>
MP3_ALWAYS_INLINE void SynthRows(float *ring, int32_t &position, int count, Load load, uint8_t *out, int first,
                                 int rowStep, int step) {
    constexpr int n = 32 >> R;
    for (int r0 = 0; r0 < count; r0 += 8) {
        const int b = r0 + 8 <= count ? r0 : count - 8;
        f32x8 in[n], x[n];
        for (int k = 0; k < n; k++) load(k, b, in[k]);
        Dct<n>(in, x);
        float rows[8][n];
        for (int k = 0; k < n; k++)
            for (int l = 0; l < 8; l++) rows[l][k] = x[k][l];
        for (int r = r0; r < b + 8; r++)
            WindowRow<R, Eight>(ring, position, rows[r - b], out, first + r * rowStep, step);
    }
}

// Layers I and II: `count` rows of 64 values kept by value index (subband sb
// of channel ch at index 2 sb + ch for two-channel sources, at sb for one
// channel), index i of row r at rows[i * count + r].
template <int R, bool Eight, int Variant>
MP3_ALWAYS_INLINE void Layer12Body(mp3Synth_t &synth, const float *rows, uint8_t *out, int count) {
    constexpr int n = 32 >> R;
    auto load = [rows, count](int index, int r, f32x8 &v) { std::memcpy(&v, rows + index * count + r, sizeof(v)); };
    if constexpr (Variant == 0) {
        SynthRows<R, Eight>(synth.ring[0], synth.position[0], count, load, out, 0, n, 1);
    } else if constexpr (Variant == 1) {
        for (int ch = 0; ch < 2; ch++)
            SynthRows<R, Eight>(synth.ring[ch], synth.position[ch], count,
                                [&](int k, int r, f32x8 &v) { load(2 * k + ch, r, v); }, out, ch, 2 * n, 2);
    } else if constexpr (Variant == 2) {
        SynthRows<R, Eight>(synth.ring[0], synth.position[0], count,
                            [&](int k, int r, f32x8 &v) {
                                f32x8 right;
                                load(2 * k, r, v);
                                load(2 * k + 1, r, right);
                                v = (v + right) * 0.5f;
                            },
                            out, 0, n, 1);
    } else {
        constexpr int ch = Variant - 3;
        SynthRows<R, Eight>(synth.ring[0], synth.position[0], count,
                            [&](int k, int r, f32x8 &v) { load(2 * k + ch, r, v); }, out, 0, n, 1);
    }
}

// Layer III: 18 rows of one channel, kept by subband (subband sb's 18
// samples at rows[18 sb ..]).
template <int R, bool Eight, int Channels>
MP3_ALWAYS_INLINE void Layer3Body(mp3Synth_t &synth, const float *rows, uint8_t *out, int channel) {
    constexpr int n = 32 >> R;
    auto load = [rows](int k, int r, f32x8 &v) { std::memcpy(&v, rows + k * 18 + r, sizeof(v)); };
    if constexpr (Channels == 1) {
        SynthRows<R, Eight>(synth.ring[0], synth.position[0], 18, load, out, 0, n, 1);
    } else {
        SynthRows<R, Eight>(synth.ring[channel], synth.position[channel], 18, load, out, channel, 2 * n, 2);
    }
}

template <int R, bool Eight, int Variant>
void Layer12Transform(mp3Synth_t &synth, const float *rows, uint8_t *out, int count) {
    Layer12Body<R, Eight, Variant>(synth, rows, out, count);
}
template <int R, bool Eight, int Channels>
void Layer3Transform(mp3Synth_t &synth, const float *rows, uint8_t *out, int channel) {
    Layer3Body<R, Eight, Channels>(synth, rows, out, channel);
}
template <int R, bool Eight, int Variant>
MP3_WIDE void Layer12TransformWide(mp3Synth_t &synth, const float *rows, uint8_t *out, int count) {
    Layer12Body<R, Eight, Variant>(synth, rows, out, count);
}
template <int R, bool Eight, int Channels>
MP3_WIDE void Layer3TransformWide(mp3Synth_t &synth, const float *rows, uint8_t *out, int channel) {
    Layer3Body<R, Eight, Channels>(synth, rows, out, channel);
}

#define L12_RATE(F, R, E) F<R, E, 0>, F<R, E, 1>, F<R, E, 2>, F<R, E, 3>, F<R, E, 4>
#define L12_TABLE(F) \
    { L12_RATE(F, 0, false), L12_RATE(F, 1, false), L12_RATE(F, 2, false), \
      L12_RATE(F, 0, true),  L12_RATE(F, 1, true),  L12_RATE(F, 2, true) }
// [channels - 1][rateDivisorCode][8-bit]
#define L3_TABLE(F) \
    { {{F<0, false, 1>, F<0, true, 1>}, {F<1, false, 1>, F<1, true, 1>}, {F<2, false, 1>, F<2, true, 1>}}, \
      {{F<0, false, 2>, F<0, true, 2>}, {F<1, false, 2>, F<1, true, 2>}, {F<2, false, 2>, F<2, true, 2>}} }

// [wide]
const mp3SubbandTransform_t layer12Tables[2][30] = {L12_TABLE(Layer12Transform), L12_TABLE(Layer12TransformWide)};
const mp3SubbandTransform_t layer3Tables[2][2][3][2] = {L3_TABLE(Layer3Transform), L3_TABLE(Layer3TransformWide)};
int wideTransforms = 0;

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
    wideTransforms = MP3_WideAvailable();
    tablesBuilt = true;
}

bool MP3_WideAvailable() {
#if MP3_HAVE_WIDE
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool MP3_UseWideTransforms(bool on) {
    MP3_BuildSynthesisTables();
    wideTransforms = on && MP3_WideAvailable();
    return wideTransforms != 0;
}

bool MP3_WideTransforms() { return wideTransforms != 0; }

void MP3_ResetSynthesis(mp3Synth_t &synth) {
    std::memset(synth.ring, 0, sizeof(synth.ring));
    synth.position[0] = synth.position[1] = 0;
}

mp3SubbandTransform_t MP3_Layer12Transform(int index) {
    if (index < 0 || index >= 30) return nullptr;
    return layer12Tables[wideTransforms][index];
}

mp3SubbandTransform_t MP3_Layer3Transform(int channels, int rateDivisorCode, bool eightBit) {
    if (channels < 1 || channels > 2 || rateDivisorCode < 0 || rateDivisorCode > 2) return nullptr;
    return layer3Tables[wideTransforms][channels - 1][rateDivisorCode][eightBit ? 1 : 0];
}
