// The server browser's data: the four server lists and their record, the
// ping queue ("getinfo xxx"), the server-status queue ("getstatus"), the
// master's reply and "servercache.dat". The user-interface module reads and
// drives it through CL_ServerListUITrap (client/cl_local.h).
#pragma once

#include "client/cl_local.h"

#include <cstddef>
#include <cstdint>

constexpr int CL_MAX_LOCAL_SERVERS = 128;
constexpr int CL_MAX_GLOBAL_SERVERS = 2048;
constexpr int CL_MAX_EXTRA_ADDRESSES = 2048;  // master addresses that found no record yet
constexpr int CL_MAX_FAVOURITE_SERVERS = 128;
constexpr int CL_MAX_SECOND_MASTER_SERVERS = 128;
constexpr int CL_MAX_PING_SLOTS = 32;
constexpr int CL_MAX_STATUS_SLOTS = 16;
constexpr int CL_SERVERS_PER_PACKET = 256;  // addresses read from one master reply
constexpr int CL_PING_SLOT_REUSE_MS = 500;  // a slot this old (or answered this slow) may be taken again
constexpr int CL_LOCAL_SCAN_ANSWER_MS = 5000;  // how long answers to a local scan are taken
constexpr int PORT_MASTER = 20110;
constexpr int CL_LOCAL_SCAN_PORTS = 4;  // 20100 to 20103

// The user interface's sources.
enum serverSource_t : int32_t {
    AS_LOCAL = 0,
    AS_GLOBAL = 1,
    AS_FAVOURITES = 2,
};

// One server of a list, in memory and in "servercache.dat" (little-endian).
struct serverRecord_t {
    int32_t addressType;  // netAddressType_t
    uint8_t ip[4];
    uint8_t ipx[10];
    uint16_t port;  // network byte order
    char hostName[32];
    char mapName[32];
    char game[32];
    int32_t netType;  // 1 IP, 2 IPX, 0 other
    char gameType[32];
    int32_t clients;
    int32_t maxClients;
    int32_t minPing;
    int32_t maxPing;
    int32_t ping;     // -1 not measured yet, 0 no answer within the limit, else milliseconds
    int32_t visible;  // set by the user interface; only visible records are pinged
    int32_t allowAnonymous;
    int32_t needPassword;
};
static_assert(sizeof(serverRecord_t) == 184, "serverRecord_t is the cache file's record");
static_assert(offsetof(serverRecord_t, ip) == 4 && offsetof(serverRecord_t, ipx) == 8 &&
                  offsetof(serverRecord_t, port) == 18 && offsetof(serverRecord_t, hostName) == 20 &&
                  offsetof(serverRecord_t, mapName) == 52 && offsetof(serverRecord_t, game) == 84 &&
                  offsetof(serverRecord_t, netType) == 116 && offsetof(serverRecord_t, gameType) == 120 &&
                  offsetof(serverRecord_t, clients) == 152 && offsetof(serverRecord_t, maxClients) == 156 &&
                  offsetof(serverRecord_t, minPing) == 160 && offsetof(serverRecord_t, maxPing) == 164 &&
                  offsetof(serverRecord_t, ping) == 168 && offsetof(serverRecord_t, visible) == 172 &&
                  offsetof(serverRecord_t, allowAnonymous) == 176 && offsetof(serverRecord_t, needPassword) == 180,
              "serverRecord_t offsets are the cache file's");

// A master address that did not fit into the global records.
struct extraServerAddress_t {
    uint8_t ip[4];
    uint8_t port[2];  // network byte order
};
static_assert(sizeof(extraServerAddress_t) == 6, "the master's address entries are 6 bytes");

// "servercache.dat": three counts, the size word, then the three arrays.
constexpr int32_t CL_SERVER_CACHE_ARRAY_BYTES =
    int32_t(sizeof(serverRecord_t)) * (CL_MAX_GLOBAL_SERVERS + CL_MAX_SECOND_MASTER_SERVERS + CL_MAX_FAVOURITE_SERVERS);
