// The server's tests with a scripted client on the loopback path: packets
// the client sends go straight to SV_ReadPackets, packets the server sends
// wait in the client side's loopback queue until pump() hands them over.
#pragma once

#include "core/cvar.h"
#include "net/msg.h"
#include "net/net_chan.h"
#include "core/server_services.h"
#include "server/sv_local.h"
#include "tests/support/console_capture.h"
#include "tests/support/server_root.h"
#include "sys/sys_net.h"
#include "tests/support/test_client.h"
#include "tests/support/udp_peer.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

inline netAddress_t LoopbackFrom() {
    netAddress_t a{};
    a.type = NA_LOOPBACK;
    return a;
}

// Hands one datagram to the server as the event loop would.
inline void DeliverToServer(netAddress_t from, const std::vector<uint8_t> &datagram) {
    static uint8_t bytes[MAX_MSGLEN];
    bitMessage_t msg;
    MSG_InitBufferOOB(&msg, bytes, sizeof bytes);
    memcpy(bytes, datagram.data(), datagram.size());
    msg.length = int32_t(datagram.size());
    SV_ReadPackets(from, &msg);
}

// A datagram as the client in `cl` sends it: the channel header (sequence,
// qport), the server id, both acknowledges (the newest the client can have)
// and the end operation, scrambled with the client's keys.
inline std::vector<uint8_t> ClientDatagram(const serverClient_t *cl, int32_t sequence) {
    static uint8_t bytes[64];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, bytes, sizeof bytes);
    MSG_WriteInt32(&msg, sv.serverId);
    MSG_WriteInt32(&msg, cl->netchan.outgoingSequence - 1);
    MSG_WriteInt32(&msg, cl->reliableSequence);
    const int32_t start = (msg.bitPos + 7) >> 3 > 12 ? (msg.bitPos + 7) >> 3 : 12;
    MSG_WriteUInt8(&msg, 5);
    char seen[MAX_STRING_CHARS];
    MSG_TextAsRead(cl->reliableCommands[cl->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], seen, sizeof seen);
    Netchan_ScrambleMessage(&msg, start, cl->challenge, seen);
    std::vector<uint8_t> datagram = {uint8_t(sequence), uint8_t(sequence >> 8), uint8_t(sequence >> 16),
                                     uint8_t(sequence >> 24), uint8_t(cl->netchan.qport),
                                     uint8_t(cl->netchan.qport >> 8)};
    datagram.insert(datagram.end(), bytes, bytes + msg.length);
    return datagram;
}

class ServerNetTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        SV_ResetReplyLimits();
        SV_ResetRemoteConsole();
        drainLoopback();
    }

    // The server's socket on 127.0.0.1, so that replies to 127.x peers arrive.
    static void openSocket() { OpenLoopbackProgramSocket(); }

    // A test client on a UDP peer of its own; packets reach the server as the event loop hands them over.
    TestClient udpClient(const UdpPeer &peer, int32_t qport = 0x1234) {
        return TestClient([&peer](const std::vector<uint8_t> &d) { DeliverToServer(peer.address(), d); }, qport);
    }
    static void pumpUdp(const UdpPeer &peer, TestClient &client, int waitMs = 100) {
        for (const auto &d : peer.receiveAll(waitMs)) {
            client.receive(d);
        }
    }

    // A map start whose server id is not 0 (the test process's frame time
    // is), as a new client's stale id 0 must differ from it.
    void startNetMap(const char *name = "testroom") {
        startMap(name);
        if (!sv.serverId) {
            sv.serverId = sv.restartedServerId = 7777;
            Cvar_SetForced("sv_serverid", "7777");
            SV_SetConfigstring(CS_SYSTEMINFO, Cvar_FlagInfoStringBig(CVAR_SYSTEMINFO));
        }
        drainLoopback();
    }

    static void drainLoopback() {
        netAddress_t from;
        static uint8_t bytes[MAX_MSGLEN];
        bitMessage_t msg;
        MSG_InitBufferOOB(&msg, bytes, sizeof bytes);
        while (NET_ReadLoopbackPacket(NS_CLIENT, &from, &msg)) {
        }
        while (NET_ReadLoopbackPacket(NS_SERVER, &from, &msg)) {
        }
    }

    // Every datagram waiting for the client, dropped with probability `loss`.
    void pump(TestClient &client, double loss = 0.0) {
        netAddress_t from;
        static uint8_t bytes[MAX_MSGLEN];
        bitMessage_t msg;
        MSG_InitBufferOOB(&msg, bytes, sizeof bytes);
        while (NET_ReadLoopbackPacket(NS_CLIENT, &from, &msg)) {
            if (loss > 0.0 && lossDraw(rng) < loss) {
                continue;
            }
            client.receive(std::vector<uint8_t>(bytes, bytes + msg.length));
        }
    }

    // The connectionless replies waiting for the client, as texts.
    std::vector<std::string> replies() {
        TestClient listener([](const std::vector<uint8_t> &) {});
        pump(listener);
        return listener.connectionless;
    }

    // Sets a latched cvar at once (as a restart would).
    static void setLatched(const char *name, const char *value) {
        Cvar_SetForced(name, value);
        Cvar_Get(name, "0", 0);
    }

    void frame(int msec) {
        PrintCapture quiet;
        SV_RunFrame(msec);
    }

    // getchallenge, connect, the game state and the first user commands: the client ends active.
    void join(TestClient &client, const std::string &userinfo = "\\name\\tester") {
        PrintCapture quiet;
        client.sendText("getchallenge");
        pump(client);
        client.sendConnect(userinfo);
        pump(client);
        client.sendPacket(0);  // the stale server id asks for the game state
        pump(client);
        client.sendPacket(1);
        pump(client);
    }

    // Game entity n, linked at `origin` as a 16-unit box with the svFlags.
    sharedGameEntity_t *placeEntity(int n, float x, float y, float z, int svFlags = 0) {
        if (sv.numEntities <= n) {
            sv.numEntities = n + 1;
        }
        sharedGameEntity_t *ent = SV_GentityNum(n);
        SV_UnlinkEntity(ent);
        memset(ent, 0, sizeof *ent);
        ent->s.entityNumber = n;
        ent->ownerNum = ENTITYNUM_NONE;
        ent->svFlags = svFlags;
        const float origin[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            ent->currentOrigin[i] = ent->s.origin[i] = origin[i];
            ent->mins[i] = -8;
            ent->maxs[i] = 8;
        }
        SV_LinkEntityToWorld(ent);
        return ent;
    }

    TestClient loopClient(int32_t qport = 0x1234) {
        return TestClient([](const std::vector<uint8_t> &d) { DeliverToServer(LoopbackFrom(), d); }, qport);
    }

    std::mt19937 rng{12345};
    std::uniform_real_distribution<double> lossDraw{0.0, 1.0};
};
