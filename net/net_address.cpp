// The address helpers: text to address and back, and comparisons.
//
// Address texts are outside input (the console, server lists, a peer's
// answers): a port must be a decimal number from 0 to 65535, and a text is
// cut to MAX_OSPATH before it is looked at.
#include "net/net_address.h"

#include "core/str.h"
#include "sys/sys_net.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace {

// A port text: one to five decimal digits, 0 to 65535; -1 for anything else.
int NET_ParsePort(const char *text) {
    int port = 0;
    int digits = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || ++digits > 5) {
            return -1;
        }
        port = port * 10 + (*p - '0');
    }
    return (digits == 0 || port > 65535) ? -1 : port;
}

}  // namespace

int NET_ParseAddress(const char *text, netAddress_t *out) {
    memset(out, 0, sizeof(*out));
    if (!strcmp(text, "localhost")) {
        out->type = NA_LOOPBACK;
        return 1;
    }
    char base[MAX_OSPATH];
    Util_strncpyz(base, text, sizeof(base));
    int port = PORT_SERVER;
    if (char *colon = strchr(base, ':')) {
        *colon = '\0';
        port = NET_ParsePort(colon + 1);
    }
    if (port < 0 || !Sys_ParseAddress(base, out)) {
        memset(out, 0, sizeof(*out));
        out->type = NA_BAD;
        return 0;
    }
    out->port = htons(uint16_t(port));
    return 1;
}

const char *NET_AddressToString(netAddress_t address) {
    static char text[64];
    switch (address.type) {
    case NA_LOOPBACK:
        snprintf(text, sizeof(text), "loopback");
        break;
    case NA_BOT:
        snprintf(text, sizeof(text), "bot");
        break;
    case NA_IP:
    case NA_BROADCAST:
        snprintf(text, sizeof(text), "%i.%i.%i.%i:%hu", address.ip[0], address.ip[1], address.ip[2], address.ip[3],
                 ntohs(address.port));
        break;
    case NA_IPX:
    case NA_BROADCAST_IPX:
        snprintf(text, sizeof(text), "%02x%02x%02x%02x.%02x%02x%02x%02x%02x%02x:%hu", address.ipx[0],
                 address.ipx[1], address.ipx[2], address.ipx[3], address.ipx[4], address.ipx[5], address.ipx[6],
                 address.ipx[7], address.ipx[8], address.ipx[9], ntohs(address.port));
        break;
    default:
        snprintf(text, sizeof(text), "bad address");
        break;
    }
    return text;
}

int NET_CompareBaseAdr(netAddress_t a, netAddress_t b) {
    if (a.type != b.type) {
        return 0;
    }
    switch (a.type) {
    case NA_LOOPBACK:
        return 1;
    case NA_IP:
    case NA_BROADCAST:
        return memcmp(a.ip, b.ip, 4) == 0;
    case NA_IPX:
    case NA_BROADCAST_IPX:
        return memcmp(a.ipx, b.ipx, 10) == 0;
    default:
        return 0;
    }
}

int NET_CompareAdr(netAddress_t a, netAddress_t b) {
    if (!NET_CompareBaseAdr(a, b)) {
        return 0;
    }
    return a.type == NA_LOOPBACK || a.port == b.port;
}

int NET_IsLoopbackAddress(netAddress_t address) {
    return address.type == NA_LOOPBACK;
}
