// The server frame: the game clock in whole frames of sv_fps, pings,
// time-outs, heartbeats to the master servers, and the packet entry point
// with the connectionless requests the server answers.
//
// [SECTION] frame     SV_RunFrame, pause rule, pings, time-outs
// [SECTION] masters   heartbeats
// [SECTION] packets   SV_ReadPackets and the connectionless dispatcher
// [SECTION] answers   getstatus, getinfo, rcon, with the reflection limits
#include "server/sv_local.h"

#include "skeletal/vesk_public.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/events.h"
#include "net/msg.h"
#include "core/print.h"
#include "renderer/tr_public.h"
#include "core/str.h"
#include "core/version_check.h"
#include "vm/vm.h"
#include "net/huffman.h"
#include "sys/sys.h"
#include "sys/sys_net.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

constexpr int32_t HEARTBEAT_MSEC = 300000;
constexpr int32_t MASTER_PORT = 20110;
constexpr int32_t MAX_MASTERS = 5;
constexpr const char *HEARTBEAT_GAME = "DoziVE-1";
constexpr int32_t PLAYER_LINES_LIMIT = 49152;
constexpr int32_t REMOTE_PRINT_BYTES = 49136;
constexpr int32_t RCON_FAIL_GATE_MSEC = 500;

netAddress_t masterAddresses[MAX_MASTERS];

bool IsDedicated() {
    return Cvar_IntOf("dedicated") != 0;
}

}  // namespace

// [SECTION] frame

int32_t SV_FrameMsec() {
    if (sv_fps->integer < 1) {
        Cvar_SetForced("sv_fps", "10");
    }
    return 1000 / sv_fps->integer;
}

int32_t SV_ShouldPause() {
    if (!Cvar_IntOf("cl_paused")) {
        return 0;
    }
    int32_t humans = 0;
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        const serverClient_t &cl = svs.clients[i];
        if (cl.state >= CS_CONNECTED && cl.netchan.remoteAddress.type != NA_BOT) {
            ++humans;
        }
    }
    if (humans < 2) {
        Cvar_SetForced("sv_paused", "1");
        return 1;
    }
    Cvar_SetForced("sv_paused", "0");
    return 0;
}

void SV_ComputePings() {
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        serverClient_t *cl = &svs.clients[i];
        if (cl->state != CS_ACTIVE || !cl->gentity) {
            cl->ping = 999;
            continue;
        }
        if (cl->gentity->svFlags & SVF_BOT) {
            cl->ping = 0;
            continue;
        }
        int32_t total = 0;
        int32_t count = 0;
        for (const clientSnapshotFrame_t &frame : cl->frames) {
            if (frame.messageAcked > 0) {
                total += frame.messageAcked - frame.messageSent;
                ++count;
            }
        }
        if (!count) {
            cl->ping = 999;
            continue;
        }
        cl->ping = total / count;
        if (cl->ping >= 1000) {
            cl->ping = 999;
            continue;
        }
        if (sv.gameClients) {
            SV_GameClientNum(i)->ping = cl->ping;
        }
    }
}

void SV_CheckClientTimeouts() {
    const int32_t dropPoint = svs.time - 1000 * sv_timeout->integer;
    const int32_t zombiePoint = svs.time - 1000 * sv_zombietime->integer;
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        serverClient_t *cl = &svs.clients[i];
        if (cl->lastPacketTime > svs.time) {
            cl->lastPacketTime = svs.time;
        }
        if (cl->state == CS_ZOMBIE && cl->lastPacketTime < zombiePoint) {
            Com_DevPrint("Going from CS_ZOMBIE to CS_FREE for %s\n", cl->name);
            cl->state = CS_FREE;
            continue;
        }
        if (cl->state >= CS_CONNECTED && cl->lastPacketTime < dropPoint) {
            if (++cl->timeoutCount > 5) {
                SV_DisconnectClient(cl, "timed out");
                cl->state = CS_FREE;
            }
        } else {
            cl->timeoutCount = 0;
        }
    }
}

