// Reliable server commands and the messages the map start and the shutdown
// send to clients: the command ring, the pending-command block, the
// map-change notice and the client drop.
#include "server/sv_local.h"

#include "core/cvar.h"
#include "net/msg.h"
#include "core/print.h"
#include "core/str.h"
#include "vm/vm.h"
#include "sys/sys_net.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Operations of the server-to-client message.
constexpr int SVC_SERVERCOMMAND = 5;
constexpr int SVC_MAPCHANGE = 8;
constexpr int SVC_EOF = 9;

// A reliable command text shown on one line: each newline as "\n".
void SV_EscapeNewlines(const char *text, char *out, int size) {
    int o = 0;
    for (const char *p = text; *p && o < size - 1; ++p) {
        if (*p == '\n') {
            if (o + 2 >= size) {
                break;
            }
            out[o++] = '\\';
            out[o++] = 'n';
        } else {
            out[o++] = *p;
        }
    }
    out[o] = '\0';
}

}  // namespace

// Ends the message, scrambles it after its first word with keys both ends
// know (the challenge, the first word's bytes and the text of the client
// command that word acknowledges) and sends it. The scramble starts at byte
// 4, or where the first word's code ends when it is longer, so that the
// receiver can always read the word before it unscrambles.
void SV_Netchan_Send(serverClient_t *client, bitMessage_t *msg) {
    MSG_WriteUInt8(msg, SVC_EOF);
    if (msg->length > NETCHAN_MAX_MESSAGE) {
        Com_RaiseError(ERR_DROP, "Netchan_Transmit: length = %i", msg->length);
    }
    bitMessage_t probe = *msg;
    MSG_StartReading(&probe);
    MSG_ReadInt32(&probe);
    const int32_t start = (probe.bitPos + 7) >> 3 > 4 ? (probe.bitPos + 7) >> 3 : 4;
    Netchan_ScrambleMessage(msg, start, client->challenge, client->lastClientCommandString);
    Netchan_Transmit(&client->netchan, msg->length, msg->buffer);
}

void SV_Netchan_SendNextFragment(serverClient_t *client) {
    Netchan_TransmitNextFragment(&client->netchan);
}

int SV_Netchan_Receive(serverClient_t *client, bitMessage_t *msg) {
    // The client's words are unscrambled by the message reader, which knows
    // which server command they acknowledge; the caller accepts the packet
    // once the message reads as the client's.
    return Netchan_ReadPacket(&client->netchan, msg);
}

void SV_AppendReliableCommand(serverClient_t *client, const char *text) {
    SV_BotKeepReliableWindow(client);
    // The drop below tells every client, this one too; what it would add to
    // the full ring is dropped instead of overflowing again.
    static const serverClient_t *overflowing;
    if (client == overflowing) {
        return;
    }
    const int32_t sequence = client->reliableSequence + 1;
    if (sequence - client->reliableAcknowledge >= MAX_RELIABLE_COMMANDS + 1) {
        Com_PrintMessage("===== pending server commands =====\n");
        for (int32_t i = client->reliableAcknowledge + 1; i < sequence; ++i) {
            Com_PrintMessage("cmd %5d: %s\n", i, client->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
        }
        Com_PrintMessage("cmd %5d: %s\n", sequence, text);
        overflowing = client;
        SV_DisconnectClient(client, "Server command overflow");
        overflowing = nullptr;
        return;
    }
    client->reliableSequence = sequence;
    Util_strncpyz(client->reliableCommands[sequence & (MAX_RELIABLE_COMMANDS - 1)], text, MAX_STRING_CHARS);
}

void SV_QueueServerCommand(serverClient_t *client, const char *fmt, ...) {
    static char text[MAX_MSGLEN];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (client) {
        SV_AppendReliableCommand(client, text);
        return;
    }
    if (Cvar_IntOf("dedicated") && !strncmp(text, "print", 5)) {
        char shown[1024];
        SV_EscapeNewlines(text, shown, 1022);
        Com_PrintMessage("broadcast: %s\n", shown);
    }
    if (!svs.clients) {
        return;
    }
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        if (svs.clients[i].state >= CS_PRIMED) {
            SV_AppendReliableCommand(&svs.clients[i], text);
        }
    }
}

// Every message carries all the commands the client has not acknowledged,
// oldest first, so a lost message loses none of them (the client keeps each
// sequence once). They take about half a message at most: the rest follow
// in later messages as the client acknowledges the first ones.
void SV_WritePendingCommands(serverClient_t *client, bitMessage_t *msg) {
    constexpr int32_t budget = MAX_MSGLEN / 2;
    const int32_t start = msg->length;
    for (int32_t i = client->reliableAcknowledge + 1; i <= client->reliableSequence; ++i) {
        if (msg->length - start > budget) {
            break;
        }
        MSG_WriteUInt8(msg, SVC_SERVERCOMMAND);
        MSG_WriteInt32(msg, i);
        MSG_WriteString(msg, client->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
        client->reliableSent = i;
    }
}

namespace {

// A message with the client's last command sequence, its pending commands and `operation` (or none).
void SV_SendCommandBlock(serverClient_t *client, int operation) {
    if (SV_IsBot(client)) {
        return;
    }
    static uint8_t buffer[MAX_MSGLEN];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof buffer);
    msg.overflowAllowed = 1;
    MSG_WriteInt32(&msg, client->lastClientCommand);
    SV_WritePendingCommands(client, &msg);
    if (operation >= 0) {
        MSG_WriteUInt8(&msg, operation);
    }
    SV_SendMessageToClient(&msg, client);
}

}  // namespace

void SV_SendMapChangeNotice(serverClient_t *client) {
    SV_SendCommandBlock(client, SVC_MAPCHANGE);
}

void SV_DisconnectClient(serverClient_t *client, const char *reason) {
    if (client->state == CS_ZOMBIE) {
        return;
    }
    if (!(client->gentity && (client->gentity->svFlags & SVF_BOT))) {
        for (serverChallenge_t &challenge : svs.challenges) {
            if (!memcmp(&challenge.address, &client->netchan.remoteAddress, sizeof(netAddress_t))) {
                challenge.connected = 0;
                break;
            }
        }
    }
    SV_CloseDownload(client);
    SV_QueueServerCommand(nullptr, "print \"%s^7 %s\n\"", client->name, reason);
    Com_DevPrint("Going to CS_ZOMBIE for %s\n", client->name);
    client->state = CS_ZOMBIE;
    const int32_t number = int32_t(client - svs.clients);
    if (gvm) {
        VM_Call(gvm, GAME_CLIENT_DISCONNECT, number);
    }
    SV_QueueServerCommand(client, "disconnect \"%s\"", reason);
    if (SV_IsBot(client)) {
        SV_BotFreeClient(number);  // the bot glue takes the slot back
        client->gentity = nullptr;
    }
    SV_SetUserinfo(number, "");
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        if (svs.clients[i].state >= CS_CONNECTED) {
            return;
        }
    }
    SV_ForceHeartbeat();
}
