// State shared by the two halves of the file system: the search path
// (fs_path.cpp) and the file handles (fs_file.cpp). Nothing outside core/fs_*
// includes this header; everyone else goes through core/files.h.
#pragma once

#include "fs/files.h"

#include <cstdio>

struct consoleVar_t;
struct zipArchive_t;

constexpr int FS_PATH_SIZE = 256;         // names, folders and OS paths
constexpr int FS_MAX_PURE = 4096;         // pure and server-referenced list entries
constexpr int FS_MAX_PAKS_PER_FOLDER = 1024;
constexpr int FS_MAX_HASH_SIZE = 2048;
constexpr int FS_MAX_LISTED = 4095;       // names one list holds

struct pakEntry_t {
    char *name;         // lower-cased path inside the archive
    uint64_t position;  // central-directory position, to reopen the entry
    int32_t size;       // uncompressed length
    pakEntry_t *next;   // next entry of the same hash chain (newest first)
};

struct pakArchive_t {
    char fileName[FS_PATH_SIZE];    // full OS path of the archive
    char baseName[FS_PATH_SIZE];    // file name without folder and final ".dzk"
    char gameFolder[FS_PATH_SIZE];  // folder name of the game folder it was found in
    zipArchive_t *handle;           // open while the archive is on the search path
    int32_t checksum;
    int32_t pureChecksum;
    int32_t entryCount;
    int32_t referenced;             // FS_REF_* bits
    int32_t hashSize;               // a power of two
    pakEntry_t **hashTable;
    pakEntry_t *entries;            // central-directory order
};

struct gameFolder_t {
    char path[FS_PATH_SIZE];        // the root, e.g. fs_basepath
    char folderName[FS_PATH_SIZE];  // e.g. "base" or "base/MP"
};

struct searchPathEntry_t {
    searchPathEntry_t *next;
    pakArchive_t *pak;       // an archive entry, or
    gameFolder_t *folder;    // a folder entry
};

struct fileHandleRecord_t {
    FILE *file;                 // plain file stream
    zipArchive_t *zipFile;      // or the zip reader's handle for an archive entry
    int32_t unique;             // the entry has its own zip handle (closed with it)
    int32_t sync;               // flush after every write
    int32_t baseOffset;         // position at open (FSH_FOpenFile only)
    int32_t fileSize;           // length at open (FSH_FOpenFile only)
    uint64_t zipPosition;       // the entry's directory position, to reopen it
    int32_t zip;                // 1 archive entry, 0 plain file
    int32_t streamed;           // registered with the streamed reader
    int32_t forWriting;         // opened for writing or appending: never read
    const void *owner;          // the module that opened it; null for the engine's own
    char name[FS_PATH_SIZE];
};

// The file-system state both halves read.
extern searchPathEntry_t *fs_searchPaths;
extern fileHandleRecord_t fs_handles[MAX_FILE_HANDLES];
extern char fs_gameFolder[FS_PATH_SIZE];
extern consoleVar_t *fs_debug;
extern consoleVar_t *fs_copyfiles;
extern consoleVar_t *fs_cdpath;
extern consoleVar_t *fs_basepath;
extern consoleVar_t *fs_homepath;
extern consoleVar_t *fs_basegame;
extern consoleVar_t *fs_game;

// Fatal "Filesystem call made without initialization" when not started.
void FS_RequireStarted();

// Names compare path-equal: ASCII letters folded to upper case, '\' and ':' read as '/'.
bool FS_PathEqual(const char *a, const char *b);
// Path order: the same mapping, bytes compared as signed values, shorter first.
int FS_PathCompare(const char *a, const char *b);
// True when the name ends in the ending, without regard to case.
bool FS_EndsWith(const char *name, const char *ending);

// Outside names: true for "..", "::", a leading '/' or '\', or a drive colon.
bool FS_IsUnsafeName(const char *name);
// True for names ending in ".so", ".dll", ".exe" or ".dylib" (any case).
bool FS_IsNativeLibraryName(const char *name);

// Formats root/folder/name into out; false (out "") when it does not fit.
bool FS_BuildOSPath(char *out, int size, const char *root, const char *folder, const char *name);

// Opens a file for reading; when the exact path is missing, the part after
// the first rootLength characters is matched component by component without
// regard to case. Only regular files open. nullptr when nothing matches.
FILE *FS_OpenForReading(const char *osPath, int rootLength, const char *mode);
// Resolves an existing folder the same way into out; false when missing.
bool FS_ResolveFolder(const char *osPath, int rootLength, char *out, int size);

// Creates every folder along an OS path (each '/' after the first character).
void FS_CreatePathFolders(const char *osPath);

// The lowest free handle 1..63; drop error "FS_HandleForFile: none free".
fileHandle_t FS_HandleForFile();
// The length of a stream, its position kept.
int32_t FS_StreamLength(FILE *f);

// Tells the sound system to stop its channels (when it has said how).
void FS_ClearSoundChannels();

// Registered file-system commands, removed by FS_Teardown.
void FS_AddCommands();
void FS_RemoveCommands();
