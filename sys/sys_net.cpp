// The socket layer on POSIX sockets. All sockets are non-blocking and polled
// by the event loop; only the SOCKS5 handshake blocks, on its TCP connection,
// at start-up and "net_restart".
//
// Outside input here is every received datagram and every proxy reply: sizes
// are checked before use, a datagram that fills the receive buffer is dropped
// as oversize (reported at most once a second per source), relay headers are
// checked and removed, and proxy replies are read into a fixed 64-byte buffer
// by a handshake that gives up after five seconds.
//
// [SECTION] state and cvars
// [SECTION] error names
// [SECTION] addresses
// [SECTION] sockets
// [SECTION] SOCKS5
// [SECTION] send and receive
#include "sys/sys_net.h"

#include "core/cvar.h"
#include "core/print.h"
#include "core/str.h"
#include "net/net_chan.h"
#include "sys/sys.h"
#include "sys/sys_voice.h"

#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// [SECTION] state and cvars

namespace {

int ipSocket = -1;
int socksSocket = -1;
bool relayActive;
sockaddr_in relayAddress;
bool networkingEnabled;    // the state the sockets are in
bool networkingRequested;  // the state the program asked for, before net_noudp and net_noipx
bool started;
bool ipxWarned;
int lastError;  // errno of the last failed call, or a resolver code from NET_ResolverError

// Resolver failures live in a range of their own: their raw values are small
// numbers that would otherwise read as unrelated errno values.
constexpr int RESOLVER_ERROR_BASE = 1 << 20;
constexpr int NET_ResolverError(int code) {
    return RESOLVER_ERROR_BASE + (code < 0 ? -code : code);
}

uint8_t localAddresses[16][4];
int localAddressCount;

consoleVar_t *net_noudp;
consoleVar_t *net_noipx;
consoleVar_t *net_socksEnabled;
consoleVar_t *net_socksServer;
consoleVar_t *net_socksPort;
consoleVar_t *net_socksUsername;
consoleVar_t *net_socksPassword;
consoleVar_t *net_ip;
consoleVar_t *net_port;

// Registers the network cvars; true when any changed since the last call.
bool NET_RegisterCvars() {
    const int32_t flags = CVAR_ARCHIVE | CVAR_LATCH;
    net_noudp = Cvar_Get("net_noudp", "0", flags);
    net_noipx = Cvar_Get("net_noipx", "0", flags);
    net_socksEnabled = Cvar_Get("net_socksEnabled", "0", flags);
    net_socksServer = Cvar_Get("net_socksServer", "", flags);
    net_socksPort = Cvar_Get("net_socksPort", "1080", flags);
    net_socksUsername = Cvar_Get("net_socksUsername", "", flags);
    net_socksPassword = Cvar_Get("net_socksPassword", "", flags);
    net_ip = Cvar_Get("net_ip", "localhost", CVAR_LATCH);
    net_port = Cvar_Get("net_port", "20100", CVAR_LATCH);
    bool changed = false;
    for (consoleVar_t *v : {net_noudp, net_noipx, net_socksEnabled, net_socksServer, net_socksPort,
                            net_socksUsername, net_socksPassword, net_ip, net_port}) {
        if (v->modified) {
            changed = true;
            v->modified = 0;
        }
    }
    return changed;
}

}  // namespace

// [SECTION] error names

