// Raising errors. A fatal error shuts everything down and ends the process; a
// drop or disconnect abandons the current frame by throwing comThrownError_t,
// which only Com_RunFrame and Com_Startup catch.
#include "core/common.h"
#include "core/print.h"

#include "core/common_local.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/str.h"
#include "core/client_services.h"
#include "core/server_services.h"
#include "sys/sys.h"

#include <cstdarg>
#include <cstdio>

static char errorText[4096];
static bool errorEntered;
static int32_t lastErrorTime;
static int32_t errorCount;
static bool lastErrorTimeSet;

bool Com_ErrorEntered() {
    return errorEntered;
}

void Com_ResetErrorState() {
    errorEntered = false;
    errorCount = 0;
    lastErrorTimeSet = false;
    errorText[0] = '\0';
}

// Errors that follow each other closely (less than 100 ms apart) are counted;
// the fifth of such a run is fatal, so a failure that repeats every frame
// cannot keep the program spinning.
static int32_t Com_ApplyErrorStormRule(int32_t level) {
    const int32_t now = Sys_ClockMilliseconds(0);
    if (lastErrorTimeSet && now - lastErrorTime < 100) {
        if (++errorCount > 3) {
            level = ERR_FATAL;
        }
    } else {
        errorCount = 0;
    }
    lastErrorTime = now;
    lastErrorTimeSet = true;
    return level;
}

[[noreturn]] void Com_RaiseError(int32_t level, const char *fmt, ...) {
    const consoleVar_t *buildScript = Cvar_Find("com_buildScript");
    if (buildScript && buildScript->integer) {
        level = ERR_FATAL;
    }

    FS_SetPurePakList("", "");
    level = Com_ApplyErrorStormRule(level);

    if (errorEntered) {
        Sys_ShowFatalError("recursive error after: %s", errorText);
    }
    errorEntered = true;

    va_list ap;
    va_start(ap, fmt);
    vsnprintf(errorText, sizeof(errorText), fmt, ap);
    va_end(ap);

    if (level != ERR_QUIET_DROP) {
        Cvar_SetForced("com_errorMessage", errorText);
    }

    if (level == ERR_DISCONNECT) {
        CL_DisconnectFromServer(1);
        CL_ReleaseLevelMemory();
        errorEntered = false;
        throw comThrownError_t{"DISCONNECTED\n"};
    }
    if (level == ERR_DROP || level == ERR_QUIET_DROP) {
        Com_PrintMessage("********************\nERROR: %s\n********************\n", errorText);
        SV_ShutdownServer(Util_TempFormat("Server shutdown: %s\n", errorText));
        CL_DisconnectFromServer(1);
        CL_ReleaseLevelMemory();
        errorEntered = false;
        throw comThrownError_t{"DROPPED\n"};
    }

    // Fatal: close what the common layer owns, then end.
    CL_Shutdown();
    SV_ShutdownServer(Util_TempFormat("Server fatal crashed: %s\n", errorText));
    Com_TeardownServices();
    Sys_ShowFatalError("%s", errorText);
}
