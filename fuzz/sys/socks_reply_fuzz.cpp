// The SOCKS proxy's replies: the first byte picks which of the three replies
// the rest is (method choice, login answer, UDP association). Each check
// reads at most the reply's length; an accepted reply gives a method of 0 or
// 2, or an IPv4 relay address taken from the reply's bytes 4 to 9.
#include "net/net_address.h"
#include "sys/sys_net.h"
#include "tests/support/service_start.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_StartCore();
    if (size < 1 || size > 65) {
        return 0;  // one receive is at most 64 bytes
    }
    // An exact-size copy, so a read past the reply is caught.
    const std::vector<unsigned char> reply(data + 1, data + size);
    const int length = int(reply.size());
    switch (data[0] % 3) {
    case 0: {
        int method = -1;
        if (NET_SocksCheckMethodReply(reply.data(), length, &method) && method != 0 && method != 2) {
            abort();
        }
        break;
    }
    case 1:
        NET_SocksCheckAuthReply(reply.data(), length);
        break;
    default: {
        netAddress_t relay{};
        if (NET_SocksCheckAssociateReply(reply.data(), length, &relay) &&
            (length < 10 || relay.type != NA_IP || memcmp(relay.ip, reply.data() + 4, 4) != 0)) {
            abort();
        }
        break;
    }
    }
    return 0;
}
