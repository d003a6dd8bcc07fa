// Layer III of the MPEG-1 audio standard (two granules per frame) and of the
// lower sampling frequencies (one granule): side information, the main-data
// reservoir, scale factors, Huffman decoding, requantisation, mid/side and
// intensity stereo, short-block reordering, alias reduction, the hybrid
// filter bank and the hand-off to the synthesis.
//
// Limits: side-information values are held to what the standard allows
// (big_values <= 288, region bounds <= 576 lines, tables 4 and 14 decode as
// zeros); a granule's data that runs past the reservoir bytes held reads
// zeros; a frame that refers back to data the reservoir does not hold (as
// after a start in mid-stream) decodes as one frame of silence.

#include <algorithm>
#include <cmath>

#include "sound/mp3/mp3_local.h"

namespace {

// [SECTION] constant tables

float gainTable[262];           // 2^((i - 156) / 4)
float scaleMultiplier[256];     // 2^(-n / 2)
float pow43[8207];              // n^(4/3)
float aliasCs[8], aliasCa[8];
float imdctWindow[4][36];       // normal, start, short (first 12), stop
// The 36-point IMDCT is an 18-point DCT-IV, computed through a 9-point
// complex DFT: twiddles before (e^(-i pi (n + 1/4) / 18)) and after
// (e^(-i pi k / 18)), and the DFT's own 3 x 3 twiddles.
float preTwiddle[9][2], postTwiddle[9][2], dft9Twiddle[3][3][2];
float cos12[12][6];
float isRatioLeft[7], isRatioRight[7];   // MPEG-1 intensity positions 0..6
float lsfIntensity[2][32];      // (2^-0.25 or 2^-0.5)^n
bool built = false;

void BuildTables() {
    if (built) return;
    for (int i = 0; i < 262; i++) gainTable[i] = float(std::pow(2.0, (i - 156) / 4.0));
    for (int n = 0; n < 256; n++) scaleMultiplier[n] = float(std::pow(2.0, -n / 2.0));
    for (int n = 0; n < 8207; n++) pow43[n] = float(std::pow(double(n), 4.0 / 3.0));
    for (int i = 0; i < 8; i++) {
        double c = mp3AliasCoefficients[i];
        double s = std::sqrt(1.0 + c * c);
        aliasCs[i] = float(1.0 / s);
        aliasCa[i] = float(c / s);
    }
    for (int i = 0; i < 36; i++) {
        double normal = std::sin(M_PI / 36 * (i + 0.5));
        imdctWindow[0][i] = float(normal);
        // start block
        double start;
        if (i < 18) start = normal;
        else if (i < 24) start = 1.0;
        else if (i < 30) start = std::sin(M_PI / 12 * (i - 18 + 0.5));
        else start = 0.0;
        imdctWindow[1][i] = float(start);
        imdctWindow[2][i] = i < 12 ? float(std::sin(M_PI / 12 * (i + 0.5))) : 0.0f;
        double stop;
        if (i < 6) stop = 0.0;
        else if (i < 12) stop = std::sin(M_PI / 12 * (i - 6 + 0.5));
        else if (i < 18) stop = 1.0;
        else stop = normal;
        imdctWindow[3][i] = float(stop);
    }
    for (int n = 0; n < 9; n++) {
        preTwiddle[n][0] = float(std::cos(M_PI * (n + 0.25) / 18));
        preTwiddle[n][1] = float(-std::sin(M_PI * (n + 0.25) / 18));
        postTwiddle[n][0] = float(std::cos(M_PI * n / 18));
        postTwiddle[n][1] = float(-std::sin(M_PI * n / 18));
    }
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
            dft9Twiddle[a][b][0] = float(std::cos(2 * M_PI * a * b / 9));
            dft9Twiddle[a][b][1] = float(-std::sin(2 * M_PI * a * b / 9));
        }
    for (int i = 0; i < 12; i++)
        for (int k = 0; k < 6; k++) cos12[i][k] = float(std::cos(M_PI / 24 * (2 * i + 1 + 6) * (2 * k + 1)));
    for (int p = 0; p < 7; p++) {
        double t = std::tan(p * M_PI / 12);
        if (p == 6) {
            isRatioLeft[p] = 1.0f;
            isRatioRight[p] = 0.0f;
        } else {
            isRatioLeft[p] = float(t / (1 + t));
            isRatioRight[p] = float(1 / (1 + t));
        }
    }
    for (int n = 0; n < 32; n++) {
        lsfIntensity[0][n] = float(std::pow(2.0, -0.25 * n));
        lsfIntensity[1][n] = float(std::pow(2.0, -0.5 * n));
    }
    built = true;
}

// [SECTION] side information

struct GranuleChannel {
    int part23Length;
    int bigValues;
    int globalGain;
    int scalefacCompress;
    int windowSwitching;
    int blockType;
    int mixed;
    int tableSelect[3];
    int subblockGain[3];
    int region1Start, region2Start;   // in lines
    int preflag;
    int scalefacScale;
    int count1Table;
    // scale factors
    int scalefacL[22];
    int scalefacS[13][3];
    int isIllegalL[22];   // intensity position that means "not intensity" (lower frequencies)
    int isIllegalS[13];
};

struct SideInfo {
    int mainDataBegin;
    int scfsi[2][4];
    GranuleChannel gr[2][2];
};

// Module-wide scratch (one frame at a time).
SideInfo side;
int huffmanValues[576];   // one channel's decoded integers before requantisation
mp3BitReader_t frameReader;
mp3BitReader_t mainReader;
float hybridOut[2][32][18];   // [slot][subband][sample]: the synthesis reads by subband
int intensityScale;   // lower frequencies

