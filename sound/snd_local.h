// The sound system's own records and state, shared by its files: the sound
// table (sfx_t), the mixing channels (sndChannel_t), the loop requests
// (sndLoopEntry_t), the output description (dmaBuffer_t) and the output
// layer the mix goes to.
//
// All tables are fixed: 4096 sounds, 32 one-shot and 32 loop channels, 1024
// entity and 32 ambient loop entries. Starting or looping a sound never
// allocates; only a first-use load does.
#pragma once

#include "core/shared.h"
#include "sound/snd_public.h"

struct consoleVar_t;
struct mp3StreamState_t;  // one MP3 decoder stream (sound/snd_codec.h)

constexpr int MAX_SFX = 4096;
constexpr int SFX_HASH_SIZE = 128;
constexpr int MAX_CHANNELS = 32;
constexpr int MAX_LOOP_CHANNELS = 32;
constexpr int MAX_LOOP_ENTITIES = 1024;  // entity numbers 0..1023
constexpr int MAX_AMBIENT_LOOPS = 32;
constexpr int MP3_PCM_WINDOW_BYTES = 50000;
constexpr int PAINTBUFFER_FRAMES = 4096;
constexpr int RAW_RING_FRAMES = 16384;  // a power of two: indexes are frame & (RAW_RING_FRAMES - 1)
constexpr int SND_DEFAULT_VOLUME = 240;
constexpr int SND_PLAY_CHANNEL = 6;      // the "play" command's entity channel
constexpr int SND_AMBIENT_CHANNEL = 8;   // ambient one-shots and ambient loops
constexpr int32_t SND_NOT_PLACED = 0x7fffffff;  // firstSample until the next update places it

enum sfxFormat_t : int32_t {
    SFX_PCM16 = 0,  // 16-bit mono PCM at the output rate
    SFX_MP3 = 1,    // the whole MP3 file, decoded per channel while mixing
};

// One registered sound; its handle is its slot in the table.
struct sfx_t {
    int16_t *sampleData;  // SFX_PCM16: samples; SFX_MP3: the file's bytes; null while not loaded
    int32_t loadFailed;   // the load failed: registration hands out 0, a start by this handle is silent
    int32_t loadAttempted;  // a load has been tried since sampleData was last freed
    int32_t format;       // sfxFormat_t
    mp3StreamState_t *mp3StartState;  // SFX_MP3: decoder state at the first frame; else null
    int32_t sampleCount;  // samples at the output rate
    char name[MAX_QPATH];  // as registered, extension removed
    int32_t lastUseTime;   // event clock of the last registration, start or loop
    float peakVolume;      // loudest |sample| / 256 (0..128)
    int32_t lastUseLevel;  // media level of the last registration, start or loop
    sfx_t *hashNext;
};

// One mixing channel: 32 one-shot channels, and 32 loop channels rebuilt
// every frame.
struct sndChannel_t {
    int32_t startTime;     // event clock at the start
    int32_t firstSample;   // sample time of the sound's first sample (SND_NOT_PLACED until placed)
    int32_t entityNum;
    int32_t entityChannel;  // the caller's channel on that entity (0 = any)
    int32_t leftVolume;
    int32_t rightVolume;
    int32_t baseVolume;    // 0..255
    int32_t radius;        // attenuation radius; 0 or less: the distance law
    float dopplerRatio;
    float previousDopplerRatio;
    vec3_t origin;         // used when fixedPosition is set
    int32_t fixedPosition;  // 1: stays at origin; 0: follows its entity
    sfx_t *sfx;            // null: the channel is free
    int32_t dopplerOn;
    int32_t mp3BytesHeld;     // decoded bytes held in mp3Pcm
    int32_t mp3BufferStart;   // byte position of mp3Pcm[0] in the decoded stream
    // Kept when a channel is emptied: the storage of this channel's own
    // decoder state (its contents are cleared) and the decoded window.
    mp3StreamState_t *mp3State;
    uint8_t mp3Pcm[MP3_PCM_WINDOW_BYTES];
};

// One looping sound request: 1024 entity entries, 32 ambient entries.
struct sndLoopEntry_t {
    vec3_t origin;
    vec3_t velocity;  // stored, not used
    sfx_t *sfx;
    int32_t active;     // makes a loop channel this frame
    int32_t autoClear;  // cleared by the next S_ResetLoopingSounds (0)
    int32_t dopplerOn;
    float dopplerRatio;
    float previousDopplerRatio;
    int32_t addedFrame;  // the client's frame counter when added
    float radius;
    uint8_t volume;      // 240 for entity loops
    int32_t channelNumber;
};

// The output ring as the output layer describes it.
struct dmaBuffer_t {
    int32_t channels;         // 2
    int32_t samples;          // 16-bit values in the ring, a power of two
    int32_t submissionChunk;  // a power of two (1 for the SDL layer)
    int32_t sampleBits;       // 16
    int32_t speed;            // frames a second, 22050
    uint8_t *buffer;          // the ring (valid between BeginPainting and EndPainting)
};

