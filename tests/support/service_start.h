// Start-up of services for programs without the common start-up (tests, fuzz
// targets, benchmarks). Header-only, so programs built without the test
// support library can use it too.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hunk.h"
#include "core/zone.h"

// Zone, cvars, command buffer and built-in commands, started once per process.
inline void Services_StartCore() {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    Z_Startup();
    Cvar_Startup();
    Cbuf_Startup();
    Cmd_Startup();
}

// The core services, the hunk and a file system over an empty temporary game
// root: what a collision map load needs.
inline void Services_StartForMaps() {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    Services_StartCore();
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
