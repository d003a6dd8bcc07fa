// The PNG chunk walk on arbitrary bytes, with both rule sets. Invariants: no
// read outside the file, a success holds a buffer of the header's size, a
// failure holds none and names a known error.
#include "core/zone.h"
#include "renderer/image/png.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

static void Fuzz_Check(bool ok) {
    if (!ok) {
        __builtin_trap();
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
    for (uint8_t mode : {uint8_t(1), uint8_t(0)}) {
        pngImage_t image{};
        image.rgbaMode = mode;
        const bool ok = PNG_ReadChunks(data, int32_t(size), &image);
        Fuzz_Check(ok == (image.pixels != nullptr));
        Fuzz_Check(PNG_LastError() >= 0 && PNG_LastError() < PNG_ERROR_COUNT);
        if (ok) {
            Fuzz_Check(image.width >= 2 && image.width <= PNG_MAX_WIDTH && image.height >= 2);
            Fuzz_Check(Z_Size(image.pixels) >= int32_t(image.width * image.height * uint32_t(image.bytesPerPixel)));
            Z_Free(image.pixels);
        }
    }
    return 0;
}
