// What the image reader fuzz targets share: the zone started once, the input size bound, and the checks every
// decoded image must pass (a success holds a buffer of its stated size, a failure holds none).
#pragma once

#include "core/zone.h"
#include "renderer/image/tr_image_load.h"

#include <cstddef>
#include <cstdint>

inline void Fuzz_Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

inline void Fuzz_Pixels(bool ok, uint8_t *pixels, int32_t width, int32_t height, int32_t bpp) {
    Fuzz_Check(ok == (pixels != nullptr));
    if (pixels) {
        Fuzz_Check(width >= 1 && width <= IMAGE_MAX_SIDE && height >= 1 && height <= IMAGE_MAX_SIDE);
        Fuzz_Check(Z_Size(pixels) >= width * height * bpp);
        Z_Free(pixels);
    }
}

// Starts the zone on the first call; false when the input is too large to be worth decoding.
inline bool Fuzz_ImageStart(size_t size) {
    static bool started = false;
    if (!started) {
        started = true;
        Z_Startup();
    }
    return size <= (1 << 22);
}

// Runs a reader that yields 32-bit pixels, `decode(data, size, &pixels, &width, &height, error, errorSize)`,
// and checks what it returned.
template <typename Decode>
int Fuzz_DecodeRGBA(const uint8_t *data, size_t size, Decode decode) {
    if (!Fuzz_ImageStart(size)) {
        return 0;
    }
    char error[512];
    uint8_t *pixels = nullptr;
    int32_t width = 0, height = 0;
    const bool ok = decode(data, int32_t(size), &pixels, &width, &height, error, int(sizeof(error)));
    Fuzz_Pixels(ok, pixels, width, height, 4);
    return 0;
}
