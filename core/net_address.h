// The network address record used everywhere: 20 bytes, passed by value.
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
