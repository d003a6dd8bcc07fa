// Server lists and the server cache: the local scan, the master request and
// its reply, the ping and status queues, "servercache.dat" and the
// user-interface traps over them.
//
// Outside input and what is refused:
// - a master reply is read only from the master the last "globalservers"
//   asked, at most 256 addresses a packet, into 2048 records and 2048 extra
//   addresses (the second master: 128 records, the rest dropped);
// - an "infoResponse" is taken for a ping slot that waits for that address,
//   or into the local list within 5 s of a local scan from a scanned port;
// - a "statusResponse" only for a status slot that waits for that address;
// - "servercache.dat" loads only with the size word 0x67800 and all of its
//   bytes; its counts are clamped to the tables and its texts terminated;
// - the traps refuse sources outside 0 to 2, indexes outside the list's
//   capacity and ping slots outside 0 to 31 with their "nothing" result.
//
// [SECTION] lists and records
// [SECTION] ping queue
// [SECTION] status queue
// [SECTION] packets
// [SECTION] server cache
// [SECTION] commands
// [SECTION] user-interface traps
#include "client/cl_servers.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/events.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/str.h"
#include "vm/vm.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

serverBrowser_t serverBrowser;

namespace {

// "getinfo xxx" as the local scan sends it: raw, without a terminator.
const char GETINFO_PACKET[] = "\xff\xff\xff\xffgetinfo xxx";
constexpr int32_t GETINFO_PACKET_BYTES = int32_t(sizeof GETINFO_PACKET) - 1;
static_assert(GETINFO_PACKET_BYTES == 15, "four 0xFF bytes and \"getinfo xxx\"");

// [SECTION] lists and records

struct serverList_t {
    int32_t *count;
    serverRecord_t *records;
    int32_t capacity;
};

// A user-interface source (0 local, 1 global, 2 favourites); false for any other.
bool CL_SourceList(int32_t source, serverList_t *list) {
    serverBrowser_t &b = serverBrowser;
    switch (source) {
    case AS_LOCAL:
        *list = {&b.localCount, b.localServers, CL_MAX_LOCAL_SERVERS};
        return true;
    case AS_GLOBAL:
        *list = {&b.globalCount, b.globalServers, CL_MAX_GLOBAL_SERVERS};
        return true;
    case AS_FAVOURITES:
        *list = {&b.favouriteCount, b.favouriteServers, CL_MAX_FAVOURITE_SERVERS};
        return true;
    default:
        return false;
    }
}

// The records of a list the user interface may read: index within the capacity.
serverRecord_t *CL_SourceRecord(int32_t source, intptr_t index) {
    serverList_t list;
    if (!CL_SourceList(source, &list) || index < 0 || index >= list.capacity) {
        return nullptr;
    }
    return &list.records[index];
}

// A count as a number of records: a waiting master request (-1) holds none.
int32_t CL_CountedRecords(const serverList_t &list) {
    const int32_t n = *list.count;
    return n < 0 ? 0 : (n > list.capacity ? list.capacity : n);
}

netAddress_t CL_RecordAddress(const serverRecord_t &record) {
    netAddress_t a{};
    a.type = record.addressType;
    memcpy(a.ip, record.ip, sizeof a.ip);
    memcpy(a.ipx, record.ipx, sizeof a.ipx);
    a.port = record.port;
    return a;
}

void CL_SetRecordAddress(serverRecord_t *record, netAddress_t a) {
    record->addressType = a.type;
    memcpy(record->ip, a.ip, sizeof record->ip);
    memcpy(record->ipx, a.ipx, sizeof record->ipx);
    record->port = a.port;
}

// The "nettype" of an address: 1 IP, 2 IPX, 0 other.
int32_t CL_NetTypeOf(int32_t addressType) {
    switch (addressType) {
    case NA_IP:
    case NA_BROADCAST:
        return 1;
    case NA_IPX:
    case NA_BROADCAST_IPX:
        return 2;
    default:
        return 0;
    }
}

// Every record of the four lists, all capacity slots.
template <typename F>
void CL_ForEachRecord(F visit) {
    serverBrowser_t &b = serverBrowser;
    const serverList_t lists[] = {{&b.localCount, b.localServers, CL_MAX_LOCAL_SERVERS},
                                  {&b.globalCount, b.globalServers, CL_MAX_GLOBAL_SERVERS},
                                  {&b.favouriteCount, b.favouriteServers, CL_MAX_FAVOURITE_SERVERS},
                                  {&b.secondMasterCount, b.secondMasterServers, CL_MAX_SECOND_MASTER_SERVERS}};
    for (const serverList_t &list : lists) {
        for (int32_t i = 0; i < list.capacity; ++i) {
            visit(&list.records[i]);
        }
    }
}

void CL_CopyRecordText(char (&field)[32], const char *info, const char *key) {
    Util_strncpyz(field, Info_ValueForKey(info, key), sizeof field);
}

}  // namespace

