// File handles: the table of 63 open files, opening for write and append in
// the home folder, the module-facing open, reading, writing, seeking, whole
// files with the journal, copying and renaming.
//
// Outside input here: names from modules and the network, handle numbers, and
// the journal data file. Refused: handles outside 0..63 (drop error), unsafe
// names and, for writes and renames, native-library names (both answer as a
// failed open); OS paths holding ".." or "::" for writing; journal lengths
// below zero. Caps: 4095 characters per formatted write, archive seeks of at
// most 65535 bytes from an entry's start.
#include "fs/fs_local.h"

#include "core/cvar.h"
#include "core/events.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/str.h"
#include "fs/unzip.h"
#include "sys/sys.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// [SECTION] State and hooks
// [SECTION] Handles
// [SECTION] Opening
// [SECTION] Reading, writing, seeking
// [SECTION] Whole files and the journal
// [SECTION] The buffer holder
// [SECTION] Copying and renaming

// ---------------------------------------------------------------------------
// [SECTION] State and hooks
// ---------------------------------------------------------------------------

fileHandleRecord_t fs_handles[MAX_FILE_HANDLES];

static int64_t fs_readByteCount;
static int32_t fs_loadCount;
static int32_t fs_loadStack;
static void (*fs_clearSoundChannels)();

void FS_SetSoundClearHook(void (*clearChannels)()) {
    fs_clearSoundChannels = clearChannels;
}

void FS_ClearSoundChannels() {
    if (fs_clearSoundChannels) {
        fs_clearSoundChannels();
    }
}

int32_t FS_LoadStack() {
    return fs_loadStack;
}

int64_t FS_ReadByteCount() {
    return fs_readByteCount;
}

// ---------------------------------------------------------------------------
// [SECTION] Handles
// ---------------------------------------------------------------------------

static bool FS_RecordInUse(const fileHandleRecord_t &rec) {
    return rec.file || rec.zipFile;
}

fileHandle_t FS_HandleForFile() {
    for (int i = 1; i < MAX_FILE_HANDLES; ++i) {
        if (!FS_RecordInUse(fs_handles[i])) {
            memset(&fs_handles[i], 0, sizeof(fs_handles[i]));
            return i;
        }
    }
    Com_RaiseError(ERR_DROP, "FS_HandleForFile: none free");
}

static fileHandleRecord_t *FS_Record(fileHandle_t f) {
    if (f < 0 || f >= MAX_FILE_HANDLES) {
        Com_RaiseError(ERR_DROP, "FS_FileForHandle: out of reange");
    }
    return &fs_handles[f];
}

// The plain stream behind a handle, or a drop error.
static FILE *FS_FileForHandle(fileHandle_t f) {
    fileHandleRecord_t *rec = FS_Record(f);
    if (rec->zip) {
        Com_RaiseError(ERR_DROP, "FS_FileForHandle: can't get FILE on zip file");
    }
    if (!rec->file) {
        Com_RaiseError(ERR_DROP, "FS_FileForHandle: NULL");
    }
    return rec->file;
}

static void FS_CloseRecord(fileHandle_t f);

void FS_CloseFile(fileHandle_t f) {
    FS_RequireStarted();
    if (f == 0) {
        return;
    }
    FS_CloseRecord(f);
}

static void FS_CloseRecord(fileHandle_t f) {
    fileHandleRecord_t *rec = FS_Record(f);
    if (rec->streamed) {
        Sys_StreamFileEnd(f);
    }
    if (rec->zip && rec->zipFile) {
        Zip_CloseEntry(rec->zipFile);
        if (rec->unique) {
            Zip_CloseArchive(rec->zipFile);
        }
    } else if (rec->file) {
        fclose(rec->file);
    }
    memset(rec, 0, sizeof(*rec));
}

