// The file-system calls the collision model makes, declared by their names
// until the file system's own header carries them into this tree.
#pragma once

#include "core/shared.h"

// The whole file into a buffer (NUL-terminated); its length, or -1 when missing.
int32_t FS_ReadFile(const char *name, void **buffer);
void FS_FreeFile(void *buffer);
// Names of the files with that extension in a game folder; nullptr-ended.
char **FS_ListDirectory(const char *path, const char *extension, int32_t *count);
void FS_ReleaseFileList(char **list);
