// The server's operator commands: map starts, shutdown and the settings listings.
#include "server/sv_local.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/str.h"
#include "core/text_parser.h"
#include "vm/vm.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Runs the operator's console commands: map starts, restarts and rotation, random-map launches,
// kicks, chat and the status listings. SV_AddOperatorCommands ties the command names to handlers,
// which read their words through Cmd_Arg, and several names share one handler that tells them
// apart by argument 0. A random-map launch and a plain map start call each other by splitting a
// new command line in place of the old one, so arguments must be read before such a hand-over. The
// value of the "RMG" cvar carries the state between them: 2 while a launch is pending, 1 once
// SV_MapCommand has taken it, 0 for a plain map. SV_MapRestart either schedules a restart or
// carries the connected clients over into a restarted game module.
void SV_RmgMapCommand();

// "map", "devmap", "devmapmdl", "devmapall".
void SV_MapCommand() {
    const char *map = Cmd_Arg(1);
    if (!map[0]) {
        return;
    }
    const char *command = Cmd_Arg(0);
    // Compares the first six letters, so "devmapmdl" and "devmapall" count as developer starts
    // too.
    const bool developer = !Util_CompareNoCaseN(command, "devmap", 6);
    // The map name "rmg" is a second way into the random-map command: "devmap rmg 1 small 0" is
    // split again as "rmgdevmap 1 small 0" and handled there.
    if (!Util_CompareNoCase(map, "rmg")) {
        char line[MAX_STRING_CHARS];
        Util_strncpyz(line, developer ? "rmgdevmap " : "rmgmap ", sizeof line);
        Util_strcat(line, sizeof line, Cmd_ArgsJoinedFrom(2));
        Cmd_SplitLine(line);
        SV_RmgMapCommand();
        return;
    }
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof path, "maps/%s.bsp", map);
    if (!FS_CanOpenFile(path)) {
        Com_PrintMessage("Can't find map %s\n", path);
        return;
    }
    // A pending launch (2) becomes 1, which tells the destructor of randomLaunchUndo_t to keep the
    // launch's settings. A plain map clears "RMG" and strips the bit that a forced-pure launch
    // added to sv_pure: 3 & 1 gives 1, and 2 & 1 gives 0.
    if (Cvar_IntOf("RMG") == 2) {
        Cvar_SetForced("RMG", "1");
    } else {
        Cvar_SetForced("RMG", "0");
        Cvar_SetForced("sv_pure", Util_TempFormat("%i", Cvar_IntOf("sv_pure") & 1));
    }
    Cvar_Get("g_gametype", "dm", CVAR_SERVERINFO | CVAR_LATCH);
    char name[MAX_QPATH];
    // The name is copied out of the command arguments, so the map start does not depend on their
    // text staying in place.
    Util_strncpyz(name, map, sizeof name);
    int32_t purge = 0;
    if (!Util_CompareNoCase(command, "devmapmdl")) {
        purge = 1;
    } else if (!Util_CompareNoCase(command, "devmapall")) {
        purge = 2;
    }
    SV_StartMap(name, developer ? 1 : 0, purge);
    // Set after SV_StartMap has returned, so this value stands whatever the start did with the
    // cvar.
    Cvar_SetForced("sv_cheats", developer ? "1" : "0");
}

bool SV_Running() {
    return Cvar_IntOf("sv_running") != 0;
}

}  // namespace

// Takes the name from argument 1 and returns the first slot in number order that fits, either as
// written or with its color codes stripped. A lower slot that fits when stripped therefore wins
// over a higher slot that fits exactly. With no server running it returns null without a message,
// so the commands here check SV_Running first and print their own.
serverClient_t *SV_FindPlayerByName() {
    if (!SV_Running()) {
        return nullptr;
    }
    if (Cmd_ArgCount() < 2) {
        Com_PrintMessage("No player specified.\n");
        return nullptr;
    }
    const char *wanted = Cmd_Arg(1);
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        serverClient_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE) {
            continue;
        }
        if (!Util_CompareNoCase(cl->name, wanted)) {
            return cl;
        }
        char clean[64];
        Util_strncpyz(clean, cl->name, sizeof clean);
        Util_StripColorCodes(clean);
        if (!Util_CompareNoCase(clean, wanted)) {
            return cl;
        }
    }
    Com_PrintMessage("Player %s is not on the server\n", wanted);
    return nullptr;
}

