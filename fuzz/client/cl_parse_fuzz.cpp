// The client's server-message parser on arbitrary bytes: game states,
// configstrings, baselines, snapshots against whatever the ring holds,
// server commands, download blocks and the system info they carry. The
// first two bytes set the message sequence and the reliable sequence; the
// rest is the message after the channel header, in a heap buffer of exactly
// its size. Drop errors are an accepted outcome.
#include "client/cl_local.h"
#include "fuzz/client/cl_fuzz_support.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > NETCHAN_MAX_MESSAGE) {
        return 0;
    }
    ClientFuzz_StartServices();
    Com_ResetErrorState();  // each input stands alone, not part of a storm
    cls.state = CA_CONNECTED;
    clc.serverMessageSequence = data[0];
    clc.reliableSequence = data[1];
    clc.reliableAcknowledge = 0;
    std::vector<uint8_t> bytes(data + 2, data + size);
    bitMessage_t msg;
    MSG_InitBuffer(&msg, bytes.data(), int(bytes.size()));
    msg.length = int(bytes.size());
    try {
        CL_ParseServerMessage(&msg);
        static cgSnapshot_t snapshot;
        for (int32_t n = cl.snapshot.messageNum - 33; n <= cl.snapshot.messageNum; ++n) {
            CL_GetSnapshot(n, &snapshot);
        }
    } catch (const comThrownError_t &) {
        // A drop error is a refusal the callers handle.
    }
    return 0;
}
