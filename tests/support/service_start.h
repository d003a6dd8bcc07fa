// Start-up of services for programs without the common start-up (tests, fuzz
// targets, benchmarks). Header-only, so programs built without the test
// support library can use it too.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/cmd.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "vm/vm.h"
#include "core/zone.h"

// Runs `setup` once per process at each place it is written (every lambda
// is a type of its own): the start-once block of a test, benchmark or fuzz
// target that needs more than the starts below.
template <typename F>
inline void Services_Once(F setup) {
    static const bool done = (setup(), true);
    (void)done;
}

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

// The hunk at the size the cvars name, started once per process (and not
// again when a test started it itself).
inline void Services_StartHunk() {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    Services_StartCore();
    if (!Hunk_Exists()) {
        Hunk_Startup();
    }
}

// The core services, the hunk and a file system whose base and home roots are
// `root` (its game folder "base"), and its CD root too unless `cdRoot` is
// false, started once per process.
inline void Services_StartWithRoot(const char *root, bool cdRoot = true) {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    Services_StartHunk();
    Cvar_SetForced("fs_basepath", root);
    Cvar_SetForced("fs_cdpath", cdRoot ? root : "");
    Cvar_SetForced("fs_homepath", root);
    FS_Startup("base");
}

// The core services, the hunk and a file system over an empty temporary game
// root: what a collision map load needs.
inline void Services_StartForMaps() {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    char folder[] = "/tmp/dozive-cm-XXXXXX";
    const char *root = mkdtemp(folder);
    static std::string path = root ? root : "/nonexistent";
    if (root) {
        // Removed at exit with whatever a program wrote into it.
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        });
    }
    Services_StartWithRoot(path.c_str());
}

// The module host (its cvars and commands), started once per process.
inline void Services_StartModuleHost() {
    Services_Once([] { VM_Startup(); });
}