void CL_ResetServerRecord(serverRecord_t *record, const uint8_t address[6]) {
    const int32_t visible = record->visible;
    *record = serverRecord_t{};
    record->addressType = NA_IP;
    memcpy(record->ip, address, 4);
    memcpy(&record->port, address + 4, 2);
    record->ping = -1;
    record->visible = visible;
    Cvar_SetForced("ui_info_serverip",
                   Util_TempFormat("%d.%d.%d.%d", address[0], address[1], address[2], address[3]));
}

void CL_FillServerRecord(serverRecord_t *record, const char *info, int32_t ping) {
    // A slot that has no answer yet carries an empty info string: the record
    // keeps what it knew.
    if (info && info[0]) {
        CL_CopyRecordText(record->hostName, info, "hostname");
        CL_CopyRecordText(record->mapName, info, "mapname");
        CL_CopyRecordText(record->game, info, "game");
        CL_CopyRecordText(record->gameType, info, "gametype");
        record->netType = atoi(Info_ValueForKey(info, "nettype"));
        record->clients = atoi(Info_ValueForKey(info, "clients"));
        record->maxClients = atoi(Info_ValueForKey(info, "sv_maxclients"));
        record->minPing = atoi(Info_ValueForKey(info, "minping"));
        record->maxPing = atoi(Info_ValueForKey(info, "maxping"));
        record->allowAnonymous = atoi(Info_ValueForKey(info, "sv_allowAnonymous"));
        record->needPassword = atoi(Info_ValueForKey(info, "needpass"));
    }
    record->ping = ping;
}

void CL_UpdateServerRecords(netAddress_t address, const char *info, int32_t ping) {
    CL_ForEachRecord([&](serverRecord_t *record) {
        if (NET_CompareAdr(CL_RecordAddress(*record), address)) {
            CL_FillServerRecord(record, info, ping);
        }
    });
}

// [SECTION] ping queue

namespace {

pingSlot_t *CL_PingSlot(int32_t n) {
    return n >= 0 && n < CL_MAX_PING_SLOTS ? &serverBrowser.pingSlots[n] : nullptr;
}

bool CL_PingSlotInUse(const pingSlot_t &slot) {
    return slot.address.port != 0;
}

void CL_SendGetinfo(netAddress_t to) {
    NET_SendOutOfBandText(NS_CLIENT, to, "getinfo xxx");
}

// Puts a ping to `address` into the slot and sends it.
void CL_StartPing(pingSlot_t *slot, netAddress_t address) {
    slot->address = address;
    slot->start = cls.realTime;
    slot->time = 0;
    CL_SendGetinfo(address);
}

}  // namespace

pingSlot_t *CL_TakePingSlot() {
    pingSlot_t *oldest = &serverBrowser.pingSlots[0];
    for (pingSlot_t &slot : serverBrowser.pingSlots) {
        const int32_t age = slot.time ? slot.time : cls.realTime - slot.start;
        if (!CL_PingSlotInUse(slot) || age >= CL_PING_SLOT_REUSE_MS) {
            slot = pingSlot_t{};
            return &slot;
        }
        if (slot.start < oldest->start) {
            oldest = &slot;
        }
    }
    return oldest;
}

void CL_ReadPingSlot(int32_t n, char *text, int size, int32_t *time) {
    pingSlot_t *slot = CL_PingSlot(n);
    if (!slot || !CL_PingSlotInUse(*slot)) {
        if (text && size > 0) {
            text[0] = '\0';
        }
        if (time) {
            *time = 0;
        }
        return;
    }
    if (text && size > 0) {
        Util_strncpyz(text, NET_AddressToString(slot->address), size);
    }
    int32_t measured = slot->time;
    if (!measured) {
        measured = cls.realTime - slot->start;
        const int32_t maxPing = Cvar_IntOf("cl_maxPing");
        if (measured < (maxPing > 100 ? maxPing : 100)) {
            measured = 0;  // still waiting
        }
    }
    if (time) {
        *time = measured;
    }
    CL_UpdateServerRecords(slot->address, slot->info, measured);
}

void CL_PingSlotInfo(int32_t n, char *text, int size) {
    if (!text || size <= 0) {
        return;
    }
    const pingSlot_t *slot = CL_PingSlot(n);
    Util_strncpyz(text, slot && CL_PingSlotInUse(*slot) ? slot->info : "", size);
}

void CL_FreePingSlot(int32_t n) {
    if (pingSlot_t *slot = CL_PingSlot(n)) {
        slot->address.port = 0;
    }
}

int32_t CL_CountPingSlots() {
    int32_t count = 0;
    for (const pingSlot_t &slot : serverBrowser.pingSlots) {
        count += CL_PingSlotInUse(slot) ? 1 : 0;
    }
    return count;
}

