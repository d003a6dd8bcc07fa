// Demo playback on arbitrary files: the record reader (sequence, length,
// message) and every message it hands the server-message parser, until the
// file ends. The input is the whole file "demos/fuzz.dm_2002". Drop errors
// are an accepted outcome; the level entry a game state asks for is left out,
// so every message of the file is read.
#include "client/cl_local.h"
#include "fuzz/cl_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4 * size_t(MAX_MSGLEN)) {
        return 0;
    }
    ClientFuzz_StartServices();
    Cvar_SetForced("cl_running", "1");  // the end of playback disconnects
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
            CL_ReadDemoMessage();
        }
    } catch (const comThrownError_t &) {
        // A drop error is a refusal the callers handle.
    }
    CL_DisconnectFromServer(0);
    return 0;
}
