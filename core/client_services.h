// What the common layer and the server ask of the client: its life cycle inside
// the main loop, the connection it keeps and the packets it takes. The client
// (client/) implements these; the lower folders reach the client only here.
#pragma once

#include "core/shared.h"

struct netAddress_t;
struct bitMessage_t;

// Start-up while the program is not a dedicated server (and again when
// "dedicated" turns 0): settings, commands, the renderer binding.
void CL_StartClient();
// One client frame of msec milliseconds; nothing while "cl_running" is 0.
void CL_RunFrame(int32_t msec);
// Quit, fatal error, "dedicated" turning 1.
void CL_Shutdown();
// Renderer, sound and user interface, whichever is not running.
void CL_StartSubsystems();
// Stops them again, keeping the window (the server's map start, level entry).
void CL_ShutdownSubsystems();
// Stops every video, the full-screen one included (a hunk clear).
void CL_CloseAllVideos();
// Unloads the client-game module (also when the hunk is cleared); no-op without one.
void CL_UnloadCGame(int32_t keepAutomap);
// Unloads the user-interface module (also when the hunk is cleared); no-op without one.
void CL_UnloadUI();
// Offers the current console command to the user-interface module: non-zero when it took it.
int32_t CL_ForwardCommandToUI();
// After a drop error: subsystems stopped, level memory freed, subsystems started.
void CL_ReleaseLevelMemory();
// The server is about to load a map: the local client joins it.
void CL_PrepareMapLoad();
// Ends the connection; with showMainMenu the user interface leaves its menus.
void CL_DisconnectFromServer(int32_t showMainMenu);
// A packet for the client side (the event loop).
void CL_PacketEvent(netAddress_t from, bitMessage_t *msg);
// Mouse motion in the platform's counts, joystick axis 0..5 positions (another axis is a drop error).
void CL_MouseMoveEvent(int32_t dx, int32_t dy);
void CL_JoystickEvent(int32_t axis, int32_t value);
// A console line that no command took: sent to the server when connected.
void CL_SendCommandToServer(const char *line);
// Appends a reliable command for the server; the ring full is a drop error.
void CL_QueueReliableCommand(const char *text);
// True while the client runs ("cl_running").
bool CL_Running();
// Offers the current console command to the client-game module: 1 when it took it.
int32_t CL_ForwardCommandToCGame();
// The client console's side of every print (noNotify: keep it out of the notify lines).
void Con_AppendText(const char *text, int32_t noNotify);
// Key presses and releases, typed characters (the event loop).
void CL_KeyEvent(int32_t key, int32_t down, uint32_t time);
void CL_CharEvent(int32_t character);
// "bind", "unbind", "unbindall", "bindlist" (the common start-up, before the scripts run).
void Key_RegisterBindCommands();
// Calls back with "unbindall\n" and one "bind" line per bound key (the configuration writer).
void Key_SaveBindings(void (*emit)(const char *line, void *context), void *context);
