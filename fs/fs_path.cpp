// The search path: game folders under the three roots and the dzk archives
// found in them, the lookup behind FS_FOpenFileRead, the pure rules, the
// checksum and reference lists, file and mod listings, the commands "path",
// "dir", "fdir" and "touchFile", and restarts.
//
// Outside input here: names from modules and the network, archive
// directories and the server's pure and referenced lists. Refused: names
// holding "..", "::", a leading separator (after one skipped) or a drive
// colon; fs_game and fs_basegame values that are not one folder name; archives
// whose directory cannot be walked to its stated entry count, files that are
// not regular files; entries with an empty name or with sizes the archive
// cannot hold (data longer than the archive, a stored entry whose two sizes
// differ, more than 1032 times its data when deflated). Caps: 1024
// archives per folder, 1 << 20 entries per archive, 4095 listed names, 4096
// pure and referenced entries, OS paths of 255 characters (a longer one is
// refused, never cut).
#include "fs/fs_local.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "core/md4.h"
#include "fs/unzip.h"
#include "sys/sys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

// [SECTION] State
// [SECTION] Name rules
// [SECTION] OS paths and case-insensitive opening
// [SECTION] Archives
// [SECTION] Building the search path
// [SECTION] Lookup
// [SECTION] Lists
// [SECTION] Pure and reference lists
// [SECTION] Commands
// [SECTION] Start and restart

// ---------------------------------------------------------------------------
// [SECTION] State
// ---------------------------------------------------------------------------

searchPathEntry_t *fs_searchPaths;
// Name of the folder most recently added by FS_AddGameFolder, so after a start it is the last new
// one in the build order. FS_MakeOSPath and FS_DiskFileExists use it as their default folder.
char fs_gameFolder[FS_PATH_SIZE];
consoleVar_t *fs_debug;
consoleVar_t *fs_copyfiles;
consoleVar_t *fs_cdpath;
consoleVar_t *fs_basepath;
consoleVar_t *fs_homepath;
consoleVar_t *fs_basegame;
consoleVar_t *fs_game;

// False until the search path is complete, and false again at the end of FS_Teardown.
// FS_RequireStarted raises its fatal error from this flag.
static bool fs_started;
// Key mixed into every archive's pureChecksum while it is loaded. Changing it later does not
// update archives already loaded, which is why FS_Reload sets it between teardown and startup.
static int32_t fs_checksumFeed;
// Drawn anew when a loose file outside the allowed endings is opened, and zeroed whenever the
// search path is built. When nonzero it is written into the text of FS_ReferencedPakPureSums.
static int32_t fs_fakeChecksum;
// Sum of the entry counts the loaded archives state, for the line printed at startup. FS_LoadPak
// adds to it early and takes the amount back when it rejects the archive.
static int32_t fs_archiveFileCount;
// The roots and game of the last start that found dozive_default.cfg, which FS_Reload falls back
// to. An empty base means there is nothing to fall back to.
static char fs_lastValidBase[FS_PATH_SIZE];
static char fs_lastValidGame[FS_PATH_SIZE];

// The pure list: a count of 0 means no restriction at all. Neither this list nor the referenced
// list is touched by FS_Teardown, so both survive a restart.
static int32_t fs_pureCount;
static int32_t fs_pureSums[FS_MAX_PURE];
static int32_t fs_pureNameCount;
static char *fs_pureNames[FS_MAX_PURE];

// Sums and names are parallel by index, but the two counts may differ, so a reader must check an
// index against the name count as well.
static int32_t fs_serverReferencedCount;
static int32_t fs_serverReferencedSums[FS_MAX_PURE];
static int32_t fs_serverReferencedNameCount;
static char *fs_serverReferencedNames[FS_MAX_PURE];

bool FS_Started() {
    return fs_started;
}