int32_t CL_PingVisibleServers(int32_t source) {
    serverList_t list;
    if (!CL_SourceList(source, &list)) {
        return 0;
    }
    serverBrowser_t &b = serverBrowser;
    b.updateSource = source;  // 1
    int32_t inUse = CL_CountPingSlots();
    bool changed = false;

    if (inUse < CL_MAX_PING_SLOTS) {  // 2
        const int32_t count = CL_CountedRecords(list);
        for (int32_t i = 0; i < count; ++i) {
            serverRecord_t *record = &list.records[i];
            if (!record->visible) {
                continue;
            }
            if (record->ping == -1) {
                if (inUse >= CL_MAX_PING_SLOTS) {
                    break;
                }
                const netAddress_t address = CL_RecordAddress(*record);
                bool pinging = false;
                for (const pingSlot_t &slot : b.pingSlots) {
                    pinging = pinging || (CL_PingSlotInUse(slot) && NET_CompareAdr(slot.address, address));
                }
                if (pinging) {
                    continue;
                }
                for (pingSlot_t &slot : b.pingSlots) {
                    if (!CL_PingSlotInUse(slot)) {
                        CL_StartPing(&slot, address);
                        ++inUse;
                        changed = true;
                        break;
                    }
                }
            } else if (record->ping == 0 && source == AS_GLOBAL && b.extraCount > 0) {
                // A server that did not answer gives its record to an address
                // of the master's that has none yet, the last one first.
                --b.extraCount;
                const extraServerAddress_t &extra = b.extraAddresses[b.extraCount];
                uint8_t bytes[6];
                memcpy(bytes, extra.ip, 4);
                memcpy(bytes + 4, extra.port, 2);
                CL_ResetServerRecord(record, bytes);
            }
        }
    }

    for (int32_t n = 0; n < CL_MAX_PING_SLOTS; ++n) {  // 3
        if (!CL_PingSlotInUse(b.pingSlots[n])) {
            continue;
        }
        changed = true;
        int32_t time = 0;
        CL_ReadPingSlot(n, nullptr, 0, &time);
        if (time) {
            CL_FreePingSlot(n);
        }
    }
    return changed ? 1 : 0;  // 4
}

// [SECTION] status queue

serverStatusSlot_t *CL_FindStatusSlot(netAddress_t address) {
    for (serverStatusSlot_t &slot : serverBrowser.statusSlots) {
        if (NET_CompareAdr(slot.address, address)) {
            return &slot;
        }
    }
    for (serverStatusSlot_t &slot : serverBrowser.statusSlots) {
        if (slot.retrieved) {
            return &slot;
        }
    }
    serverStatusSlot_t *oldest = &serverBrowser.statusSlots[0];
    for (serverStatusSlot_t &slot : serverBrowser.statusSlots) {
        if (slot.startTime < oldest->startTime) {
            oldest = &slot;
        }
    }
    return oldest;
}

namespace {

// Asks `address` for its status into the slot.
void CL_SendStatusRequest(serverStatusSlot_t *slot, netAddress_t address, int32_t print) {
    slot->address = address;
    slot->print = print;
    slot->pending = 1;
    slot->retrieved = 0;
    slot->time = 0;
    slot->startTime = Com_EventClock();
    NET_SendOutOfBandText(NS_CLIENT, address, "getstatus");
}

}  // namespace

int32_t CL_RequestServerStatus(const char *addressText, char *text, int size) {
    serverBrowser_t &b = serverBrowser;
    if (!addressText) {
        for (serverStatusSlot_t &slot : b.statusSlots) {
            slot.address.port = 0;
            slot.retrieved = 1;
        }
        return 0;
    }
    netAddress_t address;
    if (!NET_ParseAddress(addressText, &address)) {
        return 0;
    }
    serverStatusSlot_t *slot = CL_FindStatusSlot(address);
    if (!text) {
        slot->retrieved = 1;
        return 0;
    }
    if (NET_CompareAdr(slot->address, address)) {
        if (!slot->pending) {
            Util_strncpyz(text, slot->text, size);
            slot->retrieved = 1;
            slot->time = 0;
            return 1;
        }
        if (Com_EventClock() - slot->startTime > Cvar_IntOf("cl_serverStatusResendTime")) {
            CL_SendStatusRequest(slot, address, 0);
        }
        return 0;
    }
    if (slot->retrieved) {
        CL_SendStatusRequest(slot, address, 0);
    }
    return 0;
}

// [SECTION] packets

