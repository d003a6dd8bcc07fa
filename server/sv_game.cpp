// The server-game and game-type module host: module lifecycle, the two
// system-call dispatchers, brush-model binding with its sub-map context, the
// entity-text reader and the clip handle of an entity.
//
// Every address a module passes is a module address, translated with the
// length it touches (a bad one is a drop error of the module host). Counts
// and record sizes the module gives are checked against the server's own
// tables before use. Memory blocks of trap 42 reach the module as handles.
//
// [SECTION] lifecycle
// [SECTION] brush models, sub-maps and entity text
// [SECTION] server-game dispatcher
// [SECTION] game-type dispatcher
#include "server/sv_local.h"
#include "server/sv_trap_args.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/events.h"
#include "fs/files.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "core/text_parser_traps.h"
#include "skeletal/vesk_public.h"
#include "skeletal/vesk_traps.h"
#include "world/cm_terrain.h"
#include "world/rm_manager.h"
#include "vm/vm.h"
#include "core/zone.h"
#include "sys/sys.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// The server-game module, whose memory holds the entity and client tables as well as the game-type
// exchange blocks. It therefore has to be loaded before gtvm is initialized. Both pointers are
// cleared at the start of a shutdown, ahead of the last calls into the module.
vm_t *gvm;
vm_t *gtvm;

namespace {

int32_t botEnable;
intptr_t gametypeBlocks[GT_EXCHANGE_BLOCK_COUNT];  // module addresses in the game module

// Trap 42's blocks: the module holds 1-based indices into this table.
constexpr int MAX_BOTGAME_BLOCKS = 1024;
// Limit for a single block; SV_BotGameAlloc tests it together with the limit on the sum.
constexpr int32_t MAX_BOTGAME_BLOCK_BYTES = 16 * 1024 * 1024;
constexpr int64_t MAX_BOTGAME_TOTAL_BYTES = 64 * 1024 * 1024;  // all blocks together
// A null entry marks a free slot, and handle n refers to entry n - 1.
void *botGameBlocks[MAX_BOTGAME_BLOCKS];
int32_t botGameBlockSizes[MAX_BOTGAME_BLOCKS];
// Sum of the sizes of all live blocks. SV_BotGameAlloc adds to it and SV_BotGameFree subtracts, so
// the two have to stay in step or the total limit drifts.
int64_t botGameTotal;

// Releases a module record on every way out of a shutdown, so a module that
// raises an error in its shutdown export is still gone afterwards.
struct moduleRelease_t {
    // The record to release, or null when that module was not loaded.
    vm_t *vm;
    ~moduleRelease_t() {
        if (vm) {
            VM_Release(vm);
        }
    }
};

// Run after each GAME_INIT: the module may have announced a new entity table there, and a pointer
// kept from the earlier one would refer to memory no longer in use. Bots get theirs back in
// SV_ReconnectClients.
void SV_ClearClientEntities() {
    if (!svs.clients) {
        return;
    }
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        svs.clients[i].gentity = nullptr;
    }
}

}  // namespace

// [SECTION] lifecycle

void SV_InitGameModule() {
    botEnable = Cvar_Get("bot_enable", "1", CVAR_LATCH)->integer;
    gvm = VM_Create("dozive_game", SV_DispatchGameTrap, VM_LoadModeFromCvar(Cvar_IntOf("vm_game")), "vm_game_hunk");
    if (!gvm) {
        Com_RaiseError(ERR_FATAL, "VM_Create on game failed");
    }
    // Has to precede GAME_INIT, so that a module reading entity tokens during its init begins at
    // the top of the map's text.
    sv.entityParsePoint = CM_WorldEntityText();
    // The last argument tells the module a fresh start (0) from a restart (1, in
    // SV_RestartGameModule).
    VM_Call(gvm, GAME_INIT, svs.time, Com_EventClock(), 0);
    SV_ClearClientEntities();
}

// Restarts the module on the map already loaded. The old instance gets its shutdown calls first,
// then its trap 42 blocks are freed, and only then is the module replaced. The entity text is
// rewound as for a fresh start, because the new instance has to read it again.
void SV_RestartGameModule() {
    if (!gvm) {
        return;
    }
    RMG_DestroyManager();
    VM_Call(gvm, GAME_BEFORE_RENDERER_STOP);
    VM_Call(gvm, GAME_SHUTDOWN, 1);
    SV_BotGameFreeAll();  // the restarted module holds none of their handles
    // The restart may return a different record, so gvm has to be taken from the result; null
    // means the module could not be brought back.
    gvm = VM_Restart(gvm);
    if (!gvm) {
        Com_RaiseError(ERR_FATAL, "VM_Restart on game failed");
    }
    sv.entityParsePoint = CM_WorldEntityText();
    VM_Call(gvm, GAME_INIT, svs.time, Com_EventClock(), 1);
    SV_ClearClientEntities();
    sv_rendererStarted = 1;  // the next server frame calls export 9
    sv_rendererShutDown = 0;
}

