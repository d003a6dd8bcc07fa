// Client connections: challenges, "connect", the user-info, the game state,
// the sequenced client messages with their reliable commands and user
// commands, the client command table and downloads.
//
// [SECTION] connect    challenges, SVC_DirectConnect, user-info
// [SECTION] gamestate  SV_SendClientGameState, SV_EnterWorld
// [SECTION] commands   the client command table, pure and random-map checks
// [SECTION] downloads  the block window
// [SECTION] messages   SV_ReadClientMessage
#include "server/sv_local.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "net/msg.h"
#include "core/print.h"
#include "core/str.h"
#include "vm/vm.h"
#include "core/zone.h"
#include "sys/sys_net.h"
#include "world/rm_manager.h"

#include <sys/random.h>

#include <cstdlib>
#include <cstring>

namespace {

// Takes clients from their first challenge through connecting, the game state and entering the
// world, and handles the messages they send from then on. A client slot moves from CS_FREE to
// CS_CONNECTED in SVC_DirectConnect, to CS_PRIMED when the game state is sent, and to CS_ACTIVE
// with its first user commands. An incoming message is unscrambled and checked by
// SV_OpenClientMessage, then acted on by SV_ReadClientMessage, which feeds the reliable commands
// to the command table or the game module and the user commands to the player. Downloads run
// beside this: client commands name the file and acknowledge blocks, while SV_WriteDownloadBlocks
// fills outgoing messages.
constexpr int SVC_GAMESTATE = 2;
constexpr int SVC_CONFIGSTRING = 3;
constexpr int SVC_BASELINE = 4;
constexpr int SVC_DOWNLOAD = 6;
constexpr int SVC_EOF = 9;
// These numbers are part of the wire format: a client and a server that disagree on one cannot
// read each other's messages.
constexpr int CLC_MOVE = 2;
constexpr int CLC_MOVE_NO_DELTA = 3;
constexpr int CLC_CLIENT_COMMAND = 4;
constexpr int CLC_EOF = 5;
// Sizes the command array in SV_ReadUserCommands, so both the read and the check in
// SV_ClientMessageWellFormed must refuse larger counts.
constexpr int MAX_PACKET_USERCMDS = 32;
// The size of each window buffer and of each file read, and the unit in which the sending rate is
// turned into blocks.
constexpr int DOWNLOAD_BLOCK_BYTES = 2048;
constexpr int PROTOCOL_VERSION = 2002;

// Takes the distance from the start of the slot array, so the pointer must point into svs.clients.
// The same number serves as the client's entity number and as its number in the game module.
int32_t ClientNumber(const serverClient_t *client) {
    return int32_t(client - svs.clients);
}

}  // namespace

// [SECTION] connect

void SV_IssueChallenge(netAddress_t from) {
    // Looks for a record this address already has and has not yet connected with, so asking again
    // returns the same number. Without one, the record with the lowest time is overwritten. That
    // may be a connected one, since the age test does not look at the flag.
    serverChallenge_t *oldest = &svs.challenges[0];
    serverChallenge_t *found = nullptr;
    for (serverChallenge_t &c : svs.challenges) {
        if (!c.connected && NET_CompareAdr(from, c.address)) {
            found = &c;
            break;
        }
        if (c.time < oldest->time) {
            oldest = &c;
        }
    }
    if (!found) {
        // Unguessable, so that a forged sender cannot answer a challenge it never received.
        uint32_t value = 0;
        // getrandom can return early or with fewer bytes than asked for, so the call is repeated
        // until all four bytes have arrived.
        while (getrandom(&value, sizeof value, 0) != sizeof value) {
        }
        found = oldest;
        // Clearing the top bit keeps the number between 0 and 2147483647, so it is never sent as a
        // negative number.
        found->challenge = int32_t(value & 0x7fffffff);
        found->address = from;
        found->time = svs.time;
        found->firstTime = svs.time;
        found->connected = 0;
    }
    // Renewed with each answer, including repeated ones, because SVC_DirectConnect measures the
    // challenge ping from this time.
    found->pingTime = svs.time;
    NET_SendOutOfBandText(NS_SERVER, from, "challengeResponse %i", found->challenge);
}

// Control characters and '"' have no place in user-info keys or values.
void SV_CleanUserinfo(char *info) {
    // The write position never overtakes the read position, so the text can be closed up in place.
    char *out = info;
    for (const char *p = info; *p; ++p) {
        // Compared as an unsigned byte. Where char is signed, bytes from 128 up would be negative,
        // fall below 32 and be lost from names.
        const unsigned char c = uint8_t(*p);
        if (c < 32 || c == 127 || c == '"') {
            continue;
        }
        *out++ = char(c);
    }
    *out = '\0';
}

// Derives the name, rate, handicap and snapshot interval from the user-info text. It has to run
// again whenever that text is replaced, as SV_UserinfoCommand does.
void SV_ParseClientUserinfo(serverClient_t *client) {
    Util_strncpyz(client->name, Info_ValueForKey(client->userinfo, "name"), sizeof client->name);
    const char *rate = Info_ValueForKey(client->userinfo, "rate");
    // Clients on the local network are not held to the rate they ask for, unless "dedicated" is 2.
    if (Sys_IsLocalNetworkAddress(client->netchan.remoteAddress) && Cvar_IntOf("dedicated") != 2) {
        client->rate = 99999;
    } else if (rate[0]) {
        client->rate = atoi(rate);
        // Keeps the rate between 1000 and 90000, so "500" becomes 1000. A client that names no
        // rate gets 3000.
        client->rate = client->rate < 1000 ? 1000 : client->rate > 90000 ? 90000 : client->rate;
    } else {
        client->rate = 3000;
    }
    const char *handicap = Info_ValueForKey(client->userinfo, "handicap");
    // A handicap outside 1 to 100, one that is no number, or one longer than four characters is
    // replaced by 100 in the text itself. A missing one is left missing.
    if (handicap[0] && (atoi(handicap) <= 0 || atoi(handicap) > 100 || strlen(handicap) > 4)) {
        Info_SetValueForKey(client->userinfo, "handicap", "100");
    }
    const char *snaps = Info_ValueForKey(client->userinfo, "snaps");
    if (snaps[0]) {
        const int32_t n = atoi(snaps);
        // Turns snapshots per second into milliseconds between them: "20" gives 50, "0" gives
        // 1000, and "40" is held at 30 per second, which gives 33. The default of 50 equals 20 per
        // second.
        client->snapshotMsec = n < 1 ? 1000 : n > 30 ? 33 : 1000 / n;
    } else {
        client->snapshotMsec = 50;
    }
}

