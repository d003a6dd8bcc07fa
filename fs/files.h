// The file system: one search path of game folders and dzk archives (zip
// files), the pure-server rules and checksums, and a table of file handles
// for reading, writing and appending.
//
// Names are relative game paths with '/' separators. Every entry point that
// takes a name refuses names holding "..", "::", a leading '/' or '\' (after
// the one leading separator a read skips) or a drive colon, and answers as for
// a missing file. Writes and renames also refuse names ending in ".so",
// ".dll", ".exe" or ".dylib". Only regular files are read: a FIFO, a device
// or a folder under a data name answers as missing and is never waited on.
// Any call before start-up is fatal.
#pragma once

#include "core/shared.h"

constexpr int MAX_FILE_HANDLES = 64;  // handle 0 is never handed out

// FS_Seek origins.
enum fsSeekOrigin_t : int32_t {
    FS_SEEK_CUR = 0,
    FS_SEEK_END = 1,
    FS_SEEK_SET = 2,
};

// FSH_FOpenFile modes.
enum fsOpenMode_t : int32_t {
    FS_READ = 0,
    FS_WRITE = 1,
    FS_APPEND = 2,
    FS_APPEND_SYNC = 3,
    FS_READ_TEXT = 4,
    FS_WRITE_TEXT = 5,
    FS_APPEND_TEXT_SYNC = 6,
    FS_APPEND_TEXT = 7,
};

// Reference bits of an archive: any file read from it, and the three module files.
enum fsReferenceBits_t : int32_t {
    FS_REF_GENERAL = 1,
    FS_REF_UI = 2,      // "dozive_ui"
    FS_REF_CGAME = 4,   // "zezudi_vaduv"
    FS_REF_GAME = 8,    // "dozive_game"
};

// ---------------------------------------------------------------------------
// Start and stop (fs_path.cpp)
// ---------------------------------------------------------------------------

// Applies the command line's file-system "set" lines, starts with "base" and
// requires dozive_default.cfg (fatal "Couldn't load dozive_default.cfg").
void FS_FirstStartup();
// Builds the search path for the game folder, registers the commands and prints the path.
void FS_Startup(const char *game);
// Closes open handles and archives, empties the search path, removes the commands.
void FS_Teardown();
// Restarts with a new checksum feed; a restart without dozive_default.cfg falls
// back to the last valid folders and raises "Invalid game folder".
void FS_Reload(int32_t checksumFeed);
// 0 and nothing done when fs_game is unmodified and the feed unchanged; else reloads, 1.
int FS_ReloadIfChanged(int32_t checksumFeed);
// True between start-up and teardown.
bool FS_Started();
// An fs_game or fs_basegame that is not one folder name is cleared with a
// warning. The start-up runs it each time the command line is applied, so a
// refused value never comes back. Nothing before the cvars exist.
void FS_CheckGameFolders();

// ---------------------------------------------------------------------------
// Lookup and paths (fs_path.cpp)
// ---------------------------------------------------------------------------

// Finds the name along the search path and opens it: its length, or -1 with
// *file 0 when missing. unique: an archive entry gets its own zip handle.
// With file null: 1 when the name exists, else 0.
int32_t FS_FOpenFileRead(const char *name, fileHandle_t *file, int unique, int text);
// 1 when the name is in an archive the pure list allows (its pure checksum in
// *pureChecksum when given), else -1.
int FS_FindInPaks(const char *name, int32_t *pureChecksum);
// root/folder/name (the current game folder when folder is empty) in one of two
// alternating buffers; "" when it would not fit.
char *FS_MakeOSPath(const char *root, const char *folder, const char *name);
// 1 when fs_homepath/<game folder>/name opens for reading, else 0.
int FS_DiskFileExists(const char *name);
// 1 when fs_homepath/name opens for reading, else 0.
int FS_SV_DiskFileExists(const char *name);
// 1 when name is path-equal to "<folder>/pak0" .. "<folder>/pak8", else 0.
int FS_IsStockPak(const char *name, const char *folder);
// True when an fs_game or fs_basegame value names one folder below a root:
// not "." or "..", no '/', '\' or ':'. The empty value (no game folder) passes.
bool FS_IsSingleComponent(const char *value);

// ---------------------------------------------------------------------------
// Lists (fs_path.cpp); names are zone copies
// ---------------------------------------------------------------------------

// Names below path with the extension or matching the filter (at most 4095,
// no duplicates without regard to case): a null-terminated array, or null with *count 0.
char **FS_ListMatchingFiles(const char *path, const char *extension, const char *filter,
                            int *count);
