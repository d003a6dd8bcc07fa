// The network channel: sequenced messages with fragments over datagrams, the
// loopback path between the local client and server and connectionless
// packets. The address helpers live beside the address record in
// core/net_address.h.
//
// A sequenced packet is: the 32-bit sequence (bit 31 marks a fragment), the
// 16-bit qport on client-to-server packets, for fragments a 16-bit start and
// a 16-bit length, then the message bytes. A connectionless packet begins with
// four 0xFF bytes. All header words are little-endian.
#pragma once

#include "net/net_address.h"

struct bitMessage_t;

constexpr int NETCHAN_MAX_MESSAGE = 49152;   // the largest message
constexpr int NETCHAN_FRAGMENT_SIZE = 1300;  // messages from this size on go in fragments
constexpr int NETCHAN_LOOPBACK_PACKETS = 16;
constexpr int NETCHAN_LOOPBACK_BYTES = 1400;
// How far ahead of the last accepted message a sequence may lie. Wider than
// any gap a live connection sees before it times out (200 seconds of loss at
// the highest packet rates), narrow enough that a stranger who forges packets
// from a peer's address cannot jump the channel ahead.
constexpr int32_t NETCHAN_SEQUENCE_WINDOW = 32768;

enum netSide_t : int32_t {
    NS_CLIENT = 0,
    NS_SERVER = 1,
};

struct netChannel_t {
    int32_t side;              // netSide_t
    int32_t dropped;           // packets dropped before the last one that arrived
    netAddress_t remoteAddress;
    int32_t qport;             // 16 bits: tells clients behind one address apart
    int32_t incomingSequence;
    int32_t outgoingSequence;

    // The message Netchan_ReadPacket handed out, until Netchan_AcceptPacket
    // takes it as the newest one.
    int32_t pendingSequence;

    // Reassembly of an incoming fragmented message.
    int32_t fragmentSequence;
    int32_t fragmentLength;
    uint8_t fragmentBuffer[NETCHAN_MAX_MESSAGE];

    // An outgoing message whose fragments are not all sent yet.
    bool unsentFragments;
    int32_t unsentFragmentStart;
    int32_t unsentLength;
    uint8_t unsentBuffer[NETCHAN_MAX_MESSAGE];
};

// "showpackets", "showdrop" and "net_qport" (default: the given value's low 16 bits).
void Netchan_RegisterCvars(int32_t port);
// Incoming sequence 0, outgoing 1.
void Netchan_OpenChannel(netChannel_t *chan, int32_t side, netAddress_t address, int32_t qport);
// Sends a message (in fragments from 1300 bytes on); beyond 49152 bytes a drop error.
void Netchan_Transmit(netChannel_t *chan, int32_t length, const uint8_t *data);
// Sends the next fragment of a message still being sent.
void Netchan_TransmitNextFragment(netChannel_t *chan);
// Takes one received packet: 1 with the whole message ready in msg (read
// position after the channel header), 0 for out-of-order, duplicate or
// incomplete packets and for sequences beyond the window, which the caller
// drops. The channel's incoming sequence stays where it was: anyone can send
// from a peer's address, so the caller first reads the message as one of
// this connection and then calls Netchan_AcceptPacket.
int Netchan_ReadPacket(netChannel_t *chan, bitMessage_t *msg);
// Makes the message Netchan_ReadPacket handed out the newest one (incoming
// sequence and drop count).
void Netchan_AcceptPacket(netChannel_t *chan);
// Netchan_ReadPacket and, for a whole message, Netchan_AcceptPacket: for
// callers that trust every message the channel lets through.
int Netchan_Process(netChannel_t *chan, bitMessage_t *msg);

// Scrambles (and unscrambles: it is its own inverse) a message's bytes from
// `offset` on. The key comes from the challenge, the message's first words
// (the bytes before `offset`) and a reliable command's text, all of which the
// other end knows.
void Netchan_ScrambleMessage(bitMessage_t *msg, int32_t offset, int32_t challenge, const char *commandText);

// [SECTION] datagrams and loopback
int NET_ReadLoopbackPacket(int32_t side, netAddress_t *from, bitMessage_t *msg);
// Bots and bad addresses are dropped, loopback goes to the other side, the rest to the socket.
void NET_RoutePacket(int32_t side, int32_t length, const void *data, netAddress_t to);
void NET_SendOutOfBandText(int32_t side, netAddress_t to, const char *fmt, ...) DZ_PRINTF(3, 4);
// Compressed from byte 12 on.
void NET_SendOutOfBandData(int32_t side, netAddress_t to, const uint8_t *data, int32_t length);
// Receives one datagram from the socket into the message (the event source).
int NET_GetPacket(netAddress_t *from, bitMessage_t *msg);