inline int Frequency9Index(int frequency) {
    switch (frequency) {
    case 44100: return 0;
    case 48000: return 1;
    case 32000: return 2;
    case 22050: return 3;
    case 24000: return 4;
    case 16000: return 5;
    case 11025: return 6;
    case 12000: return 7;
    default: return 8;
    }
}

void ReadGranuleChannel(mp3BitReader_t &r, GranuleChannel &g, const mp3Layer3State_t &l3, bool lsf, int gainAdjust) {
    g.part23Length = int(r.Get(12));
    g.bigValues = std::min(int(r.Get(9)), 288);
    g.globalGain = int(r.Get(8)) + gainAdjust;
    g.scalefacCompress = int(r.Get(lsf ? 9 : 4));
    g.windowSwitching = int(r.Get(1));
    if (g.windowSwitching) {
        g.blockType = int(r.Get(2));
        g.mixed = int(r.Get(1));
        g.tableSelect[0] = int(r.Get(5));
        g.tableSelect[1] = int(r.Get(5));
        g.tableSelect[2] = 0;
        for (int w = 0; w < 3; w++) g.subblockGain[w] = int(r.Get(3));
        // Block type 0 cannot switch windows; read it as a normal long block.
        if (g.blockType == 0) {
            g.mixed = 0;
        }
        if (g.blockType == 2 && !g.mixed) g.region1Start = 3 * l3.shortStart[3];
        else g.region1Start = l3.longStart[8];
        g.region2Start = 576;
    } else {
        g.blockType = 0;
        g.mixed = 0;
        for (int i = 0; i < 3; i++) g.tableSelect[i] = int(r.Get(5));
        for (int w = 0; w < 3; w++) g.subblockGain[w] = 0;
        int r0 = int(r.Get(4));
        int r1 = int(r.Get(3));
        int b1 = std::min(r0 + 1, 22);
        int b2 = std::min(r0 + r1 + 2, 22);
        g.region1Start = l3.longStart[b1];
        g.region2Start = l3.longStart[b2];
    }
    g.preflag = lsf ? 0 : int(r.Get(1));
    g.scalefacScale = int(r.Get(1));
    g.count1Table = int(r.Get(1));
}

// [SECTION] scale factors

void ReadScalefactorsMpeg1(mp3BitReader_t &r, GranuleChannel &g, const GranuleChannel *granule0, const int *scfsi) {
    int slen1 = mp3Slen[0][g.scalefacCompress];
    int slen2 = mp3Slen[1][g.scalefacCompress];
    if (g.blockType == 2) {
        int sfb = 0;
        if (g.mixed) {
            for (; sfb < 8; sfb++) g.scalefacL[sfb] = int(r.Get(slen1));
            sfb = 3;
        }
        for (; sfb < 6; sfb++)
            for (int w = 0; w < 3; w++) g.scalefacS[sfb][w] = int(r.Get(slen1));
        for (; sfb < 12; sfb++)
            for (int w = 0; w < 3; w++) g.scalefacS[sfb][w] = int(r.Get(slen2));
        for (int w = 0; w < 3; w++) g.scalefacS[12][w] = 0;
        return;
    }
    static const int groupStart[5] = {0, 6, 11, 16, 21};
    for (int grp = 0; grp < 4; grp++) {
        int bits = grp < 2 ? slen1 : slen2;
        for (int sfb = groupStart[grp]; sfb < groupStart[grp + 1]; sfb++) {
            if (granule0 && scfsi[grp]) g.scalefacL[sfb] = granule0->scalefacL[sfb];
            else g.scalefacL[sfb] = int(r.Get(bits));
        }
    }
    g.scalefacL[21] = 0;
}

void ReadScalefactorsLsf(mp3BitReader_t &r, GranuleChannel &g, bool intensityChannel) {
    int slen[4] = {0, 0, 0, 0};
    int table;
    int sfc = g.scalefacCompress;
    g.preflag = 0;
    if (intensityChannel) {
        int isc = sfc >> 1;
        intensityScale = sfc & 1;
        if (isc < 180) {
            slen[0] = isc / 36; slen[1] = (isc % 36) / 6; slen[2] = isc % 6;
            table = 3;
        } else if (isc < 244) {
            isc -= 180;
            slen[0] = (isc % 64) >> 4; slen[1] = (isc % 16) >> 2; slen[2] = isc % 4;
            table = 4;
        } else {
            isc = std::min(isc - 244, 11);
            slen[0] = isc / 3; slen[1] = isc % 3;
            table = 5;
        }
    } else if (sfc < 400) {
        slen[0] = (sfc >> 4) / 5; slen[1] = (sfc >> 4) % 5; slen[2] = (sfc % 16) >> 2; slen[3] = sfc % 4;
        table = 0;
    } else if (sfc < 500) {
        sfc -= 400;
        slen[0] = (sfc >> 2) / 5; slen[1] = (sfc >> 2) % 5; slen[2] = sfc % 4;
        table = 1;
    } else {
        sfc = std::min(sfc - 500, 11);
        slen[0] = sfc / 3; slen[1] = sfc % 3;
        g.preflag = 1;
        table = 2;
    }
    int kind = g.blockType == 2 ? (g.mixed ? 2 : 1) : 0;
    const uint8_t *counts = mp3LsfPartitions[table][kind];
    // Values in the order of the bit stream, then spread into bands.
    int values[40], illegal[40];
    int n = 0;
    for (int p = 0; p < 4; p++) {
        for (int i = 0; i < counts[p] && n < 40; i++, n++) {
            values[n] = int(r.Get(slen[p]));
            illegal[n] = (1 << slen[p]) - 1;
        }
    }
    for (; n < 40; n++) values[n] = 0, illegal[n] = 0;
    int k = 0;
    std::memset(g.scalefacS, 0, sizeof(g.scalefacS));
    std::memset(g.scalefacL, 0, sizeof(g.scalefacL));
    for (int i = 0; i < 22; i++) g.isIllegalL[i] = 0;
    for (int i = 0; i < 13; i++) g.isIllegalS[i] = 0;
    if (kind == 0) {
        for (int sfb = 0; sfb < 21; sfb++, k++) {
            g.scalefacL[sfb] = values[k];
            g.isIllegalL[sfb] = illegal[k];
        }
        g.isIllegalL[21] = g.isIllegalL[20];
    } else {
        int sfb = 0;
        if (kind == 2) {
            for (; sfb < 6; sfb++, k++) {
                g.scalefacL[sfb] = values[k];
                g.isIllegalL[sfb] = illegal[k];
            }
            sfb = 3;
        }
        for (; sfb < 12; sfb++) {
            for (int w = 0; w < 3; w++, k++) g.scalefacS[sfb][w] = values[k];
            g.isIllegalS[sfb] = illegal[k - 1];
        }
        g.isIllegalS[12] = g.isIllegalS[11];
    }
}

