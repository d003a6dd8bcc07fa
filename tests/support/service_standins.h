// Start-up of the services a collision map load needs, for programs without
// the common start-up (fuzz targets, benchmarks), and link stand-ins for the
// event loop, journal and configuration write that the common frame reaches
// while those are on their way into the tree. The stand-ins are weak, so the
// real ones replace them once linked in; none of them runs here.
//
// Define DOZIVE_STANDINS_IMPLEMENT in exactly one source file of a program
// before including this header.
#pragma once

#ifdef DOZIVE_STANDINS_IMPLEMENT

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/events.h"
#include "core/files.h"
#include "core/hunk.h"
#include "core/zone.h"

#define DZ_STANDIN __attribute__((weak))
DZ_STANDIN void Com_ClearEventQueue() {}
DZ_STANDIN int32_t Com_EventLoop() { return 0; }
DZ_STANDIN int32_t Com_EventClock() { return 0; }
DZ_STANDIN void Com_InitJournal() {}
DZ_STANDIN void Com_CloseJournal() {}
DZ_STANDIN int32_t Com_JournalMode() { return 0; }  // no journal: files are read as they are
DZ_STANDIN fileHandle_t Com_JournalDataFile() { return 0; }
DZ_STANDIN void Com_WriteConfigCommand() {}
DZ_STANDIN void Com_WriteConfigFile(const char *) {}

// Zone, cvars, commands, the hunk and a file system over an empty temporary
// game root, started once.
inline void Standin_StartServices() {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    Z_Startup();
    Cvar_Startup();
    Cbuf_Startup();
    Cmd_Startup();
    Hunk_Startup();
    char folder[] = "/tmp/dozive-cm-XXXXXX";
    const char *root = mkdtemp(folder);
    static std::string path = root ? root : "/nonexistent";
    if (root) {
        atexit([] { rmdir(path.c_str()); });  // nothing is written into it
    }
    Cvar_SetForced("fs_basepath", path.c_str());
    Cvar_SetForced("fs_cdpath", path.c_str());
    Cvar_SetForced("fs_homepath", path.c_str());
    FS_Startup("base");
}

#endif  // DOZIVE_STANDINS_IMPLEMENT
