// The MPEG audio decoder: layers I, II and III of MPEG-1 (ISO/IEC 11172-3),
// the lower sampling frequencies of MPEG-2 (ISO/IEC 13818-3) and the halved
// MPEG 2.5 rates, to interleaved 16-bit or unsigned 8-bit PCM at full, half or
// quarter rate, mono or stereo.
//
// All state of one stream lives in one mp3StreamState_t. The decoder works on
// the stream that the current-stream pointer names (MP3_SetCurrentStream); the
// callers in mp3_support.cpp point it at their stream on entry and back at the
// built-in default state before they return. Everything runs on the main
// thread, one operation at a time.
//
// Limits: every read of compressed data is bounded by the end the caller
// gives; a frame whose bytes do not all lie before that end is not decoded
// (0 consumed). Reserved header values (layer 0, bit-rate index 15,
// sampling-frequency index 3) are refused.
#pragma once

#include <cstddef>
#include <cstdint>

// One parsed frame header (the four header bytes, field by field).
struct mp3Header_t {
    int32_t syncKind;       // 1 = 12-bit sync (MPEG-1/2), 2 = 11-bit sync (MPEG 2.5), 0 = none
    int32_t id;             // 1 = MPEG-1, 0 = lower sampling frequencies
    int32_t layerCode;      // 3 = layer I, 2 = layer II, 1 = layer III, 0 reserved
    int32_t protection;     // 0 = a 16-bit CRC follows the header
    int32_t bitrateIndex;
    int32_t frequencyIndex;
    int32_t padding;
    int32_t privateBit;
    int32_t mode;           // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t modeExtension;
    int32_t copyright;
    int32_t original;
    int32_t emphasis;
};

// What a start decided about the output.
struct mp3DecoderInfo_t {
    int32_t channels;        // output channels, 1 or 2
    int32_t valuesPerFrame;  // output values per frame (samples x channels)
    int32_t rate;            // output samples per second
    int32_t bits;            // 8 or 16
    int32_t frameBytes;      // frame size without padding
    int32_t type;            // always 0
};

// outputFlags bits.
enum {
    MP3_OUT_CONVERT_MASK = 3,   // 0 stereo, 1 mix to mono, 2 left only, 3 right only
    MP3_OUT_8BIT = 8,
};

enum {
    MP3_MAX_FRAME_OUTPUT = 4608,    // 1152 samples x 2 channels x 2 bytes
    MP3_RESERVOIR_BYTES = 8192,
};

struct mp3StreamState_t;

enum { MP3_SYNTH_SLOT_FLOATS = 48 };   // one transformed row as the windowing reads it

// Synthesis state: a ring of the last 16 transformed rows per output channel.
struct mp3Synth_t {
    alignas(32) float ring[2][16 * MP3_SYNTH_SLOT_FLOATS];
    int32_t position[2];   // slot of the newest row
};

// A subband transform writes PCM from rows of subband samples, kept by
// subband: arg is the row count (layers I/II: 64 values a row, value i of
// row r at i * count + r) or the channel (layer III: 18 rows, subband sb of
// row r at 18 sb + r).
typedef void (*mp3SubbandTransform_t)(mp3Synth_t &synth, const float *rows, uint8_t *out, int arg);
typedef struct mp3FrameResult_t (*mp3FrameDecoder_t)(const uint8_t *source, uint8_t *output, const uint8_t *sourceEnd);
typedef void (*mp3ChannelOutput_t)(mp3StreamState_t &st, int granule, uint8_t *out);

struct mp3FrameResult_t {
    int32_t consumed;   // compressed bytes used; 0 = the frame could not be decoded
    int32_t produced;   // PCM bytes written
};

// Layers I and II.
struct mp3Layer12State_t {
    float factors[3][64];          // scale factor x quantiser step per third, band (x2 interleaved)
    int32_t groupCount[4];         // subbands per allocation group (doubled for two channels)
    uint8_t groupBits[4];          // allocation bits per band in each group
    uint8_t classOf[4][16];        // allocation code -> quantiser class (255 = none)
    int32_t highestSubband;        // sum of the group counts
    int32_t jointBound;            // first shared band of joint stereo (doubled); all bands otherwise
    int32_t bitsAboveLimit;        // allocation bits spent on bands at or above the band limit
    int32_t subbands;              // 32 for layer I
};

