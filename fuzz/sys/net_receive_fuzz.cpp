// The receive path after the socket, with the SOCKS relay on: the first byte
// picks the sender (bit 0: the relay itself) and the receive buffer's size;
// the rest is the datagram. A datagram from the relay must carry the relay
// header, which is removed; one that fills the buffer is dropped as oversize.
// No input may read or write outside the buffer, and what is accepted must
// be the datagram (without the header) and fit the buffer.
#include "net/net_address.h"
#include "sys/sys_net.h"
#include "tests/support/service_start.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_StartCore();
    if (size < 1) {
        return 0;
    }
    netAddress_t relay{};
    relay.type = NA_IP;
    relay.ip[0] = 127;
    relay.ip[3] = 1;
    relay.port = 0x3804;
    NET_SetSocksRelay(&relay);

    netAddress_t sender = relay;
    if (data[0] & 1) {
        sender.ip[3] = 2;  // any other peer
    }
    const int capacity = 1 + int(data[0] >> 1) * 16;  // 1 to 2033 bytes
    const int received = int(size - 1 < size_t(capacity) ? size - 1 : size_t(capacity));
    std::vector<unsigned char> buffer(data + 1, data + 1 + received);
    buffer.resize(size_t(capacity));

    netAddress_t from{};
    int length = -1;
    if (NET_AcceptDatagram(sender, buffer.data(), received, capacity, &from, &length)) {
        const bool relayed = !(data[0] & 1);
        const int payload = relayed ? received - 10 : received;
        if (length != payload || length < 0 || length >= capacity ||
            memcmp(buffer.data(), data + 1 + (relayed ? 10 : 0), size_t(length)) != 0) {
            abort();
        }
        if (relayed && memcmp(from.ip, data + 1 + 4, 4) != 0) {
            abort();
        }
    }
    NET_SetSocksRelay(nullptr);
    return 0;
}