// Does nothing when no game module is loaded. The two release objects run at the end of the scope
// in reverse order, so the game-type module goes first and the game module, whose memory holds the
// exchange blocks, goes last. Both are declared before the calls into the module so that they also
// cover an error raised there.
void SV_ShutdownGameModule() {
    if (!gvm) {
        return;
    }
    moduleRelease_t gameRelease{gvm};
    moduleRelease_t gametypeRelease{gtvm};
    vm_t *vm = gvm;
    gvm = nullptr;  // an error in the exports below must not call them again
    gtvm = nullptr;
    VM_Call(vm, GAME_BEFORE_RENDERER_STOP);
    VM_Call(vm, GAME_SHUTDOWN, 0);
    V2API_FreeModuleModels(VESK_MODULE_GAME);
    SV_BotGameFreeAll();
}

// Called from the game module through trap G_GT_INIT. A restart needs a module already loaded;
// without one it ends in the same fatal error as a failed restart. A fresh start loads by name, so
// "ctf" gives "gt_ctf".
void SV_InitGametypeModule(const char *name, int32_t restart) {
    if (restart) {
        gtvm = gtvm ? VM_Restart(gtvm) : nullptr;
        if (!gtvm) {
            Com_RaiseError(ERR_FATAL, "VM_Restart on gametype vm failed");
        }
    } else {
        gtvm = VM_Create(Util_TempFormat("gt_%s", name ? name : ""), SV_DispatchGametypeTrap,
                         VM_LoadModeFromCvar(Cvar_IntOf("vm_gametype")), nullptr);
        if (!gtvm) {
            Com_RaiseError(ERR_FATAL, "VM_Create on gametype failed");
        }
    }
    Com_PrintMessage("----------------- Gametype Initialization -----------------\n");
    // The blocks are allocated in the game module, not the game-type module, because the game
    // module reads and fills them. They have to exist before GT_INIT, since that call may already
    // use traps that pass text through them.
    for (intptr_t &block : gametypeBlocks) {
        block = VM_LocalAlloc(gvm, GT_EXCHANGE_BLOCK_SIZE);
    }
    VM_Call(gtvm, GT_INIT, svs.time, Com_EventClock());
}

// Returns 0 when no level is running, otherwise the module's own answer.
int32_t SV_GameConsoleCommand() {
    if (sv.state != SS_GAME || !gvm) {
        return 0;
    }
    return int32_t(VM_Call(gvm, GAME_CONSOLE_COMMAND));
}

// The command is stored for a client in any state, but only an active one makes the module think.
// Storing comes first because the module fetches the command through G_GET_USERCMD, which reads
// lastUsercmd. The client number is the record's position in the array.
void SV_ApplyUserCommand(serverClient_t *client, const userCommand_t *cmd) {
    client->lastUsercmd = *cmd;
    if (client->state == CS_ACTIVE && gvm) {
        VM_Call(gvm, GAME_CLIENT_THINK, int32_t(client - svs.clients));
    }
}

// Returns a handle from 1 up, or 0 when the size is not positive, a limit would be passed or the
// table is full. With 60 MiB in use, a request for 8 MiB is refused because the sum would be 68
// MiB. A freed slot is used again, so an old handle may later name a new block.
int32_t SV_BotGameAlloc(int32_t size) {
    if (size <= 0 || size > MAX_BOTGAME_BLOCK_BYTES || botGameTotal + size > MAX_BOTGAME_TOTAL_BYTES) {
        return 0;
    }
    for (int i = 0; i < MAX_BOTGAME_BLOCKS; ++i) {
        if (!botGameBlocks[i]) {
            botGameBlocks[i] = Z_Malloc(size, TAG_BOTGAME, true);
            botGameBlockSizes[i] = size;
            botGameTotal += size;
            return i + 1;
        }
    }
    return 0;
}

void SV_BotGameFree(int32_t handle) {
    if (handle < 1 || handle > MAX_BOTGAME_BLOCKS || !botGameBlocks[handle - 1]) {
        return;  // not a block of trap 42: nothing to free
    }
    Z_Free(botGameBlocks[handle - 1]);
    botGameBlocks[handle - 1] = nullptr;
    // The size entry is left as it is; it counts only while the block pointer is set.
    botGameTotal -= botGameBlockSizes[handle - 1];
}