// Layer III.
struct mp3Layer3State_t {
    mp3ChannelOutput_t channelOutput;
    mp3FrameDecoder_t frameDecoder;
    float samples[2][2][576];      // [granule][channel] spectrum, then hybrid output
    float overlap[2][18][32];      // second IMDCT halves awaiting the next granule, [channel][sample][subband]
    uint8_t reservoir[MP3_RESERVOIR_BYTES];
    int32_t reservoirStart;        // where this frame's main data begins (negative: not held)
    int32_t reservoirEnd;          // bytes held
    int32_t bitPosition;           // next granule's data, in bits from the reservoir start
    int32_t hybridSubbands;        // subbands that go through the hybrid filter bank
    int16_t longWidth[22], longStart[23];
    int16_t shortWidth[13], shortStart[14];
    int32_t longLimit, shortLimit, mixedLimit;  // spectral lines decoded
    int32_t gainAdjust;            // added to every global gain (-4: mono mix)
    int32_t mixedLongBands;        // long bands of a mixed block
    int32_t mpeg25;
    uint8_t silenceByte;
    int32_t halfOutputBytes;       // second granule's output offset
    int32_t frequency;             // sampling frequency of the stream
    int32_t lsf;                   // lower sampling frequencies: one granule per frame
    int32_t nonZero[2][2];         // [granule][channel] lines up to the last non-zero one
    int32_t previousNonZero[2];    // per channel, of the granule before
    int32_t lsfGranule;            // which granule buffer the lower-frequency decoder uses
    int32_t outputChannels;
    int32_t rateDivisorCode;
};

struct mp3StreamState_t {
    mp3SubbandTransform_t subbandTransform;
    mp3FrameDecoder_t frameDecoder;
    mp3Layer12State_t l12;
    mp3Layer3State_t l3;
    mp3Synth_t synth;
    int32_t outputValues;          // per frame
    int32_t outputBytes;           // per frame
    int32_t frameBytesDecoder;     // frame bytes given at the start
    int32_t paddingBytes;          // of the current frame
    int32_t bandLimit;             // subbands decoded (doubled for two channels)
    mp3DecoderInfo_t info;
    mp3Header_t header;            // of the last start

    // The stream fields of the support layer.
    const uint8_t *sourceBase;
    int32_t remaining;
    int32_t readOffset;
    int32_t frameBytes;
    int32_t totalOut;
    int32_t lastOut;
    int32_t rateDivisorCode;
    int32_t outputFlags;
    int32_t initialRemaining;
    int32_t initialOffset;
    int32_t sourceLength;          // bytes at sourceBase when the stream started; no read goes past them
    uint8_t frameOutput[MP3_MAX_FRAME_OUTPUT];
};

// The current stream; never null (the built-in default state when no stream is set).
mp3StreamState_t *MP3_CurrentStream();
void MP3_SetCurrentStream(mp3StreamState_t *state);   // null = the built-in default state
mp3StreamState_t *MP3_DefaultStream();

// Sets the current stream for a scope and puts the built-in default back after.
struct mp3CurrentStreamScope {
    explicit mp3CurrentStreamScope(mp3StreamState_t *state) { MP3_SetCurrentStream(state); }
    ~mp3CurrentStreamScope() { MP3_SetCurrentStream(nullptr); }
    mp3CurrentStreamScope(const mp3CurrentStreamScope &) = delete;
    mp3CurrentStreamScope &operator=(const mp3CurrentStreamScope &) = delete;
};

// Parses the header at data[0]. Returns the frame bytes without padding and
// sets *remainder to the division remainder, or 0 (no sync, reserved layer,
// bit rate or frequency, or no free-format frame size found). length bounds
// every read.
int MP3_ParseHeaderAt(const uint8_t *data, int length, mp3Header_t *header, int *remainder = nullptr);

// Finds the first header in data[0 .. length): the first 0xFF followed by a
// byte with high nibble 0xF or 0xE that parses. Returns its frame bytes (0 when
// none), with its bit rate in bits per second and its offset.
int MP3_FindFirstHeader(const uint8_t *data, int length, mp3Header_t *header, int *bitrate, int *offset);

// Starts the current stream's decoder for a parsed header. 1 on success, 0
// when the stream cannot be decoded (reserved values, forbidden layer II bit
// rate and mode, bad arguments).
int MP3_StartDecoder(const mp3Header_t &header, int frameBytes, int rateDivisorCode, int firstFrameOffset,
                     int outputFlags, int bandwidthLimitHz);

// The decoder information of the current stream's last start.
void MP3_DecoderInfo(mp3DecoderInfo_t *info);

// Decodes the frame at source into output (at least outputBytes of the start),
// reading nothing at or past sourceEnd.
mp3FrameResult_t MP3_DecodeFrameAt(const uint8_t *source, uint8_t *output, const uint8_t *sourceEnd);

// Count-only mode: layer III frames return their sizes without decoding.
void MP3_SetCountOnly(bool on);
