// The fixed data of the MPEG audio standards (ISO/IEC 11172-3 and 13818-3):
// bit rates, sampling frequencies, layer II allocation tables, layer III
// scale-factor bands, the layer III Huffman code tables and the synthesis
// window. Everything that can be computed (cosines, IMDCT windows, gains) is
// computed where it is used; only what the standards give as lists is here.

#include "sound/mp3/mp3_local.h"

// [SECTION] frame header

// Bit rates in kbit/s by [id][layer code 3 = I, 2 = II, 1 = III][index];
// index 0 is the free format, 15 is reserved.
const int16_t mp3BitrateTable[2][4][16] = {
    {   // lower sampling frequencies (and MPEG 2.5)
        {0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    },
    {   // MPEG-1
        {0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    },
};

// Sampling frequencies by [id][index]; MPEG 2.5 halves the lower ones.
const int32_t mp3FrequencyTable[2][3] = {
    {22050, 24000, 16000},
    {44100, 48000, 32000},
};

// [SECTION] layer II allocation

// Quantiser classes: levels of class c (the index used in the code maps).
// Classes 0..2 (3, 5, 9 levels) are grouped three samples to one code.
const int32_t mp3Layer2Levels[MP3_LAYER2_CLASSES] = {
    3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535,
};
// Bits read per code for each class (grouped classes read one code per 3 samples).
const uint8_t mp3Layer2CodeBits[MP3_LAYER2_CLASSES] = {
    5, 7, 3, 10, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
};

// Allocation codes map to classes; 255 = no allocation (code 0 of every row).
#define L2_NONE 255
enum { C3, C5, C7, C9, C15, C31, C63, C127, C255, C511, C1023, C2047, C4095, C8191, C16383, C32767, C65535 };

// Rows of classes per allocation code, shared by the tables below.
static const uint8_t rowA0[16] = {L2_NONE, C3, C7, C15, C31, C63, C127, C255, C511, C1023, C2047, C4095, C8191, C16383, C32767, C65535};
static const uint8_t rowA1[16] = {L2_NONE, C3, C5, C7, C9, C15, C31, C63, C127, C255, C511, C1023, C2047, C4095, C8191, C65535};
static const uint8_t rowA2[16] = {L2_NONE, C3, C5, C7, C9, C15, C31, C65535};
static const uint8_t rowA3[16] = {L2_NONE, C3, C5, C65535};
static const uint8_t rowC0[16] = {L2_NONE, C3, C5, C9, C15, C31, C63, C127, C255, C511, C1023, C2047, C4095, C8191, C16383, C32767};
static const uint8_t rowC1[16] = {L2_NONE, C3, C5, C9, C15, C31, C63, C127};
static const uint8_t rowL0[16] = {L2_NONE, C3, C5, C7, C9, C15, C31, C63, C127, C255, C511, C1023, C2047, C4095, C8191, C16383};
static const uint8_t rowL2[16] = {L2_NONE, C3, C5, C9};

static mp3AllocTable_t MakeAlloc(std::initializer_list<int> counts, std::initializer_list<int> bits,
                                 std::initializer_list<const uint8_t *> rows) {
    mp3AllocTable_t t{};
    int i = 0;
    for (int c : counts) t.groupCount[i++] = c;
    i = 0;
    for (int b : bits) t.groupBits[i++] = uint8_t(b);
    i = 0;
    for (const uint8_t *r : rows) {
        for (int k = 0; k < 16; k++) t.classOf[i][k] = r[k];
        i++;
    }
    for (; i < 4; i++)
        for (int k = 0; k < 16; k++) t.classOf[i][k] = L2_NONE;
    for (int g = 0; g < 4; g++) {
        // Codes beyond the row's length are not valid: treat them as no allocation.
        int n = 1 << t.groupBits[g];
        for (int k = n; k < 16; k++) t.classOf[g][k] = L2_NONE;
        if (t.groupBits[g] == 0) t.groupCount[g] = 0;
    }
    return t;
}

// The standard's tables B.2a to B.2d (MPEG-1) and the lower-frequency table.
const mp3AllocTable_t &MP3_AllocTable(int which) {
    static const mp3AllocTable_t tables[5] = {
        MakeAlloc({3, 8, 12, 4}, {4, 4, 3, 2}, {rowA0, rowA1, rowA2, rowA3}),   // B.2a: 27 subbands
        MakeAlloc({3, 8, 12, 7}, {4, 4, 3, 2}, {rowA0, rowA1, rowA2, rowA3}),   // B.2b: 30 subbands
        MakeAlloc({2, 6, 0, 0}, {4, 3, 0, 0}, {rowC0, rowC1}),                  // B.2c: 8 subbands
        MakeAlloc({2, 10, 0, 0}, {4, 3, 0, 0}, {rowC0, rowC1}),                 // B.2d: 12 subbands
        MakeAlloc({4, 7, 19, 0}, {4, 3, 2, 0}, {rowL0, rowC1, rowL2}),          // lower frequencies: 30
    };
    return tables[which];
}

// [SECTION] layer III scale-factor bands

// Band starts in spectral lines, 23 long and 14 short entries per frequency,
// in the order 44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000.
const mp3BandTable_t mp3BandTables[9] = {
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
     {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192}},
};

// Pre-emphasis added to the long-block scale factors when preflag is set.
const uint8_t mp3Pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// slen1 / slen2 of the MPEG-1 scalefac_compress values.
const uint8_t mp3Slen[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};

// Scale factors per partition for the lower frequencies, by
// [scalefac_compress range][long, short, mixed][partition].
const uint8_t mp3LsfPartitions[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// Alias-reduction coefficients c[i].
const double mp3AliasCoefficients[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

// [SECTION] synthesis window

// The first half of the synthesis window D (entries 0..256) times 65536, with
// the sign flips of every second block of 64 taken out: this is the prototype
// low-pass filter, symmetric about entry 256. mp3_synth.cpp builds the whole
// 512-entry window from it.
const int32_t mp3WindowHalf[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,
    -2,     -3,     -3,     -4,     -4,     -5,     -5,     -6,     -7,     -7,
    -8,     -9,     -10,    -11,    -13,    -14,    -16,    -17,    -19,    -21,
    -24,    -26,    -29,    -31,    -35,    -38,    -41,    -45,    -49,    -53,
    -58,    -63,    -68,    -73,    -79,    -85,    -91,    -97,    -104,   -111,
    -117,   -125,   -132,   -139,   -147,   -154,   -161,   -169,   -176,   -183,
    -190,   -196,   -202,   -208,   -213,   -218,   -222,   -225,   -227,   -228,
    -228,   -227,   -224,   -221,   -215,   -208,   -200,   -189,   -177,   -163,
    -146,   -127,   -106,   -83,    -57,    -29,    2,      36,     72,     111,
    153,    197,    244,    294,    347,    401,    459,    519,    581,    645,
    711,    779,    848,    919,    991,    1064,   1137,   1210,   1283,   1356,
    1428,   1498,   1567,   1634,   1698,   1759,   1817,   1870,   1919,   1962,
    2001,   2032,   2057,   2075,   2085,   2087,   2080,   2063,   2037,   2000,
    1952,   1893,   1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,
    794,    605,    402,    185,    -45,    -288,   -545,   -814,   -1095,  -1388,
    -1692,  -2006,  -2330,  -2663,  -3004,  -3351,  -3705,  -4063,  -4425,  -4788,
    -5153,  -5517,  -5879,  -6237,  -6589,  -6935,  -7271,  -7597,  -7910,  -8209,
    -8491,  -8755,  -8998,  -9219,  -9416,  -9585,  -9727,  -9838,  -9916,  -9959,
    -9966,  -9935,  -9863,  -9750,  -9592,  -9389,  -9139,  -8840,  -8492,  -8092,
    -7640,  -7134,  -6574,  -5959,  -5288,  -4561,  -3776,  -2935,  -2037,  -1082,
    -70,    998,    2122,   3300,   4533,   5818,   7154,   8540,   9975,   11455,
    12980,  14548,  16155,  17799,  19478,  21189,  22929,  24694,  26482,  28289,
    30112,  31947,  33791,  35640,  37489,  39336,  41176,  43006,  44821,  46617,
    48390,  50137,  51853,  53534,  55178,  56778,  58333,  59838,  61289,  62684,
    64019,  65290,  66494,  67629,  68692,  69679,  70590,  71420,  72169,  72835,
    73415,  73908,  74313,  74630,  74856,  74992,  75038,
};
