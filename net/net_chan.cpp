// The network channel, loopback and connectionless packets.
//
// Incoming packets are outside input: every header word is read only when the
// packet holds it, fragment starts and lengths are checked against the
// reassembly buffer, and a reassembled message never exceeds the receiving
// message's capacity.
//
// [SECTION] cvars and channel set-up
// [SECTION] sending
// [SECTION] receiving
// [SECTION] scrambling
// [SECTION] loopback and routing
#include "net/net_chan.h"

#include "core/cvar.h"
#include "net/msg.h"
#include "core/print.h"
#include "core/str.h"
#include "net/huffman.h"
#include "sys/sys_net.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t FRAGMENT_BIT = 1u << 31;

consoleVar_t *showpackets;
consoleVar_t *showdrop;
consoleVar_t *net_qport;

const char *const sideNames[2] = {"client", "server"};

void PutLong(uint8_t *at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    at[2] = uint8_t(v >> 16);
    at[3] = uint8_t(v >> 24);
}

void PutShort(uint8_t *at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

uint32_t GetLong(const uint8_t *at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint16_t GetShort(const uint8_t *at) {
    return uint16_t(at[0] | at[1] << 8);
}

const char *SideName(int32_t side) {
    return (side == NS_CLIENT || side == NS_SERVER) ? sideNames[side] : "?";
}

}  // namespace

// [SECTION] cvars and channel set-up

void Netchan_RegisterCvars(int32_t port) {
    showpackets = Cvar_Get("showpackets", "0", CVAR_TEMP);
    showdrop = Cvar_Get("showdrop", "0", CVAR_TEMP);
    char text[16];
    snprintf(text, sizeof(text), "%d", port & 0xFFFF);
    net_qport = Cvar_Get("net_qport", text, CVAR_INIT);
}

void Netchan_OpenChannel(netChannel_t *chan, int32_t side, netAddress_t address, int32_t qport) {
    memset(chan, 0, sizeof(*chan));
    chan->side = side;
    chan->remoteAddress = address;
    chan->qport = qport & 0xFFFF;
    chan->incomingSequence = 0;
    chan->outgoingSequence = 1;
}

// [SECTION] sending

void Netchan_TransmitNextFragment(netChannel_t *chan) {
    if (!chan->unsentFragments) {
        return;
    }
    uint8_t packet[NETCHAN_FRAGMENT_SIZE + 16];
    int n = 0;
    PutLong(packet, uint32_t(chan->outgoingSequence) | FRAGMENT_BIT);
    n += 4;
    if (chan->side == NS_CLIENT) {
        PutShort(packet + n, uint16_t(chan->qport));
        n += 2;
    }
    int fragmentLength = NETCHAN_FRAGMENT_SIZE;
    if (chan->unsentFragmentStart + fragmentLength > chan->unsentLength) {
        fragmentLength = chan->unsentLength - chan->unsentFragmentStart;
    }
    PutShort(packet + n, uint16_t(chan->unsentFragmentStart));
    PutShort(packet + n + 2, uint16_t(fragmentLength));
    n += 4;
    memcpy(packet + n, chan->unsentBuffer + chan->unsentFragmentStart, size_t(fragmentLength));
    n += fragmentLength;

    NET_RoutePacket(chan->side, n, packet, chan->remoteAddress);
    if (showpackets && showpackets->integer) {
        Com_PrintMessage("%s send %4i : s=%i fragment=%i,%i\n", SideName(chan->side), n, chan->outgoingSequence,
                         chan->unsentFragmentStart, fragmentLength);
    }
    chan->unsentFragmentStart += fragmentLength;
    // A message whose length is a multiple of the fragment size ends with an
    // empty fragment, so the receiver can tell the last one.
    if (chan->unsentFragmentStart == chan->unsentLength && fragmentLength != NETCHAN_FRAGMENT_SIZE) {
        chan->outgoingSequence++;
        chan->unsentFragments = false;
    }
}

void Netchan_Transmit(netChannel_t *chan, int32_t length, const uint8_t *data) {
    if (length < 0 || length > NETCHAN_MAX_MESSAGE) {
        Com_RaiseError(ERR_DROP, "Netchan_Transmit: length = %i", length);
    }
    chan->unsentFragmentStart = 0;
    if (length >= NETCHAN_FRAGMENT_SIZE) {
        chan->unsentFragments = true;
        chan->unsentLength = length;
        memcpy(chan->unsentBuffer, data, size_t(length));
        Netchan_TransmitNextFragment(chan);
        return;
    }
    uint8_t packet[NETCHAN_FRAGMENT_SIZE + 16];
    int n = 0;
    PutLong(packet, uint32_t(chan->outgoingSequence));
    n += 4;
    if (chan->side == NS_CLIENT) {
        PutShort(packet + n, uint16_t(chan->qport));
        n += 2;
    }
    if (length > 0) {  // an empty message may come without a buffer
        memcpy(packet + n, data, size_t(length));
    }
    n += length;
    NET_RoutePacket(chan->side, n, packet, chan->remoteAddress);
    if (showpackets && showpackets->integer) {
        Com_PrintMessage("%s send %4i : s=%i\n", SideName(chan->side), n, chan->outgoingSequence);
    }
    chan->outgoingSequence++;
}

// [SECTION] receiving

namespace {

// The header of one sequenced packet, as read from it.
struct netchanHeader_t {
    int32_t sequence;
    bool fragmented;
    int fragmentStart;
    int fragmentLength;
    int payload;  // offset of the message bytes (or of the fragment's bytes)
};

// Reads the sequence, the qport on client-to-server packets and a
// fragment's start and length; false when the packet is too short for them.
bool Netchan_ReadHeader(const netChannel_t *chan, const bitMessage_t *msg, netchanHeader_t *header) {
    const uint8_t *in = msg->buffer;
    const int32_t length = msg->length;
    if (length < 4) {
        return false;
    }
    const uint32_t word = GetLong(in);
    int at = 4;
    header->fragmented = (word & FRAGMENT_BIT) != 0;
    header->sequence = int32_t(word & ~FRAGMENT_BIT);
    if (chan->side == NS_SERVER) {
        if (length < at + 2) {
            return false;
        }
        at += 2;  // the qport was used by the server to find this channel
    }
    header->fragmentStart = 0;
    header->fragmentLength = 0;
    if (header->fragmented) {
        if (length < at + 4) {
            return false;
        }
        header->fragmentStart = GetShort(in + at);
        header->fragmentLength = GetShort(in + at + 2);
        at += 4;
    }
    header->payload = at;
    return true;
}

void Netchan_ShowDrop(const netChannel_t *chan, const char *what) {
    if (showdrop && showdrop->integer) {
        Com_PrintMessage("%s:%s\n", NET_AddressToString(chan->remoteAddress), what);
    }
}

// Adds one fragment to the message being reassembled. 1 when it completed
// the message, which then takes the packet's place in msg behind a plain
// sequence word; 0 while more fragments are due or when the fragment does
// not fit the message being built.
int Netchan_AddFragment(netChannel_t *chan, bitMessage_t *msg, const netchanHeader_t &header) {
    // A fragment of a newer message starts the reassembly over.
    if (header.sequence != chan->fragmentSequence) {
        chan->fragmentSequence = header.sequence;
        chan->fragmentLength = 0;
    }
    // Fragments must arrive in order: a gap leaves the message incomplete.
    if (header.fragmentStart != chan->fragmentLength) {
        Netchan_ShowDrop(chan, "Dropped a message fragment");
        return 0;
    }
    if (header.fragmentLength > NETCHAN_FRAGMENT_SIZE || header.payload + header.fragmentLength > msg->length ||
        chan->fragmentLength + header.fragmentLength > NETCHAN_MAX_MESSAGE) {
        Netchan_ShowDrop(chan, "illegal fragment length");
        return 0;
    }
    memcpy(chan->fragmentBuffer + chan->fragmentLength, msg->buffer + header.payload,
           size_t(header.fragmentLength));
    chan->fragmentLength += header.fragmentLength;
    if (header.fragmentLength == NETCHAN_FRAGMENT_SIZE) {
        return 0;  // more to come
    }
    if (chan->fragmentLength + 4 > msg->capacity) {
        Com_PrintMessage("%s:fragmentLength %i > msg->capacity\n", NET_AddressToString(chan->remoteAddress),
                         chan->fragmentLength);
        return 0;
    }
    PutLong(msg->buffer, uint32_t(header.sequence));
    memcpy(msg->buffer + 4, chan->fragmentBuffer, size_t(chan->fragmentLength));
    msg->length = chan->fragmentLength + 4;
    chan->fragmentLength = 0;
    return 1;
}

}  // namespace

int Netchan_ReadPacket(netChannel_t *chan, bitMessage_t *msg) {
    netchanHeader_t header;
    if (!Netchan_ReadHeader(chan, msg, &header)) {
        return 0;
    }
    const int32_t seq = header.sequence;
    if (showpackets && showpackets->integer) {
        if (header.fragmented) {
            Com_PrintMessage("%s recv %4i : s=%i fragment=%i,%i\n", SideName(chan->side), msg->length, seq,
                             header.fragmentStart, header.fragmentLength);
        } else {
            Com_PrintMessage("%s recv %4i : s=%i\n", SideName(chan->side), msg->length, seq);
        }
    }

    // Out of order and duplicated packets are refused.
    if (seq <= chan->incomingSequence) {
        if (showdrop && showdrop->integer) {
            Com_PrintMessage("%s:Out of order packet %i at %i\n", NET_AddressToString(chan->remoteAddress), seq,
                             chan->incomingSequence);
        }
        return 0;
    }
    // So are sequences no live peer can have reached (the difference in 64
    // bits: the sequence word may hold anything up to 2^31 - 1).
    if (int64_t(seq) - chan->incomingSequence > NETCHAN_SEQUENCE_WINDOW) {
        Netchan_ShowDrop(chan, "Sequence beyond the window");
        return 0;
    }
    // A late fragment of a message older than the one being reassembled is
    // ignored: the newer message may still arrive whole.
    if (header.fragmented && seq < chan->fragmentSequence) {
        Netchan_ShowDrop(chan, "Dropped a late message fragment");
        return 0;
    }

    int at = header.payload;
    if (header.fragmented) {
        if (!Netchan_AddFragment(chan, msg, header)) {
            return 0;
        }
        at = 4;
    }
    chan->pendingSequence = seq;
    msg->readPos = at;
    msg->bitPos = at * 8;
    msg->rawBytes = 0;
    return 1;
}

void Netchan_AcceptPacket(netChannel_t *chan) {
    const int32_t seq = chan->pendingSequence;
    if (seq <= chan->incomingSequence) {
        return;  // nothing handed out since the last accepted message
    }
    chan->dropped = seq - (chan->incomingSequence + 1);
    if (chan->dropped > 0 && showdrop && showdrop->integer) {
        Com_PrintMessage("%s:Dropped %i packets at %i\n", NET_AddressToString(chan->remoteAddress), chan->dropped,
                         seq);
    }
    chan->incomingSequence = seq;
}

int Netchan_Process(netChannel_t *chan, bitMessage_t *msg) {
    if (!Netchan_ReadPacket(chan, msg)) {
        return 0;
    }
    Netchan_AcceptPacket(chan);
    return 1;
}

// [SECTION] scrambling

void Netchan_ScrambleMessage(bitMessage_t *msg, int32_t offset, int32_t challenge, const char *commandText) {
    if (offset < 0 || msg->length <= offset) {
        return;
    }
    uint32_t key = uint32_t(challenge) * 2654435761u;
    for (int i = 0; i < offset; i += 4) {
        uint32_t word = 0;
        for (int b = 0; b < 4 && i + b < offset; ++b) {
            word |= uint32_t(msg->buffer[i + b]) << (8 * b);
        }
        key = (key ^ word) * 2246822519u + 374761393u;
    }
    const char *text = commandText ? commandText : "";
    const size_t textLength = strlen(text);
    size_t index = 0;
    for (int i = offset; i < msg->length; ++i) {
        key = key * 1664525u + 1013904223u;  // one step of a linear congruential stream
        uint8_t mask = uint8_t(key >> 24);
        if (textLength) {
            mask ^= uint8_t(uint8_t(text[index]) << (i & 1));
            index = (index + 1) % textLength;
        }
        msg->buffer[i] ^= mask;
    }
}

// [SECTION] loopback and routing

namespace {

struct loopbackPacket_t {
    uint8_t data[NETCHAN_LOOPBACK_BYTES];
    int32_t length;
};

struct loopbackQueue_t {
    loopbackPacket_t packets[NETCHAN_LOOPBACK_PACKETS];
    int32_t get;
    int32_t send;
};

// One queue per receiving side: the client reads what the server sent.
loopbackQueue_t loopbacks[2];

void NET_SendLoopPacket(int32_t side, int32_t length, const void *data) {
    if (side != NS_CLIENT && side != NS_SERVER) {
        return;  // no queue belongs to any other side
    }
    if (length < 0 || length > NETCHAN_LOOPBACK_BYTES) {
        Com_PrintMessage("WARNING: NET_SendLoopPacket: %i bytes do not fit a loopback packet (%i at most)\n",
                         length, NETCHAN_LOOPBACK_BYTES);
        return;
    }
    loopbackQueue_t &queue = loopbacks[side ^ 1];
    loopbackPacket_t &p = queue.packets[queue.send & (NETCHAN_LOOPBACK_PACKETS - 1)];
    queue.send++;
    if (length > 0) {
        memcpy(p.data, data, size_t(length));
    }
    p.length = length;
}

}  // namespace

int NET_ReadLoopbackPacket(int32_t side, netAddress_t *from, bitMessage_t *msg) {
    if (side != NS_CLIENT && side != NS_SERVER) {
        return 0;
    }
    loopbackQueue_t &queue = loopbacks[side];
    if (queue.send - queue.get > NETCHAN_LOOPBACK_PACKETS) {
        queue.get = queue.send - NETCHAN_LOOPBACK_PACKETS;  // the oldest were overwritten
    }
    if (queue.get >= queue.send) {
        return 0;
    }
    const loopbackPacket_t &p = queue.packets[queue.get & (NETCHAN_LOOPBACK_PACKETS - 1)];
    queue.get++;
    if (p.length > msg->capacity) {
        return 0;
    }
    memcpy(msg->buffer, p.data, size_t(p.length));
    msg->length = p.length;
    msg->readPos = 0;
    msg->bitPos = 0;
    memset(from, 0, sizeof(*from));
    from->type = NA_LOOPBACK;
    return 1;
}

void NET_RoutePacket(int32_t side, int32_t length, const void *data, netAddress_t to) {
    if (to.type == NA_BOT || to.type == NA_BAD) {
        return;
    }
    if (to.type == NA_LOOPBACK) {
        NET_SendLoopPacket(side, length, data);
        return;
    }
    Sys_SendPacket(length, data, to);
}

void NET_SendOutOfBandText(int32_t side, netAddress_t to, const char *fmt, ...) {
    char packet[NETCHAN_MAX_MESSAGE];
    packet[0] = packet[1] = packet[2] = packet[3] = char(0xFF);
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(packet + 4, sizeof(packet) - 4, fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    const int length = 4 + (n < int(sizeof(packet)) - 5 ? n : int(sizeof(packet)) - 5);
    NET_RoutePacket(side, length, packet, to);
}

void NET_SendOutOfBandData(int32_t side, netAddress_t to, const uint8_t *data, int32_t length) {
    static uint8_t buffer[NETCHAN_MAX_MESSAGE + 4];
    if (length < 0 || length > NETCHAN_MAX_MESSAGE) {
        Com_PrintMessage("WARNING: NET_SendOutOfBandData: %i bytes dropped (%i at most)\n", length,
                         NETCHAN_MAX_MESSAGE);
        return;
    }
    buffer[0] = buffer[1] = buffer[2] = buffer[3] = 0xFF;
    if (length > 0) {
        memcpy(buffer + 4, data, size_t(length));
    }
    bitMessage_t msg;
    MSG_InitBufferOOB(&msg, buffer, int32_t(sizeof(buffer)));
    msg.length = length + 4;
    Huffman_CompressMessage(&msg, 12);
    if (msg.hasOverflowed) {
        Com_PrintMessage("WARNING: NET_SendOutOfBandData: %i bytes do not fit after compression; dropped\n",
                         length);
        return;
    }
    NET_RoutePacket(side, msg.length, msg.buffer, to);
}

int NET_GetPacket(netAddress_t *from, bitMessage_t *msg) {
    int length = 0;
    if (!NET_ReceiveDatagram(from, msg->buffer, msg->capacity, &length)) {
        return 0;
    }
    msg->length = length;
    msg->readPos = 0;
    msg->bitPos = 0;
    return 1;
}
