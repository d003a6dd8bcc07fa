// The server's start-up, map start and shutdown, and the records they fill.
//
// [SECTION] state and cvars
// [SECTION] client array
// [SECTION] map start
// [SECTION] shutdown
// [SECTION] dedicated renderer print
#include "server/sv_local.h"

#include "skeletal/vesk_public.h"
#include "core/client_services.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/events.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "core/mathlib.h"
#include "net/msg.h"
#include "core/print.h"
#include "core/str.h"
#include "vm/vm.h"
#include "core/zone.h"
#include "renderer/model/tr_model.h"
#include "renderer/tr_public.h"

#include <sys/random.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

// [SECTION] state and cvars

serverPersistent_t svs;
// State of the current level, wiped by SV_ClearLevel at every map start, whereas svs lasts from
// SV_Startup until SV_ShutdownServer and so carries the clients and the clock from map to map.
serverLevel_t sv;
// Raised when the renderer has come up and the game module still has to be told; SV_StartMap
// lowers it first so that no report from an earlier level remains.
int32_t sv_rendererStarted;
int32_t sv_rendererShutDown;

// These pointers are filled from the table below by SV_Initialize; using one earlier would read
// through null.
consoleVar_t *sv_maxclients;
consoleVar_t *sv_hostname;
consoleVar_t *sv_pure;
consoleVar_t *sv_zombietime;
consoleVar_t *sv_fps;
consoleVar_t *sv_timeout;
consoleVar_t *sv_killserver;
consoleVar_t *sv_mapChecksum;
consoleVar_t *sv_serverid;