namespace {

// Sets one of the server's own keys in a client's user info (MAX_INFO_STRING
// characters) ahead of the client's text: the client's pairs that no longer
// fit are left off from the end, whole, so the key is always there.
void SV_SetServerUserinfoKey(char *info, const char *key, const char *value) {
    // Removes whatever the client sent under this key, so the server's value is the one that
    // remains.
    Info_RemoveKey(info, key);
    char pair[MAX_INFO_STRING];
    Com_sprintf(pair, sizeof pair, "\\%s\\%s", key, value);
    // What is left for the client's text after the server's pair and the terminating zero.
    const size_t room = MAX_INFO_STRING - 1 - strlen(pair);
    size_t keep = strlen(info);
    if (keep > room) {
        // A pair starts at every second backslash.
        keep = 0;
        // Counts backslashes to tell pair starts from the ones between key and value. Text without
        // a leading backslash has its first key at the start, so its first backslash is already a
        // separator and the count begins at 1. With "\a\1\b\2" and room for 5 characters, the
        // starts are at 0 and 4, so 4 characters are kept: "\a\1".
        int slashes = info[0] == '\\' ? 0 : 1;
        for (size_t i = 0; i <= room; ++i) {
            if (info[i] == '\\' && (slashes++ & 1) == 0) {
                keep = i;
            }
        }
    }
    char joined[MAX_INFO_STRING];
    // Built in a second buffer because the client's text is itself a source. The server's pair
    // goes in front, where cutting the end cannot reach it.
    Com_sprintf(joined, sizeof joined, "%s%.*s", pair, int(keep), info);
    Util_strncpyz(info, joined, MAX_INFO_STRING);
}

void SV_ConnectReply(netAddress_t to, const char *text) {
    NET_SendOutOfBandText(NS_SERVER, to, "print\n%s", text);
}

}  // namespace

// True while a client of this process (a loopback address) holds a slot.
static bool SV_LocalClientPresent() {
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        if (svs.clients[i].state != CS_FREE && svs.clients[i].netchan.remoteAddress.type == NA_LOOPBACK) {
            return true;
        }
    }
    return false;
}

