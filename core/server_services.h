// What the common layer and the client ask of the server: start-up, map start,
// shutdown, configstrings and client user-info. The server (server/)
// implements these; the lower folders reach the server only here.
#pragma once

#include "core/shared.h"

constexpr int MAX_CONFIGSTRINGS = 1400;
constexpr int CS_SERVERINFO = 0;
constexpr int CS_SYSTEMINFO = 1;
constexpr int CS_PLAYERS = 2;  // 2..65: the player configstrings of slots 0..63
constexpr int MAX_CLIENTS = 64;

// Registers the operator commands and the server cvars; once, from the common start-up.
void SV_Initialize();
// Starts map `name` (maps/<name>.bsp): rebuilds the level, runs the game
// module's start and settle frames and reconnects the clients. Purge mode 0
// plain, 1 "devmapmdl", 2 "devmapall".
void SV_StartMap(const char *name, int32_t killBots, int32_t purgeMode);
// The first start of the client array; fatal "SV_Startup: svs.initialized" when it exists.
void SV_Startup();
// Resizes the client array to sv_maxclients (never below the highest connected slot + 1).
void SV_ResizeClientArray();
// Ends the server (no-op unless sv_running): tells clients `reason`, stops the
// game module and frees everything the server holds.
void SV_ShutdownServer(const char *reason);

// Drop errors "SV_SetConfigstring: bad index %i\n" outside 0..1399; null text is "".
void SV_SetConfigstring(int32_t index, const char *text);
// Bounded, terminated copy ("" for an empty slot); drop errors for a bad size or index.
void SV_GetConfigstring(int32_t index, char *buffer, int32_t size);
// Offset i (1..count-1) of the slot first + i that holds or now takes `text`; 0 for none.
int32_t SV_FindOrAddConfigstring(const char *text, int32_t first, int32_t count);
void SV_SetUserinfo(int32_t client, const char *text);
void SV_GetUserinfo(int32_t client, char *buffer, int32_t size);

// The renderer's print service on a dedicated server: type 0 plain, 1
// developer with "^1", 2 with "^3"; other types print nothing.
void SV_DedicatedRendererPrint(int32_t type, const char *fmt, ...) DZ_PRINTF(2, 3);

// Stops and releases the game modules (also when the hunk is cleared); no-op without one.
void SV_ShutdownGameModule();

struct bitMessage_t;
struct netAddress_t;
// The server frame with the milliseconds that passed (from the common frame).
void SV_RunFrame(int32_t msec);
// A packet for the server (from the event loop while sv_running is set).
void SV_ReadPackets(netAddress_t from, bitMessage_t *msg);

// Not 0 when the game module handled the current console command (level in game).
int32_t SV_GameConsoleCommand();

struct botlibExports_t;
// The bot library's export table, or null when the exchange failed; the
// client-game and user-interface modules reach its precompiler slots through it.
botlibExports_t *SV_BotLibExports();