namespace {

// Null until SV_Initialize, which IsDedicated allows for.
consoleVar_t *dedicatedVar;
consoleVar_t *g_gametype;

// One row of the registration table: the variable's name, default and flags, and where to keep its
// pointer if code here needs quick access.
struct serverCvar_t {
    consoleVar_t **slot;  // nullptr: read by name where needed
    const char *name;
    const char *defaultText;
    int32_t flags;
};

// Short names keep each table row on one line; they are combined with OR, so S | L is a latched
// variable that appears in the server info.
constexpr int32_t S = CVAR_SERVERINFO, Y = CVAR_SYSTEMINFO, A = CVAR_ARCHIVE, I = CVAR_INIT,
                  L = CVAR_LATCH, R = CVAR_ROM, T = CVAR_TEMP, H = CVAR_HIDDEN, C = CVAR_CHEAT;

// The master server's host name: a setting the operator may change.
constexpr const char *kDefaultMaster = "master.zorv.net";

// Registered by SV_Initialize in this order.
const serverCvar_t serverCvars[] = {
    {nullptr, "dmflags", "0", S},
    {nullptr, "fraglimit", "20", S},
    {nullptr, "timelimit", "0", S},
    {&g_gametype, "g_gametype", "dm", S | L},
    {nullptr, "g_needpass", "0", S | R},
    {nullptr, "sv_keywords", "", S},
    {nullptr, "protocol", "2002", S | R},
    {nullptr, "mapname", "nomap", S | R},
    {nullptr, "sv_privateClients", "0", S},
    {&sv_hostname, "sv_hostname", "noname", A | S},
    {&sv_maxclients, "sv_maxclients", "8", S | L},
    {nullptr, "sv_maxRate", "0", A | S},
    {nullptr, "sv_minPing", "0", A | S},
    {nullptr, "sv_maxPing", "0", A | S},
    {nullptr, "sv_floodProtect", "1", A | S},
    {nullptr, "sv_allowAnonymous", "0", S},
    {nullptr, "sv_mapcycle", "none", A},
    {nullptr, "sv_lastmapcycle", "", R | H},
    {nullptr, "sv_cheats", "1", Y | R},
    {&sv_serverid, "sv_serverid", "0", Y | R},
    {&sv_pure, "sv_pure", "0", S | Y | I | R},
    {nullptr, "sv_paks", "", Y | R},
    {nullptr, "sv_pakNames", "", Y | R},
    {nullptr, "sv_referencedPaks", "", Y | R},
    {nullptr, "sv_referencedPakNames", "", Y | R},
    {nullptr, "rconPassword", "", T},
    {nullptr, "sv_privatePassword", "", T},
    {&sv_fps, "sv_fps", "20", T},  // its 20..40 range is not enforced
    {&sv_timeout, "sv_timeout", "200", T},
    {&sv_zombietime, "sv_zombietime", "2", T},
    {nullptr, "sv_allowDownload", "0", S},
    {nullptr, "sv_master1", kDefaultMaster, 0},
    {nullptr, "sv_master2", "", A},
    {nullptr, "sv_master3", "", A},
    {nullptr, "sv_master4", "", A},
    {nullptr, "sv_master5", "", A},
    {nullptr, "sv_reconnectlimit", "3", 0},
    {nullptr, "sv_showloss", "0", 0},
    {nullptr, "sv_padPackets", "0", 0},
    {&sv_killserver, "sv_killserver", "0", 0},
    {&sv_mapChecksum, "sv_mapChecksum", "", R},
    {nullptr, "RMG", "0", H},
    {nullptr, "RMG_seed", "0", H},
    {nullptr, "RMG_time", "day", H},
    {nullptr, "RMG_soundset", "", H},
    {nullptr, "RMG_textseed", "0", A | Y},
    {nullptr, "RMG_map", "small", A | Y},
    {nullptr, "RMG_timefile", "day", A},
    {nullptr, "RMG_terrain", "grassyhills", A},
    {nullptr, "RMG_sky", "", Y | H},
    {nullptr, "RMG_fog", "", Y | H},
    {nullptr, "RMG_weather", "", Y | H},
    {nullptr, "RMG_instances", "colombia", Y | H},
    {nullptr, "RMG_miscents", "deciduous", H},
    {nullptr, "RMG_music", "music/dm_vosk1", H},
    {nullptr, "RMG_mission", "ctf", Y | H},
    {nullptr, "RMG_course", "standard", Y | H},
    {nullptr, "RMG_distancecull", "5000", H | C},
    {nullptr, "RMG_forcepure", "1", I | R},
};

bool IsDedicated() {
    return dedicatedVar && dedicatedVar->integer != 0;
}

// Random bits that nobody outside may guess (voice passwords, checksum feed).
void SV_SecureRandomBytes(void *out, size_t count) {
    auto *bytes = static_cast<uint8_t *>(out);
    size_t done = 0;
    while (done < count) {
        // getrandom may deliver fewer bytes than asked for, so the loop goes on from where the
        // last call stopped.
        const ssize_t got = getrandom(bytes + done, count - done, 0);
        // Without random data the server stops, rather than going on with a buffer that is only
        // partly filled.
        if (got <= 0) {
            Com_RaiseError(ERR_FATAL, "SV_SecureRandomBytes: getrandom failed");
        }
        done += size_t(got);
    }
}

// A pronounceable random word of 8 letters for a voice-chat password.
void SV_MakeRandomWord(char *out, int size) {
    // There are 18 consonants and 5 vowels, the two divisors used below; a changed list needs its
    // divisor changed too. Even positions take a consonant and odd ones a vowel, so the bytes 0,
    // 0, 1, 1 give "bace".
    static const char consonants[] = "bcdfghjklmnprstvwz";
    static const char vowels[] = "aeiou";
    uint8_t bits[8];
    SV_SecureRandomBytes(bits, sizeof bits);
    int i = 0;
    // Stops one short of size to leave room for the terminator; a smaller buffer gets a shorter
    // word.
    for (; i < 8 && i < size - 1; ++i) {
        out[i] = (i & 1) ? vowels[bits[i] % 5] : consonants[bits[i] % 18];
    }
    out[i] = '\0';
}

}  // namespace

// Runs before any map start: it registers the console variables and fills the pointers that the
// other functions read without a null test. The bot variables are registered before the bot
// library is set up.
void SV_Initialize() {
    SV_AddOperatorCommands();
    dedicatedVar = Cvar_Get("dedicated", "0", CVAR_LATCH);
    for (const serverCvar_t &c : serverCvars) {
        consoleVar_t *var = Cvar_Get(c.name, c.defaultText, c.flags);
        if (c.slot) {
            *c.slot = var;
        }
    }
    SV_BotRegisterCvars();
    SV_BotInitBotLib();
}