// Decides on a connection request in a fixed order: protocol version, reconnect limit, challenge
// and ping, a free slot, and last the game module's own verdict. Refusals before a slot is chosen
// return without having touched the client slots. The slot is cleared and filled in before the
// module is asked, but it becomes CS_CONNECTED once the module has agreed.
void SVC_DirectConnect(netAddress_t from) {
    Com_DevPrint("SVC_DirectConnect ()\n");
    char userinfo[MAX_INFO_STRING];
    Util_strncpyz(userinfo, Cmd_Arg(1), sizeof userinfo);
    SV_CleanUserinfo(userinfo);
    const int32_t version = atoi(Info_ValueForKey(userinfo, "protocol"));
    if (version != PROTOCOL_VERSION) {
        NET_SendOutOfBandText(NS_SERVER, from, "print\nServer uses protocol version %i.\n", PROTOCOL_VERSION);
        Com_DevPrint("    rejected connect from version %i\n", version);
        return;
    }
    const int32_t challenge = atoi(Info_ValueForKey(userinfo, "challenge"));
    const int32_t qport = atoi(Info_ValueForKey(userinfo, "qport")) & 0xFFFF;

    // Recognizes a client that is coming back. The address must match, along with either the qport
    // or the port: the qport finds a client whose port was changed on the way, and also tells
    // apart several clients behind one address.
    auto sameClient = [&](const serverClient_t &cl) {
        return cl.state != CS_FREE && NET_CompareBaseAdr(from, cl.netchan.remoteAddress) &&
               (cl.netchan.qport == qport || cl.netchan.remoteAddress.port == from.port);
    };
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        const serverClient_t &cl = svs.clients[i];
        // The limit is in seconds and the clock in milliseconds, so a limit of 3 refuses a new
        // attempt for 3000 ms. The sender gets no answer.
        if (sameClient(cl) && svs.time - cl.lastConnectTime < Cvar_IntOf("sv_reconnectlimit") * 1000) {
            Com_DevPrint("%s:reconnect rejected : too soon\n", NET_AddressToString(from));
            return;
        }
    }

    // A local client needs no challenge and is not held to the ping limits. Others must present
    // the number that SV_IssueChallenge sent to exactly this address.
    if (from.type == NA_LOOPBACK) {
        SV_SetServerUserinfoKey(userinfo, "ip", "localhost");
    } else {
        int32_t index = -1;
        for (int32_t i = 0; i < MAX_CHALLENGES; ++i) {
            if (NET_CompareAdr(from, svs.challenges[i].address) && svs.challenges[i].challenge == challenge) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            SV_ConnectReply(from, "No or bad challenge for address.\n");
            return;
        }
        serverChallenge_t &record = svs.challenges[index];
        SV_SetServerUserinfoKey(userinfo, "ip", NET_AddressToString(from));
        // The time between the last challenge answer and this request, which serves as the ping
        // before there is a channel to measure one on.
        const int32_t ping = svs.time - record.pingTime;
        // Static, so the print limit is shared by all connection attempts rather than starting
        // afresh with each.
        static printLimit_t connecting = {5, 0, 0, 0, false};
        Com_PrintLimited(&connecting, "Client %i connecting with %i challenge ping\n", index, ping);
        // From here on SV_IssueChallenge passes this record over when matching, so a later request
        // from the address gets a fresh number.
        record.connected = 1;
        if (!Sys_IsLocalNetworkAddress(from)) {
            const int32_t minPing = Cvar_IntOf("sv_minPing");
            const int32_t maxPing = Cvar_IntOf("sv_maxPing");
            if (minPing && ping < minPing) {
                SV_ConnectReply(from, "Server is for high pings only\n");
                Com_DevPrint("Client %i rejected on a too low ping\n", index);
                // Spoils the stored address so the same challenge cannot be used again. The ping
                // is counted from the challenge answer, so merely waiting and retrying would
                // otherwise lift it over the minimum.
                record.address.port = 0;
                return;
            }
            if (maxPing && ping > maxPing) {
                SV_ConnectReply(from, "Server is for low pings only\n");
                Com_DevPrint("Client %i rejected on a too high ping\n", index);
                return;
            }
        }
    }

    char password[MAX_INFO_STRING];
    Util_strncpyz(password, Info_ValueForKey(userinfo, "password"), sizeof password);

    serverClient_t *slot = nullptr;
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        // A returning client gets its old slot back instead of taking a second one. The slot is
        // cleared further down like a new one.
        if (sameClient(svs.clients[i])) {
            Com_PrintMessage("%s:reconnect\n", NET_AddressToString(from));
            slot = &svs.clients[i];
            break;
        }
    }
    if (!slot) {
        const char *privatePassword = Cvar_TextOf("sv_privatePassword");
        // The private slots are the low numbers. With sv_privateClients at 2 the search starts at
        // slot 2, and the right password moves it back to 0.
        int32_t first = Cvar_IntOf("sv_privateClients");
        if (first < 0) {
            first = 0;
        }
        // An empty sv_privatePassword matches nobody, so a client without a password does not get
        // into the private slots.
        if (privatePassword[0] && !strcmp(password, privatePassword)) {
            first = 0;
        }
        // A listen server keeps its last slot for its own client until that
        // client is in: a crowd from outside never makes the local connect fail.
        int32_t end = svs.clientCount;
        if (from.type != NA_LOOPBACK && !Cvar_IntOf("dedicated") && !SV_LocalClientPresent()) {
            end = svs.clientCount - 1;
        }
        for (int32_t i = first; i < end; ++i) {
            if (svs.clients[i].state == CS_FREE) {
                slot = &svs.clients[i];
                break;
            }
        }
        if (!slot) {
            if (from.type != NA_LOOPBACK) {
                SV_ConnectReply(from, "Server is full.\n");
                Com_DevPrint("Rejected a connection.\n");
                return;
            }
            // A local player who finds no free slot may take the last one, provided all the slots
            // open to it hold bots. The starting value covers a range with no slots at all, which
            // the loop would otherwise leave counted as all bots.
            bool allBots = first < svs.clientCount;
            for (int32_t i = first; i < svs.clientCount; ++i) {
                allBots = allBots && SV_IsBot(&svs.clients[i]);
            }
            if (!allBots) {
                Com_RaiseError(ERR_FATAL, "server is full on local connect\n");
            }
            slot = &svs.clients[svs.clientCount - 1];
            SV_DisconnectClient(slot, "only bots on server");
        }
    }
    // Has to come before the memset: the slot holds the file handle and the block pointers, and
    // clearing them first would leak both.
    SV_CloseDownload(slot);  // a reconnect in the middle of a download ends it
    memset(slot, 0, sizeof *slot);
    const int32_t number = ClientNumber(slot);
    // Without a loaded game there are no entities yet. SV_EnterWorld sets the pointer again when
    // the client enters.
    slot->gentity = sv.gentities ? SV_GentityNum(number) : nullptr;
    slot->challenge = challenge;
    Netchan_OpenChannel(&slot->netchan, NS_SERVER, from, qport);
    Util_strncpyz(slot->userinfo, userinfo, sizeof slot->userinfo);
    // Lower than any message number the client can acknowledge, so its first message with a
    // foreign server id makes SV_ReadClientMessage send the game state.
    slot->gamestateMessageNum = -1;

    if (gvm) {
        // The module answers 0 to accept, or a reference to a text that says why not. The password
        // is still in the user-info here, so the module can check one of its own.
        const intptr_t denied = VM_Call(gvm, GAME_CLIENT_CONNECT, number, 1, 0);
        if (denied) {
            const char *text = VM_StringFromArgFor(gvm, denied);
            char reason[MAX_STRING_CHARS];
            Util_strncpyz(reason, text ? text : "", sizeof reason);
            NET_SendOutOfBandText(NS_SERVER, from, "print\n%s\n", reason);
            Com_DevPrint("Game rejected a connection: %s.\n", reason);
            // Clears the half-filled slot again, so a refused client leaves nothing behind in it.
            memset(slot, 0, sizeof *slot);
            return;
        }
    }
    // The password has decided the private slots and the game's own check;
    // from here on nobody sees it ("dumpuser", the game module).
    Info_RemoveKey(slot->userinfo, "password");
    SV_ParseClientUserinfo(slot);
    NET_SendOutOfBandText(NS_SERVER, from, "connectResponse");
    Com_DevPrint("Going from CS_FREE to CS_CONNECTED for %s\n", slot->name);
    slot->state = CS_CONNECTED;
    slot->nextSnapshotTime = svs.time;
    slot->lastPacketTime = svs.time;
    slot->lastConnectTime = svs.time;
    int32_t connected = 0;
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        if (svs.clients[i].state >= CS_CONNECTED) {
            ++connected;
        }
    }
    // The new client is already counted, since its state is set above. Reports at once when the
    // server stops being empty and when it becomes full.
    if (connected == 1 || connected == sv_maxclients->integer) {
        SV_ForceHeartbeat();
    }
}

// [SECTION] gamestate

void SV_SendClientGameState(serverClient_t *client) {
    // A message still going out in fragments has to be finished before a new one is started on the
    // same channel. The state is tested each time round so the loop ends if sending frees the
    // client.
    while (client->state != CS_FREE && client->netchan.unsentFragments) {
        SV_Netchan_SendNextFragment(client);
    }
    Com_DevPrint("SV_SendClientGameState() for %s\n", client->name);
    Com_DevPrint("Going from CS_CONNECTED to CS_PRIMED for %s\n", client->name);
    client->state = CS_PRIMED;
    // A new game state calls for new proof: on a pure server the client must send "cp" again
    // before its user commands are accepted.
    client->pureAuthentic = 0;
    // The number the coming message will carry. SV_ReadClientMessage compares acknowledgements
    // with it to see whether the game state was lost.
    client->gamestateMessageNum = client->netchan.outgoingSequence;

    static uint8_t buffer[MAX_MSGLEN];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof buffer);
    // The client's last command number and the pending server commands go first, and the command
    // sequence that follows matches the state after them.
    MSG_WriteInt32(&msg, client->lastClientCommand);
    SV_WritePendingCommands(client, &msg);
    MSG_WriteUInt8(&msg, SVC_GAMESTATE);
    MSG_WriteInt32(&msg, client->reliableSequence);
    for (int32_t i = 0; i < MAX_CONFIGSTRINGS; ++i) {
        // Empty config strings are left out. Each one sent carries its index, so gaps do not shift
        // the others.
        if (sv.configstrings[i] && sv.configstrings[i][0]) {
            MSG_WriteUInt8(&msg, SVC_CONFIGSTRING);
            MSG_WriteInt16(&msg, i);
            MSG_WriteLongString(&msg, sv.configstrings[i]);
        }
    }
    const netEntityState_t empty{};
    for (int32_t i = 0; i < MAX_GENTITIES; ++i) {
        const netEntityState_t &base = sv.svEntities[i].baseline;
        // An entity number of zero marks a baseline that was never set. The others are written as
        // full differences from an empty state, because the client has nothing earlier to compare
        // with.
        if (!base.entityNumber) {
            continue;
        }
        MSG_WriteUInt8(&msg, SVC_BASELINE);
        MSG_WriteDeltaEntity(&msg, &empty, &base, 1);
    }
    MSG_WriteUInt8(&msg, SVC_EOF);
    MSG_WriteInt32(&msg, ClientNumber(client));
    MSG_WriteInt32(&msg, sv.checksumFeed);
    if (Cvar_IntOf("rw_initialized") & 1) {
        const int32_t port = Cvar_IntOf("rw_BaseStationPort");
        MSG_WriteInt32(&msg, port);
        if (port) {
            for (const char *text : sv.voiceChannels) {
                MSG_WriteString(&msg, text);
            }
            for (const char *text : sv.voicePasswords) {
                MSG_WriteString(&msg, text);
            }
        }
    } else {
        // The voice port's place in the message must be filled even without voice support. The
        // zero also says that no channel names or passwords follow.
        MSG_WriteInt32(&msg, 0);
    }
    SV_SendMessageToClient(&msg, client);
}

