// The network address record used everywhere (20 bytes, passed by value) and
// the helpers that parse, print and compare it.
#pragma once

#include "core/shared.h"

enum netAddressType_t : int32_t {
    NA_BOT = 0,            // never sent
    NA_BAD = 1,
    NA_LOOPBACK = 2,       // the in-process path between local client and server
    NA_BROADCAST = 3,      // IP broadcast
    NA_IP = 4,
    NA_IPX = 5,
    NA_BROADCAST_IPX = 6,
};

struct netAddress_t {
    int32_t type;          // netAddressType_t
    uint8_t ip[4];         // network order (NA_IP, NA_BROADCAST)
    uint8_t ipx[10];       // network number (4 bytes), node number (6 bytes)
    uint16_t port;         // network byte order
};
static_assert(sizeof(netAddress_t) == 20, "the address record travels in packet events as 20 bytes");

constexpr int PORT_SERVER = 20100;  // default UDP port

// "localhost" (loopback), or a host with an optional ":port" (default 20100):
// 1 with the address filled; 0 with type NA_BAD when the host does not resolve
// or the port is not a decimal number from 0 to 65535.
int NET_ParseAddress(const char *text, netAddress_t *out);
// The address as text ("loopback", "bot", "1.2.3.4:20100", IPX as 8.12 hex
// digits and the socket number, else "bad address"), in a static buffer that
// the next call overwrites.
const char *NET_AddressToString(netAddress_t address);
// 1 when both are the same address and port (loopback ignores the port), else 0.
int NET_CompareAdr(netAddress_t a, netAddress_t b);
// 1 when both are the same address, the port aside, else 0.
int NET_CompareBaseAdr(netAddress_t a, netAddress_t b);
// 1 for the loopback address, else 0.
int NET_IsLoopbackAddress(netAddress_t address);
