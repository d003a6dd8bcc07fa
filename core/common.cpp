// The spine of the program: start-up in one fixed order, the frame function
// the entry point calls forever, the frame-length rules and the quit path.
//
// [SECTION] state
// [SECTION] command line
// [SECTION] start-up
// [SECTION] frame
// [SECTION] quit and teardown
#include "core/common.h"

#include "core/cmd.h"
#include "core/common_local.h"
#include "core/cvar.h"
#include "core/events.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "core/mathlib.h"
#include "net/msg.h"
#include "core/parental_lock.h"
#include "core/print.h"
#include "core/str.h"
#include "core/text_parser_traps.h"
#include "core/version_check.h"
#include "vm/vm.h"
#include "core/zone.h"
#include "net/net_chan.h"
#include "core/client_services.h"
#include "core/server_services.h"
#include "sys/sys.h"
#include "sys/sys_console.h"
#include "sys/sys_net.h"
#include "sys/sys_registry.h"
#include "sys/sys_voice.h"
#include "world/cm_public.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// [SECTION] state

int32_t comGameMsec;

namespace {

constexpr int MAX_CONSOLE_LINES = 32;

// Pieces of the command line, split in place; the entry point owns the text.
char *consoleLines[MAX_CONSOLE_LINES];
int consoleLineCount;

int32_t frameCount;
int32_t frameTime;
int32_t lastFrameTime;
bool lastFrameTimeSet;
bool fullyInitialised;

fileHandle_t speedsLog;

// The "quit" line a console event asked for, run after the command buffer.
char quitRequest[MAX_STRING_CHARS];
bool quitRequested;

consoleVar_t *com_maxfps;
consoleVar_t *developer;
consoleVar_t *logfile;
consoleVar_t *speedslog;
consoleVar_t *timescale;
consoleVar_t *fixedtime;
consoleVar_t *com_showtrace;
consoleVar_t *viewlog;
consoleVar_t *com_speeds;
consoleVar_t *timedemo;
consoleVar_t *com_cameraMode;
consoleVar_t *sv_running;
consoleVar_t *dedicated;

}  // namespace

int32_t Com_FrameCount() {
    return frameCount;
}

int32_t Com_FrameTime() {
    return frameTime;
}

bool Com_FullyInitialised() {
    return fullyInitialised;
}

// [SECTION] command line

// An argument is quoted when the splitter would not read it back as one token
// unchanged: empty, holding a separator byte (blanks, control bytes, bytes
// from 128 up), ';', a quote or a comment start. Quotes inside cannot be
// kept and are left out.
static bool Com_ArgumentNeedsQuotes(const char *arg) {
    if (!*arg || strpbrk(arg, ";\"") || strstr(arg, "//") || strstr(arg, "/*")) {
        return true;
    }
    for (const char *p = arg; *p; ++p) {
        if (static_cast<signed char>(*p) <= 32) {
            return true;
        }
    }
    return false;
}

void Com_JoinArguments(int argc, const char *const *argv, char *out, size_t size) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        const char *arg = argv[i];
        if (!Com_ArgumentNeedsQuotes(arg)) {
            line += arg;
            continue;
        }
        line += '"';
        for (const char *p = arg; *p; ++p) {
            if (*p != '"') {
                line += *p;
            }
        }
        line += '"';
    }
    Util_strncpyz(out, line.c_str(), int(size));
}

// Each '+' or newline ends a console line. With 32 lines the rest of the text,
// separators included, stays in the last one.
void Com_SplitCommandLine(char *text) {
    consoleLineCount = 1;
    consoleLines[0] = text;
    for (char *p = text; *p; ++p) {
        if (*p == '+' || *p == '\n') {
            if (consoleLineCount == MAX_CONSOLE_LINES) {
                break;
            }
            *p = '\0';
            consoleLines[consoleLineCount++] = p + 1;
        }
    }
}

int Com_ConsoleLineCount() {
    return consoleLineCount;
}