// Reached with a primed client's first user commands, and for each client that SV_MapRestart
// carries over. The command passed in becomes the last known one, so user commands with the same
// or an earlier time are skipped afterwards.
void SV_EnterWorld(serverClient_t *client, const userCommand_t *cmd) {
    Com_DevPrint("Going from CS_PRIMED to CS_ACTIVE for %s\n", client->name);
    client->state = CS_ACTIVE;
    const int32_t number = ClientNumber(client);
    if (sv.gentities) {
        client->gentity = SV_GentityNum(number);
        client->gentity->s.entityNumber = number;
    }
    // No earlier snapshot can serve as a base now, so the next one is sent whole, and the time
    // below makes it due at once.
    client->deltaMessage = -1;
    client->nextSnapshotTime = svs.time;
    client->lastUsercmd = *cmd;
    if (gvm) {
        // The module is told last, when the entity, the state and the last command are all in
        // place for it to use.
        VM_Call(gvm, GAME_CLIENT_BEGIN, number);
    }
}

// [SECTION] commands

namespace {

// Replaces the user-info text during a connection. The address is saved first and put back over
// whatever the client sent, so a client cannot change its "ip" key. The derived settings are
// refreshed before the game module hears of the change.
void SV_UserinfoCommand(serverClient_t *client) {
    char ip[MAX_INFO_STRING];
    Util_strncpyz(ip, Info_ValueForKey(client->userinfo, "ip"), sizeof ip);
    Util_strncpyz(client->userinfo, Cmd_Arg(1), sizeof client->userinfo);
    SV_CleanUserinfo(client->userinfo);
    Info_RemoveKey(client->userinfo, "password");
    SV_SetServerUserinfoKey(client->userinfo, "ip", ip);
    SV_ParseClientUserinfo(client);
    if (gvm) {
        VM_Call(gvm, GAME_CLIENT_USERINFO_CHANGED, ClientNumber(client));
    }
}

// Sends one last snapshot and then disconnects. The client may still be primed when its checksums
// arrive, so it is made active first and its snapshot made due.
void SV_DropAfterSnapshot(serverClient_t *client, const char *reason) {
    client->pureAuthentic = 0;
    client->nextSnapshotTime = -1;
    client->state = CS_ACTIVE;
    SV_BuildAndSendSnapshot(client);
    SV_DisconnectClient(client, reason);
}

// "cp" serverId cgameSum uiSum @ sums... encodedCount
void SV_VerifyPureChecksums(serverClient_t *client) {
    // An answer that carries an old server id belongs to an earlier map or restart. It is ignored
    // rather than punished, and pureAuthentic stays as it was.
    if (!sv_pure->integer || atoi(Cmd_Arg(1)) != sv.serverId) {
        return;
    }
    bool good = true;
    int32_t cgameSum = 0;
    int32_t uiSum = 0;
    // Both modules must be found in archives, otherwise there are no checksums to hold the
    // client's against and the check fails.
    good = FS_FindInPaks("vm/zezudi_vaduv.dzvm", &cgameSum) == 1 && FS_FindInPaks("vm/dozive_ui.dzvm", &uiSum) == 1;
    const int32_t count = Cmd_ArgCount();
    // Six arguments is the least possible: the command, the server id, two module sums, the "@"
    // and the encoded count, with no archive sums at all.
    if (good && count < 6) {
        good = false;
    }
    if (good) {
        const char *a2 = Cmd_Arg(2);
        const char *a3 = Cmd_Arg(3);
        good = a2[0] != '@' && a3[0] != '@' && atoi(a2) == cgameSum && atoi(a3) == uiSum && Cmd_Arg(4)[0] == '@';
    }
    if (good) {
        // Arguments 5 .. count-2 are the archive sums, the last the encoded count.
        const int32_t first = 5;
        // With 9 arguments this gives 9 - 1 - 5 = 3 archive sums, in arguments 5 to 7, and the
        // encoded count in argument 8.
        const int32_t sums = count - 1 - first;
        char loaded[8192];
        // strtok writes into the text it splits, so it works on a copy.
        Util_strncpyz(loaded, FS_LoadedPakPureSums(), sizeof loaded);
        int32_t known[1024];
        int32_t knownCount = 0;
        for (char *p = strtok(loaded, " "); p && knownCount < 1024; p = strtok(nullptr, " ")) {
            known[knownCount++] = atoi(p);
        }
        // The client proves the list is complete by folding it: the feed, XORed with each sum and
        // then with their number. With a feed of 9 and the sums 5 and 3, that is 9 ^ 5 = 12, 12 ^
        // 3 = 15 and 15 ^ 2 = 13.
        int32_t fold = sv.checksumFeed;
        for (int32_t i = 0; good && i < sums; ++i) {
            const int32_t sum = atoi(Cmd_Arg(unsigned(first + i)));
            for (int32_t j = 0; j < i; ++j) {
                // Repeated sums are refused. Two equal ones cancel out under XOR and would stay
                // invisible in the fold.
                good = good && atoi(Cmd_Arg(unsigned(first + j))) != sum;
            }
            bool found = false;
            for (int32_t k = 0; k < knownCount; ++k) {
                found = found || known[k] == sum;
            }
            // Each sum the client names must belong to an archive the server has loaded.
            good = good && found;
            fold ^= sum;
        }
        fold ^= sums;
        good = good && fold == atoi(Cmd_Arg(unsigned(count - 1)));
    }
    if (good) {
        client->pureAuthentic = 1;
        return;
    }
    SV_DropAfterSnapshot(client, "Unpure client detected. Invalid .DZK files referenced!");
}

// Compares the client's random-map checksum in argument 2 with the server's and drops the client
// when they differ. As with "cp", an answer for an old server id is passed over without a penalty.
void SV_RMGChecksum(serverClient_t *client) {
    if (!Cvar_IntOf("RMG") || !TheRandomMissionManager) {
        return;
    }
    if (atoi(Cmd_Arg(1)) != sv.serverId) {
        Com_PrintMessage("SV_RMGChecksum_f: client %s returned old server id\n", client->name);
        return;
    }
    // Both sides are compared as unsigned 32-bit numbers, so a client sending 4294967295 matches a
    // stored -1.
    const uint32_t seed = uint32_t(strtoul(Cmd_Arg(2), nullptr, 10));
    if (seed == uint32_t(sv.rmgChecksum)) {
        return;
    }
    Com_PrintMessage("SV_RMGChecksum_f: client %s returned seed %08x that differs from server seed %08x\n",
                     client->name, seed, uint32_t(sv.rmgChecksum));
    SV_DropAfterSnapshot(client, "Client RMG differs from Server RMG.  Ensure all client rmg files match up to "
                                 "server files!");
}

// Just records the name; SV_WriteDownloadBlocks checks it and opens the file when the next message
// is filled. The close comes first because it clears the name.
void SV_BeginDownload(serverClient_t *client) {
    SV_CloseDownload(client);
    Util_strncpyz(client->downloadName, Cmd_Arg(1), sizeof client->downloadName);
}

// Handles the acknowledgement of one block. Blocks must be acknowledged strictly in order, and any
// other number ends the connection, because the window can no longer be trusted to match what the
// client holds.
void SV_NextDownload(serverClient_t *client) {
    const int32_t block = atoi(Cmd_Arg(1));
    const int32_t number = ClientNumber(client);
    if (block != client->downloadClientBlock) {
        SV_DisconnectClient(client, "broken download");
        return;
    }
    Com_DevPrint("clientDownload: %d : client acknowledge of block %d\n", number, block);
    // The block equals downloadClientBlock by now, which starts at 0 and counts up, so the
    // remainder is a valid slot.
    const int32_t slot = block % MAX_DOWNLOAD_WINDOW;
    // The download is complete when the acknowledged block is the empty one that ends the file and
    // also the last one produced.
    if (client->downloadBlocks[slot] && client->downloadBlockSize[slot] == 0 && client->downloadEOF &&
        block == client->downloadCurrentBlock - 1) {
        Com_PrintMessage("clientDownload: %d : file \"%s\" completed\n", number, client->downloadName);
        SV_CloseDownload(client);
        return;
    }
    // An acknowledgement restarts the one-second resend wait, and raising the counter frees a
    // place in the window for the next block.
    client->downloadSendTime = svs.time;
    ++client->downloadClientBlock;
}

void SV_StopDownload(serverClient_t *client) {
    if (client->downloadName[0]) {
        Com_DevPrint("clientDownload: %d : file \"%s\" aborted\n", ClientNumber(client), client->downloadName);
    }
    SV_CloseDownload(client);
}

// A client that has fetched its files gets the game state again, since it starts over from there
// with the new archives.
void SV_DoneDownload(serverClient_t *client) {
    Com_DevPrint("clientDownload: %s Done\n", client->name);
    SV_SendClientGameState(client);
}

struct clientCommand_t {
    const char *name;
    void (*handler)(serverClient_t *);
};

// The commands the server answers itself, found by exact name. They run whether or not flood
// protection objects and whatever state the game is in. "vdr" withdraws the client's pure status,
// so it must pass "cp" again.
const clientCommand_t clientCommands[] = {
    {"userinfo", SV_UserinfoCommand},
    {"disconnect", [](serverClient_t *cl) { SV_DisconnectClient(cl, "disconnected"); }},
    {"cp", SV_VerifyPureChecksums},
    {"vdr", [](serverClient_t *cl) { cl->pureAuthentic = 0; }},
    {"download", SV_BeginDownload},
    {"nextdl", SV_NextDownload},
    {"stopdl", SV_StopDownload},
    {"donedl", SV_DoneDownload},
    {"rmgchk", SV_RMGChecksum},
};

}  // namespace

