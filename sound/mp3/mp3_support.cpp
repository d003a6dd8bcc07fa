// The MP3 support layer between the sound system and the decoder.
//
// Limits: the first header is searched for in the first half of a file; the
// decoder never reads past the bytes the stream was started on (for the
// music, the file length); the unpack never writes past its destination's
// capacity; a channel's PCM window is never read past its 50,000 bytes; tag
// fields are read from NUL-terminated copies, and a negative size or a
// negative or non-finite peak volume counts as absent.

#include "sound/mp3/mp3_support.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/print.h"

namespace {

// Inspects, measures and unpacks whole MP3 files for the loader, and decodes streams frame by
// frame for sound channels. The whole-file calls restart the one built-in decoder state, so they
// overwrite each other's progress and must not overlap. Streams keep their progress in a state the
// caller supplies, which MP3Stream_Start must set up before frames are decoded from it.
// MP3Stream_FetchSamples then pulls frames into the channel's sliding PCM window and copies the
// requested samples out. Functions that return text return null on success; the loader's calls
// print that text and return 0.
const char *const errBadFile = "MP3ERR: Bad or unsupported file!";
const char *const errBadMp3File = "MP3ERR: Bad or Unsupported MP3 file!";
const char *const errInit = "MP3ERR: Decoder failed to initialise";
const char *const errPass2 = "MP3ERR: Decoder failed to initialise for pass 2 sample adjust";
const char *const errConvert = "MP3ERR: Decoder unable to convert to current game audio settings";
const char *const errBroken = "MP3ERR: Errr.... something's broken with this MP3 file";

const int32_t bandwidthLimit = 24000;
// Size of an ID3v1 tag, which sits at the very end of a file and begins with "TAG".
const int32_t tagBytes = 128;

// The decoded frame of a count-only pass over layers I and II.
uint8_t scratchFrame[MP3_MAX_FRAME_OUTPUT];

bool HasTag(const uint8_t *data, int32_t length) {
    return data && length >= tagBytes && std::memcmp(data + length - tagBytes, "TAG", 3) == 0;
}

// Clears the built-in state and starts it on the file's first header.
// Returns the header's frame bytes (0: no header) and the first frame's offset.
int StartBuiltIn(const uint8_t *data, int32_t length, int32_t stereo, int *offset, bool *started) {
    // The null scope selects the built-in state for the decoder calls below. The state keeps its
    // contents after the scope ends, which is how callers can read its info afterwards.
    mp3CurrentStreamScope scope(nullptr);
    mp3StreamState_t *st = MP3_DefaultStream();
    std::memset(static_cast<void *>(st), 0, sizeof(*st));
    mp3Header_t h;
    int bitrate;
    *started = false;
    // The offset is written only through this search, so callers must not use it when the result
    // is 0.
    int frameBytes = (data && length > 0) ? MP3_FindFirstHeader(data, length / 2, &h, &bitrate, offset) : 0;
    if (frameBytes <= 0) return 0;
    *started = MP3_StartDecoder(h, frameBytes, 0, *offset, stereo ? 0 : 1, bandwidthLimit) != 0;
    return frameBytes;
}

// Decodes or counts every frame in the built-in state.
const char *RunAllFrames(const uint8_t *data, int32_t length, int32_t *size, uint8_t *destination, int32_t capacity,
                         int32_t stereo) {
    if (size) *size = 0;
    // The tag is cut off before the header search, so its bytes are neither searched nor decoded
    // as audio.
    if (HasTag(data, length)) length -= tagBytes;
    int offset = 0;
    bool started;
    int firstBytes = StartBuiltIn(data, length, stereo, &offset, &started);
    if (firstBytes <= 0) return errBadMp3File;
    if (!started) return errInit;

    mp3CurrentStreamScope scope(nullptr);
    const mp3StreamState_t &st = *MP3_DefaultStream();
    const bool countOnly = destination == nullptr;
    // This switch lives outside the stream state, so it must be turned off again after the loop.
    // Both breaks lead there, and the error returns above happen before it is set.
    MP3_SetCountOnly(countOnly);
    int32_t total = 0;
    int32_t left = length - offset;
    while (left >= firstBytes) {
        uint8_t *out = scratchFrame;
        if (!countOnly) {
            // Room for a whole frame is checked before decoding, in 64 bits so the sum cannot
            // overflow. With 2304-byte frames and a capacity of 5000, two frames fit (4608) and
            // the third (6912) stops the loop. That still counts as success, with the smaller size
            // reported.
            if (int64_t(total) + st.outputBytes > capacity) break;
            out = destination + total;
        }
        mp3FrameResult_t r = MP3_DecodeFrameAt(data + offset, out, data + length);
        if (r.consumed <= 0) break;
        offset += r.consumed;
        total += r.produced;
        // The frame that uses up the input is already in the total; stopping here keeps left from
        // going negative.
        if (r.consumed >= left) break;
        left -= r.consumed;
    }
    MP3_SetCountOnly(false);
    if (size) *size = total;
    return nullptr;
}

}  // namespace