void SV_RunFrame(int32_t msec) {
    if (!sv_killserver) {
        return;  // SV_Initialize has not run: a host without a server
    }
    if (sv_killserver->integer) {
        SV_ShutdownServer("Server was killed.\n");
        Cvar_SetForced("sv_killserver", "0");
        return;
    }
    if (!Cvar_IntOf("sv_running")) {
        return;
    }
    if (sv_hostname->modified) {
        sv_hostname->modified = 0;
        if (!sv_hostname->text[0] || strchr(sv_hostname->text, '\\')) {
            Cvar_SetForced("sv_hostname", "Unnamed Server");
            sv_hostname->modified = 0;
        }
    }
    if (SV_ShouldPause()) {
        return;
    }
    const int32_t frameMsec = SV_FrameMsec();
    sv.timeResidual += msec;
    if (!IsDedicated()) {
        SV_BotRunFrame(svs.time + sv.timeResidual);
    }
    if (IsDedicated() && sv.timeResidual < frameMsec) {
        NET_IdleWait(frameMsec - sv.timeResidual);
        return;
    }
    if (svs.time > 0x70000000) {
        SV_ShutdownServer("Restarting server due to time wrapping");
        Cbuf_AddText("vstr nextmap\n");
        return;
    }
    if (svs.nextSnapshotEntities >= 0x7ffffffe - svs.numSnapshotEntities) {
        SV_ShutdownServer("Restarting server due to numSnapshotEntities wrapping");
        Cbuf_AddText("vstr nextmap\n");
        return;
    }
    if (sv.restartTime && svs.time >= sv.restartTime) {
        sv.restartTime = 0;
        Cbuf_AddText("map_restart 0\n");
        return;
    }
    if (cvarChangedFlags & CVAR_SERVERINFO) {
        SV_SetConfigstring(CS_SERVERINFO, Cvar_FlagInfoString(CVAR_SERVERINFO));
        cvarChangedFlags &= ~CVAR_SERVERINFO;
    }
    if (cvarChangedFlags & CVAR_SYSTEMINFO) {
        SV_SetConfigstring(CS_SYSTEMINFO, Cvar_FlagInfoStringBig(CVAR_SYSTEMINFO));
        cvarChangedFlags &= ~CVAR_SYSTEMINFO;
    }
    const bool speeds = Cvar_IntOf("com_speeds") != 0;
    const int32_t startTime = speeds ? Sys_ClockMilliseconds(0) : 0;
    SV_ComputePings();
    if (IsDedicated()) {
        SV_BotRunFrame(svs.time);
    }
    // The renderer reports its own stops and starts (a listen server's
    // vid_restart does both in one frame): the module hears of the stop
    // first, then of the start.
    if (R_TakeRendererShutdownFlag()) {
        sv_rendererShutDown = 1;
    }
    if (R_TakeRendererStartFlag()) {
        sv_rendererStarted = 1;
    }
    if (sv_rendererShutDown) {
        sv_rendererShutDown = 0;
        if (gvm) {
            VM_Call(gvm, GAME_BEFORE_RENDERER_STOP);
        }
    }
    if (sv_rendererStarted) {
        sv_rendererStarted = 0;
        if (gvm) {
            VM_Call(gvm, GAME_AFTER_RENDERER_START);
        }
    }
    while (sv.timeResidual >= frameMsec) {
        sv.timeResidual -= frameMsec;
        svs.time += frameMsec;
        if (gvm) {
            VM_Call(gvm, GAME_RUN_FRAME, svs.time);
        }
    }
    V2API_SetClockTime(svs.time, 0);
    if (speeds) {
        comGameMsec = Sys_ClockMilliseconds(0) - startTime;
    }
    SV_CheckClientTimeouts();
    SV_SendAllClientMessages();
    SV_SendHeartbeat(0);
}

// [SECTION] masters

void SV_SendHeartbeat(int32_t flatline) {
    if (Cvar_IntOf("dedicated") != 2) {
        return;
    }
    if (svs.time < svs.nextHeartbeatTime) {
        return;
    }
    svs.nextHeartbeatTime = svs.time + HEARTBEAT_MSEC;
    for (int32_t i = 0; i < MAX_MASTERS; ++i) {
        char name[16];
        Com_sprintf(name, sizeof name, "sv_master%i", i + 1);
        consoleVar_t *master = Cvar_Find(name);
        if (!master || !master->text[0]) {
            continue;
        }
        if (master->modified) {
            master->modified = 0;
            Com_PrintMessage("Resolving %s\n", master->text);
            netAddress_t address{};
            if (!NET_ParseAddress(master->text, &address)) {
                Com_PrintMessage("Couldn't resolve address: %s\n", master->text);
                Cvar_SetForced(name, "");
                master->modified = 0;
                continue;
            }
            if (!strchr(master->text, ':')) {
                address.port = htons(MASTER_PORT);
            }
            masterAddresses[i] = address;
            Com_PrintMessage("%s resolved to %i.%i.%i.%i:%i\n", master->text, address.ip[0], address.ip[1],
                             address.ip[2], address.ip[3], ntohs(address.port));
        }
        Com_PrintMessage("Sending heartbeat to %s\n", master->text);
        if (flatline) {
            NET_SendOutOfBandText(NS_SERVER, masterAddresses[i], "heartbeat flatline %s\n", HEARTBEAT_GAME);
        } else {
            NET_SendOutOfBandText(NS_SERVER, masterAddresses[i], "heartbeat %s\n", HEARTBEAT_GAME);
        }
    }
}