// [SECTION] Huffman decoding

// Decodes the big values and count1 quadruples of one granule channel into
// xr as integers; returns the line past the last non-zero one.
int DecodeHuffman(mp3BitReader_t &r, const GranuleChannel &g, int endBit, int *as) {
    int bigEnd = std::min(g.bigValues * 2, 576);
    int line = 0;
    int last = 0;
    for (int region = 0; region < 3; region++) {
        int regionEnd = region == 0 ? g.region1Start : region == 1 ? g.region2Start : 576;
        regionEnd = std::min(regionEnd, bigEnd);
        if (line >= regionEnd) continue;
        // Regions hold whole pairs: an odd end takes the pair that crosses it.
        last = MP3_HuffmanDecodeBigValues(g.tableSelect[region], r, as, line, regionEnd, last);
        line += (regionEnd - line + 1) & ~1;
    }
    line = std::max(line, bigEnd);
    // count1 quadruples up to the end of the part2_3 data
    last = MP3_HuffmanDecodeCount1(g.count1Table, r, as, &line, endBit, last);
    for (; line < 576; line++) as[line] = 0;
    return last;
}

// [SECTION] requantisation

// |v|^(4/3) x factor with the sign of v. Magnitudes top out at 15 + 8191
// (the widest escape), the table's last entry; the sign goes in by its bit,
// since it is as likely either way and a branch on it mispredicts half the time.
inline float Requantise(int v, float factor) {
    const uint32_t sign = uint32_t(v) & 0x80000000u;
    const int a = std::min(v < 0 ? -v : v, 8206);
    float m = pow43[a] * factor;
    uint32_t bits;
    std::memcpy(&bits, &m, 4);
    bits ^= sign;
    std::memcpy(&m, &bits, 4);
    return m;
}

void RequantiseGranule(const GranuleChannel &g, const mp3Layer3State_t &l3, const int *as, float *xr, int nonZero) {
    float gain = gainTable[std::clamp(g.globalGain + 6, 0, 261)];
    int shift = g.scalefacScale ? 2 : 1;
    int limit = nonZero;
    if (g.blockType != 2) {
        for (int sfb = 0; sfb < 22; sfb++) {
            int a = l3.longStart[sfb], b = std::min<int>(l3.longStart[sfb + 1], limit);
            if (a >= limit) break;
            int sf = g.scalefacL[sfb] + (g.preflag ? mp3Pretab[sfb] : 0);
            float f = gain * scaleMultiplier[std::min(sf * shift, 255)];
            for (int i = a; i < b; i++) xr[i] = Requantise(as[i], f);
        }
    } else {
        int line = 0;
        int sfb = 0;
        if (g.mixed) {
            for (; sfb < l3.mixedLongBands; sfb++) {
                int a = l3.longStart[sfb], b = l3.longStart[sfb + 1];
                int sf = g.scalefacL[sfb] + (g.preflag ? mp3Pretab[sfb] : 0);
                float f = gain * scaleMultiplier[std::min(sf * shift, 255)];
                for (int i = a; i < b && i < limit; i++) xr[i] = Requantise(as[i], f);
            }
            line = l3.longStart[l3.mixedLongBands];
            // short bands continue from the one that starts at the same line
            sfb = 0;
            while (sfb < 13 && 3 * l3.shortStart[sfb] < line) sfb++;
        }
        for (; sfb < 13 && line < limit; sfb++) {
            int width = l3.shortWidth[sfb];
            for (int w = 0; w < 3; w++) {
                int n = g.scalefacS[sfb][w] * shift + 4 * g.subblockGain[w];
                float f = gain * scaleMultiplier[std::min(n, 255)];
                for (int i = 0; i < width && line < 576; i++, line++)
                    xr[line] = line < limit ? Requantise(as[line], f) : 0.0f;
            }
        }
    }
    for (int i = limit; i < 576; i++) xr[i] = 0;
}

// [SECTION] stereo

