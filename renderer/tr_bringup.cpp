// The least client side that brings the renderer up: binding it with the
// client's imports, starting a registration at start-up, a cleared frame per
// client frame, "vid_restart" and the shutdown at quit. The client proper
// (its binding, subsystem start and frame) takes these places over.
#include "renderer/tr_bringup.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/print.h"
#include "renderer/tr_public.h"
#include "sys/sys.h"
#include "sys/sys_input.h"

#include <cstdio>
#include <cstring>

namespace {

rendererExports_t re;
displayConfig_t clientConfig;
bool started;

int32_t CL_TimescaledMilliseconds() {
    return int32_t(float(Sys_ClockMilliseconds(0)) * Cvar_ValueOf("timescale"));
}

void CL_BindRenderer() {
    rendererImports_t imports{};
    R_FillHostImports(&imports);
    imports.Print = R_HostPrint;
    imports.Milliseconds = CL_TimescaledMilliseconds;
    Com_PrintMessage("----- Initializing Renderer ----\n");
    const rendererExports_t *table = R_GetRendererInterface(REF_API_VERSION, &imports);
    Com_PrintMessage("-------------------------------\n");
    if (!table) {
        Com_RaiseError(ERR_FATAL, "Couldn't initialize refresh");
    }
    re = *table;
}

void CL_VidRestart_f() {
    if (re.Shutdown) {
        re.Shutdown(1);
    }
    re = rendererExports_t{};
    CL_BindRenderer();
    re.StartRegistration(&clientConfig);
}

}  // namespace

void CL_BringUpRenderer() {
    if (started) {
        return;
    }
    started = true;
    Cmd_AddCommand("vid_restart", CL_VidRestart_f);
    CL_BindRenderer();
    re.StartRegistration(&clientConfig);
    // The input devices start with the window, as the client's start does.
    IN_InstallSystemHooks();
    IN_Startup();
}

void CL_BringUpFrame() {
    if (started) {
        R_PresentClearedFrame();
    }
}

void CL_BringDownRenderer() {
    if (!started) {
        return;
    }
    started = false;
    if (sysLayerHooks.inputTeardown) {
        sysLayerHooks.inputTeardown();
    }
    IN_RemoveSystemHooks();
    Cmd_DeleteCommand("vid_restart");
    if (re.Shutdown) {
        re.Shutdown(1);
    }
    re = rendererExports_t{};
}

const displayConfig_t &CL_BringUpDisplayConfig() {
    return clientConfig;
}