void SV_SendFinalHeartbeats() {
    for (int pass = 0; pass < 2; ++pass) {
        svs.nextHeartbeatTime = -9999;
        SV_SendHeartbeat(1);
    }
}

// [SECTION] packets

void SV_ReadPackets(netAddress_t from, bitMessage_t *msg) {
    if (msg->length >= 4 && msg->buffer[0] == 0xFF && msg->buffer[1] == 0xFF && msg->buffer[2] == 0xFF &&
        msg->buffer[3] == 0xFF) {
        SV_ConnectionlessPacket(from, msg);
        return;
    }
    if (msg->length < 6) {
        return;  // no room for the sequence and the qport
    }
    MSG_StartReadingOOB(msg);
    MSG_ReadInt32(msg);
    const int32_t qport = MSG_ReadInt16(msg) & 0xFFFF;
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        serverClient_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE || cl->netchan.qport != qport ||
            !NET_CompareBaseAdr(from, cl->netchan.remoteAddress)) {
            continue;
        }
        // Anyone can send from the client's address: the sequence, a
        // translated port and the packet time are taken only from a message
        // read as this client's, so a forged datagram cannot steer the
        // client's replies elsewhere, jump its channel ahead or keep it alive.
        MSG_StartReadingOOB(msg);
        clientMessage_t message;
        if (!SV_Netchan_Receive(cl, msg) || !SV_OpenClientMessage(cl, msg, &message)) {
            return;
        }
        Netchan_AcceptPacket(&cl->netchan);
        if (cl->netchan.remoteAddress.port != from.port) {
            Com_PrintMessage("SV_ReadPackets: fixing up a translated port\n");
            cl->netchan.remoteAddress.port = from.port;
        }
        if (cl->state != CS_ZOMBIE) {
            cl->lastPacketTime = svs.time;
            SV_ReadClientMessage(cl, &message);
        }
        return;
    }
    if (SV_MayAnswerStranger(from)) {
        NET_SendOutOfBandText(NS_SERVER, from, "disconnect");
    }
}

namespace {

// The bytes of "connect" packets, expanded from byte 12 (the four 0xFF
// bytes, "connect" and its blank travel as they are).
uint8_t connectBytes[MAX_MSGLEN];

bool SV_ExpandConnectPacket(const bitMessage_t *msg, bitMessage_t *out) {
    if (msg->length < 12) {
        return false;
    }
    MSG_InitBufferOOB(out, connectBytes, sizeof connectBytes);
    memcpy(connectBytes, msg->buffer, 12);
    // The declared length comes first; a packet that claims more than the
    // buffer holds or whose bits run out is dropped.
    const int32_t compressed = msg->length - 12;
    if (compressed < 2) {
        return false;
    }
    const int32_t declared = (msg->buffer[12] << 8) | msg->buffer[13];
    if (declared > MAX_MSGLEN - 12) {
        return false;
    }
    if (12 + compressed > MAX_MSGLEN) {
        return false;
    }
    memcpy(connectBytes + 12, msg->buffer + 12, size_t(compressed));
    out->length = msg->length;
    Huffman_DecompressMessage(out, 12);
    if (out->hasOverflowed || out->length != 12 + declared) {
        return false;
    }
    return true;
}

}  // namespace

