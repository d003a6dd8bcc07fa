// The BMP reader on arbitrary bytes. Invariants: no read outside the file, no
// exit, a success holds a buffer of its stated size, a failure holds none.
#include "fuzz/renderer/image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return Fuzz_DecodeRGBA(data, size,
                           [](const uint8_t *bytes, int32_t length, uint8_t **pixels, int32_t *width, int32_t *height,
                              char *error, int errorSize) {
                               return R_DecodeBMP(bytes, length, "fuzz.bmp", pixels, width, height, error, errorSize);
                           });
}
