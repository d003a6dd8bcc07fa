// Link stand-in for the file system the collision tests, fuzz targets and
// benchmark need while it is written on its own branch: whole-file reads and
// listings below one folder. Every definition is weak, so the real file
// system replaces it once it is linked in; this file goes when it lands.
//
// Include it everywhere for the helpers; define DOZIVE_STANDINS_IMPLEMENT in
// exactly one source file of a program to get the definitions.
#pragma once

#include <string>

// The folder the stand-in file system reads ("" reads nothing).
inline std::string &Standin_GameRoot() {
    static std::string root;
    return root;
}

#ifdef DOZIVE_STANDINS_IMPLEMENT

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "world/cm_services.h"

#define DZ_STANDIN __attribute__((weak))

DZ_STANDIN int32_t FS_ReadFile(const char *name, void **buffer) {
    if (Standin_GameRoot().empty()) {
        return -1;
    }
    FILE *f = fopen((Standin_GameRoot() + "/" + name).c_str(), "rb");
    if (!f) {
        return -1;
    }
    std::string bytes;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        bytes.append(chunk, n);
    }
    fclose(f);
    if (buffer) {
        char *out = static_cast<char *>(malloc(bytes.size() + 1));
        memcpy(out, bytes.data(), bytes.size());
        out[bytes.size()] = '\0';
        *buffer = out;
    }
    return int32_t(bytes.size());
}

DZ_STANDIN void FS_FreeFile(void *buffer) {
    free(buffer);
}

DZ_STANDIN char **FS_ListDirectory(const char *path, const char *extension, int32_t *count) {
    *count = 0;
    if (Standin_GameRoot().empty()) {
        return nullptr;
    }
    DIR *dir = opendir((Standin_GameRoot() + "/" + path).c_str());
    if (!dir) {
        return nullptr;
    }
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const size_t ext = strlen(extension);
        if (entry->d_type == DT_REG && name.size() > ext && name.compare(name.size() - ext, ext, extension) == 0) {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    char **list = static_cast<char **>(calloc(names.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < names.size(); ++i) {
        list[i] = strdup(names[i].c_str());
    }
    *count = int32_t(names.size());
    return list;
}

DZ_STANDIN void FS_ReleaseFileList(char **list) {
    if (!list) {
        return;
    }
    for (char **p = list; *p; ++p) {
        free(*p);
    }
    free(list);
}

// The common frame reaches the event loop, the journal and the configuration
// write, which are still on their way into the tree; error paths link the
// frame, so these few stand in (as weak) until then. None runs in a test.
#include "core/cvar.h"
#include "core/events.h"
DZ_STANDIN void Com_ClearEventQueue() {}
DZ_STANDIN int32_t Com_EventLoop() { return 0; }
DZ_STANDIN int32_t Com_EventClock() { return 0; }
DZ_STANDIN void Com_InitJournal() {}
DZ_STANDIN void Com_CloseJournal() {}
DZ_STANDIN void Com_WriteConfigCommand() {}
DZ_STANDIN void Com_WriteConfigFile(const char *) {}

#endif  // DOZIVE_STANDINS_IMPLEMENT
