// Link stand-ins for the services the collision tests, fuzz targets and
// benchmark need while those services are written on other branches: errors
// and printing with capture, zone and hunk over malloc, plain cvars, a file
// system over one folder, the token parser, a checksum. Every definition is
// weak, so a real implementation that is linked in replaces it; each goes
// once its service is in the tree.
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
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "world/cm_services.h"

#define DZ_STANDIN __attribute__((weak))

namespace {
struct standinCapture_t {
    char *buffer = nullptr;
    unsigned size = 0;
    printFlush_t flush = nullptr;
};
standinCapture_t &Standin_Capture() {
    static standinCapture_t capture;
    return capture;
}
// Never destroyed, so what they hold stays reachable to the leak checker.
std::map<std::string, consoleVar_t *> &Standin_Cvars() {
    static auto *cvars = new std::map<std::string, consoleVar_t *>;
    return *cvars;
}
std::vector<void *> &Standin_HunkBlocks() {
    static auto *blocks = new std::vector<void *>;
    return *blocks;
}
void Standin_SetCvarText(consoleVar_t *var, const char *text) {
    free(var->text);
    var->text = strdup(text);
    var->value = float(atof(text));
    var->integer = atoi(text);
    ++var->modificationCount;
    var->modified = 1;
}
}  // namespace

DZ_STANDIN void Com_PrintMessage(const char *fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    standinCapture_t &c = Standin_Capture();
    if (c.buffer) {
        const size_t used = strlen(c.buffer);
        snprintf(c.buffer + used, c.size - used, "%s", text);
    }
}

DZ_STANDIN void Com_DevPrint(const char *, ...) {}

DZ_STANDIN void Com_StartPrintCapture(char *buffer, unsigned size, printFlush_t flush) {
    if (buffer && size && flush) {
        Standin_Capture() = {buffer, size, flush};
        buffer[0] = '\0';
    }
}

DZ_STANDIN void Com_StopPrintCapture() {
    Standin_Capture() = {};
}

DZ_STANDIN consoleVar_t *Cvar_Get(const char *name, const char *defaultText, int32_t flags, float, float) {
    consoleVar_t *&var = Standin_Cvars()[name];
    if (!var) {
        var = static_cast<consoleVar_t *>(calloc(1, sizeof(consoleVar_t)));
        var->name = strdup(name);
        var->defaultText = strdup(defaultText);
        Standin_SetCvarText(var, defaultText);
    }
    var->flags |= flags;
    return var;
}

DZ_STANDIN consoleVar_t *Cvar_Find(const char *name) {
    auto it = Standin_Cvars().find(name);
    return it == Standin_Cvars().end() ? nullptr : it->second;
}

DZ_STANDIN consoleVar_t *Cvar_SetForced(const char *name, const char *text) {
    consoleVar_t *var = Cvar_Get(name, text, 0);
    Standin_SetCvarText(var, text);
    return var;
}

DZ_STANDIN const char *Cvar_TextOf(const char *name) {
    const consoleVar_t *var = Cvar_Find(name);
    return var ? var->text : "";
}

DZ_STANDIN void Com_RaiseError(int32_t level, const char *fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (level == ERR_FATAL) {
        fprintf(stderr, "%s\n", text);
        exit(1);
    }
    Cvar_SetForced("com_errorMessage", text);
    throw comThrownError_t{level == ERR_DISCONNECT ? "DISCONNECTED\n" : "DROPPED\n"};
}

DZ_STANDIN void *Z_Malloc(int32_t size, zoneTag_t, bool zeroFill) {
    void *block = malloc(size_t(size > 0 ? size : 1));
    if (zeroFill) {
        memset(block, 0, size_t(size > 0 ? size : 1));
    }
    return block;
}

DZ_STANDIN void Z_Free(void *block) {
    free(block);
}

DZ_STANDIN void *Hunk_Alloc(int32_t size, int32_t) {
    void *block = calloc(1, size_t(size > 0 ? size : 1));
    Standin_HunkBlocks().push_back(block);
    return block;
}

DZ_STANDIN void Hunk_Clear() {
    for (void *block : Standin_HunkBlocks()) {
        free(block);
    }
    Standin_HunkBlocks().clear();
}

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

// FNV-1a: only equality between loads is asked of it here.
DZ_STANDIN uint32_t Com_MD4Checksum(const void *data, int32_t length) {
    uint32_t h = 2166136261u;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (int32_t i = 0; i < length; ++i) {
        h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

DZ_STANDIN bool Sys_IsLowMemorySystem() {
    return false;
}

DZ_STANDIN char *Util_ParseTokenEx(const char **cursor, bool allowLineBreaks) {
    static char token[1024];
    token[0] = '\0';
    const char *p = *cursor;
    if (!p) {
        return token;
    }
    bool sawLineBreak = false;
    for (;;) {
        while (*p && static_cast<unsigned char>(*p) <= ' ') {
            if (*p == '\n') {
                sawLineBreak = true;
            }
            ++p;
        }
        if (!*p) {
            *cursor = nullptr;
            return token;
        }
        if (sawLineBreak && !allowLineBreaks) {
            *cursor = p;
            return token;
        }
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n') {
                ++p;
            }
        } else if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) {
                ++p;
            }
            if (*p) {
                p += 2;
            }
        } else {
            break;
        }
    }
    int n = 0;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') {
            if (n < 1023) {
                token[n++] = *p;
            }
            ++p;
        }
        if (*p == '"') {
            ++p;
        }
        token[n] = '\0';
        *cursor = p;
        return token;
    }
    bool tooLong = false;
    while (static_cast<unsigned char>(*p) > ' ') {
        if (n < 1023) {
            token[n++] = *p;
        } else {
            tooLong = true;
        }
        ++p;
    }
    token[tooLong ? 0 : n] = '\0';
    *cursor = p;
    return token;
}

DZ_STANDIN void Util_ParseSkipBlock(const char **cursor) {
    int depth = 0;
    do {
        const char *token = Util_ParseTokenEx(cursor, true);
        if (token[1] == '\0') {
            if (token[0] == '{') {
                ++depth;
            } else if (token[0] == '}') {
                --depth;
            }
        }
    } while (depth && *cursor);
}

DZ_STANDIN void Util_ParseSkipLine(const char **cursor) {
    const char *p = *cursor;
    if (!p) {
        return;
    }
    while (*p && *p != '\n') {
        ++p;
    }
    if (*p) {
        ++p;
    }
    *cursor = p;
}

#endif  // DOZIVE_STANDINS_IMPLEMENT
