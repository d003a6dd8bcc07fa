// The socket layer on loopback: sockets, the port search, the local-network
// rule and a SOCKS5 proxy played by the test.
#include "sys/sys_net.h"

#include "core/cvar.h"
#include "core/events.h"
#include "core/zone.h"
#include "net/net_chan.h"
#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

// Port 0 lets the kernel choose a free port, which PortOf then reads. A port already held gives
// -1; otherwise the caller owns the descriptor and must close it.
int BoundUdpSocket(int port) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

sockaddr_in LoopbackTo(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

// Returns the port in host byte order. It works for the TCP listeners below as well as for UDP
// sockets.
int PortOf(int s) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// A free base port with ten free ports above it, found by trying.
int FreePortRange() {
    // Starting from the process id spreads test processes running at once: id 12345 starts at
    // 30000 + 345 * 10 = 33450. The step of 17 is wider than the 11 ports probed, so successive
    // tries never overlap. The probes are closed again, so the range is free only as of this
    // moment.
    for (int base = 30000 + int(getpid() % 2000) * 10; base < 60000; base += 17) {
        bool allFree = true;
        for (int i = 0; i < 11 && allFree; ++i) {
            const int s = BoundUdpSocket(base + i);
            allFree = s >= 0;
            if (s >= 0) {
                close(s);
            }
        }
        if (allFree) {
            return base;
        }
    }
    return -1;
}

// Polls for about one second, 200 tries 5 ms apart. A test that expects nothing to arrive
// therefore waits out the whole second.
bool Receive(netAddress_t *from, std::string *data) {
    unsigned char buffer[2048];
    int length = 0;
    for (int i = 0; i < 200; ++i) {
        if (NET_ReceiveDatagram(from, buffer, sizeof(buffer), &length)) {
            data->assign(reinterpret_cast<char *>(buffer), size_t(length));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Chooses a port range and sets the network cvars but opens nothing, so a test can change settings
// before it calls NET_ConfigureSockets(1). A cvar not set in SetUp keeps its value for the next
// test in the same process, so a test that changes one such as net_noudp must set it back.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        base = FreePortRange();
        ASSERT_GT(base, 0);
        Configure("net_ip", "127.0.0.1");
        Configure("net_port", std::to_string(base).c_str());
        Configure("net_noipx", "1");
        Configure("net_socksEnabled", "0");
    }
    // Runs after the test body's own objects are destroyed, and also when an ASSERT has ended the
    // body early.
    void TearDown() override { NET_ConfigureSockets(0); }

    // Latched network cvars take the value at their next registration.
    static void Configure(const char *name, const char *value) {
        Cvar_Get(name, "", CVAR_LATCH);
        Cvar_SetForced(name, value);
    }

    int base = -1;
};

}  // namespace

TEST_F(NetTest, TwoSocketsExchangeDatagrams) {
    NET_ConfigureSockets(1);
    ASSERT_EQ(NET_BoundPort(), base);
    const int peer = BoundUdpSocket(0);
    ASSERT_GE(peer, 0);
    const sockaddr_in to = LoopbackTo(base);
    ASSERT_EQ(sendto(peer, "hello", 5, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)), 5);

    netAddress_t from;
    std::string data;
    ASSERT_TRUE(Receive(&from, &data));
    EXPECT_EQ(data, "hello");
    EXPECT_EQ(from.type, NA_IP);
    // The address holds its port in network byte order, so it is converted before the comparison.
    EXPECT_EQ(ntohs(from.port), PortOf(peer));

    Sys_SendPacket(6, "answer", from);
    // Only six characters are sent without a NUL, so the zeroed buffer ends the text. It also
    // leaves an empty string to compare if no answer comes within half a second.
    char reply[16] = {};
    for (int i = 0; i < 100 && recv(peer, reply, sizeof(reply), MSG_DONTWAIT) < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_STREQ(reply, "answer");
    close(peer);
}

// The port really taken is written back to net_port, so the cvar tells where the program can be
// reached.
TEST_F(NetTest, TakenPortMovesToTheNextFreeOne) {
    const int taken = BoundUdpSocket(base);
    ASSERT_GE(taken, 0);
    NET_ConfigureSockets(1);
    EXPECT_EQ(NET_BoundPort(), base + 1);
    EXPECT_EQ(Cvar_IntOf("net_port"), base + 1);
    // Port base is held by the test's own socket, while base + 5 was found free by FreePortRange.
    EXPECT_EQ(NET_PortInUse(base), 1);
    EXPECT_EQ(NET_PortInUse(base + 5), 0);
    close(taken);
}

// Ports base to base + 9 are held here. Port base + 10 was found free, so a closed socket shows
// that the search ends after ten tries.
TEST_F(NetTest, TenTakenPortsLeaveTheSocketClosed) {
    int taken[10];
    for (int i = 0; i < 10; ++i) {
        taken[i] = BoundUdpSocket(base + i);
        ASSERT_GE(taken[i], 0);
    }
    // The capture has to exist before the call whose output is checked.
    PrintCapture capture;
    NET_ConfigureSockets(1);
    EXPECT_EQ(NET_BoundPort(), -1);
    EXPECT_NE(capture.text().find("WARNING: Couldn't allocate IP port\n"), std::string::npos) << capture.text();
    for (int s : taken) {
        close(s);
    }
}

TEST_F(NetTest, UnresolvableInterfaceLeavesTheSocketClosed) {
    // Not a dotted address, so no name lookup is made.
    Configure("net_ip", "300.1.2.3");
    PrintCapture capture;
    NET_ConfigureSockets(1);
    EXPECT_EQ(NET_BoundPort(), -1) << "never bound to every interface instead";
    EXPECT_NE(capture.text().find("WARNING: UDP_OpenSocket: bind: WSAEADDRNOTAVAIL\n"), std::string::npos)
        << capture.text();
}

// SetUp has already switched IPX off, so setting net_noudp leaves no protocol to open.
TEST_F(NetTest, NoUdpAndNoIpxSwitchNetworkingOff) {
    Configure("net_noudp", "1");
    NET_ConfigureSockets(1);
    EXPECT_EQ(NET_BoundPort(), -1);
    NET_RestartCommand();
    EXPECT_EQ(NET_BoundPort(), -1) << "still both switched off";
    // Networking allowed again: the next restart opens the socket.
    Configure("net_noudp", "0");
    NET_RestartCommand();
    EXPECT_EQ(NET_BoundPort(), base);
    NET_RestartCommand();
    EXPECT_EQ(NET_BoundPort(), base) << "a restart without a change keeps the socket";
}

// The port is changed so that the restart sees a new setting. Even so it must not reopen a socket
// that NET_ConfigureSockets(0) closed, unlike one that was shut by the cvars.
TEST_F(NetTest, RestartAfterTeardownStaysClosed) {
    NET_ConfigureSockets(1);
    ASSERT_EQ(NET_BoundPort(), base);
    NET_ConfigureSockets(0);
    Configure("net_port", std::to_string(base + 1).c_str());
    NET_RestartCommand();
    EXPECT_EQ(NET_BoundPort(), -1) << "closed on request stays closed";
}

TEST_F(NetTest, OversizeDatagramIsDropped) {
    NET_ConfigureSockets(1);
    const int peer = BoundUdpSocket(0);
    const sockaddr_in to = LoopbackTo(base);
    const std::string big(64, 'x');
    sendto(peer, big.data(), big.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    unsigned char buffer[64];
    netAddress_t from;
    int length = 0;
    PrintCapture capture;
    bool got = false;
    // The wait ends on the printed line, because a dropped datagram leaves nothing in the return
    // value to wait for.
    for (int i = 0; i < 100 && capture.text().empty(); ++i) {
        got |= NET_ReceiveDatagram(&from, buffer, sizeof(buffer), &length) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(got) << "a datagram that fills the buffer is taken as cut off";
    // Searching backwards from position 0 makes this a prefix test; the sender's port that follows
    // differs from run to run.
    EXPECT_EQ(capture.text().rfind("Oversize packet from 127.0.0.1:", 0), 0u) << capture.text();
    close(peer);
}

// Timestamps far from the real clock the other tests report with.
TEST(NetOversize, OneLinePerSourcePerSecondWithTheSuppressedCount) {
    Console_StartOnce();
    const int32_t t0 = 1 << 30;
    netAddress_t a{}, b{};
    ASSERT_EQ(NET_ParseAddress("10.0.0.1:5000", &a), 1);
    ASSERT_EQ(NET_ParseAddress("10.0.0.2:5000", &b), 1);
    struct {
        const netAddress_t *from;
        int32_t at;
        const char *printed;
    } steps[] = {
        {&a, t0, "Oversize packet from 10.0.0.1:5000\n"},
        {&a, t0 + 10, ""},
        {&a, t0 + 999, ""},
        {&b, t0 + 500, "Oversize packet from 10.0.0.2:5000\n"},
        {&a, t0 + 1000, "Oversize packet from 10.0.0.1:5000 (2 more suppressed)\n"},
        {&a, t0 + 1500, ""},
        {&b, t0 + 1500, "Oversize packet from 10.0.0.2:5000\n"},
        {&a, t0 + 2000, "Oversize packet from 10.0.0.1:5000 (1 more suppressed)\n"},
    };
    // A source's second counts from its last printed line, not from its last datagram. Source a
    // prints at 0, is held back at 10 and 999, and prints at 1000 with a count of 2; that starts a
    // new second, so 1500 is held back and 2000 prints with 1. Source b runs on its own clock from
    // 500.
    for (const auto &step : steps) {
        PrintCapture capture;
        EXPECT_EQ(NET_ReportOversize(*step.from, step.at), step.printed[0] != '\0') << step.at;
        EXPECT_EQ(capture.text(), step.printed) << step.at;
    }

    // More fresh sources than the table holds: the rest are counted and
    // summed up with the next line printed.
    const int32_t t1 = t0 + 10000;
    int printedLines = 0;
    for (int i = 0; i < 40; ++i) {
        netAddress_t s{};
        s.type = NA_IP;
        s.ip[0] = 11;
        s.ip[3] = uint8_t(i);
        PrintCapture capture;
        printedLines += NET_ReportOversize(s, t1);
    }
    EXPECT_EQ(printedLines, 32);
    PrintCapture capture;
    // The remaining 40 - 32 = 8 sources are summed up on a line of their own. Source a has had
    // nothing held back since its last line, so its own line carries no count.
    EXPECT_TRUE(NET_ReportOversize(a, t1 + 1000));
    EXPECT_EQ(capture.text(), "Oversize packet from 10.0.0.1:5000\n"
                              "Oversize packets from other sources: 8 suppressed\n");
}

TEST(NetLocal, LanRule) {
    struct {
        const char *address;
        uint8_t local[4];
        int expected;
    } cases[] = {
        {"10.1.2.3", {10, 9, 9, 9}, 1},
        {"11.1.2.3", {10, 9, 9, 9}, 0},
        {"172.20.0.1", {172, 16, 5, 5}, 1},
        {"172.40.0.1", {172, 16, 5, 5}, 0},
        {"150.1.2.3", {150, 1, 9, 9}, 1},
        {"150.2.2.3", {150, 1, 9, 9}, 0},
        {"192.168.1.7", {192, 168, 200, 1}, 1},
        {"200.1.2.3", {200, 1, 2, 99}, 1},
        {"200.1.3.3", {200, 1, 2, 99}, 0},
        {"8.8.8.8", {9, 0, 0, 1}, 0},
        {"127.0.0.1", {9, 0, 0, 1}, 1},
    };
    for (const auto &c : cases) {
        // Replaces the list of the machine's own addresses with the single one of this row, so the
        // result does not depend on the host's real interfaces.
        NET_SetLocalAddresses(&c.local, 1);
        netAddress_t a{};
        ASSERT_EQ(Sys_ParseAddress(c.address, &a), 1);
        EXPECT_EQ(Sys_IsLocalNetworkAddress(a), c.expected) << c.address;
    }
    // These two are decided by type alone, as their address bytes are all zero.
    netAddress_t loop{};
    loop.type = NA_LOOPBACK;
    EXPECT_EQ(Sys_IsLocalNetworkAddress(loop), 1);
    netAddress_t bot{};
    bot.type = NA_BOT;
    EXPECT_EQ(Sys_IsLocalNetworkAddress(bot), 0);
}

// The accepted text is 8 hex digits, a dot and 12 hex digits, ten bytes in all, so ipx[9] is the
// last one. The refused text has the same 21 characters in length but no dot, so length alone does
// not make an IPX address.
TEST(NetLocal, IpxTextNeedsTheDotAtPositionEight) {
    netAddress_t a{};
    ASSERT_EQ(Sys_ParseAddress("0a0b0c0d.0102030405ff", &a), 1);
    EXPECT_EQ(a.type, NA_IPX);
    EXPECT_EQ(a.ipx[9], 0xff);
    EXPECT_EQ(Sys_ParseAddress("0a0b0c0d0102030405ffx", &a), 0) << "looked up as a host name";
}

// [SECTION] SOCKS5 through a proxy played by the test

namespace {

// A SOCKS5 proxy on loopback: TCP control with user/password, and a UDP relay
// socket whose address it reports for the association.
struct FakeSocks {
    int listener = -1;
    int relay = -1;
    int tcpPort = 0;
    std::thread worker;
    // Atomic because the test thread reads it while the worker may still be running. The two texts
    // below are used by the worker only.
    std::atomic<bool> authOk{false};
    std::string user, password;

    // The listener, its port and the relay are ready before the thread starts, so the test can use
    // tcpPort as soon as this returns. A connection made before accept runs waits in the listen
    // queue.
    void Start(bool requireAuth) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        listen(listener, 1);
        tcpPort = PortOf(listener);
        relay = BoundUdpSocket(0);
        worker = std::thread([this, requireAuth] {
            const int c = accept(listener, nullptr, nullptr);
            unsigned char b[64];
            ssize_t n = recv(c, b, sizeof(b), 0);
            // An offer of two methods is four bytes: version, count and the two method numbers.
            // Any other length counts as not offering a login.
            const bool offersAuth = n == 4 && b[1] == 2;
            const unsigned char method[2] = {5, uint8_t(requireAuth ? 2 : 0)};
            if (requireAuth && !offersAuth) {
                const unsigned char refuse[2] = {5, 0xFF};
                send(c, refuse, 2, 0);
                close(c);
                return;
            }
            send(c, method, 2, 0);
            if (requireAuth) {
                n = recv(c, b, sizeof(b), 0);
                // The login message is a version byte, the name's length, the name, the password's
                // length and the password. For alice the length is 5, so the password's length is
                // at b[7] and its text starts at b[8].
                const int ul = b[1];
                user.assign(reinterpret_cast<char *>(b + 2), size_t(ul));
                password.assign(reinterpret_cast<char *>(b + 3 + ul), size_t(b[2 + ul]));
                // Set before the status is sent, so a test that has seen the login finish reads
                // the final value.
                authOk = user == "alice" && password == "pw";
                const unsigned char status[2] = {1, uint8_t(authOk ? 0 : 1)};
                send(c, status, 2, 0);
                if (!authOk) {
                    close(c);
                    return;
                }
            }
            // The association request is read but not examined. The answer names the relay's port
            // with the high byte first.
            n = recv(c, b, sizeof(b), 0);
            const int rp = PortOf(relay);
            const unsigned char reply[10] = {5, 0, 0, 1, 127, 0, 0, 1, uint8_t(rp >> 8), uint8_t(rp)};
            send(c, reply, 10, 0);
            // Keeps the control connection open until the test closes it.
            recv(c, b, sizeof(b), 0);
            close(c);
        });
    }
    ~FakeSocks() {
        // The join returns only when the worker has finished, and after a successful login that
        // needs the program to close its control connection. The sockets are closed afterwards,
        // because the worker uses both.
        if (worker.joinable()) {
            worker.join();
        }
        close(listener);
        close(relay);
    }
};

}  // namespace

TEST_F(NetTest, SocksRelayCarriesPacketsBothWays) {
    FakeSocks proxy;
    proxy.Start(true);
    Configure("net_socksEnabled", "1");
    Configure("net_socksServer", "127.0.0.1");
    Configure("net_socksPort", std::to_string(proxy.tcpPort).c_str());
    Configure("net_socksUsername", "alice");
    Configure("net_socksPassword", "pw");
    NET_ConfigureSockets(1);
    ASSERT_TRUE(NET_SocksRelayActive());
    EXPECT_TRUE(proxy.authOk);

    // Outgoing: the relay gets the 10-byte header, then the data.
    netAddress_t dest{};
    ASSERT_EQ(NET_ParseAddress("10.20.30.40:5555", &dest), 1);
    Sys_SendPacket(4, "ping", dest);
    unsigned char b[64];
    ssize_t n = -1;
    for (int i = 0; i < 100 && n < 0; ++i) {
        n = recv(proxy.relay, b, sizeof(b), MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ten header bytes and four of data. In the header 0x15B3 is port 5555 with the high byte
    // first.
    ASSERT_EQ(n, 14);
    const unsigned char header[10] = {0, 0, 0, 1, 10, 20, 30, 40, 0x15, 0xB3};
    EXPECT_EQ(memcmp(b, header, 10), 0);
    EXPECT_EQ(memcmp(b + 10, "ping", 4), 0);

    // Incoming: the relayed datagram arrives without its header, from the
    // address the header names.
    const sockaddr_in to = LoopbackTo(NET_BoundPort());
    unsigned char relayed[14] = {0, 0, 0, 1, 10, 20, 30, 40, 0x15, 0xB3, 'p', 'o', 'n', 'g'};
    // Sent from the relay's own socket, since the header is taken off datagrams that come from the
    // relay. The address reported must then be the one inside the header, not the relay's.
    sendto(proxy.relay, relayed, sizeof(relayed), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    netAddress_t from;
    std::string data;
    ASSERT_TRUE(Receive(&from, &data));
    EXPECT_EQ(data, "pong");
    EXPECT_STREQ(NET_AddressToString(from), "10.20.30.40:5555");

    // A datagram from the relay without the header is dropped.
    unsigned char bad[6] = {1, 2, 3, 4, 5, 6};
    sendto(proxy.relay, bad, sizeof(bad), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    // Passes only after Receive has polled for its full second.
    EXPECT_FALSE(Receive(&from, &data));
    // Must come before the end of the body: proxy is destroyed before TearDown runs, and its
    // destructor would wait for a connection still open.
    NET_ConfigureSockets(0);  // closes the control connection, ending the proxy
}

// The proxy answers the login with status 1 and closes, so its worker ends without waiting for the
// program.
TEST_F(NetTest, SocksWrongPasswordLeavesTheRelayOff) {
    FakeSocks proxy;
    proxy.Start(true);
    Configure("net_socksEnabled", "1");
    Configure("net_socksServer", "127.0.0.1");
    Configure("net_socksPort", std::to_string(proxy.tcpPort).c_str());
    Configure("net_socksUsername", "alice");
    Configure("net_socksPassword", "wrong");
    PrintCapture capture;
    NET_ConfigureSockets(1);
    EXPECT_FALSE(NET_SocksRelayActive());
    EXPECT_NE(capture.text().find("NET_OpenSocks: authentication failed\n"), std::string::npos) << capture.text();
    EXPECT_EQ(capture.text().find("wrong"), std::string::npos) << "the password is never printed";
}

// A proxy that accepts the connection and then says nothing.
TEST_F(NetTest, SilentSocksProxyGivesUpWithAMessage) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LoopbackTo(0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(listener, 1), 0);  // the kernel completes the connection; nobody answers
    Configure("net_socksEnabled", "1");
    Configure("net_socksServer", "127.0.0.1");
    Configure("net_socksPort", std::to_string(PortOf(listener)).c_str());
    NET_SetSocksTimeLimit(300);
    PrintCapture capture;
    const auto started = std::chrono::steady_clock::now();
    NET_ConfigureSockets(1);
    const auto took = std::chrono::steady_clock::now() - started;
    // The limit outlasts the test, so it is put back before the checks, where no failure can skip
    // it.
    NET_SetSocksTimeLimit(5000);
    EXPECT_FALSE(NET_SocksRelayActive());
    // Three seconds leave a slow machine ample room over the limit of 0.3, yet stay below the
    // usual 5.
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_NE(capture.text().find("NET_OpenSocks: no answer from the SOCKS server within 0.3 seconds\n"),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(NET_BoundPort(), base) << "the UDP socket stays open without the relay";
    NET_ConfigureSockets(0);
    close(listener);
}

TEST_F(NetTest, EmptyDatagramWithoutABufferGoesThroughTheRelay) {
    NET_ConfigureSockets(1);
    const int relay = BoundUdpSocket(0);
    netAddress_t relayAddress{};
    ASSERT_EQ(NET_ParseAddress(("127.0.0.1:" + std::to_string(PortOf(relay))).c_str(), &relayAddress), 1);
    // Sets the relay directly, without a proxy conversation, so only the sending path is tested.
    NET_SetSocksRelay(&relayAddress);
    netAddress_t dest{};
    ASSERT_EQ(NET_ParseAddress("10.20.30.40:5555", &dest), 1);
    Sys_SendPacket(0, nullptr, dest);
    unsigned char b[64];
    ssize_t n = -1;
    for (int i = 0; i < 100 && n < 0; ++i) {
        n = recv(relay, b, sizeof(b), MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(n, 10) << "the relay header alone";
    // Takes the relay out of use before its socket is closed, so later packets do not go there.
    NET_SetSocksRelay(nullptr);
    close(relay);
}

// The rows also fix the order of the checks. An association reply is tested for version, then
// status, then address type and last for length, so the short {5, 0} is reported as address type 0
// and not as a bad response.
TEST(NetSocksReplies, EachReplyIsChecked) {
    Console_StartOnce();
    struct {
        int step;  // 0 method, 1 login, 2 association
        std::vector<unsigned char> reply;
        bool ok;
        const char *printed;
    } cases[] = {
        {0, {5, 0}, true, ""},
        {0, {5, 2}, true, ""},
        {0, {5, 0xFF}, false, "NET_OpenSocks: request denied\n"},
        {0, {4, 0}, false, "NET_OpenSocks: bad response\n"},
        {0, {5, 0, 0}, false, "NET_OpenSocks: bad response\n"},
        {0, {}, false, "NET_OpenSocks: bad response\n"},
        {1, {1, 0}, true, ""},
        {1, {1, 1}, false, "NET_OpenSocks: authentication failed\n"},
        {1, {5, 0}, false, "NET_OpenSocks: bad response\n"},
        {2, {5, 0, 0, 1, 127, 0, 0, 1, 0x4E, 0x84}, true, ""},
        {2, {5, 1, 0, 1, 127, 0, 0, 1, 0x4E, 0x84}, false, "NET_OpenSocks: request denied: 1\n"},
        {2, {5, 0, 0, 4}, false, "NET_OpenSocks: relay address is not IPV4: 4\n"},
        {2, {5, 0}, false, "NET_OpenSocks: relay address is not IPV4: 0\n"},
        {2, {5, 0, 0, 1, 127, 0, 0}, false, "NET_OpenSocks: bad response\n"},
        {2, {0, 0, 0, 1, 127, 0, 0, 1, 0x4E, 0x84}, false, "NET_OpenSocks: bad response\n"},
    };
    for (const auto &c : cases) {
        PrintCapture capture;
        int method = -1;
        netAddress_t relay{};
        const int length = int(c.reply.size());
        // Only the function for the row's step runs, so method and relay are meaningful only after
        // a success at step 0 or step 2.
        const bool ok = c.step == 0   ? NET_SocksCheckMethodReply(c.reply.data(), length, &method)
                        : c.step == 1 ? NET_SocksCheckAuthReply(c.reply.data(), length)
                                      : NET_SocksCheckAssociateReply(c.reply.data(), length, &relay);
        EXPECT_EQ(ok, c.ok) << c.step << " " << length;
        EXPECT_EQ(capture.text(), c.printed) << c.step << " " << length;
        if (ok && c.step == 0) {
            EXPECT_EQ(method, c.reply[1]);
        }
        if (ok && c.step == 2) {
            // The port bytes 0x4E 0x84 are 78 * 256 + 132 = 20100.
            EXPECT_STREQ(NET_AddressToString(relay), "127.0.0.1:20100");
        }
    }
}

TEST_F(NetTest, ReceivedDatagramBecomesAPacketEvent) {
    NET_ConfigureSockets(1);
    const int peer = BoundUdpSocket(0);
    const sockaddr_in to = LoopbackTo(base);
    // Four 0xFF bytes and the nine letters make 13. The last hex escape ends at the g, which is
    // not a hex digit.
    ASSERT_EQ(sendto(peer, "\xff\xff\xff\xffgetstatus", 13, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)), 13);
    systemEvent_t event{};
    // Events of other kinds may come first and are passed over. The loop allows about a second for
    // the datagram to appear.
    for (int i = 0; i < 200 && event.type != SE_PACKET; ++i) {
        event = Sys_GetNextEvent();
        if (event.type != SE_PACKET) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_EQ(event.type, SE_PACKET);
    // The event's data is one block, the sender's address followed by the datagram, and the length
    // covers both.
    ASSERT_EQ(event.dataLength, EVENT_PACKET_ADDRESS_BYTES + 13);
    netAddress_t from;
    memcpy(&from, event.data, sizeof(from));
    EXPECT_EQ(ntohs(from.port), PortOf(peer));
    EXPECT_EQ(memcmp(static_cast<char *>(event.data) + EVENT_PACKET_ADDRESS_BYTES, "\xff\xff\xff\xffgetstatus", 13), 0);
    // The block belongs to whoever took the event from the queue, so it is released here.
    Z_Free(event.data);
    close(peer);
}
