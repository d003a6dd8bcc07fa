// Layers I and II of the MPEG-1 audio standard (and layer II at the lower
// sampling frequencies): bit allocation, scale factors, sample dequantisation
// in single precision, handed to the synthesis 12 or 36 rows at a time.
//
// Dequantised samples are scaled so that the synthesis gives 16-bit values:
// the scale-factor table is the standard's times 32768 (2^(-n/3) x 65536).
// A frame is refused (0 consumed) when its bytes do not all lie before the end
// of the input; allocation code 15 of layer I, which the standard forbids,
// refuses the frame too.

#include <algorithm>
#include <cmath>

#include "sound/mp3/mp3_local.h"

namespace {

float scaleFactors[64];               // 2^(-n/3) x 65536; index 63 is not valid and reads 0
float layer2Steps[MP3_LAYER2_CLASSES];  // 2 / L
float layer1Steps[16];                // 2 / (2^n - 1) for n = 2..15 at [n]
// Grouped codes, all code values, three samples each.
int8_t group3[32][3], group5[128][3], group9[1024][3];
bool built = false;

// Module-wide scratch: the decoded rows of one frame, kept by value index
// (2 sb + ch, or sb for one channel): index i of row r at rows[i * rowCount + r].
float rows[64 * 36];
mp3BitReader_t reader;

void BuildTables() {
    if (built) return;
    for (int n = 0; n < 63; n++) scaleFactors[n] = float(std::pow(2.0, -n / 3.0) * 65536.0);
    scaleFactors[63] = 0;
    for (int c = 0; c < MP3_LAYER2_CLASSES; c++) layer2Steps[c] = float(2.0 / mp3Layer2Levels[c]);
    for (int n = 0; n < 16; n++) layer1Steps[n] = n >= 2 ? float(2.0 / ((1 << n) - 1)) : 0.0f;
    for (int code = 0; code < 32; code++)
        for (int k = 0, v = code; k < 3; k++, v /= 3) group3[code][k] = int8_t(v % 3 - 1);
    for (int code = 0; code < 128; code++)
        for (int k = 0, v = code; k < 3; k++, v /= 5) group5[code][k] = int8_t(v % 5 - 2);
    for (int code = 0; code < 1024; code++)
        for (int k = 0, v = code; k < 3; k++, v /= 9) group9[code][k] = int8_t(v % 9 - 4);
    built = true;
}

// Which MPEG-1 allocation table (0..3 = B.2a..d) a bit rate and mode use, or
// -1 when the standard forbids the combination.
int ChooseAllocTable(const mp3Header_t &h) {
    if (h.id == 0) return 4;
    bool mono = h.mode == 3;
    int idx = h.bitrateIndex;
    int f = h.frequencyIndex;   // 0 = 44100, 1 = 48000, 2 = 32000
    if (idx == 0) return f == 1 ? 0 : 1;   // free format: the wide tables
    int perChannel;
    if (mono) {
        if (idx >= 11) return -1;          // 224 .. 384 kbit/s in one channel
        perChannel = mp3BitrateTable[1][2][idx];
    } else {
        if (idx == 1 || idx == 2 || idx == 3 || idx == 5) return -1;   // 32, 48, 56, 80 kbit/s
        perChannel = mp3BitrateTable[1][2][idx] / 2;
    }
    if (perChannel <= 48) return f == 2 ? 3 : 2;
    if (perChannel <= 80) return 0;
    return f == 1 ? 0 : 1;
}

}  // namespace