// Takes the slot number from argument 1 and returns null, with a message, unless it names a slot
// in use. The number must be all digits, so "-1" and "2x" are refused before atoi could turn them
// into something else.
serverClient_t *SV_FindPlayerBySlot() {
    if (!SV_Running()) {
        return nullptr;
    }
    if (Cmd_ArgCount() < 2) {
        Com_PrintMessage("No player specified.\n");
        return nullptr;
    }
    const char *text = Cmd_Arg(1);
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') {
            Com_PrintMessage("Bad slot number: %s\n", text);
            return nullptr;
        }
    }
    const int32_t slot = atoi(text);
    // Empty text passes the digit loop and atoi makes it 0, so it is refused here rather than
    // taken for slot 0. Both limits are tested because sv_maxclients can be changed while the
    // running server still has its old number of slots.
    if (!text[0] || slot < 0 || slot >= sv_maxclients->integer || slot >= svs.clientCount) {
        Com_PrintMessage("Bad client slot: %i\n", slot);
        return nullptr;
    }
    serverClient_t *cl = &svs.clients[slot];
    if (cl->state == CS_FREE) {
        Com_PrintMessage("Client %i is not active\n", slot);
        return nullptr;
    }
    return cl;
}

namespace {

constexpr const char *KICK_REASON = "You were kicked off of the server!";

// Drops a client for the operator; false (with the message to everybody) for the host's own player.
bool SV_KickClient(serverClient_t *cl, const char *reason) {
    if (cl->netchan.remoteAddress.type == NA_LOOPBACK) {
        // The null client addresses the line to everybody rather than to one slot.
        SV_QueueServerCommand(nullptr, "print \"%s\"", "Cannot kick host player\n");
        return false;
    }
    SV_DisconnectClient(cl, reason);
    // Moves the last packet time up to the kick, so "status" counts "lastmsg" from this moment
    // while the slot is still listed.
    cl->lastPacketTime = svs.time;
    return true;
}

void SV_KickCommand() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n");
        return;
    }
    if (!SV_Running()) {
        Com_PrintMessage("Server is not running.\n");
        return;
    }
    // The name lookup comes before the special words, so a player who is really called "all" or
    // "allbots" is kicked alone.
    serverClient_t *cl = SV_FindPlayerByName();
    if (cl) {
        SV_KickClient(cl, KICK_REASON);
        return;
    }
    const bool all = !Util_CompareNoCase(Cmd_Arg(1), "all");
    const bool bots = !Util_CompareNoCase(Cmd_Arg(1), "allbots");
    if (!all && !bots) {
        return;
    }
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        serverClient_t *c = &svs.clients[i];
        if (c->state == CS_FREE) {
            continue;
        }
        const int32_t type = c->netchan.remoteAddress.type;
        // "all" takes bots along with remote players and spares the loopback address, which is the
        // host's own player. "allbots" takes nothing but NA_BOT addresses.
        if ((all && type != NA_LOOPBACK) || (bots && type == NA_BOT)) {
            SV_DisconnectClient(c, KICK_REASON);
            c->lastPacketTime = svs.time;
        }
    }
}

void SV_ClientKickCommand() {
    if (Cmd_ArgCount() < 2) {
        Com_PrintMessage("Usage: kicknum <client number> <reason>\n");
        return;
    }
    if (!SV_Running()) {
        Com_PrintMessage("Server is not running.\n");
        return;
    }
    // The reason is a single argument, number 2, and lives in a local buffer, so it stays valid
    // while SV_KickClient disconnects the client.
    char reason[MAX_STRING_CHARS];
    if (Cmd_ArgCount() > 2) {
        Com_sprintf(reason, sizeof reason, "You were kicked from the server.\n\nReason: %s", Cmd_Arg(2));
    } else {
        Util_strncpyz(reason, KICK_REASON, sizeof reason);
    }
    serverClient_t *cl = SV_FindPlayerBySlot();
    if (cl) {
        SV_KickClient(cl, reason);
    }
}

