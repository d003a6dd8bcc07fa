// Where MP3 plugs into the sound system: the loader (a sound stored as an
// MP3 file), the mixer (channels playing a sound kept compressed) and the
// music stream (a stereo MP3 track read through a sliding window).
//
// The decoder lives in sound/mp3/ and owns mp3StreamState_t whole: the sound
// system only holds states in blocks of MP3Stream_StateBytes() bytes, clears
// and copies them through the calls below, and reaches two of its fields
// (the read offset and the source base) for the music window.
//
// A build without the decoder links sound/snd_codec_none.cpp instead: there
// an MP3 sound loads as not found and an MP3 music track prints that it
// cannot be played. The decoder's support layer replaces that file.
//
// Error texts are static strings ("MP3ERR: ..."); null means success. All
// calls run on the main thread, one at a time.
#pragma once

#include "sound/snd_local.h"

// ---------------------------------------------------------------------------
// Stream states
// ---------------------------------------------------------------------------

// Bytes of one mp3StreamState_t; 0 when there is no decoder.
int32_t MP3Stream_StateBytes();
// Zeroes a state (a state of 0 bytes: nothing).
void MP3Stream_ClearState(mp3StreamState_t *state);
// A whole copy: the copy decodes independently from where the source stood.
void MP3Stream_CopyState(mp3StreamState_t *dest, const mp3StreamState_t *source);

// ---------------------------------------------------------------------------
// The sound loader; each prints "^1%s\n(File: %s)\n" (error, name) on an error
// ---------------------------------------------------------------------------

// 1 when the file is an MP3 the game plays (44100 Hz, 16-bit; stereo when
// asked), else 0.
int32_t MP3_CheckSoundFile(const char *name, const uint8_t *data, int32_t length, int32_t stereo);
// Bytes of 16-bit mono PCM the file unpacks to at its own rate: from its tag
// when it carries both fields, else measured by decoding; 0 on an error.
int32_t MP3_LoaderPcmBytes(const char *name, const uint8_t *data, int32_t length);
// Decodes the whole file as 16-bit mono into destination, never writing
// more than capacity bytes; the byte count, 0 on an error.
int32_t MP3_LoaderUnpack(const char *name, const uint8_t *data, int32_t length, uint8_t *destination,
                         int32_t capacity);
// The output rate, bytes per sample and channel count the file decodes to.
const char *MP3_ReadFormatInfo(const uint8_t *data, int32_t length, int32_t *rate, int32_t *width,
                               int32_t *channels, int32_t stereo);
// The trailing tag's "#UNCOMP" size and "#MAXVOL" peak: each out (may be
// null) is written only when its field is present and sane; 1 only when the
// tag holds both.
int32_t MP3_ReadTagFields(const uint8_t *data, int32_t length, int32_t *unpackedSize, float *peakVolume);

// ---------------------------------------------------------------------------
// Streams: sounds kept compressed and the music
// ---------------------------------------------------------------------------

// Starts a state on data for output at `rate` Hz, `bits` bits, mono or stereo.
const char *MP3Stream_Start(mp3StreamState_t *state, const uint8_t *data, int32_t length, int32_t rate,
                            int32_t bits, int32_t stereo);
// count 16-bit values (count / 2 frames for stereo) from sample frame samplePosition of the channel's
// decoded stream (its mp3State, mp3Pcm window and counters) into
// destination; the values past the stream's end are silence. 0 when the
// stream ran out (or that part of it is gone), else 1.
int32_t MP3Stream_FetchSamples(sndChannel_t *channel, int32_t samplePosition, int32_t count, int16_t *destination,
                               int32_t stereo);
// The offset of the next frame from the state's source base.
int32_t MP3Stream_ReadOffset(const mp3StreamState_t *state);
// Moves the source base, so that base + read offset addresses the next
// frame's bytes (the music window slides under the decoder this way).
void MP3Stream_SetSourceBase(mp3StreamState_t *state, const uint8_t *base);