const char *Com_ConsoleLine(int index) {
    if (index < 0 || index >= consoleLineCount) {
        return "";
    }
    return consoleLines[index];
}

bool Com_CheckSafeMode() {
    for (int i = 0; i < consoleLineCount; ++i) {
        Cmd_SplitLine(consoleLines[i]);
        if (!Util_CompareNoCase(Cmd_Arg(0), "safe") || !Util_CompareNoCase(Cmd_Arg(0), "cvar_restart")) {
            consoleLines[i][0] = '\0';
            return true;
        }
    }
    return false;
}

void Com_ApplyStartupSet(const char *cvarName) {
    for (int i = 0; i < consoleLineCount; ++i) {
        Cmd_SplitLine(consoleLines[i]);
        if (strcmp(Cmd_Arg(0), "set") != 0) {
            continue;
        }
        const char *name = Cmd_Arg(1);
        if (cvarName && strcmp(name, cvarName) != 0) {
            continue;
        }
        char nameCopy[MAX_STRING_CHARS];
        Util_strncpyz(nameCopy, name, sizeof(nameCopy));
        // Only a cvar this line creates counts as the user's: one the system
        // already registered must survive "cvar_restart", since its owner
        // keeps the record.
        const bool existed = Cvar_Find(nameCopy) != nullptr;
        Cvar_SetForced(nameCopy, Cmd_Arg(2));
        consoleVar_t *var = Cvar_Get(nameCopy, "", 0);
        if (!existed) {
            var->flags |= CVAR_USER_CREATED;
        }
    }
    // A game folder the file system refused stays refused, however often the
    // command line is applied.
    FS_CheckGameFolders();
}

bool Com_QueueStartupCommands() {
    bool added = false;
    for (int i = 0; i < consoleLineCount; ++i) {
        if (!consoleLines[i][0]) {
            continue;
        }
        // A "set" line with a name and one value was applied with force
        // already. Run again, without force, it would latch its value over
        // one the system has chosen since (the port the network found in
        // place of a taken net_port) or be refused by a protected cvar.
        Cmd_SplitLine(consoleLines[i]);
        if (Cmd_ArgCount() == 3 && !strcmp(Cmd_Arg(0), "set")) {
            continue;
        }
        if (Util_CompareNoCaseN(consoleLines[i], "set", 3) != 0) {
            added = true;
        }
        Cbuf_AddText(consoleLines[i]);
        Cbuf_AddText("\n");
    }
    return added;
}

// [SECTION] start-up

namespace {

void Com_ErrorTestCommand() {
    if (Cmd_ArgCount() > 1) {
        Com_RaiseError(ERR_DROP, "Testing drop error");
    }
    Com_RaiseError(ERR_FATAL, "Testing fatal error");
}

// Ends the process abnormally, for testing crash handling.
void Com_CrashCommand() {
    fflush(stdout);
    abort();
}

void Com_FreezeCommand() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("freeze <seconds>\n");
        return;
    }
    const double seconds = atof(Cmd_Arg(1));
    const int32_t start = Com_EventClock();
    while (double(Com_EventClock() - start) / 1000.0 <= seconds) {
    }
}

void Com_QuitCommand_f() {
    Com_QuitCommand();
}

struct commonCvar_t {
    consoleVar_t **slot;  // nullptr: no code here reads it each frame
    const char *name;
    const char *defaultText;
    int32_t flags;
};