char **FS_ListDirectory(const char *path, const char *extension, int *count);
// Frees every name and the array; null is ignored.
void FS_ReleaseFileList(char **list);
// Names copied NUL-separated into buffer; "$modlist" gives the mod list. The count copied.
int FS_FileListToBuffer(const char *path, const char *extension, char *buffer, int size);
// Pairs of mod folder and description, each NUL-terminated; the count of mods.
int FS_BuildModList(char *buffer, int size);

// ---------------------------------------------------------------------------
// Pure and reference lists (fs_path.cpp); each result is its own static buffer
// ---------------------------------------------------------------------------

const char *FS_LoadedPakSums();
const char *FS_LoadedPakList();
const char *FS_LoadedPakPureSums();
const char *FS_ReferencedPakSums();
const char *FS_ReferencedPakList();
const char *FS_ReferencedPakPureSums();
const char *FS_RefBit8PakSum();
// Clears the given reference bits of every archive (all bits for 0).
void FS_ResetPakReferences(int32_t bits);
// The checksums (and names) of the archives a pure server allows.
void FS_SetPurePakList(const char *sums, const char *names);
// The checksums and names of the archives the server references.
void FS_SetReferencedPakList(const char *sums, const char *names);
// 1 when a referenced archive is missing (the list written to out), else 0.
int FS_ListMissingPaks(char *out, int size, bool downloadForm);

// ---------------------------------------------------------------------------
// Handles (fs_file.cpp)
// ---------------------------------------------------------------------------

// fs_homepath/<game folder>/name for writing ("w" text, "wb"); missing folders created. 0 on failure.
fileHandle_t FS_FOpenFileWrite(const char *name, bool text = false);
// The same path for appending ("a" text, "ab"). 0 on failure.
fileHandle_t FS_FOpenFileAppend(const char *name, bool text = false);
// fs_homepath/name for writing. 0 on failure.
fileHandle_t FS_SV_FOpenFileWrite(const char *name);
// fs_homepath/name, then fs_basepath/name, then fs_cdpath/name: the length, or 0 with *file 0.
int32_t FS_SV_FOpenFileRead(const char *name, fileHandle_t *file);
// The module-facing open with the eight fsOpenMode_t modes: a read gives the
// length (-1 missing), a write or append 0 (-1 with *file 0 on failure).
int32_t FSH_FOpenFile(const char *name, fileHandle_t *file, int32_t mode);
// Module files. Each handle a module opens belongs to it (`owner`, the
// module's record): the module reads, writes and closes only its own; any
// other handle, the engine's included, reads and writes nothing and does not
// close. A module holds at most FS_MODULE_FILE_HANDLES at once, so it cannot
// starve the engine, and its handles close when it is released.
constexpr int FS_MODULE_FILE_HANDLES = 12;
// FSH_FOpenFile for a module's file trap: a mode outside the eight is a
// drop error, and writing a native library, bytecode module, archive or
// configuration script is refused with a warning (-1, *file 0), as is an
// open beyond the module's handles. A null `file` asks only whether the file
// exists.
int32_t FS_ModuleOpenFile(const void *owner, const char *name, fileHandle_t *file, int32_t mode);
int FS_ModuleRead(const void *owner, void *buffer, int length, fileHandle_t f);
int FS_ModuleWrite(const void *owner, const void *buffer, int length, fileHandle_t f);
void FS_ModuleCloseFile(const void *owner, fileHandle_t f);
// Closes every handle the module still holds.
void FS_CloseModuleFiles(const void *owner);
// 1 when the name opens for reading (the handle is closed again), else 0.
int FS_CanOpenFile(const char *name);
// Closes the file and frees the handle; 0 is ignored.
void FS_CloseFile(fileHandle_t f);
// Closes a plain file that was written: false when its last buffered bytes
// could not be written out (a full disk) or it had a write fault before. The
// handle is freed either way; 0 gives false.
bool FS_CloseWrittenFile(fileHandle_t f);
// Reads up to length bytes: the count read (fewer only at the end of the file).
// Damaged archive data and a failing stream are drop errors; a handle opened for
// writing reads nothing (a developer message says so). Handle 0 reads nothing.
int FS_Read(void *buffer, int length, fileHandle_t f);
// FS_Read through the platform's streamed reader for streamed handles.
int FS_ReadStreamed(void *buffer, int length, fileHandle_t f);
// Writes all bytes: length, or 0 on a write fault (printed).
int FS_Write(const void *buffer, int length, fileHandle_t f);
// Formats (4095 characters at most) and writes the text without its terminator.
void FS_WriteFormatted(fileHandle_t f, const char *fmt, ...) DZ_PRINTF(2, 3);
// Moves the position (origins fsSeekOrigin_t). Archive entries move only from
// their start, by at most 65535 bytes; more is fatal.
int FS_Seek(fileHandle_t f, int32_t offset, int32_t origin);
// The position within the file or archive entry.
int FS_Tell(fileHandle_t f);
void FS_FlushHandle(fileHandle_t f);
// Switches a plain file to unbuffered writing.
void FS_ForceUnbuffered(fileHandle_t f);
// The length of a plain file, its position kept.
int32_t FS_HandleFileLength(fileHandle_t f);

