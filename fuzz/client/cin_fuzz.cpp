// Patches a small generated Ogg Theora video with the input (pairs of a
// 16-bit offset and a byte to xor in, then a cut length) and plays it to its
// end on a stepping clock. Beyond "no crash, no leak, no overflow" it checks
// that a video that opens always ends, within its frame count, and that its
// frames stay power-of-two sized.
#include "client/cl_cin.h"
#include "core/common.h"
#include "core/print.h"
#include "tests/client/theora_writer.h"
#include "tests/support/service_start.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int32_t now;
int32_t FuzzClock() {
    return now;
}

void Fail(const char *what) {
    fprintf(stderr, "cin_fuzz: %s\n", what);
    abort();
}

void DiscardPrint(const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string video = [] {
        static char sink[4096];
        Com_StartPrintCapture(sink, sizeof(sink), DiscardPrint);
        Services_StartCore();
        CIN_SetClock(FuzzClock);
        return TheoraWriter_Make(48, 32, 10, {30, 90, 150, 210});
    }();
    std::string bytes = video;
    size_t i = 0;
    for (; i + 3 <= size && i < 3 * 64; i += 3) {
        const size_t offset = (size_t(data[i]) | size_t(data[i + 1]) << 8) % bytes.size();
        bytes[offset] = char(bytes[offset] ^ data[i + 2]);
    }
    if (i + 2 <= size) {
        const size_t cut = (size_t(data[i]) | size_t(data[i + 1]) << 8) % (bytes.size() + 1);
        bytes.resize(cut);
    }
    now = 0;
    const int32_t handle = CIN_PlayFromBytes("fuzz", reinterpret_cast<const uint8_t *>(bytes.data()),
                                             int32_t(bytes.size()), 0, 0, 64, 64, 0);
    if (handle < 0) {
        return 0;
    }
    int32_t status = FMV_PLAY;
    for (int step = 0; step < 64 && status != FMV_EOF; ++step) {
        now += 100;
        status = CIN_RunCinematic(handle);
        int32_t columns = 0, rows = 0;
        if (CIN_CurrentFrame(handle, &columns, &rows) &&
            (columns <= 0 || rows <= 0 || (columns & (columns - 1)) || (rows & (rows - 1)) || columns > 1024)) {
            Fail("a frame that is not a power of two");
        }
    }
    if (status != FMV_EOF) {
        Fail("the video did not end");
    }
    if (CIN_FrameNumber(handle) > 64) {
        Fail("more frames than the stream holds");
    }
    CIN_StopCinematic(handle);
    return 0;
}
