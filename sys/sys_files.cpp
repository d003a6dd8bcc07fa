// Directories, the default paths, directory listings and the case-insensitive
// lookup of paths.
//
// Listings read names from the operating system: at most MAX_FOUND_FILES
// names are returned, names longer than MAX_OSPATH - 1 are skipped, and the
// filtered walk never descends into a symbolic link (so a link cycle or a link
// out of the game folder is not followed). Only regular files are opened for
// reading: a FIFO would block the open until a writer came. The caseless
// lookup keeps at most FS_MAX_CACHED_FOLDERS folder listings.
#include "sys/sys.h"

#include "core/str.h"
#include "core/zone.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// [SECTION] Directories and default paths
// [SECTION] Listings
// [SECTION] Regular files and the case-insensitive lookup

int Sys_MakeDirectory(const char *path) {
    return mkdir(path, 0755);
}

const char *Sys_CurrentDirectory() {
    static char current[256];
    if (!getcwd(current, sizeof(current))) {
        current[0] = '\0';  // longer than 255 characters or gone
    }
    return current;
}

const char *Sys_DefaultCdPath() {
    return "";
}

const char *Sys_DefaultInstallPath() {
    return Sys_CurrentDirectory();
}

// HOME, or the password entry's home folder when HOME is unset.
static std::string Sys_HomeFolder() {
    const char *home = getenv("HOME");
    if (home && home[0] == '/') {
        return home;
    }
    passwd entry;
    passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return "";
}

const char *Sys_DefaultHomePath() {
    static char homePath[MAX_OSPATH];
    std::string base;
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
    const char *data = getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') {
        base = data;
    } else {
        const std::string home = Sys_HomeFolder();
        if (!home.empty()) {
            base = home + "/.local/share";
        }
    }
    if (base.empty() || base.size() + sizeof("/zorv") > sizeof(homePath)) {
        homePath[0] = '\0';
        return homePath;
    }
    snprintf(homePath, sizeof(homePath), "%s/zorv", base.c_str());
    return homePath;
}

// [SECTION] Listings

// True when `name` ends with `suffix`, compared without case as the original
// file systems did, so "MAP.BSP" is listed for ".bsp".
static bool Sys_HasSuffix(const char *name, const char *suffix) {
    const size_t n = strlen(name);
    const size_t s = strlen(suffix);
    return s <= n && strcasecmp(name + n - s, suffix) == 0;
}

static bool Sys_ListFull(const std::vector<std::string> &found) {
    return found.size() >= size_t(MAX_FOUND_FILES);
}

// Calls visit(name) for each entry of the folder while the list has room.
template <typename Visit>
static void Sys_ForEachEntry(const std::string &folder, const std::vector<std::string> &found,
                             Visit visit) {
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        return;
    }
    while (dirent *entry = readdir(dir)) {
        if (Sys_ListFull(found)) {
            break;
        }
        visit(entry->d_name);
    }
    closedir(dir);
}

// The filtered walk: subfolders first, then the entry itself when its path
// relative to the top ("/name" at the top, "sub/name" below) matches.
static void Sys_ListFilesFiltered(const std::string &base, const std::string &subdirs,
                                  const char *filter, std::vector<std::string> &found) {
    const std::string folder = subdirs.empty() ? base : base + "/" + subdirs;
    Sys_ForEachEntry(folder, found, [&](const char *name) {
        struct stat st;
        const std::string full = folder + "/" + name;
        // lstat: a link is an entry, never a folder to walk into.
        const bool isDir = lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (isDir && strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
            const std::string inner = subdirs.empty() ? std::string(name) : subdirs + "/" + name;
            if (inner.size() < size_t(MAX_OSPATH)) {
                Sys_ListFilesFiltered(base, inner, filter, found);
            }
        }
        const std::string relative = subdirs + "/" + name;
        if (!Sys_ListFull(found) && relative.size() < size_t(MAX_OSPATH) &&
            Com_MatchPathWildcard(filter, relative.c_str(), false)) {
            found.push_back(relative);
        }
    });
}

// Names directly in `directory`: folders only or files only, ending with the
// extension.
static void Sys_ListFilesPlain(const char *directory, const char *extension, bool wantDirs,
                               std::vector<std::string> &found) {
    Sys_ForEachEntry(directory, found, [&](const char *name) {
        if (strlen(name) >= size_t(MAX_OSPATH) || !Sys_HasSuffix(name, extension)) {
            return;
        }
        struct stat st;
        const std::string full = std::string(directory) + "/" + name;
        // stat, not lstat: a link to a folder lists as a folder; a dangling
        // link names nothing.
        if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode) == wantDirs) {
            found.push_back(name);
        }
    });
}

