// Sound loading and the sound pool: a registered name becomes 16-bit mono
// samples at the output rate (WAV files, or MP3 files unpacked at once), or
// stays a compressed MP3 decoded per channel while mixing when unpacking it
// would cost more than s_mp3overhead bytes. At the end of a level load the
// sounds the new level did not use are dropped while the pool is over
// s_soundpoolmegs.
//
// Limits: a sound resamples to at most 2^26 samples (about 50 minutes).
#include "sound/snd_local.h"

#include "core/cvar.h"
#include "core/events.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "fs/files.h"
#include "renderer/tr_public.h"
#include "sound/snd_codec.h"
#include "sound/snd_wav.h"
#include "sys/sys.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t MAX_SOUND_SAMPLES = int64_t(1) << 26;
constexpr int32_t MP3_DECODE_SLACK = 2304;  // one frame of 16-bit mono at 1152 samples

// One-shot channels hold a sound's samples while playing: stop those before
// the data goes.
void S_StopChannelsPlaying(const sfx_t *sfx) {
    for (sndChannel_t &ch : soundChannels) {
        if (ch.sfx == sfx) {
            S_ResetChannel(&ch);
        }
    }
}

// A long MP3 stays compressed: the file's copy and a decoder state at its
// first frame. False when the decoder cannot start on it (it is unpacked
// instead).
bool MP3_KeepAsStream(sfx_t *sfx, const uint8_t *file, int32_t length, const char *name, int32_t bytes) {
    const int32_t stateBytes = MP3Stream_StateBytes();
    if (stateBytes <= 0) {
        return false;
    }
    float peak = 128.0f;
    MP3_ReadTagFields(file, length, nullptr, &peak);
    int32_t divisor = dma.speed > 0 ? 44100 / dma.speed : 1;
    if (divisor < 1) {
        divisor = 1;
    }
    uint8_t *copy = static_cast<uint8_t *>(Z_Malloc(length, TAG_SND_RAWDATA, false));
    memcpy(copy, file, size_t(length));
    auto *state = static_cast<mp3StreamState_t *>(Z_Malloc(stateBytes, TAG_SND_MP3STREAMHDR, true));
    if (const char *error = MP3Stream_Start(state, copy, length, dma.speed, 16, 0)) {
        Com_PrintMessage("^3File \"%s\": %s\n", name, error);
        Z_Free(state);
        Z_Free(copy);
        return false;
    }
    sfx->peakVolume = peak;
    sfx->format = SFX_MP3;
    sfx->sampleCount = (bytes / 2) / divisor;
    sfx->sampleData = reinterpret_cast<int16_t *>(copy);
    sfx->mp3StartState = state;
    return true;
}

int32_t S_LoadMp3(sfx_t *sfx, const uint8_t *data, int32_t length) {
    if (!MP3_CheckSoundFile(sfx->name, data, length, 0)) {
        return 0;
    }
    int32_t unpacked = MP3_LoaderPcmBytes(sfx->name, data, length);
    if (unpacked < 0 || int64_t(unpacked) > int64_t(length) * 64) {
        unpacked = 0;  // a size no MP3 of this length can have
    }
    if (s_mp3overhead &&
        int64_t(unpacked) + MP3_DECODE_SLACK > int64_t(length) + s_mp3overhead->integer &&
        MP3_KeepAsStream(sfx, data, length, sfx->name, unpacked + MP3_DECODE_SLACK)) {
        return 1;
    }
    Com_DevPrint("S_LoadSound: Unpacking MP3 file \"%s\" to wav.\n", sfx->name);
    const int32_t capacity = unpacked + MP3_DECODE_SLACK + 10;
    auto *buffer = static_cast<uint8_t *>(Z_Malloc(capacity, TAG_TEMP_WORKSPACE, false));
    const int32_t bytes = MP3_LoaderUnpack(sfx->name, data, length, buffer, capacity);
    if (bytes != unpacked) {
        Com_PrintMessage("**** MP3 final unpack size %d different to previous value %d\n", bytes, unpacked);
    }
    int32_t rate = 0;
    int32_t width = 0;
    int32_t channels = 0;
    if (const char *error = MP3_ReadFormatInfo(data, length, &rate, &width, &channels, 0)) {
        Com_PrintMessage("^1%s\n(File: %s)\n", error, sfx->name);
        Z_Free(buffer);
        return 0;
    }
    if (width != 1 && width != 2) {
        Z_Free(buffer);
        return 0;
    }
    sfx->sampleCount = bytes / width;
    sfx->format = SFX_PCM16;
    S_ResampleToOutputRate(sfx, rate, width, buffer);
    Z_Free(buffer);
    return 1;
}

}  // namespace