// Marks for each line the intensity position of the right channel (-1: not
// intensity) and applies mid/side and intensity stereo in place.
void JointStereo(mp3StreamState_t &st, const mp3Header_t &h, GranuleChannel &left, GranuleChannel &right,
                 float *l, float *r, int nonZeroRight, int *nonZeroLeft, int *nonZeroRightOut) {
    const mp3Layer3State_t &l3 = st.l3;
    bool ms = h.mode == 1 && (h.modeExtension & 2);
    bool is = h.mode == 1 && (h.modeExtension & 1);
    int16_t isPos[576];
    for (int i = 0; i < 576; i++) isPos[i] = -1;
    int isStart = 576;
    if (is) {
        const bool lsf = l3.lsf != 0;
        // The position that means "no intensity": 7 and above in MPEG-1,
        // the band's largest value at the lower frequencies.
        auto illegalL = [&](int sfb, int p) { return lsf ? p == right.isIllegalL[sfb] : p >= 7; };
        auto illegalS = [&](int sfb, int p) { return lsf ? p == right.isIllegalS[sfb] : p >= 7; };
        if (right.blockType == 2) {
            // per window: bands above the last non-zero band of that window
            int firstShort = 0;
            int mixedLine = 0;
            if (right.mixed) {
                mixedLine = l3.longStart[l3.mixedLongBands];
                while (firstShort < 13 && 3 * l3.shortStart[firstShort] < mixedLine) firstShort++;
            }
            int lastNonZeroShortBand[3] = {-1, -1, -1};
            bool longPartNonZero = false;
            for (int i = 0; i < mixedLine && i < 576; i++)
                if (r[i] != 0) longPartNonZero = true;
            for (int sfb = firstShort; sfb < 13; sfb++) {
                int base = 3 * l3.shortStart[sfb];
                int width = l3.shortWidth[sfb];
                for (int w = 0; w < 3; w++)
                    for (int i = 0; i < width; i++)
                        if (r[base + w * width + i] != 0) lastNonZeroShortBand[w] = sfb;
            }
            if (right.mixed && lastNonZeroShortBand[0] < 0 && lastNonZeroShortBand[1] < 0 &&
                lastNonZeroShortBand[2] < 0) {
                // Nothing in the short part: the long part of a mixed block
                // carries intensity above its last non-zero band too.
                int lastLong = -1;
                if (longPartNonZero)
                    for (int sfb = 0; sfb < l3.mixedLongBands; sfb++)
                        for (int i = l3.longStart[sfb]; i < l3.longStart[sfb + 1]; i++)
                            if (r[i] != 0) lastLong = sfb;
                for (int sfb = lastLong + 1; sfb < l3.mixedLongBands; sfb++) {
                    int p = right.scalefacL[sfb];
                    if (!illegalL(sfb, p))
                        for (int i = l3.longStart[sfb]; i < l3.longStart[sfb + 1]; i++) isPos[i] = int16_t(p);
                }
            }
            for (int sfb = firstShort; sfb < 13; sfb++) {
                int base = 3 * l3.shortStart[sfb];
                int width = l3.shortWidth[sfb];
                for (int w = 0; w < 3; w++) {
                    if (sfb <= lastNonZeroShortBand[w]) continue;
                    int band = sfb == 12 ? 11 : sfb;
                    int p = right.scalefacS[band][w];
                    if (illegalS(band, p)) continue;
                    for (int i = 0; i < width; i++) isPos[base + w * width + i] = int16_t(p);
                }
            }
        } else {
            int lastBand = -1;
            for (int sfb = 0; sfb < 22; sfb++)
                if (l3.longStart[sfb] < nonZeroRight) lastBand = sfb;
            for (int sfb = lastBand + 1; sfb < 22; sfb++) {
                int band = sfb == 21 ? 20 : sfb;
                int p = right.scalefacL[band];
                if (illegalL(band, p)) continue;
                for (int i = l3.longStart[sfb]; i < l3.longStart[sfb + 1]; i++) isPos[i] = int16_t(p);
            }
        }
        for (int i = 0; i < 576; i++)
            if (isPos[i] >= 0) {
                isStart = std::min(isStart, i);
            }
    }
    (void)left;
    const float root2 = float(M_SQRT2);
    int end = std::max(*nonZeroLeft, nonZeroRight);
    if (is) end = 576;
    for (int i = 0; i < end; i++) {
        if (isPos[i] >= 0) {
            float x = l[i];
            if (ms) x *= root2;   // the mid/side gain does not apply to intensity bands
            float kl, kr;
            int p = isPos[i];
            if (!l3.lsf) {
                kl = isRatioLeft[p];
                kr = isRatioRight[p];
            } else if (p == 0) {
                kl = kr = 1.0f;
            } else if (p & 1) {
                kl = lsfIntensity[intensityScale][(p + 1) >> 1];
                kr = 1.0f;
            } else {
                kl = 1.0f;
                kr = lsfIntensity[intensityScale][p >> 1];
            }
            l[i] = x * kl;
            r[i] = x * kr;
        } else if (ms) {
            float m = l[i], s = r[i];
            l[i] = m + s;
            r[i] = m - s;
        }
    }
    *nonZeroLeft = end;
    *nonZeroRightOut = end;
}

// [SECTION] reorder, alias reduction, hybrid filter bank

void Reorder(const GranuleChannel &g, const mp3Layer3State_t &l3, float *xr) {
    if (g.blockType != 2) return;
    float tmp[576];
    int sfb = 0;
    int line = 0;
    if (g.mixed) {
        line = l3.longStart[l3.mixedLongBands];
        while (sfb < 13 && 3 * l3.shortStart[sfb] < line) sfb++;
    }
    int first = line;
    for (; sfb < 13; sfb++) {
        int start = l3.shortStart[sfb];
        int width = l3.shortWidth[sfb];
        for (int w = 0; w < 3; w++)
            for (int f = 0; f < width; f++) tmp[3 * (start + f) + w] = xr[3 * start + w * width + f];
    }
    std::memcpy(xr + first, tmp + first, sizeof(float) * (576 - first));
}

