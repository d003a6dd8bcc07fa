// The MP3 calls of a build without the decoder: an MP3 sound is not found,
// an MP3 music track says it cannot be played, and nothing is ever kept
// compressed. sound/mp3/ replaces this file.
#include "sound/snd_codec.h"

#include "core/print.h"

#include <cstring>

namespace {

const char *const mp3Unavailable = "MP3ERR: this build has no MP3 decoder";

}  // namespace

int32_t MP3Stream_StateBytes() {
    return 0;
}

void MP3Stream_ClearState(mp3StreamState_t *) {}

void MP3Stream_CopyState(mp3StreamState_t *, const mp3StreamState_t *) {}

int32_t MP3_CheckSoundFile(const char *name, const uint8_t *, int32_t, int32_t stereo) {
    // Sounds fall back to "not found" quietly (registration warns); music
    // (the only stereo caller) says why nothing plays.
    if (stereo) {
        Com_PrintMessage("^1%s\n(File: %s)\n", mp3Unavailable, name);
    }
    return 0;
}

int32_t MP3_LoaderPcmBytes(const char *, const uint8_t *, int32_t) {
    return 0;
}

int32_t MP3_LoaderUnpack(const char *, const uint8_t *, int32_t, uint8_t *, int32_t) {
    return 0;
}

const char *MP3_ReadFormatInfo(const uint8_t *, int32_t, int32_t *, int32_t *, int32_t *, int32_t) {
    return mp3Unavailable;
}

int32_t MP3_ReadTagFields(const uint8_t *, int32_t, int32_t *, float *) {
    return 0;
}

const char *MP3Stream_Start(mp3StreamState_t *, const uint8_t *, int32_t, int32_t, int32_t, int32_t) {
    return mp3Unavailable;
}

int32_t MP3Stream_FetchSamples(sndChannel_t *, int32_t, int32_t count, int16_t *destination, int32_t) {
    if (destination && count > 0) {
        memset(destination, 0, size_t(count) * sizeof(int16_t));
    }
    return 0;
}

int32_t MP3Stream_ReadOffset(const mp3StreamState_t *) {
    return 0;
}

void MP3Stream_SetSourceBase(mp3StreamState_t *, const uint8_t *) {}