void CL_ServersResponsePacket(netAddress_t from, bitMessage_t *msg) {
    serverBrowser_t &b = serverBrowser;
    if (b.masterAddress.type == NA_BOT || !NET_CompareAdr(from, b.masterAddress)) {
        Com_DevPrint("server list from %s ignored\n", NET_AddressToString(from));
        return;
    }
    Com_PrintMessage("CL_ServersResponsePacket\n");  // 1
    if (b.globalCount == -1) {
        b.globalCount = 0;
        b.extraCount = 0;
    }
    if (b.secondMasterCount == -1) {
        b.secondMasterCount = 0;
    }

    // 2: "\" then four address bytes, the port high byte first, "\" again;
    // "EOT" after a backslash ends the list.
    uint8_t addresses[CL_SERVERS_PER_PACKET][6];
    int32_t parsed = 0;
    const uint8_t *bytes = msg->buffer;
    const int32_t length = msg->length < 0 ? 0 : msg->length;
    int32_t at = 0;
    for (;;) {
        while (at < length && bytes[at] != '\\') {
            ++at;
        }
        if (at >= length) {
            break;
        }
        ++at;
        if (length - at < 7) {
            break;
        }
        if (bytes[at + 6] != '\\') {
            break;
        }
        memcpy(addresses[parsed], bytes + at, 6);
        Com_DevPrint("server: %d ip: %d.%d.%d.%d:%d\n", parsed, bytes[at], bytes[at + 1], bytes[at + 2],
                     bytes[at + 3], (bytes[at + 4] << 8) | bytes[at + 5]);
        ++parsed;
        at += 6;  // on the backslash after the address
        if (parsed >= CL_SERVERS_PER_PACKET) {
            break;
        }
        if (length - (at + 1) >= 3 && !memcmp(bytes + at + 1, "EOT", 3)) {
            break;
        }
    }

    int32_t total;  // 3
    if (b.masterNumber == 1) {
        int32_t i = 0;
        for (; i < parsed && b.secondMasterCount < CL_MAX_SECOND_MASTER_SERVERS; ++i) {
            CL_ResetServerRecord(&b.secondMasterServers[b.secondMasterCount++], addresses[i]);
        }
        total = b.secondMasterCount;
    } else {
        int32_t i = 0;
        for (; i < parsed && b.globalCount < CL_MAX_GLOBAL_SERVERS; ++i) {
            CL_ResetServerRecord(&b.globalServers[b.globalCount++], addresses[i]);
        }
        for (; i < parsed && b.extraCount < CL_MAX_EXTRA_ADDRESSES; ++i) {
            extraServerAddress_t &extra = b.extraAddresses[b.extraCount++];
            memcpy(extra.ip, addresses[i], 4);
            memcpy(extra.port, addresses[i] + 4, 2);
        }
        total = b.globalCount + b.extraCount;
    }
    Com_PrintMessage("%d servers parsed (total %d)\n", parsed, total);  // 4
}

namespace {

// A sender that answers a local scan: from one of the scanned ports, soon after the scan.
bool CL_AnswersLocalScan(netAddress_t from) {
    const serverBrowser_t &b = serverBrowser;
    const int port = ntohs(from.port);
    return b.localScanDone && cls.realTime - b.localScanTime <= CL_LOCAL_SCAN_ANSWER_MS && port >= PORT_SERVER &&
           port < PORT_SERVER + CL_LOCAL_SCAN_PORTS;
}

}  // namespace

void CL_InfoResponsePacket(netAddress_t from, bitMessage_t *msg) {
    char info[MAX_INFO_STRING];
    Util_strncpyz(info, MSG_ReadText(msg), sizeof info);  // 1
    if (atoi(Info_ValueForKey(info, "protocol")) != 2002) {
        Com_DevPrint("Different protocol info packet: %s\n", info);
        return;
    }

    serverBrowser_t &b = serverBrowser;
    for (pingSlot_t &slot : b.pingSlots) {  // 2
        if (!CL_PingSlotInUse(slot) || slot.time || !NET_CompareAdr(slot.address, from)) {
            continue;
        }
        slot.time = cls.realTime - slot.start + 1;
        Com_DevPrint("ping time %dms from %s\n", slot.time, NET_AddressToString(from));
        Util_strncpyz(slot.info, info, sizeof slot.info);
        Info_SetValueForKey(slot.info, "nettype", Util_TempFormat("%d", CL_NetTypeOf(from.type)));
        CL_UpdateServerRecords(from, info, slot.time);
        return;
    }

    if (b.updateSource != AS_LOCAL || !CL_AnswersLocalScan(from)) {  // 3
        return;
    }
    int32_t freeIndex = -1;
    for (int32_t i = 0; i < CL_MAX_LOCAL_SERVERS; ++i) {
        if (b.localServers[i].port == 0) {
            freeIndex = i;
            break;
        }
        if (NET_CompareAdr(CL_RecordAddress(b.localServers[i]), from)) {
            return;  // already listed
        }
    }
    if (freeIndex < 0) {
        Com_DevPrint("MAX_OTHER_SERVERS hit, dropping infoResponse\n");
        return;
    }
    serverRecord_t *record = &b.localServers[freeIndex];
    const int32_t visible = record->visible;
    *record = serverRecord_t{};
    CL_SetRecordAddress(record, from);
    record->ping = -1;
    record->visible = visible;
    record->netType = CL_NetTypeOf(from.type);
    b.localCount = freeIndex + 1;
    Com_DevPrint("local server %d: %s\n", freeIndex, NET_AddressToString(from));

    const char *rest = MSG_ReadText(msg);  // 4
    if (rest[0]) {
        const size_t n = strlen(rest);
        Com_PrintMessage("%s: %s%s", NET_AddressToString(from), rest, rest[n - 1] == '\n' ? "" : "\n");
    }
}