const char *NET_LastErrorName() {
    static const struct {
        int code;
        const char *name;
    } names[] = {
        {EINTR, "WSAEINTR"}, {EBADF, "WSAEBADF"}, {EACCES, "WSAEACCES"}, {EFAULT, "WSAEFAULT"},
        {EINVAL, "WSAEINVAL"}, {EMFILE, "WSAEMFILE"}, {EWOULDBLOCK, "WSAEWOULDBLOCK"},
        {EINPROGRESS, "WSAEINPROGRESS"}, {EALREADY, "WSAEALREADY"}, {ENOTSOCK, "WSAENOTSOCK"},
        {EDESTADDRREQ, "WSAEDESTADDRREQ"}, {EMSGSIZE, "WSAEMSGSIZE"}, {EPROTOTYPE, "WSAEPROTOTYPE"},
        {ENOPROTOOPT, "WSAENOPROTOOPT"}, {EPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
        {ESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"}, {EOPNOTSUPP, "WSAEOPNOTSUPP"},
        {EPFNOSUPPORT, "WSAEPFNOSUPPORT"}, {EAFNOSUPPORT, "WSAEAFNOSUPPORT"},
        {EADDRINUSE, "WSAEADDRINUSE"}, {EADDRNOTAVAIL, "WSAEADDRNOTAVAIL"}, {ENETDOWN, "WSAENETDOWN"},
        {ENETUNREACH, "WSAENETUNREACH"}, {ENETRESET, "WSAENETRESET"}, {ECONNABORTED, "WSAECONNABORTED"},
        {ECONNRESET, "WSAECONNRESET"}, {ENOBUFS, "WSAENOBUFS"}, {EISCONN, "WSAEISCONN"},
        {ENOTCONN, "WSAENOTCONN"}, {ESHUTDOWN, "WSAESHUTDOWN"}, {ETOOMANYREFS, "WSAETOOMANYREFS"},
        {ETIMEDOUT, "WSAETIMEDOUT"}, {ECONNREFUSED, "WSAECONNREFUSED"}, {ELOOP, "WSAELOOP"},
        {ENAMETOOLONG, "WSAENAMETOOLONG"}, {EHOSTDOWN, "WSAEHOSTDOWN"},
        {NET_ResolverError(EAI_NONAME), "WSAHOST_NOT_FOUND"}, {NET_ResolverError(EAI_AGAIN), "WSATRY_AGAIN"},
        {NET_ResolverError(EAI_FAIL), "WSANO_RECOVERY"}, {NET_ResolverError(EAI_NODATA), "WSANO_DATA"},
    };
    for (const auto &n : names) {
        if (n.code == lastError) {
            return n.name;
        }
    }
    return "NO ERROR";
}

// [SECTION] addresses

void Sys_AddressToSockaddr(const netAddress_t *address, sockaddr_storage *out) {
    memset(out, 0, sizeof(*out));
    auto *in = reinterpret_cast<sockaddr_in *>(out);
    if (address->type == NA_BROADCAST) {
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = INADDR_BROADCAST;
        in->sin_port = address->port;
    } else if (address->type == NA_IP) {
        in->sin_family = AF_INET;
        memcpy(&in->sin_addr.s_addr, address->ip, 4);
        in->sin_port = address->port;
    }
    // IPX has no socket family on this platform: the record stays zeroed.
}

void Sys_SockaddrToAddress(const sockaddr_storage *in, netAddress_t *address) {
    if (in->ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(in);
        address->type = NA_IP;
        memcpy(address->ip, &v4->sin_addr.s_addr, 4);
        address->port = v4->sin_port;
    }
}

namespace {

bool ParseIpxAddress(const char *text, netAddress_t *out) {
    if (strlen(text) != 21 || text[8] != '.') {
        return false;
    }
    uint8_t bytes[10];
    const char *p = text;
    for (int i = 0; i < 10; ++i) {
        if (i == 4) {
            ++p;  // the dot between network and node number
        }
        const int hi = Util_HexDigitValue(p[0]);
        const int lo = Util_HexDigitValue(p[1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        bytes[i] = uint8_t(hi * 16 + lo);
        p += 2;
    }
    memset(out, 0, sizeof(*out));
    out->type = NA_IPX;
    memcpy(out->ipx, bytes, 10);
    return true;
}

}  // namespace

int Sys_ParseAddress(const char *text, netAddress_t *out) {
    if (ParseIpxAddress(text, out)) {
        return 1;
    }
    memset(out, 0, sizeof(*out));
    out->type = NA_IP;
    if (text[0] >= '0' && text[0] <= '9') {
        in_addr a;
        if (inet_pton(AF_INET, text, &a) != 1) {
            return 0;
        }
        memcpy(out->ip, &a.s_addr, 4);
        return 1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(text, nullptr, &hints, &found);
    if (rc != 0 || !found) {
        lastError = NET_ResolverError(rc);
        return 0;
    }
    memcpy(out->ip, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr.s_addr, 4);
    freeaddrinfo(found);
    return 1;
}

int Sys_IsLocalNetworkAddress(netAddress_t address) {
    if (address.type == NA_LOOPBACK || address.type == NA_IPX) {
        return 1;
    }
    if (address.type != NA_IP) {
        return 0;
    }
    const uint8_t *a = address.ip;
    if (a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1) {
        return 1;
    }
    for (int i = 0; i < localAddressCount; ++i) {
        const uint8_t *l = localAddresses[i];
        if (a[0] < 128) {
            if (l[0] == a[0]) {
                return 1;
            }
        } else if (a[0] < 192) {
            if (l[0] == a[0] && l[1] == a[1]) {
                return 1;
            }
            if (a[0] == 172 && l[0] == 172 && a[1] >= 16 && a[1] <= 31 && l[1] >= 16 && l[1] <= 31) {
                return 1;
            }
        } else {
            if (l[0] == a[0] && l[1] == a[1] && l[2] == a[2]) {
                return 1;
            }
            if (a[0] == 192 && a[1] == 168 && l[0] == 192 && l[1] == 168) {
                return 1;
            }
        }
    }
    return 0;
}

int NET_LocalAddressList(const uint8_t (**addresses)[4]) {
    *addresses = localAddresses;
    return localAddressCount;
}

void NET_SetLocalAddresses(const uint8_t (*addresses)[4], int count) {
    localAddressCount = count < 16 ? count : 16;
    for (int i = 0; i < localAddressCount; ++i) {
        memcpy(localAddresses[i], addresses[i], 4);
    }
}

namespace {

// The machine's IPv4 addresses come from its interfaces rather than from a
// host-name lookup, which on many systems answers 127.0.1.1.
void NET_ListLocalAddresses() {
    char hostname[256] = "";
    gethostname(hostname, sizeof(hostname) - 1);
    Com_PrintMessage("Hostname: %s\n", hostname);
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return;
    }
    int count = 0;
    uint8_t found[16][4];
    for (ifaddrs *i = list; i && count < 16; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) {
            continue;
        }
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
        memcpy(found[count], &v4->sin_addr.s_addr, 4);
        Com_PrintMessage("IP: %i.%i.%i.%i\n", found[count][0], found[count][1], found[count][2], found[count][3]);
        ++count;
    }
    freeifaddrs(list);
    NET_SetLocalAddresses(found, count);
}

}  // namespace

int Sys_HasInternetConnection() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return 0;
    }
    int connected = 0;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (i->ifa_addr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6) &&
            (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING) && !(i->ifa_flags & IFF_LOOPBACK)) {
            connected = 1;
        }
    }
    freeifaddrs(list);
    return connected;
}

