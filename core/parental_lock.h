// The parental content lock: three content locks and a password, kept in the
// settings store in a form bound to this machine.
#pragma once

#include "core/shared.h"

struct consoleVar_t;

// Start-up: German-locale rule, the five cvars, loads and writes back the store.
void Com_ParentalLockInit();
// The hook the cvar system calls after a change of a lock-hooked cvar.
void Com_ParentalLockSync(consoleVar_t *var);
void Com_ParentalLockSetPassword(const char *text);
// Copies the stored password (at most 31 characters) into a 32-byte buffer;
// empty and false when it cannot be verified.
bool Com_ParentalLockGetPassword(char *buffer);

// [SECTION] the store
void ParentalStore_Construct();
void ParentalStore_SetPassword(const char *text);
bool ParentalStore_GetPassword(char *buffer);
int ParentalStore_ReadFlag(int index);          // 0 off, 1 on, -1 neither
bool ParentalStore_ReadBlock(unsigned char *block, int length);
void ParentalStore_WriteFlags(const unsigned char *block, int length);

// [SECTION] seams for tests
// The machine identity file (default "/etc/machine-id").
void ParentalStore_SetMachineIdPath(const char *path);
// The locale text the German rule reads (default: LC_ALL, LC_CTYPE or LANG).
void Com_ParentalLockSetLocaleOverride(const char *locale);
