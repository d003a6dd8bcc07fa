// Feeds arbitrary packets to a server-side and a client-side channel: no input
// may crash, read out of bounds or deliver more bytes than the message holds.
#include "core/cmd.h"
#include "core/cvar.h"
#include "net/msg.h"
#include "core/zone.h"
#include "net/net_chan.h"
#include "tests/support/service_start.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void StartServices() {
    Services_Once([] {
        Services_StartCore();
        Netchan_RegisterCvars(1);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StartServices();
    static netChannel_t channels[2];
    netAddress_t loopback{};
    loopback.type = NA_LOOPBACK;
    Netchan_OpenChannel(&channels[0], NS_SERVER, loopback, 7);
    Netchan_OpenChannel(&channels[1], NS_CLIENT, loopback, 7);

    static uint8_t buffer[NETCHAN_MAX_MESSAGE + 16];
    // The input is a run of packets, each behind a 2-byte length and a byte
    // choosing the channel.
    size_t at = 0;
    while (at + 3 <= size) {
        size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
        netChannel_t &chan = channels[data[at + 2] & 1];
        at += 3;
        if (length > size - at) {
            length = size - at;
        }
        bitMessage_t msg;
        MSG_InitBuffer(&msg, buffer, int32_t(sizeof(buffer)));
        memcpy(buffer, data + at, length);
        msg.length = int32_t(length);
        if (Netchan_Process(&chan, &msg)) {
            if (msg.readPos < 0 || msg.readPos > msg.length || msg.length > msg.capacity) {
                abort();
            }
        }
        at += length;
    }
    return 0;
}