// Tries the server's own table first and hands unknown commands to the game module. clientOk holds
// back just the second kind. The module gets nothing but the client number, so it has to read the
// words from the line split here.
void SV_RunClientCommand(serverClient_t *client, const char *text, int32_t clientOk) {
    Cmd_SplitLine(text);
    const char *word = Cmd_Arg(0);
    for (const clientCommand_t &c : clientCommands) {
        if (!strcmp(word, c.name)) {
            c.handler(client);
            return;
        }
    }
    if (clientOk && sv.state == SS_GAME && gvm) {
        VM_Call(gvm, GAME_CLIENT_COMMAND, ClientNumber(client));
    }
}

namespace {

// One reliable client command; false when the client was dropped.
bool SV_ClientCommand(serverClient_t *client, bitMessage_t *msg) {
    // Both fields are read before any decision, so that even after a skipped command the reader
    // stands at the next operation.
    const int32_t sequence = MSG_ReadInt32(msg);
    const char *read = MSG_ReadText(msg);
    char text[MAX_STRING_CHARS];
    Util_strncpyz(text, read, sizeof text);
    // Clients repeat a command until it is acknowledged, so an old number is normal and has
    // already been dealt with.
    if (sequence <= client->lastClientCommand) {
        return true;
    }
    Com_DevPrint("clientCommand: %s : %i : %s\n", client->name, sequence, text);
    // Reliable commands may not have gaps. With 7 as the last one and 10 arriving, 10 - 7 - 1 = 2
    // are missing, and the client is dropped.
    if (sequence > client->lastClientCommand + 1) {
        Com_PrintMessage("Client %s lost %i clientCommands\n", client->name, sequence - client->lastClientCommand - 1);
        SV_DisconnectClient(client, "Lost reliable commands");
        return false;
    }
    // Score requests have a timer of their own, so they neither block the other commands nor are
    // blocked by them.
    const int32_t timer = !strncmp(text, "score", 5) ? 1 : 0;
    // The listen server's own player is the one on the loopback address, whichever slot it took.
    const bool ownPlayer = Cvar_IntOf("cl_running") && client->netchan.remoteAddress.type == NA_LOOPBACK;
    bool clientOk = true;
    if (!ownPlayer && client->state == CS_ACTIVE && Cvar_IntOf("sv_floodProtect") &&
        svs.time < client->nextReliableTime[timer]) {
        clientOk = false;
        Com_DevPrint("client text ignored for %s\n", client->name);
    }
    // The wait also starts over for a command that was ignored, so a client that keeps sending
    // stays blocked until it has been quiet for a second.
    client->nextReliableTime[timer] = svs.time + 1000;
    SV_RunClientCommand(client, text, clientOk ? 1 : 0);
    // An ignored command is counted as received too, so it is not run later when the client
    // repeats it.
    client->lastClientCommand = sequence;
    Util_strncpyz(client->lastClientCommandString, text, sizeof client->lastClientCommandString);
    // The command itself may have disconnected the client, in which case the rest of the message
    // must not be read.
    return client->state != CS_ZOMBIE;
}

// Reads a packet of user commands and runs the new ones. A primed client enters the world on the
// way, and one that has not passed the pure check is dropped before any command is applied.
void SV_ReadUserCommands(serverClient_t *client, bitMessage_t *msg, bool delta) {
    // Without delta the value is -1, so the next snapshot is not built on an earlier one.
    client->deltaMessage = delta ? client->messageAcknowledge : -1;
    const int32_t count = MSG_ReadUInt8(msg);
    if (count < 1) {
        Com_PrintMessage("cmdCount < 1\n");
        return;
    }
    if (count > MAX_PACKET_USERCMDS) {
        Com_DevPrint("cmdCount > MAX_PACKET_USERCMDS\n");
        return;
    }
    // The client holds the acknowledged command as its reader gave it.
    char seen[MAX_STRING_CHARS];
    MSG_TextAsRead(client->reliableCommands[client->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)], seen,
                   sizeof seen);
    // Client and server each work out this key from the feed, the acknowledged message and the
    // acknowledged server command. If one part differs, the commands decode to wrong values.
    const int32_t key = sv.checksumFeed ^ client->messageAcknowledge ^ Com_StringHash(seen, 32);
    userCommand_t cmds[MAX_PACKET_USERCMDS];
    userCommand_t previous{};
    // Each command is stored as a difference from the one before it, and the first as a difference
    // from an empty one, so they must be decoded in order.
    for (int32_t i = 0; i < count; ++i) {
        MSG_ReadUserCommandKeyed(msg, key, &previous, &cmds[i]);
        previous = cmds[i];
    }
    // Notes in the ring of sent frames when the client confirmed this one.
    client->frames[client->messageAcknowledge & (PACKET_BACKUP - 1)].messageAcked = svs.time;
    if (client->state == CS_PRIMED) {
        // Entering stores the packet's first command as the last one known, so the loop below
        // skips it and starts with the commands after it.
        SV_EnterWorld(client, &cmds[0]);
    }
    if (sv_pure->integer && !client->pureAuthentic) {
        SV_DisconnectClient(client, "Cannot validate pure client!");
        return;
    }
    // Commands from a client that is not in the world are dropped, and its next snapshot is sent
    // whole.
    if (client->state != CS_ACTIVE) {
        client->deltaMessage = -1;
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        // Packets repeat earlier commands to cover losses, so only those newer than the last one
        // count. With 1000 as the last time and 950, 1000 and 1050 in the packet, just 1050 runs.
        // A command later than the packet's final one is out of order and is skipped.
        if (cmds[i].cmdTime > client->lastUsercmd.cmdTime && cmds[i].cmdTime <= cmds[count - 1].cmdTime) {
            SV_ApplyUserCommand(client, &cmds[i]);
        }
    }
}

}  // namespace