void SV_ConnectionlessPacket(netAddress_t from, bitMessage_t *msg) {
    bitMessage_t expanded;
    bitMessage_t *in = msg;
    if (msg->length >= 11 && !memcmp(msg->buffer + 4, "connect", 7)) {
        if (!SV_ExpandConnectPacket(msg, &expanded)) {
            Com_DevPrint("SV packet %s : bad connect packet\n", NET_AddressToString(from));
            return;
        }
        in = &expanded;
    }
    MSG_StartReadingOOB(in);
    MSG_ReadInt32(in);
    const char *line = MSG_ReadTextLine(in);
    Cmd_SplitLine(line);
    const char *word = Cmd_Arg(0);
    Com_DevPrint("SV packet %s : %s\n", NET_AddressToString(from), word);
    if (!Util_CompareNoCase(word, "getstatus")) {
        if (SV_AllowReply(from, Com_EventClock())) {
            SV_AnswerStatusRequest(from);
        }
    } else if (!Util_CompareNoCase(word, "getinfo")) {
        if (SV_AllowReply(from, Com_EventClock())) {
            SV_AnswerInfoRequest(from);
        }
    } else if (!Util_CompareNoCase(word, "getchallenge")) {
        if (SV_AllowReply(from, Com_EventClock())) {
            SV_IssueChallenge(from);
        }
    } else if (!Util_CompareNoCase(word, "connect")) {
        // Every answer to a connect (the refusals too) goes to an address
        // that holds no connection yet, which anyone can forge.
        if (SV_MayAnswerStranger(from)) {
            SVC_DirectConnect(from);
        }
    } else if (!Util_CompareNoCase(word, "rcon")) {
        if (SV_AllowReply(from, Com_EventClock())) {
            SV_AnswerRemoteCommand(from);
        }
    } else if (!Util_CompareNoCase(word, "disconnect")) {
        // A client's farewell to an old connection: nothing to do.
    } else if (!Util_CompareNoCase(word, "update")) {
        // The version check's reply: a listen server's client takes it (the
        // version check itself checks the sender and the time window); a
        // dedicated server never acts on it.
        if (IsDedicated()) {
            Com_DevPrint("update packet from %s ignored\n", NET_AddressToString(from));
        } else {
            Update_ReceiveVersionURL(from, Cmd_Arg(1));
        }
    } else {
        Com_DevPrint("bad connectionless packet from %s:\n%s\n", NET_AddressToString(from), line);
    }
}

// [SECTION] answers

namespace {

// Reflection limits: each source address may have one answer per second with
// a burst of ten, and all sources together a larger budget, so that the
// server cannot be used to multiply traffic at a forged sender.
constexpr int32_t REPLY_BURST = 10;
constexpr int32_t REPLY_PERIOD_MSEC = 1000;
constexpr int32_t GLOBAL_BURST = 400;
constexpr int32_t GLOBAL_PER_SECOND = 200;
constexpr int32_t REPLY_SOURCES = 1024;

struct replyBucket_t {
    netAddress_t address;
    int32_t used;        // the slot holds an address
    int32_t lastTime;    // when the tokens were last topped up
    int32_t tokens;
};

replyBucket_t replyBuckets[REPLY_SOURCES];
int32_t globalTokens = GLOBAL_BURST;
int32_t globalTime;
bool globalStarted;

uint32_t SV_AddressHash(const netAddress_t &a) {
    uint32_t h = 2166136261u;
    for (uint8_t b : a.ip) {
        h = (h ^ b) * 16777619u;
    }
    h = (h ^ uint32_t(a.type)) * 16777619u;
    return h;
}

// Tokens gained over `elapsed` ms at `perPeriod` per `period`, moving the
// time on only by what was turned into tokens.
void SV_Refill(int32_t &tokens, int32_t &lastTime, int32_t now, int32_t burst, int32_t period) {
    int32_t elapsed = now - lastTime;
    if (elapsed < 0) {  // the clock went back: start again from now
        lastTime = now;
        return;
    }
    const int32_t gained = elapsed / period;
    if (gained > 0) {
        tokens = tokens + gained > burst ? burst : tokens + gained;
        lastTime += gained * period;
        if (tokens == burst) {
            lastTime = now;
        }
    }
}

}  // namespace

int32_t SV_AllowReply(netAddress_t from, int32_t now) {
    if (!globalStarted) {
        globalStarted = true;
        globalTime = now;
    }
    SV_Refill(globalTokens, globalTime, now, GLOBAL_BURST, 1000 / GLOBAL_PER_SECOND);
    replyBucket_t *bucket = &replyBuckets[SV_AddressHash(from) % REPLY_SOURCES];
    if (!bucket->used || !NET_CompareBaseAdr(bucket->address, from)) {
        // A new source (or one that shares the slot with another; the newer
        // one takes it, which can only cost the old one its spent tokens).
        bucket->used = 1;
        bucket->address = from;
        bucket->lastTime = now;
        bucket->tokens = REPLY_BURST;
    }
    SV_Refill(bucket->tokens, bucket->lastTime, now, REPLY_BURST, REPLY_PERIOD_MSEC);
    if (bucket->tokens <= 0 || globalTokens <= 0) {
        return 0;
    }
    --bucket->tokens;
    --globalTokens;
    return 1;
}

