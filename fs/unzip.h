// Reading zip archives (the file system's dzk files) over minizip.
//
// An archive handle walks the central directory entry by entry, reports each
// entry's name, sizes and CRC, and can return to an entry later through the
// position it reported. One entry at a time is open for reading per handle.
#pragma once

#include <cstdint>

struct zipArchive_t;

struct zipEntryInfo_t {
    uint32_t crc;               // CRC-32 from the central directory
    uint64_t compressedSize;
    uint64_t uncompressedSize;
    uint32_t nameLength;        // the stored name's full length (may exceed the buffer)
    uint16_t flags;             // general-purpose flags (bit 0: encrypted)
    uint16_t method;            // 0 stored, 8 deflated
};

// Opens the archive and reads its end-of-directory record; null when the file
// is missing or is not a readable zip.
zipArchive_t *Zip_OpenArchive(const char *path);
// A second, independent handle on the same archive file (its own read state);
// null when the file no longer opens.
zipArchive_t *Zip_ReopenArchive(const char *path, const zipArchive_t *archive);
// Closes the handle and any open entry; null is ignored.
void Zip_CloseArchive(zipArchive_t *archive);

// The number of central-directory entries; false when the directory is unreadable.
bool Zip_GetArchiveInfo(zipArchive_t *archive, int64_t *entryCount);

// Moves to the first / next central-directory entry: 0 on success, negative at
// the end or on a damaged directory.
int Zip_FirstEntry(zipArchive_t *archive);
int Zip_NextEntry(zipArchive_t *archive);
// Describes the current entry; the name is cut to nameSize - 1 characters and
// always terminated. 0 on success, negative on a damaged entry.
int Zip_GetEntryInfo(zipArchive_t *archive, zipEntryInfo_t *info, char *name, int nameSize);

// The current entry's directory position, to return to it with Zip_SetEntryPosition.
uint64_t Zip_GetEntryPosition(zipArchive_t *archive);
// Makes the entry at a reported position current: 0 on success, negative otherwise.
int Zip_SetEntryPosition(zipArchive_t *archive, uint64_t position);

// Opens the current entry for reading from its start (closing an open one):
// 0 on success, negative for an encrypted entry, an unknown method or damage.
int Zip_OpenEntry(zipArchive_t *archive);
// Reads up to length bytes of the open entry: the count read (0 at its end),
// or -1 when the data is damaged: a stream error, data ending before the
// entry's size, or a CRC that does not match once the last byte is read.
int Zip_ReadEntry(zipArchive_t *archive, void *buffer, int length);
// Bytes of the open entry read so far (0 when none is open).
int64_t Zip_TellEntry(const zipArchive_t *archive);
// Closes the open entry; 0 also when none was open.
int Zip_CloseEntry(zipArchive_t *archive);