// [SECTION] downloads

void SV_CloseDownload(serverClient_t *client) {
    // May be called with no download under way: it then finds no file and no blocks and leaves the
    // fields cleared.
    if (client->download) {
        FS_CloseFile(client->download);
    }
    client->download = 0;
    // The empty name is what marks the client as not downloading, both for SV_WriteDownloadBlocks
    // and for SV_ReadClientMessage.
    client->downloadName[0] = '\0';
    for (int32_t i = 0; i < MAX_DOWNLOAD_WINDOW; ++i) {
        if (client->downloadBlocks[i]) {
            Z_Free(client->downloadBlocks[i]);
            client->downloadBlocks[i] = nullptr;
        }
    }
}

// A name a client may download: an archive of the server's referenced list,
// with no way out of the game folders.
int32_t SV_DownloadNameAllowed(const char *name) {
    if (!name[0] || strstr(name, "..") || strstr(name, "::") || name[0] == '/' || name[0] == '\\' ||
        strchr(name, ':') || strchr(name, '\\')) {
        return 0;
    }
    const size_t length = strlen(name);
    // The length test also refuses a bare ".dzk" and keeps the subtraction from pointing in front
    // of the name.
    if (length <= 4 || Util_CompareNoCase(name + length - 4, ".dzk")) {
        return 0;
    }
    char stem[MAX_QPATH];
    // The size passed includes the terminating zero: "base/x.dzk" has 10 characters, so 10 - 4 + 1
    // = 7 bytes hold "base/x". The names in the list are compared without the extension.
    Util_strncpyz(stem, name, int(length - 4 + 1) < int(sizeof stem) ? int(length - 4 + 1) : int(sizeof stem));
    char list[8192];
    Util_strncpyz(list, Cvar_TextOf("sv_referencedPakNames"), sizeof list);
    for (char *p = strtok(list, " "); p; p = strtok(nullptr, " ")) {
        if (!Util_CompareNoCase(p, stem)) {
            return 1;
        }
    }
    return 0;
}