// Counts from 1 because SV_BotGameFree takes handles; empty slots are passed over there.
void SV_BotGameFreeAll() {
    for (int i = 1; i <= MAX_BOTGAME_BLOCKS; ++i) {
        SV_BotGameFree(i);
    }
}

// [SECTION] brush models, sub-maps and entity text

void SV_SetBrushModel(sharedGameEntity_t *ent, const char *name) {
    if (!name) {
        Com_RaiseError(ERR_DROP, "SV_SetBrushModel: NULL");
    }
    cmModelHandle_t handle;
    if (name[0] == '*') {
        int32_t index = atoi(name + 1);
        // Inside a sub-map the numbers count from that map's own models, so they are moved by its
        // offset: "*3" with offset 256 becomes 259.
        if (sv.subBSPIndex >= 0) {
            index += sv.subBSPModelOffset;
        }
        ent->s.modelindex = index;
        handle = CM_InlineModel(index);
    } else if (name[0] == '#') {
        handle = CM_LoadSubBSP(Util_TempFormat("maps/%s.bsp", name + 1), 0);
        // The handle is kept as the model index, which is what SV_ClipHandleForEntity later passes
        // to CM_InlineModel.
        ent->s.modelindex = handle;
    } else {
        Com_RaiseError(ERR_DROP, "SV_SetBrushModel: %s isn't a brush model", name);
    }
    CM_GetModelBounds(handle, ent->mins, ent->maxs);
    ent->bmodel = 1;
    // Sets every content bit, so that no contents mask rules the entity out before its brushes are
    // examined.
    ent->contents = -1;
}

// The model handle of a sub-map serves twice: it finds the sub-map, and it is the offset that
// SV_SetBrushModel adds to inline model numbers. A negative or unknown handle switches back to the
// main map. Selecting a sub-map starts its entity text from the top again.
void SV_SetActiveSubBSP(int32_t handle) {
    const int32_t index = handle < 0 ? -1 : CM_SubBSPForHandle(handle);
    if (index < 0) {
        sv.subBSPIndex = -1;  // the main map; the sub-map's text position stays
        return;
    }
    sv.subBSPIndex = index;
    sv.subBSPModelOffset = handle;
    sv.subBSPEntityParsePoint = CM_SubBSPEntityText(index);
}

// Reads the next token from the text of the active map. The main map and the sub-map have separate
// positions, so the main text resumes where it stopped after a sub-map was read. The result is 0
// only when the position is null and the token is empty, so a last token that ends the text is
// still reported.
int32_t SV_GetEntityToken(char *buffer, int32_t size) {
    const char **position = sv.subBSPIndex >= 0 ? &sv.subBSPEntityParsePoint : &sv.entityParsePoint;
    const char *token = *position ? Util_ParseNextToken(position) : "";
    // With size 0 nothing is copied, yet the token has already been consumed.
    if (size > 0) {
        Util_strncpyz(buffer, token, size);
    }
    return (*position || token[0]) ? 1 : 0;
}

// A brush model is found again by its index; any other entity gets a box or capsule made from its
// current bounds.
cmModelHandle_t SV_ClipHandleForEntity(const sharedGameEntity_t *ent) {
    if (ent->bmodel) {
        return CM_InlineModel(ent->s.modelindex);
    }
    return CM_MakeBoxModel(ent->mins, ent->maxs, (ent->svFlags & SVF_CAPSULE) ? 1 : 0);
}

// [SECTION] server-game dispatcher

int32_t SV_InPVS(const float *p1, const float *p2, bool areasToo) {
    const int32_t leaf1 = CM_LeafForPoint(p1);
    const int32_t cluster1 = CM_LeafCluster(leaf1);
    const int32_t area1 = CM_LeafArea(leaf1);
    const uint8_t *row = CM_ClusterVisData(cluster1);
    const int32_t leaf2 = CM_LeafForPoint(p2);
    const int32_t cluster2 = CM_LeafCluster(leaf2);
    const int32_t area2 = CM_LeafArea(leaf2);
    if (cluster2 < 0 || !(row[cluster2 >> 3] & (1 << (cluster2 & 7)))) {
        return 0;
    }
    if (areasToo && !CM_AreasLinked(area1, area2)) {
        return 0;
    }
    return 1;
}

