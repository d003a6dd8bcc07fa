// The server's operator commands: map starts, shutdown and the settings listings.
#include "server/sv_local.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/print.h"
#include "core/str.h"

#include <cstring>

namespace {

// "map", "devmap", "devmapmdl", "devmapall".
void SV_MapCommand() {
    const char *map = Cmd_Arg(1);
    if (!map[0]) {
        return;
    }
    const char *command = Cmd_Arg(0);
    const bool developer = !Util_CompareNoCaseN(command, "devmap", 6);
    // The random-map form ("map rmg ...") joins here with the random missions.
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof path, "maps/%s.bsp", map);
    if (!FS_CanOpenFile(path)) {
        Com_PrintMessage("Can't find map %s\n", path);
        return;
    }
    if (Cvar_IntOf("RMG") == 2) {
        Cvar_SetForced("RMG", "1");
    } else {
        Cvar_SetForced("RMG", "0");
        Cvar_SetForced("sv_pure", Util_TempFormat("%i", Cvar_IntOf("sv_pure") & 1));
    }
    Cvar_Get("g_gametype", "dm", CVAR_SERVERINFO | CVAR_LATCH);
    char name[MAX_QPATH];
    Util_strncpyz(name, map, sizeof name);
    int32_t purge = 0;
    if (!Util_CompareNoCase(command, "devmapmdl")) {
        purge = 1;
    } else if (!Util_CompareNoCase(command, "devmapall")) {
        purge = 2;
    }
    SV_StartMap(name, developer ? 1 : 0, purge);
    Cvar_SetForced("sv_cheats", developer ? "1" : "0");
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
    svs.nextHeartbeatTime = -9999999;
}

void SV_AddOperatorCommands() {
    // In the order of registration; "kick", "clientkick", "status", "dumpuser",
    // "map_restart", "mapcycle", "timeextension", "rmgmap" and "say" join with
    // the connection code and the map cycle.
    Cmd_AddCommand("heartbeat", SV_ForceHeartbeat);
    Cmd_AddCommand("serverinfo", SV_ServerinfoCommand);
    Cmd_AddCommand("systeminfo", SV_SysteminfoCommand);
    Cmd_AddCommand("sectorlist", SV_SectorListCommand);
    Cmd_AddCommand("map", SV_MapCommand);
    Cmd_AddCommand("devmap", SV_MapCommand);
    Cmd_AddCommand("devmapmdl", SV_MapCommand);
    Cmd_AddCommand("devmapall", SV_MapCommand);
    Cmd_AddCommand("killserver", SV_KillServerCommand);
}
