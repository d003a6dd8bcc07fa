// The JPEG reader (libjpeg-turbo behind its error manager) on arbitrary bytes. Invariants: no read outside the file, no
// exit, a success holds a buffer of its stated size, a failure holds none.
#include "fuzz/renderer/image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return Fuzz_DecodeRGBA(data, size, R_DecodeJPEG);
}