int32_t S_LoadSound(sfx_t *sfx) {
    if (sfx->name[0] == '*') {
        return 0;
    }
    char base[MAX_QPATH];
    Util_StripExtensionCopy(sfx->name, base);
    char path[MAX_QPATH + 8];
    snprintf(path, sizeof path, "%s.wav", base);
    fsFileBuffer_t file;
    bool mp3 = false;
    if (file.read(path) < 0) {
        snprintf(path, sizeof path, "%s.mp3", base);
        if (file.read(path) < 0) {
            return 0;
        }
        mp3 = true;
    }
    sfx->lastUseTime = Com_EventClock() + 1;
    sfx->lastUseLevel = RE_RegisterMedia_GetLevel();
    if (mp3) {
        return S_LoadMp3(sfx, file.bytes(), file.length());
    }
    wavInfo_t info;
    if (!S_ParseWavInfo(sfx->name, file.bytes(), file.length(), &info)) {
        return 0;
    }
    if (info.channels != 1) {
        Com_PrintMessage("%s is a stereo wav file\n", sfx->name);
        return 0;
    }
    if (info.width == 1) {
        Com_PrintMessage("^3WARNING: %s is an 8 bit wav file\n", sfx->name);
    }
    if (info.rate != 22050) {
        Com_PrintMessage("^3WARNING: %s is not a 22kHz wav file\n", sfx->name);
    }
    sfx->sampleCount = info.samples;
    sfx->format = SFX_PCM16;
    S_ResampleToOutputRate(sfx, info.rate, info.width, file.bytes() + info.dataOffset);
    return 1;
}

void S_ResampleToOutputRate(sfx_t *sfx, int32_t rate, int32_t width, const uint8_t *source) {
    const int32_t sourceCount = sfx->sampleCount;
    int64_t outCount = 0;
    float step = 1.0f;
    if (sourceCount > 0 && rate > 0 && dma.speed > 0) {
        step = float(rate) / float(dma.speed);
        outCount = int64_t(float(sourceCount) / step);
    }
    if (outCount > MAX_SOUND_SAMPLES) {
        Com_PrintMessage("^3WARNING: %s is too long; only its start is kept\n", sfx->name);
        outCount = MAX_SOUND_SAMPLES;
    }
    sfx->sampleCount = int32_t(outCount);
    sfx->sampleData = static_cast<int16_t *>(Z_Malloc(int32_t(outCount * 2), TAG_SND_RAWDATA, false));
    sfx->peakVolume = 0.0f;
    // 24.8 fixed point, 64-bit so that long sounds do not wrap.
    const int64_t fixedStep = int64_t(step * 256.0f);
    int64_t position = 0;
    int32_t peak = 0;
    for (int64_t i = 0; i < outCount; ++i) {
        int64_t src = position >> 8;
        if (src >= sourceCount) {
            src = sourceCount - 1;
        }
        position += fixedStep;
        int32_t value;
        if (width == 2) {
            value = int16_t(uint16_t(source[src * 2] | source[src * 2 + 1] << 8));
        } else {
            value = (int32_t(source[src]) - 128) << 8;
        }
        sfx->sampleData[i] = int16_t(value);
        const int32_t magnitude = (value < 0 ? -value : value) >> 8;
        if (magnitude > peak) {
            peak = magnitude;
        }
    }
    sfx->peakVolume = float(peak);
}

void S_FreeSfxData(sfx_t *sfx) {
    S_StopChannelsPlaying(sfx);
    Z_Free(sfx->sampleData);
    Z_Free(sfx->mp3StartState);
    sfx->sampleData = nullptr;
    sfx->mp3StartState = nullptr;
    sfx->loadAttempted = 0;
}

void S_FreeAllSfxData() {
    for (int i = 1; i < sfxCount; ++i) {
        S_FreeSfxData(&sfxTable[i]);
    }
}

int32_t S_PoolBytes() {
    return Z_TagBytes(TAG_SND_RAWDATA) + Z_TagBytes(TAG_SND_MP3STREAMHDR);
}

void SND_RegisterAudio_LevelLoadEnd() {
    Com_DevPrint("SND_RegisterAudio_LevelLoadEnd():\n");
    int64_t used = S_PoolBytes();
    const int64_t limit =
        Sys_IsLowMemorySystem() ? 0 : int64_t(Cvar_Get("s_soundpoolmegs", "25", CVAR_ARCHIVE)->integer) * 1048576;
    const int32_t level = RE_RegisterMedia_GetLevel();
    for (int i = 1; i < sfxCount && used > limit; ++i) {
        sfx_t *sfx = &sfxTable[i];
        if (sfx->loadAttempted && sfx->lastUseLevel < level) {
            Com_DevPrint("Dumping sfx_t \"%s\"\n", sfx->name);
            S_FreeSfxData(sfx);
            used = S_PoolBytes();
        }
    }
    Com_DevPrint("SND_RegisterAudio_LevelLoadEnd(): Ok\n");
}
