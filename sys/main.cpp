// The program's entry point: takes the terminal, joins the arguments into the
// command line, starts the common layer and runs frames forever.
#include "core/common.h"
#include "core/cvar.h"
#include "core/print.h"
#include "sys/sys.h"
#include "sys/sys_console.h"
#include "sys/sys_net.h"
#include "sys/sys_window.h"

#include <chrono>
#include <thread>

int main(int argc, char **argv) {
    static char commandLine[1024];
    Com_JoinArguments(argc, argv, commandLine, sizeof(commandLine));

    Sys_CreateConsoleWindow();
    Sys_InstallConsoleSignals();
    Sys_ClockMilliseconds(0);  // fixes the clock's base

    Com_Startup(commandLine);

    // The other-tasks probe measures a Windows NT scheduler; nothing here
    // runs it, so the machine never counts as busy.
    Cvar_SetForced("com_othertasks", "0");
    Cvar_SetForced("com_othertaskstime", "0");
    NET_Startup();
    Com_PrintMessage("Working directory: %s\n", Sys_CurrentDirectory());
    if (Cvar_IntOf("dedicated") == 0 && Cvar_IntOf("viewlog") == 0) {
        Sys_ShowConsole(0, false);
    }

    for (;;) {
        if (Sys_AppMinimised() || Cvar_IntOf("dedicated") != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (sysLayerHooks.inputFrame) {
            sysLayerHooks.inputFrame();
        }
        Com_RunFrame();
    }
}
