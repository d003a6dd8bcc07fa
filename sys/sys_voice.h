// The voice-chat hookup: finds the outside voice program through the settings
// store, starts it and tells it to join or leave channels by command line.
#pragma once

#include "core/shared.h"

#include <string>
#include <vector>

// Start-up: the three cvars; starts the program when installed and enabled.
bool RW_Init();
// True (and bit 1 of rw_initialized set) when a base station holds its port.
bool RW_CheckBaseStationPort();
// Joins "<address>/<channel> <password>"; true when the program was started.
bool RW_JoinChannel(const char *address, const char *channel, const char *password);
bool RW_LeaveChannel(const char *channel);

// [SECTION] pieces, exposed for tests
// The argument vector of a voice command (program path first); empty when the
// command would not fit its bounded buffer.
std::vector<std::string> RW_BuildJoinCommand(const char *path, const char *address, const char *channel,
                                             const char *password);
std::vector<std::string> RW_BuildLeaveCommand(const char *path, const char *channel);
// A server-given text up to its first blank, double quote or control character.
std::string RW_CleanServerText(const char *text);
// How long the start-up waits for the program (2000 ms; tests shorten it).
void RW_SetStartupWaitMilliseconds(int milliseconds);
