// The MP3 support layer: checks MP3 files against what the game plays
// (44100 Hz, 16-bit, at most 1152 samples per frame; music stereo), measures
// and unpacks them to PCM, reads the "#UNCOMP" and "#MAXVOL" fields of the
// trailing tag, and runs decoder streams (one per channel playing a sound kept
// compressed, one for the music). The calls the sound system makes are in
// sound/snd_codec.h; these are the rest.
//
// Every call points the decoder's current stream at the state it works on and
// back at the built-in default state before it returns; the calls that only
// inspect a file clear the built-in state and work in it.
#pragma once

#include <cstdint>

#include "sound/mp3/mp3_decoder.h"
#include "sound/snd_codec.h"

// Null when the file is an MP3 the game accepts (stereo when stereoRequired),
// else the reason ("MP3ERR: ...").
const char *MP3_CheckFormat(const uint8_t *data, int32_t length, int32_t stereoRequired);

// The PCM bytes the file decodes to (16-bit, mono mix unless stereo), without
// decoding layer III frames.
const char *MP3_MeasurePcmBytes(const uint8_t *data, int32_t length, int32_t *size, int32_t stereo);

// Decodes every frame into destination, one after another, never writing
// past capacity bytes (the frame that would not fit is not decoded); *size
// is the total written.
const char *MP3_DecodeAllFrames(const uint8_t *data, int32_t length, int32_t *size, uint8_t *destination,
                                int32_t capacity, int32_t stereo);

// Decodes the stream's next frame into its frameOutput; its byte count, 0 at
// the end of the stream.
int32_t MP3Stream_DecodeFrame(mp3StreamState_t *state);

// The loader's view of a file: format 1, data offset 0, rate, width and
// channels as MP3_ReadFormatInfo gives them and samples = size / width.
struct mp3LoaderFormat_t {
    int32_t format;
    int32_t dataOffset;
    int32_t rate;
    int32_t width;
    int32_t channels;
    int32_t samples;
};
// 1 on success; on an error prints "^1%s\n(File: %s)\n" and returns 0.
int32_t MP3_LoaderFormatInfo(const char *name, const uint8_t *data, int32_t length, int32_t size,
                             mp3LoaderFormat_t *out);

// The byte window a channel's stream keeps decoded.
enum {
    MP3_PCM_WINDOW = 50000,
    MP3_PCM_COMPACT_AT = 37501,   // once this much is held ...
    MP3_PCM_COMPACT_BY = 12500,   // ... the oldest this many bytes are dropped
};
