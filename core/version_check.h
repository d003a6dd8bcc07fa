// The version check: "checkversion" asks the master server for a newer version,
// its "update" reply names a patch description that is fetched, printed and
// offered through the user interface, and a chosen patch is downloaded on a
// thread of its own and started once the program has shut itself down.
//
// A downloaded patch is started only when its Ed25519 signature (the file
// "<patch URL>.sig": 128 hexadecimal digits) verifies against the public key
// built into the program (CMake option DOZIVE_PATCH_KEY). Patches come over
// https only, and only from the host of the URL that the master's reply named;
// that reply counts only within UPDATE_REPLY_WINDOW_MSEC of the request and
// only once. A dedicated server prints a found patch and writes "patch.htm"
// but never downloads or starts anything.
#pragma once

#include <cstddef>

#include "net/net_address.h"
#include "core/shared.h"

constexpr int UPDATE_MASTER_PORT = 20110;
// How long after the version request the master's reply is taken.
constexpr int UPDATE_REPLY_WINDOW_MSEC = 30000;
// Largest patch description read; a longer one is refused.
constexpr int UPDATE_MAX_DESCRIPTION = 1 << 20;

// Registers "checkversion" and the master server's host name `sys_master`.
void Update_Init();

// The "checkversion" command: starts the version request on its own thread
// when an internet connection is present.
void Update_CheckVersionCommand();
// The request itself (the thread's body): resolves `sys_master` and sends
// "version 1.00" to its port 20110. A request already under way makes a
// second one do nothing.
void Update_SendVersionRequest();
// The connectionless "update" reply (the client's and the server's dispatchers
// call this with the sender and the packet's token 1). Ignored unless it comes
// from the master address of the last request, within the window, once.
void Update_ReceiveVersionURL(netAddress_t from, const char *url);
// Parses a patch description and reports it (prints, opens the patch menu or
// writes "patch.htm"). The parser stays for the calls below.
void Update_ParsePatchInfo(const char *text);
// Writes "patch.htm" in the current directory; with `open` starts it in the
// browser and quits.
void Update_WritePatchPage(bool open);
// Starts the file (through the desktop's opener with `useShell`, else as a
// program), shuts the program down and ends it with exit code 1. Returns only
// when the start failed (or on a dedicated server, which starts nothing).
void Update_RunAndQuit(const char *fileName, bool useShell);

// [SECTION] user-interface calls (traps 172 to 176)
// The Description values, each followed by "\n", cut to size - 1.
void Update_GetPatchDescription(char *buffer, int size);
// The number of Downloads values; 0 without a patch or without Downloads.
int32_t Update_DownloadCount();
// The label of the index-th Downloads value (the text before " http"), cut to
// size - 1; empty when there is no such value.
void Update_GetDownloadLabel(int32_t index, char *buffer, int size);
// -2 cancels a download; -3 ignores this patch from now on; -1 writes and
// opens "patch.htm"; 0 or more downloads that location (returns when the
// download has ended; a verified patch ends the program).
void Update_ChooseAction(int32_t choice);

// [SECTION] host hookup
// Set by the user-interface host while its module is loaded: opens its patch
// menu. Without it a found patch is written to "patch.htm".
void Update_SetPatchMenuOpener(void (*open)());
// The text "<label> <url>" of a Downloads value split at its first " http":
// false when it holds none.
bool Update_SplitDownload(const char *value, char *label, int labelSize, char *url, int urlSize);
// The patch URL may be fetched: https (plain http to 127.0.0.1 only in a
// build for the tests) from the host of the master's reply.
bool Update_PatchURLAllowed(const char *url);
// The Ed25519 signature in `signatureText` (128 hex digits, blanks around
// them allowed) of the data verifies against the 32-byte public key.
bool Update_VerifySignature(const uint8_t *data, size_t length, const char *signatureText,
                            const uint8_t *publicKey);

// [SECTION] tests
struct updateTestHooks_t {
    void (*start)(const char *fileName, bool useShell);  // replaces the start and the quit
    void (*runFrame)();                                  // replaces the frame run during a download
};
void Update_SetTestHooks(const updateTestHooks_t *hooks);  // nullptr restores the real ones
// Forgets the patch, the request and the reply host.
void Update_ResetForTest();
// Moves the last request's time back by msec.
void Update_AgeRequestForTest(int msec);
