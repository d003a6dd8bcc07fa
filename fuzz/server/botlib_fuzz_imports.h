// Bot-library imports for the fuzz targets: silent printing, counted memory,
// and files served from a table the target fills from its input.
#pragma once

#include "server/botlib/botlib_imports.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace botlibFuzz {

// Name and text pairs that Open searches. The handles table points into these strings, so clear it
// whenever this is refilled.
inline std::vector<std::pair<std::string, std::string>> files;
inline std::vector<const std::string *> handles;
// Must be back at zero once a target has closed everything for an input.
inline long liveBlocks;

inline void Print(int, const char *, ...) {}

inline void *GetMemory(int size) {
    ++liveBlocks;
    return calloc(1, size_t(size));
}

inline void FreeMemory(void *block) {
    if (block) {
        --liveBlocks;
        free(block);
    }
}

inline int Open(const char *path, fileHandle_t *file, int) {
    *file = 0;
    for (const auto &[name, text] : files) {
        if (name == path) {
            // The handle is the count after the push, so the first open gives 1 and 0 stays free
            // for "not found".
            handles.push_back(&text);
            *file = fileHandle_t(handles.size());
            return int(text.size());
        }
    }
    return -1;
}

inline int Read(void *buffer, int length, fileHandle_t file) {
    // Handles start at 1, hence the shift; at() throws on 0.
    const std::string &text = *handles.at(size_t(file - 1));
    // No read position is kept: asking 10 bytes of a 4-byte text copies 4, from its start every
    // time.
    const size_t n = std::min(size_t(length), text.size());
    memcpy(buffer, text.data(), n);
    return int(n);
}

inline void Close(fileHandle_t) {}

inline void Install() {
    // Static, so the pointer passed on outlives this call.
    static const botlibImports_t imports =
        BotImport_ScriptRecord(Print, GetMemory, FreeMemory, Open, Read, Close);
    BotImport_Set(&imports);
}

[[noreturn]] inline void Fail(const char *what) {
    fprintf(stderr, "bot-library fuzz: %s\n", what);
    abort();
}

}  // namespace botlibFuzz
