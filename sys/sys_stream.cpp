// Streamed file reading: plain pass-throughs to the file system.
#include "sys/sys.h"

#include "fs/files.h"


// Begin and end keep no state; reads and seeks act directly on the handle.
void Sys_StreamFileBegin(fileHandle_t, int) {
}

void Sys_StreamFileEnd(fileHandle_t) {
}

int Sys_StreamFileRead(void *buffer, int size, int count, fileHandle_t f) {
    // Multiplying in 64 bits catches 65536 * 32768, one past INT32_MAX, before the int product
    // below could overflow.
    if (size <= 0 || count <= 0 || int64_t(size) * count > INT32_MAX) {
        return 0;
    }
    return FS_Read(buffer, size * count, f);
}

void Sys_StreamFileSeek(fileHandle_t f, int offset, int origin) {
    FS_Seek(f, offset, origin);
}
