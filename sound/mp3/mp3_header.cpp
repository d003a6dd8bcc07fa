// Frame headers, the decoder start and the frame dispatch, and the current
// stream pointer that every decoder operation works through.

#include <algorithm>

#include "sound/mp3/mp3_local.h"

namespace {

mp3StreamState_t defaultState;
// The functions below dereference this without a null check, which holds because it starts at the
// default state and the setter turns null into that state.
mp3StreamState_t *current = &defaultState;
// One flag for the whole module, not part of a stream's state, so it stays set when the current
// stream changes.
bool countOnly = false;

}  // namespace

// [SECTION] current stream

mp3StreamState_t *MP3_CurrentStream() { return current; }
mp3StreamState_t *MP3_DefaultStream() { return &defaultState; }
void MP3_SetCurrentStream(mp3StreamState_t *state) { current = state ? state : &defaultState; }
void MP3_SetCountOnly(bool on) { countOnly = on; }
bool MP3_CountOnly() { return countOnly; }

// [SECTION] header parse

int MP3_HeaderFrequency(const mp3Header_t &h) {
    // Index 3 is reserved and has no table entry; 0 tells the caller there is no usable rate.
    if (h.frequencyIndex < 0 || h.frequencyIndex > 2) return 0;
    int f = mp3FrequencyTable[h.id ? 1 : 0][h.frequencyIndex];
    // MPEG 2.5 has no table row of its own: its rates are half the lower-frequency ones, so 22050
    // becomes 11025.
    return h.syncKind == 2 ? f / 2 : f;
}

static void FillHeader(const uint8_t *d, mp3Header_t *h) {
    h->syncKind = (d[1] >= 0xF0) ? 1 : 2;
    h->id = (d[1] >> 3) & 1;
    h->layerCode = (d[1] >> 1) & 3;
    h->protection = d[1] & 1;
    h->bitrateIndex = d[2] >> 4;
    h->frequencyIndex = (d[2] >> 2) & 3;
    h->padding = (d[2] >> 1) & 1;
    h->privateBit = d[2] & 1;
    h->mode = d[3] >> 6;
    h->modeExtension = (d[3] >> 4) & 3;
    h->copyright = (d[3] >> 3) & 1;
    h->original = (d[3] >> 2) & 1;
    h->emphasis = d[3] & 3;
}

// Frame bytes (without padding) for a bit rate in kbit/s.
static int FrameBytesFor(const mp3Header_t &h, int kbps, int *remainder) {
    // This is a divisor below, so the header must already have passed the frequency check in
    // MP3_ReadHeaderFields.
    int f = MP3_HeaderFrequency(h);
    long bits = long(kbps) * 1000;
    long num, q;
    if (h.layerCode == 3) {
        num = 12 * bits;
        q = (num / f) * 4;
        if (remainder) *remainder = int(num % f);
        return int(q);
    }
    // The factor is samples per frame over 8 bits: 1152 / 8 = 144, or 576 / 8 = 72 for layer III
    // at the lower frequencies. 128 kbit/s at 44100 Hz gives 417 bytes.
    long mult = (h.layerCode == 1 && h.id == 0) ? 72 : 144;
    num = mult * bits;
    if (remainder) *remainder = int(num % f);
    return int(num / f);
}

bool MP3_ReadHeaderFields(const uint8_t *data, int length, mp3Header_t *header) {
    if (!data || length < 4 || data[0] != 0xFF || data[1] < 0xE0) return false;
    mp3Header_t h;
    FillHeader(data, &h);
    // An 11-bit sync with the id bit set is not a valid MPEG 2.5 header.
    if (h.syncKind == 2 && h.id == 1) return false;
    // Refusing these values here keeps later table lookups in range and the frequency divisor
    // non-zero.
    if (h.layerCode == 0 || h.bitrateIndex == 15 || h.frequencyIndex == 3) return false;
    *header = h;
    return true;
}

int MP3_FrameBytesOf(const mp3Header_t &h, int freeFormatBytes) {
    // A free-format header does not carry its size, so the caller supplies the one found at the
    // start.
    if (h.bitrateIndex == 0) return freeFormatBytes;
    return FrameBytesFor(h, mp3BitrateTable[h.id][h.layerCode][h.bitrateIndex], nullptr);
}