// The common cvars, registered in this order.
const commonCvar_t commonCvars[] = {
    {&com_maxfps, "com_maxfps", "85", CVAR_ARCHIVE},
    {&developer, "developer", "0", CVAR_TEMP | CVAR_CHEAT},
    {&logfile, "logfile", "0", CVAR_TEMP},
    {&speedslog, "speedslog", "0", CVAR_TEMP},
    {&timescale, "timescale", "1", CVAR_CHEAT | CVAR_SYSTEMINFO},
    {&fixedtime, "fixedtime", "0", CVAR_CHEAT},
    {&com_showtrace, "com_showtrace", "0", CVAR_CHEAT},
    {nullptr, "com_terrainPhysics", "1", CVAR_CHEAT},
    {nullptr, "com_dropsim", "0", CVAR_CHEAT},
    {&viewlog, "viewlog", "0", CVAR_CHEAT},
    {&com_speeds, "com_speeds", "0", 0},
    {&timedemo, "timedemo", "0", CVAR_CHEAT},
    {&com_cameraMode, "com_cameraMode", "0", CVAR_CHEAT},
    {nullptr, "sys_noaltenter", "1", CVAR_ARCHIVE},
    {nullptr, "sys_versionignore", "0", CVAR_ARCHIVE},
    {nullptr, "cl_paused", "0", CVAR_ROM},
    {nullptr, "sv_paused", "0", CVAR_ROM},
    {&sv_running, "sv_running", "0", CVAR_ROM},
    {nullptr, "cl_running", "0", CVAR_ROM},
    {nullptr, "com_buildScript", "0", 0},
    {nullptr, "com_newtrace", "1", 0},
    {nullptr, "RMG", "0", CVAR_LATCH | CVAR_SYSTEMINFO},
    {nullptr, "com_othertasks", "0", CVAR_ROM},
    {nullptr, "com_ignoreothertasks", "0", CVAR_ARCHIVE},
    {nullptr, "com_ignoreverifynetwork", "0", CVAR_ARCHIVE},
};

}  // namespace

void Com_RegisterCommonCvars() {
    dedicated = Cvar_Get("dedicated", "0", CVAR_LATCH);
    for (const commonCvar_t &c : commonCvars) {
        consoleVar_t *var = Cvar_Get(c.name, c.defaultText, c.flags);
        if (c.slot) {
            *c.slot = var;
        }
    }
}

