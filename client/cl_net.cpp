// The client's side of the channel: its messages are scrambled with keys
// that both ends hold, the server's are unscrambled on arrival.
//
// Server to client: the reliable acknowledge stays plain; the bytes after it
// (from byte 4, or from where the acknowledge's code ends when it is longer)
// are keyed with the challenge and the text of the client command the
// acknowledge names, which is the one the server executed last.
// Client to server: the server id and both acknowledges stay plain; the bytes
// after them (from byte 12 at least) are keyed with the challenge and the
// text of the server command the client acknowledges.
#include "client/cl_local.h"

#include "core/cvar.h"
#include "core/print.h"
#include "sys/sys_net.h"

#include <cstring>

namespace {

// Where the scrambling starts: after `words` plain 32-bit words, at byte `least` at the earliest.
int32_t CL_ScrambleStart(const bitMessage_t *msg, int words, int32_t least) {
    bitMessage_t probe = *msg;
    MSG_StartReading(&probe);
    for (int i = 0; i < words; ++i) {
        MSG_ReadInt32(&probe);
    }
    const int32_t end = (probe.bitPos + 7) >> 3;
    return end > least ? end : least;
}

}  // namespace

void CL_Netchan_Send(netChannel_t *chan, bitMessage_t *msg) {
    MSG_WriteUInt8(msg, CLC_EOF);
    bitMessage_t probe = *msg;
    MSG_StartReading(&probe);
    MSG_ReadInt32(&probe);
    MSG_ReadInt32(&probe);
    const int32_t acknowledge = MSG_ReadInt32(&probe);
    Netchan_ScrambleMessage(msg, CL_ScrambleStart(msg, 3, 12), clc.challenge,
                            clc.serverCommands[acknowledge & (CL_MAX_RELIABLE_COMMANDS - 1)]);
    Netchan_Transmit(chan, msg->length, msg->buffer);
}

int CL_Netchan_Receive(netChannel_t *chan, bitMessage_t *msg) {
    if (!Netchan_ReadPacket(chan, msg)) {
        return 0;
    }
    bitMessage_t view = *msg;
    view.buffer = msg->buffer + msg->readPos;
    view.length = msg->length - msg->readPos;
    view.capacity = msg->capacity - msg->readPos;
    MSG_StartReading(&view);
    const int32_t acknowledge = MSG_ReadInt32(&view);
    // Only a command this client still holds can be the key; any other
    // acknowledge (beyond the last command, or older than the ring) makes
    // the message bad.
    if (acknowledge > clc.reliableSequence || acknowledge <= clc.reliableSequence - CL_MAX_RELIABLE_COMMANDS ||
        view.readPos > view.length) {
        Com_DevPrint("%s: message acknowledges command %i, not one this client holds\n",
                     NET_AddressToString(chan->remoteAddress), acknowledge);
        return 0;
    }
    char text[MAX_STRING_CHARS];
    MSG_TextAsRead(clc.reliableCommands[acknowledge & (CL_MAX_RELIABLE_COMMANDS - 1)], text, sizeof text);
    Netchan_ScrambleMessage(&view, CL_ScrambleStart(&view, 1, 4), clc.challenge, text);
    return 1;
}

// [SECTION] client packets

namespace {

// Whether a packet is due this frame.
bool CL_PacketDue() {
    if (clc.demoPlaying || cls.state == CA_CINEMATIC) {
        return false;
    }
    const int32_t sinceLast = cls.realTime - clc.lastPacketSentTime;
    if (clc.downloadName[0]) {
        if (sinceLast < 50) {
            return false;
        }
    } else if (cls.state != CA_PRIMED && cls.state != CA_ACTIVE && sinceLast < 1000) {
        return false;
    }
    if (clc.netchan.remoteAddress.type == NA_LOOPBACK || Sys_IsLocalNetworkAddress(clc.netchan.remoteAddress)) {
        return true;
    }
    int32_t rate = Cvar_IntOf("cl_maxpackets");
    if (rate < 15 || rate > 60) {
        rate = rate < 15 ? 15 : 60;
        Cvar_SetNumber("cl_maxpackets", float(rate));
    }
    const sentPacket_t &previous = cl.sentPackets[(clc.netchan.outgoingSequence - 1) & (CL_PACKET_BACKUP - 1)];
    return cls.realTime - previous.sentAt >= 1000 / rate;
}

// The largest client message the server takes: it reassembles fragments
// behind a 4-byte sequence word in a buffer of MAX_MSGLEN bytes.
constexpr int32_t CL_PACKET_MAX_BYTES = MAX_MSGLEN - 4;
// Where the reliable commands stop: the rest is kept for the moves (at most
// CL_MAX_PACKET_USERCMDS of them) and the end byte.
constexpr int32_t CL_PACKET_COMMAND_BYTES = CL_PACKET_MAX_BYTES - 4096;

// Takes the message back to an earlier state of itself. Bit-mode writes OR
// into a byte that is already begun, so its bits past the cursor are cleared.
void CL_RewindMessage(bitMessage_t *msg, const bitMessage_t &before) {
    *msg = before;
    if (!msg->rawBytes && (msg->bitPos & 7)) {
        msg->buffer[msg->bitPos >> 3] &= uint8_t((1u << (msg->bitPos & 7)) - 1u);
    }
}

}  // namespace

