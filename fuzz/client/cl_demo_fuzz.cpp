// Demo playback on arbitrary files: the record reader (sequence, length,
// message) and every message it hands the server-message parser, until the
// file ends. The input is the whole file "demos/fuzz.dm_2002". Drop errors
// are an accepted outcome; the level entry a game state asks for is left out,
// so every message of the file is read. The reads run with "cl_running" 0:
// a drop error then leaves the client's modules and level memory alone (a
// module load is no part of reading a file), and the end of the file is
// where the reader stops moving through it.
#include "client/cl_local.h"
#include "fuzz/client/cl_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4 * size_t(MAX_MSGLEN)) {
        return 0;
    }
    ClientFuzz_StartServices();
    Cvar_SetForced("cl_running", "0");
    Com_ResetErrorState();  // each input stands alone, not part of a storm
    const fileHandle_t f = FS_FOpenFileWrite("demos/fuzz.dm_2002");
    if (!f) {
        abort();
    }
    FS_Write(data, int(size), f);
    FS_CloseFile(f);
    // Playback as "demo" starts it, without the level entry's module load.
    fileHandle_t file = 0;
    FS_FOpenFileRead("demos/fuzz.dm_2002", &file, 1, 0);
    if (!file) {
        abort();
    }
    clc.demoFile = file;
    clc.demoPlaying = 1;
    cls.state = CA_CONNECTED;
    try {
        for (int i = 0; i < 4096 && clc.demoPlaying; ++i) {
            cl.levelEntryPending = 0;
            const int at = FS_Tell(clc.demoFile);
            CL_ReadDemoMessage();
            if (!clc.demoFile || FS_Tell(clc.demoFile) == at) {
                break;  // the end of the file, or of what it holds
            }
        }
    } catch (const comThrownError_t &) {
        // A drop error is a refusal the callers handle.
    }
    Cvar_SetForced("cl_running", "1");  // the disconnect closes the file and clears the records
    CL_DisconnectFromServer(0);
    return 0;
}