// [SECTION] sockets

namespace {

int UDP_OpenSocket(const char *interfaceName, int port) {
    if (interfaceName && *interfaceName) {
        Com_PrintMessage("Opening IP socket: %s:%i\n", interfaceName, port);
    } else {
        Com_PrintMessage("Opening IP socket: localhost:%i\n", port);
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) {
        lastError = errno;
        if (errno != EAFNOSUPPORT) {
            Com_PrintMessage("WARNING: UDP_OpenSocket: socket: %s\n", NET_LastErrorName());
        }
        return -1;
    }
    if (fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) != 0) {
        lastError = errno;
        Com_PrintMessage("WARNING: UDP_OpenSocket: ioctl FIONBIO: %s\n", NET_LastErrorName());
        close(s);
        return -1;
    }
    const int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
        lastError = errno;
        Com_PrintMessage("WARNING: UDP_OpenSocket: setsockopt SO_BROADCAST: %s\n", NET_LastErrorName());
        close(s);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = INADDR_ANY;
    if (interfaceName && *interfaceName && Util_CompareNoCase(interfaceName, "localhost") != 0) {
        // An interface that does not resolve fails the open: binding every
        // interface instead would expose the socket where it was kept off.
        netAddress_t parsed;
        if (!Sys_ParseAddress(interfaceName, &parsed) || parsed.type != NA_IP) {
            lastError = EADDRNOTAVAIL;
            Com_PrintMessage("WARNING: UDP_OpenSocket: bind: %s\n", NET_LastErrorName());
            close(s);
            return -1;
        }
        memcpy(&address.sin_addr.s_addr, parsed.ip, 4);
    }
    address.sin_port = port == -1 ? 0 : htons(uint16_t(port));
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        lastError = errno;
        Com_PrintMessage("WARNING: UDP_OpenSocket: bind: %s\n", NET_LastErrorName());
        close(s);
        return -1;
    }
    return s;
}