int MP3_StartLayer12(mp3StreamState_t &st, const mp3Header_t &h, int rateDivisorCode, int outputFlags,
                     int bandwidthLimitHz) {
    BuildTables();
    mp3Layer12State_t &l = st.l12;
    l = mp3Layer12State_t{};
    int frequency = MP3_HeaderFrequency(h);
    if (frequency <= 0) return 0;
    bool layer1 = h.layerCode == 3;
    bool twoChannels = h.mode != 3;

    if (layer1) {
        l.subbands = 32;
        l.highestSubband = 32;
    } else {
        int which = ChooseAllocTable(h);
        if (which < 0) return 0;
        const mp3AllocTable_t &t = MP3_AllocTable(which);
        l.highestSubband = 0;
        for (int g = 0; g < 4; g++) {
            l.groupCount[g] = t.groupCount[g];
            l.groupBits[g] = t.groupBits[g];
            std::memcpy(l.classOf[g], t.classOf[g], 16);
            l.highestSubband += t.groupCount[g];
        }
        l.subbands = l.highestSubband;
    }

    int bandLimit = MP3_BandLimit(frequency, rateDivisorCode, bandwidthLimitHz);
    bandLimit = std::min(bandLimit, l.highestSubband);
    int values = (layer1 ? 384 : 1152) >> rateDivisorCode;
    if (twoChannels) {
        for (int g = 0; g < 4; g++) l.groupCount[g] *= 2;
        l.highestSubband *= 2;
        bandLimit *= 2;
    }
    st.bandLimit = bandLimit;

    int variant;
    if (!twoChannels) {
        variant = 0;
    } else {
        static const int byConvert[4] = {1, 2, 3, 4};
        variant = byConvert[outputFlags & MP3_OUT_CONVERT_MASK];
    }
    bool eight = (outputFlags & MP3_OUT_8BIT) != 0;
    st.subbandTransform = MP3_Layer12Transform(rateDivisorCode * 5 + (eight ? 15 : 0) + variant);
    int outChannels = variant == 1 ? 2 : 1;
    st.outputValues = values * outChannels;
    st.outputBytes = eight ? st.outputValues : st.outputValues * 2;
    st.frameDecoder = layer1 ? MP3_DecodeLayer1Frame : MP3_DecodeLayer2Frame;
    st.rateDivisorCode = rateDivisorCode;

    st.info = mp3DecoderInfo_t{outChannels, st.outputValues, frequency >> rateDivisorCode, eight ? 8 : 16,
                               st.frameBytesDecoder, 0};
    std::memset(rows, 0, sizeof(rows));
    MP3_ResetSynthesis(st.synth);
    return 1;
}

// Parses the frame's own header and sets the bit reader after it (and after
// the CRC); returns the frame's full size with padding, or 0 when the frame
// does not fit before sourceEnd or is not laid out as the stream's start.
static int BeginFrame(const uint8_t *source, const uint8_t *sourceEnd, mp3Header_t *h) {
    long avail = sourceEnd - source;
    if (!MP3_ReadHeaderFields(source, int(std::min<long>(avail, 1 << 30)), h)) return 0;
    mp3StreamState_t &st = *MP3_CurrentStream();
    int bytes = MP3_FrameBytesOf(*h, st.frameBytesDecoder);
    if (h->layerCode != st.header.layerCode || h->id != st.header.id ||
        (h->mode == 3) != (st.header.mode == 3) || h->frequencyIndex != st.header.frequencyIndex)
        return 0;
    st.paddingBytes = MP3_FrameBytesWithPadding(st, *h);
    int total = bytes + st.paddingBytes;
    if (total > avail) return 0;
    reader.Reset(source, total);
    reader.Skip(32);
    if (!h->protection) reader.Skip(16);   // the CRC is not checked
    return total;
}