// Start-up order. Each service may use only those above it:
//   - The banner and an empty pushed-event ring come first; nothing can fail
//     before them.
//   - Zone, cvars, the command line and the command table: everything after
//     registers cvars and commands, and the command line's "set" lines must
//     be in place before the services that read them ("developer" is applied
//     once more just before the file system, whose start-up it makes verbose).
//   - The file system and the journal: the configuration scripts are read
//     through them, and a journal must record those reads.
//   - The three configuration scripts run at once ("dozive.cfg" unless the
//     command line asks for a safe start); the command line's "set" lines are
//     applied again so that they win over the scripts.
//   - `dedicated` is bound before the hunk and the common cvars, which depend
//     on it; the archive bit is cleared so that start-up alone writes no
//     configuration.
//   - Commands, system information, the network channel (its qport is seeded
//     from the event clock), voice, the parental lock and the module host,
//     then the server, which registers its cvars and commands over them.
//   - Last the console window, the frame clock and the command line's other
//     lines, queued for the first frame, and the client's renderer when the
//     program is not dedicated; only then is start-up complete, which lets the
//     frame write the configuration.
void Com_Startup(char *commandLine) {
    Com_PrintMessage("%s %s %s\n", DOZIVE_VERSION, DOZIVE_PLATFORM, DOZIVE_BUILD_DATE);
    Com_ClearEventQueue();

    try {
        // Settings written during start-up go to disk together at its end.
        Sys_RegistryHoldWrites();
        // Memory, cvars and commands; the command line's settings.
        Z_Startup();
        Cvar_Startup();
        Com_SplitCommandLine(commandLine);
        Cbuf_Startup();
        Cmd_Startup();
        Com_ApplyStartupSet(nullptr);
        Util_SeedRandomTable(uint32_t(Sys_ClockMilliseconds(1)));
        Key_RegisterBindCommands();  // the scripts below hold bind lines
        Com_ApplyStartupSet("developer");

        // Files and the journal, which records the scripts' reads.
        FS_FirstStartup();
        Com_InitJournal();

        // The configuration scripts, then the command line over them.
        Cbuf_AddText("exec dozive_default.cfg\n");
        if (!Com_CheckSafeMode()) {
            Cbuf_AddText("exec dozive.cfg\n");
        }
        Cbuf_AddText("exec autoexec.cfg\n");
        Cbuf_RunCommands();
        Com_ApplyStartupSet(nullptr);

        // The dedicated switch, the hunk and the common cvars.
        dedicated = Cvar_Get("dedicated", "0", CVAR_LATCH);
        Hunk_Startup();
        cvarChangedFlags &= ~CVAR_ARCHIVE;  // start-up alone writes no configuration
        Com_RegisterCommonCvars();
        if (dedicated->integer && !viewlog->integer) {
            Cvar_SetForced("viewlog", "1");
        }

        // Commands of the common layer and the services built on it.
        if (developer->integer) {
            Cmd_AddCommand("error", Com_ErrorTestCommand);
            Cmd_AddCommand("crash", Com_CrashCommand);
            Cmd_AddCommand("freeze", Com_FreezeCommand);
        }
        Cmd_AddCommand("quit", Com_QuitCommand_f);
        Cmd_AddCommand("changeVectors", MSG_ReportChangeVectors);
        Cmd_AddCommand("writeconfig", Com_WriteConfigCommand);
        char version[MAX_STRING_CHARS];
        snprintf(version, sizeof(version), "%s %s %s", DOZIVE_VERSION, DOZIVE_PLATFORM, DOZIVE_BUILD_DATE);
        Cvar_Get("version", version, CVAR_ROM | CVAR_SERVERINFO);
        Sys_StartupSystemInfo();
        Netchan_RegisterCvars(Com_EventClock());  // the clock seeds the qport
        Update_Init();  // "checkversion", queued by a dedicated server on its 50th frame
        RW_Init();
        Com_ParentalLockInit();
        VM_Startup();
        SV_Initialize();

        // The console window, the frame clock and the first frame's commands.
        dedicated->modified = 0;
        if (!dedicated->integer) {
            CL_StartClient();
            Sys_ShowConsole(viewlog->integer, false);
        }
        frameTime = Com_EventClock();
        Com_QueueStartupCommands();

        Cvar_SetForced("r_uiFullScreen", "1");
        CL_StartSubsystems();
        Cvar_SetForced("ui_singlePlayerActive", "0");
        fullyInitialised = true;
        Sys_RegistryFlushWrites();
        Com_PrintMessage("--- Common Initialization Complete ---\n");
    } catch (const comThrownError_t &e) {
        Sys_RegistryFlushWrites();
        // A drop carries only its kind; the message it raised names the cause.
        const char *message = Cvar_TextOf("com_errorMessage");
        Sys_ShowFatalError("Error during initialization: %s", message[0] ? message : e.text);
    }
}

// [SECTION] frame

int32_t Com_AdjustFrameMsec(int32_t msec) {
    if (fixedtime->integer) {
        msec = fixedtime->integer;
    } else if (timescale->value != 0.0f) {
        // A scale too large for a frame length, or no number at all, gives
        // the longest frame, which the caps below then bound.
        const float scaled = float(msec) * timescale->value;
        if (!(scaled < 2147483648.0f)) {
            msec = INT32_MAX;
        } else if (scaled <= -2147483648.0f) {
            msec = INT32_MIN;
        } else {
            msec = int32_t(scaled);
        }
    } else if (com_cameraMode->integer) {
        msec = 0;
    }
    if (msec < 1 && timescale->value != 0.0f) {
        msec = 1;
    }
    int32_t limit;
    if (dedicated->integer) {
        if (msec > 500) {
            Com_PrintMessage("Hitch warning: %i msec frame time\n", msec);
        }
        limit = 5000;
    } else {
        limit = sv_running->integer ? 200 : 5000;
    }
    return msec < limit ? msec : limit;
}

