// The least client side that brings the renderer up, called from the common
// start-up, frame and quit while the client is not built. The client's own
// binding (CL_BindRenderer), subsystem start and frame replace these calls.
// Bringing the renderer up also starts the input devices (IN_Startup) and
// bringing it down tears them down.
#pragma once

#include "renderer/tr_display.h"

// Binds the renderer, registers "vid_restart" and runs a registration, which
// opens the window. Once; again only after CL_BringDownRenderer.
void CL_BringUpRenderer();
// One client frame: a cleared back buffer and the frame end (swap, call log).
void CL_BringUpFrame();
// Shuts the renderer down with its window and removes "vid_restart".
void CL_BringDownRenderer();
// The client's copy of the display configuration from the last registration.
const displayConfig_t &CL_BringUpDisplayConfig();
