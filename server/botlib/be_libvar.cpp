// Library variables (a text and its number per name) and the library log.
#include "server/botlib/botlib_local.h"

#include "fs/files.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Keeps named settings in a map and writes the log through the import record. Setting a variable
// works out its number once, so the text and number lookups read one entry. Log_Write does nothing
// until Log_Open has stored a file handle.
struct libVar_t {
    std::string text;
    float value;
};
std::map<std::string, libVar_t> libvars;

fileHandle_t logFile;

}  // namespace

void LibVarSet(const char *name, const char *value) {
    if (!name) {
        return;
    }
    const char *text = value ? value : "";
    // Text that does not start with a number gives 0, and "12abc" gives 12. Setting a name again
    // replaces its text, so do not keep a pointer from LibVarText across a set.
    libvars[name] = libVar_t{text, float(atof(text))};
}

const char *LibVarText(const char *name) {
    const auto it = libvars.find(name);
    return it == libvars.end() ? nullptr : it->second.text.c_str();
}

float LibVarValue(const char *name, const char *defaultValue) {
    auto it = libvars.find(name);
    if (it == libvars.end()) {
        // Reading creates the variable, so the first default used for a name holds for later calls
        // that pass another one.
        LibVarSet(name, defaultValue);
        it = libvars.find(name);
    }
    return it->second.value;
}

void LibVarDeAllocAll() {
    libvars.clear();
}

void Log_Open(const char *fileName) {
    if (logFile) {
        return;  // a set-up again while set up keeps the open log
    }
    fileHandle_t file = 0;
    botimport.FS_FOpenFile(fileName, &file, FS_WRITE);
    if (!file) {
        botimport.Print(PRT_MESSAGE, "can't open the log file %s\n", fileName);
        return;
    }
    logFile = file;
    botimport.Print(PRT_MESSAGE, "Opened log %s\n", fileName);
}

void Log_Close() {
    if (logFile) {
        botimport.FS_FCloseFile(logFile);
        logFile = 0;
    }
}

int Log_IsOpen() {
    return logFile ? 1 : 0;
}

void Log_Write(const char *fmt, ...) {
    if (!logFile) {
        return;
    }
    char text[2048];
    va_list args;
    va_start(args, fmt);
    const int n = vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // vsnprintf returns the full length even when it cut the text: a 3000-byte message writes the
    // 2047 bytes that fit, and a formatting error writes none.
    botimport.FS_Write(text, n < 0 ? 0 : (n < int(sizeof text) ? n : int(sizeof text) - 1), logFile);
}
