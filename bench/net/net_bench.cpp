// Channel messages per second over the loopback interface, with and without
// fragments, against raw sendto/recvfrom of the same bytes in the same run.
#include "bench/bench_ratio.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "net/msg.h"
#include "core/zone.h"
#include "net/net_chan.h"
#include "sys/sys_net.h"
#include "tests/support/service_start.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Sends the same bytes through a pair of channels and, as the baseline, as bare datagrams, both to
// one plain UDP socket on 127.0.0.1. StartServices has to run first, because it creates that
// socket and records the address both senders aim at. Each iteration sends one message and then
// drains the socket through ReceiveOne, so sending and receiving share one thread and one timing.
int serverSocket = -1;
sockaddr_in serverAddress;

void StartServices() {
    Services_Once([] {
        Services_StartCore();
        Netchan_RegisterCvars(1);
        // Built once per process on first use; built here, it stays out of the timing.
        MSG_BuildHuffmanTables();
        // The channel sends through the program's socket; a plain socket receives.
        Cvar_Get("net_ip", "", CVAR_LATCH);
        // The cvars are forced before NET_ConfigureSockets runs, so their values are in place by
        // then.
        Cvar_SetForced("net_ip", "127.0.0.1");
        Cvar_Get("net_port", "", CVAR_LATCH);
        Cvar_SetForced("net_port", "0");
        Cvar_Get("net_noipx", "", CVAR_LATCH);
        Cvar_SetForced("net_noipx", "1");
        NET_ConfigureSockets(1);
        serverSocket = socket(AF_INET, SOCK_DGRAM, 0);
        memset(&serverAddress, 0, sizeof(serverAddress));
        serverAddress.sin_family = AF_INET;
        serverAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed sin_port lets the kernel pick a free port, and getsockname below writes it
        // back. Without that the port would stay 0 and the senders would have no destination.
        bind(serverSocket, reinterpret_cast<sockaddr *>(&serverAddress), sizeof(serverAddress));
        socklen_t len = sizeof(serverAddress);
        getsockname(serverSocket, reinterpret_cast<sockaddr *>(&serverAddress), &len);
        // Asks for 4194304 bytes, as all datagrams of a message queue up before the first is read;
        // the kernel may grant less.
        const int big = 4 << 20;
        setsockopt(serverSocket, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    });
}

netAddress_t ServerAddress() {
    netAddress_t a{};
    a.type = NA_IP;
    // The bytes are already in network order, so ip becomes 127, 0, 0, 1; the port is copied
    // unswapped too.
    memcpy(a.ip, &serverAddress.sin_addr.s_addr, 4);
    a.port = serverAddress.sin_port;
    return a;
}

// Receives one datagram, or nothing when none is waiting.
int ReceiveOne(uint8_t *buffer, int capacity) {
    // An empty datagram gives 0 and an empty queue -1, so callers loop while the result is >= 0.
    const ssize_t n = recv(serverSocket, buffer, size_t(capacity), MSG_DONTWAIT);
    return n < 0 ? -1 : int(n);
}

void BM_ChannelMessages(benchmark::State &state) {
    StartServices();
    const int length = int(state.range(0));
    std::vector<uint8_t> message(size_t(length), 0x5A);
    static netChannel_t client;
    static netChannel_t server;
    // The channels are static and the library may call this function several times, so both are
    // opened anew on each call.
    Netchan_OpenChannel(&client, NS_CLIENT, ServerAddress(), 1);
    Netchan_OpenChannel(&server, NS_SERVER, ServerAddress(), 1);
    static uint8_t buffer[NETCHAN_MAX_MESSAGE + 16];
    int64_t delivered = 0;
    for (auto _ : state) {
        Netchan_Transmit(&client, length, message.data());
        // Pending fragments must all go out before the drain, or the server could not complete the
        // message in this iteration.
        while (client.unsentFragments) {
            Netchan_TransmitNextFragment(&client);
        }
        int n;
        while ((n = ReceiveOne(buffer, sizeof(buffer))) >= 0) {
            bitMessage_t msg;
            MSG_InitBuffer(&msg, buffer, sizeof(buffer));
            msg.length = n;
            delivered += Netchan_Process(&server, &msg);
        }
    }
    state.SetItemsProcessed(delivered);
    state.SetBytesProcessed(delivered * length);
}
BENCHMARK(BM_ChannelMessages)->Arg(200)->Arg(6000);

// The same bytes sent as the datagrams the channel would have made, without it.
void BM_RawDatagrams(benchmark::State &state) {
    StartServices();
    const int length = int(state.range(0));
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<uint8_t> message(size_t(length), 0x5A);
    static uint8_t buffer[NETCHAN_MAX_MESSAGE + 16];
    int64_t delivered = 0;
    for (auto _ : state) {
        for (int at = 0; at < length || at == 0; at += NETCHAN_FRAGMENT_SIZE) {
            // The last piece is what remains: two fragment sizes plus 10 bytes go out as two full
            // pieces and one of 10.
            const int piece = length - at < NETCHAN_FRAGMENT_SIZE ? length - at : NETCHAN_FRAGMENT_SIZE;
            sendto(sender, message.data() + at, size_t(piece), 0, reinterpret_cast<sockaddr *>(&serverAddress),
                   sizeof(serverAddress));
            if (length == 0) {
                break;
            }
        }
        while (ReceiveOne(buffer, sizeof(buffer)) >= 0) {
        }
        // Counts whole messages, not datagrams, to match the items of the channel run.
        ++delivered;
    }
    close(sender);
    state.SetItemsProcessed(delivered);
    state.SetBytesProcessed(delivered * length);
}
BENCHMARK(BM_RawDatagrams)->Arg(200)->Arg(6000);

}  // namespace

int main(int argc, char **argv) {
    // The names are function plus Arg, so a changed Arg above must be changed here too.
    return BenchMainWithRatios(argc, argv,
                               {{"BM_ChannelMessages/200", "BM_RawDatagrams/200"},
                                {"BM_ChannelMessages/6000", "BM_RawDatagrams/6000"}});
}