void AliasReduce(const GranuleChannel &g, float *xr, int nonZero) {
    if (g.blockType == 2 && !g.mixed) return;
    int boundaries = g.blockType == 2 ? 1 : std::min(31, (nonZero + 17) / 18);
    for (int sb = 1; sb <= boundaries; sb++) {
        float *p = xr + 18 * sb;
        for (int i = 0; i < 8; i++) {
            float bu = p[-1 - i], bd = p[i];
            p[-1 - i] = bu * aliasCs[i] - bd * aliasCa[i];
            p[i] = bd * aliasCs[i] + bu * aliasCa[i];
        }
    }
}

// 3-point DFT in place: (a, b, c) -> (a + b + c, a + b w + c w^2, a + b w^2 + c w),
// w = e^(-2 pi i / 3). T is a float or a vector of floats (one subband a lane).
template <typename T>
MP3_ALWAYS_INLINE void Dft3(T *re, T *im, int stride) {
    const float h = 0.866025403784438647f;   // sqrt(3) / 2
    T ar = re[0], ai = im[0];
    T sr = re[stride] + re[2 * stride], si = im[stride] + im[2 * stride];
    T dr = re[stride] - re[2 * stride], di = im[stride] - im[2 * stride];
    re[0] = ar + sr;
    im[0] = ai + si;
    T mr = ar - 0.5f * sr, mi = ai - 0.5f * si;
    re[stride] = mr + h * di;
    im[stride] = mi - h * dr;
    re[2 * stride] = mr - h * di;
    im[2 * stride] = mi + h * dr;
}

// y[k] = sum_n x[n] cos(pi / 18 (n + 1/2)(k + 1/2)), k = 0..17.
template <typename T>
MP3_ALWAYS_INLINE void Dct4x18(const T *x, T *y) {
    // v[n] = (x[2n] + i x[17 - 2n]) e^(-i pi (n + 1/4) / 18), laid out as
    // [n2][n1] for n = 3 n1 + n2, so the first DFT pass runs along n1.
    T re[9], im[9];
    for (int n = 0; n < 9; n++) {
        const T a = x[2 * n], b = x[17 - 2 * n];
        const float *t = preTwiddle[n];
        const int at = (n % 3) * 3 + n / 3;
        re[at] = a * t[0] - b * t[1];
        im[at] = a * t[1] + b * t[0];
    }
    // First pass: for each n2, a 3-point DFT over n1 gives index k1; then
    // the twiddle w9^(n2 k1).
    for (int n2 = 0; n2 < 3; n2++) {
        Dft3(re + 3 * n2, im + 3 * n2, 1);
        for (int k1 = 1; k1 < 3 && n2 > 0; k1++) {
            const float *t = dft9Twiddle[n2][k1];
            const T r = re[3 * n2 + k1], i = im[3 * n2 + k1];
            re[3 * n2 + k1] = r * t[0] - i * t[1];
            im[3 * n2 + k1] = r * t[1] + i * t[0];
        }
    }
    // Second pass: for each k1, a 3-point DFT over n2 gives k = k1 + 3 k2.
    for (int k1 = 0; k1 < 3; k1++) Dft3(re + k1, im + k1, 3);
    for (int k1 = 0; k1 < 3; k1++)
        for (int k2 = 0; k2 < 3; k2++) {
            const int k = k1 + 3 * k2;
            const T r = re[3 * k2 + k1], i = im[3 * k2 + k1];
            const float *t = postTwiddle[k];
            y[2 * k] = r * t[0] - i * t[1];
            y[17 - 2 * k] = -(r * t[1] + i * t[0]);
        }
}

template <typename T>
MP3_ALWAYS_INLINE void Imdct36(const T *in, T *z, const float *win) {
    T y[18];
    Dct4x18(in, y);
    // The IMDCT's outputs are the DCT-IV's: x[i] = y[i + 9] for i < 9; the
    // first half is odd about 8.5 (x[i] = -x[17 - i]); the second half even
    // about 26.5 (x[i] = x[53 - i]) with x[18 + i] = -y[8 - i].
    for (int i = 0; i < 9; i++) {
        z[i] = y[9 + i] * win[i];
        z[17 - i] = -y[9 + i] * win[17 - i];
        z[18 + i] = -y[8 - i] * win[18 + i];
        z[35 - i] = -y[8 - i] * win[35 - i];
    }
}

// Long blocks of subbands sb .. sb + 7 at once, one subband a vector lane;
// lanes at or above `active` transform zeros, which leaves their output the
// overlap held and the overlap zero, as for a subband with nothing coded.
// Odd samples of odd subbands change sign (frequency inversion).
MP3_ALWAYS_INLINE void LongBlocks8(const float *xr, int sb, int active, const float *win, float (*ov)[32],
                                   float (*out)[18]) {
    f32x8 in[18], z[36];
    f32x8 lanes;
    for (int l = 0; l < 8; l++) lanes[l] = sb + l < active ? 1.0f : 0.0f;
    const float *x = xr + 18 * sb;   // the spectrum's 576 lines hold all 32 subbands
    for (int i = 0; i < 18; i++)
        in[i] = f32x8{x[i], x[18 + i], x[36 + i], x[54 + i], x[72 + i], x[90 + i], x[108 + i], x[126 + i]} * lanes;
    Imdct36(in, z, win);
    const f32x8 inversion = {1, -1, 1, -1, 1, -1, 1, -1};
    for (int i = 0; i < 18; i++) {
        f32x8 held;
        std::memcpy(&held, &ov[i][sb], sizeof(held));
        f32x8 o = z[i] + held;
        if (i & 1) o *= inversion;
        std::memcpy(&ov[i][sb], &z[18 + i], sizeof(held));
        for (int l = 0; l < 8; l++) out[sb + l][i] = o[l];
    }
}

