// The mixer: sums the raw samples (music and video sound), the one-shot
// channels and this frame's loop channels into a paint buffer of 32-bit
// stereo frames, then converts it into the output ring with clamping.
//
// Fixed point: a 16-bit sample x 256 is full scale. Channel volumes are held
// to 0..255 and the gain of s_volume to 0..256, so every product
// (sample x volume x gain) fits in 32 bits and so does the sum of all 64
// channels and the raw samples. Nothing here allocates; spans are at most
// 4096 frames.
#include "sound/snd_local.h"

#include "core/cvar.h"
#include "sound/snd_codec.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

sndStereo_t paintBuffer[PAINTBUFFER_FRAMES];
int16_t mp3Scratch[PAINTBUFFER_FRAMES];

int32_t S_ClampVolume(int32_t v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Adds count samples x (L, R) / 256 into the paint buffer.
void S_PaintSamples(const int16_t *samples, int32_t count, int32_t left, int32_t right, sndStereo_t *out) {
    for (int32_t j = 0; j < count; ++j) {
        const int32_t s = samples[j];
        out[j].left += (s * left) >> 8;
        out[j].right += (s * right) >> 8;
    }
}

void S_PaintMP3Channel(sndChannel_t *ch, int32_t count, int32_t sampleOffset, int32_t paintOffset, int32_t gain) {
    MP3Stream_FetchSamples(ch, sampleOffset, count, mp3Scratch, 0);
    S_PaintSamples(mp3Scratch, count, S_ClampVolume(ch->leftVolume) * gain, S_ClampVolume(ch->rightVolume) * gain,
                   paintBuffer + paintOffset);
}

int32_t S_ClampToSample(int32_t v) {
    v >>= 8;
    return v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
}

// count interleaved values of the paint buffer to 16-bit ring values.
void S_ConvertValues(const int32_t *in, int16_t *out, int32_t count) {
    int32_t i = 0;
#if defined(__SSE2__)
    if (snd.packedIntegers) {
        // Eight values at a time: arithmetic shift, then signed saturating
        // pack, which clamps exactly as the plain path does.
        for (; i + 8 <= count; i += 8) {
            const __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)), 8);
            const __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 4)), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(a, b));
        }
    }
#endif
    for (; i < count; ++i) {
        out[i] = int16_t(S_ClampToSample(in[i]));
    }
}

void S_WritePaintToRing(int32_t end) {
    const int32_t count = end - snd.paintedTime;
    if (s_testsound && s_testsound->integer) {
        for (int32_t i = 0; i < count; ++i) {
            const int32_t v = int32_t(sin(double(snd.paintedTime + i) * 0.1) * 5120000.0);
            paintBuffer[i].left = paintBuffer[i].right = v;
        }
    }
    const int32_t *values = &paintBuffer[0].left;
    if (dma.channels == 2 && dma.sampleBits == 16) {
        int16_t *ring = reinterpret_cast<int16_t *>(dma.buffer);
        const int32_t frames = dma.samples / 2;
        int32_t time = snd.paintedTime;
        while (time < end) {
            const int32_t frame = time & (frames - 1);
            const int32_t n = frames - frame < end - time ? frames - frame : end - time;
            S_ConvertValues(values, ring + frame * 2, n * 2);
            values += n * 2;
            time += n;
        }
        return;
    }
    // Mono takes the left sums only; 8-bit output is offset by 128.
    const int32_t stride = 3 - dma.channels;
    const int32_t total = count * dma.channels;
    const int32_t mask = dma.samples - 1;
    const int32_t base = snd.paintedTime * dma.channels;
    for (int32_t k = 0; k < total; ++k) {
        const int32_t v = values[k * stride];
        const int32_t index = (base + k) & mask;
        if (dma.sampleBits == 16) {
            reinterpret_cast<int16_t *>(dma.buffer)[index] = int16_t(S_ClampToSample(v));
        } else {
            int32_t b = v >> 16;
            b = b > 127 ? 127 : (b < -128 ? -128 : b);
            dma.buffer[index] = uint8_t(b + 128);
        }
    }
}