namespace {

using namespace svTrapArgs;

// Gives null for a number out of range and leaves the reaction to the caller: dropping a client or
// sending to one ignores it, while the user command traps raise an error. The slot itself may
// still be free.
serverClient_t *ClientOrNull(intptr_t number) {
    if (!svs.clients || number < 0 || number >= svs.clientCount) {
        return nullptr;
    }
    return &svs.clients[number];
}

// The tables of trap 15, checked against the server's limits and the module's memory.
void SV_LocateGameData(intptr_t entities, intptr_t count, intptr_t entitySize, intptr_t clients,
                       intptr_t clientSize) {
    if (count < 0 || count > MAX_GENTITIES) {
        Com_RaiseError(ERR_DROP, "SV_LocateGameData: bad entity count %ld", static_cast<long>(count));
    }
    // The stride has to hold at least the part the server shares with the module, and be a
    // multiple of 4 so that each record stays aligned. The upper bound also keeps the later
    // conversion to int32_t exact.
    if (entitySize < intptr_t(sizeof(sharedGameEntity_t)) || entitySize > 0x100000 || (entitySize & 3)) {
        Com_RaiseError(ERR_DROP, "SV_LocateGameData: bad entity size %ld", static_cast<long>(entitySize));
    }
    if (clientSize < intptr_t(sizeof(netPlayerState_t)) || clientSize > 0x100000 || (clientSize & 3)) {
        Com_RaiseError(ERR_DROP, "SV_LocateGameData: bad client size %ld", static_cast<long>(clientSize));
    }
    // The server binds each client slot to the entity of its number, so the
    // entity table must hold those too, whatever count the module states.
    const int32_t clientCount = svs.clients ? svs.clientCount : 0;
    // The larger of the two counts decides how much memory is checked: with 20 entities stated and
    // 64 client slots, 64 records have to lie inside the module.
    const intptr_t touched = count > clientCount ? count : clientCount;
    auto *entityTable = static_cast<sharedGameEntity_t *>(Bytes(entities, entitySize * (touched > 0 ? touched : 1)));
    auto *clientTable = static_cast<netPlayerState_t *>(Bytes(clients, clientSize * (clientCount > 0 ? clientCount : 1)));
    // A null table passes only when nothing would be read from it.
    if ((!entityTable && touched) || (!clientTable && clientCount)) {
        Com_RaiseError(ERR_DROP, "SV_LocateGameData: null table");
    }
    // Joining both addresses with OR lets one test catch a low bit set in either.
    if ((reinterpret_cast<uintptr_t>(entityTable) | reinterpret_cast<uintptr_t>(clientTable)) & 3) {
        Com_RaiseError(ERR_DROP, "SV_LocateGameData: misaligned table");
    }
    // Stored only after all the checks, so a rejected call leaves the previous tables in place.
    sv.gentities = entityTable;
    sv.gentitySize = int32_t(entitySize);
    sv.numEntities = int32_t(count);
    sv.gameClients = clientTable;
    sv.gameClientSize = int32_t(clientSize);
}

// Sweeps the box from the origin to the origin, a trace of no length, so startSolid alone tells
// whether it overlaps the entity. The bounds are therefore world coordinates. Only a brush model
// is turned by its angles; boxes stay aligned to the axes.
int32_t SV_EntityContact(const float *mins, const float *maxs, const sharedGameEntity_t *ent, int32_t capsule) {
    static const vec3_t zero = {0, 0, 0};
    const cmModelHandle_t clip = SV_ClipHandleForEntity(ent);
    collisionTrace_t trace;
    CM_TraceBoxTransformed(&trace, zero, zero, mins, maxs, clip, -1, ent->currentOrigin,
                           ent->bmodel ? ent->currentAngles : zero, capsule);
    return trace.startSolid;
}

// Without a game-type module the call is skipped and the game module gets 0.
intptr_t SV_GametypeForward(int32_t command, intptr_t argument) {
    return gtvm ? VM_Call(gtvm, command, argument) : 0;
}

}  // namespace