void CL_StatusResponsePacket(netAddress_t from, bitMessage_t *msg) {
    serverStatusSlot_t *slot = nullptr;
    for (serverStatusSlot_t &s : serverBrowser.statusSlots) {
        if (s.pending && NET_CompareAdr(s.address, from)) {
            slot = &s;
            break;
        }
    }
    if (!slot) {
        Com_DevPrint("status reply from %s ignored\n", NET_AddressToString(from));
        return;
    }
    const bool print = slot->print != 0;
    char *text = slot->text;
    const int size = int(sizeof slot->text);
    Util_strncpyz(text, MSG_ReadTextLine(msg), size);
    if (print) {
        Com_PrintMessage("Server settings:\n");
        const char *cursor = text;
        for (;;) {
            char key[MAX_INFO_STRING], value[MAX_INFO_STRING];
            Info_NextKeyValue(&cursor, key, value);
            if (!key[0]) {
                break;
            }
            Com_PrintMessage("%-24s", key);
            Com_PrintMessage("%s\n", value);
        }
    }
    Util_strcat(text, size, "\\");
    if (print) {
        Com_PrintMessage("\nPlayers:\n");
        Com_PrintMessage("num: score: ping: name:\n");
    }
    for (int32_t number = 0;; ++number) {
        const char *line = MSG_ReadTextLine(msg);
        if (!line[0]) {
            break;
        }
        Util_strcat(text, size, Util_TempFormat("\\%s", line));
        if (print) {
            int score = 0, ping = 0;
            sscanf(line, "%d %d", &score, &ping);
            const char *name = strchr(line, ' ');
            name = name ? strchr(name + 1, ' ') : nullptr;
            Com_PrintMessage("%-2d   %-3d    %-3d   %s\n", number, score, ping, name ? name + 1 : "unknown");
        }
    }
    Util_strcat(text, size, "\\");
    slot->time = Com_EventClock();
    slot->address = from;
    slot->pending = 0;
    if (print) {
        slot->retrieved = 1;
    }
}

// [SECTION] server cache

namespace {

const char *const SERVER_CACHE_FILE = "servercache.dat";

int32_t CL_ClampCount(int32_t count, int32_t capacity) {
    return count < 0 ? 0 : (count > capacity ? capacity : count);
}

// Texts of the file end within their fields.
void CL_TerminateRecordTexts(serverRecord_t *records, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        records[i].hostName[sizeof records[i].hostName - 1] = '\0';
        records[i].mapName[sizeof records[i].mapName - 1] = '\0';
        records[i].game[sizeof records[i].game - 1] = '\0';
        records[i].gameType[sizeof records[i].gameType - 1] = '\0';
    }
}

}  // namespace

void CL_LoadServerCache() {
    serverBrowser_t &b = serverBrowser;
    b.globalCount = b.secondMasterCount = b.favouriteCount = b.extraCount = 0;
    fileHandle_t file = 0;
    FS_SV_FOpenFileRead(SERVER_CACHE_FILE, &file);
    if (!file) {
        return;
    }
    int32_t header[4];
    bool whole = FS_Read(header, int(sizeof header), file) == int(sizeof header) &&
                 header[3] == CL_SERVER_CACHE_ARRAY_BYTES;
    if (whole) {
        const int global = int(sizeof b.globalServers), second = int(sizeof b.secondMasterServers),
                  favourites = int(sizeof b.favouriteServers);
        whole = FS_Read(b.globalServers, global, file) == global &&
                FS_Read(b.secondMasterServers, second, file) == second &&
                FS_Read(b.favouriteServers, favourites, file) == favourites;
    }
    FS_CloseFile(file);
    if (!whole) {
        return;  // another layout, or cut short: nothing of it is used
    }
    b.globalCount = CL_ClampCount(header[0], CL_MAX_GLOBAL_SERVERS);
    b.secondMasterCount = CL_ClampCount(header[1], CL_MAX_SECOND_MASTER_SERVERS);
    b.favouriteCount = CL_ClampCount(header[2], CL_MAX_FAVOURITE_SERVERS);
    CL_TerminateRecordTexts(b.globalServers, CL_MAX_GLOBAL_SERVERS);
    CL_TerminateRecordTexts(b.secondMasterServers, CL_MAX_SECOND_MASTER_SERVERS);
    CL_TerminateRecordTexts(b.favouriteServers, CL_MAX_FAVOURITE_SERVERS);
}