namespace {

// Writes the refusal in the form of a first block whose file size is -1, followed by the reason.
// The text is a format with one place for the file name, and it must be filled in before the close
// at the end clears that name.
void SV_RefuseDownload(serverClient_t *client, bitMessage_t *msg, const char *text) {
    char message[MAX_STRING_CHARS];
    Com_sprintf(message, sizeof message, text, client->downloadName);
    MSG_WriteUInt8(msg, SVC_DOWNLOAD);
    MSG_WriteInt16(msg, 0);
    MSG_WriteInt32(msg, -1);
    MSG_WriteString(msg, message);
    SV_CloseDownload(client);
}

// Opens the named download; false when it was refused (the refusal is written).
bool SV_OpenDownload(serverClient_t *client, bitMessage_t *msg) {
    const int32_t number = ClientNumber(client);
    const char *name = client->downloadName;
    Com_PrintMessage("clientDownload: %d : begining \"%s\"\n", number, name);
    char stem[MAX_QPATH];
    Util_strncpyz(stem, name, sizeof stem);
    char *dot = strrchr(stem, '.');
    if (dot && !Util_CompareNoCase(dot, ".dzk")) {
        *dot = '\0';
    }
    // Stock archives are refused before the download setting is looked at, so the client gets this
    // reason even where downloads are disabled.
    const bool missionStock = FS_IsStockPak(stem, "missionpack") != 0;
    if (missionStock || FS_IsStockPak(stem, "base")) {
        Com_PrintMessage("clientDownload: %d : \"%s\" cannot download stock dzk files\n", number, name);
        SV_RefuseDownload(client, msg,
                          missionStock ? "Cannot autodownload Vedo Dezav file \"%s\"\nThe Vedo Dezav mission pack "
                                         "can be found in your local game store."
                                       : "Cannot autodownload stock dzk file \"%s\"");
        return false;
    }
    const bool allowed = Cvar_IntOf("sv_allowDownload") != 0;
    if (allowed && SV_DownloadNameAllowed(name)) {
        fileHandle_t f = 0;
        const int32_t size = FS_SV_FOpenFileRead(name, &f);
        if (size > 0) {
            client->download = f;
            client->downloadSize = size;
            client->downloadCount = 0;
            // The three counters start together at block 0. They stand for the next block to be
            // acknowledged, to be read from the file and to be sent.
            client->downloadClientBlock = client->downloadCurrentBlock = client->downloadXmitBlock = 0;
            client->downloadEOF = 0;
            return true;
        }
        if (f) {
            FS_CloseFile(f);  // an empty file opens too
        }
    }
    // A name that is not allowed gets the same answer as a file that is missing or empty.
    if (allowed) {
        Com_PrintMessage("clientDownload: %d : \"%s\" file not found on server\n", number, name);
        SV_RefuseDownload(client, msg, "File \"%s\" not found on server for autodownloading.\n");
    } else {
        Com_PrintMessage("clientDownload: %d : \"%s\" download disabled", number, name);
        SV_RefuseDownload(client, msg,
                          sv_pure->integer
                              ? "Could not download \"%s\" because autodownloading is disabled on the server.\n\n"
                                "You will need to get this file elsewhere before you can connect to this pure "
                                "server.\n"
                              : "Could not download \"%s\" because autodownloading is disabled on the server.\n\n"
                                "The server you are connecting to is not a pure server, set autodownload to No in "
                                "your settings and you might be able to join the game anyway.\n");
    }
    return false;
}

}  // namespace

// Adds download blocks to an outgoing message in three steps: read ahead from the file until the
// window is full, add an empty block when the file is finished, then send as many blocks as the
// client's rate allows. The file is opened on the first call after the client has named it.
void SV_WriteDownloadBlocks(serverClient_t *client, bitMessage_t *msg) {
    if (!client->downloadName[0]) {
        return;
    }
    if (!client->download && !SV_OpenDownload(client, msg)) {
        return;
    }
    // At most MAX_DOWNLOAD_WINDOW unacknowledged blocks are held. This keeps each of them in a
    // slot of its own, since slots are reused by block number modulo the window size.
    while (client->downloadCurrentBlock - client->downloadClientBlock < MAX_DOWNLOAD_WINDOW &&
           client->downloadSize != client->downloadCount) {
        const int32_t slot = client->downloadCurrentBlock % MAX_DOWNLOAD_WINDOW;
        // Buffers are allocated on first use and stay with their slot until SV_CloseDownload frees
        // them.
        if (!client->downloadBlocks[slot]) {
            client->downloadBlocks[slot] = static_cast<uint8_t *>(Z_Malloc(DOWNLOAD_BLOCK_BYTES, TAG_DOWNLOAD, false));
        }
        const int32_t read = FS_Read(client->downloadBlocks[slot], DOWNLOAD_BLOCK_BYTES, client->download);
        if (read <= 0) {
            client->downloadCount = client->downloadSize;  // a read error ends the file
            break;
        }
        client->downloadBlockSize[slot] = read;
        client->downloadCount += read;
        ++client->downloadCurrentBlock;
    }
    // The end of the file is a block of its own with length zero, and it needs a free place in the
    // window like any other. A file of 5000 bytes gives blocks of 2048, 2048 and 904 bytes, and
    // then the empty one as block 3.
    if (client->downloadCount == client->downloadSize && !client->downloadEOF &&
        client->downloadCurrentBlock - client->downloadClientBlock < MAX_DOWNLOAD_WINDOW) {
        const int32_t slot = client->downloadCurrentBlock % MAX_DOWNLOAD_WINDOW;
        if (!client->downloadBlocks[slot]) {
            client->downloadBlocks[slot] = static_cast<uint8_t *>(Z_Malloc(DOWNLOAD_BLOCK_BYTES, TAG_DOWNLOAD, false));
        }
        client->downloadBlockSize[slot] = 0;
        ++client->downloadCurrentBlock;
        client->downloadEOF = 1;
    }
    int32_t rate = client->rate;
    const int32_t maxRate = Cvar_IntOf("sv_maxRate");
    if (maxRate && maxRate < rate) {
        rate = maxRate < 1000 ? 1000 : maxRate;
    }
    // The bytes due in one snapshot interval, turned into blocks with at least one per message. At
    // rate 3000 and 50 ms that is (150 + 2048) / 2048 = 1, and at 90000 it is (4500 + 2048) / 2048
    // = 3.
    int32_t blocks = (rate * client->snapshotMsec / 1000 + DOWNLOAD_BLOCK_BYTES) / DOWNLOAD_BLOCK_BYTES;
    if (!rate || blocks < 0) {
        blocks = 1;
    }
    while (blocks-- > 0) {
        if (client->downloadClientBlock == client->downloadCurrentBlock) {
            return;  // everything read so far is acknowledged
        }
        // Everything read has been sent. If a second passes with neither a send nor an
        // acknowledgement, sending goes back to the oldest unacknowledged block; until then there
        // is nothing to do.
        if (client->downloadXmitBlock == client->downloadCurrentBlock) {
            if (svs.time - client->downloadSendTime > 1000) {
                client->downloadXmitBlock = client->downloadClientBlock;
            } else {
                return;
            }
        }
        const int32_t block = client->downloadXmitBlock;
        const int32_t slot = block % MAX_DOWNLOAD_WINDOW;
        MSG_WriteUInt8(msg, SVC_DOWNLOAD);
        MSG_WriteInt16(msg, block);
        // The file size travels with block 0 alone. SV_RefuseDownload puts its -1 in the same
        // place.
        if (block == 0) {
            MSG_WriteInt32(msg, client->downloadSize);
        }
        MSG_WriteInt16(msg, client->downloadBlockSize[slot]);
        if (client->downloadBlockSize[slot]) {
            MSG_WriteBlock(msg, client->downloadBlocks[slot], client->downloadBlockSize[slot]);
        }
        Com_DevPrint("clientDownload: %d : writing block %d\n", ClientNumber(client), block);
        ++client->downloadXmitBlock;
        client->downloadSendTime = svs.time;
    }
}

