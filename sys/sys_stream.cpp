// Streamed file reading: plain pass-throughs to the file system.
#include "sys/sys.h"

// The file system (core/files.h).
int FS_Read(void *buffer, int length, fileHandle_t f);
int FS_Seek(fileHandle_t f, int32_t offset, int32_t origin);


void Sys_StreamFileBegin(fileHandle_t, int) {
}

void Sys_StreamFileEnd(fileHandle_t) {
}

int Sys_StreamFileRead(void *buffer, int size, int count, fileHandle_t f) {
    if (size <= 0 || count <= 0 || int64_t(size) * count > INT32_MAX) {
        return 0;
    }
    return FS_Read(buffer, size * count, f);
}

void Sys_StreamFileSeek(fileHandle_t f, int offset, int origin) {
    FS_Seek(f, offset, origin);
}