// Steps by the record size the module stated, not by sizeof, because the module's entity is larger
// than or equal to the shared part. The number is not checked here, so callers have to pass one
// inside the table.
sharedGameEntity_t *SV_GentityNum(int32_t number) {
    return reinterpret_cast<sharedGameEntity_t *>(reinterpret_cast<uint8_t *>(sv.gentities) +
                                                  intptr_t(sv.gentitySize) * number);
}

// Works as SV_GentityNum does, with the module's client record size as the step.
netPlayerState_t *SV_GameClientNum(int32_t number) {
    return reinterpret_cast<netPlayerState_t *>(reinterpret_cast<uint8_t *>(sv.gameClients) +
                                                intptr_t(sv.gameClientSize) * number);
}

// The reverse of SV_GentityNum, with checks. It returns -1 for null, a missing table, an address
// outside it or one that is not the start of a record: with a size of 800, offset 1600 is entity 2
// and offset 1700 is refused.
int32_t SV_NumForGentity(const sharedGameEntity_t *gEnt) {
    if (!gEnt || !sv.gentities || sv.gentitySize <= 0) {
        return -1;
    }
    const intptr_t offset = reinterpret_cast<const uint8_t *>(gEnt) - reinterpret_cast<uint8_t *>(sv.gentities);
    if (offset < 0 || offset % sv.gentitySize != 0 || offset / sv.gentitySize >= sv.numEntities) {
        return -1;
    }
    return int32_t(offset / sv.gentitySize);
}

// Goes by the number stored in the entity, not by its address, so entityNumber has to be set
// before an entity is linked or used with a portal.
serverEntity_t *SV_SvEntityForGentity(const sharedGameEntity_t *gEnt) {
    if (!gEnt || gEnt->s.entityNumber < 0 || gEnt->s.entityNumber >= MAX_GENTITIES) {
        Com_RaiseError(ERR_DROP, "SV_SvEntityForGentity: bad gEnt");
    }
    return &sv.svEntities[gEnt->s.entityNumber];
}

// The two tables run in parallel, so the position in svEntities is the entity number.
sharedGameEntity_t *SV_GEntityForSvEntity(const serverEntity_t *svEnt) {
    return SV_GentityNum(int32_t(svEnt - sv.svEntities));
}

// [SECTION] client array

namespace {

// Depends on the client count, so it has to be called again whenever that changes: 8 clients give
// 2048 entries, or 16384 on a dedicated server. It sets only the number; SV_StartMap allocates the
// array.
void SV_SetSnapshotEntityCount() {
    svs.numSnapshotEntities = svs.clientCount * (IsDedicated() ? 2048 : 256);
}

// Clearing the pointer makes a second call harmless, as when a shutdown follows a map start that
// failed before the new array was allocated.
void SV_FreeSnapshotEntities() {
    if (svs.snapshotEntities) {
        Z_Free(svs.snapshotEntities);
        svs.snapshotEntities = nullptr;
    }
}

}  // namespace

// Creates the client array once per server run; a second call without a shutdown in between is a
// fatal error. The limit on clients is settled first, since both the array and the snapshot count
// are sized from it.
void SV_Startup() {
    if (svs.initialized) {
        Com_RaiseError(ERR_FATAL, "SV_Startup: svs.initialized");
    }
    sv_maxclients = Cvar_Get("sv_maxclients", "8", 0);
    sv_maxclients->modified = 0;
    if (sv_maxclients->integer < 1) {
        Cvar_SetForced("sv_maxclients", "1");
    } else if (sv_maxclients->integer > MAX_CLIENTS) {
        Cvar_SetForced("sv_maxclients", "64");
    }
    // Cleared again because the corrections above may have marked the variable as changed, and
    // SV_StartMap reads that mark as a request to resize.
    sv_maxclients->modified = 0;
    sv_hostname->modified = 0;
    // A backslash separates keys and values in an info string, so a name containing one would
    // break up the server info.
    if (!sv_hostname->text[0] || strchr(sv_hostname->text, '\\')) {
        Cvar_SetForced("sv_hostname", "Unnamed Server");
    }
    svs.clientCount = sv_maxclients->integer;
    svs.clients = static_cast<serverClient_t *>(
        Z_Malloc(int32_t(sizeof(serverClient_t)) * svs.clientCount, TAG_CLIENTS, true));
    SV_SetSnapshotEntityCount();
    svs.initialized = 1;
    Cvar_SetForced("sv_running", "1");
}

