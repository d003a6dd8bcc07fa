// Zip reading over minizip.
//
// Refuses: files that are not regular files (a FIFO is never opened),
// encrypted entries, compression methods other than stored and
// deflated, entry data that ends early or whose CRC-32 does not match the
// central directory. Caps: an entry never yields more bytes than its recorded
// uncompressed size, whatever its stream holds.
#include "fs/unzip.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

struct zipArchive_t {
    unzFile file = nullptr;
    // The open entry, checked as it is read.
    bool entryOpen = false;
    bool entryFailed = false;
    uint64_t entrySize = 0;
    uint64_t entryRead = 0;
    uint32_t entryCrc = 0;
    uint32_t runningCrc = 0;
};

// [SECTION] archive stream
// minizip reads an archive through these callbacks: a file descriptor and a
// read-ahead window at a position kept here, so minizip's many seeks and
// one-byte header reads cost no system call while they stay in the window.

namespace {

constexpr size_t ZIP_WINDOW_BYTES = 16384;

struct zipStream_t {
    int fd;
    uint64_t position;
    uint64_t size;
    int error;
    uint64_t windowStart;  // file offset of window[0]
    size_t windowLength;   // bytes held
    unsigned char window[ZIP_WINDOW_BYTES];
};

voidpf ZCALLBACK Zip_StreamOpen(voidpf, const void *filename, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !filename) {
        return nullptr;  // the reader only reads
    }
    // O_NONBLOCK: a FIFO without a writer must not hold the open; only a
    // regular file is read.
    const int fd = open(static_cast<const char *>(filename), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    zipStream_t *stream = new (std::nothrow) zipStream_t;
    if (!stream) {
        close(fd);
        return nullptr;
    }
    stream->fd = fd;
    stream->position = 0;
    stream->size = uint64_t(st.st_size);
    stream->error = 0;
    stream->windowStart = 0;
    stream->windowLength = 0;
    return stream;
}

// Fills the window from the current position; false at the end or on an error.
bool Zip_StreamFill(zipStream_t *stream) {
    for (;;) {
        const ssize_t n = pread(stream->fd, stream->window, sizeof(stream->window), off_t(stream->position));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            stream->error = errno;
        }
        stream->windowStart = stream->position;
        stream->windowLength = n > 0 ? size_t(n) : 0;
        return n > 0;
    }
}

uLong ZCALLBACK Zip_StreamRead(voidpf, voidpf opaque, void *buffer, uLong size) {
    zipStream_t *stream = static_cast<zipStream_t *>(opaque);
    auto *out = static_cast<unsigned char *>(buffer);
    uLong done = 0;
    while (done < size) {
        const bool inWindow = stream->position >= stream->windowStart &&
                              stream->position < stream->windowStart + stream->windowLength;
        if (!inWindow) {
            const uLong left = size - done;
            if (left >= sizeof(stream->window)) {
                // Large reads (entry data) go straight to the caller.
                const ssize_t n = pread(stream->fd, out + done, left, off_t(stream->position));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    if (n < 0) {
                        stream->error = errno;
                    }
                    break;
                }
                done += uLong(n);
                stream->position += uint64_t(n);
                continue;
            }
            if (!Zip_StreamFill(stream)) {
                break;
            }
        }
        const size_t offset = size_t(stream->position - stream->windowStart);
        size_t take = stream->windowLength - offset;
        if (take > size - done) {
            take = size_t(size - done);
        }
        memcpy(out + done, stream->window + offset, take);
        done += uLong(take);
        stream->position += take;
    }
    return done;
}

uLong ZCALLBACK Zip_StreamWrite(voidpf, voidpf, const void *, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK Zip_StreamTell(voidpf, voidpf opaque) {
    return static_cast<zipStream_t *>(opaque)->position;
}

long ZCALLBACK Zip_StreamSeek(voidpf, voidpf opaque, ZPOS64_T offset, int origin) {
    zipStream_t *stream = static_cast<zipStream_t *>(opaque);
    uint64_t base;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = stream->position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = stream->size;
        break;
    default:
        return -1;
    }
    if (offset > UINT64_MAX - base) {
        return -1;
    }
    stream->position = base + offset;  // past the end reads nothing, as a file would
    return 0;
}