int32_t SV_MayAnswerStranger(netAddress_t from) {
    // The listen server's own client cannot be forged.
    return from.type == NA_LOOPBACK || SV_AllowReply(from, Com_EventClock());
}

void SV_ResetReplyLimits() {
    memset(replyBuckets, 0, sizeof replyBuckets);
    globalTokens = GLOBAL_BURST;
    globalStarted = false;
}

namespace {

// Appends \key\value; the characters an info string cannot hold become '.'.
void SV_AppendInfo(char *info, int size, const char *key, const char *value) {
    char clean[MAX_INFO_STRING];
    Util_strncpyz(clean, value, sizeof clean);
    for (char *p = clean; *p; ++p) {
        if (*p == '\\' || *p == ';' || *p == '"') {
            *p = '.';
        }
    }
    Util_strcat(info, size, "\\");
    Util_strcat(info, size, key);
    Util_strcat(info, size, "\\");
    Util_strcat(info, size, clean);
}

}  // namespace

void SV_AnswerStatusRequest(netAddress_t from) {
    char info[MAX_INFO_STRING];
    Util_strncpyz(info, Cvar_FlagInfoString(CVAR_SERVERINFO), sizeof info);
    Info_SetValueForKey(info, "challenge", Cmd_Arg(1));
    char keywords[MAX_STRING_CHARS];
    Com_sprintf(keywords, sizeof keywords, Cvar_IntOf("fs_restrict") ? "ZIVUDADU %s" : "RUZIVIZO %s",
                Info_ValueForKey(info, "sv_keywords"));
    Info_SetValueForKey(info, "sv_keywords", keywords);
    Info_SetValueForKey(info, "game_version", "dozive-1.00");

    static char players[PLAYER_LINES_LIMIT];
    players[0] = '\0';
    int32_t length = 0;
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        const serverClient_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED) {
            continue;
        }
        const int32_t score = sv.gameClients ? SV_GameClientNum(i)->persistant[0] : 0;
        char line[MAX_STRING_CHARS];
        const int n = Com_sprintf(line, sizeof line, "%i %i \"%s\"\n", score, cl->ping, cl->name);
        if (length + n >= PLAYER_LINES_LIMIT) {
            break;
        }
        memcpy(players + length, line, size_t(n) + 1);
        length += n;
    }
    NET_SendOutOfBandText(NS_SERVER, from, "statusResponse\n%s\n%s", info, players);
}

void SV_AnswerInfoRequest(netAddress_t from) {
    char info[MAX_INFO_STRING];
    info[0] = '\0';
    if (Cvar_IntOf("RMG")) {
        SV_AppendInfo(info, sizeof info, "mapname", Util_TempFormat("RMG %s", Cvar_TextOf("RMG_terrain")));
    } else {
        SV_AppendInfo(info, sizeof info, "mapname", Cvar_TextOf("mapname"));
    }
    SV_AppendInfo(info, sizeof info, "challenge", Cmd_Arg(1));
    SV_AppendInfo(info, sizeof info, "protocol", "2002");
    SV_AppendInfo(info, sizeof info, "hostname", sv_hostname->text);
    const int32_t privateClients = Cvar_IntOf("sv_privateClients");
    int32_t count = 0;
    for (int32_t i = privateClients < 0 ? 0 : privateClients; i < svs.clientCount; ++i) {
        if (svs.clients[i].state >= CS_CONNECTED) {
            ++count;
        }
    }
    SV_AppendInfo(info, sizeof info, "clients", Util_TempFormat("%i", count));
    SV_AppendInfo(info, sizeof info, "sv_maxclients",
                  Util_TempFormat("%i", sv_maxclients->integer - privateClients));
    SV_AppendInfo(info, sizeof info, "gametype", Cvar_TextOf("g_gametype"));
    SV_AppendInfo(info, sizeof info, "pure", Util_TempFormat("%i", Cvar_IntOf("sv_pure")));
    SV_AppendInfo(info, sizeof info, "needpass", Util_TempFormat("%i", Cvar_IntOf("g_needpass")));
    if (Cvar_IntOf("sv_minPing")) {
        SV_AppendInfo(info, sizeof info, "minPing", Util_TempFormat("%i", Cvar_IntOf("sv_minPing")));
    }
    if (Cvar_IntOf("sv_maxPing")) {
        SV_AppendInfo(info, sizeof info, "maxPing", Util_TempFormat("%i", Cvar_IntOf("sv_maxPing")));
    }
    if (Cvar_TextOf("fs_game")[0]) {
        SV_AppendInfo(info, sizeof info, "game", Cvar_TextOf("fs_game"));
    }
    SV_AppendInfo(info, sizeof info, "sv_allowAnonymous", Util_TempFormat("%i", Cvar_IntOf("sv_allowAnonymous")));
    SV_AppendInfo(info, sizeof info, "sv_allowDownload", Util_TempFormat("%i", Cvar_IntOf("sv_allowDownload")));
    NET_SendOutOfBandText(NS_SERVER, from, "infoResponse\n%s", info);
}