// Changes the number of client slots between maps without moving anybody: a client keeps its slot
// number. With clients connected in slots 0 and 5, needed is 6, so a request for 4 is raised to 6.
// Slots below CS_CONNECTED come out empty in the new array.
void SV_ResizeClientArray() {
    const int32_t oldCount = svs.clientCount;
    int32_t highest = -1;
    for (int32_t i = 0; i < oldCount; ++i) {
        if (svs.clients[i].state >= CS_CONNECTED) {
            highest = i;
        }
    }
    const int32_t needed = highest + 1 > 1 ? highest + 1 : 1;

    sv_maxclients = Cvar_Get("sv_maxclients", "8", 0);
    sv_maxclients->modified = 0;
    if (sv_maxclients->integer < needed) {
        Cvar_SetForced("sv_maxclients", Util_TempFormat("%i", needed));
    } else if (sv_maxclients->integer > MAX_CLIENTS) {
        Cvar_SetForced("sv_maxclients", "64");
    }
    sv_maxclients->modified = 0;
    const int32_t newCount = sv_maxclients->integer < 1 ? 1 : sv_maxclients->integer;
    if (newCount == oldCount) {
        return;
    }

    // Only connected records survive; `needed` never exceeds either count.
    const size_t saveBytes = sizeof(serverClient_t) * size_t(needed);
    // The old array is freed before the new one is allocated, so the records wait in temporary
    // hunk memory meanwhile.
    auto *saved = static_cast<serverClient_t *>(Hunk_AllocateTempMemory(int32_t(saveBytes)));
    for (int32_t i = 0; i < needed; ++i) {
        if (svs.clients[i].state >= CS_CONNECTED) {
            saved[i] = svs.clients[i];
        } else {
            memset(&saved[i], 0, sizeof(saved[i]));
        }
    }
    Z_Free(svs.clients);
    svs.clientCount = newCount;
    svs.clients = static_cast<serverClient_t *>(
        Z_Malloc(int32_t(sizeof(serverClient_t)) * newCount, TAG_CLIENTS, true));
    for (int32_t i = 0; i < needed; ++i) {
        if (saved[i].state >= CS_CONNECTED) {
            svs.clients[i] = saved[i];
        }
    }
    Hunk_FreeTempMemory(saved);
    // The next snapshot array has to match the new client count.
    SV_SetSnapshotEntityCount();
}

// [SECTION] map start

void SV_FreeConfigstrings() {
    // Taken by reference, so the slot itself is cleared and no freed pointer stays behind.
    for (char *&text : sv.configstrings) {
        if (text) {
            Z_Free(text);
            text = nullptr;
        }
    }
}

namespace {

// The level state cleared: every configstring freed, the sub-map context on the main map.
void SV_ClearLevel() {
    // The texts have to be freed before the memset, which would otherwise wipe the only pointers
    // to them.
    SV_FreeConfigstrings();
    memset(&sv, 0, sizeof(sv));
    // Zero from the memset would select sub-map 0, so the main map needs its -1 set explicitly.
    sv.subBSPIndex = -1;
}

// Skips bots, which have no remote machine to inform. SV_StartMap calls it three times around the
// slow steps; before the first SV_Startup there is no array and nothing happens.
void SV_NoticeMapChange() {
    if (!svs.clients) {
        return;
    }
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        serverClient_t *cl = &svs.clients[i];
        if (cl->state >= CS_CONNECTED && !SV_IsBot(cl)) {
            SV_SendMapChangeNotice(cl);
        }
    }
}

// The three voice-chat channels of this map start and their passwords.
void SV_MakeVoiceChannels() {
    // Without a base station port no channels are made, and the texts stay empty from
    // SV_ClearLevel.
    if (!Cvar_IntOf("rw_BaseStationPort")) {
        return;
    }
    // The counter lives in svs and so survives the map change, giving every start new channel
    // names: with port 20100 the second start yields "doziveR20100-2".
    ++svs.voiceMapStarts;
    const int32_t port = Cvar_IntOf("net_port");
    static const char *const formats[3] = {"doziveR%d-%d", "doziveB%d-%d", "doziveS%d-%d"};
    for (int i = 0; i < 3; ++i) {
        Com_sprintf(sv.voiceChannels[i], VOICE_TEXT_CHARS, formats[i], port, svs.voiceMapStarts);
        SV_MakeRandomWord(sv.voicePasswords[i], VOICE_TEXT_CHARS);
    }
}