namespace {

void Com_WriteSpeedsLine(const int32_t values[8]) {
    if (!speedslog->integer) {
        return;
    }
    if (!speedsLog) {
        speedsLog = Com_OpenPrivateFileWrite("speeds.log", false);
        if (!speedsLog) {
            return;  // tried again on the next report
        }
        if (speedslog->integer > 1) {
            FS_ForceUnbuffered(speedsLog);
        }
        const char header[] = "frame all sv ev cl gm rf bk\n";
        FS_Write(header, int32_t(strlen(header)), speedsLog);
    }
    if (speedslog->integer == 1 || (speedslog->integer == 2 && values[1] > 100)) {
        char line[256];
        snprintf(line, sizeof(line), "%i %3i %3i %3i %3i %3i %3i %3i\n", values[0], values[1], values[2],
                 values[3], values[4], values[5], values[6], values[7]);
        FS_Write(line, int32_t(strlen(line)), speedsLog);
    }
}

void Com_ReportSpeeds(int32_t t0, int32_t t1, int32_t t2, int32_t t3, int32_t t4) {
    const int32_t gm = comGameMsec;
    const int32_t rf = 0;  // renderer front end of the last refresh
    const int32_t bk = 0;  // renderer back end
    const int32_t all = t4 - t1;
    const int32_t sv = t2 - t1 - gm;
    const int32_t ev = (t3 - t2) + (t1 - t0);
    const int32_t cl = t4 - t3 - rf - bk;
    Com_PrintMessage("frame:%i all:%3i sv:%3i ev:%3i cl:%3i gm:%3i rf:%3i bk:%3i\n", frameCount, all, sv,
                     ev, cl, gm, rf, bk);
    const int32_t values[8] = {frameCount, all, sv, ev, cl, gm, rf, bk};
    Com_WriteSpeedsLine(values);
}

}  // namespace

void Com_WriteChangedConfig() {
    if (fullyInitialised && (cvarChangedFlags & CVAR_ARCHIVE)) {
        cvarChangedFlags &= ~CVAR_ARCHIVE;
        Com_WriteConfigFile("dozive.cfg");
    }
}

void Com_CloseSpeedsLog() {
    if (speedsLog) {
        FS_CloseFile(speedsLog);
        speedsLog = 0;
    }
}

void Com_RequestQuit(const char *line) {
    Util_strncpyz(quitRequest, line, sizeof(quitRequest));
    quitRequested = true;
}

int32_t Com_MinimumFrameMsec() {
    if (dedicated->integer || com_maxfps->integer <= 0 || timedemo->integer) {
        return 1;
    }
    return 1000 / com_maxfps->integer;
}