// The long blocks of one channel's subbands 0 .. total-1, eight at a time.
void LongBlocksBase(const float *xr, int total, int active, const float *win, float (*ov)[32], float (*out)[18]) {
    for (int sb = 0; sb < total; sb += 8) LongBlocks8(xr, sb, active, win, ov, out);
}
MP3_WIDE void LongBlocksWide(const float *xr, int total, int active, const float *win, float (*ov)[32],
                             float (*out)[18]) {
    for (int sb = 0; sb < total; sb += 8) LongBlocks8(xr, sb, active, win, ov, out);
}

void Imdct12x3(const float *in, float *z) {
    for (int i = 0; i < 36; i++) z[i] = 0;
    const float *win = imdctWindow[2];
    for (int w = 0; w < 3; w++) {
        for (int i = 0; i < 12; i++) {
            float s = 0;
            for (int k = 0; k < 6; k++) s += in[3 * k + w] * cos12[i][k];
            z[6 + 6 * w + i] += s * win[i];
        }
    }
}

// Runs the hybrid filter bank of one channel into hybridOut[slot]: 18
// samples for each of the 32 subbands, frequency inversion applied.
void Hybrid(mp3Layer3State_t &l3, const GranuleChannel &g, const float *xr, int nonZero, int channel, int slot) {
    float (*out)[18] = hybridOut[slot];
    float (*ov)[32] = l3.overlap[channel];
    int active = std::min(l3.hybridSubbands, (nonZero + 17) / 18 + 1);
    if (g.blockType == 2 && !g.mixed) active = std::min(l3.hybridSubbands, (nonZero + 17) / 18);
    int previous = l3.previousNonZero[channel];
    int total = std::max(active, previous);
    int sb = 0;
    if (g.blockType != 2 && !g.mixed) {
        // Subbands at or above `total` hold no overlap: eight at a time
        // gives them zeros, as below.
        (MP3_WideTransforms() ? LongBlocksWide : LongBlocksBase)(xr, total, active, imdctWindow[g.blockType], ov, out);
        sb = total;
    }
    float z[36];
    for (; sb < total; sb++) {
        float *o = out[sb];
        if (sb < active) {
            bool shortBlock = g.blockType == 2 && !(g.mixed && sb < 2);
            if (shortBlock) Imdct12x3(xr + 18 * sb, z);
            else Imdct36(xr + 18 * sb, z, imdctWindow[g.mixed && sb < 2 ? 0 : g.blockType]);
            for (int i = 0; i < 18; i++) {
                o[i] = z[i] + ov[i][sb];
                ov[i][sb] = z[18 + i];
            }
        } else {
            for (int i = 0; i < 18; i++) {
                o[i] = ov[i][sb];
                ov[i][sb] = 0;
            }
        }
        if (sb & 1)
            for (int i = 1; i < 18; i += 2) o[i] = -o[i];
    }
    for (sb = total; sb < 32; sb++)
        for (int i = 0; i < 18; i++) out[sb][i] = 0;
    l3.previousNonZero[channel] = active;
}

// [SECTION] channel outputs

struct GranuleWork {
    GranuleChannel *g[2];
    float *xr[2];
    int nonZero[2];
};
GranuleWork work;

void OutputSingle(mp3StreamState_t &st, int channel, uint8_t *out) {
    mp3Layer3State_t &l3 = st.l3;
    Reorder(*work.g[channel], l3, work.xr[channel]);
    AliasReduce(*work.g[channel], work.xr[channel], work.nonZero[channel]);
    Hybrid(l3, *work.g[channel], work.xr[channel], work.nonZero[channel], 0, 0);
    st.subbandTransform(st.synth, &hybridOut[0][0][0], out, 0);
}

void OutputMono(mp3StreamState_t &st, int, uint8_t *out) { OutputSingle(st, 0, out); }
void OutputLeft(mp3StreamState_t &st, int, uint8_t *out) { OutputSingle(st, 0, out); }
void OutputRight(mp3StreamState_t &st, int, uint8_t *out) { OutputSingle(st, 1, out); }

void OutputStereo(mp3StreamState_t &st, int, uint8_t *out) {
    mp3Layer3State_t &l3 = st.l3;
    for (int ch = 0; ch < 2; ch++) {
        Reorder(*work.g[ch], l3, work.xr[ch]);
        AliasReduce(*work.g[ch], work.xr[ch], work.nonZero[ch]);
        Hybrid(l3, *work.g[ch], work.xr[ch], work.nonZero[ch], ch, ch);
        st.subbandTransform(st.synth, &hybridOut[ch][0][0], out, ch);
    }
}