static_assert(CL_SERVER_CACHE_ARRAY_BYTES == 0x67800, "the cache file's size word");
constexpr int32_t CL_SERVER_CACHE_BYTES = 16 + CL_SERVER_CACHE_ARRAY_BYTES;
static_assert(CL_SERVER_CACHE_BYTES == 423952, "the cache file's length");

struct pingSlot_t {
    netAddress_t address;  // a port of 0 marks a free slot
    int32_t start;         // real time when "getinfo xxx" went out
    int32_t time;          // ms; 0 while no answer arrived
    char info[MAX_INFO_STRING];  // the answer with "nettype" added
};

struct serverStatusSlot_t {
    char text[BIG_INFO_STRING];  // the settings, then each player line after a backslash
    netAddress_t address;
    int32_t time;       // event clock when the answer arrived
    int32_t startTime;  // event clock when the request went out
    int32_t pending;
    int32_t print;      // show the answer on the console
    int32_t retrieved;  // the user interface has the text: the slot may be reused
};

struct serverBrowser_t {
    int32_t localCount;
    serverRecord_t localServers[CL_MAX_LOCAL_SERVERS];
    int32_t globalCount;  // -1 while a master request waits for its first reply
    serverRecord_t globalServers[CL_MAX_GLOBAL_SERVERS];
    int32_t extraCount;
    extraServerAddress_t extraAddresses[CL_MAX_EXTRA_ADDRESSES];
    int32_t favouriteCount;
    serverRecord_t favouriteServers[CL_MAX_FAVOURITE_SERVERS];
    int32_t secondMasterCount;  // -1 as globalCount
    serverRecord_t secondMasterServers[CL_MAX_SECOND_MASTER_SERVERS];
    int32_t updateSource;  // serverSource_t of the last ping pass or request
    int32_t masterNumber;  // the first argument of the last "globalservers"
    netAddress_t masterAddress;  // the master the last "globalservers" asked; type 0 before
    int32_t localScanTime;       // real time of the last "localservers"
    int32_t localScanDone;       // a local scan was sent
    pingSlot_t pingSlots[CL_MAX_PING_SLOTS];
    serverStatusSlot_t statusSlots[CL_MAX_STATUS_SLOTS];
};

extern serverBrowser_t serverBrowser;

// Empties every list and queue and registers the commands
// "localservers", "globalservers", "ping" and "serverstatus" (client start-up).
void CL_StartServerLists();
void CL_StopServerLists();

// The packets (from the connectionless dispatch). The master's list is taken
// only from the master the last "globalservers" asked; info and status
// replies only from an address that was pinged, asked or scanned for.
void CL_ServersResponsePacket(netAddress_t from, bitMessage_t *msg);
void CL_InfoResponsePacket(netAddress_t from, bitMessage_t *msg);
void CL_StatusResponsePacket(netAddress_t from, bitMessage_t *msg);

// "servercache.dat" outside the game folder. A file with another size word,
// or one cut short, loads as empty lists; counts are clamped to the tables.
void CL_LoadServerCache();
void CL_SaveServerCache();

// Records.
void CL_ResetServerRecord(serverRecord_t *record, const uint8_t address[6]);
void CL_FillServerRecord(serverRecord_t *record, const char *info, int32_t ping);
void CL_UpdateServerRecords(netAddress_t address, const char *info, int32_t ping);

// The ping queue; slot numbers outside 0 to 31 read as free.
pingSlot_t *CL_TakePingSlot();
void CL_ReadPingSlot(int32_t n, char *text, int size, int32_t *time);
void CL_PingSlotInfo(int32_t n, char *text, int size);
void CL_FreePingSlot(int32_t n);
int32_t CL_CountPingSlots();
// Pings the visible unmeasured records of a source: 1 when anything changed.
int32_t CL_PingVisibleServers(int32_t source);

// The status queue.
serverStatusSlot_t *CL_FindStatusSlot(netAddress_t address);
// 1 with the server's answer copied to text, else 0 (asked again when due).
int32_t CL_RequestServerStatus(const char *address, char *text, int size);
