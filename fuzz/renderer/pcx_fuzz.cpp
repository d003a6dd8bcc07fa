// The PCX reader on arbitrary bytes. Invariants: no read outside the file, no
// exit, a success holds a buffer of its stated size, a failure holds none.
#include "fuzz/renderer/image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!Fuzz_ImageStart(size)) {
        return 0;
    }
    char error[512];
    uint8_t *indexes = nullptr, *palette = nullptr;
    int32_t width = 0, height = 0;
    const bool ok = R_DecodePCX(data, int32_t(size), &indexes, &palette, &width, &height, error, sizeof(error));
    Fuzz_Check(ok == (palette != nullptr));
    if (palette) {
        Fuzz_Check(Z_Size(palette) >= 768);
        Z_Free(palette);
    }
    Fuzz_Pixels(ok, indexes, width, height, 1);
    return 0;
}
