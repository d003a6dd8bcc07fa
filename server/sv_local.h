// The server's own records and the operations its files share. Other
// folders use core/server_services.h.
//
// [SECTION] records   serverPersistent_t, serverLevel_t, serverClient_t, serverEntity_t
// [SECTION] state     svs, sv, gvm, gtvm and the cvars
// [SECTION] files     what each server file offers the others
#pragma once

#include "core/cvar.h"
#include "net/msg.h"
#include "net/net_address.h"
#include "net/net_types.h"
#include "net/net_chan.h"
#include "modules/game_shared.h"
#include "core/server_services.h"
#include "world/cm_public.h"

struct vm_t;

// [SECTION] records

constexpr int MAX_RELIABLE_COMMANDS = 128;
constexpr int PACKET_BACKUP = 32;  // snapshot frames kept per client
constexpr int MAX_CHALLENGES = 1024;
constexpr int MAX_ENT_CLUSTERS = 16;
constexpr int MAX_DOWNLOAD_WINDOW = 8;
constexpr int MAX_MAP_AREA_BYTES = 32;
constexpr int VOICE_TEXT_CHARS = 64;
constexpr int MAX_NAME_CHARS = 32;

enum serverState_t : int32_t {
    SS_DEAD = 0,
    SS_LOADING = 1,
    SS_GAME = 2,
};

enum clientState_t : int32_t {
    CS_FREE = 0,
    CS_ZOMBIE = 1,     // dropped; the slot is held until sv_zombietime passes
    CS_CONNECTED = 2,
    CS_PRIMED = 3,     // the game state is sent
    CS_ACTIVE = 4,     // in the world
};

struct worldSector_t;

// One server-side entity: its place in the world sectors, its baseline, and
// what the snapshot code needs to decide visibility.
struct serverEntity_t {
    worldSector_t *worldSector;     // the sector it is linked into, or null
    serverEntity_t *nextEntityInWorldSector;
    netEntityState_t baseline;      // sent in the game state
    int32_t numClusters;            // -1: too many, use lastCluster and headNode
    int32_t clusternums[MAX_ENT_CLUSTERS];
    int32_t lastCluster;            // with numClusters -1: the last cluster seen
    int32_t areanum;
    int32_t areanum2;
    int32_t snapshotCounter;        // the snapshot that last added it
};

struct clientSnapshotFrame_t {
    int32_t areaBytes;
    uint8_t areaBits[MAX_MAP_AREA_BYTES];  // inverted: a set bit is an area not seen
    netPlayerState_t ps;
    int32_t numEntities;
    int32_t firstEntity;   // running index into the snapshot entity ring
    int32_t messageSent;   // server time the message went out
    int32_t messageAcked;  // -1 until acknowledged
    int32_t messageSize;
};

struct serverChallenge_t {
    netAddress_t address;
    int32_t challenge;
    int32_t time;
    int32_t pingTime;
    int32_t firstTime;
    int32_t connected;
};

struct serverClient_t {
    int32_t state;  // clientState_t
    char userinfo[MAX_INFO_STRING];
    char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int32_t reliableSequence;     // the last command added
    int32_t reliableAcknowledge;  // the last one the client acknowledged
    int32_t reliableSent;         // the last one written into a message
    int32_t messageAcknowledge;
    int32_t gamestateMessageNum;  // -1 until the game state is sent
    int32_t challenge;
    userCommand_t lastUsercmd;
    int32_t lastClientCommand;
    char lastClientCommandString[MAX_STRING_CHARS];
    sharedGameEntity_t *gentity;  // in the game module's entity table
    char name[MAX_NAME_CHARS];
    // Download (the connection code serves it).
    char downloadName[MAX_QPATH];
    fileHandle_t download;
    int32_t downloadSize;
    int32_t downloadCount;
    int32_t downloadClientBlock;
    int32_t downloadCurrentBlock;
    int32_t downloadXmitBlock;
    uint8_t *downloadBlocks[MAX_DOWNLOAD_WINDOW];
    int32_t downloadBlockSize[MAX_DOWNLOAD_WINDOW];
    int32_t downloadEOF;
    int32_t downloadSendTime;
    int32_t deltaMessage;         // -1: the next snapshot goes without delta
    int32_t nextReliableTime[2];  // per flood class
    int32_t lastPacketTime;
    int32_t lastConnectTime;
    int32_t nextSnapshotTime;
    int32_t rateDelayed;
    int32_t timeoutCount;
    clientSnapshotFrame_t frames[PACKET_BACKUP];
    int32_t ping;
    int32_t rate;
    int32_t snapshotMsec;
    int32_t pureAuthentic;
    netChannel_t netchan;  // address type NA_BOT: a bot; NA_LOOPBACK: the listen server's own client
};

