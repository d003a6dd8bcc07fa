// The server's bot glue: the bot cvars, the bot library's import table over
// the world sectors, the collision model, the zone, the hunk and the file
// system, bot client slots, debug polygons, and the bot families of the
// server-game dispatcher.
//
// A bot is a client with a bot address, active from the moment its slot is
// taken. It receives no messages: it reads its server commands through trap
// 210, and its reliable acknowledge follows its sequence, so a bot whose
// module never reads them does not overflow.
//
// Module arguments are checked here: client numbers against the client
// array, point counts and buffer sizes against the memory they address.
// Records whose layout belongs to a navigation library (entity and area
// information, routes, predicted motion, the entity state of trap 207) are not
// handed on: this library reads none of them.
//
// [SECTION] imports
// [SECTION] set-up and frame
// [SECTION] bot clients
// [SECTION] system calls
#include "server/sv_local.h"
#include "server/sv_trap_args.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/str.h"
#include "vm/vm.h"
#include "core/zone.h"
#include "server/botlib/botlib.h"

#include <cmath>
#include <cstring>

namespace {

// Null until SV_BotInitBotLib fetches it. Shutting the library down leaves the pointer set, so a
// non-null value shows that the table was obtained, not that the library is started.
botlibExports_t *botlib_export;
// Null until SV_BotRegisterCvars runs, so each user tests the pointer before its value.
consoleVar_t *bot_enable;
consoleVar_t *bot_maxdebugpolys;

// Debug polygons (import slots 17 to 21, game traps 44 and 45); ids 1..count.
constexpr int MAX_DEBUG_POLYGONS = 1024;
// Caps both the record size and the memory range checked for trap 44. With three-float points a
// record takes 12 + 128 * 12 = 1548 bytes.
constexpr int MAX_DEBUG_POLYGON_POINTS = 128;
// One pool slot. The points are stored inline at full capacity, so creating or showing a polygon
// never allocates.
struct botDebugPolygon_t {
    // The only field a removal clears. The other fields keep their old values until the slot is
    // handed out again.
    int32_t inuse;
    int32_t color;
    int32_t numPoints;
    vec3_t points[MAX_DEBUG_POLYGON_POINTS];
};
// Indexed directly by id. Null before the first SV_BotInitBotLib, which makes creation answer 0
// and removal and showing do nothing.
botDebugPolygon_t *debugPolygons;
// Records in the pool including the unused record 0, so valid ids satisfy 0 < id <
// debugPolygonCount.
int32_t debugPolygonCount;

// What the bot library may take from the zone before it is told nothing is left.
constexpr int32_t BOTLIB_ZONE_BUDGET = 64 * 1024 * 1024;

// [SECTION] imports

void SV_BotCopyTrace(botTrace_t *out, const collisionTrace_t &trace) {
    // Cleared first so that a field not filled below reads 0 instead of stack garbage.
    memset(out, 0, sizeof *out);
    out->allsolid = trace.allSolid;
    out->startsolid = trace.startSolid;
    out->fraction = trace.fraction;
    memcpy(out->endpos, trace.endPos, sizeof out->endpos);
    memcpy(out->planeNormal, trace.plane.normal, sizeof out->planeNormal);
    out->planeDist = trace.plane.dist;
    out->surfaceFlags = trace.surfaceFlags;
    out->contents = trace.contents;
    out->ent = trace.entityNum;
}

void SV_BotTrace(botTrace_t *out, const float *start, const float *mins, const float *maxs, const float *end,
                 int passent, int contentmask) {
    collisionTrace_t trace;
    SV_TraceBox(&trace, start, mins, maxs, end, passent, contentmask, 0);
    SV_BotCopyTrace(out, trace);
}

// Tests the box against one entity only, where SV_BotTrace goes through the world sectors. A
// number outside the entity table, or a missing table, is answered as a complete miss and not as
// an error.
void SV_BotEntityTrace(botTrace_t *out, const float *start, const float *mins, const float *maxs,
                       const float *end, int entnum, int contentmask) {
    collisionTrace_t trace;
    memset(&trace, 0, sizeof trace);
    // The preset describes a miss: full fraction, end position at the requested end, no entity
    // hit. It is what the library gets when the block below is skipped.
    trace.fraction = 1.0f;
    memcpy(trace.endPos, end, sizeof trace.endPos);
    trace.entityNum = ENTITYNUM_NONE;
    if (sv.gentities && entnum >= 0 && entnum < sv.numEntities) {
        const sharedGameEntity_t *ent = SV_GentityNum(entnum);
        static const vec3_t zero = {0, 0, 0};
        // Only brush models are traced with their angles. Other entities clip as axis-aligned
        // boxes, which do not turn with the entity, so they get zero angles.
        CM_TraceBoxTransformed(&trace, start, end, mins, maxs, SV_ClipHandleForEntity(ent), contentmask,
                               ent->currentOrigin, ent->bmodel ? ent->currentAngles : zero, 0);
        // The collision model knows the shape but not whose it is, so the entity number is filled
        // in here, and only when the move was cut short.
        if (trace.fraction < 1.0f) {
            trace.entityNum = entnum;
        }
    }
    SV_BotCopyTrace(out, trace);
}

int SV_BotPointContents(const float *point) {
    return SV_ContentsAtPoint(point, -1);
}

int SV_BotInPVS(const float *p1, const float *p2) {
    return SV_InPVS(p1, p2, true);
}

// A missing world text becomes an empty string, so the library's parser always receives a
// readable, terminated text.
const char *SV_BotMapEntityText() {
    const char *text = CM_WorldEntityText();
    return text ? text : "";
}

// Gives the bounds of an inline model, enlarged when any angle is nonzero. Each output pointer may
// be null and is then skipped; null angles count as unturned.
void SV_BotModelBounds(int modelnum, const float *angles, float *outmins, float *outmaxs, float *origin) {
    vec3_t mins, maxs;
    CM_GetModelBounds(CM_InlineModel(modelnum), mins, maxs);
    if (angles && (angles[0] || angles[1] || angles[2])) {
        // Turned: a cube that holds the model in any orientation.
        float radius = 0;
        for (int i = 0; i < 3; ++i) {
            // Takes the larger distance from the model's own origin on each axis. The root of
            // their squared sum reaches the farthest possible corner, so no rotation can leave the
            // cube. Bounds (-8,-8,0) to (8,8,32) give extents 8, 8, 32 and a radius of sqrt(1152),
            // about 33.9.
            const float extent = fabsf(mins[i]) > fabsf(maxs[i]) ? fabsf(mins[i]) : fabsf(maxs[i]);
            radius += extent * extent;
        }
        radius = sqrtf(radius);
        for (int i = 0; i < 3; ++i) {
            mins[i] = -radius;
            maxs[i] = radius;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (outmins) {
            outmins[i] = mins[i];
        }
        if (outmaxs) {
            outmaxs[i] = maxs[i];
        }
        if (origin) {
            // The midpoint is taken after any enlargement, so a turned model reports 0 on each
            // axis. The unturned example above would report (0, 0, 16).
            origin[i] = (mins[i] + maxs[i]) * 0.5f;
        }
    }
}

// Runs a command text as the bot's own, as a command the client sent: the
// game module's client command export sees it.
void SV_BotExecuteCommand(int client, const char *command) {
    if (!svs.clients || client < 0 || client >= svs.clientCount || !gvm) {
        return;
    }
    serverClient_t *cl = &svs.clients[client];
    if (cl->state != CS_ACTIVE || !SV_IsBot(cl)) {
        return;  // only a bot in the world speaks through the library
    }
    SV_RunClientCommand(cl, command, 1);
}

// Reports the rest of a fixed budget, not the real free space of the zone. The debug polygon pool
// carries the same tag and so counts against it. Use beyond 64 MB reads as 0, never as a negative
// size.
int SV_BotAvailableMemory() {
    const int32_t left = BOTLIB_ZONE_BUDGET - Z_TagBytes(TAG_BOTLIB);
    return left > 0 ? left : 0;
}

void *SV_Bot_HunkAlloc(int size) {
    return Hunk_Alloc(size, h_high);
}

// Takes the first free slot and returns its id, or 0 when the pool is missing or full. 0 can mean
// failure because the search starts at 1. Debug lines draw their ids from the same pool.
int SV_BotAddDebugPolygon(int color, int numPoints, const float (*points)[3]) {
    if (!debugPolygons) {
        return 0;
    }
    const int32_t limit = debugPolygonCount;
    for (int32_t i = 1; i < limit; ++i) {
        botDebugPolygon_t &poly = debugPolygons[i];
        if (poly.inuse) {
            continue;
        }
        poly.inuse = 1;
        poly.color = color;
        // Clamped before the copy, since the record has room for 128 points only: 200 becomes 128
        // and -3 becomes 0. The caller's array must hold at least the clamped count.
        poly.numPoints = numPoints < 0 ? 0 : (numPoints > MAX_DEBUG_POLYGON_POINTS ? MAX_DEBUG_POLYGON_POINTS : numPoints);
        // Null points are accepted, which lets SV_BotAddDebugLine reserve a slot without a shape.
        if (points) {
            memcpy(poly.points, points, sizeof(vec3_t) * size_t(poly.numPoints));
        }
        return i;
    }
    return 0;
}

void SV_BotRemoveDebugPolygon(int id) {
    if (debugPolygons && id > 0 && id < debugPolygonCount) {
        debugPolygons[id].inuse = 0;
    }
}

// Only reserves an id, with no points yet. SV_BotShowDebugLine supplies the shape later and can be
// called again to move the line.
int SV_BotAddDebugLine() {
    return SV_BotAddDebugPolygon(0, 0, nullptr);
}

// A line shows as a thin quad across it, a unit wide.
void SV_BotShowDebugLine(int line, const float *start, const float *end, int color) {
    if (!debugPolygons || line <= 0 || line >= debugPolygonCount || !debugPolygons[line].inuse) {
        return;
    }
    vec3_t dir, up = {0, 0, 1}, cross;
    for (int i = 0; i < 3; ++i) {
        dir[i] = end[i] - start[i];
    }
    // The cross product with the up axis gives a horizontal direction square to the line. For a
    // line from (0,0,0) to (10,0,0) it is (0,-10,0), which the scaling below turns into
    // (0,-0.5,0). The long edges then lie at y = 0.5 and y = -0.5.
    cross[0] = dir[1] * up[2] - dir[2] * up[1];
    cross[1] = dir[2] * up[0] - dir[0] * up[2];
    cross[2] = dir[0] * up[1] - dir[1] * up[0];
    const float length = sqrtf(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
    // A line straight up or of no length has a zero cross product. Skipping the scaling avoids a
    // division by zero, and the cross stays zero.
    if (length > 0) {
        for (float &c : cross) {
            c = c / length * 0.5f;
        }
    }
    botDebugPolygon_t &poly = debugPolygons[line];
    poly.color = color;
    poly.numPoints = 4;
    for (int i = 0; i < 3; ++i) {
        // The corners run around the outline: along one side from start to end, then back along
        // the other. Swapping two of them would make the quad cross itself.
        poly.points[0][i] = start[i] - cross[i];
        poly.points[1][i] = end[i] - cross[i];
        poly.points[2][i] = end[i] + cross[i];
        poly.points[3][i] = start[i] + cross[i];
    }
}

}  // namespace

// [SECTION] set-up and frame

botlibExports_t *SV_BotLibExports() {
    return botlib_export;
}

// Must run before the set-up and frame calls for the settings to count. Only the two cvars whose
// pointers are kept are read by this glue; the others are just registered under their names.
void SV_BotRegisterCvars() {
    bot_enable = Cvar_Get("bot_enable", "1", CVAR_LATCH);
    Cvar_Get("bot_developer", "0", CVAR_CHEAT);
    Cvar_Get("bot_debug", "0", CVAR_CHEAT);
    bot_maxdebugpolys = Cvar_Get("bot_maxdebugpolys", "2", 0);
    Cvar_Get("bot_thinktime", "100", CVAR_CHEAT);
    Cvar_Get("bot_minplayers", "0", 0);
    Cvar_Get("bot_nochat", "0", 0);
}

// Rebuilds the polygon pool and fetches the export table; it does not start the library, which
// SV_BotLibSetup does. It may be called again, but polygon ids from before then refer to a pool
// that has been freed.
void SV_BotInitBotLib() {
    if (debugPolygons) {
        Z_Free(debugPolygons);
    }
    int32_t count = bot_maxdebugpolys ? bot_maxdebugpolys->integer : 0;
    // The cvar is read here only, so a new value takes effect at the next call. A value of 2 gives
    // 3 records with ids 1 and 2; 5000 is cut to 1023, giving 1024 records; a negative value
    // leaves only record 0, and creation then always answers 0.
    count = count < 0 ? 0 : (count > MAX_DEBUG_POLYGONS - 1 ? MAX_DEBUG_POLYGONS - 1 : count);
    debugPolygonCount = count + 1;  // id 0 is never handed out
    debugPolygons = static_cast<botDebugPolygon_t *>(
        Z_Malloc(int32_t(sizeof(botDebugPolygon_t)) * debugPolygonCount, TAG_BOTLIB, true));

    // Printing, the zone and the files go as the library's default record does.
    botlibImports_t imports = BotImport_Default();
    // From here on the default record's entries are replaced by the server's own. All of them must
    // be set before the table is requested below, as that call receives the record.
    imports.Trace = SV_BotTrace;
    imports.EntityTrace = SV_BotEntityTrace;
    imports.PointContents = SV_BotPointContents;
    imports.inPVS = SV_BotInPVS;
    imports.BSPEntityData = SV_BotMapEntityText;
    imports.BSPModelMinsMaxsOrigin = SV_BotModelBounds;
    imports.BotClientCommand = SV_BotExecuteCommand;
    imports.AvailableMemory = SV_BotAvailableMemory;
    imports.HunkAlloc = SV_Bot_HunkAlloc;
    imports.DebugLineCreate = SV_BotAddDebugLine;
    // Lines and polygons share one pool, so a single removal function serves both slots.
    imports.DebugLineDelete = SV_BotRemoveDebugPolygon;
    imports.DebugLineShow = SV_BotShowDebugLine;
    imports.DebugPolygonCreate = SV_BotAddDebugPolygon;
    imports.DebugPolygonDelete = SV_BotRemoveDebugPolygon;
    botlib_export = BotLib_GetExportTable(BOTLIB_API_VERSION, &imports);
}

// With bots disabled this answers 0 without touching the library. A missing export table is
// reported and answers -1; otherwise the library's own startup code is passed on.
int32_t SV_BotLibSetup() {
    if (!bot_enable || !bot_enable->integer) {
        return 0;
    }
    if (!botlib_export) {
        Com_PrintMessage("^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
        return -1;
    }
    return botlib_export->top.BotLib_Startup();
}

int32_t SV_BotLibTeardown() {
    if (!botlib_export) {
        return -1;
    }
    return botlib_export->top.BotLibShutdown();
}

// Does nothing while bots are disabled or no game module is loaded. The packet times are refreshed
// before the module runs its bot frame.
void SV_BotRunFrame(int32_t time) {
    if (!bot_enable || !bot_enable->integer || !gvm) {
        return;
    }
    if (svs.clients) {
        for (int32_t i = 0; i < svs.clientCount; ++i) {
            if (svs.clients[i].state >= CS_CONNECTED && SV_IsBot(&svs.clients[i])) {
                svs.clients[i].lastPacketTime = svs.time;  // a bot never times out
            }
        }
    }
    VM_Call(gvm, GAME_BOT_FRAME, time);
}

// [SECTION] bot clients

int32_t SV_BotAllocClientSlot() {
    if (!svs.clients || !sv.gentities) {
        return -1;
    }
    // The slot's entity must lie in the table the game module located.
    const int32_t limit = svs.clientCount < sv.numEntities ? svs.clientCount : sv.numEntities;
    for (int32_t i = 0; i < limit; ++i) {
        serverClient_t *cl = &svs.clients[i];
        if (cl->state != CS_FREE) {
            continue;
        }
        // Wipes what the slot's last user left, sequences and reliable commands included. It has
        // to come before the assignments below, which it would otherwise erase.
        memset(cl, 0, sizeof *cl);
        cl->gentity = SV_GentityNum(i);
        cl->gentity->s.entityNumber = i;
        // The slot goes straight to active, as a bot has no connection handshake or gamestate
        // download to wait for.
        cl->state = CS_ACTIVE;
        cl->lastPacketTime = svs.time;
        // This address type is what makes the client a bot to the rest of the glue. Without it the
        // slot could not be freed through SV_BotFreeClient or read through trap 210.
        cl->netchan.remoteAddress.type = NA_BOT;
        cl->gamestateMessageNum = -1;
        cl->deltaMessage = -1;
        cl->nextSnapshotTime = svs.time;
        cl->rate = 16384;
        return i;
    }
    return -1;
}

// Releases a bot's slot. A number outside the client array is an error, and the code after the
// check relies on that error not returning.
void SV_BotFreeClient(int32_t clientNum) {
    if (!svs.clients || clientNum < 0 || clientNum >= svs.clientCount) {
        Com_RaiseError(ERR_DROP, "SV_BotFreeClient: bad clientNum: %i", clientNum);
    }
    serverClient_t *cl = &svs.clients[clientNum];
    if (!SV_IsBot(cl)) {
        return;  // a human's slot is not the bot glue's to free
    }
    // Only the state, the name and the entity's bot flag are reset here; SV_BotAllocClientSlot
    // clears the rest when the slot is used again.
    cl->state = CS_FREE;
    cl->name[0] = '\0';
    if (cl->gentity) {
        cl->gentity->svFlags &= ~SVF_BOT;
    }
}

// Has to run before a command is added, while reliableSequence still names the last one. Take a
// ring of 8 as an illustration: sequence 20 and acknowledge 12 move the acknowledge to 13, and
// once command 21 is added the unread ones are 14 to 21, exactly eight. Human clients are left
// alone, since their acknowledge comes from their messages.
void SV_BotKeepReliableWindow(serverClient_t *client) {
    if (SV_IsBot(client) && client->reliableSequence - client->reliableAcknowledge >= MAX_RELIABLE_COMMANDS - 1) {
        // The oldest unread command goes: the one about to be added keeps the ring within its size.
        client->reliableAcknowledge = client->reliableSequence - (MAX_RELIABLE_COMMANDS - 1);
    }
}

// Returns the entity number at a position in the client's current snapshot frame, or -1 past its
// end, so a caller can count the index up from 0 until it sees -1.
int32_t SV_BotEntityInSnapshot(int32_t clientNum, int32_t index) {
    if (!svs.clients || clientNum < 0 || clientNum >= svs.clientCount || !svs.snapshotEntities ||
        svs.numSnapshotEntities <= 0) {
        return -1;
    }
    const serverClient_t *cl = &svs.clients[clientNum];
    // The frames form a ring. Masking picks the right one only while PACKET_BACKUP is a power of
    // two.
    const clientSnapshotFrame_t &frame = cl->frames[cl->netchan.outgoingSequence & (PACKET_BACKUP - 1)];
    if (index < 0 || index >= frame.numEntities) {
        return -1;
    }
    // A frame's entities may wrap around the end of the shared ring. With 1000 entries, a first
    // entity of 998 and index 5, the sum 1003 lands on 3. The sum is made in 64 bits so it cannot
    // overflow.
    const int64_t at = (int64_t(frame.firstEntity) + index) % svs.numSnapshotEntities;
    // In C++ the remainder of a negative number is negative or zero, so -3 is moved up to 997 in a
    // ring of 1000.
    return svs.snapshotEntities[at < 0 ? at + svs.numSnapshotEntities : at].entityNumber;
}

// Hands out the oldest unread command and returns 1, or 0 when there is none. Each call takes at
// most one, so a bot has to call repeatedly to catch up.
int32_t SV_BotReadServerCommand(int32_t clientNum, char *buffer, int32_t size) {
    if (!svs.clients || clientNum < 0 || clientNum >= svs.clientCount) {
        return 0;
    }
    serverClient_t *cl = &svs.clients[clientNum];
    if (!SV_IsBot(cl) || cl->state < CS_CONNECTED) {
        return 0;  // a human's commands are acknowledged by its own messages
    }
    cl->lastPacketTime = svs.time;
    if (cl->reliableAcknowledge >= cl->reliableSequence) {
        return 0;
    }
    // The acknowledge names the last command read, so it is advanced first and then used as the
    // index. The command counts as read from here on, even when there is no buffer to copy it to.
    ++cl->reliableAcknowledge;
    const char *command = cl->reliableCommands[cl->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
    if (!command[0]) {
        return 0;
    }
    if (buffer && size > 0) {
        Util_strncpyz(buffer, command, size);
    }
    return 1;
}

// [SECTION] system calls

namespace {

using namespace svTrapArgs;

// Game trap numbers of the elementary-action slots ea.0 to ea.25.
constexpr int16_t EA_TRAPS[BOTLIB_EA_SLOTS] = {402, 400, 401, 403, 404, 405, 406, 409, 410, 412, 413, 414, 415,
                                               416, 417, 411, 407, 408, 418, 419, 420, 421, 422, 423, 424, 425};

// The ten AI slots reached from 565 on, in trap order; the others take 500 to 564 in slot order.
constexpr int8_t AI_LATE_SLOTS[10] = {51, 53, 43, 44, 14, 18, 29, 63, 46, 67};

// The AI slot a trap reaches, or -1.
int SV_BotAiSlotForTrap(intptr_t trap) {
    if (trap >= 565 && trap <= 574) {
        return AI_LATE_SLOTS[trap - 565];
    }
    if (trap < 500 || trap > 564) {
        return -1;
    }
    // Walks the slots and counts a trap number for each one that is not late. Slots 0 to 13 take
    // 500 to 513, slot 14 is late, so trap 514 reaches slot 15.
    int next = 500;
    for (int slot = 0; slot < BOTLIB_AI_SLOTS; ++slot) {
        bool late = false;
        for (int8_t l : AI_LATE_SLOTS) {
            late = late || l == slot;
        }
        // The short circuit matters: next advances only for slots that are not late.
        if (!late && next++ == trap) {
            return slot;
        }
    }
    return -1;
}

int SV_BotEaSlotForTrap(intptr_t trap) {
    for (int slot = 0; slot < BOTLIB_EA_SLOTS; ++slot) {
        if (EA_TRAPS[slot] == trap) {
            return slot;
        }
    }
    return -1;
}

// Dereferencing gives the array, which decays to a pointer to its first component. No floats are
// copied here.
const float *Vec(intptr_t address) {
    return *Req<vec3_t>(address);
}

// An int array of `count` entries (a count below 0 as none, capped at what a module may hold).
int32_t ArrayCount(intptr_t count) {
    return count < 0 ? 0 : (count > 65536 ? 65536 : int32_t(count));
}

// Runs one elementary action and always answers 0; the dispatcher has already made sure the
// library exists. Slots that need nothing but the client number go through a table of member
// pointers, the others through the switch.
intptr_t SV_BotActionTrap(int slot, const intptr_t *a) {
    const botlibActionExports_t &ea = botlib_export->ea;
    const int client = int(a[1]);
    using clientOnly_t = void (*botlibActionExports_t::*)(int);
    // The position is the slot number, so the order and the null gaps must match EA_TRAPS. Trap
    // 411 sits at index 15 there and calls the crouch entry here. Each null entry has its own case
    // in the switch below.
    static const clientOnly_t clientOnly[BOTLIB_EA_SLOTS] = {
        nullptr, nullptr, nullptr, nullptr,
        &botlibActionExports_t::BotAct_Gesture, &botlibActionExports_t::BotAct_Talk,
        &botlibActionExports_t::BotAct_Attack, &botlibActionExports_t::BotAct_Use,
        &botlibActionExports_t::BotAct_Respawn, &botlibActionExports_t::BotAct_MoveUp,
        &botlibActionExports_t::BotAct_MoveDown, &botlibActionExports_t::BotAct_MoveForward,
        &botlibActionExports_t::BotAct_MoveBack, &botlibActionExports_t::BotAct_MoveLeft,
        &botlibActionExports_t::BotAct_MoveRight, &botlibActionExports_t::BotAct_Crouch,
        &botlibActionExports_t::BotAct_ActionBit21, &botlibActionExports_t::BotAct_ActionBit20,
        nullptr, &botlibActionExports_t::BotAct_Jump, &botlibActionExports_t::BotAct_DelayedJump,
        nullptr, nullptr, nullptr, nullptr, &botlibActionExports_t::BotAct_ResetInput,
    };
    if (clientOnly[slot]) {
        (ea.*clientOnly[slot])(client);
        return 0;
    }
    switch (slot) {
        case 0:
            ea.BotAct_ClientCommand(client, Text(a[2]));
            break;
        case 1:
            ea.BotAct_Say(client, Text(a[2]));
            break;
        case 2:
            ea.BotAct_SayTeam(client, Text(a[2]));
            break;
        case 3:
            ea.BotAct_SetActionFlags(client, int(a[2]));
            break;
        case 18:
            ea.BotAct_SelectWeapon(client, int(a[2]));
            break;
        case 21:
            ea.BotAct_MoveDirection(client, Vec(a[2]), Float(a[3]));
            break;
        case 22:
            ea.BotAct_SetViewAngles(client, Vec(a[2]));
            break;
        case 23:
            ea.BotAct_EndFrame(client, Float(a[2]));
            break;
        case 24:
            ea.BotAct_GetInput(client, Float(a[2]), Req<botInput_t>(a[3]));
            break;
        default:
            break;
    }
    return 0;
}

// Navigation slots by trap; false for a number that is not one.
bool SV_BotNavigationTrap(const intptr_t *a, intptr_t *result) {
    const botlibNavigationExports_t &aas = botlib_export->aas;
    switch (a[0]) {
        case 300: *result = aas.AAS_EnableRoutingArea(int(a[1]), int(a[2])); return true;
        case 301: {
            // The same clamped count is used for the memory check and for the call, so the library
            // is never told of more entries than were checked. A count of 0 passes null and leaves
            // the address unchecked.
            const int32_t count = ArrayCount(a[4]);
            *result = aas.AAS_AreasInBox(Vec(a[1]), Vec(a[2]), count ? Req<int32_t>(a[3], count) : nullptr, count);
            return true;
        }
        // The record address in a[2] is ignored and null passed in its place; the same is done for
        // the records of traps 303, 318, 575 and 576.
        case 302: *result = aas.AAS_AreaInfo(int(a[1]), nullptr); return true;
        case 303: *result = aas.AAS_EntityInfo(int(a[1]), nullptr); return true;
        case 304: *result = aas.AAS_IsReady(); return true;
        case 305:
            aas.AAS_PresenceTypeBoundingBox(int(a[1]), *Req<vec3_t>(a[2]), *Req<vec3_t>(a[3]));
            *result = 0;
            return true;
        // FloatResult carries the float through the integer result. A plain assignment would
        // convert it and turn 1.75 into 1.
        case 306: *result = FloatResult(aas.AAS_CurrentTime()); return true;
        case 307: *result = aas.AAS_PointAreaNum(Vec(a[1])); return true;
        case 308: {
            const int32_t count = ArrayCount(a[5]);
            int32_t *areas = count ? Req<int32_t>(a[3], count) : nullptr;
            // The points are optional: a zero address passes null. The area array is required
            // whenever the count is above 0.
            vec3_t *points = count && a[4] ? Req<vec3_t>(a[4], count) : nullptr;
            *result = aas.AAS_TraceAreas(Vec(a[1]), Vec(a[2]), areas, points, count);
            return true;
        }
        case 309: *result = aas.AAS_ContentsAtPoint(Vec(a[1])); return true;
        case 310: *result = aas.AAS_NextMapEntity(int(a[1])); return true;
        case 311: {
            const int32_t size = ArrayCount(a[4]);
            char *value = size ? static_cast<char *>(Bytes(a[3], size)) : nullptr;
            *result = aas.AAS_MapEntityValue(int(a[1]), Text(a[2]), value, size);
            return true;
        }
        case 312: *result = aas.AAS_MapEntityVector(int(a[1]), Text(a[2]), *Req<vec3_t>(a[3])); return true;
        case 313: *result = aas.AAS_MapEntityFloat(int(a[1]), Text(a[2]), Req<float>(a[3])); return true;
        case 314: *result = aas.AAS_MapEntityInt(int(a[1]), Text(a[2]), Req<int32_t>(a[3])); return true;
        case 315: *result = aas.AAS_AreaReachability(int(a[1])); return true;
        case 316:
            *result = aas.AAS_TravelTimeToArea(int(a[1]), Vec(a[2]), int(a[3]), int(a[4]));
            return true;
        case 317: *result = aas.AAS_IsSwimming(Vec(a[1])); return true;
        case 318:
            *result = aas.AAS_PredictClientMotion(nullptr, int(a[2]), Vec(a[3]), int(a[4]), int(a[5]), Vec(a[6]),
                                                  Vec(a[7]), int(a[8]), int(a[9]), Float(a[10]), int(a[11]),
                                                  int(a[12]), int(a[13]));
            return true;
        case 575:
            *result = aas.AAS_FindAlternativeRoutes(Vec(a[1]), int(a[2]), Vec(a[3]), int(a[4]), int(a[5]), nullptr,
                                                    int(a[7]), int(a[8]));
            return true;
        case 576:
            *result = aas.AAS_ForecastRoute(nullptr, int(a[2]), Vec(a[3]), int(a[4]), int(a[5]), int(a[6]),
                                            int(a[7]), int(a[8]), int(a[9]), int(a[10]), int(a[11]));
            return true;
        case 577: *result = aas.AAS_ReachableAreaIndexForPoint(Vec(a[1])); return true;
        default: return false;
    }
}

// Top-level slots and the glue's own calls; false for a number that is not one.
bool SV_BotTopTrap(const intptr_t *a, intptr_t *result) {
    const botlibTopExports_t &top = botlib_export->top;
    *result = 0;
    switch (a[0]) {
        case 202: *result = top.BotLib_SetVariable(Text(a[1]), Text(a[2])); return true;
        case 203: {
            const int32_t size = ArrayCount(a[3]);
            *result = top.BotLib_GetVariable(Text(a[1]), size ? static_cast<char *>(Bytes(a[2], size)) : nullptr,
                                             size);
            return true;
        }
        case 204: *result = top.Precomp_DefineGlobal(Text(a[1])); return true;
        case 205: *result = top.BotStartFrame(Float(a[1])); return true;
        case 206: *result = top.BotLoadMap(Text(a[1])); return true;
        case 207: *result = top.BotUpdateEntity(int(a[1]), nullptr); return true;
        case 208: *result = top.BotLib_DebugTest(int(a[1]), nullptr, nullptr, nullptr); return true;
        case 578: *result = top.Precomp_OpenSourceHandle(Text(a[1])); return true;
        case 579: *result = top.Precomp_CloseSourceHandle(int(a[1])); return true;
        case 580: *result = top.Precomp_ReadTokenFromHandle(int(a[1]), Req<moduleToken_t>(a[2])); return true;
        // The name buffer has no size argument, so the module must provide
        // PRECOMP_SOURCE_NAME_SIZE bytes for it.
        case 581:
            *result = top.Precomp_SourceFileAndLine(
                int(a[1]), static_cast<char *>(Bytes(a[2], PRECOMP_SOURCE_NAME_SIZE)), Req<int32_t>(a[3]));
            return true;
        case 582: *result = top.Precomp_LoadGlobalDefines(Text(a[1])); return true;
        case 583: top.Precomp_RemoveAllGlobalDefines(); return true;
        default: return false;
    }
}

}  // namespace

// Returns whether the number belongs to the bot families; the answer itself goes into result, 0
// unless a call sets it. The calls in the first switch do not need the export table, so polygons
// and bot slots work without the library.
bool SV_BotDispatchTrap(const intptr_t *a, intptr_t *result) {
    *result = 0;
    switch (a[0]) {
        case G_BOT_ALLOCATE_CLIENT:
            *result = SV_BotAllocClientSlot();
            return true;
        case G_BOT_FREE_CLIENT:
            SV_BotFreeClient(int32_t(a[1]));
            return true;
        case G_DEBUG_POLYGON_CREATE: {
            // Clamped before the address check, so a request for 200 points needs only 128
            // readable ones, the number that will be copied.
            const int32_t count = a[2] < 0 ? 0 : (a[2] > MAX_DEBUG_POLYGON_POINTS ? MAX_DEBUG_POLYGON_POINTS : int32_t(a[2]));
            *result = SV_BotAddDebugPolygon(int(a[1]), count, count ? Req<vec3_t>(a[3], count) : nullptr);
            return true;
        }
        case G_DEBUG_POLYGON_DELETE:
            SV_BotRemoveDebugPolygon(int(a[1]));
            return true;
        case 200:
            *result = SV_BotLibSetup();
            return true;
        case 201:
            *result = SV_BotLibTeardown();
            return true;
        case 209:
            *result = SV_BotEntityInSnapshot(int32_t(a[1]), int32_t(a[2]));
            return true;
        // With a size of 0 or less no buffer is passed, but a waiting command is still consumed.
        case 210: {
            const int32_t size = ArrayCount(a[3]);
            *result = SV_BotReadServerCommand(int32_t(a[1]), size ? static_cast<char *>(Bytes(a[2], size)) : nullptr,
                                              size);
            return true;
        }
        default:
            break;
    }
    // Numbers outside these ranges go back to the caller as not handled. This comes before the
    // library check, so a foreign trap is not swallowed when the library is absent.
    const bool library = (a[0] >= 202 && a[0] <= 208) || (a[0] >= 300 && a[0] <= 318) ||
                         (a[0] >= 400 && a[0] <= 425) || (a[0] >= 500 && a[0] <= 583);
    if (!library) {
        return false;
    }
    if (!botlib_export) {
        return true;  // no library: every slot answers 0
    }
    if (const int slot = SV_BotEaSlotForTrap(a[0]); slot >= 0) {
        *result = SV_BotActionTrap(slot, a);
        return true;
    }
    // AI slots get the arguments without the trap number, so their first argument is at index 0.
    // The navigation and top-level handlers below take the whole array, as they switch on a[0].
    if (const int slot = SV_BotAiSlotForTrap(a[0]); slot >= 0) {
        *result = botlib_export->ai[slot](a + 1);
        return true;
    }
    return SV_BotNavigationTrap(a, result) || SV_BotTopTrap(a, result);
}