void S_PaintRawSamples(int32_t spanEnd) {
    const int32_t count = spanEnd - snd.paintedTime;
    if (snd.rawEnd < snd.paintedTime) {
        memset(paintBuffer, 0, size_t(count) * sizeof(sndStereo_t));
        return;
    }
    const int32_t stop = spanEnd < snd.rawEnd ? spanEnd : snd.rawEnd;
    int32_t i = 0;
    for (int32_t t = snd.paintedTime; t < stop; ++t, ++i) {
        paintBuffer[i] = rawSamples[t & (RAW_RING_FRAMES - 1)];
    }
    memset(paintBuffer + i, 0, size_t(count - i) * sizeof(sndStereo_t));
}

void S_PaintOneShots(int32_t spanEnd, int32_t gain) {
    const int32_t span = spanEnd - snd.paintedTime;
    for (sndChannel_t &ch : soundChannels) {
        sfx_t *sfx = ch.sfx;
        if (!sfx || (ch.leftVolume < 1 && ch.rightVolume < 1) || ch.firstSample == SND_NOT_PLACED) {
            continue;
        }
        int64_t offset = int64_t(snd.paintedTime) - ch.firstSample;
        int32_t paintOffset = 0;
        int64_t count = span;
        if (offset < 0) {
            // Not begun yet at the span's start (the play cursor went back):
            // it begins part way in.
            paintOffset = int32_t(-offset < span ? -offset : span);
            count -= paintOffset;
            offset = 0;
        }
        if (offset + count > sfx->sampleCount) {
            count = sfx->sampleCount - offset;
        }
        if (count <= 0) {
            continue;
        }
        if (sfx->format == SFX_MP3) {
            S_PaintMP3Channel(&ch, int32_t(count), int32_t(offset), paintOffset, gain);
        } else if (sfx->sampleData) {
            S_PaintSamples(sfx->sampleData + offset, int32_t(count), S_ClampVolume(ch.leftVolume) * gain,
                           S_ClampVolume(ch.rightVolume) * gain, paintBuffer + paintOffset);
        }
    }
}

// Loops are aligned to the absolute sample time: a loop's phase depends only
// on the sound time, not on when it was added.
void S_PaintLoops(int32_t spanEnd, int32_t gain) {
    for (int32_t i = 0; i < snd.loopChannelCount; ++i) {
        const sndChannel_t &ch = loopChannels[i];
        const sfx_t *sfx = ch.sfx;
        if (!sfx || (!ch.leftVolume && !ch.rightVolume) || !sfx->sampleData || sfx->sampleCount <= 0 ||
            sfx->format != SFX_PCM16) {
            continue;
        }
        const int32_t left = S_ClampVolume(ch.leftVolume) * gain;
        const int32_t right = S_ClampVolume(ch.rightVolume) * gain;
        for (int32_t t = snd.paintedTime; t < spanEnd;) {
            const int32_t pos = t % sfx->sampleCount;
            int32_t count = spanEnd - t;
            if (count > sfx->sampleCount - pos) {
                count = sfx->sampleCount - pos;
            }
            S_PaintSamples(sfx->sampleData + pos, count, left, right, paintBuffer + (t - snd.paintedTime));
            t += count;
        }
    }
}

}  // namespace

int32_t S_MixerGain() {
    float v = s_volume ? s_volume->value : 0.8f;
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v > 1.0f) {
        v = 1.0f;
    }
    return int32_t(v * 256.0f);
}

void S_MixChannels(int32_t end) {
    const int32_t gain = S_MixerGain();
    while (snd.paintedTime < end) {
        const int32_t spanEnd = end - snd.paintedTime > PAINTBUFFER_FRAMES ? snd.paintedTime + PAINTBUFFER_FRAMES : end;
        S_PaintRawSamples(spanEnd);
        S_PaintOneShots(spanEnd, gain);
        S_PaintLoops(spanEnd, gain);
        S_WritePaintToRing(spanEnd);
        snd.paintedTime = spanEnd;
    }
}