struct serverPersistent_t {
    int32_t initialized;
    int32_t time;               // server time in ms
    int32_t snapFlagServerBit;  // toggled with 4 at every map start and restart
    serverClient_t *clients;    // clientCount records
    // Records in the client array: sv_maxclients as it was when the array was
    // made. Loops over the clients use this, never the cvar, which a forced
    // set may change at any time.
    int32_t clientCount;
    int32_t numSnapshotEntities;
    int32_t nextSnapshotEntities;  // running count; entries are addressed modulo the count
    netEntityState_t *snapshotEntities;
    int32_t nextHeartbeatTime;
    serverChallenge_t challenges[MAX_CHALLENGES];
    int32_t voiceMapStarts;
};

struct serverLevel_t {
    int32_t state;  // serverState_t
    int32_t restarting;
    int32_t serverId;
    int32_t restartedServerId;
    int32_t checksumFeed;
    int32_t snapshotCounter;
    int32_t timeResidual;
    char *configstrings[MAX_CONFIGSTRINGS];
    serverEntity_t svEntities[MAX_GENTITIES];
    const char *entityParsePoint;  // main map's entity text; null at its end
    // The game module's tables (trap 15), as host pointers checked at that call.
    sharedGameEntity_t *gentities;
    int32_t gentitySize;
    int32_t numEntities;
    netPlayerState_t *gameClients;
    int32_t gameClientSize;
    int32_t restartTime;
    int32_t subBSPIndex;        // -1: the main map
    int32_t subBSPModelOffset;  // clip handle of the sub-map's first inline model
    const char *subBSPEntityParsePoint;
    char voiceChannels[3][VOICE_TEXT_CHARS];
    char voicePasswords[3][VOICE_TEXT_CHARS];
    int32_t rmgChecksum;  // the landscape seed given to trap 17
};

// [SECTION] state

extern serverPersistent_t svs;
extern serverLevel_t sv;
// Watched by the server frame: it calls game export 9 once the renderer has
// started and export 10 once the renderer has shut down, then clears them.
extern int32_t sv_rendererStarted;
extern int32_t sv_rendererShutDown;
extern vm_t *gvm;   // the server-game module, or null
extern vm_t *gtvm;  // the game-type module, or null

extern consoleVar_t *sv_maxclients;
extern consoleVar_t *sv_hostname;
extern consoleVar_t *sv_pure;
extern consoleVar_t *sv_zombietime;
extern consoleVar_t *sv_fps;
extern consoleVar_t *sv_timeout;
extern consoleVar_t *sv_killserver;
extern consoleVar_t *sv_mapChecksum;
extern consoleVar_t *sv_serverid;

// The level's entity table entry of number n (no check of n).
sharedGameEntity_t *SV_GentityNum(int32_t number);
// The player state of client n in the game module's client table.
netPlayerState_t *SV_GameClientNum(int32_t number);
// The server entity of a game entity: drop error "SV_SvEntityForGentity: bad gEnt" outside 0..1023.
serverEntity_t *SV_SvEntityForGentity(const sharedGameEntity_t *gEnt);
sharedGameEntity_t *SV_GEntityForSvEntity(const serverEntity_t *svEnt);
// The game entity number of a record in the module's table; -1 when none.
int32_t SV_NumForGentity(const sharedGameEntity_t *gEnt);

// [SECTION] files

// sv_init.cpp
void SV_FreeConfigstrings();
// The shutdown's last words to every connected client: "print" with the
// reason and "disconnect" to remote ones, and a message to each, twice.
void SV_SendFinalMessages(const char *reason);

// sv_client_io.cpp: reliable commands and the messages of the map start and shutdown.
// Formats and adds a command to one client, or with client null to every client primed or above.
void SV_QueueServerCommand(serverClient_t *client, const char *fmt, ...) DZ_PRINTF(2, 3);
void SV_AppendReliableCommand(serverClient_t *client, const char *text);
void SV_WritePendingCommands(serverClient_t *client, struct bitMessage_t *msg);
void SV_SendMessageToClient(struct bitMessage_t *msg, serverClient_t *client);
void SV_SendMapChangeNotice(serverClient_t *client);
// Drops a client: the game module hears of it, the slot becomes a zombie (a bot's is freed).
void SV_DisconnectClient(serverClient_t *client, const char *reason);
int32_t SV_IsBot(const serverClient_t *client);

