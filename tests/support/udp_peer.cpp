/*
 * Gives tests a real UDP socket on a loopback address of their choice, and points the program's
 * own sockets at the loopback network. A peer binds once in its constructor, then sends to a port
 * and collects whatever has arrived.
 */
#include "tests/support/udp_peer.h"

#include "core/cvar.h"
#include "sys/sys_net.h"
#include "tests/support/console_capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

UdpPeer::UdpPeer(uint8_t last) : last_(last) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) {
        return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000000u | last);
    a.sin_port = 0;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

netAddress_t UdpPeer::address() const {
    netAddress_t a{};
    a.type = NA_IP;
    a.ip[0] = 127;
    a.ip[3] = last_;
    // Stored in network byte order, while port_ is kept in host order.
    a.port = htons(uint16_t(port_));
    return a;
}

void UdpPeer::send(int port, const std::vector<uint8_t> &datagram, const char *ip) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip, &to.sin_addr);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

void UdpPeer::sendText(int port, const std::string &text, const char *ip) const {
    // No closing zero is added, unlike in TestClient::sendText.
    std::vector<uint8_t> d = {0xFF, 0xFF, 0xFF, 0xFF};
    d.insert(d.end(), text.begin(), text.end());
    send(port, d, ip);
}

std::vector<std::vector<uint8_t>> UdpPeer::receiveAll(int waitMs) const {
    std::vector<std::vector<uint8_t>> out;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // The first datagram may take a while; the rest of a burst follows closely.
        if (poll(&p, 1, out.empty() ? waitMs : 20) <= 0) {
            return out;
        }
        // Larger than any UDP payload, so no datagram is cut short.
        uint8_t buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) {
            return out;
        }
        out.emplace_back(buffer, buffer + n);
    }
}

std::vector<std::string> UdpPeer::receiveTexts(int waitMs) const {
    std::vector<std::string> out;
    for (const auto &d : receiveAll(waitMs)) {
        // Datagrams without the four 0xFF bytes are taken from the socket too, but dropped.
        if (d.size() >= 4 && d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF) {
            out.emplace_back(d.begin() + 4, d.end());
        }
    }
    return out;
}

// The system picks the port, and closing the socket releases it for the caller to bind.
int FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

void OpenLoopbackProgramSocket() {
    for (const char *name : {"net_ip", "net_port", "net_noipx", "net_socksEnabled"}) {
        Cvar_Get(name, "", CVAR_LATCH);
    }
    // These values are in place before NET_ConfigureSockets runs, so the program opens on loopback
    // at a free port.
    Cvar_SetForced("net_ip", "127.0.0.1");
    Cvar_SetForced("net_port", std::to_string(FreeUdpPort()).c_str());
    Cvar_SetForced("net_noipx", "1");
    Cvar_SetForced("net_socksEnabled", "0");
    PrintCapture quiet;
    NET_ConfigureSockets(1);
}
