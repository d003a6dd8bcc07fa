// Reading the RIFF/WAVE files sounds are made of. A WAV file is outside
// input: every chunk size and field offset is checked against the file,
// chunk positions are 64-bit, and the format is held to what the loader can
// resample (PCM of 8 or 16 bits at 1000..96000 Hz); the data length is cut
// to the bytes the file really holds.
#pragma once

#include <cstdint>

// What a WAV file says about its samples; fields not reached stay 0.
struct wavInfo_t {
    int32_t format;      // 1 = PCM
    int32_t rate;
    int32_t width;       // bytes per sample
    int32_t channels;
    int32_t samples;     // sample frames in the data chunk (within the file)
    int32_t dataOffset;  // from the file's start
};

// Walks the chunks, printing what is missing ("Missing RIFF/WAVE chunks\n",
// "Missing fmt chunk\n", "Microsoft PCM format only\n", "Missing data
// chunk\n"), and fills info with what it read. False for a file that cannot
// be read safely (a short fmt chunk, a width or rate the loader refuses),
// which is printed too; true otherwise, even when a chunk is missing.
bool S_ParseWavInfo(const char *name, const uint8_t *data, int32_t length, wavInfo_t *info);
