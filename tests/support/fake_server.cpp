/*
 * Plays the server's side of a connection within the client's own process. Raw and connectionless
 * packets go straight to CL_PacketEvent, while sequenced messages pass through the loopback queue
 * first; the client's packets are read from the server end of that queue. openChannel must run
 * before sendMessage, which needs the channel. The challenge and last client command held in the
 * object feed the scrambling, so a test keeps them in step with the client.
 */
#include "tests/support/fake_server.h"

#include "core/client_services.h"
#include "core/cvar.h"
#include "net/huffman.h"

#include <cstring>

FakeServer::FakeServer(const char *address_) : text(address_) {
    NET_ParseAddress(address_, &address);
}

void FakeServer::sendBytes(netAddress_t from, const std::vector<uint8_t> &bytes) {
    static uint8_t buffer[NETCHAN_MAX_MESSAGE + 16];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof buffer);
    memcpy(buffer, bytes.data(), bytes.size());
    msg.length = int32_t(bytes.size());
    CL_PacketEvent(from, &msg);
}

void FakeServer::sendConnectionlessFrom(netAddress_t from, const std::string &text) {
    // The text "ok" becomes 7 bytes: four of 0xff, the two letters and a closing zero.
    std::vector<uint8_t> bytes = {0xff, 0xff, 0xff, 0xff};
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    sendBytes(from, bytes);
}

void FakeServer::sendConnectionless(const std::string &text) {
    sendConnectionlessFrom(address, text);
}

void FakeServer::openChannel() {
    netAddress_t loopback;
    NET_ParseAddress("localhost", &loopback);
    // The channel sends through loopback whatever address the test gives the
    // server; the client is told the packets come from `address`.
    Netchan_OpenChannel(&channel, NS_SERVER, loopback, 0);
}

void FakeServer::sendMessage(const std::function<void(bitMessage_t *)> &body, bool end) {
    static uint8_t buffer[NETCHAN_MAX_MESSAGE];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof buffer);
    MSG_WriteInt32(&msg, lastClientCommand);
    body(&msg);
    if (end) {
        MSG_WriteUInt8(&msg, 9);
    }
    // Scrambled after the acknowledge's code, as the server does.
    bitMessage_t probe = msg;
    // Reading the acknowledge back from a copy finds where its code ends and leaves msg's own read
    // position alone. The bit position is rounded up to whole bytes and held to at least 4: bit 27
    // gives 4, bit 33 gives 5.
    MSG_StartReading(&probe);
    MSG_ReadInt32(&probe);
    const int32_t start = (probe.bitPos + 7) >> 3 > 4 ? (probe.bitPos + 7) >> 3 : 4;
    Netchan_ScrambleMessage(&msg, start, challenge, lastClientCommandText.c_str());
    Netchan_Transmit(&channel, msg.length, msg.buffer);
    // Each round hands over what is queued before one more fragment is sent, so fragments do not
    // pile up in the loopback queue. A message that fits one packet is done after the first round.
    for (;;) {
        static uint8_t received[NETCHAN_MAX_MESSAGE + 16];
        bitMessage_t in;
        MSG_InitBuffer(&in, received, sizeof received);
        netAddress_t from;
        while (NET_ReadLoopbackPacket(NS_CLIENT, &from, &in)) {
            CL_PacketEvent(address, &in);
            MSG_InitBuffer(&in, received, sizeof received);
        }
        if (!channel.unsentFragments) {
            break;
        }
        Netchan_TransmitNextFragment(&channel);
    }
}

std::vector<std::vector<uint8_t>> FakeServer::takeClientPackets() {
    std::vector<std::vector<uint8_t>> out;
    static uint8_t buffer[NETCHAN_MAX_MESSAGE + 16];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof buffer);
    netAddress_t from;
    while (NET_ReadLoopbackPacket(NS_SERVER, &from, &msg)) {
        out.emplace_back(buffer, buffer + msg.length);
        MSG_InitBuffer(&msg, buffer, sizeof buffer);
    }
    return out;
}

std::vector<std::string> FakeServer::takeClientTexts() {
    std::vector<std::string> out;
    for (std::vector<uint8_t> &packet : takeClientPackets()) {
        if (packet.size() < 4 || memcmp(packet.data(), "\xff\xff\xff\xff", 4)) {
            continue;
        }
        // "connect" packets are compressed from byte 12 on.
        if (packet.size() > 12 && !memcmp(packet.data() + 4, "connect ", 8)) {
            // Twelve is the 4 marker bytes plus the 8 of "connect ". The packet is copied to a
            // larger buffer because decompression can lengthen it; msg.length then holds the new
            // size.
            static uint8_t buffer[NETCHAN_MAX_MESSAGE + 16];
            memcpy(buffer, packet.data(), packet.size());
            bitMessage_t msg;
            MSG_InitBufferOOB(&msg, buffer, sizeof buffer);
            msg.length = int32_t(packet.size());
            Huffman_DecompressMessage(&msg, 12);
            packet.assign(buffer, buffer + msg.length);
        }
        std::string text(packet.begin() + 4, packet.end());
        const size_t nul = text.find('\0');
        out.push_back(nul == std::string::npos ? text : text.substr(0, nul));
    }
    return out;
}

void FakeServer::writeConfigstring(bitMessage_t *msg, int index, const char *text) {
    MSG_WriteUInt8(msg, 3);
    MSG_WriteInt16(msg, index);
    MSG_WriteLongString(msg, text);
}

void FakeServer::writeGamestateEnd(bitMessage_t *msg, int32_t clientNum, int32_t checksumFeed) {
    // The same end code that sendMessage writes last, so a message whose body calls this carries
    // it twice unless end is false.
    MSG_WriteUInt8(msg, 9);
    MSG_WriteInt32(msg, clientNum);
    MSG_WriteInt32(msg, checksumFeed);
    MSG_WriteInt32(msg, 0);  // no voice chat
}