// [SECTION] messages

namespace {

// Walks the operations of an unscrambled client message without acting on
// any: true when each is whole and the end operation closes the message in
// its last byte, as the client writes it. Random bytes, or bytes scrambled
// with another key, almost never pass.
bool SV_ClientMessageWellFormed(bitMessage_t in) {
    // The message is passed by value, so this walk moves a copy and the caller's read position
    // stays at the first operation.
    for (;;) {
        const int32_t op = MSG_ReadUInt8(&in);
        if (op < 0 || in.readPos > in.length) {
            return false;
        }
        switch (op) {
        case CLC_EOF:
            // The end mark must use up the message exactly. Bytes left over mean that it was not
            // unscrambled with the right key.
            return in.readPos == in.length;
        case CLC_CLIENT_COMMAND:
            MSG_ReadInt32(&in);
            MSG_ReadText(&in);
            break;
        case CLC_MOVE:
        case CLC_MOVE_NO_DELTA: {
            const int32_t count = MSG_ReadUInt8(&in);
            // The same limits as in SV_ReadUserCommands, so a message that passes here is not
            // turned away there for its count.
            if (count < 1 || count > MAX_PACKET_USERCMDS) {
                return false;
            }
            userCommand_t previous{};
            userCommand_t cmd{};
            for (int32_t i = 0; i < count; ++i) {
                MSG_ReadUserCommandKeyed(&in, 0, &previous, &cmd);  // the key changes values, not the layout
                previous = cmd;
            }
            break;
        }
        default:
            return false;
        }
        // Catches an operation that ran past the end, before the bytes behind the message are
        // taken for another one.
        if (in.readPos > in.length) {
            return false;
        }
    }
}

}  // namespace

// Prepares a message without changing the client: the acknowledgements go into out and are stored
// later by SV_ReadClientMessage. When it returns false, out is partly filled and must not be used.
bool SV_OpenClientMessage(serverClient_t *client, bitMessage_t *msg, clientMessage_t *out) {
    // The message proper starts after the channel header; its first three
    // words are plain, the rest is scrambled from byte 12 (or from where the
    // words' code ends) with the text of the acknowledged server command.
    bitMessage_t &in = out->in;
    in = *msg;
    // The new view shares its bytes with msg, so unscrambling changes the original packet as well
    // and can be done just once.
    in.buffer = msg->buffer + msg->readPos;
    in.length = msg->length - msg->readPos;
    in.capacity = msg->capacity - msg->readPos;
    MSG_StartReading(&in);
    out->serverId = MSG_ReadInt32(&in);
    out->messageAcknowledge = MSG_ReadInt32(&in);
    out->reliableAcknowledge = MSG_ReadInt32(&in);
    // Acknowledges of what was never sent, or of commands the ring no longer
    // holds (the client would have been dropped for the overflow), cannot
    // come from this client: without the command's text the rest cannot
    // even be unscrambled.
    if (in.readPos > in.length || out->messageAcknowledge < 0 ||
        out->messageAcknowledge > client->netchan.outgoingSequence ||
        out->reliableAcknowledge > client->reliableSequence ||
        out->reliableAcknowledge < client->reliableSequence - MAX_RELIABLE_COMMANDS) {
        return false;
    }
    // Rounds the bit position up to whole bytes and takes at least 12: position 90 gives 12, and
    // position 100 gives 13.
    const int32_t start = (in.bitPos + 7) >> 3 > 12 ? (in.bitPos + 7) >> 3 : 12;
    char seen[MAX_STRING_CHARS];
    MSG_TextAsRead(client->reliableCommands[out->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)], seen,
                   sizeof seen);
    // The challenge and the text of the acknowledged command form the key, so this works when the
    // client has seen the same command text and acknowledged it correctly.
    Netchan_ScrambleMessage(&in, start, client->challenge, seen);
    return SV_ClientMessageWellFormed(in);
}

// Acts on a message that SV_OpenClientMessage has accepted. The acknowledgements are stored first
// because the user commands are decoded with them.
void SV_ReadClientMessage(serverClient_t *client, clientMessage_t *message) {
    bitMessage_t &in = message->in;
    const int32_t serverId = message->serverId;
    const int32_t messageAcknowledge = message->messageAcknowledge;
    client->messageAcknowledge = messageAcknowledge;
    client->reliableAcknowledge = message->reliableAcknowledge;

    // The client still has another map's id. While it is downloading the message is read anyway,
    // since the block acknowledgements arrive this way.
    if (serverId != sv.serverId && !client->downloadName[0]) {
        // The id from before a restart just means that the client has not caught up, so the
        // message is dropped. Otherwise the game state is lost once the client acknowledges
        // something later: with the game state in message 40, an acknowledgement of 41 that still
        // has the wrong id brings a new one.
        if (serverId != sv.restartedServerId && messageAcknowledge > client->gamestateMessageNum) {
            Com_DevPrint("%s : dropped gamestate, resending\n", client->name);
            SV_SendClientGameState(client);
        }
        return;
    }
    for (;;) {
        if (in.readPos > in.length) {
            return;
        }
        const int32_t op = MSG_ReadUInt8(&in);
        if (op == CLC_EOF || op < 0) {
            return;
        }
        // User commands end the reading; whatever follows them in the message is not looked at.
        if (op == CLC_MOVE || op == CLC_MOVE_NO_DELTA) {
            SV_ReadUserCommands(client, &in, op == CLC_MOVE);
            return;
        }
        // The length of an unknown operation is not known either, so the rest of the message
        // cannot be read.
        if (op != CLC_CLIENT_COMMAND) {
            Com_PrintMessage("WARNING: bad command byte for client %i\n", ClientNumber(client));
            return;
        }
        if (!SV_ClientCommand(client, &in)) {
            return;
        }
    }
}
