// RIFF/WAVE parsing: the chunk walk and the fmt and data chunks.
#include "sound/snd_wav.h"

#include "core/print.h"

#include <cstring>

namespace {

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters. Each byte is widened before its shift, which keeps a high top byte out of signed
// arithmetic. The caller guarantees four readable bytes.
uint32_t S_ReadLittle32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The int16_t step extends the sign: bytes FF FF give -1, not 65535.
int32_t S_ReadLittle16(const uint8_t *p) {
    return int32_t(int16_t(uint16_t(p[0] | p[1] << 8)));
}

// The position of the first chunk called `id` at or after `start`, or -1.
// A chunk is 4 name bytes, a 4-byte length and its data padded to even; a
// negative length ends the walk.
int64_t S_FindChunk(const uint8_t *data, int64_t length, int64_t start, const char *id) {
    int64_t position = start;
    // Only the 8 header bytes are known to lie inside the file; a returned chunk's data may still
    // run past the end, so callers check that themselves.
    while (position >= 0 && position + 8 <= length) {
        const int32_t chunkLength = int32_t(S_ReadLittle32(data + position + 4));
        if (chunkLength < 0) {
            return -1;
        }
        if (!memcmp(data + position, id, 4)) {
            return position;
        }
        // A length of 5 advances 8 + 6 = 14 bytes. The 64-bit sum cannot wrap for lengths near
        // 2^31.
        position += 8 + ((int64_t(chunkLength) + 1) & ~int64_t(1));
    }
    return -1;
}

}  // namespace

bool S_ParseWavInfo(const char *name, const uint8_t *data, int32_t length, wavInfo_t *info) {
    *info = wavInfo_t{};
    if (!data || length <= 0) {
        Com_PrintMessage("Missing RIFF/WAVE chunks\n");
        return true;
    }
    const int64_t riff = S_FindChunk(data, length, 0, "RIFF");
    if (riff < 0 || riff + 12 > length || memcmp(data + riff + 8, "WAVE", 4) != 0) {
        Com_PrintMessage("Missing RIFF/WAVE chunks\n");
        return true;
    }
    // The search starts inside the RIFF chunk, just after "WAVE", since stepping over that chunk
    // by its length would skip everything it holds.
    const int64_t fmt = S_FindChunk(data, length, riff + 12, "fmt ");
    if (fmt < 0) {
        Com_PrintMessage("Missing fmt chunk\n");
        return true;
    }
    const int64_t fmtLength = int64_t(S_ReadLittle32(data + fmt + 4));
    // The stated length and the bytes present are tested separately, as a file can end inside the
    // chunk it announces.
    if (fmtLength < 16 || fmt + 8 + 16 > length) {
        Com_PrintMessage("^3WARNING: %s: fmt chunk of %lld bytes is too short\n", name,
                         static_cast<long long>(fmtLength));
        return false;
    }
    info->format = S_ReadLittle16(data + fmt + 8);
    info->channels = S_ReadLittle16(data + fmt + 10);
    info->rate = int32_t(S_ReadLittle32(data + fmt + 12));
    const int32_t bits = S_ReadLittle16(data + fmt + 22);
    info->width = bits / 8;
    if (info->format != 1) {
        Com_PrintMessage("Microsoft PCM format only\n");
        return true;
    }
    // Also keeps zero out of the division by width below.
    if (info->width != 1 && info->width != 2) {
        Com_PrintMessage("^3WARNING: %s: %d-bit samples are not supported\n", name, bits);
        return false;
    }
    if (info->rate < 1000 || info->rate > 96000) {
        Com_PrintMessage("^3WARNING: %s: a rate of %d Hz is not supported\n", name, info->rate);
        return false;
    }
    // Starting again from the first inner chunk finds data even when it precedes fmt.
    const int64_t chunk = S_FindChunk(data, length, riff + 12, "data");
    if (chunk < 0) {
        Com_PrintMessage("Missing data chunk\n");
        return true;
    }
    int64_t dataLength = int64_t(S_ReadLittle32(data + chunk + 4));
    const int64_t available = length - (chunk + 8);
    if (dataLength > available) {
        dataLength = available;  // a length beyond the file keeps what is there
    }
    // Fits 32 bits, because dataLength was cut to less than the file's length.
    info->samples = int32_t(dataLength / info->width);
    info->dataOffset = int32_t(chunk + 8);
    return true;
}