bool FS_CloseWrittenFile(fileHandle_t f) {
    FS_RequireStarted();
    if (f == 0) {
        return false;
    }
    FILE *fp = FS_FileForHandle(f);
    fileHandleRecord_t *rec = FS_Record(f);
    if (rec->streamed) {
        Sys_StreamFileEnd(f);
    }
    // fclose flushes what is still buffered; its result is the last word on
    // whether the bytes reached the file.
    const bool clean = fflush(fp) == 0 && !ferror(fp);
    const bool closed = fclose(fp) == 0;
    memset(rec, 0, sizeof(*rec));
    return clean && closed;
}

// ---------------------------------------------------------------------------
// [SECTION] Opening
// ---------------------------------------------------------------------------

// Names a write or rename refuses before any path is built.
static bool FS_RefuseWriteName(const char *name) {
    if (!fs_homepath->text[0]) {
        // An empty root would put the file below the file-system root.
        Com_PrintMessage("WARNING: no home path to write \"%s\" to\n", name ? name : "");
        return true;
    }
    if (!name || FS_IsUnsafeName(name)) {
        Com_PrintMessage("WARNING: refusing to create relative path \"%s\"\n", name ? name : "");
        return true;
    }
    if (FS_IsNativeLibraryName(name)) {
        Com_PrintMessage("WARNING: refusing to write native library \"%s\"\n", name);
        return true;
    }
    return false;
}

static bool FS_RefuseRelativeOSPath(const char *osPath) {
    if (!osPath[0] || strstr(osPath, "..") || strstr(osPath, "::")) {
        Com_PrintMessage("WARNING: refusing to create relative path \"%s\"\n", osPath);
        return true;
    }
    return false;
}

// The three write-side opens: the handle, or 0 with the record left free.
static fileHandle_t FS_OpenForWriting(const char *name, const char *folder, const char *mode,
                                      const char *debugLabel, bool append) {
    FS_RequireStarted();
    const fileHandle_t h = FS_HandleForFile();
    fileHandleRecord_t *rec = &fs_handles[h];
    if (append) {
        FS_ClearSoundChannels();
    }
    if (FS_RefuseWriteName(name)) {
        return 0;
    }
    char osPath[FS_PATH_SIZE];
    FS_BuildOSPath(osPath, sizeof(osPath), fs_homepath->text, folder, name);
    if (fs_debug->integer) {
        Com_PrintMessage("%s: %s\n", debugLabel, osPath);
    }
    if (FS_RefuseRelativeOSPath(osPath)) {
        return 0;
    }
    if (!folder) {
        // The FS_SV_ writes name the path they really write.
        Com_DevPrint("writing to: %s\n", osPath);
    }
    FS_CreatePathFolders(osPath);
    FILE *f = fopen(osPath, mode);
    if (!f) {
        return 0;
    }
    rec->file = f;
    rec->zip = 0;
    rec->sync = 0;
    rec->forWriting = 1;
    Util_strncpyz(rec->name, name, sizeof(rec->name));
    return h;
}

fileHandle_t FS_FOpenFileWrite(const char *name, bool text) {
    return FS_OpenForWriting(name, fs_gameFolder, text ? "w" : "wb", "FS_FOpenFileWrite", false);
}

fileHandle_t FS_FOpenFileAppend(const char *name, bool text) {
    return FS_OpenForWriting(name, fs_gameFolder, text ? "a" : "ab", "FS_FOpenFileAppend", true);
}

fileHandle_t FS_SV_FOpenFileWrite(const char *name) {
    return FS_OpenForWriting(name, nullptr, "wb", "FS_SV_FOpenFileWrite", false);
}

