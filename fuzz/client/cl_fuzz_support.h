// What the client's message fuzz targets share: the core services, a file
// system over a temporary root holding only base/dozive_default.cfg (a game
// state's new checksum feed restarts it), the hunk, the common and channel
// cvars and the server's, started once per process. The root goes at exit
// with whatever a target wrote into it.
#pragma once

#include "core/common_local.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/server_services.h"
#include "tests/support/service_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline void ClientFuzz_StartServices() {
    static std::string root;
    if (!root.empty()) {
        return;
    }
    Services_StartCore();
    char folder[] = "/tmp/dozive-clfuzz-XXXXXX";
    if (!mkdtemp(folder)) {
        abort();
    }
    root = folder;
    mkdir((root + "/base").c_str(), 0700);
    FILE *f = fopen((root + "/base/dozive_default.cfg").c_str(), "w");
    if (!f) {
        abort();
    }
    fputs("// defaults\n", f);
    fclose(f);
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    Cvar_SetForced("fs_basepath", root.c_str());
    Cvar_SetForced("fs_cdpath", root.c_str());
    Cvar_SetForced("fs_homepath", root.c_str());
    FS_FirstStartup();
    Hunk_Startup();
    Com_RegisterCommonCvars();
    Netchan_RegisterCvars(1);
    SV_Initialize();
}