// ---------------------------------------------------------------------------
// Whole files (fs_file.cpp)
// ---------------------------------------------------------------------------

// Reads the whole file into temporary hunk memory with a NUL after it: the
// length, or -1 with *buffer null when missing. buffer null: the length only.
// A file the hunk cannot hold is a drop error that leaves the load depth as it
// was. Prefer fsFileBuffer_t (below), which frees the buffer on every way out.
// Names holding ".cfg" are recorded to or replayed from the journal's
// "journaldata.dat" (Com_JournalDataFile) while it records or replays.
int32_t FS_ReadFile(const char *name, void **buffer);
// Releases a buffer of FS_ReadFile; the last one frees all temporary hunk memory.
void FS_FreeFile(void *buffer);
// Writes the bytes to fs_homepath/<game folder>/name ("Failed to open" when it cannot).
void FS_WriteFile(const char *name, const void *buffer, int length);
// Copies an OS file to another OS path, creating its folders.
void FS_Copyfiles(const char *fromOSPath, const char *toOSPath);
// Renames within fs_homepath/<game folder>: 0 on success; else copies and
// deletes the source, returning the delete's result.
int FS_Rename(const char *from, const char *to);
// The same within fs_homepath.
void FS_SV_Rename(const char *from, const char *to);
// Deletes fs_homepath/<game folder>/name (the names a write refuses are
// refused): true when the file was removed.
bool FS_Remove(const char *name);

// Owns one buffer from FS_ReadFile and gives it back with FS_FreeFile when it
// goes out of scope, on errors too. Buffers stack in temporary hunk memory, so
// holders are released in the reverse order of their reads (as scopes and
// arrays destroy them). Moving hands the buffer on; copying is not allowed.
class fsFileBuffer_t {
public:
    fsFileBuffer_t() = default;
    fsFileBuffer_t(const fsFileBuffer_t &) = delete;
    fsFileBuffer_t &operator=(const fsFileBuffer_t &) = delete;
    fsFileBuffer_t(fsFileBuffer_t &&other) noexcept : data_(other.data_), length_(other.length_) {
        other.data_ = nullptr;
        other.length_ = -1;
    }
    fsFileBuffer_t &operator=(fsFileBuffer_t &&other) noexcept;
    ~fsFileBuffer_t() { reset(); }

    // Frees what is held, then reads the whole file (FS_ReadFile): its length,
    // or -1 with nothing held when it is missing. maxLength >= 0 refuses a
    // longer file with a warning before anything is allocated (-1 as well;
    // recorded to the journal as a missing file).
    int32_t read(const char *name, int32_t maxLength = -1);
    // Frees the buffer now (nothing held is fine).
    void reset();

    explicit operator bool() const { return data_ != nullptr; }
    void *data() const { return data_; }
    const char *text() const { return static_cast<const char *>(data_); }
    const uint8_t *bytes() const { return static_cast<const uint8_t *>(data_); }
    // The length read, -1 when nothing is held.
    int32_t length() const { return length_; }

    // For the file system alone: hand a buffer it has just counted to a
    // holder, and take it back out without freeing it.
    static void adopt(fsFileBuffer_t *holder, void *data, int32_t length);
    static void *release(fsFileBuffer_t *holder);

private:
    void *data_ = nullptr;
    int32_t length_ = -1;
};

// Buffers handed out by FS_ReadFile and not yet freed.
int32_t FS_LoadStack();
// Bytes asked of FS_Read so far.
int64_t FS_ReadByteCount();

// ---------------------------------------------------------------------------
// Hooks filled by other subsystems
// ---------------------------------------------------------------------------

// The sound system's "stop every channel" (S_ClearChannels), called before a
// rename and before opening a file for appending or outside the game folder.
void FS_SetSoundClearHook(void (*clearChannels)());