int32_t FS_SV_FOpenFileRead(const char *name, fileHandle_t *file) {
    FS_RequireStarted();
    if (!file) {
        return 0;
    }
    *file = 0;
    if (!name || FS_IsUnsafeName(name)) {
        return 0;
    }
    const fileHandle_t h = FS_HandleForFile();
    fileHandleRecord_t *rec = &fs_handles[h];
    rec->zip = 0;
    Util_strncpyz(rec->name, name, sizeof(rec->name));
    FS_ClearSoundChannels();

    struct attempt_t {
        const char *root;
        const char *label;
        bool allowed;
    };
    const attempt_t attempts[] = {
        {fs_homepath->text, "FS_SV_FOpenFileRead (fs_homepath): %s\n", true},
        {fs_basepath->text, "FS_SV_FOpenFileRead (fs_basepath): %s\n",
         strcmp(fs_homepath->text, fs_basepath->text) != 0},
        {fs_cdpath->text, "FS_SV_FOpenFileRead (fs_cdpath) : %s\n", fs_cdpath->text[0] != '\0'},
    };
    for (const attempt_t &a : attempts) {
        if (!a.allowed || !a.root[0]) {
            continue;
        }
        char osPath[FS_PATH_SIZE];
        if (!FS_BuildOSPath(osPath, sizeof(osPath), a.root, nullptr, name)) {
            continue;
        }
        if (fs_debug->integer) {
            Com_PrintMessage(a.label, osPath);
        }
        FILE *f = FS_OpenForReading(osPath, int(strlen(a.root)), "rb");
        if (f) {
            const int32_t length = FS_StreamLength(f);
            if (length < 0) {
                fclose(f);
                continue;
            }
            rec->file = f;
            *file = h;
            return length;
        }
    }
    memset(rec, 0, sizeof(*rec));
    return 0;
}

int32_t FSH_FOpenFile(const char *name, fileHandle_t *file, int32_t mode) {
    FS_RequireStarted();
    int32_t result = -1;
    int32_t sync = 0;
    switch (mode) {
    case FS_READ:
    case FS_READ_TEXT:
        result = FS_FOpenFileRead(name, file, 1, mode == FS_READ_TEXT);
        if (!file) {
            return result;  // the existence answer
        }
        break;
    case FS_WRITE:
    case FS_WRITE_TEXT:
    case FS_APPEND:
    case FS_APPEND_SYNC:
    case FS_APPEND_TEXT_SYNC:
    case FS_APPEND_TEXT: {
        if (!file) {
            return -1;
        }
        const bool text = mode == FS_WRITE_TEXT || mode == FS_APPEND_TEXT_SYNC || mode == FS_APPEND_TEXT;
        const bool write = mode == FS_WRITE || mode == FS_WRITE_TEXT;
        *file = write ? FS_FOpenFileWrite(name, text) : FS_FOpenFileAppend(name, text);
        sync = (mode == FS_APPEND_SYNC || mode == FS_APPEND_TEXT_SYNC) ? 1 : 0;
        result = *file ? 0 : -1;
        break;
    }
    default:
        Com_RaiseError(ERR_FATAL, "FSH_FOpenFile: bad mode");
    }
    if (*file) {
        fileHandleRecord_t *rec = &fs_handles[*file];
        rec->sync = sync;
        rec->baseOffset = int32_t(rec->zip ? Zip_TellEntry(rec->zipFile) : ftell(rec->file));
        rec->fileSize = result;
        rec->streamed = 0;
        if (mode == FS_READ) {
            Sys_StreamFileBegin(*file, 16384);
            rec->streamed = 1;
        }
    }
    return result;
}

