// The server's packet entry point: each case is a connectionless packet or a
// sequenced message for a connected client (the channel header is made to
// fit, the rest is the case's bytes), without a game module. Drop errors are
// expected; a crash or a sanitizer report is a finding.
#include "core/common_local.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "net/msg.h"
#include "core/print.h"
#include "net/net_chan.h"
#include "server/sv_local.h"
#include "tests/support/service_start.h"

#include <cstdlib>
#include <cstring>

namespace {

netAddress_t Sender(uint8_t last) {
    netAddress_t a{};
    a.type = NA_IP;
    a.ip[0] = 10;
    a.ip[3] = last;
    a.port = 5000;
    return a;
}

void Start() {
    char buffer[1 << 16];
    Com_StartPrintCapture(buffer, sizeof buffer, [](const char *) {});
    Services_StartForMaps();  // downloads find nothing in its empty root
    SV_Initialize();
    SV_Startup();
    Cvar_SetForced("sv_running", "0");  // a drop must not shut the server down under the fuzzer
    Cvar_SetForced("sv_allowDownload", "1");
    Com_StopPrintCapture();
}

// Slot 0 connected from 10.0.0.1 with qport 7, as a connect would leave it.
void ResetClient() {
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        SV_CloseDownload(&svs.clients[i]);
        memset(&svs.clients[i], 0, sizeof svs.clients[i]);
    }
    serverClient_t &cl = svs.clients[0];
    Netchan_OpenChannel(&cl.netchan, NS_SERVER, Sender(1), 7);
    cl.state = CS_CONNECTED;
    cl.gamestateMessageNum = -1;
    cl.rate = 25000;
    cl.snapshotMsec = 50;
    strcpy(cl.name, "fuzz");
    sv.serverId = 99;
    sv.restartedServerId = 98;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        Start();
        started = true;
    }
    if (size < 1 || size > MAX_MSGLEN - 16) {
        return 0;
    }
    ResetClient();
    static uint8_t bytes[MAX_MSGLEN];
    bitMessage_t msg;
    MSG_InitBufferOOB(&msg, bytes, sizeof bytes);
    netAddress_t from = Sender(1);
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        // Connectionless, from another address.
        memset(bytes, 0xFF, 4);
        memcpy(bytes + 4, data, size);
        msg.length = int32_t(size + 4);
        from = Sender(2);
    } else {
        // Sequenced for slot 0: the next sequence, its qport, then the case (mode 2 marks a fragment).
        const uint32_t sequence = 1u | (mode == 2 ? 0x80000000u : 0u);
        memcpy(bytes, &sequence, 4);
        bytes[4] = 7;
        bytes[5] = 0;
        memcpy(bytes + 6, data, size);
        msg.length = int32_t(size + 6);
    }
    char buffer[1 << 16];
    Com_StartPrintCapture(buffer, sizeof buffer, [](const char *) {});
    try {
        SV_ReadPackets(from, &msg);
        // The reply the state asks for: a snapshot with the download window and pending commands.
        if (svs.clients[0].state >= CS_CONNECTED) {
            SV_BuildAndSendSnapshot(&svs.clients[0]);
        }
    } catch (const comThrownError_t &) {
    }
    Com_StopPrintCapture();
    Com_ResetErrorState();
    return 0;
}