namespace {

// Runs the event loop until the frame is at least `minimum` long; returns
// the unadjusted length. Times come from the system or a replayed journal
// and may jump anywhere: the difference is taken in 64 bits, and a clock
// that went back restarts the measure.
int32_t Com_WaitForFrame(int32_t minimum) {
    int64_t length;
    for (;;) {
        frameTime = Com_EventLoop();
        if (frameTime < lastFrameTime) {
            lastFrameTime = frameTime;
        }
        length = int64_t(frameTime) - int64_t(lastFrameTime);
        if (length >= minimum) {
            break;
        }
        // Nothing to do until the frame is long enough: give the time back.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return length < INT32_MAX ? int32_t(length) : INT32_MAX;
}

// A change of `dedicated` takes effect here: registering it again applies
// the latched value, and the console window follows.
void Com_ApplyDedicatedChange() {
    if (!dedicated->modified) {
        return;
    }
    dedicated = Cvar_Get("dedicated", "0", 0);
    dedicated->modified = 0;
    if (dedicated->integer) {
        CL_Shutdown();
        Sys_ShowConsole(1, true);
    } else {
        CL_StartClient();
        CL_StartSubsystems();  // the window opens as at start-up
        Sys_ShowConsole(viewlog->integer, false);
    }
}

// A quit asked for from the console runs after the lines queued before it,
// whatever the buffer still holds (a script looping through "wait").
void Com_RunQuitRequest() {
    if (!quitRequested) {
        return;
    }
    quitRequested = false;
    Cmd_RunLine(quitRequest);
}

}  // namespace

// One frame. After warm-up an idle frame of the dedicated host allocates
// nothing from the zone: events without data, no commands, no prints.
void Com_RunFrame() {
    if (!lastFrameTimeSet) {
        lastFrameTime = frameTime;
        lastFrameTimeSet = true;
    }
    try {
        if (frameCount == 50 && dedicated->integer) {
            Cbuf_AddText("checkversion\n");
        }
        Com_WriteChangedConfig();
        if (viewlog->modified) {
            if (!dedicated->integer) {
                Sys_ShowConsole(viewlog->integer, false);
            }
            viewlog->modified = 0;
        }

        int32_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
        if (com_speeds->integer) {
            t0 = Sys_ClockMilliseconds(0);
        }
        const int32_t length = Com_WaitForFrame(Com_MinimumFrameMsec());
        Cbuf_RunCommands();
        Com_RunQuitRequest();
        lastFrameTime = frameTime;
        const int32_t msec = Com_AdjustFrameMsec(length);

        if (com_speeds->integer) {
            t1 = Sys_ClockMilliseconds(0);
        }
        SV_RunFrame(msec);
        Com_ApplyDedicatedChange();

        if (!dedicated->integer) {
            if (com_speeds->integer) {
                t2 = Sys_ClockMilliseconds(0);
            }
            Com_EventLoop();
            Cbuf_RunCommands();
            Com_RunQuitRequest();
            if (com_speeds->integer) {
                t3 = Sys_ClockMilliseconds(0);
            }
            CL_RunFrame(msec);
            if (com_speeds->integer) {
                t4 = Sys_ClockMilliseconds(0);
            }
        } else if (com_speeds->integer) {
            // No client part: its stamps all fall at the end of the server
            // frame, so "all" is the server's time and "cl" is 0 (stamps left
            // at 0 would report minus the clock).
            t2 = t3 = t4 = Sys_ClockMilliseconds(0);
        }

        if (com_speeds->integer) {
            Com_ReportSpeeds(t0, t1, t2, t3, t4);
        }
        if (com_showtrace->integer) {
            Com_PrintMessage("%4i traces  (%ib %ip) %4i points\n", cmCounters.traces, 0, cmCounters.patchTraces,
                             cmCounters.pointContents);
            cmCounters = {};
        }
        frameCount++;
    } catch (const comThrownError_t &e) {
        Com_PrintMessage("%s", e.text);
    }
}

// [SECTION] quit and teardown

void Com_TeardownServices() {
    CM_ClearAllMaps();
    CM_FreeShaderText();
    NET_Teardown();
    Com_CloseLogFile();
    Com_CloseSpeedsLog();
    Com_CloseJournal();
    TP_ReleaseAll();  // parsers that modules still hold
    Cvar_FreeNames();
}

void Com_Teardown() {
    Com_TeardownServices();
}

[[noreturn]] void Com_QuitCommand() {
    if (Cmd_ArgCount() == 2 && !Util_CompareNoCase(Cmd_Arg(1), "abort")) {
        fflush(stdout);
        _Exit(0);
    }
    if (!Com_ErrorEntered()) {
        // A drop raised while shutting down (a link that cannot be closed
        // cleanly) ends the shutdown, never the quit.
        try {
            SV_ShutdownServer("Server quit\n");
            CL_Shutdown();
            // A setting changed in this frame is not lost to the quit.
            Com_WriteChangedConfig();
            Com_TeardownServices();
            FS_Teardown();
        } catch (const comThrownError_t &) {
        }
    }
    Sys_ExitProcess();
}