mp3FrameResult_t MP3_DecodeLayer2Frame(const uint8_t *source, uint8_t *output, const uint8_t *sourceEnd) {
    mp3StreamState_t &st = *MP3_CurrentStream();
    mp3Layer12State_t &l = st.l12;
    mp3Header_t h;
    int total = BeginFrame(source, sourceEnd, &h);
    if (total <= 0) return {0, 0};

    const int channels = h.mode == 3 ? 1 : 2;
    int sbCount = l.subbands;   // per channel
    int bound = sbCount;
    if (h.mode == 1) bound = std::min(sbCount, (h.modeExtension + 1) * 4);
    l.jointBound = bound * channels;
    int limit = st.bandLimit / channels;   // per channel

    // Allocation per subband and channel: the class index, 255 = none.
    uint8_t cls[32][2];
    int sb = 0;
    l.bitsAboveLimit = 0;
    for (int g = 0; g < 4; g++) {
        int count = l.groupCount[g] / channels;
        int bits = l.groupBits[g];
        for (int i = 0; i < count && sb < 32; i++, sb++) {
            for (int ch = 0; ch < channels; ch++) {
                uint8_t c;
                if (ch == 1 && sb >= bound) {
                    c = cls[sb][0];
                } else {
                    c = l.classOf[g][reader.Get(bits)];
                    if (sb >= limit) l.bitsAboveLimit += bits;
                }
                cls[sb][ch] = c;
            }
        }
    }
    for (; sb < 32; sb++) cls[sb][0] = cls[sb][1] = 255;

    uint8_t scfsi[32][2];
    for (int s = 0; s < sbCount; s++)
        for (int ch = 0; ch < channels; ch++)
            scfsi[s][ch] = cls[s][ch] != 255 ? uint8_t(reader.Get(2)) : 0;

    for (int s = 0; s < sbCount; s++) {
        for (int ch = 0; ch < channels; ch++) {
            int idx = s * channels + ch;
            if (cls[s][ch] == 255) {
                l.factors[0][idx] = l.factors[1][idx] = l.factors[2][idx] = 0;
                continue;
            }
            int a, b, c;
            switch (scfsi[s][ch]) {
            case 0: a = reader.Get(6); b = reader.Get(6); c = reader.Get(6); break;
            case 1: a = b = reader.Get(6); c = reader.Get(6); break;
            case 2: a = b = c = reader.Get(6); break;
            default: a = reader.Get(6); b = c = reader.Get(6); break;
            }
            float step = layer2Steps[cls[s][ch]];
            l.factors[0][idx] = scaleFactors[a] * step;
            l.factors[1][idx] = scaleFactors[b] * step;
            l.factors[2][idx] = scaleFactors[c] * step;
        }
    }

    // 12 groups of 3 samples; bands above the joint-stereo bound carry one
    // code set for both channels.
    std::memset(rows, 0, sizeof(float) * 64 * 36);
    for (int gr = 0; gr < 12; gr++) {
        int part = gr >> 2;
        for (int s = 0; s < sbCount; s++) {
            int values[2][3];
            for (int ch = 0; ch < channels; ch++) {
                int c = cls[s][ch];
                if (ch == 1 && s >= bound) {
                    values[1][0] = values[0][0];
                    values[1][1] = values[0][1];
                    values[1][2] = values[0][2];
                    continue;
                }
                if (c == 255) {
                    values[ch][0] = values[ch][1] = values[ch][2] = 0;
                    continue;
                }
                int nb = mp3Layer2CodeBits[c];
                if (c == 0 || c == 1 || c == 3) {
                    int code = reader.Get(nb);
                    const int8_t *gv = c == 0 ? group3[code & 31] : c == 1 ? group5[code & 127] : group9[code & 1023];
                    values[ch][0] = gv[0];
                    values[ch][1] = gv[1];
                    values[ch][2] = gv[2];
                } else {
                    // Three codes of at most 16 bits: one look at the stream.
                    const uint64_t bits = reader.Peek64();
                    const int offset = (1 << (nb - 1)) - 1;
                    for (int k = 0; k < 3; k++) values[ch][k] = int((bits << (k * nb)) >> (64 - nb)) - offset;
                    reader.Skip(3 * nb);
                }
            }
            if (s >= limit) continue;
            for (int ch = 0; ch < channels; ch++) {
                if (cls[s][ch] == 255) continue;
                int idx = s * channels + ch;
                float f = l.factors[part][idx];
                for (int k = 0; k < 3; k++) rows[idx * 36 + gr * 3 + k] = float(values[ch][k]) * f;
            }
        }
    }

    st.subbandTransform(st.synth, rows, output, 36);
    return {total, st.outputBytes};
}

mp3FrameResult_t MP3_DecodeLayer1Frame(const uint8_t *source, uint8_t *output, const uint8_t *sourceEnd) {
    mp3StreamState_t &st = *MP3_CurrentStream();
    mp3Layer12State_t &l = st.l12;
    mp3Header_t h;
    int total = BeginFrame(source, sourceEnd, &h);
    if (total <= 0) return {0, 0};

    const int channels = h.mode == 3 ? 1 : 2;
    int bound = 32;
    if (h.mode == 1) bound = (h.modeExtension + 1) * 4;
    l.jointBound = bound * channels;
    int limit = st.bandLimit / channels;

    int alloc[32][2];
    for (int s = 0; s < 32; s++) {
        for (int ch = 0; ch < channels; ch++) {
            if (ch == 1 && s >= bound) {
                alloc[s][1] = alloc[s][0];
                continue;
            }
            alloc[s][ch] = int(reader.Get(4));
            if (alloc[s][ch] == 15) return {0, 0};   // forbidden by the standard
        }
    }
    for (int s = 0; s < 32; s++) {
        for (int ch = 0; ch < channels; ch++) {
            int idx = s * channels + ch;
            if (alloc[s][ch] == 0) {
                l.factors[0][idx] = 0;
                continue;
            }
            int n = alloc[s][ch] + 1;
            l.factors[0][idx] = scaleFactors[reader.Get(6)] * layer1Steps[n];
        }
    }
    std::memset(rows, 0, sizeof(float) * 64 * 12);
    for (int r = 0; r < 12; r++) {
        for (int s = 0; s < 32; s++) {
            int values[2] = {0, 0};
            for (int ch = 0; ch < channels; ch++) {
                if (ch == 1 && s >= bound) {
                    values[1] = values[0];
                    continue;
                }
                if (alloc[s][ch] == 0) continue;
                int n = alloc[s][ch] + 1;
                values[ch] = int(reader.Get(n)) - ((1 << (n - 1)) - 1);
            }
            if (s >= limit) continue;
            for (int ch = 0; ch < channels; ch++) {
                int idx = s * channels + ch;
                if (alloc[s][ch] == 0) continue;
                rows[idx * 12 + r] = float(values[ch]) * l.factors[0][idx];
            }
        }
    }
    st.subbandTransform(st.synth, rows, output, 12);
    return {total, st.outputBytes};
}