void OutputMix(mp3StreamState_t &st, int, uint8_t *out) {
    mp3Layer3State_t &l3 = st.l3;
    GranuleChannel &a = *work.g[0], &b = *work.g[1];
    if (a.blockType == b.blockType && !a.mixed && !b.mixed) {
        // One hybrid pass over the summed spectra (the 1/2 is in the gain).
        int n = std::max(work.nonZero[0], work.nonZero[1]);
        for (int i = 0; i < n; i++) work.xr[0][i] += work.xr[1][i];
        // Fold the right channel's overlap in, so the sum stays continuous.
        for (int i = 0; i < 18; i++)
            for (int sb = 0; sb < 32; sb++) {
                l3.overlap[0][i][sb] += l3.overlap[1][i][sb];
                l3.overlap[1][i][sb] = 0;
            }
        l3.previousNonZero[0] = std::max(l3.previousNonZero[0], l3.previousNonZero[1]);
        l3.previousNonZero[1] = 0;
        Reorder(a, l3, work.xr[0]);
        AliasReduce(a, work.xr[0], n);
        Hybrid(l3, a, work.xr[0], n, 0, 0);
    } else {
        for (int ch = 0; ch < 2; ch++) {
            Reorder(*work.g[ch], l3, work.xr[ch]);
            AliasReduce(*work.g[ch], work.xr[ch], work.nonZero[ch]);
            Hybrid(l3, *work.g[ch], work.xr[ch], work.nonZero[ch], ch, ch);
        }
        for (int sb = 0; sb < 32; sb++)
            for (int i = 0; i < 18; i++) hybridOut[0][sb][i] += hybridOut[1][sb][i];
    }
    st.subbandTransform(st.synth, &hybridOut[0][0][0], out, 0);
}

// [SECTION] frame decoding

// Decodes granule gr of the frame whose side information is in `side`.
void DecodeGranule(mp3StreamState_t &st, const mp3Header_t &h, int gr, int bufferIndex, uint8_t *out) {
    mp3Layer3State_t &l3 = st.l3;
    const int channels = h.mode == 3 ? 1 : 2;
    const bool lsf = l3.lsf != 0;
    for (int ch = 0; ch < channels; ch++) {
        GranuleChannel &g = side.gr[gr][ch];
        float *xr = l3.samples[bufferIndex][ch];
        int startBit = l3.bitPosition;
        int endBit = startBit + g.part23Length;
        mainReader.Reset(l3.reservoir, l3.reservoirEnd, startBit);
        if (lsf) {
            bool intensityChannel = ch == 1 && h.mode == 1 && (h.modeExtension & 1);
            ReadScalefactorsLsf(mainReader, g, intensityChannel);
        } else {
            ReadScalefactorsMpeg1(mainReader, g, gr == 1 ? &side.gr[0][ch] : nullptr, side.scfsi[ch]);
        }
        int nz = DecodeHuffman(mainReader, g, std::min(endBit, l3.reservoirEnd * 8), huffmanValues);
        if (g.blockType == 2 && nz > 0) {
            // Short bands interleave their windows: count up to the band's end.
            int line = g.mixed ? l3.longStart[l3.mixedLongBands] : 0;
            for (int sfb = 0; sfb < 13; sfb++) {
                int end = 3 * l3.shortStart[sfb + 1];
                if (end <= line) continue;
                if (nz <= end) {
                    nz = end;
                    break;
                }
            }
        }
        RequantiseGranule(g, l3, huffmanValues, xr, nz);
        l3.nonZero[bufferIndex][ch] = nz;
        l3.bitPosition = endBit;
    }
    if (channels == 2 && h.mode == 1 && h.modeExtension) {
        int nzl = l3.nonZero[bufferIndex][0], nzr = l3.nonZero[bufferIndex][1];
        JointStereo(st, h, side.gr[gr][0], side.gr[gr][1], l3.samples[bufferIndex][0], l3.samples[bufferIndex][1],
                    nzr, &nzl, &nzr);
        l3.nonZero[bufferIndex][0] = nzl;
        l3.nonZero[bufferIndex][1] = nzr;
    }
    for (int ch = 0; ch < channels; ch++) {
        work.g[ch] = &side.gr[gr][ch];
        work.xr[ch] = l3.samples[bufferIndex][ch];
        work.nonZero[ch] = l3.nonZero[bufferIndex][ch];
    }
    l3.channelOutput(st, gr, out);
}

mp3FrameResult_t DecodeFrame(const uint8_t *source, uint8_t *output, const uint8_t *sourceEnd, bool lsfDecoder) {
    mp3StreamState_t &st = *MP3_CurrentStream();
    mp3Layer3State_t &l3 = st.l3;
    long avail = sourceEnd - source;
    if (avail < 4) return {0, 0};
    frameReader.Reset(source, int(std::min<long>(avail, 1 << 30)));
    int sync = int(frameReader.Get(12));
    if (sync == 0xFFF) l3.mpeg25 = 0;
    else if (lsfDecoder && sync == 0xFFE) l3.mpeg25 = 1;
    else return {0, 0};
    mp3Header_t h;
    if (!MP3_ReadHeaderFields(source, int(std::min<long>(avail, 1 << 30)), &h)) return {0, 0};
    int bytes = MP3_FrameBytesOf(h, st.frameBytesDecoder);
    if (h.layerCode != 1 || h.id != st.header.id || h.frequencyIndex != st.header.frequencyIndex ||
        (h.mode == 3) != (st.header.mode == 3) || h.syncKind != st.header.syncKind)
        return {0, 0};
    frameReader.Skip(20);
    if (!h.protection) frameReader.Skip(16);

    const int channels = h.mode == 3 ? 1 : 2;
    const bool lsf = l3.lsf != 0;
    int gainAdjust = l3.gainAdjust;
    if (h.mode == 1 && (h.modeExtension & 2)) gainAdjust -= 2;
    side.mainDataBegin = int(frameReader.Get(lsf ? 8 : 9));
    frameReader.Skip(lsf ? (channels == 1 ? 1 : 2) : (channels == 1 ? 5 : 3));
    if (!lsf)
        for (int ch = 0; ch < channels; ch++)
            for (int b = 0; b < 4; b++) side.scfsi[ch][b] = int(frameReader.Get(1));
    int granules = lsf ? 1 : 2;
    for (int gr = 0; gr < granules; gr++)
        for (int ch = 0; ch < channels; ch++) ReadGranuleChannel(frameReader, side.gr[gr][ch], l3, lsf, gainAdjust);

    int padding = h.padding ? 1 : 0;
    int total = bytes + padding;
    if (avail < total) return {0, 0};   // the stream has ended

    int sideBytes = lsf ? (channels == 1 ? 9 : 17) : (channels == 1 ? 17 : 32);
    int headerBytes = 4 + (h.protection ? 0 : 2) + sideBytes;
    int mainBytes = total - headerBytes;

    int start = l3.reservoirEnd - side.mainDataBegin;
    if (l3.reservoirEnd > 6692) {
        std::memmove(l3.reservoir, l3.reservoir + l3.reservoirEnd - side.mainDataBegin, size_t(side.mainDataBegin));
        start = 0;
        l3.reservoirEnd = side.mainDataBegin;
    }
    if (mainBytes < 0 || mainBytes > MP3_RESERVOIR_BYTES - l3.reservoirEnd) return {0, 0};
    if (MP3_CountOnly()) return {total, st.outputBytes};

    std::memcpy(l3.reservoir + l3.reservoirEnd, source + headerBytes, size_t(mainBytes));
    l3.reservoirEnd += mainBytes;
    l3.reservoirStart = start;

    if (start < 0) {
        std::memset(output, l3.silenceByte, size_t(st.outputBytes));
        return {total, st.outputBytes};
    }
    l3.bitPosition = start * 8;
    if (!lsf) {
        DecodeGranule(st, h, 0, 0, output);
        DecodeGranule(st, h, 1, 1, output + l3.halfOutputBytes);
    } else {
        DecodeGranule(st, h, 0, l3.lsfGranule, output);
        l3.lsfGranule ^= 1;
    }
    return {total, st.outputBytes};
}

}  // namespace