void CL_SendUserCommands() {
    if (cls.state < CA_CONNECTED ||
        (Cvar_IntOf("sv_paused") && Cvar_IntOf("cl_paused") && Cvar_IntOf("sv_running"))) {
        return;
    }
    if (cls.state > CA_LOADING) {
        CL_CreateNewCommand();
    }
    if (CL_PacketDue()) {
        CL_SendPacket();
    } else if (Cvar_IntOf("cl_showSend")) {
        Com_PrintMessage(". ");
    }
}

void CL_SendPacket() {
    if (clc.demoPlaying || cls.state == CA_CINEMATIC) {
        return;
    }
    static uint8_t buffer[NETCHAN_MAX_MESSAGE];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof buffer);
    MSG_WriteInt32(&msg, cl.serverId);
    MSG_WriteInt32(&msg, clc.serverMessageSequence);
    MSG_WriteInt32(&msg, clc.serverCommandSequence);
    // The commands take what the moves and the end leave of the largest
    // message the server reassembles; the ones that do not fit wait for a
    // later packet, when the first have been acknowledged.
    for (int32_t i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; ++i) {
        const bitMessage_t before = msg;
        MSG_WriteUInt8(&msg, CLC_CLIENT_COMMAND);
        MSG_WriteInt32(&msg, i);
        MSG_WriteString(&msg, clc.reliableCommands[i & (CL_MAX_RELIABLE_COMMANDS - 1)]);
        if (msg.hasOverflowed || msg.length > CL_PACKET_COMMAND_BYTES) {
            CL_RewindMessage(&msg, before);
            break;
        }
    }
    int32_t dup = Cvar_IntOf("cl_packetdup");
    if (dup < 0 || dup > 5) {
        dup = dup < 0 ? 0 : 5;
        Cvar_SetNumber("cl_packetdup", float(dup));
    }
    const int32_t oldest = cl.sentPackets[(clc.netchan.outgoingSequence - 1 - dup) & (CL_PACKET_BACKUP - 1)].newestCommand;
    int32_t count = cl.commandNumber - oldest;
    if (count > CL_MAX_PACKET_USERCMDS) {
        count = CL_MAX_PACKET_USERCMDS;
        Com_DevPrint("MAX_PACKET_USERCMDS\n");
    }
    int32_t lastCommandTime = 0;
    if (count >= 1) {
        if (Cvar_IntOf("cl_showSend")) {
            Com_PrintMessage("(%i)", count);
        }
        const bool full = Cvar_IntOf("cl_nodelta") || !cl.snapshot.valid || clc.demoWaiting ||
                          clc.serverMessageSequence != cl.snapshot.messageNum;
        MSG_WriteUInt8(&msg, full ? CLC_MOVE_NO_DELTA : CLC_MOVE);
        MSG_WriteUInt8(&msg, count);
        const int32_t key = CL_UserCommandKey();
        userCommand_t previous{};
        for (int32_t n = cl.commandNumber - count + 1; n <= cl.commandNumber; ++n) {
            const userCommand_t &cmd = cl.commands[n & (CL_COMMAND_BACKUP - 1)];
            MSG_WriteUserCommandKeyed(&msg, key, &previous, &cmd);
            previous = cmd;
        }
        lastCommandTime = previous.cmdTime;
    }
    sentPacket_t &sent = cl.sentPackets[clc.netchan.outgoingSequence & (CL_PACKET_BACKUP - 1)];
    sent.newestCommand = cl.commandNumber;
    sent.lastCommandTime = lastCommandTime;
    sent.sentAt = cls.realTime;
    clc.lastPacketSentTime = cls.realTime;
    if (Cvar_IntOf("cl_showSend")) {
        Com_PrintMessage("%i ", msg.length);
    }
    if (msg.hasOverflowed || msg.length + 1 > CL_PACKET_MAX_BYTES) {
        // Never reached with the reserve above; a message the server would
        // refuse is not sent at all.
        Com_PrintMessage("CL_SendPacket: message of %i bytes not sent\n", msg.length);
        return;
    }
    CL_Netchan_Send(&clc.netchan, &msg);
    while (clc.netchan.unsentFragments) {
        Netchan_TransmitNextFragment(&clc.netchan);
    }
}
