// The bot library's front door: the table exchange, set-up and shutdown,
// library variables, frame start, map load and entity update.
#include "server/botlib/botlib_local.h"

#include "core/str.h"

#include <cstring>
#include <ctime>

// Hands the host a table of function pointers and runs the calls that come back through it.
// BotLib_GetExportTable has to come first, since it installs the import record used for printing.
// BotLib_Startup then raises botlibglobals.setup, and shutdown, frame start, map load and entity
// update answer BLERR_LIBRARYNOTSETUP while it is 0. Library variables skip that check, so the
// host can set "maxclients" or "maxentities" before the start-up that reads them.
botlibGlobals_t botlibglobals;

namespace {

// The host gets a pointer to this one table, not a copy. Another BotLib_GetExportTable call clears
// and refills it in place, so pointers handed out earlier see the change.
botlibExports_t be_botlibexports;

// 1 after the "used before being setup" error print when the library is not set up.
int BotLib_NotSetup(const char *operation) {
    if (!botlibglobals.setup) {
        botimport.Print(PRT_ERROR, "%s: bot library used before being setup\n", operation);
        return 1;
    }
    return 0;
}

// Lowers setup first and raises it again after the last part has succeeded, so a start-up that
// stops halfway leaves the guarded calls refusing.
int BotLib_Startup() {
    botlibglobals.developer = int(LibVarValue("bot_developer", "0"));
    botlibglobals.setup = 0;
    botlibglobals.maxclients = 0;
    botlibglobals.maxentities = 0;
    botlibglobals.time = 0;
    if (LibVarValue("log", "0") != 0) {
        Log_Open("botlib.log");
    }
    botimport.Print(PRT_MESSAGE, "------- BotLib Initialization -------\n");
    // Read before the parts are set up, so they run with the limits of this start-up. A value the
    // host has set wins over the default given here.
    botlibglobals.maxclients = int(LibVarValue("maxclients", "128"));
    botlibglobals.maxentities = int(LibVarValue("maxentities", "1024"));
    int (*const parts[])() = {AAS_Setup, BotAct_Setup, BotSetupWeaponAI, BotSetupGoalAI, BotSetupChatAI,
                              BotSetupMoveAI};
    for (int (*part)() : parts) {
        // The first non-zero result ends the start-up and goes to the caller unchanged; the parts
        // after it do not run.
        if (const int result = part()) {
            return result;
        }
    }
    botlibglobals.setup = 1;
    Log_Write("bot library set up: %d clients, %d entities\n", botlibglobals.maxclients, botlibglobals.maxentities);
    return BLERR_NOERROR;
}

int BotLibShutdown() {
    if (BotLib_NotSetup("BotLibShutdown")) {
        return BLERR_LIBRARYNOTSETUP;
    }
    BotShutdownAI();  // chat, movement, goals, weapons, weights, characters
    AAS_Shutdown();
    BotAct_Shutdown();
    // Host settings go too: "maxclients" is 128 again at the next start-up unless it is set anew
    // before that.
    LibVarDeAllocAll();
    Precomp_RemoveAllGlobalDefines();
    Log_Close();
    botlibglobals.setup = 0;
    Precomp_ReportOpenHandles();
    return BLERR_NOERROR;
}

int BotLib_SetVariable(const char *name, const char *value) {
    LibVarSet(name, value);
    return BLERR_NOERROR;
}

int BotLib_GetVariable(const char *name, char *buffer, int size) {
    if (size < 1 || !buffer) {
        return BLERR_NOERROR;  // nowhere to write even the terminator
    }
    // A null name and an unknown variable both give the caller an empty string, with no error code
    // to tell them apart.
    const char *text = name ? LibVarText(name) : nullptr;
    Util_strncpyz(buffer, text ? text : "", size);
    return BLERR_NOERROR;
}

int BotStartFrame(float time) {
    if (BotLib_NotSetup("BotStartFrame")) {
        return BLERR_LIBRARYNOTSETUP;
    }
    return AAS_StartFrame(time);
}

int BotLoadMap(const char *mapname) {
    if (BotLib_NotSetup("BotLoadMap")) {
        return BLERR_LIBRARYNOTSETUP;
    }
    botimport.Print(PRT_MESSAGE, "------------ Map Loading ------------\n");
    if (const int result = AAS_LoadMap(mapname ? mapname : "")) {
        return result;
    }
    // Level items and mover models come from the navigation data, which loaded here.
    botimport.Print(PRT_MESSAGE, "-------------------------------------\n");
    return BLERR_NOERROR;
}

int BotUpdateEntity(int entnum, const void *state) {
    if (BotLib_NotSetup("BotUpdateEntity")) {
        return BLERR_LIBRARYNOTSETUP;
    }
    if (entnum < 0 || entnum > botlibglobals.maxentities) {
        botimport.Print(PRT_ERROR, "%s: invalid entity number %d, [0, %d]\n", "BotUpdateEntity", entnum,
                        botlibglobals.maxentities);
        return BLERR_INVALIDENTITYNUMBER;
    }
    return AAS_UpdateEntity(entnum, state);
}

int BotLib_DebugTest(int, char *, float *, float *) {
    return 0;
}

}  // namespace

botlibExports_t *BotLib_GetExportTable(int apiVersion, const botlibImports_t *imports) {
    BotImport_Set(imports);  // first, so the mismatch below can print
    memset(&be_botlibexports, 0, sizeof be_botlibexports);
    if (apiVersion != BOTLIB_API_VERSION) {
        botimport.Print(PRT_ERROR, "Mismatched BOTLIB_API_VERSION: expected %i, got %i\n", BOTLIB_API_VERSION,
                        apiVersion);
        return nullptr;
    }
    AAS_FillExports(&be_botlibexports.aas);
    BotAct_FillExports(&be_botlibexports.ea);
    BotAI_FillExports(be_botlibexports.ai);
    botlibTopExports_t &top = be_botlibexports.top;
    top.BotLib_Startup = BotLib_Startup;
    top.BotLibShutdown = BotLibShutdown;
    top.BotLib_SetVariable = BotLib_SetVariable;
    top.BotLib_GetVariable = BotLib_GetVariable;
    top.Precomp_DefineGlobal = Precomp_DefineGlobal;
    top.Precomp_OpenSourceHandle = Precomp_OpenSourceHandle;
    top.Precomp_CloseSourceHandle = Precomp_CloseSourceHandle;
    top.Precomp_ReadTokenFromHandle = Precomp_ReadTokenFromHandle;
    top.Precomp_SourceFileAndLine = Precomp_SourceFileAndLine;
    top.Precomp_LoadGlobalDefines = Precomp_LoadGlobalDefines;
    top.Precomp_RemoveAllGlobalDefines = Precomp_RemoveAllGlobalDefines;
    top.BotStartFrame = BotStartFrame;
    top.BotLoadMap = BotLoadMap;
    top.BotUpdateEntity = BotUpdateEntity;
    top.BotLib_DebugTest = BotLib_DebugTest;
    return &be_botlibexports;
}

int BotLib_Milliseconds() {
    // Multiplies before dividing to keep the part below a second: with 1000000 clocks per second,
    // 2500000 clocks give 2500, while dividing first would give 2000.
    return int(clock() * 1000 / CLOCKS_PER_SEC);
}
