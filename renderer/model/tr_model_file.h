// What the model-file checks share: reading a field of a file image at any
// offset, and whether a run of records lies inside it.
#pragma once

#include <cstdint>
#include <cstring>

// The value at `offset` (which the caller has checked to lie in the image).
template <typename T>
T R_ModelFileRead(const uint8_t *base, int64_t offset) {
    T value;
    memcpy(&value, base + offset, sizeof(T));
    return value;
}

// [offset, offset + count x size) inside [0, end), 4-byte aligned (the
// drawing code reads the image as records); 64-bit, so no product overflows.
inline bool R_ModelFileFits(int64_t offset, int64_t count, int64_t size, int64_t end) {
    return offset >= 0 && (offset & 3) == 0 && count >= 0 && offset + count * size <= end;
}