void CL_SaveServerCache() {
    const serverBrowser_t &b = serverBrowser;
    // Written whole under another name first, so a failed write never leaves a cut file.
    const char *temporary = "servercache.dat.tmp";
    fileHandle_t file = FS_SV_FOpenFileWrite(temporary);
    if (!file) {
        return;
    }
    const int32_t header[4] = {CL_ClampCount(b.globalCount, CL_MAX_GLOBAL_SERVERS),
                               CL_ClampCount(b.secondMasterCount, CL_MAX_SECOND_MASTER_SERVERS),
                               CL_ClampCount(b.favouriteCount, CL_MAX_FAVOURITE_SERVERS), CL_SERVER_CACHE_ARRAY_BYTES};
    bool written = FS_Write(header, int(sizeof header), file) == int(sizeof header) &&
                   FS_Write(b.globalServers, int(sizeof b.globalServers), file) == int(sizeof b.globalServers) &&
                   FS_Write(b.secondMasterServers, int(sizeof b.secondMasterServers), file) ==
                       int(sizeof b.secondMasterServers) &&
                   FS_Write(b.favouriteServers, int(sizeof b.favouriteServers), file) == int(sizeof b.favouriteServers);
    written = FS_CloseWrittenFile(file) && written;
    if (written) {
        FS_SV_Rename(temporary, SERVER_CACHE_FILE);
    } else {
        Com_PrintMessage("WARNING: couldn't write %s\n", SERVER_CACHE_FILE);
        // The cut copy is of no use; it lies in the home folder itself.
        char path[MAX_OSPATH];
        Com_sprintf(path, sizeof path, "%s/%s", Cvar_TextOf("fs_homepath"), temporary);
        remove(path);
    }
}

// [SECTION] commands

namespace {

void CL_LocalServers_f() {
    Com_PrintMessage("Scanning for servers on the local network...\n");
    serverBrowser_t &b = serverBrowser;
    b.localCount = 0;
    b.updateSource = AS_LOCAL;
    for (serverRecord_t &record : b.localServers) {
        const int32_t visible = record.visible;
        record = serverRecord_t{};
        record.visible = visible;
    }
    b.localScanDone = 1;
    b.localScanTime = cls.realTime;
    // Twice, as datagrams to a broadcast address are easily lost.
    for (int round = 0; round < 2; ++round) {
        for (int port = PORT_SERVER; port < PORT_SERVER + CL_LOCAL_SCAN_PORTS; ++port) {
            netAddress_t to{};
            to.port = htons(uint16_t(port));
            to.type = NA_BROADCAST;
            NET_RoutePacket(NS_CLIENT, GETINFO_PACKET_BYTES, GETINFO_PACKET, to);
            to.type = NA_BROADCAST_IPX;
            NET_RoutePacket(NS_CLIENT, GETINFO_PACKET_BYTES, GETINFO_PACKET, to);
        }
    }
}

void CL_GlobalServers_f() {
    if (Cmd_ArgCount() < 3) {  // 1
        Com_PrintMessage("usage: globalservers <master# 0-1> <protocol> [keywords]\n");
        return;
    }
    serverBrowser_t &b = serverBrowser;
    b.masterNumber = atoi(Cmd_Arg(1));  // 2
    Com_PrintMessage("Requesting servers from the master...\n");
    const char *host = Cvar_TextOf("sys_master");  // 3: the one master setting
    netAddress_t to;
    if (!NET_ParseAddress(host, &to) || to.type != NA_IP) {
        Com_PrintMessage("Couldn't resolve address: %s\n", host);
        return;
    }
    if (!strchr(host, ':')) {
        to.port = htons(PORT_MASTER);
    }
    b.masterAddress = to;
    if (b.masterNumber == 1) {  // 4: emptied when the first reply arrives
        b.secondMasterCount = -1;
    } else {
        b.globalCount = -1;
    }
    b.updateSource = AS_GLOBAL;

    char text[MAX_STRING_CHARS];  // 5
    Com_sprintf(text, sizeof text, "getservers %s", Cmd_Arg(2));
    for (int32_t i = 3; i < Cmd_ArgCount(); ++i) {
        Util_strcat(text, sizeof text, " ");
        Util_strcat(text, sizeof text, Cmd_Arg(unsigned(i)));
    }
    Util_strcat(text, sizeof text, Cvar_IntOf("fs_restrict") ? " ZIVUDADU" : " RUZIVIZO");
    NET_SendOutOfBandText(NS_SERVER, to, "%s", text);  // 6
}

void CL_Ping_f() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("usage: ping [server]\n");
        return;
    }
    netAddress_t to;
    if (!NET_ParseAddress(Cmd_Arg(1), &to)) {
        return;
    }
    pingSlot_t *slot = CL_TakePingSlot();
    CL_UpdateServerRecords(to, nullptr, 0);
    CL_StartPing(slot, to);
}

void CL_ServerStatus_f() {
    char server[MAX_STRING_CHARS];
    if (Cmd_ArgCount() >= 2) {
        Util_strncpyz(server, Cmd_Arg(1), sizeof server);
    } else {
        if (cls.state != CA_ACTIVE || clc.demoPlaying) {
            Com_PrintMessage("Not connected to a server.\n");
            Com_PrintMessage("Usage: serverstatus [server]\n");
            return;
        }
        Util_strncpyz(server, cls.serverName, sizeof server);
    }
    netAddress_t to;
    if (!NET_ParseAddress(server, &to)) {
        return;
    }
    CL_SendStatusRequest(CL_FindStatusSlot(to), to, 1);
}

