// The least client side that brings the renderer up: binding it with the
// client's imports, starting a registration at start-up, a cleared frame per
// client frame, "vid_restart" and the shutdown at quit. The client proper
// (its binding, subsystem start and frame) takes these places over.
#include "renderer/tr_bringup.h"

#include "client/cl_cin.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/print.h"
#include "renderer/tr_public.h"
#include "sys/sys.h"

#include <cstdio>
#include <cstring>

namespace {

rendererExports_t re;
displayConfig_t clientConfig;
bool started;
int32_t fullScreenVideo = -1;  // the handle "cinematic" plays

int32_t CL_TimescaledMilliseconds() {
    return int32_t(float(Sys_ClockMilliseconds(0)) * Cvar_ValueOf("timescale"));
}

void CL_BindRenderer() {
    rendererImports_t imports{};
    R_FillHostImports(&imports);
    imports.Print = R_HostPrint;
    imports.Milliseconds = CL_TimescaledMilliseconds;
    imports.CIN_UploadFrame = reinterpret_cast<void *>(CIN_UploadCinematic);
    imports.CIN_Play = reinterpret_cast<void *>(CIN_PlayCinematic);
    imports.CIN_Advance = reinterpret_cast<void *>(CIN_RunCinematic);
    Com_PrintMessage("----- Initializing Renderer ----\n");
    const rendererExports_t *table = R_GetRendererInterface(REF_API_VERSION, &imports);
    Com_PrintMessage("-------------------------------\n");
    if (!table) {
        Com_RaiseError(ERR_FATAL, "Couldn't initialize refresh");
    }
    re = *table;
    const cinRenderer_t videoRenderer{re.DrawStretchRaw, re.UploadCinematicFrame};
    CIN_SetRenderer(&videoRenderer);
}

// "cinematic <name>": plays "video/<name>.ogv" full screen until its last frame.
void CL_PlayCinematic_f() {
    if (Cmd_ArgCount() < 2) {
        Com_PrintMessage("usage: cinematic <videoname>\n");
        return;
    }
    if (fullScreenVideo >= 0) {
        CIN_StopCinematic(fullScreenVideo);
    }
    fullScreenVideo = CIN_PlayCinematic(Cmd_Arg(1), 0, 0, clientConfig.videoWidth, clientConfig.videoHeight,
                                        CIN_system);
}

// The full-screen video's part of a frame: advance, draw, and end it after
// its last frame. False when no video plays.
bool CL_DrawFullScreenVideo() {
    if (fullScreenVideo < 0) {
        return false;
    }
    if (CIN_RunCinematic(fullScreenVideo) == FMV_EOF) {
        Com_DevPrint("cinematic ended after %i frames\n", CIN_FrameNumber(fullScreenVideo));
        CIN_StopCinematic(fullScreenVideo);
        fullScreenVideo = -1;
        return false;
    }
    CIN_DrawCinematic(fullScreenVideo);
    return true;
}

void CL_VidRestart_f() {
    if (re.Shutdown) {
        re.Shutdown(1);
    }
    re = rendererExports_t{};
    CL_BindRenderer();
    re.StartRegistration(&clientConfig);
}

}  // namespace

void CL_BringUpRenderer() {
    if (started) {
        return;
    }
    started = true;
    Cmd_AddCommand("vid_restart", CL_VidRestart_f);
    Cmd_AddCommand("cinematic", CL_PlayCinematic_f);
    CL_BindRenderer();
    re.StartRegistration(&clientConfig);
}

void CL_BringUpFrame() {
    if (!started || !R_Registered()) {
        return;
    }
    // The screen refresh: a black screen under whatever the client draws.
    const displayConfig_t &config = R_DisplayConfig();
    static const float black[4] = {0, 0, 0, 1};
    re.BeginFrame(0);
    if (!CL_DrawFullScreenVideo()) {
        re.DrawStretchedPic(0, 0, float(config.videoWidth), float(config.videoHeight), 0, 0, 1, 1, black,
                            R_FindPictureShader("*white"));
    }
    re.FinishFrame(nullptr, nullptr);
}

void CL_BringDownRenderer() {
    if (!started) {
        return;
    }
    started = false;
    Cmd_DeleteCommand("vid_restart");
    Cmd_DeleteCommand("cinematic");
    CIN_CloseAllVideos();
    fullScreenVideo = -1;
    if (re.Shutdown) {
        re.Shutdown(1);
    }
    re = rendererExports_t{};
}

const displayConfig_t &CL_BringUpDisplayConfig() {
    return clientConfig;
}