void SV_StatusCommand() {
    if (!SV_Running()) {
        Com_PrintMessage("status: server is not running!\n");
        return;
    }
    Com_PrintMessage("map: %s\n", Cvar_TextOf("mapname"));
    Com_PrintMessage("num score ping name            lastmsg address               qport rate\n");
    Com_PrintMessage("--- ----- ---- --------------- ------- --------------------- ----- -----\n");
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        const serverClient_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE) {
            continue;
        }
        // The ping column doubles as a state column: connected and zombie clients show a word
        // there, the others show their ping, cut at 9999 to keep the column four digits wide.
        char state[16];
        if (cl->state == CS_CONNECTED) {
            Util_strncpyz(state, "CNCT ", sizeof state);
        } else if (cl->state == CS_ZOMBIE) {
            Util_strncpyz(state, "ZMBI ", sizeof state);
        } else {
            Com_sprintf(state, sizeof state, "%4i", cl->ping < 9999 ? cl->ping : 9999);
        }
        // Scores live in the game module's client records. Until sv.gameClients is set there is
        // nothing to read, and the score shows as 0.
        const int32_t score = sv.gameClients ? SV_GameClientNum(i)->persistant[0] : 0;
        Com_PrintMessage("%3i %5i %s %-16s%7i %-22s%5i %5i\n", i, score, state, cl->name,
                         svs.time - cl->lastPacketTime, NET_AddressToString(cl->netchan.remoteAddress),
                         cl->netchan.qport, cl->rate);
    }
    Com_PrintMessage("\n");
}

void SV_DumpUserCommand() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("Usage: info <userid>\n");
        return;
    }
    if (!SV_Running()) {
        Com_PrintMessage("Server is not running.\n");
        return;
    }
    const serverClient_t *cl = SV_FindPlayerByName();
    if (!cl) {
        return;
    }
    Com_PrintMessage("userinfo\n");
    Com_PrintMessage("--------\n");
    // No password shows up in this listing, because SVC_DirectConnect and SV_UserinfoCommand
    // remove that key from the stored text.
    Info_PrintPairs(cl->userinfo);
}

void SV_SayCommand() {
    if (!SV_Running()) {
        Com_PrintMessage("Server is not running.\n");
        return;
    }
    if (Cmd_ArgCount() < 2) {
        return;
    }
    char said[MAX_STRING_CHARS];
    Util_strncpyz(said, Cmd_ArgsJoined(), sizeof said);
    char *text = said;
    // A message typed in quotes loses its first and last character. When the text is a lone quote
    // nothing is left after the first step, and the length test keeps the write from landing in
    // front of the string.
    if (text[0] == '"') {
        ++text;
        const size_t n = strlen(text);
        if (n) {
            text[n - 1] = '\0';
        }
    }
    char line[MAX_STRING_CHARS];
    Com_sprintf(line, sizeof line, "server: %s", text);
    SV_QueueServerCommand(nullptr, "chat -1 \"%s\n\"", line);
}

// Raises the multiplier by one per command, so a value of 2 becomes 3.
void SV_TimeExtensionCommand() {
    Cvar_SetForced("g_timeextensionmultiplier",
                   Util_TempFormat("%i", Cvar_IntOf("g_timeextensionmultiplier") + 1));
}

}  // namespace

