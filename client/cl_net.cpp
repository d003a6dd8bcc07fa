// The client's side of the channel: its messages are scrambled with keys
// that both ends hold, the server's are unscrambled on arrival.
//
// Server to client: bytes from 4 on (after the reliable acknowledge's first
// bytes), keyed with the challenge and the text of the client command the
// server executed last, which is the command the message acknowledges.
// Client to server: bytes from 12 on (after the server id, the message
// acknowledge and the server-command acknowledge), keyed with the challenge
// and the text of the server command the client acknowledges.
#include "client/cl_local.h"

#include "core/print.h"

#include <cstring>

namespace {

// The bytes of the message that the first long can take in bit mode.
constexpr int ACKNOWLEDGE_PREFIX_BYTES = 40;

// A reliable command as the server stored it: its text reader turns '%' and
// bytes above 127 into '.'.
void CL_CommandAsServerRead(const char *text, char *out, int size) {
    int i = 0;
    for (; text[i] && i < size - 1; ++i) {
        const uint8_t c = uint8_t(text[i]);
        out[i] = (c == '%' || c > 127) ? '.' : char(c);
    }
    out[i] = '\0';
}

// Unscrambles a copy of the message's first bytes with the text of command
// `sequence` and tells whether the acknowledge read from it is that sequence.
bool CL_AcknowledgeMatches(const uint8_t *message, int32_t length, int32_t sequence, const char *text) {
    uint8_t prefix[ACKNOWLEDGE_PREFIX_BYTES];
    const int32_t count = length < ACKNOWLEDGE_PREFIX_BYTES ? length : ACKNOWLEDGE_PREFIX_BYTES;
    memcpy(prefix, message, size_t(count));
    bitMessage_t view;
    MSG_InitBuffer(&view, prefix, ACKNOWLEDGE_PREFIX_BYTES);
    view.length = count;
    Netchan_ScrambleMessage(&view, 4, clc.challenge, text);
    MSG_StartReading(&view);
    const int32_t acknowledge = MSG_ReadInt32(&view);
    return view.readPos <= count && acknowledge == sequence;
}

}  // namespace

void CL_Netchan_Send(netChannel_t *chan, bitMessage_t *msg) {
    MSG_WriteUInt8(msg, CLC_EOF);
    Netchan_ScrambleMessage(msg, 12, clc.challenge,
                            clc.serverCommands[clc.serverCommandSequence & (CL_MAX_RELIABLE_COMMANDS - 1)]);
    Netchan_Transmit(chan, msg->length, msg->buffer);
}

int CL_Netchan_Receive(netChannel_t *chan, bitMessage_t *msg) {
    if (!Netchan_Process(chan, msg)) {
        return 0;
    }
    const int32_t start = msg->readPos;
    uint8_t *message = msg->buffer + start;
    const int32_t length = msg->length - start;
    // The server keys with the command it executed last, which the message
    // acknowledges: one of the commands still held, newest first.
    int32_t oldest = clc.reliableSequence - (CL_MAX_RELIABLE_COMMANDS - 1);
    if (oldest < clc.reliableAcknowledge) {
        oldest = clc.reliableAcknowledge;
    }
    for (int32_t sequence = clc.reliableSequence; sequence >= oldest; --sequence) {
        char text[MAX_STRING_CHARS];
        CL_CommandAsServerRead(clc.reliableCommands[sequence & (CL_MAX_RELIABLE_COMMANDS - 1)], text, sizeof text);
        if (CL_AcknowledgeMatches(message, length, sequence, text)) {
            bitMessage_t view = *msg;
            view.buffer = message;
            view.length = length;
            Netchan_ScrambleMessage(&view, 4, clc.challenge, text);
            return 1;
        }
    }
    Com_DevPrint("%s: message acknowledges no command this client sent\n", NET_AddressToString(chan->remoteAddress));
    return 0;
}