mp3FrameResult_t MP3_DecodeLayer3Frame(const uint8_t *source, uint8_t *output, const uint8_t *sourceEnd) {
    return DecodeFrame(source, output, sourceEnd, false);
}

mp3FrameResult_t MP3_DecodeLayer3LsfFrame(const uint8_t *source, uint8_t *output, const uint8_t *sourceEnd) {
    return DecodeFrame(source, output, sourceEnd, true);
}

int MP3_StartLayer3(mp3StreamState_t &st, const mp3Header_t &h, int rateDivisorCode, int outputFlags,
                    int bandwidthLimitHz) {
    BuildTables();
    if (h.layerCode != 1) return 0;
    mp3Layer3State_t &l3 = st.l3;
    std::memset(&l3, 0, sizeof(l3));
    l3.reservoirStart = l3.reservoirEnd = 0;
    int frequency = MP3_HeaderFrequency(h);
    if (frequency <= 0) return 0;
    l3.frequency = frequency;
    l3.lsf = h.id == 0;
    l3.mpeg25 = h.syncKind == 2;
    l3.rateDivisorCode = rateDivisorCode;

    const mp3BandTable_t &bands = mp3BandTables[Frequency9Index(frequency)];
    for (int i = 0; i < 23; i++) l3.longStart[i] = bands.longStart[i];
    for (int i = 0; i < 22; i++) l3.longWidth[i] = int16_t(bands.longStart[i + 1] - bands.longStart[i]);
    for (int i = 0; i < 14; i++) l3.shortStart[i] = bands.shortStart[i];
    for (int i = 0; i < 13; i++) l3.shortWidth[i] = int16_t(bands.shortStart[i + 1] - bands.shortStart[i]);
    // A mixed block is long below line 36 (the first two subbands).
    l3.mixedLongBands = 0;
    while (l3.mixedLongBands < 22 && l3.longStart[l3.mixedLongBands] < 36) l3.mixedLongBands++;

    int bandLimit = MP3_BandLimit(frequency, rateDivisorCode, bandwidthLimitHz);
    int lineLimit = bandLimit * 18;
    l3.longLimit = lineLimit;
    l3.shortLimit = lineLimit;
    l3.mixedLimit = std::min(36, lineLimit);
    l3.hybridSubbands = (l3.longLimit + 17) / 18;
    st.bandLimit = bandLimit;

    bool twoChannels = h.mode != 3;
    int convert = outputFlags & MP3_OUT_CONVERT_MASK;
    l3.gainAdjust = (twoChannels && convert == 1) ? -4 : 0;
    int values = 1152 >> rateDivisorCode;
    if (l3.lsf) values /= 2;
    int outChannels = (!twoChannels || convert != 0) ? 1 : 2;
    l3.outputChannels = outChannels;
    bool eight = (outputFlags & MP3_OUT_8BIT) != 0;
    st.outputValues = values * outChannels;
    st.subbandTransform = MP3_Layer3Transform(outChannels, rateDivisorCode, eight);
    if (!twoChannels) l3.channelOutput = OutputMono;
    else {
        static const mp3ChannelOutput_t byConvert[4] = {OutputStereo, OutputMix, OutputLeft, OutputRight};
        l3.channelOutput = byConvert[convert];
    }
    st.outputBytes = eight ? st.outputValues : st.outputValues * 2;
    l3.silenceByte = eight ? 128 : 0;
    l3.halfOutputBytes = st.outputBytes / 2;
    st.rateDivisorCode = rateDivisorCode;
    st.info = mp3DecoderInfo_t{outChannels, st.outputValues, frequency >> rateDivisorCode, eight ? 8 : 16,
                               st.frameBytesDecoder, 0};
    MP3_ResetSynthesis(st.synth);
    st.frameDecoder = l3.lsf ? MP3_DecodeLayer3LsfFrame : MP3_DecodeLayer3Frame;
    l3.frameDecoder = st.frameDecoder;
    return 1;
}