// Has three outcomes: it schedules a restart for later, it falls back to a full map start when a
// latched setting changed, or it restarts the game module at once and brings the clients back in.
// The argument is a delay in seconds, 5 when left out. A zero delay, which is also what strtoll
// makes of a word, skips the waiting.
void SV_MapRestart() {
    // The restart below sets the server id to the frame time, so equality marks a second call
    // within one frame. An id of zero does not count as a restart.
    if (sv.serverId == Com_FrameTime() && sv.serverId) {
        return;  // a restart already ran in this frame
    }
    if (!SV_Running()) {
        Com_PrintMessage("Server is not running.\n");
        return;
    }
    // A scheduled restart blocks further calls until sv.restartTime is back at zero.
    if (sv.restartTime) {
        return;
    }
    // Seconds as written, bounded so that the milliseconds below fit 64 bits.
    long long seconds = Cmd_ArgCount() > 1 ? strtoll(Cmd_Arg(1), nullptr, 10) : 5;
    seconds = seconds > INT32_MAX ? INT32_MAX : seconds < INT32_MIN ? INT32_MIN : seconds;
    const int32_t delay = int32_t(seconds);
    // With warmup enabled a delay is ignored and the restart happens now. Otherwise, at server
    // time 60000 and a delay of 5, the restart is set for 65000 and that time is published in the
    // CS_WARMUP config string.
    if (delay && !Cvar_IntOf("g_doWarmup")) {
        // A delay of a few million seconds is past what the clock counts: it waits as long as it can.
        const int64_t at = int64_t(svs.time) + int64_t(delay) * 1000;
        sv.restartTime = at > INT32_MAX ? INT32_MAX : at < INT32_MIN ? INT32_MIN : int32_t(at);
        SV_SetConfigstring(CS_WARMUP, Util_TempFormat("%i", sv.restartTime));
        return;
    }
    consoleVar_t *gametype = Cvar_Get("g_gametype", "dm", CVAR_SERVERINFO | CVAR_LATCH);
    // A changed client limit or game type needs a full map start, because the path below keeps the
    // client slots as they are and restarts just the game module.
    if (sv_maxclients->modified || gametype->modified) {
        Com_PrintMessage("variable change -- restarting.\n");
        char map[MAX_QPATH];
        Util_strncpyz(map, Cvar_TextOf("mapname"), sizeof map);
        Cvar_SetForced("RMG_mission", gametype->text);
        SV_StartMap(map, 0, 0);
        return;
    }
    // The bit is flipped rather than set, so each restart shows up as a change in the snapshot
    // flags.
    svs.snapFlagServerBit ^= 4;
    // The old id is kept because clients go on sending it until they have seen the restart.
    // SV_ReadClientMessage recognizes it and does not answer with a new game state.
    sv.restartedServerId = sv.serverId;
    sv.serverId = Com_FrameTime();
    Cvar_SetForced("sv_serverid", Util_TempFormat("%i", sv.serverId));
    // While the state is SS_LOADING, SV_RunClientCommand passes no client commands on to the game
    // module.
    sv.state = SS_LOADING;
    sv.restarting = 1;
    SV_RestartGameModule();
    // Three frames of 100 ms let the fresh module settle before the clients are connected to it.
    // Together with the frame at the end, a restart moves svs.time on by 400 ms.
    for (int i = 0; i < 3; ++i) {
        VM_Call(gvm, GAME_RUN_FRAME, svs.time);
        svs.time += 100;
    }
    sv.state = SS_GAME;
    sv.restarting = 0;
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        serverClient_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED) {
            continue;
        }
        // Queued before the module is asked, so the client receives "map_restart" ahead of
        // anything the module sends it while connecting.
        SV_AppendReliableCommand(cl, "map_restart\n");
        // The module is asked again for each client, as in SVC_DirectConnect, but with 0 where a
        // new connection passes 1, and with a flag for bots.
        const intptr_t denied = VM_Call(gvm, GAME_CLIENT_CONNECT, i, 0, SV_IsBot(cl) ? 1 : 0);
        if (denied) {
            char reason[MAX_STRING_CHARS];
            const char *text = VM_StringFromArgFor(gvm, denied);
            // The reason is copied out of the module's memory before the disconnect, so the
            // message does not depend on what happens to that memory on the way.
            Util_strncpyz(reason, text ? text : "", sizeof reason);
            SV_DisconnectClient(cl, reason);
            Com_PrintMessage("SV_MapRestart_f(%d): dropped client %i - denied!\n", delay, i);
            continue;
        }
        cl->state = CS_ACTIVE;
        // The client's own last command is handed back in, so the command time that
        // SV_ReadUserCommands compares with carries on across the restart.
        SV_EnterWorld(cl, &cl->lastUsercmd);
    }
    VM_Call(gvm, GAME_RUN_FRAME, svs.time);
    svs.time += 100;
}

