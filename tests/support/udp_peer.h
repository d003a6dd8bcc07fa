// A plain UDP socket on a 127.x.y.z address of its own, for tests that talk
// to the program's socket (in-process or a running executable).
#pragma once

#include "net/net_address.h"

#include <cstdint>
#include <string>
#include <vector>

class UdpPeer {
public:
    // Binds to 127.0.0.<last> on a free port.
    explicit UdpPeer(uint8_t last = 1);
    ~UdpPeer();
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;

    bool ok() const { return fd_ >= 0; }
    netAddress_t address() const;
    int port() const { return port_; }
    void send(int port, const std::vector<uint8_t> &datagram, const char *ip = "127.0.0.1") const;
    void sendText(int port, const std::string &text, const char *ip = "127.0.0.1") const;
    // Every datagram of a burst: the first waited for up to `waitMs`, each further one for 20 ms.
    std::vector<std::vector<uint8_t>> receiveAll(int waitMs = 50) const;
    // The same, the four 0xFF bytes taken off connectionless ones.
    std::vector<std::string> receiveTexts(int waitMs = 50) const;

private:
    int fd_ = -1;
    int port_ = 0;
    uint8_t last_;
};

// A UDP port on 127.0.0.1 that nothing holds right now.
int FreeUdpPort();
// Opens the program's own socket (in this process) on 127.0.0.1 at a free
// port, without IPX or a proxy, so that peers on 127.x addresses reach it.
void OpenLoopbackProgramSocket();
