// Archive reading over arbitrary bytes: open, walk the directory, read every
// entry. The bytes reach the reader through an in-memory file.
#include "fs/unzip.h"

#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

// The in-memory file is created once and refilled for each input, and the reader opens it by its
// /proc path. Each entry visited has its position saved, is read in chunks and is then sought
// again before the walk steps on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int fd = memfd_create("unzip_fuzz", 0);
    static char path[64];
    if (fd < 0) {
        return 0;
    }
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    // Truncating to zero first drops the tail that a longer earlier input would leave behind.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) {
        return 0;
    }
    zipArchive_t *zip = Zip_OpenArchive(path);
    if (!zip) {
        return 0;
    }
    int64_t count = 0;
    Zip_GetArchiveInfo(zip, &count);
    int walked = 0;
    for (int r = Zip_FirstEntry(zip); r == 0 && walked < 64; r = Zip_NextEntry(zip), ++walked) {
        zipEntryInfo_t info;
        char name[256];
        if (Zip_GetEntryInfo(zip, &info, name, sizeof(name)) != 0) {
            break;
        }
        const uint64_t position = Zip_GetEntryPosition(zip);
        if (Zip_OpenEntry(zip) == 0) {
            char buffer[4096];
            int total = 0;
            // The cap keeps a small entry that inflates enormously from stalling the run; total
            // may pass it by less than one buffer.
            for (int n; total < (1 << 20) && (n = Zip_ReadEntry(zip, buffer, sizeof(buffer))) > 0;) {
                total += n;
            }
            Zip_CloseEntry(zip);
        }
        if (Zip_SetEntryPosition(zip, position) != 0) {
            break;
        }
    }
    Zip_CloseArchive(zip);
    return 0;
}
