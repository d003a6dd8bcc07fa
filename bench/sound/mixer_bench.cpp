// Voices mixed per millisecond of output. Ours: the mixer over one-shot and
// loop channels of 16-bit sounds stored at the output rate, painting 100 ms
// spans into a 22050 Hz 16-bit stereo ring. The peer: OpenAL Soft rendering
// the same voices (same samples, gains and a left/right placement) to a
// loopback device in the same format, with its linear resampler.
#include "bench/bench_ratio.h"
#include "sound/snd_local.h"
#include "tests/support/service_start.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#if BENCH_HAVE_OPENAL
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#endif

namespace {

// Measures how much voice audio can be mixed per unit of time, in the sound mixer and, when it is
// built in, in OpenAL Soft. Both take their tones from VoiceSamples, render 100 ms of stereo per
// pass and report through SetVoiceRate. The mixer run fills the global channels and the ring
// directly and detaches the sounds afterwards. The OpenAL run creates a loopback device of its own
// and tears it down at the end.
constexpr int32_t RATE = 22050;
constexpr int32_t VOICE_FRAMES = RATE;  // one second each
constexpr int32_t SPAN = RATE / 10;     // 100 ms of output per mix
constexpr double SPAN_MS = 100.0;

// A different tone per voice, at a third of full scale.
const std::vector<int16_t> &VoiceSamples(int voice) {
    // Grows on demand and keeps its tones for later calls. Growth may move the inner vectors,
    // which ends a returned reference, but their sample buffers stay put, so the data pointers
    // kept by the channels remain valid.
    static std::vector<std::vector<int16_t>> all;
    while (int(all.size()) <= voice) {
        std::vector<int16_t> s(VOICE_FRAMES);
        const double hz = 200.0 + 37.0 * double(all.size());
        for (int i = 0; i < VOICE_FRAMES; ++i) {
            s[size_t(i)] = int16_t(10000.0 * std::sin(2.0 * M_PI * hz * i / RATE));
        }
        all.push_back(std::move(s));
    }
    return all[size_t(voice)];
}

// The library multiplies the value by the iterations and divides by the seconds. Eight voices make
// 0.8 voice-seconds a pass, so a pass of 1 ms reports 800.
void SetVoiceRate(benchmark::State &state, int voices) {
    state.counters["voice_ms_per_ms"] =
        benchmark::Counter(double(voices) * SPAN_MS / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
}

// [SECTION] ours

int16_t ring[32768];

void BM_MixerVoices(benchmark::State &state) {
    Services_Once([] { Services_StartCore(); });
    const int voices = int(state.range(0));
    // The 32768 samples count both channels, which makes 16384 stereo frames. A span of 2205 fits,
    // and painting wraps round the ring before the one-second sounds end.
    dma = dmaBuffer_t{2, 32768, 1, 16, RATE, reinterpret_cast<uint8_t *>(ring)};
    // Clears what an earlier run with another voice count may have left.
    for (sndChannel_t &ch : soundChannels) {
        S_ResetChannel(&ch);
    }
    // Up to 32 one-shots, the rest as loops (the mixer holds 32 of each).
    static sfx_t voiceSounds[MAX_CHANNELS + MAX_LOOP_CHANNELS];
    snd.loopChannelCount = 0;
    for (int v = 0; v < voices; ++v) {
        sfx_t &sfx = voiceSounds[v];
        sfx = sfx_t{};
        sfx.sampleData = const_cast<int16_t *>(VoiceSamples(v).data());
        sfx.sampleCount = VOICE_FRAMES;
        // With 64 voices, 0 to 31 take the one-shot channels and 32 to 63 the loop channels, whose
        // count grows as they are handed out.
        sndChannel_t &ch = v < MAX_CHANNELS ? soundChannels[v] : loopChannels[snd.loopChannelCount++];
        ch.sfx = &sfx;
        // Odd voices are louder on the left and even ones on the right, the same sides as in the
        // OpenAL run.
        ch.leftVolume = v % 2 ? 200 : 100;
        ch.rightVolume = v % 2 ? 100 : 200;
        ch.firstSample = 0;
    }
    int32_t t = 0;
    for (auto _ : state) {
        snd.rawEnd = 0;
        // Set from t in each pass, so that exactly one span is painted, even after t has gone back
        // to 0.
        snd.paintedTime = t;
        S_MixChannels(t + SPAN);
        t += SPAN;
        // Ten spans of 2205 fill the 22050 frames exactly. The tenth starts at 19845; after it t
        // returns to 0, because one-shots would have nothing left to play.
        if (t + SPAN > VOICE_FRAMES) {
            t = 0;
        }
        benchmark::DoNotOptimize(ring);
    }
    SetVoiceRate(state, voices);
    for (sndChannel_t &ch : soundChannels) {
        ch.sfx = nullptr;
    }
    snd.loopChannelCount = 0;
}
BENCHMARK(BM_MixerVoices)->Arg(8)->Arg(32)->Arg(64);

// [SECTION] OpenAL Soft

#if BENCH_HAVE_OPENAL

void BM_OpenALVoices(benchmark::State &state) {
    const int voices = int(state.range(0));
    auto openLoopback =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!openLoopback || !render) {
        state.SkipWithError("no loopback device");
        return;
    }
    ALCdevice *device = openLoopback(nullptr);
    // Name and value pairs ended by 0. The format matches the mixer's ring, 128 sources are enough
    // for the 64 voices, and HRTF is off so that no head filtering is added to the work.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                 ALC_FREQUENCY, RATE, ALC_MONO_SOURCES, 128, ALC_HRTF_SOFT, ALC_FALSE, 0};
    ALCcontext *context = device ? alcCreateContext(device, attributes) : nullptr;
    // Also covers a device that failed to open, which is why the device is checked again before
    // closing.
    if (!context) {
        state.SkipWithError("no loopback context");
        if (device) {
            alcCloseDevice(device);
        }
        return;
    }
    alcMakeContextCurrent(context);
    ALint linear = 0;
    if (alIsExtensionPresent("AL_SOFT_source_resampler")) {
        auto name = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
        const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
        for (ALint i = 0; name && i < count; ++i) {
            // The last resampler with "Linear" in its name wins; index 0 stays if none matches or
            // the name function is absent.
            if (std::string(name(AL_RESAMPLER_NAME_SOFT, i)).find("Linear") != std::string::npos) {
                linear = i;
            }
        }
    }
    std::vector<ALuint> buffers(static_cast<size_t>(voices));
    std::vector<ALuint> sources(static_cast<size_t>(voices));
    alGenBuffers(voices, buffers.data());
    alGenSources(voices, sources.data());
    for (int v = 0; v < voices; ++v) {
        const std::vector<int16_t> &s = VoiceSamples(v);
        alBufferData(buffers[size_t(v)], AL_FORMAT_MONO16, s.data(), ALsizei(s.size() * 2), RATE);
        const ALuint src = sources[size_t(v)];
        alSourcei(src, AL_BUFFER, ALint(buffers[size_t(v)]));
        // Looping keeps the voices sounding however many passes the library runs.
        alSourcei(src, AL_LOOPING, AL_TRUE);
        alSourcei(src, AL_SOURCE_RELATIVE, AL_TRUE);
        // The position is relative to the listener: negative x is left and negative z is in front.
        alSource3f(src, AL_POSITION, v % 2 ? -1.0f : 1.0f, 0.0f, -1.0f);
        alSourcef(src, AL_GAIN, 0.8f * 200.0f / 255.0f);
        alSourcei(src, AL_SOURCE_RESAMPLER_SOFT, linear);
        alSourcePlay(src);
    }
    std::vector<int16_t> out(size_t(SPAN) * 2);
    for (auto _ : state) {
        // A loopback device renders only when asked, so the mixing happens within this call and is
        // what gets timed.
        render(device, out.data(), SPAN);
        benchmark::DoNotOptimize(out.data());
    }
    SetVoiceRate(state, voices);
    alSourceStopv(voices, sources.data());
    // Sources go before buffers, because a buffer still attached to a source cannot be deleted.
    // The context is then released before it is destroyed, and the device is closed last.
    alDeleteSources(voices, sources.data());
    alDeleteBuffers(voices, buffers.data());
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}
BENCHMARK(BM_OpenALVoices)->Arg(8)->Arg(32)->Arg(64);

#endif

}  // namespace

int main(int argc, char **argv) {
    // The suffixes are the Arg values, so each pair compares equal voice counts.
    return BenchMainWithRatios(argc, argv,
                               {{"BM_MixerVoices/8", "BM_OpenALVoices/8"},
                                {"BM_MixerVoices/32", "BM_OpenALVoices/32"},
                                {"BM_MixerVoices/64", "BM_OpenALVoices/64"}});
}
