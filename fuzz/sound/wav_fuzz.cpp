// The WAV parser and the resampler behind it on arbitrary bytes. Invariants:
// no read outside the file, no exit, and a parse that succeeds describes
// samples that lie inside the file.
#include "core/print.h"
#include "core/zone.h"
#include "sound/snd_local.h"
#include "sound/snd_wav.h"
#include "tests/support/service_start.h"

#include <cstdlib>

namespace {

char printSink[4096];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_Once([] {
        Services_StartCore();
        dma.speed = 22050;
    });
    if (size > (1 << 20)) {
        return 0;
    }
    Com_StartPrintCapture(printSink, sizeof printSink, [](const char *) {});
    wavInfo_t info;
    const bool ok = S_ParseWavInfo("fuzz", data, int32_t(size), &info);
    if (ok && info.samples > 0) {
        if (info.dataOffset < 0 || int64_t(info.dataOffset) + int64_t(info.samples) * info.width > int64_t(size)) {
            abort();
        }
        if (info.channels == 1) {
            sfx_t sfx{};
            sfx.sampleCount = info.samples;
            S_ResampleToOutputRate(&sfx, info.rate, info.width, data + info.dataOffset);
            Z_Free(sfx.sampleData);
        }
    }
    Com_StopPrintCapture();
    return 0;
}