namespace {

void SV_MapRestartCommand() {
    SV_MapRestart();
}

// Keeps the server going without a usable cycle: a random map is launched again with its current
// settings, and a plain map is started again by the name the caller saved.
void SV_MapCycleFallback(const char *map) {
    Com_PrintMessage("^1ERROR: map cycle file '%s' not found\n", Cvar_TextOf("sv_mapcycle"));
    if (Cvar_IntOf("RMG")) {
        Cbuf_AddText("rmgmap 0\n");
    } else {
        Cbuf_AddText(Util_TempFormat("map %s\n", map));
    }
}

}  // namespace

// Looks up the last entry played by name and moves on to its next sibling, wrapping at the end:
// with entries a, b and c, a last entry of b gives c, and c gives a. An unknown or empty last name
// starts at the first entry. The entry's cvars are set before its command is queued, so the map
// start finds them in place.
void SV_RunMapCycle() {
    char map[MAX_QPATH];
    Util_strncpyz(map, Cvar_TextOf("mapname"), sizeof map);
    textParser_t *parser = TP_ParseFile(Cvar_TextOf("sv_mapcycle"), true, false);
    const textGroup_t *cycle = parser ? TextGroup_FindChildGroup(&parser->root, "mapcycle") : nullptr;
    const textGroup_t *entry = cycle ? cycle->children : nullptr;
    // Covers a file that could not be parsed, one without a "mapcycle" group and one whose group
    // has no entries.
    if (!entry) {
        TextParser_Delete(parser);
        SV_MapCycleFallback(map);
        return;
    }
    const char *last = Cvar_TextOf("sv_lastmapcycle");
    for (const textGroup_t *g = cycle->children; g; g = g->next) {
        if (!Util_CompareNoCase(g->name, last)) {
            entry = g->next ? g->next : cycle->children;
            break;
        }
    }
    if (const textGroup_t *cvars = TextGroup_FindChildGroup(entry, "cvars")) {
        for (const textPair_t *pair = cvars->pairs; pair; pair = pair->next) {
            char name[64];
            char value[MAX_STRING_CHARS];
            Util_strncpyz(name, pair->name, sizeof name);
            const char *text = TextPair_FirstValue(pair);
            Util_strncpyz(value, text ? text : "", sizeof value);
            Cvar_SetForced(name, value);
        }
    }
    char entryName[64];
    Util_strncpyz(entryName, entry->name, sizeof entryName);
    // The position moves on when the command is queued, not when the map has started, so an entry
    // whose map fails to start is not picked again next time.
    Cvar_SetForced("sv_lastmapcycle", entryName);
    char empty[1] = "";
    // The command is copied out of the parsed file because the parser, which holds the file's
    // text, is deleted at the end.
    char command[64];
    Util_strncpyz(command, TextGroup_LookupValue(entry, "command", empty), sizeof command);
    // A command always ends its line, so that it cannot run into what the
    // buffer holds next.
    const size_t n = strlen(command);
    if (n && command[n - 1] != '\n') {
        Util_strcat(command, sizeof command, "\n");
    }
    Cbuf_AddText(command);
    TextParser_Delete(parser);
}