// Runs one frame of 100 ms outside the normal server loop: the model clock is set first, then the
// game module and the bots run on the same time, and the clock moves on last.
void SV_SettleFrame() {
    V2API_SetClockTime(svs.time, 0);
    VM_Call(gvm, GAME_RUN_FRAME, svs.time);
    SV_BotRunFrame(svs.time);
    svs.time += 100;
}

// Records the starting state of each linked entity from number 1 up. Unlinked ones keep the zeroed
// baseline left by SV_ClearLevel. The entity number is written first so that the copy carries it.
void SV_BuildBaselines() {
    for (int32_t n = 1; n < sv.numEntities; ++n) {
        sharedGameEntity_t *ent = SV_GentityNum(n);
        if (!ent->linked) {
            continue;
        }
        ent->s.entityNumber = n;
        sv.svEntities[n].baseline = ent->s;
    }
}

// Takes the clients of the previous map into the new one by asking the game module again about
// each. Bots are dropped instead if killBots is set. A refusal drops the client with the module's
// text as the reason.
void SV_ReconnectClients(int32_t killBots) {
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        serverClient_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED) {
            continue;
        }
        const int32_t isBot = SV_IsBot(cl);
        if (isBot && killBots) {
            SV_DisconnectClient(cl, "");
            continue;
        }
        // The 0 says that this is not a first connection. A result of 0 accepts the client; any
        // other value is the module address of the refusal text.
        const intptr_t denied = VM_Call(gvm, GAME_CLIENT_CONNECT, i, 0, isBot);
        if (denied) {
            // The module's text lives in its memory; copy it before the drop reuses anything.
            char reason[MAX_STRING_CHARS];
            const char *text = VM_StringFromArgFor(gvm, denied);
            Util_strncpyz(reason, text ? text : "", sizeof reason);
            SV_DisconnectClient(cl, reason);
            continue;
        }
        // A person's machine still has to load the map, so it goes back to CS_CONNECTED and enters
        // later. A bot has nothing to load and becomes active at once.
        if (!isBot) {
            cl->state = CS_CONNECTED;
            continue;
        }
        cl->state = CS_ACTIVE;
        sharedGameEntity_t *ent = SV_GentityNum(i);
        ent->s.entityNumber = i;
        cl->gentity = ent;
        // -1 means there is no earlier snapshot to build a delta from.
        cl->deltaMessage = -1;
        cl->nextSnapshotTime = svs.time;
        VM_Call(gvm, GAME_CLIENT_BEGIN, i);
    }
}

void SV_SetPureCvars() {
    if (sv_pure->integer) {
        const char *sums = FS_LoadedPakSums();
        Cvar_SetForced("sv_paks", sums);
        if (!sums[0]) {
            Com_PrintMessage("WARNING: sv_pure set but no DZK files loaded\n");
        }
        Cvar_SetForced("sv_pakNames", FS_LoadedPakList());
        if (IsDedicated()) {
            // Opening the client-game file marks the archive that holds it as referenced.
            fileHandle_t f = 0;
            FS_FOpenFileRead("vm/zezudi_vaduv.dzvm", &f, 0, 0);
            FS_CloseFile(f);
        }
    } else {
        Cvar_SetForced("sv_paks", "");
        Cvar_SetForced("sv_pakNames", "");
    }
    // Comes after the open above, so that the archive it marked is included in the lists.
    Cvar_SetForced("sv_referencedPaks", FS_ReferencedPakSums());
    Cvar_SetForced("sv_referencedPakNames", FS_ReferencedPakList());
}

