// The output layer over SDL2 audio: a ring of 16384 stereo frames of 16-bit
// samples at 22050 Hz that the mixer paints ahead of the play cursor, and a
// device callback that copies from the ring at that cursor.
//
// The rate is fixed at 22050: the MP3 support computes 44100 / rate as an
// integer. SDL converts to whatever the device wants (allowed changes 0).
// The callback runs on SDL's audio thread; the cursor is atomic, and the
// painting pair locks the device so the callback never reads a half-painted
// span. With no audio device the layer reports that once and sound stays off;
// SDL_AUDIODRIVER=disk writes what would be heard to a file.
#include "sound/snd_local.h"

#include "core/print.h"
#include "sys/sys_sdl.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int32_t OUTPUT_RATE = 22050;
constexpr int32_t RING_VALUES = 32768;  // 16-bit values: 16384 stereo frames, about 0.74 s
constexpr int32_t DEVICE_FRAMES = 512;  // frames SDL asks for per callback

int16_t ring[RING_VALUES];
std::atomic<int32_t> playCursor;  // in 16-bit values, 0 .. RING_VALUES - 1
SDL_AudioDeviceID device;
bool audioSubsystemStarted;
bool noOutputReported;

void SDLCALL SNDDMA_Callback(void *, Uint8 *stream, int length) {
    int32_t values = length / int32_t(sizeof(int16_t));
    int16_t *out = reinterpret_cast<int16_t *>(stream);
    int32_t cursor = playCursor.load(std::memory_order_relaxed);
    while (values > 0) {
        const int32_t n = values < RING_VALUES - cursor ? values : RING_VALUES - cursor;
        memcpy(out, ring + cursor, size_t(n) * sizeof(int16_t));
        out += n;
        values -= n;
        cursor = (cursor + n) & (RING_VALUES - 1);
    }
    playCursor.store(cursor, std::memory_order_release);
}

// ALSA prints every failed probe of a missing card; the one line below says it.
void SNDDMA_QuietAlsa(const char *, int, const char *, int, const char *, ...) {}

void SNDDMA_ReportNoOutput(const char *why) {
    if (!noOutputReported) {
        noOutputReported = true;
        Com_PrintMessage("SNDDMA_Open: no sound output (%s); sound is off\n", why);
    }
}

bool SNDDMA_Open(dmaBuffer_t *out) {
    if (!Sys_LoadSDL()) {
        SNDDMA_ReportNoOutput("no SDL2 library");
        return false;
    }
    snd_lib_error_set_handler(SNDDMA_QuietAlsa);
    if (!sdl.SDL_WasInit(SDL_INIT_AUDIO)) {
        if (sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            SNDDMA_ReportNoOutput(sdl.SDL_GetError());
            return false;
        }
        audioSubsystemStarted = true;
    }
    SDL_AudioSpec want{};
    want.freq = OUTPUT_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = DEVICE_FRAMES;
    want.callback = SNDDMA_Callback;
    SDL_AudioSpec have{};
    memset(ring, 0, sizeof ring);
    playCursor.store(0);
    device = sdl.SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device) {
        SNDDMA_ReportNoOutput(sdl.SDL_GetError());
        if (audioSubsystemStarted) {
            sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
            audioSubsystemStarted = false;
        }
        return false;
    }
    out->channels = 2;
    out->samples = RING_VALUES;
    out->submissionChunk = 1;
    out->sampleBits = 16;
    out->speed = OUTPUT_RATE;
    out->buffer = reinterpret_cast<uint8_t *>(ring);
    Com_PrintMessage("SDL audio driver \"%s\": %d Hz, 16-bit stereo\n", sdl.SDL_GetCurrentAudioDriver(), OUTPUT_RATE);
    sdl.SDL_PauseAudioDevice(device, 0);
    return true;
}

void SNDDMA_Close() {
    if (device) {
        sdl.SDL_CloseAudioDevice(device);
        device = 0;
    }
    if (audioSubsystemStarted) {
        sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioSubsystemStarted = false;
    }
}

int32_t SNDDMA_GetPlayPosition() {
    return playCursor.load(std::memory_order_acquire);
}

bool SNDDMA_BeginPainting(dmaBuffer_t *out) {
    if (!device) {
        return false;
    }
    sdl.SDL_LockAudioDevice(device);
    out->buffer = reinterpret_cast<uint8_t *>(ring);
    return true;
}

void SNDDMA_EndPainting() {
    if (device) {
        sdl.SDL_UnlockAudioDevice(device);
    }
}

const sndOutputLayer_t sdlLayer = {SNDDMA_Open, SNDDMA_Close, SNDDMA_GetPlayPosition, SNDDMA_BeginPainting,
                                   SNDDMA_EndPainting};

}  // namespace

const sndOutputLayer_t *SNDDMA_SdlLayer() {
    return &sdlLayer;
}