namespace {

void SV_MapCycleCommand() {
    SV_RunMapCycle();
}

// A random-map option value or file-name part: letters, digits, '_' and '-', 1 to 63 of them.
bool SV_RmgValueAllowed(const char *value) {
    // Dots, slashes, spaces and semicolons are all refused, so a value can neither lead out of the
    // folder when put in a file name nor add words to a command line.
    const size_t n = strlen(value);
    if (n < 1 || n > 63) {
        return false;
    }
    for (const char *p = value; *p; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// The value part of a random configuration file "ext_data/rmg/<prefix><value>.cfg",
// chosen uniformly among those present; empty when there is none.
void SV_PickRandomRmgFile(const char *prefix, char *out, int size) {
    out[0] = '\0';
    int count = 0;
    char **names = FS_ListDirectory("ext_data/rmg", "cfg", &count);
    const size_t prefixLength = strlen(prefix);
    int matching = 0;
    for (int i = 0; i < count; ++i) {
        // First pass: counts the matching names, so the random number covers just those.
        matching += !Util_CompareNoCaseN(names[i], prefix, int(prefixLength)) ? 1 : 0;
    }
    if (matching) {
        int pick = Util_RandomIntRange(1, matching);
        for (int i = 0; i < count; ++i) {
            // A name with another prefix is skipped before pick is touched, so pick counts down
            // over matches alone. With three matches and a pick of 2, the first match lowers it to
            // 1 and goes on, the second lowers it to 0 and is taken.
            if (Util_CompareNoCaseN(names[i], prefix, int(prefixLength)) || --pick) {
                continue;
            }
            // Drops the prefix and then everything from the first dot: "map_small.cfg" becomes
            // "small".
            Util_strncpyz(out, names[i] + prefixLength, size);
            if (char *dot = strchr(out, '.')) {
                *dot = '\0';
            }
            break;
        }
    }
    FS_ReleaseFileList(names);
}

// What a launch sets for the map start it asks for. A launch whose map never
// starts (a missing map, a bad setting, an error on the way) puts the values
// back, so the next plain map is neither random nor forced pure.
class randomLaunchUndo_t {
public:
    // Must be built before the launch changes any of the four cvars, since it saves the values it
    // finds.
    randomLaunchUndo_t() {
        for (int i = 0; i < count; ++i) {
            Util_strncpyz(saved[i], Cvar_TextOf(names[i]), sizeof saved[i]);
        }
    }
    ~randomLaunchUndo_t() {
        if (Cvar_IntOf("RMG") != 2) {
            return;  // the map start took the launch (and turned it into 1)
        }
        for (int i = 0; i < count; ++i) {
            Cvar_SetForced(names[i], saved[i]);
        }
    }
    // Not copyable, because the destructor of a copy would put the values back a second time.
    randomLaunchUndo_t(const randomLaunchUndo_t &) = delete;
    randomLaunchUndo_t &operator=(const randomLaunchUndo_t &) = delete;

private:
    static constexpr int count = 4;
    static constexpr const char *names[count] = {"RMG", "sv_pure", "RMG_seed", "RMG_mission"};
    char saved[count][MAX_STRING_CHARS];
};

// The launch: the configuration files of the settings, then the map they name.
void SV_LaunchRandomMap(bool developer) {
    // Every setting that forms a file name or a command must be a plain word.
    for (const char *name : {"RMG_textseed", "RMG_timefile", "RMG_map", "RMG_terrain"}) {
        if (!SV_RmgValueAllowed(Cvar_TextOf(name))) {
            Com_PrintMessage("rmgmap: %s \"%s\" is not a valid setting\n", name, Cvar_TextOf(name));
            return;
        }
    }
    const randomLaunchUndo_t undo;
    // Marks the launch as pending. SV_MapCommand turns this into 1, and as long as it is still 2
    // on return, the undo object restores the old values.
    Cvar_SetForced("RMG", "2");
    Cvar_SetHash("RMG_seed", Cvar_TextOf("RMG_textseed"));
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof path, "ext_data/rmg/time_%s.cfg", Cvar_TextOf("RMG_timefile"));
    Cmd_ExecScript(path);
    // Runs the queued commands at once, so the time file's settings are in effect before the next
    // files are handled.
    Cbuf_RunCommands();
    Com_sprintf(path, sizeof path, "ext_data/rmg/map_%s.cfg", Cvar_TextOf("RMG_map"));
    Cmd_ExecScript(path);
    consoleVar_t *gametype = Cvar_Get("g_gametype", "dm", CVAR_SERVERINFO | CVAR_LATCH);
    Cvar_SetForced("RMG_mission", gametype->text);
    Com_sprintf(path, sizeof path, "ext_data/rmg/loc_%s.cfg", Cvar_TextOf("RMG_terrain"));
    Cmd_ExecScript(path);
    // RMG_forcepure and RMG_mapfile are read below and may be set by these files, so the buffer
    // has to be run first.
    Cbuf_RunCommands();
    if (Cvar_IntOf("RMG_forcepure")) {
        // Adds a bit on top of the operator's own setting, so 1 becomes 3. SV_MapCommand takes the
        // bit away again at the next plain map.
        Cvar_SetForced("sv_pure", Util_TempFormat("%i", Cvar_IntOf("sv_pure") | 2));
    }
    const char *mapfile = Cvar_TextOf("RMG_mapfile");
    // Checked here and not with the other settings at the top, because the configuration files can
    // change it in between.
    if (!SV_RmgValueAllowed(mapfile)) {
        Com_PrintMessage("rmgmap: RMG_mapfile \"%s\" is not a valid setting\n", mapfile);
        return;
    }
    char line[MAX_STRING_CHARS];
    Com_sprintf(line, sizeof line, "%s %s", developer ? "devmap" : "map", mapfile);
    // The map command is called directly instead of being queued. With a queued command this
    // function would return while "RMG" is still 2, and the undo object would take the launch back
    // before it began.
    Cmd_SplitLine(line);
    SV_MapCommand();
}

// "rmgmap", "rmgdevmap": the settings, their options and the launch.
void SV_RmgMapCommand() {
    const bool developer = !Util_CompareNoCaseN(Cmd_Arg(0), "rmgdevmap", 9);
    if (Cmd_ArgCount() < 2) {
        Com_PrintMessage("Current RMG Settings\n");
        Com_PrintMessage("1.  Size: %s\n", Cvar_TextOf("RMG_map"));
        Com_PrintMessage("2.  Location: %s\n", Cvar_TextOf("RMG_terrain"));
        Com_PrintMessage("3.  Time: %s\n", Cvar_TextOf("RMG_timefile"));
        Com_PrintMessage("4.  Seed: %s\n", Cvar_TextOf("RMG_textseed"));
        Com_PrintMessage("0.  Launch map...\n");
        return;
    }
    if (Cmd_ArgCount() == 2 && !strcmp(Cmd_Arg(1), "?")) {
        // Picks a random location and time, keeps size and seed, and ends with option 0, the
        // launch. It is queued as a command of its own and comes back through this function.
        Cbuf_AddText(developer ? "rmgdevmap 2 ? 3 ? 4 ? 0\n" : "rmgmap 2 ? 3 ? 4 ? 0\n");
        return;
    }
    struct option_t {
        const char *prefix;
        const char *file;
        const char *cvar;
        const char *invalid;
    };
    // Indexed by option number minus one, so the order must match the numbers in the printed list:
    // 1 size, 2 location, 3 time.
    static const option_t files[] = {
        {"map_", "ext_data/rmg/map_%s.cfg", "RMG_map", "Invalid RMG map name: %s\n"},
        {"loc_", "ext_data/rmg/loc_%s.cfg", "RMG_terrain", "Invalid RMG location: %s\n"},
        {"time_", "ext_data/rmg/time_%s.cfg", "RMG_timefile", "Invalid RMG time: %s\n"},
    };
    const int32_t count = Cmd_ArgCount();
    // Works through pairs of option number and value from left to right: "rmgmap 1 small 2 ? 0"
    // sets the size, picks a random location and launches.
    for (int32_t i = 1; i < count; ++i) {
        const int32_t option = atoi(Cmd_Arg(unsigned(i)));
        const char *word = Cmd_Arg(unsigned(i));
        // This test has to come before the one for option 0, because atoi gives 0 for a plain
        // word, which would start a launch.
        if (word[0] < '0' || word[0] > '4' || word[1]) {
            continue;  // not an option number: skips only itself
        }
        if (option == 0) {
            SV_LaunchRandomMap(developer);
            // Nothing after a 0 is read: the launch has split command lines of its own, so the
            // arguments are no longer those of this command.
            return;
        }
        if (i + 1 >= count) {
            break;
        }
        char value[MAX_QPATH];
        Util_strncpyz(value, Cmd_Arg(unsigned(++i)), sizeof value);
        if (option == 4) {
            // A random seed word comes with the random terrain generator; until then "?" keeps the seed.
            if (SV_RmgValueAllowed(value)) {
                Cvar_SetForced("RMG_textseed", value);
            }
            continue;
        }
        const option_t &o = files[option - 1];
        if (!strcmp(value, "?")) {
            SV_PickRandomRmgFile(o.prefix, value, sizeof value);
        }
        char path[MAX_QPATH];
        Com_sprintf(path, sizeof path, o.file, value);
        // The name is checked before the file is looked for. A random pick that found no file
        // leaves an empty value, which is refused here too. After a refusal the cvar keeps its
        // earlier setting and the loop goes on, so a later 0 launches with the old value.
        if (SV_RmgValueAllowed(value) && FS_CanOpenFile(path)) {
            Cvar_SetForced(o.cvar, value);
        } else {
            Com_PrintMessage(o.invalid, value);
        }
    }
    Cbuf_RunCommands();
}

void SV_KillServerCommand() {
    SV_ShutdownServer("killserver");
}

void SV_ServerinfoCommand() {
    Com_PrintMessage("Server info settings:\n");
    Info_PrintPairs(Cvar_FlagInfoString(CVAR_SERVERINFO));
}

void SV_SysteminfoCommand() {
    Com_PrintMessage("System info settings:\n");
    Info_PrintPairs(Cvar_FlagInfoStringBig(CVAR_SYSTEMINFO));
}

}  // namespace

void SV_ForceHeartbeat() {
    // A time far in the past makes the next heartbeat due at once. SVC_DirectConnect uses this
    // when the first client arrives and when the server fills up.
    svs.nextHeartbeatTime = -9999999;
}

void SV_AddOperatorCommands() {
    // In the order of registration.
    Cmd_AddCommand("heartbeat", SV_ForceHeartbeat);
    Cmd_AddCommand("kick", SV_KickCommand);
    Cmd_AddCommand("clientkick", SV_ClientKickCommand);
    Cmd_AddCommand("status", SV_StatusCommand);
    Cmd_AddCommand("serverinfo", SV_ServerinfoCommand);
    Cmd_AddCommand("systeminfo", SV_SysteminfoCommand);
    Cmd_AddCommand("dumpuser", SV_DumpUserCommand);
    Cmd_AddCommand("map_restart", SV_MapRestartCommand);
    Cmd_AddCommand("sectorlist", SV_SectorListCommand);
    Cmd_AddCommand("map", SV_MapCommand);
    Cmd_AddCommand("mapcycle", SV_MapCycleCommand);
    Cmd_AddCommand("timeextension", SV_TimeExtensionCommand);
    Cmd_AddCommand("rmgmap", SV_RmgMapCommand);
    Cmd_AddCommand("devmap", SV_MapCommand);
    Cmd_AddCommand("rmgdevmap", SV_RmgMapCommand);
    Cmd_AddCommand("devmapmdl", SV_MapCommand);
    Cmd_AddCommand("devmapall", SV_MapCommand);
    Cmd_AddCommand("killserver", SV_KillServerCommand);
    // Read once at registration, so changing the cvar later neither adds nor removes "say".
    if (Cvar_IntOf("dedicated")) {
        Cmd_AddCommand("say", SV_SayCommand);
    }
}