int MP3_ParseHeaderAt(const uint8_t *data, int length, mp3Header_t *header, int *remainder) {
    mp3Header_t h{};
    if (remainder) *remainder = 0;
    if (!MP3_ReadHeaderFields(data, length, &h)) return 0;
    // The fields are handed out before the free-format search, so they are filled even if that
    // search returns 0.
    if (header) *header = h;

    if (h.bitrateIndex > 0) {
        int kbps = mp3BitrateTable[h.id][h.layerCode][h.bitrateIndex];
        return FrameBytesFor(h, kbps, remainder);
    }

    // Free format: find the next frame with the same first two bytes and
    // check that the frames after it follow at the same size.
    int padBytes = h.layerCode == 3 ? 4 : 1;
    int firstPadding = h.padding;
    // Stopping 3 bytes short keeps the reads at pos + 1 and pos + 2 inside the data.
    int limit = std::min(length - 3, 9997);
    int start = 24;
    while (start < 2000 && start < limit) {
        int found = -1;
        for (int p = start; p < limit; p++) {
            if (data[p] == data[0] && data[p + 1] == data[1]) {
                found = p;
                break;
            }
        }
        if (found < 0) return 0;
        // The distance to the next header includes this frame's padding, so a padded layer III
        // frame with its successor at 421 has size 420.
        int candidate = found - firstPadding * padBytes;
        if (candidate < 1) return 0;
        int compared = 0;
        bool allMatch = true;
        int pos = candidate + firstPadding * padBytes;
        while (pos < limit) {
            if (data[pos] != data[0] || data[pos + 1] != data[1]) {
                allMatch = false;
                break;
            }
            compared++;
            // Each frame's own padding bit sets the next step: from 421 with size 420, an unpadded
            // frame leads to 841.
            int pad = (data[pos + 2] >> 1) & 1;
            pos += candidate + pad * padBytes;
        }
        if (compared > 0 && allMatch) return candidate;
        // The match was frame data that looked like a header, so the search resumes just past it.
        start = found + 1;
    }
    return 0;
}

int MP3_FindFirstHeader(const uint8_t *data, int length, mp3Header_t *header, int *bitrate, int *offset) {
    if (bitrate) *bitrate = 0;
    if (offset) *offset = 0;
    if (!data) return 0;
    for (int i = 0; i + 4 <= length; i++) {
        if (data[i] != 0xFF || (data[i + 1] & 0xE0) != 0xE0) continue;
        mp3Header_t h;
        int bytes = MP3_ParseHeaderAt(data + i, length - i, &h);
        // A sync pattern can occur by chance, so a failed parse only moves the scan on.
        if (bytes <= 0) continue;
        if (header) *header = h;
        if (offset) *offset = i;
        if (bitrate) {
            if (h.bitrateIndex > 0) {
                *bitrate = mp3BitrateTable[h.id][h.layerCode][h.bitrateIndex] * 1000;
            } else {
                int f = MP3_HeaderFrequency(h);
                int div = h.layerCode == 3 ? 48 : (h.layerCode == 1 && h.id == 0) ? 72 : 144;
                *bitrate = int(long(bytes) * f / div);
            }
        }
        return bytes;
    }
    return 0;
}

// [SECTION] decoder start

int MP3_BandLimit(int frequency, int rateDivisorCode, int bandwidthLimitHz) {
    if (frequency <= 0) return 0;
    // The floor keeps at least one subband for a zero or negative limit: at 48000 Hz, (24000 +
    // 64000) / 48000 = 1.
    int bw = std::max(bandwidthLimitHz, 1000);
    // A subband is frequency / 64 wide; adding half the frequency rounds to nearest, so 16000 Hz
    // at 44100 gives 23.
    int limit = int((long(frequency) / 2 + long(bw) * 64) / frequency);
    int top = 32 >> rateDivisorCode;
    // Caps are 31, 15 and 8 subbands for full, half and quarter rate.
    int cap = top > 8 ? top - 1 : top;
    return std::min(limit, cap);
}

int MP3_FrameBytesWithPadding(const mp3StreamState_t &st, const mp3Header_t &h) {
    (void)st;
    // Returns the padding alone; the caller adds it to the unpadded frame size.
    return h.padding ? (h.layerCode == 3 ? 4 : 1) : 0;
}

int MP3_StartDecoder(const mp3Header_t &header, int frameBytes, int rateDivisorCode, int firstFrameOffset,
                     int outputFlags, int bandwidthLimitHz) {
    (void)firstFrameOffset;
    mp3StreamState_t &st = *current;
    MP3_BuildSynthesisTables();
    MP3_BuildHuffmanTables();
    rateDivisorCode = std::clamp(rateDivisorCode, 0, 2);
    // Bit-rate index 0 passes, as free format. A refusal here leaves the stream's earlier start
    // untouched.
    if (header.layerCode < 1 || header.layerCode > 3 || header.frequencyIndex < 0 || header.frequencyIndex > 2 ||
        header.bitrateIndex < 0 || header.bitrateIndex > 14 || frameBytes <= 0)
        return 0;
    // Both fields are set before the layer's start because MP3_StartLayer12 copies the frame size
    // into info, and later frames are compared with this header.
    st.header = header;
    st.frameBytesDecoder = frameBytes;
    int ok;
    if (header.layerCode == 1) {
        ok = MP3_StartLayer3(st, header, rateDivisorCode, outputFlags, bandwidthLimitHz);
    } else {
        ok = MP3_StartLayer12(st, header, rateDivisorCode, outputFlags, bandwidthLimitHz);
    }
    if (!ok) return 0;
    st.info.frameBytes = frameBytes;
    return 1;
}

void MP3_DecoderInfo(mp3DecoderInfo_t *info) {
    if (info) *info = current->info;
}

mp3FrameResult_t MP3_DecodeFrameAt(const uint8_t *source, uint8_t *output, const uint8_t *sourceEnd) {
    // A stream that was never started has no frame decoder and reports nothing consumed.
    if (!current->frameDecoder || !source || !sourceEnd || sourceEnd <= source) return {0, 0};
    // The layer decoders fetch the current stream themselves, so the pointer must stay on the same
    // stream throughout the call.
    return current->frameDecoder(source, output, sourceEnd);
}