int ZCALLBACK Zip_StreamClose(voidpf, voidpf opaque) {
    zipStream_t *stream = static_cast<zipStream_t *>(opaque);
    const int rc = close(stream->fd);
    delete stream;
    return rc;
}

int ZCALLBACK Zip_StreamError(voidpf, voidpf opaque) {
    return static_cast<zipStream_t *>(opaque)->error;
}

zlib_filefunc64_def Zip_StreamFunctions() {
    zlib_filefunc64_def functions;
    functions.zopen64_file = Zip_StreamOpen;
    functions.zread_file = Zip_StreamRead;
    functions.zwrite_file = Zip_StreamWrite;
    functions.ztell64_file = Zip_StreamTell;
    functions.zseek64_file = Zip_StreamSeek;
    functions.zclose_file = Zip_StreamClose;
    functions.zerror_file = Zip_StreamError;
    functions.opaque = nullptr;
    return functions;
}

}  // namespace

// minizip never looks for the end record at the very first byte, so an
// archive without entries (nothing but its end record and comment) would not
// open; it is recognised here and opens as an empty handle.
static bool Zip_IsEmptyArchive(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        return false;
    }
    unsigned char h[22];
    const bool whole = fread(h, 1, sizeof(h), f) == sizeof(h);
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fclose(f);
    if (!whole) {
        return false;
    }
    auto u16 = [&](int at) { return unsigned(h[at]) | (unsigned(h[at + 1]) << 8); };
    const bool signature = h[0] == 0x50 && h[1] == 0x4b && h[2] == 0x05 && h[3] == 0x06;
    const bool noEntries = u16(8) == 0 && u16(10) == 0;
    return signature && noEntries && size == long(22 + u16(20));
}

zipArchive_t *Zip_OpenArchive(const char *path) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;  // a FIFO or device is no archive, and is never opened
    }
    zlib_filefunc64_def functions = Zip_StreamFunctions();
    unzFile file = unzOpen2_64(path, &functions);
    if (!file) {
        if (!Zip_IsEmptyArchive(path)) {
            return nullptr;
        }
        return new (std::nothrow) zipArchive_t;  // no minizip handle: no entries
    }
    zipArchive_t *archive = new (std::nothrow) zipArchive_t;
    if (!archive) {
        unzClose(file);
        return nullptr;
    }
    archive->file = file;
    return archive;
}

zipArchive_t *Zip_ReopenArchive(const char *path, const zipArchive_t *archive) {
    if (!archive) {
        return nullptr;
    }
    return Zip_OpenArchive(path);
}

void Zip_CloseArchive(zipArchive_t *archive) {
    if (!archive) {
        return;
    }
    Zip_CloseEntry(archive);
    if (archive->file) {
        unzClose(archive->file);
    }
    delete archive;
}

bool Zip_GetArchiveInfo(zipArchive_t *archive, int64_t *entryCount) {
    if (archive && !archive->file) {
        if (entryCount) {
            *entryCount = 0;
        }
        return true;
    }
    unz_global_info64 info;
    if (!archive || unzGetGlobalInfo64(archive->file, &info) != UNZ_OK) {
        return false;
    }
    if (entryCount) {
        *entryCount = int64_t(info.number_entry);
    }
    return true;
}

int Zip_FirstEntry(zipArchive_t *archive) {
    if (!archive || !archive->file) {
        return -1;
    }
    Zip_CloseEntry(archive);
    return unzGoToFirstFile(archive->file) == UNZ_OK ? 0 : -1;
}

int Zip_NextEntry(zipArchive_t *archive) {
    if (!archive || !archive->file) {
        return -1;
    }
    Zip_CloseEntry(archive);
    return unzGoToNextFile(archive->file) == UNZ_OK ? 0 : -1;
}