// Bubble sort into descending byte order, bytes compared as signed chars over
// the shorter length; a name that is a prefix of its neighbour keeps its
// place. The file system relies on this exact order (newest archive names
// first), which is not a strict weak ordering, hence no std::sort.
static void Sys_SortFileNames(std::vector<std::string> &names) {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (size_t i = 1; i < names.size(); ++i) {
            const std::string &a = names[i - 1];
            const std::string &b = names[i];
            const size_t n = a.size() < b.size() ? a.size() : b.size();
            for (size_t k = 0; k < n; ++k) {
                const signed char ca = static_cast<signed char>(a[k]);
                const signed char cb = static_cast<signed char>(b[k]);
                if (ca != cb) {
                    if (cb > ca) {
                        names[i - 1].swap(names[i]);
                        swapped = true;
                    }
                    break;
                }
            }
        }
    }
}

char **Sys_ListDirectoryFiles(const char *directory, const char *extension, const char *filter,
                              int *count, bool wantSubdirectories) {
    std::vector<std::string> found;
    if (filter) {
        Sys_ListFilesFiltered(directory, "", filter, found);
    } else {
        if (!extension) {
            extension = "";
        }
        bool wantDirs = wantSubdirectories;
        if (strcmp(extension, "/") == 0) {
            extension = "";
            wantDirs = true;
        }
        Sys_ListFilesPlain(directory, extension, wantDirs, found);
        Sys_SortFileNames(found);
    }

    *count = int(found.size());
    if (found.empty()) {
        return nullptr;
    }
    char **list = static_cast<char **>(
        Z_Malloc(int32_t((found.size() + 1) * sizeof(char *)), TAG_FILESYS, false));
    for (size_t i = 0; i < found.size(); ++i) {
        list[i] = Z_CopyText(found[i].c_str());
    }
    list[found.size()] = nullptr;
    return list;
}

void Sys_FreeDirectoryList(char **list) {
    if (!list) {
        return;
    }
    for (char **p = list; *p; ++p) {
        Z_Free(*p);
    }
    Z_Free(list);
}

// [SECTION] Regular files and the case-insensitive lookup

FILE *Sys_OpenRegularFile(const char *path, const char *mode) {
    if (!path || !mode || mode[0] != 'r' || strchr(mode, '+')) {
        errno = EINVAL;  // only reading is offered here
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
    // waiting; the descriptor is refused below anyway.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, mode);
    if (!f) {
        close(fd);
    }
    return f;
}

namespace {
// The names of one folder, kept until the folder's modification time moves
// (adding, removing or renaming an entry moves it), so that a miss costs a
// stat instead of a directory read.
struct sysFolderNames_t {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified = {};
    bool filled = false;
    std::unordered_set<std::string> exact;
    std::unordered_map<std::string, std::string> folded;  // lower case -> smallest spelling
};
constexpr size_t FS_MAX_CACHED_FOLDERS = 1024;
std::unordered_map<std::string, sysFolderNames_t> sysFolderNames;
}  // namespace

void Sys_ForgetFolderNames() {
    sysFolderNames.clear();
}

static std::string Sys_FoldCase(const std::string &name) {
    std::string out = name;
    for (char &c : out) {
        c = char(tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The spelling of part inside folder: the exact one when it exists, else the
// smallest name equal to it without regard to case; null when none.
static const std::string *Sys_FolderEntry(const std::string &folder, const std::string &part) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return nullptr;
    }
    if (sysFolderNames.size() >= FS_MAX_CACHED_FOLDERS && !sysFolderNames.count(folder)) {
        sysFolderNames.clear();
    }
    sysFolderNames_t &names = sysFolderNames[folder];
    if (!names.filled || names.device != st.st_dev || names.inode != st.st_ino ||
        names.modified.tv_sec != st.st_mtim.tv_sec || names.modified.tv_nsec != st.st_mtim.tv_nsec) {
        names = sysFolderNames_t{};
        DIR *dir = opendir(folder.c_str());
        if (!dir) {
            sysFolderNames.erase(folder);
            return nullptr;
        }
        while (dirent *entry = readdir(dir)) {
            const std::string n = entry->d_name;
            if (n == "." || n == "..") {
                continue;
            }
            names.exact.insert(n);
            auto [it, added] = names.folded.emplace(Sys_FoldCase(n), n);
            if (!added && n < it->second) {
                it->second = n;
            }
        }
        closedir(dir);
        names.device = st.st_dev;
        names.inode = st.st_ino;
        names.modified = st.st_mtim;
        names.filled = true;
    }
    if (auto it = names.exact.find(part); it != names.exact.end()) {
        return &*it;
    }
    auto it = names.folded.find(Sys_FoldCase(part));
    return it == names.folded.end() ? nullptr : &it->second;
}

bool Sys_ResolveCaseless(const char *osPath, int rootLength, char *out, int size) {
    if (rootLength <= 0) {
        return false;
    }
    std::string current(osPath, size_t(rootLength));
    const char *p = osPath + rootLength;
    while (*p) {
        while (*p == '/') {
            ++p;
        }
        const char *end = p;
        while (*end && *end != '/') {
            ++end;
        }
        if (end == p) {
            break;
        }
        const std::string part(p, size_t(end - p));
        p = end;
        const std::string *found = Sys_FolderEntry(current, part);
        if (!found) {
            return false;
        }
        current += "/" + *found;
    }
    if (current.size() >= size_t(size)) {
        return false;
    }
    memcpy(out, current.c_str(), current.size() + 1);
    return true;
}