// The output layer: SDL audio in the program, a scripted fake in tests.
struct sndOutputLayer_t {
    // Fills the description; false when there is no output.
    bool (*Open)(dmaBuffer_t *dma);
    void (*Close)();
    // The play cursor in 16-bit values from the ring's start.
    int32_t (*GetPlayPosition)();
    // Makes the ring writable; false when it cannot (the caller stops sound).
    bool (*BeginPainting)(dmaBuffer_t *dma);
    void (*EndPainting)();
};
// The SDL2 audio layer (snd_dma_sdl.cpp).
const sndOutputLayer_t *SNDDMA_SdlLayer();
// Replaces the output layer for the next S_InitSoundSystem (null: SDL).
void S_SetOutputLayer(const sndOutputLayer_t *layer);

// The client's clocks as the client handed them (0 without a client).
int32_t S_ClientRealTime();
int32_t S_ClientFrameCount();

// Module-wide state (snd_main.cpp).
struct sndState_t {
    bool started;
    bool muted;
    int32_t soundTime;      // frames played so far, from the play cursor
    int32_t paintedTime;    // where the next mix starts
    int32_t previousPlayPosition;
    int32_t wraps;
    int32_t lastMixSoundTime;  // -1 before the first mix
    int32_t lastMixEventTime;
    int32_t loopChannelCount;
    int32_t ambientCount;
    float musicVolume;      // smoothed s_musicvolume
    bool packedIntegers;    // the mixer may convert eight values at a time
    int32_t rawEnd;         // first raw-ring frame not yet written (0: nothing queued)
};
extern sndState_t snd;
extern dmaBuffer_t dma;

extern sfx_t sfxTable[MAX_SFX];
extern int32_t sfxCount;
extern sndChannel_t soundChannels[MAX_CHANNELS];
extern sndChannel_t loopChannels[MAX_LOOP_CHANNELS];
extern sndLoopEntry_t entityLoops[MAX_LOOP_ENTITIES];
extern sndLoopEntry_t ambientLoops[MAX_AMBIENT_LOOPS];

// One frame of the paint buffer and the raw ring: 16-bit samples x 256 x gain.
struct sndStereo_t {
    int32_t left;
    int32_t right;
};
extern sndStereo_t rawSamples[RAW_RING_FRAMES];

extern consoleVar_t *s_volume;
extern consoleVar_t *s_musicvolume;
extern consoleVar_t *s_mixahead;
extern consoleVar_t *s_mixPreStep;
extern consoleVar_t *s_show;
extern consoleVar_t *s_testsound;
extern consoleVar_t *s_mp3overhead;

// snd_main.cpp
sfx_t *S_FindName(const char *name);
sndChannel_t *S_PickChannel(int32_t entityNum, int32_t entityChannel);
void S_ComputeStereoVolumes(const vec3_t origin, int32_t baseVolume, int32_t radius, int32_t *left, int32_t *right);
void S_BuildLoopChannels();
// Empties a channel: every field up to the decoder window (its decoder state cleared).
void S_ResetChannel(sndChannel_t *ch);
// Copies a sound's start state into the channel (format 1) or clears it.
void S_PrepareChannelDecoder(sndChannel_t *ch, const sfx_t *sfx);
// Frees every sound's data and empties the table (the next registration
// start makes the default sound again); tests start over with it.
void S_ClearSoundTable();
void S_ListCommand();
void S_InfoCommand();

// snd_mem.cpp
// 1 when the sound has data (maybe of length 0), 0 when it cannot load.
int32_t S_LoadSound(sfx_t *sfx);
// Frees the data of one sound and clears loadAttempted.
void S_FreeSfxData(sfx_t *sfx);
// Converts mono PCM at `rate` to 16-bit samples at the output rate into a new
// block; sampleCount is the source count on entry, the output count after.
void S_ResampleToOutputRate(sfx_t *sfx, int32_t rate, int32_t width, const uint8_t *source);
// Bytes of the sound pool: SND_RAWDATA plus SND_MP3STREAMHDR.
int32_t S_PoolBytes();

// snd_mix.cpp
void S_MixChannels(int32_t end);
// The gain of s_volume, 0..256.
int32_t S_MixerGain();

// snd_music.cpp
// Feeds the music stream into the raw ring (the frame update's step 2).
void S_FeedMusic();
// Opens a track (".wav" added when it has no extension) that plays `loop`
// when it ends; an empty intro just closes the open one.
void S_OpenMusicTrack(const char *intro, const char *loop);
// Closes the open music track, if any, and clears the raw end.
void S_CloseMusicStream();
// The loop name of the open track, or null when none is open.
const char *S_MusicLoopName();

// snd_ambient.cpp
void AS_ClearSets();
void AS_ShutdownSets();