// sv_game.cpp
void SV_InitGameModule();
void SV_RestartGameModule();
void SV_ShutdownGameModule();
void SV_InitGametypeModule(const char *name, int32_t restart);
intptr_t SV_DispatchGameTrap(intptr_t *args);
intptr_t SV_DispatchGametypeTrap(intptr_t *args);
void SV_SetBrushModel(sharedGameEntity_t *ent, const char *name);
void SV_SetActiveSubBSP(int32_t handle);
// Next token of the entity text into buffer; 1 while text remains.
int32_t SV_GetEntityToken(char *buffer, int32_t size);
cmModelHandle_t SV_ClipHandleForEntity(const sharedGameEntity_t *ent);
void SV_ApplyUserCommand(serverClient_t *client, const userCommand_t *cmd);
// Trap 42/43: zone blocks handed to the module as handles (1..), freed only by their handle.
int32_t SV_BotGameAlloc(int32_t size);
void SV_BotGameFree(int32_t handle);
void SV_BotGameFreeAll();

// 1 when p2's cluster is visible from p1's and, with areasToo, their areas are connected.
int32_t SV_InPVS(const float *p1, const float *p2, bool areasToo);

// sv_bot.cpp: the bot glue (bot cvars, the bot library, bot client slots).
void SV_BotRegisterCvars();
// Exchanges the tables with the bot library; without a table the bot traps answer -1 or 0.
void SV_BotInitBotLib();
// Game traps 200 and 201: 0 without calling the library when bot_enable is 0; -1 without a table.
int32_t SV_BotLibSetup();
int32_t SV_BotLibTeardown();
// Game export 12 (bot frame) with the time, when bots are enabled.
void SV_BotRunFrame(int32_t time);
// A free slot below the client count as an active bot: its number, or -1.
int32_t SV_BotAllocClientSlot();
// Gives a bot's slot back (a slot that is not a bot's is left alone).
void SV_BotFreeClient(int32_t clientNum);
// Before a command is added to a bot: its acknowledge follows its sequence, so a bot never overflows.
void SV_BotKeepReliableWindow(serverClient_t *client);
// The entity number at index of the bot's latest snapshot, or -1.
int32_t SV_BotEntityInSnapshot(int32_t clientNum, int32_t index);
// The bot's next unread server command into buffer: 1, or 0 when none is waiting.
int32_t SV_BotReadServerCommand(int32_t clientNum, char *buffer, int32_t size);
// The bot families of the server-game dispatcher (37, 38, 44, 45, 200-210,
// 300-583): true and *result when `args[0]` is one of them.
bool SV_BotDispatchTrap(const intptr_t *args, intptr_t *result);
// sv_rmg.cpp: the random mission trap (17); false for other numbers.
bool SV_RmgGameTrap(const intptr_t *args, intptr_t *result);

// sv_world.cpp: the world sectors.
constexpr int AREA_DEPTH = 4;
constexpr int AREA_NODES = 64;
void SV_ResetWorldSectors();
void SV_LinkEntityToWorld(sharedGameEntity_t *ent);
void SV_UnlinkEntity(sharedGameEntity_t *ent);
// Game entity numbers of linked entities whose absolute bounds touch the box; at most maxCount.
int32_t SV_EntitiesInBox(const vec3_t mins, const vec3_t maxs, int32_t *list, int32_t maxCount);
// The world, then every linked entity the mask selects, skipping the pass
// entity, what it owns and its owner.
void SV_TraceBox(collisionTrace_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                 const vec3_t end, int32_t passEntityNum, int32_t contentMask, int32_t capsule);
int32_t SV_ContentsAtPoint(const vec3_t point, int32_t passEntityNum);
void SV_SectorListCommand();

// sv_ccmds.cpp
void SV_AddOperatorCommands();
void SV_ForceHeartbeat();
// The operator's player lookups on the first argument (null with the message printed).
serverClient_t *SV_FindPlayerByName();
serverClient_t *SV_FindPlayerBySlot();
// "map_restart" with the current tokens.
void SV_MapRestart();
void SV_RunMapCycle();
constexpr int CS_WARMUP = 69;