// [SECTION] inspecting files

const char *MP3_CheckFormat(const uint8_t *data, int32_t length, int32_t stereoRequired) {
    int offset;
    bool started;
    if (StartBuiltIn(data, length, stereoRequired, &offset, &started) <= 0) return errBadFile;
    if (!started) return errInit;
    const mp3StreamState_t &st = *MP3_DefaultStream();
    const mp3DecoderInfo_t &info = st.info;
    // Stereo output may fill the whole frame buffer, other output half of it.
    if (stereoRequired && st.outputBytes > MP3_MAX_FRAME_OUTPUT)
        return "MP3ERR: Source file has output packet size > 2304 (*2 for stereo) bytes!";
    if (!stereoRequired && st.outputBytes > MP3_MAX_FRAME_OUTPUT / 2)
        return "MP3ERR: Source file has output packet size > 2304 bytes!";
    if (info.bits != 16) return "MP3ERR: Source file is not 16bit!";
    if (info.rate != 44100) return "MP3ERR: Source file is not sampled @ 44100!";
    if (stereoRequired && info.channels < 2) return "MP3ERR: Source file is not stereo!";
    return nullptr;
}

const char *MP3_ReadFormatInfo(const uint8_t *data, int32_t length, int32_t *rate, int32_t *width, int32_t *channels,
                               int32_t stereo) {
    int offset;
    bool started;
    if (StartBuiltIn(data, length, stereo, &offset, &started) <= 0) return errBadFile;
    if (!started) return errInit;
    const mp3DecoderInfo_t &info = MP3_DefaultStream()->info;
    if (rate) *rate = info.rate;
    if (width) *width = info.bits / 8;
    if (channels) *channels = info.channels;
    return nullptr;
}

// The null destination is what selects counting, so the size comes from the same frame loop that
// unpacking uses.
const char *MP3_MeasurePcmBytes(const uint8_t *data, int32_t length, int32_t *size, int32_t stereo) {
    return RunAllFrames(data, length, size, nullptr, 0, stereo);
}

const char *MP3_DecodeAllFrames(const uint8_t *data, int32_t length, int32_t *size, uint8_t *destination,
                                int32_t capacity, int32_t stereo) {
    // A null destination has to be refused here, because RunAllFrames would take it as a request
    // to count and report a size with nothing written.
    if (!destination || capacity < 0) {
        if (size) *size = 0;
        return errBadMp3File;
    }
    return RunAllFrames(data, length, size, destination, capacity, stereo);
}

// Reads "#UNCOMP <bytes>" from the album field and "#MAXVOL <volume>" from the comment field. A
// valid value is stored even when the other is absent, but the result is 1 only when both are
// valid.
int32_t MP3_ReadTagFields(const uint8_t *data, int32_t length, int32_t *unpackedSize, float *peakVolume) {
    if (!HasTag(data, length)) return 0;
    const uint8_t *tag = data + length - tagBytes;
    char album[31], comment[31];
    std::memcpy(album, tag + 63, 30);
    album[30] = '\0';
    // ID3v1.1 uses the last two of the comment's 30 bytes for a zero and the track number, so 28
    // are taken.
    std::memcpy(comment, tag + 97, 28);
    comment[28] = '\0';

    bool haveSize = false, haveVolume = false;
    char word[31];
    int32_t size = 0;
    int used = 0;
    // %n is not counted in sscanf's result, hence the 1. For "#UNCOMP 176400" used becomes 8 and
    // the number is parsed from there.
    if (std::sscanf(album, "%30s %n", word, &used) == 1 && std::strcmp(word, "#UNCOMP") == 0) {
        char *end = nullptr;
        long long v = std::strtoll(album + used, &end, 10);
        // An unmoved end pointer means there were no digits. strtoll clamps a number too large for
        // it, and the INT32_MAX test then rejects that too.
        if (end != album + used && v >= 0 && v <= INT32_MAX) {
            size = int32_t(v);
            haveSize = true;
        }
    }
    float volume;
    if (std::sscanf(comment, "%30s %g", word, &volume) == 2 && std::strcmp(word, "#MAXVOL") == 0 &&
        std::isfinite(volume) && volume >= 0) {
        haveVolume = true;
    }
    if (haveSize && unpackedSize) *unpackedSize = size;
    if (haveVolume && peakVolume) *peakVolume = volume;
    return haveSize && haveVolume;
}

