// The settings store that stands in for the system registry: one file per
// value, under ${XDG_CONFIG_HOME:-~/.config}/<key path>/, mode 0600, rewritten
// atomically (temporary name, then rename).
//
// A key is written as the registry names it ("Software\\Tolmec Software\\Zorv");
// its leading "Software\" is dropped and the rest becomes the folder below the
// configuration folder. Both hives share that folder.
#pragma once

#include "core/shared.h"

#include <string>

enum registryType_t : int32_t {
    REG_NONE = 0,
    REG_SZ = 1,      // text
    REG_BINARY = 3,  // raw bytes
    REG_DWORD = 4,   // 32-bit value
};

// The folder that holds the store (the configuration folder); "" when the
// user has no home, and then nothing is read or written.
std::string Sys_RegistryRoot();

// Reads a value: true with its type and bytes (at most `capacity`; a longer
// value fails with `size` set to its length) when it exists and is readable.
bool Sys_RegistryRead(const char *key, const char *valueName, registryType_t *type, void *data,
                      uint32_t capacity, uint32_t *size);
// Writes a value, creating the key's folder; false when it cannot be stored.
bool Sys_RegistryWrite(const char *key, const char *valueName, registryType_t type, const void *data,
                       uint32_t size);
// Convenience forms for the two common types.
bool Sys_RegistryReadDword(const char *key, const char *valueName, uint32_t *value);
bool Sys_RegistryReadText(const char *key, const char *valueName, char *buffer, uint32_t capacity);

// Start-up holds writes: values written between the hold and the flush are
// kept in memory (reads see them) and stored together at the flush, so the
// disk is waited for once rather than once a value. A value that cannot be
// stored then is reported with a warning.
void Sys_RegistryHoldWrites();
void Sys_RegistryFlushWrites();