namespace {

// Names a module may not write: native libraries (the file system refuses
// those), bytecode modules, archives and configuration scripts.
bool FS_ModuleMayWrite(const char *name) {
    static const char *const refused[] = {".dzvm", ".dzk", ".cfg"};
    const size_t length = strlen(name);
    for (const char *suffix : refused) {
        const size_t n = strlen(suffix);
        if (length >= n && !Util_CompareNoCase(name + length - n, suffix)) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

int FS_ModuleHandleCount(const void *owner) {
    int n = 0;
    for (const fileHandleRecord_t &rec : fs_handles) {
        n += FS_RecordInUse(rec) && rec.owner == owner ? 1 : 0;
    }
    return n;
}

// The handle when it is one of the module's own, else 0 (no file). A number
// outside the table stays as it is, for the table's own drop error.
fileHandle_t FS_ModuleHandle(const void *owner, fileHandle_t f) {
    if (f <= 0 || f >= MAX_FILE_HANDLES) {
        return f;
    }
    const fileHandleRecord_t &rec = fs_handles[f];
    return FS_RecordInUse(rec) && owner && rec.owner == owner ? f : 0;
}

}  // namespace

int32_t FS_ModuleOpenFile(const void *owner, const char *name, fileHandle_t *file, int32_t mode) {
    if (mode < FS_READ || mode > FS_APPEND_TEXT) {
        Com_RaiseError(ERR_DROP, "FS_ModuleOpenFile: bad mode %i", mode);
    }
    const bool writing = mode != FS_READ && mode != FS_READ_TEXT;
    if (name && writing && !FS_ModuleMayWrite(name)) {
        Com_PrintMessage("WARNING: the game may not write \"%s\"\n", name);
        if (file) {
            *file = 0;
        }
        return -1;
    }
    if (file && FS_ModuleHandleCount(owner) >= FS_MODULE_FILE_HANDLES) {
        Com_PrintMessage("WARNING: FS_ModuleOpenFile: a module holds at most %i files; \"%s\" not opened\n",
                         FS_MODULE_FILE_HANDLES, name ? name : "");
        *file = 0;
        return -1;
    }
    fileHandle_t local = 0;
    const int32_t result = FSH_FOpenFile(name, file ? file : &local, mode);
    if (!file && local) {
        FS_CloseFile(local);  // nowhere to return the handle
    }
    if (file && *file) {
        fs_handles[*file].owner = owner;
    }
    return result;
}

int FS_ModuleRead(const void *owner, void *buffer, int length, fileHandle_t f) {
    return FS_Read(buffer, length, FS_ModuleHandle(owner, f));
}

int FS_ModuleWrite(const void *owner, const void *buffer, int length, fileHandle_t f) {
    return FS_Write(buffer, length, FS_ModuleHandle(owner, f));
}

void FS_ModuleCloseFile(const void *owner, fileHandle_t f) {
    FS_CloseFile(FS_ModuleHandle(owner, f));
}

void FS_CloseModuleFiles(const void *owner) {
    if (!owner) {
        return;
    }
    for (fileHandle_t f = 1; f < MAX_FILE_HANDLES; ++f) {
        if (FS_RecordInUse(fs_handles[f]) && fs_handles[f].owner == owner) {
            FS_CloseRecord(f);  // also after the file system's teardown, which leaves written files open
        }
    }
}

int FS_CanOpenFile(const char *name) {
    fileHandle_t f = 0;
    FS_FOpenFileRead(name, &f, 0, 0);
    if (!f) {
        return 0;
    }
    FS_CloseFile(f);
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Reading, writing, seeking
// ---------------------------------------------------------------------------

int FS_Read(void *buffer, int length, fileHandle_t f) {
    FS_RequireStarted();
    if (f == 0 || length <= 0) {
        return 0;
    }
    fileHandleRecord_t *rec = FS_Record(f);
    fs_readByteCount += length;
    if (rec->zip) {
        const int got = Zip_ReadEntry(rec->zipFile, buffer, length);
        if (got < 0) {
            Com_RaiseError(ERR_DROP, "FS_Read: damaged archive entry %s", rec->name);
        }
        return got;
    }
    FILE *fp = FS_FileForHandle(f);
    if (rec->forWriting) {
        // A module can ask this of any handle it holds: refused, not a fault.
        Com_DevPrint("FS_Read: %s is open for writing\n", rec->name);
        return 0;
    }
    auto *out = static_cast<char *>(buffer);
    int total = 0;
    bool triedOnce = false;
    while (total < length) {
        const size_t got = fread(out + total, 1, size_t(length - total), fp);
        if (got == 0) {
            if (ferror(fp)) {
                // Modules reach this too: it drops the game, never ends the process.
                clearerr(fp);
                Com_RaiseError(ERR_DROP, "FS_Read: -1 bytes read");
            }
            if (triedOnce) {
                return total;
            }
            triedOnce = true;
        }
        total += int(got);
    }
    return total;
}

int FS_ReadStreamed(void *buffer, int length, fileHandle_t f) {
    FS_RequireStarted();
    if (f == 0) {
        return 0;
    }
    fileHandleRecord_t *rec = FS_Record(f);
    if (!rec->streamed) {
        return FS_Read(buffer, length, f);
    }
    rec->streamed = 0;
    const int got = Sys_StreamFileRead(buffer, length, 1, f);
    rec->streamed = 1;
    return got;
}

int FS_Write(const void *buffer, int length, fileHandle_t f) {
    FS_RequireStarted();
    if (f == 0 || length <= 0) {
        return 0;
    }
    FILE *fp = FS_FileForHandle(f);
    const auto *in = static_cast<const char *>(buffer);
    int total = 0;
    bool triedOnce = false;
    while (total < length) {
        const size_t put = fwrite(in + total, 1, size_t(length - total), fp);
        // A buffered stream can take the bytes and fail only in the flush it
        // made on the way (a full disk): the error flag tells.
        if (ferror(fp)) {
            Com_PrintMessage("FS_Write: -1 bytes written\n");
            return 0;
        }
        if (put == 0) {
            if (triedOnce) {
                Com_PrintMessage("FS_Write: 0 bytes written\n");
                return 0;
            }
            triedOnce = true;
        }
        total += int(put);
    }
    if (fs_handles[f].sync) {
        fflush(fp);
    }
    return length;
}

void FS_WriteFormatted(fileHandle_t f, const char *fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    FS_Write(text, int(strlen(text)), f);
}

int FS_Seek(fileHandle_t f, int32_t offset, int32_t origin) {
    FS_RequireStarted();
    fileHandleRecord_t *rec = FS_Record(f);
    if (rec->streamed) {
        // The platform's streamed seek is a plain seek here; the flag is
        // cleared so that the handle is moved once.
        rec->streamed = 0;
        const int result = FS_Seek(f, offset, origin);
        rec->streamed = 1;
        return result;
    }
    if (rec->zip) {
        const bool rewind = offset == 0 && origin == FS_SEEK_SET;
        if (!rewind && (offset < 0 || offset > 65535)) {
            Com_RaiseError(ERR_FATAL, "ZIP FILE FSEEK NOT YET IMPLEMENTED\n");
        }
        // An entry moves only from its start: reopen, then skip forward.
        if (Zip_SetEntryPosition(rec->zipFile, rec->zipPosition) != 0 || Zip_OpenEntry(rec->zipFile) != 0) {
            return -1;
        }
        if (rewind) {
            return 0;
        }
        static char scratch[65536];
        return FS_Read(scratch, offset, f);
    }
    FILE *fp = FS_FileForHandle(f);
    int whence;
    switch (origin) {
    case FS_SEEK_CUR: whence = SEEK_CUR; break;
    case FS_SEEK_END: whence = SEEK_END; break;
    case FS_SEEK_SET: whence = SEEK_SET; break;
    default: Com_RaiseError(ERR_FATAL, "Bad origin in FS_Seek\n");
    }
    return fseek(fp, offset, whence);
}

int FS_Tell(fileHandle_t f) {
    fileHandleRecord_t *rec = FS_Record(f);
    if (rec->zip) {
        return int(Zip_TellEntry(rec->zipFile));
    }
    return int(ftell(FS_FileForHandle(f)));
}

void FS_FlushHandle(fileHandle_t f) {
    fflush(FS_FileForHandle(f));
}

void FS_ForceUnbuffered(fileHandle_t f) {
    setvbuf(FS_FileForHandle(f), nullptr, _IONBF, 0);
}

int32_t FS_HandleFileLength(fileHandle_t f) {
    return FS_StreamLength(FS_FileForHandle(f));
}

// ---------------------------------------------------------------------------
// [SECTION] Whole files and the journal
// ---------------------------------------------------------------------------

static void FS_AdoptBuffer(fsFileBuffer_t *holder, void *data, int32_t length);
static void *FS_ReleaseBuffer(fsFileBuffer_t *holder);

// The journal's mode, OFF while its data file is not open.
static int32_t FS_JournalMode() {
    return Com_JournalDataFile() ? Com_JournalMode() : JOURNAL_OFF;
}

static void FS_JournalWrite(const void *data, int length) {
    FS_Write(data, length, Com_JournalDataFile());
    FS_FlushHandle(Com_JournalDataFile());
}

// Replay: the recorded answer for a ".cfg" name; the disk is not touched.
static int32_t FS_ReadFileFromJournal(const char *name, void **buffer, int32_t maxLength) {
    Com_DevPrint("Loading %s from journal file.\n", name);
    int32_t length = 0;
    const fileHandle_t journal = Com_JournalDataFile();
    if (FS_Read(&length, 4, journal) != 4) {
        if (buffer) {
            *buffer = nullptr;
        }
        return -1;
    }
    // A recorded length can never exceed the journal itself; that also keeps
    // length + 1 below from overflowing.
    if (length < 0 || length > FS_HandleFileLength(journal)) {
        Com_RaiseError(ERR_FATAL, "Read from journalDataFile failed");
    }
    if (length == 0) {
        if (!buffer) {
            return 1;
        }
        *buffer = nullptr;
        return -1;
    }
    if (!buffer) {
        return length;
    }
    if (maxLength >= 0 && length > maxLength) {
        // Recording stores a too-long file as missing; a journal that holds
        // one anyway stays in step by skipping its bytes.
        Com_PrintMessage("WARNING: %s is too large (%i bytes, at most %i)\n", name, length, maxLength);
        FS_Seek(journal, length, FS_SEEK_CUR);
        *buffer = nullptr;
        return -1;
    }
    auto *data = static_cast<char *>(Hunk_AllocateTempMemory(length + 1));
    fsFileBuffer_t held;
    FS_AdoptBuffer(&held, data, length);
    if (FS_Read(data, length, journal) != length) {
        Com_RaiseError(ERR_FATAL, "Read from journalDataFile failed");
    }
    data[length] = '\0';
    *buffer = FS_ReleaseBuffer(&held);
    return length;
}

namespace {
// Closes a handle on every way out of a read.
struct fsHandleCloser_t {
    fileHandle_t handle = 0;
    ~fsHandleCloser_t() {
        if (handle) {
            FS_CloseFile(handle);
        }
    }
};
}  // namespace

// FS_ReadFile with an optional cap: a file longer than maxLength (when it is
// 0 or more) is refused with a warning before anything is allocated, and is
// recorded to the journal as missing.
static int32_t FS_ReadFileLimited(const char *name, void **buffer, int32_t maxLength) {
    FS_RequireStarted();
    if (!name || !name[0]) {
        Com_RaiseError(ERR_FATAL, "FS_ReadFile with empty name\n");
    }
    const bool journaled = strstr(name, ".cfg") != nullptr;
    const int32_t journal = journaled ? FS_JournalMode() : 0;
    if (journal == JOURNAL_REPLAY) {
        return FS_ReadFileFromJournal(name, buffer, maxLength);
    }

    fsHandleCloser_t file;
    const int32_t length = FS_FOpenFileRead(name, &file.handle, 0, 0);
    const bool tooLong = file.handle && buffer && maxLength >= 0 && length > maxLength;
    if (tooLong) {
        Com_PrintMessage("WARNING: %s is too large (%i bytes, at most %i)\n", name, length, maxLength);
    }
    if (!file.handle || tooLong) {
        if (buffer) {
            *buffer = nullptr;
        }
        if (journal == JOURNAL_RECORD) {
            Com_DevPrint("Writing zero for %s to journal file.\n", name);
            const int32_t zero = 0;
            FS_JournalWrite(&zero, 4);
        }
        return -1;
    }
    if (!buffer) {
        if (journal == JOURNAL_RECORD) {
            Com_DevPrint("Writing len for %s to journal file.\n", name);
            FS_JournalWrite(&length, 4);
        }
        return length;
    }

    // Counted only once the memory is there: a file too big for the hunk
    // raises its error with the load depth unchanged.
    auto *data = static_cast<char *>(Hunk_AllocateTempMemory(length + 1));
    fsFileBuffer_t held;
    FS_AdoptBuffer(&held, data, length);
    const int got = FS_Read(data, length, file.handle);
    if (got != length) {
        // The file changed under us or its data is short: never half a file.
        Com_RaiseError(ERR_DROP, "FS_ReadFile: short read of %s (%i of %i bytes)", name, got, length);
    }
    data[length] = '\0';
    if (journal == JOURNAL_RECORD) {
        Com_DevPrint("Writing %s to journal file.\n", name);
        FS_Write(&length, 4, Com_JournalDataFile());
        FS_JournalWrite(data, length);
    }
    *buffer = FS_ReleaseBuffer(&held);
    return length;
}

int32_t FS_ReadFile(const char *name, void **buffer) {
    return FS_ReadFileLimited(name, buffer, -1);
}

void FS_FreeFile(void *buffer) {
    FS_RequireStarted();
    if (!buffer) {
        Com_RaiseError(ERR_FATAL, "FS_FreeFile( NULL )");
    }
    --fs_loadStack;
    Hunk_FreeTempMemory(buffer);
    if (fs_loadStack == 0) {
        Hunk_DropTempMemory();
    }
}

// [SECTION] The buffer holder

// Takes a fresh temporary-hunk buffer into a holder and counts it as handed out.
static void FS_AdoptBuffer(fsFileBuffer_t *holder, void *data, int32_t length) {
    ++fs_loadCount;
    ++fs_loadStack;
    fsFileBuffer_t::adopt(holder, data, length);
}

// Takes the buffer back out of a holder without freeing it.
static void *FS_ReleaseBuffer(fsFileBuffer_t *holder) {
    return fsFileBuffer_t::release(holder);
}

fsFileBuffer_t &fsFileBuffer_t::operator=(fsFileBuffer_t &&other) noexcept {
    if (this != &other) {
        reset();
        data_ = other.data_;
        length_ = other.length_;
        other.data_ = nullptr;
        other.length_ = -1;
    }
    return *this;
}

int32_t fsFileBuffer_t::read(const char *name, int32_t maxLength) {
    reset();
    void *data = nullptr;
    const int32_t length = FS_ReadFileLimited(name, &data, maxLength < 0 ? -1 : maxLength);
    if (!data) {
        return -1;
    }
    data_ = data;
    length_ = length;
    return length;
}

void fsFileBuffer_t::reset() {
    if (data_) {
        void *data = data_;
        data_ = nullptr;
        length_ = -1;
        FS_FreeFile(data);
    }
}

void fsFileBuffer_t::adopt(fsFileBuffer_t *holder, void *data, int32_t length) {
    holder->reset();
    holder->data_ = data;
    holder->length_ = length;
}

void *fsFileBuffer_t::release(fsFileBuffer_t *holder) {
    void *data = holder->data_;
    holder->data_ = nullptr;
    holder->length_ = -1;
    return data;
}

void FS_WriteFile(const char *name, const void *buffer, int length) {
    FS_RequireStarted();
    if (!name || !buffer) {
        Com_RaiseError(ERR_FATAL, "FS_WriteFile: NULL parameter");
    }
    const fileHandle_t f = FS_FOpenFileWrite(name, false);
    if (!f) {
        Com_PrintMessage("Failed to open %s\n", name);
        return;
    }
    FS_Write(buffer, length, f);
    FS_CloseFile(f);
}

// ---------------------------------------------------------------------------
// [SECTION] Copying and renaming
// ---------------------------------------------------------------------------

// The copy behind FS_Copyfiles: true only when the whole file arrived.
static bool FS_CopyOSFile(const char *from, const char *to) {
    Com_PrintMessage("copy %s to %s\n", from, to);
    if (strstr(from, "journal.dat") || strstr(from, "journaldata.dat")) {
        Com_PrintMessage("Ignoring journal files\n");
        return false;
    }
    FILE *in = fopen(from, "rb");
    if (!in) {
        return false;
    }
    const int32_t length = FS_StreamLength(in);
    char *data = static_cast<char *>(malloc(size_t(length > 0 ? length : 1)));
    if (length < 0 || !data || fread(data, 1, size_t(length), in) != size_t(length)) {
        Com_RaiseError(ERR_FATAL, "Short read in FS_Copyfiles()\n");
    }
    fclose(in);
    if (FS_RefuseRelativeOSPath(to)) {
        free(data);
        return false;
    }
    if (FS_IsNativeLibraryName(to)) {
        Com_PrintMessage("WARNING: refusing to write native library \"%s\"\n", to);
        free(data);
        return false;
    }
    FS_CreatePathFolders(to);
    FILE *out = fopen(to, "wb");
    if (!out) {
        free(data);
        return false;
    }
    if (fwrite(data, 1, size_t(length), out) != size_t(length)) {
        Com_RaiseError(ERR_FATAL, "Short write in FS_Copyfiles()\n");
    }
    fclose(out);
    free(data);
    return true;
}

void FS_Copyfiles(const char *fromOSPath, const char *toOSPath) {
    FS_CopyOSFile(fromOSPath, toOSPath);
}

// Renames between two OS paths; across file systems, copies then deletes the
// source, which stays when the copy did not complete.
static int FS_RenameOSPaths(const char *from, const char *to) {
    if (rename(from, to) == 0) {
        return 0;
    }
    if (!FS_CopyOSFile(from, to)) {
        return -1;
    }
    return remove(from);
}

static int FS_RenameBelow(const char *folder, const char *from, const char *to, const char *label) {
    FS_RequireStarted();
    if (FS_RefuseWriteName(from) || FS_RefuseWriteName(to)) {
        return -1;
    }
    char fromPath[FS_PATH_SIZE];
    char toPath[FS_PATH_SIZE];
    if (!FS_BuildOSPath(fromPath, sizeof(fromPath), fs_homepath->text, folder, from) ||
        !FS_BuildOSPath(toPath, sizeof(toPath), fs_homepath->text, folder, to)) {
        return -1;
    }
    FS_ClearSoundChannels();
    if (fs_debug->integer) {
        Com_PrintMessage("%s: %s --> %s\n", label, fromPath, toPath);
    }
    return FS_RenameOSPaths(fromPath, toPath);
}

int FS_Rename(const char *from, const char *to) {
    return FS_RenameBelow(fs_gameFolder, from, to, "FS_Rename");
}

void FS_SV_Rename(const char *from, const char *to) {
    FS_RenameBelow(nullptr, from, to, "FS_SV_Rename");
}

bool FS_Remove(const char *name) {
    FS_RequireStarted();
    if (FS_RefuseWriteName(name)) {
        return false;
    }
    char osPath[FS_PATH_SIZE];
    if (!FS_BuildOSPath(osPath, sizeof(osPath), fs_homepath->text, fs_gameFolder, name)) {
        return false;
    }
    if (fs_debug->integer) {
        Com_PrintMessage("FS_Remove: %s\n", osPath);
    }
    return remove(osPath) == 0;
}
