// The MP3 decoder and its support layer on random and mutated streams.
// Invariants: no read or write outside the buffers, no exit, and the byte
// counts stay within what the input can give.
//
// The first byte picks the output variant and how the stream is built: the
// input as it is, or frames made from the input's next three bytes as a
// header repeated at every frame start with the rest as frame bodies, so that
// side information and main data are reached from the first run.
#include "core/print.h"
#include "sound/mp3/mp3_decoder.h"
#include "sound/mp3/mp3_support.h"
#include "sound/snd_local.h"
#include "tests/support/service_start.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

char printSink[4096];
mp3StreamState_t state;
mp3StreamState_t channelState;
sndChannel_t channel;
uint8_t frame[MP3_MAX_FRAME_OUTPUT];

std::vector<uint8_t> BuildStream(const uint8_t *data, size_t size, bool framed) {
    if (!framed || size < 4) return std::vector<uint8_t>(data, data + size);
    uint8_t header[4] = {0xFF, uint8_t(0xE0 | data[0]), data[1], data[2]};
    mp3Header_t h;
    int bytes = MP3_ParseHeaderAt(header, 4, &h);
    if (bytes <= 4) bytes = 417;
    std::vector<uint8_t> s;
    size_t pos = 3;
    while (pos < size) {
        s.insert(s.end(), header, header + 4);
        size_t body = std::min(size - pos, size_t(bytes + h.padding - 4));
        s.insert(s.end(), data + pos, data + pos + body);
        pos += body;
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_Once([] { Services_StartCore(); });
    if (size < 2 || size > (1 << 14)) return 0;
    const uint8_t options = data[0];
    const std::vector<uint8_t> stream = BuildStream(data + 1, size - 1, (options & 0x80) != 0);
    const uint8_t *s = stream.data();
    const int32_t length = int32_t(stream.size());
    Com_StartPrintCapture(printSink, sizeof printSink, [](const char *) {});

    // The decoder frame by frame in one output variant.
    {
        std::memset(static_cast<void *>(&state), 0, sizeof(state));
        mp3CurrentStreamScope scope(&state);
        mp3Header_t h;
        int bitrate, offset;
        int bytes = MP3_FindFirstHeader(s, length, &h, &bitrate, &offset);
        const int flags = (options & 3) | ((options & 0x40) ? MP3_OUT_8BIT : 0);
        if (bytes > 0 && MP3_StartDecoder(h, bytes, (options >> 2) & 3, offset, flags, 24000)) {
            int pos = offset;
            while (pos < length) {
                mp3FrameResult_t r = MP3_DecodeFrameAt(s + pos, frame, s + length);
                if (r.consumed <= 0) break;
                if (r.produced < 0 || r.produced > MP3_MAX_FRAME_OUTPUT || r.consumed > length - pos) abort();
                pos += r.consumed;
            }
        }
    }

    // The support layer: measuring, unpacking into a bounded buffer, and a
    // stream read through a channel's PCM window.
    int32_t measured = 0;
    if (!MP3_MeasurePcmBytes(s, length, &measured, options & 0x10) && measured < 0) abort();
    static uint8_t unpacked[1 << 16];
    int32_t got = 0;
    if (!MP3_DecodeAllFrames(s, length, &got, unpacked, sizeof unpacked, options & 0x10) && got > int32_t(sizeof unpacked))
        abort();
    MP3_CheckSoundFile("fuzz", s, length, options & 0x20);
    int32_t uncompressed;
    float peak;
    MP3_ReadTagFields(s, length, &uncompressed, &peak);

    if (!MP3Stream_Start(&channelState, s, length, (options & 8) ? 22050 : 44100, 16, options & 0x10)) {
        std::memset(static_cast<void *>(&channel), 0, sizeof(channel));
        channel.mp3State = &channelState;
        int16_t samples[4096];
        // Forward in spans, as the mixer reads, with a step back now and then.
        for (int32_t position = 0; position < 30000; position += (position % 3 == 1) ? -1000 : 4000) {
            if (!MP3Stream_FetchSamples(&channel, position, 4096, samples, options & 0x10)) break;
        }
    }
    Com_StopPrintCapture();
    return 0;
}