// Entry point for system calls of the game module: args[0] is the trap number and the rest are its
// arguments. Traps known here are answered in the switch; others are offered in turn to the text
// parser, the bots, the skeletal models and the random-map code, each reporting whether it took
// the call. A number nobody takes is a drop error. Traps without a result return 0.
intptr_t SV_DispatchGameTrap(intptr_t *args) {
    const intptr_t *a = args;
    switch (a[0]) {
        case G_PRINT:
            return CommonTrap(VM_TRAP_PRINT, a);
        case G_ERROR:
            return CommonTrap(VM_TRAP_ERROR, a);
        case G_MILLISECONDS:
            return CommonTrap(VM_TRAP_MILLISECONDS, a);
        case G_CVAR_REGISTER:
            return CommonTrap(VM_TRAP_CVAR_REGISTER, a);
        case G_CVAR_UPDATE:
            return CommonTrap(VM_TRAP_CVAR_UPDATE, a);
        case G_CVAR_SET:
            Cvar_SetForced(CvarName(a[1]), Text(a[2]));
            return 0;
        case G_CVAR_INTEGER_VALUE:
            return Cvar_ModuleIntOf(CvarName(a[1]));
        case G_CVAR_VARIABLE_STRING_BUFFER:
            // A size of 0 or less is ignored before the address is translated, because the length
            // checked there is this same size.
            if (a[3] > 0) {
                Cvar_ModuleCopyTextOf(CvarName(a[1]), static_cast<char *>(Bytes(a[2], a[3])), int32_t(a[3]));
            }
            return 0;
        case G_ARGC:
            return Cmd_ArgCount();
        case G_ARGV:
            if (a[3] > 0) {
                Cmd_ArgCopy(unsigned(a[1]), static_cast<char *>(Bytes(a[2], a[3])), int32_t(a[3]));
            }
            return 0;
        case G_FS_FOPEN_FILE:
            return FS_ModuleOpenFile(gvm, Text(a[1]), Ptr<fileHandle_t>(a[2]), int32_t(a[3]));
        case G_FS_READ:
            return FS_ModuleRead(gvm, Bytes(a[1], a[2]), int32_t(a[2]), fileHandle_t(a[3]));
        case G_FS_WRITE:
            return FS_ModuleWrite(gvm, Bytes(a[1], a[2]), int32_t(a[2]), fileHandle_t(a[3]));
        case G_FS_FCLOSE_FILE:
            FS_ModuleCloseFile(gvm, fileHandle_t(a[1]));
            return 0;
        case G_SEND_CONSOLE_COMMAND:
            // The mode is checked as the full-width argument, before the conversion to int32_t
            // could cut it down to an accepted value.
            if (a[1] < 0 || a[1] > 2) {
                Com_RaiseError(ERR_DROP, "SV_DispatchGameTrap: bad command buffer mode %ld", static_cast<long>(a[1]));
            }
            Cbuf_ExecuteText(int32_t(a[1]), Text(a[2]));
            return 0;
        case G_LOCATE_GAME_DATA:
            SV_LocateGameData(a[1], a[2], a[3], a[4], a[5]);
            return 0;
        case G_GET_WORLD_BOUNDS:
            CM_WorldBounds(*Req<vec3_t>(a[1]), *Req<vec3_t>(a[2]));
            return 0;
        case G_DROP_CLIENT:
            if (serverClient_t *cl = ClientOrNull(a[1]); cl && cl->state != CS_FREE) {
                SV_DisconnectClient(cl, Text(a[2]));  // an empty slot has nobody to drop
            }
            return 0;
        case G_SEND_SERVER_COMMAND:
            // Only -1 is passed on without a client; any other number outside the client array is
            // ignored. The module's text goes through "%s" so that a percent sign in it is not
            // read as a format.
            if (a[1] == -1) {
                SV_QueueServerCommand(nullptr, "%s", Text(a[2]));
            } else if (serverClient_t *cl = ClientOrNull(a[1])) {
                SV_QueueServerCommand(cl, "%s", Text(a[2]));
            }
            return 0;
        case G_SET_CONFIGSTRING:
            SV_SetConfigstring(int32_t(a[1]), Text(a[2]));
            return 0;
        case G_GET_CONFIGSTRING:
            if (a[3] <= 0) {
                SV_GetConfigstring(int32_t(a[1]), nullptr, int32_t(a[3]));  // the size's drop error
            }
            SV_GetConfigstring(int32_t(a[1]), static_cast<char *>(Bytes(a[2], a[3])), int32_t(a[3]));
            return 0;
        case G_GET_USERINFO:
            // With a bad size, SV_GetUserinfo raises its error before it touches the buffer, so
            // null can be passed and the address is not translated.
            if (a[3] <= 0) {
                SV_GetUserinfo(int32_t(a[1]), nullptr, int32_t(a[3]));
            }
            SV_GetUserinfo(int32_t(a[1]), static_cast<char *>(Bytes(a[2], a[3])), int32_t(a[3]));
            return 0;
        case G_SET_USERINFO:
            SV_SetUserinfo(int32_t(a[1]), Text(a[2]));
            return 0;
        case G_GET_SERVERINFO:
            if (a[2] < 1) {
                Com_RaiseError(ERR_DROP, "SV_GetServerinfo: bufferSize == %i", int32_t(a[2]));
            }
            Util_strncpyz(static_cast<char *>(Bytes(a[1], a[2])), Cvar_FlagInfoString(CVAR_SERVERINFO),
                          int32_t(a[2]));
            return 0;
        case G_CM_REGISTER_TERRAIN:
            return CM_AddTerrain(Text(a[1]), 1)->id;
        case G_SET_BRUSH_MODEL:
            SV_SetBrushModel(Req<sharedGameEntity_t>(a[1]), VM_StringFromArg(a[2]));
            return 0;
        case G_SET_ACTIVE_SUBBSP:
            SV_SetActiveSubBSP(int32_t(a[1]));
            return 0;
        case G_TRACE:
        case G_TRACECAPSULE: {
            collisionTrace_t *result = Req<collisionTrace_t>(a[1]);
            // The box bounds are optional: an address of 0 is handed on as null instead of being
            // translated.
            SV_TraceBox(result, *Req<vec3_t>(a[2]), a[3] ? *Req<vec3_t>(a[3]) : nullptr,
                        a[4] ? *Req<vec3_t>(a[4]) : nullptr, *Req<vec3_t>(a[5]), int32_t(a[6]), int32_t(a[7]),
                        a[0] == G_TRACECAPSULE ? 1 : 0);
            return 0;
        }
        case G_POINT_CONTENTS:
            return SV_ContentsAtPoint(*Req<vec3_t>(a[1]), int32_t(a[2]));
        case G_IN_PVS:
        case G_IN_PVS_IGNORE_PORTALS:
            // Both traps share one test; only G_IN_PVS also asks whether the areas are linked.
            return SV_InPVS(*Req<vec3_t>(a[1]), *Req<vec3_t>(a[2]), a[0] == G_IN_PVS);
        case G_ADJUST_AREA_PORTAL_STATE: {
            const serverEntity_t *svEnt = SV_SvEntityForGentity(Req<sharedGameEntity_t>(a[1]));
            // A portal joins two areas, so an entity without a second one has no state to change.
            if (svEnt->areanum2 != -1) {
                CM_AdjustAreaPortalState(svEnt->areanum, svEnt->areanum2, int32_t(a[2]));
            }
            return 0;
        }
        case G_AREAS_CONNECTED:
            return CM_AreasLinked(int32_t(a[1]), int32_t(a[2]));
        case G_LINKENTITY:
            SV_LinkEntityToWorld(Req<sharedGameEntity_t>(a[1]));
            return 0;
        case G_UNLINKENTITY:
            SV_UnlinkEntity(Req<sharedGameEntity_t>(a[1]));
            return 0;
        case G_ENTITIES_IN_BOX: {
            // The count is limited before the list is translated, so the memory checked and the
            // number of entries that may be written are the same.
            const int32_t maxCount = a[4] < 0 ? 0 : (a[4] > MAX_GENTITIES ? MAX_GENTITIES : int32_t(a[4]));
            int32_t *list = Ptr<int32_t>(a[3], maxCount);
            return list ? SV_EntitiesInBox(*Req<vec3_t>(a[1]), *Req<vec3_t>(a[2]), list, maxCount) : 0;
        }
        case G_ENTITY_CONTACT:
        case G_ENTITY_CONTACTCAPSULE:
            return SV_EntityContact(*Req<vec3_t>(a[1]), *Req<vec3_t>(a[2]), Req<sharedGameEntity_t>(a[3]),
                                    a[0] == G_ENTITY_CONTACTCAPSULE ? 1 : 0);
        case G_GET_USERCMD: {
            serverClient_t *cl = ClientOrNull(a[1]);
            if (!cl) {
                Com_RaiseError(ERR_DROP, "SV_GetUsercmd: bad clientNum:%i", int32_t(a[1]));
            }
            *Req<userCommand_t>(a[2]) = cl->lastUsercmd;
            return 0;
        }
        case G_GET_ENTITY_TOKEN: {
            // The size is brought into the int32_t range first. A null buffer then becomes size 0,
            // which skips a token without storing it.
            const int32_t size = a[2] < 0 ? 0 : int32_t(a[2] > INT32_MAX ? INT32_MAX : a[2]);
            char *buffer = static_cast<char *>(Bytes(a[1], size));
            return SV_GetEntityToken(buffer, buffer ? size : 0);
        }
        case G_FS_GETFILELIST:
            if (a[4] <= 0) {
                return 0;
            }
            return FS_FileListToBuffer(Text(a[1]), Text(a[2]), static_cast<char *>(Bytes(a[3], a[4])),
                                       int32_t(a[4]));
        case G_BOT_GAME_ALLOC:
            return SV_BotGameAlloc(int32_t(a[1]));
        case G_BOT_GAME_FREE:
            SV_BotGameFree(int32_t(a[1]));
            return 0;
        case G_REAL_TIME:
            return Com_LocalTime(Ptr<comLocalTime_t>(a[1]));
        case G_SNAPVECTOR:
            Sys_RoundVector(*Req<vec3_t>(a[1]));
            return 0;

        case G_MEMSET:
            return CommonTrap(VM_TRAP_MEMSET, a);
        case G_MEMCPY:
            return CommonTrap(VM_TRAP_MEMCPY, a);
        case G_STRNCPY:
            return CommonTrap(VM_TRAP_STRNCPY, a);
        case G_SIN:
            return CommonTrap(VM_TRAP_SIN, a);
        case G_COS:
            return CommonTrap(VM_TRAP_COS, a);
        case G_ATAN2:
            return CommonTrap(VM_TRAP_ATAN2, a);
        case G_SQRT:
            return CommonTrap(VM_TRAP_SQRT, a);
        case G_ANGLEVECTORS:
            Util_AnglesToDirections(*Req<vec3_t>(a[1]), a[2] ? *Req<vec3_t>(a[2]) : nullptr,
                                    a[3] ? *Req<vec3_t>(a[3]) : nullptr, a[4] ? *Req<vec3_t>(a[4]) : nullptr);
            return 0;
        case G_PERPENDICULARVECTOR:
            Util_AnyPerpendicular(*Req<vec3_t>(a[1]), *Req<vec3_t>(a[2]));
            return 0;
        case G_FLOOR:
            return CommonTrap(VM_TRAP_FLOOR, a);
        case G_CEIL:
            return CommonTrap(VM_TRAP_CEIL, a);
        case G_ACOS:
            return CommonTrap(VM_TRAP_ACOS, a);
        case G_ASIN:
            return CommonTrap(VM_TRAP_ASIN, a);
        case G_MATRIXMULTIPLY:
            // Each matrix is three vectors in a row, so three elements are checked for every
            // address.
            Util_Mat3Multiply(Req<vec3_t>(a[1], 3), Req<vec3_t>(a[2], 3), Req<vec3_t>(a[3], 3));
            return 0;

        case G_BOT_USER_COMMAND: {
            serverClient_t *cl = ClientOrNull(a[1]);
            if (!cl) {
                Com_RaiseError(ERR_DROP, "SV_ApplyUserCommand: bad clientNum:%i", int32_t(a[1]));
            }
            SV_ApplyUserCommand(cl, Req<userCommand_t>(a[2]));
            return 0;
        }

        case G_VM_LOCALALLOC:
        case G_VM_LOCALALLOCUNALIGNED:
        case G_VM_LOCALTEMPALLOC:
        case G_VM_LOCALTEMPFREE:
        case G_VM_LOCALSTRINGALLOC:
            // The difference selects the operation, which relies on these five trap numbers being
            // consecutive. The running module is used rather than gvm, so memory comes from
            // whoever made the call.
            return VM_LocalAreaTrap(VM_CurrentModule(), int32_t(a[0] - G_VM_LOCALALLOC), a[1]);

        case G_GT_INIT:
            SV_InitGametypeModule(Text(a[1]), a[2] ? 1 : 0);
            return 0;
        case G_GT_EVENT:
            return SV_GametypeForward(GT_EVENT, a[1]);
        case G_GT_RUN_FRAME:
            return SV_GametypeForward(GT_RUN_FRAME, a[1]);
        case G_GT_COMMAND:
            return gtvm ? VM_Call(gtvm, GT_COMMAND, a[1], a[2], a[3], a[4], a[5], a[6], a[7]) : 0;

        default:
            break;
    }
    // A trap in the parser's range that the parser does not take falls through to the handlers
    // below.
    if (a[0] >= G_TEXT_PARSER_FIRST && a[0] <= G_TEXT_PARSER_LAST) {
        intptr_t result = 0;
        if (TP_RunTrap(TP_DISPATCH_GAME, TP_CurrentModuleMemory(), args, &result)) {
            return result;
        }
    }
    if (intptr_t result = 0; SV_BotDispatchTrap(args, &result)) {
        return result;
    }
    if (intptr_t result = 0; V2_GameTrap(a, &result)) {
        return result;
    }
    if (intptr_t result = 0; SV_RmgGameTrap(a, &result)) {
        return result;
    }
    Com_RaiseError(ERR_DROP, "Bad game system trap: %i", int32_t(a[0]));
}

