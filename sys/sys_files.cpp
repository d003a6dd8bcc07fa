// Directories, the default paths and directory listings.
//
// Listings read names from the operating system: at most MAX_FOUND_FILES
// names are returned, names longer than MAX_OSPATH - 1 are skipped, and the
// filtered walk never descends into a symbolic link (so a link cycle or a link
// out of the game folder is not followed).
#include "sys/sys.h"

#include "core/str.h"
#include "core/zone.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// [SECTION] Directories and default paths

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