int Zip_GetEntryInfo(zipArchive_t *archive, zipEntryInfo_t *info, char *name, int nameSize) {
    if (!archive || !archive->file || !info) {
        return -1;
    }
    char scratch[1];
    char *nameBuffer = name && nameSize > 0 ? name : scratch;
    const uLong bufferSize = name && nameSize > 0 ? uLong(nameSize) : 1;
    unz_file_info64 fi;
    if (unzGetCurrentFileInfo64(archive->file, &fi, nameBuffer, bufferSize, nullptr, 0, nullptr,
                                0) != UNZ_OK) {
        return -1;
    }
    // minizip terminates only when the name fits; terminate in every case.
    const uLong end = fi.size_filename < bufferSize ? fi.size_filename : bufferSize - 1;
    nameBuffer[end] = '\0';
    info->crc = uint32_t(fi.crc);
    info->compressedSize = fi.compressed_size;
    info->uncompressedSize = fi.uncompressed_size;
    info->nameLength = uint32_t(fi.size_filename);
    info->flags = uint16_t(fi.flag);
    info->method = uint16_t(fi.compression_method);
    return 0;
}

uint64_t Zip_GetEntryPosition(zipArchive_t *archive) {
    return archive && archive->file ? uint64_t(unzGetOffset64(archive->file)) : 0;
}

int Zip_SetEntryPosition(zipArchive_t *archive, uint64_t position) {
    if (!archive || !archive->file) {
        return -1;
    }
    Zip_CloseEntry(archive);
    return unzSetOffset64(archive->file, position) == UNZ_OK ? 0 : -1;
}

int Zip_OpenEntry(zipArchive_t *archive) {
    if (!archive || !archive->file) {
        return -1;
    }
    Zip_CloseEntry(archive);
    unz_file_info64 fi;
    if (unzGetCurrentFileInfo64(archive->file, &fi, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return -1;
    }
    if ((fi.flag & 1) != 0 || (fi.compression_method != 0 && fi.compression_method != Z_DEFLATED)) {
        return -1;
    }
    if (unzOpenCurrentFile(archive->file) != UNZ_OK) {
        return -1;
    }
    archive->entryOpen = true;
    archive->entryFailed = false;
    archive->entrySize = fi.uncompressed_size;
    archive->entryRead = 0;
    archive->entryCrc = uint32_t(fi.crc);
    archive->runningCrc = uint32_t(crc32(0L, Z_NULL, 0));
    return 0;
}

int Zip_ReadEntry(zipArchive_t *archive, void *buffer, int length) {
    if (!archive || !archive->entryOpen || archive->entryFailed) {
        return -1;
    }
    if (length <= 0) {
        return 0;
    }
    const uint64_t left = archive->entrySize - archive->entryRead;
    const unsigned want = left < uint64_t(length) ? unsigned(left) : unsigned(length);
    if (want == 0) {
        return 0;
    }
    unsigned got = 0;
    auto *out = static_cast<unsigned char *>(buffer);
    while (got < want) {
        const int n = unzReadCurrentFile(archive->file, out + got, want - got);
        if (n <= 0) {
            // A stream error, or the data ran out before the recorded size.
            archive->entryFailed = true;
            return -1;
        }
        got += unsigned(n);
    }
    archive->runningCrc = uint32_t(crc32(archive->runningCrc, out, got));
    archive->entryRead += got;
    if (archive->entryRead == archive->entrySize && archive->runningCrc != archive->entryCrc) {
        archive->entryFailed = true;
        return -1;
    }
    return int(got);
}

int64_t Zip_TellEntry(const zipArchive_t *archive) {
    return archive && archive->entryOpen ? int64_t(archive->entryRead) : 0;
}

int Zip_CloseEntry(zipArchive_t *archive) {
    if (!archive || !archive->entryOpen) {
        return 0;
    }
    archive->entryOpen = false;
    // minizip's own CRC complaint on an unfinished entry is not an error here;
    // damage was already reported by the reads.
    unzCloseCurrentFile(archive->file);
    return 0;
}
