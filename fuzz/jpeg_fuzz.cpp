// The JPEG reader (libjpeg-turbo behind its error manager) on arbitrary bytes. Invariants: no read outside the file, no
// exit, a success holds a buffer of its stated size, a failure holds none.
#include "core/zone.h"
#include "renderer/tr_image_load.h"

#include <cstddef>
#include <cstdint>

static void Fuzz_Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

static void Fuzz_Pixels(bool ok, uint8_t *pixels, int32_t width, int32_t height, int32_t bpp) {
    Fuzz_Check(ok == (pixels != nullptr));
    if (pixels) {
        Fuzz_Check(width >= 1 && width <= IMAGE_MAX_SIDE && height >= 1 && height <= IMAGE_MAX_SIDE);
        Fuzz_Check(Z_Size(pixels) >= width * height * bpp);
        Z_Free(pixels);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        started = true;
        Z_Startup();
    }
    if (size > (1 << 22)) {
        return 0;
    }
    char error[512];
    uint8_t *pixels = nullptr;
    int32_t width = 0, height = 0;
    const bool ok = R_DecodeJPEG(data, int32_t(size), &pixels, &width, &height, error, sizeof(error));
    Fuzz_Pixels(ok, pixels, width, height, 4);
    return 0;
}