// Publishes the two info strings once all variables of the start are set. It runs while the level
// is still loading, so SV_SetConfigstring stores them without sending. The change bits are cleared
// because the stored texts already hold the current values.
void SV_SetInfoConfigstrings() {
    static char systemInfo[16384];
    Util_strncpyz(systemInfo, Cvar_FlagInfoStringBig(CVAR_SYSTEMINFO), sizeof systemInfo);
    cvarChangedFlags &= ~CVAR_SYSTEMINFO;
    SV_SetConfigstring(CS_SYSTEMINFO, systemInfo);
    SV_SetConfigstring(CS_SERVERINFO, Cvar_FlagInfoString(CVAR_SERVERINFO));
    cvarChangedFlags &= ~CVAR_SERVERINFO;
}

}  // namespace

// Replaces the running level, or starts the server if none runs. The order matters: the old module
// stops before maps and hunk are cleared, clients are sized before the snapshot array, files are
// reloaded before the map is read, and the map is loaded before the new game module starts. The
// state becomes SS_GAME only after clients are back and the info strings are stored.
void SV_StartMap(const char *name, int32_t killBots, int32_t purgeMode) {
    char mapName[MAX_QPATH];
    Util_strncpyz(mapName, name ? name : "", sizeof mapName);  // the caller's text may be a configstring

    sv_rendererStarted = 0;  // 1, the renderer's own reports of earlier starts and stops too
    sv_rendererShutDown = 0;
    R_TakeRendererStartFlag();
    R_TakeRendererShutdownFlag();
    SV_NoticeMapChange();  // 2
    RE_RegisterModels_DumpNonPure(mapName, purgeMode);  // 3: a new map name begins a media level
    SV_ShutdownGameModule();  // 4
    Com_PrintMessage("------ Server Initialization ------\n");  // 5
    Com_PrintMessage("Server: %s\n", mapName);
    SV_FreeSnapshotEntities();  // 6
    SV_NoticeMapChange();  // 7
    CL_PrepareMapLoad();  // 8
    CL_ShutdownSubsystems();
    CM_ClearAllMaps();  // 9
    Hunk_Clear();
    // 10: a dedicated server has no client to bind the renderer, so it brings up
    // the part that model loading needs: cvars and the collision scratch, no window.
    if (Cvar_IntOf("dedicated")) {
        R_InitDedicated(SV_DedicatedRendererPrint);
        sv_rendererStarted = 1;
        sv_rendererShutDown = 0;
    }

    // A first start creates the client array. Later starts keep it and resize only when
    // sv_maxclients was changed.
    if (!Cvar_IntOf("sv_running")) {  // 11
        SV_Startup();
    } else if (sv_maxclients->modified) {
        SV_ResizeClientArray();
    }
    FS_ResetPakReferences(0);  // 12
    svs.snapshotEntities = static_cast<netEntityState_t *>(  // 13
        Z_Malloc(int32_t(sizeof(netEntityState_t)) * svs.numSnapshotEntities, TAG_GENERAL, true));
    svs.nextSnapshotEntities = 0;
    // Flips between 0 and 4, so snapshots of two maps in a row carry different flags.
    svs.snapFlagServerBit ^= 4;  // 14

    SV_ClearLevel();  // 15
    // SV_SetConfigstring frees the old text of a slot, so each slot gets a block of its own
    // instead of a shared literal. SV_FindOrAddConfigstring treats an empty text as a free slot.
    for (char *&text : sv.configstrings) {
        text = Z_CopyText("");
    }
    SV_MakeVoiceChannels();  // 16
    Cvar_SetForced("cl_paused", "0");  // 17

    // 18: the standard generator is seeded from the event clock for whatever
    // draws from it; the checksum feed itself must not be guessable.
    Com_SeedRand(uint32_t(Com_EventClock()));
    // Drawn before FS_Reload, which takes the value as its argument.
    SV_SecureRandomBytes(&sv.checksumFeed, sizeof sv.checksumFeed);
    FS_Reload(sv.checksumFeed);

    V2API_SetClockTime(svs.time, 0);  // 19
    int32_t checksum = 0;
    CM_LoadMap(Util_TempFormat("maps/%s.bsp", mapName), 0, &checksum);  // 20
    SV_NoticeMapChange();  // 21

    Cvar_SetForced("mapname", mapName);  // 22
    Cvar_SetForced("sv_mapChecksum", Util_TempFormat("%i", checksum));
    sv.serverId = Com_FrameTime();
    sv.restartedServerId = sv.serverId;
    Cvar_SetForced("sv_serverid", Util_TempFormat("%i", sv.serverId));

    // The sectors have to be ready before the game module starts, because its init may already
    // link entities.
    SV_ResetWorldSectors();  // 23
    sv.state = SS_LOADING;  // 24
    SV_InitGameModule();  // 25
    g_gametype->modified = 0;  // 26
    // Three frames let entities reach their resting state before their baselines are recorded;
    // with the one after the clients return, the clock advances 400 ms in all.
    for (int frame = 0; frame < 3; ++frame) {  // 27
        SV_SettleFrame();
    }
    SV_BuildBaselines();  // 28
    SV_ReconnectClients(killBots);  // 29
    SV_SettleFrame();  // 30
    SV_SetPureCvars();  // 31, 32
    SV_SetInfoConfigstrings();  // 33
    // From here on a changed configstring is also sent to the clients.
    sv.state = SS_GAME;  // 34
    SV_ForceHeartbeat();  // 35
    Hunk_MarkLevel();  // 36
    Com_PrintMessage("-----------------------------------\n");  // 37
}