// There is no IPX on this platform: the open fails, and says so once.
void IPX_Socket(int) {
    if (!ipxWarned) {
        ipxWarned = true;
        lastError = EAFNOSUPPORT;
        Com_PrintMessage("WARNING: IPX_Socket: socket: %s\n", NET_LastErrorName());
    }
}

void NET_CloseSockets() {
    if (ipSocket > 0) {
        close(ipSocket);
    }
    ipSocket = -1;
    if (socksSocket > 0) {
        close(socksSocket);
    }
    socksSocket = -1;
    relayActive = false;
}

void NET_OpenSocks(int port);

void NET_OpenSockets() {
    if (!net_noudp->integer) {
        for (int i = 0; i < 10; ++i) {
            ipSocket = UDP_OpenSocket(net_ip->text, net_port->integer + i);
            if (ipSocket >= 0) {
                char text[16];
                snprintf(text, sizeof(text), "%d", net_port->integer + i);
                Cvar_SetForced("net_port", text);
                net_port->modified = 0;
                if (net_socksEnabled->integer) {
                    NET_OpenSocks(net_port->integer);
                }
                NET_ListLocalAddresses();
                break;
            }
        }
        if (ipSocket < 0) {
            Com_PrintMessage("WARNING: Couldn't allocate IP port\n");
        }
    }
    if (!net_noipx->integer) {
        IPX_Socket(net_port->integer);
    }
}

}  // namespace

void NET_ConfigureSockets(int enable) {
    networkingRequested = enable != 0;
    const bool changed = NET_RegisterCvars();
    if (net_noudp->integer && net_noipx->integer) {
        enable = 0;
    }
    if (bool(enable) == networkingEnabled) {
        if (enable && changed) {
            NET_CloseSockets();
            NET_OpenSockets();
        }
        return;
    }
    networkingEnabled = enable != 0;
    if (!enable) {
        NET_CloseSockets();
        return;
    }
    NET_OpenSockets();
}

// The request, not the current state: after net_noudp and net_noipx switched
// the sockets off, a restart with either set back to 0 opens them again.
void NET_RestartCommand() {
    NET_ConfigureSockets(networkingRequested ? 1 : 0);
}

void NET_Startup() {
    started = true;
    Com_PrintMessage("Winsock Initialized\n");
    NET_RegisterCvars();
    RW_CheckBaseStationPort();
    NET_ConfigureSockets(1);
}

void NET_Teardown() {
    if (!started) {
        return;
    }
    NET_ConfigureSockets(0);
    started = false;
}

int NET_PortInUse(int port) {
    const char *interfaceName = net_ip ? net_ip->text : "localhost";
    const int s = UDP_OpenSocket(interfaceName, port);
    if (s < 0) {
        return 1;
    }
    close(s);
    return 0;
}

