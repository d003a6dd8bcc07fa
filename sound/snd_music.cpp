// Background music and raw samples. A music track (a 16-bit PCM WAV meant
// to be 22 kHz stereo, or a 44.1 kHz stereo MP3 decoded at the output rate)
// is read from its file as it plays and queued into the raw-sample ring,
// which the mixer adds under every other sound; videos queue their sound
// there too. A track has an intro and a loop: when the intro ends the loop
// opens, and repeats.
//
// Music files are outside input: a WAV track must be PCM with 1 or 2
// channels of 8 or 16 bits at a rate above 0, its chunk lengths lie in
// 0..0x0fffffff, and the MP3 window never reads past its 100000 bytes.
//
// [SECTION] raw samples
// [SECTION] the music stream
// [SECTION] opening tracks
// [SECTION] feeding
#include "sound/snd_local.h"

#include "core/cvar.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "fs/files.h"
#include "sound/snd_codec.h"
#include "sys/sys.h"

#include <climits>
#include <cstring>
#include <memory>

// [SECTION] raw samples

sndStereo_t rawSamples[RAW_RING_FRAMES];

namespace {

float S_ClampUnit(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

}  // namespace

void S_RawSamples(int32_t count, int32_t rate, int32_t width, int32_t channels, const void *data, float volume) {
    if (!snd.started || snd.muted || !data || count <= 0 || rate <= 0 || dma.speed <= 0) {
        return;
    }
    if ((width != 1 && width != 2) || (channels != 1 && channels != 2)) {
        return;
    }
    const int32_t v = int32_t(S_ClampUnit(volume) * 256.0f);
    if (snd.rawEnd < snd.soundTime) {
        Com_DevPrint("S_RawSamples: resetting minimum: %i < %i\n", snd.rawEnd, snd.soundTime);
        snd.rawEnd = snd.soundTime;
    }
    const float scale = float(rate) / float(dma.speed);
    const auto *s16 = static_cast<const int16_t *>(data);
    const auto *s8 = static_cast<const int8_t *>(data);
    const auto *u8 = static_cast<const uint8_t *>(data);
    for (int64_t i = 0;; ++i) {
        const int64_t src = scale == 1.0f ? i : int64_t(scale * float(i));
        if (src >= count) {
            break;
        }
        sndStereo_t &out = rawSamples[snd.rawEnd & (RAW_RING_FRAMES - 1)];
        if (width == 2 && channels == 2) {
            out.left = s16[src * 2] * v;
            out.right = s16[src * 2 + 1] * v;
        } else if (width == 2) {
            out.left = out.right = s16[src] * v;
        } else if (channels == 2) {
            out.left = s8[src * 2] * (v << 8);
            out.right = s8[src * 2 + 1] * (v << 8);
        } else {
            out.left = out.right = (int32_t(u8[src]) - 128) * (v << 8);
        }
        ++snd.rawEnd;
    }
    if (snd.rawEnd > snd.soundTime + RAW_RING_FRAMES) {
        Com_DevPrint("S_RawSamples: overflowed %i > %i\n", snd.rawEnd, snd.soundTime);
    }
}

// [SECTION] the music stream

namespace {

constexpr int32_t MUSIC_WINDOW_BYTES = 100000;
constexpr int32_t MUSIC_WINDOW_READ = 10000;
constexpr int32_t MUSIC_WINDOW_KEEP = 50000;
// What the decoder may read past its next frame: three of the largest
// frames and the bit reservoir's reach.
constexpr int32_t MUSIC_DECODER_LOOKAHEAD = 3 * 2000 + 511;
constexpr int32_t MUSIC_MP3_CHUNK = 4096;
constexpr int32_t MUSIC_WAV_CHUNK = 30000;
constexpr int32_t MUSIC_EMPTY_SWITCHES = 2;  // an empty loop track cannot spin a frame forever

enum musicFormat_t : int32_t { MUSIC_WAV = 1, MUSIC_MP3 = 3 };

struct musicStream_t {
    bool isMP3;
    sfx_t streamSfx;  // describes the MP3 track to the decoder (sampleCount INT_MAX)
    mp3StreamState_t *startState;
    sndChannel_t streamChannel;  // its decoder state and PCM window
    uint8_t window[MUSIC_WINDOW_BYTES];  // the MP3 file's bytes from windowStart
    int32_t readEnd;
    int32_t windowStart;
    void *cachedBuffer;  // an in-memory copy of a track (nothing fills it yet)
    int32_t cachedSize;
    char cachedName[MAX_QPATH];
    fileHandle_t file;  // 0: no music
    int32_t format;
    int32_t rate;
    int32_t width;
    int32_t channels;
    int32_t samples;
    int32_t remaining;  // frames not yet delivered
    char loopName[MAX_QPATH];
};

musicStream_t music;
char rememberedIntro[MAX_QPATH];
char rememberedLoop[MAX_QPATH];
std::unique_ptr<uint8_t[]> musicDecoderStates;  // the start state and the channel's state

bool S_HasExtension(const char *name) {
    return strchr(Util_PathTail(name), '.') != nullptr;
}

bool S_MusicFileExists(const char *name) {
    return FS_FOpenFileRead(name, nullptr, 0, 0) > 0;
}

// Closes the file; what is queued in the raw ring still plays.
void S_CloseMusicFile() {
    if (music.file) {
        Sys_StreamFileEnd(music.file);
        FS_CloseFile(music.file);
        music.file = 0;
    }
}

void S_FreeCachedMusic() {
    Z_Free(music.cachedBuffer);
    music.cachedBuffer = nullptr;
    music.cachedSize = 0;
    music.cachedName[0] = '\0';
}

bool S_PrepareMusicDecoder() {
    const int32_t bytes = MP3Stream_StateBytes();
    if (bytes <= 0) {
        return false;
    }
    if (!musicDecoderStates) {
        musicDecoderStates = std::make_unique<uint8_t[]>(size_t(bytes) * 2);
        music.startState = reinterpret_cast<mp3StreamState_t *>(musicDecoderStates.get());
        music.streamChannel.mp3State = reinterpret_cast<mp3StreamState_t *>(musicDecoderStates.get() + bytes);
    }
    return true;
}

// A pointer to the file's bytes at `position`, with at least `length` bytes
// read behind it unless the file ends first. The window slides: once it
// holds more than 50000 bytes, it starts over at position.
const uint8_t *S_MusicReadWindow(int32_t position, int32_t length) {
    if (position < music.windowStart) {
        return music.window;
    }
    while (int64_t(position) + length > music.readEnd) {
        if (music.readEnd - music.windowStart + MUSIC_WINDOW_READ > MUSIC_WINDOW_BYTES) {
            if (position > music.readEnd) {
                break;
            }
            memmove(music.window, music.window + (position - music.windowStart), size_t(music.readEnd - position));
            music.windowStart = position;
            if (music.readEnd - music.windowStart + MUSIC_WINDOW_READ > MUSIC_WINDOW_BYTES) {
                break;  // asked for more than the window holds
            }
        }
        const int got = Sys_StreamFileRead(music.window + (music.readEnd - music.windowStart), 1, MUSIC_WINDOW_READ,
                                           music.file);
        music.readEnd += got;
        if (got < MUSIC_WINDOW_READ) {
            break;
        }
    }
    if (music.readEnd - music.windowStart > MUSIC_WINDOW_KEEP && position <= music.readEnd) {
        memmove(music.window, music.window + (position - music.windowStart), size_t(music.readEnd - position));
        music.windowStart = position;
    }
    const int32_t at = position - music.windowStart;
    const int32_t held = music.readEnd - music.windowStart;
    return music.window + (at < held ? at : held);
}

}  // namespace

void S_CloseMusicStream() {
    S_CloseMusicFile();
    snd.rawEnd = 0;
}

const char *S_MusicLoopName() {
    return music.file ? music.loopName : nullptr;
}

void S_StopMusicTrack() {
    S_CloseMusicStream();
}

void S_FreeMusicBuffer() {
    S_FreeCachedMusic();
}

// [SECTION] opening tracks

namespace {

uint32_t S_Little32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The next chunk header must name `id`: its length rounded up to even, or -1.
int32_t S_ReadMusicChunk(const char *id) {
    uint8_t header[8];
    if (FS_Read(header, 8, music.file) < 8) {
        return -1;
    }
    const uint32_t length = S_Little32(header + 4);
    if (length > 0x0fffffff || memcmp(header, id, 4) != 0) {
        return -1;
    }
    return int32_t((length + 1) & ~1u);
}

void S_OpenMp3Track(const char *path) {
    const int32_t length = FS_FOpenFileRead(path, &music.file, 1, 0);
    if (length < 0 || !music.file) {
        music.file = 0;
        Com_PrintMessage("^1Couldn't open music file %s\n", path);
        return;
    }
    music.readEnd = music.windowStart = 0;
    music.readEnd = Sys_StreamFileRead(music.window, 1, 8192, music.file);
    if (!MP3_CheckSoundFile(path, music.window, music.readEnd, 1) || !S_PrepareMusicDecoder()) {
        S_CloseMusicFile();
        return;
    }
    MP3Stream_ClearState(music.startState);
    if (const char *error = MP3Stream_Start(music.startState, music.window, length, dma.speed, 16, 1)) {
        Com_PrintMessage("^1Error streaming file %s: %s\n", path, error);
        S_CloseMusicFile();
        return;
    }
    music.streamSfx = sfx_t{};
    music.streamSfx.sampleCount = INT_MAX;
    music.streamSfx.mp3StartState = music.startState;
    Util_strncpyz(music.streamSfx.name, path, int(sizeof music.streamSfx.name));
    music.channels = 2;
    music.format = MUSIC_MP3;
    music.rate = dma.speed;
    music.width = 2;
    music.samples = music.remaining = INT_MAX;
    S_ResetChannel(&music.streamChannel);
    music.streamChannel.sfx = &music.streamSfx;
    MP3Stream_CopyState(music.streamChannel.mp3State, music.startState);
    music.isMP3 = true;
}

void S_OpenWavTrack(const char *path) {
    if (FS_FOpenFileRead(path, &music.file, 1, 0) < 0 || !music.file) {
        music.file = 0;
        Com_PrintMessage("^3WARNING: couldn't open music file %s\n", path);
        return;
    }
    uint8_t riff[12];
    if (FS_Read(riff, 12, music.file) < 12 || S_ReadMusicChunk("fmt ") < 0) {
        Com_PrintMessage("^3WARNING: No fmt chunk in %s\n", path);
        S_CloseMusicFile();
        return;
    }
    uint8_t fields[16];
    if (FS_Read(fields, 16, music.file) < 16) {
        Com_PrintMessage("^3WARNING: No fmt chunk in %s\n", path);
        S_CloseMusicFile();
        return;
    }
    music.format = int32_t(uint16_t(fields[0] | fields[1] << 8));
    music.channels = int32_t(uint16_t(fields[2] | fields[3] << 8));
    music.rate = int32_t(S_Little32(fields + 4));
    music.width = int32_t(uint16_t(fields[14] | fields[15] << 8)) / 8;
    if (music.format != MUSIC_WAV) {
        Com_PrintMessage("^3WARNING: Not a microsoft PCM format wav: %s\n", path);
        S_CloseMusicFile();
        return;
    }
    if ((music.channels != 1 && music.channels != 2) || (music.width != 1 && music.width != 2) || music.rate <= 0) {
        Com_PrintMessage("^3WARNING: music file %s has %d channels of %d bits at %d Hz; it cannot play\n", path,
                         music.channels, music.width * 8, music.rate);
        S_CloseMusicFile();
        return;
    }
    if (music.channels != 2 || music.rate != 22050) {
        Com_PrintMessage("^3WARNING: music file %s is not 22k stereo\n", path);
    }
    const int32_t dataLength = S_ReadMusicChunk("data");
    if (dataLength < 0) {
        Com_PrintMessage("^3WARNING: No data chunk in %s\n", path);
        S_CloseMusicFile();
        return;
    }
    music.samples = music.remaining = dataLength / (music.channels * music.width);
    Sys_StreamFileBegin(music.file, 0x10000);
}

}  // namespace

void S_OpenMusicTrack(const char *intro, const char *loop) {
    if (!snd.started) {
        return;
    }
    // Copies first: the names may be this stream's own.
    char loopName[MAX_QPATH];
    Util_strncpyz(loopName, loop ? loop : "", int(sizeof loopName));
    char path[MAX_QPATH];
    Util_strncpyz(path, intro ? intro : "", MAX_QPATH - 4);
    if (path[0] && !S_HasExtension(path)) {
        Util_AddDefaultExtension(path, int(sizeof path), ".wav");
    }
    S_CloseMusicFile();
    music.isMP3 = false;
    Util_strncpyz(music.loopName, loopName, int(sizeof music.loopName));
    if (!path[0]) {
        return;
    }
    if (Util_CompareNoCase(path, music.cachedName)) {
        S_FreeCachedMusic();
    }
    const size_t n = strlen(path);
    if (n >= 4 && !Util_CompareNoCase(path + n - 4, ".mp3")) {
        S_OpenMp3Track(path);
    } else {
        S_OpenWavTrack(path);
    }
}

void S_StartBackgroundTrack(const char *intro, const char *loop, int32_t rememberOnly) {
    if (!intro) {
        intro = "";
    }
    if (!loop || !loop[0]) {
        loop = intro;
    }
    char introCopy[MAX_QPATH];
    char loopCopy[MAX_QPATH];
    Util_strncpyz(introCopy, intro, int(sizeof introCopy));
    Util_strncpyz(loopCopy, loop, int(sizeof loopCopy));
    Util_strncpyz(rememberedIntro, introCopy, int(sizeof rememberedIntro));
    Util_strncpyz(rememberedLoop, loopCopy, int(sizeof rememberedLoop));
    if (rememberOnly) {
        return;
    }
    char name[MAX_QPATH + 4];
    Util_strncpyz(name, introCopy, int(sizeof name));
    if (!S_HasExtension(name)) {
        Util_AddDefaultExtension(name, int(sizeof name), ".mp3");
    }
    if (S_MusicFileExists(name)) {
        Com_DevPrint("S_StartBackgroundTrack: Found/using music track '%s'\n", name);
        S_OpenMusicTrack(name, loopCopy);
    } else {
        Com_PrintMessage("^1ERROR: Unable to find music file:\n( %s )\n", name);
        S_CloseMusicStream();
    }
}

void S_RestartMusicTrack() {
    if (!snd.started || snd.muted || (!rememberedIntro[0] && !rememberedLoop[0])) {
        return;
    }
    char intro[MAX_QPATH];
    char loop[MAX_QPATH];
    Util_strncpyz(intro, rememberedIntro, int(sizeof intro));
    Util_strncpyz(loop, rememberedLoop[0] ? rememberedLoop : rememberedIntro, int(sizeof loop));
    S_StartBackgroundTrack(intro, loop, 0);
}

// [SECTION] feeding

namespace {

// The intro (or this pass of the loop) ended: the loop track opens. False
// when the feed ends for this frame.
bool S_SwitchToLoopTrack() {
    char loop[MAX_QPATH];
    Util_strncpyz(loop, music.loopName, int(sizeof loop));
    char wav[MAX_QPATH + 4];
    Util_strncpyz(wav, loop, int(sizeof wav));
    if (!S_HasExtension(wav)) {
        Util_AddDefaultExtension(wav, int(sizeof wav), ".wav");
    }
    if (loop[0] && S_MusicFileExists(wav)) {
        S_OpenMusicTrack(loop, loop);
        return music.file != 0;
    }
    Util_strncpyz(rememberedIntro, loop, int(sizeof rememberedIntro));
    Util_strncpyz(rememberedLoop, loop, int(sizeof rememberedLoop));
    char mp3[MAX_QPATH + 4];
    Util_strncpyz(mp3, loop, int(sizeof mp3));
    if (!S_HasExtension(mp3)) {
        Util_AddDefaultExtension(mp3, int(sizeof mp3), ".mp3");
    }
    if (loop[0] && S_MusicFileExists(mp3)) {
        Com_DevPrint("S_StartBackgroundTrack: Found/using music track '%s'\n", mp3);
        S_OpenMusicTrack(mp3, loop);
    } else {
        Com_PrintMessage("^1ERROR: Unable to find music file:\n( %s )\n", mp3);
        S_CloseMusicStream();
    }
    return false;
}

}  // namespace

void S_FeedMusic() {
    if (!snd.started || !music.file) {
        return;
    }
    const float wanted = S_ClampUnit(s_musicvolume ? s_musicvolume->value : 0.25f);
    snd.musicVolume = (wanted + snd.musicVolume) * 0.5f;
    if (snd.musicVolume <= 0.0f) {
        return;
    }
    if (snd.rawEnd < snd.soundTime) {
        snd.rawEnd = snd.soundTime;
    }
    alignas(16) static uint8_t buffer[MUSIC_WAV_CHUNK];
    int emptySwitches = 0;
    bool delivered = false;  // since the last switch of tracks
    while (music.file && snd.rawEnd < snd.soundTime + RAW_RING_FRAMES) {
        const int32_t frameBytes = music.width * music.channels;
        int64_t n = int64_t(snd.soundTime - snd.rawEnd + RAW_RING_FRAMES) * music.rate / dma.speed;
        if (n > music.remaining) {
            n = music.remaining;
        }
        const int32_t maxBytes = music.isMP3 ? MUSIC_MP3_CHUNK : MUSIC_WAV_CHUNK;
        if (n * frameBytes > maxBytes) {
            n = maxBytes / frameBytes;
        }
        const int32_t bytes = int32_t(n) * frameBytes;
        bool ended = false;
        if (n > 0) {
            if (music.isMP3) {
                const int32_t position = INT_MAX - music.remaining;
                mp3StreamState_t *state = music.streamChannel.mp3State;
                const int32_t offset = MP3Stream_ReadOffset(state);
                const uint8_t *p =
                    S_MusicReadWindow(offset, bytes > MUSIC_DECODER_LOOKAHEAD ? bytes : MUSIC_DECODER_LOOKAHEAD);
                MP3Stream_SetSourceBase(state, p - offset);
                ended = !MP3Stream_FetchSamples(&music.streamChannel, position, bytes / 2,
                                                reinterpret_cast<int16_t *>(buffer), 1);
            } else if (Sys_StreamFileRead(buffer, 1, bytes, music.file) < bytes) {
                Com_PrintMessage("^1StreamedRead failure on music track\n");
                S_CloseMusicStream();
                return;
            }
            S_RawSamples(int32_t(n), music.rate, music.width, music.channels, buffer, snd.musicVolume);
            music.remaining -= int32_t(n);
            delivered = true;
        } else if (music.remaining > 0) {
            break;  // nothing fits this frame
        }
        if (music.remaining == 0 || ended) {
            if (!delivered && ++emptySwitches > MUSIC_EMPTY_SWITCHES) {
                return;
            }
            delivered = false;
            if (!S_SwitchToLoopTrack()) {
                return;
            }
        }
    }
}