// [SECTION] shutdown

// Tells every connected remote client why the server ends, twice (a lost
// datagram must not leave a client waiting for its time-out).
void SV_SendFinalMessages(const char *reason) {
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < svs.clientCount; ++i) {
            serverClient_t *cl = &svs.clients[i];
            if (cl->state < CS_CONNECTED) {
                continue;
            }
            // A local client gets no text commands, but the loop below still sends it a snapshot.
            if (cl->netchan.remoteAddress.type != NA_LOOPBACK) {
                SV_QueueServerCommand(cl, "print \"%s\"", reason);
                SV_QueueServerCommand(cl, "disconnect");
            }
        }
        // Snapshots go out only after the commands are queued for everybody. The time of -1
        // removes any wait left over from the client's normal snapshot rate.
        for (int32_t i = 0; i < svs.clientCount; ++i) {
            serverClient_t *cl = &svs.clients[i];
            if (cl->state >= CS_CONNECTED) {
                cl->nextSnapshotTime = -1;
                SV_BuildAndSendSnapshot(cl);
            }
        }
    }
}

// Ends the server and returns at once if none is running. The goodbye has to go out while the
// client records still exist, and the game module stops before the level state and the client
// array are freed. A null reason is sent as an empty text.
void SV_ShutdownServer(const char *reason) {
    const consoleVar_t *running = Cvar_Find("sv_running");
    if (!running || !running->integer) {
        return;
    }
    Com_PrintMessage("----- Server Shutdown -----\n");
    if (svs.clients) {
        // Downloads end first: the final messages carry only the goodbye
        // and must not open a download again.
        for (int32_t i = 0; i < svs.clientCount; ++i) {
            SV_CloseDownload(&svs.clients[i]);
        }
        SV_SendFinalMessages(reason ? reason : "");
    }
    // The operator commands stay registered.
    SV_SendFinalHeartbeats();
    SV_ShutdownGameModule();
    SV_FreeSnapshotEntities();
    // On a dedicated server the renderer frees its skeletal scratch buffer here.
    SV_ClearLevel();
    if (svs.clients) {
        Z_Free(svs.clients);
    }
    // Also clears the initialized mark, without which the next SV_Startup would be a fatal error.
    memset(&svs, 0, sizeof(svs));
    Cvar_SetForced("sv_running", "0");
    Cvar_SetForced("ui_singlePlayerActive", "0");
    Com_PrintMessage("---------------------------\n");
    // Comes after sv_running is 0, so a shutdown requested from within this call would return
    // immediately.
    CL_DisconnectFromServer(0);
}

// A bot is known only by its address type, so this holds as long as the channel's address is set.
int32_t SV_IsBot(const serverClient_t *client) {
    return client->netchan.remoteAddress.type == NA_BOT;
}

// [SECTION] dedicated renderer print

void SV_DedicatedRendererPrint(int32_t type, const char *fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    switch (type) {
        case 0:
            Com_PrintMessage("%s", text);
            break;
        case 1:
            Com_DevPrint("^1%s", text);
            break;
        case 2:
            Com_PrintMessage("^3%s", text);
            break;
        default:
            break;
    }
}