struct serverListCommand_t {
    const char *name;
    void (*handler)();
};

const serverListCommand_t serverListCommands[] = {
    {"localservers", CL_LocalServers_f},
    {"globalservers", CL_GlobalServers_f},
    {"ping", CL_Ping_f},
    {"serverstatus", CL_ServerStatus_f},
};

}  // namespace

void CL_StartServerLists() {
    memset(&serverBrowser, 0, sizeof serverBrowser);  // in place: the record is large for a temporary
    for (serverStatusSlot_t &slot : serverBrowser.statusSlots) {
        slot.retrieved = 1;  // an empty slot is free to take
    }
    for (const serverListCommand_t &c : serverListCommands) {
        Cmd_AddCommand(c.name, c.handler);
    }
}

void CL_StopServerLists() {
    for (const serverListCommand_t &c : serverListCommands) {
        Cmd_DeleteCommand(c.name);
    }
}

// [SECTION] user-interface traps

namespace {

// A module buffer of `size` bytes for a text out; nullptr (nothing written)
// for address 0 or a size below 1.
char *CL_TextOut(intptr_t address, intptr_t size) {
    if (!address || size < 1) {
        return nullptr;
    }
    if (size > INT32_MAX) {
        Com_RaiseError(ERR_DROP, "CL_ServerListUITrap: bad length %ld", static_cast<long>(size));
    }
    return static_cast<char *>(VM_PointerFromArg(address, int32_t(size)));
}

void CL_WriteText(intptr_t address, intptr_t size, const char *text) {
    if (char *out = CL_TextOut(address, size)) {
        Util_strncpyz(out, text, int(size));
    }
}

void CL_WriteInt(intptr_t address, int32_t value) {
    if (void *out = VM_PointerFromArg(address, int32_t(sizeof value))) {
        memcpy(out, &value, sizeof value);
    }
}

const char *CL_TextIn(intptr_t address) {
    return address ? VM_StringFromArg(address) : nullptr;
}

// Appends \key\value; the characters an info string cannot hold become '.'.
void CL_AppendInfo(char *info, int size, const char *key, const char *value) {
    char clean[MAX_INFO_STRING];
    Util_strncpyz(clean, value, sizeof clean);
    for (char *p = clean; *p; ++p) {
        if (*p == '\\' || *p == ';' || *p == '"') {
            *p = '.';
        }
    }
    Util_strcat(info, size, Util_TempFormat("\\%s\\%s", key, clean));
}

void CL_RecordInfo(const serverRecord_t &r, char *info, int size) {
    info[0] = '\0';
    char address[64];
    Util_strncpyz(address, NET_AddressToString(CL_RecordAddress(r)), sizeof address);
    CL_AppendInfo(info, size, "hostname", r.hostName);
    CL_AppendInfo(info, size, "mapname", r.mapName);
    CL_AppendInfo(info, size, "clients", Util_TempFormat("%d", r.clients));
    CL_AppendInfo(info, size, "sv_maxclients", Util_TempFormat("%d", r.maxClients));
    CL_AppendInfo(info, size, "ping", Util_TempFormat("%d", r.ping));
    CL_AppendInfo(info, size, "minping", Util_TempFormat("%d", r.minPing));
    CL_AppendInfo(info, size, "maxping", Util_TempFormat("%d", r.maxPing));
    CL_AppendInfo(info, size, "game", r.game);
    CL_AppendInfo(info, size, "gametype", r.gameType);
    CL_AppendInfo(info, size, "nettype", Util_TempFormat("%d", r.netType));
    CL_AppendInfo(info, size, "addr", address);
    CL_AppendInfo(info, size, "sv_allowAnonymous", Util_TempFormat("%d", r.allowAnonymous));
    CL_AppendInfo(info, size, "needpass", Util_TempFormat("%d", r.needPassword));
}

int32_t CL_WordArg(intptr_t arg) {
    return arg >= INT32_MIN && arg <= INT32_MAX ? int32_t(arg) : -1;
}

int32_t CL_Sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// The order of two numbers a remote server or the cache file supplies; any
// pair, however far apart, compares without arithmetic.
int32_t CL_CompareNumbers(int32_t a, int32_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t CL_CompareServers(int32_t source, intptr_t key, intptr_t descending, intptr_t index1, intptr_t index2) {
    const serverRecord_t *a = CL_SourceRecord(source, index1);
    const serverRecord_t *b = CL_SourceRecord(source, index2);
    if (!a || !b) {
        return 0;
    }
    int32_t result;
    switch (key) {
    case 0:  // servers without a password first
        result = !a->needPassword ? -1 : (!b->needPassword ? 1 : 0);
        break;
    case 1:
        result = CL_Sign(Util_CompareNoCase(a->hostName, b->hostName));
        break;
    case 2:
        result = CL_Sign(Util_CompareNoCase(a->mapName, b->mapName));
        break;
    case 3:
        result = CL_CompareNumbers(a->clients, b->clients);
        break;
    case 4:
        result = CL_Sign(Util_CompareNoCase(a->gameType, b->gameType));
        break;
    case 5:
        result = CL_CompareNumbers(a->ping, b->ping);
        break;
    default:
        return 0;
    }
    return descending ? -result : result;
}

int32_t CL_AddServer(int32_t source, const char *name, const char *addressText) {
    serverList_t list;
    if (!CL_SourceList(source, &list)) {
        return 0;
    }
    const int32_t count = CL_CountedRecords(list);
    if (count >= list.capacity) {
        return -1;
    }
    netAddress_t address;
    if (!addressText || !NET_ParseAddress(addressText, &address)) {
        return -2;  // no record without an address, whatever the list
    }
    for (int32_t i = 0; i < count; ++i) {
        if (NET_CompareAdr(CL_RecordAddress(list.records[i]), address)) {
            return 0;
        }
    }
    serverRecord_t *record = &list.records[count];
    *record = serverRecord_t{};
    CL_SetRecordAddress(record, address);
    Util_strncpyz(record->hostName, name ? name : "", sizeof record->hostName);
    record->ping = -1;
    record->visible = 1;
    *list.count = count + 1;
    return 1;
}

void CL_RemoveServer(int32_t source, const char *addressText) {
    serverList_t list;
    netAddress_t address;
    if (!CL_SourceList(source, &list) || !addressText || !NET_ParseAddress(addressText, &address)) {
        return;
    }
    const int32_t count = CL_CountedRecords(list);
    for (int32_t i = 0; i < count; ++i) {
        if (NET_CompareAdr(CL_RecordAddress(list.records[i]), address)) {
            memmove(&list.records[i], &list.records[i + 1], sizeof(serverRecord_t) * size_t(count - i - 1));
            list.records[count - 1] = serverRecord_t{};
            *list.count = count - 1;
            return;
        }
    }
}

}  // namespace

intptr_t CL_ServerListUITrap(int32_t trap, intptr_t *args) {
    // Sources and slots travel as module words; a value beyond 32 bits finds
    // no list and no slot.
    const int32_t source = CL_WordArg(args[1]);
    switch (trap) {
    case 46:
        return CL_CountPingSlots();
    case 47:
        CL_FreePingSlot(source);
        return 0;
    case 48: {
        char text[MAX_STRING_CHARS];
        int32_t time = 0;
        CL_ReadPingSlot(source, text, sizeof text, &time);
        CL_WriteText(args[2], args[3], text);
        CL_WriteInt(args[4], time);
        return 0;
    }
    case 49: {
        char text[MAX_INFO_STRING];
        CL_PingSlotInfo(source, text, sizeof text);
        CL_WriteText(args[2], args[3], text);
        return 0;
    }
    case 71: {
        serverList_t list;
        return CL_SourceList(source, &list) ? *list.count : 0;
    }
    case 72: {
        const serverRecord_t *r = CL_SourceRecord(source, args[2]);
        CL_WriteText(args[3], args[4], r ? NET_AddressToString(CL_RecordAddress(*r)) : "");
        return 0;
    }
    case 73: {
        char info[MAX_INFO_STRING] = "";
        if (const serverRecord_t *r = CL_SourceRecord(source, args[2])) {
            CL_RecordInfo(*r, info, sizeof info);
        }
        CL_WriteText(args[3], args[4], info);
        return 0;
    }
    case 74: {
        serverList_t list;
        if (!CL_SourceList(source, &list)) {
            return 0;
        }
        if (args[2] == -1) {
            for (int32_t i = 0; i < list.capacity; ++i) {
                list.records[i].visible = int32_t(args[3]);
            }
        } else if (serverRecord_t *r = CL_SourceRecord(source, args[2])) {
            r->visible = int32_t(args[3]);
        }
        return 0;
    }
    case 75:
        return CL_PingVisibleServers(source);
    case 76: {
        serverList_t list;
        if (CL_SourceList(source, &list)) {
            for (int32_t i = 0; i < list.capacity; ++i) {
                list.records[i].ping = -1;
            }
        }
        return 0;
    }
    case 77:
        CL_LoadServerCache();
        return 0;
    case 78:
        CL_SaveServerCache();
        return 0;
    case 79:
        return CL_AddServer(source, CL_TextIn(args[2]), CL_TextIn(args[3]));
    case 80:
        CL_RemoveServer(source, CL_TextIn(args[2]));
        return 0;
    case 88: {
        const intptr_t size = args[3];
        char *out = CL_TextOut(args[2], size);
        return CL_RequestServerStatus(CL_TextIn(args[1]), out, out ? int(size) : 0);
    }
    case 89: {
        const serverRecord_t *r = CL_SourceRecord(source, args[2]);
        return r ? r->ping : -1;
    }
    case 90: {
        const serverRecord_t *r = CL_SourceRecord(source, args[2]);
        return r ? r->visible : 0;
    }
    case 91:
        return CL_CompareServers(source, args[2], args[3], args[4], args[5]);
    default:
        return 0;
    }
}
