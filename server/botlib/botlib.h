// The bot library's front door: the entry that exchanges the import and
// export tables, and the layout of the 138-slot export table in four
// families (navigation, elementary actions, AI, top level).
//
// This library carries no navigation, routing, movement, goal, chat, weapon
// or character data: its navigation slots answer as a library without a
// navigation file ("none" areas, no reachability), its AI slots give their
// neutral result (0: no character, no goal, no chat, no weapon). Bots do not
// navigate. The elementary actions, the library variables and the script
// precompiler's handle operations are whole.
#pragma once

#include "modules/botlib_shared.h"
#include "server/botlib/botlib_imports.h"
#include "server/botlib/precomp.h"

constexpr int BOTLIB_AAS_SLOTS = 22;
constexpr int BOTLIB_EA_SLOTS = 26;
constexpr int BOTLIB_AI_SLOTS = 75;
constexpr int BOTLIB_TOP_SLOTS = 15;

// Navigation family (aas.0 to aas.21). Records whose layout belongs to a
// navigation library (entity and area information, routes, predicted motion)
// pass as opaque pointers; this library never reads or writes them.
struct botlibNavigationExports_t {
    int (*AAS_EntityInfo)(int entnum, void *info);
    int (*AAS_IsReady)();
    void (*AAS_PresenceTypeBoundingBox)(int presencetype, float *mins, float *maxs);
    float (*AAS_CurrentTime)();
    int (*AAS_PointAreaNum)(const float *point);
    int (*AAS_ReachableAreaIndexForPoint)(const float *point);
    int (*AAS_TraceAreas)(const float *start, const float *end, int *areas, float (*points)[3], int maxareas);
    int (*AAS_AreasInBox)(const float *absmins, const float *absmaxs, int *areas, int maxareas);
    int (*AAS_AreaInfo)(int areanum, void *info);
    int (*AAS_ContentsAtPoint)(const float *point);
    int (*AAS_NextMapEntity)(int ent);
    int (*AAS_MapEntityValue)(int ent, const char *key, char *value, int size);
    int (*AAS_MapEntityVector)(int ent, const char *key, float *v);
    int (*AAS_MapEntityFloat)(int ent, const char *key, float *value);
    int (*AAS_MapEntityInt)(int ent, const char *key, int *value);
    int (*AAS_AreaReachability)(int areanum);
    int (*AAS_TravelTimeToArea)(int areanum, const float *origin, int goalareanum, int travelflags);
    int (*AAS_EnableRoutingArea)(int areanum, int enable);
    int (*AAS_ForecastRoute)(void *route, int areanum, const float *origin, int goalareanum, int travelflags,
                             int maxareas, int maxtime, int stopevent, int stopcontents, int stoptfl,
                             int stopareanum);
    int (*AAS_FindAlternativeRoutes)(const float *start, int startareanum, const float *goal, int goalareanum,
                                     int travelflags, void *altroutegoals, int maxaltroutegoals, int type);
    int (*AAS_IsSwimming)(const float *origin);
    int (*AAS_PredictClientMotion)(void *move, int entnum, const float *origin, int presencetype, int onground,
                                   const float *velocity, const float *cmdmove, int cmdframes, int maxframes,
                                   float frametime, int stopevent, int stopareanum, int visualize);
};

// Elementary-action family (ea.0 to ea.25): the client number comes first.
struct botlibActionExports_t {
    void (*BotAct_ClientCommand)(int client, const char *command);
    void (*BotAct_Say)(int client, const char *text);
    void (*BotAct_SayTeam)(int client, const char *text);
    void (*BotAct_SetActionFlags)(int client, int mask);
    void (*BotAct_Gesture)(int client);
    void (*BotAct_Talk)(int client);
    void (*BotAct_Attack)(int client);
    void (*BotAct_Use)(int client);
    void (*BotAct_Respawn)(int client);
    void (*BotAct_MoveUp)(int client);
    void (*BotAct_MoveDown)(int client);
    void (*BotAct_MoveForward)(int client);
    void (*BotAct_MoveBack)(int client);
    void (*BotAct_MoveLeft)(int client);
    void (*BotAct_MoveRight)(int client);
    void (*BotAct_Crouch)(int client);
    void (*BotAct_ActionBit21)(int client);
    void (*BotAct_ActionBit20)(int client);
    void (*BotAct_SelectWeapon)(int client, int weapon);
    void (*BotAct_Jump)(int client);
    void (*BotAct_DelayedJump)(int client);
    void (*BotAct_MoveDirection)(int client, const float *dir, float speed);
    void (*BotAct_SetViewAngles)(int client, const float *angles);
    void (*BotAct_EndFrame)(int client, float thinktime);
    void (*BotAct_GetInput)(int client, float thinktime, botInput_t *input);
    void (*BotAct_ResetInput)(int client);
};

// One AI slot (characters 0-6, chat 7-26, goals 27-55, movement 56-67,
// weapons 68-73, genetic parent selection 74). It takes the trap's argument
// words as the module gave them and reads none of them: without AI data every
// slot answers its neutral result, 0 (no handle, nothing found, 0.0).
using botAiSlot_t = intptr_t (*)(const intptr_t *args);

// Top-level family (top.0 to top.14).
struct botlibTopExports_t {
    int (*BotLib_Startup)();
    int (*BotLibShutdown)();
    int (*BotLib_SetVariable)(const char *name, const char *value);
    int (*BotLib_GetVariable)(const char *name, char *buffer, int size);
    int (*Precomp_DefineGlobal)(const char *definition);
    int (*Precomp_OpenSourceHandle)(const char *fileName);
    int (*Precomp_CloseSourceHandle)(int handle);
    int (*Precomp_ReadTokenFromHandle)(int handle, moduleToken_t *token);
    int (*Precomp_SourceFileAndLine)(int handle, char *fileName, int *line);
    int (*Precomp_LoadGlobalDefines)(const char *fileName);
    void (*Precomp_RemoveAllGlobalDefines)();
    int (*BotStartFrame)(float time);
    int (*BotLoadMap)(const char *mapname);
    // The state record's layout is a navigation library's; this one does not read it.
    int (*BotUpdateEntity)(int entnum, const void *state);
    int (*BotLib_DebugTest)(int parm0, char *parm1, float *parm2, float *parm3);
};

struct botlibExports_t {
    botlibNavigationExports_t aas;
    botlibActionExports_t ea;
    botAiSlot_t ai[BOTLIB_AI_SLOTS];
    botlibTopExports_t top;
};
static_assert(sizeof(botlibNavigationExports_t) == BOTLIB_AAS_SLOTS * sizeof(void *));
static_assert(sizeof(botlibActionExports_t) == BOTLIB_EA_SLOTS * sizeof(void *));
static_assert(sizeof(botlibTopExports_t) == BOTLIB_TOP_SLOTS * sizeof(void *));
static_assert(sizeof(botlibExports_t) == 138 * sizeof(void *), "the export table has 138 slots");

// Copies the import table, then returns the library's export table; null
// (after an error print) when apiVersion is not BOTLIB_API_VERSION.
botlibExports_t *BotLib_GetExportTable(int apiVersion, const botlibImports_t *imports);

// The process's processor time in milliseconds.
int BotLib_Milliseconds();
