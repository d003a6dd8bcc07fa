// The client's server-message parser on arbitrary bytes: game states,
// configstrings, baselines, snapshots against whatever the ring holds,
// server commands, download blocks and the system info they carry. The
// first two bytes set the message sequence and the reliable sequence; the
// rest is the message after the channel header, in a heap buffer of exactly
// its size. Drop errors are an accepted outcome.
#include "client/cl_local.h"
#include "core/common_local.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hunk.h"
#include "core/print.h"
#include "server/server.h"
#include "tests/support/service_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string root;

void RemoveRoot() {
    unlink((root + "/base/dozive_default.cfg").c_str());
    rmdir((root + "/base").c_str());
    rmdir(root.c_str());
}

void StartServices() {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    Services_StartCore();
    char folder[] = "/tmp/dozive-clparse-XXXXXX";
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
    atexit(RemoveRoot);
    Cvar_SetForced("fs_basepath", root.c_str());
    Cvar_SetForced("fs_cdpath", root.c_str());
    Cvar_SetForced("fs_homepath", root.c_str());
    FS_FirstStartup();
    Hunk_Startup();
    Com_RegisterCommonCvars();
    Netchan_RegisterCvars(1);
    SV_Initialize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > NETCHAN_MAX_MESSAGE) {
        return 0;
    }
    StartServices();
    Com_ResetErrorState();  // each input stands alone, not part of a storm
    cls.state = CA_CONNECTED;
    clc.serverMessageSequence = data[0];
    clc.reliableSequence = data[1];
    clc.reliableAcknowledge = 0;
    std::vector<uint8_t> bytes(data + 2, data + size);
    bitMessage_t msg;
    MSG_InitBuffer(&msg, bytes.data(), int(bytes.size()));
    msg.length = int(bytes.size());
    try {
        CL_ParseServerMessage(&msg);
        static clientGameSnapshot_t snapshot;
        for (int32_t n = cl.snapshot.messageNum - 33; n <= cl.snapshot.messageNum; ++n) {
            CL_GetSnapshot(n, &snapshot);
        }
    } catch (const comThrownError_t &) {
        // A drop error is a refusal the callers handle.
    }
    return 0;
}
