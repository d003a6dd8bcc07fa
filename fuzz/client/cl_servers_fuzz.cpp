// The server lists on arbitrary bytes. The first byte picks the input:
// 0 a master reply (the second byte's low bit picks the master) followed by
// a ping pass over the global list, 1 an "infoResponse" and 2 a
// "statusResponse" from an address that was pinged, asked and scanned for,
// 3 "servercache.dat" (its header, and with an odd second byte records
// repeated to the file's whole length) loaded and its records read back
// through the user-interface traps. Lists persist between inputs, so replies add up.
#include "client/cl_servers.h"
#include "core/cmd.h"
#include "core/common_local.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "net/msg.h"
#include "core/print.h"
#include "tests/support/service_start.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string root;

void RemoveRoot() {
    unlink((root + "/servercache.dat").c_str());
    unlink((root + "/servercache.dat.tmp").c_str());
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
    char folder[] = "/tmp/dozive-clservers-XXXXXX";
    if (!mkdtemp(folder)) {
        abort();
    }
    root = folder;
    mkdir((root + "/base").c_str(), 0700);
    atexit(RemoveRoot);
    Cvar_SetForced("fs_basepath", root.c_str());
    Cvar_SetForced("fs_cdpath", "");
    Cvar_SetForced("fs_homepath", root.c_str());
    FS_Startup("base");
    Hunk_Startup();
    Cvar_Get("cl_maxPing", "800", 0);
    Cvar_Get("cl_serverStatusResendTime", "750", 0);
    CL_StartServerLists();
}

netAddress_t Sender() {
    netAddress_t a{};
    a.type = NA_IP;
    a.ip[0] = 10;
    a.ip[3] = 1;
    a.port = htons(PORT_SERVER);
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 65536) {
        return 0;
    }
    StartServices();
    std::vector<uint8_t> bytes(data + 1, data + size);
    bitMessage_t msg;
    MSG_InitBufferOOB(&msg, bytes.data(), int(bytes.size()));
    msg.length = int(bytes.size());
    serverBrowser_t &b = serverBrowser;
    const netAddress_t from = Sender();
    try {
        switch (data[0] % 4) {
        case 0:
            b.masterAddress = from;
            b.masterNumber = data[1] & 1;
            CL_ServersResponsePacket(from, &msg);
            CL_ServerListUITrap(74, std::vector<intptr_t>{74, AS_GLOBAL, -1, 1, 0, 0, 0}.data());
            CL_PingVisibleServers(AS_GLOBAL);
            for (int32_t n = 0; n < CL_MAX_PING_SLOTS; ++n) {
                CL_FreePingSlot(n);
            }
            break;
        case 1: {
            pingSlot_t *slot = CL_TakePingSlot();
            slot->address = from;
            slot->time = 0;
            b.updateSource = AS_LOCAL;
            b.localScanDone = 1;
            b.localScanTime = cls.realTime;
            MSG_StartReadingOOB(&msg);
            CL_InfoResponsePacket(from, &msg);
            break;
        }
        case 2: {
            serverStatusSlot_t *slot = CL_FindStatusSlot(from);
            slot->address = from;
            slot->pending = 1;
            slot->print = data[1] & 1;
            MSG_StartReadingOOB(&msg);
            CL_StatusResponsePacket(from, &msg);
            break;
        }
        default: {
            FILE *f = fopen((root + "/servercache.dat").c_str(), "wb");
            if (!f) {
                abort();
            }
            // With the second byte odd, the bytes after the header repeat up to
            // the cache's whole length, so the records themselves are read.
            std::vector<uint8_t> file(bytes);
            if ((data[1] & 1) && bytes.size() > 16) {
                file.resize(size_t(CL_SERVER_CACHE_BYTES));
                for (size_t i = bytes.size(); i < file.size(); ++i) {
                    file[i] = bytes[16 + (i - 16) % (bytes.size() - 16)];
                }
            }
            fwrite(file.data(), 1, file.size(), f);
            fclose(f);
            CL_LoadServerCache();
            for (intptr_t source = AS_LOCAL; source <= AS_FAVOURITES; ++source) {
                for (intptr_t index = 0; index < 4; ++index) {
                    std::vector<intptr_t> args{73, source, index, 0, 0, 0, 0};
                    CL_ServerListUITrap(73, args.data());
                    args = {91, source, index, 0, index, index + 1, 0};
                    CL_ServerListUITrap(91, args.data());
                }
            }
            break;
        }
        }
    } catch (const comThrownError_t &) {
        // A drop error is a refusal the callers handle.
    }
    return 0;
}
