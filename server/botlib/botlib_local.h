// What the bot library's own files share: the library state, the library
// variables and log, the elementary actions, the navigation stand-in and the
// map-entity reader.
#pragma once

#include "server/botlib/botlib.h"

// [SECTION] library state (be_interface.cpp)
struct botlibGlobals_t {
    int setup;        // set by a successful BotLib_Startup
    int maxclients;   // input records 0..maxclients-1
    int maxentities;  // entity numbers 0..maxentities are accepted
    int developer;    // "bot_developer"
    float time;       // the time of the last frame start
};
extern botlibGlobals_t botlibglobals;

// [SECTION] library variables (be_libvar.cpp): text and number per name.
void LibVarSet(const char *name, const char *value);
// The variable's text, or null when it does not exist.
const char *LibVarText(const char *name);
// The number of the variable, created with `defaultValue` when missing.
float LibVarValue(const char *name, const char *defaultValue);
void LibVarDeAllocAll();

// [SECTION] log (be_log.cpp): "botlib.log", open only while the variable "log" is set.
void Log_Open(const char *fileName);
void Log_Close();
int Log_IsOpen();
void Log_Write(const char *fmt, ...) DZ_PRINTF(1, 2);

// [SECTION] elementary actions (be_ea.cpp)
int BotAct_Setup();
void BotAct_Shutdown();
void BotAct_FillExports(botlibActionExports_t *ea);
void BotAct_Walk(int client);
void BotAct_Tell(int client, int target, const char *text);
void BotAct_UseItem(int client, const char *item);
void BotAct_DropItem(int client, const char *item);
void BotAct_UseInventory(int client, const char *item);
void BotAct_DropInventory(int client, const char *item);

// [SECTION] navigation without data, map entities, AI (be_aas_none.cpp)
int AAS_Setup();
void AAS_Shutdown();
int AAS_StartFrame(float time);
// Reads the map's entities, then looks for "maps/<name>.aas": 4 when it cannot
// be opened, 5 when it exists (this library reads no navigation format).
int AAS_LoadMap(const char *mapname);
int AAS_UpdateEntity(int entnum, const void *state);
void AAS_FillExports(botlibNavigationExports_t *aas);
void BotAI_FillExports(botAiSlot_t *ai);
// The set-ups and shutdowns of the AI parts (no data to load).
int BotSetupWeaponAI();
int BotSetupGoalAI();
int BotSetupChatAI();
int BotSetupMoveAI();
void BotShutdownAI();

// Map entities from the map's entity text (entity 0 is the world).
void AAS_LoadMapEntities(const char *text);
void AAS_FreeMapEntities();
int AAS_NextMapEntity(int ent);
int AAS_MapEntityValue(int ent, const char *key, char *value, int size);
int AAS_MapEntityVector(int ent, const char *key, float *v);
int AAS_MapEntityFloat(int ent, const char *key, float *value);
int AAS_MapEntityInt(int ent, const char *key, int *value);
