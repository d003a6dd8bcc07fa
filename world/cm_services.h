// The services of other families that the collision model calls, declared by
// their names until their own headers (core/files.h, core/str.h, sys/sys.h)
// carry them into this tree.
#pragma once

#include "core/shared.h"

// File system
int32_t FS_ReadFile(const char *name, void **buffer);
void FS_FreeFile(void *buffer);
char **FS_ListDirectory(const char *path, const char *extension, int32_t *count);
void FS_ReleaseFileList(char **list);
// The engine's MD4 digest folded to 32 bits.
uint32_t Com_MD4Checksum(const void *data, int32_t length);

// Token parser: the next token (a static buffer), moving the cursor.
char *Util_ParseTokenEx(const char **cursor, bool allowLineBreaks);
void Util_ParseSkipBlock(const char **cursor);
void Util_ParseSkipLine(const char **cursor);

// System
bool Sys_IsLowMemorySystem();
