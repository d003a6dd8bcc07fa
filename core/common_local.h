// State of the common layer shared between its own files.
#pragma once

#include "core/shared.h"

// Clears the error-entered flag, the storm count and the error text (tests and start-up).
void Com_ResetErrorState();
// The teardown steps shared by quit, fatal errors and the patch launcher:
// collision maps, shader text, network, the three log files, cvar names.
void Com_TeardownServices();
// Closes "speeds.log" (owned by the frame code).
void Com_CloseSpeedsLog();
// Registers the common cvars the frame reads and binds `dedicated`.
void Com_RegisterCommonCvars();
// Writes "dozive.cfg" when an archived cvar changed since the last write
// (only once start-up is complete).
void Com_WriteChangedConfig();
// The shortest frame the frame loop waits for: 1000 / `com_maxfps`, or 1 ms
// on a dedicated server, in a time demo or without a cap.
int32_t Com_MinimumFrameMsec();