// sv_main.cpp: the frame, heartbeats and the connectionless requests.
// 1000 / sv_fps, forcing an sv_fps below 1 to "10" first.
int32_t SV_FrameMsec();
// The pause rule: 1 (sv_paused 1) while cl_paused is set and fewer than two humans are connected.
int32_t SV_ShouldPause();
void SV_ComputePings();
void SV_CheckClientTimeouts();
void SV_SendHeartbeat(int32_t flatline);
void SV_SendFinalHeartbeats();
void SV_ConnectionlessPacket(netAddress_t from, struct bitMessage_t *msg);
void SV_AnswerStatusRequest(netAddress_t from);
void SV_AnswerInfoRequest(netAddress_t from);
// Runs "rcon" (the current tokens) for `from`, its printing captured into "print" replies.
void SV_AnswerRemoteCommand(netAddress_t from);
// The reflection limits: 1 when `from` may have an answer at time `now` (ms); the answer is counted.
int32_t SV_AllowReply(netAddress_t from, int32_t now);
// SV_AllowReply at the event clock; the loopback address is always answered.
int32_t SV_MayAnswerStranger(netAddress_t from);
void SV_ResetReplyLimits();
void SV_ResetRemoteConsole();

// sv_snapshot.cpp
constexpr int MAX_SNAPSHOT_ENTITIES = 1024;
struct snapshotEntityList_t {
    int32_t count;
    int32_t numbers[MAX_SNAPSHOT_ENTITIES];
};
void SV_CollectVisibleEntities(const vec3_t origin, clientSnapshotFrame_t *frame, snapshotEntityList_t *list,
                               int32_t portal);
// 1 when the distance test of random-mission maps sends the entity to a view at `origin`.
int32_t SV_DistanceCullPasses(const sharedGameEntity_t *ent, const vec3_t origin, int32_t cullDistance);
void SV_QsortEntityStates(snapshotEntityList_t *list);
void SV_WriteEntityDeltas(const clientSnapshotFrame_t *from, const clientSnapshotFrame_t *to,
                          struct bitMessage_t *msg);
// The frame the next snapshot is delta-coded against (null: none) and the delta count to write.
const clientSnapshotFrame_t *SV_ChooseDeltaFrame(const serverClient_t *client, int32_t *deltaCount);
void SV_BuildAndSendSnapshot(serverClient_t *client);
// Milliseconds the link needs for `bytes` at the client's rate (sv_maxRate applied).
int32_t SV_RateMsec(const serverClient_t *client, int32_t bytes);
void SV_SendAllClientMessages();

// sv_client_io.cpp: the channel with the server's keys.
void SV_Netchan_Send(serverClient_t *client, struct bitMessage_t *msg);
void SV_Netchan_SendNextFragment(serverClient_t *client);
// 1 when the packet completes a message (read position after the channel
// header); Netchan_AcceptPacket then takes it as the newest.
int SV_Netchan_Receive(serverClient_t *client, struct bitMessage_t *msg);

// sv_client.cpp: connections, client messages, client commands and downloads.
void SV_IssueChallenge(netAddress_t from);
// "connect" with the current tokens (the first argument is the user-info).
void SVC_DirectConnect(netAddress_t from);
void SV_ParseClientUserinfo(serverClient_t *client);
void SV_SendClientGameState(serverClient_t *client);
void SV_EnterWorld(serverClient_t *client, const userCommand_t *cmd);
// A client message past its plain header words, unscrambled.
struct clientMessage_t {
    int32_t serverId;
    int32_t messageAcknowledge;
    int32_t reliableAcknowledge;
    bitMessage_t in;  // over the message's bytes after the channel header, read on after the three words
};
// Reads a sequenced message the channel let through (read position after the
// channel header) as one of this client's: acknowledges it can have seen,
// unscrambled with its keys, every operation whole. Nothing of the client
// changes; false for anything else (a stranger sending from its address).
bool SV_OpenClientMessage(serverClient_t *client, struct bitMessage_t *msg, clientMessage_t *out);
// Acts on a message SV_OpenClientMessage took.
void SV_ReadClientMessage(serverClient_t *client, clientMessage_t *message);
void SV_RunClientCommand(serverClient_t *client, const char *text, int32_t clientOk);
void SV_WriteDownloadBlocks(serverClient_t *client, struct bitMessage_t *msg);
void SV_CloseDownload(serverClient_t *client);
// 1 for a name a client may download (an archive of the referenced list, inside the game folders).
int32_t SV_DownloadNameAllowed(const char *name);
// Strips control characters and '"' from a user-info string in place.
void SV_CleanUserinfo(char *info);