// [SECTION] the loader's calls

int32_t MP3_CheckSoundFile(const char *name, const uint8_t *data, int32_t length, int32_t stereo) {
    if (const char *error = MP3_CheckFormat(data, length, stereo)) {
        Com_PrintMessage("^1%s\n(File: %s)\n", error, name);
        return 0;
    }
    return 1;
}

int32_t MP3_LoaderPcmBytes(const char *name, const uint8_t *data, int32_t length) {
    int32_t size = 0;
    // A tagged size is believed without decoding anything. If only one field was valid, the
    // measuring pass below resets size and counts afresh.
    if (MP3_ReadTagFields(data, length, &size, nullptr)) return size;
    if (const char *error = MP3_MeasurePcmBytes(data, length, &size, 0)) {
        Com_PrintMessage("^1%s\n(File: %s)\n", error, name);
        return 0;
    }
    return size;
}

int32_t MP3_LoaderUnpack(const char *name, const uint8_t *data, int32_t length, uint8_t *destination,
                         int32_t capacity) {
    int32_t size = 0;
    if (const char *error = MP3_DecodeAllFrames(data, length, &size, destination, capacity, 0)) {
        Com_PrintMessage("^1%s\n(File: %s)\n", error, name);
        return 0;
    }
    return size;
}

int32_t MP3_LoaderFormatInfo(const char *name, const uint8_t *data, int32_t length, int32_t size,
                             mp3LoaderFormat_t *out) {
    mp3LoaderFormat_t f{1, 0, 0, 0, 0, 0};
    if (const char *error = MP3_ReadFormatInfo(data, length, &f.rate, &f.width, &f.channels, 0)) {
        Com_PrintMessage("^1%s\n(File: %s)\n", error, name);
        return 0;
    }
    // Counts single values over all channels: 176400 bytes at width 2 give 88200.
    f.samples = f.width > 0 ? size / f.width : 0;
    if (out) *out = f;
    return 1;
}

// [SECTION] streams

int32_t MP3Stream_StateBytes() { return int32_t(sizeof(mp3StreamState_t)); }

void MP3Stream_ClearState(mp3StreamState_t *state) {
    if (state) std::memset(static_cast<void *>(state), 0, sizeof(*state));
}

// The source pointer is copied too, not the MP3 bytes, so both states read the same data until one
// is given another base. Equal pointers are skipped because memcpy must not overlap.
void MP3Stream_CopyState(mp3StreamState_t *dest, const mp3StreamState_t *source) {
    if (dest && source && dest != source) std::memcpy(static_cast<void *>(dest), source, sizeof(*dest));
}

int32_t MP3Stream_ReadOffset(const mp3StreamState_t *state) { return state ? state->readOffset : 0; }

// The read position is stored as an offset, so the data may move during playback as long as the
// new base holds the same bytes.
void MP3Stream_SetSourceBase(mp3StreamState_t *state, const uint8_t *base) {
    if (state) state->sourceBase = base;
}

const char *MP3Stream_Start(mp3StreamState_t *state, const uint8_t *data, int32_t length, int32_t rate, int32_t bits,
                            int32_t stereo) {
    if (!state) return errBroken;
    mp3CurrentStreamScope scope(state);
    std::memset(static_cast<void *>(state), 0, sizeof(*state));
    state->sourceBase = data;
    state->remaining = length;
    state->sourceLength = length;

    mp3Header_t h;
    int bitrate = 0, offset = 0;
    int frameBytes = (data && length > 0) ? MP3_FindFirstHeader(data, length / 2, &h, &bitrate, &offset) : 0;
    state->frameBytes = frameBytes;
    state->readOffset = offset;
    // Here remaining becomes the audio bytes alone; for stereo it stays the full length, which
    // MP3Stream_DecodeFrame allows for when it works out the end.
    if (!stereo) {
        if (HasTag(data, length)) state->remaining -= tagBytes;
        state->remaining -= state->readOffset;
    }
    state->initialOffset = state->readOffset;
    state->initialRemaining = state->remaining;
    if (frameBytes <= 0) return errBroken;

    const int convert = stereo ? 0 : 1;
    // The first start runs at full rate and depth just to learn the file's own format, from which
    // the reductions below are derived.
    if (!MP3_StartDecoder(h, frameBytes, 0, offset, convert, bandwidthLimit)) return errInit;
    state->rateDivisorCode = 0;
    state->outputFlags = convert;
    mp3DecoderInfo_t info;
    MP3_DecoderInfo(&info);
    // For a 44100 Hz file, 22050 gives code 1 and 11025 gives code 2. Other rates leave 0 and are
    // caught by the comparison after the second start.
    if (rate == info.rate / 2) state->rateDivisorCode = 1;
    else if (rate == info.rate / 4) state->rateDivisorCode = 2;
    if (bits == info.bits / 2) state->outputFlags |= MP3_OUT_8BIT;
    if (!MP3_StartDecoder(h, frameBytes, state->rateDivisorCode, offset, state->outputFlags, bandwidthLimit))
        return errPass2;
    MP3_DecoderInfo(&info);
    if (info.rate != rate || info.bits != bits) return errConvert;
    return nullptr;
}