namespace {

netAddress_t remoteReplyAddress;

// Failed remote-console attempts per source address: another attempt from
// the same address within 500 ms of a failure is ignored.
constexpr int32_t RCON_SOURCES = 256;
struct rconFailure_t {
    netAddress_t address;
    int32_t used;
    int32_t time;
};
rconFailure_t rconFailures[RCON_SOURCES];

// Each print is flushed at once; the end of the capture flushes an empty
// buffer, which needs no packet.
void SV_RemotePrintFlush(const char *text) {
    if (!text[0]) {
        return;
    }
    NET_SendOutOfBandText(NS_SERVER, remoteReplyAddress, "print\n%s", text);
}

// Equal lengths and bytes, in a time that does not depend on where they differ.
bool SV_PasswordMatches(const char *given, const char *password) {
    const size_t a = strlen(given);
    const size_t b = strlen(password);
    unsigned char diff = a == b ? 0 : 1;
    for (size_t i = 0; i < b; ++i) {
        diff |= uint8_t(password[i]) ^ uint8_t(i < a ? given[i] : 0);
    }
    return diff == 0;
}

}  // namespace

void SV_AnswerRemoteCommand(netAddress_t from) {
    const int32_t now = Com_EventClock();
    rconFailure_t *failure = &rconFailures[SV_AddressHash(from) % RCON_SOURCES];
    const bool known = failure->used && NET_CompareBaseAdr(failure->address, from);
    if (known) {
        const int32_t since = now - failure->time;
        if (since > -RCON_FAIL_GATE_MSEC && since < RCON_FAIL_GATE_MSEC) {
            return;
        }
    }
    const char *password = Cvar_TextOf("rconPassword");
    const bool valid = password[0] && SV_PasswordMatches(Cmd_Arg(1), password);
    if (!valid) {
        failure->used = 1;
        failure->address = from;
        failure->time = now;
    } else if (known) {
        failure->used = 0;
    }
    if (valid) {
        Com_PrintMessage("Rcon from %s:\n%s\n", NET_AddressToString(from), Cmd_Arg(2));
    } else {
        Com_PrintMessage("Bad rcon from %s:\n%s\n", NET_AddressToString(from), Cmd_Arg(2));
    }
    // The command line is taken before the capture starts: nothing printed
    // may change the tokens.
    char command[MAX_STRING_CHARS];
    command[0] = '\0';
    const int32_t count = Cmd_ArgCount();
    for (int32_t i = 2; i < count; ++i) {
        const char *token = Cmd_Arg(unsigned(i));
        if (strchr(token, ' ')) {
            Util_strcat(command, sizeof command, "\"");
            Util_strcat(command, sizeof command, token);
            Util_strcat(command, sizeof command, "\"");
        } else {
            Util_strcat(command, sizeof command, token);
        }
        Util_strcat(command, sizeof command, " ");
    }
    remoteReplyAddress = from;
    static char capture[REMOTE_PRINT_BYTES];
    Com_StartPrintCapture(capture, sizeof capture, SV_RemotePrintFlush);
    if (!password[0]) {
        Com_PrintMessage("No rconpassword set on the server.\n");
    } else if (valid) {
        try {
            Cmd_RunLine(command);
        } catch (...) {
            Com_StopPrintCapture();  // what it printed so far still goes out
            throw;
        }
    } else {
        Com_PrintMessage("Bad rconpassword.\n");
    }
    Com_StopPrintCapture();
}

void SV_ResetRemoteConsole() {
    memset(rconFailures, 0, sizeof rconFailures);
}