// The dedicated server's rest between frames: returns when a datagram
// arrives or the time is up.
void NET_IdleWait(int milliseconds) {
    if (ipSocket < 0 || milliseconds <= 0) {
        return;
    }
    pollfd entry{};
    entry.fd = ipSocket;
    entry.events = POLLIN;
    poll(&entry, 1, milliseconds);
}

int NET_BoundPort() {
    if (ipSocket < 0) {
        return -1;
    }
    sockaddr_in address{};
    socklen_t len = sizeof(address);
    if (getsockname(ipSocket, reinterpret_cast<sockaddr *>(&address), &len) != 0) {
        return -1;
    }
    return ntohs(address.sin_port);
}

bool NET_SocksRelayActive() {
    return relayActive;
}

// [SECTION] SOCKS5
// The handshake runs in three phases over one TCP connection: connect to the
// proxy, agree on a method (and log in with user and password when asked),
// then ask for the UDP association that names the relay. Every reply is one
// receive of at most 64 bytes, checked by the NET_SocksCheck functions, and
// the whole handshake must finish within socksTimeLimitMs: a proxy that
// accepts the connection and then says nothing cannot freeze the program.

bool NET_SocksCheckMethodReply(const unsigned char *reply, int length, int *method) {
    if (length != 2 || reply[0] != 5) {
        Com_PrintMessage("NET_OpenSocks: bad response\n");
        return false;
    }
    if (reply[1] != 0 && reply[1] != 2) {
        Com_PrintMessage("NET_OpenSocks: request denied\n");
        return false;
    }
    *method = reply[1];
    return true;
}

bool NET_SocksCheckAuthReply(const unsigned char *reply, int length) {
    if (length != 2 || reply[0] != 1) {
        Com_PrintMessage("NET_OpenSocks: bad response\n");
        return false;
    }
    if (reply[1] != 0) {
        Com_PrintMessage("NET_OpenSocks: authentication failed\n");
        return false;
    }
    return true;
}

bool NET_SocksCheckAssociateReply(const unsigned char *reply, int length, netAddress_t *relay) {
    if (length < 2 || reply[0] != 5) {
        Com_PrintMessage("NET_OpenSocks: bad response\n");
        return false;
    }
    if (reply[1] != 0) {
        Com_PrintMessage("NET_OpenSocks: request denied: %i\n", reply[1]);
        return false;
    }
    if (length < 4 || reply[3] != 1) {
        Com_PrintMessage("NET_OpenSocks: relay address is not IPV4: %i\n", length < 4 ? 0 : reply[3]);
        return false;
    }
    if (length < 10) {
        Com_PrintMessage("NET_OpenSocks: bad response\n");
        return false;
    }
    memset(relay, 0, sizeof(*relay));
    relay->type = NA_IP;
    memcpy(relay->ip, reply + 4, 4);
    memcpy(&relay->port, reply + 8, 2);
    return true;
}