// Decodes one frame into frameOutput, replacing the previous one, and returns its bytes. A result
// of 0 means the end or a frame that could not be decoded, and leaves the position unchanged.
int32_t MP3Stream_DecodeFrame(mp3StreamState_t *state) {
    if (!state) return 0;
    mp3CurrentStreamScope scope(state);
    if (state->remaining <= 0 || !state->sourceBase) return 0;
    // The input ends where the stream's data ends, and never past the bytes
    // it was started on.
    int64_t endOffset = int64_t(state->initialOffset) + state->initialRemaining;
    // For stereo the sum counts the initial offset twice: offset 1000 and length 100000 give
    // 101000, cut here to 100000.
    endOffset = std::min<int64_t>(endOffset, state->sourceLength);
    if (state->readOffset >= endOffset) return 0;
    mp3FrameResult_t r = MP3_DecodeFrameAt(state->sourceBase + state->readOffset, state->frameOutput,
                                           state->sourceBase + endOffset);
    if (r.consumed <= 0) return 0;
    state->readOffset += r.consumed;
    state->remaining -= r.consumed;
    state->totalOut += r.produced;
    state->lastOut = r.produced;
    return r.produced;
}

int32_t MP3Stream_FetchSamples(sndChannel_t *channel, int32_t samplePosition, int32_t count, int16_t *destination,
                               int32_t stereo) {
    if (!destination || count <= 0) return 0;
    const int64_t want = int64_t(count) * 2;
    // Silence is written first, so the early returns below and a short copy at the end leave
    // defined samples.
    std::memset(destination, 0, size_t(want));
    if (!channel || !channel->mp3State || want > MP3_PCM_WINDOW) return 0;
    // The position counts stereo pairs or mono samples, while count is in 16-bit values: stereo
    // position 1000 with count 200 covers bytes 4000 to 4399.
    const int64_t bytePos = int64_t(samplePosition) * (stereo ? 4 : 2);
    if (bytePos < channel->mp3BufferStart) return 0;   // that part of the stream is gone

    mp3StreamState_t *state = channel->mp3State;
    uint8_t *pcm = channel->mp3Pcm;
    bool ended = false;
    // The window holds stream bytes from mp3BufferStart for mp3BytesHeld bytes. Because of the >=,
    // a request ending exactly at the held end still decodes one more frame.
    while (bytePos + want >= int64_t(channel->mp3BufferStart) + channel->mp3BytesHeld) {
        int32_t produced = MP3Stream_DecodeFrame(state);
        if (produced <= 0 || channel->mp3BytesHeld + produced > MP3_PCM_WINDOW) {
            // Clears old PCM left behind the held bytes, so reading past the end gives silence.
            std::memset(pcm + channel->mp3BytesHeld, 0, size_t(MP3_PCM_WINDOW - channel->mp3BytesHeld));
            ended = true;
            break;
        }
        std::memcpy(pcm + channel->mp3BytesHeld, state->frameOutput, size_t(produced));
        channel->mp3BytesHeld += produced;
        if (channel->mp3BytesHeld >= MP3_PCM_COMPACT_AT) {
            // Drops the oldest bytes to make room for later frames. The start must rise by the
            // amount the held count falls, or positions would no longer match the data.
            std::memmove(pcm, pcm + MP3_PCM_COMPACT_BY, size_t(MP3_PCM_WINDOW - MP3_PCM_COMPACT_BY));
            channel->mp3BytesHeld -= MP3_PCM_COMPACT_BY;
            channel->mp3BufferStart += MP3_PCM_COMPACT_BY;
        }
    }
    const int64_t at = bytePos - channel->mp3BufferStart;
    // A request far ahead can have its own start compacted away while frames are decoded to reach
    // its end.
    if (at < 0) return 0;
    // Never past the window: what lies beyond it (after the end of the
    // stream) is silence.
    const int64_t n = std::clamp<int64_t>(MP3_PCM_WINDOW - at, 0, want);
    if (n > 0) std::memcpy(destination, pcm + at, size_t(n));
    // A 0 here can still come with samples in the destination: the last of the stream, padded with
    // silence.
    return ended ? 0 : 1;
}