// [SECTION] game-type dispatcher

namespace {

// The game-type module is the one running here, so the block's address has to be translated
// against gvm by name.
char *SV_GametypeBlock(int index) {
    return static_cast<char *>(VM_PointerFromArgFor(gvm, gametypeBlocks[index], GT_EXCHANGE_BLOCK_SIZE));
}

// The text (cut to the block) in the first exchange block; its module address.
intptr_t SV_GametypeText(intptr_t address) {
    // Carries text from the caller's memory into the game module's, since neither can use the
    // other's addresses. Each call overwrites block 0, so a command can pass only one text this
    // way.
    Util_strncpyz(SV_GametypeBlock(0), Text(address), GT_EXCHANGE_BLOCK_SIZE);
    return gametypeBlocks[0];
}

intptr_t SV_GametypeGameCommand(intptr_t sub, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) {
    return VM_Call(gvm, GAME_GAMETYPE_COMMAND, sub, a, b, c);
}

}  // namespace

// Entry point for system calls of the game-type module. The basic traps from G_PRINT to
// G_CVAR_VARIABLE_STRING_BUFFER are shared with the game dispatcher; 116 to 130 become
// sub-commands of one game module export. Anything else, or a missing game module, gives -1, as do
// the commands whose result is not passed back.
intptr_t SV_DispatchGametypeTrap(intptr_t *args) {
    const intptr_t *a = args;
    if (a[0] >= G_PRINT && a[0] <= G_CVAR_VARIABLE_STRING_BUFFER) {
        return SV_DispatchGameTrap(args);
    }
    if (a[0] < GTT_FIRST_FORWARDED || a[0] > GTT_LAST_FORWARDED || !gvm) {
        return -1;
    }
    // The sub-commands count on past 124, which has none: 125 is 8, 130 is 13.
    const intptr_t sub = a[0] - GTT_FIRST_FORWARDED - (a[0] > GTT_GET_TRIGGER_TARGET ? 1 : 0);
    switch (a[0]) {
        case 116:
            SV_GametypeGameCommand(sub, a[1], SV_GametypeText(a[2]));
            return -1;
        case 117:
        case 120:
        case 128:
            SV_GametypeGameCommand(sub, a[1]);
            return -1;
        case 118: {
            SV_GametypeGameCommand(sub, a[1], gametypeBlocks[0], a[3]);
            // The caller's size is limited to one block, because that is all the game module can
            // have filled.
            const int32_t size = a[3] < 0 ? 0 : (a[3] > GT_EXCHANGE_BLOCK_SIZE ? GT_EXCHANGE_BLOCK_SIZE : int32_t(a[3]));
            if (size > 0) {
                char *buffer = static_cast<char *>(Bytes(a[2], size));
                const char *block = SV_GametypeBlock(0);
                Util_strncpyz(buffer, block, size);  // size - 1 characters and the terminator
            }
            return -1;
        }
        case 119:
        case 129:
            return SV_GametypeGameCommand(sub, SV_GametypeText(a[1]));
        case 121:
        case 123: {
            const intptr_t text = SV_GametypeText(a[2]);
            // The two 32-bit values after the text travel in the second block, so they do not
            // overwrite the text in the first.
            memcpy(SV_GametypeBlock(1), Req<uint32_t>(a[3], 2), 8);
            return SV_GametypeGameCommand(sub, a[1], text, gametypeBlocks[1]);
        }
        case 122:
            SV_GametypeGameCommand(sub, a[1], SV_GametypeText(a[2]));
            return -1;
        case 125:
            return SV_GametypeGameCommand(sub, a[1], a[2]);
        case 126:
        case 127:
            SV_GametypeGameCommand(sub, a[1], a[2]);
            return -1;
        case 130:
            // The game module fills both blocks during this call, so the copies have to follow it.
            // Each block returns three 32-bit values, 12 bytes, to the caller's two addresses.
            SV_GametypeGameCommand(sub, a[1], gametypeBlocks[0], gametypeBlocks[1]);
            memcpy(Req<uint32_t>(a[2], 3), SV_GametypeBlock(0), 12);
            memcpy(Req<uint32_t>(a[3], 3), SV_GametypeBlock(1), 12);
            return -1;
        default:
            return -1;  // 124
    }
}