void FS_RequireStarted() {
    if (!fs_started) {
        Com_RaiseError(ERR_FATAL, "Filesystem call made without initialization\n");
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Name rules
// ---------------------------------------------------------------------------

static int FS_PathFold(char c) {
    // Case is folded by hand for ASCII alone, so the order does not depend on the C locale.
    if (c >= 'a' && c <= 'z') {
        c = char(c - ('a' - 'A'));
    }
    if (c == '\\' || c == ':') {
        c = '/';
    }
    // The signed value decides the sort order: byte 0xE9 becomes -23 and sorts ahead of every
    // ASCII character.
    return static_cast<signed char>(c);
}

bool FS_PathEqual(const char *a, const char *b) {
    return FS_PathCompare(a, b) == 0;
}

// Gives the order in which a folder's archives are added, and so their priority. "pak1.dzk" sorts
// before "pak10.dzk" because '.' (46) is below '0' (48), and "pak10.dzk" before "pak2.dzk" because
// '1' is below '2'; digits are not read as numbers.
int FS_PathCompare(const char *a, const char *b) {
    for (;; ++a, ++b) {
        // A name that is a prefix of the other sorts first, even when the
        // longer one goes on with a byte above 0x7f (negative as signed).
        if (!*a || !*b) {
            return *a ? 1 : *b ? -1 : 0;
        }
        const int ca = FS_PathFold(*a);
        const int cb = FS_PathFold(*b);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
}

bool FS_EndsWith(const char *name, const char *ending) {
    const size_t n = strlen(name);
    const size_t e = strlen(ending);
    // The length test must come first: without it, name + n - e would point before the start of a
    // name shorter than the ending. An empty ending matches every name.
    return n >= e && Util_CompareNoCase(name + n - e, ending) == 0;
}

// Null counts as unsafe, while an empty name passes. ".." is refused wherever it stands, so "a..b"
// fails too, not just a whole path component. The test of name[0] before name[1] keeps an empty
// string from being read past its terminator.
bool FS_IsUnsafeName(const char *name) {
    if (!name) {
        return true;
    }
    return strstr(name, "..") || strstr(name, "::") || name[0] == '/' || name[0] == '\\' ||
           (name[0] && name[1] == ':');
}

bool FS_IsNativeLibraryName(const char *name) {
    return FS_EndsWith(name, ".so") || FS_EndsWith(name, ".dll") || FS_EndsWith(name, ".exe") ||
           FS_EndsWith(name, ".dylib");
}

// One leading separator of a game path is skipped; the rest must be safe.
static const char *FS_GamePath(const char *name) {
    // "/maps/a.bsp" becomes "maps/a.bsp", but "//maps" still begins with a separator after the
    // skip and gives nullptr. The name itself must not be null here, since it is read before the
    // check.
    if (name[0] == '/' || name[0] == '\\') {
        ++name;
    }
    return FS_IsUnsafeName(name) ? nullptr : name;
}

// fs_game and fs_basegame name one folder below each root, nothing else.
bool FS_IsSingleComponent(const char *value) {
    // An empty value passes, meaning that no extra folder is wanted. A value such as "a/b" or
    // "c:x" fails on its separator or colon.
    return strcmp(value, ".") != 0 && strcmp(value, "..") != 0 && !strpbrk(value, "/\\:");
}

// ---------------------------------------------------------------------------
// [SECTION] OS paths and case-insensitive opening
// ---------------------------------------------------------------------------

bool FS_BuildOSPath(char *out, int size, const char *root, const char *folder, const char *name) {
    std::string path = root;
    std::string tail;
    // Without a folder the component is dropped together with its separator: "/g", "base", "a.cfg"
    // gives "/g/base/a.cfg", and with a null folder "/g/a.cfg".
    if (folder && folder[0]) {
        tail += '/';
        tail += folder;
    }
    tail += '/';
    tail += name;
    // Backslashes are turned only in the part after the root; the root is an OS path and is kept
    // byte for byte.
    for (char &c : tail) {
        if (c == '\\') {
            c = '/';
        }
    }
    path += tail;
    // The comparison with >= reserves the byte for the terminator, so a 256-byte buffer takes at
    // most 255 characters. On failure out becomes "", which FS_OpenForReading treats as no file.
    if (path.size() >= size_t(size)) {
        Com_PrintMessage("WARNING: path too long: %s%s\n", root, tail.c_str());
        out[0] = '\0';
        return false;
    }
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

// Returns one of two static buffers in turn, so two results can be used together, but the second
// call after a given one overwrites its text. An empty or null folder means fs_gameFolder. A path
// that does not fit comes back as "".
char *FS_MakeOSPath(const char *root, const char *folder, const char *name) {
    static char buffers[2][FS_PATH_SIZE];
    static int toggle;
    toggle ^= 1;
    char *out = buffers[toggle];
    FS_BuildOSPath(out, FS_PATH_SIZE, root ? root : "", folder && folder[0] ? folder : fs_gameFolder,
                   name ? name : "");
    return out;
}

FILE *FS_OpenForReading(const char *osPath, int rootLength, const char *mode) {
    if (!osPath[0]) {
        return nullptr;
    }
    if (FILE *f = Sys_OpenRegularFile(osPath, mode)) {
        return f;
    }
    // errno still belongs to the failed open above, so no other call may come between them. Just a
    // missing file or folder leads to the search without regard to case; a file that exists but
    // may not be read, for instance, ends here.
    if (errno != ENOENT && errno != ENOTDIR) {
        return nullptr;
    }
    char resolved[FS_PATH_SIZE];
    if (!Sys_ResolveCaseless(osPath, rootLength, resolved, sizeof(resolved))) {
        return nullptr;
    }
    return Sys_OpenRegularFile(resolved, mode);
}

bool FS_ResolveFolder(const char *osPath, int rootLength, char *out, int size) {
    struct stat st;
    // The exact spelling is tried first, so the component-by-component search runs only when that
    // is no folder.
    if (stat(osPath, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (strlen(osPath) >= size_t(size)) {
            return false;
        }
        strcpy(out, osPath);
        return true;
    }
    // The resolved name may be a plain file, so it is checked again to be a folder. When this
    // returns false, the content of out must not be used.
    return Sys_ResolveCaseless(osPath, rootLength, out, size) && stat(out, &st) == 0 &&
           S_ISDIR(st.st_mode);
}

void FS_CreatePathFolders(const char *osPath) {
    char path[FS_PATH_SIZE];
    Util_strncpyz(path, osPath, sizeof(path));
    // Starting one character in keeps a leading '/' from being cut to an empty folder name. The
    // last component has no '/' after it and is not created: "/g/base/a.cfg" makes "/g" and then
    // "/g/base".
    for (char *p = path + 1; *p; ++p) {
        if (*p == '/') {
            *p = '\0';
            Sys_MakeDirectory(path);  // an existing folder is fine
            *p = '/';
        }
    }
}

int32_t FS_StreamLength(FILE *f) {
    const long pos = ftell(f);
    fseek(f, 0, SEEK_END);
    const long end = ftell(f);
    fseek(f, pos, SEEK_SET);
    // Anything above 0x7ffffffe gives -1, so that a length plus one for a terminator still fits in
    // 32 bits. A failed ftell is -1 as well, and FS_OpenFromFolder refuses every negative length.
    return end > 0x7ffffffe ? -1 : int32_t(end);
}

// ---------------------------------------------------------------------------
// [SECTION] Archives
// ---------------------------------------------------------------------------

static constexpr int64_t FS_MAX_PAK_ENTRIES = 1 << 20;

// Lower-cased, '\' read as '/', up to the first '.'; sum of character x (i + 119).
static int32_t FS_HashFileName(const char *name, int32_t hashSize) {
    // Hashing stops at the first '.', so "maps/a.bsp" and "maps/a.txt" share a chain and the full
    // comparison in FS_FindPakEntry tells them apart. For "a" the sum is 97 * 119 = 11543, the
    // folding below gives 11548, and with 8 buckets the result is 4.
    int32_t h = 0;
    for (int i = 0; name[i] && name[i] != '.'; ++i) {
        char c = char(tolower(static_cast<unsigned char>(name[i])));
        if (c == '\\') {
            c = '/';
        }
        // The sum is formed unsigned because a long name can exceed 32 bits, and signed overflow
        // would be undefined behaviour.
        h = int32_t(uint32_t(h) + uint32_t(int32_t(static_cast<signed char>(c)) * (i + 119)));
    }
    h = h ^ (h >> 10) ^ (h >> 20);
    // The mask works as a modulo only because hashSize is a power of two. It also yields a valid
    // index when h is negative.
    return h & (hashSize - 1);
}

// Walks the directory once: the count walked and the bytes the stored names need.
static int64_t FS_WalkPakDirectory(zipArchive_t *zip, int64_t stated, size_t *nameBytes) {
    int64_t walked = 0;
    *nameBytes = 0;
    // The walk stops at the stated count, so entries beyond it are ignored and never make the
    // result larger than stated. A smaller result tells FS_LoadPak that the directory ended early
    // or could not be read.
    for (int r = Zip_FirstEntry(zip); r == 0 && walked < stated; r = Zip_NextEntry(zip)) {
        zipEntryInfo_t info;
        char name[FS_PATH_SIZE];
        if (Zip_GetEntryInfo(zip, &info, name, sizeof(name)) != 0) {
            break;
        }
        ++walked;
        // Names too long for the buffer are counted as walked but need no room, because FS_LoadPak
        // does not index them. The two length limits must stay the same.
        if (info.nameLength < FS_PATH_SIZE) {
            *nameBytes += strlen(name) + 1;
        }
    }
    return walked;
}

// Deflate turns at most 1032 bytes into one; a stored entry is its own data.
constexpr uint64_t FS_MAX_DEFLATE_RATIO = 1032;

// True when an entry's declared sizes fit in an archive of archiveBytes: its
// data lies inside the archive, and its length is what that data can expand
// to. A lying size is refused before anything is allocated for it.
static bool FS_EntrySizesFit(const zipEntryInfo_t &info, uint64_t archiveBytes) {
    // This test comes first because it bounds the product further down.
    if (info.compressedSize > archiveBytes) {
        return false;
    }
    if (info.method == 0) {
        return info.uncompressedSize == info.compressedSize;
    }
    // By this rule 100 bytes of deflated data may claim at most 100 * 1032 + 64 = 103264 bytes.
    // The 64 is slack for very small entries.
    return info.uncompressedSize <= info.compressedSize * FS_MAX_DEFLATE_RATIO + 64;
}

// Reads the directory twice: first to count entries and name bytes, then to fill one block sized
// from those totals. The archive comes back with its zip handle open and is owned by the caller,
// who still has to set gameFolder and put it on the search path. On every failure the handle is
// closed and nullptr returned.
static pakArchive_t *FS_LoadPak(const char *fileName, const char *baseName) {
    struct stat st;
    if (stat(fileName, &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;  // a FIFO or device named *.dzk is no archive
    }
    const uint64_t archiveBytes = uint64_t(st.st_size);
    zipArchive_t *zip = Zip_OpenArchive(fileName);
    if (!zip) {
        return nullptr;
    }
    int64_t stated = 0;
    // The cap on the stated count comes before the count is used, since both the walk and the
    // allocation are sized by it.
    if (!Zip_GetArchiveInfo(zip, &stated) || stated < 0 || stated > FS_MAX_PAK_ENTRIES) {
        Zip_CloseArchive(zip);
        return nullptr;
    }
    fs_archiveFileCount += int32_t(stated);

    size_t nameBytes = 0;
    if (FS_WalkPakDirectory(zip, stated, &nameBytes) != stated) {
        // A directory that ends before its stated count is damaged: skip the archive.
        Com_DevPrint("Skipping %s: damaged archive directory\n", fileName);
        fs_archiveFileCount -= int32_t(stated);
        Zip_CloseArchive(zip);
        return nullptr;
    }

    // Doubles until it exceeds the entry count or reaches 2048: 0 entries give 1 bucket, 5 give 8,
    // 8 give 16, and 5000 give 2048. The table is therefore never empty, and FS_FindPakEntry can
    // index it without a check.
    int32_t hashSize = 1;
    while (hashSize <= stated && hashSize < FS_MAX_HASH_SIZE) {
        hashSize <<= 1;
    }
    // Everything lives in one block, so a single Z_Free releases it. The parts are laid out as
    // struct, pointers, entries, then characters, which keeps each one aligned. At the cap of
    // 1048576 entries, names take at most 256 bytes each, or 268435456 bytes, and the entries 32
    // bytes each on a 64-bit platform, so the size still fits in int32_t.
    const size_t blockSize = sizeof(pakArchive_t) + size_t(hashSize) * sizeof(pakEntry_t *) +
                             size_t(stated) * sizeof(pakEntry_t) + nameBytes;
    // The bucket heads and the reference bits are not set anywhere below, so the code depends on
    // this block coming back zeroed.
    auto *pak = static_cast<pakArchive_t *>(Z_Malloc(int32_t(blockSize), TAG_FILESYS, true));
    pak->hashTable = reinterpret_cast<pakEntry_t **>(pak + 1);
    pak->entries = reinterpret_cast<pakEntry_t *>(pak->hashTable + hashSize);
    char *names = reinterpret_cast<char *>(pak->entries + stated);
    char *namesEnd = names + nameBytes;
    pak->hashSize = hashSize;

    std::vector<uint32_t> crcs;
    crcs.reserve(size_t(stated));
    int32_t stored = 0;
    int64_t walked = 0;
    for (int r = Zip_FirstEntry(zip); r == 0 && walked < stated; r = Zip_NextEntry(zip), ++walked) {
        zipEntryInfo_t info;
        char name[FS_PATH_SIZE];
        if (Zip_GetEntryInfo(zip, &info, name, sizeof(name)) != 0) {
            break;
        }
        // The checksums cover every entry with content in directory order, including those the
        // tests below leave out of the index. Moving this after the skip would change the checksum
        // of such an archive and break its match with the pure list.
        if (info.uncompressedSize > 0) {
            crcs.push_back(info.crc);
        }
        // An empty name, a name too long to look up, an entry too large to
        // hand out or one whose sizes the archive cannot hold is not indexed.
        const size_t length = strlen(name);
        // The last test holds the copy inside the block should this second read of the directory
        // give longer names than the first one measured.
        if (length == 0 || info.nameLength >= FS_PATH_SIZE || info.uncompressedSize > 0x7ffffffe ||
            !FS_EntrySizesFit(info, archiveBytes) || names + length + 1 > namesEnd) {
            continue;
        }
        // Running to i <= length copies the terminator too. Stored names are lower case, which is
        // the form the hash uses.
        for (size_t i = 0; i <= length; ++i) {
            names[i] = char(tolower(static_cast<unsigned char>(name[i])));
        }
        pakEntry_t *entry = &pak->entries[stored++];
        entry->name = names;
        entry->position = Zip_GetEntryPosition(zip);
        entry->size = int32_t(info.uncompressedSize);
        const int32_t bucket = FS_HashFileName(names, hashSize);
        // New entries go to the head of the chain, so when a name occurs twice in the directory
        // the later entry is the one found.
        entry->next = pak->hashTable[bucket];
        pak->hashTable[bucket] = entry;
        names += length + 1;
    }
    // The first walk reached the stated count, so this happens only when the second one fails. The
    // block is already allocated by now and has to be released along with the handle.
    if (walked != stated) {
        Com_DevPrint("Skipping %s: damaged archive directory\n", fileName);
        fs_archiveFileCount -= int32_t(stated);
        Z_Free(pak);
        Zip_CloseArchive(zip);
        return nullptr;
    }
    // entryCount holds the indexed entries, which can be fewer than the stated count. Loops over
    // pak->entries must use it.
    pak->entryCount = stored;
    pak->handle = zip;
    Util_strncpyz(pak->fileName, fileName, sizeof(pak->fileName));
    Util_strncpyz(pak->baseName, baseName, sizeof(pak->baseName));
    const size_t baseLength = strlen(pak->baseName);
    // "pak0.dzk" becomes "pak0". The length test keeps a file named just ".dzk" from ending up
    // with an empty name.
    if (baseLength > 4 && FS_EndsWith(pak->baseName, ".dzk")) {
        pak->baseName[baseLength - 4] = '\0';
    }
    const size_t crcBytes = crcs.size() * sizeof(uint32_t);
    // checksum identifies the content alone and is what the pure and referenced lists are compared
    // with. pureChecksum also depends on the feed, so the same archive gives another value after a
    // restart with a different feed.
    pak->checksum = Com_MD4Checksum(crcs.data(), crcBytes);
    pak->pureChecksum = Com_MD4ChecksumKeyed(crcs.data(), crcBytes, fs_checksumFeed);
    return pak;
}

// Compares content checksums, not names, so a renamed archive stays allowed. The list is read at
// each lookup, so a new one applies without rebuilding the search path.
static bool FS_PakIsPure(const pakArchive_t *pak) {
    if (!fs_pureCount) {
        return true;
    }
    for (int i = 0; i < fs_pureCount; ++i) {
        if (fs_pureSums[i] == pak->checksum) {
            return true;
        }
    }
    return false;
}

static pakEntry_t *FS_FindPakEntry(const pakArchive_t *pak, const char *name) {
    for (pakEntry_t *e = pak->hashTable[FS_HashFileName(name, pak->hashSize)]; e; e = e->next) {
        if (FS_PathEqual(e->name, name)) {
            return e;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// [SECTION] Building the search path
// ---------------------------------------------------------------------------

static void FS_PushSearchEntry(pakArchive_t *pak, gameFolder_t *folder) {
    auto *sp = static_cast<searchPathEntry_t *>(
        Z_Malloc(int32_t(sizeof(searchPathEntry_t)), TAG_FILESYS, true));
    sp->pak = pak;
    sp->folder = folder;
    // Entries are pushed at the head, so whatever is added last is searched first. The load order
    // of folders and archives depends on this.
    sp->next = fs_searchPaths;
    fs_searchPaths = sp;
}

// Pushes the folder first and its archives after it, so the archives are searched before the loose
// files beside them. Within the folder the archive that sorts last wins: "pak2.dzk" is searched
// before "pak1.dzk". A root and folder pair already on the path is skipped and keeps its old
// priority.
static void FS_AddGameFolder(const char *root, const char *folder) {
    for (searchPathEntry_t *sp = fs_searchPaths; sp; sp = sp->next) {
        // Roots are OS paths (compared exactly); folder names are game paths.
        if (sp->folder && strcmp(sp->folder->path, root) == 0 &&
            FS_PathEqual(sp->folder->folderName, folder)) {
            return;
        }
    }
    Util_strncpyz(fs_gameFolder, folder, sizeof(fs_gameFolder));

    auto *gf = static_cast<gameFolder_t *>(Z_Malloc(int32_t(sizeof(gameFolder_t)), TAG_FILESYS, true));
    Util_strncpyz(gf->path, root, sizeof(gf->path));
    Util_strncpyz(gf->folderName, folder, sizeof(gf->folderName));
    FS_PushSearchEntry(nullptr, gf);

    char wanted[FS_PATH_SIZE];
    char dir[FS_PATH_SIZE];
    // The folder entry stays on the path even when the folder does not exist yet, so files put
    // there later are found without a restart.
    if (!FS_BuildOSPath(wanted, sizeof(wanted), root, nullptr, folder) ||
        !FS_ResolveFolder(wanted, int(strlen(root)), dir, sizeof(dir))) {
        return;
    }
    int count = 0;
    char **list = Sys_ListDirectoryFiles(dir, ".dzk", nullptr, &count, false);
    // These pointers refer to the strings in list, so list may be freed only after the loading
    // loop.
    std::vector<const char *> names;
    for (int i = 0; list && list[i] && i < FS_MAX_PAKS_PER_FOLDER; ++i) {
        names.push_back(list[i]);
    }
    std::sort(names.begin(), names.end(),
              [](const char *a, const char *b) { return FS_PathCompare(a, b) < 0; });
    for (const char *name : names) {
        char pakPath[FS_PATH_SIZE];
        // The path is built from dir, the folder name as it is really spelled on disk, and not
        // from the requested spelling.
        if (!FS_BuildOSPath(pakPath, sizeof(pakPath), dir, nullptr, name)) {
            continue;
        }
        pakArchive_t *pak = FS_LoadPak(pakPath, name);
        if (!pak) {
            continue;
        }
        // The requested folder name is stored rather than the spelling on disk.
        // FS_ReferencedPakList prints it, and FS_IsReferencedForList tests it for "base".
        Util_strncpyz(pak->gameFolder, folder, sizeof(pak->gameFolder));
        FS_PushSearchEntry(pak, nullptr);
    }
    Sys_FreeDirectoryList(list);
}

// Adds (root, folder) for each root that step 5 and step 7 of the start name.
static void FS_AddExtraGame(const char *extra) {
    if (fs_cdpath->text[0]) {
        FS_AddGameFolder(fs_cdpath->text, extra);
    }
    if (fs_basepath->text[0]) {
        FS_AddGameFolder(fs_basepath->text, extra);
    }
    // When home and install root are the same, the folder was already added above. An empty home
    // is left out because the path would then start at the file-system root.
    if (fs_homepath->text[0] && strcmp(fs_homepath->text, fs_basepath->text) != 0) {
        FS_AddGameFolder(fs_homepath->text, extra);
    }
}

// An unsafe fs_game or fs_basegame falls back to "" with a warning.
static void FS_CheckGameCvar(consoleVar_t *var) {
    if (var->text[0] && !FS_IsSingleComponent(var->text)) {
        // The message is printed before the variable is forced, while its text still holds the
        // refused value.
        Com_PrintMessage("WARNING: %s \"%s\" is not a single folder name; using \"\"\n", var->name,
                         var->text);
        Cvar_SetForced(var->name, "");
    }
}

static void FS_RegisterCvars() {
    fs_debug = Cvar_Get("fs_debug", "0", 0);
    fs_copyfiles = Cvar_Get("fs_copyfiles", "0", CVAR_INIT);
    fs_cdpath = Cvar_Get("fs_cdpath", Sys_DefaultCdPath(), CVAR_INIT);
    // fs_basepath has to be registered before fs_homepath, because its text is the home default
    // when the system names no home folder.
    fs_basepath = Cvar_Get("fs_basepath", Sys_DefaultInstallPath(), CVAR_INIT);
    fs_basegame = Cvar_Get("fs_basegame", "", CVAR_INIT);
    const char *home = Sys_DefaultHomePath();
    fs_homepath = Cvar_Get("fs_homepath", home && home[0] ? home : fs_basepath->text, CVAR_INIT);
    fs_game = Cvar_Get("fs_game", "", CVAR_INIT | CVAR_SYSTEMINFO);
    // The check must run before FS_BuildSearchPath uses the two values as folder names.
    FS_CheckGameFolders();
}

void FS_CheckGameFolders() {
    // Looked up by name: this runs before the cvars are registered too.
    for (const char *name : {"fs_basegame", "fs_game"}) {
        if (consoleVar_t *var = Cvar_Find(name)) {
            FS_CheckGameCvar(var);
        }
    }
}

// Adds folders from lowest to highest priority. With fs_basepath "/g", fs_homepath "/h", no cd
// path, game "base" and fs_game "mymod", the resulting order is /h/mymod, /g/mymod, /h/base,
// /g/base/MP, /g/base, each preceded by its own archives. The home root gets no "MP" entry.
static void FS_BuildSearchPath(const char *game) {
    char mp[FS_PATH_SIZE];
    Com_sprintf(mp, sizeof(mp), "%s/%s", game, "MP");
    if (fs_cdpath->text[0]) {
        FS_AddGameFolder(fs_cdpath->text, game);
        FS_AddGameFolder(fs_cdpath->text, mp);
    }
    if (fs_basepath->text[0]) {
        FS_AddGameFolder(fs_basepath->text, game);
        FS_AddGameFolder(fs_basepath->text, mp);
        // An empty home root would name the file-system root.
        if (fs_homepath->text[0] && strcmp(fs_homepath->text, fs_basepath->text) != 0) {
            FS_AddGameFolder(fs_homepath->text, game);
        }
    }
    const bool isBase = Util_CompareNoCase(game, "base") == 0;
    // Extra games are added only on top of "base" and when they differ from it. fs_game comes
    // after fs_basegame and so overrides it; when both name the same folder, FS_AddGameFolder
    // drops the repeats.
    if (fs_basegame->text[0] && isBase && Util_CompareNoCase(fs_basegame->text, game) != 0) {
        FS_AddExtraGame(fs_basegame->text);
    }
    fs_fakeChecksum = 0;
    if (fs_game->text[0] && isBase && Util_CompareNoCase(fs_game->text, game) != 0) {
        FS_AddExtraGame(fs_game->text);
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Lookup
// ---------------------------------------------------------------------------

// Endings a pure server still lets come from loose files.
static bool FS_IsLooseAllowedName(const char *name) {
    char demo[16];
    // Builds the ending ".dm_2002".
    Com_sprintf(demo, sizeof(demo), ".dm_%d", 2002);
    return FS_EndsWith(name, ".cfg") || FS_EndsWith(name, ".menu") || FS_EndsWith(name, ".game") ||
           FS_EndsWith(name, demo) || FS_EndsWith(name, ".dat") || FS_EndsWith(name, ".mapcycle");
}

// The bits add up over lookups until FS_ResetPakReferences clears them or the archive is unloaded.
// They decide what the reference lists report: "textures/a.tga" sets FS_REF_GENERAL, while
// "scripts/a.shader" sets no bit. A module name can set its own bit in addition to the general
// one.
static void FS_MarkReferenced(pakArchive_t *pak, const char *name) {
    static const char *const unreferenced[] = {".shader", ".txt", ".cfg", ".config",
                                               ".bot",    ".arena", ".menu"};
    bool general = !Com_FindSubstring(name, "levelshots", false);
    for (const char *ending : unreferenced) {
        if (FS_EndsWith(name, ending)) {
            general = false;
        }
    }
    if (general) {
        pak->referenced |= FS_REF_GENERAL;
    }
    if (Com_FindSubstring(name, "dozive_game", false)) {
        pak->referenced |= FS_REF_GAME;
    }
    if (Com_FindSubstring(name, "zezudi_vaduv", false)) {
        pak->referenced |= FS_REF_CGAME;
    }
    if (Com_FindSubstring(name, "dozive_ui", false)) {
        pak->referenced |= FS_REF_UI;
    }
}

// Really opens the file, so the answer follows the same rules as a read: regular files only, and a
// fallback that ignores case.
static bool FS_FolderHasFile(const gameFolder_t *folder, const char *name) {
    char path[FS_PATH_SIZE];
    if (!FS_BuildOSPath(path, sizeof(path), folder->path, folder->folderName, name)) {
        return false;
    }
    FILE *f = FS_OpenForReading(path, int(strlen(folder->path)), "rb");
    if (!f) {
        return false;
    }
    fclose(f);
    return true;
}

static bool FS_SharedHandleBusy(const zipArchive_t *shared) {
    // Handle 0 stands for no file, so the scan starts at 1. Both the zip flag and the pointer must
    // match, because entries with a handle of their own do not disturb the shared one.
    for (int i = 1; i < MAX_FILE_HANDLES; ++i) {
        if (fs_handles[i].zip && fs_handles[i].zipFile == shared) {
            return true;
        }
    }
    return false;
}

// Opens an archive entry into the record; false when the entry will not open.
static bool FS_OpenPakEntry(fileHandleRecord_t *rec, pakArchive_t *pak, const pakEntry_t *entry,
                            const char *name, int32_t *length) {
    // The archive's own handle has one read position: while another record
    // reads an entry through it, this entry gets a handle of its own (closed
    // with it), so that neither reader disturbs the other.
    const bool own = rec->unique || FS_SharedHandleBusy(pak->handle);
    zipArchive_t *zip = pak->handle;
    if (own) {
        zip = Zip_ReopenArchive(pak->fileName, pak->handle);
        // A caller that asked for a handle of its own cannot go on with a shared one, so this
        // failure is fatal.
        if (!zip && rec->unique) {
            Com_RaiseError(ERR_FATAL, "Couldn't reopen %s", pak->fileName);
        }
        if (!zip) {
            // Only a second reader of a busy archive asked for this handle:
            // without it that reader finds nothing here.
            Com_PrintMessage("WARNING: can't open %s in %s\n", name, pak->fileName);
            return false;
        }
    }
    // The position has to be set before the entry is opened, since the open works on the entry the
    // handle currently stands on.
    if (Zip_SetEntryPosition(zip, entry->position) != 0 || Zip_OpenEntry(zip) != 0) {
        Com_PrintMessage("WARNING: can't open %s in %s\n", name, pak->fileName);
        // Just the private handle is closed. The shared one belongs to the archive and stays open
        // until FS_Teardown.
        if (own) {
            Zip_CloseArchive(zip);
        }
        return false;
    }
    Util_strncpyz(rec->name, name, sizeof(rec->name));
    // Written only after success: when an archive fails, the lookup goes on with the same record,
    // and its unique field must still hold what the caller asked for. From here on the field tells
    // whether the zip handle is closed with the file.
    rec->unique = own ? 1 : 0;
    rec->zipFile = zip;
    rec->zip = 1;
    rec->zipPosition = entry->position;
    *length = entry->size;
    return true;
}

// The existence query of FS_FOpenFileRead: no pure rules, nothing opened.
static int FS_FileExistsOnPath(const char *path) {
    // FS_GamePath gives nullptr for a refused name, which counts as not existing.
    if (!path) {
        return 0;
    }
    // No archive is marked as referenced either, so asking whether a file exists does not change
    // the reference lists.
    for (searchPathEntry_t *sp = fs_searchPaths; sp; sp = sp->next) {
        if (sp->pak ? FS_FindPakEntry(sp->pak, path) != nullptr : FS_FolderHasFile(sp->folder, path)) {
            return 1;
        }
    }
    return 0;
}

// The archive side of the lookup: true with the record open on the entry when
// the archive holds the name and the pure list allows the archive.
static bool FS_OpenFromPak(fileHandleRecord_t *rec, pakArchive_t *pak, const char *path,
                           int32_t *length) {
    // An empty bucket already proves the name absent, which spares the scan of the pure list for
    // most archives.
    if (!pak->hashTable[FS_HashFileName(path, pak->hashSize)] || !FS_PakIsPure(pak)) {
        return false;
    }
    const pakEntry_t *entry = FS_FindPakEntry(pak, path);
    if (!entry) {
        return false;
    }
    // The mark is set before the entry is opened, so it remains even when the open fails.
    FS_MarkReferenced(pak, path);
    if (!FS_OpenPakEntry(rec, pak, entry, path, length)) {
        return false;
    }
    if (fs_debug->integer) {
        Com_PrintMessage("FS_FOpenFileRead: %s (found in '%s')\n", path, pak->fileName);
    }
    return true;
}

// The folder side: true with the record open on the loose file when the
// folder holds it as a regular file and the pure rules let it be read.
static bool FS_OpenFromFolder(fileHandleRecord_t *rec, const gameFolder_t *folder, const char *path,
                              int text, int32_t *length) {
    // While a pure list is set, a loose file counts as absent unless its ending is allowed, and
    // the search goes on to the next entry.
    if (fs_pureCount && !FS_IsLooseAllowedName(path)) {
        return false;
    }
    char osPath[FS_PATH_SIZE];
    if (!FS_BuildOSPath(osPath, sizeof(osPath), folder->path, folder->folderName, path)) {
        return false;
    }
    FILE *f = FS_OpenForReading(osPath, int(strlen(folder->path)), text ? "r" : "rb");
    if (!f) {
        return false;
    }
    *length = FS_StreamLength(f);
    if (*length < 0) {
        // The record has not been touched yet, so closing the stream is all the cleanup needed
        // before the search goes on.
        fclose(f);  // too large to hand out
        return false;
    }
    // Each such open replaces the previous draw, so the value describes the latest loose file and
    // not all of them.
    if (!FS_IsLooseAllowedName(path)) {
        // 1 only when the 15-bit draw is 32767.
        fs_fakeChecksum = int32_t(double(Com_Rand()) * (1.0 / 32767.0));
    }
    rec->file = f;
    rec->zip = 0;
    Util_strncpyz(rec->name, path, sizeof(rec->name));
    if (fs_debug->integer) {
        Com_PrintMessage("FS_FOpenFileRead: %s (found in '%s/%s')\n", path, folder->path,
                         folder->folderName);
    }
    // Copies a file found under the cd root to the same folder under the install root. For one
    // game folder the install root has the higher priority, so later lookups find the copy
    // instead.
    if (fs_copyfiles->integer && strcmp(folder->path, fs_cdpath->text) == 0) {
        char copyPath[FS_PATH_SIZE];
        if (FS_BuildOSPath(copyPath, sizeof(copyPath), fs_basepath->text, folder->folderName, path)) {
            FS_Copyfiles(osPath, copyPath);
        }
    }
    return true;
}

// Has two uses. With a null file it answers 1 or 0 for existence; otherwise it returns the length
// and sets the handle, or returns -1 with the handle 0. An empty file gives length 0 with a valid
// handle, so a caller must test the handle to know whether there is something to close.
int32_t FS_FOpenFileRead(const char *name, fileHandle_t *file, int unique, int text) {
    FS_RequireStarted();
    if (!name) {
        Com_RaiseError(ERR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed\n");
    }
    const char *path = FS_GamePath(name);
    if (!file) {
        return FS_FileExistsOnPath(path);
    }

    *file = 0;
    if (!path) {
        return -1;
    }
    const fileHandle_t h = FS_HandleForFile();
    fileHandleRecord_t *rec = &fs_handles[h];
    // Set before the loop because FS_OpenPakEntry reads it to decide whether to open a second zip
    // handle.
    rec->unique = unique;
    // The first entry that opens wins. One that holds the name but is not pure, or fails to open,
    // is passed over and the search continues with lower priorities.
    for (searchPathEntry_t *sp = fs_searchPaths; sp; sp = sp->next) {
        int32_t length = 0;
        if (sp->pak ? FS_OpenFromPak(rec, sp->pak, path, &length)
                    : FS_OpenFromFolder(rec, sp->folder, path, text, &length)) {
            *file = h;
            return length;
        }
    }
    Com_DevPrint("Can't find %s\n", path);
    return -1;
}

// Returns 1 or -1, never 0, so the result cannot be tested as a plain truth value. Loose files are
// ignored, no archive is marked as referenced, and *pureChecksum is left alone on a miss.
int FS_FindInPaks(const char *name, int32_t *pureChecksum) {
    FS_RequireStarted();
    if (!name) {
        Com_RaiseError(ERR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed\n");
    }
    const char *path = FS_GamePath(name);
    if (!path) {
        return -1;
    }
    for (searchPathEntry_t *sp = fs_searchPaths; sp; sp = sp->next) {
        if (sp->pak && FS_PakIsPure(sp->pak) && FS_FindPakEntry(sp->pak, path)) {
            if (pureChecksum) {
                *pureChecksum = sp->pak->pureChecksum;
            }
            return 1;
        }
    }
    return -1;
}

static int FS_RootFileExists(const char *root, const char *folder, const char *name) {
    FS_RequireStarted();
    // Unlike the lookup functions this does not skip a leading separator, so "/a.cfg" counts as
    // missing. An empty root is refused because the path would start at the file-system root.
    if (!root[0] || !name || FS_IsUnsafeName(name)) {
        return 0;
    }
    char path[FS_PATH_SIZE];
    if (!FS_BuildOSPath(path, sizeof(path), root, folder, name)) {
        return 0;
    }
    FILE *f = FS_OpenForReading(path, int(strlen(root)), "rb");
    if (!f) {
        return 0;
    }
    fclose(f);
    return 1;
}

int FS_DiskFileExists(const char *name) {
    FS_RequireStarted();
    return FS_RootFileExists(fs_homepath->text, fs_gameFolder, name);
}

int FS_SV_DiskFileExists(const char *name) {
    FS_RequireStarted();
    // No folder is added, so the name has to carry it: "base/pak0.dzk" is looked for directly
    // below the home root.
    return FS_RootFileExists(fs_homepath->text, nullptr, name);
}

// Matches pak0 to pak8 without extension. The comparison folds case and separators, so "BASE\PAK3"
// is a match for "base", while "base/pak9" is not.
int FS_IsStockPak(const char *name, const char *folder) {
    for (int i = 0; i <= 8; ++i) {
        char stock[FS_PATH_SIZE];
        Com_sprintf(stock, sizeof(stock), "%s/pak%d", folder, i);
        if (FS_PathEqual(name, stock)) {
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Lists
// ---------------------------------------------------------------------------

namespace {
// Names gathered for one list: unique without regard to case, 4095 at most.
struct fsNameList_t {
    // names keeps the spelling and order in which they were first added, and folded holds the
    // upper-case keys that detect repeats. As the search path is walked by priority, the spelling
    // of the highest entry survives.
    std::vector<std::string> names;
    std::unordered_set<std::string> folded;

    void add(const char *name) {
        if (names.size() >= size_t(FS_MAX_LISTED)) {
            return;
        }
        std::string key(name);
        for (char &c : key) {
            c = char(toupper(static_cast<unsigned char>(c)));
        }
        if (folded.insert(key).second) {
            names.emplace_back(name);
        }
    }
};
}  // namespace

static int FS_SeparatorCount(const char *s) {
    int n = 0;
    for (; *s; ++s) {
        n += (*s == '/' || *s == '\\');
    }
    return n;
}

// Position of the last separator, 0 when there is none.
static int FS_LastSeparator(const char *s) {
    int last = 0;
    for (int i = 0; s[i]; ++i) {
        if (s[i] == '/' || s[i] == '\\') {
            last = i;
        }
    }
    return last;
}

// Without a filter it returns names relative to path: for "maps" and ".bsp" the archive entry
// "maps/a.bsp" is listed as "a.bsp". With a filter, archive entries are matched by their full name
// and listed whole, and path and extension are not applied to them. The caller frees the result
// with FS_ReleaseFileList; nullptr with a count of 0 means nothing was found.
char **FS_ListMatchingFiles(const char *path, const char *extension, const char *filter,
                            int *count) {
    FS_RequireStarted();
    if (count) {
        *count = 0;
    }
    if (!path || FS_IsUnsafeName(path)) {
        return nullptr;
    }
    if (!extension) {
        extension = "";
    }
    int pathLength = int(strlen(path));
    if (pathLength && (path[pathLength - 1] == '/' || path[pathLength - 1] == '\\')) {
        --pathLength;
    }
    // Counted on the text as given, with its trailing separator, although pathLength leaves that
    // out. The depth test below therefore allows "maps/" one level more than "maps":
    // "maps/x/y/b.bsp" has 3 separators and passes for the former only.
    const int pathDepth = FS_SeparatorCount(path);

    fsNameList_t list;
    for (searchPathEntry_t *sp = fs_searchPaths; sp; sp = sp->next) {
        if (const pakArchive_t *pak = sp->pak) {
            if (!FS_PakIsPure(pak)) {
                continue;
            }
            for (int i = 0; i < pak->entryCount; ++i) {
                const char *name = pak->entries[i].name;
                if (filter) {
                    if (Com_MatchPathWildcard(filter, name, false)) {
                        list.add(name);
                    }
                    continue;
                }
                // Requiring the last separator at or after pathLength also proves the name longer
                // than pathLength, so skipping one more character below stays inside the string.
                if (FS_SeparatorCount(name) - pathDepth > 2 || FS_LastSeparator(name) < pathLength ||
                    Util_CompareNoCaseN(name, path, pathLength) != 0 || !FS_EndsWith(name, extension)) {
                    continue;
                }
                list.add(name + pathLength + (pathLength ? 1 : 0));
            }
            continue;
        }
        // On a pure server the folders are left out entirely, even for endings that
        // FS_OpenFromFolder would still open.
        if (fs_pureCount) {
            continue;
        }
        const gameFolder_t *folder = sp->folder;
        char wanted[FS_PATH_SIZE];
        char dir[FS_PATH_SIZE];
        if (!FS_BuildOSPath(wanted, sizeof(wanted), folder->path, folder->folderName, path) ||
            !FS_ResolveFolder(wanted, int(strlen(folder->path)), dir, sizeof(dir))) {
            continue;
        }
        int found = 0;
        char **sysList = Sys_ListDirectoryFiles(dir, extension, filter, &found, false);
        for (int i = 0; sysList && sysList[i]; ++i) {
            list.add(sysList[i]);
        }
        Sys_FreeDirectoryList(sysList);
    }

    if (list.names.empty()) {
        return nullptr;
    }
    // The array and each name are separate allocations. The extra slot holds the null that ends
    // the list, which FS_ReleaseFileList needs to find the end.
    auto **out = static_cast<char **>(
        Z_Malloc(int32_t((list.names.size() + 1) * sizeof(char *)), TAG_FILESYS, false));
    for (size_t i = 0; i < list.names.size(); ++i) {
        out[i] = Z_CopyText(list.names[i].c_str());
    }
    out[list.names.size()] = nullptr;
    if (count) {
        *count = int(list.names.size());
    }
    return out;
}

char **FS_ListDirectory(const char *path, const char *extension, int *count) {
    return FS_ListMatchingFiles(path, extension, nullptr, count);
}

void FS_ReleaseFileList(char **list) {
    FS_RequireStarted();
    if (!list) {
        return;
    }
    // Frees names up to the first null, so a caller must not clear slots of the list before
    // handing it back.
    for (char **p = list; *p; ++p) {
        Z_Free(*p);
    }
    Z_Free(list);
}

// Packs the names one after another, each with its terminator, and returns how many fit. The path
// "$modlist" asks for the mod list instead of a folder.
int FS_FileListToBuffer(const char *path, const char *extension, char *buffer, int size) {
    if (!path || !buffer || size <= 0) {
        return 0;
    }
    if (Util_CompareNoCase(path, "$modlist") == 0) {
        return FS_BuildModList(buffer, size);
    }
    int count = 0;
    char **list = FS_ListDirectory(path, extension, &count);
    int copied = 0;
    int total = 0;
    buffer[0] = '\0';
    for (int i = 0; i < count; ++i) {
        const int length = int(strlen(list[i]));
        // Stops at the first name that does not fit, leaving spare room. With size 16 and names of
        // 5 characters, the first two pass (7 and 13 are below 16) and the third needs 19, so 2
        // are returned.
        if (total + length + 2 >= size) {
            break;
        }
        memcpy(buffer + total, list[i], size_t(length) + 1);
        total += length + 1;
        ++copied;
    }
    FS_ReleaseFileList(list);
    return copied;
}

static bool FS_FolderHoldsPaks(const char *root, const char *name) {
    char path[FS_PATH_SIZE];
    if (!root[0] || !FS_BuildOSPath(path, sizeof(path), root, nullptr, name)) {
        return false;
    }
    int count = 0;
    char **list = Sys_ListDirectoryFiles(path, ".dzk", nullptr, &count, false);
    Sys_FreeDirectoryList(list);
    return count > 0;
}

// Writes pairs of folder name and description, each with its terminator, and returns the number of
// pairs. Folders of all three roots are gathered first, and each name is then reported once,
// provided it holds a .dzk under one of the roots.
int FS_BuildModList(char *buffer, int size) {
    FS_RequireStarted();
    if (!buffer || size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    std::vector<std::string> folders;
    for (const char *root : {fs_homepath->text, fs_basepath->text, fs_cdpath->text}) {
        if (!root[0]) {
            continue;
        }
        int count = 0;
        char **list = Sys_ListDirectoryFiles(root, "/", nullptr, &count, true);
        for (int i = 0; list && list[i]; ++i) {
            folders.emplace_back(list[i]);
        }
        Sys_FreeDirectoryList(list);
    }

    int mods = 0;
    int total = 0;
    for (size_t i = 0; i < folders.size(); ++i) {
        const char *name = folders[i].c_str();
        bool repeated = false;
        // Looks back over all earlier names, including skipped ones, so a folder present under
        // several roots appears once in the spelling found first.
        for (size_t j = 0; j < i && !repeated; ++j) {
            repeated = Util_CompareNoCase(folders[j].c_str(), name) == 0;
        }
        if (repeated || Util_CompareNoCase(name, "base") == 0 || name[0] == '.') {
            continue;
        }
        if (!FS_FolderHoldsPaks(fs_basepath->text, name) && !FS_FolderHoldsPaks(fs_cdpath->text, name) &&
            !FS_FolderHoldsPaks(fs_homepath->text, name)) {
            continue;
        }
        char description[49];
        // The folder name is the default description and remains when the file is missing or
        // empty.
        Util_strncpyz(description, name, sizeof(description));
        char descriptionFile[FS_PATH_SIZE];
        Com_sprintf(descriptionFile, sizeof(descriptionFile), "%s/description.txt", name);
        fileHandle_t f = 0;
        const int32_t length = FS_SV_FOpenFileRead(descriptionFile, &f);
        if (length > 0 && f) {
            // Reads at most 48 bytes, which leaves the last of the 49 for the terminator. When the
            // read gives nothing, the description becomes empty.
            const int n = FS_Read(description, length < 48 ? length : 48, f);
            description[n > 0 ? n : 0] = '\0';
        }
        // Tested by the handle and not the length, because an empty file is open too and has to be
        // closed.
        if (f) {
            FS_CloseFile(f);
        }
        const int nameLength = int(strlen(name));
        const int descriptionLength = int(strlen(description));
        // Two terminators plus spare room: "mymod" with "My Mod" advances total by 13 bytes but is
        // written only if total + 15 is below size.
        if (total + nameLength + descriptionLength + 4 >= size) {
            break;
        }
        memcpy(buffer + total, name, size_t(nameLength) + 1);
        total += nameLength + 1;
        memcpy(buffer + total, description, size_t(descriptionLength) + 1);
        total += descriptionLength + 1;
        ++mods;
    }
    return mods;
}

// ---------------------------------------------------------------------------
// [SECTION] Pure and reference lists
// ---------------------------------------------------------------------------

constexpr int FS_LIST_TEXT = 8192;

static void FS_AppendNumber(char *out, int size, int32_t value) {
    // The longest text, "-2147483648 ", takes 12 characters and a terminator, so 16 bytes are
    // enough.
    char number[16];
    Com_sprintf(number, sizeof(number), "%i ", value);
    Util_strcat(out, size, number);
}

// "%i " of a field of every archive (all, or those the test admits), in search order.
template <typename Field, typename Admit>
static const char *FS_PakNumberList(char *out, Field field, Admit admit) {
    FS_RequireStarted();
    out[0] = '\0';
    for (searchPathEntry_t *sp = fs_searchPaths; sp; sp = sp->next) {
        if (sp->pak && admit(sp->pak)) {
            // The size passed is FS_LIST_TEXT, so the out buffer of every caller must be at least
            // that large.
            FS_AppendNumber(out, FS_LIST_TEXT, field(sp->pak));
        }
    }
    return out;
}

static bool FS_IsReferencedForList(const pakArchive_t *pak) {
    // An archive outside the base game counts even when nothing was read from it. Four characters
    // are compared, so "base/MP" is treated as base as well.
    return pak->referenced || Util_CompareNoCaseN(pak->gameFolder, "base", 4) != 0;
}

const char *FS_LoadedPakSums() {
    // Each list function owns its buffer, so a result stays valid until the same function is
    // called again.
    static char text[FS_LIST_TEXT];
    return FS_PakNumberList(text, [](const pakArchive_t *p) { return p->checksum; },
                            [](const pakArchive_t *) { return true; });
}

const char *FS_LoadedPakPureSums() {
    static char text[FS_LIST_TEXT];
    return FS_PakNumberList(text, [](const pakArchive_t *p) { return p->pureChecksum; },
                            [](const pakArchive_t *) { return true; });
}

const char *FS_ReferencedPakSums() {
    static char text[FS_LIST_TEXT];
    return FS_PakNumberList(text, [](const pakArchive_t *p) { return p->checksum; },
                            FS_IsReferencedForList);
}

const char *FS_LoadedPakList() {
    FS_RequireStarted();
    static char text[FS_LIST_TEXT];
    text[0] = '\0';
    // Walks the same archives in the same order as FS_LoadedPakSums, so names and sums pair up by
    // position.
    for (searchPathEntry_t *sp = fs_searchPaths; sp; sp = sp->next) {
        if (sp->pak) {
            if (text[0]) {
                Util_strcat(text, sizeof(text), " ");
            }
            Util_strcat(text, sizeof(text), sp->pak->baseName);
        }
    }
    return text;
}

const char *FS_ReferencedPakList() {
    FS_RequireStarted();
    static char text[FS_LIST_TEXT];
    text[0] = '\0';
    for (searchPathEntry_t *sp = fs_searchPaths; sp; sp = sp->next) {
        if (!sp->pak) {
            continue;
        }
        // The blank comes before each archive once the text is non-empty,
        // whether or not the archive is then listed.
        if (text[0]) {
            Util_strcat(text, sizeof(text), " ");
        }
        if (FS_IsReferencedForList(sp->pak)) {
            Util_strcat(text, sizeof(text), sp->pak->gameFolder);
            Util_strcat(text, sizeof(text), "/");
            Util_strcat(text, sizeof(text), sp->pak->baseName);
        }
    }
    return text;
}

// Writes one sum for FS_REF_CGAME and one for FS_REF_UI, then "@ ", the sums of all general
// archives and a closing check number. With feed 0, no fake checksum, the first archive serving
// both modules, and general sums 5 and 9, the text is "5 5 @ 5 9 14 ", because 5 ^ 9 = 12 and 12 ^
// 2 archives = 14.
const char *FS_ReferencedPakPureSums() {
    FS_RequireStarted();
    static char text[FS_LIST_TEXT];
    text[0] = '\0';
    int32_t value = fs_checksumFeed;
    int32_t count = 0;
    // The order of the bits is the order of the text, so it must not change.
    for (const int32_t bit : {FS_REF_CGAME, FS_REF_UI, FS_REF_GENERAL}) {
        if (bit == FS_REF_GENERAL) {
            Util_strcat(text, sizeof(text), "@ ");
        }
        for (searchPathEntry_t *sp = fs_searchPaths; sp; sp = sp->next) {
            if (!sp->pak || !(sp->pak->referenced & bit)) {
                continue;
            }
            FS_AppendNumber(text, sizeof(text), sp->pak->pureChecksum);
            // For the two module bits the first archive in search order is enough. The sums of
            // these groups stay out of value and count.
            if (bit != FS_REF_GENERAL) {
                break;
            }
            value ^= sp->pak->pureChecksum;
            ++count;
        }
        // Runs once per group, so a nonzero fake checksum appears three times. It is not part of
        // the closing number.
        if (fs_fakeChecksum) {
            FS_AppendNumber(text, sizeof(text), fs_fakeChecksum);
        }
    }
    FS_AppendNumber(text, sizeof(text), value ^ count);
    return text;
}

const char *FS_RefBit8PakSum() {
    FS_RequireStarted();
    static char text[1024];
    text[0] = '\0';
    for (searchPathEntry_t *sp = fs_searchPaths; sp; sp = sp->next) {
        if (sp->pak && (sp->pak->referenced & FS_REF_GAME)) {
            // Each match overwrites the text, so the last such archive in search order remains.
            // Without a match the text is empty.
            Com_sprintf(text, sizeof(text), "%d", sp->pak->checksum);
        }
    }
    return text;
}

void FS_ResetPakReferences(int32_t bits) {
    FS_RequireStarted();
    // Zero stands for all bits: -1 has every bit set, so the mask below clears the whole field.
    if (!bits) {
        bits = -1;
    }
    for (searchPathEntry_t *sp = fs_searchPaths; sp; sp = sp->next) {
        if (sp->pak) {
            sp->pak->referenced &= ~bits;
        }
    }
}

// Replaces a stored list with the two texts from the server. Both are split by the shared command
// tokenizer, so the sums must be converted before the names are split, and the arguments of a
// command being run are gone afterwards.
static void FS_StoreServerList(const char *sums, const char *names, int32_t *countOut,
                               int32_t *sumsOut, int32_t *nameCount, char **namesOut) {
    Cmd_SplitLine(sums ? sums : "");
    int32_t count = Cmd_ArgCount();
    if (count > FS_MAX_PURE) {
        count = FS_MAX_PURE;
    }
    for (int i = 0; i < count; ++i) {
        sumsOut[i] = int32_t(strtol(Cmd_Arg(unsigned(i)), nullptr, 10));
    }
    *countOut = count;
    // The old names are freed even when no new ones come, so a list is never left with sums of one
    // server and names of another.
    for (int i = 0; i < *nameCount; ++i) {
        Z_Free(namesOut[i]);
        namesOut[i] = nullptr;
    }
    *nameCount = 0;
    if (names && names[0]) {
        Cmd_SplitLine(names);
        int32_t n = Cmd_ArgCount();
        if (n > FS_MAX_PURE) {
            n = FS_MAX_PURE;
        }
        for (int i = 0; i < n; ++i) {
            namesOut[i] = Z_CopyText(Cmd_Arg(unsigned(i)));
        }
        *nameCount = n;
    }
}

void FS_SetPurePakList(const char *sums, const char *names) {
    FS_StoreServerList(sums, names, &fs_pureCount, fs_pureSums, &fs_pureNameCount, fs_pureNames);
    // An empty sums text gives a count of 0, which lifts the pure restriction.
    if (fs_pureCount) {
        Com_DevPrint("Connected to a pure server.\n");
    }
}

void FS_SetReferencedPakList(const char *sums, const char *names) {
    FS_StoreServerList(sums, names, &fs_serverReferencedCount, fs_serverReferencedSums,
                       &fs_serverReferencedNameCount, fs_serverReferencedNames);
}

// Lists the server's referenced archives that are not loaded here, either as "@remote@local" pairs
// for downloading or as lines to show. Returns 1 when something was written. With no referenced
// list it returns 0 and leaves out untouched.
int FS_ListMissingPaks(char *out, int size, bool downloadForm) {
    FS_RequireStarted();
    if (!fs_serverReferencedCount || !out || size <= 0) {
        return 0;
    }
    out[0] = '\0';
    for (int i = 0; i < fs_serverReferencedCount; ++i) {
        // There can be more sums than names, and a sum without a name cannot be reported. Stock
        // archives are passed over as well.
        const char *name = i < fs_serverReferencedNameCount ? fs_serverReferencedNames[i] : nullptr;
        if (!name || !name[0] || FS_IsStockPak(name, "base") || FS_IsStockPak(name, "missionpack")) {
            continue;
        }
        bool loaded = false;
        for (searchPathEntry_t *sp = fs_searchPaths; sp && !loaded; sp = sp->next) {
            // Compared by checksum, so a loaded file of the right name but other content still
            // counts as missing.
            loaded = sp->pak && sp->pak->checksum == fs_serverReferencedSums[i];
        }
        if (loaded) {
            continue;
        }
        if (FS_IsUnsafeName(name)) {
            // A server name that could leave the home folder is never fetched.
            Com_PrintMessage("WARNING: ignoring referenced archive \"%s\"\n", name);
            continue;
        }
        char fileName[FS_PATH_SIZE];
        Com_sprintf(fileName, sizeof(fileName), "%s.dzk", name);
        const bool exists = FS_SV_DiskFileExists(fileName) != 0;
        if (downloadForm) {
            Util_strcat(out, size, "@");
            Util_strcat(out, size, fileName);
            Util_strcat(out, size, "@");
            // A file of that name with other content already exists, so the local name gets the
            // checksum added and the two do not collide: "base/foo" with sum 0x1234abcd gives
            // "@base/foo.dzk@base/foo.1234abcd.dzk".
            if (exists) {
                char renamed[FS_PATH_SIZE];
                Com_sprintf(renamed, sizeof(renamed), "%s.%08x.dzk", name,
                            uint32_t(fs_serverReferencedSums[i]));
                Util_strcat(out, size, renamed);
            } else {
                Util_strcat(out, size, fileName);
            }
        } else {
            Util_strcat(out, size, fileName);
            if (exists) {
                Util_strcat(out, size, " (local file exists with wrong checksum)");
            }
            Util_strcat(out, size, "\n");
        }
    }
    return out[0] ? 1 : 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Commands
// ---------------------------------------------------------------------------

static void FS_Path_f() {
    Com_PrintMessage("Current search path:\n");
    for (searchPathEntry_t *sp = fs_searchPaths; sp; sp = sp->next) {
        if (sp->pak) {
            Com_PrintMessage("%s (%i files)\n", sp->pak->fileName, sp->pak->entryCount);
            if (fs_pureCount) {
                Com_PrintMessage(FS_PakIsPure(sp->pak) ? "    on the pure list\n"
                                                       : "    not on the pure list\n");
            }
        } else {
            Com_PrintMessage("%s/%s\n", sp->folder->path, sp->folder->folderName);
        }
    }
    Com_PrintMessage("\n");
    for (int i = 1; i < MAX_FILE_HANDLES; ++i) {
        if (fs_handles[i].file || fs_handles[i].zipFile) {
            Com_PrintMessage("handle %i: %s\n", i, fs_handles[i].name);
        }
    }
}

static void FS_Dir_f() {
    if (Cmd_ArgCount() < 2 || Cmd_ArgCount() > 3) {
        Com_PrintMessage("usage: dir <directory> [extension]\n");
        return;
    }
    const char *path = Cmd_Arg(1);
    const char *extension = Cmd_ArgCount() == 3 ? Cmd_Arg(2) : "";
    Com_PrintMessage("Directory of %s %s\n", path, extension);
    Com_PrintMessage("---------------\n");
    int count = 0;
    char **list = FS_ListDirectory(path, extension, &count);
    // list is null when nothing matched; the count of 0 keeps the loop from touching it.
    for (int i = 0; i < count; ++i) {
        Com_PrintMessage("%s\n", list[i]);
    }
    FS_ReleaseFileList(list);
}

static void FS_NewDir_f() {
    if (Cmd_ArgCount() < 2) {
        Com_PrintMessage("usage: fdir <filter>\n");
        Com_PrintMessage("example: fdir *dzdm*.bsp\n");
        return;
    }
    const std::string filter = Cmd_Arg(1);
    Com_PrintMessage("---------------\n");
    int count = 0;
    // With an empty path the folders contribute what the system listing finds for the filter
    // directly at their top, while archive entries are matched by full path.
    char **list = FS_ListMatchingFiles("", "", filter.c_str(), &count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = list[i];
        for (char &c : name) {
            if (c == '\\' || c == ':') {
                c = '/';
            }
        }
        names.push_back(std::move(name));
    }
    FS_ReleaseFileList(list);
    // The list comes in search-path order, so it is sorted with the same path order as the
    // archives.
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return FS_PathCompare(a.c_str(), b.c_str()) < 0;
    });
    for (const std::string &name : names) {
        Com_PrintMessage("%s\n", name.c_str());
    }
    Com_PrintMessage("%d files listed\n", count);
}

static void FS_TouchFile_f() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("Usage: touchFile <file>\n");
        return;
    }
    fileHandle_t f = 0;
    // The open itself is the purpose: a hit in an archive marks it as referenced through
    // FS_MarkReferenced. The file is then closed unread, and a miss leaves f at 0.
    FS_FOpenFileRead(Cmd_Arg(1), &f, 0, 0);
    if (f) {
        FS_CloseFile(f);
    }
}

void FS_AddCommands() {
    Cmd_AddCommand("path", FS_Path_f);
    Cmd_AddCommand("dir", FS_Dir_f);
    Cmd_AddCommand("fdir", FS_NewDir_f);
    Cmd_AddCommand("touchFile", FS_TouchFile_f);
}

void FS_RemoveCommands() {
    // These names must match FS_AddCommands, because each restart removes and adds the whole set.
    Cmd_DeleteCommand("path");
    Cmd_DeleteCommand("dir");
    Cmd_DeleteCommand("fdir");
    Cmd_DeleteCommand("touchFile");
}

// ---------------------------------------------------------------------------
// [SECTION] Start and restart
// ---------------------------------------------------------------------------

void FS_Startup(const char *game) {
    Com_PrintMessage("----- FS_Startup -----\n");
    // The variables come first, since building the path reads the roots and game names from them.
    FS_RegisterCvars();
    fs_archiveFileCount = 0;
    FS_BuildSearchPath(game);
    // Started only now: a print while the path is built must not open the
    // console log below a game folder that is not yet final.
    fs_started = true;
    FS_AddCommands();
    FS_Path_f();
    // Cleared once the path matches fs_game, so that FS_ReloadIfChanged reacts just to later
    // changes.
    fs_game->modified = 0;
    Com_PrintMessage("----------------------\n");
    Com_PrintMessage("%d files in dzk files\n", fs_archiveFileCount);
}

void FS_Teardown() {
    if (!fs_started) {
        return;
    }
    // Files are closed before the archives below, because their entries may still read through the
    // zip handles released there. Entries with a zip handle of their own and no recorded length
    // stay open across the restart.
    for (int i = 1; i < MAX_FILE_HANDLES; ++i) {
        const fileHandleRecord_t &rec = fs_handles[i];
        // Module handles (a length was recorded) close here; so does any entry
        // that reads through an archive's shared handle, which goes away now.
        if (rec.fileSize || (rec.zip && !rec.unique && rec.zipFile)) {
            FS_CloseFile(i);
        }
    }
    while (searchPathEntry_t *sp = fs_searchPaths) {
        // The head is moved on before the entry is freed, since next is read from that memory. For
        // the same reason the zip handle is closed before the archive record that holds it.
        fs_searchPaths = sp->next;
        if (sp->pak) {
            Zip_CloseArchive(sp->pak->handle);
            Z_Free(sp->pak);
        }
        if (sp->folder) {
            Z_Free(sp->folder);
        }
        Z_Free(sp);
    }
    FS_RemoveCommands();
    Sys_ForgetFolderNames();
    // Cleared last, so the file closes above run while the file system still counts as started.
    fs_started = false;
}

static void FS_RememberValid() {
    Util_strncpyz(fs_lastValidBase, fs_basepath->text, sizeof(fs_lastValidBase));
    Util_strncpyz(fs_lastValidGame, fs_game->text, sizeof(fs_lastValidGame));
}

void FS_FirstStartup() {
    for (const char *name : {"fs_cdpath", "fs_basepath", "fs_homepath", "fs_game", "fs_copyfiles"}) {
        // Values from the command line are applied before FS_Startup, because the search path is
        // built from these variables there.
        Com_ApplyStartupSet(name);
    }
    FS_Startup("base");
    // Finding this file proves that the roots and game are usable. A length of 0 or less means
    // missing or empty, and on the first start there is no earlier setup to return to.
    if (FS_ReadFile("dozive_default.cfg", nullptr) <= 0) {
        Com_RaiseError(ERR_FATAL, "Couldn't load dozive_default.cfg");
    }
    FS_RememberValid();
}

// Rebuilds the search path with a new feed and game. If dozive_default.cfg cannot be read
// afterwards, it goes back to the last valid roots and game, starts again with those and then
// drops with an error.
void FS_Reload(int32_t checksumFeed) {
    FS_Teardown();
    fs_checksumFeed = checksumFeed;
    FS_Startup("base");
    if (FS_ReadFile("dozive_default.cfg", nullptr) <= 0) {
        if (!fs_lastValidBase[0]) {
            Com_RaiseError(ERR_FATAL, "Couldn't load dozive_default.cfg");
        }
        // The pure list is emptied first, as it could otherwise shut out the archive holding the
        // default configuration.
        FS_SetPurePakList("", "");
        Cvar_SetForced("fs_basepath", fs_lastValidBase);
        Cvar_SetForced("fs_game", fs_lastValidGame);
        // Cleared after the values were handed back to the variables. Since the drop below skips
        // FS_RememberValid, another failed reload before a good one is fatal instead of falling
        // back again.
        fs_lastValidBase[0] = '\0';
        fs_lastValidGame[0] = '\0';
        FS_Teardown();
        FS_Startup("base");
        Com_RaiseError(ERR_DROP, "Invalid game folder\n");
    }
    // Compared with the previous game before FS_RememberValid overwrites it, so dozive.cfg runs
    // again only when the game really changed.
    if (Util_CompareNoCase(fs_game->text, fs_lastValidGame) != 0 && !Com_CheckSafeMode()) {
        Cbuf_AddText("exec dozive.cfg\n");
    }
    FS_RememberValid();
}

int FS_ReloadIfChanged(int32_t checksumFeed) {
    FS_RequireStarted();
    // Both must be unchanged to skip the reload: a new fs_game needs other folders, and a new feed
    // needs new pure checksums for every archive.
    if (!fs_game->modified && checksumFeed == fs_checksumFeed) {
        return 0;
    }
    FS_Reload(checksumFeed);
    return 1;
}