namespace {

int socksTimeLimitMs = 5000;
std::chrono::steady_clock::time_point socksDeadline;

int Socks_RemainingMs() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(socksDeadline -
                                                                           std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// One reply of the proxy: a single receive of at most 64 bytes, waiting no
// longer than the handshake has left.
int Socks_Receive(unsigned char *reply) {
    pollfd waiting{socksSocket, POLLIN, 0};
    int ready;
    do {
        ready = poll(&waiting, 1, Socks_RemainingMs());
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        Com_PrintMessage("NET_OpenSocks: no answer from the SOCKS server within %g seconds\n",
                         socksTimeLimitMs / 1000.0);
        return -1;
    }
    const ssize_t n = ready < 0 ? -1 : recv(socksSocket, reply, 64, MSG_DONTWAIT);
    if (n < 0) {
        lastError = errno;
        Com_PrintMessage("NET_OpenSocks: recv: %s\n", NET_LastErrorName());
        return -1;
    }
    return int(n);
}

bool Socks_Send(const unsigned char *bytes, size_t length) {
    if (send(socksSocket, bytes, length, MSG_NOSIGNAL) != ssize_t(length)) {
        lastError = errno;
        Com_PrintMessage("NET_OpenSocks: send: %s\n", NET_LastErrorName());
        return false;
    }
    return true;
}

// Phase 1: the TCP connection to net_socksServer:net_socksPort. Connecting
// and sending wait no longer than the handshake's time limit.
bool Socks_Connect() {
    socksSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socksSocket < 0) {
        lastError = errno;
        Com_PrintMessage("WARNING: NET_OpenSocks: socket: %s\n", NET_LastErrorName());
        return false;
    }
    timeval limit{};
    limit.tv_sec = socksTimeLimitMs / 1000;
    limit.tv_usec = (socksTimeLimitMs % 1000) * 1000;
    setsockopt(socksSocket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(net_socksServer->text, nullptr, &hints, &found);
    if (rc != 0 || !found) {
        lastError = NET_ResolverError(rc);
        Com_PrintMessage("WARNING: NET_OpenSocks: gethostbyname: %s\n", NET_LastErrorName());
        return false;
    }
    // The first IPv4 answer: a name such as "localhost" may list an IPv6
    // address ahead of it.
    const addrinfo *v4 = found;
    while (v4 && v4->ai_family != AF_INET) {
        v4 = v4->ai_next;
    }
    if (!v4) {
        freeaddrinfo(found);
        Com_PrintMessage("WARNING: NET_OpenSocks: gethostbyname: address type was not AF_INET\n");
        return false;
    }
    sockaddr_in proxy = *reinterpret_cast<const sockaddr_in *>(v4->ai_addr);
    freeaddrinfo(found);
    proxy.sin_port = htons(uint16_t(net_socksPort->integer));
    if (connect(socksSocket, reinterpret_cast<sockaddr *>(&proxy), sizeof(proxy)) != 0) {
        lastError = errno;
        Com_PrintMessage("NET_OpenSocks: connect: %s\n", NET_LastErrorName());
        return false;
    }
    return true;
}

// Phase 2: the greeting offers no authentication, and user and password
// when either is set; the proxy's choice of the latter is answered with them.
bool Socks_Authenticate() {
    const char *user = net_socksUsername->text;
    const char *password = net_socksPassword->text;
    const bool offerLogin = *user || *password;
    const unsigned char plainGreeting[] = {5, 1, 0};
    const unsigned char loginGreeting[] = {5, 2, 0, 2};
    if (!(offerLogin ? Socks_Send(loginGreeting, sizeof(loginGreeting))
                     : Socks_Send(plainGreeting, sizeof(plainGreeting)))) {
        return false;
    }
    unsigned char buffer[64];
    int length = Socks_Receive(buffer);
    int method = 0;
    if (length < 0 || !NET_SocksCheckMethodReply(buffer, length, &method)) {
        return false;
    }
    if (method != 2) {
        return true;
    }
    const size_t userLength = strlen(user);
    const size_t passwordLength = strlen(password);
    // The request is built in 64 bytes: 3 bytes of framing leave 61.
    if (userLength + passwordLength > 61) {
        Com_PrintMessage("NET_OpenSocks: user name and password are too long\n");
        return false;
    }
    size_t n = 0;
    buffer[n++] = 1;
    buffer[n++] = uint8_t(userLength);
    memcpy(buffer + n, user, userLength);
    n += userLength;
    buffer[n++] = uint8_t(passwordLength);
    memcpy(buffer + n, password, passwordLength);
    n += passwordLength;
    if (!Socks_Send(buffer, n)) {
        return false;
    }
    length = Socks_Receive(buffer);
    return length >= 0 && NET_SocksCheckAuthReply(buffer, length);
}

// Phase 3: the UDP association for the local port; the answer names the relay.
bool Socks_Associate(int port, netAddress_t *relay) {
    const unsigned char associate[10] = {5, 3, 0, 1, 0, 0, 0, 0, uint8_t(port >> 8), uint8_t(port)};
    if (!Socks_Send(associate, sizeof(associate))) {
        return false;
    }
    unsigned char buffer[64];
    const int length = Socks_Receive(buffer);
    return length >= 0 && NET_SocksCheckAssociateReply(buffer, length, relay);
}

void NET_OpenSocks(int port) {
    relayActive = false;
    Com_PrintMessage("Opening connection to SOCKS server.\n");
    socksDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(socksTimeLimitMs);
    netAddress_t relay;
    if (!Socks_Connect() || !Socks_Authenticate() || !Socks_Associate(port, &relay)) {
        return;  // the control connection stays open until the next close
    }
    sockaddr_storage address;
    Sys_AddressToSockaddr(&relay, &address);
    memcpy(&relayAddress, &address, sizeof(relayAddress));
    relayActive = true;
}

}  // namespace

void NET_SetSocksTimeLimit(int milliseconds) {
    socksTimeLimitMs = milliseconds > 0 ? milliseconds : 1;
}

// [SECTION] send and receive

void Sys_SendPacket(int length, const void *data, netAddress_t to) {
    if (to.type == NA_IPX || to.type == NA_BROADCAST_IPX) {
        return;  // the IPX socket never opens on this platform
    }
    if (to.type != NA_IP && to.type != NA_BROADCAST) {
        Com_RaiseError(ERR_FATAL, "Sys_SendPacket: bad address type");
    }
    if (ipSocket < 0 || length < 0) {
        return;
    }
    sockaddr_storage address;
    Sys_AddressToSockaddr(&to, &address);
    ssize_t sent;
    if (relayActive && to.type == NA_IP) {
        // The relayed datagram is built in 4096 bytes: 10 of header, 4086 of data.
        if (length > 4086) {
            Com_DevPrint("NET_SendPacket: %i bytes are too many to relay\n", length);
            return;
        }
        unsigned char packet[4096];
        packet[0] = 0;
        packet[1] = 0;
        packet[2] = 0;
        packet[3] = 1;
        memcpy(packet + 4, to.ip, 4);
        memcpy(packet + 8, &to.port, 2);
        if (length > 0) {  // an empty datagram may come without a buffer
            memcpy(packet + 10, data, size_t(length));
        }
        sent = sendto(ipSocket, packet, size_t(length) + 10, 0, reinterpret_cast<sockaddr *>(&relayAddress),
                      sizeof(relayAddress));
    } else {
        sent = sendto(ipSocket, data, size_t(length), 0, reinterpret_cast<sockaddr *>(&address),
                      sizeof(sockaddr_in));
    }
    if (sent < 0) {
        lastError = errno;
        if (errno == EWOULDBLOCK || errno == EAGAIN) {
            return;
        }
        if (errno == EADDRNOTAVAIL && to.type == NA_BROADCAST) {
            return;
        }
        Com_DevPrint("NET_SendPacket: %s\n", NET_LastErrorName());
    }
}

// An oversize datagram is reported at most once a second per source, with
// the count of those left unreported since; a flood from more sources than
// the table holds, and what a source that went quiet left unreported, are
// summed up in one count of their own.
namespace {

constexpr int OVERSIZE_SOURCES = 32;
constexpr int32_t OVERSIZE_REPORT_MS = 1000;

struct oversizeSource_t {
    netAddress_t address;
    int32_t reportedAt;
    int32_t suppressed;
    bool used;
};
oversizeSource_t oversizeSources[OVERSIZE_SOURCES];
int32_t oversizeUntracked;  // suppressed because no slot was free

}  // namespace

bool NET_ReportOversize(netAddress_t from, int32_t now) {
    oversizeSource_t *slot = nullptr;
    oversizeSource_t *expired = nullptr;
    for (oversizeSource_t &s : oversizeSources) {
        if (s.used && NET_CompareAdr(s.address, from)) {
            slot = &s;
            break;
        }
        if (!expired && (!s.used || now - s.reportedAt >= OVERSIZE_REPORT_MS)) {
            expired = &s;
        }
    }
    if (slot && now - slot->reportedAt < OVERSIZE_REPORT_MS) {
        slot->suppressed++;
        return false;
    }
    if (!slot) {
        if (!expired) {
            oversizeUntracked++;
            return false;
        }
        // A quiet source gives up its slot; what it had left unreported
        // goes into the summary count.
        slot = expired;
        if (slot->used) {
            oversizeUntracked += slot->suppressed;
        }
        slot->address = from;
        slot->suppressed = 0;
        slot->used = true;
    }
    if (slot->suppressed > 0) {
        Com_PrintMessage("Oversize packet from %s (%i more suppressed)\n", NET_AddressToString(from),
                         slot->suppressed);
    } else {
        Com_PrintMessage("Oversize packet from %s\n", NET_AddressToString(from));
    }
    if (oversizeUntracked > 0) {
        Com_PrintMessage("Oversize packets from other sources: %i suppressed\n", oversizeUntracked);
        oversizeUntracked = 0;
    }
    slot->reportedAt = now;
    slot->suppressed = 0;
    return true;
}

void NET_SetSocksRelay(const netAddress_t *relay) {
    relayActive = relay != nullptr;
    memset(&relayAddress, 0, sizeof(relayAddress));
    if (relay) {
        sockaddr_storage address;
        Sys_AddressToSockaddr(relay, &address);
        memcpy(&relayAddress, &address, sizeof(relayAddress));
    }
}

int NET_AcceptDatagram(netAddress_t sender, unsigned char *buffer, int received, int capacity, netAddress_t *from,
                       int *length) {
    *from = sender;
    // A datagram that filled the whole buffer may have been cut off.
    const bool oversize = received >= capacity;
    if (relayActive && sender.type == NA_IP && !memcmp(sender.ip, &relayAddress.sin_addr.s_addr, 4) &&
        sender.port == relayAddress.sin_port) {
        if (received < 10 || buffer[0] != 0 || buffer[1] != 0 || buffer[2] != 0 || buffer[3] != 1) {
            return 0;  // not a relayed datagram: dropped
        }
        from->type = NA_IP;
        memcpy(from->ip, buffer + 4, 4);
        memcpy(&from->port, buffer + 8, 2);
        if (!oversize) {
            // The relay header is removed, so readers see only the payload.
            memmove(buffer, buffer + 10, size_t(received - 10));
            received -= 10;
        }
    }
    if (oversize) {
        // Named by its real sender, also when it came through the relay.
        NET_ReportOversize(*from, Sys_ClockMilliseconds(0));
        return 0;
    }
    *length = received;
    return 1;
}

int NET_ReceiveDatagram(netAddress_t *from, unsigned char *buffer, int capacity, int *length) {
    if (ipSocket < 0) {
        return 0;
    }
    sockaddr_storage sender{};
    socklen_t senderLength = sizeof(sender);
    const ssize_t n =
        recvfrom(ipSocket, buffer, size_t(capacity), 0, reinterpret_cast<sockaddr *>(&sender), &senderLength);
    if (n < 0) {
        lastError = errno;
        // A "port unreachable" answer to an earlier send arrives as
        // ECONNREFUSED here; like a reset it only means nobody listened.
        if (errno != EWOULDBLOCK && errno != EAGAIN && errno != ECONNRESET && errno != ECONNREFUSED) {
            Com_PrintMessage("NET_GetPacket: %s\n", NET_LastErrorName());
        }
        return 0;
    }
    netAddress_t address{};
    Sys_SockaddrToAddress(&sender, &address);
    return NET_AcceptDatagram(address, buffer, int(n), capacity, from, length);
}
